// tests/support/graphics_toolkit.h: a graphics terminal on the memory driver for tests of
// dialogs, menus and lists: the real glyphs and dialog styles, a blue root window, and
// the driver's drawing wrapped to count the writes of every pixel.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/dialog.h"
#include "core/kbd.h"
#include "core/options.h"
#include "core/select.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "tests/support/memory_driver.h"

namespace graphics_toolkit {

// Writes per pixel, row by row, since the last reset.
inline std::vector<int> writes;
// Copy of memory_driver that SetUp takes before it installs the counting functions; they forward
// their drawing to it, and TearDown writes it back.
inline graphics_driver original_driver;

// Rectangles are half-open: x2 and y2 are not counted. The index into writes has no check of its
// own, so writes must hold width * height entries of the current screen.
inline void count(graphics_device *dev, rect r)
{
    r = memory_driver_ops::visible(dev, r);
    for (int y = r.y1; y < r.y2; y++)
        for (int x = r.x1; x < r.x2; x++) writes[size_t(y * memory_screen.width + x)]++;
}
inline void counted_fill(graphics_device *dev, int x1, int y1, int x2, int y2, int color)
{
    // The rect initialiser takes both x values first, then both y values, unlike the argument
    // order of fill_area.
    count(dev, {x1, x2, y1, y2});
    original_driver.fill_area(dev, x1, y1, x2, y2, color);
}
inline void counted_hline(graphics_device *dev, int x1, int y, int x2, int color)
{
    // One row high: x1 = 10, x2 = 14, y = 5 adds one write to pixels 10 to 13 of row 5.
    count(dev, {x1, x2, y, y + 1});
    original_driver.draw_hline(dev, x1, y, x2, color);
}
inline void counted_vline(graphics_device *dev, int x, int y1, int y2, int color)
{
    count(dev, {x, x + 1, y1, y2});
    original_driver.draw_vline(dev, x, y1, y2, color);
}
inline void counted_bitmap(graphics_device *dev, bitmap *b, int x, int y)
{
    count(dev, {x, x + b->x, y, y + b->y});
    original_driver.draw_bitmap(dev, b, x, y);
}
inline void counted_bitmaps(graphics_device *dev, bitmap **bs, int n, int x, int y)
{
    // The bitmaps lie side by side, and at moves on by the current width before i changes: widths
    // 8 and 6 from x = 20 count columns 20-27, then 28-33.
    for (int i = 0, at = x; i < n; at += bs[i]->x, i++) count(dev, {at, at + bs[i]->x, y, y + bs[i]->y});
    original_driver.draw_bitmaps(dev, bs, n, x, y);
}

constexpr int ROOT_RGB = 0x0000FF;

// The root window fills what it is given with blue.
inline void paint_root(terminal *t, void *)
{
    // Filling just the clip keeps a partial redraw from adding writes outside the area being
    // repainted.
    const rect &c = t->device->clip;
    current_driver->fill_area(t->device, c.x1, c.y1, c.x2, c.y2, current_driver->get_color(ROOT_RGB));
}
inline void root_handler(window *w, terminal_event *event, int)
{
    if (event->type == EVENT_REDRAW || event->type == EVENT_RESIZE) paint_window(w, paint_root, nullptr);
}

}  // namespace graphics_toolkit

class GraphicsToolkit : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace graphics_toolkit;
        start_memory_driver();
        init_dither(196);
        init_fonts();
        set_default_dialog_colours();
        menu_font_size = 16;
        // This copy must come before the assignments below; taken after them, it would hold the
        // counting functions and each would call itself without end.
        original_driver = memory_driver;
        memory_driver.fill_area = counted_fill;
        memory_driver.draw_hline = counted_hline;
        memory_driver.draw_vline = counted_vline;
        memory_driver.draw_bitmap = counted_bitmap;
        memory_driver.draw_bitmaps = counted_bitmaps;
        init_menu_styles();
        // Needs the screen size set by now, and must precede the terminal, whose drawing may
        // already index writes.
        writes.assign(size_t(memory_screen.width * memory_screen.height), 0);
        leave_event_loop = 0;
        term = new_graphics_terminal(root_handler, "", 0);
        ASSERT_NE(term, nullptr);
    }
    void TearDown() override
    {
        // Terminals go first, and pending work runs while the fonts, styles and driver still
        // exist.
        destroy_all_terminals();
        run_bottom_halves();
        memory_driver = graphics_toolkit::original_driver;
        leave_event_loop = 0;
        free_menu_styles();
        shutdown_fonts();
        stop_memory_driver();
        menu_font_size = 16;
        set_default_dialog_colours();
    }
    void reset_counts()
    {
        // Work already queued draws now, so its writes are not counted after the reset.
        run_bottom_halves();
        graphics_toolkit::writes.assign(size_t(memory_screen.width * memory_screen.height), 0);
        memory_screen.calls.clear();
    }
    // Paints the whole screen once with the pixel counts starting at zero.
    void paint_all()
    {
        reset_counts();
        rect whole = term->device->size;
        invalidate_terminal_rect(term->device, &whole);
        run_bottom_halves();
    }
    int writes_at(int x, int y) { return graphics_toolkit::writes[size_t(y * memory_screen.width + x)]; }
    // The cast is unchecked: call it only while a dialog is the top window.
    dialog_data *top_dialog() { return static_cast<dialog_data *>(top_window(term)->data); }
    void key(int code, int modifiers = 0)
    {
        graphics_keyboard_handler(term->device, code, modifiers);
        run_bottom_halves();
    }
    void mouse(int x, int y, int buttons)
    {
        graphics_mouse_handler(term->device, x, y, buttons);
        run_bottom_halves();
    }
    void click(int x, int y)
    {
        // Each mouse call runs the bottom halves, so the press is fully handled before the release
        // arrives.
        mouse(x, y, B_LEFT);
        mouse(x, y, B_LEFT | B_RELEASE);
    }
    terminal *term = nullptr;
};
