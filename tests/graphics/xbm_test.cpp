// Tests of the X bitmap decoder through the image pipeline: how bits become pixels,
// comments, keywords and numbers cut at any byte, bitmaps written by pbmtoxbm against
// what xbmtopbm reads from them, and sizes and texts that must end without a picture.
#include "graphics/xbm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/img.h"
#include "graphics/imgcache.h"
#include "tests/support/image_pipeline.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_pane.h"

namespace {

constexpr int BLACK = 0x000000;
constexpr int WHITE = 0xFFFFFF;

struct decoded {
    int state = 0;
    int width = 0;              // the bitmap's, 0 without one
    int height = 0;
    std::vector<int> pixels;
};

// Decodes text on the background, handing it to the pipeline piece bytes at a time
// (0: all at once), then ends the data.
decoded decode(const std::string &text, size_t piece = 0, int background = WHITE)
{
    test_image = {};
    test_image.bytes = text;
    test_part part(background);
    gr_image_object *image = make_test_image(part, "http://h/x.xbm");
    size_t step = piece ? piece : text.size();
    do {
        test_image.available = std::min(text.size(), test_image.available + step);
        refresh_until_idle(image);
    } while (test_image.available < text.size());
    test_image.ended = true;
    refresh_until_idle(image);
    decoded d;
    image_cache_entry *entry = image->entry;
    d.state = entry->state;
    if (entry->bmp.user) {
        d.width = entry->bmp.x;
        d.height = entry->bmp.y;
        d.pixels = bitmap_pixels(entry->bmp);
    }
    destroy_image_object(&image->head);
    imgcache_shrink(2);
    return d;
}

std::string xbm(int width, int height, const std::string &data)
{
    return "#define t_width " + std::to_string(width) + "\n#define t_height " + std::to_string(height) +
           "\nstatic char t_bits[] = {\n" + data + "};\n";
}

// The pixels of rows, '#' black and '.' white.
std::vector<int> picture(const std::vector<std::string> &rows)
{
    std::vector<int> pixels;
    for (const std::string &row : rows)
        for (char c : row) pixels.push_back(c == '#' ? BLACK : WHITE);
    return pixels;
}

class Xbm : public ::testing::Test {
protected:
    image_pipeline_setup setup;
};

TEST_F(Xbm, BitsBecomePixelsLeastSignificantFirstAndRowsStartWithANewNumber)
{
    struct bits_case {
        const char *name;
        std::string text;
        int width;
        int height;
        std::vector<std::string> rows;
    } cases[] = {
        // 0xFF gives 8 pixels, 0x03 the last 2 of the row; its other bits are dropped.
        {"TenWide", xbm(10, 2, "0xFF, 0x03, 0x01, 0x02"), 10, 2, {"##########", "#........#"}},
        // Four hexadecimal digits (as X10 bitmaps have) are 16 pixels.
        {"SixteenBitWord", xbm(16, 1, "0x1234"), 16, 1, {"..#.##...#..#..."}},
        // A decimal number of 256 or more is 16 bits too; 255 is 8.
        {"DecimalWords", xbm(16, 2, "257, 255"), 16, 2, {"#.......#.......", "########........"}},
        // Upper-case X and digits; bytes of a text without blanks between numbers.
        {"UpperCaseX", xbm(4, 2, "0X0F,0X01"), 4, 2, {"####", "#..."}},
        // A comment holding a keyword and a number counts for nothing; a "/" that
        // starts no comment stays in the text, and the letter after it too.
        {"CommentsAndSlashes",
         "/* width 99 height 99 */ #define t_/width 3 /**/\n#define t_height /* 9 **/ 1\n"
         "static char t_bits[] = { /* 0xFF */ 0x05 };",
         3, 1, {"#.#"}},
        // Hexadecimal letters of either case.
        {"HexLetters", xbm(8, 2, "0xaA, 0xC3"), 8, 2, {".#.#.#.#", "##....##"}},
    };
    for (const bits_case &c : cases) {
        SCOPED_TRACE(c.name);
        decoded d = decode(c.text);
        EXPECT_EQ(d.state & IMAGE_FINISHED, IMAGE_FINISHED);
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        EXPECT_EQ(d.pixels, picture(c.rows));
    }
}

TEST_F(Xbm, SetBitsContrastWithTheBackground)
{
    std::string text = xbm(2, 1, "0x01");
    struct {
        int background;
        int set;
    } cases[] = {{WHITE, BLACK}, {BLACK, WHITE}, {0x80FF00, 0x0000FF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.background);
        decoded d = decode(text, 0, c.background);
        ASSERT_EQ(d.pixels.size(), 2u);
        EXPECT_EQ(d.pixels[0], c.set);
        EXPECT_EQ(d.pixels[1], c.background);
    }
}

// A bitmap with a comment and both keyword orders, decoded from pieces of every size:
// every cut (in a keyword, after it, in a number, in a comment) gives the same picture.
TEST_F(Xbm, PiecesOfEverySizeGiveTheSamePicture)
{
    std::mt19937 random(7);
    std::string data;
    for (int i = 0; i < 8 * 24; i++) {
        char number[16];
        snprintf(number, sizeof number, i % 3 ? "0x%02x, " : "%d,", int(random() & 255));
        data += number;
        if (i % 11 == 0) data += "/* a comment * / with width and height */\n";
    }
    std::string text = "/* head */\n#define cut_height 24\n#define cut_width 61\nstatic unsigned char cut_bits[] = {\n" +
                       data + "};\n";
    decoded whole = decode(text);
    ASSERT_EQ(whole.width, 61);
    ASSERT_EQ(whole.height, 24);
    for (size_t piece = 1; piece <= 8192; piece++) {
        decoded d = decode(text, piece);
        ASSERT_EQ(d.pixels, whole.pixels) << "pieces of " << piece;
    }
}

// The pixels of a plain PBM: 1 black, 0 white.
std::vector<int> plain_pbm_pixels(const std::string &pbm, int *width, int *height)
{
    std::istringstream in(pbm);
    std::string magic;
    in >> magic >> *width >> *height;
    std::vector<int> pixels;
    char c;
    while (in >> c)
        if (c == '0' || c == '1') pixels.push_back(c == '1' ? BLACK : WHITE);
    return pixels;
}

TEST_F(Xbm, BitmapsOfPbmtoxbmShowWhatXbmtopbmReads)
{
    temporary_directory dir;
    std::mt19937 random(11);
    const int sizes[][2] = {{1, 1}, {7, 3}, {8, 8}, {9, 2}, {16, 5}, {17, 9}, {33, 4}, {70, 13}};
    for (const auto &size : sizes)
        for (const char *flavour : {"", "-x10"}) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " + flavour);
            std::string pbm = "P1\n" + std::to_string(size[0]) + " " + std::to_string(size[1]) + "\n";
            for (int i = 0; i < size[0] * size[1]; i++) pbm += random() & 1 ? "1 " : "0 ";
            std::string pbm_file = dir.path + "/in.pbm", xbm_file = dir.path + "/in.xbm";
            std::ofstream(pbm_file) << pbm;
            ASSERT_EQ(system(("pbmtoxbm " + std::string(flavour) + " " + pbm_file + " > " + xbm_file).c_str()), 0);
            std::ifstream xbm_in(xbm_file);
            std::string text((std::istreambuf_iterator<char>(xbm_in)), std::istreambuf_iterator<char>());
            int width, height;
            std::vector<int> reference = plain_pbm_pixels(run_command("xbmtopbm -plain " + xbm_file), &width, &height);
            decoded d = decode(text);
            ASSERT_EQ(d.width, width);
            ASSERT_EQ(d.height, height);
            EXPECT_EQ(d.pixels, reference);
        }
}

