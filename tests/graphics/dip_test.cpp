// Tests of graphics text on fixture fonts (synthetic PNGs of every colour type) drawn
// through the memory driver: font lists, widths, line breaks, the clip and underline
// rules of draw_text, rendered pixels, the glyph cache, and the shared scaler.
#include "graphics/dip.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/lru.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/startup.h"
#include "fonts/font_data.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "tests/support/memory_driver.h"

// The fixture images, generated into the build tree.
#include "fixture_fonts.h"

// AddressSanitizer would turn SIGSEGV into its own report; the internal error must end
// the process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

constexpr letter_row glyph(fixture_png png, int code_point)
{
    return {png.offset, png.length, code_point, png.width, png.height, nullptr, nullptr};
}

constexpr int TRUNCATED = 'T';
constexpr int CJK = 0x4E00;   // in no fixture font

}  // namespace

// Font 0 the fallback picture; 1 a monospaced courier; 2 and 3 the serif fonts.
letter_row letter_table[] = {
    glyph(PNG_FALLBACK, 0),
    // courier, rows 1-3
    glyph(PNG_BLANK_MONO, ' '),
    glyph(PNG_SOLID, 'A'),
    glyph(PNG_STRIPE, 'M'),
    // century bold, rows 4-5
    glyph(PNG_BLANK, ' '),
    glyph(PNG_SOLID, 'b'),
    // century medium, rows 6-
    glyph(PNG_BLANK, ' '),
    glyph(PNG_DASH, '-'),
    glyph(PNG_SOLID, 'A'),
    glyph(PNG_HALF_GREY2, 'G'),
    glyph(PNG_HALF, 'H'),
    glyph(PNG_STRIPE, 'I'),
    glyph(PNG_STRIPE_INTERLACED, 'J'),
    glyph(PNG_HALF_NO_GAMMA, 'N'),
    glyph(PNG_HALF_PALETTE, 'P'),
    glyph(PNG_HALF_RGBA, 'R'),
    glyph(PNG_HALF_16, 'S'),
    {PNG_HALF.offset, PNG_HALF.length - 20, TRUNCATED, 60, 120, nullptr, nullptr},
    glyph(PNG_WIDE_SOLID, 'W'),
    glyph(PNG_SOLID, 0xA0),   // wider than the blank, which U+00A0 is measured as
};

#define CENTURY "century_school-new_century_school-century_school_book-new_century_school_book-century"
// family, weight, slant, adstyle, spacing, first row, rows
const font_row font_table[] = {
    {"",                 "",       "",      "",      "",     0, 1},
    {"courier",          "medium", "roman", "serif", "mono", 1, 3},
    {CENTURY,            "bold",   "roman", "serif", "vari", 4, 2},
    {CENTURY "-hebrew",  "medium", "roman", "serif", "vari", 6, 14},
};
#undef CENTURY
const int font_count = 4;
static_assert(sizeof letter_table / sizeof letter_table[0] == 20);

namespace {

constexpr int WHITE = 0xFFFFFF;
constexpr int BLACK = 0x000000;

// The memory driver at 32 bits per pixel with 16-bit gamma tables and the options at
// their defaults, a white screen, an empty glyph cache.
class Text : public ::testing::Test {
protected:
    graphics_device *dev = nullptr;

    void SetUp() override
    {
        display_red_gamma = display_green_gamma = display_blue_gamma = 2.2;
        user_gamma = 1.0;
        bfu_aspect = 1.0;
        aspect_on = 1;
        display_optimize = 0;
        dither_letters = 1;
        gamma_correction = 1;
        start_memory_driver(196);
        init_dither(196);
        init_fonts();
        dev = memory_driver.create_device();
        memory_driver.fill_area(dev, 0, 0, 320, 240, WHITE);
        memory_screen.calls.clear();
    }
    void TearDown() override
    {
        shutdown_fonts();
        memory_driver.destroy_device(dev);
        stop_memory_driver();
    }

