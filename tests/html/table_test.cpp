// Table layout in text mode: worked-out pages (frames, padding, spans, column records,
// width spreading), the parser's grid and its limits, and hostile pages through the
// format-rows program.
#include "html/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/text_format.h"
#include "net/cache.h"
#include "tests/support/run_program.h"

namespace {

// Looked up once, before the tests run. page_options uses it both as assumed and as output
// codepage, so a page's characters stay single bytes and table_rows can append a cell with a plain
// char cast.
const int latin1 = codepage_by_name("ISO-8859-1");

format_options page_options(int width)
{
    // Value-initialised, so options not set below, the margin among them, start at zero; the
    // expected rows count their columns from the left edge of the page.
    format_options o{};
    o.width = width;
    o.height = 25;
    o.tables = 1;
    o.output_codepage = latin1;
    o.assumed_codepage = latin1;
    o.text_color = {191, 191, 191, 0};
    o.link_color = {255, 255, 255, 0};
    return o;
}

// The box-drawing characters 179 to 218 of the terminal's line-drawing set.
const char *const box_characters[] = {
    "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞",
    "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌",
};

// The rows of html formatted at width without margin; frame cells as box drawing, and
// a frame cell that is not one of them as '?'.
std::string table_rows(std::string_view html, int width = 40)
{
    format_options options = page_options(width);
    cache_entry entry{};
    // The cast only satisfies the type of the field. The URL is a literal, so nothing may write to
    // it or free it.
    entry.url = const_cast<char *>("http://example.test/t.html");
    formatted_document *document = new_formatted_document(&options);
    format_html_document(&entry, html.data(), html.data() + html.size(), document, 0);
    std::string out;
    for (int y = 0; y < document->height; y++) {
        const text_line &line = document->lines[y];
        // A row goes no further than its stored cells. The trailing blanks in expected rows such
        // as " a  b " are therefore real padding cells, and a short row such as "y" has none.
        for (int x = 0; x < line.cell_count; x++) {
            const screen_cell &cell = line.cells[x];
            if (!(cell.attribute & ATTR_FRAME)) out += char(cell.character == NBSP_MARKER ? ' ' : cell.character);
            else if (cell.character == ' ') out += ' ';
            else if (cell.character >= 179 && cell.character <= 218) out += box_characters[cell.character - 179];
            else out += '?';
        }
        out += '\n';
    }
    free_formatted_document(document);
    return out;
}

// One page with its expected text. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct page_case {
    const char *name;
    const char *html;
    // Page width in columns. It matters where a table is centred or squeezed: at 8 the first
    // column of the narrow case breaks into three lines and the padding goes.
    int width;
    // Rows from top to bottom, each ended by a newline, the last one too, with frames in UTF-8 as
    // table_rows writes them.
    const char *rows;
};

