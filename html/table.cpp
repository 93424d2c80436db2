// html/table.cpp: table layout in text mode: the table's tags become a grid of cells,
// cells are measured by formatting them without a document, widths and heights are
// spread over columns and rows, and cells and frames are written into the document.
#include "html/table.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/memory.h"
#include "html/document.h"
#include "html/gr_format.h"
#include "html/gr_table.h"
#include "html/handlers.h"
#include "html/text_format.h"

// index: up + 3 * right + 9 * left + 27 * down
const unsigned char table_junctions[81] = {
    0,   179, 186, 196, 192, 211, 205, 212, 200,
    196, 217, 189, 196, 193, 208, 205, 212, 200,
    205, 190, 188, 205, 190, 188, 205, 207, 202,
    179, 179, 186, 218, 195, 211, 213, 198, 200,
    191, 180, 189, 194, 197, 208, 213, 198, 200,
    184, 181, 188, 184, 181, 188, 209, 216, 202,
    186, 186, 186, 214, 214, 199, 201, 201, 204,
    183, 183, 182, 210, 210, 215, 201, 201, 204,
    187, 187, 185, 187, 187, 185, 203, 203, 206,
};

namespace {

// Line characters by style 0, 1, 2.
constexpr int vertical_line[3] = {32, 179, 186};
constexpr int horizontal_line[3] = {32, 196, 205};
constexpr unsigned char FRAME_CELL_ATTRIBUTE = 128;
// A limit that cuts no share: a stage that sets nothing smaller may widen its columns by as much
// as is left.
constexpr int NO_LIMIT = INT_MAX;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The name is a range without a terminating zero, so the lengths are compared first; this also
// keeps COLGROUP from matching COL, which it begins with.
bool same_name(const char *name, int length, const char *wanted)
{
    return int(strlen(wanted)) == length && !case_differs_n(name, wanted, length);
}

// Tags the table parser acts on.
enum table_tag {
    TT_OTHER,
    TT_TABLE,
    TT_SCRIPT,
    TT_END_TABLE,
    TT_COLGROUP,
    TT_END_COLGROUP,
    TT_COL,
    TT_END_ROW,
    TT_END_CELL,
    TT_ROW,
    TT_ROW_GROUP,
    TT_CELL,
};

// End tags are listed with their slash as part of the name. TD and TH share one tag, as do THEAD,
// TBODY and TFOOT, because the parser treats them alike. A name that is not listed gives TT_OTHER,
// which the parser leaves standing in the text around it.
table_tag classify_tag(const char *name, int length)
{
    static const struct {
        const char *name;
        table_tag tag;
    } names[] = {
        {"TABLE", TT_TABLE},          {"SCRIPT", TT_SCRIPT},     {"/TABLE", TT_END_TABLE},
        {"COLGROUP", TT_COLGROUP},    {"/COLGROUP", TT_END_COLGROUP},
        {"COL", TT_COL},              {"/TR", TT_END_ROW},       {"/TD", TT_END_CELL},
        {"/TH", TT_END_CELL},         {"TR", TT_ROW},            {"THEAD", TT_ROW_GROUP},
        {"TBODY", TT_ROW_GROUP},      {"TFOOT", TT_ROW_GROUP},   {"TD", TT_CELL},
        {"TH", TT_CELL},
    };
    for (const auto &entry : names)
        if (same_name(name, length, entry.name)) return entry.tag;
    return TT_OTHER;
}

// A cell ends at its own end tag or, where that is missing, at the next cell, at the start or end
// of a row, or at the end of the table. The COL, COLGROUP and row group tags do not close an open
// cell.
bool ends_cell(table_tag tag)
{
    return tag == TT_END_TABLE || tag == TT_END_ROW || tag == TT_END_CELL || tag == TT_ROW || tag == TT_CELL;
}

// A capacity of at least wanted, doubled from current.
int doubled_capacity(int current, int wanted)
{
    // Starts from at least 8, so that an empty capacity can double too: from 8 with 20 wanted it
    // goes to 16 and then 32. The jump to INT_MAX in the loop keeps the doubling from overflowing.
    int capacity = std::max(current, 8);
    while (capacity < wanted) capacity = capacity > INT_MAX / 2 ? INT_MAX : capacity * 2;
    return capacity;
}

// Cells lie row by row with column_capacity as the stride, not columns: with a capacity of 8,
// column 2 of row 3 is cell 26. Column and row must lie within the capacities. The reference goes
// stale as soon as resize_grid replaces the cells.
table_cell &slot(const html_table *table, int column, int row)
{
    return table->cells[long(row) * table->column_capacity + column];
}

// Reallocates the grid to the given capacities, keeping the cells.
void resize_grid(html_table *table, int column_capacity, int row_capacity)
{
    // A fresh block is needed rather than a reallocation in place, since a new column capacity
    // moves the start of the rows. Being zeroed, the added slots read as unused.
    auto *cells = static_cast<table_cell *>(
        alloc_zeroed(array_size(long(column_capacity) * row_capacity, sizeof(table_cell))));
    // slot still computes with the old capacity here, so the table's fields may change only after
    // the rows have been copied.
    for (int row = 0; row < table->rows; row++)
        memcpy(cells + long(row) * column_capacity, &slot(table, 0, row), size_t(table->columns) * sizeof(table_cell));
    mem_free(table->cells);
    table->cells = cells;
    table->column_capacity = column_capacity;
    table->row_capacity = row_capacity;
}

// Capacities for a grid of columns x rows: doubled, then clipped so that the slots stay
// within the limit. A clipped grid keeps as few spare columns as the rows allow and gives
// the rest of the limit to rows, so that a long table is copied a few times, not once a row.
void grow_grid(html_table *table, int columns, int rows)
{
    // The caller has checked that columns * rows fits the limit, and the clipping relies on it.
    // Were the limit 1000, a request for 10 x 60 from capacities of 8 would double to 16 x 64,
    // which is 1024 slots; the columns stay at min(16, 1000 / 60) = 16 and the rows become 1000 /
    // 16 = 62, which still holds the 60 wanted.
    long limit = TABLE_GRID_LIMIT;
    long column_capacity = doubled_capacity(table->column_capacity, columns);
    long row_capacity = doubled_capacity(table->row_capacity, rows);
    if (column_capacity * row_capacity > limit) {
        column_capacity = std::max<long>(columns, std::min<long>(column_capacity, limit / std::max(rows, 1)));
        row_capacity = std::max<long>(rows, limit / column_capacity);
    }
    resize_grid(table, int(column_capacity), int(row_capacity));
}

// A slot that continues a to-the-end span of the cell in from.
void continue_span(table_cell &to, const table_cell &from)
{
    // The copy carries the origin and both spans along, so that a later growth can continue from
    // this slot in turn. The text range is cleared because it belongs to the origin slot alone.
    to = from;
    to.used = to.spanned = 1;
    to.start = to.end = nullptr;
}

// The slots a cell covers, and which of its spans reach the end.
struct cell_place {
    // The origin slot of the open cell, kept as indexes and not as a pointer, since growing the
    // grid moves the cells.
    int column;
    int row;
};

// Makes target a covered slot of the cell that starts at (column, row). Both references must point
// into the present grid, so they have to be taken after the last call that could grow it.
void mark_spanned(table_cell &target, const table_cell &origin, int column, int row)
{
    continue_span(target, origin);
    target.origin_column = column;
    target.origin_row = row;
}

}  // namespace

// Returns the slot and enlarges the table to include it when needed; null for a negative index or
// when the enlarged grid would pass TABLE_GRID_LIMIT. Pointers and references to cells taken
// before the call may be stale after it. Spans of -1, which run to the edge of the table, are
// carried into the new columns and rows here.
table_cell *table_cell_at(html_table *table, int column, int row)
{
    if (column < 0 || row < 0) return nullptr;
    int columns = std::max(table->columns, column + 1);
    int rows = std::max(table->rows, row + 1);
    // Multiplied as long, so that large indexes are turned away by the limit and do not wrap
    // around in int. Nothing has been changed yet when null is returned.
    if (long(columns) * rows > TABLE_GRID_LIMIT) return nullptr;
    if (columns > table->column_capacity || rows > table->row_capacity) grow_grid(table, columns, rows);
    if (columns > table->columns) {
        for (int r = 0; r < table->rows; r++) {
            // Without columns there is no last column whose span could be continued.
            if (!table->columns) break;
            const table_cell last = slot(table, table->columns - 1, r);
            if (!last.used || last.colspan != -1) continue;
            for (int c = table->columns; c < columns; c++) continue_span(slot(table, c, r), last);
        }
        table->columns = columns;
    }
    // Rows are added after the columns, with table->columns already raised, so that a cell running
    // to the edge both ways fills the corner too: from a 2 x 1 grid whose last cell has both spans
    // at -1, a request for (3, 2) first covers columns 2 and 3 of row 0 and then rows 1 and 2
    // under columns 1 to 3.
    if (rows > table->rows) {
        for (int c = 0; c < table->columns && table->rows; c++) {
            const table_cell last = slot(table, c, table->rows - 1);
            if (!last.used || last.rowspan != -1) continue;
            for (int r = table->rows; r < rows; r++) continue_span(slot(table, c, r), last);
        }
        table->rows = rows;
    }
    return &slot(table, column, row);
}

