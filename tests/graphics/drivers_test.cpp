// Tests of the driver list: which drivers start in which order, the messages when none
// does, the saved settings a driver starts with and gets back, and the memory driver
// that other graphics tests draw with.
#include "graphics/drivers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/options.h"
#include "graphics/sdl.h"
#include "tests/support/memory_driver.h"

namespace {

// What the fake drivers were started with, in order.
struct fake_start {
    std::string name;
    std::string mode;   // "(null)" for none
    std::string param;
    int codepage;
};
// Filled by fake_init and fake_shutdown and emptied in SetUp; a test that starts drivers twice
// clears starts itself or looks at back().
std::vector<fake_start> starts;
std::vector<std::string> stops;
// What every fake answers when asked for its current mode; null stands for a driver without one.
const char *saved_mode_answer;

graphics_driver fake_a, fake_b, fake_c;

// Finds a record by its name field, so it works only once SetUp has filled the records; an unknown
// name gives null.
graphics_driver *record_of(const char *name)
{
    for (graphics_driver *d : {&fake_a, &fake_b, &fake_c})
        if (!strcmp(d->name, name)) return d;
    return nullptr;
}

// A starts only when its param says so; B always starts (but is never chosen alone);
// C always fails, with a two-line error.
template <char letter> char *fake_init(const char *mode, const char *)
{
    const char name[2] = {letter, 0};
    graphics_driver *d = record_of(name);
    // The strings are copied at the moment of the call, so a test can still check them after
    // shutdown has taken param away.
    starts.push_back({name, mode ? mode : "(null)", d->param ? d->param : "(no buffer)",
                      d->keyboard_codepage});
    if (letter == 'a' && !strcmp(d->param, "start")) return nullptr;
    if (letter == 'b') return nullptr;
    return dup_string(letter == 'c' ? "c broke\nbadly" : "a refused");
}

template <char letter> void fake_shutdown()
{
    stops.push_back(std::string(1, letter));
}

const char *fake_mode()
{
    return saved_mode_answer;
}

// Starts from a zeroed record: param is null until the driver is started, and callbacks other than
// the three set here stay null, so a fake can be started, stopped and asked for its mode but not
// drawn with.
graphics_driver fake_record(const char *name, char *(*init)(const char *, const char *),
                            void (*shutdown)(), int flags)
{
    graphics_driver d = {};
    d.name = name;
    d.init_driver = init;
    d.shutdown_driver = shutdown;
    d.get_driver_mode = fake_mode;
    d.flags = flags;
    return d;
}

// The order here is the order the tests expect in starts and in the messages; the null ends the
// list.
graphics_driver *const fake_list[] = {&fake_a, &fake_b, &fake_c, nullptr};

class DriverList : public ::testing::Test {
protected:
    void SetUp() override
    {
        starts.clear();
        stops.clear();
        saved_mode_answer = nullptr;
        fake_a = fake_record("a", fake_init<'a'>, fake_shutdown<'a'>, 0);
        fake_b = fake_record("b", fake_init<'b'>, fake_shutdown<'b'>, DRIVER_NOT_AUTOMATIC);
        fake_c = fake_record("c", fake_init<'c'>, fake_shutdown<'c'>, 0);
        graphics_drivers = fake_list;
    }
    void TearDown() override
    {
        // Stops whatever driver the test left running, which must come before the check that no
        // record still holds a param buffer.
        shutdown_graphics();
        for (graphics_driver *d : {&fake_a, &fake_b, &fake_c}) EXPECT_EQ(d->param, nullptr);
        // Drops the saved driver options, so that a mode or parameter set by one test does not
        // reach the next.
        free_option_state();
        graphics_drivers = original;
    }
    // The message init_graphics returns, "" for success.
    static std::string start(const char *name, const char *mode = "")
    {
        char *message = init_graphics(name, mode, "");
        std::string text = message ? message : "";
        if (message) mem_free(message);
        return text;
    }
    // Initialised when the fixture is constructed, before SetUp installs fake_list, so it holds
    // the compiled list that TearDown puts back.
    graphics_driver *const *original = graphics_drivers;
};

TEST_F(DriverList, WithoutANameEveryAutomaticDriverIsTriedInOrder)
{
    // b is missing because of DRIVER_NOT_AUTOMATIC. Nothing is put between one driver's error and
    // the next driver's name, hence "a refusedc:".
    EXPECT_EQ(start(nullptr),
              "Could not initialize any graphics driver. Tried the following drivers:\n"
              "a:\na refusedc:\nc broke\nbadly");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].name, "a");
    EXPECT_EQ(starts[1].name, "c");
    EXPECT_EQ(graphics_active, 0);
    EXPECT_EQ(current_driver, nullptr);

    // The first that starts wins; those after it are not tried.
    starts.clear();
    driver_options *saved = driver_options_for("a");
    // The options own the parameter string, so the old one is released before a heap copy replaces
    // it.
    mem_free(saved->parameter);
    saved->parameter = dup_string("start");
    EXPECT_EQ(start(""), "");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(current_driver, &fake_a);
    EXPECT_EQ(graphics_active, 1);
    EXPECT_STREQ(fake_a.param, "start");
}

