// norfa -g on a 320x240 X server of the test's own, driven with xdotool and read back
// with screenshots: a long page with its title bar, thumb and status line; wheel notches
// and keys whose screens equal a complete repaint (Ctrl-L); the Alt layer of the keys;
// links followed by click and by keys against a routed peer, going back through " <- ";
// Tab through three frames; and a menu font that leaves the page no room.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_state.h"
#include "tests/support/xvfb_server.h"

// libX11 keeps a few strings of its locale set-up for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libX11.so\n";
}

namespace {

constexpr int BAR_BLUE = 0x0000ff;
constexpr int AREA_GREY = 0xc0c0c0;
// The thumb's column inside the vertical bar.
constexpr int THUMB_X = 320 - 12 + 5;

class GraphicsViewOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.start("320x240x24")) << "Xvfb did not start";
        // Not a first start: no welcome box takes the keys.
        mkdir((home.path + "/.norfa").c_str(), 0700);
    }

    void start_norfa(std::vector<std::string> args)
    {
        const std::vector<std::string> colours = {"-scroll-bar-bar-color",   "0x0000ff", "-scroll-bar-area-color",
                                                  "0xc0c0c0",                "-scroll-bar-frame-color", "0x000000"};
        args.insert(args.begin() + 1, colours.begin(), colours.end());
        norfa = std::make_unique<pty_program>(home.path, args, 80, 24,
                                              std::vector<std::string>{"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11",
                                                                       x11_leak_suppressions()});
    }

    std::string write_page(const std::string &name, const std::string &html)
    {
        std::string path = home.path + "/" + name;
        std::ofstream(path) << html;
        return "file://" + path;
    }

    // The page has arrived: the frame shows the page's grey and the status line no text.
    static bool loaded(const xvfb_server::screenshot &s)
    {
        return count_colour(s, 0, 16, 300, 200, 0xc0c0c0) > 5000 && count_colour(s, 0, 224, 320, 240, 0x000000) == 0;
    }

    // A screenshot once two in a row agree (the program is done drawing).
    xvfb_server::screenshot settled()
    {
        xvfb_server::screenshot last = x.shoot(), now;
        for (int tries = 0; tries < 100; tries++) {
            usleep(60000);
            now = x.shoot();
            if (now.width == last.width && now.rgb == last.rgb) return now;
            last = now;
        }
        return now;
    }

    // Waits until check holds for a settled screenshot; that screenshot.
    template <class F>
    xvfb_server::screenshot wait_until(F check)
    {
        xvfb_server::screenshot shot;
        for (int deadline = pty_clock_ms() + 15000; pty_clock_ms() < deadline; usleep(100000)) {
            shot = settled();
            if (shot.width == 320 && check(shot)) break;
        }
        return shot;
    }

    // The rows of the vertical bar's thumb, [first, last], or {-1, -1}.
    static std::pair<int, int> thumb_rows(const xvfb_server::screenshot &shot)
    {
        int first = -1, last = -1;
        for (int y = 16; y < 224; y++) {
            if (shot.pixel(THUMB_X, y) != BAR_BLUE) continue;
            if (first < 0) first = y;
            last = y;
        }
        return {first, last};
    }

    static int count_colour(const xvfb_server::screenshot &shot, int x1, int y1, int x2, int y2, int colour)
    {
        int n = 0;
        for (int y = y1; y < y2; y++)
            for (int px = x1; px < x2; px++) n += channel_distance(shot.pixel(px, y), colour) <= 8;
        return n;
    }

    // The same above the status line.
    static bool same_page(const xvfb_server::screenshot &s, const xvfb_server::screenshot &t)
    {
        size_t page = size_t(224) * 320 * 3;
        return s.rgb.size() == t.rgb.size() && s.rgb.size() >= page &&
               std::equal(s.rgb.begin(), s.rgb.begin() + long(page), t.rgb.begin());
    }
    // Pixels near black (text and the field's underscores, antialiased).
    static int count_dark(const xvfb_server::screenshot &shot, int x1, int y1, int x2, int y2)
    {
        int n = 0;
        for (int y = y1; y < y2; y++)
            for (int px = x1; px < x2; px++) n += channel_distance(shot.pixel(px, y), 0) < 0x60;
        return n;
    }
    bool key(const std::string &keys) { return x.xdotool("key " + keys); }
    // The screenshot after the action equals the one after a complete repaint.
    xvfb_server::screenshot step_equals_repaint(const std::string &what, const std::string &command)
    {
        SCOPED_TRACE(what);
        EXPECT_TRUE(x.xdotool(command));
        xvfb_server::screenshot after = settled();
        EXPECT_TRUE(key("ctrl+l"));
        xvfb_server::screenshot repainted = settled();
        EXPECT_TRUE(after.rgb == repainted.rgb);
        return after;
    }

    void quit()
    {
        EXPECT_TRUE(key("Q"));
        ASSERT_TRUE(norfa->wait_exit());
        EXPECT_EQ(norfa->status, 0) << norfa->screen;
    }

    temporary_directory home;
    xvfb_server x;
    std::unique_ptr<pty_program> norfa;
};

