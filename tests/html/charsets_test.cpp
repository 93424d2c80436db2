// Codepage lookup, conversion with character references, UTF-8 helpers and upper-casing.
#include "html/charsets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "html/charset_data.h"
#include "html/format_options.h"

namespace {

// Runs short byte strings through lookup, conversion, UTF-8 and upper-casing functions and
// compares the exact results. For conversions, the tests fill conversion_case rows,
// expect_conversions hands each to convert, and convert builds the table for the pair just before
// using it, because a table for another pair may take over the same storage. These constants are
// positions in codepage_table and must follow its order. Tests also share the global
// attribute_value_mode, which has to be back at 0 after a test that changes it.
constexpr int ASCII = 0;
constexpr int LATIN1 = 1;
constexpr int LATIN2 = 2;
constexpr int ISO_CYRILLIC = 5;
constexpr int CP1250 = 15;
constexpr int CP1252 = 17;
constexpr int KOI8_R = 29;

int utf8() { return utf8_cp_index; }

// convert_text as a std::string, the table built for (from, to).
std::string convert(int from, int to, const std::string &text, const format_options *options)
{
    // A negative index gives a null table, which convert_text accepts. Null options leave
    // character references as they are.
    char *out = convert_text(build_conv_table(from, to), text.data(), int(text.size()), options);
    // The result is read up to its first NUL and copied, because the buffer belongs to the caller
    // and is released on the next line.
    std::string result(out);
    mem_free(out);
    return result;
}

format_options options_for(int output_codepage, int plain = 0)
{
    // The braces zero the remaining fields, so a test depends only on the two set here.
    format_options options{};
    options.output_codepage = output_codepage;
    options.plain = plain;
    return options;
}

std::string hex(const std::string &bytes)
{
    std::string out;
    // Two digits, a blank and the closing NUL fill the four bytes exactly.
    char buffer[4];
    // The unsigned type matters: a negative char would be widened and 0xE9 would print as
    // FFFFFFE9, cut short by the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    return out;
}

// The options are borrowed, so they must outlive the row; the tests keep them as locals declared
// before their arrays.
struct conversion_case {
    const char *what;
    int from, to;
    const format_options *options;
    std::string in, out;
};

// The array is taken by reference so that N is deduced and a new row needs no count to be updated.
template <size_t N> void expect_conversions(const conversion_case (&cases)[N])
{
    for (const conversion_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = convert(c.from, c.to, c.in, c.options);
        // A mismatch also prints the bytes in hexadecimal, since many results are control bytes or
        // broken UTF-8.
        EXPECT_EQ(got, c.out) << hex(got);
    }
}

TEST(CodepageByName, LongestAliasWins)
{
    // "ISO-8859-15" begins with "iso-8859-1", which alone finds index 1, so taking the first alias
    // that fits could give the wrong set. "koi8-ru" and "KOI8-R" are such a pair too. The name may
    // stand inside a longer text, such as a content type, and case is ignored.
    struct {
        const char *name;
        int index;
    } const cases[] = {
        {"ISO-8859-15", 13},
        {"text/html; charset=ISO-8859-15", 13},
        {"iso-8859-1", 1},
        {"utf8", 34},
        {"UTF-8", 34},
        {"x-mac-ce", 27},
        {"koi8-ru", 31},
        {"KOI8-R", 29},
        {"windows-1250", 15},
        {"latin2", 2},
        {"VISCII 1.1", 33},
        {"us-ascii", 0},
        {"", -1},
        {"x-unknown", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(codepage_by_name(c.name), c.index) << c.name;
    // A null name gives -1, the same answer as an unknown one.
    EXPECT_EQ(codepage_by_name(nullptr), -1);
    EXPECT_EQ(codepage_by_name("utf-8"), utf8_cp_index);
}

TEST(CodepageNames, GiveMenuAndMimeNames)
{
    EXPECT_STREQ(codepage_display_name(13), "ISO 8859-15 (Western European)");
    EXPECT_STREQ(codepage_mime_name(13), "ISO-8859-15");
    EXPECT_STREQ(codepage_mime_name(utf8()), "utf-8");
    // The index -1 is accepted and has a name, so a failed lookup can be displayed without a check
    // first.
    EXPECT_STREQ(codepage_display_name(-1), "none");
    EXPECT_STREQ(codepage_mime_name(-1), "none");
}

TEST(CpCharToUnicode, ReadsTheFirstRow)
{
    EXPECT_EQ(cp_char_to_unicode('A', LATIN2), 'A');
    EXPECT_EQ(cp_char_to_unicode(0xE9, LATIN1), 0xE9);
    EXPECT_EQ(cp_char_to_unicode(0xA9, LATIN2), 0x0160);
    // Latin-1 has no row for this byte, so the result is -1 and not the byte's own value.
    EXPECT_EQ(cp_char_to_unicode(0x80, LATIN1), -1);
    // For UTF-8 and for the index -1 there are no rows to consult, and the value comes back
    // unchanged.
    EXPECT_EQ(cp_char_to_unicode(0xC1, utf8()), 0xC1);
    EXPECT_EQ(cp_char_to_unicode(0xC1, -1), 0xC1);
}

// Every byte of every 8-bit codepage goes to UTF-8 and comes back. Bytes that convert
// to the no-break marker, to nothing or to a C1 substitute, and later bytes of a
// character that an earlier byte also has, do not come back as themselves.
TEST(ConvertText, EveryByteRoundTripsThroughUtf8)
{
    for (int index = 0; index < CODEPAGE_COUNT; index++) {
        // A single byte from 0x80 up is no whole character in UTF-8, and this codepage has no rows
        // for the walk below.
        if (index == utf8()) continue;
        SCOPED_TRACE(codepage_mime_name(index));
        for (int byte = 0x80; byte < 0x100; byte++) {
            int cp = cp_char_to_unicode(byte, index);
            std::string in(1, char(byte));
            std::string there = convert(index, utf8(), in, nullptr);
            // A byte without a row becomes a star, which says nothing about the original byte, so
            // there is no way back to test.
            if (cp < 0) {
                EXPECT_EQ(there, "*") << byte;
                continue;
            }
            // Code point 0 marks an undefined byte in some tables and C1 values are replaced on
            // output; neither gives its own encoding.
            if (cp == 0 || (cp >= 0x80 && cp <= 0x9F)) continue;
            EXPECT_EQ(there, utf8_encode_char(cp)) << byte;
            // When several bytes share a character, the way back gives the byte of the first row
            // with that code point. The walk finds that row, so a later duplicate is expected to
            // return as the earlier byte.
            int first_byte = byte;
            for (const codepage_char *c = codepage_table[index].chars; c->byte; c++) {
                if (c->code_point == cp) {
                    first_byte = c->byte;
                    break;
                }
            }
            std::string back = convert(utf8(), index, there, nullptr);
            // Going to UTF-8 kept the real no-break space, as checked above; only the way back to
            // 8 bits turns it into the marker 0x01.
            if (cp == 0xA0)
                EXPECT_EQ(back, "\x01");
            else if (cp == 0xAD)
                EXPECT_EQ(back, "");
            else
                EXPECT_EQ(back, std::string(1, char(first_byte))) << byte;
        }
    }
}

TEST(ConvertText, EdgeCases)
{
    // Three settings separate the effects: with options, references are decoded; with plain set
    // they are kept, just as with no options at all.
    format_options latin1 = options_for(LATIN1);
    format_options to_utf8 = options_for(utf8());
    format_options plain = options_for(LATIN1, 1);
    // Damaged UTF-8 shows in different ways. A lead byte followed by a letter gives a star and
    // keeps the letter, so "\xC3" "A" ends as "*A", while a lone lead at the end of the input
    // stays as it is when going to Latin-1. From UTF-8 to UTF-8 each bad byte gives its own star,
    // three for the surrogate ED A0 80. A valid but unknown character gives one star for its whole
    // sequence. Literals such as "a\x01" "b" are split so that the b is not read as a hexadecimal
    // digit.
    const conversion_case cases[] = {
        {"no options keep references", LATIN1, LATIN1, nullptr, "a&amp;b", "a&amp;b"},
        {"no table, no options", -1, -1, nullptr, "a&amp;b", "a&amp;b"},
        {"options decode", LATIN1, LATIN1, &latin1, "a&amp;b", "a&b"},
        {"no table, options decode", -1, -1, &latin1, "a&amp;b", "a&b"},
        {"plain text keeps references", LATIN1, LATIN1, &plain, "a&amp;b", "a&amp;b"},
        {"reference at the end", LATIN1, LATIN1, &latin1, "x&amp", "x&"},
        {"unknown name", LATIN1, LATIN1, &latin1, "&ampx;", "&ampx;"},
        {"decimal", LATIN1, LATIN1, &latin1, "&#65;", "A"},
        {"hexadecimal", LATIN1, LATIN1, &latin1, "&#x41;&#X41;", "AA"},
        {"empty hexadecimal", LATIN1, LATIN1, &latin1, "&#x;", "&#x;"},
        {"above the BMP", LATIN1, LATIN1, &latin1, "&#65536;", "&#65536;"},
        {"lone #", LATIN1, LATIN1, &latin1, "&#;", "&#;"},
        {"control becomes space", LATIN1, LATIN1, &latin1, "a&#9;b", "a b"},
        {"surrogate stays", LATIN1, utf8(), &to_utf8, "&#xD800;", "&#xD800;"},
        {"empty name", LATIN1, LATIN1, &latin1, "a & b &;", "a & b &;"},
        {"two in a row", LATIN1, LATIN1, &latin1, "&lt&gt;", "<>"},
        {"lozenge in UTF-8", LATIN1, utf8(), &to_utf8, "&loz;", "\xE2\x97\x8A"},
        {"lozenge transliterated", LATIN1, LATIN1, &latin1, "&loz;", "LZ"},
        {"nbsp entity", LATIN1, LATIN1, &latin1, "a&nbsp;b", "a\x01" "b"},
        {"e acute to ASCII", LATIN1, ASCII, nullptr, "\xE9", "e"},
        {"e acute to UTF-8", LATIN1, utf8(), nullptr, "\xE9", "\xC3\xA9"},
        {"0x80 in Latin-1", LATIN1, utf8(), nullptr, "\x80", "*"},
        {"0x80 in Latin-1 to ASCII", LATIN1, ASCII, nullptr, "\x80", "*"},
        {"UTF-8 no-break space", utf8(), LATIN1, nullptr, "a\xC2\xA0" "b", "a\x01" "b"},
        {"UTF-8 soft hyphen", utf8(), LATIN1, nullptr, "a\xC2\xAD" "b", "ab"},
        {"UTF-8 lone lead at the end", utf8(), LATIN1, nullptr, "a\xC3", "a\xC3"},
        {"UTF-8 broken sequence", utf8(), LATIN1, nullptr, "\xC3" "A", "*A"},
        {"UTF-8 unknown to ASCII", utf8(), ASCII, nullptr, "\xE4\xB8\x80", "*"},
        {"UTF-8 unknown inside the tree", utf8(), LATIN1, nullptr, "a\xE2\xBF\xBF" "b", "a*b"},
        {"UTF-8 euro to Latin-1", utf8(), LATIN1, nullptr, "\xE2\x82\xAC", "EUR"},
        {"UTF-8 transliterated", utf8(), ASCII, nullptr, "\xC5\xA0\xE2\x80\x9C", "S\""},
        {"Latin-1 nbsp to UTF-8 stays real", LATIN1, utf8(), nullptr, "\xA0", "\xC2\xA0"},
        {"Latin-2 to Latin-1", LATIN2, LATIN1, nullptr, "\xE9\xE8", "\xE9" "c"},
        {"stray 0xFF, UTF-8 to UTF-8", utf8(), utf8(), nullptr, "a\xFF" "b\xC3\xA9", "a*b\xC3\xA9"},
        {"UTF-8 to UTF-8 truncated", utf8(), utf8(), nullptr, "a\xE2\x82", "a**"},
        {"UTF-8 to UTF-8 surrogate", utf8(), utf8(), nullptr, "\xED\xA0\x80", "***"},
        {"UTF-8 stray 0xFF to Latin-1", utf8(), LATIN1, nullptr, "a\xFF" "b", "a*b"},
        {"KOI8-R to ASCII", KOI8_R, ASCII, nullptr, "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2",
         "Privet, mir"},
    };
    expect_conversions(cases);
}

// C1 controls never reach the output: 0x9B is CSI on a console.
TEST(ConvertText, C1ControlsBecomeWhatTheyStandFor)
{
    format_options cp1250 = options_for(CP1250);
    format_options latin1 = options_for(LATIN1);
    format_options to_utf8 = options_for(utf8());
    // Reference 150 is 0x96, which stands for the dash U+2013: CP1250 has it as byte 0x96, UTF-8
    // writes E2 80 93 and Latin-1 falls back to "-". 129 is 0x81, which stands for nothing, so the
    // reference stays as text, whereas the raw byte 0x81 becomes a star.
    const conversion_case cases[] = {
        {"reference to 8-bit", LATIN1, CP1250, &cp1250, "&#150;", "\x96"},
        {"reference to UTF-8", LATIN1, utf8(), &to_utf8, "&#150;", "\xE2\x80\x93"},
        {"reference to Latin-1", LATIN1, LATIN1, &latin1, "&#150;&#155;", "->"},
        {"reference without text", LATIN1, LATIN1, &latin1, "&#129;", "&#129;"},
        {"published C1 row to UTF-8", ISO_CYRILLIC, utf8(), nullptr, "\x96\x9B\x81",
         "\xE2\x80\x93>*"},
        {"published C1 row to 8-bit", ISO_CYRILLIC, CP1252, nullptr, "\x96\x9B", "\x96>"},
        {"UTF-8 C1 to 8-bit", utf8(), LATIN1, nullptr, "\xC2\x9B\xC2\x80", ">EUR"},
        {"UTF-8 C1 to CP1252", utf8(), CP1252, nullptr, "\xC2\x80", "\x80"},
        {"UTF-8 C1 to UTF-8", utf8(), utf8(), nullptr, "\xC2\x9B\xC2\x96",
         ">\xE2\x80\x93"},
    };
    expect_conversions(cases);
}

TEST(ConvertText, OutputGrowsPastEveryAppend)
{
    format_options to_utf8 = options_for(utf8());
    std::string in, want;
    // Each round adds 6 bytes of input and 5 of output, 25000 bytes in the end, mixing references
    // with table conversions so that both ways of appending meet a full buffer.
    for (int i = 0; i < 5000; i++) {
        in += "&loz;\xE9";
        want += "\xE2\x97\x8A\xC3\xA9";
    }
    EXPECT_EQ(convert(LATIN1, utf8(), in, &to_utf8), want);
    // Six-byte texts: the longest transliterations into ASCII.
    std::string many(3000, '\xBC');
    std::string expanded;
    // One input byte becomes four here, 12000 in all, so the output cannot be sized from the
    // length of the input.
    for (int i = 0; i < 3000; i++) expanded += " 1/4";
    EXPECT_EQ(convert(LATIN1, ASCII, many, nullptr), expanded);
}

TEST(BuildConvTable, EightBitTableIsCachedByPair)
{
    // A negative index on either side gives no table, which convert_text takes as nothing to
    // convert.
    EXPECT_EQ(build_conv_table(-1, LATIN1), nullptr);
    EXPECT_EQ(build_conv_table(LATIN1, -1), nullptr);
    conversion_table *first = build_conv_table(LATIN2, LATIN1);
    // A mark that a rebuild would overwrite.
    const char *mark = "mark";
    // Row 0xFF is changed directly in the shared table. Asking for the same pair again must leave
    // it alone, and the comparison below is of pointers, so a rebuilt row with equal text would
    // not pass.
    first->rows[0xFF].text = mark;
    EXPECT_EQ(build_conv_table(LATIN2, LATIN1), first);
    EXPECT_EQ(first->rows[0xFF].text, mark);
    // Another pair is built in the same storage, so the address is equal but the pointer obtained
    // earlier now describes the new pair. A caller must not keep a table across a build for
    // another pair.
    conversion_table *other = build_conv_table(utf8(), LATIN1);
    EXPECT_EQ(other, first);
    EXPECT_NE(other->rows[0xFF].text, mark);
    // 0xC3 begins a two-byte character, so its row leads to a further table for the next byte
    // instead of holding a text.
    EXPECT_TRUE(other->rows[0xC3].is_subtable);
    // The pointers above must not be used after this. The conversion that follows shows that a
    // table can be built again after the release.
    free_conv_tables();
    EXPECT_EQ(convert(utf8(), LATIN1, "\xC3\xA9", nullptr), "\xE9");
}

TEST(UnicodeToCpText, FollowsTheSteps)
{
    // The last argument allows a transliteration: U+0160 is missing from Latin-1, so it gives null
    // with 0 and "S" with 1. The no-break space gives the marker 0x01 even for UTF-8, unlike the
    // conversion of a Latin-1 byte. Null remains possible with 1, when there is no substitute or
    // no row.
    EXPECT_STREQ(unicode_to_cp_text('A', LATIN2, 0), "A");
    EXPECT_STREQ(unicode_to_cp_text(0xA0, utf8(), 0), "\x01");
    EXPECT_STREQ(unicode_to_cp_text(0xAD, LATIN1, 0), "");
    EXPECT_STREQ(unicode_to_cp_text(0x0160, LATIN2, 0), "\xA9");
    EXPECT_EQ(unicode_to_cp_text(0x0160, LATIN1, 0), nullptr);
    EXPECT_STREQ(unicode_to_cp_text(0x0160, LATIN1, 1), "S");
    EXPECT_STREQ(unicode_to_cp_text(0x20AC, utf8(), 0), "\xE2\x82\xAC");
    EXPECT_STREQ(unicode_to_cp_text(0x80, CP1252, 0), "\x80");
    EXPECT_EQ(unicode_to_cp_text(0x81, CP1252, 1), nullptr);
    EXPECT_EQ(unicode_to_cp_text(0x4E00, ASCII, 1), nullptr);
}

TEST(LookupEntity, KeepsControlsInMultiLineAttributes)
{
    EXPECT_STREQ(lookup_entity("#10", 3, LATIN1), " ");
    // In mode 2 a line feed reference stays a line feed; in mode 0 it becomes a space.
    attribute_value_mode = 2;
    EXPECT_STREQ(lookup_entity("#10", 3, LATIN1), "\n");
    // The mode is global, so it is put back at once; otherwise lookups in later tests would keep
    // control characters.
    attribute_value_mode = 0;
    EXPECT_STREQ(lookup_entity("Euro", 4, utf8()), "\xE2\x82\xAC");
    EXPECT_STREQ(lookup_entity("euro", 4, utf8()), "\xE2\x82\xAC");
    // Neither a shortened nor a lengthened name may match "euro", and the length argument decides
    // where the name ends.
    EXPECT_EQ(lookup_entity("eur", 3, utf8()), nullptr);
    EXPECT_EQ(lookup_entity("euros", 5, utf8()), nullptr);
    EXPECT_EQ(lookup_entity("#", 1, utf8()), nullptr);
    EXPECT_EQ(lookup_entity("", 0, utf8()), nullptr);
}

TEST(ParseCharReferenceNumber, AcceptsOnlyWholeNumbersBelow65536)
{
    // The text comes without "&#" and ";". A leading x of either case selects hexadecimal, so "6a"
    // fails without it. One bad character rejects the whole number, and 65535 is the largest value
    // taken.
    struct {
        const char *text;
        int value;
    } const cases[] = {
        {"65", 65},       {"x41", 0x41},   {"XfF", 0xFF}, {"65535", 65535}, {"xFFFF", 0xFFFF},
        {"65536", -1},    {"x10000", -1},  {"", -1},      {"x", -1},        {"6a", -1},
        {"x4g", -1},      {"-1", -1},      {"0", 0},      {"00065", 65},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_char_reference_number(c.text, int(std::strlen(c.text))), c.value) << c.text;
}

TEST(Utf8DecodeNext, StopsOnBadBytes)
{
    // The advance says where decoding resumes. For E2 82 41 it is 2: the 0x41 is no continuation
    // byte, so it is left to be read as a letter next. A zero byte also moves the cursor by 1, so
    // a caller has to test for the end of the string itself.
    struct {
        const char *what;
        std::string bytes;
        int value;
        int advance;
    } const cases[] = {
        {"ASCII", "A", 'A', 1},
        {"two bytes", "\xC3\xA9", 0xE9, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"over-long accepted", "\xC0\x81", 1, 2},
        {"bad continuation", "\xE2\x82\x41", 0, 2},
        {"stray continuation", "\x80", 0, 1},
        {"0xFE", "\xFE", 0, 1},
        {"NUL", std::string(1, '\0'), 0, 1},
        {"six bytes", "\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The zeros keep reads beyond a cut sequence inside the buffer and give the decoder a byte
        // that is no continuation.
        std::string buffer = c.bytes + std::string(8, '\0');
        const char *cursor = buffer.data();
        EXPECT_EQ(utf8_decode_next(&cursor), c.value);
        EXPECT_EQ(cursor - buffer.data(), c.advance);
        // The second decoder gets the same bytes and must agree in value and in advance, also on
        // malformed input.
        const char *fast = buffer.data();
        EXPECT_EQ(utf8_get_char(&fast), c.value);
        EXPECT_EQ(fast, cursor);
    }
}

TEST(Utf8EncodeChar, UsesOneToSixBytes)
{
    // The values sit at the edges of the lengths: 0x7FF is the last to fit two bytes and 0x800 the
    // first to need three. For 0xE9 the bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The
    // value -1 gives the single byte 0xFF, which is not valid UTF-8.
    struct {
        int code_point;
        const char *bytes;
    } const cases[] = {
        {'A', "A"},
        {-1, "\xFF"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const auto &c : cases) EXPECT_STREQ(utf8_encode_char(c.code_point), c.bytes) << c.code_point;
}

TEST(Utf8Strings, CountAndSearch)
{
    EXPECT_EQ(utf8_char_count("a\xC3\xA9z"), 3);
    // Counting stops at the stray continuation byte, so the z after it is not counted.
    EXPECT_EQ(utf8_char_count("ab\x80z"), 2);
    EXPECT_EQ(codepage_strlen(utf8(), "a\xC3\xA9z"), 3);
    EXPECT_EQ(codepage_strlen(LATIN1, "a\xC3\xA9z"), 4);
    const char *text = "a\xC3\xA9z\xE2\x82\xAC";
    // The offsets are in bytes: a is at 0, the two-byte letter at 1, z at 3 and the euro sign at
    // 4.
    EXPECT_EQ(codepage_strchr(utf8(), text, 0x20AC), text + 4);
    EXPECT_EQ(codepage_strchr(utf8(), text, 'z'), text + 3);
    EXPECT_EQ(codepage_strchr(utf8(), text, 'q'), nullptr);
    // The search ends at the malformed byte, so a character behind it is not found.
    EXPECT_EQ(codepage_strchr(utf8(), "a\x80z", 'z'), nullptr);
    // In an 8-bit codepage each byte is a character, so the second byte of the UTF-8 letter
    // matches by itself.
    EXPECT_EQ(codepage_strchr(LATIN1, text, 0xA9), text + 2);
    EXPECT_EQ(codepage_strchr(LATIN1, text, 0x20AC), nullptr);
}

TEST(UpperCase, MapsThroughTheCasePairs)
{
    // The sharp s has no row and stays, the micro sign becomes the Greek capital CE 9C, and the
    // no-break space becomes a plain one. The result is a new string that the caller frees.
    char *upper = utf8_to_upper("stra\xC3\x9F" "e \xC2\xB5\xC2\xA0x");
    EXPECT_STREQ(upper, "STRA\xC3\x9F" "E \xCE\x9C X");
    mem_free(upper);
    EXPECT_EQ(unicode_to_upper(0x03F2), 0x03A3);
    EXPECT_EQ(unicode_to_upper(0x4E00), 0x4E00);

    EXPECT_EQ(codepage_char_to_upper('q', LATIN1), 'Q');
    EXPECT_EQ(codepage_char_to_upper('1', LATIN1), '1');
    EXPECT_EQ(codepage_char_to_upper(0xE9, LATIN1), 0xC9);
    EXPECT_EQ(codepage_char_to_upper(0xFF, LATIN1), 0xFF);   // U+0178 is not in Latin-1
    // The upper-case form U+0178 exists in this codepage as byte 0x9F, so here the letter changes.
    EXPECT_EQ(codepage_char_to_upper(0xFF, CP1252), 0x9F);
    EXPECT_EQ(codepage_char_to_upper(0xA0, LATIN1), ' ');
    EXPECT_EQ(codepage_char_to_upper(0xE9, utf8()), 0xC9);

    char *latin = dup_string("caf\xE9");
    // The function takes the address of the pointer, so the caller must go on with, and free, the
    // pointer as it stands after the call.
    codepage_to_upper(&latin, LATIN1);
    EXPECT_STREQ(latin, "CAF\xC9");
    mem_free(latin);
    char *text = dup_string("caf\xC3\xA9");
    codepage_to_upper(&text, utf8());
    EXPECT_STREQ(text, "CAF\xC3\x89");
    mem_free(text);
    // The input is Latin-1 but the result is UTF-8: each 0xE9 grows into the two bytes C3 89.
    char *converted = codepage_to_upper_utf8("\xE9t\xE9", LATIN1);
    EXPECT_STREQ(converted, "\xC3\x89T\xC3\x89");
    mem_free(converted);
}

TEST(Utf8MatchPrefix, MatchesCaseSoftHyphensAndSpaceRuns)
{
    // The result counts bytes of the text, not characters, and 0 means no match. A soft hyphen in
    // the text is skipped but counted, so "Hel\xC2\xADlo" gives 5 + 2 = 7. A run of blanks in the
    // text, no-break ones included, matches one blank of the pattern: 1 + 4 + 1 = 6 bytes. Two
    // blanks in the pattern do not match one in the text. The match must begin at the start of the
    // text, and an empty pattern also gives 0.
    struct {
        const char *text;
        const char *pattern;
        int matched;
    } const cases[] = {
        {"Hello world", "HELLO", 5},
        {"Hel\xC2\xADlo", "HELLO", 7},
        {"a   b", "A B", 5},
        {"a \xC2\xA0 b", "A B", 6},
        {"a b", "A  B", 0},
        {"caf\xC3\xA9!", "CAF\xC3\x89", 5},
        {"Hel", "HELLO", 0},
        {"abc", "", 0},
        {"xyz", "Y", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8_match_prefix(c.text, c.pattern), c.matched) << c.text << " / " << c.pattern;
}

}  // namespace
