// tests/support/norfa_on_xvfb.h: the GoogleTest base of checks of norfa -g on an X
// server of the test's own: starting the program on it, waiting for what a screenshot
// shows, reading colours and blocks of them, and ending the program with q.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb_server.h"

class norfa_on_xvfb : public ::testing::Test {
protected:
    static constexpr int BLACK = 0x000000;
    static constexpr int WHITE = 0xFFFFFF;
    static constexpr int DIALOG = 0xE0E0E0;   // the face of the exit question

    // Starts program (norfa -g ...) with args on the server, which starts on the first call.
    void start_on_xvfb(const std::vector<std::string> &args, const std::string &program = "norfa")
    {
        if (x.display < 0) {
            ASSERT_TRUE(x.start("640x480x24")) << "Xvfb did not start";
        }
        mkdir((home.path + "/.norfa").c_str(), 0700);
        norfa = std::make_unique<pty_program>(home.path, args, 80, 24,
                                              std::vector<std::string>{"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11",
                                                                       x11_leak_suppressions()},
                                              program);
    }

    // Shoots the screen until check holds (true) or ms pass (false).
    template <class Check> bool wait_for(Check check, int ms = 20000)
    {
        for (int deadline = pty_clock_ms() + ms; pty_clock_ms() < deadline; usleep(50000)) {
            shot = x.shoot();
            if (shot.width >= 320 && check()) return true;
        }
        return false;
    }
    bool near(int px, int py, int colour) { return channel_distance(shot.pixel(px, py), colour) <= 8; }
    // The window is up: its title bar is not the black of the bare X root.
    bool window_shown() { return !near(2, 2, BLACK) && !near(300, 2, BLACK); }
    bool block_of(int x0, int y0, int w, int h, int colour)
    {
        for (int dy = 0; dy < h; dy++)
            for (int dx = 0; dx < w; dx++)
                if (!near(x0 + dx, y0 + dy, colour)) return false;
        return true;
    }
    // The top left corner of a w x h block of colour in the document's part of the
    // window whose top edge starts it, or false.
    bool find_block(int colour, int w, int h, int *bx, int *by)
    {
        for (int y = 14; y + h < 230; y++)
            for (int x0 = 0; x0 + w <= 310; x0++)
                if (near(x0, y, colour) && !near(x0, y - 1, colour) && block_of(x0, y, w, h, colour)) {
                    *bx = x0;
                    *by = y;
                    return true;
                }
        return false;
    }

    // q, Enter to the exit question; the program ends with status 0.
    void quit()
    {
        ASSERT_TRUE(x.xdotool("mousemove 100 100"));
        ASSERT_TRUE(x.xdotool("key q"));
        ASSERT_TRUE(wait_for([&] { return near(160, 120, DIALOG); }));
        ASSERT_TRUE(x.xdotool("key Return"));
        ASSERT_TRUE(norfa->wait_exit());
        EXPECT_EQ(norfa->status, 0) << norfa->screen;
    }

    temporary_directory home;
    xvfb_server x;
    std::unique_ptr<pty_program> norfa;
    xvfb_server::screenshot shot;
};
