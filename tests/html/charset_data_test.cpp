// The generated character-set tables against glibc's iconv, a recode fixture and the
// rows that are fixed by hand.
#include "html/charset_data.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The first row of the byte, or -1 when the table has none.
int table_code_point(int index, int byte)
{
    // The rows of a codepage end at the row whose byte is 0, so the walk needs no length. An index
    // whose chars pointer is null, as the last codepage has, must not be passed in.
    for (const codepage_char *c = codepage_table[index].chars; c->byte; c++)
        if (c->byte == byte) return c->code_point;
    return -1;
}

// One byte decoded by iconv, or -1 when iconv has no character for it. The decoder is
// flushed after each byte: TCVN's waits for a combining mark to compose.
int iconv_code_point(iconv_t cd, int byte)
{
    // A call without input puts the decoder back in its initial state, so a byte that failed
    // before leaves nothing behind for this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[1] = {char(byte)};
    char *in_p = in;
    size_t in_left = 1;
    // There is room for four characters, so a byte that decodes to more than one is noticed by the
    // count below instead of failing for lack of space.
    char32_t out[4] = {};
    char *out_p = reinterpret_cast<char *>(out);
    size_t out_left = sizeof out;
    // iconv returns size_t(-1) for an invalid or incomplete byte; a nonzero in_left means that the
    // byte was not consumed.
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == size_t(-1) || in_left) return -1;
    // Unlike the reset at the top, this call passes the output buffer, so a character the decoder
    // still holds back is written before the count is taken.
    iconv(cd, nullptr, nullptr, &out_p, &out_left);
    // The space used, in characters: with 12 of the 16 bytes left over, 4 / 4 = 1 was produced.
    size_t produced = (sizeof out - out_left) / sizeof(char32_t);
    return produced == 1 ? int(out[0]) : -1;
}

// Ties an index of codepage_table to the name under which iconv_open knows the same set.
struct iconv_codepage {
    int index;
    const char *iconv_name;
};

// Indices 0, 28 and 34 are absent: ASCII and UTF-8 have no rows to compare, and 28 is checked
// against a fixture in a test of its own.
const iconv_codepage iconv_codepages[] = {
    {1, "ISO-8859-1"},   {2, "ISO-8859-2"},     {3, "ISO-8859-3"},   {4, "ISO-8859-4"},
    {5, "ISO-8859-5"},   {6, "ISO-8859-6"},     {7, "ISO-8859-7"},   {8, "ISO-8859-8"},
    {9, "ISO-8859-9"},   {10, "ISO-8859-10"},   {11, "ISO-8859-13"}, {12, "ISO-8859-14"},
    {13, "ISO-8859-15"}, {14, "ISO-8859-16"},   {15, "CP1250"},      {16, "CP1251"},
    {17, "CP1252"},      {18, "CP1256"},        {19, "CP1257"},      {20, "IBM437"},
    {21, "CP737"},       {22, "IBM850"},        {23, "IBM852"},      {24, "IBM866"},
    {25, "CP1125"},      {26, "MACINTOSH"},     {27, "MAC-CENTRALEUROPE"},
    {29, "KOI8-R"},      {30, "KOI8-U"},        {31, "KOI8-RU"},     {32, "TCVN5712-1"},
    {33, "VISCII"},
};

// Where the tables differ from the published mappings on purpose; -1: no row.
struct listed_difference {
    // Both ends of the byte range belong to it, so {1, 0x80, 0x9F, -1} covers 32 bytes of index 1.
    int index;
    int first_byte;
    int last_byte;
    int code_point;
};

// A row replaces what iconv says with a fixed expectation: for index 29, byte 0x95 must give
// 0x2022 whatever iconv returns. The ranges do not overlap, so their order has no effect.
const listed_difference listed_differences[] = {
    {1, 0x80, 0x9F, -1},      {2, 0x80, 0x9F, -1},      {7, 0xA4, 0xA5, -1},
    {7, 0xAA, 0xAA, -1},      {15, 0x85, 0x85, -1},     {15, 0x95, 0x95, -1},
    {15, 0xB7, 0xB7, -1},     {29, 0x95, 0x95, 0x2022}, {26, 0xC6, 0xC6, 0x0394},
};

// Returns a pointer into the static array, or null when the byte has to agree with iconv.
const listed_difference *find_difference(int index, int byte)
{
    for (const listed_difference &d : listed_differences)
        if (d.index == index && byte >= d.first_byte && byte <= d.last_byte) return &d;
    return nullptr;
}

