// The PNG, JPEG and TIFF decoders on 4000 x 3000 pictures made with netpbm (a noisy
// gradient: pnmtopng, pnmtojpeg and pnmtojpeg -progressive, pamtotiff -lzw), fed in
// 8192-byte pieces into the decode buffer, beside the library's own minimal loop on the
// same bytes in the same run: png_read_image, jpeg_mem_src with jpeg_read_scanlines,
// TIFFReadRGBAImage. Medians of three runs each and their ratio. Goals: PNG at most
// 1.15, baseline JPEG 2, progressive JPEG 4 (the refining passes seen are printed), TIFF
// 1.2.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/program_runs.h"
#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/img.h"
#include "graphics/jpeg.h"
#include "graphics/png.h"
#include "graphics/tiff.h"
#include "tests/support/image_decoding.h"
#include "tests/support/libjpeg_decoding.h"
#include "tests/support/memory_driver.h"

namespace {

constexpr int RUNS = 3;


// The first row after each feed: a new picture of it is a refining pass.
std::vector<byte_string> first_rows;

// Wraps the JPEG decoder's feed to sample the picture's first row after each piece. The sampling
// happens inside the timed run, so its small cost counts towards norfa's time.
const image_decoder jpeg = {
    .start   = jpeg_decoder_start,
    .feed    =
        [](image_cache_entry *entry, const unsigned char *bytes, int length) {
            jpeg_decoder_feed(entry, bytes, length);
            // No row is taken before the buffer exists or once the entry is marked finished, so
            // the picture as the last feed leaves it is not recorded if that feed finishes it.
            if (!(entry->state & IMAGE_BUFFERS) || (entry->state & IMAGE_FINISHED) || !entry->buffer) return;
            // Three bytes a pixel: a 4000-pixel row is 12,000 bytes.
            byte_string row(entry->buffer, entry->buffer + size_t(entry->decoded_width) * 3);
            // Only a change from the previous sample is stored, so the many feeds within one pass
            // add a single entry, and a pass that leaves the first row as it was adds none.
            if (first_rows.empty() || first_rows.back() != row) first_rows.push_back(row);
        },
    .finish  = nullptr,
    .destroy = jpeg_decoder_destroy,
};

// Returns the median wall time of RUNS calls, or -1 as soon as one call reports failure, so a
// failed decoder shows up as negative seconds in the counters.
double seconds_of(const std::function<bool()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < RUNS; i++) {
        auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return median_of(times);
}

// Decoding counts as successful when the size is known and the width is 4000, the width the netpbm
// commands in pictures ask for; change the two together.
bool norfa_decode(const image_decoder &decoder, int type, const byte_string &file)
{
    decoded_image got = decode_image(decoder, type, file, pieces_of(8192), 0xffffff, nullptr, false);
    return got.size_known && got.width == 4000;
}

// A read position in bytes owned by the caller, which must outlive the libpng calls that use it.
struct memory_reader {
    const byte_string *file;
    size_t at;
};

bool libpng_loop(const byte_string &file)
{
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    memory_reader reader{&file, 0};
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
    // png_error jumps back here instead of returning, so this has to be set up before the first
    // call that reads the file.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    png_set_read_fn(p, &reader, [](png_structp png_ptr, png_bytep out, size_t n) {
        auto *r = static_cast<memory_reader *>(png_get_io_ptr(png_ptr));
        // png_error does not return, so the memcpy below never reads past the end of the file.
        if (r->at + n > r->file->size()) png_error(png_ptr, "short");
        memcpy(out, r->file->data() + r->at, n);
        r->at += n;
    });
    png_read_info(p, info);
    png_read_update_info(p, info);
    size_t row_bytes = png_get_rowbytes(p, info);
    png_uint_32 height = png_get_image_height(p, info);
    pixels.resize(row_bytes * height);
    // png_read_image wants one pointer per row. They point into pixels, which must not be resized
    // from here on.
    for (png_uint_32 y = 0; y < height; y++) rows.push_back(pixels.data() + y * row_bytes);
    png_read_image(p, rows.data());
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

bool libjpeg_loop(const byte_string &file)
{
    int components = 0;
    return !libjpeg_decode(file, &components).empty();
}

