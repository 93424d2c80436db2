// The menus and dialogs of norfa -g on a real X server: Escape shows the bar with "File"
// reversed, Down opens File, "Go to URL" loads what xdotool typed from a routed peer, a
// press on "View" opens its menu and one below closes the menus, and 'q' asks "Exit
// Norfa" in a centred box whose Return ends the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb_server.h"

// libX11 keeps a few strings of its locale set-up for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libX11.so\n";
}

namespace {

constexpr int BLACK = 0x000000;
constexpr int DIALOG = 0xE0E0E0;

class MenusOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.start("640x480x24")) << "Xvfb did not start";
        mkdir((home.path + "/.norfa").c_str(), 0700);
        norfa = std::make_unique<pty_program>(home.path, std::vector<std::string>{"-g"}, 80, 24,
                                              std::vector<std::string>{"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11",
                                                                       x11_leak_suppressions()});
        // The status line shows once the session window stands.
        ASSERT_TRUE(wait_for([](const xvfb_server::screenshot &s) {
            return channel_distance(s.pixel(319, 239), DIALOG) <= 8;
        }));
        ASSERT_TRUE(x.xdotool("mousemove 100 100"));
    }

    template <class Check> bool wait_for(Check check)
    {
        for (int deadline = pty_clock_ms() + 15000; pty_clock_ms() < deadline; usleep(50000)) {
            shot = x.shoot();
            if (shot.width >= 320 && check(shot)) return true;
        }
        return false;
    }
    bool near(int px, int py, int colour) { return channel_distance(shot.pixel(px, py), colour) <= 8; }
    bool bar_entry_reversed(int px)
    {
        return wait_for([&](const xvfb_server::screenshot &) { return near(px, 0, BLACK) && near(8, 0, DIALOG); });
    }

    routed_peer peer{[](int fd, const std::string &) {
        return reply(fd, "200 OK", "Content-Type: text/html\r\n", "<title>typed</title><p>typed page</p>");
    }};
    temporary_directory home;
    xvfb_server x;
    std::unique_ptr<pty_program> norfa;
    xvfb_server::screenshot shot;
};

TEST_F(MenusOnXvfb, BarMenusGoToUrlAndExit)
{
    ASSERT_TRUE(x.xdotool("key Escape"));
    ASSERT_TRUE(bar_entry_reversed(20));
    // The bar is one font size high: the frame's grey starts under it.
    EXPECT_FALSE(near(8, 16, DIALOG));
    // The entry "View" starts where the reversed "File" ends: the first column whose
    // top and bottom rows are both background again (no letter reaches both).
    int view = 17;
    while (view < 320 && !(near(view, 0, DIALOG) && near(view, 15, DIALOG))) view++;
    ASSERT_LT(view, 200);

    ASSERT_TRUE(x.xdotool("key Down"));
    // File's menu: its frame line 3 pixels in from its left edge at 16.
    ASSERT_TRUE(wait_for([&](const xvfb_server::screenshot &) { return near(19, 120, BLACK) && near(17, 120, DIALOG); }));
    ASSERT_TRUE(x.xdotool("key Escape"));

    // A press on "View" opens its menu; one below the menus closes them.
    ASSERT_TRUE(x.xdotool("key Escape"));
    ASSERT_TRUE(bar_entry_reversed(20));
    ASSERT_TRUE(x.xdotool("mousemove " + std::to_string(view + 20) + " 8 click 1"));
    ASSERT_TRUE(bar_entry_reversed(view + 4));
    ASSERT_TRUE(wait_for([&](const xvfb_server::screenshot &) { return near(view + 3, 40, BLACK); }));
    ASSERT_TRUE(x.xdotool("mousemove 300 230 click 1"));
    ASSERT_TRUE(wait_for([&](const xvfb_server::screenshot &) { return !near(view + 4, 0, BLACK); }));
    ASSERT_TRUE(x.xdotool("mousemove 100 100"));

    ASSERT_TRUE(x.xdotool("key g"));
    ASSERT_TRUE(wait_for([&](const xvfb_server::screenshot &) { return near(160, 120, DIALOG); }));
    // The driver's key table gives ':' for Alt and ';' (Shift and ';' is '~').
    std::string address = peer.url("typed.html");
    for (size_t start = 0; start < address.size();) {
        size_t colon = address.find(':', start);
        std::string piece = address.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!piece.empty()) {
            ASSERT_TRUE(x.xdotool("type --delay 20 '" + piece + "'"));
        }
        if (colon == std::string::npos) break;
        ASSERT_TRUE(x.xdotool("key alt+semicolon"));
        start = colon + 1;
    }
    ASSERT_TRUE(x.xdotool("key Return"));
    bool requested = false;
    for (int deadline = pty_clock_ms() + 15000; pty_clock_ms() < deadline && !requested; usleep(50000))
        for (const std::string &r : peer.requests_seen()) requested |= path_of(r) == "/typed.html";
    EXPECT_TRUE(requested);

    ASSERT_TRUE(x.xdotool("key q"));
    ASSERT_TRUE(wait_for([&](const xvfb_server::screenshot &) { return near(160, 120, DIALOG); }));
    // The box is centred: its background row through the middle is symmetric.
    int left = 160, right = 160;
    while (left > 0 && !near(left - 1, 120, BLACK)) left--;
    while (right < 319 && !near(right + 1, 120, BLACK)) right++;
    EXPECT_LE(std::abs((left + right) / 2 - 160), 2) << left << " " << right;
    ASSERT_TRUE(x.xdotool("key Return"));
    ASSERT_TRUE(norfa->wait_exit());
    EXPECT_EQ(norfa->status, 0) << norfa->screen;
}

}  // namespace