TEST(CodepageTables, MatchIconvExceptTheListedDifferences)
{
    for (const iconv_codepage &page : iconv_codepages) {
        SCOPED_TRACE(page.iconv_name);
        iconv_t cd = iconv_open("UTF-32LE", page.iconv_name);
        // The assertion leaves the test at once, since the conversions below cannot work on a
        // failed descriptor; the pages after it then go unchecked.
        ASSERT_NE(cd, iconv_t(-1)) << "iconv lacks " << page.iconv_name;
        // Windows 1250 and 1257 give code point 0 for what the standard leaves undefined.
        bool undefined_is_zero = page.index == 15 || page.index == 19;
        // Only the upper half is compared, because the tables hold no rows for bytes below 0x80.
        for (int byte = 0x80; byte < 0x100; byte++) {
            SCOPED_TRACE(byte);
            int ours = table_code_point(page.index, byte);
            int theirs = iconv_code_point(cd, byte);
            // The order of the branches matters: a listed difference overrides iconv's answer and
            // also the zero rule. The last branch covers bytes undefined on both sides too, where
            // each lookup gives -1.
            if (const listed_difference *d = find_difference(page.index, byte)) {
                EXPECT_EQ(ours, d->code_point);
            } else if (theirs < 0 && undefined_is_zero) {
                EXPECT_EQ(ours, 0);
            } else {
                EXPECT_EQ(ours, theirs);
            }
        }
        iconv_close(cd);
    }
}

TEST(CodepageTables, KamenickyMatchesTheRecodeFixture)
{
    // Binary mode keeps the bytes of the fixture as they are; the file holds the characters of
    // bytes 0x80 to 0xFF in order.
    std::ifstream in(NORFA_FIXTURES "/charsets/kamenicky-80-ff.utf8", std::ios::binary);
    ASSERT_TRUE(in);
    std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    // One element for each input byte is enough, as UTF-8 never has more characters than bytes.
    std::vector<char32_t> decoded(utf8.size());
    char *in_p = utf8.data();
    size_t in_left = utf8.size();
    char *out_p = reinterpret_cast<char *>(decoded.data());
    size_t out_left = decoded.size() * sizeof(char32_t);
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), size_t(-1));
    iconv_close(cd);
    // Cuts off the unused tail. If 300 bytes held 128 characters, out_left would be 172 * 4 = 688
    // bytes and the size would become 300 - 172 = 128.
    decoded.resize(decoded.size() - out_left / sizeof(char32_t));
    // This must hold before the loop, which reads elements 0 to 127.
    ASSERT_EQ(decoded.size(), 128u);
    for (int byte = 0x80; byte < 0x100; byte++)
        EXPECT_EQ(table_code_point(28, byte), int(decoded[byte - 0x80])) << byte;
}

TEST(CodepageTables, AsciiIsEmptyAndUtf8HasNone)
{
    EXPECT_EQ(codepage_table[0].chars[0].byte, 0);
    // With a null chars pointer a row walk would crash here, so the loop below stops before the
    // last codepage.
    EXPECT_EQ(codepage_table[CODEPAGE_COUNT - 1].chars, nullptr);
    EXPECT_STREQ(codepage_table[CODEPAGE_COUNT - 1].aliases[0], "utf-8");
    for (int i = 0; i < CODEPAGE_COUNT - 1; i++)
        for (const codepage_char *c = codepage_table[i].chars; c->byte; c++)
            EXPECT_GE(c->byte, 0x80) << i;
}

TEST(SearchedTables, AreSortedAndUnique)
{
    // The predicate is true for a pair out of order and also for an equal pair, so finding none
    // proves a strictly rising table. In 5, 7, 7 it would stop at the two sevens.
    auto by_code = [](const auto &a, const auto &b) { return a.code_point >= b.code_point; };
    EXPECT_EQ(std::adjacent_find(std::begin(case_pair_table), std::end(case_pair_table), by_code),
              std::end(case_pair_table));
    EXPECT_EQ(std::adjacent_find(std::begin(transliteration_table),
                                 std::end(transliteration_table), by_code),
              std::end(transliteration_table));
    // Byte order: "Euro" before "euro", "b.alpha" before "bdquo".
    auto by_name = [](const entity_row &a, const entity_row &b) {
        return std::strcmp(a.name, b.name) >= 0;
    };
    EXPECT_EQ(std::adjacent_find(std::begin(entity_table), std::end(entity_table), by_name),
              std::end(entity_table));
}

int entity(std::string_view name)
{
    // The whole name is compared, case included, so a longer name that begins with an entity does
    // not match.
    for (const entity_row &row : entity_table)
        if (name == row.name) return row.code_point;
    return -1;
}

TEST(EntityTable, HoldsHtmlAndIsoNamesWithTheHtmlValues)
{
    struct {
        const char *name;
        int code_point;
    } const cases[] = {
        {"loz", 0x25CA},    {"Euro", 0x20AC},   {"euro", 0x20AC},  {"lang", 0x2329},
        {"rang", 0x232A},   {"apos", 0x02BC},   {"hyphen", 0x002D}, {"nbsp", 0x00A0},
        {"amp", '&'},       {"lt", '<'},        {"thetasym", 0x03D1}, {"zwnj", 0x200C},
        {"b.alpha", 0x03B1}, {"b.Gamma", 0x0393}, {"Ccaron", 0x010C}, {"boxdr", 0x250C},
        {"IOcy", 0x0401},   {"lozf", 0x2726},   {"yuml", 0x00FF},  {"Yuml", 0x0178},
    };
    for (const auto &c : cases) EXPECT_EQ(entity(c.name), c.code_point) << c.name;
    // "Euro" and "euro" are separate rows; there is no folding of case that would let "EURO" find
    // either.
    EXPECT_EQ(entity("EURO"), -1);
    EXPECT_EQ(entity("ampx"), -1);
}