    // Draws with a width pointer; the width drawn.
    int draw(text_style *style, const char *text, int x = 10, int y = 20)
    {
        int width = 0;
        draw_text(&memory_driver, dev, x, y, style, text, &width);
        return width;
    }
    std::vector<std::string> calls_starting(const char *prefix) const
    {
        std::vector<std::string> found;
        for (const std::string &call : memory_screen.calls)
            if (call.starts_with(prefix)) found.push_back(call);
        return found;
    }
    void set_clip(int x1, int x2, int y1, int y2)
    {
        rect r = {x1, x2, y1, y2};
        memory_driver.set_clip_area(dev, &r);
        memory_screen.calls.clear();
    }
};

// A style released at the end of the scope.
struct style_holder {
    text_style *style;
    explicit style_holder(text_style *s) : style(s) {}
    ~style_holder() { release_style(style); }
    style_holder(const style_holder &) = delete;
    style_holder &operator=(const style_holder &) = delete;
    operator text_style *() const { return style; }
    text_style *operator->() const { return style; }
};

style_holder serif(int height, int flags = 0, int fg = BLACK, int bg = WHITE)
{
    return style_holder(make_text_style(fg, bg, height, "", flags));
}

int red_of(int rgb) { return rgb >> 16 & 0xFF; }
int blue_of(int rgb) { return rgb & 0xFF; }

// ---- Styles and font lists ---------------------------------------------------------

TEST_F(Text, FontNamesChooseTheFontOrder)
{
    struct list_case {
        const char *name;
        int first, second, third;
        int mono_width;
    };
    const list_case cases[] = {
        {"century-bold-roman-serif-vari",             2, 3, 1, -1},   // all fields of 2 match
        {"",                                          3, 2, 1, -1},   // the default
        {"times",                                     3, 2, 1, -1},   // no dashes
        {"a-b-c-d-e-f",                               3, 2, 1, -1},   // five dashes
        {"century_school-medium-roman-serif-vari",    3, 2, 1, -1},
        {"hebrew-medium-roman-serif-vari",            3, 2, 1, -1},   // an alias of 3 only
        {"century_schoo-bold-roman-serif-vari",       2, 3, 1, -1},   // no alias: family differs
        {"century_school-bold-roman-sans-vari",       2, 3, 1, -1},   // adstyle differs in both
        {"monospace",                                 1, 2, 3, 60},
        {"monospaced",                                1, 2, 3, 60},
        {"courier-medium-roman-serif-mono",           1, 2, 3, 60},
        {"courier-bold-roman-serif-mono",             1, 2, 3, 60},
        {"century-medium-italic-serif-mono",          1, 2, 3, 60},
    };
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.name);
        style_holder s(make_text_style(BLACK, WHITE, 16, c.name, 0));
        EXPECT_EQ(s->font_list[0], c.first);
        EXPECT_EQ(s->font_list[1], c.second);
        EXPECT_EQ(s->font_list[2], c.third);
        EXPECT_EQ(s->mono_width, c.mono_width);
        if (c.mono_width >= 0) {
            EXPECT_EQ(s->mono_height, 120);
        }
    }
}

TEST_F(Text, StylesKeepHeightColoursAndReferences)
{
    for (int height : {0, -5, 1}) {
        style_holder s(make_text_style(BLACK, WHITE, height, "", 0));
        EXPECT_EQ(s->height, 1) << height;
    }
    style_holder s(make_text_style(0x102030, 0xF0E0D0, 16, "", STYLE_UNDERLINE));
    EXPECT_EQ(s->refcount, 1);
    EXPECT_EQ(s->r1, 0x10);
    EXPECT_EQ(s->b0, 0xD0);
    EXPECT_EQ(s->underline_color, 0x102030);   // the memory driver's colours are 0xRRGGBB
    retain_style(s);
    EXPECT_EQ(s->refcount, 2);
    release_style(s);
    EXPECT_EQ(s->refcount, 1);

    style_holder inverse(make_inverse_style(s));
    EXPECT_EQ(inverse->refcount, 1);
    EXPECT_EQ(inverse->r0, 0x10);
    EXPECT_EQ(inverse->r1, 0xF0);
    EXPECT_EQ(inverse->height, 16);
    EXPECT_EQ(inverse->flags, STYLE_UNDERLINE);
    EXPECT_EQ(inverse->underline_color, 0xF0E0D0);
    EXPECT_NE(inverse->font_list, s->font_list);   // each frees its own
    EXPECT_EQ(inverse->font_list[0], s->font_list[0]);
}

// ---- Letters and widths ------------------------------------------------------------

