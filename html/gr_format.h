// html/gr_format.h: the graphics-mode formatter: the parser's callbacks turn a page, a
// frame or a table cell into a tree of layout objects (an area of lines holding styled
// text runs, anchors and rules), wrap and align the lines in pixels, make the document's
// links, and measure parts for the table layout through a cache.
#pragma once

#include "core/list.h"
#include "graphics/dip.h"
#include "html/parser.h"

struct formatted_document;
struct frame_view;
struct gr_object;
struct text_style;

using gr_mouse_fn = int (*)(frame_view *view, gr_object *object, int x, int y, int buttons);
using gr_draw_fn = void (*)(frame_view *view, gr_object *object, int x, int y);
using gr_destroy_fn = void (*)(gr_object *object);
using gr_child_fn = void (*)(gr_object *child);
using gr_for_each_child_fn = void (*)(gr_object *object, gr_child_fn function);

// The head of every layout object. x and y are relative to the parent.
struct gr_object {
    gr_mouse_fn on_mouse;
    gr_draw_fn draw;
    gr_destroy_fn destroy;
    gr_for_each_child_fn for_each_child;   // NULL for kinds without children
    int x;
    int y;
    int width;
    int height;
    gr_object *parent;                     // set after formatting by the link-box walk
};

// A colour (0xRRGGBB) or, with is_image set, a tiled image.
struct gr_background {
    int is_image;               // always 0 from the formatter
    int color;
    void *image;
};

// The root of a document, frame or table cell.
struct gr_line_object;
struct gr_area_object {
    gr_object head;
    gr_background *background;  // owned
    int left_float_count;
    gr_object **left_floats;    // zero_size_sentinel while empty
    int right_float_count;
    gr_object **right_floats;
    int line_count;
    gr_line_object *lines[1];   // line_count entries in the same block
};

// One line; also the record of a rule, which has its own background and no children.
struct gr_line_object {
    gr_object head;
    gr_background *background;  // the area's (not owned), or a rule's own (owned)
    int child_count;
    gr_object *children[1];     // child_count entries in the same block
};

// One area of a client-side image map.
struct gr_image_map_entry {
    int shape;                  // 0 default, 1 rect, 2 circle, 3 polygon
    int *coordinates;
    int coordinate_count;
    int link_index;
};
struct gr_image_map {
    int count;
    gr_image_map_entry entries[1];
};

// A run of text in one style and one link.
struct gr_text_object {
    gr_object head;
    int link_index;             // into the document's links, -1 for none
    int link_object_number;     // the object's number within its link (a textarea's row)
    gr_image_map *map;          // NULL for text
    int ismap;                  // 0 for text
    text_style *style;          // a reference
    int text_position;          // in the document's collected text, set by the search
    char text[1];               // UTF-8, NUL-terminated, in the same block
};

// A named position: width and height 0, the name in the same block.
struct gr_anchor_object {
    gr_object head;
    char name[1];
};

// The state of one formatting run. Pixel sums are kept at most 2^30.
struct form_field;
struct gr_format_part {
    int width;                  // the content width when done
    int height;
    int widest;                 // the widest line end reached
    int current_x;              // -1 at the start of a line
    int current_y;              // top of the next line
    int pending_space;          // width of a space owed before the next object
    gr_area_object *root;       // NULL once a measuring run is done
    gr_line_object *line;       // the open line, or NULL
    gr_text_object *pending;    // text collected but not yet on the line
    int pending_length;         // its text bytes
    line_break_state break_state;
    text_style *style;          // the current style, a reference
    formatted_document *document;   // NULL while measuring
    int link_counter;
    list_link forms;            // form fields met while measuring
    int maximum;                // the widest unwrapped line, both margins included
    int unwrapped;              // width placed since the last line break
    int trailing_space;         // width of a space that ends that stretch, else 0
    int line_base;              // width of the line before the pending object
};

// Formats [start, end) with the alignment, margin (in character cells, 8 pixels each)
// and width in pixels; head is a whole document's reply head, link_number the table
// layout's running link number (a measuring-cache key only), background the colour
// text of the part's background or NULL. With a document the root area is kept in the
// part (the caller takes it); without one only the sizes are wanted. The part is new,
// freed by the caller with mem_free.
gr_format_part *gr_format_html_part(const char *start, const char *end, int alignment, int margin,
                                    int width, const char *head, int link_number, void *unused,
                                    const char *background, formatted_document *document);

// The parser callbacks; part is the running formatter's.
int gr_put_text(void *part, const char *text, int length);
void gr_line_break(void *part);
void *gr_html_special(void *part, int code, ...);

// The pixel height of HTML font size size (1 to 7) at the options' font size.
int font_size_pixels(int size);
// A background from a colour text, else (NULL or no colour) the options' background.
gr_background *new_background(const char *color);
// Gives the area and its lines the width; drops empty lines at the end; fills to height
// with an empty line.
// The area may move: *area is updated.
void set_area_size(gr_area_object **area, int width, int height);
// Ends the part's current line, puts object alone on a new line aligned left (0), centred
// (1) or right (2) and ends that line.
void gr_put_line_object(gr_format_part *part, gr_object *object, int alignment);
// Destroys the pending text, the open line and the root area, and releases the style.
void free_gr_part_objects(gr_format_part *part);
// The table layout of graphics mode (layout_gr_table); while NULL, TABLE is formatted as
// with tables off.
extern table_layout_fn gr_layout_html_table;

// Empties the measuring cache.
void free_gr_measure_cache();
void free_gr_image_map(gr_image_map *map);
// 1 when (x, y), relative to the image, lies in the map area, else 0.
int is_in_area(const gr_image_map_entry *area, int x, int y);

// The foreground that shows on background (both 0xRRGGBB): foreground, or when the two
// are too alike the inverse of the background, or white or black.
int gr_contrast_color(int foreground, int background);
// "#000000" on a light background, else a grey; a new string.
char *table_border_colour_text(int foreground, int background);
