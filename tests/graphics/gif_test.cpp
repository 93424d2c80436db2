// The GIF decoder: hand-written streams with their end and rows, netpbm's GIFs against
// its own decoder, every piece size, interlacing, transparency, and hostile files.
#include "graphics/gif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/img.h"
#include "tests/support/decoder_test.h"
#include "tests/support/image_decoding.h"
#include "tests/support/image_pipeline.h"
#include "tests/support/memory_driver.h"

namespace {

// ---- Writing streams by hand ----------------------------------------------------------

// Codes packed LSB first at the widths a GIF encoder uses: min + 1 bits after a clear,
// one bit more whenever the table reaches a power of two (up to 12).
byte_string pack_codes(int min_code_size, const std::vector<int> &codes)
{
    int clear = 1 << min_code_size;
    int width = min_code_size + 1, next_free = clear + 2;
    bool first = true;
    byte_string out;
    unsigned accumulator = 0;
    int bits = 0;
    for (int code : codes) {
        accumulator |= unsigned(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<unsigned char>(accumulator));
            accumulator >>= 8;
            bits -= 8;
        }
        if (code == clear) {
            width = min_code_size + 1;
            next_free = clear + 2;
            first = true;
        } else if (code != clear + 1) {
            if (!first && next_free < 4096 && ++next_free == 1 << width && width < 12) width++;
            first = false;
        }
    }
    if (bits) out.push_back(static_cast<unsigned char>(accumulator));
    return out;
}

