// The text view's pieces that work without a terminal: dump_document on hand-made
// documents (line-drawing codes, the hard blank, empty documents, long rows, the links
// list, UTF-8 output, failing writes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browse/session.h"
#include "browse/view.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "tests/support/norfa_pane.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_pane.h"

namespace {

// A document whose rows are the given cells, with the given options.
struct hand_made_document {
    // Made by the constructor and released by the destructor. The struct holds a raw pointer, so
    // the tests use each instance in place and reach through this field when they need to change
    // the document further.
    formatted_document *document;
    explicit hand_made_document(const std::vector<std::vector<screen_cell>> &rows, int numbered_links = 0,
                                int output_codepage = 0)
    {
        format_options options{};
        options.numbered_links = numbered_links;
        options.output_codepage = output_codepage;
        document = new_formatted_document(&options);
        // The line array that came with the new document is released before it is replaced, or its
        // block would be lost. The new array is zeroed and has one entry more than there are rows,
        // so a document of no rows still asks for a nonzero size.
        mem_free(document->lines);
        document->lines = static_cast<text_line *>(alloc_zeroed(int(sizeof(text_line) * (rows.size() + 1))));
        document->height = int(rows.size());
        for (size_t y = 0; y < rows.size(); y++) {
            text_line &line = document->lines[y];
            line.cell_count = int(rows[y].size());
            // One spare cell keeps the request above zero bytes for an empty row. cell_count
            // leaves the spare out. Each row has a block of its own, which lets drawn_fixture free
            // and replace the cells row by row.
            line.cells = static_cast<screen_cell *>(alloc_block(int(sizeof(screen_cell) * (rows[y].size() + 1))));
            for (size_t x = 0; x < rows[y].size(); x++) line.cells[x] = rows[y][x];
        }
    }
    ~hand_made_document() { free_formatted_document(document); }
    // A control link whose field the document owns.
    void add_control(int kind, int type, const char *name, const char *value, int method, const char *action)
    {
        // Zeroed memory gives the members that are not set here, such as size, checked and the
        // options, a value of zero or null.
        auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
        field->type = type;
        field->name = dup_string(name);
        field->default_value = dup_string(value);
        field->method = method;
        field->action = dup_string(action);
        // Fields go to the front of the forms list, so that list runs in reverse order of the
        // calls. The numbers in a dumped links list follow the calls instead, as the test of the
        // controls shows.
        list_add_first(document->forms, &field->link);
        document_link *link = new_document_link(document);
        link->kind = kind;
        link->form_control = field;
    }
    void add_link(const char *url, const char *image_url)
    {
        document_link *link = new_document_link(document);
        link->kind = LINK_KIND_HYPERLINK;
        // A null argument leaves the member as new_document_link made it, so a test can build a
        // link with a target, an image, both or neither.
        if (url) link->url = dup_string(url);
        if (image_url) link->image_url = dup_string(image_url);
    }
};

// The loop variable is an unsigned char so that a byte above 0x7F becomes a character code of 128
// to 255 rather than a negative number.
std::vector<screen_cell> text_cells(const std::string &text, unsigned char attribute = 0)
{
    std::vector<screen_cell> cells;
    for (unsigned char c : text) cells.push_back({c, attribute});
    return cells;
}

// What dump_document writes for the document, read back through a pipe-backed file.
std::string dumped(const formatted_document *document, int *result = nullptr)
{
    FILE *file = tmpfile();
    // dump_document writes to the bare descriptor, while the reading below goes through the stdio
    // stream on the same descriptor. The rewind between them matters: the write leaves the shared
    // file offset at the end, and fread would otherwise find nothing.
    int r = dump_document(document, fileno(file));
    if (result) *result = r;
    std::string out;
    rewind(file);
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
    fclose(file);
    return out;
}

// The two rows hold the same 48 codes and differ only in ATTR_FRAME, so the test shows that the
// attribute and not the code selects the translation. The expected string has one character per
// code in order: 0xB3 becomes '|', 0xC4 '-', 0xC5 '+', and the shades and blocks 0xB0-0xB2 and
// 0xDB-0xDF become blanks.
TEST(DumpDocument, LineDrawingCodesBecomeAsciiByTheirShape)
{
    // Every code 0xB0-0xDF with the frame bit, one row each group, and the same codes
    // without the bit, which are text in the output codepage and stay their byte.
    std::vector<screen_cell> framed, unframed;
    for (int c = 0xB0; c <= 0xDF; c++) {
        framed.push_back({c, ATTR_FRAME});
        unframed.push_back({c, 0});
    }
    hand_made_document d({framed, unframed});
    std::string expected = "   ||||++||++++++--|-+||++--|-+----++++++++     \n";
    for (int c = 0xB0; c <= 0xDF; c++) expected += char(c);
    expected += '\n';
    EXPECT_EQ(dumped(d.document), expected);
}

// Rows are written as stored: the two trailing blanks of the first row survive, the empty row
// gives a bare newline, and leading blanks stay. The one change is the NBSP_MARKER cell, which
// comes out as an ordinary blank.
TEST(DumpDocument, HardBlankEmptyRowsAndBlanksAsStored)
{
    std::vector<screen_cell> row = text_cells("a b  ");
    row[1] = {NBSP_MARKER, 0};
    hand_made_document d({row, {}, text_cells("  c")});
    EXPECT_EQ(dumped(d.document), "a b  \n\n  c\n");
}

TEST(DumpDocument, NothingForADocumentWithoutRowsOrLinks)
{
    hand_made_document plain({});
    // Starting from -1, the failure answer, makes the later check for 0 prove that dump_document's
    // own result arrived.
    int result = -1;
    EXPECT_EQ(dumped(plain.document, &result), "");
    EXPECT_EQ(result, 0);
    // Numbered links asked for, but there are none: no heading.
    hand_made_document numbered({text_cells("x")}, 1);
    EXPECT_EQ(dumped(numbered.document), "x\n");
}

TEST(DumpDocument, RowLongerThanTheBufferComesOutWhole)
{
    std::vector<screen_cell> row;
    // The letters repeat with a period of 26, so a piece lost, doubled or swapped where one buffer
    // ends and the next begins shows up in the comparison. At 70000 characters the row is also
    // longer than the 65536-byte buffer that dumped() reads with, so reading it back takes more
    // than one round.
    for (int i = 0; i < 70000; i++) row.push_back({'a' + i % 26, 0});
    hand_made_document d({row, text_cells("end")});
    std::string expected;
    for (int i = 0; i < 70000; i++) expected += char('a' + i % 26);
    expected += "\nend\n";
    EXPECT_EQ(dumped(d.document), expected);
}

// The four links cover the combinations of the two targets. A URL is listed in preference to an
// image, an image alone gets the "Image: " prefix, and a link with neither still takes its number,
// so that later numbers keep matching the markers in the text.
TEST(DumpDocument, NumberedLinksListTheirTargets)
{
    hand_made_document d({text_cells("[1]one [2]two")}, 1);
    d.add_link("http://a.example/", nullptr);
    d.add_link(nullptr, "http://a.example/i.png");
    d.add_link("http://b.example/", "http://b.example/i.png");
    d.add_link(nullptr, nullptr);
    EXPECT_EQ(dumped(d.document),
              "[1]one [2]two\n\nLinks:\n1. http://a.example/\n2. Image: http://a.example/i.png\n"
              "3. http://b.example/\n4. \n");
    // Without numbered links the links are not listed.
    hand_made_document unnumbered({text_cells("one")});
    unnumbered.add_link("http://a.example/", nullptr);
    EXPECT_EQ(dumped(unnumbered.document), "one\n");
}

// The wording depends on the control type, the method and whether an action exists. Both POST
// methods read "Post form". A null or empty name leaves out the "Name" part. Of the values given
// here only the checkbox's is printed: the text field's "typed", the text area's "text" and the
// select's "b" do not appear.
TEST(DumpDocument, ControlsDescribeThemselves)
{
    hand_made_document d({text_cells("form")}, 1);
    d.add_control(LINK_KIND_BUTTON, CONTROL_SUBMIT, "go", "Go", FORM_GET, "http://a.example/find");
    d.add_control(LINK_KIND_BUTTON, CONTROL_SUBMIT, nullptr, nullptr, FORM_POST, "http://a.example/post");
    d.add_control(LINK_KIND_BUTTON, CONTROL_IMAGE, nullptr, nullptr, FORM_POST_MULTIPART, "http://a.example/up");
    d.add_control(LINK_KIND_BUTTON, CONTROL_RESET, nullptr, nullptr, FORM_GET, "http://a.example/");
    d.add_control(LINK_KIND_BUTTON, CONTROL_BUTTON, nullptr, nullptr, FORM_GET, "http://a.example/");
    // A submit control without an action has nowhere to send to and is described as a plain
    // "Button", the same words as the CONTROL_BUTTON above, which has an action but does not
    // submit.
    d.add_control(LINK_KIND_BUTTON, CONTROL_SUBMIT, nullptr, nullptr, FORM_GET, nullptr);
    d.add_control(LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "q", "typed", FORM_GET, nullptr);
    d.add_control(LINK_KIND_TEXT_FIELD, CONTROL_PASSWORD, "", nullptr, FORM_GET, nullptr);
    d.add_control(LINK_KIND_TEXT_FIELD, CONTROL_FILE, "f", nullptr, FORM_GET, nullptr);
    d.add_control(LINK_KIND_TEXTAREA, CONTROL_TEXTAREA, "t", "text", FORM_GET, nullptr);
    d.add_control(LINK_KIND_CHECKBOX, CONTROL_CHECKBOX, "c", "on", FORM_GET, nullptr);
    d.add_control(LINK_KIND_CHECKBOX, CONTROL_RADIO, "r", "", FORM_GET, nullptr);
    d.add_control(LINK_KIND_SELECT, CONTROL_SELECT, "s", "b", FORM_GET, nullptr);
    EXPECT_EQ(dumped(d.document),
              "form\n\nLinks:\n"
              "1. Submit form: http://a.example/find\n"
              "2. Post form: http://a.example/post\n"
              "3. Post form: http://a.example/up\n"
              "4. Reset form\n"
              "5. Button\n"
              "6. Button\n"
              "7. Text field, Name q\n"
              "8. Password field\n"
              "9. File upload, Name f\n"
              "10. Text area, Name t\n"
              "11. Checkbox, Name c, Value on\n"
              "12. Radio button, Name r\n"
              "13. Select field, Name s\n");
}

TEST(DumpDocument, Utf8OutputWritesCharactersAsUtf8)
{
    int utf8 = codepage_by_name("UTF-8");
    ASSERT_GE(utf8, 0);
    // utf8_cp_index is a global of the program, set here so that the output codepage chosen below
    // is recognised as UTF-8. It keeps this value after the test ends.
    utf8_cp_index = utf8;
    // One cell for each length of output: 'a' is one byte, 0xE9 becomes C3 A9, and 0x20AC becomes
    // E2 82 AC. The last cell carries the frame bit and so is drawn as '-', even though 0xC4 would
    // be a letter as plain text.
    std::vector<screen_cell> row = {{'a', 0}, {0xE9, 0}, {0x20AC, 0}, {0xC4, ATTR_FRAME}};
    hand_made_document as_utf8({row}, 0, utf8);
    EXPECT_EQ(dumped(as_utf8.document), "a\xC3\xA9\xE2\x82\xAC-\n");
    // An 8-bit output codepage keeps the low byte.
    hand_made_document as_bytes({{{'a', 0}, {0xE9, 0}}}, 0, 0);
    EXPECT_EQ(dumped(as_bytes.document), "a\xE9\n");
}

TEST(DumpDocument, FailedWriteAnswersMinusOneWithTheError)
{
    hand_made_document d({text_cells("some text")});
    // /dev/full is a Linux device on which writes fail with ENOSPC, which gives a real failing
    // write without filling a disk.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(dump_document(d.document, full), -1);
    // errno is checked before close(), because that call may set it anew.
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

}  // namespace

namespace {

// The lines of wrap_textarea_lines as strings, and the value after it.
std::vector<std::string> wrapped(std::string &value, int cols, int wrap, bool utf8 = false)
{
    utf8_cp_index = codepage_by_name("UTF-8");
    // The wrapping works on a heap copy because hard wrapping writes its breaks into the text
    // itself. The copy is read back into value further down, which makes that parameter both input
    // and output.
    char *text = dup_string(value.c_str());
    // Codepage 0 stands for the 8-bit case, in which a column is one byte. With the UTF-8 index a
    // column is one character.
    textarea_line *lines = wrap_textarea_lines(text, cols, wrap, utf8 ? utf8_cp_index : 0);
    std::vector<std::string> out;
    // The array ends with an entry whose start is null, and the check after the loop requires its
    // end to be null as well. start and end point into text, so the strings are built before
    // either block is freed.
    for (textarea_line *l = lines; l->start; l++) out.emplace_back(l->start, size_t(l->end - l->start));
    EXPECT_EQ(lines[out.size()].end, nullptr);
    value = text;
    mem_free(lines);
    mem_free(text);
    return out;
}

// The wrap modes as the cases show them: 0 breaks at newlines alone, 1 also breaks at blanks
// without touching the value, and 2 turns the blank at a break into a newline. In modes 1 and 2 a
// word longer than the width is cut, so "abcdefgh" at 3 columns gives "abc", "def" and "gh".
TEST(WrapTextareaLines, Cases)
{
    struct wrap_case {
        const char *value;
        int cols;
        int wrap;
        std::vector<std::string> lines;
        const char *value_after;   // hard wrap changes the value
    };
    using v = std::vector<std::string>;
    // Two hard-wrap cases traced at 5 columns: "aaa bb\nc" breaks at the first blank, then its
    // newline becomes a blank and "bb c" fits in 4 columns. In "one two\nthree" the newline is
    // joined the same way, but "two three" needs 9 columns, so that blank becomes a newline again
    // and the value looks as if it had been kept. A double newline ends the paragraph and is not
    // joined.
    const wrap_case cases[] = {
        {"", 5, 0, {""}, ""},
        {"abc", 5, 1, {"abc"}, "abc"},
        {"a\nb\n", 5, 0, {"a", "b", ""}, "a\nb\n"},
        {"one two three", 5, 0, {"one two three"}, "one two three"},
        {"one two three", 5, 1, {"one", "two", "three"}, "one two three"},
        {"abcde", 5, 1, {"abcde"}, "abcde"},
        {"abcdefgh", 3, 1, {"abc", "def", "gh"}, "abcdefgh"},
        {"ab cdefgh", 4, 1, {"ab", "cdef", "gh"}, "ab cdefgh"},
        {"abcd efg", 4, 1, {"abcd", "efg"}, "abcd efg"},
        // Hard wrapping writes the break, and the next newline joins the paragraph.
        {"aaa bb\nc", 5, 2, {"aaa", "bb c"}, "aaa\nbb c"},
        {"aaa bb\n\nc", 5, 2, {"aaa", "bb", "", "c"}, "aaa\nbb\n\nc"},
        {"one two\nthree", 5, 2, {"one", "two", "three"}, "one\ntwo\nthree"},
        {"aa bb cc dd", 5, 2, {"aa bb", "cc dd"}, "aa bb\ncc dd"},
    };
    for (const wrap_case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " cols " + std::to_string(c.cols) + " wrap " + std::to_string(c.wrap));
        // Each case needs a string of its own, since wrapped() stores the text after wrapping in
        // its argument.
        std::string value = c.value;
        EXPECT_EQ(wrapped(value, c.cols, c.wrap), v(c.lines));
        EXPECT_EQ(value, c.value_after);
    }
    // UTF-8 counts characters, not bytes.
    std::string text = "\xc3\xa9\xc3\xa9\xc3\xa9 x";
    // Three two-byte characters fill exactly 3 columns, so the break falls on the blank after
    // them. The same bytes in an 8-bit codepage are 6 columns wide and are cut after the third
    // byte, in the middle of the second character, as the next check expects.
    EXPECT_EQ(wrapped(text, 3, 1, true), v({"\xc3\xa9\xc3\xa9\xc3\xa9", "x"}));
    text = "\xc3\xa9\xc3\xa9\xc3\xa9 x";
    EXPECT_EQ(wrapped(text, 3, 1, false), v({"\xc3\xa9\xc3", "\xa9\xc3\xa9", "x"}));
}

TEST(WrapTextareaLines, LongHardWrappedParagraphIsLinear)
{
    // 4 MB of words in one paragraph, then a newline that the wrapping joins in: the
    // search for the next newline must not restart from each break. Quadratic work
    // would take minutes.
    std::string value;
    while (value.size() < (4u << 20)) value += "word ";
    value += "\nend";
    std::string original = value;
    std::vector<std::string> lines = wrapped(value, 40, 2);
    // Eight words of "word " take 40 bytes, 39 shown and one blank that becomes the break. About
    // 4194305 bytes therefore give some 104857 lines, which puts the bound of 100000 just below
    // the expected count.
    ASSERT_GT(lines.size(), 100000u);
    EXPECT_EQ(lines.back().substr(lines.back().size() - 3), "end");
    for (const std::string &line : lines) ASSERT_LE(line.size(), 40u);
    // Every break replaces a blank and every joined newline becomes one, so hard wrapping changes
    // bytes but not the length.
    EXPECT_EQ(value.size(), original.size());
}

}  // namespace

