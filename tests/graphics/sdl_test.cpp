// Tests of the SDL driver: the key translation, and the driver on SDL's dummy display
// (events pushed into SDL's queue, pixels read back from the screen).
#include "graphics/sdl.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/kbd.h"
#include "core/options.h"
#include "core/select.h"
#include "graphics/drivers.h"

namespace {

// ---- Key translation ---------------------------------------------------------------

struct key_case {
    // Passed to SCOPED_TRACE, so a failing row is reported by this text; a new row needs a name
    // that tells it from the others.
    const char *name;
    int symbol;
    int modifiers;
    // The character that came with the key, 0 when there was none. The two cases differ:
    // Alt+Shift+A with 'A' is delivered as a letter, but with 0 it arms the acute accent.
    int unicode;
    // The accent still pending from an earlier key, 0 for none. The rows use 'A' for acute, 'G'
    // grave, 'C' circumflex, 'D' diaeresis, 'F' cedilla and 'T' tilde.
    int accent_before;
    // In rows with deliver 0 the code and flags are not compared, so the zeros there are only
    // filler; the accent is compared in every row.
    sdl_key_result want;   // deliver, code, flags, accent afterwards
};

// Only the left-hand modifiers are tried. They are plain ints so that a row can combine them with
// | in its modifiers field.
constexpr int ALT = KMOD_LALT;
constexpr int SHIFT = KMOD_LSHIFT;
constexpr int CTRL = KMOD_LCTRL;

// A pending accent is used up by the next delivered key, whether or not the two combine: 'T' then
// n gives 0xF1, 'T' then b stays b, and both leave accent 0. A modifier key is not delivered and
// leaves the accent pending, which is what lets acute, Shift, E arrive as 0xC9.
const key_case key_cases[] = {
    {"plain letter",                SDLK_a, 0,           'a', 0,   {1, 'a', 0, 0}},
    {"shifted letter keeps Shift",  SDLK_a, SHIFT,       'A', 0,   {1, 'A', KBD_SHIFT, 0}},
    {"Alt+A is $ without flags",    SDLK_a, ALT,         'a', 0,   {1, '$', 0, 0}},
    {"Alt+Shift+A with a character", SDLK_a, ALT | SHIFT, 'A', 0,  {1, 'A', 0, 0}},
    {"Alt+Shift+H is a backquote",  SDLK_h, ALT | SHIFT, 'H', 0,   {1, '`', 0, 0}},
    {"Ctrl+C is the interrupt",     SDLK_c, CTRL,        3,   0,   {1, KEY_CTRL_C, 0, 0}},
    {"Ctrl+Alt+C too",              SDLK_c, CTRL | ALT,  3,   0,   {1, KEY_CTRL_C, 0, 0}},
    {"Ctrl+l keeps the letter",     SDLK_l, CTRL,        12,  0,   {1, 'l', KBD_CTRL, 0}},
    {"Alt+PageUp is Insert",        SDLK_PAGEUP, ALT,    0,   0,   {1, KEY_INSERT, 0, 0}},
    {"Alt+Backspace keeps Alt",     SDLK_BACKSPACE, ALT, 8,   0,   {1, KEY_BACKSPACE, KBD_ALT, 0}},
    {"Alt+Escape",                  SDLK_ESCAPE, ALT,    27,  0,   {1, '|', 0, 0}},
    {"Alt+Home is PageUp",          SDLK_HOME, ALT,      0,   0,   {1, KEY_PAGE_UP, 0, 0}},
    {"F10",                         SDLK_F10, 0,         0,   0,   {1, KEY_F10, 0, 0}},
    {"shifted semicolon",           SDLK_SEMICOLON, SHIFT, '~', 0, {1, '~', KBD_SHIFT, 0}},
    {"a key outside the table",     SDLK_KP0, 0,         '0', 0,   {1, 0, 0, 0}},
    {"symbol 0",                    0, 0,                0,   0,   {1, 0, 0, 0}},
    {"euro sign",                   SDLK_e, KMOD_MODE,   0x20AC, 0, {1, 0xA4, 0, 0}},
    {"other wide character",        SDLK_a, 0,           0x3B1, 0, {1, 'a', 0, 0}},
    {"Alt+Shift+Q",                 SDLK_q, ALT | SHIFT, 'Q', 0,   {1, 0xBF, 0, 0}},
    {"Alt+Shift+P dropped",         SDLK_p, ALT | SHIFT, 'P', 0,   {0, 0, 0, 0}},
    {"Alt+Shift+W dropped",         SDLK_w, ALT | SHIFT, 'W', 0,   {0, 0, 0, 0}},
    {"Alt+Shift+V arms circumflex", SDLK_v, ALT | SHIFT, 'V', 0,   {0, 0, 0, 'C'}},
    // Accent keys: letters that arrive without a character.
    {"Alt+Shift+A arms acute",      SDLK_a, ALT | SHIFT, 0,   0,   {0, 0, 0, 'A'}},
    {"Alt+Shift+E arms nothing",    SDLK_e, ALT | SHIFT, 0,   0,   {0, 0, 0, 0}},
    {"Alt+Shift+V without one",     SDLK_v, ALT | SHIFT, 0,   0,   {0, 0, 0, 'C'}},
    {"Alt+Shift+Z without one",     SDLK_z, ALT | SHIFT, 0,   0,   {0, 0, 0, 'C'}},
    {"Alt+Shift+T arms tilde",      SDLK_t, ALT | SHIFT, 0,   0,   {0, 0, 0, 'T'}},
    {"lower-case a arms nothing",   SDLK_a, 0,           0,   'G', {0, 0, 0, 'G'}},
    {"Shift+E after acute",         SDLK_e, SHIFT,       'E', 'A', {1, 0xC9, KBD_SHIFT, 0}},
    {"e after acute",               SDLK_e, 0,           'e', 'A', {1, 0xE9, 0, 0}},
    {"blank after acute",           SDLK_SPACE, 0,       ' ', 'A', {1, '\'', 0, 0}},
    {"digit after acute",           SDLK_5, 0,           '5', 'A', {1, '5', 0, 0}},
    {"a after grave",               SDLK_a, 0,           'a', 'G', {1, 0xE0, 0, 0}},
    {"Shift+E after circumflex",    SDLK_e, SHIFT,       'E', 'C', {1, 0xCA, KBD_SHIFT, 0}},
    {"y after diaeresis",           SDLK_y, 0,           'y', 'D', {1, 0xFF, 0, 0}},
    {"blank after diaeresis",       SDLK_SPACE, 0,       ' ', 'D', {1, '"', 0, 0}},
    {"c after cedilla",             SDLK_c, 0,           'c', 'F', {1, 0xE7, 0, 0}},
    {"n after tilde",               SDLK_n, 0,           'n', 'T', {1, 0xF1, 0, 0}},
    {"b after tilde stays b",       SDLK_b, 0,           'b', 'T', {1, 'b', 0, 0}},
    {"Alt+Shift+V keeps an accent", SDLK_v, ALT | SHIFT, 'V', 'G', {0, 0, 0, 'G'}},
    {"Shift is no key",             SDLK_LSHIFT, SHIFT,  0,   'A', {0, 0, 0, 'A'}},
    {"NumLock is no key",           SDLK_NUMLOCK, 0,     0,   0,   {0, 0, 0, 0}},
    {"Meta is no key",              SDLK_LMETA, 0,       0,   0,   {0, 0, 0, 0}},
};

// Each row is independent, because the accent state goes in as an argument and comes back in the
// result; sdl_translate_key is called here without a display or a device.
TEST(SdlKeys, TranslationTable)
{
    for (const key_case &c : key_cases) {
        SCOPED_TRACE(c.name);
        sdl_key_result got = sdl_translate_key(c.symbol, c.modifiers, c.unicode, c.accent_before);
        EXPECT_EQ(got.deliver, c.want.deliver);
        // Compared before the skip below, since the rows that arm an accent are rows that deliver
        // nothing.
        EXPECT_EQ(got.accent, c.want.accent);
        if (!c.want.deliver) continue;
        EXPECT_EQ(got.code, c.want.code);
        EXPECT_EQ(got.flags, c.want.flags);
    }
}

// In the rows with a depth, its low three bits equal the byte count: 130 is 16 * 8 + 2 and 122 is
// 15 * 8 + 2. Other channel orders add to that: 451 is 195 + 256, and 708 is 196 + 512. Masks with
// no matching depth give 0, such as two bytes with red in the low bits, or ten bits per channel.
TEST(SdlFormats, DepthFromBytesAndMasks)
{
    struct {
        int bytes;
        unsigned red, green, blue;
        int depth;
    } cases[] = {
        {1, 0, 0, 0, 65},
        {2, 0xF800, 0x07E0, 0x001F, 130},
        {2, 0x7C00, 0x03E0, 0x001F, 122},
        {2, 0x001F, 0x07E0, 0xF800, 0},
        {3, 0xFF0000, 0xFF00, 0xFF, 195},
        {3, 0xFF, 0xFF00, 0xFF0000, 451},
        {4, 0xFF0000, 0xFF00, 0xFF, 196},
        {4, 0xFF000000, 0xFF0000, 0xFF00, 452},
        {4, 0xFF00, 0xFF0000, 0xFF000000, 708},
        {4, 0x3FF00000, 0xFFC00, 0x3FF, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.red);
        EXPECT_EQ(sdl_depth_of_format(c.bytes, c.red, c.green, c.blue), c.depth);
    }
}

// ---- The driver on the dummy display -------------------------------------------------

struct recorded_event {
    char kind;   // 'k' key, 'm' mouse, 'r' redraw, 'z' resize
    // For a key the code and flags, for the mouse x, y and the button value, for redraw and resize
    // the right and bottom edge. Unused fields are 0, so that whole records can be compared.
    int a, b, c;
    // Lets a test compare the whole vector with one EXPECT_EQ, which checks the order and number
    // of callbacks as well as their values.
    bool operator==(const recorded_event &) const = default;
};

// Shared by all devices, and a record does not say which device it came from. SetUp empties it,
// because it outlives the single test.
std::vector<recorded_event> events;
// The device that a close request destroys, if any.
graphics_device *destroy_on_close;

// Besides recording, this can destroy the device from inside its own callback, while
// sdl_handle_events is still at work on that device's event.
void record_key(graphics_device *dev, int key, int flags)
{
    events.push_back({'k', key, flags, 0});
    if (key == KEY_CLOSE_REQUEST && dev == destroy_on_close) {
        // Cleared before the destruction, so that no pointer to a dead device stays behind for a
        // later close request or a later test.
        destroy_on_close = nullptr;
        dev->driver->destroy_device(dev);
    }
}

void record_mouse(graphics_device *, int x, int y, int buttons)
{
    events.push_back({'m', x, y, buttons});
}

void record_redraw(graphics_device *, rect *r)
{
    // Only the right and bottom edges are kept; a redraw of the full 320 by 240 screen is recorded
    // as 320, 240.
    events.push_back({'r', r->x2, r->y2, 0});
}

void record_resize(graphics_device *dev)
{
    // Reads the size from the device, so the record also shows that the driver stored the new size
    // before it made the callback.
    events.push_back({'z', dev->size.x2, dev->size.y2, 0});
}

void push(SDL_Event e)
{
    // SDL copies the event into its queue, so a local is enough. A failed ASSERT in a helper
    // leaves only the helper: the test is marked failed but carries on.
    ASSERT_EQ(SDL_PushEvent(&e), 0);
}

SDL_Event key_event(SDLKey symbol, int modifiers, int unicode)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    // SDL_Event is a union whose members all begin with the type, so this names the same byte as
    // the line above.
    e.key.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = symbol;
    e.key.keysym.mod = SDLMod(modifiers);
    e.key.keysym.unicode = Uint16(unicode);
    return e;
}

