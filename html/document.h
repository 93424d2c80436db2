// html/document.h: formatted documents (a page laid out for one set of format options),
// their links, anchors and text rows, and the choice of a document's codepage.
#pragma once

#include <cstdarg>

#include "core/list.h"
#include "core/terminal.h"
#include "html/format_options.h"

struct browser_session;
struct cache_entry;
struct conversion_table;
struct form_field;
struct frame_view;
struct frameset_layout;
struct gr_object;
struct html_stack_entry;
struct object_request;
struct script_handlers;
struct search_cell;

// Kinds of document_link.
enum link_kind {
    LINK_KIND_HYPERLINK = 0,
    LINK_KIND_BUTTON = 1,
    LINK_KIND_CHECKBOX = 2,     // checkboxes and radio buttons
    LINK_KIND_SELECT = 3,
    LINK_KIND_TEXT_FIELD = 4,   // text, password and file fields
    LINK_KIND_TEXTAREA = 5,
};

// A document cell {column, row}.
struct link_point {
    int x;
    int y;
};

// {x1, x2, y1, y2} in document pixels.
struct link_box {
    int x1;
    int x2;
    int y1;
    int y2;
};

// One link or form control of a document. Owns its strings and points.
struct document_link {
    int kind;                   // a link_kind
    int number;                 // the first link of a document is 1
    char *url;                  // hyperlinks
    char *target;               // the element's target, or the form's for controls
    char *image_url;            // the image inside the link, or NULL
    char *image_title;          // graphics mode
    form_field *form_control;   // the control, or NULL; owned by the document's form list
    unsigned char selected_attribute;   // how the text view shows it as the current link
    int point_count;
    link_point *points;         // the cells it covers, in placement order
    script_handlers *scripts;   // always NULL
    link_box box;               // graphics mode; x1 and y1 start at 2147483647
    gr_object *object;          // graphics mode
};

// One row of a text-mode document.
struct text_line {
    int cell_count;
    int background;             // palette index 0-7 that pads the rest of the row
    screen_cell *cells;         // capacity: cell_count rounded up to 128
};

// A rectangle of the document filled by one part (the document, a table cell, or the
// stretch of a part between two tables).
struct format_node {
    list_link link;
    int x;
    int y;
    int width;                  // 2147483647 at the top level
    int height;
};

// A named position (A NAME, ID) in document cells; the name is percent-decoded and
// stored in the same block.
struct document_anchor {
    list_link link;
    int x;
    int y;
    char name[1];
};

// Images and script sources requested for a document, shared by the document and the
// frame view that shows it.
struct additional_object {
    list_link link;
    object_request *request;    // or NULL once dropped
    int counter1;               // the entry's change counters when the document was formatted
    int counter2;
    int depends1;               // > 0: the layout follows what counter1 tracks (set by images)
    int depends2;               // non-zero: the layout follows what counter2 tracks
    char url[1];                // without fragment, in the same block
};
struct request_set {
    int refcount;
    list_link objects;          // additional_object
};

// A redraw of one graphics object that the session has scheduled.
struct redraw_record {
    list_link link;
    gr_object *object;
    int time;
};

// One fetched document (or frame) formatted for one format_options. Made by
// new_formatted_document, filled by format_html_document, freed by
// free_formatted_document; everything it points to is its own unless noted.
struct formatted_document {
    list_link link;             // the session's formatted-document cache
    browser_session *session;
    frame_view *holder;         // the view showing it; non-NULL locks it
    object_request *request;    // a reference to the request of the document's URL
    int change;                 // the cache entry's change counter when formatted
    request_set *requests;
    format_options options;     // frame name duplicated
    char *title;                // in the output codepage
    int codepage;               // what the text was converted from
    int codepage_source;        // 0 named by the document, 1 assumed, 2 overridden by hard-assume
    int width;                  // text mode: widest row in cells; graphics: pixels
    int height;                 // text mode: the row count
    int creation_time;
    int format_time;            // ms the last formatting took
    int draw_time;              // ms the view spent drawing it, summed over its draws
    int placeholder;            // stands for a nested frameset: never cached
    frameset_layout *frameset;
    unsigned char separator_attribute;
    text_line *lines;           // height rows
    document_link *links;
    int link_count;
    void **script_records;      // always empty
    int script_record_count;
    int *line_first_link;       // per row: index of the lowest link on it, -1 for none
    int *line_last_link;        // per row: index of the highest link on it, -1 for none
    list_link nodes;            // format_node, in creation order (newest first)
    search_cell *search_cells;  // the search index, NULL until the first search
    int search_cell_count;
    search_cell **line_first_search_cell;   // one per row, NULL on a row without records
    search_cell **line_last_search_cell;
    list_link forms;            // form_field, newest first
    list_link anchors;          // document_anchor, newest first
    int script_source_seen;
    char *base_url;             // the first BASE, or NULL
    char *refresh_url;          // the first META refresh, or NULL
    int refresh_seconds;
    script_handlers *body_scripts;   // always NULL
    gr_object *root_object;
    gr_object *focused_object;
    int horizontal_bar;
    int vertical_bar;
    int horizontal_bar_length;
    int vertical_bar_length;
    void *search_arrays[4];     // the graphics view's search state
    int search_positions[4];    // -1 when unset
    int press_x;                // graphics: where a left press may start a selection,
    int press_y;                // in document pixels; -1 when none
    list_link image_list;       // not owned: the elements live in image objects
    int image_count;
    list_link redraws;          // redraw_record
};