// Texts that end without a picture: the finished placeholder, nothing allocated for the
// declared size, no overflow.
TEST_F(Xbm, UnusableTextsEndWithoutAPicture)
{
    std::string endless_comment = "#define t_width 8\n#define t_height 1\n/* " + std::string(20000, 'x');
    struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"ThirtyDigitWidth", xbm(0, 1, "0xFF").replace(16, 1, "123456789012345678901234567890")},
        {"HugeDeclaredSize", xbm(65535, 65535, "0x01,0x02")},
        {"OverThePixelCap", xbm(4097, 4096, "0x01")},
        {"ZeroWidth", xbm(0, 4, "0x01")},
        {"NoBrace", "#define t_width 8\n#define t_height 1\nstatic char t_bits[] = 0xFF;"},
        {"NoSizes", "static char t_bits[] = { 0xFF };"},
        {"EndlessComment", endless_comment},
        {"HugeDataNumber", xbm(16, 1, "99999999999999999999999999")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decoded d = decode(c.text);
        EXPECT_EQ(d.state & IMAGE_FINISHED, IMAGE_FINISHED);
        if (std::string(c.name) == "HugeDataNumber") {
            // The number saturates at 2^31 - 1: 16 bits, all set.
            EXPECT_EQ(d.pixels, picture({"################"}));
        } else {
            EXPECT_EQ(d.width, 0) << "no bitmap";
        }
    }
    EXPECT_EQ(image_memory_bytes, 0);
}

// Data that ends early leaves the rest of the picture in the background.
TEST_F(Xbm, ShortDataLeavesTheBackground)
{
    decoded d = decode(xbm(8, 3, "0xFF, 0x"));
    EXPECT_EQ(d.pixels, picture({"########", "........", "........"}));
}

}  // namespace