// Takes a path because TIFFOpen opens a named file, so opening and reading it are part of the
// library's time.
bool libtiff_loop(const std::string &path)
{
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // One 32-bit RGBA value per pixel: 4000 x 3000 makes 48,000,000 bytes.
    std::vector<uint32_t> raster(size_t(width) * height);
    // The final 1 makes libtiff stop at the first error rather than carry on with a partial
    // picture.
    bool ok = TIFFReadRGBAImage(tif, width, height, raster.data(), 1);
    TIFFClose(tif);
    return ok;
}

struct pictures {
    scratch_directory dir;
    bool ok = false;
    pictures()
    {
        // Commands return 0 on success, hence the negations. Without pnmtopng the second command
        // is not run at all. The fixed random seed gives the same noise each time; red is that
        // noise added to a left-to-right ramp, green the ramp alone and blue a top-to-bottom ramp.
        ok = !system("command -v pnmtopng > /dev/null") &&
             !run_shell(dir, "pgmnoise -randomseed=1 4000 3000 > n.pgm && pgmramp -lr 4000 3000 > r.pgm && "
                             "pgmramp -tb 4000 3000 > t.pgm && pamarith -add n.pgm r.pgm > a.pgm && "
                             "rgb3toppm a.pgm r.pgm t.pgm > p.ppm && pnmtopng p.ppm > p.png && "
                             "pnmtojpeg p.ppm > p.jpg && pnmtojpeg -progressive p.ppm > pp.jpg && "
                             "pamtotiff -truecolor -lzw p.ppm > p.tif");
    }
};

// The pictures are made on the first call and shared by all the benchmarks; a failure is kept too
// and not tried again.
pictures &the_pictures()
{
    static pictures made;
    return made;
}

void report(benchmark::State &state, double norfa, double library, const byte_string &file)
{
    state.counters["file_kb"] = double(file.size()) / 1024;
    state.counters["norfa_s"] = norfa;
    state.counters["library_s"] = library;
    state.counters["time_ratio"] = library > 0 ? norfa / library : 0;
}

void prepare(benchmark::State &state)
{
    // SkipWithError only marks the state and does not leave the function, so the setup below still
    // runs; the caller's timed loop then makes no iterations.
    if (!the_pictures().ok) state.SkipWithError("netpbm could not make the pictures");
    start_memory_driver();
    init_dither(196);
    register_tiff_decoder(&tiff_decoder);
}

void PngBesideLibpng(benchmark::State &state)
{
    prepare(state);
    byte_string file = read_bytes(the_pictures().dir.file("p.png"));
    // The two seconds_of calls are function arguments, so which decoder runs first is unspecified;
    // each call times only its own runs.
    for (auto _ : state)
        report(state, seconds_of([&] { return norfa_decode(png_decoder, IMAGE_PNG, file); }),
               seconds_of([&] { return libpng_loop(file); }), file);
}

void JpegBesideLibjpeg(benchmark::State &state, const char *name)
{
    prepare(state);
    byte_string file = read_bytes(the_pictures().dir.file(name));
    for (auto _ : state) {
        report(state, seconds_of([&] {
                   // Cleared before every run, so passes_seen describes the last run alone: three
                   // runs with 5 different rows each print 5, not 15.
                   first_rows.clear();
                   return norfa_decode(jpeg, IMAGE_JPEG, file);
               }),
               seconds_of([&] { return libjpeg_loop(file); }), file);
        state.counters["passes_seen"] = double(first_rows.size());
    }
}

void BaselineJpegBesideLibjpeg(benchmark::State &state)
{
    JpegBesideLibjpeg(state, "p.jpg");
}

void ProgressiveJpegBesideLibjpeg(benchmark::State &state)
{
    JpegBesideLibjpeg(state, "pp.jpg");
}

void TiffBesideLibtiff(benchmark::State &state)
{
    prepare(state);
    std::string path = the_pictures().dir.file("p.tif");
    byte_string file = read_bytes(path);
    for (auto _ : state)
        report(state, seconds_of([&] { return norfa_decode(tiff_decoder, IMAGE_TIFF, file); }),
               seconds_of([&] { return libtiff_loop(path); }), file);
}

// A single iteration, since seconds_of already repeats each decoder RUNS times.
BENCHMARK(PngBesideLibpng)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BaselineJpegBesideLibjpeg)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ProgressiveJpegBesideLibjpeg)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(TiffBesideLibtiff)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