namespace {

// A document of height rows of width blanks with one-cell links at {column, row}, its
// per-row link index built, shown in a frame of frame_width x frame_height.
struct view_fixture {
    // Declared first, so the document is built before the frame that points to it and is destroyed
    // after the destructor body has released the view state.
    hand_made_document doc;
    frame_view frame{};
    view_state *vs;
    browser_session ses{};

    // Builds a complete one-frame session by hand. The cells are blanks, since the view operations
    // tested on it look at sizes and link positions. The order inside matters: the links are added
    // before the row index is computed from them.
    view_fixture(int height, int width, const std::vector<link_point> &links, int frame_width, int frame_height)
        : doc(std::vector<std::vector<screen_cell>>(size_t(height), std::vector<screen_cell>(size_t(width), {' ', 0})))
    {
        formatted_document *d = doc.document;
        d->width = width;
        d->options.height = frame_height;
        for (const link_point &p : links) {
            document_link *link = new_document_link(d);
            link->kind = LINK_KIND_HYPERLINK;
            // link_count already includes the new link, so numbers start at 1 while indexes such
            // as current_link start at 0.
            link->number = d->link_count;
            link->url = dup_string("http://a.example/");
            mem_free(link->points);
            link->points = static_cast<link_point *>(alloc_block(sizeof(link_point)));
            link->points[0] = p;
            link->point_count = 1;
        }
        // At least one entry is allocated, so a document of no rows still has valid index arrays.
        d->line_first_link = static_cast<int *>(alloc_block(int(sizeof(int)) * std::max(height, 1)));
        d->line_last_link = static_cast<int *>(alloc_block(int(sizeof(int)) * std::max(height, 1)));
        // -1 marks a row without links. The loop below then visits the links in index order,
        // setting the first entry once and overwriting the last entry each time, so a row holding
        // links 2 and 3 ends up with 2 and 3.
        for (int row = 0; row < height; row++) d->line_first_link[row] = d->line_last_link[row] = -1;
        for (int i = 0; i < d->link_count; i++) {
            int row = d->links[i].points[0].y;
            if (d->line_first_link[row] < 0) d->line_first_link[row] = i;
            d->line_last_link[row] = i;
        }
        vs = new_view_state();
        list_init(frame.subframes);
        frame.document = d;
        frame.view = vs;
        frame.width = frame_width;
        frame.height = frame_height;
        frame.session = &ses;
        // The frame is the root of its own session, so operations that start from the session,
        // such as page_title_text, arrive at this same frame.
        ses.root = &frame;
    }
    ~view_fixture()
    {
        destroy_vs(vs);
        // The cells that a drawn highlight covered are kept in the frame, not in the view state,
        // and need a release of their own when something was drawn.
        if (frame.highlight_cells) mem_free(frame.highlight_cells);
    }
    void place(int top, int left, int link)
    {
        // The view keeps the position it shows beside the one that was asked for, and a check can
        // move the first while leaving the second. Setting both gives a settled state, so any
        // difference afterwards comes from the operation under test.
        vs->top_row = vs->wanted_top_row = top;
        vs->left_column = vs->wanted_left_column = left;
        vs->current_link = vs->wanted_link = link;
    }
};

using view_op = void (*)(browser_session *, frame_view *, int);

// These three adapters give functions with different parameters the one signature that the
// frame_op column of the table needs. The int is ignored.
void check_view(frame_view *frame, int) { check_view_state(frame); }
void keep_link(frame_view *frame, int) { keep_link_on_page(frame); }
// The last argument asks find_link_on_page to scroll sideways to the link it finds. The tests that
// pass 0 there look at the current link alone.
void find_down_placed(frame_view *frame, int) { find_link_on_page(frame, 1, 1); }

TEST(ViewOperations, PositionsAndLinks)
{
    // 100 rows of 80 columns in a 40 x 10 frame; links at rows 3, 15 (column 50, right
    // of the frame), 25, 26 and 95.
    const std::vector<link_point> links = {{2, 3}, {50, 15}, {5, 25}, {5, 26}, {5, 95}};
    struct op_case {
        const char *name;
        view_op op;
        void (*frame_op)(frame_view *, int);
        int argument;
        int top, left, link;                          // before
        int new_top, new_left, new_link, wanted_top;  // after
    };
    // With 100 rows and 10 shown, the last page starts at row 90, and scrolling 30 rows from 80
    // stops there. A link at column 50 in a 40-column frame becomes visible at left column 50 - 40
    // + 1 = 11. Centring puts a link half a frame below the top, so row 26 gives top row 26 - 5 =
    // 21. Column scrolling stops at 79, the last of 80 columns.
    const op_case cases[] = {
        {"page down, placed", page_down, nullptr, 1, 0, 0, 0, 10, 11, 1, 10},
        {"page down, link out of columns", page_down, nullptr, 0, 0, 0, 0, 10, 0, -1, 10},
        {"page down at the end", page_down, nullptr, 0, 90, 0, -1, 90, 0, 4, 90},
        {"page up", page_up, nullptr, 0, 25, 0, 2, 15, 0, -1, 15},
        {"page up past the top", page_up, nullptr, 0, 5, 0, -1, 0, 0, 0, 0},
        {"lines down keep the link", scroll_lines, nullptr, 3, 20, 0, 2, 23, 0, 2, 23},
        {"lines down stop at the last page", scroll_lines, nullptr, 30, 80, 0, -1, 90, 0, 4, 90},
        {"lines down at the last page", scroll_lines, nullptr, 1, 90, 0, -1, 90, 0, -1, 90},
        {"lines up past the top", scroll_lines, nullptr, -25, 20, 0, -1, 0, 0, 0, 0},
        {"columns past the width", scroll_columns, nullptr, 100, 0, 0, -1, 0, 79, -1, 0},
        {"columns back past 0", scroll_columns, nullptr, -10, 0, 5, 0, 0, 0, 0, 0},
        {"top", go_top, nullptr, 0, 50, 5, 2, 0, 0, 0, 0},
        {"end", go_end, nullptr, 0, 0, 0, 0, 90, 0, 4, 90},
        {"end below the last page stays", go_end, nullptr, 0, 95, 0, -1, 95, 0, 4, 95},
        // The view check centres a current link out of view and keeps the wanted row.
        {"check centres a far link", nullptr, check_view, 0, 0, 0, 4, 90, 0, 4, 0},
        {"check centres a near link", nullptr, check_view, 0, 0, 0, 3, 21, 0, 3, 0},
        {"check finds a link", nullptr, check_view, 0, 20, 0, -1, 20, 0, 2, 20},
        {"check scrolls to a link right of the frame", nullptr, check_view, 0, 10, 0, 1, 10, 11, 1, 10},
        {"keep a link in view", nullptr, keep_link, 0, 20, 0, 3, 20, 0, 3, 20},
        {"keep finds the first link on the page", nullptr, keep_link, 0, 20, 0, 0, 20, 0, 2, 20},
        {"placed find shows the link", nullptr, find_down_placed, 0, 10, 0, -1, 10, 11, 1, 10},
    };
    for (const op_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the position, the link and the wanted values of one
        // case from reaching the next.
        view_fixture f(100, 80, links, 40, 10);
        f.place(c.top, c.left, c.link);
        // Each row of the table fills exactly one of op and frame_op, and the other is null.
        if (c.op) c.op(&f.ses, &f.frame, c.argument);
        else c.frame_op(&f.frame, c.argument);
        EXPECT_EQ(f.vs->top_row, c.new_top);
        EXPECT_EQ(f.vs->left_column, c.new_left);
        EXPECT_EQ(f.vs->current_link, c.new_link);
        EXPECT_EQ(f.vs->wanted_top_row, c.wanted_top);
    }
}

TEST(ViewOperations, LinkSpanningRowsIsFoundFromEachRow)
{
    view_fixture f(30, 40, {{0, 0}}, 40, 5);
    formatted_document *d = f.doc.document;
    // One link over rows 12 to 14: every row it touches lists it.
    document_link &link = d->links[0];
    // The single point from the fixture is replaced by three, and the row index it built for row 0
    // is rewritten below to match. The points and the index have to be changed together, because
    // the search goes through the index.
    mem_free(link.points);
    link.points = static_cast<link_point *>(alloc_block(3 * sizeof(link_point)));
    link.points[0] = {38, 12};
    link.points[1] = {0, 13};
    link.points[2] = {0, 14};
    link.point_count = 3;
    for (int row = 0; row < 30; row++) d->line_first_link[row] = d->line_last_link[row] = row >= 12 && row <= 14 ? 0 : -1;
    // The frame shows 5 rows. Top row 10 has all three rows of the link at its bottom, 13 begins
    // inside the link and 14 shows just its last row. Both search directions must find it from
    // each of these. From row 15 on the link is above the frame and is not found.
    for (int top : {10, 13, 14}) {
        SCOPED_TRACE(top);
        f.place(top, 0, -1);
        find_link_on_page(&f.frame, 1, 0);
        EXPECT_EQ(f.vs->current_link, 0);
        f.place(top, 0, -1);
        find_link_on_page(&f.frame, -1, 0);
        EXPECT_EQ(f.vs->current_link, 0);
    }
    f.place(15, 0, -1);
    find_link_on_page(&f.frame, 1, 0);
    EXPECT_EQ(f.vs->current_link, -1);
}

TEST(ViewOperations, PageTitleText)
{
    struct title_case {
        const char *title;
        int doc_height, frame_height, top;
        const char *text;
    };
    const std::string long_title(100, 't');
    // The page count rounds up: 50 rows at 23 to a page give 3. A top row between two pages counts
    // as the later one, so 12 is already page 2. A frame of height 0 reports one page, and a
    // document that fits its frame gets no indicator. With no title or an empty one, the blank
    // before the indicator goes too.
    const title_case cases[] = {
        {"Title", 5, 23, 0, "Title"},
        {"Title", 50, 23, 0, "Title (p1 of 3)"},
        {"Title", 50, 23, 12, "Title (p2 of 3)"},
        {"Title", 50, 23, 27, "Title (p3 of 3)"},   // the last row is shown
        {"Title", 46, 23, 23, "Title (p2 of 2)"},
        {nullptr, 50, 23, 0, "(p1 of 3)"},
        {"", 50, 23, 0, "(p1 of 3)"},
        {"Title", 50, 0, 0, "Title (p1 of 1)"},
        {"", 0, 23, 0, ""},
        // Cut to the 80-column line less the indicator, a blank and one column.
        {long_title.c_str(), 50, 23, 0, nullptr},
        {long_title.c_str(), 5, 23, 0, nullptr},
    };
    for (const title_case &c : cases) {
        SCOPED_TRACE(std::string(c.title ? c.title : "(none)").substr(0, 10) + " " + std::to_string(c.doc_height));
        view_fixture f(c.doc_height, 10, {}, 80, c.frame_height);
        formatted_document *d = f.doc.document;
        if (c.title) d->title = dup_string(c.title);
        f.place(c.top, 0, -1);
        // The text belongs to the caller and is freed below with mem_free.
        char *text = page_title_text(&f.ses);
        std::string expected;
        // A null text marks the two cases with the long title, whose result is computed. The
        // indicator " (p1 of 3)" is 10 characters long, which leaves 80 - 10 - 1 = 69 letters.
        // Without it 79 letters remain. Either way the line is 79 characters long.
        if (c.text) expected = c.text;
        else if (c.doc_height > c.frame_height) expected = std::string(80 - 10 - 1, 't') + " (p1 of 3)";
        else expected = std::string(79, 't');
        EXPECT_EQ(text, expected);
        mem_free(text);
    }
}

}  // namespace

