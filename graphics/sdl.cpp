// graphics/sdl.cpp: the SDL 1.2 driver: one 320x240 screen shared by every device,
// bitmaps as SDL surfaces of the screen's format, a 20 ms event poll and the key table.
#include "graphics/sdl.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/select.h"

int sdl_forced_bits_per_pixel;

namespace {

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 240;
constexpr Uint32 VIDEO_FLAGS = SDL_HWSURFACE | SDL_RESIZABLE | SDL_RLEACCEL | SDL_HWPALETTE;
constexpr int POLL_MS = 20;
constexpr int EVENTS_PER_POLL = 3;
constexpr int KEY_REPEAT_DELAY_MS = 500;
constexpr int KEY_REPEAT_INTERVAL_MS = 30;

// Mouse button fields that only graphics drivers report.
constexpr int MOUSE_WHEEL_UP = 8;
constexpr int MOUSE_WHEEL_DOWN = 9;

// The private record of a device. Every device draws on the one screen, which SDL owns
// and may replace whenever a device sets the video mode again, so it is always fetched
// with SDL_GetVideoSurface.
struct sdl_device {
    list_link link;
    graphics_device *device;
    unsigned char update_pending;
};

// The format of the screen and of every bitmap.
SDL_PixelFormat pixel_format;
int running;
int poll_timer = -1;
int flush_queued;
int pending_accent;
Uint16 last_motion_x;
Uint16 last_motion_y;
Uint16 last_motion_code;   // 0, which no motion gives, until the first motion
// Newest first. Events go to the receiver: the first device, and once that is gone,
// the newest left.
list_link devices = LIST_HEAD_INIT(devices);
sdl_device *receiver;

// ---- Display formats -------------------------------------------------------------

struct format_code {
    int bytes;
    unsigned red;
    unsigned green;
    unsigned blue;
    int depth;
};
// bytes per pixel, red, green and blue masks, pixel organisation code
constexpr format_code format_codes[] = {
    {2, 0x7C00,     0x03E0,     0x001F,     122},
    {2, 0xF800,     0x07E0,     0x001F,     130},
    {3, 0xFF0000,   0x00FF00,   0x0000FF,   195},
    {3, 0x0000FF,   0x00FF00,   0xFF0000,   451},
    {4, 0xFF0000,   0x00FF00,   0x0000FF,   196},
    {4, 0xFF000000, 0x00FF0000, 0x0000FF00, 452},
    {4, 0x0000FF00, 0x00FF0000, 0xFF000000, 708},
};

// The format that SDL gives a surface of that many bits per pixel without masks.
SDL_PixelFormat standard_format(int bits)
{
    SDL_PixelFormat f = {};
    f.BitsPerPixel = Uint8(bits);
    f.BytesPerPixel = Uint8((bits + 7) / 8);
    f.alpha = SDL_ALPHA_OPAQUE;
    f.Rloss = f.Gloss = f.Bloss = f.Aloss = 8;
    if (bits <= 8) return f;
    int packed = std::min(bits, 24);
    int share = packed / 3;
    int green_bits = share + packed % 3;
    f.Bmask = (1u << share) - 1;
    f.Gmask = ((1u << green_bits) - 1) << share;
    f.Rmask = ((1u << share) - 1) << (share + green_bits);
    f.Rshift = Uint8(share + green_bits);
    f.Gshift = Uint8(share);
    f.Bshift = 0;
    f.Rloss = f.Bloss = Uint8(8 - share);
    f.Gloss = Uint8(8 - green_bits);
    return f;
}

// The display's format when a conversion serves it, else 16 bits per pixel, which SDL
// then provides with a surface of its own.
SDL_PixelFormat chosen_format(const SDL_VideoInfo *info)
{
    if (sdl_forced_bits_per_pixel) return standard_format(sdl_forced_bits_per_pixel);
    SDL_PixelFormat f = *info->vfmt;
    f.palette = nullptr;   // the screen's palette is taken from the screen itself
    if (sdl_depth_of_format(f.BytesPerPixel, f.Rmask, f.Gmask, f.Bmask)) return f;
    return standard_format(16);
}

// ---- Clipping ----------------------------------------------------------------------

int clamp_to_int(long long v)
{
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

rect make_rect(long long x1, long long x2, long long y1, long long y2)
{
    return {clamp_to_int(x1), clamp_to_int(x2), clamp_to_int(y1), clamp_to_int(y2)};
}

// What of r the device may draw: inside its clip and inside the screen, whose size
// stays when the device is told of a resize. Computed in int so that SDL's 16-bit
// rectangles only ever see what lies on the screen.
rect visible_part(const graphics_device *dev, const SDL_Surface *screen, const rect &r)
{
    rect on_screen = {0, screen->w, 0, screen->h};
    return rect_intersection(rect_intersection(r, dev->clip), on_screen);
}

SDL_Rect sdl_rect(const rect &r)
{
    return {Sint16(r.x1), Sint16(r.y1), Uint16(r.x2 - r.x1), Uint16(r.y2 - r.y1)};
}

// SDL cuts its blits and fills to the screen's clip rectangle, which the last
// set_clip_area of any device left there: it is the device's own before SDL draws.
void use_device_clip(const graphics_device *dev, SDL_Surface *screen)
{
    rect r = rect_intersection(dev->clip, {0, screen->w, 0, screen->h});
    SDL_Rect clip = rect_is_nonempty(r) ? sdl_rect(r) : SDL_Rect{0, 0, 0, 0};
    SDL_SetClipRect(screen, &clip);
}

// Locks a surface for direct access while it lives, when SDL asks for that.
struct surface_lock {
    SDL_Surface *surface;
    explicit surface_lock(SDL_Surface *s) : surface(SDL_MUSTLOCK(s) ? s : nullptr)
    {
        if (surface) SDL_LockSurface(surface);
    }
    ~surface_lock()
    {
        if (surface) SDL_UnlockSurface(surface);
    }
    surface_lock(const surface_lock &) = delete;
    surface_lock &operator=(const surface_lock &) = delete;
};

// ---- Screen updates ----------------------------------------------------------------

void flush_screen(void *)
{
    flush_queued = 0;
    int pending = 0;
    for (sdl_device *d : list_elements<sdl_device>(devices)) {
        pending |= d->update_pending;
        d->update_pending = 0;
    }
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (pending && screen) SDL_UpdateRect(screen, 0, 0, 0, 0);
}

// Drawing only marks the device: the whole screen goes to the display once, after the
// callback that drew.
void mark_update(graphics_device *dev)
{
    static_cast<sdl_device *>(dev->driver_data)->update_pending = 1;
    if (flush_queued) return;
    queue_bottom_half(flush_screen, nullptr);
    flush_queued = 1;
}

// ---- Operations --------------------------------------------------------------------

char *sdl_init_driver(const char *, const char *)
{
    // SDL's parachute would catch SIGSEGV, SIGBUS, SIGFPE and SIGQUIT and turn an
    // internal error's SIGSEGV into an exit instead of a core dump.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0) return dup_string(SDL_GetError());
    pixel_format = chosen_format(SDL_GetVideoInfo());
    sdl_driver.depth = sdl_depth_of_format(pixel_format.BytesPerPixel, pixel_format.Rmask,
                                           pixel_format.Gmask, pixel_format.Bmask);
    sdl_driver.x_size = SCREEN_WIDTH;
    sdl_driver.y_size = SCREEN_HEIGHT;
    sdl_driver.flags = 0;
    SDL_EnableUNICODE(1);
    SDL_EnableKeyRepeat(KEY_REPEAT_DELAY_MS, KEY_REPEAT_INTERVAL_MS);
    pending_accent = 0;
    last_motion_x = last_motion_y = last_motion_code = 0;
    running = 1;
    return nullptr;
}

void poll_timer_fired(void *)
{
    poll_timer = -1;
    sdl_handle_events();
    if (running) poll_timer = start_timer(POLL_MS, poll_timer_fired, nullptr);
}

graphics_device *sdl_create_device()
{
    SDL_Surface *screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, pixel_format.BitsPerPixel,
                                           VIDEO_FLAGS);
    if (!screen) return nullptr;
    SDL_SetAlpha(screen, SDL_SRCALPHA, SDL_ALPHA_OPAQUE);
    auto *dev = static_cast<graphics_device *>(alloc_zeroed(sizeof(graphics_device)));
    auto *own = static_cast<sdl_device *>(alloc_zeroed(sizeof(sdl_device)));
    dev->size = dev->clip = {0, SCREEN_WIDTH, 0, SCREEN_HEIGHT};
    dev->driver = &sdl_driver;
    dev->driver_data = own;
    own->device = dev;
    list_add_first(devices, list_link_of(own));
    if (!receiver) receiver = own;
    sdl_driver.flags |= DRIVER_KEYBOARD_CODEPAGE;
    if (poll_timer == -1) poll_timer = start_timer(POLL_MS, poll_timer_fired, nullptr);
    return dev;
}

void sdl_destroy_device(graphics_device *dev)
{
    auto *own = static_cast<sdl_device *>(dev->driver_data);
    list_unlink(list_link_of(own));
    int others_pending = 0;
    for (sdl_device *d : list_elements<sdl_device>(devices)) others_pending |= d->update_pending;
    if (flush_queued && !others_pending) {
        cancel_bottom_half(flush_screen, nullptr);
        flush_queued = 0;
    }
    mem_free(own);
    mem_free(dev);
    if (receiver != own) return;
    // The screen shows what the receiver drew; the device that takes over repaints it.
    receiver = list_empty(devices) ? nullptr : list_item<sdl_device>(devices.next);
    if (!receiver) return;
    graphics_device *next = receiver->device;
    rect whole = next->size;
    if (next->redraw) next->redraw(next, &whole);
}

void sdl_shutdown_driver()
{
    running = 0;
    if (poll_timer != -1) cancel_timer(poll_timer);
    poll_timer = -1;
    if (flush_queued) cancel_bottom_half(flush_screen, nullptr);
    flush_queued = 0;
    receiver = nullptr;
    SDL_Quit();
}

const char *sdl_get_driver_mode()
{
    return nullptr;
}

SDL_Surface *surface_of(const bitmap *bmp)
{
    return static_cast<SDL_Surface *>(bmp->flags);
}

void sdl_create_bitmap(bitmap *bmp)
{
    if (bmp->x < 0 || bmp->y < 0) report_internal_error("create_bitmap: size %dx%d", bmp->x, bmp->y);
    // SDL keeps the row length in 16 bits and multiplies it by the height in an int.
    long long pitch = (static_cast<long long>(bmp->x) * pixel_format.BytesPerPixel + 3) & ~3LL;
    if (pitch > 0xFFFF || bmp->y * pitch > INT_MAX) too_large_block();
    SDL_Surface *s = SDL_CreateRGBSurface(VIDEO_FLAGS, bmp->x, bmp->y, pixel_format.BitsPerPixel,
                                          pixel_format.Rmask, pixel_format.Gmask,
                                          pixel_format.Bmask, pixel_format.Amask);
    if (!s) fatal_out_of_memory("SDL_CreateRGBSurface");
    // Blits between palettes map colours by their values: without the screen's palette
    // every index would be taken for black.
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (s->format->palette && screen && screen->format->palette)
        SDL_SetColors(s, screen->format->palette->colors, 0, screen->format->palette->ncolors);
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    bmp->skip = s->pitch;
    bmp->data = s->pixels ? s->pixels : zero_size_sentinel;   // no pixels for an empty bitmap
    bmp->user = nullptr;
    bmp->flags = s;
}

void sdl_commit_bitmap(bitmap *bmp)
{
    SDL_Surface *s = surface_of(bmp);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    bmp->data = nullptr;
}

void *sdl_lock_bitmap_rows(bitmap *bmp, int first, int count)
{
    if (first < 0 || count < 0 || first > bmp->y - count)
        report_internal_error("lock_bitmap_rows: rows %d+%d of %d", first, count, bmp->y);
    SDL_Surface *s = surface_of(bmp);
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    if (!s->pixels) return zero_size_sentinel;
    return static_cast<Uint8 *>(s->pixels) + first * s->pitch;
}

void sdl_unlock_bitmap_rows(bitmap *bmp, int, int)
{
    SDL_Surface *s = surface_of(bmp);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
}

void sdl_free_bitmap(bitmap *bmp)
{
    if (bmp->flags) SDL_FreeSurface(surface_of(bmp));
    bmp->flags = nullptr;
    bmp->data = nullptr;
}

// Glyphs are a few pixels wide, and SDL's blit costs far more than copying their rows,
// so software surfaces of the screen's pixel size are copied row by row.
void copy_bitmap(const graphics_device *dev, SDL_Surface *screen, const bitmap *bmp, int x, int y)
{
    SDL_Surface *src = surface_of(bmp);
    rect area = visible_part(dev, screen, make_rect(x, static_cast<long long>(x) + bmp->x, y,
                                                    static_cast<long long>(y) + bmp->y));
    if (!rect_is_nonempty(area)) return;
    int bytes = screen->format->BytesPerPixel;
    bool direct = bytes == src->format->BytesPerPixel &&
                  !((screen->flags | src->flags) & SDL_HWSURFACE);
    if (!direct) {
        SDL_Rect from = sdl_rect({area.x1 - x, area.x2 - x, area.y1 - y, area.y2 - y});
        SDL_Rect to = sdl_rect(area);
        use_device_clip(dev, screen);
        SDL_BlitSurface(src, &from, screen, &to);
        return;
    }
    surface_lock screen_lock(screen);
    surface_lock src_lock(src);
    const Uint8 *from = static_cast<const Uint8 *>(src->pixels) + (area.y1 - y) * src->pitch +
                        (area.x1 - x) * bytes;
    Uint8 *to = static_cast<Uint8 *>(screen->pixels) + area.y1 * screen->pitch + area.x1 * bytes;
    size_t row_bytes = size_t(area.x2 - area.x1) * size_t(bytes);
    for (int row = area.y1; row < area.y2; row++) {
        memcpy(to, from, row_bytes);
        from += src->pitch;
        to += screen->pitch;
    }
}

void sdl_draw_bitmap(graphics_device *dev, bitmap *bmp, int x, int y)
{
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (!screen || !bmp->flags) return;
    copy_bitmap(dev, screen, bmp, x, y);
    mark_update(dev);
}

void sdl_draw_bitmaps(graphics_device *dev, bitmap **bmps, int count, int x, int y)
{
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (!screen || count < 1) return;
    long long at = x;
    for (int i = 0; i < count; i++) {
        if (bmps[i]->flags) copy_bitmap(dev, screen, bmps[i], clamp_to_int(at), y);
        at += bmps[i]->x;
    }
    mark_update(dev);
}

int sdl_get_color(int rgb)
{
    SDL_Surface *screen = SDL_GetVideoSurface();
    // An 8-bit screen maps colours through its palette, which only the screen has.
    SDL_PixelFormat *format = screen ? screen->format : &pixel_format;
    return int(SDL_MapRGB(format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb)));
}

