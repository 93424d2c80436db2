// tests/support/memory_driver.h: a graphics driver that draws into a framebuffer in
// memory (pixel organisation 196 or 130) and logs its calls, for tests of what draws
// through the driver. It is not in the driver list: start_memory_driver makes it the
// driver in use.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/drivers.h"

// Implements a graphics driver whose screen is a byte vector, so a test can check both the
// resulting pixels and the sequence of logged calls. The framebuffer and the log live in the
// global memory_screen, shared by all devices, while each device holds its own clip. Fills and
// bitmap copies are cut down by visible() before at() turns coordinates into addresses.
// start_memory_driver has to run before any drawing, because it sizes the pixels and installs the
// driver; memory_pixel then reads back what was drawn.
struct memory_framebuffer {
    int depth = 196;   // 196: bytes B, G, R, 0; 130: 16-bit 565
    int width = 320;
    int height = 240;
    std::vector<unsigned char> pixels;
    std::vector<std::string> calls;   // e.g. "fill_area 0 0 10 10 0x00ff00", oldest first
    int bytes() const { return depth == 130 ? 2 : 4; }
};
inline memory_framebuffer memory_screen;

namespace memory_driver_ops {

inline void log(const char *format, auto... values)
{
    // An entry longer than 255 characters is cut off by snprintf, so a long title is logged
    // shortened.
    char line[256];
    snprintf(line, sizeof line, format, values...);
    memory_screen.calls.push_back(line);
}

// Rectangles are listed x1, x2, y1, y2, with x2 and y2 exclusive. Cutting to the framebuffer as
// well as the clip matters because a clip may reach past the screen and at() checks no bounds.
inline rect visible(const graphics_device *dev, rect r)
{
    return rect_intersection(rect_intersection(r, dev->clip),
                             {0, memory_screen.width, 0, memory_screen.height});
}

inline unsigned char *at(int x, int y)
{
    // With width 320 and 4 bytes a pixel, (2, 1) is at byte (320 + 2) * 4 = 1288.
    return memory_screen.pixels.data() +
           (size_t(y) * size_t(memory_screen.width) + size_t(x)) * size_t(memory_screen.bytes());
}

inline void put(int x, int y, int color)
{
    unsigned v = unsigned(color);
    memcpy(at(x, y), &v, size_t(memory_screen.bytes()));   // little-endian host
}

inline char *init_driver(const char *, const char *)
{
    memory_screen.pixels.assign(size_t(memory_screen.width) * size_t(memory_screen.height) *
                                    size_t(memory_screen.bytes()), 0);
    log("%s", "init_driver");
    return nullptr;
}

// Declared ahead because it needs the address of memory_driver, whose initializer in turn names
// this function.
inline graphics_device *create_device();
inline void destroy_device(graphics_device *dev)
{
    log("%s", "destroy_device");
    delete dev;
}

inline void shutdown_driver()
{
    log("%s", "shutdown_driver");
}

inline const char *get_driver_mode()
{
    return nullptr;
}

inline void create_bitmap(bitmap *b)
{
    b->skip = b->x * memory_screen.bytes();
    // The pixels start zeroed, and the extra byte keeps the allocation non-empty for a bitmap with
    // no area.
    auto *pixels = new unsigned char[size_t(b->skip) * size_t(b->y) + 1]();
    b->data = pixels;
    // flags keeps the owning pointer: commit_bitmap clears data, yet drawing, row locking and
    // free_bitmap still need the pixels.
    b->flags = pixels;
    b->user = nullptr;
    log("create_bitmap %d %d", b->x, b->y);
}

inline void commit_bitmap(bitmap *b)
{
    b->data = nullptr;
}

inline void *lock_bitmap_rows(bitmap *b, int first, int)
{
    return static_cast<unsigned char *>(b->flags) + first * b->skip;
}

inline void unlock_bitmap_rows(bitmap *, int, int)
{
}

inline void free_bitmap(bitmap *b)
{
    delete[] static_cast<unsigned char *>(b->flags);
    b->flags = nullptr;
    b->data = nullptr;
}

inline void copy_bitmap(graphics_device *dev, const bitmap *b, int x, int y)
{
    rect r = visible(dev, {x, x + b->x, y, y + b->y});
    int bytes = memory_screen.bytes();
    for (int row = r.y1; row < r.y2; row++)
        if (r.x2 > r.x1)
            memcpy(at(r.x1, row),
                   static_cast<unsigned char *>(b->flags) + (row - y) * b->skip + (r.x1 - x) * bytes,
                   size_t(r.x2 - r.x1) * size_t(bytes));
}

inline void draw_bitmap(graphics_device *dev, bitmap *b, int x, int y)
{
    log("draw_bitmap %d %d %d %d", x, y, b->x, b->y);
    copy_bitmap(dev, b, x, y);
}

inline void draw_bitmaps(graphics_device *dev, bitmap **bs, int count, int x, int y)
{
    log("draw_bitmaps %d %d %d", count, x, y);
    // x moves on by the width of the bitmap just drawn before i is incremented, which lays the
    // bitmaps side by side.
    for (int i = 0; i < count; x += bs[i]->x, i++) copy_bitmap(dev, bs[i], x, y);
}

inline int get_color(int rgb)
{
    if (memory_screen.depth != 130) return rgb & 0xFFFFFF;
    // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8040 gives 0xF800 | 0x0400 |
    // 0x0008 = 0xFC08.
    return (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x001F);
}

// color is already in the framebuffer's format, as get_color returns it; nothing is converted
// here.
inline void fill(graphics_device *dev, rect r, int color)
{
    r = visible(dev, r);
    for (int y = r.y1; y < r.y2; y++)
        for (int x = r.x1; x < r.x2; x++) put(x, y, color);
}

inline void fill_area(graphics_device *dev, int x1, int y1, int x2, int y2, int color)
{
    // Logged before clipping, so the entry shows the coordinates asked for even when nothing is
    // drawn.
    log("fill_area %d %d %d %d 0x%06x", x1, y1, x2, y2, color);
    fill(dev, {x1, x2, y1, y2}, color);
}

inline void draw_hline(graphics_device *dev, int x1, int y, int x2, int color)
{
    log("draw_hline %d %d %d 0x%06x", x1, y, x2, color);
    fill(dev, {x1, x2, y, y + 1}, color);
}

inline void draw_vline(graphics_device *dev, int x, int y1, int y2, int color)
{
    log("draw_vline %d %d %d 0x%06x", x, y1, y2, color);
    fill(dev, {x, x + 1, y1, y2}, color);
}

// Moves the clip area's pixels; the uncovered strip keeps its old pixels.
inline void scroll(graphics_device *dev, int dx, int dy)
{
    rect c = visible(dev, dev->clip);
    // The part of the clip that receives pixels: with a clip from 0 to 100 and dx = 10 it is 10 to
    // 100, filled from 0 to 90.
    rect to = rect_intersection(c, {c.x1 + dx, c.x2 + dx, c.y1 + dy, c.y2 + dy});
    if (!rect_is_nonempty(to)) return;
    size_t row_bytes = size_t(to.x2 - to.x1) * size_t(memory_screen.bytes());
    // Moving down goes from the bottom row up, so that each source row is read before it is
    // overwritten; moving up goes the other way. memmove copes with the overlap within a row when
    // only dx is set.
    if (dy > 0)
        for (int y = to.y2 - 1; y >= to.y1; y--) memmove(at(to.x1, y), at(to.x1 - dx, y - dy), row_bytes);
    else
        for (int y = to.y1; y < to.y2; y++) memmove(at(to.x1, y), at(to.x1 - dx, y - dy), row_bytes);
}

inline int scroll_horizontal(graphics_device *dev, rect_set **, int dx)
{
    log("scroll_horizontal %d", dx);
    scroll(dev, dx, 0);
    return 1;
}

inline int scroll_vertical(graphics_device *dev, rect_set **, int dy)
{
    log("scroll_vertical %d", dy);
    scroll(dev, 0, dy);
    return 1;
}

inline void set_clip_area(graphics_device *dev, const rect *r)
{
    // The order here is x1, x2, y1, y2, unlike the x1, y1, x2, y2 of fill_area entries.
    log("set_clip_area %d %d %d %d", r->x1, r->x2, r->y1, r->y2);
    dev->clip = *r;
}

inline int block_device(graphics_device *)
{
    log("%s", "block_device");
    return 0;
}

inline int unblock_device(graphics_device *)
{
    log("%s", "unblock_device");
    return 0;
}

inline void set_title(graphics_device *, const char *title)
{
    log("set_title %s", title);
}

}  // namespace memory_driver_ops

