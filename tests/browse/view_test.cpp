// The text view's pieces that work without a terminal: dump_document on hand-made
// documents (line-drawing codes, the hard blank, empty documents, long rows, the links
// list, UTF-8 output, failing writes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "browse/view.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"

namespace {

// A document whose rows are the given cells, with the given options.
struct hand_made_document {
    formatted_document *document;
    explicit hand_made_document(const std::vector<std::vector<screen_cell>> &rows, int numbered_links = 0,
                                int output_codepage = 0)
    {
        format_options options{};
        options.numbered_links = numbered_links;
        options.output_codepage = output_codepage;
        document = new_formatted_document(&options);
        mem_free(document->lines);
        document->lines = static_cast<text_line *>(alloc_zeroed(int(sizeof(text_line) * (rows.size() + 1))));
        document->height = int(rows.size());
        for (size_t y = 0; y < rows.size(); y++) {
            text_line &line = document->lines[y];
            line.cell_count = int(rows[y].size());
            line.cells = static_cast<screen_cell *>(alloc_block(int(sizeof(screen_cell) * (rows[y].size() + 1))));
            for (size_t x = 0; x < rows[y].size(); x++) line.cells[x] = rows[y][x];
        }
    }
    ~hand_made_document() { free_formatted_document(document); }
    // A control link whose field the document owns.
    void add_control(int kind, int type, const char *name, const char *value, int method, const char *action)
    {
        auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
        field->type = type;
        field->name = dup_string(name);
        field->default_value = dup_string(value);
        field->method = method;
        field->action = dup_string(action);
        list_add_first(document->forms, &field->link);
        document_link *link = new_document_link(document);
        link->kind = kind;
        link->form_control = field;
    }
    void add_link(const char *url, const char *image_url)
    {
        document_link *link = new_document_link(document);
        link->kind = LINK_KIND_HYPERLINK;
        if (url) link->url = dup_string(url);
        if (image_url) link->image_url = dup_string(image_url);
    }
};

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
    for (int i = 0; i < 70000; i++) row.push_back({'a' + i % 26, 0});
    hand_made_document d({row, text_cells("end")});
    std::string expected;
    for (int i = 0; i < 70000; i++) expected += char('a' + i % 26);
    expected += "\nend\n";
    EXPECT_EQ(dumped(d.document), expected);
}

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

TEST(DumpDocument, ControlsDescribeThemselves)
{
    hand_made_document d({text_cells("form")}, 1);
    d.add_control(LINK_KIND_BUTTON, CONTROL_SUBMIT, "go", "Go", FORM_GET, "http://a.example/find");
    d.add_control(LINK_KIND_BUTTON, CONTROL_SUBMIT, nullptr, nullptr, FORM_POST, "http://a.example/post");
    d.add_control(LINK_KIND_BUTTON, CONTROL_IMAGE, nullptr, nullptr, FORM_POST_MULTIPART, "http://a.example/up");
    d.add_control(LINK_KIND_BUTTON, CONTROL_RESET, nullptr, nullptr, FORM_GET, "http://a.example/");
    d.add_control(LINK_KIND_BUTTON, CONTROL_BUTTON, nullptr, nullptr, FORM_GET, "http://a.example/");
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
    utf8_cp_index = utf8;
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
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(dump_document(d.document, full), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

}  // namespace

namespace {

// The lines of wrap_textarea_lines as strings, and the value after it.
std::vector<std::string> wrapped(std::string &value, int cols, int wrap, bool utf8 = false)
{
    utf8_cp_index = codepage_by_name("UTF-8");
    char *text = dup_string(value.c_str());
    textarea_line *lines = wrap_textarea_lines(text, cols, wrap, utf8 ? utf8_cp_index : 0);
    std::vector<std::string> out;
    for (textarea_line *l = lines; l->start; l++) out.emplace_back(l->start, size_t(l->end - l->start));
    EXPECT_EQ(lines[out.size()].end, nullptr);
    value = text;
    mem_free(lines);
    mem_free(text);
    return out;
}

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
        std::string value = c.value;
        EXPECT_EQ(wrapped(value, c.cols, c.wrap), v(c.lines));
        EXPECT_EQ(value, c.value_after);
    }
    // UTF-8 counts characters, not bytes.
    std::string text = "\xc3\xa9\xc3\xa9\xc3\xa9 x";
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
    ASSERT_GT(lines.size(), 100000u);
    EXPECT_EQ(lines.back().substr(lines.back().size() - 3), "end");
    for (const std::string &line : lines) ASSERT_LE(line.size(), 40u);
    EXPECT_EQ(value.size(), original.size());
}

}  // namespace