void sdl_fill_area(graphics_device *dev, int x1, int y1, int x2, int y2, int color)
{
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (!screen) return;
    rect area = visible_part(dev, screen, {x1, x2, y1, y2});
    if (!rect_is_nonempty(area)) return;
    SDL_Rect r = sdl_rect(area);
    use_device_clip(dev, screen);
    {
        surface_lock lock(screen);
        SDL_FillRect(screen, &r, Uint32(color));
    }
    mark_update(dev);
}

// Stores the colour as a pixel of the screen's size: three bytes low byte first, else
// in native order.
void put_pixel(Uint8 *at, int bytes, Uint32 color)
{
    switch (bytes) {
    case 1: *at = Uint8(color); return;
    case 2: { Uint16 v = Uint16(color); memcpy(at, &v, 2); return; }
    case 3: at[0] = Uint8(color); at[1] = Uint8(color >> 8); at[2] = Uint8(color >> 16); return;
    default: memcpy(at, &color, 4); return;
    }
}

void draw_pixels(graphics_device *dev, const rect &line, int color)
{
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (!screen) return;
    rect area = visible_part(dev, screen, line);
    if (!rect_is_nonempty(area)) return;
    {
        surface_lock lock(screen);
        int bytes = screen->format->BytesPerPixel;
        for (int y = area.y1; y < area.y2; y++) {
            Uint8 *row = static_cast<Uint8 *>(screen->pixels) + y * screen->pitch;
            for (int x = area.x1; x < area.x2; x++) put_pixel(row + x * bytes, bytes, Uint32(color));
        }
    }
    mark_update(dev);
}

