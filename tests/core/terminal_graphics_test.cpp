// Tests of graphics terminals on the memory driver: which window repaints what after a
// window closes, moves or shrinks, how redraws coalesce, where keys and the mouse go,
// and what a new terminal holds.
#include "core/terminal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "browse/gr_view.h"
#include "browse/session.h"
#include "core/config.h"
#include "core/instance_link.h"
#include "core/dialog.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/startup.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "tests/support/memory_driver.h"

namespace {

// Opens graphics terminals on a driver that draws into memory, then checks the events their
// windows get and the pixels that end up on the screen. test_handler and fill_window append one
// text line per event or paint call to the shared log, and the tests compare those lines exactly,
// along with single pixels. The fixture starts the driver, opens one terminal and tears both down.
// Redraw requests are queued, so a test has to call run_bottom_halves before it looks at the
// result, while keys and mouse events reach a handler at once.
constexpr int ROOT_COLOUR = 0x0000ff;
// A colour that no window here fills with, so a pixel still holding it has not been painted since
// the test put it there.
constexpr int MARKER = 0xff00ff;

// What the windows saw, oldest first: "A redraw 0 320 0 240" (the clip at that moment),
// "A paint x1 x2 y1 y2" (the clip of each paint call), "R key -513 0 ..." and so on.
std::vector<std::string> seen;

// Formats like printf and appends the line to the log. The buffer holds 199 characters and a
// terminator; vsnprintf cuts anything longer.
void note(const char *format, ...)
{
    char line[200];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    seen.push_back(line);
}

// Hangs on a window as w->data. The name becomes the first character of each log line, which
// lines_starting relies on.
struct test_window {
    char name;
    int colour;
};

// Returns a reference, not a copy, so what is read through it is the clip at the time of reading.
// Handlers therefore log it before they paint.
const rect &clip_of(terminal *t)
{
    return t->device->clip;
}

// Each window fills its area with its colour, within the clip it is given.
void fill_window(terminal *t, void *data)
{
    // paint_window hands its callback just the terminal and one pointer, so the callers pass the
    // window itself as that pointer.
    window *w = static_cast<window *>(data);
    auto *tw = static_cast<test_window *>(w->data);
    const rect &c = clip_of(t);
    note("%c paint %d %d %d %d", tw->name, c.x1, c.x2, c.y1, c.y2);
    // The fill covers the window's full area and leaves the cutting to the device clip. A clip
    // that is too wide therefore shows up as overwritten marks or as a window painted over.
    current_driver->fill_area(t->device, w->area.x1, w->area.y1, w->area.x2, w->area.y2,
                              current_driver->get_color(tw->colour));
}

// Serves the root and the pushed windows alike. It logs the event and paints on a redraw alone, so
// a paint line without a redraw line before it comes from a test calling paint_window directly.
void test_handler(window *w, terminal_event *event, int)
{
    if (!w->data) {   // the root window, made by the terminal
        auto *root = alloc_array(test_window, 1);
        *root = {'R', ROOT_COLOUR};
        w->data = root;
    }
    auto *tw = static_cast<test_window *>(w->data);
    const rect &c = clip_of(w->term);
    switch (event->type) {
    case EVENT_START:
        // For a start event b is a pointer, and it is zero when there is no start data. Pushed
        // windows get no start data, which is why no "A start" line appears in the logs the tests
        // expect.
        if (event->b) {
            int length;
            // The block is an int length followed by that many bytes with no terminator to count
            // on, so the length also bounds the printed text: "abc" with 3 gives "R start 320 240
            // 3 abc".
            memcpy(&length, reinterpret_cast<const void *>(event->b), sizeof length);
            note("%c start %d %d %d %.*s", tw->name, event->x, event->y, length, length,
                 reinterpret_cast<const char *>(event->b) + sizeof length);
        }
        return;
    case EVENT_REDRAW:
        note("%c redraw %d %d %d %d", tw->name, c.x1, c.x2, c.y1, c.y2);
        paint_window(w, fill_window, w);
        return;
    case EVENT_RESIZE:
        note("%c resize %d %d", tw->name, event->x, event->y);
        return;
    case EVENT_KEY:
        // The clip is logged with keys and mouse events to show that the handler runs with the
        // whole device open, whatever clip was set before.
        note("%c key %d %d clip %d %d %d %d", tw->name, event->x, event->y, c.x1, c.x2, c.y1, c.y2);
        return;
    case EVENT_MOUSE:
        note("%c mouse %d %d %d clip %d %d %d %d", tw->name, event->x, event->y, int(event->b),
             c.x1, c.x2, c.y1, c.y2);
        return;
    case EVENT_CLOSE:
        note("%c close", tw->name);
        return;
    }
}

std::vector<std::string> lines_starting(char name)
{
    std::vector<std::string> lines;
    for (const std::string &line : seen)
        if (line[0] == name) lines.push_back(line);
    return lines;
}

// The spaces on both sides of the word keep paint, resize and key lines out; order is kept, so the
// result shows the order in which windows were told.
std::vector<std::string> redraws()
{
    std::vector<std::string> lines;
    for (const std::string &line : seen)
        if (line.find(" redraw ") != std::string::npos) lines.push_back(line);
    return lines;
}

// Holds one open terminal, 320 by 240, with a root window that has already had its start event
// when a test begins.
class GraphicsTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_memory_driver();
        // These fields are set before the terminal is made, because its environment flags are
        // worked out from the driver's name and flags at that moment.
        memory_driver.keyboard_codepage = 0;
        memory_driver.flags = DRIVER_NOT_AUTOMATIC;
        memory_driver.name = "memory";
        seen.clear();
        leave_event_loop = 0;
        term = new_graphics_terminal(test_handler, "abc", 3);
        ASSERT_NE(term, nullptr);
        dev = term->device;
    }
    // Bottom halves run after the terminals are gone and before the driver stops, so work still
    // queued cannot leak into the next test. The loop flag is cleared because closing the last
    // terminal sets it.
    void TearDown() override
    {
        destroy_all_terminals();
        run_bottom_halves();
        stop_memory_driver();
        leave_event_loop = 0;
    }

    // The rect lists x1, x2, y1, y2, while set_window_rect takes x1, y1, x2, y2. So {50, 150, 40,
    // 120} is a window from x 50 to 150 and y 40 to 120.
    window *push(char name, int colour, rect area)
    {
        auto *tw = alloc_array(test_window, 1);
        *tw = {name, colour};
        push_window(term, test_handler, tw);
        window *w = top_window(term);
        set_window_rect(w, area.x1, area.y1, area.x2, area.y2);
        return w;
    }

    // Everything painted once; the log starts empty.
    void paint_all()
    {
        rect whole = dev->size;
        invalidate_terminal_rect(dev, &whole);
        run_bottom_halves();
        seen.clear();
        memory_screen.calls.clear();
    }

    terminal *term = nullptr;
    graphics_device *dev = nullptr;
};

