// html/table.h: table layout: a TABLE element is parsed into a grid of cells, every cell
// is measured by formatting it without a document, column widths and row heights are
// chosen, and the cells are formatted into the document inside drawn frames (text mode).
// A table inside a measured cell answers the measurement instead of placing anything.
#pragma once

#include <vector>

#include "core/terminal.h"
#include "html/parser.h"

struct text_format_part;
struct gr_area_object;
struct gr_background;
struct gr_bands;

// One slot of the grid. A cell owns the slots its spans cover (marked spanned).
struct table_cell {
    int used;                   // the slot belongs to a cell
    int spanned;                // covered by another cell's span
    int origin_column;
    int origin_row;
    const char *start;          // the cell's HTML: after its TD/TH tag ...
    const char *end;            // ... up to the next cell, row or table tag
    int alignment;              // 0 left, 1 centre, 2 right, 3 justify
    int vertical_alignment;     // 0 top, 1 middle, 2 bottom
    html_color background;
    int group_start;            // the row is the first after THEAD, TBODY or TFOOT
    int colspan;                // -1 while parsing: to the end of the table
    int rowspan;
    int minimum_width;
    int maximum_width;
    int used_width;             // what the cell needs at its assigned width
    int measured_height;        // lines at the assigned width
    int x;                      // placed position and size, in cells and lines
    int y;
    int width;
    int height;
    int first_link_number;
    char background_text[8];    // "#rrggbb"
    // Graphics mode.
    gr_area_object *area;       // the cell's formatted root, owned; NULL when not placed
    rect_set *uncovered;        // the box less the area's box, owned
    int formatted_width;
    rect box;                   // between the rules around the cell, padding included
    int draw_mark;              // the draw pass that last painted the cell
};

// A column record from COL or COLGROUP.
struct table_column {
    int group_start;
    int alignment;              // -1 none
    int vertical_alignment;     // -1 none
    int width;                  // -1 none, else as html_table::requested_widths
};

struct html_table {
    text_format_part *part;     // the enclosing part
    void *graphics_part;        // the enclosing gr_format_part while laid out; non-NULL marks
                                // a graphics-mode table (the object keeps it after the part)
    int columns;
    int rows;
    int column_capacity;
    int row_capacity;
    int alignment;              // of the table in its paragraph: 0 left, 1 centre, 2 right
    int border;                 // 0 none, 1 single, 2 double lines
    int cellpadding;            // horizontal: 0 or 1 column, the cell's margin
    int vertical_cellpadding;   // 0 or 1: a blank line between rows
    int cellspacing;            // rule line style between cells, 0-2
    int frame;                  // 1 above, 2 below, 4 left, 8 right
    int rules;                  // 0 none, 1 rows, 2 cols, 3 all, 4 groups
    int width;                  // requested or available width
    int width_is_available;     // no WIDTH was given
    int width_mode;             // for get_length_attribute: 1 percentages allowed, 0 not
    char *border_color;         // BORDERCOLOR, or NULL
    int *column_minimum;
    int *column_maximum;
    int *column_width;
    int real_width;
    int minimum_total;
    int maximum_total;
    table_cell *cells;          // row-major, row stride column_capacity
    int column_record_count;
    int column_record_capacity;
    table_column *column_records;
    int requested_width_count;
    int *requested_widths;      // -1 none, 0 or more absolute, -(N + 2) relative "N*"
    int *row_heights;
    int real_height;
    int link_number;            // the number after the last cell's links
    html_color background;
    // Graphics mode.
    gr_background *enclosing_background;   // borrowed: the spacing rectangles' fill
    gr_background *border_background;      // owned: the rules' fill
    gr_bands *spacing_rects;
    gr_bands *border_rects;
    gr_bands *cell_index;
    int draw_pass;
};

// Text between the table's tags that lies in no cell (a CAPTION, stray text).
struct table_piece {
    const char *start;
    const char *end;
};

