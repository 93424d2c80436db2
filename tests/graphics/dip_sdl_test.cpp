// The compiled-in glyphs drawn through the SDL driver on the dummy display at 32 bits
// per pixel, built once with each glyph set: every character of a line shows ink, and
// the set without U+0080-00FF draws the fallback picture for those characters. The
// screen is saved as a picture in the build tree.
#include "graphics/dip.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "graphics/sdl.h"
#include "html/charsets.h"

namespace {

#if NORFA_GLYPHS_SMALL
constexpr bool SMALL_SET = true;
constexpr const char *PICTURE = NORFA_BINARY_DIR "/tests/dip_text_small.bmp";
#else
constexpr bool SMALL_SET = false;
constexpr const char *PICTURE = NORFA_BINARY_DIR "/tests/dip_text_full.bmp";
#endif

constexpr const char *LINE = "Norfa 2.3 \xC3\x84\xC3\x96\xC3\x9C";   // ÄÖÜ
constexpr const char *FALLBACK = "\xE4\xB8\x80";                    // U+4E00, in no font
constexpr int WHITE = 0xFFFFFF;

class RealGlyphs : public ::testing::Test {
protected:
    graphics_device *dev = nullptr;

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sdl_forced_bits_per_pixel = 32;
        gamma_correction = 1;
        char *message = init_graphics("sdl", "", "");
        ASSERT_EQ(message, nullptr) << message;
        init_dither(current_driver->depth);
        init_fonts();
        dev = current_driver->create_device();
        ASSERT_NE(dev, nullptr);
        current_driver->fill_area(dev, 0, 0, 320, 240, get_display_color(WHITE));
    }
    void TearDown() override
    {
        shutdown_fonts();
        if (dev) current_driver->destroy_device(dev);
        shutdown_graphics();
        free_option_state();
    }

    static int red_at(int x, int y)
    {
        SDL_Surface *s = SDL_GetVideoSurface();
        Uint32 v;
        memcpy(&v, static_cast<const Uint8 *>(s->pixels) + y * s->pitch + x * 4, 4);
        Uint8 r, g, b;
        SDL_GetRGB(v, s->format, &r, &g, &b);
        return r;
    }
    static bool has_ink(int x1, int y1, int x2, int y2)
    {
        for (int y = y1; y < y2; y++)
            for (int x = x1; x < x2; x++)
                if (red_at(x, y) < 160) return true;
        return false;
    }
    static bool same_cells(int x1, int x2, int y, int width, int height)
    {
        for (int dy = 0; dy < height; dy++)
            for (int dx = 0; dx < width; dx++)
                if (red_at(x1 + dx, y + dy) != red_at(x2 + dx, y + dy)) return false;
        return true;
    }
};

TEST_F(RealGlyphs, EveryCharacterShowsInk)
{
    int y = 4;
    for (int height : {12, 16, 24}) {
        SCOPED_TRACE(height);
        text_style *style = make_text_style(0x000000, WHITE, height, "", 0);
        int width = 0;
        draw_text(current_driver, dev, 4, y, style, LINE, &width);
        EXPECT_EQ(width, text_width(style, LINE));
        int x = 4;
        for (const char *p = LINE; *p;) {
            int c = utf8_get_char(&p);
            int w = char_width(style, c);
            ASSERT_GT(w, 0);
            if (c != ' ') {
                EXPECT_TRUE(has_ink(x, y, x + w, y + height)) << "U+" << std::hex << c;
            }
            x += w;
        }

        // Next to the line, the fallback picture; the umlauts are that picture exactly
        // when the glyph set has none of them.
        int fallback_x = 4 + width + 8;
        int fallback_width = 0;
        draw_text(current_driver, dev, fallback_x, y, style, FALLBACK, &fallback_width);
        int umlaut_x = 4 + text_width(style, "Norfa 2.3 ");
        const int umlauts[] = {0xC4, 0xD6, 0xDC};
        for (int c : umlauts) {
            int w = char_width(style, c);
            SCOPED_TRACE(c);
            if (SMALL_SET) {
                EXPECT_EQ(w, fallback_width);
                EXPECT_TRUE(same_cells(umlaut_x, fallback_x, y, w, height));
            } else {
                EXPECT_FALSE(w == fallback_width && same_cells(umlaut_x, fallback_x, y, w, height));
            }
            umlaut_x += w;
        }
        release_style(style);
        y += height + 8;
    }
    ASSERT_EQ(SDL_SaveBMP(SDL_GetVideoSurface(), PICTURE), 0) << SDL_GetError();
}

}  // namespace
