// html/gr_table.cpp: graphics-mode tables. The text-mode layout's parsing and width
// algorithms run in pixels; the cells are then formatted into areas, placed in one table
// object, and the rules and spacing are kept as rectangles. Rectangles and cells are
// each stored once, in the band of their top; each band knows the largest band its
// entries reach, so a clip finds everything that meets it by walking from the first
// band whose entries reach down to the clip's top.
#include "html/gr_table.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "browse/layout_objects.h"
#include "browse/session.h"
#include "core/memory.h"
#include "graphics/drivers.h"
#include "html/handlers.h"
#include "html/parser.h"

// Lays out, draws and frees graphics-mode tables. layout_gr_table parses the source and measures
// the columns; a part without a document gets just its width limits, while one with a document has
// its cells formatted and handed to build_gr_table. That turns column widths and row heights into
// boundary positions, places the cells, makes the rectangles and wraps the table in an object
// whose head points at the drawing, mouse, walking and destroying functions here. Drawing converts
// the clip to table coordinates and walks the three band lists, so these must be finished before
// the object is used. Sums run in long long and are clamped before they become int.
struct gr_band_entry {
    rect box;
    table_cell *cell;           // NULL for a rectangle
};

struct gr_band {
    int number;                 // y >> GR_TABLE_BAND_SHIFT of the entries' tops
    int last_reached;           // the largest band an entry's bottom reaches
    std::vector<gr_band_entry> entries;
};

// The non-empty bands in number order; reach[i] is the largest band reached by the
// entries of bands 0 to i.
struct gr_bands {
    std::vector<gr_band> bands;
    std::vector<int> reach;
};