// The state field stays 0 for presses too, so the type alone tells a press from a release.
SDL_Event button_event(Uint8 type, int button, int x, int y)
{
    SDL_Event e = {};
    e.type = type;
    e.button.type = type;
    e.button.button = Uint8(button);
    e.button.x = Uint16(x);
    e.button.y = Uint16(y);
    return e;
}

// Here buttons is a mask such as SDL_BUTTON_LMASK, not a button number as in button_event. The
// relative movement stays 0, so only the absolute position tells where the pointer is.
SDL_Event motion_event(int buttons, int x, int y)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.state = Uint8(buttons);
    e.motion.x = Uint16(x);
    e.motion.y = Uint16(y);
    return e;
}

// All fields but the type are zero. A caller that needs more fills it in before pushing, as the
// resize test does with the width and height.
SDL_Event plain_event(Uint8 type)
{
    SDL_Event e = {};
    e.type = type;
    return e;
}

// Starts the driver through the driver list on the dummy display with the given bits
// per pixel, and opens one device that records its callbacks.
class SdlDummy : public ::testing::Test {
protected:
    // Called by each test rather than by SetUp, since the tests differ in bits per pixel. The
    // environment and the forced depth must be set before init_graphics, which brings up the
    // display from them.
    void start(int bits)
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sdl_forced_bits_per_pixel = bits;
        // A null message means success; otherwise it is the text shown with the failure.
        char *message = init_graphics("sdl", "", "");
        ASSERT_EQ(message, nullptr) << message;
        dev = open_device();
        ASSERT_NE(dev, nullptr);
        // SDL leaves a new screen as the allocator gave it.
        SDL_Surface *screen = SDL_GetVideoSurface();
        // The tests count changed pixels with pixels_not(0), which needs a screen of zeros to
        // start from. Pitch times height also covers padding at the row ends.
        memset(screen->pixels, 0, size_t(screen->pitch) * size_t(screen->h));
    }
    void SetUp() override { events.clear(); }
    void TearDown() override
    {
        // Devices go before the driver is shut down. A device that a callback has already
        // destroyed is skipped by comparing pointers only, as it must not be touched or destroyed
        // again.
        for (graphics_device *d : {dev, second})
            if (d && d != destroyed) current_driver->destroy_device(d);
        shutdown_graphics();
        free_option_state();
    }
    // The result has to be stored in dev or second, because TearDown destroys only what those two
    // hold.
    graphics_device *open_device()
    {
        graphics_device *d = current_driver->create_device();
        if (!d) return nullptr;
        d->redraw = record_redraw;
        d->resize = record_resize;
        d->keyboard = record_key;
        d->mouse = record_mouse;
        return d;
    }
    // Returns the raw pixel value, in the same form as get_color gives it, not an RGB colour.
    // There is no range check: x must be below the surface's width and y below its height.
    static unsigned pixel(int x, int y)
    {
        SDL_Surface *s = SDL_GetVideoSurface();
        // Rows are pitch bytes apart, which can be more than the width times the bytes per pixel.
        const Uint8 *p = static_cast<const Uint8 *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
        unsigned v = 0;
        switch (s->format->BytesPerPixel) {
        case 1: v = *p; break;
        case 2: { Uint16 w; memcpy(&w, p, 2); v = w; break; }
        // Three-byte pixels have no integer type to copy into, so they are put together low byte
        // first, matching how put() writes them in the bitmap test.
        case 3: v = unsigned(p[0]) | unsigned(p[1]) << 8 | unsigned(p[2]) << 16; break;
        default: memcpy(&v, p, 4); break;
        }
        return v;
    }
    // How many pixels of the screen differ from value.
    static int pixels_not(unsigned value)
    {
        int n = 0;
        // The dummy screen is 320 by 240 in every test, even after a resize event, so the limits
        // are fixed and a full count is 76800.
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++) n += pixel(x, y) != value;
        return n;
    }
    graphics_device *dev = nullptr;
    graphics_device *second = nullptr;
    // Set by a test whose callback destroys a device. It keeps the address for TearDown, since
    // record_key clears destroy_on_close by then.
    graphics_device *destroyed = nullptr;
};