TEST_F(Text, LettersComeFromTheFirstFontThatHasThem)
{
    style_holder s = serif(16);
    EXPECT_EQ(find_letter(s->font_list, 'A'), &letter_table[8]);   // font 3 before courier
    EXPECT_EQ(find_letter(s->font_list, 'b'), &letter_table[5]);   // only the bold font
    EXPECT_EQ(find_letter(s->font_list, 'M'), &letter_table[3]);   // only courier
    EXPECT_EQ(find_letter(s->font_list, CJK), &letter_table[0]);   // the fallback
    style_holder mono(make_text_style(BLACK, WHITE, 16, "monospace", 0));
    EXPECT_EQ(find_letter(mono->font_list, 'A'), &letter_table[2]);
}

TEST_F(Text, WidthsFollowHeightAndAspect)
{
    struct width_case {
        int height;
        int aspect_on;
        double aspect;
        int code_point;
        int want;
    };
    // (120 x 128 + 60 x 4096) / 30720 = 8 for a 60 x 120 image at height 16; above
    // 2^24 / 65536 = 256 the coarse branch: (60 + 60 x 875) / 120 = 438.
    const width_case cases[] = {
        {16, 1, 1.0, 'A', 8},
        {16, 1, 2.0, 'A', 16},
        {16, 0, 2.0, 'A', 8},
        {16, 1, 1.0, ' ', 4},
        {16, 1, 1.0, '-', 5},
        {16, 1, 1.0, CJK, 15},     // the 123 x 135 fallback picture
        {875, 1, 1.0, 'A', 438},
        {875, 1, 1.0, 'W', 875},
        {1, 1, 1.0, ' ', 1},       // rounds to 0, at least 1
    };
    for (const width_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " " << c.aspect << " " << c.code_point);
        aspect_on = c.aspect_on;
        bfu_aspect = c.aspect;
        init_fonts();
        style_holder s = serif(c.height);
        EXPECT_EQ(char_width(s, c.code_point), c.want);
    }
}

TEST_F(Text, BlanksSoftHyphensAndUnknownCharacters)
{
    style_holder s = serif(16);
    int blank = char_width(s, ' ');
    EXPECT_EQ(char_width(s, 0xA0), blank);
    EXPECT_EQ(char_width(s, 1), blank);
    EXPECT_EQ(char_width(s, 0xAD), 0);
    EXPECT_EQ(char_width(s, 0), 0);
    EXPECT_EQ(text_width(s, "A b\xC2\xAD" "A\xC2\xA0"), 8 + 4 + 8 + 0 + 8 + 4);
    // A monospaced style measures every glyph as its blank.
    style_holder mono(make_text_style(BLACK, WHITE, 16, "monospace", 0));
    EXPECT_EQ(char_width(mono, 'H'), 8);
    EXPECT_EQ(char_width(mono, '-'), 8);
    EXPECT_EQ(char_width(mono, CJK), 8);
}

TEST_F(Text, LineBreaksAtBlanksAndSoftHyphens)
{
    style_holder s = serif(16);   // blank 4, A 8, - 5
    struct break_case {
        const char *name;
        const char *text;
        int limit;
        int want;
        int break_at;   // offset, -1 for none
        int width;
    };
    const break_case cases[] = {
        {"fits",                   "AA AA",               40, 1, 2,  36},
        {"breaks at the blank",    "AA AAA",              30, 0, 2,  36},
        {"after a soft hyphen",    "AA\xC2\xAD" "AA",     30, 0, 4,  32},
        {"no room for the dash",   "A A\xC2\xAD" "AA",    24, 0, 1,  20},
        {"room for the dash",      "A A\xC2\xAD" "AA",    25, 0, 5,  28},
        {"hyphen before a blank",  "AA\xC2\xAD AAA",      30, 0, 4,  36},
        {"nothing to break at",    "AAAAAA",              10, 1, -1, 48},
    };
    for (const break_case &c : cases) {
        SCOPED_TRACE(c.name);
        line_break_state state = {s, c.text, 0, c.limit, nullptr, nullptr, nullptr};
        EXPECT_EQ(find_line_break(&state), c.want);
        EXPECT_EQ(state.break_at ? int(state.break_at - c.text) : -1, c.break_at);
        EXPECT_EQ(state.width, c.width);
    }
    // A break that the caller recorded in an earlier piece is known by its marker.
    int piece;
    line_break_state state = {s, "AAA", 0, 10, &piece, &piece, nullptr};
    EXPECT_EQ(find_line_break(&state), 0);
    EXPECT_EQ(state.width, 16);
}