TEST_F(GraphicsTerminal, NewTerminalHoldsTheDeviceAndItsStartData)
{
    EXPECT_EQ(term->width, 320);
    EXPECT_EQ(term->height, 240);
    EXPECT_EQ(term->input_fd, -1);
    EXPECT_EQ(term->master, 1);
    EXPECT_EQ(term->program_fd, -1);
    EXPECT_EQ(term->type_name[0], 0);
    EXPECT_EQ(term->environment, ENV_GRAPHICS);
    EXPECT_EQ(term->spec->charset, utf8_cp_index);
    // The device's user data points back at the terminal and its callbacks lead to the terminal
    // code; this is the link by which driver events find their windows.
    EXPECT_EQ(dev->user_data, term);
    EXPECT_EQ(dev->redraw, invalidate_terminal_rect);
    EXPECT_EQ(dev->keyboard, graphics_keyboard_handler);
    EXPECT_EQ(dev->mouse, graphics_mouse_handler);
    EXPECT_EQ(dev->resize, graphics_resize_handler);
    window *root = root_window(term);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, top_window(term));
    EXPECT_EQ(root->area.x2, 320);
    EXPECT_EQ(root->area.y2, 240);
    EXPECT_EQ(seen, std::vector<std::string>{"R start 320 240 3 abc"});
    char *directory = current_directory();
    EXPECT_STREQ(term->cwd, directory);
    mem_free(directory);

    terminal *second = new_graphics_terminal(test_handler, "", 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, term->id + 1);
    EXPECT_EQ(seen.back(), "R start 320 240 0 ");
    // New terminals go to the head of the list, so the second one is found first.
    EXPECT_EQ(list_item<terminal>(terminals.next), second);
    // The graphics terminals' specs are their own: applying the named ones keeps them.
    find_term_spec("");
    EXPECT_EQ(second->spec->charset, utf8_cp_index);
    free_term_specs();
    // Freeing the named specs sends a text terminal back to the default spec; a graphics terminal
    // must keep its own, or it would lose its UTF-8 charset.
    EXPECT_NE(second->spec, &default_term_spec);
}