// The next global number of a form control in the document being formatted.
extern int form_field_counter;
// The document being formatted, or NULL.
extern formatted_document *current_document;
// What SPECIAL_CONV_TABLE answers while a document is formatted.
extern conversion_table *current_conv_table;

// A new empty document formatted with a copy of options.
formatted_document *new_formatted_document(const format_options *options);
// Copies source into destination, the frame name duplicated.
void copy_format_options(format_options *destination, const format_options *source);
// 0 when a and b format a document the same way, 1 otherwise.
int compare_format_options(const format_options *a, const format_options *b);
// Frees the document and everything it owns; a locked document is an internal error.
void free_formatted_document(formatted_document *document);

// Pushes the root element of a document onto the empty element stack: the options'
// colours, margins (1 in a frame) and width, url as the base; protection 1.
html_stack_entry *push_document_root(const char *url, const format_options *options, int is_frame);
// Formats [html, end) of the entry into document: cells in text mode, layout objects
// in graphics mode. is_frame: the document is shown in a frame of a frameset.
void format_html_document(cache_entry *entry, const char *html, const char *end,
                          formatted_document *document, int is_frame);

// The codepage named by head (its Content-Type lines in order, then Content-Charset,
// then Charset), else assumed; with hard_assume always assumed. Stores the codepage and
// how it was chosen (0 named, 1 assumed, 2 named but overridden) when the pointers are
// given, and returns the table from it to output (not owned; NULL: copy bytes).
conversion_table *conv_table_from_headers(const char *head, int output_codepage, int assumed_codepage,
                                          int *codepage, int *codepage_source, int hard_assume);

// After text-mode formatting: sorts the links by number, drops links without points
// (unless links are numbered, so numbers stay valid) and builds the per-row first and
// last link arrays. Nothing in graphics mode.
void order_link_array(formatted_document *document);

// Drops one reference of *set (the last frees it and releases its requests); clears *set.
void release_request_set(request_set **set);

// A new zeroed link appended to document, or NULL when document is NULL (measuring).
document_link *new_document_link(formatted_document *document);
// Adds an anchor named name (percent-decoded) at (x, y); 1 and nothing done without a
// document, else 0. Where the formatter's pending anchor stood at the list head it now
// points at the new anchor.
int add_document_anchor(formatted_document *document, const char *name, int x, int y);
// The formatter's pending-anchor pointer, which add_document_anchor moves.
extern list_link *pending_anchor;

// Document-level facts the parser reports.
// The first BASE wins: the top element's base URL, when the document has none yet.
void record_document_base(formatted_document *document);
// The first refresh wins: url resolved against the document's URL (NULL: the document
// itself) after seconds.
void set_document_refresh(formatted_document *document, const char *url, int seconds);
// A SCRIPT source: sets the base URL as BASE would; script sources are never fetched.
void note_script_source(formatted_document *document, const char *url);

// The special codes about the document rather than its layout (SPECIAL_CONV_TABLE,
// SPECIAL_HAS_DOCUMENT, SPECIAL_SCRIPT, SPECIAL_REFRESH, SPECIAL_BASE) for a formatter
// working into document (NULL while measuring): 1 with *result set when code is one of
// them, else 0 with args untouched.
int document_special(formatted_document *document, int code, va_list args, void **result);

// The system has no scripting: these do nothing or answer 0.
void free_script_handlers(script_handlers **handlers);
void copy_script_handlers(script_handlers **destination, const script_handlers *source);
int compare_script_handlers(const script_handlers *a, const script_handlers *b);
int has_script_handlers(const script_handlers *handlers);
void script_hook_document_freed(formatted_document *document);
