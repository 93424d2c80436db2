// PNG and TIFF images in norfa -g on a real X server, served by a routed peer: a cut PNG
// shows its top rows, a TIFF that arrives in two halves shows nothing of its picture
// until the second half is in and then all of it, and norfa-notiff, which has no TIFF
// decoder, never shows its picture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

constexpr int BLUE = 0x0000FF;

class PngAndTiffOnXvfb : public norfa_on_xvfb {
protected:
    static void SetUpTestSuite()
    {
        dir = new scratch_directory;
        ASSERT_EQ(run_shell(*dir, "ppmmake black 40 40 | pnmtopng -compression=0 > black.png && "
                                  "ppmmake blue 48 24 | pamtotiff -truecolor -lzw > blue.tif"),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }

    void start(const std::string &program) { start_on_xvfb({"-g", peer.url("page.html")}, program); }

    static inline scratch_directory *dir;
    std::atomic<bool> second_half{false};
    routed_peer peer{[this](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/page.html")
            return reply(fd, "200 OK", "Content-Type: text/html\r\n",
                         "<body bgcolor=white><img src=\"black.png\"><br><br><img src=\"blue.tif\"></body>");
        if (path == "/black.png") {
            // Three quarters of the file: about 30 of the 40 rows.
            byte_string png = read_bytes(dir->file("black.png"));
            return reply(fd, "200 OK", "Content-Type: image/png\r\n",
                         std::string(png.begin(), png.begin() + long(png.size() * 3 / 4)));
        }
        // The TIFF in two halves; the second when the test says so.
        byte_string tif = read_bytes(dir->file("blue.tif"));
        std::string body(tif.begin(), tif.end());
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/tiff\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        net_harness::write_all(fd, head + body.substr(0, body.size() / 2));
        for (int waited = 0; !second_half && waited < 20000; waited += 20) usleep(20000);
        net_harness::write_all(fd, body.substr(body.size() / 2));
        return true;
    }};
};

TEST_F(PngAndTiffOnXvfb, CutPngShowsItsTopRowsAndTiffAppearsWhenItEnds)
{
    start("norfa");
    int bx = -1, by = -1;
    ASSERT_TRUE(wait_for([&] { return find_block(BLACK, 40, 20, &bx, &by); })) << "no top rows of the PNG";
    // The rows that never came keep the page's white.
    EXPECT_TRUE(near(bx + 20, by + 38, WHITE));
    // Half the TIFF is in: nothing of it shows yet.
    usleep(1000000);
    shot = x.shoot();
    int tx, ty;
    EXPECT_FALSE(find_block(BLUE, 8, 8, &tx, &ty));
    second_half = true;
    EXPECT_TRUE(wait_for([&] { return find_block(BLUE, 48, 24, &tx, &ty); })) << "the TIFF never showed whole";
    quit();
}

TEST_F(PngAndTiffOnXvfb, NorfaNotiffShowsNoTiffPicture)
{
    second_half = true;
    start("norfa-notiff");
    int bx = -1, by = -1;
    ASSERT_TRUE(wait_for([&] { return find_block(BLACK, 40, 20, &bx, &by); }));
    usleep(1000000);
    shot = x.shoot();
    int tx, ty;
    EXPECT_FALSE(find_block(BLUE, 8, 8, &tx, &ty));
    quit();
}

}  // namespace
