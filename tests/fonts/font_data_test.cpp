// The compiled-in glyph set that this test program links (the full one, or the small one
// when built with NORFA_GLYPHS_SMALL): its tables against the fonts as they are meant to
// be, written out here apart from the generator's inputs, and its PNGs decoded as the
// text renderer decodes them.
#include "fonts/font_data.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

#if NORFA_GLYPHS_SMALL
// A constant rather than more #if blocks: both branches of each test compile in either build, and
// only the expected values differ.
constexpr bool full_set = false;
#else
constexpr bool full_set = true;
#endif

// Both ends are included, so {0x2026, 0x2026} is one code point.
struct code_range {
    int first, last;
};

// The strings are compared whole with a row of font_table. The counts are typed in by hand beside
// the ranges, so that each checks the other.
struct expected_font {
    const char *family, *weight, *slant, *adstyle, *spacing;
    int full_count, small_count;
    std::vector<code_range> full, small;
};

const char *const century =
    "century_school-new_century_school-century_school_book-new_century_school_book-century";
const char *const century_hebrew =
    "century_school-new_century_school-century_school_book-new_century_school_book-century-hebrew";

// The index here is the font number in font_table. Ranges must ascend without overlap, because
// their expansion is compared with the stored order as it stands. For the small courier the counts
// add up as 96 + 2 + 11 + 1 = 110.
const std::vector<expected_font> expected_fonts = {
    {"", "", "", "", "", 1, 1, {{0x0000, 0x0000}}, {{0x0000, 0x0000}}},
    {"courier", "medium", "roman", "serif", "mono", 192, 110,
     {{0x0020, 0x007F}, {0x00A0, 0x00A3}, {0x00A5, 0x00A9}, {0x00AB, 0x00AB}, {0x00AE, 0x00B1},
      {0x00B4, 0x00B4}, {0x00B6, 0x00B8}, {0x00BB, 0x00BB}, {0x00BF, 0x00D6}, {0x00D8, 0x00F6},
      {0x00F8, 0x00FF}, {0x2013, 0x2014}, {0x2018, 0x2022}, {0x2026, 0x2026}},
     {{0x0020, 0x007F}, {0x2013, 0x2014}, {0x2018, 0x2022}, {0x2026, 0x2026}}},
    {century, "bold", "roman", "serif", "vari", 177, 101,
     {{0x0020, 0x007E}, {0x00A1, 0x00A3}, {0x00A5, 0x00A8}, {0x00AB, 0x00AB}, {0x00AF, 0x00B1},
      {0x00B4, 0x00B4}, {0x00B6, 0x00B8}, {0x00BB, 0x00BB}, {0x00BF, 0x00D6}, {0x00D8, 0x00DD},
      {0x00DF, 0x00EF}, {0x00F1, 0x00F6}, {0x00F8, 0x00FD}, {0x00FF, 0x00FF}, {0x2013, 0x2014},
      {0x2020, 0x2022}, {0x2026, 0x2026}},
     {{0x0020, 0x007E}, {0x2013, 0x2014}, {0x2020, 0x2022}, {0x2026, 0x2026}}},
    {century_hebrew, "medium", "roman", "serif", "vari", 269, 148,
     {{0x0000, 0x007E}, {0x0080, 0x00A9}, {0x00AB, 0x00B1}, {0x00B4, 0x00B8}, {0x00BA, 0x00BB},
      {0x00BF, 0x00FF}, {0x2013, 0x2014}, {0x2018, 0x2022}, {0x2026, 0x2026}, {0x20AC, 0x20AC},
      {0x20E8, 0x20E8}, {0x2122, 0x2122}, {0x21D1, 0x21D3}, {0x2219, 0x2219}},
     {{0x0000, 0x007E}, {0x2013, 0x2014}, {0x2018, 0x2022}, {0x2026, 0x2026}, {0x20AC, 0x20AC},
      {0x20E8, 0x20E8}, {0x2122, 0x2122}, {0x21D1, 0x21D3}, {0x2219, 0x2219}}},
};

