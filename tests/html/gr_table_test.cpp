// Graphics-mode tables: border widths by boundary, the stage weights of spreading, cell
// placement, rules and spacing as format-tree prints them (fixture metrics), the border
// colour, drawing through the memory driver band by band, mouse events reaching one
// cell, and hostile pages.
#include "html/gr_table.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "browse/layout_objects.h"
#include "browse/session.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/parser.h"
#include "tests/support/memory_driver.h"
#include "tests/support/run_program.h"

namespace {

// ---- Border widths -----------------------------------------------------------------------

TEST(GrTableBorders, WidthOffsetThickness)
{
    // columns 2; border, spacing, padding, frame, rules, boundary -> width, offset, thickness
    const int cases[][9] = {
        {2, 3, 4, 15, 3, 0, 9, 0, 5},     // framed left edge: b + s + p, rule b + s at 0
        {2, 3, 4, 15, 3, 1, 11, 4, 3},    // inner, rules all: s + 2p, rule s at p
        {2, 3, 4, 15, 3, 2, 9, 4, 5},     // framed right edge: rule b + s at p
        {2, 3, 4, 0, 0, 0, 7, 0, 0},      // no frame: s + p, no rule
        {2, 3, 4, 0, 0, 1, 11, 5, 0},     // no rule inside: offset (s + 2p) / 2
        {2, 3, 4, 0, 0, 2, 7, 7, 0},      // right edge without frame: offset s + p
        {0, 2, 1, 15, 3, 0, 3, 0, 0},     // no border: never a rule
        {0, 2, 1, 15, 3, 1, 4, 2, 0},
        {2, 3, 4, 12, 1, 1, 11, 5, 0},    // rules rows: no column rule
        {2, 3, 4, 12, 2, 1, 11, 4, 3},    // rules cols
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "boundary " << c[5] << " frame " << c[3] << " rules " << c[4]);
        html_table table{};
        table.columns = 2;
        table.border = c[0];
        table.cellspacing = c[1];
        table.cellpadding = table.vertical_cellpadding = c[2];
        table.frame = c[3];
        table.rules = c[4];
        int offset = -1, thickness = -1;
        EXPECT_EQ(gr_column_border(&table, c[5], &offset, &thickness), c[6]);
        EXPECT_EQ(offset, c[7]);
        EXPECT_EQ(thickness, c[8]);
    }
}

TEST(GrTableBorders, RowsUseTheirOwnFrameBits)
{
    html_table table{};
    table.rows = 2;
    table.border = 2;
    table.cellspacing = 3;
    table.cellpadding = table.vertical_cellpadding = 4;
    table.frame = 1;   // above only
    table.rules = 1;   // rows
    int offset, thickness;
    EXPECT_EQ(gr_row_border(&table, 0, &offset, &thickness), 9);
    EXPECT_EQ(thickness, 5);
    EXPECT_EQ(gr_row_border(&table, 2, &offset, &thickness), 7);
    EXPECT_EQ(thickness, 0);
    EXPECT_EQ(gr_row_border(&table, 1, &offset, &thickness), 11);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(thickness, 3);
}

TEST(GrTableSpread, StageTwoWeighsMaximaPlus35)
{
    // Maxima 100 and 300: weights 100 * 10 / 300 + 35 = 38 and 45; 83 extra pixels
    // split exactly so. Text mode weighs 8 and 15 instead.
    int graphics_marker = 0;
    for (bool graphics : {true, false}) {
        SCOPED_TRACE(graphics);
        html_table table{};
        table.graphics_part = graphics ? &graphics_marker : nullptr;
        table.columns = 2;
        int minimum[2] = {0, 0}, maximum[2] = {100, 300}, width[2] = {0, 0};
        table.column_minimum = minimum;
        table.column_maximum = maximum;
        table.column_width = width;
        spread_table_width(&table, 83);
        EXPECT_EQ(width[0], graphics ? 38 : 29);
        EXPECT_EQ(width[1], graphics ? 45 : 54);
    }
}

// ---- format-tree -------------------------------------------------------------------------

program_result format_tree(const std::vector<std::string> &args)
{
    return run_program("tests/format-tree", args, {"HOME=/nonexistent"});
}

// Runs format-tree with the arguments on the page, written to a file for the run.
program_result tree_run(const std::string &page, std::vector<std::string> args)
{
    char path[] = "/tmp/gr_table_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, page.data(), page.size()), ssize_t(page.size()));
    close(fd);
    args.push_back(path);
    program_result r = format_tree(args);
    unlink(path);
    return r;
}