// ---- draw_text ---------------------------------------------------------------------

TEST_F(Text, SolidGlyphIsABlackBlock)
{
    style_holder s = serif(16);
    EXPECT_EQ(draw(s, "A"), 8);
    for (int y = 18; y < 38; y++)
        for (int x = 8; x < 20; x++) {
            bool inside = x >= 10 && x < 18 && y >= 20 && y < 36;
            ASSERT_EQ(memory_pixel(x, y), inside ? BLACK : WHITE) << x << "," << y;
        }
}

TEST_F(Text, InvisibleCharactersAndTheFallback)
{
    style_holder s = serif(16);
    EXPECT_EQ(draw(s, "A\xC2\xAD" "A"), 16);
    EXPECT_EQ(calls_starting("draw_bitmap"),
              (std::vector<std::string>{"draw_bitmap 10 20 8 16", "draw_bitmap 18 20 8 16"}));
    memory_screen.calls.clear();
    EXPECT_EQ(draw(s, "\xE4\xB8\x80"), 15);   // U+4E00
    EXPECT_EQ(calls_starting("draw_bitmap"), std::vector<std::string>{"draw_bitmap 10 20 15 16"});
    // The fallback keeps its colours apart: its red frame and blue field are greys of
    // their own.
    EXPECT_NE(memory_pixel(10, 20), memory_pixel(17, 27));
}

TEST_F(Text, TextOutsideTheClipOnlyAddsItsWidth)
{
    style_holder s = serif(16);
    set_clip(0, 320, 50, 100);
    for (int y : {20, 34, 100, 150}) {
        int width = 5;
        draw_text(&memory_driver, dev, 10, y, s, "AA", &width);
        EXPECT_EQ(width, 21) << y;
    }
    EXPECT_TRUE(calls_starting("draw_bitmap").empty());
    draw(s, "A", 10, 35);   // one row inside
    EXPECT_EQ(calls_starting("draw_bitmap").size(), 1u);
}

TEST_F(Text, WithoutAWidthDrawingStopsAtTheClipEdge)
{
    style_holder s = serif(16);
    set_clip(0, 30, 0, 240);
    draw_text(&memory_driver, dev, 10, 20, s, "AAAAA", nullptr);
    EXPECT_EQ(calls_starting("draw_bitmap"),
              (std::vector<std::string>{"draw_bitmap 10 20 8 16", "draw_bitmap 18 20 8 16",
                                        "draw_bitmap 26 20 8 16"}));
    memory_screen.calls.clear();
    draw_text(&memory_driver, dev, 30, 20, s, "A", nullptr);
    EXPECT_TRUE(calls_starting("draw_bitmap").empty());
    EXPECT_EQ(draw(s, "AAAAA"), 40);
    EXPECT_EQ(calls_starting("draw_bitmap").size(), 5u);
}

TEST_F(Text, UnderlineBands)
{
    struct band_case {
        int height;
        int line_y;              // y + H - t for t = max(1, H / 7)
        const char *line_call;   // at x 10, y 20, for a text of two blanks
        int line_rows;           // min(t, g) for g = (H + 15) / 16
        bool second_pass;        // g < t: the glyphs again below the line
    };
    const band_case cases[] = {
        {16, 34, "draw_hline 10 34 18 0xff0000", 1, true},      // t 2, g 1
        {32, 48, "fill_area 10 48 26 50 0xff0000", 2, true},    // t 4, g 2
        {7,  26, "draw_hline 10 26 14 0xff0000", 1, false},     // t 1, g 1
    };
    for (const band_case &c : cases) {
        SCOPED_TRACE(c.height);
        style_holder s = serif(c.height, STYLE_UNDERLINE, 0xFF0000);
        memory_driver.fill_area(dev, 0, 0, 320, 240, WHITE);
        memory_screen.calls.clear();
        int width = 3;
        draw_text(&memory_driver, dev, 10, 20, s, "  ", &width);
        EXPECT_EQ(width, 3 + 2 * char_width(s, ' '));
        EXPECT_EQ(s->flags, STYLE_UNDERLINE);
        std::vector<std::string> want = {"set_clip_area 0 320 0 " + std::to_string(c.line_y),
                                         "set_clip_area 0 320 0 240", c.line_call};
        if (c.second_pass) {
            want.push_back("set_clip_area 0 320 " + std::to_string(c.line_y + c.line_rows) + " 240");
            want.push_back("set_clip_area 0 320 0 240");
        }
        std::vector<std::string> got;
        for (const std::string &call : memory_screen.calls)
            if (!call.starts_with("draw_bitmap") && !call.starts_with("create_bitmap")) got.push_back(call);
        EXPECT_EQ(got, want);
        EXPECT_EQ(calls_starting("draw_bitmap").size(), c.second_pass ? 4u : 2u);
        // The line shows on its rows only, between blank glyphs.
        EXPECT_EQ(memory_pixel(10, c.line_y - 1), WHITE);
        EXPECT_EQ(memory_pixel(10, c.line_y), 0xFF0000);
        EXPECT_EQ(memory_pixel(10 + width - 3 - 1, c.line_y + c.line_rows - 1), 0xFF0000);
        EXPECT_EQ(memory_pixel(10, c.line_y + c.line_rows), WHITE);
    }
}