// The parameter is the bits per pixel handed to start().
class SdlDummyDepth : public SdlDummy, public ::testing::WithParamInterface<int> {};

TEST_F(SdlDummy, StartsWithTheDeviceRecordFilledIn)
{
    start(16);
    EXPECT_EQ(current_driver, &sdl_driver);
    EXPECT_EQ(graphics_active, 1);
    EXPECT_EQ(sdl_driver.depth, 130);
    EXPECT_EQ(sdl_driver.x_size, 320);
    EXPECT_EQ(sdl_driver.y_size, 240);
    EXPECT_TRUE(sdl_driver.flags & DRIVER_KEYBOARD_CODEPAGE);
    EXPECT_EQ(dev->size.x2, 320);
    EXPECT_EQ(dev->size.y2, 240);
    // A new device is clipped to the whole screen, so tests that set no clip area can draw
    // anywhere on it.
    EXPECT_EQ(dev->clip.x2, 320);
    EXPECT_EQ(dev->user_data, nullptr);
    EXPECT_EQ(sdl_driver.get_driver_mode(), nullptr);
    EXPECT_EQ(sdl_driver.set_title, nullptr);
    EXPECT_EQ(sdl_driver.block_device(dev), 0);
    EXPECT_EQ(sdl_driver.unblock_device(dev), 0);
    EXPECT_EQ(SDL_GetVideoSurface()->w, 320);
    EXPECT_EQ(SDL_GetVideoSurface()->format->BitsPerPixel, 16);
}

