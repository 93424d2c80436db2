// html/handlers.h: the element handlers that the parser calls for start tags (text
// attributes, fonts, blocks, headings, lists, rules, links, images, hidden content), and
// the attribute readers that handlers and the table layout share.
//
// A handler takes the tag's attribute text and acts on the top entry of html_stack.
#pragma once

#include "html/parser.h"

// Argument of SPECIAL_RULE (graphics mode).
struct rule_description {
    int size;
    int width;
};

// Argument of SPECIAL_IMAGE (graphics mode). The strings belong to the handler and are
// freed after the call.
struct image_description {
    char *url;              // absolute
    int width;              // -1 when not given
    int height;
    int link_number;        // filled by the graphics formatter
    int image_number;       // within the link; filled by the graphics formatter
    char *name;             // "id", else "name"
    char *title;            // "title", else "alt"
    char *src;              // the raw src text
    int border;             // -1 when not given
    int vspace;
    int hspace;
    int align;              // -1 none, 0 left, 1 centre, 2 right, 5 bottom, 6 middle, 7 top
    int ismap;
    int not_form_control;   // 0 when the image is a form control (an INPUT of type image)
    char *usemap;           // absolute, or NULL
    int autoscale_width;    // the frame's size for a bare image without a size, else 0
    int autoscale_height;
};

// Colours: a name (ignoring case) or six hexadecimal digits with or without '#'. 0 and
// the colour set, or -1 with the colour unchanged.
int parse_color(const char *text, html_color *color);
// The colour attribute name, read only when the terminal shows colours (or in graphics
// mode); 0 when it set *color, else -1.
int get_color_attribute(const char *attributes, const char *name, html_color *color);
// "bgcolor", read only when the terminal shows background colours (or in graphics mode).
int get_bgcolor_attribute(const char *attributes, html_color *color);
// A number of at most 10000 written in decimal digits alone, else -1.
int get_number_attribute(const char *attributes, const char *name);
// A length in the formatter's units (cells in text mode, pixels in graphics mode) or -1.
// Percentages of the space the top entry leaves are refused in modes 0 and 3; mode 1
// clips the length to that space.
int get_length_attribute(const char *attributes, const char *name, int mode);
// "target": a new string or NULL.
char *get_target_attribute(const char *attributes);
// 1 when the attribute is present.
int has_attribute(const char *attributes, const char *name);
// "align" left, right, justify or center sets the top entry's alignment.
void apply_align_attribute(const char *attributes);
// Closes open list items or cells: walks from the top (or the entry below it) down;
// an entry named in close (NULL-ended) goes with everything above it, one named in keep
// keeps itself; protected entries and TABLE, TD, TH, TR stop the walk. The largest line
// breaks of what was removed are output.
void close_open_elements(int start_below_top, const char *const *close, const char *const *keep);

// Handlers of the element table.
void html_bold(const char *attributes);
void html_italic(const char *attributes);
void html_underline(const char *attributes);
void html_fixed(const char *attributes);
void html_subscript(const char *attributes);
void html_superscript(const char *attributes);
void html_font(const char *attributes);
void html_invert(const char *attributes);
void html_anchor(const char *attributes);
void html_image(const char *attributes);
void html_object(const char *attributes);
void html_embed(const char *attributes);
void html_base(const char *attributes);
void html_body(const char *attributes);
void html_hide(const char *attributes);
void html_script(const char *attributes);
void html_noscript(const char *attributes);
void html_br(const char *attributes);
void html_div(const char *attributes);
void html_center(const char *attributes);
void html_paragraph_start(const char *attributes);
void html_rule(const char *attributes);
void html_h1(const char *attributes);
void html_h2(const char *attributes);
void html_h3(const char *attributes);
void html_h4(const char *attributes);
void html_h5(const char *attributes);
void html_h6(const char *attributes);
void html_blockquote(const char *attributes);
void html_address(const char *attributes);
void html_pre(const char *attributes);
void html_unordered_list(const char *attributes);
void html_ordered_list(const char *attributes);
void html_list_item(const char *attributes);
void html_definition_list(const char *attributes);
void html_definition_term(const char *attributes);
void html_definition_data(const char *attributes);
void html_table_fallback(const char *attributes);
void html_table_row(const char *attributes);
void html_table_cell(const char *attributes);
void html_table_header(const char *attributes);
void html_link(const char *attributes);
void html_iframe(const char *attributes);
void html_frame(const char *attributes);
void html_frameset(const char *attributes);
void html_noframes(const char *attributes);

// The roman numeral of number ("---" from 4000 on, "o" for 0), in buffer of at least
// 32 bytes; lower case.
void roman_numeral(int number, char *buffer);