TEST_F(GraphicsViewOnX, LongPageScrollsAsARepaintWouldDrawIt)
{
    start_norfa({"-g", "file:///usr/share/doc/python3.11/html/library/os.html"});
    // The page is there when its text darkens the frame and the thumb stands at the top.
    xvfb_server::screenshot shot = wait_until([](const auto &s) {
        return loaded(s) && thumb_rows(s).first == 18 && count_colour(s, 0, 16, 300, 200, 0x000000) > 200;
    });
    ASSERT_EQ(thumb_rows(shot).first, 18);
    // " <- " at the left of the title bar and the title right of it.
    EXPECT_GT(count_colour(shot, 0, 0, 24, 16, 0x000000), 5);
    EXPECT_GT(count_colour(shot, 40, 0, 300, 16, 0x000000), 50);
    // The status line: the dialog background below the page, no text once it arrived.
    EXPECT_EQ(count_colour(shot, 0, 224, 320, 240, 0xe0e0e0), 320 * 16);
    ASSERT_TRUE(x.xdotool("mousemove 150 120"));

    int previous = thumb_rows(shot).first;
    const std::pair<const char *, const char *> steps[] = {
        {"wheel", "click 5"}, {"wheel", "click 5"}, {"wheel", "click 5"},
        {"space", "key space"}, {"next", "key Next"}, {"wheel up", "click 4"},
    };
    for (const auto &[name, command] : steps) {
        xvfb_server::screenshot after = step_equals_repaint(name, command);
        int first = thumb_rows(after).first;
        if (std::string(name) == "wheel up") EXPECT_LE(first, previous);
        else EXPECT_GE(first, previous);
        previous = first;
    }
    xvfb_server::screenshot end = step_equals_repaint("end", "key End");
    auto [first, last] = thumb_rows(end);
    EXPECT_GT(first, 18);
    // The thumb ends at the end of the track: one area row, then the frame.
    EXPECT_EQ(end.pixel(THUMB_X, last + 1), AREA_GREY);
    EXPECT_EQ(end.pixel(THUMB_X, last + 2), 0x000000);
    xvfb_server::screenshot home_shot = step_equals_repaint("home", "key Home");
    EXPECT_EQ(thumb_rows(home_shot).first, 18);
    EXPECT_TRUE(home_shot.rgb == shot.rgb);

    quit();
}

TEST_F(GraphicsViewOnX, NarrowPageIgnoresTheRightKey)
{
    start_norfa({"-g", write_page("narrow.html", "<title>Narrow</title><p>Short words only.</p>")});
    xvfb_server::screenshot shot =
        wait_until([](const auto &s) { return loaded(s) && count_colour(s, 0, 16, 300, 100, 0x000000) > 30; });
    ASSERT_TRUE(x.xdotool("mousemove 150 120"));
    for (const char *k : {"greater", "period", "bracketright", "Next", "space"}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(key(k));
        EXPECT_TRUE(settled().rgb == shot.rgb);
    }
    quit();
}

