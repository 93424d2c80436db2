// Tests of the SDL driver on a real X server: norfa -g shows its surface and ends on Q
// and SIGTERM, and keys and clicks sent to the window arrive as key codes and mouse
// events.
#include "graphics/sdl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/options.h"
#include "tests/support/pty_program.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_state.h"
#include "tests/support/xvfb_server.h"

// libX11 keeps a few strings of its locale set-up for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libX11.so\n";
}

namespace {

class SdlOnXvfb : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { ASSERT_TRUE(x.start(GetParam())) << "Xvfb did not start"; }

    std::unique_ptr<pty_program> start_norfa(const std::vector<std::string> &args)
    {
        // Not a first start: no welcome box takes the keys.
        mkdir((home.path + "/.norfa").c_str(), 0700);
        return std::make_unique<pty_program>(
            home.path, args, 80, 24,
            std::vector<std::string>{"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11",
                                     x11_leak_suppressions()});
    }

    // Waits until the pixel at (x, y) is near colour; the last screenshot.
    xvfb_server::screenshot wait_for_pixel(int px, int py, int colour)
    {
        xvfb_server::screenshot shot;
        for (int deadline = pty_clock_ms() + 15000; pty_clock_ms() < deadline; usleep(50000)) {
            shot = x.shoot();
            if (shot.width > px && channel_distance(shot.pixel(px, py), colour) <= 8) break;
        }
        return shot;
    }

    temporary_directory home;
    xvfb_server x;
};

TEST_P(SdlOnXvfb, ShowsTheBarsAndEndsOnQ)
{
    auto norfa = start_norfa({"-g", "-background-color", "0x00c000"});
    xvfb_server::screenshot shot = wait_for_pixel(160, 239, 0x00c000);
    ASSERT_EQ(shot.width, 640);
    // The empty status line in the dialog background, the frame without a page grey.
    int off = 0;
    for (int y = 16; y < 240; y++)
        for (int x = 0; x < 320; x++) off += channel_distance(shot.pixel(x, y), y < 224 ? 0x808080 : 0x00c000) > 8;
    EXPECT_EQ(off, 0);
    EXPECT_EQ(shot.pixel(320, 0), 0);
    EXPECT_EQ(shot.pixel(0, 240), 0);

    // No window manager: the pointer on the window gives it the keys.
    ASSERT_TRUE(x.xdotool("mousemove 100 100"));
    ASSERT_TRUE(x.xdotool("key Q"));
    ASSERT_TRUE(norfa->wait_exit());
    EXPECT_EQ(norfa->status, 0) << norfa->screen;
}

TEST_P(SdlOnXvfb, EndsOnSigterm)
{
    auto norfa = start_norfa({"-g"});
    ASSERT_TRUE(wait_until_catching(norfa->pid, SIGTERM));
    kill(norfa->pid, SIGTERM);
    ASSERT_TRUE(norfa->wait_exit());
    EXPECT_EQ(norfa->status, 0) << norfa->screen;
}

INSTANTIATE_TEST_SUITE_P(Depths, SdlOnXvfb, ::testing::Values("640x480x16", "640x480x24"),
                         [](const auto &info) { return std::string(info.index ? "Bits24" : "Bits16"); });

// The driver in this process on the X server: what xdotool sends arrives through the
// poll as the system's key codes and mouse events.
struct probe_event {
    char kind;
    int a, b, c;
    bool operator==(const probe_event &) const = default;
};
std::vector<probe_event> probed;

TEST(SdlProbe, KeysClicksAndWheel)
{
    xvfb_server x;
    ASSERT_TRUE(x.start("640x480x16"));
    x.use_for_sdl();
    char *message = init_graphics("sdl", "", "");
    ASSERT_EQ(message, nullptr) << message;
    EXPECT_EQ(sdl_driver.depth, 130);
    graphics_device *dev = sdl_driver.create_device();
    ASSERT_NE(dev, nullptr);
    dev->keyboard = [](graphics_device *, int key, int flags) { probed.push_back({'k', key, flags, 0}); };
    // Moves without a button come with every pointer move of xdotool: left out.
    dev->mouse = [](graphics_device *, int px, int py, int b) {
        if (b != 48) probed.push_back({'m', px, py, b});
    };
    ASSERT_TRUE(x.xdotool("mousemove 50 60"));
    ASSERT_TRUE(x.xdotool("key alt+a"));
    ASSERT_TRUE(x.xdotool("click 1"));
    ASSERT_TRUE(x.xdotool("click 4"));
    ASSERT_TRUE(x.xdotool("key ctrl+l"));
    std::vector<probe_event> want = {
        {'k', '$', 0, 0}, {'m', 50, 60, 0}, {'m', 50, 60, 16}, {'m', 50, 60, 8}, {'k', 'l', 2, 0},
    };
    for (int deadline = pty_clock_ms() + 10000; pty_clock_ms() < deadline && probed.size() < want.size();
         usleep(10000))
        sdl_handle_events();
    EXPECT_EQ(probed, want);
    sdl_driver.destroy_device(dev);
    shutdown_graphics();
    free_option_state();
}

}  // namespace