TEST_F(DriverList, ANamedDriverIsTriedAloneIgnoringCase)
{
    // Being named is enough to start b, although the automatic search passes over it.
    EXPECT_EQ(start("B"), "");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(current_driver, &fake_b);
    shutdown_graphics();
    EXPECT_EQ(stops, std::vector<std::string>{"b"});
    EXPECT_EQ(graphics_active, 0);

    EXPECT_EQ(start("c"), "Could not initialize graphics driver c:\nc broke\nbadly");
    // The list of supported drivers includes b, which only a name can start.
    EXPECT_EQ(start("foo"), "Unknown graphics driver foo.\n"
                            "The following graphics drivers are supported:\na, b, c\n");
}

TEST_F(DriverList, SavedSettingsReachTheDriver)
{
    driver_options *saved = driver_options_for("b");
    saved->mode = dup_string("640x480");
    mem_free(saved->parameter);
    // Longer than the driver's buffer: of the 1500 characters the first 1023 arrive, and the start
    // still succeeds.
    std::string long_param(1500, 'p');
    saved->parameter = dup_string(long_param.c_str());
    saved->keyboard_codepage = 7;

    EXPECT_EQ(start("b"), "");
    EXPECT_EQ(starts.back().mode, "640x480");
    EXPECT_EQ(starts.back().param, std::string(1023, 'p'));
    EXPECT_EQ(starts.back().codepage, 7);
    shutdown_graphics();

    // A mode given by the caller wins over the saved 640x480; the empty one above let the saved
    // mode through.
    EXPECT_EQ(start("b", "320x240"), "");
    EXPECT_EQ(starts.back().mode, "320x240");
}

TEST_F(DriverList, SettingsAreSavedBack)
{
    EXPECT_EQ(start("b"), "");
    driver_options *saved = driver_options_for("b");
    EXPECT_EQ(saved->never_set, 1);
    // Changes the running driver's own buffer, so the saved copy can only change through
    // save_graphics_driver_settings.
    copy_bounded(fake_b.param, "sh -c %", GRAPHICS_PARAM_SIZE);
    fake_b.keyboard_codepage = 3;
    saved_mode_answer = "800x600";
    save_graphics_driver_settings();
    EXPECT_EQ(saved->never_set, 0);
    EXPECT_STREQ(saved->parameter, "sh -c %");
    EXPECT_STREQ(saved->mode, "800x600");
    EXPECT_EQ(saved->keyboard_codepage, 3);

    // A driver without a mode clears the saved 800x600 instead of leaving it in place.
    saved_mode_answer = nullptr;
    save_graphics_driver_settings();
    EXPECT_EQ(saved->mode, nullptr);
}