void sdl_draw_hline(graphics_device *dev, int x1, int y, int x2, int color)
{
    draw_pixels(dev, make_rect(x1, x2, y, static_cast<long long>(y) + 1), color);
}

void sdl_draw_vline(graphics_device *dev, int x, int y1, int y2, int color)
{
    draw_pixels(dev, make_rect(x, static_cast<long long>(x) + 1, y1, y2), color);
}

// Moves the clip area's contents by (dx, dy); what is uncovered keeps the old pixels
// until the caller redraws it.
int scroll_clip_area(graphics_device *dev, long long dx, long long dy)
{
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (!screen) return 1;
    rect area = visible_part(dev, screen, dev->clip);
    rect to = rect_intersection(area, make_rect(area.x1 + dx, area.x2 + dx, area.y1 + dy, area.y2 + dy));
    if (rect_is_nonempty(to)) {
        SDL_Rect from_rect = sdl_rect({int(to.x1 - dx), int(to.x2 - dx), int(to.y1 - dy), int(to.y2 - dy)});
        SDL_Rect to_rect = sdl_rect(to);
        use_device_clip(dev, screen);
        SDL_BlitSurface(screen, &from_rect, screen, &to_rect);
    }
    mark_update(dev);
    return 1;
}

int sdl_scroll_horizontal(graphics_device *dev, rect_set **, int dx)
{
    return scroll_clip_area(dev, dx, 0);
}