// Records a wish for the width of a column. In requested_widths, -1 means no wish, a value of 0 or
// more is an absolute width, and -2 or less is a relative one as parse_column_width encodes it.
// With force the new width replaces the old; without it the two are combined by the rules below.
void set_column_width(html_table *table, int column, int width, int force)
{
    if (column < 0 || column >= TABLE_GRID_LIMIT) return;
    if (column >= table->requested_width_count) {
        int capacity = std::max(table->requested_width_count, 1);
        while (capacity <= column) capacity *= 2;
        // column is below the limit, so the clipped array still has room for it.
        if (capacity > TABLE_GRID_LIMIT) capacity = TABLE_GRID_LIMIT;
        table->requested_widths =
            static_cast<int *>(mem_realloc(table->requested_widths, array_size(capacity, sizeof(int))));
        // The count doubles as the capacity, so the whole new tail must read as "no wish" at once.
        for (int i = table->requested_width_count; i < capacity; i++) table->requested_widths[i] = -1;
        table->requested_width_count = capacity;
    }
    int &old = table->requested_widths[column];
    if (force || old == -1) {
        old = width;
        return;
    }
    if (width == -1) return;
    bool old_relative = old < -1, new_relative = width < -1;
    // A relative width beats an absolute one, whichever of them came first.
    if (old_relative && !new_relative) return;
    if (new_relative && !old_relative) {
        old = width;
        return;
    }
    // Two wishes of the same kind are averaged: 100 and 60 give 80, and 3* and 1*, stored as -5
    // and -3, give -4, which is 2*. Further wishes are averaged with that result, so later cells
    // weigh more.
    old = (old + width) / 2;
}

// Appends count column records with the same attributes. Just the first one carries group_start,
// because that flag marks the boundary where a rule between column groups is drawn.
void add_table_columns(html_table *table, int count, int width, int alignment, int vertical_alignment,
                       int group_start)
{
    // Clipping against the records already there keeps their total within TABLE_GRID_LIMIT;
    // nothing is added once it is reached.
    count = std::min(count, TABLE_GRID_LIMIT - table->column_record_count);
    if (count <= 0) return;
    int wanted = table->column_record_count + count;
    if (wanted > table->column_record_capacity) {
        table->column_record_capacity = doubled_capacity(table->column_record_capacity, wanted);
        table->column_records = static_cast<table_column *>(mem_realloc(
            table->column_records, array_size(table->column_record_capacity, sizeof(table_column))));
    }
    for (int i = 0; i < count; i++)
        table->column_records[table->column_record_count++] = {i == 0 ? group_start : 0, alignment,
                                                               vertical_alignment, width};
}

// Returns 0 and sets *value, or returns -1 and leaves *value as the caller preset it. A relative
// width n* is stored as -(n + 2), which keeps it clear of -1 for "no wish": 3* becomes -5, and a
// bare * counts as 0* and becomes -2.
int parse_column_width(const char *attributes, int *value, int width_mode)
{
    char *text = get_attribute_value(attributes, "width");
    if (!text) return -1;
    size_t length = strlen(text);
    if (length && text[length - 1] == '*') {
        bool digits = true;
        long number = 0;
        for (size_t i = 0; i + 1 < length && digits; i++) {
            digits = text[i] >= '0' && text[i] <= '9';
            // The cap stops a long row of digits from overflowing, and it still lies above the
            // 9999 that is accepted below, so such a width is refused.
            number = std::min(number * 10 + (text[i] - '0'), 100000L);
        }
        mem_free(text);
        if (!digits || number > 9999) return -1;
        *value = -int(number + 2);
        return 0;
    }
    mem_free(text);
    int length_value = get_length_attribute(attributes, "width", width_mode);
    // A negative length is refused, as it would read as a relative width in requested_widths.
    if (length_value < 0) return -1;
    *value = length_value;
    return 0;
}

namespace {

// Looks the attribute's value up in words, which ends with a null pointer, and returns the entry
// of values at the same index. The result is -1 both when the attribute is missing and when its
// word is unknown, so valid values must not be negative.
int keyword_value(const char *attributes, const char *name, const char *const *words, const int *values)
{
    char *text = get_attribute_value(attributes, name);
    if (!text) return -1;
    int result = -1;
    for (int i = 0; words[i]; i++)
        if (!strcasecmp(text, words[i])) result = values[i];
    mem_free(text);
    return result;
}

}  // namespace

// On failure *value is untouched, so callers first store the inherited alignment and then let the
// attribute replace it. The word char is treated like right.
int parse_cell_align(const char *attributes, int *value)
{
    static const char *const words[] = {"left", "center", "right", "justify", "char", nullptr};
    static const int values[] = {0, 1, 2, 3, 2};
    int result = keyword_value(attributes, "align", words, values);
    if (result < 0) return -1;
    *value = result;
    return 0;
}

// Works like parse_cell_align, with 0 for top, 1 for middle and 2 for bottom; baseline is treated
// as top.
int parse_cell_valign(const char *attributes, int *value)
{
    static const char *const words[] = {"top", "middle", "bottom", "baseline", nullptr};
    static const int values[] = {0, 1, 2, 0};
    int result = keyword_value(attributes, "valign", words, values);
    if (result < 0) return -1;
    *value = result;
    return 0;
}

