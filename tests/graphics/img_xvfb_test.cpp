// Images in norfa -g on a real X server, served by a routed peer: an X bitmap's set bits
// black on a white page and white on a black one, a type without a decoder as corner
// marks, an image of more pixels than the cap left out of the line (5000 x 4000: size
// attributes above 10000 count as absent), and 'q' still ending the
// program with status 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/norfa_on_xvfb.h"
#include "tests/support/process_memory.h"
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

// 32 x 16, every bit set.
std::string solid_xbm()
{
    std::string text = "#define s_width 32\n#define s_height 16\nstatic char s_bits[] = {\n";
    for (int i = 0; i < 64; i++) text += "0xff,";
    return text + "};\n";
}

// 100 x 50, white.
std::string wide_xbm()
{
    std::string text = "#define w_width 100\n#define w_height 50\nstatic char w_bits[] = {\n";
    for (int i = 0; i < 13 * 50; i++) text += "0,";
    return text + "};\n";
}

// 4096 x 4096 declared, one data byte.
std::string huge_xbm()
{
    return "#define h_width 4096\n#define h_height 4096\nstatic char h_bits[] = { 0x01 };\n";
}

std::string page(const char *background)
{
    return std::string("<body bgcolor=") + background +
           "><img src=\"big.xbm\" width=5000 height=4000><img src=\"s.xbm\"><br>"
           "<img src=\"p.bmp\" width=40 height=20></body>";
}

class ImagesOnXvfb : public norfa_on_xvfb {
protected:
    void start(const char *background, const std::string &text = "",
               std::vector<std::string> args = {"-g", ""})
    {
        page_text = text.empty() ? page(background) : text;
        if (args.back().empty()) args.back() = peer.url("page.html");
        start_on_xvfb(args);
    }

    // The top left corner of the first block of colour 32 pixels wide and at least 16
    // high in the document's part of the window: the pixel right of its top row and the
    // one above its middle are of another colour.
    bool find_bitmap(int colour, int *bx, int *by)
    {
        for (int y = 14; y + 16 < 230; y++)
            for (int x0 = 0; x0 + 32 <= 300; x0++)
                if (near(x0, y, colour) && block_of(x0, y, 32, 16, colour) && !near(x0 + 32, y, colour) &&
                    !near(x0 + 16, y - 1, colour)) {
                    *bx = x0;
                    *by = y;
                    return true;
                }
        return false;
    }

    // Back to the page of the images: the followed pages are black.
    void back()
    {
        ASSERT_TRUE(wait_for([&] { return near(24, 16, BLACK); }));
        ASSERT_TRUE(x.xdotool("key BackSpace"));
        ASSERT_TRUE(wait_for([&] { return near(24, 16, WHITE) && near(123, 65, WHITE); }));
    }

    std::string page_text;
    std::atomic<bool> release_rest{false};
    routed_peer peer{[this](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/page.html") return reply(fd, "200 OK", "Content-Type: text/html\r\n", page_text);
        if (path == "/link.html" || path == "/circle.html" || path.rfind("/server", 0) == 0)
            return reply(fd, "200 OK", "Content-Type: text/html\r\n", "<body bgcolor=black>followed");
        if (path == "/slow.xbm") {
            // The head and the defines first; the bits once the test has seen the frame.
            std::string text = solid_xbm(), head = text.substr(0, 40);
            net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/x-xbitmap\r\nContent-Length: " +
                                           std::to_string(text.size()) + "\r\n\r\n" + head);
            for (int waited = 0; !release_rest && waited < 20000; waited += 20) usleep(20000);
            net_harness::write_all(fd, text.substr(40));
            return true;
        }
        if (path == "/wide.xbm") return reply(fd, "200 OK", "Content-Type: image/x-xbitmap\r\n", wide_xbm());
        if (path.rfind("/huge", 0) == 0) return reply(fd, "200 OK", "Content-Type: image/x-xbitmap\r\n", huge_xbm());
        if (path == "/s.xbm" || path == "/big.xbm")
            return reply(fd, "200 OK", "Content-Type: image/x-xbitmap\r\n", solid_xbm());
        return reply(fd, "200 OK", "Content-Type: image/bmp\r\n", "BM not decoded");
    }};
};

TEST_F(ImagesOnXvfb, BitsAreBlackOnWhiteAndOtherTypesShowCorners)
{
    start("white");
    int bx = -1, by = -1;
    ASSERT_TRUE(wait_for([&] { return find_bitmap(BLACK, &bx, &by); })) << "no black 32 x 16 block";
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
    ASSERT_TRUE(wait_for([&] { return find_bitmap(WHITE, &bx, &by); })) << "no white 32 x 16 block";
    EXPECT_TRUE(near(bx + 32, by + 8, BLACK));
    quit();
}

