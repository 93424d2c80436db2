// html/charsets.h: the 35 codepages, conversion between them with HTML character
// references decoded, UTF-8 helpers, 7-bit transliteration and Unicode upper-casing.
//
// A codepage is named by its index, the row number in the codepage table; -1 is "none".
// Nothing here is reentrant: results in static buffers and the cached conversion
// tables are overwritten by the next call of the same kind.
#pragma once

#include <array>

struct format_options;

// Index of the UTF-8 codepage: its row number from the start, and set again at start-up
// from codepage_by_name("utf-8"). Every test for UTF-8 compares with it.
extern int utf8_cp_index;

// The HTML parser's attribute-value mode (0, 1 or 2), which the parser sets while it reads
// an attribute value: in mode 2 (multi-line values) a character reference to a control
// character keeps it.
extern int attribute_value_mode;

// The no-break marker: U+00A0 converted into an 8-bit codepage. Formatters never break
// a line at it and show it as a blank.
constexpr unsigned char NBSP_MARKER = 0x01;

// One row of a conversion table. A leaf holds the text that replaces the byte (static,
// NUL-terminated, possibly empty); a sub-table row continues with the next source byte
// (UTF-8 sources only).
struct conversion_table;
struct conversion_row {
    int is_subtable;
    union {
        const char *text;
        conversion_table *subtable;
    };
};
struct conversion_table {
    conversion_row rows[256];
};

// Codepage names.
// The codepage whose longest alias occurs in name (ignoring ASCII case; the earliest
// row among equally long matches), or -1.
int codepage_by_name(const char *name);
// Menu name of the codepage; "none" for a negative index, NULL past the last codepage
// (menus of every character set stop there).
const char *codepage_display_name(int index);
// MIME name (the first alias); "none" for a negative index.
const char *codepage_mime_name(int index);

// Code point of byte in the codepage: the byte itself below 128, for a negative index
// and for UTF-8; -1 when the codepage has no character on that byte.
int cp_char_to_unicode(int byte, int index);

// Text standing for the code point in the codepage: static, never freed, valid until
// the next call; NULL when the codepage cannot show it (and use_transliteration is 0 or
// the transliteration table has no row).
const char *unicode_to_cp_text(int code_point, int index, int use_transliteration);

// Text of the character reference whose name is the length bytes after '&' (without
// ';'), in the codepage; NULL for an unknown name or number. Static, as above.
const char *lookup_entity(const char *text, int length, int index);
// Value of a numeric reference body ("65", "x41"); -1 when it is empty, has a stray
// byte or reaches 0x10000.
int parse_char_reference_number(const char *text, int length);

// Conversion.
// Table that converts text from one codepage to another, or NULL when either is -1
// (copy the text unchanged). Owned here; valid until the next call that builds a table
// for the same kind of destination (8-bit or UTF-8).
conversion_table *build_conv_table(int from, int to);
// New heap string (freed with mem_free): length bytes of source converted through table
// (NULL: bytes copied), with character references decoded into the options' output
// codepage unless options is NULL or asks for plain text.
char *convert_text(conversion_table *table, const char *source, int length,
                   const format_options *options);
// At exit: frees what the cached tables hold.
void free_conv_tables();

// UTF-8.
// Payload bits of a sequence's first byte: 7 for ASCII, 5..1 for leads of 2..6 bytes,
// 0 for NUL, continuation bytes, 0xFE and 0xFF.
inline constexpr std::array<unsigned char, 256> utf8_lead_bits = [] {
    std::array<unsigned char, 256> bits{};
    for (int b = 1; b < 256; b++)
        bits[b] = b < 0x80 ? 7 : b < 0xC0 ? 0 : b < 0xE0 ? 5 : b < 0xF0 ? 4
                : b < 0xF8 ? 3 : b < 0xFC ? 2 : b < 0xFE ? 1 : 0;
    return bits;
}();
// (lead byte, top two bits of the next byte) -> (lead & 0x1F) << 6 for a well-formed
// two-byte sequence, else 0.
inline constexpr std::array<std::array<unsigned short, 4>, 256> utf8_two_byte_table = [] {
    std::array<std::array<unsigned short, 4>, 256> table{};
    for (int b = 0xC2; b <= 0xDF; b++) table[b][2] = static_cast<unsigned short>((b & 0x1F) << 6);
    return table;
}();

// Code point of the sequence at *cursor, advancing it. 0 (treat as the end) for NUL, a
// stray or misplaced byte; a bad continuation byte is left under the cursor.
int utf8_decode_next(const unsigned char **cursor);
inline int utf8_decode_next(const char **cursor)
{
    return utf8_decode_next(reinterpret_cast<const unsigned char **>(cursor));
}
// utf8_decode_next with the two-byte fast path tried first.
inline int utf8_get_char(const unsigned char **cursor)
{
    const unsigned char *p = *cursor;
    if (p[0] < 0x80) {
        if (!p[0]) return utf8_decode_next(cursor);
        *cursor = p + 1;
        return p[0];
    }
    // p[0] is not NUL, so p[1] lies within the string.
    if (unsigned fast = utf8_two_byte_table[p[0]][p[1] >> 6]) {
        *cursor = p + 2;
        return int(fast + (p[1] & 0x3F));
    }
    return utf8_decode_next(cursor);
}
inline int utf8_get_char(const char **cursor)
{
    return utf8_get_char(reinterpret_cast<const unsigned char **>(cursor));
}
// UTF-8 encoding of the code point (up to 6 bytes) in a static buffer, valid until the
// next call.
const char *utf8_encode_char(int code_point);
// Characters before the NUL; a malformed sequence ends the count.
int utf8_char_count(const char *text);

// Text in any codepage.
// Characters of text: utf8_char_count for UTF-8, else the byte length.
int codepage_strlen(int index, const char *text);
// First occurrence of character in text, or NULL.
const char *codepage_strchr(int index, const char *text, int character);

// Upper-casing for searches.
int unicode_to_upper(int code_point);
// Upper-case form of a character of the codepage (a code point for UTF-8).
int codepage_char_to_upper(int character, int index);
// New heap string: the UTF-8 text upper-cased; a malformed sequence ends it.
char *utf8_to_upper(const char *text);
// Upper-cases the heap string *text of the codepage, replacing it for UTF-8.
void codepage_to_upper(char **text, int index);
// New heap string: text converted from the codepage to UTF-8 and upper-cased.
char *codepage_to_upper_utf8(const char *text, int index);
// Text bytes matched when the whole upper-cased pattern matches at the start of the
// UTF-8 text (soft hyphens skipped, one space matching a run), else 0.
int utf8_match_prefix(const char *text, const char *pattern);
