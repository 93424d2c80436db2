// browse/gr_view.cpp: the graphics-mode document view: drawing frames with scroll bars,
// scrolling, keys and mouse of graphics frames, link focus, selection, the title bar and
// the status line, and the scroll bars lists share.
#include "browse/gr_view.h"

#include <algorithm>
#include <climits>

#include "core/error.h"
#include "core/options.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"

int scroll_bar_frame_pixel = 0;
int scroll_bar_area_pixel = 0;
int scroll_bar_bar_pixel = 0;

void scroll_bar_thumb(int track, int total, int visible, int position, int *start, int *end)
{
    if (total == 0) {
        *start = *end = 0;
        return;
    }
    long long thumb = std::max((long long)track * visible / total, 20LL);
    long long first, last;
    if (total == visible) {
        first = 0;
        last = track;
    } else {
        first = ((long long)track - thumb) * position / ((long long)total - visible);
        last = first + thumb;
    }
    *start = int(std::clamp(first, 0LL, (long long)std::max(track, 0)));
    *end = int(std::clamp(last, 0LL, (long long)std::max(track, 0)));
}

namespace {

// One bar along the x axis (horizontal) or the y axis; along and across are the bar's
// own coordinates, mapped to the device by the orientation.
struct bar_painter {
    graphics_device *dev;
    int x;
    int y;
    bool vertical;

    // Fills [a1, a2) along by [c1, c2) across.
    void fill(int a1, int a2, int c1, int c2, int color) const
    {
        if (a1 >= a2 || c1 >= c2) return;
        if (vertical) current_driver->fill_area(dev, x + c1, y + a1, x + c2, y + a2, color);
        else current_driver->fill_area(dev, x + a1, y + c1, x + a2, y + c2, color);
    }
};

void draw_scroll_bar(const bar_painter &bar, int length, int total, int visible, int position)
{
    if (length <= 0) return;
    int start, end;
    scroll_bar_thumb(length - 4, total, visible, position, &start, &end);
    constexpr int thick = SCROLL_BAR_SIZE;
    // The frame: both ends and both long edges.
    bar.fill(0, 1, 0, thick, scroll_bar_frame_pixel);
    bar.fill(length - 1, length, 0, thick, scroll_bar_frame_pixel);
    bar.fill(1, length - 1, 0, 1, scroll_bar_frame_pixel);
    bar.fill(1, length - 1, thick - 1, thick, scroll_bar_frame_pixel);
    // A line of the area inside each long edge, then the 8-pixel band with the thumb.
    bar.fill(1, length - 1, 1, 2, scroll_bar_area_pixel);
    bar.fill(1, length - 1, thick - 2, thick - 1, scroll_bar_area_pixel);
    bar.fill(1, std::min(start + 2, length - 1), 2, thick - 2, scroll_bar_area_pixel);
    bar.fill(start + 2, std::min(end + 2, length - 1), 2, thick - 2, scroll_bar_bar_pixel);
    bar.fill(end + 2, length - 1, 2, thick - 2, scroll_bar_area_pixel);
}

}  // namespace

void draw_vscroll_bar(graphics_device *dev, int x, int y, int length, int total, int visible, int position)
{
    draw_scroll_bar({dev, x, y, true}, length, total, visible, position);
}

void draw_hscroll_bar(graphics_device *dev, int x, int y, int length, int total, int visible, int position)
{
    draw_scroll_bar({dev, x, y, false}, length, total, visible, position);
}

void init_view_graphics()
{
    text_style *mono = make_text_style(foreground_color, background_color, menu_font_size, "monospaced", 0);
    int wanted = char_width(mono, ' ');
    for (int c = 32; c < 128; c++) {
        int width = char_width(mono, c);
        if (width == wanted) continue;
        release_style(mono);
        report_internal_error("Monospaced font is not monospaced (error at char %d, width %d, wanted width %d)", c,
                              width, wanted);
    }
    release_style(mono);
    scroll_bar_frame_pixel = get_display_color(scroll_bar_frame_color);
    scroll_bar_area_pixel = get_display_color(scroll_bar_area_color);
    scroll_bar_bar_pixel = get_display_color(scroll_bar_bar_color);
}
