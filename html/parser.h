// html/parser.h: the HTML parser: page source becomes text runs, line breaks and special
// calls to a formatter, with the stack of open elements and their inherited attributes;
// also the tag scanner, the comment skipper, the attribute reader and the head scan.
//
// Everything works in place on the source bytes: element names and attribute texts are
// pointers into it, text runs reach the formatter uncopied. Nothing here is reentrant
// except through the table layout, which runs the parser on each cell.
#pragma once

#include "core/list.h"
#include "html/format_options.h"

struct form_field;
struct frameset_layout;
struct script_handlers;

// The formatter's callbacks. put_text places length bytes of text (references not yet
// decoded) and answers how much it placed: bytes in text mode, characters in graphics
// mode. special answers the codes that have a result (SPECIAL_CONV_TABLE: the
// conversion_table *; SPECIAL_HAS_DOCUMENT: non-NULL when formatting into a document;
// SPECIAL_FRAMESET: the new frameset_layout *), NULL for the others. Arguments passed
// to a callback are borrowed for the call, except where a code says otherwise.
using put_text_fn = int (*)(void *part, const char *text, int length);
using line_break_fn = void (*)(void *part);
using special_fn = void *(*)(void *part, int code, ...);

enum special_code {
    SPECIAL_ANCHOR = 0,        // const char *name
    SPECIAL_FORM_FIELD = 1,    // form_field *, which the formatter then owns
    SPECIAL_CONV_TABLE = 2,    // -> the current conversion table
    SPECIAL_HAS_DOCUMENT = 3,  // -> non-NULL when formatting into a document, NULL when measuring
    SPECIAL_FRAMESET = 4,      // frameset attributes -> new frameset layout
    SPECIAL_FRAME = 5,         // frame attributes
    SPECIAL_SCRIPT = 6,        // const char *script URL or NULL
    SPECIAL_IMAGE = 7,         // image description (graphics mode only)
    SPECIAL_NOWRAP = 8,        // int flag (text mode only)
    SPECIAL_REFRESH = 9,       // refresh_request *
    SPECIAL_BASE = 10,         // the top entry's base URL was just set
    SPECIAL_RULE = 11,         // rule description (graphics mode only)
};

// Argument of SPECIAL_REFRESH.
struct refresh_request {
    const char *url;   // NULL: reload the document itself
    int seconds;       // at least 1
};

// {R, G, B, spare}, as in the format options.
using html_color = format_color;

// Text attribute bits of html_stack_entry::attributes.
enum text_attribute {
    HTML_ATTR_BOLD = 0x01,
    HTML_ATTR_ITALIC = 0x02,
    HTML_ATTR_UNDERLINE = 0x04,
    HTML_ATTR_FIXED = 0x08,
    HTML_ATTR_FRAME = 0x10,     // bytes are line-drawing characters
    HTML_ATTR_SWAPPED = 0x20,   // foreground and background swapped (INVERT)
};

// Paragraph alignment values.
enum paragraph_alignment {
    ALIGN_PARA_LEFT = 0,
    ALIGN_PARA_CENTER = 1,
    ALIGN_PARA_RIGHT = 2,
    ALIGN_PARA_JUSTIFY = 3,
    ALIGN_PARA_PRE = 4,    // preformatted: blanks kept, lines as in the source
};

// The paragraph attributes of an element, saved and restored as one record.
struct html_paragraph {
    int alignment;          // a paragraph_alignment
    int left_margin;        // character cells in both modes
    int right_margin;
    int width;              // width of the part
    int list_depth;
    int list_item_number;   // next item number; 0 in unordered lists
    int dl_margin;          // left margin of the enclosing DL
    int list_type;          // low three bits; 8 = compact DL
    html_color background;  // block background colour
};

// One open element. A new entry starts as a copy of the top one (its strings
// duplicated), so attributes are inherited. The entry owns its strings.
struct html_stack_entry {
    list_link link;
    int attributes;             // text_attribute bits
    html_color foreground;
    html_color background;
    int font_size;              // 1 to 7, 3 normal
    int baseline_shift;         // -1 subscript, 0 normal, 1 superscript
    char *font_face;            // never set: stays NULL
    char *link_url;             // absolute
    char *link_target;
    char *image_url;            // while an image is being placed
    script_handlers *scripts;   // always NULL: the system has no scripting
    form_field *form_control;   // the control whose text is produced; not owned
    html_color link_color;
    html_color visited_link_color;
    char *base_url;
    char *base_target;
    char *select_name;          // a multiple SELECT's name for its option checkboxes
    int select_state;
    html_paragraph paragraph;
    int hidden;                 // non-zero while the content is not output
    const char *name;           // into the source, without '/'; NULL for none
    int name_length;
    const char *attribute_text; // into the source, just behind the name
    int line_breaks;            // the element table's count for the element
    int protection;             // 0, 1 stops implicit closing, 2 can never be removed
    frameset_layout *frameset;  // the frameset being filled inside FRAMESET
};

// A start tag's handler, called with the tag's attribute text; it acts on the top entry.
using element_handler_fn = void (*)(const char *attributes);

