// The text-mode formatter: wrapping, alignment, references, codepages, colours, measuring
// and robustness, on documents formatted from small pages.
#include "html/text_format.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "core/memory.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "html/parser.h"
#include "net/cache.h"

extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

const int latin1 = codepage_by_name("ISO-8859-1");

format_options page_options(int width, int margin)
{
    format_options o{};
    o.width = width;
    o.height = 25;
    o.margin = margin;
    o.tables = 1;
    o.output_codepage = latin1;
    o.assumed_codepage = latin1;
    o.text_color = {191, 191, 191, 0};
    o.background_color = {0, 0, 0, 0};
    o.link_color = {255, 255, 255, 0};
    o.visited_link_color = {255, 255, 0, 0};
    return o;
}

formatted_document *format_page(std::string_view html, const format_options &options,
                                const char *head = nullptr)
{
    cache_entry entry{};
    entry.url = const_cast<char *>("http://example.test/dir/page.html");
    entry.head = const_cast<char *>(head);
    formatted_document *document = new_formatted_document(&options);
    format_html_document(&entry, html.data(), html.data() + html.size(), document, 0);
    return document;
}

// The rows as lines of text; code points above 255 as UTF-8.
std::string rows_of(const formatted_document *document)
{
    std::string out;
    for (int y = 0; y < document->height; y++) {
        const text_line &line = document->lines[y];
        for (int x = 0; x < line.cell_count; x++) {
            int c = line.cells[x].character;
            if (c == NBSP_MARKER) out += ' ';
            else if (c >= 0x80 && document->options.output_codepage == utf8_cp_index) out += utf8_encode_char(c);
            else out += char(c);
        }
        out += '\n';
    }
    return out;
}

std::string format_rows(std::string_view html, int width, int margin)
{
    formatted_document *document = format_page(html, page_options(width, margin));
    std::string rows = rows_of(document);
    free_formatted_document(document);
    return rows;
}

// Each expectation worked out by hand from the wrapping rules: a line breaks at the last
// blank at or before width - right margin, else (a long word) at the first blank after it.
struct layout_case {
    const char *html;
    int width;
    int margin;
    const char *rows;
};

TEST(TextFormat, WrapsAndAlignsAsWorkedOut)
{
    static const layout_case cases[] = {
        {"<p>aaa bbb ccc ddd eee</p>", 10, 0, "aaa bbb\nccc ddd\neee\n"},
        // A blank right at the limit column is a break point: the line fills the width.
        {"<p>aaa bbb ccc</p>", 7, 0, "aaa bbb\nccc\n"},
        {"<p>aaa bbb ccc</p>", 6, 0, "aaa\nbbb\nccc\n"},
        // A word longer than the width stays whole on a line of its own.
        {"<p>ab abcdefghijklmno cd</p>", 10, 0, "ab\nabcdefghijklmno\ncd\n"},
        {"<p>abcdefghijklmnopqrstuvwxyz</p>", 10, 0, "abcdefghijklmnopqrstuvwxyz\n"},
        // The default margin: lines start with 3 blanks and end by width - 3.
        {"<p>one two three four five six</p>", 20, 3, "   one two three\n   four five six\n"},
        {"<p>one two three four five six</p>", 512, 3, "   one two three four five six\n"},
        {"<center>abcdefghijkl</center>", 60, 0, "                        abcdefghijkl\n"},
        {"<p align=right>right side</p>", 60, 0,
         "                                                  right side\n"},
        {"<center>abcdefghij</center>", 40, 0, "               abcdefghij\n"},
        // The left margin's cells are part of the line that is centred.
        {"<center>abcdefghij</center>", 40, 3, "               abcdefghij\n"},
        {"<p align=right>right side</p>", 40, 3, "                           right side\n"},
        // A centred paragraph that wraps: each line is centred on its own.
        {"<center>aaaa bbbb cccc</center>", 10, 0, "aaaa bbbb\n   cccc\n"},
        // Line breaks: none at the start, one empty row for two in a row.
        {"<br><br>a<br>b<br><br>c", 20, 0, "a\nb\n\nc\n"},
        // Blanks: leading ones dropped outside PRE, kept inside; a trailing one dropped
        // at a break.
        {"<p>   lead</p>", 20, 0, "lead\n"},
        {"<pre>  a  b\n\nc</pre>", 20, 0, "  a  b\n\nc\n"},
        {"<p>aaaa bbbb </p>x", 9, 0, "aaaa bbbb\n\nx\n"},
        // Trailing empty rows go.
        {"<p>x</p><br><br><br><p></p>", 20, 0, "x\n"},
        {"", 20, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.html) + " width " + std::to_string(c.width) + " margin " +
                     std::to_string(c.margin));
        EXPECT_EQ(format_rows(c.html, c.width, c.margin), c.rows);
    }
}