namespace {

// Keeps a pixel sum in 0 to GR_TABLE_PIXEL_LIMIT (2^30), so the result fits an int and adding two
// limited values cannot overflow long long. Negative sums become 0.
long long limited(long long value)
{
    return std::clamp(value, 0LL, GR_TABLE_PIXEL_LIMIT);
}

// Rows are column_capacity slots apart, not columns apart: with a capacity of 8 and 5 columns,
// slot (2, 3) is cell 26.
table_cell &slot(const html_table *table, int column, int row)
{
    return table->cells[size_t(row) * size_t(table->column_capacity) + size_t(column)];
}

// Packs the colour as 0xRRGGBB: 18, 52, 86 gives 0x123456.
int rgb_of(const html_color &c)
{
    return c.red << 16 | c.green << 8 | c.blue;
}

// Files a box under the band of its top. Rows 1000 to 2999 (y2 is 3000, exclusive) go in band 0
// with last_reached 2, since 2999 >> 10 is 2. Empty boxes are dropped here, so callers may pass
// rectangles of zero width or height without testing them.
void add_band_entry(gr_bands *bands, const rect &box, table_cell *cell)
{
    if (!rect_is_nonempty(box)) return;
    int number = std::max(box.y1, 0) >> GR_TABLE_BAND_SHIFT;
    int last = std::max(box.y2 - 1, 0) >> GR_TABLE_BAND_SHIFT;
    std::vector<gr_band> &list = bands->bands;
    auto at = list.end();
    // Tables are entered row by row from the top, so the wanted band is normally the last one or a
    // new one behind it; the search below covers a top that comes out of order.
    if (list.empty() || list.back().number < number) {
        list.push_back({number, last, {}});
        at = list.end() - 1;
    } else if (list.back().number == number) {
        at = list.end() - 1;
    } else {
        at = std::lower_bound(list.begin(), list.end(), number,
                              [](const gr_band &band, int n) { return band.number < n; });
        // The last band's number is larger here, so the search found an element and at can be
        // read. The insertion keeps the number order that walk_bands relies on when it stops
        // early.
        if (at->number != number) at = list.insert(at, gr_band{number, last, {}});
    }
    at->last_reached = std::max(at->last_reached, last);
    at->entries.push_back({box, cell});
}

// Computes the running maximum of last_reached. It has to follow the last add_band_entry, because
// later entries would leave reach stale. The maximum never decreases, which is what lets
// walk_bands search it by halving.
void finish_bands(gr_bands *bands)
{
    bands->reach.resize(bands->bands.size());
    int reach = -1;
    for (size_t i = 0; i < bands->bands.size(); i++) {
        reach = std::max(reach, bands->bands[i].last_reached);
        bands->reach[i] = reach;
    }
}

// Calls function for every entry whose box meets rows [y1, y2).
template <class Function>
void walk_bands(const gr_bands *bands, long long y1, long long y2, Function function)
{
    // Boxes have no negative rows, so a range ending at or before row 0 meets nothing. A NULL
    // list, as in a table not yet built, is an empty walk.
    if (!bands || y2 <= y1 || y2 <= 0) return;
    long long first = std::max(y1, 0LL) >> GR_TABLE_BAND_SHIFT;
    long long last = (y2 - 1) >> GR_TABLE_BAND_SHIFT;
    // Finds the first band from which something may reach down to the range. For rows 2500 to 2999
    // the wanted band is 2; if band 0 holds a box of rows 1000 to 2999, its reach is already 2 and
    // the walk starts there rather than at band 2.
    auto start = std::lower_bound(bands->reach.begin(), bands->reach.end(), first,
                                  [](int reach, long long wanted) { return reach < wanted; });
    for (size_t i = size_t(start - bands->reach.begin()); i < bands->bands.size(); i++) {
        const gr_band &band = bands->bands[i];
        if (band.number > last) break;
        // Bands are coarse, and bands after the start may hold short entries, so each box is still
        // compared with the exact rows.
        for (const gr_band_entry &entry : band.entries)
            if (entry.box.y1 < y2 && entry.box.y2 > y1) function(entry);
    }
}

// True when some cell that begins in this row is marked as starting a group. Slots covered by a
// span from elsewhere do not count.
bool row_starts_group(const html_table *table, int row)
{
    for (int c = 0; c < table->columns; c++) {
        const table_cell &cell = slot(table, c, row);
        if (cell.used && !cell.spanned && cell.group_start) return true;
    }
    return false;
}

// One boundary's width, rule offset and thickness; first and last are whether it is the
// outer boundary at the start or end, framed whether the frame draws there, ruled
// whether an inner rule does.
int boundary_border(const html_table *table, int padding, bool first, bool last, bool framed, bool ruled,
                    int *offset, int *thickness)
{
    // With border 1, spacing 2 and padding 3, a framed first boundary is 6 wide with a rule 3
    // thick at offset 0; a framed last one is also 6 wide with its rule at offset 3; a ruled inner
    // one is 8 wide with a rule 2 thick at offset 3.
    int p = padding, s = table->cellspacing, b = table->border;
    int width, at, thick;
    if (first) {
        // A border of 0 switches off the frame here, and the inner rules below, whatever the
        // attributes asked for.
        framed = framed && b;
        width = framed ? b + s + p : s + p;
        at = 0;
        thick = framed ? b + s : 0;
    } else if (last) {
        framed = framed && b;
        width = framed ? b + s + p : s + p;
        // Without a frame the offset is the full width, so the last cell's box runs to the table's
        // edge. The unframed first boundary does the same with offset 0 and thickness 0.
        at = framed ? p : s + p;
        thick = framed ? b + s : 0;
    } else {
        ruled = ruled && b;
        width = s + 2 * p;
        // Without a rule the neighbouring boxes meet in the middle of the gap: spacing 2 and
        // padding 3 give offset 4 of 8 and thickness 0, so no strip is left between them.
        at = ruled ? p : (s + 2 * p) / 2;
        thick = ruled ? s : 0;
    }
    if (offset) *offset = at;
    if (thickness) *thickness = thick;
    return width;
}

// Where each boundary starts and its rule's offset and thickness, in table pixels.
struct boundary_places {
    std::vector<long long> start;
    std::vector<int> offset;
    std::vector<int> thickness;
    std::vector<int> width;