// Each worked out by hand: cell minimum and maximum widths with the padding as margin,
// column bounds span by span, the totals, the stages of spreading, then placement.
const page_case page_cases[] = {
    {"BorderFramesEachCell", "<table border=1><tr><td>a</td><td>bb</td></tr></table>", 40,
     "┌───┬────┐\n"
     "│ a │ bb │\n"
     "└───┴────┘\n"},
    {"BorderWithoutValueIsSingle", "<table border><tr><td>a<td>b</table>", 40,
     "┌───┬───┐\n"
     "│ a │ b │\n"
     "└───┴───┘\n"},
    {"ThickBorderIsDoubleOutside", "<table border=5><tr><td>a<td>b</table>", 40,
     "╔═══╤═══╗\n"
     "║ a │ b ║\n"
     "╚═══╧═══╝\n"},
    {"CellspacingTwoRulesDouble", "<table border cellspacing=9><tr><td>a<td>b</table>", 40,
     "┌───╥───┐\n"
     "│ a ║ b │\n"
     "└───╨───┘\n"},
    {"BorderZeroWithRulesHasNone", "<table border=0 rules=all><tr><td>a<td>b<tr><td>c<td>d</table>", 40,
     "a b\n"
     "c d\n"},
    {"RulesAloneGiveABorder", "<table rules=rows><tr><td>a<td>b<tr><td>c<td>d</table>", 40,
     "┌──────┐\n"
     "│ a  b │\n"
     "├──────┤\n"
     "│ c  d │\n"
     "└──────┘\n"},
    {"CellpaddingThreeIsNone", "<table cellpadding=3><tr><td>a<td>b</table>", 40, "a b\n"},
    {"CellpaddingFourIsAColumn", "<table cellpadding=4><tr><td>a<td>b<tr><td>c<td>d</table>", 40,
     " a  b \n"
     " c  d \n"},
    {"CellpaddingSevenIsALineToo", "<table cellpadding=7><tr><td>a<td>b<tr><td>c<td>d</table>", 40,
     " a  b \n"
     "\n"
     " c  d \n"},
    {"FrameAboveOnly", "<table border frame=above rules=none><tr><td>a<td>b</table>", 40,
     "──────\n"
     " a  b \n"},
    {"ColspanCellReachesAcross", "<table border><tr><td colspan=2>wide cell<tr><td>a<td>b</table>", 40,
     "┌───────────┐\n"
     "│ wide cell │\n"
     "├─────┬─────┤\n"
     "│ a   │ b   │\n"
     "└─────┴─────┘\n"},
    {"RowspanCellAndTheCellsBeside", "<table border><tr><td rowspan=2>A<td>b<tr><td>c</table>", 40,
     "┌───┬───┐\n"
     "│   │ b │\n"
     "│ A ├───┤\n"
     "│   │ c │\n"
     "└───┴───┘\n"},
    {"ThLooksLikeTd", "<table border><tr><th>a<td>b</table>", 40,
     "┌───┬───┐\n"
     "│ a │ b │\n"
     "└───┴───┘\n"},
    {"WidthAboveContentSpreadsEvenly", "<table border width=140><tr><td>a<td>b</table>", 40,
     "┌─────────┬────────┐\n"
     "│ a       │ b      │\n"
     "└─────────┴────────┘\n"},
    {"NarrowerThanMinimumDropsPadding", "<table border><tr><td>one two three<td>x</table>", 8,
     "┌─────┬─┐\n"
     "│one  │ │\n"
     "│two  │x│\n"
     "│three│ │\n"
     "└─────┴─┘\n"},
    {"RulesGroupsOnlyAtTheGroupBoundary",
     "<table border rules=groups><colgroup span=2><colgroup><tr><td>a<td>b<td>c</table>", 40,
     "┌──────┬───┐\n"
     "│ a  b │ c │\n"
     "└──────┴───┘\n"},
    {"RulesGroupsBetweenRowGroups",
     "<table border rules=groups><thead><tr><td>h<tbody><tr><td>a<tr><td>b</table>", 40,
     "┌───┐\n"
     "│ h │\n"
     "├───┤\n"
     "│ a │\n"
     "│ b │\n"
     "└───┘\n"},
    {"ColgroupAlignsItsColumnsOnly",
     "<table><colgroup span=2 align=right><tr><td>a<td>b<td>c<tr><td>xxx<td>yyy<td>zzz</table>", 40,
     "  a   b c  \n"
     "xxx yyy zzz\n"},
    {"CaptionAboveTheTable", "<table border><caption>Title</caption><tr><td>x</table>", 11,
     "   Title\n"
     "┌───┐\n"
     "│ x │\n"
     "└───┘\n"},
    {"CenteredTable", "<table border align=center><tr><td>x</table>", 11,
     "   ┌───┐\n"
     "   │ x │\n"
     "   └───┘\n"},
    {"CellCoveredByAToTheEndSpanIsDropped",
     "<table><tr><td>x<td rowspan=2 colspan=0>S<tr><td>y<td>dropped</table>", 40,
     "x S\n"
     "y\n"},
    {"ColspanZeroReachesTheLastColumn", "<table border><tr><td colspan=0>z<tr><td>a<td>b<td>c</table>", 40,
     "┌───────────┐\n"
     "│ z         │\n"
     "├───┬───┬───┤\n"
     "│ a │ b │ c │\n"
     "└───┴───┴───┘\n"},
    {"NestedTable", "<table border><tr><td><table border><tr><td>in</table><td>out</table>", 40,
     "┌────────┬─────┐\n"
     "│ ┌────┐ │     │\n"
     "│ │ in │ │ out │\n"
     "│ └────┘ │     │\n"
     "└────────┴─────┘\n"},
    {"EmptyTablesTakeNoRoom", "a<table border></table>b<table border><tr></table>c<table border><tr><td></table>d",
     40,
     "a\n"
     "\n"
     "b\n"
     "\n"
     "c\n"
     "\n"
     "┌┐\n"
     "└┘\n"
     "d\n"},
    {"TextAroundTheTable", "before<table border><tr><td>x</table>after", 40,
     "before\n"
     "\n"
     "┌───┐\n"
     "│ x │\n"
     "└───┘\n"
     "after\n"},
};