TEST(TextFormat, DecodesReferences)
{
    static const layout_case cases[] = {
        {"A&amp;B &lt;x&gt; &#65;&#x42;", 40, 0, "A&B <x> AB\n"},
        // Without ';', at the end of the text too; unknown names stay as written.
        {"x&lt y&amp", 40, 0, "x< y&\n"},
        {"&nosuch; &; &&amp;", 40, 0, "&nosuch; &; &&\n"},
        {"caf&eacute; 1&nbsp;2", 40, 0, "caf\xe9 1 2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(format_rows(c.html, c.width, c.margin), c.rows);
    }
    // In plain-text mode references stay as written.
    format_options o = page_options(40, 0);
    o.plain = 1;
    formatted_document *document = format_page("a&amp;b", o);
    EXPECT_EQ(rows_of(document), "a&amp;b\n");
    free_formatted_document(document);
}

TEST(TextFormat, ConvertsFromTheDocumentCodepage)
{
    // ISO-8859-2 0xB1 is a with ogonek: into UTF-8, and transliterated into 7-bit output.
    const char *head = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=iso-8859-2\r\n";
    format_options o = page_options(40, 0);
    o.output_codepage = utf8_cp_index;
    formatted_document *document = format_page("<title>T\xb1 &amp; x</title>z\xb1z", o, head);
    EXPECT_EQ(rows_of(document), "z\xc4\x85z\n");
    EXPECT_EQ(document->codepage, codepage_by_name("ISO-8859-2"));
    EXPECT_EQ(document->codepage_source, 0);
    // The title is converted, references always decoded.
    EXPECT_STREQ(document->title, "T\xc4\x85 & x");
    free_formatted_document(document);

    o.output_codepage = codepage_by_name("us-ascii");
    document = format_page("caf\xe9", o);
    EXPECT_EQ(rows_of(document), "cafe\n");
    EXPECT_EQ(document->codepage_source, 1);
    free_formatted_document(document);
}

TEST(TextFormat, Utf8CharacterSplitAcrossRunsIsPlacedOnce)
{
    // 255 letters and a two-byte character: the 256-byte buffer is passed on between
    // its bytes, and the character is placed when its second byte arrives.
    std::string html(255, 'a');
    html += "\xc3\xa9" "b";
    format_options o = page_options(512, 0);
    o.output_codepage = utf8_cp_index;
    formatted_document *document = format_page(html, o, "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n");
    ASSERT_EQ(document->height, 1);
    ASSERT_EQ(document->lines[0].cell_count, 257);
    EXPECT_EQ(document->lines[0].cells[255].character, 0xE9);
    EXPECT_EQ(document->lines[0].cells[256].character, 'b');
    free_formatted_document(document);
}

TEST(TextFormat, Utf8RunsThroughThePlacer)
{
    // Runs handed to the placer directly: sequences cut at run ends, broken ones.
    struct utf8_case {
        const char *what;
        std::vector<std::string> runs;
        std::vector<int> cells;
    };
    const utf8_case cases[] = {
        {"two-byte split", {"x\xc3", "\xa9y"}, {'x', 0xE9, 'y'}},
        {"three-byte split twice", {"\xe2", "\x82", "\xac!"}, {0x20AC, '!'}},
        {"lead then a letter", {"a\xc3", "b"}, {'a', 'b'}},
        {"bad continuation", {"\xc3(z"}, {'(', 'z'}},
        {"stray continuation", {"\xa9q"}, {'q'}},
        {"four bytes", {"\xf0\x9f\x98\x80."}, {0x1F600, '.'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        format_options o = page_options(80, 0);
        o.output_codepage = utf8_cp_index;
        formatted_document *document = format_page("", o);
        const format_options *saved = current_format_options;
        current_format_options = &document->options;
        std::string source = "<x>";
        // A part run over nothing leaves the part record to place into by hand.
        html_stack_entry *root = push_document_root("http://example.test/", &o, 0);
        text_format_part *part = format_html_part(source.data(), source.data(), 0, 0, 80, document, 0, 0, nullptr, 1);
        html_stack_entry *own = push_html_element();
        for (const std::string &run : c.runs) place_text_run(part, run.data(), int(run.size()));
        kill_html_element(own);
        kill_html_element(root);
        ASSERT_EQ(document->height, 1);
        std::vector<int> cells;
        for (int x = 0; x < document->lines[0].cell_count; x++) cells.push_back(document->lines[0].cells[x].character);
        EXPECT_EQ(cells, c.cells);
        free_text_format_part(part);
        current_format_options = saved;
        free_formatted_document(document);
    }
}

TEST(TextFormat, RuleIsFrameCellsOnUtf8Output)
{
    format_options o = page_options(20, 0);
    o.output_codepage = utf8_cp_index;
    formatted_document *document = format_page("a<hr>b", o);
    int frame_cells = 0;
    for (int y = 0; y < document->height; y++)
        for (int x = 0; x < document->lines[y].cell_count; x++) {
            const screen_cell &cell = document->lines[y].cells[x];
            if (!(cell.attribute & ATTR_FRAME)) continue;
            frame_cells++;
            EXPECT_GE(cell.character, 0xB0);
            EXPECT_LE(cell.character, 0xDF);
        }
    EXPECT_GE(frame_cells, 10);
    free_formatted_document(document);
}

TEST(TextFormat, ColoursOfRuns)
{
    struct colour_case {
        const char *what;
        format_color text;
        format_color background;
        const char *html;
        int foreground;   // 0-15
        int cell_background;
    };
    const colour_case cases[] = {
        {"dark blue on black", {0, 0, 128, 0}, {0, 0, 0, 0}, "x", 6, 0},
        {"grey on white", {170, 170, 170, 0}, {255, 255, 255, 0}, "x", 0, 7},
        {"white on white", {255, 255, 255, 0}, {255, 255, 255, 0}, "x", 15, 7},
        {"the session's grey", {191, 191, 191, 0}, {0, 0, 0, 0}, "x", 7, 0},
        {"bold grey", {191, 191, 191, 0}, {0, 0, 0, 0}, "<b>x</b>", 15, 0},
        {"italic grey", {191, 191, 191, 0}, {0, 0, 0, 0}, "<i>x</i>", 6, 0},
        {"underlined grey", {191, 191, 191, 0}, {0, 0, 0, 0}, "<u>x</u>", 11, 0},
        // Dark grey is too close to black and becomes grey, which bold brightens.
        {"bold dark grey on black", {85, 85, 85, 0}, {0, 0, 0, 0}, "<b>x</b>", 15, 0},
        // Italic turns purple into dark blue, which the second fix turns to cyan.
        {"italic purple on black", {128, 0, 128, 0}, {0, 0, 0, 0}, "<i>x</i>", 6, 0},
        {"red on brown", {128, 0, 0, 0}, {170, 85, 0, 0}, "x", 7, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        format_options o = page_options(20, 0);
        o.text_color = c.text;
        o.background_color = c.background;
        formatted_document *document = format_page(c.html, o);
        ASSERT_EQ(document->height, 1);
        unsigned char attribute = document->lines[0].cells[0].attribute;
        EXPECT_EQ((attribute & 7) | (attribute & ATTR_BOLD ? 8 : 0), c.foreground);
        EXPECT_EQ((attribute >> 3) & 7, c.cell_background);
        free_formatted_document(document);
    }
    EXPECT_EQ(contrast_fix(12, 8), 12);
    EXPECT_EQ(contrast_fix(12, 0), 6);
    EXPECT_EQ(contrast_fix(3, 12), 7);
    EXPECT_EQ(contrast_fix(2, 6), 0);
    EXPECT_EQ(contrast_fix(1, 2), 1);
    EXPECT_EQ(nearest_text_color(0, 0, 0, 16), 0);
    EXPECT_EQ(nearest_text_color(200, 0, 0, 8), 1);
    EXPECT_EQ(nearest_text_color(200, 0, 0, 16), 1);
    EXPECT_EQ(nearest_text_color(240, 80, 80, 16), 9);
}

// Measures html (no document) at width with margin: {x, xmax, y}.
struct measure_case {
    const char *html;
    int width;
    int margin;
    int x;
    int xmax;
    int y;
};

TEST(TextFormat, MeasuresWithoutADocument)
{
    static const measure_case cases[] = {
        {"aaa bbb ccc", 10, 0, 7, 11, 2},
        {"aaa bbb ccc", 10, 2, 7, 15, 3},
        {"abcdefghijklmno", 10, 0, 15, 15, 1},
        {"aaa bbb ccc", 40, 0, 11, 11, 1},
        {"aaa<br>bbbbb", 40, 1, 7, 7, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        format_options o = page_options(c.width, c.margin);
        const format_options *saved = current_format_options;
        current_format_options = &o;
        html_stack_entry *root = push_document_root("http://example.test/", &o, 0);
        text_format_part *part = format_html_part(c.html, c.html + strlen(c.html), 0, c.margin, c.width,
                                                  nullptr, 0, 0, nullptr, 1);
        kill_html_element(root);
        current_format_options = saved;
        EXPECT_EQ(part->x, c.x);
        EXPECT_EQ(part->xmax, c.xmax);
        EXPECT_EQ(part->y, c.y);
        free_text_format_part(part);
    }
}

TEST(TextFormat, FormControlsBelongToTheDocumentOrTheMeasuredPart)
{
    formatted_document *document =
        format_page("<form action=go><input name=q size=3><select name=s><option>ab</select></form>",
                    page_options(40, 0));
    EXPECT_EQ(rows_of(document), "____ [__]\n");
    ASSERT_EQ(list_size(document->forms), 2);
    const form_field *newest = list_item<form_field>(document->forms.next);
    EXPECT_EQ(newest->type, CONTROL_SELECT);
    EXPECT_STREQ(newest->action, "http://example.test/dir/go");
    free_formatted_document(document);

    // Measured without a document, the part keeps the controls only while it runs.
    format_options o = page_options(40, 0);
    const format_options *saved = current_format_options;
    current_format_options = &o;
    html_stack_entry *root = push_document_root("http://example.test/", &o, 0);
    const char html[] = "<input name=q><textarea>x</textarea>";
    text_format_part *part = format_html_part(html, html + strlen(html), 0, 0, 40, nullptr, 0, 0, nullptr, 1);
    kill_html_element(root);
    current_format_options = saved;
    EXPECT_TRUE(list_empty(part->forms));
    free_text_format_part(part);
}

TEST(TextFormat, DocumentLevelSpecials)
{
    format_options o = page_options(40, 0);
    o.auto_refresh = 1;
    formatted_document *document = format_page(
        "<head><base href=\"http://first.test/\"><base href=\"http://second.test/\">"
        "<meta http-equiv=refresh content=\"5; url=next.html\">"
        "<meta http-equiv=refresh content=\"1; url=other.html\"></head>x", o);
    EXPECT_STREQ(document->base_url, "http://first.test/");
    EXPECT_STREQ(document->refresh_url, "http://example.test/dir/next.html");
    EXPECT_EQ(document->refresh_seconds, 5);
    EXPECT_EQ(document->separator_attribute, 7);
    EXPECT_FALSE(list_empty(document->nodes));
    free_formatted_document(document);

    document = format_page("<meta http-equiv=refresh content=\"3\">x", o);
    EXPECT_STREQ(document->refresh_url, "http://example.test/dir/page.html");
    free_formatted_document(document);
}

TEST(TextFormat, WidthIsTheLongestRow)
{
    formatted_document *document = format_page("<p>short</p><p>a longer row</p><br><br>", page_options(40, 0));
    EXPECT_EQ(document->height, 3);
    EXPECT_EQ(document->width, 12);
    free_formatted_document(document);
}

TEST(TextFormat, HostileInputFormatsWithoutACrash)
{
    std::mt19937 random(20261227);
    std::string noise(1 << 20, 0);
    for (char &c : noise) c = char(random());
    std::string controls;
    for (int i = 0; i < 4096; i++) controls += char(i % 32);
    std::string word(2 << 20, 'w');
    std::string unclosed;
    for (int i = 0; i < 5000; i++) unclosed += "<b>x ";
    for (const std::string *page : {&noise, &controls, &word, &unclosed})
        for (int output : {latin1, utf8_cp_index}) {
            format_options o = page_options(80, 3);
            o.output_codepage = output;
            formatted_document *document = format_page(*page, o);
            EXPECT_LE(document->height, int(page->size()) + 1);
            free_formatted_document(document);
        }
    // The long word is one row, not broken.
    formatted_document *document = format_page(word, page_options(80, 0));
    ASSERT_EQ(document->height, 1);
    EXPECT_EQ(document->width, int(word.size()));
    free_formatted_document(document);
}

TEST(TextFormat, NoWrapDropsRunsThatPassTheMargin)
{
    text_format_part any{};
    html_special(&any, SPECIAL_NOWRAP, 1);
    // Each tag ends a run: the blank before the long word is placed, the word would
    // pass column 10 and is dropped whole, " cc" fits.
    std::string rows = format_rows("<p>aaaa <b>bbbbbbbbbbbb</b> cc</p>", 10, 0);
    html_special(&any, SPECIAL_NOWRAP, 0);
    EXPECT_EQ(rows, "aaaa  cc\n");
}

TEST(TextFormat, ProgramErrorsAreInternalErrors)
{
    text_format_part part{};
    EXPECT_EXIT(html_special(&part, 7), testing::KilledBySignal(SIGSEGV), "html_special: unknown code 7");
    EXPECT_EXIT(html_special(&part, 11), testing::KilledBySignal(SIGSEGV), "html_special: unknown code 11");
    EXPECT_EXIT(format_html_part("", "", 0, 0, 80, nullptr, 0, -1, nullptr, 1), testing::KilledBySignal(SIGSEGV),
                "format_html_part: ys == -1");
    format_options o = page_options(40, 0);
    formatted_document *document = new_formatted_document(&o);
    document->holder = reinterpret_cast<frame_view *>(document);
    EXPECT_EXIT(free_formatted_document(document), testing::KilledBySignal(SIGSEGV),
                "trying to free locked formatted data");
    document->holder = nullptr;
    free_formatted_document(document);
}

}  // namespace

namespace {

// Measures html as a cell at (xs, 0) with the element stack of a document.
text_format_part *measure_cell(const char *html, int width, int xs)
{
    format_options o = page_options(width, 0);
    const format_options *saved = current_format_options;
    current_format_options = &o;
    html_stack_entry *root = push_document_root("http://example.test/", &o, 0);
    text_format_part *part = format_html_part(html, html + strlen(html), 0, 0, width, nullptr, xs, 0, nullptr, 1);
    kill_html_element(root);
    current_format_options = saved;
    return part;
}

TEST(TextPartCache, NestedCellMeasuredTwiceGivesEqualRecordsThatShareNothing)
{
    static const char cell[] = "aaa bbb <input name=q size=3> ccc";
    table_depth = 2;
    text_format_part *first = measure_cell(cell, 10, 4);
    text_format_part *second = measure_cell(cell, 10, 4);
    // Another width is another key.
    text_format_part *other = measure_cell(cell, 30, 4);
    table_depth = 0;
    EXPECT_EQ(first->x, second->x);
    EXPECT_EQ(first->xmax, second->xmax);
    EXPECT_EQ(first->y, second->y);
    EXPECT_GT(first->y, 1);
    EXPECT_EQ(other->y, 1);
    EXPECT_EQ(first->space_map_length, second->space_map_length);
    EXPECT_EQ(0, memcmp(first->space_map, second->space_map, size_t(first->space_map_length)));
    if (first->space_map_length) {
        EXPECT_NE(first->space_map, second->space_map);
    }
    EXPECT_TRUE(list_empty(second->forms));
    EXPECT_EQ(second->forms.next, &second->forms);
    free_text_format_part(first);
    free_text_format_part(second);
    free_text_format_part(other);
    free_text_part_cache();
    // At depth 1 nothing is kept: the same measurement is made anew and stays equal.
    table_depth = 1;
    first = measure_cell(cell, 10, 4);
    second = measure_cell(cell, 10, 4);
    table_depth = 0;
    EXPECT_EQ(first->y, second->y);
    free_text_format_part(first);
    free_text_format_part(second);
}

}  // namespace

namespace {

// The cells at a link's points, as text.
std::string link_text(const formatted_document *document, const document_link &link)
{
    std::string text;
    for (int i = 0; i < link.point_count; i++) {
        const link_point &p = link.points[i];
        EXPECT_LT(p.y, document->height);
        if (p.y >= document->height || p.x >= document->lines[p.y].cell_count) return text + "?";
        text += char(document->lines[p.y].cells[p.x].character);
    }
    return text;
}

struct link_case {
    const char *html;
    int width;
    int margin;
    int numbered;
    const char *rows;
    std::vector<std::string> texts;    // what each link's points cover
    std::vector<int> first_x;          // the column of each link's first point
};

// Worked out by hand from the wrapping and alignment rules.
const link_case link_cases[] = {
    // A link wrapped over two lines is one record with points on both.
    {"aaa <a href=x>bbb ccc</a> ddd", 8, 0, 0, "aaa bbb\nccc ddd\n", {"bbbccc"}, {4}},
    // Bold text inside one A continues the link.
    {"<a href=x>one <b>two</b> three</a>", 40, 0, 0, "one two three\n", {"one two three"}, {0}},
    // Centred: a line of 10 cells in 40 columns moves by 15; with margins of 3 the 13
    // cells of the line move by (37 - 13) / 2 = 12, to the same place.
    {"<center><a href=x>0123456789</a></center>", 40, 0, 0,
     "               0123456789\n", {"0123456789"}, {15}},
    {"<center><a href=x>0123456789</a></center>", 40, 3, 0,
     "               0123456789\n", {"0123456789"}, {15}},
    {"<p align=right><a href=x>abc</a> <a href=y>de</a></p>", 20, 0, 0,
     "              abc de\n", {"abc", "de"}, {14, 18}},
    // Markers are plain text before the link; a trailing blank of a wrapped line goes.
    {"<a href=x>aa</a> <a href=y>bb</a> <a href=z>cc</a>", 10, 0, 1,
     "[1]aa\n[2]bb\n[3]cc\n", {"aa", "bb", "cc"}, {3, 3, 3}},
    {"<center><a href=x>ab</a></center>", 10, 0, 1, "  [1]ab\n", {"ab"}, {5}},
};

TEST(TextLinks, PointsFollowWrapsAndAlignment)
{
    for (const auto &c : link_cases) {
        SCOPED_TRACE(c.html);
        format_options o = page_options(c.width, c.margin);
        o.numbered_links = c.numbered;
        formatted_document *document = format_page(c.html, o);
        std::string rows = rows_of(document);
        EXPECT_EQ(rows, c.rows);
        ASSERT_EQ(document->link_count, int(c.texts.size()));
        for (int i = 0; i < document->link_count; i++) {
            const document_link &link = document->links[i];
            EXPECT_EQ(link.number, i + 1);
            EXPECT_EQ(link.kind, LINK_KIND_HYPERLINK);
            EXPECT_EQ(link_text(document, link), c.texts[size_t(i)]);
            ASSERT_GT(link.point_count, 0);
            EXPECT_EQ(link.points[0].x, c.first_x[size_t(i)]) << "link " << i;
        }
        free_formatted_document(document);
    }
}

TEST(TextLinks, ManyLinksKeepNumbersUrlsAndRows)
{
    std::string page;
    for (int i = 0; i < 200; i++) page += "<a href=\"l" + std::to_string(i) + "\">link" + std::to_string(i) + "</a> ";
    formatted_document *document = format_page(page, page_options(30, 0));
    ASSERT_EQ(document->link_count, 200);
    for (int i = 0; i < 200; i++) {
        const document_link &link = document->links[i];
        EXPECT_EQ(link.number, i + 1);
        EXPECT_EQ(link.url, "http://example.test/dir/l" + std::to_string(i));
        EXPECT_EQ(link_text(document, link), "link" + std::to_string(i));
    }
    // The per-row arrays name the first and last link of each row.
    ASSERT_NE(document->line_first_link, nullptr);
    for (int y = 0; y < document->height; y++) {
        int first = document->line_first_link[y], last = document->line_last_link[y];
        ASSERT_GE(first, 0);
        EXPECT_EQ(document->links[first].points[0].y, y);
        EXPECT_EQ(document->links[last].points[0].y, y);
        if (first > 0) {
            EXPECT_LT(document->links[first - 1].points[0].y, y);
        }
        if (last < 199) {
            EXPECT_GT(document->links[last + 1].points[0].y, y);
        }
    }
    free_formatted_document(document);
}

TEST(TextLinks, ControlsImagesAndSelectedAttributes)
{
    static const char page[] =
        "<a href=x>go</a> <img src=i.png alt=pic> "
        "<form action=f><input name=t value=\"a&amp;lt;b\"><input type=checkbox name=c>"
        "<select name=s><option>one</select><input type=submit name=ok>"
        "<textarea name=ta>x&amp;y\r\nz\rw</textarea></form>";
    formatted_document *document = format_page(page, page_options(60, 0));
    struct want {
        int kind;
        const char *name;
    };
    static const want wanted[] = {
        {LINK_KIND_HYPERLINK, nullptr}, {LINK_KIND_HYPERLINK, nullptr}, {LINK_KIND_TEXT_FIELD, "t"},
        {LINK_KIND_CHECKBOX, "c"},      {LINK_KIND_SELECT, "s"},        {LINK_KIND_BUTTON, "ok"},
        {LINK_KIND_TEXTAREA, "ta"},
    };
    ASSERT_EQ(document->link_count, 7);
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        const document_link &link = document->links[i];
        EXPECT_EQ(link.kind, wanted[i].kind);
        EXPECT_EQ(link.number, i + 1);
        if (wanted[i].name) {
            ASSERT_NE(link.form_control, nullptr);
            EXPECT_STREQ(link.form_control->name, wanted[i].name);
            EXPECT_EQ(link.url, nullptr);
        }
        // Grey on black: typed fields keep their colours (7 on 0), others show inverted,
        // black on the white link colour.
        bool typed = link.kind == LINK_KIND_TEXT_FIELD || link.kind == LINK_KIND_TEXTAREA;
        EXPECT_EQ(link.selected_attribute, typed ? 0x07 : 0x38);
    }
    EXPECT_STREQ(document->links[0].url, "http://example.test/dir/x");
    EXPECT_EQ(document->links[1].url, nullptr);
    EXPECT_STREQ(document->links[1].image_url, "http://example.test/dir/i.png");
    // Controls are numbered through the document; defaults were decoded once and a
    // textarea's line ends are "\n".
    int number = 0;
    for (list_link *l = document->forms.prev; l != &document->forms; l = l->prev) {
        const form_field *field = list_item<form_field>(l);
        EXPECT_EQ(field->global_number, number++);
        if (field->type == CONTROL_TEXT) {
            EXPECT_STREQ(field->default_value, "a&lt;b");
        }
        if (field->type == CONTROL_TEXTAREA) {
            EXPECT_STREQ(field->default_value, "x&y\nz\nw");
        }
    }
    EXPECT_EQ(number, 5);
    free_formatted_document(document);
}

TEST(TextLinks, BrailleMarkersByControlKind)
{
    format_options o = page_options(80, 0);
    o.braille = 1;
    formatted_document *document = format_page(
        "<a href=x>go</a> <form><input name=t size=2> <input type=checkbox name=c> <input type=submit></form>", o);
    EXPECT_EQ(rows_of(document), "~go\n>___ [ ] ~[ Submit ]\n");
    free_formatted_document(document);
    // A textarea after its marker starts on a line of its own.
    o.braille = 0;
    o.numbered_links = 1;
    document = format_page("a<textarea rows=1 cols=6>t</textarea>", o);
    EXPECT_EQ(rows_of(document), "a [1]\n_______\n");
    ASSERT_EQ(document->link_count, 1);
    EXPECT_EQ(document->links[0].points[0].y, 1);
    free_formatted_document(document);
}

TEST(TextLinks, AnchorsFollowTheText)
{
    formatted_document *document = format_page(
        "<p>aaa bbb <a name=mid></a>ccc</p>aaa<a name=end></a><br>next <a name=%41b></a>x", page_options(10, 0));
    EXPECT_EQ(rows_of(document), "aaa bbb\nccc\n\naaa\nnext x\n");
    std::vector<std::string> names;
    for (list_link *l = document->anchors.prev; l != &document->anchors; l = l->prev) {
        const document_anchor *a = list_item<document_anchor>(l);
        names.push_back(std::string(a->name) + "@" + std::to_string(a->x) + "," + std::to_string(a->y));
    }
    // "mid" was placed before "ccc" and wrapped with it; "end" before a break lands at
    // the next line's start.
    EXPECT_EQ(names, (std::vector<std::string>{"mid@0,1", "end@0,4", "Ab@5,4"}));
    free_formatted_document(document);
}

// order_link_array on hand-made link records: sorted by number, links without points
// dropped unless links are numbered, first and last link per row.
TEST(TextLinks, OrderingSortsDropsAndIndexesRows)
{
    for (int numbered : {0, 1}) {
        SCOPED_TRACE(numbered);
        format_options o = page_options(40, 0);
        o.numbered_links = numbered;
        formatted_document *document = new_formatted_document(&o);
        document->height = 4;
        struct made {
            int number;
            std::vector<link_point> points;
        };
        const made links[] = {{3, {{0, 2}, {5, 3}}}, {1, {{0, 0}}}, {2, {}}, {4, {{9, 2}}}};
        for (const made &m : links) {
            document_link *link = new_document_link(document);
            link->number = m.number;
            link->url = dup_string(("u" + std::to_string(m.number)).c_str());
            link->points = alloc_array(link_point, int(m.points.size()));
            for (const link_point &p : m.points) link->points[link->point_count++] = p;
        }
        order_link_array(document);
        std::vector<std::string> urls;
        for (int i = 0; i < document->link_count; i++) urls.push_back(document->links[i].url);
        if (numbered) EXPECT_EQ(urls, (std::vector<std::string>{"u1", "u2", "u3", "u4"}));
        else EXPECT_EQ(urls, (std::vector<std::string>{"u1", "u3", "u4"}));
        int third = numbered ? 2 : 1;
        const std::vector<int> first(document->line_first_link, document->line_first_link + 4);
        const std::vector<int> last(document->line_last_link, document->line_last_link + 4);
        EXPECT_EQ(first, (std::vector<int>{0, -1, third, third}));
        EXPECT_EQ(last, (std::vector<int>{0, -1, third + 1, third}));
        document->height = 0;   // no rows were made
        free_formatted_document(document);
    }
    format_options o = page_options(40, 0);
    formatted_document *document = new_formatted_document(&o);
    document->height = 1;
    document_link *link = new_document_link(document);
    link->points = alloc_array(link_point, 1);
    link->points[link->point_count++] = {0, 1};
    EXPECT_EXIT(order_link_array(document), testing::KilledBySignal(SIGSEGV), "link out of screen");
    document->height = 0;
    free_formatted_document(document);
}

// Links in table cells, nested tables too (whose cells are measured through the part
// cache): each link covers its own text and the numbers run in source order.
TEST(TextLinks, LinksInTablesCoverTheirText)
{
    format_options o = page_options(60, 0);
    o.numbered_links = 1;
    formatted_document *document = format_page(
        "<a href=a>before</a><table border><tr><td><a href=b>cell one wraps</a> x"
        "<td><table><tr><td><a href=c>in</a><td><a href=d>nested</a></table>"
        "<tr><td colspan=2><center><a href=e>last</a></center></table><a href=f>after</a>", o);
    static const char *const texts[] = {"before", "cell one wraps", "in", "nested", "last", "after"};
    ASSERT_EQ(document->link_count, 6);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(document->links[i].number, i + 1);
        std::string covered = link_text(document, document->links[i]);
        std::string want = texts[i];
        // A wrapped link covers its words without the blanks at the breaks.
        std::erase(covered, ' ');
        std::erase(want, ' ');
        EXPECT_EQ(covered, want);
    }
    EXPECT_STREQ(document->links[5].url, "http://example.test/dir/f");
    free_formatted_document(document);
}

}  // namespace