// depth, x_size and y_size are only initial values; start_memory_driver overwrites them to match
// the framebuffer.
inline graphics_driver memory_driver = {
    .name               = "memory",
    .init_driver        = memory_driver_ops::init_driver,
    .create_device      = memory_driver_ops::create_device,
    .destroy_device     = memory_driver_ops::destroy_device,
    .shutdown_driver    = memory_driver_ops::shutdown_driver,
    .get_driver_mode    = memory_driver_ops::get_driver_mode,
    .create_bitmap      = memory_driver_ops::create_bitmap,
    .commit_bitmap      = memory_driver_ops::commit_bitmap,
    .lock_bitmap_rows   = memory_driver_ops::lock_bitmap_rows,
    .unlock_bitmap_rows = memory_driver_ops::unlock_bitmap_rows,
    .free_bitmap        = memory_driver_ops::free_bitmap,
    .draw_bitmap        = memory_driver_ops::draw_bitmap,
    .draw_bitmaps       = memory_driver_ops::draw_bitmaps,
    .get_color          = memory_driver_ops::get_color,
    .fill_area          = memory_driver_ops::fill_area,
    .draw_hline         = memory_driver_ops::draw_hline,
    .draw_vline         = memory_driver_ops::draw_vline,
    .scroll_horizontal  = memory_driver_ops::scroll_horizontal,
    .scroll_vertical    = memory_driver_ops::scroll_vertical,
    .set_clip_area      = memory_driver_ops::set_clip_area,
    .block_device       = memory_driver_ops::block_device,
    .unblock_device     = memory_driver_ops::unblock_device,
    .set_title          = memory_driver_ops::set_title,
    .run_program        = nullptr,
    .depth              = 196,
    .x_size             = 320,
    .y_size             = 240,
    .flags              = DRIVER_NOT_AUTOMATIC,
    .keyboard_codepage  = 0,
    .param              = nullptr,
};