namespace {

// The parser's state between tags.
struct table_parse {
    html_table *table;
    // Where read_cell starts looking for a free slot in the current row. It is not moved past a
    // cell after storing it; the next search steps over the used slots.
    int column = 0;
    // -1 until the first row or cell has been read, which lets read_cell notice a cell that comes
    // without a TR.
    int row = -1;
    // While a cell is open, text belongs to it; otherwise it is gathered as a piece to be
    // formatted outside the table.
    bool cell_open = false;
    cell_place open_cell{};
    // The pending column group: its span (0 once its columns are added) and attributes.
    int group_span = 0;
    // For these three, -1 means that the group gave no such attribute. COL elements inherit them
    // until the group ends.
    int group_alignment = -1;
    int group_vertical_alignment = -1;
    int group_width = -1;
    // Set to 2 by a row group tag and lowered by each TR, so it is 1 during the first row of the
    // group and 0 from the second on.
    int row_group_countdown = 0;
    int row_alignment = 0;
    int row_vertical_alignment = 1;
    html_color row_background{};
    // Text found between the table's tags but outside its cells, as ranges of the parsed HTML.
    std::vector<table_piece> pieces;
};

// A group's own span counts when no COL has come before the group is over, so this runs at the
// tags that can end the wait: a row, a row group, a cell, another COLGROUP, or the end of the
// group or table. Calling it with nothing pending does nothing.
void flush_column_group(table_parse &state)
{
    if (!state.group_span) return;
    add_table_columns(state.table, state.group_span, state.group_width, state.group_alignment,
                      state.group_vertical_alignment, 1);
    state.group_span = 0;
}

// A span of -1 means "to the edge of the table"; it stands for an explicit 0 and for numbers above
// TABLE_SPAN_LIMIT. A negative answer from the attribute reader gives the default of 1.
int span_attribute(const char *attributes, const char *name)
{
    int span = get_number_attribute(attributes, name);
    if (span < 0) return 1;
    if (span == 0 || span > TABLE_SPAN_LIMIT) return -1;
    return span;
}

void read_column_group(table_parse &state, const char *attributes)
{
    // The previous group has to be added first, since its attributes are overwritten below.
    flush_column_group(state);
    state.group_alignment = state.group_vertical_alignment = state.group_width = -1;
    parse_cell_align(attributes, &state.group_alignment);
    parse_cell_valign(attributes, &state.group_vertical_alignment);
    parse_column_width(attributes, &state.group_width, state.table->width_mode);
    int span = get_number_attribute(attributes, "span");
    // The group is only noted here, because a COL that follows replaces its span. A span of 0
    // leaves nothing pending.
    state.group_span = span < 0 ? 1 : std::min(span, TABLE_SPAN_LIMIT);
}

// A COL takes the group's attributes as defaults and lets its own replace them. The first COL of a
// pending group gets the group_start mark and clears group_span, so the group's span is dropped: a
// COLGROUP with span 3 that holds two COLs of span 1 yields two columns, the first of them
// starting the group.
void read_column(table_parse &state, const char *attributes)
{
    int span = get_number_attribute(attributes, "span");
    span = span < 0 ? 1 : std::min(span, TABLE_SPAN_LIMIT);
    int alignment = state.group_alignment, vertical_alignment = state.group_vertical_alignment;
    int width = state.group_width;
    parse_cell_align(attributes, &alignment);
    parse_cell_valign(attributes, &vertical_alignment);
    parse_column_width(attributes, &width, state.table->width_mode);
    add_table_columns(state.table, span, width, alignment, vertical_alignment, state.group_span ? 1 : 0);
    state.group_span = 0;
}

void read_row(table_parse &state, const char *attributes)
{
    flush_column_group(state);
    // Lowered before the cells of the row are read: from 2 to 1 for the first row of a group,
    // whose cells then get group_start, and to 0 for the next one.
    if (state.row_group_countdown) state.row_group_countdown--;
    state.row++;
    state.column = 0;
    // The defaults are set afresh for each row, left and middle, so that nothing carries over from
    // the row before.
    state.row_alignment = 0;
    parse_cell_align(attributes, &state.row_alignment);
    state.row_vertical_alignment = 1;
    parse_cell_valign(attributes, &state.row_vertical_alignment);
    state.row_background = state.table->background;
    get_bgcolor_attribute(attributes, &state.row_background);
}

// Marks the slots right of the cell at (column, row); the colspan that fits.
int mark_columns(html_table *table, int column, int row, int colspan)
{
    // A span to the edge covers just the columns that exist now; table_cell_at extends it when the
    // table grows later.
    int last = colspan == -1 ? table->columns - 1 : column + colspan - 1;
    for (int c = column + 1; c <= last; c++) {
        table_cell *target = table_cell_at(table, c, row);
        // The span is cut at a slot that is taken or cannot be had: a cell at column 1 with
        // colspan 4 that finds column 3 used covers columns 1 and 2 and gets 3 - 1 = 2. A span of
        // -1 that is stopped becomes a plain number in the same way.
        if (!target || target->used) return c - column;
        // The origin is looked up again for each slot, because table_cell_at may just have moved
        // the cells.
        mark_spanned(*target, slot(table, column, row), column, row);
    }
    return colspan;
}

// Marks the rows below; the rowspan that fits.
int mark_rows(html_table *table, int column, int row, int colspan, int rowspan)
{
    // As with columns, a rowspan of -1 marks the rows present now and leaves later ones to
    // table_cell_at. colspan must be the value that mark_columns returned, or the block would
    // reach into neighbouring cells.
    int last = rowspan == -1 ? table->rows - 1 : row + rowspan - 1;
    int width = colspan == -1 ? table->columns - column : colspan;
    for (int r = row + 1; r <= last; r++) {
        for (int c = column; c < column + width; c++) {
            table_cell *target = table_cell_at(table, c, r);
            if (!target || target->used) {
                // A row that is blocked part of the way is released again, so that the cell stays
                // a full rectangle. The cleared slots read as unused and can take other cells.
                for (int undo = column; undo < c; undo++) slot(table, undo, r) = table_cell{};
                return r - row;
            }
            mark_spanned(*target, slot(table, column, row), column, row);
        }
    }
    return rowspan;
}

// Starts the cell of a TD or TH; false when it gets no slot and is dropped.
bool read_cell(table_parse &state, const char *attributes, const char *after)
{
    html_table *table = state.table;
    flush_column_group(state);
    // A cell before the first TR opens row 0 itself, with the default alignments and the table's
    // background.
    if (state.row < 0) {
        state.row = 0;
        state.column = 0;
        state.row_background = table->background;
    }
    table_cell *cell;
    // Steps over slots that cells to the left or rowspans from above already cover, growing the
    // table when the row is full.
    for (;;) {
        cell = table_cell_at(table, state.column, state.row);
        if (!cell) return false;
        if (!cell->used) break;
        // A slot covered by a span to the edge means that columns added further right would be
        // covered as well, so there is no free slot to find in this row.
        if (cell->colspan == -1) return false;
        state.column++;
    }
    // From here on the indexes are what counts: marking the spans may grow the grid, after which
    // the pointer in cell must not be used.
    int column = state.column, row = state.row;
    cell->used = 1;
    cell->origin_column = column;
    cell->origin_row = row;
    // The text is an empty range until the parser meets the tag that ends the cell and sets end.
    cell->start = cell->end = after;
    // Alignments are settled from weak to strong: the row's values, then those of the column
    // record where given, then the cell's own attributes.
    cell->alignment = state.row_alignment;
    cell->vertical_alignment = state.row_vertical_alignment;
    if (column < table->column_record_count) {
        const table_column &record = table->column_records[column];
        if (record.alignment >= 0) cell->alignment = record.alignment;
        if (record.vertical_alignment >= 0) cell->vertical_alignment = record.vertical_alignment;
    }
    parse_cell_align(attributes, &cell->alignment);
    parse_cell_valign(attributes, &cell->vertical_alignment);
    cell->background = state.row_background;
    get_bgcolor_attribute(attributes, &cell->background);
    // The same colour as text, for measure_table_cell in graphics mode: red 255, green 128 and
    // blue 0 become #ff8000.
    snprintf(cell->background_text, sizeof cell->background_text, "#%02x%02x%02x", cell->background.red,
             cell->background.green, cell->background.blue);
    cell->group_start = state.row_group_countdown > 0;
    int colspan = span_attribute(attributes, "colspan");
    int rowspan = span_attribute(attributes, "rowspan");
    // Marking visits each covered slot, so a huge block is turned into spans to the edge, which
    // cost just the slots that exist. If spans of 1000 and 200 get this far, their product of
    // 200000 makes both -1, whereas a colspan of 10 or less is kept and the rowspan alone changes.
    if (colspan > 0 && rowspan > 0 && long(colspan) * rowspan > 100000) {
        if (colspan >= 11) colspan = -1;
        if (rowspan > 10) rowspan = -1;
    }
    // The requested spans are stored before marking, since mark_spanned copies them from the
    // origin.
    cell->colspan = colspan;
    cell->rowspan = rowspan;
    // A cell over several columns says nothing about how its width is divided among them, so just
    // single-column cells record a wish. It is not forced and is combined with those of other
    // cells in the column.
    if (colspan == 1) {
        int width;
        if (!parse_column_width(attributes, &width, table->width_mode)) set_column_width(table, column, width, 0);
    }
    // Columns come first: the colspan that really fits sets the width of the block that mark_rows
    // then tries to place below.
    colspan = mark_columns(table, column, row, colspan);
    slot(table, column, row).colspan = colspan;
    rowspan = mark_rows(table, column, row, colspan, rowspan);
    table_cell &origin = slot(table, column, row);
    origin.rowspan = rowspan;
    // The covered slots carry the final spans too, so that growth extends them rightly.
    int width = colspan == -1 ? table->columns - column : colspan;
    // For spans to the edge, the present size of the table gives the block that has been marked so
    // far.
    int height = rowspan == -1 ? table->rows - row : rowspan;
    for (int r = row; r < row + height; r++)
        for (int c = column; c < column + width; c++) {
            table_cell &covered = slot(table, c, r);
            covered.colspan = colspan;
            covered.rowspan = rowspan;
        }
    state.cell_open = true;
    state.open_cell = {column, row};
    return true;
}

// Runs once the grid has its final size. Spans of -1 become numbers counted from the origin, in
// the covered slots as well: in a table of 5 columns, a cell starting at column 2 gets 3. Code
// after this point can use the spans as counts.
void finish_table(html_table *table)
{
    for (int r = 0; r < table->rows; r++)
        for (int c = 0; c < table->columns; c++) {
            table_cell &cell = slot(table, c, r);
            if (!cell.used) continue;
            if (cell.colspan == -1) cell.colspan = table->columns - cell.origin_column;
            if (cell.rowspan == -1) cell.rowspan = table->rows - cell.origin_row;
        }
    table->row_heights = static_cast<int *>(alloc_zeroed(array_size(std::max(table->rows, 1), sizeof(int))));
    // Widths from COL and COLGROUP are forced over what the cells asked for. Records without a
    // width are skipped, as a forced -1 would erase the cells' wishes.
    for (int i = 0; i < table->column_record_count; i++)
        if (table->column_records[i].width != -1) set_column_width(table, i, table->column_records[i].width, 1);
    // Writing -1 without force changes no wish; the call serves to extend requested_widths to the
    // last column.
    if (table->columns) set_column_width(table, table->columns - 1, -1, 0);
}

}  // namespace