    // Where the contents of the slot behind boundary i begin, past the whole boundary. Cell boxes
    // begin earlier, at rule_end, and so take in the padding.
    long long content(int i) const { return limited(start[size_t(i)] + width[size_t(i)]); }
    long long rule_start(int i) const { return limited(start[size_t(i)] + offset[size_t(i)]); }
    long long rule_end(int i) const { return limited(rule_start(i) + thickness[size_t(i)]); }
};

// Boundaries 0 to n with their border widths, separated by the n sizes.
boundary_places make_places(const html_table *table, int n, const int *sizes,
                            int (*border)(const html_table *, int, int *, int *))
{
    boundary_places places{std::vector<long long>(size_t(n) + 1), std::vector<int>(size_t(n) + 1),
                           std::vector<int>(size_t(n) + 1), std::vector<int>(size_t(n) + 1)};
    long long at = 0;
    for (int i = 0; i <= n; i++) {
        places.start[size_t(i)] = at;
        places.width[size_t(i)] = border(table, i, &places.offset[size_t(i)], &places.thickness[size_t(i)]);
        // There is one boundary more than there are sizes, so the last has no size to read.
        if (i < n) at = limited(at + places.width[size_t(i)] + sizes[i]);
    }
    return places;
}

// The coordinates go in rect's field order, both x values first and then both y values.
rect make_rect(long long x1, long long x2, long long y1, long long y2)
{
    return {int(limited(x1)), int(limited(x2)), int(limited(y1)), int(limited(y2))};
}

// The box of the slots from (c, r) spanning cs columns and rs rows.
rect slot_box(const boundary_places &xs, const boundary_places &ys, int c, int r, int cs, int rs)
{
    // Runs from the end of the rule before the slots to the start of the rule behind them, so a
    // spanning cell's box covers the boundaries inside its span.
    return make_rect(xs.rule_end(c), xs.rule_start(c + cs), ys.rule_end(r), ys.rule_start(r + rs));
}

// ---- Layout ------------------------------------------------------------------------------

long long spanned_columns(const html_table *table, const table_cell &cell)
{
    // The gaps inside a span are part of the cell's width: columns of 100 and 50 with a gap of 8
    // give a cell spanning both 158 pixels.
    long long width = inner_column_gaps(table, cell);
    for (int c = cell.origin_column; c < cell.origin_column + cell.colspan; c++) width += table->column_width[c];
    return limited(width);
}

// Formats every cell into the document at the width of its columns, keeps its area, and
// sets the row heights and the table's height.
void format_cells(html_table *table)
{
    auto *part = static_cast<gr_format_part *>(table->graphics_part);
    std::vector<table_cell *> cells = table_cells_by_span(table, true);
    for (table_cell *cell : cells) {
        // A cell whose span runs past the table's edge is not formatted. Its area stays NULL, and
        // the later loops test for that before they use spans as indexes.
        if (cell->origin_column + cell->colspan > table->columns || cell->origin_row + cell->rowspan > table->rows)
            continue;
        int width = int(spanned_columns(table, *cell));
        // Each cell is formatted under its own stack entry, removed again by kill_html_element
        // below, so markup in one cell does not affect the next.
        html_stack_entry *entry = push_html_element();
        entry->protection = 1;
        entry->paragraph.background = cell->background;
        entry->background = cell->background;
        gr_format_part *cell_part =
            gr_format_html_part(cell->start, cell->end, cell->alignment, 0, width, nullptr, cell->first_link_number,
                                nullptr, cell->background_text, part->document);
        cell->area = cell_part->root;
        // The cell takes over the formatted root. Clearing the pointer marks that transfer before
        // the part's own structure is freed; the area lives until the table's graphics fields are
        // freed or place_cells drops it.
        cell_part->root = nullptr;
        cell->formatted_width = width;
        cell->measured_height = cell_part->height;
        mem_free(cell_part);
        kill_html_element(entry);
    }
    std::fill(table->row_heights, table->row_heights + table->rows, 0);
    for (table_cell *cell : cells) {
        if (!cell->area) continue;
        // The gaps between the spanned rows already hold part of the cell: a cell 100 high over
        // two rows with a gap of 8 asks for 92 from the rows together.
        spread_extra_width(table->row_heights + cell->origin_row, cell->rowspan,
                           cell->measured_height - inner_row_gaps(table, *cell), nullptr);
    }
    long long height = 0;
    // The height counts the boundaries as well as the rows, one more boundary than rows. Heights
    // are clamped first, so make_places later sees the same values.
    for (int r = 0; r <= table->rows; r++) {
        height += gr_row_border(table, r, nullptr, nullptr);
        if (r < table->rows) {
            table->row_heights[r] = int(limited(table->row_heights[r]));
            height += table->row_heights[r];
        }
    }
    table->real_height = int(limited(height));
}

// Measures, then answers a measurement of the part or formats the cells and builds the
// object. True when the table object now owns the table.
bool lay_out_gr_table(html_table *table, long long margins)
{
    auto *part = static_cast<gr_format_part *>(table->graphics_part);
    // False hands the table back to the caller to free; this covers a table without columns as
    // well as a measurement.
    if (!table->columns) return false;
    int columns = table->columns;
    auto column_array = [columns] { return static_cast<int *>(alloc_zeroed(array_size(columns, sizeof(int)))); };
    table->column_minimum = column_array();
    table->column_maximum = column_array();
    table->column_width = column_array();
    measure_table_columns(table, part->link_counter);
    if (!part->document) {
        // An explicit width caps the maximum, but never below the minimum. With a minimum of 120
        // and a maximum of 500, a width of 300 answers 300 and a width of 100 answers 120.
        if (!table->width_is_available && table->width < table->maximum_total) table->maximum_total = table->width;
        table->maximum_total = std::max(table->maximum_total, table->minimum_total);
        // The part's limits are only raised, since other content of the part may already need more
        // than this table.
        part->maximum = int(std::max((long long)part->maximum, limited(table->maximum_total + margins)));
        part->width = int(std::max((long long)part->width, limited(table->minimum_total + margins)));
        return false;
    }
    int width = table->width;
    // With a minimum of 120 and a maximum of 500, a width of 100 becomes 120. A width of 600
    // shrinks to 500 when it is merely the space available, but stays 600 when the attribute asked
    // for it.
    if (width <= table->minimum_total) width = table->minimum_total;
    else if (table->maximum_total < width && table->width_is_available) width = table->maximum_total;
    spread_table_width(table, width);
    // Needs the final column widths, and itself sets the row heights and real_height that
    // build_gr_table reads.
    format_cells(table);
    build_gr_table(table);
    return true;
}

// ---- Building ----------------------------------------------------------------------------

gr_table_object *as_table_object(gr_object *object)
{
    // The cast works because head is the first member of gr_table_object, so both have the same
    // address.
    return reinterpret_cast<gr_table_object *>(object);
}

// The border colour: BORDERCOLOR when it is a colour, else one that shows on the
// enclosing element's colours.
gr_background *border_background(const html_table *table)
{
    html_color parsed;
    // parse_color answers 0 on success; a missing or unreadable colour falls through to one worked
    // out from the enclosing colours.
    if (table->border_color && parse_color(table->border_color, &parsed) == 0)
        return new_background(table->border_color);
    const html_stack_entry *top = html_top_entry();
    char *text = table_border_colour_text(rgb_of(top->foreground), rgb_of(top->background));
    gr_background *background = new_background(text);
    mem_free(text);
    return background;
}

// The rule and spacing rectangles of the boundaries; empty slots are spacing too.
void make_frame_rects(html_table *table, const boundary_places &xs, const boundary_places &ys)
{
    int columns = table->columns, rows = table->rows;
    // Both arrays have a margin slot at each end of a line: v holds rows + 2 values for each
    // column boundary and h holds columns + 2 for each row boundary. The accessors add 1 to the
    // index, so -1 is valid.
    std::vector<signed char> v(size_t(columns + 1) * size_t(rows + 2)), h(size_t(rows + 1) * size_t(columns + 2));
    compute_frame_lines(table, v.data(), h.data());
    auto vertical = [&](int c, int i) { return int(v[size_t(c) * size_t(rows + 2) + size_t(i + 1)]); };
    auto horizontal = [&](int r, int j) { return int(h[size_t(r) * size_t(columns + 2) + size_t(j + 1)]); };
    auto add = [&](const rect &box, int value) {
        // A value of -2 makes no rectangle, a positive value makes a rule, and anything else makes
        // spacing.
        if (value == -2) return;
        add_band_entry(value > 0 ? table->border_rects : table->spacing_rects, box, nullptr);
    };
    for (int r = 0; r <= rows; r++) {
        for (int c = 0; c <= columns; c++) {
            // A crossing is drawn as a rule if any of the four segments meeting there is one, and
            // is left out only if all four are -2. The -1 used past the last row or column is
            // neither, so it cannot by itself suppress a crossing.
            int up = vertical(c, r - 1), down = r < rows ? vertical(c, r) : -1;
            int left = horizontal(r, c - 1), right = c < columns ? horizontal(r, c) : -1;
            int kind = up > 0 || down > 0 || left > 0 || right > 0 ? 1
                       : up == -2 && down == -2 && left == -2 && right == -2 ? -2
                                                                             : 0;
            add(make_rect(xs.rule_start(c), xs.rule_end(c), ys.rule_start(r), ys.rule_end(r)), kind);
            if (c < columns)
                add(make_rect(xs.rule_end(c), xs.rule_start(c + 1), ys.rule_start(r), ys.rule_end(r)), right);
        }
        if (r == rows) break;
        for (int c = 0; c <= columns; c++)
            add(make_rect(xs.rule_start(c), xs.rule_end(c), ys.rule_end(r), ys.rule_start(r + 1)), vertical(c, r));
        // An unused slot has no cell to paint its background, so its box is filled as spacing.
        for (int c = 0; c < columns; c++)
            if (!slot(table, c, r).used) add(slot_box(xs, ys, c, r, 1, 1), 0);
    }
}

// Moves each cell's area to its place (vertically aligned in its rows), enters its box
// in the band index and keeps what of the box the area leaves uncovered.
void place_cells(html_table *table, const boundary_places &xs, const boundary_places &ys)
{
    for (int r = 0; r < table->rows; r++)
        for (int c = 0; c < table->columns; c++) {
            table_cell &cell = slot(table, c, r);
            if (!cell.used || cell.spanned || !cell.area) continue;
            gr_object &area = cell.area->head;
            long long x = xs.content(c), y = ys.content(r);
            // Coordinates this large have been clamped and no longer tell cells apart. The area is
            // destroyed and cleared, so drawing, mouse handling and freeing all pass over the
            // cell.
            if (x >= GR_TABLE_PIXEL_LIMIT || y >= GR_TABLE_PIXEL_LIMIT) {
                area.destroy(&area);
                cell.area = nullptr;
                continue;
            }
            // Measures from the top of the contents to the boundary behind the last spanned row,
            // inner gaps included. Rows of 50 and 30 with a gap of 8 give 88; an area 60 high
            // leaves 28, so alignment 1 moves it down 14 and alignment 2 moves it down 28.
            long long span_height = ys.start[size_t(r + cell.rowspan)] - y;
            long long room = std::max(0LL, span_height - area.height);
            if (cell.vertical_alignment == 1) y += room / 2;
            else if (cell.vertical_alignment == 2) y += room;
            area.x = int(x);
            area.y = int(limited(y));
            cell.box = slot_box(xs, ys, c, r, cell.colspan, cell.rowspan);
            // The index keeps the address of the slot, so table->cells must not be moved or
            // reordered from here on.
            add_band_entry(table->cell_index, cell.box, &cell);
            cell.uncovered = rect_set_new();
            rect_set_add(&cell.uncovered, cell.box);
            // What remains is the padding and the room around the area, which draw_gr_table fills
            // with the area's background. The sums are in long long because x plus width can pass
            // the int range.
            rect_set_subtract(&cell.uncovered, make_rect(area.x, (long long)area.x + area.width, area.y,
                                                         (long long)area.y + area.height));
        }
}

graphics_device *view_device(frame_view *view)
{
    return view->session->terminal->device;
}

// Half the int range leaves room to add a size afterwards: the largest coordinate, 2^30 - 1, plus
// the largest box side, 2^30, is exactly INT_MAX.
int clamp_device(long long value)
{
    return int(std::clamp(value, (long long)INT_MIN / 2, (long long)INT_MAX / 2));
}

void draw_rect(graphics_device *dev, const gr_background *background, const rect &box, int x, int y)
{
    draw_background(dev, background, clamp_device((long long)x + box.x1), clamp_device((long long)y + box.y1),
                    box.x2 - box.x1, box.y2 - box.y1);
}

}  // namespace