TEST_F(GraphicsTerminal, EnvironmentFollowsTheDriver)
{
    // The one-window flag takes ENV_GRAPHICS away, and the name X, in either case, adds ENV_XWIN.
    // The two are independent: "x" with the flag set leaves ENV_XWIN alone.
    struct {
        const char *name;
        int flags;
        int environment;
    } cases[] = {
        {"memory", 0,                  ENV_GRAPHICS},
        {"memory", DRIVER_ONE_WINDOW,  0},
        {"memory", 1 << 4,             ENV_GRAPHICS},   // the value 4, not bit 4
        {"X",      0,                  ENV_GRAPHICS | ENV_XWIN},
        {"x",      DRIVER_ONE_WINDOW,  ENV_XWIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
        memory_driver.name = c.name;
        memory_driver.flags = c.flags;
        terminal *t = new_graphics_terminal(test_handler, "", 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->environment, c.environment);
        destroy_terminal(t);
    }
}

TEST_F(GraphicsTerminal, WorkingDirectoryIsCutTo255Characters)
{
    char *start = current_directory();
    std::string deep = "/tmp/norfa-cwd-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    std::vector<std::string> made = {deep};
    // Each round adds 17 characters, so the path ends at 300 or more, well past the limit.
    // Directories are made one level at a time because mkdir does not create missing parents.
    while (deep.size() < 300) {
        deep += "/0123456789abcdef";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
        made.push_back(deep);
    }
    ASSERT_EQ(chdir(deep.c_str()), 0);
    terminal *t = new_graphics_terminal(test_handler, "", 0);
    // Goes back before anything is asserted about the terminal, so that later tests do not run in
    // a directory that is about to be removed.
    ASSERT_EQ(chdir(start), 0);
    mem_free(start);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->cwd), deep.substr(0, 255));
    destroy_terminal(t);
    // Deepest first, since rmdir removes empty directories only.
    for (auto at = made.rbegin(); at != made.rend(); ++at) rmdir(at->c_str());
}

// The length field in front takes 4 bytes, so 2147483644 bytes of data need a block of at least
// 2147483648, one more than an int can hold. EXPECT_EXIT runs the call in a child process, and the
// exit with code 4 ends that child, not the test program.
TEST_F(GraphicsTerminal, StartDataTooLargeForItsBlockEndsTheProgram)
{
    EXPECT_EXIT(new_graphics_terminal(test_handler, "", 2147483644), testing::ExitedWithCode(4),
                "too large block");
}

graphics_device *no_device()
{
    return nullptr;
}

