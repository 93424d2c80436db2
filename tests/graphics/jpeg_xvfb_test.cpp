// JPEG and GIF images in norfa -g on a real X server, served by a routed peer: a
// progressive JPEG that trickles in shows a coarse picture first and a different, final
// one once all of it is in; with -html-bare-image-autoscale 1 a GIF URL alone fills the
// window's width with its shape kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/image_decoding.h"
#include "tests/support/norfa_on_xvfb.h"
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

class JpegAndGifOnXvfb : public norfa_on_xvfb {
protected:
    static void SetUpTestSuite()
    {
        dir = new scratch_directory;
        ASSERT_EQ(run_shell(*dir, "pgmnoise -randomseed=4 120 90 > n.pgm && pgmramp -lr 120 90 > r.pgm && "
                                  "rgb3toppm n.pgm r.pgm n.pgm | pnmtojpeg -progressive -quality=95 > p.jpg && "
                                  "ppmmake black 64 32 | pamtogif > wide.gif"),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }

    // The document area's pixels.
    std::vector<int> picture()
    {
        std::vector<int> pixels;
        for (int y = 14; y < 226; y++)
            for (int x0 = 0; x0 < 310; x0++) pixels.push_back(shot.pixel(x0, y));
        return pixels;
    }
    // Pixels of colour: neither the page's white nor the greys and black of the
    // window around it (the picture's red and blue differ from its green).
    int coloured(const std::vector<int> &pixels)
    {
        int n = 0;
        for (int p : pixels) n += channel_distance(p, (p & 0xFF) * 0x010101) > 8;
        return n;
    }

    static inline scratch_directory *dir;
    std::atomic<bool> rest{false};
    routed_peer peer{[this](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/page.html")
            return reply(fd, "200 OK", "Content-Type: text/html\r\n", "<body bgcolor=white><img src=\"p.jpg\"></body>");
        if (path == "/wide.gif") {
            byte_string gif = read_bytes(dir->file("wide.gif"));
            return reply(fd, "200 OK", "Content-Type: image/gif\r\n", std::string(gif.begin(), gif.end()));
        }
        // The JPEG up to the middle of its scans, the rest when the test says so.
        byte_string jpg = read_bytes(dir->file("p.jpg"));
        std::string body(jpg.begin(), jpg.end());
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        net_harness::write_all(fd, head + body.substr(0, body.size() / 2));
        for (int waited = 0; !rest && waited < 20000; waited += 20) usleep(20000);
        net_harness::write_all(fd, body.substr(body.size() / 2));
        return true;
    }};
};

TEST_F(JpegAndGifOnXvfb, TrickledProgressiveJpegIsCoarseThenFinal)
{
    start_on_xvfb({"-g", peer.url("page.html")});
    // Half the scans are in: a picture shows (most of the 120 x 90 pixels).
    ASSERT_TRUE(wait_for([&] { return coloured(picture()) > 120 * 90 / 2; })) << "no coarse picture";
    usleep(1000000);
    shot = x.shoot();
    std::vector<int> coarse = picture();
    rest = true;
    EXPECT_TRUE(wait_for([&] { return picture() != coarse; })) << "the picture never changed";
    quit();
}

TEST_F(JpegAndGifOnXvfb, BareGifFitsTheWindowShapeKept)
{
    rest = true;
    start_on_xvfb({"-g", "-html-bare-image-autoscale", "1", peer.url("wide.gif")});
    // A black block twice as wide as high, far larger than the 64 x 32 file: its
    // longest row of black and its longest column of black through that row's middle.
    int width = 0, height = 0;
    // First the window: its title bar is not the black of the bare X root.
    ASSERT_TRUE(wait_for([&] { return window_shown(); })) << "no window";
    ASSERT_TRUE(wait_for([&] {
        width = height = 0;
        int row = -1, middle = -1;
        for (int y = 14; y < 226; y++)
            for (int x0 = 0, run = 0; x0 < 316; x0++) {
                run = near(x0, y, BLACK) ? run + 1 : 0;
                if (run > width) {
                    width = run;
                    row = y;
                    middle = x0 - run / 2;
                }
            }
        for (int y = row, run = 0; row >= 0 && y < 226; y++) {
            run = near(middle, y, BLACK) ? run + 1 : 0;
            height = std::max(height, run);
        }
        return width > 200;
    })) << "the GIF was not scaled up to the window";
    EXPECT_NEAR(double(width) / height, 2.0, 0.1) << width << " x " << height;
    quit();
}

}  // namespace