// With Alt, End, Home, Next and Prior stand for Next, Prior, Delete and Insert; Alt+K and
// Alt+J for ']' and '[', which move a wide PRE 64 pixels and back.
TEST_F(GraphicsViewOnX, AltLayerOfTheKeys)
{
    std::string wide = "<pre>" + std::string(250, 'W') + "\n";
    for (int i = 0; i < 300; i++) wide += "row " + std::to_string(i) + "\n";
    start_norfa({"-g", write_page("wide.html", "<title>Wide</title>" + wide + "</pre>")});
    xvfb_server::screenshot top =
        wait_until([](const auto &s) { return loaded(s) && count_colour(s, 0, 16, 300, 100, 0x000000) > 100; });
    ASSERT_TRUE(x.xdotool("mousemove 150 120"));
    struct {
        const char *alt;
        const char *plain;
    } pairs[] = {
        {"alt+End", "Next"}, {"alt+Home", "Prior"}, {"alt+Next", "space"}, {"alt+Prior", "ctrl+p"},
    };
    // From a place in the middle so that every move can move.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(key("Next"));
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.alt);
        xvfb_server::screenshot start = settled();
        ASSERT_TRUE(key(p.alt));
        xvfb_server::screenshot with_alt = settled();
        EXPECT_FALSE(with_alt.rgb == start.rgb);
        // Back to where it was, then the plain key.
        ASSERT_TRUE(key("Home"));
        for (int i = 0; i < 3; i++) ASSERT_TRUE(key("Next"));
        EXPECT_TRUE(settled().rgb == start.rgb);
        ASSERT_TRUE(key(p.plain));
        EXPECT_TRUE(settled().rgb == with_alt.rgb);
        ASSERT_TRUE(key("Home"));
        for (int i = 0; i < 3; i++) ASSERT_TRUE(key("Next"));
    }
    ASSERT_TRUE(key("Home"));
    EXPECT_TRUE(settled().rgb == top.rgb);
    ASSERT_TRUE(key("alt+k"));
    xvfb_server::screenshot right = settled();
    EXPECT_FALSE(right.rgb == top.rgb);
    ASSERT_TRUE(key("alt+j"));
    EXPECT_TRUE(settled().rgb == top.rgb);
    quit();
}

struct page_peer {
    std::string a = "<title>Page A</title><p><a href=\"b.html\">to b to b to b</a></p><p>plain text of a</p>";
    std::string b = "<title>Page B</title><p>this is b, which has more words</p>";
    std::string form = "<title>Form</title><pre>first line\nsecond line\n</pre>"
                       "<form action=\"/s\"><p><input name=q size=20></p></form>";
    routed_peer peer{[this](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/a.html") return reply(fd, "200 OK", "Content-Type: text/html\r\n", a);
        if (path == "/b.html") return reply(fd, "200 OK", "Content-Type: text/html\r\n", b);
        if (path == "/form.html") return reply(fd, "200 OK", "Content-Type: text/html\r\n", form);
        if (path.rfind("/s?", 0) == 0) return reply(fd, "200 OK", "Content-Type: text/html\r\n", b);
        return reply(fd, "404 Not Found", "Content-Type: text/html\r\n", "gone");
    }};
    size_t count(const std::string &path)
    {
        size_t n = 0;
        for (const std::string &r : peer.requests_seen()) n += path_of(r) == path;
        return n;
    }
};