// Fixture metrics: 16-pixel text 8 pixels a character, no margin.
std::string tree_of(const std::string &page)
{
    program_result r = tree_run(page, {"-stub-metrics", "-html-user-font-size", "16", "-html-margin", "0", "-rects"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find_first_not_of(' ')));
    return lines;
}

bool has_line(const std::string &tree, const std::string &wanted)
{
    for (const std::string &line : lines_of(tree))
        if (line == wanted) return true;
    return false;
}

// The n-th (from 0) object line of a kind, as its numbers x y width height.
std::vector<int> object_numbers(const std::string &tree, const std::string &kind, int n)
{
    for (const std::string &line : lines_of(tree)) {
        if (line.rfind(kind + " ", 0) != 0) continue;
        if (n--) continue;
        std::vector<int> numbers(4);
        sscanf(line.c_str() + kind.size(), "%d %d %d %d", &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
        return numbers;
    }
    return {};
}

TEST(GrTableTree, BordersSpacingAndPadding)
{
    // Column widths 8 and 16 ("a", "bb"); left gap 9 with a 5-pixel frame at its start,
    // inner gap 11 with a 3-pixel rule 4 pixels in, right gap 9 with its frame 4 in.
    std::string tree = tree_of("<table border=2 cellspacing=3 cellpadding=4 rules=all><tr><td>a<td>bb</table>");
    EXPECT_TRUE(has_line(tree, "widths 8 16")) << tree;
    EXPECT_TRUE(has_line(tree, "border 0 5 0 5")) << tree;       // the top left junction
    // Rows: 9 + 16 + 9; the boxes hold the padding, 5 to 29.
    EXPECT_TRUE(has_line(tree, "border 0 5 5 29")) << tree;      // the left frame beside row 0
    EXPECT_TRUE(has_line(tree, "border 21 24 5 29")) << tree;    // 9 + 8 + 4
    EXPECT_TRUE(has_line(tree, "border 48 53 5 29")) << tree;    // 9 + 8 + 11 + 16 + 4
    EXPECT_TRUE(has_line(tree, "cell 0 0 box 5 21 5 29")) << tree;
    EXPECT_TRUE(has_line(tree, "cell 1 0 box 24 48 5 29")) << tree;
    EXPECT_EQ(object_numbers(tree, "area", 1), (std::vector<int>{9, 9, 8, 16})) << tree;
    EXPECT_EQ(object_numbers(tree, "area", 2), (std::vector<int>{28, 9, 16, 16})) << tree;
    EXPECT_EQ(object_numbers(tree, "table", 0), (std::vector<int>{0, 0, 53, 34})) << tree;
}

TEST(GrTableTree, VerticalAlignmentSpansAndMissingCells)
{
    // Row 0 is 48 pixels high (three lines); the bottom cell starts 32 below the row's top,
    // the middle one 16, the top one at it.
    std::string tree = tree_of("<table border=1 cellspacing=1 cellpadding=0><tr><td>a<br>b<br>c"
                               "<td valign=bottom>x<td valign=middle>y<td valign=top>z</table>");
    EXPECT_TRUE(has_line(tree, "heights 48")) << tree;
    // Row content starts at b + s + p = 2.
    EXPECT_EQ(object_numbers(tree, "area", 2)[1], 2 + 32) << tree;
    EXPECT_EQ(object_numbers(tree, "area", 3)[1], 2 + 16) << tree;
    EXPECT_EQ(object_numbers(tree, "area", 4)[1], 2) << tree;

    // A COLSPAN cell has no rule inside it; a ROWSPAN cell none across it; the slot that
    // no cell fills is spacing.
    tree = tree_of("<table border=1 cellspacing=1 cellpadding=0><tr><td colspan=2>wide<td rowspan=2>t"
                   "<tr><td>a</table>");
    // No rule rectangle meets a cell's box, so none runs inside a span.
    std::vector<std::vector<int>> boxes, rules;
    for (const std::string &line : lines_of(tree)) {
        int c, r, x1, x2, y1, y2;
        if (sscanf(line.c_str(), "cell %d %d box %d %d %d %d", &c, &r, &x1, &x2, &y1, &y2) == 6)
            boxes.push_back({x1, x2, y1, y2});
        if (sscanf(line.c_str(), "border %d %d %d %d", &x1, &x2, &y1, &y2) == 4) rules.push_back({x1, x2, y1, y2});
    }
    ASSERT_EQ(boxes.size(), 3u) << tree;
    EXPECT_TRUE(has_line(tree, "cell 0 0 box 2 34 2 18")) << tree;   // the COLSPAN cell
    EXPECT_TRUE(has_line(tree, "cell 2 0 box 35 43 2 35")) << tree;  // the ROWSPAN cell
    for (const auto &rule : rules)
        for (const auto &box : boxes)
            EXPECT_FALSE(rule[0] < box[1] && box[0] < rule[1] && rule[2] < box[3] && box[2] < rule[3])
                << rule[0] << " " << rule[1] << " " << rule[2] << " " << rule[3];
    // The rule between "a" and the empty slot beside it, and the slot as spacing: from
    // the rule's end (22 + 1) to the next rule's start (34), over row 1.
    EXPECT_TRUE(has_line(tree, "border 22 23 19 35")) << tree;
    EXPECT_TRUE(has_line(tree, "spacing 23 34 19 35")) << tree;
}

TEST(GrTableTree, WidthsAndColours)
{
    // WIDTH=100% fills the frame less the scroll bar and the default margins.
    program_result r = tree_run("<table width=100%><tr><td>a</table>", {"-width", "320"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string numbers = r.out.substr(r.out.find("table "));
    int x, y, width;
    ASSERT_EQ(sscanf(numbers.c_str(), "table %d %d %d", &x, &y, &width), 3) << r.out;
    EXPECT_EQ(width, 260);
    // Without WIDTH a table shrinks to its maximum: 8 + 2 * (s + p) = 8 + 6.
    std::string tree = tree_of("<table><tr><td>a</table>");
    EXPECT_EQ(object_numbers(tree, "table", 0)[2], 14) << tree;

    // The border colour: black on the grey default, a light grey on black, white with
    // white text on black; BORDERCOLOR wins.
    const char *cases[][2] = {
        {"<table border><tr><td>a</table>", "colour=000000"},
        {"<body bgcolor=black text=black><table border><tr><td>a</table>", "colour=e0e0e0"},
        {"<body bgcolor=black text=white><table border><tr><td>a</table>", "colour=ffffff"},
        {"<table border bordercolor=#123456><tr><td>a</table>", "colour=123456"},
        {"<table border bordercolor=nonsense><tr><td>a</table>", "colour=000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_NE(tree_of(c[0]).find(c[1]), std::string::npos);
    }
}

TEST(GrTableTree, MeasuredTablesAnswerTheirBounds)
{
    // Measuring: minimum "bb" 16 and maximum "a bb" 32, each plus 2 * (s + p) = 6; a
    // nested table inside a cell measures through it.
    program_result r = tree_run("<table><tr><td>a bb</table>",
                                {"-stub-metrics", "-html-user-font-size", "16", "-html-margin", "0", "-measure", "-width", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "width 22 maximum 38 height 0\n");
    std::string tree = tree_of("<table border=1><tr><td><table border=1><tr><td>in</table></table>");
    EXPECT_EQ(object_numbers(tree, "table", 1)[2], 16 + 2 * (1 + 2 + 1)) << tree;
}

// ---- Drawing and the mouse ---------------------------------------------------------------

class GrTableObject : public ::testing::Test {
protected:
    format_options options{};
    html_stack_entry *root = nullptr;
    formatted_document *document = nullptr;
    gr_area_object *page = nullptr;
    terminal term{};
    browser_session session{};
    frame_view view{};

    void SetUp() override
    {
        start_memory_driver();
        init_fonts();
        utf8_cp_index = codepage_by_name("UTF-8");
        options.width = 320;
        options.height = 240;
        options.colour_mode = 3;
        options.output_codepage = utf8_cp_index;
        options.text_color = {0, 0, 0, 0};
        options.background_color = {192, 192, 192, 0};
        options.font_size = 16;
        options.tables = 1;
        current_format_options = &options;
        root = push_document_root("http://h/", &options, 0);
        term.device = current_driver->create_device();
        session.terminal = &term;
        view.session = &session;
    }
    void TearDown() override
    {
        if (page) area_destroy(&page->head);
        if (document) free_formatted_document(document);
        root->protection = 0;
        kill_html_element(root);
        free_gr_measure_cache();
        table_depth = 0;
        current_format_options = &idle_format_options;
        current_driver->destroy_device(term.device);
        shutdown_fonts();
        stop_memory_driver();
    }
    gr_table_object *format(const std::string &html)
    {
        document = new_formatted_document(&options);
        gr_format_part *part = gr_format_html_part(html.data(), html.data() + html.size(), 0, 0, 308, nullptr, 1,
                                                   nullptr, nullptr, document);
        page = part->root;
        mem_free(part);
        for (int i = 0; i < page->line_count; i++)
            for (int j = 0; j < page->lines[i]->child_count; j++)
                if (page->lines[i]->children[j]->destroy == destroy_gr_table_object)
                    return reinterpret_cast<gr_table_object *>(page->lines[i]->children[j]);
        return nullptr;
    }
    table_cell &cell(gr_table_object *object, int column, int row)
    {
        html_table *t = object->table;
        return t->cells[size_t(row) * size_t(t->column_capacity) + size_t(column)];
    }
    // The fills logged since the last clear: x1 y1 x2 y2 colour.
    std::vector<std::vector<int>> fills()
    {
        std::vector<std::vector<int>> result;
        for (const std::string &call : memory_screen.calls) {
            std::vector<int> f(5);
            if (sscanf(call.c_str(), "fill_area %d %d %d %d %x", &f[0], &f[1], &f[2], &f[3], &f[4]) == 5)
                result.push_back(f);
        }
        return result;
    }
    void set_clip(int x1, int y1, int x2, int y2)
    {
        rect r = {x1, x2, y1, y2};
        current_driver->set_clip_area(term.device, &r);
        memory_screen.calls.clear();
    }
};

std::string rows_page(int rows, const char *cell_attributes)
{
    std::string page = "<table border=1 cellspacing=2 cellpadding=3>";
    for (int r = 0; r < rows; r++) page += std::string("<tr><td ") + cell_attributes + ">row<td>x";
    return page + "</table>";
}

TEST_F(GrTableObject, DrawingTouchesOnlyTheClippedBand)
{
    gr_table_object *table = format(rows_page(150, ""));
    ASSERT_TRUE(table);
    ASSERT_GT(table->head.height, 3000);
    // The screen shows table rows 2100 to 2340, inside band 2 (2048 to 3071).
    set_clip(0, 0, 320, 240);
    draw_gr_table(&view, &table->head, 0, -2100);
    std::vector<std::vector<int>> drawn = fills();
    ASSERT_FALSE(drawn.empty());
    for (const auto &f : drawn) {
        int top = f[1] + 2100, bottom = f[3] + 2100;
        EXPECT_TRUE(bottom > 2048 && top < 3072) << top << " " << bottom;
        EXPECT_TRUE(f[3] > 0 && f[1] < 240) << f[1] << " " << f[3];
    }
    EXPECT_LT(drawn.size(), 200u);
    // Every cell met once: the index gives the rows on screen and no others.
    for (table_cell *c : gr_table_cells_in(table->table, 2100, 2340))
        EXPECT_TRUE(c->box.y2 > 2100 && c->box.y1 < 2340);
}

TEST_F(GrTableObject, CellBackgroundOncePerPassAndOnlyOutsideItsArea)
{
    // Rows of about 32 pixels: some row crosses 1024. A red cell there is painted once in
    // a pass whose clip holds both bands, and never under its area.
    std::string page = "<table border=1 cellspacing=2 cellpadding=3>";
    for (int r = 0; r < 60; r++) page += "<tr><td bgcolor=#ff0000 height=20>row<br>two<td>x";
    page += "</table>";
    gr_table_object *table = format(page);
    ASSERT_TRUE(table);
    table_cell *across = nullptr;
    for (int r = 0; r < table->table->rows && !across; r++) {
        table_cell &c = cell(table, 0, r);
        if (c.box.y1 < 1024 && c.box.y2 > 1024) across = &c;
    }
    ASSERT_TRUE(across) << "no cell crosses the band boundary";
    int uncovered = 0;
    for (int i = 0; i < across->uncovered->capacity; i++) uncovered += rect_is_nonempty(across->uncovered->slots[i]);
    ASSERT_GT(uncovered, 0);
    set_clip(0, 0, 320, 240);
    int offset = 1024 - 120;
    draw_gr_table(&view, &table->head, 0, -offset);
    const gr_object &area = across->area->head;
    rect area_box = {area.x, area.x + area.width, area.y - offset, area.y + area.height - offset};
    rect box = {across->box.x1, across->box.x2, across->box.y1 - offset, across->box.y2 - offset};
    int inside_box = 0;
    for (const auto &f : fills()) {
        if (f[4] != current_driver->get_color(0xFF0000)) continue;
        rect r = {f[0], f[2], f[1], f[3]};
        EXPECT_FALSE(rects_intersect(r, area_box)) << f[0] << " " << f[1] << " " << f[2] << " " << f[3];
        if (rects_intersect(r, box)) inside_box++;
    }
    EXPECT_EQ(inside_box, uncovered);
    EXPECT_EQ(across->draw_mark, table->table->draw_pass);
}

std::vector<gr_object *> mouse_hits;

int record_mouse(frame_view *, gr_object *object, int, int, int)
{
    mouse_hits.push_back(object);
    return 0;
}

TEST_F(GrTableObject, APointReachesOneCell)
{
    gr_table_object *table = format("<table border=1><tr><td>first<td>second</table>");
    ASSERT_TRUE(table);
    gr_object *first = &cell(table, 0, 0).area->head, *second = &cell(table, 1, 0).area->head;
    first->on_mouse = second->on_mouse = record_mouse;
    mouse_hits.clear();
    EXPECT_EQ(gr_table_on_mouse(&view, &table->head, second->x + 1, second->y + 1, 0), 1);
    EXPECT_EQ(mouse_hits, std::vector<gr_object *>{second});
    mouse_hits.clear();
    // The frame at the table's left edge belongs to no cell.
    EXPECT_EQ(gr_table_on_mouse(&view, &table->head, 0, 0, 0), 0);
    EXPECT_TRUE(mouse_hits.empty());
    // Children row by row.
    std::vector<gr_object *> children;
    static std::vector<gr_object *> *walked;
    walked = &children;
    for_each_table_cell_object(&table->head, [](gr_object *child) { walked->push_back(child); });
    EXPECT_EQ(children, (std::vector<gr_object *>{first, second}));
}

TEST(DrawBackground, LongSidesReachTheDriverInPieces)
{
    start_memory_driver();
    graphics_device *dev = current_driver->create_device();
    rect everything = {-100000, 100000, -100000, 100000};
    current_driver->set_clip_area(dev, &everything);
    memory_screen.calls.clear();
    gr_background background{0, 0x00FF00, nullptr};
    draw_background(dev, &background, 0, 0, 10000, 10);
    int pieces = 0, covered = 0;
    for (const std::string &call : memory_screen.calls) {
        int x1, y1, x2, y2;
        if (sscanf(call.c_str(), "fill_area %d %d %d %d", &x1, &y1, &x2, &y2) != 4) continue;
        EXPECT_LE(x2 - x1, 4096);
        covered += x2 - x1;
        pieces++;
    }
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(covered, 10000);
    // A piece outside the clip is not sent.
    rect small = {0, 100, 0, 100};
    current_driver->set_clip_area(dev, &small);
    memory_screen.calls.clear();
    draw_background(dev, &background, 0, 0, 10000, 10);
    EXPECT_EQ(memory_screen.calls.size(), 1u);
    current_driver->destroy_device(dev);
    stop_memory_driver();
}

// ---- Hostile pages -----------------------------------------------------------------------

TEST(GrTableHostile, PagesEndCleanly)
{
    std::string spacing = "<table cellspacing=10000 cellpadding=10000 border=10000>";
    for (int r = 0; r < 100000; r++) spacing += "<tr><td>x";
    std::string br_row = "<table border><tr><td>";
    for (int i = 0; i < 50000; i++) br_row += "<br>";
    for (int c = 0; c < 100000; c++) br_row += "<td>c";
    std::string nested;
    for (int i = 0; i < 1000; i++) nested += "<table><tr><td>x";
    for (const std::string *page : {&spacing, &br_row, &nested}) {
        char path[] = "/tmp/gr_table_hostile_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, page->data(), page->size()), ssize_t(page->size()));
        close(fd);
        program_result r = format_tree({path});
        unlink(path);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        printf("hostile page of %zu bytes: %zu bytes of tree, peak memory so far %ld KiB\n", page->size(),
               r.out.size(), usage.ru_maxrss);
    }
}

}  // namespace