TEST_F(Text, UnderlinedGlyphsAppearAboveAndBelowTheLine)
{
    style_holder s = serif(16, STYLE_UNDERLINE, BLACK);
    EXPECT_EQ(draw(s, "A"), 8);
    for (int y = 20; y < 36; y++) EXPECT_EQ(memory_pixel(12, y), BLACK) << y;
    EXPECT_EQ(memory_pixel(12, 36), WHITE);
}

// ---- Pixels ------------------------------------------------------------------------

// The mean grey of the block and whether every pixel lies within spread of it.
struct block_grey {
    double mean;
    int low;
    int high;
};

block_grey grey_of(int x1, int y1, int x2, int y2)
{
    block_grey g = {0, 255, 0};
    for (int y = y1; y < y2; y++)
        for (int x = x1; x < x2; x++) {
            int v = memory_pixel(x, y) & 0xFF;
            g.mean += v;
            g.low = std::min(g.low, v);
            g.high = std::max(g.high, v);
        }
    g.mean /= (x2 - x1) * (y2 - y1);
    return g;
}

TEST_F(Text, CoverageBlendsInLinearLight)
{
    struct coverage_case {
        const char *what;
        const char *text;
        int height;
        double want;   // 255 x (1 - coverage)^(1 / 2.2), black on white
    };
    // At height 40 (20 x 40 pixels) nothing is sharpened: coverage 128 is linear light
    // 0.498 of white, 186 on the display; the 2-bit grey 2 is 170/255, giving 155; a
    // PNG without gAMA is read as gamma 0.45455, so 128 means linear 0.22, giving 228.
    const coverage_case cases[] = {
        {"8-bit grey",           "H", 40, 186.0},
        {"palette",              "P", 40, 186.0},
        {"16-bit grey",          "S", 40, 186.0},
        {"RGB with alpha",       "R", 40, 186.0},
        {"2-bit grey",           "G", 40, 155.3},
        {"without gAMA",         "N", 40, 227.8},
        // Sharpened at height 16: 1.5 x 1.15 x 128 - 0.05625 x 4 x 128 = 192 inside.
        {"sharpened",            "H", 16, 135.1},
    };
    for (const coverage_case &c : cases) {
        SCOPED_TRACE(c.what);
        style_holder s = serif(c.height);
        int width = draw(s, c.text);
        // The inner pixels: sharpening treats the edges differently.
        block_grey g = grey_of(11, 21, 10 + width - 1, 20 + c.height - 1);
        EXPECT_NEAR(g.mean, c.want, 0.75);
        EXPECT_GE(g.low, int(c.want) - 2);
        EXPECT_LE(g.high, int(c.want) + 3);
    }
}

TEST_F(Text, RoundingWithoutDitheringIsUniform)
{
    dither_letters = 0;
    style_holder s = serif(40);
    draw(s, "H");
    block_grey g = grey_of(10, 20, 30, 60);
    EXPECT_EQ(g.low, g.high);
    EXPECT_EQ(g.low, 186);
}

TEST_F(Text, InterlacedImagesDecodeAsTheirPlainTwins)
{
    style_holder s = serif(24);
    int width = draw(s, "I", 10, 20);
    draw(s, "J", 10, 60);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < width; x++)
            ASSERT_EQ(memory_pixel(10 + x, 20 + y), memory_pixel(10 + x, 60 + y)) << x << "," << y;
}