namespace {

// A screen buffer without a tty behind it: the terminal record the drawing writes into.
struct screen_fixture {
    terminal term{};
    window win{};
    std::vector<screen_cell> cells;
    screen_fixture(int width, int height) : cells(size_t(width * height), {' ', 0})
    {
        term.width = width;
        term.height = height;
        // The terminal draws straight into the vector's storage. The vector must not be resized
        // afterwards and the fixture must stay where it is, since win.term also points back into
        // it.
        term.screen = cells.data();
        term.spec = &default_term_spec;
        list_init(term.windows);
        win.term = &term;
    }
    std::string row(int y) const
    {
        std::string text;
        // Only the low byte of the character is kept, so a line-drawing cell shows up in the
        // string as its code, for example \xb3 for a vertical separator.
        for (int x = 0; x < term.width; x++) text += char(cells[size_t(y * term.width + x)].character & 0xFF);
        return text;
    }
    unsigned char attribute(int x, int y) const { return cells[size_t(y * term.width + x)].attribute; }
};

// A document whose rows are texts, in a frame at (0, 1) of the screen.
struct drawn_fixture {
    screen_fixture screen;
    view_fixture view;
    // The screen gets one row more than the frame, for the title line at row 0. The view is first
    // built one blank wide and its rows are then replaced by the texts. The links come later
    // through add_link, so the row index starts with -1 in every entry.
    drawn_fixture(const std::vector<std::string> &rows, int frame_width, int frame_height)
        : screen(frame_width, frame_height + 1), view(int(rows.size()), 1, {}, frame_width, frame_height)
    {
        formatted_document *d = view.doc.document;
        for (size_t y = 0; y < rows.size(); y++) {
            text_line &line = d->lines[y];
            mem_free(line.cells);
            line.cells = static_cast<screen_cell *>(alloc_block(int(sizeof(screen_cell) * (rows[y].size() + 1))));
            line.cell_count = int(rows[y].size());
            // Text gets attribute 0x07 so that a highlighted cell, drawn with the 0x38 that
            // add_link gives its links, can be told apart.
            for (size_t x = 0; x < rows[y].size(); x++) line.cells[x] = {static_cast<unsigned char>(rows[y][x]), 0x07};
            // The width grows to the longest row, starting from the 1 given to the view fixture.
            // Horizontal limits depend on it, so it has to be updated along with the cells.
            d->width = std::max(d->width, line.cell_count);
        }
        view.frame.y = 1;
        view.ses.window = &screen.win;
        view.ses.terminal = &screen.term;
        view.frame.active = 1;
    }
    // A link of the kind over count cells from (x, y), with a control when type is set.
    form_field *add_link(int kind, int x, int y, int count, int type = 0)
    {
        formatted_document *d = view.doc.document;
        form_field *field = nullptr;
        if (type) {
            field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
            field->type = type;
            // The count is read before the link is created, so this is the 0-based index the link
            // is about to get. Form states are looked up by this number: a select added as the
            // fourth link has its state in form_states[3].
            field->global_number = d->link_count;
            field->form_position = 1;
            field->control_position = d->link_count;
            list_add_first(d->forms, &field->link);
        }
        document_link *link = new_document_link(d);
        link->kind = kind;
        link->number = d->link_count;
        link->form_control = field;
        link->selected_attribute = 0x38;
        mem_free(link->points);
        link->points = static_cast<link_point *>(alloc_block(int(sizeof(link_point)) * count));
        link->point_count = count;
        for (int i = 0; i < count; i++) link->points[i] = {x + i, y};
        // The first entry is set just once per row, so the links of a row have to be added in
        // order from left to right for the index to hold. The last entry follows each new link.
        if (d->line_first_link[y] < 0) d->line_first_link[y] = d->link_count - 1;
        d->line_last_link[y] = d->link_count - 1;
        // Null for a link without a control. Otherwise the caller completes the field, which the
        // document already holds, before drawing.
        return field;
    }
    void draw() { draw_frame_view(&screen.term, &view.frame); }
};

TEST(DrawDocument, RowsFromThePositionClippedToTheFrame)
{
    // From row 1 and column 4, "row one is long" shows the ten characters "one is lon". The
    // shorter "row two" is padded with blanks, so nothing from an earlier drawing stays on the
    // screen.
    drawn_fixture f({"row zero", "row one is long", "row two", "row three"}, 10, 2);
    f.view.place(1, 4, -1);
    f.draw();
    EXPECT_EQ(f.screen.row(1), "one is lon");
    EXPECT_EQ(f.screen.row(2), "two       ");
    // Past the last row only blanks.
    f.view.place(3, 0, -1);
    f.draw();
    EXPECT_EQ(f.screen.row(1), "row three ");
    EXPECT_EQ(f.screen.row(2), "          ");
}

TEST(DrawDocument, FormControlsShowTheirValues)
{
    drawn_fixture f({"[__________] [ ] _____ ______", "[___]"}, 40, 3);
    // The points cover the ten cells between the brackets, columns 1 to 10. The brackets belong to
    // the text of the row and stay as they are, while the value is drawn over the link's cells and
    // the rest is filled with underscores.
    form_field *text = f.add_link(LINK_KIND_TEXT_FIELD, 1, 0, 10, CONTROL_TEXT);
    text->size = 10;
    text->default_value = dup_string("hello");
    form_field *box = f.add_link(LINK_KIND_CHECKBOX, 13, 0, 3, CONTROL_CHECKBOX);
    box->checked = 1;
    form_field *password = f.add_link(LINK_KIND_TEXT_FIELD, 17, 0, 5, CONTROL_PASSWORD);
    password->size = 5;
    password->default_value = dup_string("secret");
    form_field *select = f.add_link(LINK_KIND_SELECT, 23, 0, 6, CONTROL_SELECT);
    select->option_count = 2;
    select->values = static_cast<char **>(alloc_block(2 * sizeof(char *)));
    select->labels = static_cast<char **>(alloc_block(2 * sizeof(char *)));
    select->values[0] = dup_string("a");
    select->values[1] = dup_string("b");
    select->labels[0] = dup_string("Alpha");
    select->labels[1] = dup_string("Beta");
    // "b" matches values[1], so the label "Beta" is drawn and the select's state becomes 1, as the
    // last check of the test expects.
    select->default_value = dup_string("b");
    select->checked = 0;   // the value wins over a stale index
    form_field *area = f.add_link(LINK_KIND_TEXTAREA, 1, 1, 3, CONTROL_TEXTAREA);
    area->cols = 3;
    area->rows = 1;
    area->default_value = dup_string("ab");
    f.view.place(0, 0, -1);
    f.view.frame.active = 0;
    f.draw();
    // The password's cursor stands after its six characters: the field scrolls by two.
    EXPECT_EQ(f.screen.row(1), "[hello_____] [X] ****_ Beta__           ");
    EXPECT_EQ(f.screen.row(2), "[ab_]                                   ");
    EXPECT_EQ(f.view.vs->form_states[3].state, 1);
}

TEST(DrawDocument, CurrentLinkIsHighlightedAndRestored)
{
    drawn_fixture f({"one two three"}, 20, 2);
    f.add_link(LINK_KIND_HYPERLINK, 0, 0, 3);
    f.add_link(LINK_KIND_HYPERLINK, 4, 0, 3);
    // Link 1 covers columns 4 to 6 of the row. The frame begins at screen row 1, so the highlight
    // and the cursor are expected at (4, 1).
    f.view.place(0, 0, 1);
    f.draw();
    EXPECT_EQ(f.screen.attribute(4, 1), 0x38);
    EXPECT_EQ(f.screen.attribute(0, 1), 0x07);
    EXPECT_EQ(f.screen.term.cursor_x, 4);
    EXPECT_EQ(f.screen.term.cursor_y, 1);
    // The same position again: only the link layer, the old highlight undone.
    f.view.vs->current_link = f.view.vs->wanted_link = 0;
    // draw_document is called directly with the position unchanged. For the old highlight to go,
    // the cells it covered must have been kept, and they get their 0x07 back before the new link
    // is painted.
    draw_document(&f.screen.term, &f.view.frame);
    EXPECT_EQ(f.screen.attribute(4, 1), 0x07);
    EXPECT_EQ(f.screen.attribute(0, 1), 0x38);
    EXPECT_EQ(f.screen.term.cursor_x, 0);
}

TEST(DrawDocument, FragmentWaitsForItsAnchor)
{
    std::vector<std::string> rows;
    for (int i = 0; i < 40; i++) rows.push_back("row " + std::to_string(i));
    drawn_fixture f(rows, 10, 5);
    // "%33" is the percent-encoded '3', so the fragment means "Part3" and matches the anchor
    // "#part3" once decoded and compared without regard to case.
    f.view.frame.fragment = dup_string("Part%33");
    f.draw();
    EXPECT_EQ(f.screen.row(1), "row 0     ");
    // As long as no anchor matches, the fragment stays in the frame, and each later drawing tries
    // again.
    ASSERT_NE(f.view.frame.fragment, nullptr);
    // Once formatted, the anchor (any case, with or without '#') is scrolled to.
    add_document_anchor(f.view.doc.document, "#part3", 0, 30);
    f.draw();
    EXPECT_EQ(f.screen.row(1), "row 30    ");
    EXPECT_EQ(f.view.frame.fragment, nullptr);
    // After the jump the pending fragment is cleared and its text, still encoded, is kept here.
    // The fixture's destructor does not release it, so the test does.
    EXPECT_STREQ(f.view.frame.last_fragment, "Part%33");
    mem_free(f.view.frame.last_fragment);
}

TEST(DrawDocument, FramesetDrawsSeparatorsAndItsFrames)
{
    // A frameset of two columns 4 and 5 wide with a separator between them.
    drawn_fixture f({""}, 10, 3);
    // The widths add up to the parent's: 4 columns, one for the separator and 5 more make 10. Both
    // parts have their top at screen row 1, which drawn_fixture sets.
    drawn_fixture left({"left", "l2"}, 4, 3);
    drawn_fixture right({"right"}, 5, 3);
    for (drawn_fixture *sub : {&left, &right}) {
        sub->view.frame.parent = &f.view.frame;
        // The parts are drawn as members of the parent's session instead of the one each fixture
        // built for itself. The order in which they are added gives them the indexes that
        // current_frame counts by.
        sub->view.frame.session = &f.view.ses;
        list_add_last(f.view.frame.subframes, &sub->view.frame.link);
    }
    // Columns 0 to 3 belong to the left part and column 4 to the separator, so the right part
    // starts at column 5.
    right.view.frame.x = 5;
    f.view.vs->current_frame = 1;
    f.draw();
    EXPECT_EQ(f.screen.row(1), "left\xb3right");
    EXPECT_EQ(f.screen.row(2), "l2  \xb3     ");
    EXPECT_EQ(f.screen.attribute(4, 1), ATTR_FRAME);
    // Drawing the parent decides which part is active. Both were created active, and with
    // current_frame at 1 only the second one stays so.
    EXPECT_EQ(left.view.frame.active, 0);
    EXPECT_EQ(right.view.frame.active, 1);
    // The parts are destroyed before the parent, being declared after it. Emptying the list first
    // leaves the parent without pointers to frames that are gone.
    list_init(f.view.frame.subframes);
}


// The drawn fixture on a braille terminal.
struct braille_fixture : drawn_fixture {
    // A copy of the default specification, so that the braille flag does not change the global
    // that the other fixtures use. The terminal is pointed at the copy in the constructor body,
    // after this member has been initialised.
    term_spec spec = default_term_spec;
    braille_fixture(const std::vector<std::string> &rows, int frame_width, int frame_height)
        : drawn_fixture(rows, frame_width, frame_height)
    {
        spec.braille = 1;
        screen.term.spec = &spec;
    }
    void cursor(int column, int row, int top = 0, int left = 0)
    {
        view_state *vs = view.vs;
        vs->cursor_column = vs->wanted_cursor_column = column;
        vs->cursor_row = vs->wanted_cursor_row = row;
        // The current link is derived from the cursor, because on a braille terminal the two move
        // together: a cell inside a link makes it current and any other cell gives -1.
        view.place(top, left, link_at_point(view.doc.document, column, row));
    }
};

// Six rows, two pages of a 3-row frame: links "one" (0), "two" (1), "three" (2) and a
// text field (3); row 5 starts with a line-drawing cell.
const std::vector<std::string> braille_rows = {
    "Hello ~one ~two", "  world, again", "", "~three >[____]", "last words here", "| x",
};

// The caller owns the result. It is made on the heap because the terminal, window, frame and
// session inside it point to each other and so must not move.
braille_fixture *new_braille_page(int frame_width, int frame_height)
{
    auto *f = new braille_fixture(braille_rows, frame_width, frame_height);
    // The '~' or '>' before a link is not part of it: in "Hello ~one" the marker is at column 6
    // and the link covers 7 to 9. Word and link movements are therefore expected to stop at 7.
    f->add_link(LINK_KIND_HYPERLINK, 7, 0, 3);
    f->add_link(LINK_KIND_HYPERLINK, 12, 0, 3);
    f->add_link(LINK_KIND_HYPERLINK, 1, 3, 5);
    f->add_link(LINK_KIND_TEXT_FIELD, 9, 3, 4, CONTROL_TEXT)->size = 4;
    // The '|' of the last row is replaced by a line-drawing cell with the frame bit. Word movement
    // skips it and goes on to the 'x' at column 2.
    f->view.doc.document->lines[5].cells[0] = {179, ATTR_FRAME};
    return f;
}

TEST(BrailleCursor, OperationsMoveTheCursorAndTheView)
{
    struct cursor_case {
        const char *name;
        view_op op;
        int argument;
        int frame_width, frame_height;
        int column, row, top, left;                   // before
        int new_column, new_row, new_top, new_left, link;   // after
    };
    // The longest row has 15 cells, so the last column is 14 for every row, and line end in a
    // 10-column frame scrolls to 14 - 10 + 1 = 5. Moving to a word scrolls just far enough, as in
    // row 3 shown from top row 1, while links and the arrow keys turn whole pages of 3 rows.
    // Paging moves the cursor to the nearest row of the new page: row 1 becomes 3 going down, row
    // 4 becomes 2 going up.
    const cursor_case cases[] = {
        {"right", cursor_right, 0, 20, 3, 0, 0, 0, 0, 1, 0, 0, 0, -1},
        {"right onto a link", cursor_right, 0, 20, 3, 6, 0, 0, 0, 7, 0, 0, 0, 0},
        {"right stops at the last column", cursor_right, 0, 20, 3, 14, 1, 0, 0, 14, 1, 0, 0, -1},
        {"right scrolls by a column", cursor_right, 0, 10, 3, 9, 0, 0, 0, 10, 0, 0, 1, -1},
        {"left stops at column 0", cursor_left, 0, 20, 3, 0, 1, 0, 0, 0, 1, 0, 0, -1},
        {"left scrolls back", cursor_left, 0, 10, 3, 3, 0, 0, 3, 2, 0, 0, 2, -1},
        {"line start", line_start, 0, 20, 3, 5, 1, 0, 0, 0, 1, 0, 0, -1},
        {"line end", line_end, 0, 10, 3, 5, 1, 0, 0, 14, 1, 0, 5, -1},
        {"next word skips the marker", next_word, 0, 20, 3, 0, 0, 0, 0, 7, 0, 0, 0, 0},
        {"next word over the row end", next_word, 0, 20, 3, 12, 0, 0, 0, 2, 1, 0, 0, -1},
        {"next word over an empty row", next_word, 0, 20, 3, 9, 1, 0, 0, 1, 3, 1, 0, 2},
        {"next word skips line drawing", next_word, 0, 20, 3, 11, 4, 3, 0, 2, 5, 3, 0, -1},
        {"next word after the last stays", next_word, 0, 20, 3, 2, 5, 3, 0, 2, 5, 3, 0, -1},
        {"previous word", previous_word, 0, 20, 3, 7, 0, 0, 0, 0, 0, 0, 0, -1},
        {"previous word from inside a word", previous_word, 0, 20, 3, 9, 0, 0, 0, 7, 0, 0, 0, 0},
        {"previous word over the row end", previous_word, 0, 20, 3, 2, 1, 0, 0, 12, 0, 0, 0, 1},
        {"previous word before the first stays", previous_word, 0, 20, 3, 0, 0, 0, 0, 0, 0, 0, 0, -1},
        {"next link", next_braille_link, 0, 20, 3, 0, 0, 0, 0, 7, 0, 0, 0, 0},
        {"next link after the current", next_braille_link, 0, 20, 3, 7, 0, 0, 0, 12, 0, 0, 0, 1},
        {"next link turns the page", next_braille_link, 0, 20, 3, 12, 0, 0, 0, 1, 3, 3, 0, 2},
        {"next field", next_braille_link, 1, 20, 3, 0, 0, 0, 0, 9, 3, 3, 0, 3},
        {"next link after the last stays", next_braille_link, 0, 20, 3, 9, 3, 3, 0, 9, 3, 3, 0, 3},
        {"next link in a frame without rows", next_braille_link, 0, 20, 0, 12, 0, 0, 0, 1, 3, 3, 0, 2},
        {"next link shows it", next_braille_link, 0, 10, 3, 7, 0, 0, 0, 12, 0, 0, 5, 1},
        {"previous link turns back", previous_braille_link, 0, 20, 3, 1, 3, 3, 0, 12, 0, 0, 0, 1},
        {"previous link before the first stays", previous_braille_link, 0, 20, 3, 7, 0, 0, 0, 7, 0, 0, 0, 0},
        {"down", next_link, 0, 20, 3, 4, 0, 0, 0, 4, 1, 0, 0, -1},
        {"down off the page turns it", next_link, 0, 20, 3, 4, 2, 0, 0, 4, 3, 3, 0, 2},
        {"down on the last row stays", next_link, 0, 20, 3, 4, 5, 3, 0, 4, 5, 3, 0, -1},
        {"up off the page turns back", previous_link, 0, 20, 3, 4, 3, 3, 0, 4, 2, 0, 0, -1},
        {"up on the first row stays", previous_link, 0, 20, 3, 4, 0, 0, 0, 4, 0, 0, 0, -1},
        {"page down takes the cursor along", page_down, 0, 20, 3, 4, 1, 0, 0, 4, 3, 3, 0, 2},
        {"page down at the end goes to the last row", page_down, 0, 20, 3, 4, 3, 3, 0, 4, 5, 3, 0, -1},
        {"page up", page_up, 0, 20, 3, 4, 4, 3, 0, 4, 2, 0, 0, -1},
        {"page up at the top goes to the first row", page_up, 0, 20, 3, 4, 1, 0, 0, 4, 0, 0, 0, -1},
        {"lines down move the cursor into the page", scroll_lines, 2, 20, 3, 0, 0, 0, 0, 0, 2, 2, 0, -1},
        {"lines up", scroll_lines, -2, 20, 3, 2, 5, 3, 0, 2, 3, 1, 0, 2},
        {"columns", scroll_columns, 8, 10, 3, 0, 0, 0, 0, 8, 0, 0, 8, 0},
        {"top", go_top, 0, 20, 3, 5, 4, 3, 0, 0, 0, 0, 0, -1},
        {"end", go_end, 0, 20, 3, 5, 0, 0, 0, 0, 5, 3, 0, -1},
    };
    for (const cursor_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<braille_fixture> f(new_braille_page(c.frame_width, c.frame_height));
        f->view.doc.document->options.height = c.frame_height;
        f->cursor(c.column, c.row, c.top, c.left);
        c.op(&f->view.ses, &f->view.frame, c.argument);
        view_state *vs = f->view.vs;
        EXPECT_EQ(vs->cursor_column, c.new_column);
        EXPECT_EQ(vs->cursor_row, c.new_row);
        EXPECT_EQ(vs->top_row, c.new_top);
        EXPECT_EQ(vs->left_column, c.new_left);
        EXPECT_EQ(vs->current_link, c.link);
        // Every move is one the user asked for: the wanted fields follow.
        EXPECT_EQ(vs->wanted_cursor_column, vs->cursor_column);
        EXPECT_EQ(vs->wanted_cursor_row, vs->cursor_row);
        EXPECT_EQ(vs->wanted_top_row, vs->top_row);
        EXPECT_EQ(vs->wanted_link, vs->current_link);
    }
}

TEST(BrailleCursor, EmptyDocumentAndFramesWithoutRows)
{
    // A document of no rows in frames of 0 and 3 rows: every operation returns at once
    // and no link becomes current.
    const view_op ops[] = {cursor_right, cursor_left, next_word, previous_word, line_start, line_end,
                           next_braille_link, previous_braille_link, next_link, previous_link,
                           page_down, page_up, scroll_lines, scroll_columns, go_top, go_end};
    // A height of 0 checks that no operation loops or divides on a frame that shows nothing, and a
    // height of 3 that an ordinary frame copes with an empty document.
    for (int height : {0, 3}) {
        for (view_op op : ops) {
            braille_fixture f({}, 20, height);
            f.view.doc.document->options.height = height;
            f.cursor(0, 0);
            // The argument 1 means one row or column to the scrolling operations and "fields only"
            // to the braille link operations. The other operations get it too.
            op(&f.view.ses, &f.view.frame, 1);
            EXPECT_EQ(f.view.vs->cursor_column, 0);
            EXPECT_EQ(f.view.vs->cursor_row, 0);
            EXPECT_EQ(f.view.vs->current_link, -1);
            f.draw();
        }
    }
}

TEST(BrailleCursor, LinkChangeEndsTypingIntoAField)
{
    std::unique_ptr<braille_fixture> f(new_braille_page(20, 3));
    // Column 9 of row 3 is the first of the text field's four cells, and top row 3 brings that row
    // into the frame.
    f->cursor(9, 3, 3);
    f->view.vs->editing_field = 1;
    cursor_right(&f->view.ses, &f->view.frame, 0);
    EXPECT_EQ(f->view.vs->current_link, 3);
    EXPECT_EQ(f->view.vs->editing_field, 1) << "still in the same field";
    // One move has already brought the cursor to column 10. Three more end at 13, just past the
    // field's last cell at 12, so the link changes to none and typing stops.
    for (int i = 0; i < 3; i++) cursor_right(&f->view.ses, &f->view.frame, 0);
    EXPECT_EQ(f->view.vs->current_link, -1);
    EXPECT_EQ(f->view.vs->editing_field, 0);
    f->cursor(9, 3, 3);
    f->view.vs->editing_field = 1;
    // This leaves the field for another link, "three", instead of for plain text. Typing has to
    // end in that case as well.
    previous_braille_link(&f->view.ses, &f->view.frame, 0);
    EXPECT_EQ(f->view.vs->current_link, 2);
    EXPECT_EQ(f->view.vs->editing_field, 0);
}

TEST(BrailleCursor, DrawingPutsTheTerminalCursorOnIt)
{
    std::unique_ptr<braille_fixture> f(new_braille_page(20, 3));
    // Column 8 lies inside the first link, which covers 7 to 9, so the highlight begins one cell
    // to the left of where the cursor is expected.
    f->cursor(8, 0);
    f->draw();
    // The frame starts at screen row 1; the link under the cursor is highlighted but
    // does not take the cursor.
    EXPECT_EQ(f->screen.term.cursor_x, 8);
    EXPECT_EQ(f->screen.term.cursor_y, 1);
    EXPECT_EQ(f->screen.attribute(7, 1), 0x38);
    // A field takes it while keys go into it: at its typing position.
    f->cursor(10, 3, 3);
    f->draw();
    EXPECT_EQ(f->screen.term.cursor_x, 10);
    f->view.vs->editing_field = 1;
    f->draw();
    // The field is empty, so its typing position is its first cell, column 9, and not column 10
    // where the reading cursor stands.
    EXPECT_EQ(f->screen.term.cursor_x, 9);
    EXPECT_EQ(f->screen.term.cursor_y, 1);
}

TEST(BrailleCursor, WantedCursorWaitsForTheDocumentToGrow)
{
    // The cursor asked for row 5 of a page that has 3 rows so far: it is shown on the
    // last row, and on row 5 once the rows exist.
    std::unique_ptr<braille_fixture> f(new_braille_page(20, 3));
    formatted_document *d = f->view.doc.document;
    f->cursor(2, 5, 3);
    // Only the row count is lowered. The other rows stay allocated, so raising the count again
    // imitates a document that grows while it loads.
    d->height = 3;
    f->draw();
    EXPECT_EQ(f->view.vs->cursor_row, 2);
    EXPECT_EQ(f->view.vs->top_row, 0);
    // The row asked for must survive the drawing that could not show it, or the next one would
    // have nothing to return to.
    EXPECT_EQ(f->view.vs->wanted_cursor_row, 5);
    d->height = 6;
    f->draw();
    EXPECT_EQ(f->view.vs->cursor_row, 5);
    EXPECT_EQ(f->view.vs->top_row, 3);
    EXPECT_EQ(f->screen.term.cursor_x, 2);
    // Row 5 with top row 3 is the third row of the frame, and the frame begins at screen row 1,
    // which gives 5 - 3 + 1 = 3.
    EXPECT_EQ(f->screen.term.cursor_y, 3);
}

TEST(BrailleCursor, FragmentPutsTheCursorOnItsRow)
{
    std::vector<std::string> rows;
    for (int i = 0; i < 40; i++) rows.push_back("row " + std::to_string(i));
    braille_fixture f(rows, 10, 5);
    // The cursor starts away from both the anchor's row and column 0, so the checks below show
    // that the jump sets the row and the column.
    f.cursor(3, 1);
    f.view.frame.fragment = dup_string("part3");
    add_document_anchor(f.view.doc.document, "part3", 0, 30);
    f.draw();
    EXPECT_EQ(f.view.vs->cursor_column, 0);
    EXPECT_EQ(f.view.vs->cursor_row, 30);
    EXPECT_EQ(f.screen.term.cursor_x, 0);
    EXPECT_EQ(f.screen.term.cursor_y, 1);
    mem_free(f.view.frame.last_fragment);
}

// On a braille terminal the page indicator comes before the title, the reverse of the order
// PageTitleText checks. The indicator still disappears when all 50 rows fit.
TEST(BrailleCursor, TitleLineReadsPageFirst)
{
    braille_fixture f(std::vector<std::string>(50, "x"), 80, 23);
    f.screen.term.width = 80;
    f.view.doc.document->title = dup_string("Title");
    f.view.place(23, 0, -1);
    char *text = page_title_text(&f.view.ses);
    EXPECT_STREQ(text, "(p2 of 3) Title");
    mem_free(text);
    // The same page in a frame it fits in: the title alone.
    f.view.frame.height = 60;
    text = page_title_text(&f.view.ses);
    EXPECT_STREQ(text, "Title");
    mem_free(text);
}

}  // namespace