int sdl_scroll_vertical(graphics_device *dev, rect_set **, int dy)
{
    return scroll_clip_area(dev, 0, dy);
}

void sdl_set_clip_area(graphics_device *dev, const rect *area)
{
    dev->clip = *area;
    SDL_Surface *screen = SDL_GetVideoSurface();
    if (screen) use_device_clip(dev, screen);
}

int sdl_block_device(graphics_device *)
{
    return 0;
}

int sdl_unblock_device(graphics_device *)
{
    return 0;
}

// ---- Keys --------------------------------------------------------------------------

struct key_row {
    int symbol;
    int plain;
    int shift;
    int alt;
    int alt_shift;
};

// SDL key symbol, then the code without modifiers, with Shift, with Alt, with Alt and
// Shift; sorted by symbol, from the row of symbol 0 to the row of SDLK_LAST.
constexpr key_row key_table[] = {
    {0,              0,             0,             0,             0},
    {SDLK_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE},
    {SDLK_TAB,       KEY_TAB,       KEY_TAB,       '~',           KEY_TAB},
    {SDLK_RETURN,    KEY_ENTER,     KEY_ENTER,     KEY_ENTER,     KEY_ENTER},
    {SDLK_ESCAPE,    KEY_ESC,       KEY_ESC,       '|',           KEY_ESC},
    {SDLK_SPACE,     ' ',           ' ',           ' ',           ' '},
    {SDLK_QUOTE,     '\'',          '"',           '\'',          '"'},
    {SDLK_COMMA,     ',',           '(',           '<',           '{'},
    {SDLK_MINUS,     '-',           '_',           '-',           '_'},
    {SDLK_PERIOD,    '.',           ')',           '>',           '}'},
    {SDLK_SLASH,     '/',           '?',           '/',           '?'},
    {SDLK_0,         '0',           ')',           '0',           ')'},
    {SDLK_1,         '1',           '!',           '1',           '!'},
    {SDLK_2,         '2',           '@',           '2',           '@'},
    {SDLK_3,         '3',           '#',           '3',           '#'},
    {SDLK_4,         '4',           '$',           '4',           '$'},
    {SDLK_5,         '5',           '%',           '5',           '%'},
    {SDLK_6,         '6',           '^',           '6',           '^'},
    {SDLK_7,         '7',           '&',           '7',           '&'},
    {SDLK_8,         '8',           '*',           '8',           '*'},
    {SDLK_9,         '9',           '(',           '9',           '('},
    {SDLK_SEMICOLON, ';',           '~',           ':',           '^'},
    {SDLK_EQUALS,    '=',           '+',           '=',           '+'},
    {SDLK_LEFTBRACKET,  '[',        '{',           '[',           '{'},
    {SDLK_BACKSLASH,    '\\',       '|',           '\\',          '|'},
    {SDLK_RIGHTBRACKET, ']',        '}',           ']',           '}'},
    {SDLK_BACKQUOTE, '`',           '~',           '`',           '~'},
    {SDLK_a,         'a',           'A',           '$',           'A'},
    {SDLK_b,         'b',           'B',           '=',           'B'},
    {SDLK_c,         'c',           'C',           '+',           'C'},
    {SDLK_d,         'd',           'D',           '&',           'D'},
    {SDLK_e,         'e',           'E',           '3',           'E'},
    {SDLK_f,         'f',           'F',           '@',           'F'},
    {SDLK_g,         'g',           'G',           '"',           'G'},
    {SDLK_h,         'h',           'H',           '\'',          '`'},
    {SDLK_i,         'i',           'I',           '8',           'I'},
    {SDLK_j,         'j',           'J',           '[',           'J'},
    {SDLK_k,         'k',           'K',           ']',           '`'},
    {SDLK_l,         'l',           'L',           '-',           '|'},
    {SDLK_m,         'm',           'M',           '?',           '%'},
    {SDLK_n,         'n',           'N',           '_',           'N'},
    {SDLK_o,         'o',           'O',           '9',           'O'},
    {SDLK_p,         'p',           'P',           '0',           'P'},
    {SDLK_q,         'q',           'Q',           '1',           'Q'},
    {SDLK_r,         'r',           'R',           '4',           'R'},
    {SDLK_s,         's',           'S',           '#',           'S'},
    {SDLK_t,         't',           'T',           '5',           'T'},
    {SDLK_u,         'u',           'U',           '7',           'U'},
    {SDLK_v,         'v',           'V',           '*',           'V'},
    {SDLK_w,         'w',           'W',           '2',           'W'},
    {SDLK_x,         'x',           'X',           '/',           '\\'},
    {SDLK_y,         'y',           'Y',           '6',           'Y'},
    {SDLK_z,         'z',           'Z',           '!',           'C'},
    {SDLK_DELETE,    127,           127,           127,           127},
    {SDLK_UP,        KEY_UP,        KEY_UP,        KEY_UP,        KEY_UP},
    {SDLK_DOWN,      KEY_DOWN,      KEY_DOWN,      KEY_DOWN,      KEY_DOWN},
    {SDLK_RIGHT,     KEY_RIGHT,     KEY_RIGHT,     KEY_RIGHT,     KEY_RIGHT},
    {SDLK_LEFT,      KEY_LEFT,      KEY_LEFT,      KEY_LEFT,      KEY_LEFT},
    {SDLK_HOME,      KEY_HOME,      KEY_HOME,      KEY_PAGE_UP,   KEY_PAGE_UP},
    {SDLK_END,       KEY_END,       KEY_END,       KEY_PAGE_DOWN, KEY_PAGE_DOWN},
    {SDLK_PAGEUP,    KEY_PAGE_UP,   KEY_PAGE_UP,   KEY_INSERT,    KEY_INSERT},
    {SDLK_PAGEDOWN,  KEY_PAGE_DOWN, KEY_PAGE_DOWN, KEY_DELETE,    KEY_DELETE},
    {SDLK_F1,        KEY_F1,        KEY_F1,        KEY_F1,        KEY_F1},
    {SDLK_F2,        KEY_F2,        KEY_F2,        KEY_F2,        KEY_F2},
    {SDLK_F3,        KEY_F3,        KEY_F3,        KEY_F3,        KEY_F3},
    {SDLK_F4,        KEY_F4,        KEY_F4,        KEY_F4,        KEY_F4},
    {SDLK_F5,        KEY_F5,        KEY_F5,        KEY_F5,        KEY_F5},
    {SDLK_F6,        KEY_F6,        KEY_F6,        KEY_F6,        KEY_F6},
    {SDLK_F7,        KEY_F7,        KEY_F7,        KEY_F7,        KEY_F7},
    {SDLK_F8,        KEY_F8,        KEY_F8,        KEY_F8,        KEY_F8},
    {SDLK_F9,        KEY_F9,        KEY_F9,        KEY_F9,        KEY_F9},
    {SDLK_F10,       KEY_F10,       KEY_F10,       KEY_F10,       KEY_F10},
    {SDLK_RSHIFT,    0,             0,             0,             0},
    {SDLK_LSHIFT,    0,             0,             0,             0},
    {SDLK_RCTRL,     0,             0,             0,             0},
    {SDLK_LCTRL,     0,             0,             0,             0},
    {SDLK_RALT,      0,             0,             0,             0},
    {SDLK_LALT,      0,             0,             0,             0},
    {SDLK_LAST,      0,             0,             0,             0},
};
static_assert(std::is_sorted(std::begin(key_table), std::end(key_table),
                             [](const key_row &a, const key_row &b) { return a.symbol < b.symbol; }));
