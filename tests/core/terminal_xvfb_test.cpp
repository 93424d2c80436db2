// Tests of the graphics terminal of norfa -g on a real X server: its session window shows
// the status line in the background colour and an empty frame in grey, and Q, Ctrl-C,
// SIGTERM and SIGHUP each end the program cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_state.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(GraphicsTerminalOnX, ShowsTheBackgroundAndEnds)
{
    struct {
        const char *name;
        const char *keys;    // sent with xdotool, or NULL
        int signal_number;   // sent instead of keys
    } ways[] = {
        {"Q",       "key Q",      0},
        {"Ctrl-C",  "key ctrl+c", 0},
        {"SIGTERM", nullptr,      SIGTERM},
        {"SIGHUP",  nullptr,      SIGHUP},
    };
    const int colour = 0x2040c0;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        xvfb_server x;
        ASSERT_TRUE(x.start("640x480x24")) << "Xvfb did not start";
        temporary_directory home;
        // Not a first start: no welcome box takes the keys.
        mkdir((home.path + "/.norfa").c_str(), 0700);
        pty_program norfa(home.path, {"-g", "-background-color", "0x2040c0"}, 80, 24,
                          {"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11",
                           x11_leak_suppressions()});
        xvfb_server::screenshot shot;
        for (int deadline = pty_clock_ms() + 15000; pty_clock_ms() < deadline; usleep(50000)) {
            shot = x.shoot();
            if (shot.width > 320 && channel_distance(shot.pixel(319, 239), colour) <= 8) break;
        }
        ASSERT_EQ(shot.width, 640);
        // Without a page: the frame between the bars is grey, the empty status line the
        // dialog background.
        int off = 0;
        for (int y = 16; y < 240; y++)
            for (int px = 0; px < 320; px++)
                off += channel_distance(shot.pixel(px, y), y < 224 ? 0x808080 : colour) > 8;
        EXPECT_EQ(off, 0);
        EXPECT_EQ(shot.pixel(320, 0), 0);
        if (way.keys) {
            // No window manager: the pointer on the window gives it the keys.
            ASSERT_TRUE(x.xdotool("mousemove 100 100"));
            ASSERT_TRUE(x.xdotool(way.keys));
        } else {
            ASSERT_TRUE(wait_until_catching(norfa.pid, way.signal_number));
            kill(norfa.pid, way.signal_number);
        }
        ASSERT_TRUE(norfa.wait_exit());
        EXPECT_EQ(norfa.status, 0) << norfa.screen;
    }
}

}  // namespace
