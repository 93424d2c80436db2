// Images in norfa -g on a real X server, served by a routed peer: an X bitmap's set bits
// black on a white page and white on a black one, a type without a decoder as corner
// marks, an image of more pixels than the cap left out of the line (5000 x 4000: size
// attributes above 10000 count as absent), and 'q' still ending the
// program with status 0.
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
constexpr int WHITE = 0xFFFFFF;
constexpr int DIALOG = 0xE0E0E0;

// 32 x 16, every bit set.
std::string solid_xbm()
{
    std::string text = "#define s_width 32\n#define s_height 16\nstatic char s_bits[] = {\n";
    for (int i = 0; i < 64; i++) text += "0xff,";
    return text + "};\n";
}

std::string page(const char *background)
{
    return std::string("<body bgcolor=") + background +
           "><img src=\"big.xbm\" width=5000 height=4000><img src=\"s.xbm\"><br>"
           "<img src=\"p.bmp\" width=40 height=20></body>";
}

class ImagesOnXvfb : public ::testing::Test {
protected:
    void start(const char *background)
    {
        page_text = page(background);
        ASSERT_TRUE(x.start("640x480x24")) << "Xvfb did not start";
        mkdir((home.path + "/.norfa").c_str(), 0700);
        norfa = std::make_unique<pty_program>(home.path, std::vector<std::string>{"-g", peer.url("page.html")}, 80,
                                              24,
                                              std::vector<std::string>{"DISPLAY=" + x.name(), "SDL_VIDEODRIVER=x11",
                                                                       x11_leak_suppressions()});
    }

    template <class Check> bool wait_for(Check check)
    {
        for (int deadline = pty_clock_ms() + 15000; pty_clock_ms() < deadline; usleep(50000)) {
            shot = x.shoot();
            if (shot.width >= 320 && check()) return true;
        }
        return false;
    }
    bool near(int px, int py, int colour) { return channel_distance(shot.pixel(px, py), colour) <= 8; }

    // The top left corner of the first block of colour 32 pixels wide and at least 16
    // high in the document's part of the window.
    bool find_block(int colour, int *bx, int *by)
    {
        for (int y = 14; y + 16 < 230; y++)
            for (int x0 = 0; x0 + 32 <= 300; x0++) {
                if (!near(x0, y, colour)) continue;
                bool whole = true;
                for (int dy = 0; whole && dy < 16; dy++)
                    for (int dx = 0; whole && dx < 32; dx++) whole = near(x0 + dx, y + dy, colour);
                if (whole && !near(x0 + 32, y, colour) && !near(x0 + 16, y - 1, colour)) {
                    *bx = x0;
                    *by = y;
                    return true;
                }
            }
        return false;
    }

    void quit()
    {
        // Keys go to the window under the pointer.
        ASSERT_TRUE(x.xdotool("mousemove 100 100"));
        ASSERT_TRUE(x.xdotool("key q"));
        ASSERT_TRUE(wait_for([&] { return near(160, 120, DIALOG); }));
        ASSERT_TRUE(x.xdotool("key Return"));
        ASSERT_TRUE(norfa->wait_exit());
        EXPECT_EQ(norfa->status, 0) << norfa->screen;
    }

    std::string page_text;
    routed_peer peer{[this](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/page.html") return reply(fd, "200 OK", "Content-Type: text/html\r\n", page_text);
        if (path == "/s.xbm" || path == "/big.xbm")
            return reply(fd, "200 OK", "Content-Type: image/x-xbitmap\r\n", solid_xbm());
        return reply(fd, "200 OK", "Content-Type: image/bmp\r\n", "BM not decoded");
    }};
    temporary_directory home;
    xvfb_server x;
    std::unique_ptr<pty_program> norfa;
    xvfb_server::screenshot shot;
};

TEST_F(ImagesOnXvfb, BitsAreBlackOnWhiteAndOtherTypesShowCorners)
{
    start("white");
    int bx = -1, by = -1;
    ASSERT_TRUE(wait_for([&] { return find_block(BLACK, &bx, &by); })) << "no black 32 x 16 block";
    // The refused image takes no room: the bitmap starts the line at the page's margin.
    EXPECT_LT(bx, 40);
    // Below it the BMP's box: black corner marks, white between them and inside.
    int top = by + 16, left = bx;
    for (int y = top; y < top + 40 && y < 230; y++)
        if (near(left, y, BLACK) && near(left + 9, y, BLACK) && near(left + 20, y, WHITE) && near(left + 39, y, BLACK)) {
            EXPECT_TRUE(near(left + 20, y + 10, WHITE));
            EXPECT_TRUE(near(left, y + 19, BLACK));
            quit();
            return;
        }
    ADD_FAILURE() << "no corner marks below the bitmap";
    quit();
}

TEST_F(ImagesOnXvfb, BitsAreWhiteOnBlack)
{
    start("black");
    int bx = -1, by = -1;
    ASSERT_TRUE(wait_for([&] { return find_block(WHITE, &bx, &by); })) << "no white 32 x 16 block";
    EXPECT_TRUE(near(bx + 32, by + 8, BLACK));
    quit();
}

}  // namespace