TEST_F(GraphicsTerminal, NoDeviceGivesNoTerminal)
{
    memory_driver.create_device = no_device;
    // Another terminal is still open: the program goes on.
    EXPECT_EQ(new_graphics_terminal(test_handler, "", 0), nullptr);
    EXPECT_EQ(leave_event_loop, 0);
    destroy_terminal(term);
    // Destroying the last terminal has set the flag already; it is cleared so that the check below
    // sees what the failed opening does by itself.
    leave_event_loop = 0;
    // The last one: the event loop ends.
    EXPECT_EQ(new_graphics_terminal(test_handler, "", 0), nullptr);
    EXPECT_EQ(leave_event_loop, 1);
    EXPECT_TRUE(list_empty(terminals));
    // The driver table is global, so the replaced hook is put back for whatever runs next.
    memory_driver.create_device = memory_driver_ops::create_device;
}

TEST_F(GraphicsTerminal, ClosingAWindowRepaintsOnlyWhatItCovered)
{
    window *dialog = push('D', 0xff0000, {50, 150, 40, 120});
    paint_all();
    EXPECT_EQ(memory_pixel(100, 80), 0xff0000);
    EXPECT_EQ(memory_pixel(10, 10), ROOT_COLOUR);
    // Marks where nothing may be painted again.
    memory_driver_ops::put(10, 10, MARKER);
    memory_driver_ops::put(200, 200, MARKER);
    // One step past the window's last pixel, 149,119: rectangles leave out x2 and y2, so this mark
    // must survive while everything inside turns back to the root's colour.
    memory_driver_ops::put(150, 120, MARKER);
    remove_window(dialog);
    run_bottom_halves();
    EXPECT_EQ(seen, (std::vector<std::string>{"D close", "R redraw 50 150 40 120",
                                              "R paint 50 150 40 120"}));
    for (int y = 40; y < 120; y++)
        for (int x = 50; x < 150; x++) ASSERT_EQ(memory_pixel(x, y), ROOT_COLOUR) << x << "," << y;
    EXPECT_EQ(memory_pixel(10, 10), MARKER);
    EXPECT_EQ(memory_pixel(200, 200), MARKER);
    EXPECT_EQ(memory_pixel(150, 120), MARKER);
    // The narrow clip of the redraw is gone afterwards and the whole device is open again.
    EXPECT_EQ(dev->clip.x2, 320);
    EXPECT_EQ(dev->clip.y2, 240);
}

// Two requests are merged into the rectangle around both: 0..10 and 20..30 across, 0..10 and
// 25..35 down give 0 30 0 35, gaps included. The second run finds nothing, as the first used the
// request up. Opening the terminal queued no redraw either.
TEST_F(GraphicsTerminal, InvalidationsBeforeTheLoopRunsGiveOnePass)
{
    seen.clear();
    rect a = {0, 10, 0, 10}, b = {20, 30, 25, 35};
    invalidate_terminal_rect(dev, &a);
    invalidate_terminal_rect(dev, &b);
    run_bottom_halves();
    EXPECT_EQ(seen, (std::vector<std::string>{"R redraw 0 30 0 35", "R paint 0 30 0 35"}));
    seen.clear();
    run_bottom_halves();
    EXPECT_TRUE(seen.empty());
}

// A lies wholly under B, so nothing of it is visible. Its paint callback is still called once,
// with the clip 0 0 0 0, so callbacks must cope with an empty clip.
TEST_F(GraphicsTerminal, CoveredWindowPaintsOnceWithAnEmptyClip)
{
    push('A', 0x00ff00, {10, 100, 10, 100});
    push('B', 0xff0000, {0, 200, 0, 200});
    paint_all();
    rect inside = {10, 100, 10, 100};
    invalidate_terminal_rect(dev, &inside);
    run_bottom_halves();
    EXPECT_EQ(lines_starting('A'), (std::vector<std::string>{"A redraw 10 100 10 100",
                                                             "A paint 0 0 0 0"}));
    EXPECT_EQ(memory_pixel(50, 50), 0xff0000);
}

