// The search index over documents from the real text-mode formatter: blank runs, line
// ends, frames, trailing blanks, table cells in reading order, upper-casing in the
// output codepage, and the per-line first and last records.
#include "html/search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "tests/support/formatted_page.h"

namespace {

// A record as text: the character (UTF-8 above 127 on a UTF-8 document), or '_' and the
// blank run's length; then '@' x ',' y.
std::string record_text(const formatted_document *document, const search_cell &cell)
{
    std::string out;
    if (cell.character == 32) out = "_" + std::to_string(cell.length);
    else if (cell.character > 127 && document->options.output_codepage == utf8_cp_index)
        out = utf8_encode_char(cell.character);
    else out = std::string(1, char(cell.character));
    return out + "@" + std::to_string(cell.x) + "," + std::to_string(cell.y);
}

std::string index_text(const formatted_document *document)
{
    std::string out;
    for (int i = 0; i < document->search_cell_count; i++) {
        if (i) out += ' ';
        out += record_text(document, document->search_cells[i]);
    }
    return out;
}

struct page_index {
    formatted_document *document;
    explicit page_index(std::string_view html, int codepage = -1, int width = 40)
        : document(format_page_document(html, formatted_page_options(width, codepage)))
    {
        build_search_index(document);
    }
    ~page_index() { free_formatted_document(document); }
    page_index(const page_index &) = delete;
    page_index &operator=(const page_index &) = delete;
    std::string records() const { return index_text(document); }
    // Line y's first and last record, "-" for none.
    std::string line_ends(int y) const
    {
        const search_cell *first = document->line_first_search_cell[y];
        const search_cell *last = document->line_last_search_cell[y];
        return (first ? record_text(document, *first) : "-") + " " + (last ? record_text(document, *last) : "-");
    }
};

TEST(SearchIndex, BlankRunsLineEndsAndTrailingBlanks)
{
    const struct {
        const char *name;
        const char *html;
        const char *records;
    } cases[] = {
        // Three blanks between a and b are one record of length 3; the line ends in a
        // blank of length 0, kept because a record follows.
        {"blank run", "<pre>a   b\nc</pre>", "A@0,0 _3@1,0 B@4,0 _0@5,0 C@0,1"},
        // Blanks at a line start are skipped; a line of blanks leaves only its line end,
        // dropped after the line end before it.
        {"blank line", "<pre>ab\n    \n  cd</pre>", "A@0,0 B@1,0 _0@2,0 C@2,2 D@3,2"},
        // A run that reaches the end of the line is a line end itself.
        {"run to the end", "<pre>ab   \ncd</pre>", "A@0,0 B@1,0 _0@2,0 C@0,1 D@1,1"},
        // The no-break marker is a blank.
        {"no-break blanks", "a&nbsp;&nbsp;b c", "A@0,0 _2@1,0 B@3,0 _1@4,0 C@5,0"},
        // The rule is frame characters: blanks, so its line adds nothing.
        {"rule", "x<hr>y", "X@0,0 _0@1,0 Y@0,4"},
        {"trailing blank lines", "<pre>ab\n\n\n   \n</pre>", "A@0,0 B@1,0"},
        {"empty page", "", ""},
        {"only blanks", "<pre>   \n  \n</pre>", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        page_index page(c.html);
        EXPECT_EQ(page.records(), c.records);
    }
}

// Words in cells side by side read cell by cell, never across the frame between them.
TEST(SearchIndex, TableCellsReadAsBlocksInOrder)
{
    page_index framed("<table border=1><tr><td>ab</td><td>cd</td></tr></table>");
    EXPECT_EQ(framed.records(), "A@2,1 B@3,1 _0@4,1 C@7,1 D@8,1");

    // The left cell sits at the bottom of its row, so its text is lower than the right
    // cell's first line: the left cell still comes first.
    page_index aligned("<table><tr><td valign=bottom>left</td><td>r1<br>r2<br>r3</td></tr></table>");
    const formatted_document *d = aligned.document;
    ASSERT_GE(d->search_cell_count, 1);
    EXPECT_EQ(record_text(d, d->search_cells[0]).substr(0, 1), "L");
    int left_y = d->search_cells[0].y;
    EXPECT_GT(left_y, 0);
    std::string text;
    for (int i = 0; i < d->search_cell_count; i++)
        text += d->search_cells[i].character == 32 ? ' ' : char(d->search_cells[i].character);
    EXPECT_EQ(text, "LEFT R1 R2 R3");
    // On the left cell's line the first record is its L, the last the right cell's end.
    EXPECT_EQ(aligned.line_ends(left_y).substr(0, 2), "L@");
    EXPECT_EQ(aligned.line_ends(left_y).substr(aligned.line_ends(left_y).find(' ') + 1, 2), "3@");
}

TEST(SearchIndex, CharactersUpperCasedInTheOutputCodepage)
{
    page_index latin1("Stra\xdf" "e caf\xe9 \xe6");
    EXPECT_EQ(latin1.records(), "S@0,0 T@1,0 R@2,0 A@3,0 \xdf@4,0 E@5,0 _1@6,0 C@7,0 A@8,0 F@9,0 \xc9@10,0 "
                                "_1@11,0 \xc6@12,0");
    page_index utf8("<meta charset=utf-8>caf\xc3\xa9 \xc5\x82\xc3\xb3" "d\xc5\xba", utf8_cp_index);
    EXPECT_EQ(utf8.records(), "C@0,0 A@1,0 F@2,0 \xc3\x89@3,0 _1@4,0 \xc5\x81@5,0 \xc3\x93@6,0 D@7,0 \xc5\xb9@8,0");
}

TEST(SearchIndex, LineFirstAndLastRecords)
{
    page_index page("<pre>ab  c\n\nd</pre>");
    EXPECT_EQ(page.records(), "A@0,0 B@1,0 _2@2,0 C@4,0 _0@5,0 D@0,2");
    EXPECT_EQ(page.line_ends(0), "A@0,0 C@4,0");   // the line end ties with C's end: C stays
    EXPECT_EQ(page.line_ends(1), "- -");
    EXPECT_EQ(page.line_ends(2), "D@0,2 D@0,2");
}

// The index is made once; the counting pass only bounds the records that are kept.
TEST(SearchIndex, BuiltOnceAndCountedAsStored)
{
    page_index page("<pre>a  \n   \n\n b</pre>");
    const search_cell *cells = page.document->search_cells;
    EXPECT_EQ(page.records(), "A@0,0 _0@1,0 B@1,3");
    build_search_index(page.document);
    EXPECT_EQ(page.document->search_cells, cells);
    EXPECT_EQ(page.document->search_cell_count, 3);

    formatted_document *fresh = format_page_document("<pre>a  \n   \n\n b</pre>", formatted_page_options(40));
    EXPECT_GT(fill_search_cells(fresh), 3);   // every candidate, blanks dropped later included
    free_formatted_document(fresh);
}

}  // namespace