static_assert(key_table[0].symbol == 0 && std::end(key_table)[-1].symbol == SDLK_LAST);

// The row of the symbol; the all-zero first row when none has it.
const key_row &find_key_row(int symbol)
{
    const key_row *end = std::end(key_table);
    const key_row *at = std::lower_bound(std::begin(key_table), end, symbol,
                                         [](const key_row &r, int s) { return r.symbol < s; });
    return at != end && at->symbol == symbol ? *at : key_table[0];
}

// An accent key's table: indexed by code - 'A' for the codes 'A' to 'z'. Letters without
// an accented form stay themselves; the '[' entry, which the blank uses, is the accent
// alone; the other codes between 'Z' and 'a' are never looked up.
using accent_table = std::array<int, 'z' - 'A' + 1>;
struct accented_letter {
    char letter;
    int code;
};

constexpr accent_table make_accent_table(int alone, std::initializer_list<accented_letter> letters)
{
    accent_table t = {};
    for (int c = 'A'; c <= 'z'; c++)
        if ((c >= 'A' && c <= 'Z') || c >= 'a') t[size_t(c - 'A')] = c;
    t['[' - 'A'] = alone;
    for (const accented_letter &l : letters) t[size_t(l.letter - 'A')] = l.code;
    return t;
}

constexpr accent_table acute = make_accent_table('\'', {
    {'A', 0xC1}, {'E', 0xC9}, {'I', 0xCD}, {'O', 0xD3}, {'U', 0xDA}, {'Y', 0xDD},
    {'a', 0xE1}, {'e', 0xE9}, {'i', 0xED}, {'o', 0xF3}, {'u', 0xFA}, {'y', 0xFD},
});
constexpr accent_table grave = make_accent_table('`', {
    {'A', 0xC0}, {'E', 0xC8}, {'I', 0xCC}, {'O', 0xD2}, {'U', 0xD9},
    {'a', 0xE0}, {'e', 0xE8}, {'i', 0xEC}, {'o', 0xF2}, {'u', 0xF9},
});
constexpr accent_table circumflex = make_accent_table('^', {
    {'A', 0xC2}, {'E', 0xCA}, {'I', 0xCE}, {'O', 0xD4}, {'U', 0xDB},
    {'a', 0xE2}, {'e', 0xEA}, {'i', 0xEE}, {'o', 0xF4}, {'u', 0xFB},
});
constexpr accent_table diaeresis = make_accent_table('"', {
    {'A', 0xC4}, {'E', 0xCB}, {'I', 0xCF}, {'O', 0xD6}, {'U', 0xDC},
    {'a', 0xE4}, {'e', 0xEB}, {'i', 0xEF}, {'o', 0xF6}, {'u', 0xFC}, {'y', 0xFF},
});
constexpr accent_table cedilla = make_accent_table(',', {
    {'C', 0xC7}, {'c', 0xE7},
});
constexpr accent_table tilde = make_accent_table('~', {
    {'A', 0xC3}, {'N', 0xD1}, {'O', 0xD5}, {'a', 0xE3}, {'n', 0xF1}, {'o', 0xF5},
});