inline graphics_device *memory_driver_ops::create_device()
{
    log("%s", "create_device");
    auto *dev = new graphics_device{};
    // A new device may draw on the whole framebuffer until set_clip_area narrows it.
    dev->size = dev->clip = {0, memory_screen.width, 0, memory_screen.height};
    dev->driver = &memory_driver;
    return dev;
}

// Makes the memory driver the driver in use, with an empty framebuffer of that pixel
// organisation (196 or 130) and size, and an empty call log.
inline void start_memory_driver(int depth = 196, int width = 320, int height = 240)
{
    memory_screen = {};
    memory_screen.depth = depth;
    memory_screen.width = width;
    memory_screen.height = height;
    memory_driver.depth = depth;
    memory_driver.x_size = width;
    memory_driver.y_size = height;
    // Runs after depth and size are set, since it computes the pixel count from them, and leaves
    // its own init_driver entry in the log.
    memory_driver_ops::init_driver(nullptr, nullptr);
    current_driver = &memory_driver;
    graphics_active = 1;
}

// Back to text mode.
inline void stop_memory_driver()
{
    // memory_screen is left alone, so pixels and log can still be read afterwards.
    current_driver = nullptr;
    graphics_active = 0;
}

// The colour of a framebuffer pixel as 0xRRGGBB (565 widened by repeating its top bits).
inline int memory_pixel(int x, int y)
{
    // Zeroed first because only two bytes are copied in at depth 130.
    unsigned v = 0;
    memcpy(&v, memory_driver_ops::at(x, y), size_t(memory_screen.bytes()));
    if (memory_screen.depth != 130) return int(v & 0xFFFFFF);
    unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
    // The low bits lost in 565 don't come back: 0xFC08, made from 0xFF8040, reads as 0xFF8242.
    return int((r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2));
}
