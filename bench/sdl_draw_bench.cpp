// Drawing bitmaps through the SDL driver on the dummy display at 16 and 32 bits per
// pixel: glyph-sized bitmaps (1 to 24 pixels wide, 16 rows) and the full screen, each
// against a loop that memcpy's the same rows into the screen, timed in the same run.
// "ratio" is the driver's time over the loop's; the goal is at most 3 at every width.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/options.h"
#include "graphics/drivers.h"
#include "graphics/sdl.h"

namespace {

constexpr int GLYPH_ROWS = 16;

// The driver runs at one depth at a time; a benchmark of the other depth restarts it.
struct bench_display {
    int bits = 0;
    graphics_device *dev = nullptr;

    void use(int wanted)
    {
        if (bits == wanted) return;
        stop();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sdl_forced_bits_per_pixel = wanted;
        char *message = init_graphics("sdl", "", "");
        if (message) abort();
        dev = current_driver->create_device();
        if (!dev) abort();
        bits = wanted;
    }
    void stop()
    {
        if (!bits) return;
        current_driver->destroy_device(dev);
        shutdown_graphics();
        free_option_state();
        bits = 0;
    }
    ~bench_display() { stop(); }
};
bench_display display;

bitmap make_bitmap(int width, int height)
{
    bitmap b = {};
    b.x = width;
    b.y = height;
    current_driver->create_bitmap(&b);
    memset(b.data, 0x5A, size_t(b.skip) * size_t(height));
    current_driver->commit_bitmap(&b);
    return b;
}

// Positions across the screen, so that neither side always hits the same cache lines.
int x_at(int i, int width)
{
    return (i * 37) % (320 - width + 1);
}

int y_at(int i, int height)
{
    return (i * 11) % (240 - height + 1);
}

// Nanoseconds per copy of the bitmap's rows with a plain memcpy loop.
double memcpy_loop_ns(const bitmap &b)
{
    SDL_Surface *screen = SDL_GetVideoSurface();
    auto *pixels = static_cast<SDL_Surface *>(b.flags);
    int bytes = screen->format->BytesPerPixel;
    constexpr int REPEATS = 200000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < REPEATS; i++) {
        auto *to = static_cast<Uint8 *>(screen->pixels) + y_at(i, b.y) * screen->pitch + x_at(i, b.x) * bytes;
        auto *from = static_cast<const Uint8 *>(pixels->pixels);
        for (int row = 0; row < b.y; row++) {
            memcpy(to, from, size_t(b.x) * size_t(bytes));
            to += screen->pitch;
            from += pixels->pitch;
        }
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / REPEATS;
}

void draw(benchmark::State &state, int width, int height)
{
    display.use(int(state.range(0)));
    bitmap b = make_bitmap(width, height);
    double reference = memcpy_loop_ns(b);
    int i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        current_driver->draw_bitmap(display.dev, &b, x_at(i, width), y_at(i, height));
        i++;
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    double per_draw = spent.count() / double(state.iterations());
    state.counters["memcpy_ns"] = reference;
    state.counters["ratio"] = per_draw / reference;
    current_driver->free_bitmap(&b);
}

void BM_DrawGlyph(benchmark::State &state)
{
    draw(state, int(state.range(1)), GLYPH_ROWS);
}
BENCHMARK(BM_DrawGlyph)->ArgsProduct({{16, 32}, benchmark::CreateDenseRange(1, 24, 1)});

void BM_DrawFullScreen(benchmark::State &state)
{
    draw(state, 320, 240);
}
BENCHMARK(BM_DrawFullScreen)->Arg(16)->Arg(32);

}  // namespace