const accent_table &accent_table_of(int accent)
{
    switch (accent) {
    case 'A': return acute;
    case 'G': return grave;
    case 'C': return circumflex;
    case 'D': return diaeresis;
    case 'F': return cedilla;
    default:  return tilde;
    }
}

bool is_accent_key(int code)
{
    return code == 'A' || code == 'C' || code == 'D' || code == 'F' || code == 'G' || code == 'T';
}

bool is_letter_or_blank(int code)
{
    return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || code == ' ';
}

// With Alt a code of the Alt layer is a key of its own: Shift and Alt are dropped. Ctrl
// with the C key is the interrupt.
sdl_key_result deliver(const key_row &row, int code, int flags)
{
    if ((flags & KBD_ALT) && code != row.plain) flags &= ~(KBD_SHIFT | KBD_ALT);
    if ((flags & KBD_CTRL) && row.symbol == SDLK_c) return {1, KEY_CTRL_C, 0, 0};
    return {1, code, flags, 0};
}

// ---- Events ------------------------------------------------------------------------

int motion_code(Uint8 buttons)
{
    switch (buttons) {
    case SDL_BUTTON_LMASK:  return B_DRAG | B_LEFT;
    case SDL_BUTTON_MMASK:  return B_DRAG | B_MIDDLE;
    case SDL_BUTTON_RMASK:  return B_DRAG | B_RIGHT;
    case SDL_BUTTON(SDL_BUTTON_WHEELUP):   return B_DRAG | MOUSE_WHEEL_UP;
    case SDL_BUTTON(SDL_BUTTON_WHEELDOWN): return B_DRAG | MOUSE_WHEEL_DOWN;
    default:                return B_MOVE;
    }
}