namespace {

const std::string long_page = std::string(NORFA_FIXTURES) + "/dump/long.html";

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// norfa URL in an 80x25 pane, HOME a fresh directory holding .norfa.
struct view_pane : tmux_pane {
    temporary_directory home;
    explicit view_pane(const std::string &url)
    {
        mkdir((home.path + "/.norfa").c_str(), 0700);
        // The sleep after norfa keeps the pane open when the program ends early, so a failing
        // check can still print what was on the screen.
        start(80, 25,
              "ulimit -c 0\nunset WWW_HOME\nHOME=" + home.path + " ASAN_OPTIONS=detect_leaks=0 " + NORFA_BINARY_DIR +
                  "/norfa -no-connect '" + url + "'\nsleep 60\n");
    }
    std::vector<std::string> rows() { return lines_of(screen()); }
    // Waits up to ms for row y to read text (right-trimmed).
    bool row_is(int y, const std::string &text, int ms = 20000)
    {
        // The row is read before the time is checked, so even a limit of 0 looks once. The size
        // test comes first because a pane that has just started may not have as many rows yet.
        for (int waited = 0;; waited += 50) {
            std::vector<std::string> r = rows();
            if (int(r.size()) > y && r[size_t(y)] == text) return true;
            if (waited >= ms) return false;
            usleep(50000);
        }
    }
};

std::vector<std::string> dump_lines(const std::string &url)
{
    temporary_directory home;
    mkdir((home.path + "/.norfa").c_str(), 0700);
    // The width of 80 equals that of the panes, so lines wrap at the same places and the dump can
    // serve as the expected screen contents. The run has a HOME of its own, as the pane does.
    program_result r = run_program("norfa", {"-dump", "-width", "80", url}, {"HOME=" + home.path});
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(r.out);
}

TEST(ViewInTmux, LongPageShowsItsDumpAndPageIndicator)
{
    std::string url = "file://" + long_page;
    std::vector<std::string> dumped = dump_lines(url);
    ASSERT_GT(dumped.size(), 23u);
    // Of the 25 rows the title and the status line take two, which leaves 23 for a page. Adding 22
    // rounds the division up: 24 lines make two pages.
    int pages = int((dumped.size() + 22) / 23);
    view_pane pane(url);
    ASSERT_TRUE(pane.row_is(1, dumped[0])) << pane.screen();
    std::vector<std::string> rows = pane.rows();
    ASSERT_GE(rows.size(), 24u);
    // Screen row 0 is the title line, so row y of the pane shows line y - 1 of the dump.
    for (int y = 1; y <= 23; y++) EXPECT_EQ(rows[size_t(y)], dumped[size_t(y - 1)]) << "row " << y;
    std::string title = "Long page (p1 of " + std::to_string(pages) + ")";
    // The title is aligned to the right and ends in column 78, which leaves one column free. The
    // check compares the end of the row with the title.
    EXPECT_EQ(rows[0].size(), 79u) << rows[0];
    EXPECT_EQ(rows[0].substr(rows[0].size() - title.size()), title);
}

// The long page trickled: half of it, then the rest a second later.
bool serve_trickled_page(int fd, const std::string &)
{
    std::ifstream file(long_page, std::ios::binary);
    std::stringstream page;
    page << file.rdbuf();
    std::string body = page.str();
    // The header announces the length of the whole body although only its first quarter follows,
    // so the browser knows that more is to come and keeps the connection open through the pause.
    net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 4));
    usleep(1500000);
    net_harness::write_all(fd, body.substr(body.size() / 4));
    return false;
}