// Scans the tags between html and end and builds the grid. Cells and pieces are ranges of that
// text, not copies, so it must outlive them. *after is set behind the table's end tag, or to end
// when there is none. The caller frees *pieces with mem_free and the table with free_html_table.
html_table *parse_html_table(const char *html, const char *end, const char **after,
                             const html_color *background, int width_mode, table_piece **pieces,
                             int *piece_count)
{
    auto *table = static_cast<html_table *>(alloc_zeroed(sizeof(html_table)));
    table->background = *background;
    table->width_mode = width_mode;
    table->cells = static_cast<table_cell *>(alloc_zeroed(array_size(64, sizeof(table_cell))));
    table->column_capacity = table->row_capacity = 8;
    table->column_record_capacity = 8;
    table->column_records = static_cast<table_column *>(alloc_block(array_size(8, sizeof(table_column))));
    table->requested_width_count = 8;
    table->requested_widths = static_cast<int *>(alloc_block(array_size(8, sizeof(int))));
    std::fill(table->requested_widths, table->requested_widths + 8, -1);
    table_parse state;
    state.table = table;
    state.row_background = *background;
    // Non-null while text outside a cell is being gathered, starting with what follows the TABLE
    // tag.
    const char *piece_start = html;
    const char *p = html;
    bool closed = false;
    while (p < end && !closed) {
        const char *open = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
        if (!open) break;
        // A comment is skipped as a whole, so that tags inside it do not act on the grid.
        if (open + 1 < end && (open[1] == '!' || open[1] == '?')) {
            p = skip_html_comment(open, end);
            continue;
        }
        const char *name, *attributes, *tag_after;
        int name_length;
        // What does not parse as a tag is plain text; the scan goes on just behind its '<', where
        // a real tag may follow.
        if (parse_tag(open, end, &name, &name_length, &attributes, &tag_after)) {
            p = open + 1;
            continue;
        }
        table_tag tag = classify_tag(name, name_length);
        p = tag_after;
        if (tag == TT_OTHER) continue;
        bool dropped = false;
        // A nested table is stepped over, since its rows and cells must not enter this grid. It
        // stays part of the surrounding cell's or piece's text and is dealt with when that is
        // formatted.
        if (tag == TT_TABLE) {
            p = skip_to_end_tag(tag_after, end, "TABLE", 1);
            continue;
        }
        // A script is passed over too, so that a '<' in its code is not taken for a tag.
        if (tag == TT_SCRIPT) {
            p = skip_to_end_tag(tag_after, end, "SCRIPT", 0);
            continue;
        }
        // The open cell is closed before the tag is acted on, because a TD or TH overwrites
        // open_cell. Its text ends at the '<' of this tag.
        if (state.cell_open && ends_cell(tag)) {
            slot(table, state.open_cell.column, state.open_cell.row).end = open;
            state.cell_open = false;
        }
        // A tag that the table acts on also ends a piece. Empty ranges, as between two adjoining
        // tags, are not stored.
        if (piece_start) {
            if (open > piece_start) state.pieces.push_back({piece_start, open});
            piece_start = nullptr;
        }
        switch (tag) {
        case TT_END_TABLE:
            flush_column_group(state);
            closed = true;
            break;
        case TT_COLGROUP:
            read_column_group(state, attributes);
            break;
        case TT_END_COLGROUP:
            flush_column_group(state);
            state.group_alignment = state.group_vertical_alignment = state.group_width = -1;
            break;
        case TT_COL:
            read_column(state, attributes);
            break;
        case TT_ROW:
            read_row(state, attributes);
            break;
        case TT_ROW_GROUP:
            flush_column_group(state);
            // The next TR lowers this to 1, which is still above 0 while the cells of that row are
            // read.
            state.row_group_countdown = 2;
            break;
        case TT_CELL:
            // The text of a dropped cell is dropped with it.
            dropped = !read_cell(state, attributes, tag_after);
            break;
        case TT_OTHER:
        case TT_TABLE:
        case TT_SCRIPT:
        case TT_END_ROW:
        case TT_END_CELL:
            break;
        }
        // Text after this tag is a piece unless it belongs to a cell, follows the table or belongs
        // to a dropped cell. After a dropped cell, gathering resumes at the next tag acted on that
        // opens no cell.
        if (!state.cell_open && !closed && !dropped) piece_start = tag_after;
    }
    // Without an end tag the table takes everything up to end.
    if (!closed) p = end;
    // A cell can still be open here just when no end tag of the table was met, because that tag
    // closes it above; its text then runs to end.
    if (state.cell_open) slot(table, state.open_cell.column, state.open_cell.row).end = closed ? p : end;
    if (piece_start && end > piece_start) state.pieces.push_back({piece_start, end});
    finish_table(table);
    *after = p;
    *piece_count = int(state.pieces.size());
    *pieces = static_cast<table_piece *>(alloc_block(array_size(std::max(*piece_count, 1), sizeof(table_piece))));
    std::copy(state.pieces.begin(), state.pieces.end(), *pieces);
    return table;
}

// Accepts null. Apart from the cells, the arrays are checked one by one, because some of them are
// allocated during layout and are still null when a table is freed before that, for instance when
// it has no columns.
void free_html_table(html_table *table)
{
    if (!table) return;
    if (table->graphics_part) free_gr_table_fields(table);
    mem_free(table->cells);
    if (table->column_records) mem_free(table->column_records);
    if (table->requested_widths) mem_free(table->requested_widths);
    if (table->row_heights) mem_free(table->row_heights);
    if (table->column_minimum) mem_free(table->column_minimum);
    if (table->column_maximum) mem_free(table->column_maximum);
    if (table->column_width) mem_free(table->column_width);
    if (table->border_color) mem_free(table->border_color);
    mem_free(table);
}

// Widens the n entries until their sum reaches target and leaves them alone if it already does.
// The first round shares evenly but stops at the limits; what was cut off is shared in a second
// round without limits. For widths 2 and 3, target 11 and limits 4 and 20, the extra 6 first gives
// 4 and 6 with 1 cut, and that 1 goes to the first entry: 5 and 6.
void spread_extra_width(int *widths, int n, int target, const int *limits)
{
    if (n <= 0) return;
    long sum = 0;
    for (int i = 0; i < n; i++) sum += widths[i];
    if (sum >= target) return;
    long extra = target - sum;
    while (extra > 0) {
        long share = extra / n, more = extra % n;
        long cut = 0;
        for (int i = 0; i < n; i++) {
            long width = widths[i] + share + (i < more ? 1 : 0);
            // A limit below the present width counts as that width, so an entry cannot shrink.
            long limit = limits ? std::max(limits[i], widths[i]) : width;
            if (width > limit) {
                cut += width - limit;
                width = limit;
            }
            widths[i] = int(std::min<long>(width, INT_MAX));
        }
        extra = cut;
        // Without limits nothing is cut, so the loop ends after the second round at the latest.
        limits = nullptr;
    }
}

// Tells what stands between column boundary - 1 and column boundary: -1 for no gap, otherwise a
// gap one character wide whose value is its line style, 0 being blank. The outer left edge is no
// gap; frame_column deals with that. Measuring, placing and drawing all go by this answer and
// would drift apart if they decided for themselves.
int text_column_gap(const html_table *table, int boundary)
{
    if (boundary <= 0) return -1;
    if ((table->rules == 2 || table->rules == 3) && table->cellspacing) return table->cellspacing;
    if (table->rules == 4 && boundary < table->column_record_count &&
        table->column_records[boundary].group_start)
        return 1;
    // Padded cells already keep their texts apart, so they need no gap; unpadded ones get a blank
    // column.
    return table->cellpadding ? -1 : 0;
}

namespace {

// The mark sits on the origin cells of a group's first row. Covered slots are passed over, because
// they carry a copy of the mark from the row where their cell starts.
bool row_starts_group(const html_table *table, int row)
{
    for (int c = 0; c < table->columns; c++) {
        const table_cell &cell = slot(table, c, row);
        if (cell.used && !cell.spanned && cell.group_start) return true;
    }
    return false;
}

}  // namespace

// The counterpart of text_column_gap for rows, with the same meaning of the result. Padding works
// the other way round here: rows follow each other directly unless vertical padding is set, which
// puts a blank line between them.
int text_row_gap(const html_table *table, int boundary)
{
    if (boundary <= 0) return -1;
    bool ruled = table->rules == 1 || table->rules == 3 ||
                 (table->rules == 4 && boundary < table->rows && row_starts_group(table, boundary));
    if (ruled && table->cellspacing) return table->cellspacing;
    return table->vertical_cellpadding ? 0 : -1;
}

// Formats the text without a document and reads the sizes off the result. The output pointers may
// be null. A non-null background_text selects the graphics formatter, which ignores padding and
// mode.
void measure_table_cell(const char *start, const char *end, int padding, int width, int mode,
                        int *minimum, int *maximum, int first_link_number, int *next_link_number,
                        char *background_text)
{
    if (background_text) {
        gr_format_part *part = gr_format_html_part(start, end, 0, 0, width, nullptr, first_link_number, nullptr,
                                                   background_text, nullptr);
        if (minimum) *minimum = part->width;
        if (maximum) *maximum = part->maximum;
        // The graphics part counts the links it met, so they are added to the first number; the
        // text part below already holds the next number.
        if (next_link_number) *next_link_number = first_link_number + part->link_counter;
        mem_free(part);
        return;
    }
    // There is no document to hold a position, so mode goes where place_table_cells passes one.
    // lay_out_table tells the measurements apart by it: 0 asks for minimum and maximum width, 1
    // for the width used, and 2 for the height.
    text_format_part *part = format_html_part(start, end, 0, padding, width, nullptr, mode, mode, nullptr,
                                              first_link_number);
    if (minimum) *minimum = part->x;
    if (maximum) *maximum = part->xmax;
    if (next_link_number) *next_link_number = part->link_number;
    free_text_format_part(part);
}

namespace {

// The origin slots of the cells that have text, row by row (column by column with
// column_major).
std::vector<table_cell *> table_cells(html_table *table, bool column_major)
{
    // The pointers lead into the grid and stay good as long as it is not resized, which the layout
    // does not do.
    std::vector<table_cell *> cells;
    auto take = [&](int c, int r) {
        table_cell &cell = slot(table, c, r);
        if (cell.used && !cell.spanned) cells.push_back(&cell);
    };
    if (column_major) {
        for (int c = 0; c < table->columns; c++)
            for (int r = 0; r < table->rows; r++) take(c, r);
    } else {
        for (int r = 0; r < table->rows; r++)
            for (int c = 0; c < table->columns; c++) take(c, r);
    }
    return cells;
}

}  // namespace

// Cells with small spans come first, so that a wide cell later adds just what its columns still
// lack. The stable sort keeps cells of equal span in column order, which makes the result
// repeatable.
std::vector<table_cell *> table_cells_by_span(html_table *table, bool by_rows)
{
    std::vector<table_cell *> cells = table_cells(table, true);
    std::stable_sort(cells.begin(), cells.end(), [by_rows](const table_cell *a, const table_cell *b) {
        return by_rows ? a->rowspan < b->rowspan : a->colspan < b->colspan;
    });
    return cells;
}

namespace {

std::vector<table_cell *> cells_by_span(html_table *table, bool by_rows)
{
    return table_cells_by_span(table, by_rows);
}

}  // namespace

