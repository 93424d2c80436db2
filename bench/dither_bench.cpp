// Dithering and rounding of 48-bit rows for the pixel organisations 65, 130, 196 and 451,
// on 320x240 and 1024x768 gradients with noise, each against the same conversion written
// plainly here (the same tables, two int error rows, one loop that picks the layout per
// pixel), timed in the same run, median of five samples each. "ratio" is the routine's
// time over the plain loop's; the goal is at most 1.05. Beside them, memcpy of the 48-bit
// rows in megapixels per second.
// The table build: init_dither with 16-bit tables against 3 x 65,536 pow() calls; the
// goal is a ratio of at most 1.2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"

namespace {

// An odd number, so the median is one of the samples: the third of five after sorting.
constexpr int SAMPLES = 5;
// Pixels converted per sample, so that small images are timed over several passes.
constexpr long long PIXELS_PER_SAMPLE = 4'000'000;

// One test picture: rows holds the 48-bit source, three shorts a pixel, and pixels the output of
// the routine under test. b.data points into pixels, so a copy of an image would still write to
// the original's buffer.
struct image {
    int width;
    int height;
    int bytes;
    std::vector<unsigned short> rows;
    std::vector<unsigned char> pixels;
    bitmap b = {};

    // The low three bits of the code are the bytes per pixel: 65 gives 1, 130 gives 2, 196 gives 4
    // and 451 gives 3.
    image(int w, int h, int code) : width(w), height(h), bytes(code & 7)
    {
        // Seeded from the size alone, so every pixel organisation gets the same noise at a given
        // size.
        std::mt19937 random(unsigned(w * h));
        std::uniform_int_distribution<int> noise(-3000, 3000);
        rows.resize(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Ramps from left to right, top to bottom and along the diagonal, one per channel.
                // Width and height must both be above 1, or a division by zero follows.
                const int base[3] = {x * 65535 / (w - 1), y * 65535 / (h - 1), (x + y) * 65535 / (w + h - 2)};
                // Clamped before the narrowing cast: 64000 + 3000 becomes 65535, where the cast
                // alone would wrap it to 1464.
                for (int c = 0; c < 3; c++)
                    rows[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
                        static_cast<unsigned short>(std::clamp(base[c] + noise(random), 0, 65535));
            }
        pixels.assign(size_t(w) * size_t(h) * size_t(bytes), 0);
        b.x = w;
        b.y = h;
        // Rows lie back to back without padding, the layout the plain loops write, so both outputs
        // can be compared as whole buffers.
        b.skip = w * bytes;
        b.data = pixels.data();
    }
};

// The channel tables read back once, for the plain loops.
std::vector<std::uint32_t> plain_tables[3];

// Must run after init_dither, since it copies the tables that call has built.
void copy_tables()
{
    for (int c = 0; c < 3; c++) {
        plain_tables[c].resize(65536);
        for (int i = 0; i < 65536; i++) plain_tables[c][size_t(i)] = dither_table_entry(c, i);
    }
}

// The upper 16 bits of an entry hold what goes into the pixel. For 65 and 130 the three channels
// are ORed into one value, for 130 stored low byte first; 196 and 451 take one byte per channel,
// in opposite orders.
inline void plain_store(int code, unsigned char *p, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    switch (code) {
    case 65:
        p[0] = static_cast<unsigned char>((r | g | b) >> 16);
        break;
    case 130: {
        std::uint32_t v = (r | g | b) >> 16;
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        break;
    }
    case 196:
        p[0] = static_cast<unsigned char>(b >> 16);
        p[1] = static_cast<unsigned char>(g >> 16);
        p[2] = static_cast<unsigned char>(r >> 16);
        p[3] = 0;
        break;
    case 451:
        p[0] = static_cast<unsigned char>(r >> 16);
        p[1] = static_cast<unsigned char>(g >> 16);
        p[2] = static_cast<unsigned char>(b >> 16);
        break;
    }
}

void plain_round(int code, const image &im, unsigned char *out)
{
    const unsigned short *s = im.rows.data();
    for (int y = 0; y < im.height; y++)
        for (int x = 0; x < im.width; x++, s += 3, out += im.bytes)
            plain_store(code, out, plain_tables[0][s[0]], plain_tables[1][s[1]], plain_tables[2][s[2]]);
}

// Floyd-Steinberg error diffusion: each channel's error goes 7/16 to the right and 3/16, 5/16 and
// 1/16 to the row below.
void plain_dither(int code, const image &im, unsigned char *out)
{
    const int w = im.width;
    std::vector<int> this_row(size_t(w) * 3, 0), next_row(size_t(w) * 3, 0);
    const unsigned short *s = im.rows.data();
    for (int y = 0; y < im.height; y++) {
        // After the swap this vector still holds the errors of the row just converted, so it is
        // cleared before new ones are added.
        std::fill(next_row.begin(), next_row.end(), 0);
        int carry[3] = {0, 0, 0};
        for (int x = 0; x < w; x++, s += 3, out += im.bytes) {
            std::uint32_t entry[3];
            for (int c = 0; c < 3; c++) {
                int wanted = s[c] + this_row[size_t(x) * 3 + size_t(c)] + carry[c];
                entry[c] = plain_tables[c][size_t(std::clamp(wanted, 0, 65535))];
                // The low 16 bits of an entry are the level the pixel really shows. The error is
                // taken from the unclamped value, so whatever clamping cut off is passed on as
                // well.
                int e = wanted - int(entry[c] & 0xFFFF);
                int e16 = (e + 8) >> 4;
                // The right neighbour gets the remainder rather than a rounded 7/16, so nothing is
                // lost to rounding: an error of 100 gives e16 = 6, then 18, 30 and 6 below and 46
                // to the right, 100 in all.
                carry[c] = e - 9 * e16;
                // Shares that would fall outside the left or right edge are dropped.
                if (x > 0) next_row[size_t(x - 1) * 3 + size_t(c)] += 3 * e16;
                next_row[size_t(x) * 3 + size_t(c)] += 5 * e16;
                if (x < w - 1) next_row[size_t(x + 1) * 3 + size_t(c)] += e16;
            }
            plain_store(code, out, entry[0], entry[1], entry[2]);
        }
        std::swap(this_row, next_row);
    }
}

// Nanoseconds of one sample of passes runs of f.
double sample_ns(int passes, const std::function<void()> &f)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; i++) {
        f();
        // Makes the compiler treat memory as read and changed, so the writes of one pass cannot be
        // dropped as overwritten by the next.
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians of five samples of a and b, taken in turn.
std::pair<double, double> median_pair(int passes, const std::function<void()> &a, const std::function<void()> &b)
{
    // Taking turns spreads a slow spell of the machine over both sides instead of letting it
    // distort one median.
    std::vector<double> ta, tb;
    for (int i = 0; i < SAMPLES; i++) {
        ta.push_back(sample_ns(passes, a));
        tb.push_back(sample_ns(passes, b));
    }
    return {median(ta), median(tb)};
}

void convert(benchmark::State &state, bool dithering)
{
    int code = int(state.range(0));
    int w = int(state.range(1));
    int h = int(state.range(2));
    gamma_correction = 1;
    init_dither(code);
    copy_tables();
    image im(w, h, code);
    std::vector<unsigned char> plain(im.pixels.size());
    std::vector<unsigned short> copy(im.rows.size());
    auto routine = [&] { dithering ? dither_whole(im.rows.data(), &im.b) : round_rows(im.rows.data(), &im.b); };
    auto twin = [&] { dithering ? plain_dither(code, im, plain.data()) : plain_round(code, im, plain.data()); };
    auto copy_rows = [&] { memcpy(copy.data(), im.rows.data(), im.rows.size() * sizeof(unsigned short)); };
    // One untimed run of each comes first; unless the two outputs agree byte for byte, the ratio
    // would compare different work, so the case is skipped.
    routine();
    twin();
    if (plain != im.pixels) state.SkipWithError("the plain loop converts differently");

    long long pixels = (long long)w * h;
    // 320 x 240 is 76,800 pixels and gets 52 passes, 1024 x 768 gets 5; a picture above four
    // million pixels still gets one.
    int passes = int(std::max(1LL, PIXELS_PER_SAMPLE / pixels));
    double routine_ns = 0, twin_ns = 0, memcpy_ns = 0;
    for (auto _ : state) {
        std::tie(routine_ns, twin_ns) = median_pair(passes, routine, twin);
        // The empty second function only fills the pair; its time is thrown away.
        memcpy_ns = median_pair(passes, copy_rows, [] {}).first;
    }
    // Pixels per nanosecond times 1000 is megapixels per second: 52 passes of 76,800 pixels in
    // 8,000,000 ns give 499.2.
    auto mpix_s = [&](double ns) { return double(pixels) * passes / ns * 1000; };
    state.counters["Mpix_s"] = mpix_s(routine_ns);
    state.counters["plain_Mpix_s"] = mpix_s(twin_ns);
    state.counters["memcpy_Mpix_s"] = mpix_s(memcpy_ns);
    state.counters["ratio"] = routine_ns / twin_ns;
}

void BM_Dither(benchmark::State &state)
{
    convert(state, true);
}

void BM_Round(benchmark::State &state)
{
    convert(state, false);
}

void image_sizes(benchmark::internal::Benchmark *b)
{
    for (int code : {65, 130, 196, 451}) {
        b->Args({code, 320, 240});
        b->Args({code, 1024, 768});
    }
    // One iteration is enough, as median_pair takes its own repeated samples.
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Dither)->Apply(image_sizes);
BENCHMARK(BM_Round)->Apply(image_sizes);

void BM_TableBuild(benchmark::State &state)
{
    gamma_correction = 1;
    // Storing the sum in a volatile keeps the compiler from removing the pow() loop as unused.
    volatile double sink = 0;
    auto build = [] { init_dither(130); };
    auto pow_calls = [&] {
        double sum = 0;
        for (int c = 0; c < 3; c++)
            for (int i = 0; i < 65536; i++) sum += std::pow(i / 65535.0, 1 / 2.2);
        sink = sum;
    };
    double build_ns = 0, pow_ns = 0;
    for (auto _ : state) std::tie(build_ns, pow_ns) = median_pair(1, build, pow_calls);
    state.counters["build_ms"] = build_ns / 1e6;
    state.counters["pow_ms"] = pow_ns / 1e6;
    state.counters["ratio"] = build_ns / pow_ns;
}
BENCHMARK(BM_TableBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
