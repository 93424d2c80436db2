// html/parser.cpp: the HTML parser, its element table and stack, the tag scanner, the
// attribute reader and the head scan.
#include "html/parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "core/memory.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "html/forms.h"
#include "html/handlers.h"
#include "html/table.h"
#include "net/http.h"
#include "net/url.h"

// Walks HTML source from left to right and turns it into calls of the text, line break and special
// callbacks. The main loop cuts the source into text runs, blanks and tags; a tag is looked up in
// the element table and pushes, changes or removes entries of html_stack, whose top entry holds
// the formatting in force. Spacing is decided through shared globals that the text and line break
// functions update together. Runs nest, for example for table cells, so each run saves the globals
// it finds and gives them back. The stack must hold an entry before a run starts. A separate pass
// over the tags gathers title, META lines and BODY colours.
list_link html_stack = LIST_HEAD_INIT(html_stack);

put_text_fn parser_put_text;
line_break_fn parser_line_break;
special_fn parser_special;
void *parser_part;
const char *parser_html_end;
// Sum of what the text callback returned since the last emit_line_breaks that took effect. Tab
// stops in preformatted text are counted from it, and blanks are dropped while it is 0.
int parser_column;
// -1: a leading space is dropped, because a line has just begun or a space has just gone out. 0:
// text came last, so a space may follow. 1: a space is owed and goes out before the next text,
// unless a line break cancels it first.
int space_state = -1;
// Line breaks made since the last text. emit_line_breaks only tops this up to the number asked
// for, so neighbouring blocks share their breaks: after an end tag that made 2, a start tag asking
// for 1 makes none.
int breaks_done = 1;
int after_br;
// Raised at the start of a run, for every well-formed tag and at each push or removal of an entry,
// which are the moments when the formatting on top may differ.
int style_changed;

// While this is not 0, a run starts as if two breaks had been made, so a block that opens a cell
// adds no empty line. At 10 and above, open_element no longer lays out tables.
int table_depth;
int document_margin;
const char *document_html_start;
const char *document_html_end;