class TablePage : public ::testing::TestWithParam<page_case> {};

TEST_P(TablePage, RowsAsWorkedOut)
{
    EXPECT_EQ(table_rows(GetParam().html, GetParam().width), GetParam().rows);
    // The depth is a global that outlives the document. Checking it after each page catches a
    // count left raised here, before it can affect the page formatted next.
    EXPECT_EQ(table_depth, 0);
}

// Without the name function the cases would be numbered; with it a failure reads
// Worked/TablePage.RowsAsWorkedOut/NestedTable.
INSTANTIATE_TEST_SUITE_P(Worked, TablePage, ::testing::ValuesIn(page_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A cell's background reaches the right edge of its columns on every line it used.
TEST(TableLayout, ColspanBackgroundReachesItsRightEdge)
{
    format_options options = page_options(40);
    options.colour_mode = 2;
    cache_entry entry{};
    entry.url = const_cast<char *>("http://example.test/t.html");
    formatted_document *document = new_formatted_document(&options);
    // The second row sets the width: 4 columns, 1 between and 4 more make 9. The first row's text
    // fills one column, so its other 8 cells exist only if the background is painted across the
    // span.
    const char html[] = "<table><tr><td bgcolor=#0000ff colspan=2>w<tr><td>aaaa<td>bbbb</table>";
    format_html_document(&entry, html, html + strlen(html), document, 0);
    ASSERT_GE(document->height, 1);
    const text_line &line = document->lines[0];
    // Stops the test here on a shorter line, since the loop below reads cells 0 to 8 without
    // looking at the count.
    ASSERT_EQ(line.cell_count, 9);
    // Bits 3 to 5 of the attribute hold the background, and 4 is blue in the terminal's colour
    // order.
    for (int x = 0; x < 9; x++) EXPECT_EQ((line.cells[x].attribute >> 3) & 7, 4) << x;
    free_formatted_document(document);
}

// The part's node ends above the table, each cell has its own, and a new node continues
// the part below the table.
TEST(TableLayout, FormatNodesAroundTheTable)
{
    format_options options = page_options(40);
    cache_entry entry{};
    entry.url = const_cast<char *>("http://example.test/t.html");
    formatted_document *document = new_formatted_document(&options);
    const char html[] = "before<table border><tr><td>x<td>y</table>after";
    format_html_document(&entry, html, html + strlen(html), document, 0);
    std::vector<format_node *> nodes;
    // Walking from the tail gives page order: the part above, the cells x and y, then the part
    // below. Walking from the head would reverse the indices used below.
    for (list_link *l = document->nodes.prev; l != &document->nodes; l = l->prev)
        nodes.push_back(list_item<format_node>(l));
    // Must be an ASSERT, because the checks below index the vector up to 3.
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0]->y, 0);
    // Row 0 is "before" and row 1 the blank line ahead of the table. The frame takes rows 2 and 4
    // with the cells on row 3, so the part below starts at row 5.
    EXPECT_EQ(nodes[0]->height, 2);
    EXPECT_EQ(nodes[1]->x, 1);
    EXPECT_EQ(nodes[1]->y, 3);
    // The letter with a padding column on each side. The cell starts at 1, behind the left frame,
    // and takes 1 to 3; the frame between is at 4, so the next cell starts at 5.
    EXPECT_EQ(nodes[1]->width, 3);
    EXPECT_EQ(nodes[2]->x, 5);
    EXPECT_EQ(nodes[3]->x, nodes[0]->x);
    EXPECT_EQ(nodes[3]->y, 5);
    EXPECT_EQ(nodes[3]->height, 1);
    free_formatted_document(document);
}

