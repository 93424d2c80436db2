// html/text_format.h: the text-mode formatter: the parser's callbacks place text runs as
// character cells of a formatted document, wrap and align lines, map HTML colours to the
// 16 terminal colours, and record links (with their cells and numbers), anchors and form
// controls. Without a document the same run only measures.
#pragma once

#include "core/list.h"

struct formatted_document;

// One rectangle being formatted: a whole document, a table cell or a frame document.
// Columns and lines are relative to (xp, yp), the part's corner in the document.
struct text_format_part {
    int x;                      // width needed so far (wrapped lines, right margin included)
    int y;                      // lines used
    int xp;
    int yp;
    int xmax;                   // widest unwrapped line, both margins included
    int xa;                     // width placed since the last line break
    int cx;                     // current column; -1 at the start of a line
    int cy;                     // current line
    formatted_document *document;   // NULL while measuring
    int background;             // palette index 0-7
    unsigned char *space_map;   // per column of the current line: 1 where a blank is
    int space_map_length;
    int link_number;            // the number the next new link gets
    list_link forms;            // form fields met while measuring
    unsigned char pending_utf8[7];   // a UTF-8 sequence cut off at the end of a run
    unsigned char pending_count;
    int wrap_scan_from;         // no blank lies in the space map from here up to cx - 1
};

// Formats [start, end) at (xs, ys) of document (NULL: only measures) with the given
// alignment, margin and width; head, for a whole document, is its reply head. Returns a
// new part record with the sizes reached, freed by the caller with free_text_format_part.
text_format_part *format_html_part(const char *start, const char *end, int alignment, int margin,
                                   int width, formatted_document *document, int xs, int ys,
                                   const char *head, int link_number);
void free_text_format_part(text_format_part *part);

// Measurements of nested table cells (parts measured at table_depth above 1) are kept
// and answered again for the same text, alignment, margin, width, column and first link
// number. free_text_part_cache empties the cache: at the start of a document and when
// its outermost table is finished.
void free_text_part_cache();

// The parser callbacks; part is a text_format_part.
// Converts text (references decoded, bytes through the current conversion table) and
// places it; the number of bytes placed.
int text_put_text(void *part, const char *text, int length);
void text_line_break(void *part);
void *html_special(void *part, int code, ...);

// Places length bytes already in the output codepage at the current position.
void place_text_run(text_format_part *part, const char *text, int length);
// Shifts the finished line (relative to the part) right for centred and right alignment.
void align_text_line(text_format_part *part, int line);

// Cell operations; line and column are relative to the part. The extensions do nothing
// while measuring; put_cell_at and fill_cell_run need a document.
void extend_document_lines(text_format_part *part, int line);
void extend_line_cells(text_format_part *part, int line, int column);
void put_cell_at(text_format_part *part, int column, int line, int character, unsigned char attribute);
void fill_cell_run(text_format_part *part, int column, int line, int count, int character,
                   unsigned char attribute);
// Makes column exist in the space map (new bytes 0).
void grow_space_map(text_format_part *part, int column);

// The 16 terminal colours {red, green, blue}.
struct palette_color {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};
extern const palette_color text_palette[16];
// The index of the nearest of the first palette_size (8 or 16) palette colours.
int nearest_text_color(int red, int green, int blue, int palette_size);
// A foreground that shows on the background: foreground, or a replacement when the two
// are too similar.
int contrast_fix(int foreground, int background);
