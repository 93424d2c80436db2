// html/charsets.cpp: codepage lookup, conversion tables and text conversion, UTF-8
// helpers, transliteration and upper-casing over the tables of html/charset_data.cpp.
#include "html/charsets.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/memory.h"
#include "html/charset_data.h"
#include "html/format_options.h"

int utf8_cp_index = CODEPAGE_COUNT - 1;
int attribute_value_mode = 0;

namespace {

// Every byte as a one-character string; tables point into it.
struct one_char_string_array {
    char text[256][2];
    constexpr one_char_string_array() : text()
    {
        for (int i = 0; i < 256; i++) text[i][0] = char(i);
    }
};
constexpr one_char_string_array one_char_strings;

const char *one_char_string(int byte) { return one_char_strings.text[byte & 0xFF]; }

// The text for what cannot be converted. Rows still pointing at this very array are
// unfilled placeholders: a "*" that a codepage or transliteration gave is another pointer.
constexpr char unknown_text[] = "*";
constexpr char empty_text[] = "";
constexpr char nbsp_text[] = {char(NBSP_MARKER), 0};

// The longest result convert_text may build.
constexpr int CONVERTED_MAX = 0x7FFFFFBF;

bool is_utf8(int index) { return index == utf8_cp_index; }

// The row of a codepage index that is not -1.
const codepage_row &codepage(int index)
{
    if (index < 0 || index >= CODEPAGE_COUNT)
        report_internal_error("codepage index %d out of range", index);
    return codepage_table[index];
}

const codepage_char *codepage_chars(int index) { return codepage(index).chars; }

// The code point of each byte 0x80-0xFF of an 8-bit codepage (first row wins), -1 for
// bytes without a row.
void decode_codepage(int index, int (&code_points)[128])
{
    std::fill(std::begin(code_points), std::end(code_points), -1);
    for (const codepage_char *c = codepage_chars(index); c->byte; c++)
        if (code_points[c->byte - 0x80] < 0) code_points[c->byte - 0x80] = c->code_point;
}

const char *transliterate(int code_point)
{
    const transliteration_row *end = transliteration_table + TRANSLITERATION_COUNT;
    const transliteration_row *row = std::lower_bound(
        transliteration_table, end, code_point,
        [](const transliteration_row &r, int cp) { return r.code_point < cp; });
    return row != end && row->code_point == code_point ? row->text : nullptr;
}

bool is_surrogate(int code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

// Conversion tables ----------------------------------------------------------------------

conversion_table eight_bit_table;
bool eight_bit_never_built = true;
int eight_bit_from = -1;
int eight_bit_to = -1;

conversion_table utf8_table;
bool utf8_never_built = true;
// The UTF-8 destination table's texts for bytes 0x80-0xFF (up to 6 bytes each).
char utf8_row_texts[128][8];
// Set when utf8_table converts UTF-8 into UTF-8: convert_text then checks sequences.
bool utf8_table_checks_utf8 = false;

void reset_conv_table(conversion_table *table)
{
    for (int i = 0; i < 256; i++) {
        conversion_row &row = table->rows[i];
        if (row.is_subtable) {
            reset_conv_table(row.subtable);
            mem_free(row.subtable);
        }
        row.is_subtable = 0;
        row.text = i < 128 ? one_char_string(i) : unknown_text;
    }
}

void add_utf8_sequence(conversion_table *table, int code_point, const char *text)
{
    char sequence[8];
    std::strcpy(sequence, utf8_encode_char(code_point));
    int length = int(std::strlen(sequence));
    if (length < 2) return;
    for (int i = 0; i < length - 1; i++) {
        conversion_row &row = table->rows[static_cast<unsigned char>(sequence[i])];
        if (!row.is_subtable) {
            if (row.text != unknown_text) return;
            auto *sub = static_cast<conversion_table *>(alloc_zeroed(sizeof(conversion_table)));
            reset_conv_table(sub);
            row.is_subtable = 1;
            row.subtable = sub;
        }
        table = row.subtable;
    }
    conversion_row &leaf = table->rows[static_cast<unsigned char>(sequence[length - 1])];
    if (!leaf.is_subtable && leaf.text == unknown_text) leaf.text = text;
}

// UTF-8 into an 8-bit codepage: a byte tree of every sequence the destination can show.
void fill_from_utf8(conversion_table *table, int to)
{
    for (const codepage_char *c = codepage_chars(to); c->byte; c++) {
        int cp = c->code_point;
        // Bytes that convert to nothing have no sequence, and C1 controls never reach
        // the output (0x9B is CSI on a console): they get their substitutes below.
        if (cp <= 0x9F) continue;
        const char *text = cp == 0xA0 ? nbsp_text : cp == 0xAD ? empty_text
                                                                : one_char_string(c->byte);
        add_utf8_sequence(table, cp, text);
    }
    for (const transliteration_row &row : transliteration_table)
        if (row.code_point > 0x7F) add_utf8_sequence(table, row.code_point, row.text);
    for (int cp = 0x80; cp <= 0x9F; cp++)
        if (const char *text = unicode_to_cp_text(cp, to, 1)) add_utf8_sequence(table, cp, text);
}

void fill_from_8bit(conversion_table *table, int from, int to)
{
    int code_points[128];
    decode_codepage(from, code_points);
    for (int byte = 128; byte < 256; byte++) {
        int cp = code_points[byte - 128];
        if (cp < 0) continue;
        if (const char *text = unicode_to_cp_text(cp, to, 1)) table->rows[byte].text = text;
    }
}

conversion_table *build_8bit_table(int from, int to)
{
    if (eight_bit_never_built) {
        std::memset(&eight_bit_table, 0, sizeof eight_bit_table);
        eight_bit_never_built = false;
    }
    if (from == eight_bit_from && to == eight_bit_to) return &eight_bit_table;
    eight_bit_from = from;
    eight_bit_to = to;
    reset_conv_table(&eight_bit_table);
    if (is_utf8(from))
        fill_from_utf8(&eight_bit_table, to);
    else
        fill_from_8bit(&eight_bit_table, from, to);
    return &eight_bit_table;
}

conversion_table *build_utf8_table(int from)
{
    if (utf8_never_built) {
        std::memset(&utf8_table, 0, sizeof utf8_table);
        utf8_never_built = false;
    }
    for (int i = 0; i < 128; i++) {
        utf8_table.rows[i].is_subtable = 0;
        utf8_table.rows[i].text = one_char_string(i);
    }
    utf8_table_checks_utf8 = is_utf8(from);
    int code_points[128];
    if (is_utf8(from))
        for (int i = 0; i < 128; i++) code_points[i] = -1;
    else
        decode_codepage(from, code_points);
    for (int byte = 128; byte < 256; byte++) {
        char *text = utf8_row_texts[byte - 128];
        int cp = code_points[byte - 128];
        const char *source = unknown_text;
        if (is_utf8(from)) {
            source = one_char_string(byte);
        } else if (cp >= 0x80 && cp <= 0x9F) {
            // A published C1 row stands for what Windows puts there, or for nothing.
            int substitute = c1_substitution_table[cp - 0x80];
            if (substitute >= 0) source = utf8_encode_char(substitute);
        } else if (cp >= 0) {
            source = utf8_encode_char(cp);
        }
        std::strcpy(text, source);
        utf8_table.rows[byte].is_subtable = 0;
        utf8_table.rows[byte].text = text;
    }
    return &utf8_table;
}

// Converted text ---------------------------------------------------------------------

// A heap string that convert_text appends to; capacity doubles.
struct output_buffer {
    char *data;
    int length;
    int capacity;

    void reserve_more(int extra)
    {
        if (length > CONVERTED_MAX - extra) too_large_block();
        int needed = length + extra + 1;
        if (needed <= capacity) return;
        int grown = capacity < CONVERTED_MAX / 2 ? capacity * 2 : CONVERTED_MAX + 1;
        capacity = std::max(grown, needed);
        data = static_cast<char *>(mem_realloc(data, capacity));
    }
    void append(const char *text, int count)
    {
        reserve_more(count);
        std::memcpy(data + length, text, size_t(count));
        length += count;
    }
    void append_byte(unsigned char byte)
    {
        if (length + 1 >= capacity) reserve_more(1);
        data[length++] = char(byte);
    }
};

// Texts from tables are short (at most 8 bytes): copied byte by byte.
void append_text(output_buffer &out, const char *text)
{
    while (*text) out.append_byte(static_cast<unsigned char>(*text++));
}

// Length of the well-formed UTF-8 sequence at s (at most left bytes), or 0.
int valid_utf8_length(const unsigned char *s, int left)
{
    unsigned char lead = s[0];
    int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
               : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (!length || length > left) return 0;
    for (int i = 1; i < length; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    // Over-long forms, surrogates and code points above U+10FFFF.
    if (lead == 0xE0 && s[1] < 0xA0) return 0;
    if (lead == 0xED && s[1] > 0x9F) return 0;
    if (lead == 0xF0 && s[1] < 0x90) return 0;
    if (lead == 0xF4 && s[1] > 0x8F) return 0;
    return length;
}

// Converts the byte at s[i] (0x80 or more) through table; returns the next position.
int convert_high_byte(const conversion_table *table, const unsigned char *s, int i, int length,
                      output_buffer &out)
{
    if (table == &utf8_table && utf8_table_checks_utf8) {
        int n = valid_utf8_length(s + i, length - i);
        if (!n) {
            append_text(out, unknown_text);
            return i + 1;
        }
        if (s[i] == 0xC2 && s[i + 1] <= 0x9F) {
            // A C1 control: what it stands for, as in every other conversion.
            const char *text = unicode_to_cp_text(s[i + 1], utf8_cp_index, 0);
            append_text(out, text ? text : unknown_text);
            return i + 2;
        }
        out.append(reinterpret_cast<const char *>(s + i), n);
        return i + n;
    }
    const conversion_row *row = &table->rows[s[i]];
    int next = i + 1;
    bool utf8_source = table == &eight_bit_table && is_utf8(eight_bit_from);
    while (row->is_subtable) {
        if (next >= length) {
            // The text ends inside a sequence: keep its first byte.
            out.append_byte(s[i]);
            return i + 1;
        }
        if ((s[next] & 0xC0) != 0x80) {
            // Not a continuation byte: the broken sequence is unknown, and the byte
            // that broke it is converted on its own.
            append_text(out, unknown_text);
            return next;
        }
        row = &row->subtable->rows[s[next++]];
    }
    if (utf8_source && row->text == unknown_text) {
        // One unknown character is one "*", however many bytes it has.
        int n = valid_utf8_length(s + i, length - i);
        if (i + n > next) next = i + n;
    }
    append_text(out, row->text);
    return next;
}

// Length of the reference name after the '&' at s[i].
int reference_name_length(const unsigned char *s, int i, int length)
{
    int end = i + 1;
    while (end < length && s[end] != ';' && s[end] != '&' && s[end] > 0x20) end++;
    return end - (i + 1);
}

}  // namespace

// Codepage names -------------------------------------------------------------------------

int codepage_by_name(const char *name)
{
    if (!name) return -1;
    int best = -1;
    size_t best_length = 0;
    for (int i = 0; i < CODEPAGE_COUNT; i++) {
        for (const char *const *alias = codepage_table[i].aliases; *alias; alias++) {
            size_t length = std::strlen(*alias);
            if (length > best_length && case_contains(name, *alias)) {
                best = i;
                best_length = length;
            }
        }
    }
    return best;
}

const char *codepage_display_name(int index)
{
    if (index >= CODEPAGE_COUNT) return nullptr;   // the end of the character-set menus
    return index < 0 ? "none" : codepage(index).display_name;
}

const char *codepage_mime_name(int index)
{
    return index < 0 ? "none" : codepage(index).aliases[0];
}

int cp_char_to_unicode(int byte, int index)
{
    if (byte < 128 || index < 0 || is_utf8(index)) return byte;
    for (const codepage_char *c = codepage_chars(index); c->byte; c++)
        if (c->byte == byte) return c->code_point;
    return -1;
}

// Characters and references --------------------------------------------------------------

const char *unicode_to_cp_text(int code_point, int index, int use_transliteration)
{
    for (;;) {
        if (code_point < 0 || is_surrogate(code_point)) return nullptr;
        if (code_point < 128) return one_char_string(code_point);
        if (code_point == 0xA0) return nbsp_text;
        if (code_point == 0xAD) return empty_text;
        if (code_point > 0x9F) break;
        // C1 controls stand for what Windows 1252 puts there, or for nothing.
        code_point = c1_substitution_table[code_point - 0x80];
        if (code_point < 0) return nullptr;
    }
    if (is_utf8(index)) return utf8_encode_char(code_point);
    if (index >= 0) {
        for (const codepage_char *c = codepage_chars(index); c->byte; c++)
            if (c->code_point == code_point) return one_char_string(c->byte);
    }
    return use_transliteration ? transliterate(code_point) : nullptr;
}

int parse_char_reference_number(const char *text, int length)
{
    if (length <= 0) return -1;
    int base = 10;
    int i = 0;
    if (text[0] == 'x' || text[0] == 'X') {
        base = 16;
        i = 1;
    }
    if (i >= length) return -1;
    int value = 0;
    for (; i < length; i++) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
                  : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return -1;
        value = value * base + digit;
        if (value >= 0x10000) return -1;
    }
    return value;
}

const char *lookup_entity(const char *text, int length, int index)
{
    if (length <= 0) return nullptr;
    if (text[0] == '#') {
        int cp = parse_char_reference_number(text + 1, length - 1);
        if (cp < 0 || is_surrogate(cp)) return nullptr;
        if (cp < 32 && attribute_value_mode != 2) cp = 32;
        return unicode_to_cp_text(cp, index, 1);
    }
    std::string_view name(text, size_t(length));
    const entity_row *end = entity_table + ENTITY_COUNT;
    const entity_row *row = std::lower_bound(
        entity_table, end, name,
        [](const entity_row &r, std::string_view n) { return std::string_view(r.name) < n; });
    if (row == end || std::string_view(row->name) != name) return nullptr;
    return unicode_to_cp_text(row->code_point, index, 1);
}

// Conversion -----------------------------------------------------------------------------

conversion_table *build_conv_table(int from, int to)
{
    if (from < 0 || to < 0) return nullptr;
    codepage(from);
    codepage(to);
    return is_utf8(to) ? build_utf8_table(from) : build_8bit_table(from, to);
}

char *convert_text(conversion_table *table, const char *source, int length,
                   const format_options *options)
{
    if (length <= 0) return copy_bytes_to_string("", 0);
    bool decode_references = options && !(options->plain & 1);
    if (!table && (!decode_references || !std::memchr(source, '&', size_t(length))))
        return copy_bytes_to_string(source, length);

    const auto *s = reinterpret_cast<const unsigned char *>(source);
    output_buffer out{nullptr, 0, 0};
    // Room for the text and some growth; the rest is made as appends need it.
    out.capacity = int(std::min(length + length / 4 + 64LL, CONVERTED_MAX + 1LL));
    out.data = static_cast<char *>(alloc_block(out.capacity));
    int i = 0;
    while (i < length) {
        unsigned char byte = s[i];
        if (byte < 0x80 && byte != '&') {
            out.append_byte(byte);
            i++;
        } else if (byte == '&') {
            int name_length = decode_references ? reference_name_length(s, i, length) : 0;
            const char *text = name_length
                ? lookup_entity(source + i + 1, name_length, options->output_codepage)
                : nullptr;
            if (!text) {
                out.append_byte('&');
                i++;
                continue;
            }
            append_text(out, text);
            i += 1 + name_length;
            if (i < length && s[i] == ';') i++;
        } else if (table) {
            i = convert_high_byte(table, s, i, length, out);
        } else {
            out.append_byte(byte);
            i++;
        }
    }
    out.reserve_more(0);
    out.data[out.length] = 0;
    if (out.capacity - out.length > 256)
        out.data = static_cast<char *>(mem_realloc(out.data, out.length + 1));
    return out.data;
}

void free_conv_tables()
{
    if (!eight_bit_never_built) {
        reset_conv_table(&eight_bit_table);
        eight_bit_from = eight_bit_to = -1;
    }
}

// UTF-8 ----------------------------------------------------------------------------------

int utf8_decode_next(const unsigned char **cursor)
{
    const unsigned char *p = *cursor;
    int bits = utf8_lead_bits[p[0]];
    if (bits == 0) {
        *cursor = p + 1;
        return 0;
    }
    if (bits == 7) {
        *cursor = p + 1;
        return p[0];
    }
    int value = p[0] & ((1 << bits) - 1);
    p++;
    for (int i = 0; i < 6 - bits; i++, p++) {
        if ((*p & 0xC0) != 0x80) {
            *cursor = p;
            return 0;
        }
        value = value << 6 | (*p & 0x3F);
    }
    *cursor = p;
    return value;
}

const char *utf8_encode_char(int code_point)
{
    static char buffer[7];
    auto u = static_cast<unsigned>(code_point);
    auto put = [](int at, unsigned bits) { buffer[at] = char(0x80 | (bits & 0x3F)); };
    if (code_point < 0x80) {
        buffer[0] = char(u & 0xFF);
        buffer[1] = 0;
    } else if (u < 0x800) {
        buffer[0] = char(0xC0 | u >> 6);
        put(1, u);
        buffer[2] = 0;
    } else if (u < 0x10000) {
        buffer[0] = char(0xE0 | u >> 12);
        put(1, u >> 6);
        put(2, u);
        buffer[3] = 0;
    } else if (u < 0x200000) {
        buffer[0] = char(0xF0 | u >> 18);
        put(1, u >> 12);
        put(2, u >> 6);
        put(3, u);
        buffer[4] = 0;
    } else if (u < 0x4000000) {
        buffer[0] = char(0xF8 | u >> 24);
        put(1, u >> 18);
        put(2, u >> 12);
        put(3, u >> 6);
        put(4, u);
        buffer[5] = 0;
    } else {
        buffer[0] = char(0xFC | (u >> 30 & 1));
        put(1, u >> 24);
        put(2, u >> 18);
        put(3, u >> 12);
        put(4, u >> 6);
        put(5, u);
        buffer[6] = 0;
    }
    return buffer;
}

int utf8_char_count(const char *text)
{
    int count = 0;
    while (utf8_get_char(&text)) count++;
    return count;
}

// Text in any codepage -------------------------------------------------------------------

int codepage_strlen(int index, const char *text)
{
    return is_utf8(index) ? utf8_char_count(text) : int(std::strlen(text));
}

const char *codepage_strchr(int index, const char *text, int character)
{
    if (!is_utf8(index)) return character < 256 ? std::strchr(text, character) : nullptr;
    for (;;) {
        const char *start = text;
        int c = utf8_get_char(&text);
        if (!c) return nullptr;
        if (c == character) return start;
    }
}

// Upper-casing ---------------------------------------------------------------------------

int unicode_to_upper(int code_point)
{
    const case_pair *end = case_pair_table + CASE_PAIR_COUNT;
    const case_pair *row = std::lower_bound(
        case_pair_table, end, code_point,
        [](const case_pair &pair, int cp) { return pair.code_point < cp; });
    return row != end && row->code_point == code_point ? row->upper : code_point;
}

int codepage_char_to_upper(int character, int index)
{
    if (character >= 'a' && character <= 'z') return character - 'a' + 'A';
    if (character < 128) return character;
    int cp = cp_char_to_unicode(character, index);
    if (cp < 0) return character;
    int upper = unicode_to_upper(cp);
    if (is_utf8(index)) return upper;
    const char *text = unicode_to_cp_text(upper, index, 0);
    if (!text || !text[0] || text[1]) return character;
    return static_cast<unsigned char>(text[0]);
}

char *utf8_to_upper(const char *text)
{
    char *result;
    int length;
    gstr_init(&result, &length);
    while (int c = utf8_get_char(&text)) gstr_append(&result, &length, utf8_encode_char(unicode_to_upper(c)));
    return result;
}

void codepage_to_upper(char **text, int index)
{
    if (is_utf8(index)) {
        char *upper = utf8_to_upper(*text);
        mem_free(*text);
        *text = upper;
        return;
    }
    for (unsigned char *p = reinterpret_cast<unsigned char *>(*text); *p; p++)
        *p = static_cast<unsigned char>(codepage_char_to_upper(*p, index));
}

char *codepage_to_upper_utf8(const char *text, int index)
{
    char *converted = convert_text(build_conv_table(index, utf8_cp_index), text,
                                   int(std::strlen(text)), nullptr);
    char *upper = utf8_to_upper(converted);
    mem_free(converted);
    return upper;
}

int utf8_match_prefix(const char *text, const char *pattern)
{
    const char *t = text;
    for (;;) {
        int p = utf8_get_char(&pattern);
        if (!p) return int(t - text);
        int c;
        do {
            c = utf8_get_char(&t);
            if (!c) return 0;
            c = unicode_to_upper(c);
        } while (c == 0xAD);
        if (c != p) return 0;
        if (c == ' ') {
            // One pattern space matches a run of them.
            for (const char *next = t; unicode_to_upper(utf8_get_char(&next)) == ' ';)
                t = next;
        }
    }
}