int gr_column_border(const html_table *table, int boundary, int *offset, int *thickness)
{
    int c = boundary, n = table->columns;
    // Values 2 and 3 rule between all columns, and 4 only where the column behind the boundary
    // starts a group. Column records may be fewer than the columns, hence the test of the count
    // before the lookup.
    bool ruled = table->rules == 2 || table->rules == 3 ||
                 (table->rules == 4 && c < table->column_record_count && table->column_records[c].group_start);
    // Bit 4 of frame is the left side and bit 8 the right. The result matters just for the outer
    // boundaries, since boundary_border ignores it for inner ones.
    bool framed = c <= 0 ? (table->frame & 4) != 0 : (table->frame & 8) != 0;
    return boundary_border(table, table->cellpadding, c <= 0, c >= n, framed, ruled, offset, thickness);
}

int gr_row_border(const html_table *table, int boundary, int *offset, int *thickness)
{
    int r = boundary, n = table->rows;
    // Values 1 and 3 rule between all rows. For 4 the range test comes first, because
    // row_starts_group reads the slots of row r and there are none for the boundary below the last
    // row.
    bool ruled = table->rules == 1 || table->rules == 3 ||
                 (table->rules == 4 && r > 0 && r < n && row_starts_group(table, r));
    bool framed = r <= 0 ? (table->frame & 1) != 0 : (table->frame & 2) != 0;
    return boundary_border(table, table->vertical_cellpadding, r <= 0, r >= n, framed, ruled, offset, thickness);
}