void handle_key(graphics_device *dev, const SDL_keysym &key)
{
    sdl_key_result r = sdl_translate_key(key.sym, key.mod, key.unicode, pending_accent);
    pending_accent = r.accent;
    if (r.deliver && dev->keyboard) dev->keyboard(dev, r.code, r.flags);
}

void handle_motion(graphics_device *dev, const SDL_MouseMotionEvent &motion)
{
    Uint16 code = Uint16(motion_code(motion.state));
    if (motion.x == last_motion_x && motion.y == last_motion_y && code == last_motion_code) return;
    last_motion_x = motion.x;
    last_motion_y = motion.y;
    last_motion_code = code;
    if (dev->mouse) dev->mouse(dev, motion.x, motion.y, code);
}

// A wheel notch comes as a press and a release of button 4 or 5: one wheel event.
void handle_button(graphics_device *dev, const SDL_MouseButtonEvent &button)
{
    bool wheel = button.button == SDL_BUTTON_WHEELUP || button.button == SDL_BUTTON_WHEELDOWN;
    int code;
    if (button.type == SDL_MOUSEBUTTONUP) {
        if (wheel) return;
        code = B_RELEASE;
    } else if (wheel) {
        code = button.button == SDL_BUTTON_WHEELUP ? MOUSE_WHEEL_UP : MOUSE_WHEEL_DOWN;
    } else {
        code = B_LEFT;
    }
    if (dev->mouse) dev->mouse(dev, button.x, button.y, code);
}

// The window's new size is reported; the screen stays 320x240.
void handle_resize(graphics_device *dev, const SDL_ResizeEvent &resize)
{
    dev->size.x2 = sdl_driver.x_size = resize.w;
    dev->size.y2 = sdl_driver.y_size = resize.h;
    if (dev->resize) dev->resize(dev);
}