TEST_F(GraphicsTerminal, PaintingBelowAWindowGoesAroundIt)
{
    push('A', 0x00ff00, {100, 200, 100, 150});
    paint_all();
    window *root = root_window(term);
    rect before = dev->clip;
    paint_window(root, fill_window, root);
    std::vector<std::string> pieces = seen;
    // Sorted because the order of the four pieces does not matter, just that together they leave
    // out 100..200 by 100..150.
    std::sort(pieces.begin(), pieces.end());
    EXPECT_EQ(pieces, (std::vector<std::string>{"R paint 0 100 100 150", "R paint 0 320 0 100",
                                                "R paint 0 320 150 240", "R paint 200 320 100 150"}));
    EXPECT_EQ(memcmp(&dev->clip, &before, sizeof before), 0);
    EXPECT_EQ(memory_pixel(150, 120), 0x00ff00);
    // Within a narrower clip the pieces are cut to it.
    seen.clear();
    rect saved;
    restrict_clip_area(dev, &saved, 0, 0, 50, 50);
    paint_window(root, fill_window, root);
    current_driver->set_clip_area(dev, &saved);
    // The callback still runs for all four pieces. Just the top strip meets 0..50 by 0..50; the
    // others are painted with nothing in their clip.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "R paint 0 50 0 50"), seen.end());
}

TEST_F(GraphicsTerminal, ShrinkingAWindowRepaintsOnlyTheUncoveredStrip)
{
    window *w = push('W', 0xff0000, {50, 150, 50, 150});
    paint_all();
    memory_driver_ops::put(60, 60, MARKER);     // still covered by the window
    memory_driver_ops::put(10, 10, MARKER);     // the root's, never uncovered
    set_window_rect(w, 50, 50, 100, 150);
    run_bottom_halves();
    for (int y = 50; y < 150; y++)
        for (int x = 100; x < 150; x++) ASSERT_EQ(memory_pixel(x, y), ROOT_COLOUR) << x << "," << y;
    EXPECT_EQ(memory_pixel(60, 60), MARKER);
    EXPECT_EQ(memory_pixel(10, 10), MARKER);
    // The root is told the window's whole old rectangle, but its painting goes around the new one.
    // That is why the mark at 60,60 survives although it lies inside the redraw's clip.
    EXPECT_EQ(lines_starting('R').front(), "R redraw 50 150 50 150");

    // Growing uncovers nothing.
    seen.clear();
    // Nothing is queued, so the larger window does not appear by itself; whoever enlarges a window
    // must have it painted.
    set_window_rect(w, 40, 40, 160, 160);
    run_bottom_halves();
    EXPECT_TRUE(seen.empty());
}

TEST_F(GraphicsTerminal, MovingTheAnchorRepaintsTheWindowAbove)
{
    window *a = push('A', 0x00ff00, {10, 100, 10, 100});
    window *b = push('B', 0xff0000, {50, 60, 50, 60});
    paint_all();
    set_window_position(a, 5, 6);
    run_bottom_halves();
    // The window above the moved anchor gets the whole screen as its clip. The anchor itself and
    // the root are told too, but with empty clips, so they repaint nothing.
    EXPECT_EQ(redraws(), (std::vector<std::string>{"B redraw 0 320 0 240", "A redraw 0 0 0 0",
                                                   "R redraw 0 0 0 0"}));
    EXPECT_EQ(lines_starting('B').back(), "B paint 0 320 0 240");
    seen.clear();
    // Neither call queues a redraw: the first changes nothing, and the second moves the top
    // window, which has no window above it.
    set_window_position(a, 5, 6);
    set_window_position(b, 1, 1);
    run_bottom_halves();
    EXPECT_TRUE(seen.empty());
}