void build_gr_table(html_table *table)
{
    auto *part = static_cast<gr_format_part *>(table->graphics_part);
    // Column widths, row heights and the real size must be final by now; the positions are
    // computed once and not kept in the table, just the boxes made from them.
    boundary_places xs = make_places(table, table->columns, table->column_width, gr_column_border);
    boundary_places ys = make_places(table, table->rows, table->row_heights, gr_row_border);
    table->border_background = border_background(table);
    // Borrowed from the part's root: free_gr_table_fields releases border_background but leaves
    // this one alone.
    table->enclosing_background = part->root->background;
    table->spacing_rects = new gr_bands;
    table->border_rects = new gr_bands;
    table->cell_index = new gr_bands;
    place_cells(table, xs, ys);
    make_frame_rects(table, xs, ys);
    // All entries are in by now, so the reach lists can be computed.
    finish_bands(table->spacing_rects);
    finish_bands(table->border_rects);
    finish_bands(table->cell_index);

    auto *object = static_cast<gr_table_object *>(alloc_zeroed(int(sizeof(gr_table_object))));
    // The values are given by position and must follow the field order of gr_object. Both zeros
    // are the object's place before the part puts it on a line.
    object->head = {gr_table_on_mouse,
                    draw_gr_table,
                    destroy_gr_table_object,
                    for_each_table_cell_object,
                    0,
                    0,
                    table->real_width,
                    table->real_height,
                    nullptr};
    object->table = table;
    gr_put_line_object(part, &object->head, table->alignment);
}