// Forty images that each declare 16,777,216 pixels: the images' memory stays within its
// budget, the rest show corners, and norfa stays up and ends well.
TEST_F(ImagesOnXvfb, FortyHugeBitmapsStayWithinTheMemoryBudget)
{
    std::string text = "<body bgcolor=white>";
    for (int i = 0; i < 40; i++) text += "<img src=\"huge" + std::to_string(i) + ".xbm\">";
    start("white", text);
    int served = 0;
    for (int deadline = pty_clock_ms() + 60000; pty_clock_ms() < deadline && served < 40; usleep(100000)) {
        served = 0;
        for (const std::string &r : peer.requests_seen()) served += path_of(r).rfind("/huge", 0) == 0;
    }
    EXPECT_EQ(served, 40);
    // The first image's one set bit at the page's corner, the rest of it white.
    // Formatting the page decodes what has come; the pace of formatting follows its cost.
    ASSERT_TRUE(wait_for([&] { return near(24, 16, BLACK) && near(25, 16, WHITE) && near(24, 17, WHITE); }, 90000));
    sleep(2);
    long peak = peak_rss_kb(norfa->pid);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 640L * 1024) << "peak resident KiB";
    RecordProperty("peak_rss_kib", int(peak));
    quit();
}

// A click in a circle area of a client-side map follows the area, one outside it the
// link around the image; a click on a server-side map sends where it fell.
TEST_F(ImagesOnXvfb, ClicksInMapsFollowAreasAndSendPoints)
{
    start("white", "<body bgcolor=white><a href=\"link.html\"><img src=\"wide.xbm\" usemap=\"#m\"></a>"
                   "<map name=\"m\"><area shape=circle coords=\"20,20,10\" href=\"circle.html\"></map><br>"
                   "<a href=\"server\"><img src=\"wide.xbm\" ismap></a>");
    // Both images stand at the page's margin, one below the other, with black frames
    // until the data is there; wait for the first one's white inside.
    ASSERT_TRUE(wait_for([&] { return near(24, 16, WHITE) && near(123, 65, WHITE); }));
    auto requested = [&](const std::string &prefix) {
        for (int deadline = pty_clock_ms() + 10000; pty_clock_ms() < deadline; usleep(50000))
            for (const std::string &r : peer.requests_seen())
                if (path_of(r).rfind(prefix, 0) == 0) return path_of(r);
        return std::string();
    };
    ASSERT_TRUE(x.xdotool("mousemove 44 36 click 1"));
    EXPECT_EQ(requested("/circle.html"), "/circle.html");
    back();
    ASSERT_TRUE(x.xdotool("mousemove 104 56 click 1"));
    EXPECT_EQ(requested("/link.html"), "/link.html");
    back();
    ASSERT_TRUE(x.xdotool("mousemove 34 80 click 1"));
    EXPECT_EQ(requested("/server?"), "/server?10,14");
    quit();
}

// A bitmap whose bits come late: a loading frame first, then the picture.
TEST_F(ImagesOnXvfb, TrickledBitmapShowsItsFrameThenThePicture)
{
    start("white", "<body bgcolor=white><img src=\"slow.xbm\" width=32 height=16>");
    // The frame: black edges round a white inside.
    ASSERT_TRUE(wait_for([&] { return near(24, 16, BLACK) && near(55, 31, BLACK) && near(40, 24, WHITE); }));
    release_rest = true;
    ASSERT_TRUE(wait_for([&] { return near(40, 24, BLACK) && near(30, 20, BLACK); }));
    quit();
}

// With bare images scaled, a bitmap opened by its URL fills the window's width and keeps
// its proportions.
TEST_F(ImagesOnXvfb, BareImageFitsTheWindow)
{
    start("white", "", {"-g", "-html-bare-image-autoscale", "1", peer.url("s.xbm")});
    // 32 x 16 scaled up: black far right of and below its own size, in the window (whose
    // status line is up).
    ASSERT_TRUE(wait_for([&] { return near(319, 239, DIALOG) && near(200, 40, BLACK) && near(100, 100, BLACK); }));
    int right = 319;
    while (right > 0 && !near(right, 40, BLACK)) right--;
    int bottom = 223;
    while (bottom > 16 && !near(100, bottom, BLACK)) bottom--;
    int left = 0;
    while (left < right && !near(left, 40, BLACK)) left++;
    int top = 16;
    while (top < bottom && !near(100, top, BLACK)) top++;
    int width = right - left + 1, height = bottom - top + 1;
    EXPECT_GT(width, 250);
    EXPECT_NEAR(width, 2 * height, 3) << width << " x " << height;
    quit();
}

}  // namespace
