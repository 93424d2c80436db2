// GIFs in norfa -g on a real X server, served by a routed peer: a transparent GIF shows
// the colour of each table cell it sits in, a 300 x 300 GIF that trickles in shows its
// first rows before the rest, and a page of hostile GIFs (sizes past the
// cap with ten bytes of data, a million clear codes, strings running past the image)
// leaves norfa up, its peak memory within 64 MiB of the same page without them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/image_decoding.h"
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

constexpr int RED = 0xFF0000;
constexpr int BLUE = 0x0000FF;

std::string as_text(const byte_string &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The file with the first image's height changed (a smaller one makes its strings run
// past the image's end).
byte_string with_height(byte_string gif, int height)
{
    int global = gif[10] & 0x80 ? 3 << ((gif[10] & 7) + 1) : 0;
    size_t at = 13 + size_t(global);
    while (at < gif.size() && gif[at] != 0x2C) at++;
    gif[at + 7] = static_cast<unsigned char>(height);
    gif[at + 8] = static_cast<unsigned char>(height >> 8);
    return gif;
}

// A header of a 2-colour GIF of width x height, and its image data.
byte_string gif_head(int width, int height)
{
    byte_string out = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0};
    for (int v : {width & 255, width >> 8, height & 255, height >> 8, 0}) out.push_back(static_cast<unsigned char>(v));
    return out;
}

class GifsOnXvfb : public norfa_on_xvfb {
protected:
    static void SetUpTestSuite()
    {
        dir = new scratch_directory;
        // 32 x 16: the left half green (made transparent), the right half black.
        ASSERT_EQ(run_shell(*dir, "ppmmake rgb:00/ff/00 16 16 > g.ppm && ppmmake black 16 16 > b.ppm && "
                                  "pnmcat -lr g.ppm b.ppm | pamtogif -transparent=rgb:00/ff/00 > t.gif && "
                                  "ppmmake black 32 16 | pamtogif > black.gif && "
                                  "pgmnoise -randomseed=3 200 200 | pamtogif > noise.gif && "
                                  "ppmmake black 300 300 | pamtogif > square.gif"),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }

    void start(const std::string &text)
    {
        page = text;
        start_on_xvfb({"-g", peer.url("page.html")});
    }

    // A 16 x 16 black block whose left neighbour is a 16 x 16 block of colour.
    bool find_pair(int colour)
    {
        for (int y = 14; y + 16 < 230; y++)
            for (int x0 = 16; x0 + 16 <= 310; x0++)
                if (near(x0, y, BLACK) && near(x0 - 1, y, colour) && block_of(x0, y, 16, 16, BLACK) &&
                    block_of(x0 - 16, y, 16, 16, colour))
                    return true;
        return false;
    }

    // The page's 32 x 16 black GIF is shown (in the window: its title bar is not the
    // black of the bare X root).
    bool black_block_shown()
    {
        if (!window_shown()) return false;
        for (int y = 14; y + 16 < 230; y++)
            for (int x0 = 0; x0 + 32 <= 310; x0++)
                if (near(x0, y, BLACK) && !near(x0, y - 1, BLACK) && block_of(x0, y, 32, 16, BLACK)) return true;
        return false;
    }

    static inline scratch_directory *dir;
    std::string page;
    std::atomic<bool> rest{false};
    routed_peer peer{[this](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/page.html") return reply(fd, "200 OK", "Content-Type: text/html\r\n", page);
        std::string body;
        if (path == "/huge.gif") body = as_text(gif_head(65535, 65535)) + std::string("\2\12") + std::string(10, '\1');
        else if (path == "/big.gif") body = as_text(gif_head(18000, 18000)) + std::string("\2\12") + std::string(10, '\1');
        else if (path == "/clears.gif") {
            // Code size 2: the clear code 4 at 3 bits, eight of them in 24 49 92.
            byte_string data = gif_head(40, 40);
            data.push_back(2);
            for (int block = 0; block < 1500; block++) {
                data.push_back(255);
                for (int i = 0; i < 85; i++) data.insert(data.end(), {0x24, 0x49, 0x92});
            }
            body = as_text(data);
        } else if (path == "/square.gif") {
            // A quarter of the file, then the rest when the test says so.
            byte_string gif = read_bytes(dir->file("square.gif"));
            std::string all(gif.begin(), gif.end());
            net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " +
                                           std::to_string(all.size()) + "\r\n\r\n" + all.substr(0, all.size() / 4));
            for (int waited = 0; !rest && waited < 20000; waited += 20) usleep(20000);
            net_harness::write_all(fd, all.substr(all.size() / 4));
            return true;
        } else if (path == "/past.gif") {
            body = as_text(with_height(read_bytes(dir->file("noise.gif")), 3));
        } else {
            body = as_text(read_bytes(dir->file(path.substr(1))));
        }
        return reply(fd, "200 OK", "Content-Type: image/gif\r\n", body);
    }};
};

TEST_F(GifsOnXvfb, TransparentGifShowsTheColourOfEachCell)
{
    start("<body bgcolor=white><table cellpadding=4><tr><td bgcolor=#ff0000><img src=\"t.gif\"></td>"
          "<td bgcolor=#0000ff><img src=\"t.gif\"></td></tr></table></body>");
    EXPECT_TRUE(wait_for([&] { return find_pair(RED) && find_pair(BLUE); }))
        << "no black half beside a red and a blue one";
    quit();
}

TEST_F(GifsOnXvfb, TrickledLargeGifFillsRowByRow)
{
    start("<body bgcolor=white><img src=\"square.gif\"></body>");
    // Its first rows are in, the rows further down still show the page.
    int bx = -1, by = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!window_shown()) return false;
        for (int y = 14; y < 100; y++)
            for (int x0 = 0; x0 + 32 <= 310; x0++)
                if (near(x0, y, BLACK) && !near(x0, y - 1, BLACK) && block_of(x0, y, 32, 4, BLACK)) {
                    bx = x0;
                    by = y;
                    return true;
                }
        return false;
    })) << "no first rows";
    usleep(500000);
    shot = x.shoot();
    EXPECT_TRUE(near(bx + 100, 200, WHITE)) << "the picture was complete before its data";
    rest = true;
    EXPECT_TRUE(wait_for([&] { return block_of(bx, by, 200, 200 - by, BLACK); })) << "the rest never came";
    quit();
}

TEST_F(GifsOnXvfb, HostileGifsLeaveNorfaUpWithinItsMemory)
{
    std::string plain = "<body bgcolor=white><img src=\"black.gif\"></body>";
    std::string hostile = "<body bgcolor=white><img src=\"huge.gif\"><img src=\"big.gif\"><img src=\"clears.gif\">"
                          "<img src=\"past.gif\"><img src=\"huge.gif\" width=30 height=30><br>"
                          "<img src=\"black.gif\"></body>";
    long peaks[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i ? "hostile" : "plain");
        start(i ? hostile : plain);
        ASSERT_TRUE(wait_for([&] { return black_block_shown(); })) << "the black GIF never showed";
        usleep(1000000);
        ASSERT_TRUE(norfa->running());
        peaks[i] = peak_rss_kb(norfa->pid);
        quit();
        norfa.reset();
    }
    EXPECT_LT(peaks[1] - peaks[0], 64 * 1024) << "plain " << peaks[0] << " KiB, hostile " << peaks[1] << " KiB";
}

}  // namespace