// These three may be null, and open_element checks each before calling. Without a table layout or
// a select reader the element takes the ordinary path through its handler.
table_layout_fn layout_html_table = layout_text_table;
element_reader_fn read_select_element = read_single_select;
element_reader_fn read_textarea_element = read_textarea;

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Setting bit 0x20 folds upper case to lower, so one range test serves both. Bytes from 0x80 stay
// above 'z' and are no letters.
bool is_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// '=' counts as part of a tag name, so "<a=b>" is a tag with the unknown name "a=b", not an A with
// a malformed attribute.
bool is_name_byte(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-' || c == '='; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
// Where char is signed, a byte from 0x80 would be negative and pass the tests for "below 0x20";
// reading it as unsigned prevents that.
unsigned char byte_at(const char *p) { return static_cast<unsigned char>(*p); }

bool plain_text_mode() { return current_format_options->plain & 1; }

// 1 when name (length bytes) is word, ignoring ASCII case.
bool name_is(const char *name, int length, const char *word)
{
    return int(strlen(word)) == length && !case_differs_n(name, word, length);
}

// ---- element table ----

enum nesting_class {
    NEST_CONTAINER = 0,   // ordinary element
    NEST_EMPTY = 1,       // never pushed; its end tag is ignored
    NEST_SAME_NAME = 2,   // closes an open element of the same name first
    NEST_LIST_ITEM = 3,   // closes an earlier one up to a protected entry; end tag ignored
};

struct element_row {
    const char *name;
    element_handler_fn handler;
    int line_breaks;
    int nesting_class;
};

// Stands in the TEXTAREA row. open_element sends that row to its reader before any handler is
// called, so reaching this means the dispatch there was changed.
[[noreturn]] void never_called(const char *) { report_internal_error("This should be never called"); }

// name, handler, line breaks before the content, nesting class.
constexpr element_row element_table[] = {
    {"SPAN",       nullptr,               0, NEST_CONTAINER},
    {"B",          html_bold,             0, NEST_CONTAINER},
    {"STRONG",     html_bold,             0, NEST_CONTAINER},
    {"DFN",        html_bold,             0, NEST_CONTAINER},
    {"I",          html_italic,           0, NEST_CONTAINER},
    {"Q",          html_italic,           0, NEST_CONTAINER},
    {"CITE",       html_italic,           0, NEST_CONTAINER},
    {"EM",         html_italic,           0, NEST_CONTAINER},
    {"ABBR",       html_italic,           0, NEST_CONTAINER},
    {"U",          html_underline,        0, NEST_CONTAINER},
    {"S",          html_underline,        0, NEST_CONTAINER},
    {"STRIKE",     html_underline,        0, NEST_CONTAINER},
    {"FIXED",      html_fixed,            0, NEST_CONTAINER},
    {"CODE",       html_fixed,            0, NEST_CONTAINER},
    {"SUB",        html_subscript,        0, NEST_CONTAINER},
    {"SUP",        html_superscript,      0, NEST_CONTAINER},
    {"FONT",       html_font,             0, NEST_CONTAINER},
    {"INVERT",     html_invert,           0, NEST_CONTAINER},
    {"A",          html_anchor,           0, NEST_SAME_NAME},
    {"IMG",        html_image,            0, NEST_EMPTY},
    {"IMAGE",      html_image,            0, NEST_EMPTY},
    {"OBJECT",     html_object,           0, NEST_CONTAINER},
    {"EMBED",      html_embed,            0, NEST_EMPTY},
    {"BASE",       html_base,             0, NEST_EMPTY},
    {"BASEFONT",   html_font,             0, NEST_EMPTY},
    {"BODY",       html_body,             0, NEST_CONTAINER},
    {"TITLE",      html_hide,             0, NEST_CONTAINER},
    {"SCRIPT",     html_script,           0, NEST_CONTAINER},
    {"NOSCRIPT",   html_noscript,         0, NEST_CONTAINER},
    {"STYLE",      html_hide,             0, NEST_CONTAINER},
    {"NOEMBED",    html_hide,             0, NEST_CONTAINER},
    {"BR",         html_br,               1, NEST_EMPTY},
    {"DIV",        html_div,              1, NEST_CONTAINER},
    {"CENTER",     html_center,           1, NEST_CONTAINER},
    {"CAPTION",    html_center,           1, NEST_CONTAINER},
    {"P",          html_paragraph_start,  2, NEST_SAME_NAME},
    {"HR",         html_rule,             2, NEST_EMPTY},
    {"H1",         html_h1,               2, NEST_SAME_NAME},
    {"H2",         html_h2,               2, NEST_SAME_NAME},
    {"H3",         html_h3,               2, NEST_SAME_NAME},
    {"H4",         html_h4,               2, NEST_SAME_NAME},
    {"H5",         html_h5,               2, NEST_SAME_NAME},
    {"H6",         html_h6,               2, NEST_SAME_NAME},
    {"BLOCKQUOTE", html_blockquote,       2, NEST_CONTAINER},
    {"ADDRESS",    html_address,          2, NEST_CONTAINER},
    {"PRE",        html_pre,              2, NEST_CONTAINER},
    {"LISTING",    html_pre,              2, NEST_CONTAINER},
    {"UL",         html_unordered_list,   1, NEST_CONTAINER},
    {"DIR",        html_unordered_list,   1, NEST_CONTAINER},
    {"MENU",       html_unordered_list,   1, NEST_CONTAINER},
    {"OL",         html_ordered_list,     1, NEST_CONTAINER},
    {"LI",         html_list_item,        1, NEST_LIST_ITEM},
    {"DL",         html_definition_list,  1, NEST_CONTAINER},
    {"DT",         html_definition_term,  1, NEST_EMPTY},
    {"DD",         html_definition_data,  1, NEST_EMPTY},
    {"TABLE",      html_table_fallback,   2, NEST_CONTAINER},
    {"TR",         html_table_row,        1, NEST_CONTAINER},
    {"TD",         html_table_cell,       0, NEST_CONTAINER},
    {"TH",         html_table_header,     0, NEST_CONTAINER},
    {"FORM",       nullptr,               1, NEST_CONTAINER},
    {"INPUT",      html_input,            0, NEST_EMPTY},
    {"TEXTAREA",   never_called,          0, NEST_EMPTY},
    {"SELECT",     html_select,           0, NEST_CONTAINER},
    {"OPTION",     html_option,           1, NEST_EMPTY},
    {"BUTTON",     html_button,           0, NEST_CONTAINER},
    {"LINK",       html_link,             1, NEST_EMPTY},
    {"IFRAME",     html_iframe,           1, NEST_EMPTY},
    {"FRAME",      html_frame,            1, NEST_EMPTY},
    {"FRAMESET",   html_frameset,         1, NEST_CONTAINER},
    {"NOFRAMES",   html_noframes,         0, NEST_CONTAINER},
};
constexpr int ELEMENT_COUNT = int(std::size(element_table));
// Adding or removing a row means changing this number. The count must also stay within 256, since
// element_order keeps row numbers in unsigned char.
static_assert(ELEMENT_COUNT == 70);

// Lookups compare the length first, then the bytes ignoring ASCII case.
constexpr bool element_name_less(const char *a, const char *b)
{
    // Shorter names come first, then byte order: "A", "TD", "TH", "PRE". compare_element_name has
    // to follow the same order, or the binary search in find_element would miss rows.
    std::string_view x(a), y(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

// Row numbers of the element table sorted by (length, name), for a binary search.
constexpr std::array<unsigned char, ELEMENT_COUNT> element_order = [] {
    std::array<unsigned char, ELEMENT_COUNT> order{};
    for (int i = 0; i < ELEMENT_COUNT; i++) order[i] = static_cast<unsigned char>(i);
    std::sort(order.begin(), order.end(), [](unsigned char a, unsigned char b) {
        return element_name_less(element_table[a].name, element_table[b].name);
    });
    return order;
}();
// In sorted order, equal names stand side by side, and a pair where the first is not less than the
// second is a duplicate. With a duplicate, the search would find one of the two rows and the other
// would be unreachable.
static_assert(std::adjacent_find(element_order.begin(), element_order.end(), [](unsigned char a, unsigned char b) {
                  return !element_name_less(element_table[a].name, element_table[b].name);
              }) == element_order.end(),
              "element names are unique");
// compare_element_name turns only the source byte to upper case and takes the row's byte as it is,
// so a lower case letter in the table could not match.
static_assert(std::all_of(std::begin(element_table), std::end(element_table), [](const element_row &row) {
                  for (const char *c = row.name; *c; c++)
                      if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
                  return true;
              }),
              "element names are upper case");

// Used for constants only. A name that is not in the table gives -1, and indexing the table with
// that is no constant expression, so a misspelt name in the ROW_ lines below stops the build.
constexpr int element_index(std::string_view name)
{
    for (int i = 0; i < ELEMENT_COUNT; i++)
        if (element_table[i].name == name) return i;
    return -1;
}
// open_element recognises the elements it treats specially by comparing row pointers with these,
// which spares it further name comparisons.
constexpr const element_row *ROW_A = &element_table[element_index("A")];
constexpr const element_row *ROW_BR = &element_table[element_index("BR")];
constexpr const element_row *ROW_TABLE = &element_table[element_index("TABLE")];
constexpr const element_row *ROW_SELECT = &element_table[element_index("SELECT")];
constexpr const element_row *ROW_TEXTAREA = &element_table[element_index("TEXTAREA")];
constexpr const element_row *ROW_INPUT = &element_table[element_index("INPUT")];

// -1, 0 or 1 as the source name (length bytes) sorts before, with or after row's name.
int compare_element_name(const char *name, int length, const char *row_name)
{
    // The source name is not terminated, so its length is passed along. Comparing lengths first
    // matches the order of element_order and keeps the byte loop inside both names.
    int row_length = int(strlen(row_name));
    if (length != row_length) return length < row_length ? -1 : 1;
    for (int i = 0; i < length; i++) {
        unsigned char a = upper(byte_at(name + i)), b = byte_at(row_name + i);
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

const element_row *find_element(const char *name, int length)
{
    // The row sought, if there is one, lies in [low, high) of element_order. With 70 rows at most
    // 7 names are compared. A length of 0, as from "</>", matches nothing and gives NULL.
    int low = 0, high = ELEMENT_COUNT;
    while (low < high) {
        int middle = (low + high) / 2;
        const element_row *row = &element_table[element_order[middle]];
        int order = compare_element_name(name, length, row->name);
        if (!order) return row;
        if (order < 0) high = middle;
        else low = middle + 1;
    }
    return nullptr;
}

bool entry_named(const html_stack_entry *entry, const char *name, int length)
{
    // Entries that were not pushed for a tag have a null name and never match, so an end tag
    // cannot close them by name.
    return entry->name && entry->name_length == length && !case_differs_n(entry->name, name, length);
}

html_stack_entry *entry_below(html_stack_entry *entry)
{
    // New entries are added at the front of the list, so next leads down to older ones. The list
    // head itself is not an entry, hence NULL at the bottom.
    return entry->link.next == &html_stack ? nullptr : list_item<html_stack_entry>(entry->link.next);
}

// Removes every entry above entry.
void kill_entries_above(html_stack_entry *entry)
{
    while (html_top_entry() != entry) kill_html_element(html_top_entry());
}

// ---- tags ----

// The '<' or '>' that ends the attributes starting at p, or NULL when they are malformed.
const char *skip_attributes(const char *p, const char *end)
{
    // Each round takes one name and, after '=', its value. read_attribute_value walks the same
    // text without an end pointer and relies on what was accepted here, so the two must keep the
    // same syntax.
    for (;;) {
        while (p < end && is_blank(byte_at(p))) p++;
        if (p >= end) return nullptr;
        // A '<' ends the tag as well: in "<b<i>" the B has no attributes and parsing goes on at
        // "<i>".
        if (*p == '<' || *p == '>') return p;
        if (*p == '=' || byte_at(p) < 0x20) return nullptr;
        while (p < end && byte_at(p) > 0x20 && *p != '=' && *p != '<' && *p != '>') p++;
        while (p < end && is_blank(byte_at(p))) p++;
        if (p >= end) return nullptr;
        // An attribute without a value; the blanks behind it are already skipped, so p is at the
        // next name or at the end of the tag.
        if (*p != '=') continue;
        p++;
        while (p < end && is_blank(byte_at(p))) p++;
        if (p >= end) return nullptr;
        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            // Quoted text may hold '<', '>' and line ends. Without a closing quote, or with a zero
            // byte before it, the whole tag counts as malformed.
            while (p < end && *p != quote) {
                if (!*p) return nullptr;
                p++;
            }
            if (p >= end) return nullptr;
            p++;
        } else {
            while (p < end && !is_blank(byte_at(p)) && *p != '<' && *p != '>') p++;
        }
    }
}

// A well-formed tag found in the source.
struct found_tag {
    // The pointers lead into the source and the name is not terminated. For an end tag, name
    // starts at the '/' and name_length counts it: "</b>" has length 2.
    const char *name;
    int name_length;
    const char *attributes;
    const char *after;
};

// The next well-formed tag at or after p, comments and processing instructions skipped;
// false when none is left before end.
bool next_tag(const char *p, const char *end, found_tag *tag)
{
    while (p < end) {
        p = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
        if (!p) return false;
        if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
            p = skip_html_comment(p, end);
            continue;
        }
        if (!parse_tag(p, end, &tag->name, &tag->name_length, &tag->attributes, &tag->after)) return true;
        // This '<' begins no well-formed tag. Moving on by one byte lets a tag that starts right
        // behind it still be found.
        p++;
    }
    return false;
}

// ---- attribute values ----

// The collected value of an attribute, finished: references decoded into the document's
// codepage, no-break markers as spaces, and (except in mode 2) no outer spaces.
char *finish_attribute_value(char *value, int length)
{
    // Takes over value and returns a string the caller must free, which is a different block when
    // references were decoded. Text without '&' skips the conversion.
    if (memchr(value, '&', size_t(length))) {
        // The options are copied because only this conversion should have the document's codepage
        // as its output; the shared options must keep theirs.
        format_options options = *current_format_options;
        options.output_codepage = options.document_codepage;
        char *decoded = convert_text(nullptr, value, length, &options);
        mem_free(value);
        value = decoded;
        // Decoding changes the length, and the loops below work by length, so it has to be
        // measured again.
        length = int(strlen(value));
    }
    for (int i = 0; i < length; i++)
        if (value[i] == char(NBSP_MARKER)) value[i] = ' ';
    if (attribute_value_mode != 2) {
        int start = 0;
        while (start < length && value[start] == ' ') start++;
        while (length > start && value[length - 1] == ' ') length--;
        // The ranges overlap when leading spaces were found, so memcpy would not do.
        memmove(value, value + start, size_t(length - start));
        value[length - start] = 0;
    }
    return value;
}

// The value of the quoted text [start, stop) in the current attribute mode.
char *collect_quoted_value(const char *start, const char *stop)
{
    char *value;
    int length;
    gstr_init(&value, &length);
    for (const char *p = start; p < stop; p++) {
        // Mode 0 drops CR and turns tab and LF into spaces, so "a", CR, LF, "b" becomes "a b".
        // Mode 1 drops all three, giving "ab". Mode 2 keeps every byte, which
        // get_attribute_value_multiline relies on.
        char c = *p;
        if (attribute_value_mode == 0) {
            if (c == '\r') continue;
            if (c == '\t' || c == '\n') c = ' ';
        } else if (attribute_value_mode == 1) {
            if (c == '\r' || c == '\t' || c == '\n') continue;
        }
        gstr_append_char(&value, &length, static_cast<unsigned char>(c));
    }
    return finish_attribute_value(value, length);
}

// The attribute text must come from a tag that parse_tag accepted, since only its closing '<' or
// '>' stops the walk. Returns a new string, or NULL when the attribute is absent. When a name
// occurs twice, the first one counts.
char *read_attribute_value(const char *attributes, const char *wanted)
{
    int wanted_length = int(strlen(wanted));
    const char *p = attributes;
    for (;;) {
        while (is_blank(byte_at(p))) p++;
        if (*p == '<' || *p == '>' || byte_at(p) < 0x20 || *p == '=') return nullptr;
        const char *name = p;
        while (byte_at(p) > 0x20 && *p != '=' && *p != '<' && *p != '>') p++;
        bool match = int(p - name) == wanted_length && !case_differs_n(name, wanted, wanted_length);
        while (is_blank(byte_at(p))) p++;
        if (*p != '=') {
            // An attribute without a value gives an empty string, so callers can tell it from an
            // absent one.
            if (match) return dup_string("");
            continue;
        }
        p++;
        while (is_blank(byte_at(p))) p++;
        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            const char *start = p;
            while (*p != quote) {
                if (!*p) return nullptr;
                p++;
            }
            if (match) return collect_quoted_value(start, p);
            p++;
        } else {
            // An unquoted value runs to the next blank, '<' or '>', so a '/' before the '>'
            // belongs to it: in "src=a/>" the value is "a/".
            const char *start = p;
            while (*p && !is_blank(byte_at(p)) && *p != '<' && *p != '>') p++;
            if (match) return finish_attribute_value(copy_bytes_to_string(start, int(p - start)), int(p - start));
        }
    }
}

char *read_attribute_in_mode(const char *attributes, const char *name, int mode)
{
    // The value helpers read the mode from this global. It is put back afterwards so that a caller
    // that set its own mode finds it unchanged.
    int saved = attribute_value_mode;
    attribute_value_mode = mode;
    char *value = read_attribute_value(attributes, name);
    attribute_value_mode = saved;
    return value;
}

// ---- the main loop ----

// What one run of the parser works with; the globals are set from it before every token
// because a nested run (a table cell) sets them to its own.
struct parser_run {
    const char *end;
    put_text_fn put_text;
    line_break_fn line_break;
    special_fn special;
    void *part;
    // How far the look-ahead for a space behind a chain of start tags has scanned;
    // tags before it need no new look-ahead (it found no space).
    const char *lookahead_end;
};

void store_callbacks(const parser_run &run)
{
    parser_put_text = run.put_text;
    parser_line_break = run.line_break;
    parser_special = run.special;
    parser_part = run.part;
    parser_html_end = run.end;
}

void output_run(const char *start, const char *stop)
{
    // An empty run is harmless, since put_text_run ignores lengths of 0 and below. Callers can
    // therefore flush the pending text without testing for it.
    put_text_run(start, int(stop - start), parser_put_text);
}

void put_anchor_for_id(const char *attributes)
{
    char *id = get_attribute_value(attributes, "id");
    if (!id) return;
    // The string is freed as soon as the callback returns.
    parser_special(parser_part, SPECIAL_ANCHOR, id);
    mem_free(id);
}

// 1 when the "style" attribute, with every byte up to 0x20 removed, begins with
// "display:none".
bool style_hides(const char *attributes)
{
    char *style = get_attribute_value(attributes, "style");
    if (!style) return false;
    // The blanks are squeezed out in place, as out never gets ahead of in. "Display : none;
    // color:red" is recognised, but "color:red; display:none" is not, because only the beginning
    // is compared.
    char *out = style;
    for (const char *in = style; *in; in++)
        if (byte_at(in) > 0x20) *out++ = *in;
    *out = 0;
    bool hides = !case_differs_n(style, "display:none", 12) && strlen(style) >= 12;
    mem_free(style);
    return hides;
}

bool is_hidden_input(const char *attributes)
{
    char *type = get_attribute_value(attributes, "type");
    bool hidden = type && !strcasecmp(type, "hidden");
    if (type) mem_free(type);
    return hidden;
}

// A start tag that follows text directly: when the first byte behind the chain of start
// tags that begins here is a blank, the space goes out now, with the current attributes.
void space_before_tag_chain(parser_run &run, const char *tag)
{
    // For "foo<b> bar" the look-ahead from "<b>" finds the blank, and the space goes out before B
    // takes effect, so it is not bold. The space in front of "bar" is then dropped because
    // space_state is -1. Without lookahead_end, each tag of a long chain would scan the rest of
    // the chain again.
    if (tag < run.lookahead_end) return;
    const char *p = tag;
    bool space = false;
    while (p < run.end) {
        if (*p != '<') {
            space = is_blank(byte_at(p));
            break;
        }
        const char *name, *after;
        // An end tag or a malformed tag ends the chain without a space; blanks before an end tag
        // are dealt with in handle_blanks.
        if (parse_tag(p, run.end, &name, nullptr, nullptr, &after) || name[0] == '/') break;
        p = after;
    }
    run.lookahead_end = p;
    if (space) put_text_run(" ", 1, parser_put_text);
}

void close_element(const element_row *row, const char *name, int length)
{
    after_br = 0;
    // Elements of class 1 were never pushed, and a list item is closed by the next item or by the
    // removal of an entry below it.
    if (row->nesting_class == NEST_EMPTY || row->nesting_class == NEST_LIST_ITEM) return;
    html_stack_entry *found = nullptr;
    for (html_stack_entry *entry : list_elements<html_stack_entry>(html_stack)) {
        if (entry_named(entry, name, length)) {
            found = entry;
            break;
        }
        // The name is tested first, so a protected entry can be closed by its own end tag, but no
        // end tag reaches past it. This also means that everything above found is unprotected and
        // may be killed.
        if (entry->protection) return;
    }
    if (!found) return;
    int breaks = 0;
    for (html_stack_entry *entry = html_top_entry(); entry != found; entry = entry_below(entry))
        breaks = std::max(breaks, entry->line_breaks);
    // An inline element closed under a block ends alone; the block stays open.
    if (!found->line_breaks && breaks) {
        // In "<b><p>text</b>" the B has no breaks and the P above it has 2, so only the B entry is
        // taken out of the middle of the stack.
        kill_html_element(found);
        return;
    }
    breaks = std::max(breaks, found->line_breaks);
    // The breaks are made in the size of the text that follows the element.
    if (html_stack_entry *below = entry_below(found)) html_top_entry()->font_size = below->font_size;
    // The breaks must go out before the entries are removed, because the line break callback
    // should still see the closing element on top.
    emit_line_breaks(breaks, parser_line_break);
    kill_entries_above(found);
    // An entry with protection 2 loses what is above it but stays itself; kill_html_element would
    // report an internal error for it.
    if (found->protection != 2) kill_html_element(found);
}

// Class 2 and 3 elements close an open element of their own name first.
void close_same_name(const element_row *row, const char *name, int length)
{
    if (row->nesting_class == NEST_SAME_NAME) {
        html_stack_entry *entry = html_top_entry();
        // For a block such as P, inline entries on top are skipped: in "<p><b>x<p>" the search
        // passes B, finds the open P and removes both. A has no line breaks, so for it only the
        // top entry is looked at. The search also ends at a different block, so a P inside a DIV
        // leaves the DIV open.
        if (row->line_breaks)
            while (entry && !entry->line_breaks && !entry->protection) entry = entry_below(entry);
        if (!entry || !entry_named(entry, name, length)) return;
        kill_entries_above(entry);
        if (entry->protection != 2) kill_html_element(entry);
    } else if (row->nesting_class == NEST_LIST_ITEM) {
        // Unlike above, blocks do not end this search, only protection does. A list nested in an
        // item keeps that item open only when an entry between them is protected.
        for (html_stack_entry *entry : list_elements<html_stack_entry>(html_stack)) {
            if (entry_named(entry, name, length)) {
                kill_entries_above(entry);
                if (entry->protection != 2) kill_html_element(entry);
                return;
            }
            if (entry->protection) return;
        }
    }
}

// An A directly followed by its end tag shows its title as the link text.
void put_link_title(const char *attributes, const char *after, const char *end)
{
    while (after < end && is_blank(byte_at(after))) after++;
    if (end - after < 4 || case_differs_n(after, "</A>", 4)) return;
    // A pushed entry inherits the link of the one below, so link_url alone does not show that this
    // tag made a link; its own href is checked as well.
    if (!html_top_entry()->link_url) return;
    char *href = get_attribute_value(attributes, "href");
    if (!href) return;
    mem_free(href);
    char *title = get_attribute_value(attributes, "title");
    if (!title) return;
    put_text_run(title, int(strlen(title)), parser_put_text);
    mem_free(title);
}

// The start tag of a known element; *after may move past content a reader consumed.
void open_element(parser_run &run, const element_row *row, const char *name, int length,
                  const char *attributes, const char **after)
{
    // The breaks come first, while the enclosing element is still on top, so they depend on
    // whether that one is hidden. An element hidden by its own style still makes its breaks.
    emit_line_breaks(row->line_breaks, parser_line_break);
    put_anchor_for_id(attributes);
    // A hidden INPUT shows nothing anyway and must still reach its handler, whatever its style
    // says.
    if (style_hides(attributes) && !(row == ROW_INPUT && is_hidden_input(attributes))) {
        if (row->nesting_class != NEST_EMPTY) {
            // The handler is not run, but an entry is pushed so that the end tag finds something
            // to remove and the content stays hidden until then. With line_breaks at 0, closing it
            // makes no breaks of its own.
            html_stack_entry *entry = push_html_element();
            entry->name = name;
            entry->name_length = length;
            entry->attribute_text = attributes;
            entry->line_breaks = 0;
            entry->hidden = 1;
        }
        return;
    }
    // Inside hidden content, start tags push nothing and run no handler.
    if (html_top_entry()->hidden) return;
    html_paragraph saved = html_top_entry()->paragraph;
    if (row == ROW_TABLE && current_format_options->tables && table_depth < 10 && layout_html_table) {
        // The layout moves *after behind what it consumed. Its nested runs use the same globals,
        // so this run's callbacks must be stored again before the breaks are made. When the
        // condition fails, the table goes through html_table_fallback and its content is parsed as
        // ordinary elements.
        layout_html_table(attributes, *after, run.end, after, run.part);
        store_callbacks(run);
        emit_line_breaks(2, parser_line_break);
    } else if (row == ROW_SELECT && read_select_element &&
               read_select_element(attributes, *after, run.end, after, run.part)) {
        store_callbacks(run);
    } else if (row == ROW_TEXTAREA) {
        if (read_textarea_element) read_textarea_element(attributes, *after, run.end, after, run.part);
        store_callbacks(run);
    } else {
        close_same_name(row, name, length);
        if (row->nesting_class != NEST_EMPTY) {
            html_stack_entry *entry = push_html_element();
            // The name and attribute pointers lead into the source, so it has to outlive the
            // entry.
            entry->name = name;
            entry->name_length = length;
            entry->attribute_text = attributes;
            entry->line_breaks = row->line_breaks;
        }
        // For a pushed element the handler changes its own new entry; for class 1 the top is still
        // the enclosing element, so what the handler changes there lasts until that one closes.
        if (row->handler) row->handler(attributes);
        if (row == ROW_A) put_link_title(attributes, *after, run.end);
    }
    if (row != ROW_BR) after_br = 0;
    // Elements inside preformatted text cannot change the paragraph.
    if (saved.alignment == ALIGN_PARA_PRE) html_top_entry()->paragraph = saved;
}

// A well-formed tag; returns where parsing goes on.
const char *handle_tag(parser_run &run, const char *name, int length, const char *attributes,
                       const char *after)
{
    style_changed = 1;
    bool end_tag = name[0] == '/';
    const element_row *row = end_tag ? find_element(name + 1, length - 1) : find_element(name, length);
    if (!end_tag && !row) {
        // An unknown element has no effect on the text, but its id can still be a link target.
        put_anchor_for_id(attributes);
        return after;
    }
    if (!row) return after;
    if (end_tag) {
        close_element(row, name + 1, length - 1);
    } else {
        open_element(run, row, name, length, attributes, &after);
    }
    return after;
}

// Blanks outside preformatted text, from p; returns where parsing goes on and sets the
// start of the pending run.
const char *handle_blanks(parser_run &run, const char *p, const char **run_start)
{
    const char *q = p;
    while (q < run.end && is_blank(byte_at(q))) q++;
    const char *name, *attributes, *after;
    int length;
    // A blank before an end tag is held back until the element has closed. In "<b>foo </b>bar",
    // "foo" goes out, space_state becomes 1, B is removed, and put_text_run then writes the space
    // and "bar" without bold. If the end tag makes line breaks, they cancel the space.
    if (!plain_text_mode() && q + 1 < run.end && *q == '<' && q[1] == '/' &&
        !parse_tag(q, run.end, &name, &length, &attributes, &after)) {
        output_run(*run_start, p);
        if (!html_top_entry()->hidden) space_state = 1;
        const char *next = handle_tag(run, name, length, attributes, after);
        *run_start = next;
        return next;
    }
    // At the start of a line with no text pending, the blanks vanish.
    if (*run_start == p && !parser_column) {
        *run_start = q;
        return q;
    }
    // A tab or line end cannot stay in the run, so the text before it goes out and a single space
    // takes the place of all the blanks.
    if (*p != ' ') {
        output_run(*run_start, p);
        put_text_run(" ", 1, parser_put_text);
        *run_start = q;
        return q;
    }
    // In text mode a single space between words stays in the pending run, so "foo bar" goes out in
    // one piece. In graphics mode the run ends behind each space.
    if (!graphics_active && p + 1 < run.end && !is_blank(byte_at(p + 1))) return p + 1;
    // The first space goes out with the word before it and the other blanks are skipped: "a   b"
    // gives "a " and then "b".
    output_run(*run_start, p + 1);
    *run_start = q;
    return q;
}

// A newline in preformatted text at p: every LF, CR or CR LF that follows gives a line
// of its own. Returns the position after them.
const char *handle_pre_newlines(const char *p, const char *end)
{
    bool first = true;
    while (p < end) {
        int length;
        int c = (*p == '&' || byte_at(p) < 0x20) ? read_html_char(p, end, &length) : 0;
        if (c != '\n' && c != '\r') break;
        // Clearing breaks_done forces a break for each further newline: "a", LF, LF, "b" gives two
        // breaks and so an empty line. The first newline is not forced, so one directly after the
        // break that PRE itself made adds nothing.
        if (!first) breaks_done = 0;
        emit_line_breaks(1, parser_line_break);
        p += length;
        first = false;
        // CR and LF together are one line end, also when either is written as a numeric reference.
        if (c == '\r' && p < end && (*p == '&' || *p == '\n') && read_html_char(p, end, &length) == '\n')
            p += length;
    }
    return p;
}

void handle_refresh_field(const char *head)
{
    char *value = find_header_value(head, "Refresh", nullptr);
    if (!value) return;
    char *url = find_header_parameter(value, "URL", 0);
    if (!url) url = find_header_parameter(value, "", 0);
    if (url && !*url) {
        mem_free(url);
        url = nullptr;
    }
    const char *p = value;
    while (is_blank(byte_at(p))) p++;
    long long seconds = 0;
    // The count stops growing at 1000000000, so any number of digits fits into an int. A value
    // without leading digits gives 0.
    for (; is_digit(byte_at(p)); p++) seconds = std::min(seconds * 10 + (*p - '0'), 1000000000LL);
    if (current_format_options->auto_refresh) {
        // The delay is at least one second, so "0; URL=x" asks for 1. The url may be NULL here,
        // and it is freed after the callback returns.
        refresh_request request{url, int(std::max(seconds, 1LL))};
        parser_special(parser_part, SPECIAL_REFRESH, &request);
    } else if (url) {
        // With automatic refresh off, the target is shown as a link to follow by hand.
        put_link_line("Refresh: ", url, url, current_format_options->frame_name);
    }
    if (url) mem_free(url);
    mem_free(value);
}

// The parser state of an enclosing run, given back when a nested run ends.
struct saved_parser_state {
    // The constructor takes the values and the destructor restores them, so every way out of a run
    // is covered. html_stack is not included: entries still open at the end of a run stay there
    // until the caller removes them, for instance with pop_part_entry.
    put_text_fn put_text;
    line_break_fn line_break;
    special_fn special;
    void *part;
    const char *end;
    int column, space, breaks, br;

    saved_parser_state()
        : put_text(parser_put_text), line_break(parser_line_break), special(parser_special),
          part(parser_part), end(parser_html_end), column(parser_column), space(space_state),
          breaks(breaks_done), br(after_br)
    {
    }
    ~saved_parser_state()
    {
        parser_put_text = put_text;
        parser_line_break = line_break;
        parser_special = special;
        parser_part = part;
        parser_html_end = end;
        parser_column = column;
        space_state = space;
        breaks_done = breaks;
        after_br = br;
    }
};

}  // namespace

// Between s and p lies text that was scanned but not yet output; it goes out before anything that
// changes formatting or position. Plain text stays in the run and only moves p, while blanks,
// control bytes, comments and tags each have their own step. The source is not terminated, so
// reads stay below end.
void run_html_parser(const char *html, const char *end, put_text_fn put_text,
                     line_break_fn line_break, special_fn special, void *part, const char *head)
{
    saved_parser_state outer;
    parser_run run{end, put_text, line_break, special, part, html};
    store_callbacks(run);
    parser_column = 0;
    space_state = -1;
    // With 1, a first element that asks for 2 breaks makes one; inside a table, with 2, it makes
    // none.
    breaks_done = table_depth ? 2 : 1;
    after_br = 0;
    style_changed = 1;
    if (head) handle_refresh_field(head);

    bool plain = plain_text_mode();
    const char *p = html;
    const char *s = html;
    while (p < end) {
        store_callbacks(run);
        unsigned char c = byte_at(p);
        // Read again for each token, because the tag before may have opened or closed preformatted
        // text.
        bool pre = html_top_entry()->paragraph.alignment == ALIGN_PARA_PRE;
        if (!pre && is_blank(c)) {
            p = handle_blanks(run, p, &s);
            continue;
        }
        if (pre && (c == '&' || c < 0x20)) {
            int length;
            int ch = read_html_char(p, end, &length);
            if (ch == '\t') {
                output_run(s, p);
                // Fills up to the next multiple of 8: at column 10 there are 6 spaces, at column 8
                // a full 8.
                put_text_run("        ", 8 - parser_column % 8, parser_put_text);
                s = p = p + length;
                continue;
            }
            if (ch == '\n' || ch == '\r') {
                output_run(s, p);
                s = p = handle_pre_newlines(p, end);
                continue;
            }
            // Other references stay in the pending run as they are.
            if (c == '&') {
                p++;
                continue;
            }
        }
        // Control bytes that no step above took, zero bytes among them, are shown as a dot.
        if (c < 0x20) {
            output_run(s, p);
            put_text_run(".", 1, parser_put_text);
            s = ++p;
            continue;
        }
        if (c != '<' || plain) {
            p++;
            continue;
        }
        if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
            output_run(s, p);
            s = p = skip_html_comment(p, end);
            continue;
        }
        const char *name, *attributes, *after;
        int length;
        // A '<' that begins no well-formed tag is ordinary text, as in "a < b".
        if (parse_tag(p, end, &name, &length, &attributes, &after)) {
            p++;
            continue;
        }
        // The text before the tag must go out now, while the old formatting is still on top.
        output_run(s, p);
        if (name[0] != '/') {
            // A space owed from before an end tag goes out ahead of the start tag, so in "<b>foo
            // </b><i>bar" it is neither bold nor italic.
            if (space_state == 1 && !html_top_entry()->hidden) {
                space_state = 0;
                put_text_run(" ", 1, parser_put_text);
            } else if (space_state == 0 && !pre) {
                space_before_tag_chain(run, p);
            }
        }
        s = p = handle_tag(run, name, length, attributes, after);
    }
    // The last token may have been a nested run, so the callbacks are stored once more before the
    // rest is flushed.
    store_callbacks(run);
    output_run(s, end);
    emit_line_breaks(1, parser_line_break);
}

