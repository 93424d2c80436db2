// tests/support/image_decoding.h: runs an image decoder on a file handed over in pieces,
// as the pipeline feeds it, and keeps what it decoded; makes reference pictures with
// netpbm and reads its PNM and PAM output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "graphics/img.h"

using byte_string = std::vector<unsigned char>;

// What a decoder left in an entry.
struct decoded_image {
    int size_known = 0;     // the decoder reached image_size_known and the buffers exist
    int finished = 0;       // the decoder ended the image before the data ran out
    long long end_offset = -1;   // bytes fed when it ended (exact with 1-byte pieces)
    int width = 0;
    int height = 0;
    int components = 0;
    int streaming = 0;
    float gamma = 0;
    byte_string pixels;     // the decode buffer, or a streaming image's bitmap rows
};

// The next piece size for a piece number: every piece sizes an input picks.
using piece_sizes = std::function<int(int piece)>;

inline piece_sizes pieces_of(int size)
{
    return [size](int) { return size; };
}

// Random sizes from 1 to most, the same for the same seed.
inline piece_sizes random_pieces(unsigned seed, int most)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine, most](int) { return std::uniform_int_distribution<int>(1, most)(*engine); };
}

// A fresh entry as the pipeline makes it for a URL shown at its own size.
inline image_cache_entry *new_test_entry(int type, int background)
{
    auto *entry = static_cast<image_cache_entry *>(alloc_zeroed(sizeof(image_cache_entry)));
    entry->background = background;
    entry->url = dup_string("http://test/image");
    entry->requested_width = -1;
    entry->requested_height = -1;
    entry->scale = 100;
    entry->aspect = 65536;
    entry->display_width = 32;
    entry->display_height = 32;
    entry->type = static_cast<unsigned char>(type);
    return entry;
}

// Runs the decoder outside the pipeline's states (the entry never counts as decoding),
// so image_end leaves the decode buffer and the state for the test to read; then frees
// the entry. The data ends after the last piece: the finish call, if any, comes then.
// setup, when given, changes the fresh entry first (a requested size, say). Without
// keep_pixels the pixels are not copied out (for timing the decoder alone).
inline decoded_image decode_image(const image_decoder &decoder, int type, const byte_string &data,
                                  const piece_sizes &sizes, int background = 0xffffff,
                                  const std::function<void(image_cache_entry *)> &setup = nullptr,
                                  bool keep_pixels = true)
{
    decoded_image result;
    image_cache_entry *entry = new_test_entry(type, background);
    if (setup) setup(entry);
    current_image_entry = entry;
    decoder.start(entry);
    long long fed = 0;
    for (int piece = 0; fed < static_cast<long long>(data.size()) && !(entry->state & IMAGE_FINISHED); piece++) {
        long long size = sizes(piece);
        if (size > static_cast<long long>(data.size()) - fed) size = static_cast<long long>(data.size()) - fed;
        current_image_entry = entry;
        decoder.feed(entry, data.data() + fed, static_cast<int>(size));
        fed += size;
        if (entry->state & IMAGE_FINISHED) {
            result.finished = 1;
            result.end_offset = fed;
        }
    }
    if (!(entry->state & IMAGE_FINISHED)) {
        current_image_entry = entry;
        if (decoder.finish) decoder.finish(entry);
        else image_end(entry);
    }
    result.size_known = (entry->state & IMAGE_BUFFERS) != 0;
    result.width = entry->decoded_width;
    result.height = entry->decoded_height;
    result.components = entry->components;
    result.streaming = entry->streaming;
    result.gamma = entry->red_gamma;
    if (!keep_pixels) {
    } else if (result.size_known && !entry->streaming && entry->buffer) {
        size_t bytes = size_t(entry->decoded_width) * size_t(entry->decoded_height) * entry->components;
        result.pixels.assign(entry->buffer, entry->buffer + bytes);
    } else if (result.size_known && entry->streaming && entry->bmp.user) {
        bitmap &bmp = entry->bmp;
        auto *rows = static_cast<unsigned char *>(current_driver->lock_bitmap_rows(&bmp, 0, bmp.y));
        result.pixels.assign(rows, rows + size_t(bmp.skip) * size_t(bmp.y));
        current_driver->unlock_bitmap_rows(&bmp, 0, bmp.y);
    }
    current_image_entry = nullptr;
    free_image_cache_entry(entry);
    return result;
}

inline decoded_image decode_whole(const image_decoder &decoder, int type, const byte_string &data,
                                  int background = 0xffffff)
{
    return decode_image(decoder, type, data, pieces_of(8192), background);
}

// ---- netpbm -------------------------------------------------------------------------