// In the left button's records 0 is a press, 32 a drag and 16 a release, while 48 is a move that
// counts as having no button. Dragging with the right button gives 34, which is 32 + 2. Wheel
// steps come as 8 and 9.
TEST_F(SdlDummy, MouseButtonsMotionAndWheel)
{
    start(16);
    push(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20));
    push(motion_event(SDL_BUTTON_LMASK, 11, 21));
    push(motion_event(SDL_BUTTON_LMASK, 11, 21));   // the same again: swallowed
    push(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 11, 21));
    push(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 5, 6));
    push(motion_event(SDL_BUTTON_RMASK, 7, 8));
    // Same place as the event before but without the button, and it is still delivered as 48: a
    // motion is swallowed only when the buttons are unchanged as well.
    push(motion_event(0, 7, 8));
    // Two buttons held together are reported as 48, like a move with none.
    push(motion_event(SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, 9, 9));
    push(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP, 1, 2));
    // SDL sends each wheel step as a press and a release. Only the press has a record below, so
    // one step scrolls once.
    push(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP, 1, 2));
    push(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN, 1, 2));
    push(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELDOWN, 1, 2));
    // Twelve events were pushed and a poll takes at most three, hence four polls.
    for (int i = 0; i < 4; i++) sdl_handle_events();
    std::vector<recorded_event> want = {
        {'m', 10, 20, 0},  {'m', 11, 21, 32}, {'m', 11, 21, 16}, {'m', 5, 6, 0},
        {'m', 7, 8, 34},   {'m', 7, 8, 48},   {'m', 9, 9, 48},   {'m', 1, 2, 8},
        {'m', 1, 2, 9},
    };
    EXPECT_EQ(events, want);
}