TEST_F(GraphicsViewOnX, ClickFollowsALinkAndTheBackAreaGoesBack)
{
    page_peer pages;
    start_norfa({"-g", pages.peer.url("a.html")});
    xvfb_server::screenshot a =
        wait_until([](const auto &s) { return loaded(s) && count_colour(s, 0, 16, 300, 100, 0x0000ff) > 20; });
    // The link's blue text: click in its middle.
    int sx = 0, sy = 0, n = 0;
    for (int y = 16; y < 100; y++)
        for (int px = 0; px < 300; px++)
            if (a.pixel(px, y) == 0x0000ff) sx += px, sy += y, n++;
    ASSERT_GT(n, 0);
    ASSERT_TRUE(x.xdotool("mousemove " + std::to_string(sx / n) + " " + std::to_string(sy / n) + " click 1"));
    xvfb_server::screenshot b = wait_until([&](const auto &s) { return pages.count("/b.html") == 1 && !(s.rgb == a.rgb); });
    EXPECT_EQ(pages.count("/b.html"), 1u);
    EXPECT_FALSE(b.rgb == a.rgb);
    // Every request names the graphics driver in its User-Agent.
    for (const std::string &r : pages.peer.requests_seen()) EXPECT_NE(r.find("; sdl)\r\n"), std::string::npos) << r;
    // " <- " shows a again from the cache, with the clicked link current: the status line
    // names it.
    ASSERT_TRUE(x.xdotool("mousemove 5 5 click 1"));
    xvfb_server::screenshot back = wait_until([&](const auto &s) { return same_page(s, a); });
    EXPECT_TRUE(same_page(back, a));
    EXPECT_EQ(pages.count("/a.html"), 1u);
    // Down highlights the link, Enter follows it.
    ASSERT_TRUE(x.xdotool("mousemove 150 200"));
    ASSERT_TRUE(key("Home"));
    ASSERT_TRUE(key("Down"));
    xvfb_server::screenshot highlighted = settled();
    EXPECT_FALSE(highlighted.rgb == a.rgb);
    ASSERT_TRUE(key("Return"));
    xvfb_server::screenshot b_again = wait_until([&](const auto &s) { return same_page(s, b); });
    EXPECT_TRUE(same_page(b_again, b));
    // Backspace goes back too.
    ASSERT_TRUE(key("BackSpace"));
    // a as it was left: its link highlighted.
    EXPECT_TRUE(same_page(wait_until([&](const auto &s) { return same_page(s, highlighted); }), highlighted));
    quit();
}

// Three frames of one link each: Tab highlights the first frame's link, then moves on
// to the next frame, whose link the next Tab highlights; after the third it wraps.
TEST_F(GraphicsViewOnX, TabCyclesThroughThreeFrames)
{
    for (int i = 1; i <= 3; i++)
        write_page("f" + std::to_string(i) + ".html", "<p><a href=\"x" + std::to_string(i) + ".html\">link " +
                                                          std::to_string(i) + " link</a></p>");
    start_norfa({"-g", write_page("frames.html", "<frameset cols=\"*,*,*\"><frame src=\"f1.html\">"
                                                 "<frame src=\"f2.html\"><frame src=\"f3.html\"></frameset>")});
    xvfb_server::screenshot base = wait_until([](const auto &s) {
        return count_colour(s, 0, 16, 106, 100, 0x0000ff) > 10 && count_colour(s, 107, 16, 213, 100, 0x0000ff) > 10 &&
               count_colour(s, 214, 16, 320, 100, 0x0000ff) > 10;
    });
    // The pointer in the first frame: a pointer over another frame would take the focus there.
    ASSERT_TRUE(x.xdotool("mousemove 50 200"));
    auto highlighted_frame = [&](const xvfb_server::screenshot &s) {
        int found = 0;
        for (int f = 0; f < 3; f++) {
            int x1 = f * 107, x2 = std::min(320, x1 + 106);
            if (count_colour(s, x1, 16, x2, 100, 0x0000ff) > count_colour(base, x1, 16, x2, 100, 0x0000ff) + 40)
                found = found ? -1 : f + 1;
        }
        return found;
    };
    std::vector<int> seen;
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(key("Tab"));
        seen.push_back(highlighted_frame(settled()));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 2, 0, 3, 1}));
    quit();
}