TEST_F(Text, SubpixelOrdersMirrorTheFringes)
{
    // A stripe in the middle of the glyph, mirror-symmetric. Each pixel's red, green and
    // blue are taken from its own third: what RGB order shows on one side of the stripe,
    // BGR order shows on the other. Rounding keeps the mirror exact; dithering would
    // spread errors one way only.
    dither_letters = 0;
    std::vector<int> rows[3];
    for (int order : {0, 1, 2}) {
        display_optimize = order;
        fonts_apply_video_options();
        style_holder s = serif(16);
        int width = draw(s, "I", 10, 20 + 20 * order);
        ASSERT_EQ(width, 8);
        for (int x = 0; x < 8; x++) rows[order].push_back(memory_pixel(10 + x, 28 + 20 * order));
    }
    bool fringed = false;
    for (int x = 0; x < 8; x++) {
        SCOPED_TRACE(x);
        int rgb = rows[1][size_t(x)], bgr = rows[2][size_t(7 - x)];
        EXPECT_EQ(rgb, bgr);
        fringed |= red_of(rgb) != blue_of(rgb);
        EXPECT_EQ(red_of(rows[0][size_t(x)]), blue_of(rows[0][size_t(x)]));   // grey without
    }
    EXPECT_TRUE(fringed);
    // The stripe's left edge leans to red in RGB order (its red third lies left of the
    // ink), its right edge to blue.
    EXPECT_GT(red_of(rows[1][2]), blue_of(rows[1][2]));
    EXPECT_LT(red_of(rows[1][5]), blue_of(rows[1][5]));
}

// ---- The glyph cache ---------------------------------------------------------------

TEST_F(Text, TheSameTextRendersOnce)
{
    style_holder s = serif(16);
    draw(s, "AAHA");
    draw(s, "HA");
    EXPECT_EQ(calls_starting("create_bitmap").size(), 2u);
    glyph_cache_usage used = glyph_cache_numbers();
    EXPECT_EQ(used.letters, 2);
    EXPECT_EQ(used.bytes, 2 * (8 * 16 * 4 + 84));
    EXPECT_EQ(used.max_bytes, 2000000);

    // Another colour, height or spacing is another rendering; the underline is not.
    style_holder red = serif(16, 0, 0xFF0000);
    style_holder taller = serif(17);
    style_holder mono(make_text_style(BLACK, WHITE, 16, "monospace", 0));
    style_holder underlined = serif(16, STYLE_UNDERLINE);
    for (text_style *other : {red.style, taller.style, mono.style, underlined.style}) draw(other, "H");
    EXPECT_EQ(glyph_cache_numbers().letters, 5);
}

TEST_F(Text, LargeRenderingsStayWithinTheBudget)
{
    // 875 x 875 pixels of 4 bytes: 3,062,584 bytes, more than the whole budget.
    style_holder s = serif(875);
    EXPECT_EQ(draw(s, "WW"), 2 * 875);
    EXPECT_EQ(calls_starting("create_bitmap").size(), 1u);
    EXPECT_EQ(glyph_cache_numbers().letters, 1);
    EXPECT_EQ(glyph_cache_numbers().bytes, 875 * 875 * 4 + 84);
    EXPECT_EQ(memory_pixel(300, 220), BLACK);
    // The next rendering pushes it out, once it has been drawn.
    EXPECT_EQ(draw(s, "WA"), 875 + 438);
    EXPECT_EQ(calls_starting("create_bitmap").size(), 2u);
    glyph_cache_usage used = glyph_cache_numbers();
    EXPECT_EQ(used.letters, 1);
    EXPECT_LE(used.bytes, used.max_bytes);
}

TEST_F(Text, VideoOptionsAndShutdownEmptyTheCache)
{
    style_holder s = serif(16);
    draw(s, "AH");
    EXPECT_NE(letter_table[8].chain_head, nullptr);
    apply_video_options(2.2, 2.2, 2.2, 1.0, 2.0);
    EXPECT_EQ(glyph_cache_numbers().letters, 0);
    EXPECT_EQ(glyph_cache_numbers().bytes, 0);
    EXPECT_EQ(letter_table[8].chain_head, nullptr);
    EXPECT_EQ(aspect_factor, 131072);
    EXPECT_EQ(draw(s, "A"), 16);
    shutdown_fonts();
    EXPECT_EQ(glyph_cache_numbers().letters, 0);
    EXPECT_EQ(letter_table[8].chain_head, nullptr);
}