// Returns 0 for a well-formed tag, else -1 with the outputs untouched; each output pointer may be
// null. The tag has to end before end, so one cut off there is not accepted.
int parse_tag(const char *html, const char *end, const char **name, int *name_length,
              const char **attributes, const char **after)
{
    if (end - html < 3 || html[0] != '<') return -1;
    const char *name_start = html + 1;
    const char *p = name_start;
    // After '/' no letter is required: "</>" is accepted with the name "/" and later ignored as an
    // unknown end tag.
    if (*p == '/') p++;
    else if (!is_letter(byte_at(p))) return -1;
    while (p < end && is_name_byte(byte_at(p))) p++;
    if (p >= end) return -1;
    // Measured from the '/' of an end tag, so "</b>" has the name "/b" with length 2.
    int length = int(p - name_start);
    while (p < end && (is_blank(byte_at(p)) || *p == '/' || *p == ':')) p++;
    if (p >= end) return -1;
    if (*p != '<' && *p != '>' && (byte_at(p) <= 0x20 || *p == '=')) return -1;
    const char *attribute_text = p;
    const char *stop = skip_attributes(p, end);
    if (!stop) return -1;
    if (name) *name = name_start;
    if (name_length) *name_length = length;
    if (attributes) *attributes = attribute_text;
    // A closing '>' is consumed; a '<' is left, because it may begin the next tag.
    if (after) *after = *stop == '>' ? stop + 1 : stop;
    return 0;
}