// Neither sorts nor removes duplicates, so overlapping or misplaced ranges stay visible to the
// tests that compare the result.
std::vector<int> expand(const std::vector<code_range> &ranges)
{
    std::vector<int> codes;
    for (const code_range &range : ranges)
        for (int code = range.first; code <= range.last; code++)
            codes.push_back(code);
    return codes;
}

// A font owns a contiguous slice of letter_table, given by its first row and its count. The codes
// come out in table order, which the sorting test relies on.
std::vector<int> codes_of_font(int font)
{
    std::vector<int> codes;
    const font_row &row = font_table[font];
    for (int i = row.first_letter; i < row.first_letter + row.letter_count; i++)
        codes.push_back(letter_table[i].code_point);
    return codes;
}

bool font_has(int font, int code)
{
    std::vector<int> codes = codes_of_font(font);
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Returns a pointer into letter_table itself, or nullptr when the font lacks the code. The ink
// test dereferences the result directly, so it may only ask for codes that each of its fonts holds
// in both sets, such as '_' and 'I'.
const letter_row *find_row(int font, int code)
{
    const font_row &row = font_table[font];
    for (int i = row.first_letter; i < row.first_letter + row.letter_count; i++)
        if (letter_table[i].code_point == code)
            return &letter_table[i];
    return nullptr;
}

// The end of the last font's slice is the size of the whole table only because the slices follow
// one another without gaps, which FontRowsAreTheFontsOfTheBuild checks through first_letter.
int letter_count()
{
    const font_row &last = font_table[font_count - 1];
    return last.first_letter + last.letter_count;
}

TEST(FontData, FontRowsAreTheFontsOfTheBuild)
{
    // Fatal, because the loop below indexes expected_fonts by the same number and a larger table
    // would run past its four entries.
    ASSERT_EQ(font_count, 4);
    int first = 0;
    for (int f = 0; f < font_count; f++) {
        SCOPED_TRACE(f);
        const expected_font &want = expected_fonts[size_t(f)];
        const font_row &row = font_table[f];
        EXPECT_STREQ(row.family, want.family);
        EXPECT_STREQ(row.weight, want.weight);
        EXPECT_STREQ(row.slant, want.slant);
        EXPECT_STREQ(row.adstyle, want.adstyle);
        EXPECT_STREQ(row.spacing, want.spacing);
        // The running sum of the earlier counts: in the full set the fonts start at rows 0, 1, 193
        // and 370.
        EXPECT_EQ(row.first_letter, first);
        // The counts are stated apart from the ranges, so a slip in either shows here.
        EXPECT_EQ(int(expand(full_set ? want.full : want.small).size()),
                  full_set ? want.full_count : want.small_count);
        EXPECT_EQ(row.letter_count, full_set ? want.full_count : want.small_count);
        first += row.letter_count;
    }
    EXPECT_EQ(first, full_set ? 1 + 192 + 177 + 269 : 1 + 110 + 101 + 148);
}

TEST(FontData, EachFontHoldsExactlyItsCodePointsSortedAndUnique)
{
    for (int f = 0; f < font_count; f++) {
        SCOPED_TRACE(f);
        std::vector<int> codes = codes_of_font(f);
        EXPECT_EQ(codes, expand(full_set ? expected_fonts[size_t(f)].full : expected_fonts[size_t(f)].small));
        // Strictly less, so a repeated code fails as well as a misplaced one. It also catches a
        // slip in the expected ranges that the table happens to share.
        for (size_t i = 1; i < codes.size(); i++)
            EXPECT_LT(codes[i - 1], codes[i]) << "row " << i;
    }
}

TEST(FontData, CharactersLeftOutAreInNoFont)
{
    for (int code : {0xAA, 0xB2, 0xB3, 0xB9, 0xBC, 0xBD, 0xBE})
        for (int f = 0; f < font_count; f++)
            EXPECT_FALSE(font_has(f, code)) << "U+" << std::hex << code << " in font " << f;
    // Checked in both directions: font 3 must have this code point and the other fonts must not.
    for (int f = 0; f < font_count; f++)
        EXPECT_EQ(font_has(f, 0x20E8), f == 3) << "U+20E8 in font " << f;
    // The small set jumps from ASCII to 0x2013, so nothing may lie in 0x80 to 0xFF. Courier's 0x7F
    // is just below that span and is allowed.
    if (!full_set) {
        for (int i = 0; i < letter_count(); i++)
            EXPECT_FALSE(letter_table[i].code_point >= 0x80 && letter_table[i].code_point <= 0xFF)
                << "U+" << std::hex << letter_table[i].code_point << " in the small set";
    }
}

TEST(FontData, PngsLieBackToBackAndCacheWordsAreClear)
{
    int offset = 0;
    for (int i = 0; i < letter_count(); i++) {
        const letter_row &row = letter_table[i];
        EXPECT_EQ(row.png_offset, offset) << "row " << i;
        // More than the eight signature bytes, so the comparison on the next line looks only at
        // this glyph's own data.
        EXPECT_GT(row.png_length, 8) << "row " << i;
        EXPECT_EQ(memcmp(font_data + row.png_offset, "\211PNG\r\n\032\n", 8), 0) << "row " << i;
        EXPECT_EQ(row.chain_head, nullptr);
        EXPECT_EQ(row.unused, nullptr);
        offset += row.png_length;
    }
}

// ---- Decoding ----------------------------------------------------------------------

struct png_input {
    const unsigned char *next;
    size_t left;
};

// libpng expects exactly length bytes and has no short read. Too little data therefore goes to
// png_error, which does not return but jumps to the setjmp in decode, before memcpy could read
// past the glyph.
void read_input(png_structp png, png_bytep data, png_size_t length)
{
    auto *input = static_cast<png_input *>(png_get_io_ptr(png));
    if (length > input->left)
        png_error(png, "Ran out of input data");
    memcpy(data, input->next, length);
    input->next += length;
    input->left -= length;
}

void ignore_warning(png_structp, png_const_charp) {}

struct decoded_png {
    bool ok = false;
    int width = 0, height = 0, colour_type = -1;
    double gamma = 0;                      // 0 without a gAMA chunk
    std::vector<unsigned char> coverage;   // 8-bit grey, 255 = ink

    long ink() const
    {
        long sum = 0;
        for (unsigned char c : coverage)
            sum += c;
        return sum;
    }
};

// Decodes a glyph's PNG from memory to 8-bit grey the way the text renderer does.
decoded_png decode(const letter_row &row)
{
    decoded_png out;
    png_input input{font_data + row.png_offset, size_t(row.png_length)};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
    png_infop info = png_create_info_struct(png);
    // Any libpng error from here on lands in this branch. It returns a fresh result, not out,
    // since out was changed after setjmp and may be half filled; ok is then false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return decoded_png{};
    }
    png_set_read_fn(png, &input, read_input);
    png_read_info(png, info);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    out.colour_type = png_get_color_type(png, info);
    // Leaves gamma at its initial 0 when the chunk is absent.
    png_get_gAMA(png, info, &out.gamma);
    // Expansion turns palettes into RGB, grey below 8 bits into 8 bits and transparency into
    // alpha. The calls after it then cut this down to one byte per pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (out.colour_type & PNG_COLOR_MASK_COLOR)
        png_set_rgb_to_gray(png, 1, -1, -1);
    // Must follow the transformations: only then does the row size below describe the converted
    // rows.
    png_read_update_info(png, info);
    // Rows are written one image width apart, so a row of more than one byte per pixel would
    // overrun the buffer. A 123 pixel row must be exactly 123 bytes.
    if (png_get_rowbytes(png, info) != size_t(out.width))
        png_error(png, "not 8-bit grey after the transformations");
    out.coverage.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; y++)
        png_read_row(png, out.coverage.data() + size_t(y) * size_t(out.width), nullptr);
    // Reads on to the end of the image, so data cut off after the last row also counts as a
    // failure.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.ok = true;
    return out;
}

