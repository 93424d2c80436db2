// The image pipeline beside netpbm, in the same run. A 4096 x 4096 X bitmap of noise
// decoded through the pipeline into a 32-bit bitmap of the memory driver, against
// xbmtopbm reading the same file; the goal is at most 1.5 times its time. A 4000 x 3000
// RGB decode buffer made into a 320 x 240 bitmap at 16 bits a pixel by finish_bitmap
// (gamma conversion, the 48-bit scaler, rounding), against pamscale -linear of the same
// picture as a PPM; the goal is at most its time. The ratios are the counters of the
// last case.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "core/memory.h"
#include "graphics/img.h"
#include "graphics/imgcache.h"
#include "tests/support/image_pipeline.h"

namespace {

// Seconds per iteration, each written by one timed case and read by BM_ImageRatios. They start at
// zero, and a case that is skipped or filtered out leaves its figure at zero.
double norfa_xbm_seconds, xbmtopbm_seconds, norfa_scale_seconds, pamscale_seconds;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string noise_xbm(int width, int height)
{
    // The fixed seed gives the same noise in each run, so timings from different runs compare
    // equal input.
    std::mt19937 random(5);
    std::string text = "#define noise_width " + std::to_string(width) + "\n#define noise_height " +
                       std::to_string(height) + "\nstatic char noise_bits[] = {\n";
    // Rows are padded to whole bytes: a width of 4096 takes 512 bytes a row, 2097152 for 4096
    // rows, while a width of 9 would take 2 bytes a row.
    long long bytes = (long long)(width + 7) / 8 * height;
    // One value such as "0xff," is five characters and the terminating null, which fits in eight.
    char number[8];
    for (long long i = 0; i < bytes; i++) {
        snprintf(number, sizeof number, "0x%02x,", unsigned(random() & 255));
        text += number;
        if (i % 12 == 11) text += '\n';
    }
    text += "};\n";
    return text;
}

// A file under /tmp for the life of the record.
struct scratch {
    std::string path;
    scratch(const char *name, const std::string &bytes)
        : path("/tmp/norfa-image-bench-" + std::to_string(getpid()) + "-" + name)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a command reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~scratch() { unlink(path.c_str()); }
};

const std::string &xbm_text()
{
    // Built on the first call and then shared, so both XBM cases read identical bytes. Callers
    // fetch it before starting their clock, which keeps the generation out of the figures.
    static const std::string text = noise_xbm(4096, 4096);
    return text;
}

void BM_NorfaXbm4096(benchmark::State &state)
{
    image_pipeline_setup setup;
    const std::string &text = xbm_text();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        test_image = {};
        test_image.bytes = text;
        test_image.available = text.size();
        test_image.ended = true;
        test_part part;
        gr_image_object *image = make_test_image(part, "http://h/noise.xbm");
        refresh_until_idle(image);
        // There is no return here, so the image is still destroyed and the cache shrunk after a
        // failure.
        if (!image->entry->bmp.user) state.SkipWithError("no picture");
        // Teardown lies inside the loop and counts towards the time per image.
        destroy_image_object(&image->head);
        imgcache_shrink(2);
    }
    norfa_xbm_seconds = seconds_since(start) / double(state.iterations());
    // Counts the XBM text, not the bitmap: at five characters a byte, plus line breaks, that is
    // about 10.7 million bytes for 2 MiB of pixels.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_NorfaXbm4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Xbmtopbm4096(benchmark::State &state)
{
    // Returning here leaves xbmtopbm_seconds at zero, and the last case then omits the ratio.
    if (access("/usr/bin/xbmtopbm", X_OK)) return state.SkipWithError("netpbm is not installed");
    scratch file("noise.xbm", xbm_text());
    std::string command = "/usr/bin/xbmtopbm " + file.path + " > /dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each iteration also pays for starting a shell and the program.
        int status = system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
    xbmtopbm_seconds = seconds_since(start) / double(state.iterations());
}
// Wall-clock time is needed because the work happens in a child process, whose processor time is
// not this thread's.
BENCHMARK(BM_Xbmtopbm4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int PHOTO_WIDTH = 4000;
constexpr int PHOTO_HEIGHT = 3000;

// Smooth colours with noise, as a photograph has.
const std::string &photo_pixels()
{
    static const std::string pixels = [] {
        std::string p(size_t(PHOTO_WIDTH) * PHOTO_HEIGHT * 3, '\0');
        std::mt19937 random(9);
        for (int y = 0; y < PHOTO_HEIGHT; y++)
            for (int x = 0; x < PHOTO_WIDTH; x++) {
                size_t at = (size_t(y) * PHOTO_WIDTH + size_t(x)) * 3;
                // Arithmetic binds tighter than ^, so the noise flips only the low four bits of
                // the gradient. At x = 2000 the gradient is 127 and the result lies in 112 to 127;
                // the largest gradient is 254, so the value stays within a byte.
                p[at] = char(x * 255 / PHOTO_WIDTH ^ (random() & 15));
                p[at + 1] = char(y * 255 / PHOTO_HEIGHT ^ (random() & 15));
                p[at + 2] = char((x + y) * 255 / (PHOTO_WIDTH + PHOTO_HEIGHT));
            }
        return p;
    }();
    return pixels;
}

void BM_NorfaFinishBitmap(benchmark::State &state)
{
    image_pipeline_setup setup;
    start_memory_driver(130, 320, 240);
    init_dither(130);
    // A local entry filled by hand, with the remaining fields zeroed, so the end of this function
    // must release what it comes to own.
    image_cache_entry entry{};
    entry.background = 0xFFFFFF;
    entry.requested_width = 320;
    entry.requested_height = 240;
    entry.scale = 100;
    entry.aspect = 65536;
    entry.decoded_width = PHOTO_WIDTH;
    entry.decoded_height = PHOTO_HEIGHT;
    entry.components = 3;
    entry.red_gamma = entry.green_gamma = entry.blue_gamma = 0.45455f;
    entry.state = IMAGE_SIZE_GIVEN | IMAGE_DECODING;
    if (image_size_known(&entry)) return state.SkipWithError("size refused");
    const std::string &pixels = photo_pixels();
    // Copies 4000 * 3000 * 3 = 36000000 bytes, so the decoded size and components set above must
    // match the photo constants.
    memcpy(entry.buffer, pixels.data(), pixels.size());
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Set before each call, so no iteration depends on what the previous one left in the flag.
        entry.bitmap_out_of_date = 1;
        finish_bitmap(&entry);
        if (entry.bmp.x != 320 || entry.bmp.y != 240) state.SkipWithError("wrong size");
    }
    norfa_scale_seconds = seconds_since(start) / double(state.iterations());
    // The clock has been read by now, so this cleanup is not in the figure.
    entry.state |= IMAGE_FINISHED;
    destroy_decoder(&entry);
    memory_driver.free_bitmap(&entry.bmp);
    mem_free(entry.buffer);
    mem_free(entry.gamma_tables);
    image_memory_bytes = 0;
}
BENCHMARK(BM_NorfaFinishBitmap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Pamscale(benchmark::State &state)
{
    if (access("/usr/bin/pamscale", X_OK)) return state.SkipWithError("netpbm is not installed");
    // A binary PPM is this header followed by raw RGB bytes, so the pixels used above serve
    // unchanged.
    std::string ppm = "P6\n" + std::to_string(PHOTO_WIDTH) + " " + std::to_string(PHOTO_HEIGHT) + "\n255\n";
    scratch file("photo.ppm", ppm + photo_pixels());
    std::string command = "/usr/bin/pamscale -linear -width 320 -height 240 " + file.path + " > /dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int status = system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
    pamscale_seconds = seconds_since(start) / double(state.iterations());
}
BENCHMARK(BM_Pamscale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Goals: norfa_xbm_per_xbmtopbm at most 1.5, norfa_scale_per_pamscale at most 1.
void BM_ImageRatios(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(norfa_xbm_seconds);
    // The test avoids dividing by zero when the netpbm case did not run. For example, 0.3 s
    // against 0.2 s gives 1.5, just within the goal.
    if (xbmtopbm_seconds > 0) state.counters["norfa_xbm_per_xbmtopbm"] = norfa_xbm_seconds / xbmtopbm_seconds;
    if (pamscale_seconds > 0) state.counters["norfa_scale_per_pamscale"] = norfa_scale_seconds / pamscale_seconds;
}
// Registered last because cases run in registration order by default, and the four figures must be
// set first.
BENCHMARK(BM_ImageRatios)->Iterations(1);

}  // namespace