void layout_gr_table(const char *attributes, const char *html, const char *end, const char **after, void *data)
{
    auto *part = static_cast<gr_format_part *>(data);
    table_depth++;
    // A copy, so the enclosing margins, width and alignment stay at hand while the element stack
    // changes below.
    const html_paragraph paragraph = html_top_entry()->paragraph;
    html_color background = paragraph.background;
    get_bgcolor_attribute(attributes, &background);

    // A part with a document is being formatted for display; without one it is only being
    // measured.
    int width_mode = part->document ? 1 : 0;
    int width = get_length_attribute(attributes, "width", width_mode);
    table_piece *pieces;
    int piece_count;
    html_table *table = parse_html_table(html, end, after, &background, width_mode, &pieces, &piece_count);
    table->graphics_part = part;
    read_table_attributes(table, attributes, paragraph, 1);
    long long margins = 8LL * (paragraph.left_margin + paragraph.right_margin);
    table->width = width;
    // A negative answer means there is no usable width attribute. The table then gets the
    // paragraph's width less its margins, and the flag lets lay_out_gr_table shrink it to its
    // contents.
    if (width < 0) {
        table->width = int(limited(paragraph.width - margins));
        table->width_is_available = 1;
    }
    format_table_pieces(pieces, piece_count, gr_put_text, gr_line_break, gr_html_special, part);
    mem_free(pieces);

    html_stack_entry *cells_entry = push_html_element();
    // Cells start left-aligned whatever the alignment around the table. This entry stays on the
    // stack during layout and is removed after it.
    cells_entry->protection = 1;
    cells_entry->paragraph.alignment = ALIGN_PARA_LEFT;
    table->border_color = get_attribute_value(attributes, "bordercolor");

    bool kept = lay_out_gr_table(table, margins);
    // The counter never goes back, so links behind the table are numbered after those inside it. A
    // kept table is still alive here, held by its object.
    part->link_counter = std::max(part->link_counter, table->link_number);
    kill_html_element(cells_entry);
    // A measurement makes no object, so nothing else would free the table.
    if (!kept) free_html_table(table);
    table_depth--;
    // Cells can contain tables, which come through this function again, so the measuring cache is
    // kept until the outermost table is done.
    if (!table_depth) free_gr_measure_cache();
}

