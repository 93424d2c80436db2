// html/gr_table.h: tables in graphics mode: pixel border widths, the cells' areas placed
// in one table object, and the object's drawing band by band (1024 pixel rows a band)
// with spacing and rule rectangles.
#pragma once

#include "html/gr_format.h"
#include "html/table.h"

struct graphics_device;

// Table pixel sums are kept at this; a cell starting past it is not shown.
constexpr long long GR_TABLE_PIXEL_LIMIT = 1LL << 30;
// BORDER, CELLSPACING and CELLPADDING in pixels are cut to this.
constexpr int GR_TABLE_ATTRIBUTE_LIMIT = 10000;
constexpr int GR_TABLE_BAND_SHIFT = 10;

// The table object: the cells' areas are its children; it owns the table.
struct gr_table_object {
    gr_object head;
    html_table *table;
};

// The width of column boundary c (0 to columns); *offset and *thickness (either may be
// NULL) get the rule's place in the boundary and its width, 0 when no rule is drawn.
int gr_column_border(const html_table *table, int boundary, int *offset, int *thickness);
// The same for row boundary r (0 to rows).
int gr_row_border(const html_table *table, int boundary, int *offset, int *thickness);

// The parser's TABLE hook for graphics parts (part is a gr_format_part): lays out the
// table in [html, end), puts its table object alone on a line and sets *after behind the
// table. A measurement only answers the part's minimum and maximum width.
void layout_gr_table(const char *attributes, const char *html, const char *end, const char **after,
                     void *part);
// Places the cells, makes the rule and spacing rectangles and the band index, and puts
// the table object on its own line in the table's graphics part.
void build_gr_table(html_table *table);

void draw_gr_table(frame_view *view, gr_object *object, int x, int y);
// Offers the point to each cell's area in turn; the first non-zero answer.
int gr_table_on_mouse(frame_view *view, gr_object *object, int x, int y, int buttons);
// Calls function for every cell's area, row by row.
void for_each_table_cell_object(gr_object *object, gr_child_fn function);
// Frees the table (its cells' areas with it) and the object.
void destroy_gr_table_object(gr_object *object);
// Frees the graphics fields of a table: the cells' areas and rect sets, the band lists,
// the band index and the border colour (free_html_table calls it).
void free_gr_table_fields(html_table *table);

// What the table object holds, for the tree printer and tests: the rule (border) or
// spacing rectangles, in table pixels, in the order they were made.
std::vector<rect> gr_table_rects(const html_table *table, bool borders);
// The cells whose boxes meet rows [y1, y2) as the drawing walks them (each once).
std::vector<table_cell *> gr_table_cells_in(const html_table *table, int y1, int y2);