TEST_F(SdlDummy, ThreeEventsPerPoll)
{
    start(16);
    // SDL's symbols for letters equal their ASCII codes, so k serves as both symbol and character.
    for (SDLKey k : {SDLK_a, SDLK_b, SDLK_c, SDLK_d, SDLK_e}) push(key_event(k, 0, k));
    sdl_handle_events();
    EXPECT_EQ(events.size(), 3u);
    // The second poll brings the remaining two. Events beyond the limit stay queued in order and
    // are not lost.
    sdl_handle_events();
    std::vector<recorded_event> want = {
        {'k', 'a', 0, 0}, {'k', 'b', 0, 0}, {'k', 'c', 0, 0}, {'k', 'd', 0, 0}, {'k', 'e', 0, 0},
    };
    EXPECT_EQ(events, want);
}

// The driver must remember the accent from one event to the next: the first key arms acute and
// delivers nothing, e then becomes 0xE9, and the Shift press at the end adds no record.
TEST_F(SdlDummy, AccentKeysAcrossEvents)
{
    start(16);
    push(key_event(SDLK_a, KMOD_LALT | KMOD_LSHIFT, 0));
    push(key_event(SDLK_e, 0, 'e'));
    push(key_event(SDLK_LSHIFT, KMOD_LSHIFT, 0));
    sdl_handle_events();
    std::vector<recorded_event> want = {{'k', 0xE9, 0, 0}};
    EXPECT_EQ(events, want);
}

TEST_F(SdlDummy, CloseAndResize)
{
    start(16);
    push(plain_event(SDL_QUIT));
    SDL_Event resize = plain_event(SDL_VIDEORESIZE);
    resize.resize.w = 400;
    resize.resize.h = 300;
    push(resize);
    // Delivers nothing to the device: the expected list has no entry for it.
    push(plain_event(SDL_ACTIVEEVENT));
    sdl_handle_events();
    std::vector<recorded_event> want = {{'k', KEY_CLOSE_REQUEST, 0, 0}, {'z', 400, 300, 0}};
    EXPECT_EQ(events, want);
    EXPECT_EQ(sdl_driver.x_size, 400);
    EXPECT_EQ(sdl_driver.y_size, 300);
    // The driver's size follows the event while the dummy surface keeps its own, so the two differ
    // from here on. Clipping to the device alone would therefore let drawing run past the surface
    // memory.
    EXPECT_EQ(SDL_GetVideoSurface()->w, 320);
    EXPECT_EQ(SDL_GetVideoSurface()->h, 240);
    // The device is larger than the screen now: drawing over all of it stays on the screen.
    rect whole = dev->size;
    sdl_driver.set_clip_area(dev, &whole);
    sdl_driver.fill_area(dev, 0, 0, 400, 300, sdl_driver.get_color(0xFFFFFF));
    sdl_driver.draw_hline(dev, 0, 299, 400, 1);
    sdl_driver.draw_vline(dev, 399, 0, 300, 1);
    // Row 299 and column 399 lie off the screen, so no pixel may show their colour 1; all 76800
    // must be white.
    EXPECT_EQ(pixels_not(unsigned(sdl_driver.get_color(0xFFFFFF))), 0);
}

