// Dialogs on a graphics terminal, drawn by the memory driver with the real glyphs: the
// text styles, the frame, items, text layout and the hit rows.
#include "core/dialog.h"

#include <gtest/gtest.h>

#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "tests/support/memory_driver.h"

namespace {

class DialogStyles : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_memory_driver();
        init_dither(196);
        init_fonts();
        set_default_dialog_colours();
        menu_font_size = 16;
    }
    void TearDown() override
    {
        free_menu_styles();
        shutdown_fonts();
        stop_memory_driver();
        menu_font_size = 16;
        set_default_dialog_colours();
    }
};

struct style_case {
    const char *name;
    text_style **style;
    int text_rgb;        // with the default colours
    int background_rgb;
    int underlined;
    int monospaced;
};

int rgb_of(unsigned char r, unsigned char g, unsigned char b) { return r << 16 | g << 8 | b; }

TEST_F(DialogStyles, SevenStylesFollowTheDialogColours)
{
    const style_case cases[] = {
        {"menu_style_reversed",     &menu_style_reversed,     0xE0E0E0, 0x000000, 0, 0},
        {"button_style_selected",   &button_style_selected,   0xE0E0E0, 0x000000, 0, 0},
        {"dialog_style",            &dialog_style,            0x000000, 0xE0E0E0, 0, 0},
        {"dialog_style_underlined", &dialog_style_underlined, 0x000000, 0xE0E0E0, 1, 0},
        {"dialog_style_mono",       &dialog_style_mono,       0x000000, 0xE0E0E0, 0, 1},
        {"field_style",             &field_style,             0xE0E0E0, 0x000000, 0, 1},
        {"field_style_cursor",      &field_style_cursor,      0xE0E0E0, 0x000000, 1, 1},
    };
    menu_font_size = 24;
    init_menu_styles();
    for (const style_case &c : cases) {
        SCOPED_TRACE(c.name);
        const text_style *s = *c.style;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->height, 24);
        EXPECT_EQ(rgb_of(s->r1, s->g1, s->b1), c.text_rgb);
        EXPECT_EQ(rgb_of(s->r0, s->g0, s->b0), c.background_rgb);
        EXPECT_EQ((s->flags & STYLE_UNDERLINE) != 0, c.underlined != 0);
        EXPECT_EQ(s->mono_width != -1, c.monospaced != 0);
    }
    EXPECT_EQ(field_char_width, char_width(field_style, ' '));
    EXPECT_GT(field_char_width, 0);
    // A monospaced blank is as wide as any other character of the field font.
    EXPECT_EQ(char_width(field_style, 'W'), field_char_width);
    EXPECT_EQ(dialog_bg_pixel, get_display_color(0xE0E0E0));
    EXPECT_EQ(dialog_fg_pixel, get_display_color(0x000000));
    free_menu_styles();
    for (const style_case &c : cases) EXPECT_EQ(*c.style, nullptr) << c.name;
}

TEST_F(DialogStyles, RemadeAfterTheColoursChange)
{
    init_menu_styles();
    free_menu_styles();
    background_color = 0x00FF00;
    foreground_color = 0x0000FF;
    init_menu_styles();
    EXPECT_EQ(dialog_bg_pixel, get_display_color(0x00FF00));
    EXPECT_EQ(dialog_fg_pixel, get_display_color(0x0000FF));
    EXPECT_EQ(rgb_of(dialog_style->r0, dialog_style->g0, dialog_style->b0), 0x00FF00);
    EXPECT_EQ(rgb_of(menu_style_reversed->r0, menu_style_reversed->g0, menu_style_reversed->b0),
              0x0000FF);
}

TEST_F(DialogStyles, TextModeMakesNone)
{
    stop_memory_driver();
    init_menu_styles();
    EXPECT_EQ(dialog_style, nullptr);
    free_menu_styles();
    start_memory_driver();
}

}  // namespace