TEST_F(GraphicsTerminal, KeysGoToTheirWindowsWithTheWholeDeviceAsClip)
{
    push('A', 0x00ff00, {10, 100, 10, 100});
    push('B', 0xff0000, {50, 60, 50, 60});
    paint_all();
    // The close request and Ctrl-C go to the root past the windows above it. Ctrl-L is taken by
    // the terminal, hence the empty lists, but with Alt held as well it is an ordinary key; the 6
    // in that line is both flags together.
    struct {
        int key;
        int flags;
        std::vector<std::string> want;
    } cases[] = {
        {KEY_CLOSE_REQUEST, 0,        {"R key -513 0 clip 0 320 0 240"}},
        {KEY_CTRL_C,        0,        {"R key -512 0 clip 0 320 0 240"}},
        {'l',               KBD_CTRL | KBD_ALT, {"B key 108 6 clip 0 320 0 240"}},
        {'x',               0,        {"B key 120 0 clip 0 320 0 240"}},
        {'l',               KBD_CTRL, {}},
        {'L',               KBD_CTRL, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        seen.clear();
        restrict_clip_area(dev, nullptr, 0, 0, 5, 5);
        graphics_keyboard_handler(dev, c.key, c.flags);
        EXPECT_EQ(seen, c.want);
        if (!c.want.empty()) continue;
        // Ctrl-L: everything is repainted, top down, in one pass.
        current_driver->set_clip_area(dev, &dev->size);
        run_bottom_halves();
        EXPECT_EQ(redraws(), (std::vector<std::string>{"B redraw 0 320 0 240", "A redraw 0 320 0 240",
                                                     "R redraw 0 320 0 240"}));
    }
    seen.clear();
    restrict_clip_area(dev, nullptr, 0, 0, 5, 5);
    // The point 7,8 lies outside B's 50..60 square, yet B gets the event: the mouse goes to the
    // top window wherever it points.
    graphics_mouse_handler(dev, 7, 8, 32);
    EXPECT_EQ(seen, std::vector<std::string>{"B mouse 7 8 32 clip 0 320 0 240"});
}

TEST_F(GraphicsTerminal, KeysAreJoinedOnlyForAUtf8Keyboard)
{
    // The second half uses codepage 0 as a keyboard that is not UTF-8, so 0 must not be the UTF-8
    // index.
    ASSERT_NE(utf8_cp_index, 0);
    memory_driver.keyboard_codepage = utf8_cp_index;
    // The first byte gives no event. The second completes the character: 3 * 64 + 41 = 233. With
    // the other codepage each byte is a key of its own, 195 and 169.
    graphics_keyboard_handler(dev, 0xC3, 0);
    graphics_keyboard_handler(dev, 0xA9, 0);
    memory_driver.keyboard_codepage = 0;
    graphics_keyboard_handler(dev, 0xC3, 0);
    graphics_keyboard_handler(dev, 0xA9, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"R start 320 240 3 abc", "R key 233 0 clip 0 320 0 240",
                                              "R key 195 0 clip 0 320 0 240",
                                              "R key 169 0 clip 0 320 0 240"}));
}

TEST_F(GraphicsTerminal, ResizeReachesEveryWindowTopDown)
{
    push('A', 0x00ff00, {10, 100, 10, 100});
    paint_all();
    restrict_clip_area(dev, nullptr, 0, 0, 5, 5);
    // Windows are told at once, without a run of the bottom halves, and the 5 by 5 clip set above
    // is opened to the full device first.
    redraw_all_terminals();
    EXPECT_EQ(seen, (std::vector<std::string>{"A resize 320 240", "R resize 320 240"}));
    EXPECT_EQ(dev->clip.x2, 320);
    EXPECT_EQ(dev->clip.y2, 240);
}