TEST_F(Text, TheDocumentLayerStartsTheFontsInGraphicsMode)
{
    bfu_aspect = 1.5;
    graphics_active = 0;
    init_document_layer();
    EXPECT_EQ(aspect_factor, 65536);
    graphics_active = 1;
    init_document_layer();
    EXPECT_EQ(aspect_factor, 98304);
    EXPECT_EQ(glyph_cache_numbers().max_bytes, 2000000);
}

// ---- Failures ----------------------------------------------------------------------

TEST_F(Text, DamagedGlyphDataIsAnInternalError)
{
    style_holder s = serif(16);
    EXPECT_EXIT(draw(s, "T"), testing::KilledBySignal(SIGSEGV),
                "Error when loading compiled-in font: Ran out of input data\\.(.|\n)*INTERNAL ERROR");
}

TEST_F(Text, HugeRenderingsAreTooLarge)
{
    struct huge_case {
        int height;
        int optimize;
    };
    // 15,000 x 30,000 pixels; 8,000 x 16,000 would do, but not three samples a pixel
    // for the sub-pixel filter.
    for (const huge_case &c : {huge_case{30000, 0}, huge_case{16000, 1}}) {
        SCOPED_TRACE(c.height);
        display_optimize = c.optimize;
        style_holder s = serif(c.height);
        EXPECT_EXIT(draw(s, "A"), testing::ExitedWithCode(4),
                    "ERROR: attempting to allocate too large block at graphics/dip\\.cpp:[0-9]+");
    }
}

// ---- The scaler --------------------------------------------------------------------

TEST(Scaler, LinesWorkedByHand)
{
    struct line_case {
        const char *what;
        std::vector<unsigned char> in;
        std::vector<unsigned char> want;
    };
    const line_case cases[] = {
        // (a (d + 4 - s) + b (s - d) + 2) / 4 at s = 0..4
        {"enlarge 2 to 5", {0, 100}, {0, 25, 50, 75, 100}},
        // s = 0, 2, 4, 6 between lines at 0, 3, 6: (180 + 1) / 3, (180 + 30 + 1) / 3
        {"enlarge 3 to 4", {0, 90, 30}, {0, 60, 70, 30}},
        // (20 + 40 + 30 + 2) / 5, (30 + 80 + 100 + 2) / 5
        {"shrink 5 to 2", {10, 20, 30, 40, 50}, {18, 42}},
        {"one line repeated", {77}, {77, 77, 77}},
        {"same size", {1, 2, 3}, {1, 2, 3}},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.what);
        int in = int(c.in.size()), out = int(c.want.size());
        unsigned char *across = scale_grey_image(c.in.data(), in, 1, out, 1);
        EXPECT_EQ(std::vector<unsigned char>(across, across + out), c.want);
        mem_free(across);
        unsigned char *down = scale_grey_image(c.in.data(), 1, in, 1, out);
        EXPECT_EQ(std::vector<unsigned char>(down, down + out), c.want);
        mem_free(down);
    }
}

TEST(Scaler, BothDirectionsAndEmptyImages)
{
    const unsigned char in[] = {0, 100, 100, 200};
    unsigned char *out = scale_grey_image(in, 2, 2, 3, 3);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 9),
              (std::vector<unsigned char>{0, 50, 100, 50, 100, 150, 100, 150, 200}));
    mem_free(out);
    unsigned char *empty = scale_grey_image(in, 0, 2, 2, 2);
    EXPECT_EQ(std::vector<unsigned char>(empty, empty + 4), std::vector<unsigned char>(4, 0));
    mem_free(empty);

    const unsigned short rgb[] = {0, 65535, 1000, 65535, 0, 3000};
    unsigned short *wide = scale_rgb48_image(rgb, 2, 1, 3, 1);
    EXPECT_EQ(std::vector<unsigned short>(wide, wide + 9),
              (std::vector<unsigned short>{0, 65535, 1000, 32768, 32768, 2000, 65535, 0, 3000}));
    mem_free(wide);
}

}  // namespace
