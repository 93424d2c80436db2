// html/search_index.cpp: building the search index from a document's cells.
#include "html/search_index.h"

#include <algorithm>
#include <climits>

#include "core/error.h"
#include "core/memory.h"
#include "html/charsets.h"
#include "html/document.h"

namespace {

// Above these the index's arrays would not fit an int-sized allocation.
constexpr long long MAX_SEARCH_CELLS = 134217727;
constexpr long long MAX_SEARCH_LINES = 536870911;

// Blanks and control bytes (the no-break marker among them) and the frame characters of
// tables and rules separate words; none is searched for itself.
bool is_search_blank(const screen_cell &cell)
{
    return cell.character <= 32 || (cell.attribute & ATTR_FRAME);
}

// Counts a candidate record, or adds it when the document has its array.
struct cell_sink {
    formatted_document *document;
    long long counted;
    void add(int character, int x, int y, int length)
    {
        if (document->search_cells) add_search_cell(document, character, x, y, length);
        else counted++;
    }
    // A character cell, upper-cased only when it is stored.
    void add_character(int character, int x, int y)
    {
        if (!document->search_cells) {
            counted++;
            return;
        }
        add_search_cell(document, codepage_char_to_upper(character, document->options.output_codepage), x, y, 1);
    }
};

// The records of line y between the columns x and x_end of one node.
void scan_node_line(cell_sink &sink, const text_line &line, int y, int x, int x_end)
{
    while (x < x_end && is_search_blank(line.cells[x])) x++;
    while (x < x_end) {
        const screen_cell &cell = line.cells[x];
        if (!is_search_blank(cell)) {
            sink.add_character(cell.character, x, y);
            x++;
            continue;
        }
        int start = x;
        while (x < x_end && is_search_blank(line.cells[x])) x++;
        if (x == x_end) {
            sink.add(32, start, y, 0);
            break;
        }
        sink.add(32, start, y, x - start);
    }
    sink.add(32, x, y, 0);
}

}  // namespace

void add_search_cell(formatted_document *document, int character, int x, int y, int length)
{
    int count = document->search_cell_count;
    if (character == 32 && (!count || document->search_cells[count - 1].character == 32)) return;
    search_cell &cell = document->search_cells[count];
    cell.character = character;
    cell.length = unsigned(length) & 0xFFFFFF;
    cell.x = x;
    cell.y = y;
    document->search_cell_count = count + 1;
}

int fill_search_cells(formatted_document *document)
{
    cell_sink sink{document, 0};
    // The list is newest first: walking it from the tail reads the nodes as they were
    // made, so a table cell's text comes as one block and the cells in order.
    for (list_link *l = document->nodes.prev; l != &document->nodes; l = l->prev) {
        const format_node *node = list_item<format_node>(l);
        long long y_end = std::min<long long>(1LL * node->y + node->height, document->height);
        for (int y = std::max(node->y, 0); y < y_end; y++) {
            const text_line &line = document->lines[y];
            long long x_end = std::min<long long>(1LL * node->x + node->width, line.cell_count);
            scan_node_line(sink, line, y, std::max(node->x, 0), int(std::max<long long>(x_end, 0)));
        }
    }
    if (document->search_cells) return document->search_cell_count;
    if (sink.counted > MAX_SEARCH_CELLS) too_large_block();
    return int(sink.counted);
}

void build_search_index(formatted_document *document)
{
    if (document->search_cells) return;
    document->search_cell_count = 0;
    int bound = fill_search_cells(document);
    document->search_cells = alloc_array(search_cell, bound);
    int count = fill_search_cells(document);
    while (count && document->search_cells[count - 1].character == 32) count--;
    document->search_cell_count = count;

    if (document->height > MAX_SEARCH_LINES) too_large_block();
    const int lines = document->height;
    const int pointers_size = array_size(lines, sizeof(search_cell *));
    document->line_first_search_cell = static_cast<search_cell **>(alloc_zeroed(pointers_size));
    document->line_last_search_cell = static_cast<search_cell **>(alloc_zeroed(pointers_size));
    int *smallest_x = alloc_array(int, lines);
    int *largest_end = alloc_array(int, lines);
    std::fill_n(smallest_x, lines, INT_MAX);
    std::fill_n(largest_end, lines, 0);
    for (int i = 0; i < count; i++) {
        search_cell *cell = &document->search_cells[i];
        int y = cell->y;
        if (cell->x < smallest_x[y]) {
            smallest_x[y] = cell->x;
            document->line_first_search_cell[y] = cell;
        }
        int end = cell->x + int(cell->length);
        if (end > largest_end[y]) {
            largest_end[y] = end;
            document->line_last_search_cell[y] = cell;
        }
    }
    mem_free(smallest_x);
    mem_free(largest_end);
}
