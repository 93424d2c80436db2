// Repainting a 320x240 graphics frame at the top, the middle and the end of a 5 MB page
// (memory driver, the real glyphs and styles), beside drawing the same visible texts
// with draw_text alone in the same run. Goals: each repaint at most 1.5 times its texts,
// and the three repaints within 1.5 times of each other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "browse/gr_view.h"
#include "browse/layout_objects.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/instance_link.h"
#include "core/language.h"
#include "core/select.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "html/document.h"
#include "bench/graphics_page.h"
#include "tests/support/memory_driver.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int REPEATS = 200;

std::string page_path()
{
    // The process id keeps benches running at the same time from sharing a page file.
    std::string path = "/tmp/norfa-gr-draw-bench-" + std::to_string(getpid()) + ".html";
    const std::string paragraph =
        "<p>Layout objects draw themselves: <b>bold runs</b>, <i>italic ones</i>, "
        "<a href=\"x.html\">links in blue</a> and plain words wrapped at the frame's width, "
        "paragraph after paragraph until the page holds five megabytes.</p>\n";
    std::string text = "<title>5 MB</title>";
    while (text.size() < (5u << 20)) text += paragraph;
    std::ofstream(path) << text;
    return path;
}


// The text objects that meet the rows [top, top + height).
std::vector<gr_text_object *> visible_texts;
// The bounds and the result list live outside the function because for_each_child hands its
// callback nothing but the object.
long long visible_top;
long long visible_bottom;

// Walks the object tree depth first, adding each text object that meets the bounds; the caller
// sets these and clears the list first.
void collect_visible(gr_object *object)
{
    // The draw function identifies the type, which is what permits the cast below.
    if (object->draw == text_draw) {
        int x, y;
        object_position(object, &x, &y);
        // Touching edges do not count: with visible_top 100, a text at y 90 and height 10 is left
        // out, one of height 11 is taken. The sum is widened so that it cannot overflow int.
        if (y < visible_bottom && (long long)y + object->height > visible_top)
            visible_texts.push_back(reinterpret_cast<gr_text_object *>(object));
    }
    if (object->for_each_child) object->for_each_child(object, collect_visible);
}

template <class F>
double per_call_ms(F call)
{
    auto start = clock_type::now();
    for (int i = 0; i < REPEATS; i++) call();
    std::chrono::duration<double, std::milli> spent = clock_type::now() - start;
    return spent.count() / REPEATS;
}

void BM_RepaintBesideItsTexts(benchmark::State &state)
{
    // The driver has to run before the page is opened, since opening reads the driver's depth.
    start_memory_driver(196, 320, 240);
    std::string path = page_path();
    browser_session *bench_session = open_graphics_page(path);
    if (!bench_session) {
        state.SkipWithError("the page did not arrive");
        return;
    }
    frame_view *frame = bench_session->root;
    terminal *term = bench_session->terminal;
    graphics_device *dev = term->device;
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    // Rows left above a horizontal bar: a frame 240 high with the flag at 1 shows 228.
    int visible = frame->height - 12 * d->horizontal_bar;
    const char *names[] = {"top", "middle", "end"};
    // The end position puts the last page row at the bottom of the visible part: height 100,000 in
    // that frame gives 100,000 + 12 - 240 = 99,772. A page shorter than the frame gives 0.
    long long tops[] = {0, d->height / 2, std::max(0LL, (long long)d->height + 12 * d->horizontal_bar - frame->height)};
    double repaints[3];
    for (auto _ : state) {
        for (int i = 0; i < 3; i++) {
            vs->top_row = vs->wanted_top_row = int(tops[i]);
            double repaint = per_call_ms([&] {
                // Reset before each draw, so no repeat starts from the position recorded by the
                // one before.
                frame->last_drawn_column = frame->last_drawn_row = -1;
                draw_graphical_document(term, frame, 1);
            });
            visible_texts.clear();
            visible_top = tops[i];
            visible_bottom = tops[i] + visible;
            // The texts are gathered outside both timed parts, so the tree walk burdens neither
            // figure.
            collect_visible(d->root_object);
            rect saved = dev->clip;
            // The baseline draws under a clip that leaves out the scroll bars, so texts crossing
            // the edge are cut at the frame's visible area.
            restrict_clip_area(dev, nullptr, frame->x, frame->y, frame->x + frame->width - 12 * d->vertical_bar,
                               frame->y + visible);
            double texts = per_call_ms([&] {
                for (gr_text_object *t : visible_texts) {
                    int x, y;
                    object_position(&t->head, &x, &y);
                    // Page coordinates become screen coordinates: with frame->y 0 and top_row
                    // 4900, a text at y 5000 is drawn at 100.
                    draw_text(current_driver, dev, frame->x + x - vs->left_column, frame->y + y - vs->top_row,
                              t->style, t->text, nullptr);
                }
            });
            // Puts the old clip back, so the next position's repaint does not inherit the
            // baseline's.
            current_driver->set_clip_area(dev, &saved);
            repaints[i] = repaint;
            state.counters[std::string(names[i]) + "_repaint_ms"] = repaint;
            state.counters[std::string(names[i]) + "_texts_ms"] = texts;
            state.counters[std::string(names[i]) + "_ratio"] = repaint / texts;
            // Drops the calls recorded for this position, so the log does not grow from one
            // position to the next.
            memory_screen.calls.clear();
        }
    }
    // Slowest over fastest: repaints of 1.0, 1.2 and 1.5 ms give 1.5, just within the goal.
    state.counters["repaint_spread"] =
        *std::max_element(repaints, repaints + 3) / *std::min_element(repaints, repaints + 3);
    state.counters["page_height_px"] = d->height;
    // The windows, styles and glyphs are released while the driver they were made on is still
    // running.
    close_graphics_pages();
    stop_memory_driver();
    unlink(path.c_str());
}
// One iteration is enough, as each figure is already a mean of REPEATS calls.
BENCHMARK(BM_RepaintBesideItsTexts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