TEST_F(DriverList, TextModeHasNothingToStopOrSave)
{
    // With no driver running, both calls must return without calling a driver or creating an
    // options entry.
    shutdown_graphics();
    save_graphics_driver_settings();
    EXPECT_TRUE(stops.empty());
    EXPECT_TRUE(list_empty(driver_options_list));
}

TEST(CompiledDrivers, SdlIsTheOneDriver)
{
    ASSERT_NE(graphics_drivers[0], nullptr);
    EXPECT_STREQ(graphics_drivers[0]->name, "sdl");
    EXPECT_EQ(graphics_drivers[1], nullptr);
    char *message = init_graphics("foo", "", "");
    EXPECT_STREQ(message, "Unknown graphics driver foo.\nThe following graphics drivers are supported:\nsdl\n");
    mem_free(message);

    // SDL's dummy video driver lets the real driver start on a machine without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    message = init_graphics("SDL", "", "");
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(current_driver, &sdl_driver);
    shutdown_graphics();
    free_option_state();
}

TEST(MemoryDriver, DrawsAndLogs)
{
    // The same drawing at four bytes a pixel (196) and at two (130); memory_pixel gives 24-bit
    // colours for both, while the log holds display colours.
    for (int depth : {196, 130}) {
        SCOPED_TRACE(depth);
        start_memory_driver(depth);
        graphics_device *dev = current_driver->create_device();
        int green = current_driver->get_color(0x00FF00);
        current_driver->fill_area(dev, 0, 0, 10, 10, green);
        // Left, right, top, bottom, with the right edge excluded: of the line drawn below only
        // columns 2 and 3 appear.
        rect clip = {2, 4, 0, 240};
        current_driver->set_clip_area(dev, &clip);
        current_driver->draw_hline(dev, 0, 20, 320, current_driver->get_color(0xFFFFFF));
        bitmap b = {};
        b.x = 2;
        b.y = 1;
        // Needs the size set above and supplies data and skip, which the memset relies on.
        current_driver->create_bitmap(&b);
        // All bits set is white in either layout, so no colour conversion is needed.
        memset(b.data, 0xFF, size_t(b.skip));
        current_driver->commit_bitmap(&b);
        // Covers columns 3 and 4; the clip area still holds, so column 4 stays black.
        current_driver->draw_bitmap(dev, &b, 3, 30);
        current_driver->free_bitmap(&b);
        EXPECT_EQ(memory_pixel(9, 9), 0x00FF00);
        EXPECT_EQ(memory_pixel(10, 9), 0);
        EXPECT_EQ(memory_pixel(3, 20), 0xFFFFFF);
        EXPECT_EQ(memory_pixel(4, 20), 0);
        // At depth 196 the memset also filled the fourth, unused byte of the pixel, so only the
        // colour bits are compared.
        EXPECT_EQ(memory_pixel(3, 30) & 0xFFFFFF, 0xFFFFFF);
        EXPECT_EQ(memory_pixel(4, 30), 0);
        current_driver->destroy_device(dev);
        // Calls are logged with the arguments as given, before clipping: the line keeps 0 to 320.
        // Green is 0x07e0 at depth 130, six bits above five of blue. get_color, commit_bitmap and
        // free_bitmap leave no entry.
        std::vector<std::string> want = {
            "init_driver", "create_device", "fill_area 0 0 10 10 " + std::string(depth == 196 ? "0x00ff00" : "0x0007e0"),
            "set_clip_area 2 4 0 240", "draw_hline 0 20 320 " + std::string(depth == 196 ? "0xffffff" : "0x00ffff"),
            "create_bitmap 2 1", "draw_bitmap 3 30 2 1", "destroy_device",
        };
        EXPECT_EQ(memory_screen.calls, want);
        stop_memory_driver();
    }
}

}  // namespace