std::string describe(int font, int code)
{
    char text[32];
    snprintf(text, sizeof text, "font %d, U+%04X", font, unsigned(code));
    return text;
}

bool is_blank(int code)
{
    return code == 0x20 || code == 0xA0;
}

// The ink test skips these codes: their glyphs may be empty or drawn, and neither is an error.
bool is_control(int code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Calls check(font, row, png) on every glyph of the fonts from first_font on, decoded.
template <typename Check>
void for_each_decoded(int first_font, Check check)
{
    for (int f = first_font; f < font_count; f++) {
        const font_row &font = font_table[f];
        for (int i = font.first_letter; i < font.first_letter + font.letter_count; i++) {
            const letter_row &row = letter_table[i];
            SCOPED_TRACE(describe(f, row.code_point));
            decoded_png png = decode(row);
            // Leaves this function, so the first glyph that fails to decode ends the walk. An
            // ASSERT inside check would leave only check, and the walk would go on.
            ASSERT_TRUE(png.ok);
            check(f, row, png);
        }
    }
}

TEST(FontData, EveryPngDecodesToItsStoredSize)
{
    // Indexed by font number: a font's glyphs all share one cell height.
    const int heights[] = {135, 120, 112, 112};
    for_each_decoded(0, [&](int f, const letter_row &row, const decoded_png &png) {
        EXPECT_EQ(png.width, row.width);
        EXPECT_EQ(png.height, row.height);
        EXPECT_EQ(row.height, heights[f]);
        EXPECT_GE(row.width, 1);
        if (f == 0) {
            EXPECT_EQ(row.width, 123);
            EXPECT_TRUE(png.colour_type & PNG_COLOR_MASK_COLOR);
        } else {
            EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY);
            // FreeType's coverage is linear, and the decoder would take it as 0.45455
            // without the chunk.
            EXPECT_NEAR(png.gamma, 1.0, 1e-5);
        }
    });
    // Font 1 is the monospaced one, so its glyphs must be as wide as its first.
    const font_row &courier = font_table[1];
    for (int i = courier.first_letter; i < courier.first_letter + courier.letter_count; i++)
        EXPECT_EQ(letter_table[i].width, letter_table[courier.first_letter].width)
            << "U+" << std::hex << letter_table[i].code_point;
}