// The code size byte, the data in sub-blocks of at most 255 bytes, the terminator.
byte_string image_data(int min_code_size, const byte_string &lzw)
{
    byte_string out{static_cast<unsigned char>(min_code_size)};
    for (size_t at = 0; at < lzw.size(); at += 255) {
        size_t n = std::min<size_t>(255, lzw.size() - at);
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), lzw.begin() + long(at), lzw.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

byte_string bytes_of(std::initializer_list<int> values)
{
    byte_string out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

byte_string operator+(byte_string a, const byte_string &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

byte_string screen(const char *signature, int packed, int aspect = 0)
{
    byte_string out(signature, signature + 6);
    return out + bytes_of({2, 0, 2, 0, packed, 0, aspect});
}

// Black, red, green, blue; and a second palette: white, cyan, magenta, yellow.
const byte_string palette4 = bytes_of({0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
const byte_string other4 = bytes_of({255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0});

byte_string descriptor(int width, int height, int flags = 0)
{
    return bytes_of({0x2C, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, flags});
}

// A 2 x 2 picture of the palette's four colours, code size 2 (clear 4, end 5).
const byte_string four_pixels = image_data(2, pack_codes(2, {4, 0, 1, 2, 3, 5}));
const byte_string valid = screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + four_pixels + bytes_of({0x3B});

constexpr int BG = -1;   // a pixel left with the background the decode buffer starts with

struct stream_case {
    const char *name;
    byte_string file;
    int size_known;         // the size reached the pipeline
    std::vector<int> rows;  // palette indexes (palette4, or other4 plus 10), BG untouched
};

byte_string expected_pixels(const std::vector<int> &indexes, const byte_string &background)
{
    byte_string out;
    for (int i : indexes) {
        if (i == BG) out.insert(out.end(), background.begin(), background.end());
        else if (i >= 10) out.insert(out.end(), other4.begin() + (i - 10) * 3, other4.begin() + (i - 10) * 3 + 3);
        else out.insert(out.end(), palette4.begin() + i * 3, palette4.begin() + i * 3 + 3);
    }
    return out;
}

struct gif_fixture {
    std::string name;
    byte_string gif;
    byte_string reference;   // giftopnm's rows, RGB
    byte_string alpha;       // giftopnm's -alphaout, one byte a pixel, or empty
};

class GifDecoder : public decoder_test<gif_fixture> {};

TEST_F(GifDecoder, HandWrittenStreamsEndWhereTheyShould)
{
    // A 100 x 50 image whose codes fill the table without a clear: 4092 pixels show.
    std::vector<int> filling{4};
    for (int i = 0; i < 4200; i++) filling.push_back(i % 4);
    std::vector<int> filled_rows(5000, BG);
    for (int i = 0; i < 4092; i++) filled_rows[size_t(i)] = i % 4;

    const stream_case cases[] = {
        {"valid", valid, 1, {0, 1, 2, 3}},
        {"GIF88a", screen("GIF88a", 0x81) + palette4 + descriptor(2, 2) + four_pixels, 0, {}},
        {"sort flag", screen("GIF89a", 0x89) + palette4 + descriptor(2, 2) + four_pixels, 0, {}},
        {"aspect byte", screen("GIF89a", 0x81, 49) + palette4 + descriptor(2, 2) + four_pixels, 0, {}},
        {"zero width", screen("GIF89a", 0x81) + palette4 + descriptor(0, 2) + four_pixels, 0, {}},
        {"zero height", screen("GIF89a", 0x81) + palette4 + descriptor(2, 0) + four_pixels, 0, {}},
        {"code size 1", screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + image_data(1, {0x12, 0x34}), 1,
         {BG, BG, BG, BG}},
        {"code size 9", screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + image_data(9, {0x12, 0x34}), 1,
         {BG, BG, BG, BG}},
        {"no palette", screen("GIF89a", 0x01) + descriptor(2, 2) + four_pixels, 1, {BG, BG, BG, BG}},
        // Two colours (b = 1) but code size 2: index 3 is outside the palette.
        {"index beyond the palette",
         screen("GIF89a", 0x80) + bytes_of({0, 0, 0, 255, 0, 0}) + descriptor(2, 2) +
             image_data(2, pack_codes(2, {4, 1, 0, 3, 0, 5})),
         1, {1, 0, BG, BG}},
        {"full table without clear",
         screen("GIF89a", 0x81) + palette4 + descriptor(100, 50) + image_data(2, pack_codes(2, filling)), 1,
         filled_rows},
        // 1, then 6 = next free: "1" plus its own first byte.
        {"KwKwK", screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + image_data(2, pack_codes(2, {4, 1, 6, 2, 5})),
         1, {1, 1, 1, 2}},
        // 7 is above next free (6): its entry is empty and shows index 0.
        {"code above next free",
         screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + image_data(2, pack_codes(2, {4, 1, 7, 3, 2, 5})), 1,
         {1, 0, 3, 2}},
        {"second image",
         screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + four_pixels + descriptor(2, 2, 0x80 | 1) + other4 +
             four_pixels,
         1, {0, 1, 2, 3}},
        {"zero-length sub-block",
         screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + bytes_of({2, 0}) + four_pixels, 1, {BG, BG, BG, BG}},
        {"trailer after the header", screen("GIF89a", 0x81) + palette4 + bytes_of({0x3B, 0x00}) + descriptor(2, 2) +
                                         four_pixels,
         1, {0, 1, 2, 3}},
        {"local palette over the global one",
         screen("GIF89a", 0x81) + palette4 + descriptor(2, 2, 0x80 | 1) + other4 + four_pixels, 1, {10, 11, 12, 13}},
        {"comment and application extensions",
         screen("GIF89a", 0x81) + palette4 + bytes_of({0x21, 0xFE, 3, 'a', 'b', 'c', 0}) +
             bytes_of({0x21, 0xFF, 2, 0x2C, 0x2C, 1, 0x3B, 0}) + descriptor(2, 2) + four_pixels,
         1, {0, 1, 2, 3}},
        // The data stops after two pixels: the rest keeps the background.
        // Codes 0 and 1 (3 bits each), then nothing.
        {"cut data", screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + bytes_of({2, 1, 0x08}), 1,
         {0, 1, BG, BG}},
    };
    byte_string white = {255, 255, 255};
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.name);
        decoded_image got = decode_image(gif_decoder, IMAGE_GIF, c.file, pieces_of(1));
        EXPECT_EQ(got.size_known, c.size_known);
        if (!c.size_known) {
            EXPECT_TRUE(got.finished);
            continue;
        }
        EXPECT_EQ(got.components, 3);
        EXPECT_FLOAT_EQ(got.gamma, 0.45455f);
        EXPECT_EQ(got.pixels, expected_pixels(c.rows, white));
    }
}

TEST_F(GifDecoder, EndsAtTheLastRowAndReadsNothingAfter)
{
    // The first image ends at its fourth pixel, inside its data; a second frame follows.
    byte_string second = descriptor(2, 2, 0x80 | 1) + other4 + four_pixels;
    byte_string file = screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) + four_pixels + second;
    decoded_image got = decode_image(gif_decoder, IMAGE_GIF, file, pieces_of(1));
    long long data_start = 13 + 12 + 10;
    EXPECT_TRUE(got.finished);
    EXPECT_GT(got.end_offset, data_start + 2);
    EXPECT_LE(got.end_offset, data_start + 2 + 3);
    EXPECT_EQ(got.pixels, expected_pixels({0, 1, 2, 3}, {}));
}

TEST_F(GifDecoder, TransparentIndexShowsTheBackground)
{
    // Index 2 transparent in a 3 x 2 image; the end code comes after three pixels, so
    // the fourth keeps the background the decode buffer started with: the transparent
    // pixel must equal it.
    byte_string control = bytes_of({0x21, 0xF9, 4, 0x01, 0, 0, 2, 0});
    byte_string file = screen("GIF89a", 0x81) + palette4 + control + descriptor(3, 2) +
                       image_data(2, pack_codes(2, {4, 0, 1, 2, 5}));
    for (int background : {0xffffff, 0x336699}) {
        SCOPED_TRACE(background);
        decoded_image got = decode_image(gif_decoder, IMAGE_GIF, file, pieces_of(1), background);
        ASSERT_EQ(got.pixels.size(), 18u);
        byte_string third(got.pixels.begin() + 6, got.pixels.begin() + 9);
        byte_string fourth(got.pixels.begin() + 9, got.pixels.begin() + 12);
        EXPECT_EQ(third, fourth);
        EXPECT_EQ(byte_string(got.pixels.begin(), got.pixels.begin() + 6), expected_pixels({0, 1}, {}));
    }
    // Without bit 0 the fourth byte is no index.
    byte_string opaque = bytes_of({0x21, 0xF9, 4, 0x00, 0, 0, 2, 0});
    byte_string file2 = screen("GIF89a", 0x81) + palette4 + opaque + descriptor(2, 2) + four_pixels;
    EXPECT_EQ(decode_whole(gif_decoder, IMAGE_GIF, file2, 0x336699).pixels, expected_pixels({0, 1, 2, 3}, {}));
}

TEST_F(GifDecoder, InterlacedPassesCoverTheRowsBelow)
{
    // 1 x 5: pass 1 row 0 (covering 0-4), pass 2 row 4, pass 3 row 2 (covering 3),
    // pass 4 rows 1 and 3. Each stream closes with the end code, so that the bits
    // padding its last byte are never read as codes.
    byte_string head = screen("GIF89a", 0x81) + palette4 + descriptor(1, 5, 0x40);
    struct {
        std::vector<int> codes;
        std::vector<int> rows;
    } cases[] = {
        {{4, 1, 5}, {1, 1, 1, 1, 1}},
        {{4, 1, 2, 5}, {1, 1, 1, 1, 2}},
        {{4, 1, 2, 3, 5}, {1, 1, 3, 3, 2}},
        {{4, 1, 2, 3, 0, 0, 5}, {1, 0, 3, 0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.codes.size());
        byte_string lzw = pack_codes(2, c.codes);
        byte_string file = head + bytes_of({2, int(lzw.size())}) + lzw;
        decoded_image got = decode_image(gif_decoder, IMAGE_GIF, file, pieces_of(1));
        EXPECT_EQ(got.pixels, expected_pixels(c.rows, {}));
        EXPECT_TRUE(got.finished);
    }
    // 1 x 3: pass 2 (from row 4) lies beyond the image and is skipped.
    byte_string lzw = pack_codes(2, {4, 1, 2, 3});
    byte_string file =
        screen("GIF89a", 0x81) + palette4 + descriptor(1, 3, 0x40) + bytes_of({2, int(lzw.size())}) + lzw;
    decoded_image got = decode_image(gif_decoder, IMAGE_GIF, file, pieces_of(1));
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.pixels, expected_pixels({1, 3, 2}, {}));
}

TEST_F(GifDecoder, HostileStreamsEndQuietly)
{
    // A string far longer than the image is cut at its last pixel.
    std::vector<int> growing{4, 0};
    for (int code = 6; code < 200; code++) growing.push_back(code);
    decoded_image cut = decode_whole(gif_decoder, IMAGE_GIF, screen("GIF89a", 0x81) + palette4 + descriptor(3, 1) +
                                                         image_data(2, pack_codes(2, growing)));
    EXPECT_TRUE(cut.finished);
    EXPECT_EQ(cut.pixels, expected_pixels({0, 0, 0}, {}));

    // A million clear codes, then the picture.
    std::vector<int> clears(1000000, 4);
    for (int code : {0, 1, 2, 3, 5}) clears.push_back(code);
    decoded_image cleared = decode_whole(gif_decoder, IMAGE_GIF, screen("GIF89a", 0x81) + palette4 + descriptor(2, 2) +
                                                             image_data(2, pack_codes(2, clears)));
    EXPECT_EQ(cleared.pixels, expected_pixels({0, 1, 2, 3}, {}));

    // 65535 x 65535 with 10 bytes of data: refused by size, nothing allocated.
    byte_string ten_bytes = bytes_of({2, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    decoded_image huge =
        decode_whole(gif_decoder, IMAGE_GIF, screen("GIF89a", 0x81) + palette4 + descriptor(65535, 65535) + ten_bytes);
    EXPECT_FALSE(huge.size_known);
    EXPECT_TRUE(huge.finished);
    // 18000 x 18000 passes the overflow check but not the pixel cap.
    decoded_image big =
        decode_whole(gif_decoder, IMAGE_GIF, screen("GIF89a", 0x81) + palette4 + descriptor(18000, 18000) + ten_bytes);
    EXPECT_FALSE(big.size_known);

    // Chains through entries filled above next free can loop; they end at 4096.
    std::vector<int> looping{4, 1};
    for (int i = 0; i < 3000; i++) looping.push_back(7 + i % 50);
    decoded_image loop = decode_whole(gif_decoder, IMAGE_GIF, screen("GIF89a", 0x81) + palette4 + descriptor(300, 200) +
                                                          image_data(2, pack_codes(2, looping)));
    EXPECT_TRUE(loop.size_known);
}

// ---- netpbm's GIFs ----------------------------------------------------------------------


class GifNetpbm : public GifDecoder {
protected:
    // Picture, encoder options: a GIF and its reference decoded by giftopnm.
    static gif_fixture make(const std::string &name, const std::string &picture, const std::string &options)
    {
        std::string gif_file = name + ".gif";
        std::string command = picture + " | pamtogif " + options + " > " + gif_file + " && giftopnm -alphaout=" +
                              name + ".alpha " + gif_file + " | ppmtoppm > " + name + ".ppm";
        EXPECT_EQ(run_shell(*dir, command), 0) << command;
        gif_fixture f{name, read_bytes(dir->file(gif_file)),
                      netpbm_as_decoded(read_netpbm(read_bytes(dir->file(name + ".ppm")))), {}};
        netpbm_picture alpha = read_netpbm(read_bytes(dir->file(name + ".alpha")));
        if (!alpha.samples.empty()) f.alpha = alpha.samples;
        return f;
    }

    static void SetUpTestSuite()
    {
        dir = new scratch_directory;
        run_shell(*dir, "pgmnoise -randomseed=1 200 200 > r.pgm && pgmramp -lr 200 200 > g.pgm && "
                        "pgmramp -tb 200 200 > b.pgm && rgb3toppm r.pgm g.pgm b.pgm > rgb.ppm && "
                        "pgmnoise -randomseed=2 300 300 > r3.pgm && pgmramp -diagonal 300 300 > g3.pgm && "
                        "pgmramp -ellipse 300 300 > b3.pgm && rgb3toppm r3.pgm g3.pgm b3.pgm > rgb3.ppm");
        for (int bits = 1; bits <= 8; bits++) {
            std::string colours = std::to_string(1 << bits);
            fixtures.push_back(make("q" + std::to_string(bits), "pnmquant " + colours + " rgb.ppm", ""));
            fixtures.push_back(make("i" + std::to_string(bits), "pnmquant " + colours + " rgb.ppm", "-interlace"));
        }
        fixtures.push_back(make("grey", "cat g.pgm", ""));
        fixtures.push_back(make("stream", "pnmquant 200 rgb3.ppm", ""));
        fixtures.push_back(make("stream-interlaced", "pnmquant 200 rgb3.ppm", "-interlace"));
        // The palette colour nearest black becomes transparent.
        fixtures.push_back(make("transparent", "pnmquant 16 rgb.ppm", "-transparent=black"));
        // A small interlaced one, under 8192 bytes, for every piece size.
        fixtures.push_back(make("small", "pnmquant 64 rgb.ppm | pamcut 0 0 48 40", "-interlace"));
    }
};

TEST_F(GifNetpbm, BufferedFixturesEqualGiftopnm)
{
    for (const gif_fixture &f : fixtures) {
        if (f.name.rfind("stream", 0) == 0 && f.name != "stream-interlaced") continue;
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.gif.empty());
        decoded_image got = decode_whole(gif_decoder, IMAGE_GIF, f.gif, 0x102030);
        EXPECT_TRUE(got.finished);
        EXPECT_FALSE(got.streaming);
        byte_string want = f.reference;
        if (!f.alpha.empty()) {
            image_cache_entry *probe = new_test_entry(IMAGE_GIF, 0x102030);
            probe->components = 3;
            probe->red_gamma = probe->green_gamma = probe->blue_gamma = 0.45455f;
            unsigned char background[6];
            image_background_bytes(probe, background);
            free_image_cache_entry(probe);
            for (size_t p = 0; p < f.alpha.size(); p++)
                if (!f.alpha[p]) std::copy(background, background + 3, want.begin() + long(p * 3));
        }
        EXPECT_TRUE(got.pixels == want);
    }
}

TEST_F(GifNetpbm, TransparentPixelsFollowTheBackground)
{
    const gif_fixture *t = &fixture("transparent");
    ASSERT_FALSE(t->alpha.empty());
    size_t hidden = 0;
    for (unsigned char a : t->alpha) hidden += a == 0;
    EXPECT_GT(hidden, 0u);
    decoded_image dark = decode_whole(gif_decoder, IMAGE_GIF, t->gif, 0x000000);
    decoded_image light = decode_whole(gif_decoder, IMAGE_GIF, t->gif, 0xffffff);
    for (size_t p = 0; p < t->alpha.size(); p++) {
        if (t->alpha[p]) continue;
        EXPECT_EQ(dark.pixels[p * 3], 0);
        EXPECT_EQ(light.pixels[p * 3], 255);
    }
}

TEST_F(GifNetpbm, StreamingFixtureGoesStraightIntoTheBitmap)
{
    for (const gif_fixture &f : fixtures) {
        if (f.name.rfind("stream", 0)) continue;
        SCOPED_TRACE(f.name);
        decoded_image got = decode_whole(gif_decoder, IMAGE_GIF, f.gif);
        EXPECT_EQ(got.streaming, f.name == "stream");
        if (f.name != "stream") {
            EXPECT_TRUE(got.pixels == f.reference);
            continue;
        }
        // The bitmap equals the reference rows written by the pipeline's strip writer.
        image_cache_entry *entry = new_test_entry(IMAGE_GIF, 0xffffff);
        entry->decoded_width = entry->decoded_height = 300;
        entry->components = 3;
        entry->red_gamma = entry->green_gamma = entry->blue_gamma = 0.45455f;
        entry->streaming = 1;
        ASSERT_EQ(image_size_known(entry), 0);
        rows_to_bitmap(entry, f.reference.data(), 300, 0, entry->errors, 1);
        auto *rows = static_cast<unsigned char *>(current_driver->lock_bitmap_rows(&entry->bmp, 0, 300));
        byte_string want(rows, rows + size_t(entry->bmp.skip) * 300);
        current_driver->unlock_bitmap_rows(&entry->bmp, 0, 300);
        free_image_cache_entry(entry);
        EXPECT_TRUE(got.pixels == want);
    }
}

TEST_F(GifNetpbm, EveryPieceSizeGivesTheSameImage)
{
    for (const char *name : {"small", "q8", "stream", "transparent"}) {
        const gif_fixture &f = fixture(name);
        SCOPED_TRACE(f.name);
        decoded_image whole = decode_whole(gif_decoder, IMAGE_GIF, f.gif);
        ASSERT_TRUE(whole.finished);
        // Every size for the small file (it is shorter than 8192 bytes); a spread of
        // sizes for the others.
        bool every = f.name == "small";
        if (every) {
            ASSERT_LT(f.gif.size(), 8192u);
        }
        for (int size = 1; size <= 8192 && size <= int(f.gif.size()); size += every || size < 64 ? 1 : 37 + size / 8) {
            decoded_image got = decode_image(gif_decoder, IMAGE_GIF, f.gif, pieces_of(size));
            ASSERT_TRUE(got.pixels == whole.pixels) << "pieces of " << size;
        }
        for (unsigned seed = 1; seed <= 20; seed++) {
            decoded_image got = decode_image(gif_decoder, IMAGE_GIF, f.gif, random_pieces(seed, 300));
            ASSERT_TRUE(got.pixels == whole.pixels) << "seed " << seed;
        }
    }
}

TEST_F(GifNetpbm, CutInPassOneRowsCoverEightRows)
{
    const gif_fixture *f = &fixture("i8");
    ASSERT_FALSE(f->gif.empty());
    // A tenth of the noise picture's data lies inside pass 1 (an eighth of the rows).
    byte_string cut(f->gif.begin(), f->gif.begin() + long(f->gif.size() / 10));
    decoded_image got = decode_whole(gif_decoder, IMAGE_GIF, cut);
    ASSERT_EQ(got.pixels.size(), size_t(200 * 200 * 3));
    size_t row = 200 * 3;
    auto row_at = [&](const byte_string &b, int y) {
        return byte_string(b.begin() + long(y * row), b.begin() + long((y + 1) * row));
    };
    int covered = 0, partial = 0;
    for (int y = 0; y < 200; y += 8) {
        bool same = true;
        for (int i = 1; i < 8; i++) same = same && row_at(got.pixels, y + i) == row_at(got.pixels, y);
        if (!same) partial++;
        else if (row_at(got.pixels, y) == row_at(f->reference, y)) covered++;
    }
    // Only the row being decoded when the data stopped is not yet spread over its 8.
    EXPECT_LE(partial, 1);
    EXPECT_GE(covered, 10);
}

TEST_F(GifNetpbm, CutAtEveryByteEndsQuietly)
{
    for (const char *name : {"q2", "i1"}) {
        const gif_fixture &f = fixture(name);
        SCOPED_TRACE(f.name);
        for (size_t length = 0; length < f.gif.size(); length += 1 + length / 64) {
            byte_string cut(f.gif.begin(), f.gif.begin() + long(length));
            decoded_image got = decode_whole(gif_decoder, IMAGE_GIF, cut);
            if (got.size_known) {
                ASSERT_EQ(got.pixels.size(), size_t(200 * 200 * 3));
            }
        }
    }
}

// ---- Through the pipeline --------------------------------------------------------------

struct shown {
    image_cache_entry *entry = nullptr;
    int state = 0;
    std::vector<int> pixels;   // the bitmap's
};

// Shows file as a GIF on the background, its bytes arriving piece at a time (0: all at
// once); the object stays until the caller destroys it, so its entry stays in use.
shown show_gif(gr_image_object **object, const byte_string &file, size_t piece, int background)
{
    test_image = {};
    test_image.bytes.assign(file.begin(), file.end());
    test_image.type = "image/gif";
    test_part part(background);
    gr_image_object *image = make_test_image(part, "http://h/x.gif");
    size_t step = piece ? piece : file.size();
    do {
        test_image.available = std::min(file.size(), test_image.available + step);
        refresh_until_idle(image);
    } while (test_image.available < file.size());
    test_image.ended = true;
    refresh_until_idle(image);
    *object = image;
    shown s{image->entry, image->entry->state, {}};
    if (image->entry->bmp.user) s.pixels = bitmap_pixels(image->entry->bmp);
    return s;
}

TEST(GifPipeline, TransparentGifShowsTheBackgroundOfEachPlace)
{
    image_pipeline_setup setup;
    byte_string control = bytes_of({0x21, 0xF9, 4, 0x01, 0, 0, 2, 0});
    byte_string file = screen("GIF89a", 0x81) + palette4 + control + descriptor(2, 2) + four_pixels;
    gr_image_object *on_red, *on_blue, *again;
    shown red = show_gif(&on_red, file, 0, 0xCC0000);
    shown blue = show_gif(&on_blue, file, 0, 0x0000CC);
    shown same = show_gif(&again, file, 0, 0xCC0000);
    EXPECT_NE(red.entry, blue.entry);
    EXPECT_EQ(red.entry, same.entry);
    EXPECT_EQ(red.entry->use_count, 2);
    EXPECT_EQ(red.pixels, (std::vector<int>{0x000000, 0xFF0000, 0xCC0000, 0x0000FF}));
    EXPECT_EQ(blue.pixels, (std::vector<int>{0x000000, 0xFF0000, 0x0000CC, 0x0000FF}));
    for (gr_image_object *o : {on_red, on_blue, again}) destroy_image_object(&o->head);
}

TEST(GifPipeline, LargeGifStreamsTheSameBitmapWhateverThePieces)
{
    image_pipeline_setup setup;
    // 300 x 300 of a repeating four-colour pattern, sequential: it streams.
    std::vector<int> codes{4};
    for (int i = 0; i < 90000; i++) {
        if (i % 2000 == 0) codes.push_back(4);
        codes.push_back((i / 7 + i % 300 / 50) % 4);
    }
    codes.push_back(5);
    byte_string file = screen("GIF89a", 0x81) + palette4 + descriptor(300, 300) + image_data(2, pack_codes(2, codes));
    std::vector<int> first;
    for (size_t piece : {size_t(0), size_t(1000), size_t(8192), size_t(9001)}) {
        SCOPED_TRACE(piece);
        gr_image_object *object;
        shown got = show_gif(&object, file, piece, 0xFFFFFF);
        EXPECT_EQ(got.state & IMAGE_FINISHED, IMAGE_FINISHED);
        EXPECT_TRUE(got.entry->streaming);
        ASSERT_EQ(got.pixels.size(), 90000u);
        if (first.empty()) first = got.pixels;
        EXPECT_EQ(got.pixels, first);
        destroy_image_object(&object->head);
        imgcache_shrink(2);
    }
    // Pixel 7 of row 0 is colour 1, red.
    EXPECT_EQ(first[7], 0xFF0000);
}

TEST(GifPipeline, AnimatedGifShowsItsFirstFrame)
{
    image_pipeline_setup setup;
    byte_string file = screen("GIF89a", 0x81) + palette4 + bytes_of({0x21, 0xF9, 4, 0, 10, 0, 0, 0}) +
                       descriptor(2, 2) + four_pixels + bytes_of({0x21, 0xF9, 4, 0, 10, 0, 0, 0}) +
                       descriptor(2, 2, 0x81) + other4 + four_pixels + bytes_of({0x3B});
    gr_image_object *object;
    shown got = show_gif(&object, file, 1, 0xFFFFFF);
    EXPECT_EQ(got.pixels, (std::vector<int>{0x000000, 0xFF0000, 0x00FF00, 0x0000FF}));
    destroy_image_object(&object->head);
}

}  // namespace
