// html/search_index.h: the search index of a text-mode document: its text in reading
// order as a flat run of upper-cased cells, blanks collapsed, with each line's first
// and last record, built on the first search and kept with the document.
#pragma once

struct formatted_document;

// One record of the index: a character, a run of blanks, or a line end.
struct search_cell {
    int character;          // upper-cased in the output codepage; 32 for blanks and line ends
    unsigned length : 24;   // screen cells covered: 1, the blank run's length, 0 at a line end
    unsigned : 8;
    int x;                  // column of the first cell
    int y;                  // line
};

// Builds the document's index unless it has one: search_cells, search_cell_count and,
// per line, line_first_search_cell (smallest x) and line_last_search_cell (largest
// x + length), NULL on a line without records. Freed with the document.
void build_search_index(formatted_document *document);
// Walks the document's format nodes in creation order. Without an array only counts (an
// upper bound of the records); with one appends the records and returns their number.
int fill_search_cells(formatted_document *document);
// Appends a record to the document's array, except a blank (32) as the first record or
// right after another blank.
void add_search_cell(formatted_document *document, int character, int x, int y, int length);