TEST(FontData, InkIsWhereTheGlyphsDrawIt)
{
    for_each_decoded(1, [](int, const letter_row &row, const decoded_png &png) {
        if (is_blank(row.code_point)) {
            EXPECT_EQ(png.ink(), 0);
        } else if (!is_control(row.code_point)) {
            EXPECT_GT(png.ink(), 0);
        }
    });

    // "_" lies in the bottom quarter of the cell.
    for (int f = 1; f < font_count; f++) {
        SCOPED_TRACE(f);
        decoded_png underscore = decode(*find_row(f, '_'));
        // Without this, an underscore that was blank or failed to decode would pass the loop
        // below, which only looks for ink where there should be none.
        ASSERT_GT(underscore.ink(), 0);
        // With a height of 120 rows 0 to 89 must be empty, with 112 rows 0 to 83.
        for (int y = 0; y < underscore.height * 3 / 4; y++)
            for (int x = 0; x < underscore.width; x++)
                ASSERT_EQ(underscore.coverage[size_t(y) * size_t(underscore.width) + size_t(x)], 0)
                    << "ink at " << x << "," << y;
    }
    // Fonts 2 and 3 have the same cell height, so the ink sums of one letter can be compared
    // directly.
    EXPECT_GT(decode(*find_row(2, 'I')).ink(), decode(*find_row(3, 'I')).ink()) << "bold is not bolder";

    // Font 0 is left out of the walk above, and its code 0 would count as a control there, so its
    // single glyph is checked for ink here.
    decoded_png fallback = decode(letter_table[font_table[0].first_letter]);
    EXPECT_GT(fallback.ink(), 0);
}

}   // namespace