TEST_F(SdlDummy, CloseRequestThatDestroysTheReceiver)
{
    start(16);
    second = open_device();
    ASSERT_NE(second, nullptr);
    // The older device gets the close request and is destroyed while handling it, with two more
    // events waiting in the same poll. The driver must not use the old pointer after the callback
    // returns.
    destroy_on_close = dev;
    destroyed = dev;
    push(plain_event(SDL_QUIT));
    push(key_event(SDLK_x, 0, 'x'));
    push(motion_event(0, 3, 4));
    sdl_handle_events();
    // The newer device takes the events over, after repainting the whole screen.
    std::vector<recorded_event> want = {
        {'k', KEY_CLOSE_REQUEST, 0, 0}, {'r', 320, 240, 0}, {'k', 'x', 0, 0}, {'m', 3, 4, 48},
    };
    EXPECT_EQ(events, want);
}

TEST_F(SdlDummy, CloseRequestThatDestroysTheLastDevice)
{
    start(16);
    destroy_on_close = dev;
    destroyed = dev;
    push(plain_event(SDL_QUIT));
    // By the time this key is handled no device is left to receive it, so it must vanish without a
    // record.
    push(key_event(SDLK_x, 0, 'x'));
    sdl_handle_events();
    std::vector<recorded_event> want = {{'k', KEY_CLOSE_REQUEST, 0, 0}};
    EXPECT_EQ(events, want);
    // Work queued while the device was alive runs now, after it has gone, and must cope with that.
    run_bottom_halves();
}

TEST_F(SdlDummy, FillsMeetTheClipBeforeSdlSeesThem)
{
    start(16);
    int white = sdl_driver.get_color(0xFFFFFF);
    // Empty and reversed areas draw nothing: first no width, then no height, then both ends
    // swapped.
    sdl_driver.fill_area(dev, 10, 10, 10, 50, white);
    sdl_driver.fill_area(dev, 10, 10, 50, 10, white);
    sdl_driver.fill_area(dev, 50, 50, 10, 10, white);
    // 65546 is 10 in SDL's 16-bit fields.
    sdl_driver.fill_area(dev, 65546, 0, 65556, 10, white);
    sdl_driver.fill_area(dev, 0, 65546, 10, 65556, white);
    // Cut to 16 bits, -65536 and -65526 would become 0 and 10 and paint a visible block, so
    // clipping has to work on the full ints.
    sdl_driver.fill_area(dev, -65536, 0, -65526, 10, white);
    sdl_driver.draw_hline(dev, 0, 65546, 320, white);
    sdl_driver.draw_vline(dev, 65546, 0, 240, white);
    EXPECT_EQ(pixels_not(0), 0);

    // The order is x1, x2, y1, y2, with the second edge exclusive. This covers columns and rows 5
    // to 9, which makes the 25 pixels counted below.
    rect clip = {5, 10, 5, 10};
    sdl_driver.set_clip_area(dev, &clip);
    sdl_driver.fill_area(dev, -100000, -100000, 100000, 100000, white);
    EXPECT_EQ(pixels_not(0), 25);
    EXPECT_EQ(pixel(5, 5), unsigned(white));
    EXPECT_EQ(pixel(9, 9), unsigned(white));
    EXPECT_EQ(pixel(10, 9), 0u);
}

TEST_F(SdlDummy, LinesKeepToTheClipEdges)
{
    start(32);
    rect clip = {5, 10, 5, 10};
    sdl_driver.set_clip_area(dev, &clip);
    // Lines take raw pixel values, so small numbers such as 7 and 8 are enough to tell who drew a
    // pixel.
    sdl_driver.draw_hline(dev, 0, 5, 320, 7);
    sdl_driver.draw_vline(dev, 9, 0, 240, 8);
    sdl_driver.draw_hline(dev, 0, 10, 320, 9);   // the row below the clip
    // The row gives five pixels, columns 5 to 9. The column covers rows 5 to 9 but shares (9, 5)
    // with the row, so it adds four. It is drawn later, so the shared pixel reads 8.
    EXPECT_EQ(pixels_not(0), 5 + 4);
    EXPECT_EQ(pixel(5, 5), 7u);
    EXPECT_EQ(pixel(8, 5), 7u);
    EXPECT_EQ(pixel(9, 5), 8u);
    EXPECT_EQ(pixel(9, 9), 8u);
    EXPECT_EQ(pixel(4, 5), 0u);
    EXPECT_EQ(pixel(9, 10), 0u);
}