const char *skip_html_comment(const char *html, const char *end)
{
    // A comment ends at two or more dashes, optional blanks and '>', so "--->" and "-- >" close it
    // as well. The search starts behind "<!--", so the opening dashes cannot close it. Without an
    // end, the rest of the source is skipped.
    if (end - html >= 4 && !memcmp(html, "<!--", 4)) {
        const char *p = html + 4;
        while (p < end) {
            const char *dashes = static_cast<const char *>(memmem(p, size_t(end - p), "--", 2));
            if (!dashes) return end;
            p = dashes + 2;
            while (p < end && *p == '-') p++;
            while (p < end && is_blank(byte_at(p))) p++;
            if (p < end && *p == '>') return p + 1;
        }
        return end;
    }
    // Other declarations and processing instructions end at the first '>', even one inside quotes.
    const char *close = static_cast<const char *>(memchr(html, '>', size_t(end - html)));
    return close ? close + 1 : end;
}

const char *skip_to_end_tag(const char *html, const char *end, const char *name, int count_nesting)
{
    // html lies behind the start tag, so one element is already open. With count_nesting, each
    // further start tag needs an end tag of its own; without it the first end tag decides. Returns
    // end when none matches.
    int depth = 1;
    found_tag tag;
    for (const char *p = html; next_tag(p, end, &tag); p = tag.after) {
        if (tag.name[0] == '/' && name_is(tag.name + 1, tag.name_length - 1, name)) {
            if (!--depth) return tag.after;
        } else if (count_nesting && name_is(tag.name, tag.name_length, name)) {
            depth++;
        }
    }
    return end;
}