TEST_F(GraphicsTerminal, RestrictClipAreaIntersectsAndSaves)
{
    rect saved = {};
    // The new clip is cut with the old one: 100..400 by 200..300 within 320 by 240 leaves 100..320
    // by 200..240. The result says whether anything is left. The second call shares no column with
    // that, gives 0, and may pass null because it does not want the old clip back.
    EXPECT_EQ(restrict_clip_area(dev, &saved, 100, 200, 400, 300), 1);
    EXPECT_EQ(saved.x2, 320);
    EXPECT_EQ(dev->clip.x1, 100);
    EXPECT_EQ(dev->clip.x2, 320);
    EXPECT_EQ(dev->clip.y1, 200);
    EXPECT_EQ(dev->clip.y2, 240);
    EXPECT_EQ(restrict_clip_area(dev, nullptr, 0, 0, 50, 50), 0);
    EXPECT_FALSE(rect_is_nonempty(dev->clip));
}

TEST_F(GraphicsTerminal, DestroyingWithARedrawQueuedIsClean)
{
    push('A', 0x00ff00, {10, 100, 10, 100});
    rect whole = dev->size;
    invalidate_terminal_rect(dev, &whole);
    // The queued redraw has to go with the terminal; if it stayed queued, the later run would work
    // on a destroyed terminal. Windows close from the top down and the device is released exactly
    // once.
    destroy_terminal(term);
    EXPECT_EQ(seen, (std::vector<std::string>{"R start 320 240 3 abc", "A close", "R close"}));
    EXPECT_EQ(std::count(memory_screen.calls.begin(), memory_screen.calls.end(), "destroy_device"), 1);
    EXPECT_EQ(leave_event_loop, 1);
    seen.clear();
    run_bottom_halves();
    EXPECT_TRUE(seen.empty());
}

// The root window of graphics start-up is a session window: the title and status bars
// in the dialog background, a frame without a document grey; it repaints around a window
// above and closes on Q, Ctrl-C and the display's close request.
TEST_F(GraphicsTerminal, SessionRootShowsItsBarsAndClosesOnItsKeys)
{
    // The fixture's terminal must go first: with it open, the list would never be empty and
    // closing the session window would not end the event loop.
    destroy_terminal(term);
    leave_event_loop = 0;
    int saved_colour = background_color;
    background_color = 0x2040c0;
    init_language();
    first_run = 0;
    unsetenv("WWW_HOME");
    init_dither(196);
    init_fonts();
    init_menu_styles();
    init_view_graphics();
    struct {
        int key;
        bool closes;
    } cases[] = {
        {'x', false}, {'Q', true}, {KEY_CTRL_C, true}, {KEY_CLOSE_REQUEST, true},
    };
    session_init_info info = {0, 0, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        terminal *t = open_first_graphics_terminal(&info, int(sizeof info));
        ASSERT_NE(t, nullptr);
        run_bottom_halves();
        EXPECT_EQ(memory_pixel(0, 0), 0x2040c0);
        EXPECT_EQ(memory_pixel(319, 239), 0x2040c0);
        EXPECT_EQ(memory_pixel(160, 120), 0x808080);
        // A window above: the root repaints around it.
        term = t;
        // push and paint_all work on the fixture's term and dev, so both are pointed at the
        // terminal of this round.
        dev = t->device;
        window *above = push('A', 0xff0000, {10, 20, 100, 110});
        paint_all();
        EXPECT_EQ(memory_pixel(15, 105), 0xff0000);
        EXPECT_EQ(memory_pixel(25, 105), 0x808080);
        remove_window(above);
        run_bottom_halves();
        EXPECT_EQ(memory_pixel(15, 105), 0x808080);
        graphics_keyboard_handler(t->device, c.key, 0);
        run_bottom_halves();
        EXPECT_EQ(list_empty(terminals), c.closes);
        EXPECT_EQ(leave_event_loop, int(c.closes));
        // The key x leaves the terminal open, so it is closed here to give the next round an empty
        // list.
        if (!c.closes) destroy_terminal(t);
        leave_event_loop = 0;
    }
    free_menu_styles();
    shutdown_fonts();
    background_color = saved_colour;
}

}  // namespace