// The space that boundaries inside a cell add to its columns. A cell at column 1 with colspan 3
// has boundaries 2 and 3 inside it. In text mode each gap counts as 1, whatever its style; in
// graphics mode it counts with the width of its border.
int inner_column_gaps(const html_table *table, const table_cell &cell)
{
    long long gaps = 0;
    for (int b = cell.origin_column + 1; b < cell.origin_column + cell.colspan; b++)
        gaps += table->graphics_part ? gr_column_border(table, b, nullptr, nullptr) : text_column_gap(table, b) >= 0;
    return int(std::min(gaps, GR_TABLE_PIXEL_LIMIT));
}

int inner_row_gaps(const html_table *table, const table_cell &cell)
{
    long long gaps = 0;
    for (int b = cell.origin_row + 1; b < cell.origin_row + cell.rowspan; b++)
        gaps += table->graphics_part ? gr_row_border(table, b, nullptr, nullptr) : text_row_gap(table, b) >= 0;
    return int(std::min(gaps, GR_TABLE_PIXEL_LIMIT));
}

namespace {

// The width of the cell's columns with the gaps between them.
int spanned_width(const html_table *table, const table_cell &cell, const int *widths)
{
    // A cell that spans columns also gets the gaps between them, so its text may run across those.
    // The cap leaves callers room to add to the result without overflow.
    long width = inner_column_gaps(table, cell);
    for (int c = cell.origin_column; c < cell.origin_column + cell.colspan; c++) width += widths[c];
    return int(std::min<long>(width, INT_MAX / 2));
}

int spanned_height(const html_table *table, const table_cell &cell)
{
    long height = inner_row_gaps(table, cell);
    for (int r = cell.origin_row; r < cell.origin_row + cell.rowspan; r++) height += table->row_heights[r];
    return int(std::min<long>(height, INT_MAX / 2));
}

int *new_column_array(int columns)
{
    return static_cast<int *>(alloc_zeroed(array_size(std::max(columns, 1), sizeof(int))));
}

// A column beyond the array has no wish.
int requested_width(const html_table *table, int column)
{
    return column < table->requested_width_count ? table->requested_widths[column] : -1;
}

// The totals of graphics mode: every boundary adds its border width.
void add_graphics_totals(html_table *table)
{
    long long borders = 0, minimum = 0, maximum = 0;
    // Boundaries run from 0 to columns inclusive, so the outer borders are counted as well.
    for (int c = 0; c <= table->columns; c++) borders += gr_column_border(table, c, nullptr, nullptr);
    for (int c = 0; c < table->columns; c++) {
        int requested = requested_width(table, c);
        minimum += table->column_minimum[c];
        maximum += table->column_maximum[c] + (requested > table->column_maximum[c] ? requested : 0);
    }
    table->minimum_total = int(std::min(minimum + borders, GR_TABLE_PIXEL_LIMIT));
    table->maximum_total = int(std::min(maximum + borders, GR_TABLE_PIXEL_LIMIT));
}

}  // namespace

// Fills column_minimum, column_maximum and the two totals from the cells' own needs.
// column_minimum and column_maximum must be allocated with an entry per column. It may be called
// again after cellpadding has changed, and it starts over each time.
void measure_table_columns(html_table *table, int first_link_number)
{
    int link_number = first_link_number;
    // The order in which cells are visited decides how links are numbered, and the table_order
    // option picks it. Each cell keeps its first number, so that later formatting gives its links
    // the same numbers again.
    for (table_cell *cell : table_cells(table, current_format_options->table_order)) {
        cell->first_link_number = link_number;
        measure_table_cell(cell->start, cell->end, table->cellpadding, 0, 0, &cell->minimum_width,
                           &cell->maximum_width, link_number, &link_number,
                           table->graphics_part ? cell->background_text : nullptr);
    }
    table->link_number = link_number;
    int columns = table->columns;
    std::fill(table->column_minimum, table->column_minimum + columns, 0);
    std::fill(table->column_maximum, table->column_maximum + columns, 0);
    for (table_cell *cell : cells_by_span(table, false)) {
        int c = cell->origin_column, s = cell->colspan;
        if (c + s > columns) continue;
        // The gaps inside the cell are width it gets anyway: a cell that needs 20 and spans 3
        // columns with two gaps asks its columns for 18.
        int k = inner_column_gaps(table, *cell);
        // The maxima collected so far act as limits, so the minimum grows first in columns whose
        // content could use the room. The order by span matters here, since a wide cell relies on
        // the maxima of the narrower ones.
        spread_extra_width(table->column_minimum + c, s, cell->minimum_width - k, table->column_maximum + c);
        spread_extra_width(table->column_maximum + c, s, cell->maximum_width - k, nullptr);
        // Spreading may push a minimum above its column's maximum; the maximum is raised to match,
        // because the spreading stages take it for the upper bound.
        for (int i = c; i < c + s; i++)
            table->column_maximum[i] = std::max(table->column_maximum[i], table->column_minimum[i]);
    }
    if (table->graphics_part) {
        add_graphics_totals(table);
        return;
    }
    long minimum = 0, maximum = 0;
    for (int c = 0; c < columns; c++) {
        // Boundary 0 answers -1 and adds nothing, so this counts the inner gaps; the outer frame
        // follows below.
        int gap = text_column_gap(table, c) >= 0;
        int requested = requested_width(table, c);
        minimum += table->column_minimum[c] + gap;
        maximum += table->column_maximum[c] + gap + (requested > table->column_maximum[c] ? requested : 0);
    }
    if (table->border) {
        // Bits 4 and 8 of frame are the left and right side, one character column each.
        int frames = (table->frame & 4 ? 1 : 0) + (table->frame & 8 ? 1 : 0);
        minimum += frames;
        maximum += frames;
    }
    // Capped well below INT_MAX, so that margins can be added to the totals later.
    table->minimum_total = int(std::min<long>(minimum, INT_MAX / 4));
    table->maximum_total = int(std::min<long>(maximum, INT_MAX / 4));
}

namespace {

// The weight and limit of column c in a stage of spreading; weight 0 leaves it out.
void stage_share(const html_table *table, int stage, int c, int largest_maximum, int *weight, int *limit)
{
    // The stages run from modest to generous: 0 serves absolute wishes up to the content's
    // maximum, 1 relative ones by their factor, 2 columns without a wish, 3 whatever is still
    // below its maximum, 4 absolute wishes in full, 5 columns that have no absolute wish, and 6
    // all columns alike.
    int width = table->column_width[c], maximum = table->column_maximum[c];
    int requested = requested_width(table, c);
    bool absolute = requested >= 0, relative = requested < -1;
    *weight = 0;
    *limit = NO_LIMIT;
    switch (stage) {
    case 0:
        if (absolute && width < requested) {
            *weight = 1;
            *limit = std::min(requested, maximum) - width;
        }
        break;
    case 1:
        // Undoes the encoding of relative widths: -5 stands for 3* and gives weight 3. 0* would
        // give weight 0 and is left out.
        if (relative && -requested - 2 >= 1) {
            *weight = -requested - 2;
            *limit = maximum - width;
        }
        break;
    case 2:
    case 3:
        // Wider content weighs more, but within bounds: with a largest maximum of 40, a column of
        // maximum 20 gets 20 * 10 / 40 + 5 = 10 and the widest 15 in text mode. The fixed part
        // keeps narrow columns from being starved; in graphics mode it is larger, which evens the
        // shares out further.
        if ((stage == 3 || requested == -1) && width < maximum) {
            *weight = largest_maximum ? int(long(maximum) * 10 / largest_maximum) + (table->graphics_part ? 35 : 5)
                                      : 1;
            *limit = maximum - width;
        }
        break;
    case 4:
        if (absolute) {
            *weight = 1;
            *limit = requested - width;
        }
        break;
    case 5:
        if (!absolute) *weight = relative ? -requested - 2 : 1;
        break;
    case 6:
        *weight = 1;
        break;
    }
    // A column with no room left drops out. Once that holds for all of them, the stage's total is
    // 0 and spreading moves on.
    if (*limit <= 0) *weight = 0;
}

}  // namespace