TEST_F(SdlDummy, ScrollMovesTheClipArea)
{
    start(16);
    rect clip = {0, 320, 100, 200};
    sdl_driver.set_clip_area(dev, &clip);
    // Each row is painted with its own number, so after a scroll a pixel tells which row it came
    // from.
    for (int y = 100; y < 200; y++) sdl_driver.draw_hline(dev, 0, y, 320, y);
    EXPECT_EQ(sdl_driver.scroll_vertical(dev, nullptr, 10), 1);
    EXPECT_EQ(pixel(0, 110), 100u);
    // Row 199 now holds what was in row 189; the ten rows pushed past the lower clip edge are
    // dropped and must not appear in row 200.
    EXPECT_EQ(pixel(0, 199), 189u);
    EXPECT_EQ(pixel(0, 105), 105u);   // uncovered: left for the caller to redraw
    EXPECT_EQ(pixel(0, 99), 0u);
    EXPECT_EQ(pixel(0, 200), 0u);
    EXPECT_EQ(sdl_driver.scroll_vertical(dev, nullptr, -20), 1);
    // Row 100 receives row 120, which had held 110 since the first scroll.
    EXPECT_EQ(pixel(0, 100), 110u);
    // A distance beyond the clip's width leaves no pixel to move: the call still returns 1 and the
    // contents stay as they were.
    EXPECT_EQ(sdl_driver.scroll_horizontal(dev, nullptr, 1000000), 1);
    EXPECT_EQ(pixel(0, 100), 110u);
    sdl_driver.draw_vline(dev, 3, 100, 200, 1234);
    EXPECT_EQ(sdl_driver.scroll_horizontal(dev, nullptr, -3), 1);
    // Column 3 moved left by three and arrived in column 0.
    EXPECT_EQ(pixel(0, 150), 1234u);
}

TEST_P(SdlDummyDepth, BitmapsReadBack)
{
    int bits = GetParam();
    start(bits);
    int want_depth = bits == 8 ? 65 : bits == 16 ? 130 : bits == 24 ? 195 : 196;
    EXPECT_EQ(sdl_driver.depth, want_depth);
    // One colour for each of the bitmap's five columns, so every column can be told apart; b.x
    // must not exceed this count.
    const int colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080};
    bitmap b = {};
    b.x = 5;
    b.y = 3;
    sdl_driver.create_bitmap(&b);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.user, nullptr);
    int bytes = (bits + 7) / 8;
    auto put = [&](Uint8 *row, int x, int value) {
        unsigned v = unsigned(value);
        if (bytes == 3) {
            row[x * 3] = Uint8(v);
            row[x * 3 + 1] = Uint8(v >> 8);
            row[x * 3 + 2] = Uint8(v >> 16);
        } else {
            memcpy(row + x * bytes, &v, size_t(bytes));   // little-endian host
        }
    };
    for (int y = 0; y < b.y; y++)
        for (int x = 0; x < b.x; x++)
            put(static_cast<Uint8 *>(b.data) + y * b.skip, x, sdl_driver.get_color(colours[x]));
    sdl_driver.commit_bitmap(&b);
    // After the commit the pixels can no longer be written through data; changing them takes
    // lock_bitmap_rows, as further down.
    EXPECT_EQ(b.data, nullptr);
    if (bits == 8) {
        auto *s = static_cast<SDL_Surface *>(b.flags);
        SDL_Palette *screen = SDL_GetVideoSurface()->format->palette;
        ASSERT_NE(s->format->palette, nullptr);
        // With equal palettes a colour index means the same in the bitmap and on the screen, so
        // the values written by put can be compared with the pixels read back.
        EXPECT_EQ(memcmp(s->format->palette->colors, screen->colors, sizeof(SDL_Color) * 256), 0);
    }
    sdl_driver.draw_bitmap(dev, &b, 2, 3);
    for (int x = 0; x < 5; x++) {
        SCOPED_TRACE(x);
        EXPECT_EQ(pixel(2 + x, 3), unsigned(sdl_driver.get_color(colours[x])));
        EXPECT_EQ(pixel(2 + x, 5), unsigned(sdl_driver.get_color(colours[x])));
    }
    // Five columns by three rows are 15 pixels. The count relies on none of the five colours
    // having the pixel value 0.
    EXPECT_EQ(pixels_not(0), 15 - (colours[4] == 0));

    // A partial update of the middle row, then drawing across the screen's left edge.
    Uint8 *row = static_cast<Uint8 *>(sdl_driver.lock_bitmap_rows(&b, 1, 1));
    for (int x = 0; x < b.x; x++) put(row, x, sdl_driver.get_color(0xFFFFFF));
    sdl_driver.unlock_bitmap_rows(&b, 1, 1);
    sdl_driver.draw_bitmap(dev, &b, -3, 100);
    // Drawn at x = -3, bitmap columns 3 and 4 land on screen columns 0 and 1, and column 2 stays
    // empty. Row 101 shows the updated middle row, row 100 the untouched first one.
    EXPECT_EQ(pixel(0, 100), unsigned(sdl_driver.get_color(colours[3])));
    EXPECT_EQ(pixel(1, 101), unsigned(sdl_driver.get_color(0xFFFFFF)));
    EXPECT_EQ(pixel(2, 100), 0u);

    // Side by side, x advancing by each width.
    bitmap *two[] = {&b, &b};
    sdl_driver.draw_bitmaps(dev, two, 2, 300, 200);
    // The second copy starts at 300 + 5 = 305 with the first colour and ends at 309 with the last.
    EXPECT_EQ(pixel(305, 200), unsigned(sdl_driver.get_color(colours[0])));
    EXPECT_EQ(pixel(309, 202), unsigned(sdl_driver.get_color(colours[4])));
    sdl_driver.free_bitmap(&b);
    EXPECT_EQ(b.flags, nullptr);
    run_bottom_halves();
}