void handle_event(const SDL_Event &event)
{
    if (!receiver) return;
    graphics_device *dev = receiver->device;
    switch (event.type) {
    case SDL_KEYDOWN:         handle_key(dev, event.key.keysym); return;
    case SDL_MOUSEMOTION:     handle_motion(dev, event.motion); return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:   handle_button(dev, event.button); return;
    case SDL_QUIT:            if (dev->keyboard) dev->keyboard(dev, KEY_CLOSE_REQUEST, 0); return;
    case SDL_VIDEORESIZE:     handle_resize(dev, event.resize); return;
    default:                  return;
    }
}

}  // namespace

graphics_driver sdl_driver = {
    .name               = "sdl",
    .init_driver        = sdl_init_driver,
    .create_device      = sdl_create_device,
    .destroy_device     = sdl_destroy_device,
    .shutdown_driver    = sdl_shutdown_driver,
    .get_driver_mode    = sdl_get_driver_mode,
    .create_bitmap      = sdl_create_bitmap,
    .commit_bitmap      = sdl_commit_bitmap,
    .lock_bitmap_rows   = sdl_lock_bitmap_rows,
    .unlock_bitmap_rows = sdl_unlock_bitmap_rows,
    .free_bitmap        = sdl_free_bitmap,
    .draw_bitmap        = sdl_draw_bitmap,
    .draw_bitmaps       = sdl_draw_bitmaps,
    .get_color          = sdl_get_color,
    .fill_area          = sdl_fill_area,
    .draw_hline         = sdl_draw_hline,
    .draw_vline         = sdl_draw_vline,
    .scroll_horizontal  = sdl_scroll_horizontal,
    .scroll_vertical    = sdl_scroll_vertical,
    .set_clip_area      = sdl_set_clip_area,
    .block_device       = sdl_block_device,
    .unblock_device     = sdl_unblock_device,
    .set_title          = nullptr,   // the window caption is never set
    .run_program        = nullptr,
    .depth              = 0,
    .x_size             = 0,
    .y_size             = 0,
    .flags              = 0,
    .keyboard_codepage  = 0,
    .param              = nullptr,
};

int sdl_depth_of_format(int bytes_per_pixel, unsigned red, unsigned green, unsigned blue)
{
    if (bytes_per_pixel == 1) return 65;
    for (const format_code &f : format_codes)
        if (f.bytes == bytes_per_pixel && f.red == red && f.green == green && f.blue == blue)
            return f.depth;
    return 0;
}

sdl_key_result sdl_translate_key(int symbol, int modifiers, int unicode, int accent)
{
    // Shift, Ctrl, Alt, the locks and the like are no keys of their own.
    if (symbol >= SDLK_NUMLOCK && symbol <= SDLK_COMPOSE) return {0, 0, 0, accent};
    const key_row &row = find_key_row(symbol);
    int flags = (modifiers & KMOD_SHIFT ? KBD_SHIFT : 0) | (modifiers & KMOD_CTRL ? KBD_CTRL : 0) |
                (modifiers & KMOD_ALT ? KBD_ALT : 0);
    bool alt = flags & KBD_ALT;
    bool shift = flags & KBD_SHIFT;
    bool alt_shift = alt && shift;
    int code = alt_shift ? row.alt_shift : alt ? row.alt : shift ? row.shift : row.plain;

    if (!is_letter_or_blank(code)) return deliver(row, code, flags);
    // A letter key without a character is an accent key.
    if (!unicode) {
        if (is_accent_key(code)) accent = code;
        else if (code == 'V') accent = 'C';
        return {0, 0, 0, accent};
    }
    if (accent) {
        if (code == 'V' && alt_shift) return {0, 0, 0, accent};
        return deliver(row, accent_table_of(accent)[size_t((code == ' ' ? '[' : code) - 'A')], flags);
    }
    if (alt_shift) {
        if (code == 'P' || code == 'W') return {0, 0, 0, 0};
        if (code == 'Q') return deliver(row, 0xBF, flags);
        if (code == 'V') return {0, 0, 0, 'C'};
    }
    if (!(flags & KBD_CTRL)) {
        if (unicode < 0x100) code = unicode;
        else if (unicode == 0x20AC) code = 0xA4;
    }
    return deliver(row, code, flags);
}

void sdl_handle_events()
{
    SDL_PumpEvents();
    SDL_Event events[EVENTS_PER_POLL];
    int count = SDL_PeepEvents(events, EVENTS_PER_POLL, SDL_GETEVENT, SDL_ALLEVENTS);
    // A callback may destroy the receiver: each event looks it up anew.
    for (int i = 0; i < count; i++) handle_event(events[i]);
}