char *get_attribute_value(const char *attributes, const char *name)
{
    return read_attribute_in_mode(attributes, name, 0);
}

char *get_attribute_value_mode1(const char *attributes, const char *name)
{
    return read_attribute_in_mode(attributes, name, 1);
}

char *get_attribute_value_multiline(const char *attributes, const char *name)
{
    char *value = read_attribute_in_mode(attributes, name, 2);
    if (!value) return nullptr;
    char *out = value;
    // Line ends become LF in place: CR LF and a lone CR each give one LF. The text can only
    // shrink, so out never passes in.
    for (const char *in = value; *in; in++) {
        if (*in == '\r') {
            *out++ = '\n';
            if (in[1] == '\n') in++;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
    return value;
}

// Returns the byte, or for a numeric reference such as "&#10;" its code 10 with length 5. Any
// other '&' gives -1 with length 1, except in plain text mode, where it is an ordinary byte.
int read_html_char(const char *html, const char *end, int *length)
{
    if (html >= end)
        report_internal_error("qd: out of data, html == %p, eof == %p", static_cast<const void *>(html),
                              static_cast<const void *>(end));
    *length = 1;
    unsigned char c = byte_at(html);
    if (c != '&' || plain_text_mode()) return c;
    if (end - html < 2 || html[1] != '#') return -1;
    // The ';' must come within ten bytes from the '&', which leaves room for seven characters of
    // number and keeps the search short.
    const char *limit = std::min(end, html + 10);
    for (const char *p = html + 2; p < limit; p++) {
        if (*p != ';') continue;
        int code = parse_char_reference_number(html + 2, int(p - html - 2));
        if (code < 0) return -1;
        *length = int(p + 1 - html);
        return code;
    }
    return -1;
}

void emit_line_breaks(int n, line_break_fn line_break)
{
    if (!n || html_top_entry()->hidden) return;
    // Only missing breaks are made: with breaks_done at 1, asking for 2 makes one. Column and
    // space state are reset below even when none was missing.
    while (breaks_done < n) {
        line_break(parser_part);
        breaks_done++;
    }
    parser_column = 0;
    space_state = -1;
}

void put_text_run(const char *text, int length, put_text_fn put_text)
{
    // Filters spaces at the edges of the text and keeps parser_column, breaks_done and space_state
    // in step, so text has to go out through here and not by calling the callback directly.
    if (length <= 0) return;
    html_stack_entry *top = html_top_entry();
    if (top->hidden) return;
    bool pre = top->paragraph.alignment == ALIGN_PARA_PRE;
    if (pre) {
        space_state = 0;
    } else if (*text == ' ' && space_state != 0) {
        // A pending space and a leading one are one space; at a line start, none.
        if (space_state == 1) {
            // The text brings the owed space itself, so clearing the state keeps the line below
            // from writing a second one.
            space_state = 0;
        } else {
            text++;
            length--;
            // A lone space that is dropped changes nothing, so breaks_done stays and blanks
            // between blocks do not cause extra breaks.
            if (!length) return;
        }
    }
    if (space_state == 1) parser_column += put_text(parser_part, " ", 1);
    parser_column += put_text(parser_part, text, length);
    breaks_done = 0;
    // Text between two BRs means the second one starts no empty line.
    after_br = 0;
    // Text that ends in a space swallows the next leading one. In preformatted text spaces are
    // kept, so the state is always 0.
    space_state = !pre && text[length - 1] == ' ' ? -1 : 0;
}

html_stack_entry *push_html_element()
{
    if (list_empty(html_stack)) report_internal_error("html stack empty");
    html_stack_entry *entry = static_cast<html_stack_entry *>(alloc_block(sizeof(html_stack_entry)));
    *entry = *html_top_entry();
    // The new entry starts as a copy of the top one, and each entry owns its strings, so they are
    // duplicated. kill_html_element frees the same fields; a new string field must be added in
    // both places, or two entries would free the same block.
    for (char **text : {&entry->font_face, &entry->link_url, &entry->link_target, &entry->image_url,
                        &entry->base_url, &entry->base_target, &entry->select_name})
        *text = dup_string(*text);
    // These belong to one element and are not inherited. Everything else is, including hidden and
    // line_breaks, so a caller that opens an element has to set line_breaks itself.
    entry->scripts = nullptr;
    entry->protection = 0;
    entry->name = nullptr;
    entry->name_length = 0;
    entry->attribute_text = nullptr;
    list_add_first(html_stack, &entry->link);
    style_changed = 1;
    return entry;
}

void kill_html_element(html_stack_entry *entry)
{
    // Catches the list head being mistaken for an entry, which happens when something is removed
    // from an empty stack.
    if (&entry->link == &html_stack) report_internal_error("trying to free bad html element");
    if (entry->protection == 2) report_internal_error("trying to kill unkillable element");
    for (char *text : {entry->font_face, entry->link_url, entry->link_target, entry->image_url,
                       entry->base_url, entry->base_target, entry->select_name})
        if (text) mem_free(text);
    list_unlink(&entry->link);
    mem_free(entry);
    style_changed = 1;
}

void pop_part_entry(html_stack_entry *own)
{
    // Removes what a part left open above its own entry. If the stack runs empty or another entry
    // with protection 2 is in the way, own is not on top and the pushes and removals no longer
    // pair up, which is reported as an internal error.
    while (!list_empty(html_stack) && html_top_entry() != own && html_top_entry()->protection != 2)
        kill_html_element(html_top_entry());
    if (list_empty(html_stack) || html_top_entry() != own) report_internal_error("html stack trashed");
    // kill_html_element refuses entries with protection 2, so the protection is lifted first.
    own->protection = 0;
    kill_html_element(own);
}

void put_link_line(const char *prefix, const char *text, const char *url, const char *target)
{
    html_stack_entry *entry = push_html_element();
    emit_line_breaks(1, parser_line_break);
    // The pushed entry inherits any link around it; that is cleared so that the prefix is shown
    // outside the link.
    for (char **field : {&entry->link_url, &entry->link_target}) {
        if (*field) mem_free(*field);
        *field = nullptr;
    }
    entry->form_control = nullptr;
    put_text_run(prefix, int(strlen(prefix)), parser_put_text);
    entry->link_url = entry->base_url ? resolve_relative_url(entry->base_url, url) : dup_string(url);
    entry->link_target = dup_string(target);
    // With HTML_ATTR_SWAPPED set, the link colour goes into the background field instead of the
    // foreground.
    if (entry->attributes & HTML_ATTR_SWAPPED) entry->background = entry->link_color;
    else entry->foreground = entry->link_color;
    put_text_run(text, int(strlen(text)), parser_put_text);
    emit_line_breaks(1, parser_line_break);
    kill_html_element(entry);
}

namespace {

// The text of a TITLE from html up to the next tag, comments left out.
void collect_title(const char *html, const char *end, char **title, int *title_length)
{
    const char *p = html;
    while (p < end) {
        if (*p == '<') {
            if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
                p = skip_html_comment(p, end);
                continue;
            }
            // Any well-formed tag ends the title, not just its own end tag. A lone '<' is kept, as
            // in "a < b".
            if (!parse_tag(p, end, nullptr, nullptr, nullptr, nullptr)) break;
        }
        gstr_append_char(title, title_length, byte_at(p));
        p++;
    }
}

void add_meta_lines(const char *attributes, char **head, int *head_length)
{
    // Writes what META says in the form of header lines, so http-equiv "Refresh" with content "5"
    // becomes "Refresh: 5". One tag can add both a Charset line and an http-equiv line, and
    // without content the name stands alone.
    if (char *charset = get_attribute_value(attributes, "charset")) {
        gstr_append(head, head_length, "Charset: ");
        gstr_append(head, head_length, charset);
        gstr_append(head, head_length, "\r\n");
        mem_free(charset);
    }
    if (char *name = get_attribute_value(attributes, "http-equiv")) {
        gstr_append(head, head_length, name);
        if (char *content = get_attribute_value(attributes, "content")) {
            gstr_append(head, head_length, ": ");
            gstr_append(head, head_length, content);
            mem_free(content);
        }
        gstr_append(head, head_length, "\r\n");
        mem_free(name);
    }
}

}  // namespace

void scan_html_head(const char *html, const char *end, char **head, int *head_length,
                    char **title, char **background, char **bgcolor)
{
    *background = nullptr;
    *bgcolor = nullptr;
    int title_length;
    gstr_init(title, &title_length);
    // Keeps the lines added here apart from the header text already in *head.
    gstr_append(head, head_length, "\n");
    bool body_seen = false;
    found_tag tag;
    for (const char *p = html; next_tag(p, end, &tag);) {
        p = tag.after;
        if (name_is(tag.name, tag.name_length, "SCRIPT")) {
            // Script text may contain strings that look like tags, so it is skipped as a whole.
            p = skip_to_end_tag(p, end, "SCRIPT", 0);
        } else if (name_is(tag.name, tag.name_length, "BODY") && !body_seen) {
            body_seen = true;
            *background = get_attribute_value(tag.attributes, "background");
            *bgcolor = get_attribute_value(tag.attributes, "bgcolor");
        } else if (name_is(tag.name, tag.name_length, "TITLE") && !**title) {
            // Titles are read until one is not empty after its spaces are collapsed; later ones
            // are ignored. p is not moved, so the loop goes on to the next tag by itself.
            collect_title(p, end, title, &title_length);
            collapse_spaces(*title);
            // Collapsing shortens the string, and a later append works from this length.
            title_length = int(strlen(*title));
        } else if (name_is(tag.name, tag.name_length, "META")) {
            add_meta_lines(tag.attributes, head, head_length);
        }
    }
}

void whitespace_to_spaces(char *text)
{
    for (; *text; text++)
        if (*text == '\t' || *text == '\n' || *text == '\f' || *text == '\r' || *text == char(NBSP_MARKER))
            *text = ' ';
}

void collapse_spaces(char *text)
{
    whitespace_to_spaces(text);
    char *out = text;
    for (const char *in = text; *in; in++) {
        // Drops a space at the start or after another space, so two spaces, "a", LF, space, "b"
        // and a space become "a b" once the last one is cut below.
        if (*in == ' ' && (out == text || out[-1] == ' ')) continue;
        *out++ = *in;
    }
    if (out > text && out[-1] == ' ') out--;
    *out = 0;
}
