// The GIF decoder on two 4000 x 3000 pictures made with netpbm (colour noise, and a
// smooth gradient, each of at most 252 colours through pamdepth, which is far quicker
// than pnmquant at this size; pamtogif), fed in 8192-byte pieces into the decode
// buffer (a requested size keeps it from streaming), beside `giftopnm FILE > /dev/null`
// on the same file in the same run: medians of five runs each and their ratio (goal at
// most 1.25). Beside them the same file streamed into a 16-bit bitmap, as a 4000 x 3000
// GIF shown at its own size is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/program_runs.h"
#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/gif.h"
#include "graphics/img.h"
#include "tests/support/image_decoding.h"
#include "tests/support/memory_driver.h"

namespace {

constexpr int RUNS = 5;


double time_decoding(const byte_string &file, bool streaming)
{
    std::vector<double> times;
    for (int run = 0; run < RUNS; run++) {
        auto start = std::chrono::steady_clock::now();
        auto requested_size = [&](image_cache_entry *e) {
            if (streaming) return;
            e->requested_width = 2000;
            e->requested_height = 1500;
        };
        decoded_image got = decode_image(gif_decoder, IMAGE_GIF, file, pieces_of(8192), 0xffffff, requested_size, false);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!got.finished || got.streaming != streaming) return -1;
    }
    return median_of(times);
}

void decode_picture(benchmark::State &state, const char *picture)
{
    scratch_directory dir;
    std::string make = std::string(picture) + " | pamtogif > p.gif";
    if (system("command -v pamtogif > /dev/null") || run_shell(dir, make)) {
        state.SkipWithError("netpbm could not make the picture");
        return;
    }
    byte_string file = read_bytes(dir.file("p.gif"));
    start_memory_driver(130);
    init_dither(130);
    dither_images = 1;
    for (auto _ : state) {
        double buffered = time_decoding(file, false);
        double streamed = time_decoding(file, true);
        std::vector<double> reference;
        for (int run = 0; run < RUNS; run++) {
            program_run r = run_into_pipe({"/bin/sh", "-c", "giftopnm '" + dir.file("p.gif") + "' > /dev/null"});
            if (!r.ok) {
                state.SkipWithError("giftopnm failed");
                return;
            }
            reference.push_back(r.seconds);
        }
        if (buffered < 0 || streamed < 0) {
            state.SkipWithError("the decoder did not finish the picture");
            return;
        }
        double giftopnm = median_of(reference);
        state.counters["file_kb"] = double(file.size()) / 1024;
        state.counters["norfa_buffer_s"] = buffered;
        state.counters["giftopnm_s"] = giftopnm;
        state.counters["time_ratio"] = buffered / giftopnm;
        state.counters["norfa_stream_16bpp_s"] = streamed;
    }
    stop_memory_driver();
}

void GifNoiseBesideGiftopnm(benchmark::State &state)
{
    decode_picture(state, "pgmnoise -maxval=5 -randomseed=1 4000 3000 > r.pgm && "
                          "pgmnoise -maxval=6 -randomseed=2 4000 3000 > g.pgm && "
                          "pgmnoise -maxval=5 -randomseed=3 4000 3000 > b.pgm && rgb3toppm r.pgm g.pgm b.pgm");
}

void GifGradientBesideGiftopnm(benchmark::State &state)
{
    decode_picture(state, "pgmramp -lr 4000 3000 | pamdepth 5 > r.pgm && pgmramp -tb 4000 3000 | pamdepth 6 > g.pgm && "
                          "pgmramp -diagonal 4000 3000 | pamdepth 5 > b.pgm && rgb3toppm r.pgm g.pgm b.pgm");
}

BENCHMARK(GifNoiseBesideGiftopnm)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(GifGradientBesideGiftopnm)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