// The element stack and current options a table needs outside a formatting.
struct table_environment {
    format_options options = page_options(80);
    // Initialised before the constructor's body runs, so it holds the previous options and not the
    // pointer set there.
    const format_options *saved = current_format_options;
    html_stack_entry root{};
    table_environment()
    {
        // Points into this object, so the environment must stay in place and outlive the calls
        // that read the options. The tests declare it ahead of any parsed_table, which is then
        // destroyed first.
        current_format_options = &options;
        root.font_size = 3;
        // Percentage widths are taken from the space available: 50% gives 40 in
        // ColumnWidthsAndAlignments.
        root.paragraph.width = 80;
        root.protection = 1;
        // The front of the list is the top of the stack, so this entry is the one html_top_entry
        // answers while a table is parsed.
        list_add_first(html_stack, &root.link);
    }
    ~table_environment()
    {
        // Unlinked, not killed: root is a member of this object and not an entry made by
        // push_html_element.
        list_unlink(&root.link);
        current_format_options = saved;
    }
};

// Parses the content behind a TABLE tag and owns the results. The cells, the pieces and the end
// position point into the given text, so that text must outlive the object; a literal does, a
// std::string has to be declared first.
struct parsed_table {
    html_table *table;
    // Stretches of the table's content that belong to no cell, such as a caption with its tags;
    // allocated apart from the table.
    table_piece *pieces;
    int piece_count;
    // Where parsing stopped: just behind the closing tag when there is one.
    const char *after;
    explicit parsed_table(std::string_view html)
    {
        html_color background{};
        table = parse_html_table(html.data(), html.data() + html.size(), &after, &background, 1, &pieces,
                                 &piece_count);
    }
    ~parsed_table()
    {
        free_html_table(table);
        mem_free(pieces);
    }
    const table_cell &at(int column, int row) const
    {
        // Rows are column_capacity apart, not columns apart, since the grid may have spare
        // columns. With a capacity of 8, at(1, 2) is cells[17]. The product is taken as long, and
        // neither index is checked against the grid.
        return table->cells[long(row) * table->column_capacity + column];
    }
};

TEST(TableParse, SpansAndTheirLimits)
{
    table_environment environment;
    {
        // COLSPAN=200 ROWSPAN=600 passes the product limit: to the end both ways, so
        // the next row's cell finds no room.
        parsed_table t("<tr><td>a<td>b<td>c<tr><td colspan=200 rowspan=600>big<tr><td>d</table>after");
        // The first row alone sets the 3 columns; the oversized span adds none. From row 1 of 3, a
        // span to the end covers 2 rows, which gives the rowspan of 2 below.
        EXPECT_EQ(t.table->columns, 3);
        EXPECT_EQ(t.table->rows, 3);
        const table_cell &big = t.at(0, 1);
        EXPECT_EQ(big.colspan, 3);
        EXPECT_EQ(big.rowspan, 2);
        EXPECT_TRUE(t.at(0, 2).spanned);
        EXPECT_STREQ(t.after, "after");
    }
    {
        // Spans above the span limit reach the end too.
        parsed_table t("<tr><td colspan=5000>x<tr><td>a<td>b</table>");
        // The second row makes the table 2 columns wide after this cell was read, so a span to the
        // end must be settled by the final column count.
        EXPECT_EQ(t.at(0, 0).colspan, 2);
    }
    {
        // A cell that would overlap a rowspan from above is cut at it.
        parsed_table t("<tr><td>a<td rowspan=2>B<tr><td colspan=3>C</table>");
        EXPECT_EQ(t.at(0, 1).colspan, 1);
        EXPECT_TRUE(t.at(1, 1).spanned);
        // A covered place refers back to the cell that covers it: B, which starts in row 0.
        EXPECT_EQ(t.at(1, 1).origin_row, 0);
    }
    {
        // The grid stops at its limit: the cells past it are dropped, nothing ends.
        std::string html = "<tr>";
        // 3000 columns by 201 rows would make 603000 places. The first row must fit whole, while
        // the later rows may be cut.
        for (int i = 0; i < 3000; i++) html += "<td>c";
        for (int i = 0; i < 200; i++) html += "<tr><td>r";
        parsed_table t(html);
        EXPECT_EQ(t.table->columns, 3000);
        EXPECT_LE(long(t.table->columns) * t.table->rows, TABLE_GRID_LIMIT);
        // The allocated size must keep to the limit as well, not just the part in use, because
        // growing with spare room could pass it.
        EXPECT_LE(long(t.table->column_capacity) * t.table->row_capacity, TABLE_GRID_LIMIT);
        EXPECT_EQ(t.piece_count, 0);
    }
}