// A directory of its own under /tmp, removed with its files when the holder goes.
struct scratch_directory {
    std::string path;
    scratch_directory()
    {
        char name[] = "/tmp/norfa-images-XXXXXX";
        path = mkdtemp(name);
    }
    ~scratch_directory()
    {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str())) {}
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Runs a shell command in dir; its exit status.
inline int run_shell(const scratch_directory &dir, const std::string &command)
{
    std::string line = "cd '" + dir.path + "' && { " + command + " ; } 2>>errors.txt";
    return system(line.c_str());
}

inline byte_string read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return byte_string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string &path, const byte_string &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

// A picture read from PNM (P5, P6) or PAM (P7): channels 1-4 as samples of one or two
// bytes (two: big-endian as netpbm writes them).
struct netpbm_picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    int maxval = 0;
    byte_string samples;   // empty when the file did not parse
    int bytes_per_sample() const { return maxval > 255 ? 2 : 1; }
    int sample(long long pixel, int channel) const
    {
        size_t at = (size_t(pixel) * size_t(channels) + size_t(channel)) * size_t(bytes_per_sample());
        return bytes_per_sample() == 2 ? samples[at] << 8 | samples[at + 1] : samples[at];
    }
};

inline netpbm_picture read_netpbm(const byte_string &file)
{
    netpbm_picture picture;
    std::string text(file.begin(), file.end());
    size_t at = 0;
    auto token = [&]() {
        for (;;) {
            while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) at++;
            if (at < text.size() && text[at] == '#') {
                while (at < text.size() && text[at] != '\n') at++;
                continue;
            }
            break;
        }
        size_t start = at;
        while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) at++;
        return text.substr(start, at - start);
    };
    std::string magic = token();
    if (magic == "P4") {
        // Bits, 1 for black: samples 0 (black) and 1 (white).
        picture.channels = 1;
        picture.width = std::atoi(token().c_str());
        picture.height = std::atoi(token().c_str());
        picture.maxval = 1;
        at++;
        size_t row_bytes = (size_t(picture.width) + 7) / 8;
        if (picture.width <= 0 || picture.height <= 0 || at + row_bytes * size_t(picture.height) > file.size())
            return {};
        for (int y = 0; y < picture.height; y++)
            for (int x = 0; x < picture.width; x++)
                picture.samples.push_back(file[at + size_t(y) * row_bytes + size_t(x) / 8] >> (7 - x % 8) & 1 ? 0 : 1);
        return picture;
    }
    if (magic == "P5" || magic == "P6") {
        picture.channels = magic == "P5" ? 1 : 3;
        picture.width = std::atoi(token().c_str());
        picture.height = std::atoi(token().c_str());
        picture.maxval = std::atoi(token().c_str());
        at++;
    } else if (magic == "P7") {
        for (std::string word = token(); !word.empty() && word != "ENDHDR"; word = token()) {
            if (word == "WIDTH") picture.width = std::atoi(token().c_str());
            else if (word == "HEIGHT") picture.height = std::atoi(token().c_str());
            else if (word == "DEPTH") picture.channels = std::atoi(token().c_str());
            else if (word == "MAXVAL") picture.maxval = std::atoi(token().c_str());
            else if (word == "TUPLTYPE") token();
        }
        at++;
    } else {
        return picture;
    }
    size_t bytes = size_t(picture.width) * size_t(picture.height) * size_t(picture.channels) *
                   size_t(picture.maxval > 255 ? 2 : 1);
    if (picture.width <= 0 || picture.height <= 0 || at + bytes > file.size()) return {};
    picture.samples.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + bytes));
    return picture;
}

// The picture as the decoders write pixels: grey widened to RGB, alpha kept (with
// alpha, 4 components), 16-bit samples in the host's order, samples of fewer bits
// scaled to 8.
inline byte_string netpbm_as_decoded(const netpbm_picture &picture)
{
    byte_string out;
    int colour = picture.channels >= 3 ? 3 : 1;
    bool alpha = picture.channels == 2 || picture.channels == 4;
    long long pixels = static_cast<long long>(picture.width) * picture.height;
    for (long long p = 0; p < pixels; p++) {
        auto put = [&](int v) {
            if (picture.maxval < 255) v = v * 255 / picture.maxval;
            if (picture.bytes_per_sample() == 2) {
                unsigned short s = static_cast<unsigned short>(v);
                unsigned char b[2];
                memcpy(b, &s, 2);
                out.push_back(b[0]);
                out.push_back(b[1]);
            } else {
                out.push_back(static_cast<unsigned char>(v));
            }
        };
        for (int c = 0; c < 3; c++) put(picture.sample(p, colour == 3 ? c : 0));
        if (alpha) put(picture.sample(p, colour));
    }
    return out;
}