// A menu font as tall as the screen leaves the page 0 pixels; nothing breaks, and Q,
// Ctrl-C and SIGTERM end the program with 0.
TEST_F(GraphicsViewOnX, HugeMenuFontHarmsNothing)
{
    std::string page = write_page("page.html", "<title>T</title>" + std::string(2000, 'x'));
    for (const char *way : {"Q", "ctrl+c", "TERM"}) {
        SCOPED_TRACE(way);
        start_norfa({"-g", "-menu-font-size", "120", page});
        // The two bars cover the screen.
        wait_until([](const auto &s) { return count_colour(s, 0, 0, 320, 240, 0xe0e0e0) > 30000; });
        ASSERT_TRUE(x.xdotool("mousemove 150 120"));
        for (const char *k : {"space", "End", "Home", "Down", "Tab", "greater", "Next"}) EXPECT_TRUE(key(k));
        for (const char *c : {"click 4", "click 5", "click 1", "click 3", "mousemove 310 120 click 1"})
            EXPECT_TRUE(x.xdotool(c));
        settled();
        ASSERT_TRUE(norfa->running());
        if (std::string(way) == "TERM") {
            ASSERT_TRUE(wait_until_catching(norfa->pid, SIGTERM));
            kill(norfa->pid, SIGTERM);
        } else {
            ASSERT_TRUE(key(way));
        }
        ASSERT_TRUE(norfa->wait_exit());
        EXPECT_EQ(norfa->status, 0) << norfa->screen;
    }
}

// A clicked field takes typing and Enter sends it; text dragged over goes in with Ctrl-V.
TEST_F(GraphicsViewOnX, FieldTakesTypingAndPastedSelection)
{
    page_peer pages;
    start_norfa({"-g", pages.peer.url("form.html")});
    xvfb_server::screenshot page = wait_until([](const auto &s) { return loaded(s) && count_colour(s, 0, 16, 300, 100, 0) > 50; });
    // The field's underscores: the lowest row of dark pixels in the upper part.
    int field_y = -1;
    for (int y = 16; y < 150; y++)
        if (count_dark(page, 0, y, 300, y + 1) > 100) field_y = y;
    ASSERT_GT(field_y, 0);
    ASSERT_TRUE(x.xdotool("mousemove 40 " + std::to_string(field_y - 4) + " click 1"));
    settled();
    ASSERT_TRUE(x.xdotool("type abc"));
    ASSERT_TRUE(key("Return"));
    wait_until([&](const auto &s) { return pages.count("/s?q=abc") == 1 && !same_page(s, page); });
    EXPECT_EQ(pages.count("/s?q=abc"), 1u);
    ASSERT_TRUE(key("BackSpace"));
    // Back on the form: its lines above the field show again (the field keeps "abc").
    wait_until([&](const auto &s) {
        size_t upto = size_t(field_y - 20) * 320 * 3;
        return s.rgb.size() == page.rgb.size() && std::equal(s.rgb.begin(), s.rgb.begin() + long(upto), page.rgb.begin());
    });
    // Over both PRE lines from the first letter to the end of the second, then into the
    // field, which still holds "abc": three Backspaces clear it (Ctrl-U would cut it into
    // the clipboard).
    int top = -1;
    for (int y = 16; y < field_y - 20 && top < 0; y++)
        if (count_dark(page, 0, y, 300, y + 1) > 0) top = y;
    ASSERT_GT(top, 0);
    ASSERT_TRUE(x.xdotool("mousemove 9 " + std::to_string(top + 4) + " mousedown 1"));
    ASSERT_TRUE(x.xdotool("mousemove 60 " + std::to_string(top + 14) + " mousemove 130 " +
                          std::to_string(top + 22) + " mouseup 1"));
    settled();
    ASSERT_TRUE(x.xdotool("mousemove 40 " + std::to_string(field_y - 4) + " click 1"));
    settled();
    ASSERT_TRUE(key("End BackSpace BackSpace BackSpace ctrl+v Return"));
    wait_until([&](const auto &) { return pages.count("/s?q=first+line+second+line") == 1; });

    EXPECT_EQ(pages.count("/s?q=first+line+second+line"), 1u) << [&] {
        std::string seen;
        for (const std::string &r : pages.peer.requests_seen()) seen += path_of(r) + " ";
        return seen;
    }();
    quit();
}

}  // namespace
