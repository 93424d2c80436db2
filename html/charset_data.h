// html/charset_data.h: the character-set tables that tools/gen_charsets.py writes into
// html/charset_data.cpp. Read by html/charsets.cpp and its tests; the counts below are
// checked by the generator.
#pragma once

constexpr int CODEPAGE_COUNT = 35;
constexpr int CASE_PAIR_COUNT = 675;
constexpr int ENTITY_COUNT = 1010;
constexpr int TRANSLITERATION_COUNT = 3468;

// One character of a codepage: bytes 0x80-0xFF only (below is ASCII). A table ends with
// a row whose byte is 0; code point 0 means the byte converts to nothing.
struct codepage_char {
    unsigned char byte;
    int code_point;
};

struct codepage_row {
    const char *display_name;
    const char *const *aliases;   // NULL-terminated; the first is the MIME name
    const codepage_char *chars;   // nullptr for UTF-8; empty for 7-bit ASCII
};

struct case_pair {
    int code_point;
    int upper;
};

struct entity_row {
    const char *name;
    int code_point;
};

struct transliteration_row {
    int code_point;
    const char *text;   // 7-bit, at most 8 bytes; U+00A0 has the no-break marker
};

// Indexed by codepage index.
extern const codepage_row codepage_table[CODEPAGE_COUNT];
// Sorted by code point, unique.
extern const case_pair case_pair_table[CASE_PAIR_COUNT];
// Sorted by name in byte order, unique, case-sensitive.
extern const entity_row entity_table[ENTITY_COUNT];
// Sorted by code point, unique.
extern const transliteration_row transliteration_table[TRANSLITERATION_COUNT];
// What a code point 0x80-0x9F stands for (a code point), indexed by code - 0x80; -1 for
// nothing.
extern const int c1_substitution_table[32];