TEST(TableParse, ColumnRecordsPiecesAndSkippedElements)
{
    table_environment environment;
    parsed_table t("<caption>cap</caption><colgroup span=2 align=right width=\"2*\"><col><col width=7>"
                   "</colgroup><colgroup span=1 valign=bottom><tr><td>a<script>x<td>y</script>"
                   "<td><table><tr><td>i</table>stray</table>");
    // The two COLs stand in for their group's span of 2 and are not added to it; the second
    // COLGROUP gives the third record.
    ASSERT_EQ(t.table->column_record_count, 3);
    EXPECT_EQ(t.table->column_records[0].group_start, 1);
    EXPECT_EQ(t.table->column_records[1].group_start, 0);
    // The COL's own width=7 makes one text column and overrides the group's "2*". The first COL
    // has no width and takes the group's, seen below as -4.
    EXPECT_EQ(t.table->column_records[1].width, 1);
    EXPECT_EQ(t.table->column_records[0].alignment, 2);
    EXPECT_EQ(t.table->column_records[2].vertical_alignment, 2);
    // Relative widths are stored as -2 minus the number: "*" is -2, "1*" is -3 and "2*" is -4. The
    // value -1 is left for no request.
    EXPECT_EQ(t.table->requested_widths[0], -4);
    EXPECT_EQ(t.table->requested_widths[1], 1);
    // The SCRIPT's TD and the nested table's cells are no cells of this table.
    EXPECT_EQ(t.table->columns, 2);
    // The cell has no ALIGN of its own and takes the 2, right, from its column's record.
    EXPECT_EQ(t.at(0, 0).alignment, 2);
    ASSERT_EQ(t.piece_count, 1);
    EXPECT_EQ(std::string(t.pieces[0].start, t.pieces[0].end), "<caption>cap</caption>");
    // The nested closing tag must not end the outer table, so the text after it still belongs to
    // the second cell. The end pointer is one past the last character.
    EXPECT_EQ(std::string(t.at(1, 0).start, t.at(1, 0).end), "<table><tr><td>i</table>stray");
}

