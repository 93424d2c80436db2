// Scrolling a 5,000-line page in a graphics session window: the SDL driver in this
// process on an X server of the bench's own (Xvfb 320x240x24). 1,000 space steps
// (32 pixels), 1,000 wheel notches (64 pixels) and 300 complete repaints, each flushed to
// the server, beside blitting and flushing a prepared full-screen bitmap 300 times in the
// same run; also the drawing of steps and repaints without the flush. Goals: a complete
// repaint at most 3 times the blit, a 32-pixel step at most half a repaint.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "browse/gr_view.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/instance_link.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "bench/graphics_page.h"
#include "tests/support/xvfb_server.h"

// libX11 keeps a few strings of its locale set-up for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libX11.so\n";
}

namespace {

using clock_type = std::chrono::steady_clock;

std::string page_path()
{
    std::string path = "/tmp/norfa-gr-scroll-bench-" + std::to_string(getpid()) + ".html";
    std::ofstream out(path);
    out << "<title>5000 lines</title><pre>";
    for (int i = 0; i < 5000; i++) out << "line " << i << " of the long page, with some words after it\n";
    out << "</pre>";
    return path;
}


// Milliseconds per call of step, each flushed to the X server.
template <class F>
double per_step_ms(int count, F step)
{
    auto start = clock_type::now();
    for (int i = 0; i < count; i++) {
        step();
        run_bottom_halves();
    }
    std::chrono::duration<double, std::milli> spent = clock_type::now() - start;
    return spent.count() / count;
}

// The same without flushing: the screen goes to the server once at the end.
template <class F>
double drawing_ms(int count, F step)
{
    auto start = clock_type::now();
    for (int i = 0; i < count; i++) step();
    std::chrono::duration<double, std::milli> spent = clock_type::now() - start;
    run_bottom_halves();
    return spent.count() / count;
}

void BM_GraphicsScroll(benchmark::State &state)
{
    xvfb_server x;
    if (!x.start("320x240x24")) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    x.use_for_sdl();
    char *message = init_graphics("sdl", "", "");
    if (message) {
        state.SkipWithError(message);
        mem_free(message);
        return;
    }
    std::string path = page_path();
    browser_session *bench_session = open_graphics_page(path);
    if (!bench_session) {
        state.SkipWithError("the page did not arrive");
        return;
    }
    graphics_device *dev = bench_session->terminal->device;
    view_state *vs = bench_session->root->view;
    for (auto _ : state) {
        double step = per_step_ms(1000, [&] { graphics_keyboard_handler(dev, ' ', 0); });
        int after_steps = vs->top_row;
        graphics_keyboard_handler(dev, KEY_HOME, 0);
        double wheel = per_step_ms(1000, [&] { graphics_mouse_handler(dev, 150, 120, 9); });
        int after_wheel = vs->top_row;
        double redraw = per_step_ms(300, [&] { graphics_keyboard_handler(dev, 'l', KBD_CTRL); });
        // The drawing alone, the surface not flushed: what the view itself costs.
        graphics_keyboard_handler(dev, KEY_HOME, 0);
        double step_drawing = drawing_ms(1000, [&] { graphics_keyboard_handler(dev, ' ', 0); });
        double redraw_drawing = drawing_ms(300, [&] { redraw_session(bench_session); });
        bitmap full = {};
        full.x = 320;
        full.y = 240;
        current_driver->create_bitmap(&full);
        memset(full.data, 0x5A, size_t(full.skip) * 240);
        current_driver->commit_bitmap(&full);
        double blit = per_step_ms(300, [&] { current_driver->draw_bitmap(dev, &full, 0, 0); });
        current_driver->free_bitmap(&full);
        state.counters["step_ms"] = step;
        state.counters["wheel_ms"] = wheel;
        state.counters["redraw_ms"] = redraw;
        state.counters["blit_ms"] = blit;
        state.counters["redraw_per_blit"] = redraw / blit;
        state.counters["step_per_redraw"] = step / redraw;
        state.counters["step_drawing_ms"] = step_drawing;
        state.counters["redraw_drawing_ms"] = redraw_drawing;
        state.counters["steps_fps"] = 1000.0 / step;
        state.counters["wheel_fps"] = 1000.0 / wheel;
        state.counters["top_after_steps"] = after_steps;
        state.counters["top_after_wheel"] = after_wheel;
    }
    close_graphics_pages();
    shutdown_graphics();
    unlink(path.c_str());
}
BENCHMARK(BM_GraphicsScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