// The jump to an anchor that arrives late is DrawDocument.FragmentWaitsForItsAnchor;
// here a fragment without an anchor leaves a trickled page at its top.
TEST(ViewInTmux, FragmentWithoutAnchorStaysAtTheTop)
{
    routed_peer peer(serve_trickled_page);
    // The dump of the same file gives the page count and the first line to expect. The count in
    // the title reaches that value only when the rest of the page has arrived.
    std::vector<std::string> dumped = dump_lines("file://" + long_page);
    view_pane pane(peer.url("long#nowhere"));
    int pages = int((dumped.size() + 22) / 23);
    ASSERT_TRUE(pane.shows("(p1 of " + std::to_string(pages) + ")")) << pane.screen();
    // A short wait after the last part is in, so that a late jump would have happened before the
    // top row is compared.
    usleep(300000);
    EXPECT_EQ(pane.rows()[1], dumped[0]);
}

// The page's start, then the rest 1.5 s later: each formatting draws its rows, and so
// does a resize.
bool serve_page_in_two_parts(int fd, const std::string &)
{
    // There is no Content-Length, so the end of the connection marks the end of the page. The run
    // of blanks makes the first part larger without adding any visible text.
    net_harness::write_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                               "<title>Two parts</title><p>first part\n" + std::string(3000, ' '));
    usleep(1500000);
    net_harness::write_all(fd, "<p>second part\n");
    return false;
}

