// html/frames.h: frameset layouts: the grid of frame slots that formatting a FRAMESET
// document records (sizes, names, URLs, margins, scrolling, nested framesets), the ROWS
// and COLS size lists, and copying and freeing layouts.
#pragma once

struct formatted_document;
struct frameset_layout;

// One frame of a layout. Owns its strings and its sub-layout.
struct frame_slot {
    frameset_layout *sub_layout;   // a nested frameset in this slot, or NULL
    char *name;                    // or NULL
    char *url;                     // resolved, or NULL
    int margin_width;              // -1: the enclosing frame's
    int margin_height;
    int width;                     // of the column: cells in text mode, pixels in graphics
    int height;                    // of the row
    unsigned char scrolling;       // 0 no, 1 yes, 2 auto
};

// columns × rows slots, row by row (slot index = column + row × columns); the fill
// position is the slot the next FRAME or nested FRAMESET takes.
struct frameset_layout {
    int frame_count;
    int columns;
    int rows;
    int fill_column;
    int fill_row;
    frame_slot slots[1];           // frame_count of them
};

// What the FRAMESET handler sends with SPECIAL_FRAMESET; the arrays are borrowed.
struct frameset_attrs {
    frameset_layout *parent;       // the layout being filled, NULL at the top level
    int columns;
    int rows;
    const int *column_widths;
    const int *row_heights;
};

// What the FRAME handler sends with SPECIAL_FRAME; the strings are borrowed.
struct frame_attrs {
    frameset_layout *parent;
    const char *name;
    const char *url;
    int margin_width;
    int margin_height;
    unsigned char scrolling;
};

// A new layout for attrs: a nested one takes the parent's next slot (margins -1,
// scrolling 2), a top-level one becomes the document's. NULL (nothing made) for a
// second top-level FRAMESET, and for one that would take the document's layout past as
// many slots as the frame has cells. The document owns the layout.
frameset_layout *new_frameset_layout(formatted_document *document, const frameset_attrs *attrs);
// Fills the slot at the fill position with sub_layout (owned from now on) and copies of
// name and url, and moves the fill position on; nothing when the layout is full.
void add_frame_slot(frameset_layout *layout, frameset_layout *sub_layout, const char *name, const char *url,
                    int margin_width, int margin_height, int scrolling);
void add_frame_from_attrs(const frame_attrs *attrs);
// Parses a COLS or ROWS list against total cells or pixels; pixel items count unit to a
// cell (text mode: 10 across, 16 down; graphics 1). Stores a new array (freed by the
// caller with mem_free) and its length.
void parse_frameset_sizes(const char *text, int total, int unit, int **sizes, int *count);
// A deep copy: sub-layouts, names and URLs duplicated.
frameset_layout *clone_frameset_layout(const frameset_layout *layout);
// Frees the layout with its sub-layouts, names and URLs; NULL does nothing.
void free_frameset_layout(frameset_layout *layout);
