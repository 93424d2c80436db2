// graphics/drivers.h: the graphics driver interface (driver, device and bitmap records),
// the compiled-in driver list, and starting, saving and stopping the driver in use.
#pragma once

#include "core/terminal.h"

struct graphics_driver;

// A drawing surface of the driver; sizes and clip are in pixels.
struct graphics_device {
    rect size;                       // {0, width, 0, height}
    rect clip;                       // changed only through set_clip_area
    graphics_driver *driver;
    void *driver_data;               // the driver's private record
    void *user_data;                 // the graphics terminal owning the device, or NULL
    // Installed by the owner right after create_device; the driver calls them from its
    // event handling and skips those that are NULL.
    void (*redraw)(graphics_device *dev, rect *area);
    void (*resize)(graphics_device *dev);
    void (*keyboard)(graphics_device *dev, int key, int flags);
    void (*mouse)(graphics_device *dev, int x, int y, int buttons);
};

// Pixel memory of the driver's own format. The owner sets x and y and owns the record;
// the driver owns the pixels behind it.
struct bitmap {
    int x;          // width in pixels
    int y;          // height in pixels
    int skip;       // bytes from one row to the next
    void *data;     // the pixels, writable between create_bitmap and commit_bitmap only
    void *user;     // the owner's word, 0 from create_bitmap
    void *flags;    // the driver's word
};

// Driver flag bits.
enum driver_flag {
    DRIVER_NO_SCROLL         = 1,   // views redraw instead of scrolling
    DRIVER_KEYBOARD_CODEPAGE = 2,   // keys deliver bytes of keyboard_codepage
    DRIVER_ONE_WINDOW        = 4,   // no further graphics windows in this process
    DRIVER_NOT_AUTOMATIC     = 8,   // tried only when named with -driver
};

// One driver: its operations, then the words that describe its display.
struct graphics_driver {
    const char *name;   // matched against -driver ignoring case
    // NULL when started, else an error text that the caller frees with mem_free.
    char *(*init_driver)(const char *mode, const char *display);
    // NULL when no surface can be opened.
    graphics_device *(*create_device)();
    void (*destroy_device)(graphics_device *dev);
    void (*shutdown_driver)();
    // The mode text to save, or NULL; borrowed, the caller copies it.
    const char *(*get_driver_mode)();
    // Pixel memory for the bitmap's x by y pixels, writable at once; never fails
    // (exhausted memory is the fatal out-of-memory exit).
    void (*create_bitmap)(bitmap *bmp);
    // Ends the first writing; data is cleared and the bitmap can be drawn.
    void (*commit_bitmap)(bitmap *bmp);
    // Makes count rows from first writable again: the address of row first.
    void *(*lock_bitmap_rows)(bitmap *bmp, int first, int count);
    void (*unlock_bitmap_rows)(bitmap *bmp, int first, int count);
    // Releases the pixels; data and flags are cleared.
    void (*free_bitmap)(bitmap *bmp);
    // Draws with the top left corner at (x, y), clipped.
    void (*draw_bitmap)(graphics_device *dev, bitmap *bmp, int x, int y);
    // count bitmaps side by side from (x, y); count below 1 draws nothing.
    void (*draw_bitmaps)(graphics_device *dev, bitmap **bmps, int count, int x, int y);
    // The pixel value of 0xRRGGBB for the three operations below.
    int (*get_color)(int rgb);
    // Columns x1..x2-1 of rows y1..y2-1, clipped.
    void (*fill_area)(graphics_device *dev, int x1, int y1, int x2, int y2, int color);
    void (*draw_hline)(graphics_device *dev, int x1, int y, int x2, int color);
    void (*draw_vline)(graphics_device *dev, int x, int y1, int y2, int color);
    // Move the clip area's contents by dx (dy) pixels. 1 when the caller must redraw the
    // uncovered strip; *more may receive a rect_set of further areas to redraw, which
    // the caller frees (it passes NULL in).
    int (*scroll_horizontal)(graphics_device *dev, rect_set **more, int dx);
    int (*scroll_vertical)(graphics_device *dev, rect_set **more, int dy);
    void (*set_clip_area)(graphics_device *dev, const rect *area);
    // Around a foreground external program: 0 done, non-zero refused; unblock answers
    // 0 done, -1 not yet, -2 done and the process group is to be continued.
    int (*block_device)(graphics_device *dev);
    int (*unblock_device)(graphics_device *dev);
    // Optional, NULL when the driver has none.
    void (*set_title)(graphics_device *dev, const char *title);
    void (*run_program)(const char *command, int foreground);

    int depth;               // pixel organisation: bytes + 8 * bits, + 256/512 for byte orders
    int x_size;
    int y_size;
    int flags;               // driver_flag bits
    int keyboard_codepage;   // codepage index of the bytes keys deliver
    char *param;             // GRAPHICS_PARAM_SIZE bytes while the driver runs, else NULL
};

constexpr int GRAPHICS_PARAM_SIZE = 1024;

// The compiled-in drivers in preference order, NULL-ended. A variable so that tests can
// offer drivers of their own.
extern graphics_driver *const *graphics_drivers;
// The driver in use, NULL in text mode.
extern graphics_driver *current_driver;
// 0 in text mode, 1 once a driver runs.
extern int graphics_active;

// Starts the named driver (any that starts, in list order, when name is NULL or empty)
// with its saved settings; mode, when not empty, replaces the saved mode. NULL on
// success, else a message for standard error, freed by the caller with mem_free.
char *init_graphics(const char *name, const char *mode, const char *display);
// Frees the param buffer and stops the driver; nothing in text mode.
void shutdown_graphics();
// Copies the running driver's codepage, mode and parameter into its saved settings, so
// that the next configuration save writes them; nothing in text mode.
void save_graphics_driver_settings();
// On a fatal exit: stops the driver so that the display is given back.
void release_graphics_display();

// The key code of a request to close the display's window; terminals pass it to their
// root window.
constexpr int KEY_CLOSE_REQUEST = -513;