void draw_gr_table(frame_view *view, gr_object *object, int x, int y)
{
    html_table *table = as_table_object(object)->table;
    graphics_device *dev = view_device(view);
    // A copy of the clip as it was on entry, because drawing a cell narrows the device's clip for
    // a while.
    rect clip = dev->clip;
    if (!rect_is_nonempty(clip)) return;
    // A new number for each drawing; a cell whose draw_mark equals it has been drawn in this pass,
    // which saves clearing the marks beforehand.
    int pass = ++table->draw_pass;
    // Turns the clip's rows into table rows: a clip from 500 to 700 with the table at y = -2000
    // asks for rows 2500 to 2700.
    long long y1 = (long long)clip.y1 - y, y2 = (long long)clip.y2 - y;
    walk_bands(table->cell_index, y1, y2, [&](const gr_band_entry &entry) {
        table_cell *cell = entry.cell;
        if (cell->draw_mark == pass) return;
        rect box = {clamp_device((long long)x + cell->box.x1), clamp_device((long long)x + cell->box.x2),
               clamp_device((long long)y + cell->box.y1), clamp_device((long long)y + cell->box.y2)};
        // The walk selects by rows alone, so cells beside the clip are turned away here.
        if (!rects_intersect(box, clip)) return;
        const gr_background *background = cell->area->background;
        // The set can contain empty slots, so the loop covers its whole capacity and tests each
        // one.
        for (int i = 0; i < cell->uncovered->capacity; i++)
            if (rect_is_nonempty(cell->uncovered->slots[i]))
                draw_rect(dev, background, cell->uncovered->slots[i], x, y);
        gr_object *area = &cell->area->head;
        int ax = clamp_device((long long)x + area->x), ay = clamp_device((long long)y + area->y);
        rect saved;
        if (restrict_clip_area(dev, &saved, ax, ay, clamp_device((long long)ax + area->width),
                               clamp_device((long long)ay + area->height)))
            area->draw(view, area, ax, ay);
        // Puts back the clip saved by restrict_clip_area, whether or not the area was drawn;
        // otherwise later cells and rules would be cut to this cell.
        current_driver->set_clip_area(dev, &saved);
        cell->draw_mark = pass;
    });
    walk_bands(table->spacing_rects, y1, y2,
               [&](const gr_band_entry &entry) { draw_rect(dev, table->enclosing_background, entry.box, x, y); });
    walk_bands(table->border_rects, y1, y2,
               [&](const gr_band_entry &entry) { draw_rect(dev, table->border_background, entry.box, x, y); });
}