// Divides width among the columns, starting from their minima. A width below minimum_total leaves
// the minima in place and sets real_width to 0, so lay_out_table raises the width to that total
// beforehand.
void spread_table_width(html_table *table, int width)
{
    int columns = table->columns;
    if (!columns || width < table->minimum_total) {
        table->real_width = 0;
        if (columns) std::copy(table->column_minimum, table->column_minimum + columns, table->column_width);
        return;
    }
    std::copy(table->column_minimum, table->column_minimum + columns, table->column_width);
    table->real_width = width;
    // minimum_total includes gaps and frame, so what is left over is for the columns alone.
    long extra = long(width) - table->minimum_total;
    int largest_maximum = *std::max_element(table->column_maximum, table->column_maximum + columns);
    auto count = static_cast<size_t>(columns);
    std::vector<int> weights(count), limits(count), order;
    std::vector<long> shares(count);
    // A stage is repeated until no column takes part in it. This comes to an end because each
    // column that takes part has a share of at least 1, so extra falls in every round, and stage 6
    // has neither limit nor condition and uses up the rest.
    for (int stage = 0; stage <= 6 && extra > 0;) {
        long total = 0;
        for (int c = 0; c < columns; c++) {
            stage_share(table, stage, c, largest_maximum, &weights[size_t(c)], &limits[size_t(c)]);
            total += weights[size_t(c)];
        }
        if (!total) {
            stage++;
            continue;
        }
        order.clear();
        for (int c = 0; c < columns; c++) {
            if (!weights[size_t(c)]) continue;
            // Rounding down may leave a remainder for another round: 10 extra at weights 1 and 3
            // gives 2 and 7, and the last 1 goes out in the next round. At least 1 is given, or a
            // small remainder would never be used up.
            long share = std::max(1L, weights[size_t(c)] * extra / total);
            shares[size_t(c)] = std::min<long>(share, limits[size_t(c)]);
            order.push_back(c);
        }
        // Because shares are raised to 1, together they can exceed what is left. With the largest
        // first, it is the smallest ones that go without.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return shares[size_t(a)] > shares[size_t(b)]; });
        for (int c : order) {
            long share = shares[size_t(c)];
            table->column_width[c] += int(share);
            extra -= share;
            if (extra < 0) {
                // extra is negative here, so adding it takes back what was given too much.
                table->column_width[c] += int(extra);
                extra = 0;
            }
            if (!extra) break;
        }
    }
}

namespace {

// Measures every cell at the width of its columns and narrows columns whose cells use
// less, giving what is saved to the widest column; the old widths stay when the cells'
// needs do not fit.
void tighten_columns(html_table *table)
{
    int columns = table->columns;
    std::vector<table_cell *> cells = cells_by_span(table, false);
    for (table_cell *cell : cells) {
        // Returning at this point leaves the widths from spread_table_width as they were.
        if (cell->origin_column + cell->colspan > columns) return;
        int width = spanned_width(table, *cell, table->column_width);
        int used = 0;
        measure_table_cell(cell->start, cell->end, table->cellpadding, width, 1, &used, nullptr,
                           cell->first_link_number, nullptr, nullptr);
        cell->used_width = std::min(used, width);
    }
    std::vector<int> fresh(size_t(columns), 0);
    for (table_cell *cell : cells) {
        int c = cell->origin_column;
        // The same spreading as for the minima, but with the widths the cells really use at their
        // present columns.
        spread_extra_width(&fresh[size_t(c)], cell->colspan, cell->used_width - inner_column_gaps(table, *cell),
                           table->column_maximum + c);
    }
    long old_sum = 0, new_sum = 0;
    for (int c = 0; c < columns; c++) {
        old_sum += table->column_width[c];
        new_sum += fresh[size_t(c)];
    }
    // The new widths are taken just when they need no more than the old ones together.
    if (new_sum > old_sum) return;
    int widest = int(std::max_element(table->column_maximum, table->column_maximum + columns) - table->column_maximum);
    // The saving goes to the column with the largest maximum, so the table's width stays the same:
    // widths 30 and 20 with uses of 18 and 20 become 18 and 32 if the second column has the larger
    // maximum and it allows 32.
    fresh[size_t(widest)] += int(old_sum - new_sum);
    if (fresh[size_t(widest)] > table->column_maximum[widest]) return;
    std::copy(fresh.begin(), fresh.end(), table->column_width);
}

// Row heights from the cells' heights at their widths, and the table's height.
void measure_heights(html_table *table)
{
    // Needs the final column widths, because a cell's height depends on where its lines break.
    // Sorting by rowspan lets cells of one row set the heights before taller cells add what is
    // still missing.
    std::vector<table_cell *> cells = cells_by_span(table, true);
    for (table_cell *cell : cells) {
        int width = spanned_width(table, *cell, table->column_width);
        // The cell's own padding, width and first link number are used as in place_table_cells, so
        // that the height measured here matches what is written there.
        text_format_part *part = format_html_part(cell->start, cell->end, cell->alignment, table->cellpadding,
                                                  width, nullptr, 2, 2, nullptr, cell->first_link_number);
        cell->measured_height = part->y;
        free_text_format_part(part);
    }
    std::fill(table->row_heights, table->row_heights + table->rows, 0);
    for (table_cell *cell : cells)
        spread_extra_width(table->row_heights + cell->origin_row, cell->rowspan,
                           cell->measured_height - inner_row_gaps(table, *cell), nullptr);
    long height = 0;
    for (int r = 0; r < table->rows; r++) height += table->row_heights[r] + (text_row_gap(table, r) >= 0);
    // Bits 1 and 2 of frame are the top and bottom side, one line each.
    if (table->border) height += (table->frame & 1 ? 1 : 0) + (table->frame & 2 ? 1 : 0);
    table->real_height = int(std::min<long>(height, INT_MAX / 4));
}

// Where each column and row starts, with a border's left and top frame before the first.
std::vector<int> column_starts(const html_table *table, int x)
{
    // One entry more than there are columns; the last holds the position behind the final column.
    // For x 0, a left frame, widths 5 and 7 and a gap between them, the entries are 1, 7 and 14.
    // draw_table_frames walks the same distances, and both must agree or lines would run through
    // text.
    std::vector<int> starts(size_t(table->columns) + 1);
    int at = x + (table->border && (table->frame & 4) ? 1 : 0);
    for (int c = 0; c < table->columns; c++) {
        starts[size_t(c)] = at;
        at += table->column_width[c] + (c + 1 < table->columns && text_column_gap(table, c + 1) >= 0 ? 1 : 0);
    }
    starts[size_t(table->columns)] = at;
    return starts;
}

std::vector<int> row_starts(const html_table *table, int y)
{
    // The same for rows, with the top frame and the gaps that text_row_gap reports.
    std::vector<int> starts(size_t(table->rows) + 1);
    int at = y + (table->border && (table->frame & 1) ? 1 : 0);
    for (int r = 0; r < table->rows; r++) {
        starts[size_t(r)] = at;
        at += table->row_heights[r] + (r + 1 < table->rows && text_row_gap(table, r + 1) >= 0 ? 1 : 0);
    }
    starts[size_t(table->rows)] = at;
    return starts;
}

}  // namespace

// Writes the cells into the part's document with the table's corner at (x, y), relative to the
// part. The column widths and row heights must be final. Every slot first gets the position and
// size of its own column and row, after which each origin cell is given the size of its whole
// span.
void place_table_cells(html_table *table, int x, int y, int *y_after)
{
    text_format_part *part = table->part;
    std::vector<int> xs = column_starts(table, x), ys = row_starts(table, y);
    for (int c = 0; c < table->columns; c++)
        for (int r = 0; r < table->rows; r++) {
            table_cell &cell = slot(table, c, r);
            cell.x = xs[size_t(c)];
            cell.y = ys[size_t(r)];
            cell.width = table->column_width[c];
            cell.height = table->row_heights[r];
        }
    for (table_cell *cell : table_cells(table, true)) {
        int width = spanned_width(table, *cell, table->column_width);
        int height = spanned_height(table, *cell);
        cell->width = width;
        cell->height = height;
        // The entry holds the cell's background while its text is formatted, and is removed
        // afterwards so that the next cell starts from the table's state.
        html_stack_entry *entry = push_html_element();
        entry->protection = 1;
        entry->paragraph.background = cell->background;
        entry->background = cell->background;
        // With a height of 5 and 2 lines of text, middle gives an offset of 1 and bottom one of 3.
        // It is cut at 0 below, in case the text measured higher than its rows.
        int offset = cell->vertical_alignment == 0   ? 0
                     : cell->vertical_alignment == 1 ? (height - cell->measured_height) / 2
                                                     : height - cell->measured_height;
        offset = std::max(offset, 0);
        // Positions in the document are absolute, so the part's own origin is added to the cell's
        // place within the part.
        text_format_part *cell_part =
            format_html_part(cell->start, cell->end, cell->alignment, table->cellpadding, width, part->document,
                             part->xp + cell->x, part->yp + cell->y + offset, nullptr, cell->first_link_number);
        // Blank cells in the cell's background reach its right edge on every line it used.
        if (width > 0)
            for (int line = 0; line < cell_part->y; line++) {
                extend_document_lines(cell_part, line);
                extend_line_cells(cell_part, line, width - 1);
            }
        free_text_format_part(cell_part);
        kill_html_element(entry);
    }
    *y_after = y + table->real_height;
}

namespace {

// The frame matrices of a table, indexed as compute_frame_lines fills them.
struct frame_lines {
    // columns and rows must stay declared before the vectors: members are initialised in the order
    // of declaration, and the vectors take their sizes from these two.
    int columns;
    int rows;
    std::vector<signed char> v;
    std::vector<signed char> h;

    explicit frame_lines(const html_table *table)
        : columns(table->columns), rows(table->rows), v(size_t(columns + 1) * size_t(rows + 2)),
          h(size_t(rows + 1) * size_t(columns + 2))
    {
        compute_frame_lines(table, v.data(), h.data());
    }
    // The segment at column boundary c beside row i; -1 outside the table.
    int vertical(int c, int i) const { return v[size_t(c) * size_t(rows + 2) + size_t(i + 1)]; }
    // The segment at row boundary r over column j.
    int horizontal(int r, int j) const { return h[size_t(r) * size_t(columns + 2) + size_t(j + 1)]; }
};

// Whether a boundary takes up a character column, drawn or blank. The two outer ones depend on the
// border and the frame bits, the inner ones on the gap that was also used in measuring.
bool frame_column(const html_table *table, int c)
{
    if (c == 0) return table->border && (table->frame & 4);
    if (c == table->columns) return table->border && (table->frame & 8);
    return text_column_gap(table, c) >= 0;
}

bool drawn_row_boundary(const html_table *table, int r)
{
    if (r == 0) return table->border && (table->frame & 1);
    if (r == table->rows) return table->border && (table->frame & 2);
    return text_row_gap(table, r) >= 0;
}

// Segment values can be widths from graphics mode or negative marks for "no line"; the character
// tables need an index from 0 to 2.
int line_style(int value)
{
    return std::clamp(value, 0, 2);
}

}  // namespace