// The grid holds at most this many slots; a cell or span that would need more is cut
// or dropped.
constexpr int TABLE_GRID_LIMIT = 1 << 18;
// Spans above this count as spans to the end of the table.
constexpr int TABLE_SPAN_LIMIT = 1000;

// Lays out the table in [html, end) (html is
// after the TABLE tag) into part, a text_format_part, and sets *after behind it.
void layout_text_table(const char *attributes, const char *html, const char *end,
                       const char **after, void *part);

// Parses the table in [html, end) into a new table (freed with free_html_table); *after
// is behind its end tag. *pieces (mem_free) gets the outside pieces, *piece_count their
// number.
html_table *parse_html_table(const char *html, const char *end, const char **after,
                             const html_color *background, int width_mode, table_piece **pieces,
                             int *piece_count);
void free_html_table(html_table *table);
// The slot at (column, row), the grid grown as needed; NULL when the grid would pass
// TABLE_GRID_LIMIT.
table_cell *table_cell_at(html_table *table, int column, int row);

// Adds target - sum over the n widths (nothing when the sum reaches target), the first
// ones one more; with limits a width cut at its limit gives the cut amount to all again.
void spread_extra_width(int *widths, int n, int target, const int *limits);
// Chooses the column widths for a total of width; sets real_width.
void spread_table_width(html_table *table, int width);
// Merges a requested width into a column (force: replaces it).
void set_column_width(html_table *table, int column, int width, int force);
void add_table_columns(html_table *table, int count, int width, int alignment, int vertical_alignment,
                       int group_start);

// WIDTH of a column: 0 and *value set for "N*" (-(N + 2)) or a length, -1 when none.
int parse_column_width(const char *attributes, int *value, int width_mode);
// ALIGN and VALIGN of a cell: 0 and *value set, -1 when absent or unknown.
int parse_cell_align(const char *attributes, int *value);
int parse_cell_valign(const char *attributes, int *value);

// The table's look from its attributes: border, spacing, padding (text columns or pixels),
// alignment, frame and rules.
void read_table_attributes(html_table *table, const char *attributes, const html_paragraph &paragraph,
                           int graphics);
// Runs the table's text outside its cells through the enclosing part's callbacks.
void format_table_pieces(const table_piece *pieces, int count, put_text_fn put_text, line_break_fn line_break,
                         special_fn special, void *part);
// Measures every cell at width 0 (running link numbers from first_link_number), then the
// columns' minimum and maximum widths and the table's totals.
void measure_table_columns(html_table *table, int first_link_number);
// The cells with text ordered by rowspan (by_rows) or colspan, column by column within
// a span.
std::vector<table_cell *> table_cells_by_span(html_table *table, bool by_rows);
// The sum of the gaps (text) or border widths (graphics) inside the cell's span.
int inner_column_gaps(const html_table *table, const table_cell &cell);
int inner_row_gaps(const html_table *table, const table_cell &cell);

// Formats [start, end) without a document: mode 0 gives minimum and maximum widths,
// mode 1 the width used at width. Outputs may be NULL. With background_text (graphics
// mode) the graphics formatter measures at margin 0 and mode is not used.
void measure_table_cell(const char *start, const char *end, int padding, int width, int mode,
                        int *minimum, int *maximum, int first_link_number, int *next_link_number,
                        char *background_text);

// The separator at a column or row boundary: -1 none, 0 blank, 1 or 2 a line's style.
int text_column_gap(const html_table *table, int boundary);
int text_row_gap(const html_table *table, int boundary);

// The frame matrices: v holds columns + 1 boundaries of rows + 2 entries, h holds rows + 1
// boundaries of columns + 2; -1 no line, else a line style.
void compute_frame_lines(const html_table *table, signed char *v, signed char *h);
// Formats the cells into the table's part at (x, y); *y_after is the line after the table.
void place_table_cells(html_table *table, int x, int y, int *y_after);
void draw_table_frames(const html_table *table, int x, int y);

// Frame characters by index up + 3 * right + 9 * left + 27 * down (0 none, 1 single,
// 2 double), in the line-drawing codes the terminal layer understands.
extern const unsigned char table_junctions[81];