TEST(TableParse, ColumnWidthsAndAlignments)
{
    table_environment environment;
    struct width_case {
        // The tag's text from its first attribute through the closing '>'.
        const char *attributes;
        int result;
        int value;
    };
    static const width_case widths[] = {
        {"width=\"2*\">", 0, -4}, {"width=*>", 0, -2}, {"width=\"x*\">", -1, 99}, {"width=\"10000*\">", -1, 99},
        {"width=70>", 0, 10},     {"width=50%>", 0, 40}, {">", -1, 99},
    };
    for (const auto &c : widths) {
        // Set anew for each case, so the 99 expected with a result of -1 proves that a refused
        // width leaves the caller's value alone.
        int value = 99;
        EXPECT_EQ(parse_column_width(c.attributes, &value, 1), c.result) << c.attributes;
        EXPECT_EQ(value, c.value) << c.attributes;
    }
    int value = -1;
    EXPECT_EQ(parse_cell_align("align=char>", &value), 0);
    // The same value that align=right gives: alignment on a character is treated as right
    // alignment.
    EXPECT_EQ(value, 2);
    EXPECT_EQ(parse_cell_valign("valign=baseline>", &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(parse_cell_valign("valign=sideways>", &value), -1);
}

TEST(TableParse, ColumnWidthsMerge)
{
    table_environment environment;
    parsed_table t("<tr><td>a</table>");
    html_table *table = t.table;
    set_column_width(table, 0, 10, 0);
    set_column_width(table, 0, 20, 0);
    // Two absolute requests for a column are averaged: (10 + 20) / 2 = 15.
    EXPECT_EQ(table->requested_widths[0], 15);
    set_column_width(table, 0, -4, 0);
    // A relative width replaces an absolute one, and neither a later absolute width nor -1
    // displaces it.
    EXPECT_EQ(table->requested_widths[0], -4);
    set_column_width(table, 0, 30, 0);
    EXPECT_EQ(table->requested_widths[0], -4);
    set_column_width(table, 0, -1, 0);
    EXPECT_EQ(table->requested_widths[0], -4);
    // With a last argument of 1 the width is stored as given, even over a relative one.
    set_column_width(table, 0, 5, 1);
    EXPECT_EQ(table->requested_widths[0], 5);
    // Column 40 lies far past the one-column table, so the array must grow to at least 41 entries,
    // with the skipped ones set to -1 for no request.
    set_column_width(table, 40, 3, 0);
    EXPECT_GE(table->requested_width_count, 41);
    EXPECT_EQ(table->requested_widths[39], -1);
}

TEST(TableWidths, SpreadExtraWidth)
{
    int widths[3] = {1, 2, 3};
    // The third argument is the total to reach, not the amount to add. The widths sum to 6, so 8
    // are shared as 3, 3 and 2, the remainder going to the first columns.
    spread_extra_width(widths, 3, 14, nullptr);
    EXPECT_EQ(widths[0], 4);
    EXPECT_EQ(widths[1], 5);
    EXPECT_EQ(widths[2], 5);
    // A cut at a limit goes to all again, without limits.
    int limited[2] = {0, 0};
    const int limits[2] = {1, 10};
    // An even share is 3 each, but the first column stops at 1. The 2 cut off are then shared
    // without limits, giving 1 + 1 and 3 + 1.
    spread_extra_width(limited, 2, 6, limits);
    EXPECT_EQ(limited[0], 2);
    EXPECT_EQ(limited[1], 4);
    int full[2] = {5, 5};
    // The widths already sum to 10, above the wanted 4, and spreading does not shrink them.
    spread_extra_width(full, 2, 4, nullptr);
    EXPECT_EQ(full[0], 5);
}

// Two columns with the given bounds and requested widths spread over width.
std::pair<int, int> spread_two(int min0, int max0, int req0, int min1, int max1, int req1, int width)
{
    table_environment environment;
    parsed_table t("<tr><td>a<td>b</table>");
    html_table *table = t.table;
    int minimum[2] = {min0, min1}, maximum[2] = {max0, max1}, chosen[2] = {0, 0};
    // The table borrows these local arrays in place of measured widths, so each case can choose
    // its bounds freely.
    table->column_minimum = minimum;
    table->column_maximum = maximum;
    table->column_width = chosen;
    table->requested_widths[0] = req0;
    table->requested_widths[1] = req1;
    // The spreading starts from this sum, and no measuring has run here to fill it in.
    table->minimum_total = min0 + min1;
    spread_table_width(table, width);
    // Must happen before the return, whose clean-up runs free_html_table: the table may not still
    // point at arrays on the stack.
    table->column_minimum = table->column_maximum = table->column_width = nullptr;
    return {chosen[0], chosen[1]};
}

// Each result is the minimum plus a share. In the first case 25 - 2 = 23 are spread as 8 and 15,
// giving 9 and 16. In the second, 30 split 2:1 is 20 and 10, giving 21 and 11. In the third the
// absolute column first grows to 3, then both gain 2 of the remaining 4. In the last the minimums
// sum to 8, above 5, so both stay at 4.
TEST(TableWidths, StagesOfSpreading)
{
    // Stage 2: weights 10 * 10 / 30 + 5 = 8 and 15.
    EXPECT_EQ(spread_two(1, 10, -1, 1, 30, -1, 25), std::make_pair(9, 16));
    // "2*" and "1*" share 2:1.
    EXPECT_EQ(spread_two(1, 100, -4, 1, 100, -3, 32), std::make_pair(21, 11));
    // A bare "*" gets extra only in the last stage: the absolute column fills first.
    EXPECT_EQ(spread_two(1, 1, -2, 1, 1, 3, 8), std::make_pair(3, 5));
    // An absolute request is met first, up to the content's maximum.
    EXPECT_EQ(spread_two(1, 20, 6, 1, 20, -1, 12), std::make_pair(6, 6));
    // Below the minimum nothing is spread.
    EXPECT_EQ(spread_two(4, 9, -1, 4, 9, -1, 5), std::make_pair(4, 4));
}

TEST(TableLayout, EleventhNestedTableIsFlat)
{
    std::string html;
    // No table is closed, so each one sits in the cell of the one before and the end of the page
    // has to end them all.
    for (int i = 0; i < 11; i++) html += "<table><tr><td>L" + std::to_string(i);
    std::string rows = table_rows(html, 200);
    // Only the presence of the text is checked: past the nesting limit the table's layout is given
    // up, its content is not.
    for (int i = 0; i < 11; i++) EXPECT_NE(rows.find("L" + std::to_string(i)), std::string::npos) << i;
    EXPECT_EQ(table_depth, 0);
}

// Hostile pages through the program as a user runs it: each formats and exits 0.
std::string write_page(const std::string &name, const std::string &html)
{
    std::string path = std::string(NORFA_BINARY_DIR) + "/table_test_" + name + ".html";
    // The temporary stream closes at the end of this statement, so the page is complete on disk
    // before a program opens it. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << html;
    return path;
}

program_result format_rows_of(const std::string &path)
{
    // Width and margin are fixed and HOME names no directory, so a user's own settings cannot
    // change the output.
    return run_program("tests/format-rows", {"-width", "80", "-html-margin", "0", path}, {"HOME=/nonexistent"});
}

TEST(TableHostile, PagesFormatAndExit)
{
    std::string colspan_rows = "<table>";
    for (int i = 0; i < 2000; i++) colspan_rows += "<tr><td colspan=10000>row" + std::to_string(i);
    program_result result = format_rows_of(write_page("colspan", colspan_rows));
    EXPECT_EQ(result.status, 0) << result.err;
    // Every row's text, one row a line.
    std::string expected;
    for (int i = 0; i < 2000; i++) expected += "row" + std::to_string(i) + "\n";
    std::string shown;
    // Takes one line per newline; the position of the newline is found in the loop's condition,
    // and the next line starts right behind it.
    for (size_t start = 0, stop; (stop = result.out.find('\n', start)) != std::string::npos; start = stop + 1) {
        std::string line = result.out.substr(start, stop - start);
        // On a line of blanks the search gives npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line + "\n";
    }
    EXPECT_EQ(shown, expected);

    std::string wide_row = "<table><tr>";
    for (int i = 0; i < 10000; i++) wide_row += "<td>c";
    for (int i = 0; i < 2000; i++) wide_row += "<tr><td>r" + std::to_string(i);
    result = format_rows_of(write_page("wide", wide_row));
    EXPECT_EQ(result.status, 0) << result.err;
    // The blank after "r1" keeps r10 or r100 from matching. Only an early row is looked for, since
    // the grid limit may drop later ones.
    EXPECT_NE(result.out.find("r1 "), std::string::npos);

    std::string tall_spans = "<table><tr>";
    // Each cell asks for 10 * 10000 = 100000 places, 500 times over.
    for (int i = 0; i < 500; i++) tall_spans += "<td colspan=10 rowspan=10000>x";
    result = format_rows_of(write_page("tall", tall_spans));
    EXPECT_EQ(result.status, 0) << result.err;

    std::string unclosed;
    for (int i = 0; i < 1000; i++) unclosed += "<table><tr><td>x";
    result = format_rows_of(write_page("unclosed", unclosed));
    EXPECT_EQ(result.status, 0) << result.err;

    // As a user prints a small bordered table: frames in their ASCII stand-ins.
    result = format_rows_of(write_page("small", "<table border=1><tr><td>a</td><td>bb</td></tr></table>"));
    EXPECT_EQ(result.status, 0) << result.err;
    // Corners turn into '+', while the joints in the top and bottom rules turn into '-', so the
    // column border shows only in the text row.
    EXPECT_EQ(result.out, "+--------+\n| a | bb |\n+--------+\n");

    result = format_rows_of(write_page("rule", "<table border><tr><td><hr>x</table>"));
    EXPECT_EQ(result.status, 0) << result.err;
    // The rule ahead of the text gets no row of its own, and the cell is only as wide as x with
    // its padding.
    EXPECT_EQ(result.out, "+---+\n| x |\n+---+\n");
}

}  // namespace