// Fills the segments that surround the cells. v needs (columns + 1) * (rows + 2) entries and h
// (rows + 1) * (columns + 2); the spare entries at both ends stay -1, so that a junction at the
// edge can look beyond the table. Negative means that nothing is drawn, 0 is a blank gap, and
// higher values are the spacing or border in that place.
void compute_frame_lines(const html_table *table, signed char *v, signed char *h)
{
    int columns = table->columns, rows = table->rows;
    size_t v_stride = size_t(rows + 2), h_stride = size_t(columns + 2);
    memset(v, -1, size_t(columns + 1) * v_stride);
    memset(h, -1, size_t(rows + 1) * h_stride);
    auto vertical = [&](int c, int i) -> signed char & { return v[size_t(c) * v_stride + size_t(i + 1)]; };
    auto horizontal = [&](int r, int j) -> signed char & { return h[size_t(r) * h_stride + size_t(j + 1)]; };
    // Kept within a signed char, where a larger value would turn negative and read as no line.
    auto spacing = static_cast<signed char>(std::min(table->cellspacing, 127));
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            const table_cell &cell = slot(table, c, r);
            if (!cell.used || cell.spanned) continue;
            int last_column = std::min(c + cell.colspan, columns), last_row = std::min(r + cell.rowspan, rows);
            // Horizontal segments belong to rules 1, 3 and 4, vertical ones below to 2, 3 and 4.
            // Setting just the outline of a cell leaves the boundaries inside its span at -1.
            if (table->rules != 0 && table->rules != 2)
                for (int j = c; j < last_column; j++) horizontal(r, j) = horizontal(last_row, j) = spacing;
            if (table->rules >= 2)
                for (int i = r; i < last_row; i++) vertical(c, i) = vertical(last_column, i) = spacing;
        }
    // With rules between groups, the outlines set above are blanked again except where a column
    // group or a row group starts.
    if (table->rules == 4) {
        for (int c = 1; c < columns; c++)
            if (!(c < table->column_record_count && table->column_records[c].group_start))
                for (int i = 0; i < rows; i++) vertical(c, i) = 0;
        for (int r = 1; r < rows; r++)
            if (!row_starts_group(table, r))
                for (int j = 0; j < columns; j++) horizontal(r, j) = 0;
    }
    // Graphics mode draws nothing inside a spanned cell.
    if (table->graphics_part)
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < columns; c++) {
                const table_cell &cell = slot(table, c, r);
                if (!cell.used || cell.spanned) continue;
                int last_column = std::min(c + cell.colspan, columns), last_row = std::min(r + cell.rowspan, rows);
                for (int b = c + 1; b < last_column; b++)
                    for (int i = r; i < last_row; i++) vertical(b, i) = -2;
                for (int b = r + 1; b < last_row; b++)
                    for (int j = c; j < last_column; j++) horizontal(b, j) = -2;
            }
    // The outer edges are set last, because the cells' outlines have already put the inner spacing
    // there.
    auto border = static_cast<signed char>(std::min(table->border, 127));
    for (int j = 0; j < columns; j++) {
        horizontal(0, j) = table->frame & 1 ? border : 0;
        horizontal(rows, j) = table->frame & 2 ? border : 0;
    }
    for (int i = 0; i < rows; i++) {
        vertical(0, i) = table->frame & 4 ? border : 0;
        vertical(columns, i) = table->frame & 8 ? border : 0;
    }
}

// Draws boundary by boundary from the top: the horizontal lines with their junctions, then the
// vertical lines beside the rows below. x and y must be those given to place_table_cells. Segments
// below 0 are not written, so that text of spanned cells in those places survives.
void draw_table_frames(const html_table *table, int x, int y)
{
    text_format_part *part = table->part;
    frame_lines lines(table);
    int line = y;
    for (int r = 0; r <= table->rows; r++) {
        if (drawn_row_boundary(table, r)) {
            int column = x;
            for (int c = 0; c <= table->columns; c++) {
                if (frame_column(table, c)) {
                    // The four arms that meet at this point. At the corners and edges some of them
                    // come from the spare entries and are -1, which counts as no line: four single
                    // arms give the index 1 + 3 + 9 + 27 = 40.
                    int up = lines.vertical(c, r - 1), down = lines.vertical(c, r);
                    int left = lines.horizontal(r, c - 1), right = lines.horizontal(r, c);
                    int code;
                    if (left < 0 && right < 0 && up < 0)
                        code = down < 0 ? 0 : table_junctions[27 * line_style(down)];
                    else
                        code = table_junctions[line_style(up) + 3 * line_style(right) + 9 * line_style(left) +
                                               27 * line_style(down)];
                    if (code) put_cell_at(part, column, line, code, FRAME_CELL_ATTRIBUTE);
                    // The position advances even when nothing was written, since the boundary
                    // takes up its column all the same.
                    column++;
                }
                if (c == table->columns) break;
                int style = lines.horizontal(r, c);
                if (style >= 0)
                    fill_cell_run(part, column, line, table->column_width[c], horizontal_line[line_style(style)],
                                  FRAME_CELL_ATTRIBUTE);
                column += table->column_width[c];
            }
            line++;
        }
        if (r == table->rows) break;
        int column = x;
        for (int c = 0; c <= table->columns; c++) {
            if (frame_column(table, c)) {
                int style = lines.vertical(c, r);
                if (style >= 0)
                    for (int i = 0; i < table->row_heights[r]; i++)
                        put_cell_at(part, column, line + i, vertical_line[line_style(style)], FRAME_CELL_ATTRIBUTE);
                column++;
            }
            if (c < table->columns) column += table->column_width[c];
        }
        // Takes line to the next row boundary, which has a line of its own just when
        // drawn_row_boundary says so.
        line += table->row_heights[r];
    }
}

namespace {

}  // namespace

void read_table_attributes(html_table *table, const char *attributes, const html_paragraph &paragraph,
                           int graphics)
{
    int border = get_number_attribute(attributes, "border");
    // Noted before border is replaced by a flag or by its line style.
    bool thick = border >= 3;
    // Without a number, the mere presence of border, rules or frame asks for a border of 1.
    if (border < 0)
        border = has_attribute(attributes, "border") || has_attribute(attributes, "rules") ||
                 has_attribute(attributes, "frame");
    int spacing = get_number_attribute(attributes, "cellspacing");
    if (spacing < 0) spacing = graphics ? 2 : 1;
    int padding = get_number_attribute(attributes, "cellpadding");
    if (graphics) {
        // Pixels, each kept at GR_TABLE_ATTRIBUTE_LIMIT so that sums stay far from overflow.
        border = std::min(border, GR_TABLE_ATTRIBUTE_LIMIT);
        spacing = std::min(spacing, GR_TABLE_ATTRIBUTE_LIMIT);
        padding = padding >= 0 ? std::min(padding, GR_TABLE_ATTRIBUTE_LIMIT) : 1;
        table->cellpadding = table->vertical_cellpadding = padding;
        if (border && spacing == 0) spacing = 1;
    } else if (padding >= 0) {
        // Pixels become characters: from 4 on there is padding beside the text, from 7 on a blank
        // line between rows as well. A cellpadding of 5 thus gives 1 and 0.
        table->cellpadding = padding >= 4;
        table->vertical_cellpadding = padding >= 7;
    } else {
        table->cellpadding = border ? 1 : 0;
        table->vertical_cellpadding = 0;
    }
    if (graphics) {
        // Pixel values as read above.
    } else if (!border) {
        // No border means no ruled lines: the gap functions draw a rule just when cellspacing is
        // not 0.
        spacing = 0;
    } else {
        // With a border the spacing must be at least 1, or the inner lines would vanish. In text
        // mode both values now serve as line styles: borders of 1 and 2 are drawn single, from 3
        // on double.
        if (spacing == 0) spacing = 1;
        border = thick ? 2 : 1;
        spacing = std::min(spacing, 2);
    }
    table->border = border;
    table->cellspacing = spacing;

    // Only centre and right are taken over from the paragraph; other alignments put the table at
    // the left. The table's own align attribute, read next, replaces this.
    table->alignment = paragraph.alignment == ALIGN_PARA_CENTER || paragraph.alignment == ALIGN_PARA_RIGHT
                           ? paragraph.alignment
                           : 0;
    static const char *const align_words[] = {"left", "center", "right", nullptr};
    static const int align_values[] = {0, 1, 2};
    int alignment = keyword_value(attributes, "align", align_words, align_values);
    if (alignment >= 0) table->alignment = alignment;

    // Bits 1, 2, 4 and 8 are the top, bottom, left and right side; all of them are set unless the
    // attribute says otherwise.
    table->frame = 15;
    if (char *frame = get_attribute_value(attributes, "frame")) {
        static const struct {
            const char *name;
            int bits;
        } frames[] = {{"void", 0}, {"above", 1}, {"below", 2}, {"hsides", 3}, {"vsides", 12},
                      {"lhs", 4},  {"rhs", 8},   {"box", 15},  {"border", 15}};
        for (const auto &entry : frames)
            if (!strcasecmp(frame, entry.name)) table->frame = entry.bits;
        mem_free(frame);
    }
    // A frame needs a border to be drawn with, so the attribute has no effect without one.
    if (!border) table->frame = 0;
    table->rules = border ? 3 : 0;
    static const char *const rule_words[] = {"none", "groups", "rows", "cols", "all", nullptr};
    static const int rule_values[] = {0, 4, 1, 2, 3};
    // 0 is none, 1 rows, 2 columns, 3 all and 4 groups; an unknown word keeps the default set
    // above.
    int rules = keyword_value(attributes, "rules", rule_words, rule_values);
    if (rules >= 0) table->rules = rules;
}