INSTANTIATE_TEST_SUITE_P(Depths, SdlDummyDepth, ::testing::Values(8, 16, 24, 32));

TEST_F(SdlDummy, EmptyBitmapHasWritableData)
{
    start(32);
    bitmap b = {};
    sdl_driver.create_bitmap(&b);
    // Even a bitmap of 0 by 0 has a data pointer, so callers can treat null as a failure without a
    // special case for empty ones.
    EXPECT_NE(b.data, nullptr);
    sdl_driver.commit_bitmap(&b);
    sdl_driver.draw_bitmap(dev, &b, 0, 0);
    sdl_driver.free_bitmap(&b);
    EXPECT_EQ(pixels_not(0), 0);
}

TEST_F(SdlDummy, BitmapBeyondSdlsRowLengthIsTooLarge)
{
    start(32);
    // SDL keeps a row's length in 16 bits: 16384 pixels of 4 bytes would wrap to 0.
    EXPECT_EXIT(
        {
            bitmap b = {};
            b.x = 16384;
            b.y = 1;
            sdl_driver.create_bitmap(&b);
        },
        ::testing::ExitedWithCode(4), "too large block");
    bitmap b = {};
    // The widest row that fits: 16383 * 4 = 65532, just under 65536. It is freed without a commit,
    // which the driver has to accept too.
    b.x = 16383;
    b.y = 1;
    sdl_driver.create_bitmap(&b);
    EXPECT_EQ(b.skip, 16383 * 4);
    sdl_driver.free_bitmap(&b);
}

// Prints to stderr because the exit test matches its pattern against the child's stderr.
void report_video_state()
{
    fputs(SDL_WasInit(SDL_INIT_VIDEO) ? "video still on\n" : "video off\n", stderr);
}

TEST_F(SdlDummy, FatalExitGivesTheDisplayBack)
{
    start(16);
    EXPECT_EXIT(
        {
            atexit(report_video_state);
            fatal_out_of_memory("malloc");
        },
        ::testing::ExitedWithCode(4), "out of memory(.|\n)*video off");
}

TEST_F(SdlDummy, DrawingQueuesOneFlush)
{
    start(16);
    // Runs what opening the device may have queued, so that the fills below start with an empty
    // queue.
    run_bottom_halves();
    for (int i = 0; i < 10; i++) sdl_driver.fill_area(dev, 0, 0, 10, 10, i);
    second = open_device();
    sdl_driver.fill_area(second, 0, 0, 10, 10, 1);
    // Destroying the one device leaves the flush that the other needs.
    current_driver->destroy_device(second);
    // Keeps TearDown from destroying the same device a second time.
    second = nullptr;
    run_bottom_halves();
    // Both devices drew over this spot, and the last fill, colour 1 from the second device, is the
    // one that stays.
    EXPECT_EQ(pixel(0, 0), 1u);
}

}  // namespace