// The result -1 means that the character has no row and so no upper-case form in this table.
int upper(int code_point)
{
    for (const case_pair &pair : case_pair_table)
        if (pair.code_point == code_point) return pair.upper;
    return -1;
}

TEST(CasePairTable, FollowsUnicode32SimpleMappings)
{
    // The no-break space maps to a plain space, which is not a case mapping but is kept in the
    // same table. The -1 cases include 0x00DF, whose full upper-case form is two letters, and 'A',
    // which is upper-case already.
    struct {
        int code_point;
        int upper;
    } const cases[] = {
        {'a', 'A'},       {0x00B5, 0x039C}, {0x00E9, 0x00C9}, {0x00FF, 0x0178},
        {0x0131, 'I'},    {0x017F, 'S'},    {0x01C6, 0x01C4}, {0x03C2, 0x03A3},
        {0x03F2, 0x03A3}, {0x1F80, 0x1F88}, {0x1FB3, 0x1FBC}, {0x1FF3, 0x1FFC},
        {0xFF41, 0xFF21}, {0x00A0, 0x0020}, {0x0450, 0x0400},
        {0x00DF, -1},     {0x01C5, -1},     {0x0149, -1},     {0x0390, -1},
        {0x0250, -1},     {'A', -1},
    };
    for (const auto &c : cases) EXPECT_EQ(upper(c.code_point), c.upper) << std::hex << c.code_point;
}

// Null means no row, while an empty text is a row that makes the character vanish, as 0x00AD does.
const char *translit(int code_point)
{
    for (const transliteration_row &row : transliteration_table)
        if (row.code_point == code_point) return row.text;
    return nullptr;
}

TEST(TransliterationTable, TextsAreShortSevenBitText)
{
    for (const transliteration_row &row : transliteration_table) {
        SCOPED_TRACE(row.code_point);
        EXPECT_LE(std::strlen(row.text), 8u);
        // The no-break space maps to the byte 0x01, a marker outside the printable range tested
        // next.
        if (row.code_point == 0xA0) continue;
        for (const char *p = row.text; *p; p++) EXPECT_TRUE(*p >= 0x20 && *p < 0x7F);
    }
}

TEST(TransliterationTable, EveryEntityOutsideLatin1HasARow)
{
    for (const entity_row &row : entity_table) {
        // Code points up to 0xFF are left out, so a missing row for one of them is not reported
        // here.
        if (row.code_point <= 0xFF) continue;
        EXPECT_NE(translit(row.code_point), nullptr) << row.name;
    }
}

TEST(TransliterationTable, HasTheFixedRows)
{
    struct {
        int code_point;
        const char *text;
    } const cases[] = {
        {0x0000, "NUL"}, {0x0005, "ENQ"},  {0x007F, "DT"},   {0x00A0, "\x01"},
        {0x00A9, "(c)"}, {0x00AD, ""},     {0x00BC, " 1/4"}, {0x00C4, "A:"},
        {0x00C5, "AA"},  {0x00D7, " *"},   {0x00DF, "ss"},   {0x00E0, "`a"},
        {0x00EC, "`i"},  {0x00F7, "-:"},   {0x00FF, "y"},    {0x0152, "OE"},
        {0x0160, "S"},   {0x2013, "-"},    {0x2014, "-"},    {0x2018, "`"},
        {0x2019, "'"},   {0x201C, "\""},   {0x2022, " o "},  {0x2026, "..."},
        {0x20AC, "EUR"}, {0x2122, "(TM)"}, {0xFB01, "fi"},   {0x2001, "  "},
        {0x2006, " "},   {0x200A, ""},     {0x202D, ""},     {0x02BC, "'"},
        // Derived rows: Latin letters lose their marks, Cyrillic reads as Latin, lines
        // stay lines, kana keep their voicing.
        {0x010C, "C"},   {0x0141, "L"},    {0x0416, "Zh"},   {0x0440, "r"},
        {0x0439, "j"},   {0x1F00, "a*"},   {0x2550, "="},    {0x2554, "+"},
        {0x2502, "|"},   {0x304C, "ga"},   {0x2192, "->"},   {0x2264, "<="},
    };
    for (const auto &c : cases) {
        const char *text = translit(c.code_point);
        // A missing row ends the test here, so the cases after it are not compared.
        ASSERT_NE(text, nullptr) << std::hex << c.code_point;
        EXPECT_STREQ(text, c.text) << std::hex << c.code_point;
    }
}

TEST(C1SubstitutionTable, StandsForWhatWindows1252PutsThere)
{
    EXPECT_EQ(c1_substitution_table[0x00], 0x20AC);
    EXPECT_EQ(c1_substitution_table[0x01], -1);
    EXPECT_EQ(c1_substitution_table[0x02], '*');
    EXPECT_EQ(c1_substitution_table[0x16], 0x2013);
    EXPECT_EQ(c1_substitution_table[0x1B], '>');
    EXPECT_EQ(c1_substitution_table[0x1F], -1);
}

}  // namespace