int gr_table_on_mouse(frame_view *view, gr_object *object, int x, int y, int buttons)
{
    html_table *table = as_table_object(object)->table;
    for (int r = 0; r < table->rows; r++)
        for (int c = 0; c < table->columns; c++) {
            table_cell &cell = slot(table, c, r);
            // A used cell can lack an area, having been skipped in format_cells or dropped by
            // place_cells.
            if (!cell.used || cell.spanned || !cell.area) continue;
            if (int result = child_mouse(view, &cell.area->head, x, y, buttons)) return result;
        }
    return 0;
}

void for_each_table_cell_object(gr_object *object, gr_child_fn function)
{
    html_table *table = as_table_object(object)->table;
    for (int r = 0; r < table->rows; r++)
        for (int c = 0; c < table->columns; c++) {
            table_cell &cell = slot(table, c, r);
            if (cell.used && !cell.spanned && cell.area) function(&cell.area->head);
        }
}

void destroy_gr_table_object(gr_object *object)
{
    // The table has to go first, since its pointer is read from the object freed on the next line.
    free_html_table(as_table_object(object)->table);
    mem_free(object);
}

// Also serves tables that were measured but never built: deleting a NULL list does nothing, and
// the other fields are tested first. Each pointer is cleared once freed, so a second call finds
// nothing left to free.
void free_gr_table_fields(html_table *table)
{
    for (int r = 0; r < table->rows; r++)
        for (int c = 0; c < table->columns; c++) {
            table_cell &cell = slot(table, c, r);
            if (cell.spanned) continue;
            if (cell.area) cell.area->head.destroy(&cell.area->head);
            cell.area = nullptr;
            if (cell.uncovered) mem_free(cell.uncovered);
            cell.uncovered = nullptr;
        }
    delete table->spacing_rects;
    delete table->border_rects;
    delete table->cell_index;
    table->spacing_rects = table->border_rects = table->cell_index = nullptr;
    if (table->border_background) release_background(table->border_background);
    table->border_background = nullptr;
}

std::vector<rect> gr_table_rects(const html_table *table, bool borders)
{
    // Rectangles come band by band, and the result is empty for a table without band lists.
    std::vector<rect> rects;
    const gr_bands *bands = borders ? table->border_rects : table->spacing_rects;
    if (!bands) return rects;
    for (const gr_band &band : bands->bands)
        for (const gr_band_entry &entry : band.entries) rects.push_back(entry.box);
    return rects;
}

std::vector<table_cell *> gr_table_cells_in(const html_table *table, int y1, int y2)
{
    std::vector<table_cell *> cells;
    // Uses the same walk as draw_gr_table but without its column test, so cells left or right of a
    // clip are included.
    walk_bands(table->cell_index, y1, y2, [&](const gr_band_entry &entry) { cells.push_back(entry.cell); });
    return cells;
}
