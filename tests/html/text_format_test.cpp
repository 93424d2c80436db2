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

    // Measured without a document, the part keeps the controls until it is freed.
    format_options o = page_options(40, 0);
    const format_options *saved = current_format_options;
    current_format_options = &o;
    html_stack_entry *root = push_document_root("http://example.test/", &o, 0);
    const char html[] = "<input name=q><textarea>x</textarea>";
    text_format_part *part = format_html_part(html, html + strlen(html), 0, 0, 40, nullptr, 0, 0, nullptr, 1);
    kill_html_element(root);
    current_format_options = saved;
    EXPECT_EQ(list_size(part->forms), 2);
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