TEST(ViewInTmux, TextArrivingLaterAndResizesAreDrawn)
{
    routed_peer peer(serve_page_in_two_parts);
    view_pane pane(peer.url("two"));
    ASSERT_TRUE(pane.row_is(1, "   first part")) << pane.screen();
    EXPECT_TRUE(pane.row_is(3, "   second part")) << pane.screen();
    // A new pane size makes norfa format and draw the page again. Both texts have to return to the
    // same rows, because they are short enough not to wrap at 60 columns.
    pane.tmux("resize-window -t t -x 60 -y 20");
    EXPECT_TRUE(pane.row_is(1, "   first part")) << pane.screen();
    EXPECT_TRUE(pane.row_is(3, "   second part")) << pane.screen();
}

}  // namespace

namespace {

void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    // ASSERT_NE needs a function without a result, and a failure leaves only this helper. page()
    // still returns its URL, and the test fails through the recorded error.
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// Pages written into a directory of their own, as file URLs.
struct page_files {
    // The tests declare their page_files before the pane, so the directory outlives the browser
    // that reads from it.
    temporary_directory dir;
    std::string page(const std::string &name, const std::string &html)
    {
        write_file(dir.path + "/" + name, html);
        return "file://" + dir.path + "/" + name;
    }
};

// norfa showing url in a pane on the braille terminal type "norfatest", which the
// configuration of its fresh HOME declares.
struct braille_pane : NorfaPane {
    explicit braille_pane(const std::string &arguments, int rows = 25)
        : NorfaPane("TERM=norfatest", arguments, false, "terminal \"norfatest\" 0 2 0 us-ascii\n", 80, rows)
    {
    }
    // The string becomes part of a tmux command line, so several key names may be given with
    // blanks between them. Characters special to a shell, such as the braces, need quotes inside
    // the string.
    void keys(const std::string &keys) { tmux("send-keys -t t " + keys); }
    std::string cursor() { return format("#{cursor_x},#{cursor_y}"); }
    // Waits for the terminal cursor to stand at "x,y".
    bool cursor_at(const std::string &where) { return format_is("#{cursor_x},#{cursor_y}", where, 10000); }
    // The cursor at "x,y" a moment after keys that must not move it.
    bool cursor_stays(const std::string &where)
    {
        // That nothing moved cannot be waited for, so a fixed pause gives a wrong movement time to
        // show before the cursor is read once.
        usleep(400000);
        return cursor() == where;
    }
    std::string row(int y)
    {
        std::vector<std::string> rows = lines_of(screen());
        // A row the pane does not have reads as empty, which lets the loops that wait for text
        // call this at any time.
        return int(rows.size()) > y ? rows[size_t(y)] : "";
    }
    // Waits for row y to begin with text.
    bool row_starts(int y, const std::string &text)
    {
        for (int waited = 0; waited < 10000; waited += 50) {
            if (row(y).rfind(text, 0) == 0) return true;
            usleep(50000);
        }
        return false;
    }
};

// Row 0 the title, then "   Hello brave world", a blank row, the two links, the form
// (a 20-cell field and its button, ending at column 32), a blank row, "   last words".
const char braille_page_html[] =
    "<title>Braille page</title><p>Hello brave world\n"
    "<p><a href=\"b.html\">first</a> and <a href=\"c.html\">second</a>\n"
    "<form action=\"f.html\"><input name=q value=12345> <input type=submit value=Go></form>\n"
    "<p>last words\n";

// The columns follow from the page: "   Hello brave world" has its words at 3, 9 and 15, and "
// last words" on screen row 6 has them at 3 and 8. Row 2 is blank, yet '}' goes to column 32
// there, since the end of a line is the last column of the document and not of the row.
TEST(BrailleInTmux, CursorWalksCellsWordsAndRows)
{
    page_files files;
    std::string url = files.page("page.html", braille_page_html);
    braille_pane pane("'" + url + "'");
    ASSERT_TRUE(pane.shows("~first and ~second")) << pane.screen();
    EXPECT_TRUE(pane.shows(">12345")) << pane.screen();
    EXPECT_EQ(pane.row(0), "Braille page") << "the title from column 0";
    ASSERT_TRUE(pane.cursor_at("0,1")) << pane.cursor();
    pane.keys("Right Right Down");
    EXPECT_TRUE(pane.cursor_at("2,2")) << pane.cursor();
    pane.keys("Left Left Left");
    EXPECT_TRUE(pane.cursor_at("0,2")) << pane.cursor();
    pane.keys("'}'");
    EXPECT_TRUE(pane.cursor_at("32,2")) << pane.cursor();
    pane.keys("'{'");
    EXPECT_TRUE(pane.cursor_at("0,2")) << pane.cursor();
    pane.keys("Up y");
    EXPECT_TRUE(pane.cursor_at("3,1")) << pane.cursor();
    pane.keys("y");
    EXPECT_TRUE(pane.cursor_at("9,1")) << pane.cursor();
    pane.keys("t");
    EXPECT_TRUE(pane.cursor_at("3,1")) << pane.cursor();
    // End goes to the last row; past its last word 'y' moves nothing.
    pane.keys("End y y");
    EXPECT_TRUE(pane.cursor_at("8,6")) << pane.cursor();
    pane.keys("y");
    EXPECT_TRUE(pane.cursor_stays("8,6")) << pane.cursor();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(BrailleInTmux, LinkKeysFollowAndComeBack)
{
    page_files files;
    std::string url = files.page("page.html", braille_page_html);
    // The link in the page is relative, so the file it leads to has to be written into the same
    // directory before it is followed.
    std::string b = files.page("b.html", "<p>page b\n");
    braille_pane pane("'" + url + "'");
    ASSERT_TRUE(pane.shows("~first")) << pane.screen();
    ASSERT_TRUE(pane.cursor_at("0,1")) << pane.cursor();
    // Ctrl-Y goes after the next '~'; the status line names the link.
    pane.keys("C-y");
    EXPECT_TRUE(pane.cursor_at("4,3")) << pane.cursor();
    EXPECT_TRUE(pane.row_starts(24, b)) << pane.screen();
    pane.keys("Tab");
    EXPECT_TRUE(pane.cursor_at("15,3")) << pane.cursor();
    pane.keys("C-t");
    EXPECT_TRUE(pane.cursor_at("4,3")) << pane.cursor();
    // Ctrl-O skips the links to the field, then its button.
    pane.keys("Home C-o");
    EXPECT_TRUE(pane.cursor_at("4,4")) << pane.cursor();
    EXPECT_TRUE(pane.row_starts(24, "Text field, name q")) << pane.screen();
    pane.keys("C-o");
    EXPECT_TRUE(pane.cursor_at("27,4")) << pane.cursor();
    pane.keys("Tab");
    EXPECT_TRUE(pane.cursor_stays("27,4")) << "the last link";
    // Enter follows the link under the cursor; Left there does not go back, z does, to
    // the cursor where it was.
    pane.keys("C-t C-t");
    // Two steps back from the button: the first reaches the text field and the second the link
    // "second" at column 15. One more step below reaches "first", whose page was written above.
    ASSERT_TRUE(pane.cursor_at("15,3")) << pane.cursor();
    pane.keys("C-t Enter");
    ASSERT_TRUE(pane.shows("page b")) << pane.screen();
    EXPECT_TRUE(pane.cursor_at("0,1")) << pane.cursor();
    pane.keys("Left");
    EXPECT_TRUE(pane.cursor_stays("0,1"));
    EXPECT_TRUE(pane.shows("page b", 0)) << pane.screen();
    pane.keys("z");
    ASSERT_TRUE(pane.shows("~first")) << pane.screen();
    EXPECT_TRUE(pane.cursor_at("4,3")) << pane.cursor();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

// 60 rows " row N" in three pages of 23, an anchor on row 50.
std::string rows_page()
{
    // Preformatted rows are shown from column 1, so the tests expect " row 23" with a leading
    // blank.
    std::string html = "<title>Long</title><pre>";
    for (int row = 0; row < 60; row++)
        html += row == 50 ? "<a name=\"part3\">row 50</a>\n" : "row " + std::to_string(row) + "\n";
    return html + "</pre>";
}

TEST(BrailleInTmux, PagesTitleLineStatusLineAndFragments)
{
    page_files files;
    std::string url = files.page("long.html", rows_page());
    braille_pane pane("'" + url + "'");
    ASSERT_TRUE(pane.row_starts(0, "(p1 of 3) Long")) << pane.screen();
    pane.keys("PageDown");
    EXPECT_TRUE(pane.row_starts(0, "(p2 of 3) Long")) << pane.screen();
    EXPECT_TRUE(pane.cursor_at("0,1")) << pane.cursor();
    // The first page shows rows 0 to 22, so the second begins with row 23. Its last row is 45, at
    // screen row 23, and the Down key after it brings row 46 to the top of the third page.
    EXPECT_EQ(pane.row(1), " row 23");
    // Down on the page's last row turns the page.
    for (int i = 0; i < 22; i++) pane.keys("Down");
    EXPECT_TRUE(pane.cursor_at("0,23")) << pane.cursor();
    pane.keys("Down");
    EXPECT_TRUE(pane.row_starts(0, "(p3 of 3) Long")) << pane.screen();
    EXPECT_TRUE(pane.cursor_at("0,1")) << pane.cursor();
    // 'a' and 'w' put the cursor on the status and the title line, the next key back.
    pane.keys("a");
    EXPECT_TRUE(pane.cursor_at("0,24")) << pane.cursor();
    pane.keys("w");
    EXPECT_TRUE(pane.cursor_at("0,0")) << pane.cursor();
    pane.keys("Right");
    EXPECT_TRUE(pane.cursor_at("1,1")) << pane.cursor();
    // A fragment puts the cursor at column 0 of its anchor's row.
    pane.keys("g");
    ASSERT_TRUE(pane.shows("Go to URL")) << pane.screen();
    // -l makes tmux type the characters as they stand instead of looking for key names. Enter has
    // to be sent separately, or the word itself would be typed into the box.
    pane.keys("-l '" + url + "#part3'");
    pane.keys("Enter");
    EXPECT_TRUE(pane.row_starts(1, " row 50")) << pane.screen();
    EXPECT_TRUE(pane.cursor_at("0,1")) << pane.cursor();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

// How many cells of the screen (capture-pane -e) are drawn in reverse.
int reversed_cells(tmux_pane &pane)
{
    std::string screen = pane.tmux("capture-pane -e -p -t t");
    int count = 0;
    // Counts the escape sequences that switch reverse video on, so neighbouring reversed cells
    // drawn after one sequence would count as one. The hits in the test below lie far enough apart
    // for the number to be that of the cells.
    for (size_t at = screen.find("\x1b[7m"); at != std::string::npos; at = screen.find("\x1b[7m", at + 1)) count++;
    return count;
}

TEST(BrailleInTmux, SearchPutsTheCursorOnEachHit)
{
    // "needle" twice on row 3 and once on row 30 (the second page); preformatted rows
    // start at column 1.
    std::string html = "<title>Hay</title><pre>";
    for (int row = 0; row < 40; row++) {
        if (row == 3) html += "a needle and a needle\n";
        else if (row == 30) html += "one more needle\n";
        else html += "hay " + std::to_string(row) + "\n";
    }
    page_files files;
    std::string url = files.page("hay.html", html + "</pre>");
    // The expected positions come from the text. In row 3 the hits start at offsets 2 and 15,
    // shown at columns 3 and 16 because of the leading blank, on screen row 4. Row 30 is the
    // eighth row of the second page, 30 - 23 + 1 = 8, and its hit at offset 9 is at column 10.
    braille_pane pane("'" + url + "'");
    ASSERT_TRUE(pane.row_starts(0, "(p1 of 2) Hay")) << pane.screen();
    pane.keys("/");
    ASSERT_TRUE(pane.shows("Search for text")) << pane.screen();
    pane.keys("needle Enter");
    EXPECT_TRUE(pane.cursor_at("3,4")) << pane.cursor();
    EXPECT_EQ(reversed_cells(pane), 2) << "one cell per hit";
    pane.keys("n");
    EXPECT_TRUE(pane.cursor_at("16,4")) << pane.cursor();
    pane.keys("n");
    EXPECT_TRUE(pane.row_starts(0, "(p2 of 2) Hay")) << pane.screen();
    EXPECT_TRUE(pane.cursor_at("10,8")) << pane.cursor();
    pane.keys("N");
    EXPECT_TRUE(pane.row_starts(0, "(p1 of 2) Hay")) << pane.screen();
    EXPECT_TRUE(pane.cursor_at("16,4")) << pane.cursor();
    pane.keys("N");
    EXPECT_TRUE(pane.cursor_at("3,4")) << pane.cursor();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(BrailleInTmux, LinkNumberPutsTheCursorOnAField)
{
    page_files files;
    std::string url = files.page("numbered.html",
                                "<title>Numbered</title><p><a href=\"b.html\">one</a> <a href=\"b.html\">two</a> "
                                "<a href=\"b.html\">three</a> <a href=\"b.html\">four</a>\n"
                                "<form action=\"f.html\"><p>Name: <input name=q value=abc></form>\n");
    braille_pane pane("-html-numbered-links 1 '" + url + "'");
    ASSERT_TRUE(pane.shows("Name: [5]abc")) << pane.screen();
    // The digit both opens the dialog and is already entered in it, which is why the next check
    // expects "number5".
    pane.keys("5");
    ASSERT_TRUE(pane.shows("Enter link number5")) << pane.screen();
    // The box covers the screen; its title, not the page's, is on the title line.
    EXPECT_TRUE(pane.row_starts(0, "-- Go to link --")) << pane.screen();
    pane.keys("Enter");
    // In "   Name: [5]abc" the marker takes columns 9 to 11, so the field and its cursor begin at
    // 12. The fourth link in the row above starts at 29: 3 blanks, 7, 7 and 9 columns for the
    // first three links with their gaps, and 3 for its own marker.
    EXPECT_TRUE(pane.cursor_at("12,3")) << pane.cursor();
    EXPECT_TRUE(pane.row_starts(24, "Text field, name q")) << pane.screen();
    // Ctrl-T leaves the field, where a Q would be typed.
    pane.keys("C-t");
    EXPECT_TRUE(pane.cursor_at("29,1")) << pane.cursor();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(BrailleInTmux, EmptyPageInATinyPaneReturnsAtOnce)
{
    page_files files;
    std::string url = files.page("empty.html", "");
    braille_pane pane("'" + url + "'", 2);
    ASSERT_TRUE(pane.taken()) << pane.screen();
    // A pane of two rows has room for the title and the status line but none for the document. The
    // movement keys are all sent before anything is checked, and the pane then grows so that the
    // question can be read.
    pane.keys("C-y C-t y t C-o Down Up PageDown PageUp Right Left '{' '}' Tab BTab Home End");
    pane.tmux("resize-window -t t -x 80 -y 25");
    pane.keys("q");
    // The question appears only if norfa has worked through the keys sent before it, so this check
    // would fail if one of them had left the program in a loop.
    ASSERT_TRUE(pane.shows("Do you really want to exit Norfa?")) << pane.screen();
    pane.keys("Enter");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

}  // namespace