// The text is formatted above the table. A guard entry keeps its tags from closing
// elements outside the table.
void format_table_pieces(const table_piece *pieces, int count, put_text_fn put_text, line_break_fn line_break,
                         special_fn special, void *part)
{
    for (int i = 0; i < count; i++) {
        const char *start = pieces[i].start, *end = pieces[i].end;
        while (start < end && is_blank(*start)) start++;
        while (end > start && is_blank(end[-1])) end--;
        // Blank text, such as the line breaks between tags, is passed over without starting the
        // parser.
        if (start == end) continue;
        html_stack_entry *guard = push_html_element();
        guard->protection = 1;
        guard->name = nullptr;
        guard->name_length = 0;
        run_html_parser(start, end, put_text, line_break, special, part, nullptr);
        while (html_top_entry() != guard && html_top_entry()->protection != 2) kill_html_element(html_top_entry());
        // The guard is removed just when it is on top; it may have been popped in the loop's
        // course or lie below an entry of protection 2, where the loop stops.
        if (html_top_entry() == guard) kill_html_element(guard);
    }
}

namespace {

// The table's answer to a measurement of its part: minimum and maximum width.
void answer_width_bounds(html_table *table, const html_paragraph &paragraph)
{
    text_format_part *part = table->part;
    int margins = paragraph.left_margin + paragraph.right_margin;
    // A width that was really asked for caps the maximum; available room alone does not. The line
    // after it keeps the maximum from falling below the minimum.
    if (!table->width_is_available && table->width < table->maximum_total) table->maximum_total = table->width;
    table->maximum_total = std::max(table->maximum_total, table->minimum_total);
    // The part may hold other content, so its values are raised and not replaced. Totals of 10 and
    // 80 with an explicit width of 40 and margins of 4 ask for at least 14 and 44.
    part->xmax = std::max(part->xmax, table->maximum_total + margins);
    part->x = std::max(part->x, table->minimum_total + margins);
}

int table_x_offset(const html_table *table, const html_paragraph &paragraph)
{
    int offset;
    switch (table->alignment) {
    case 1:
        // Centres between the margins: with a paragraph of 80, margins of 5 and 3 and a table of
        // 40 the offset is (5 + 80 - 3 - 40) / 2 = 21.
        offset = (paragraph.left_margin + paragraph.width - paragraph.right_margin - table->real_width) / 2;
        break;
    case 2:
        offset = paragraph.width - paragraph.right_margin - table->real_width;
        break;
    default:
        offset = paragraph.left_margin;
        break;
    }
    // A table that would stick out at the right moves into the left margin, but not beyond column
    // 0.
    if (offset + table->real_width > paragraph.width) offset = paragraph.width - table->real_width;
    return std::max(offset, 0);
}

// Writes the table into the part's document at its current line, closing the part's
// format node before the table and opening a new one after it.
void write_table(html_table *table, const html_paragraph &paragraph)
{
    text_format_part *part = table->part;
    formatted_document *document = part->document;
    auto *node = list_item<format_node>(document->nodes.next);
    // The node covers the text above the table, so its height ends at the line where the table
    // begins.
    node->height = part->yp + part->cy - node->y;
    int x = table_x_offset(table, paragraph);
    int y_after;
    // Cells are written before the frames, and both get the same origin, on which their agreement
    // rests.
    place_table_cells(table, x, part->cy, &y_after);
    draw_table_frames(table, x, part->cy);
    auto *next = static_cast<format_node *>(alloc_zeroed(sizeof(format_node)));
    next->x = node->x;
    next->width = node->width;
    next->y = part->yp + y_after;
    // The new node goes to the front of the list, where the current node is looked up; it starts
    // just below the table, where the text that follows continues.
    list_add_first(document->nodes, &next->link);
    part->cy = y_after;
}

// Lays out a parsed table in its part: measures, answers a measurement or writes it.
void lay_out_table(html_table *table, const html_paragraph &paragraph)
{
    text_format_part *part = table->part;
    // A table without cells takes no room and draws no frame.
    if (!table->columns) return;
    int columns = table->columns;
    table->column_minimum = new_column_array(columns);
    table->column_maximum = new_column_array(columns);
    table->column_width = new_column_array(columns);
    measure_table_columns(table, part->link_number);
    // Without a document, xp tells which measurement is wanted. For 0 the column bounds are
    // enough, and the costlier steps below are left out.
    if (!part->document && part->xp == 0) {
        answer_width_bounds(table, paragraph);
        return;
    }
    // A table that is too wide is measured again without padding. That can make it wider, since
    // unpadded cells get a blank column between them, so the padding comes back when the new
    // minimum is larger.
    if (table->width < table->minimum_total && table->cellpadding) {
        int padded_minimum = table->minimum_total;
        table->cellpadding = 0;
        measure_table_columns(table, part->link_number);
        if (table->minimum_total > padded_minimum) {
            table->cellpadding = 1;
            measure_table_columns(table, part->link_number);
        }
    }
    int width = table->width;
    // The table gets at least its minimum. It shrinks to its content's maximum only if the width
    // was just the room available; a width given by the attribute is kept.
    if (width <= table->minimum_total) width = table->minimum_total;
    else if (table->maximum_total < width && table->width_is_available) width = table->maximum_total;
    spread_table_width(table, width);
    int margins = paragraph.left_margin + paragraph.right_margin;
    if (!part->document && part->xp == 1) {
        // The margins count as long as they fit the paragraph, but the table's own width is
        // reported in full: 78 wide with margins of 4 in a paragraph of 80 gives 80.
        part->x = std::max(part->x, std::max(std::min(table->real_width + margins, paragraph.width), table->real_width));
        return;
    }
    // Heights follow from the line breaks at the final widths, so the columns are tightened first.
    tighten_columns(table);
    measure_heights(table);
    if (part->document) {
        write_table(table, paragraph);
    } else {
        part->x = std::max(part->x, table->real_width + margins);
        // When just the height is measured, the part moves down as if the table had been written.
        part->cy += table->real_height;
    }
}

}  // namespace

void layout_text_table(const char *attributes, const char *html, const char *end, const char **after,
                       void *data)
{
    auto *part = static_cast<text_format_part *>(data);
    // The callbacks in force are held in locals, as they are handed on to the parser that formats
    // the text pieces.
    put_text_fn put_text = parser_put_text;
    line_break_fn line_break = parser_line_break;
    special_fn special = parser_special;
    // Counts the tables being laid out inside one another, since a cell's text may hold further
    // tables; the matching decrement is at the end.
    table_depth++;
    // A copy, because entries are pushed and removed below while the table still needs the
    // paragraph it stands in.
    const html_paragraph paragraph = html_top_entry()->paragraph;
    html_color background = paragraph.background;
    get_bgcolor_attribute(attributes, &background);

    // 0 just for the measurement of minimum and maximum width; in the other cases the paragraph
    // has a real width to work with.
    int width_mode = part->document || part->xp != 0 ? 1 : 0;
    int width = get_length_attribute(attributes, "width", width_mode);
    table_piece *pieces;
    int piece_count;
    html_table *table = parse_html_table(html, end, after, &background, width_mode, &pieces, &piece_count);
    table->part = part;
    read_table_attributes(table, attributes, paragraph, 0);
    table->width = width;
    if (width < 0) {
        // Without a usable width attribute, the room between the margins is taken, and the flag
        // lets the table be narrower than that.
        table->width = std::max(0, paragraph.width - (paragraph.left_margin + paragraph.right_margin));
        table->width_is_available = 1;
    }
    format_table_pieces(pieces, piece_count, put_text, line_break, special, part);
    mem_free(pieces);

    // The cells start left-aligned whatever the paragraph around the table uses. The entry stays
    // on the stack during the whole layout, while paragraph still holds the outer alignment for
    // placing the table.
    html_stack_entry *cells_entry = push_html_element();
    cells_entry->protection = 1;
    cells_entry->paragraph.alignment = ALIGN_PARA_LEFT;
    // The string belongs to the table from here on and is freed with it.
    table->border_color = get_attribute_value(attributes, "bordercolor");

    lay_out_table(table, paragraph);

    part->link_number = table->link_number;
    part->y = std::max(part->y, part->cy);
    free_html_table(table);
    kill_html_element(cells_entry);
    // The measurements of nested cells are good for this table only.
    if (--table_depth == 0) free_text_part_cache();
}