// The element stack, newest (top) first.
extern list_link html_stack;
inline html_stack_entry *html_top_entry() { return list_item<html_stack_entry>(html_stack.next); }

// Parser state, shared with the element handlers and the formatters. The callbacks,
// part and end are those of the innermost running parse.
extern put_text_fn parser_put_text;
extern line_break_fn parser_line_break;
extern special_fn parser_special;
extern void *parser_part;
extern const char *parser_html_end;
extern int parser_column;   // what put_text returned since the last line break
extern int space_state;     // -1 line start or after a blank, 0 after text, 1 a space pending
extern int breaks_done;     // line breaks output since the last text
extern int after_br;        // the previous element was BR, with no text since
extern int style_changed;   // an entry was pushed or removed, or a tag seen

// State that the formatters own, read by the parser and the element handlers (also
// current_format_options of html/format_options.h and graphics_active of
// graphics/drivers.h).
// Tables being laid out (0 outside tables); no table is laid out 10 deep.
extern int table_depth;
// The margin of the part being formatted, in character cells.
extern int document_margin;
// The whole source of the document being formatted.
extern const char *document_html_start;
extern const char *document_html_end;

// Hooks of the table layout and the form readers, which start as the text-mode table
// layout and the SELECT and TEXTAREA readers. Each reader gets the attribute text, the
// position after the start tag, the end and the part, and sets where parsing goes on. While a hook is NULL, TABLE is formatted as with tables off,
// SELECT is an ordinary element and TEXTAREA an empty element without handler.
using table_layout_fn = void (*)(const char *attributes, const char *html, const char *end,
                                 const char **after, void *part);
// Answers 0 when it declines the element (the parser then handles it as usual).
using element_reader_fn = int (*)(const char *attributes, const char *html, const char *end,
                                  const char **after, void *part);
extern table_layout_fn layout_html_table;
extern element_reader_fn read_select_element;
extern element_reader_fn read_textarea_element;

// Parses [html, end) into calls of the three callbacks with part. head, given for a whole
// document or frame, is the reply head whose Refresh field is shown or announced.
void run_html_parser(const char *html, const char *end, put_text_fn put_text,
                     line_break_fn line_break, special_fn special, void *part, const char *head);

// 0 when a well-formed tag starts at html, -1 otherwise. An end tag's name includes its
// '/'. *after is behind the '>', or on a '<' that ends the tag. Outputs may be NULL.
int parse_tag(const char *html, const char *end, const char **name, int *name_length,
              const char **attributes, const char **after);
// Position behind the comment or "<!"/"<?" construct at html, or end.
const char *skip_html_comment(const char *html, const char *end);
// Position after the end tag of name (ignoring case) that closes the element whose
// content starts at html, nested elements of that name counted when count_nesting is set;
// end when there is none.
const char *skip_to_end_tag(const char *html, const char *end, const char *name, int count_nesting);

// The value of the attribute name in an attribute text: a new string (freed with
// mem_free), "" for an attribute without value, NULL when absent. References are decoded
// into the document's own codepage. The mode-1 variant drops CR, TAB and LF inside quotes;
// the multi-line one keeps every byte (CR LF and lone CR become LF) and its blanks.
char *get_attribute_value(const char *attributes, const char *name);
char *get_attribute_value_mode1(const char *attributes, const char *name);
char *get_attribute_value_multiline(const char *attributes, const char *name);

// The character at html, its source length in *length: a byte, the code of a "&#...;"
// reference, or -1 for another '&' (a '&' itself in plain-text mode). html must lie
// before end.
int read_html_char(const char *html, const char *end, int *length);

// Line breaks until breaks_done reaches n (none inside hidden content), then the line
// state is that of a line start.
void emit_line_breaks(int n, line_break_fn line_break);
// Hands text to put_text under the whitespace rules (a pending space first, a leading
// blank at a line start dropped, nothing inside hidden content).
void put_text_run(const char *text, int length, put_text_fn put_text);
// Pushes a copy of the top entry and returns it.
html_stack_entry *push_html_element();
// Removes entry from anywhere in the stack and frees it.
void kill_html_element(html_stack_entry *entry);
// Removes what a part's parse left above own (the part's entry, protection 2), then own;
// the internal error "html stack trashed" when own is not reached.
void pop_part_entry(html_stack_entry *own);
// A line of its own: prefix, then text as a link to url (resolved against the base URL)
// in target.
void put_link_line(const char *prefix, const char *text, const char *url, const char *target);

// Reads the head of a document: META charset and http-equiv elements become header lines
// appended to the growing string *head (its length in *head_length); *title gets the
// first TITLE's text, *background and *bgcolor the first BODY's attributes (new strings or
// NULL).
void scan_html_head(const char *html, const char *end, char **head, int *head_length,
                    char **title, char **background, char **bgcolor);

// TAB, LF, FF, CR and the no-break marker become spaces, in place.
void whitespace_to_spaces(char *text);
// As whitespace_to_spaces, and runs of spaces become one, leading and trailing ones none.
void collapse_spaces(char *text);
