// The HTML parser through a recording formatter: whitespace, preformatted text, tags,
// implicit closing, hidden content, refresh; and its scanners and readers on their own.
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "html/charsets.h"
#include "html/parser.h"
#include "net/http.h"
#include "tests/html/recording_formatter.h"

// The sanitizer runtime calls this at start-up for its options. With handle_segv=0 it leaves
// SIGSEGV alone, so the death tests below see a child killed by that signal; its own handler would
// print a report and exit with a code, and testing::KilledBySignal(SIGSEGV) would fail.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

// The numbers matter: the mode of a case is stored directly in setup.graphics, so TEXT has to stay
// 0 and GRAPHICS nonzero.
constexpr int TEXT = 0, GRAPHICS = 1;
// Bits, so that a case can combine them: PLAIN | PRE is 3 and switches on both settings. A new
// flag needs the next free power of two and its own test in Records.
enum case_flags { PRE = 1, PLAIN = 2, NO_TABLES = 4, AUTO_REFRESH = 8 };

// One parse and the complete trace expected from it. The name becomes part of the test's name, so
// googletest needs it unique and made of letters and digits. A null head means that the parse gets
// no reply head.
struct trace_case {
    const char *name;
    const char *html;
    int mode;     // TEXT or GRAPHICS
    int flags;    // case_flags
    const char *head;
    const char *want;
};

// In a trace, T is a run of text as the formatter got it, with references such as &nbsp; still
// undecoded, and BR is a line break. The list behind in= names the open elements from the
// innermost outwards: <b><i> gives in=I<B, and attr=0x03 joins 0x01 of B with 0x02 of I. Tabs in
// preformatted text depend on the column: "ab" ends at column 2, so six spaces lead to column 8,
// while "a" needs seven.
const trace_case trace_cases[] = {
    // Whitespace.
    {"OneSpaceKeepsOneRun", "two words", TEXT, 0, nullptr,
     "T \"two words\"\nBR\n"},
    {"GraphicsPutsAWordAtATime", "two words", GRAPHICS, 0, nullptr,
     "T \"two \"\nT \"words\"\nBR\n"},
    {"ThreeSpacesBecomeOne", "two   words", TEXT, 0, nullptr,
     "T \"two \"\nT \"words\"\nBR\n"},
    {"LeadingBlanksOfALineDropped", "\n \t lead", TEXT, 0, nullptr,
     "T \"lead\"\nBR\n"},
    {"OtherBlanksBecomeASpace", "a\tb\nc", TEXT, 0, nullptr,
     "T \"a\"\nT \" \"\nT \"b\"\nT \" \"\nT \"c\"\nBR\n"},
    {"BlanksBeforeAnEndTagBecomeAPendingSpace", "<b>bold </b>next", TEXT, 0, nullptr,
     "T \"bold\" attr=0x01 in=B\nT \" \"\nT \"next\"\nBR\n"},
    {"PendingSpaceAndALeadingOneAreOne", "<b>a </b> b", TEXT, 0, nullptr,
     "T \"a\" attr=0x01 in=B\nT \" b\"\nBR\n"},
    {"PendingSpaceGoesOutBeforeAStartTag", "a </b><i>b", TEXT, 0, nullptr,
     "T \"a\"\nT \" \"\nT \"b\" attr=0x02 in=I\nBR\n"},
    {"SpaceBehindAStartTagChainGoesOutFirst", "word<b><i> x", TEXT, 0, nullptr,
     "T \"word\"\nT \" \"\nT \"x\" attr=0x03 in=I<B\nBR\n"},
    {"EndTagInTheChainMeansNoSpace", "word<b></b> x", TEXT, 0, nullptr,
     "T \"word\"\nT \" x\"\nBR\n"},
    {"ControlByteShownAsDot", "a\x07" "b", TEXT, 0, nullptr,
     "T \"a\"\nT \".\"\nT \"b\"\nBR\n"},
    // Preformatted text (alignment 4 on the run's entry).
    {"PreTabToNextMultipleOfEight", "ab\tc", TEXT, PRE, nullptr,
     "T \"ab\" align=4\nT \"      \" align=4\nT \"c\" align=4\nBR\n"},
    {"PreTabAsReference", "a&#9;b", TEXT, PRE, nullptr,
     "T \"a\" align=4\nT \"       \" align=4\nT \"b\" align=4\nBR\n"},
    {"PreKeepsSpacesAndEmptyLines", "a  b\n\nc", TEXT, PRE, nullptr,
     "T \"a  b\" align=4\nBR\nBR\nT \"c\" align=4\nBR\n"},
    {"PreNewlineAtTheStartAddsNoLine", "\nx", TEXT, PRE, nullptr,
     "T \"x\" align=4\nBR\n"},
    {"PreCrLfIsOneNewline", "a\r\nb\rc&#10;d", TEXT, PRE, nullptr,
     "T \"a\" align=4\nBR\nT \"b\" align=4\nBR\nT \"c\" align=4\nBR\nT \"d\" align=4\nBR\n"},
    {"PreKeepsReferenceToCode7ForPutText", "a&#7;b", TEXT, PRE, nullptr,
     "T \"a&#7;b\" align=4\nBR\n"},
    {"PreControlByteShownAsDot", "a\x07" "b", TEXT, PRE, nullptr,
     "T \"a\" align=4\nT \".\" align=4\nT \"b\" align=4\nBR\n"},
    {"PreInGraphicsModeIsNotSplitAtSpaces", "a b", GRAPHICS, PRE, nullptr,
     "T \"a b\" align=4\nBR\n"},
    // Tags that are text.
    {"LessThanBeforeABlankIsText", "a < b", TEXT, 0, nullptr,
     "T \"a < b\"\nBR\n"},
    {"TagCutOffByTheEndIsText", "x<span", TEXT, 0, nullptr,
     "T \"x<span\"\nBR\n"},
    {"UnterminatedQuoteIsText", "x<a href=\"y>z", TEXT, 0, nullptr,
     "T \"x<a href=\\\"y>z\"\nBR\n"},
    {"PlainTextHasNoTags", "<b>a</b>&amp;<!-- c -->", TEXT, PLAIN | PRE, nullptr,
     "T \"<b>a</b>&amp;<!-- c -->\"\nBR\n"},
    // Comments and processing instructions.
    {"CommentEndsOnlyAtDashesAndGreaterThan", "a<!-- x -- y --- >b", TEXT, 0, nullptr,
     "T \"a\"\nT \"b\"\nBR\n"},
    {"DeclarationEndsAtGreaterThan", "a<!doctype html><?xml x?>b", TEXT, 0, nullptr,
     "T \"a\"\nT \"b\"\nBR\n"},
    {"UnterminatedCommentSwallowsTheRest", "a<!-- b --", TEXT, 0, nullptr,
     "T \"a\"\nBR\n"},
    // Implicit closing and end tags.
    {"SecondPClosesTheFirst", "<p>one<p>two", TEXT, 0, nullptr,
     "BR\nT \"one\" in=P\nBR\nBR\nT \"two\" in=P\nBR\n"},
    {"InlineEndTagUnderABlockRemovesOnlyItself", "<b>x<p>y</b>z", TEXT, 0, nullptr,
     "T \"x\" attr=0x01 in=B\nBR\nBR\nT \"y\" attr=0x01 in=P<B\nT \"z\" attr=0x01 in=P\nBR\n"},
    {"EndTagClosesWhatIsAboveIt", "<div><b><i>x</div>y", TEXT, 0, nullptr,
     "T \"x\" attr=0x03 in=I<B<DIV\nBR\nT \"y\"\nBR\n"},
    {"UnmatchedEndTagsIgnored", "a</p></foo></>b", TEXT, 0, nullptr,
     "T \"a\"\nT \"b\"\nBR\n"},
    {"ListItemClosesTheEarlierOne", "<li>a<li>b</li>c", TEXT, 0, nullptr,
     "T \"*&nbsp;\" in=LI\nT \"a\" lm=2 in=LI\nBR\nT \"*&nbsp;\" in=LI\nT \"b\" lm=2 in=LI\nT \"c\" lm=2 in=LI\nBR\n"},
    {"EmptyElementsAreNotPushed", "<br>a</br>b", TEXT, 0, nullptr,
     "T \"a\"\nT \"b\"\nBR\n"},
    {"NamesIgnoreCase", "<Div>x</DIV>y", TEXT, 0, nullptr,
     "T \"x\" in=DIV\nBR\nT \"y\"\nBR\n"},
    {"TablesOffMakeTableAnElement", "<table><tr><td>a</table>b", TEXT, NO_TABLES, nullptr,
     "BR\nT \"a\" in=TD<TR<TABLE\nBR\nBR\nT \"b\"\nBR\n"},
    // Anchors.
    {"UnknownElementWithIdIsAnAnchor", "<foo id=top>x</foo>", TEXT, 0, nullptr,
     "ANCHOR \"top\"\nT \"x\"\nBR\n"},
    {"KnownElementWithId", "<b id=\"n\">x", TEXT, 0, nullptr,
     "ANCHOR \"n\"\nT \"x\" attr=0x01 in=B\nBR\n"},
    // display:none.
    {"DisplayNoneHidesUntilTheFirstEndTagOfItsName",
     "<div style=\"display: none\">hid<div>x</div>y</div>z", TEXT, 0, nullptr,
     "T \"y\"\nT \"z\"\nBR\n"},
    {"DisplayNoneIgnoresCaseAndBlanks", "<span style=\"DISPLAY :\n None;color:red\">h</span>v", TEXT, 0,
     nullptr, "T \"v\"\nBR\n"},
    {"IdInsideHiddenContentStillAnAnchor", "<div style=display:none><b id=h>x</b></div>", TEXT, 0,
     nullptr, "ANCHOR \"h\"\n"},
    {"HiddenEmptyElementDropped", "<br style=display:none>a", TEXT, 0, nullptr,
     "T \"a\"\nBR\n"},
    // Refresh from the reply head.
    {"RefreshAnnouncedWithAutoRefresh", "x", TEXT, AUTO_REFRESH,
     "HTTP/1.0 200 OK\r\nRefresh: 5; URL=next.html\r\n\r\n",
     "REFRESH \"next.html\" 5\nT \"x\"\nBR\n"},
    {"RefreshWithoutUrlReloadsAfterAtLeastASecond", "x", TEXT, AUTO_REFRESH,
     "HTTP/1.0 200 OK\r\nRefresh: 0\r\n\r\n",
     "REFRESH - 1\nT \"x\"\nBR\n"},
    {"RefreshShownAsALinkLine", "x", TEXT, 0,
     "HTTP/1.0 200 OK\r\nRefresh: 3; other.html\r\n\r\n",
     "T \"Refresh: \"\nT \"other.html\" fg=#ffffff link=\"http://example.test/dir/other.html\"\nBR\n"
     "T \"x\"\nBR\n"},
    {"RefreshWithoutUrlAndAutoRefreshOffShowsNothing", "x", TEXT, 0,
     "HTTP/1.0 200 OK\r\nRefresh: 7\r\n\r\n", "T \"x\"\nBR\n"},
};

class ParserTrace : public testing::TestWithParam<trace_case> {};

// The whole trace is compared as one string, so an additional or missing line break fails a case
// just as wrong text does.
TEST_P(ParserTrace, Records)
{
    const trace_case &c = GetParam();
    // Built anew for every case, so a flag of one case can't reach the next; what the flags below
    // don't touch keeps the defaults of recording_setup.
    recording_setup setup;
    setup.graphics = c.mode;
    if (c.flags & PRE) setup.alignment = ALIGN_PARA_PRE;
    if (c.flags & PLAIN) setup.options.plain = 1;
    // Without table layout, <table> goes on the stack like other elements, which is why the
    // expected trace can show in=TD<TR<TABLE.
    if (c.flags & NO_TABLES) setup.options.tables = 0;
    if (c.flags & AUTO_REFRESH) setup.options.auto_refresh = 1;
    setup.head = c.head;
    EXPECT_EQ(record_parse(c.html, setup), c.want);
}

// The generator turns the case's name into the test's suffix, so a single case can be picked by a
// filter such as Cases/ParserTrace.Records/PreTabAsReference.
INSTANTIATE_TEST_SUITE_P(Cases, ParserTrace, testing::ValuesIn(trace_cases),
                         [](const testing::TestParamInfo<trace_case> &info) { return info.param.name; });

TEST(ParserTrace, InputIsReadOnlyToItsEnd)
{
    // The bytes after the range would close the tag and continue the text.
    const std::string html = "a<b x>c";
    // The view covers "a<b x" and is not terminated there: the byte at offset 5 is the '>' that
    // would complete the tag. A parser that looked one byte too far would record a B element
    // instead of one run of plain text.
    std::string got = record_parse(std::string_view(html).substr(0, 5));
    EXPECT_EQ(got, "T \"a<b x\"\nBR\n");
}

// A table layout stand-in: parses the text up to </table> as one cell with a second
// recorder, as the table layout runs the parser on each cell.
recording_formatter cell_recorder;
// Has the signature of layout_html_table, so the tests can install it there. The text from html to
// the matching end tag is parsed by a nested run_html_parser, and *after tells the outer parser
// where to go on. Its output goes to cell_recorder, which outlives the call so that the test can
// look at it.
void record_cell_table(const char *, const char *html, const char *end, const char **after, void *)
{
    // The last argument asks for nesting to be counted, so the end tag of a table inside the cell
    // doesn't end the outer one.
    const char *stop = skip_to_end_tag(html, end, "table", 1);
    // skip_to_end_tag returns the place behind the end tag, but the cell must end before it. The
    // loop walks back until the '<' is just behind cell_end, and the next step moves onto it: for
    // "in cell</table>" the range left is "in cell". The tests against html keep an empty range
    // from running backwards.
    const char *cell_end = stop;
    while (cell_end > html && cell_end[-1] != '<') cell_end--;
    if (cell_end > html) cell_end--;
    // Raised for the time of the nested parse and lowered again at the end, so the parser sees the
    // cell as lying inside a table and the outer parse gets its old depth back.
    table_depth++;
    // A separate entry for the cell, a copy of the top one, so the cell starts with the formatting
    // around the table but its changes are made on entries that are thrown away afterwards.
    html_stack_entry *cell = push_html_element();
    // The cell's entry has to survive the nested parse: the clean-up loop below kills entries
    // until it meets this one and has no other stop.
    cell->protection = 1;
    // Taken after the push, so the recorder's root is the cell's entry and not that of the outer
    // parse.
    cell_recorder.root = html_top_entry();
    // The callbacks are the ones the outer recording uses; only the data pointer differs, and that
    // keeps the two traces apart.
    run_html_parser(html, cell_end, recording_put_text, recording_line_break, recording_special,
                    &cell_recorder, nullptr);
    while (html_top_entry() != cell) kill_html_element(html_top_entry());
    cell->protection = 0;
    kill_html_element(cell);
    table_depth--;
    *after = stop;
}

// A parse started from within a parse must leave the outer one intact. "after" has to arrive in
// the outer trace, still inside B, and " done" must come out without the bold attribute once </b>
// is read.
TEST(ParserTable, NestedParseLeavesTheOuterParseItsCallbacksAndState)
{
    // The recorder is shared by the tests of this suite, so its trace and root are cleared before
    // use.
    cell_recorder = {};
    // layout_html_table is a global hook. It is put back right after the parse, before the checks,
    // so other tests in the same process don't run with the recording version.
    table_layout_fn saved_layout = layout_html_table;
    layout_html_table = record_cell_table;
    std::string got = record_parse("<b>before <table>in cell</table> after</b> done");
    layout_html_table = saved_layout;
    EXPECT_EQ(cell_recorder.trace, "T \"in cell\" in=B\nBR\n");
    EXPECT_EQ(got, "T \"before \" attr=0x01 in=B\nBR\nBR\nT \"after\" attr=0x01 in=B\nT \" done\"\nBR\n");
}

// At the depth limit the layout hook must not be called, and the table is parsed as an ordinary
// element: nothing reaches cell_recorder and the text is recorded with in=TABLE.
TEST(ParserTable, TenTablesDeepAreNotLaidOut)
{
    cell_recorder = {};
    table_layout_fn saved_layout = layout_html_table;
    layout_html_table = record_cell_table;
    // Sets the depth directly instead of nesting ten tables in the input. It has to go back to 0
    // afterwards, because parses in later tests would otherwise start as if inside a table.
    table_depth = 10;
    std::string got = record_parse("<table>x</table>");
    table_depth = 0;
    layout_html_table = saved_layout;
    EXPECT_EQ(cell_recorder.trace, "");
    // Inside a table a parse starts as if two lines were broken already.
    EXPECT_EQ(got, "T \"x\" in=TABLE\nBR\nBR\n");
}

// The two hooks show both answers. A nonzero result means the element was consumed and parsing
// goes on at *after; zero leaves it to the parser.
TEST(ParserTable, ReaderHooksConsumeTheirElements)
{
    // *after is set behind </textarea>, so the "b" inside never reaches the trace and the next run
    // is "c".
    read_textarea_element = [](const char *, const char *html, const char *end, const char **after, void *) {
        *after = skip_to_end_tag(html, end, "textarea", 0);
        return 1;
    };
    // Returns 0 without touching *after, so <select> is pushed like other elements and its text
    // appears with in=SELECT.
    read_select_element = [](const char *, const char *, const char *, const char **, void *) { return 0; };
    std::string got = record_parse("a<textarea>b</textarea>c<select>d</select>");
    read_textarea_element = nullptr;
    read_select_element = nullptr;
    EXPECT_EQ(got, "T \"a\"\nT \"c\"\nT \"d\" in=SELECT\nBR\n");
}

// For a result of -1 the remaining fields are not looked at, hence the null pointers and zeros in
// those rows.
struct tag_case {
    const char *html;
    int result;
    const char *name;        // name bytes, when it parses
    const char *attributes;  // the attribute text up to the end of the input
    int after;               // offset of *after
};

// A tag may end at the next '<' without a '>': "<a<b>" succeeds with *after at offset 2, on the
// '<' of the following tag. Names are taken generously, so "<a_b-c=d>" has a name of seven bytes
// and ends at offset 9. An unclosed quote, a missing '>' and a first character that can't start a
// name all give -1.
const tag_case tag_cases[] = {
    {"<a href=x>z", 0, "a", "href=x>z", 10},
    {"</b>z", 0, "/b", ">z", 4},
    {"</>z", 0, "/", ">z", 3},
    {"</<b>", 0, "/", "<b>", 2},
    {"<a<b>", 0, "a", "<b>", 2},
    {"<a_b-c=d>", 0, "a_b-c=d", ">", 9},
    {"<a/:x>", 0, "a", "x>", 6},
    {"<a x='1' y=2 z>", 0, "a", "x='1' y=2 z>", 15},
    {"<a b= >", 0, "a", "b= >", 7},
    {"<a b=\"<>\">", 0, "a", "b=\"<>\">", 10},
    {"<a", -1, nullptr, nullptr, 0},
    {"<ab", -1, nullptr, nullptr, 0},
    {"<a b", -1, nullptr, nullptr, 0},
    {"<1a>", -1, nullptr, nullptr, 0},
    {"< a>", -1, nullptr, nullptr, 0},
    {"<a b=\"x>", -1, nullptr, nullptr, 0},
    {"<a =x>", -1, nullptr, nullptr, 0},
    {"<a \x01>", -1, nullptr, nullptr, 0},
    {"x<a>", -1, nullptr, nullptr, 0},
};

TEST(ParseTag, Cases)
{
    for (const tag_case &c : tag_cases) {
        SCOPED_TRACE(c.html);
        const char *end = c.html + strlen(c.html);
        const char *name = nullptr, *attributes = nullptr, *after = nullptr;
        int length = -1;
        // An assertion and not an expectation, since the checks below would use pointers and a
        // length that a failed parse has not set.
        ASSERT_EQ(parse_tag(c.html, end, &name, &length, &attributes, &after), c.result);
        if (c.result) continue;
        // The name points into the source and is not terminated, so it is only meaningful together
        // with its length.
        EXPECT_EQ(std::string(name, length), c.name);
        EXPECT_STREQ(attributes, c.attributes);
        EXPECT_EQ(after - c.html, c.after);
        // Callers that only want to know whether a tag parses may pass null for all four results.
        EXPECT_EQ(parse_tag(c.html, end, nullptr, nullptr, nullptr, nullptr), 0);
    }
}

TEST(ParseTag, QuotedValueStopsAtNul)
{
    const char html[] = "<a b=\"x\0y\">";
    // sizeof less one gives the full 11 bytes, where strlen would stop at 7. The closing quote and
    // the '>' are therefore within the range, and the -1 comes from the NUL byte itself.
    EXPECT_EQ(parse_tag(html, html + sizeof html - 1, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(SkipHtmlComment, Cases)
{
    // A comment ends at two or more dashes followed by '>', with blanks allowed between them. The
    // opening dashes don't count towards the end: in "<!-->x-->y" the comment runs to offset 9,
    // not 5. Other declarations end at the first '>', and without an end the result is the end of
    // the input.
    struct {
        const char *html;
        int after;   // -1: the end
    } cases[] = {
        {"<!-- a -->x", 10},  {"<!-- a -- b -->x", 15}, {"<!-- a -- >x", 11}, {"<!-- a ---\n>x", 12},
        {"<!-- a -- b", -1},  {"<!doctype>x", 10},      {"<?php a ?>x", 10},   {"<!x", -1},
        {"<!-->x-->y", 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        const char *end = c.html + strlen(c.html);
        const char *after = skip_html_comment(c.html, end);
        EXPECT_EQ(after - c.html, c.after < 0 ? end - c.html : c.after);
    }
}

// Counting makes the inner <b> use up the first end tag, which leaves "w"; without counting the
// first end tag is taken, which leaves "z</B>w". An end tag inside a comment is passed over, and
// one that isn't found gives the end of the range.
TEST(SkipToEndTag, CountsNestingWhenAsked)
{
    const char *html = "x<b>y</b>z</B>w";
    const char *end = html + strlen(html);
    EXPECT_STREQ(skip_to_end_tag(html, end, "B", 1), "w");
    EXPECT_STREQ(skip_to_end_tag(html, end, "b", 0), "z</B>w");
    EXPECT_EQ(skip_to_end_tag(html, end, "i", 0), end);
    const char *commented = "<!-- </script> -->a</script>b";
    EXPECT_STREQ(skip_to_end_tag(commented, commented + strlen(commented), "script", 0), "b");
}

// The text is what parse_tag returns as attributes, up to the closing '>'. A null expectation
// means the attribute isn't there, while "" means it is there without a value, as in "checked>".
struct attribute_case {
    const char *attributes;
    const char *name;
    const char *mode0;   // NULL: absent
    const char *mode1;
    const char *multiline;
};

// The title row separates the readers: the default one turns tab and newline into spaces and trims
// the ends ("a b c"), mode 1 drops them ("abc"), and the multiline one keeps all blanks but turns
// CR into a newline. CR LF counts once: "x\r\ny" gives "x y", "xy" and "x\ny". Names must match in
// full, so hrefx doesn't answer for href.
const attribute_case attribute_cases[] = {
    {"href=\"a b\">", "href", "a b", "a b", "a b"},
    {"HREF=x>", "href", "x", "x", "x"},
    {"hrefx=1 href=2>", "href", "2", "2", "2"},
    {"href>", "hrefx", nullptr, nullptr, nullptr},
    {"checked>", "checked", "", "", ""},
    {"a='1' checked b>", "checked", "", "", ""},
    {"title=' a\tb\nc\r '>", "title", "a b c", "abc", " a\tb\nc\n "},
    {"v=\"x\r\ny\">", "v", "x y", "xy", "x\ny"},
    {"alt=\"a&amp;b&#65;\">", "alt", "a&bA", "a&bA", "a&bA"},
    {"v=\"&#10;\">", "v", "", "", "\n"},
    {"v=x&lt;y>", "v", "x<y", "x<y", "x<y"},
    {"a=1 b=\"2\"c=3>", "c", "3", "3", "3"},
    {"<b>", "b", nullptr, nullptr, nullptr},
};

TEST(GetAttributeValue, Modes)
{
    for (const attribute_case &c : attribute_cases) {
        SCOPED_TRACE(c.attributes);
        // Runs parallel to readers below: the same index picks the reader and its expected value.
        const char *want[3] = {c.mode0, c.mode1, c.multiline};
        char *(*readers[3])(const char *, const char *) = {get_attribute_value, get_attribute_value_mode1,
                                                           get_attribute_value_multiline};
        for (int mode = 0; mode < 3; mode++) {
            SCOPED_TRACE(mode);
            char *got = readers[mode](c.attributes, c.name);
            if (!want[mode]) {
                EXPECT_EQ(got, nullptr);
                continue;
            }
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, want[mode]);
            // The returned string belongs to the caller and is released with mem_free.
            mem_free(got);
            // The mode is global state. A reader that left it changed would alter what the next
            // plain get_attribute_value returns.
            EXPECT_EQ(attribute_value_mode, 0);
        }
    }
}

// The same reference gives different bytes for different document codepages: &eacute; is the
// single byte E9 in ISO 8859-1 and the pair C3 A9 in UTF-8. &nbsp; becomes an ordinary space in
// both.
TEST(GetAttributeValue, ReferencesBecomeTheDocumentsCodepage)
{
    format_options options{};
    options.output_codepage = utf8_cp_index;
    options.document_codepage = 1;   // ISO 8859-1
    const format_options *saved = current_format_options;
    // Points the global at a local object, so the saved pointer must be restored before this
    // function returns.
    current_format_options = &options;
    char *latin1 = get_attribute_value("v=\"x&nbsp;y&eacute;\">", "v");
    // Changing the field is enough, since current_format_options still points at this object.
    options.document_codepage = utf8_cp_index;
    char *utf8 = get_attribute_value("v=\"x&nbsp;y&eacute;\">", "v");
    current_format_options = saved;
    EXPECT_STREQ(latin1, "x y\xE9");
    EXPECT_STREQ(utf8, "x y\xC3\xA9");
    mem_free(latin1);
    mem_free(utf8);
}

TEST(ReadHtmlChar, Cases)
{
    // A result of -1 with length 1 stands for a '&' that isn't a usable numeric reference, named
    // references included. Leading zeros do no harm: "&#0000065;" has seven digits and gives 65
    // over 10 bytes, while "&#1234567;" with as many digits is refused. The last row checks that a
    // byte above 127 comes back as 0xE9 and not as a negative number.
    struct {
        const char *html;
        int want, length;
    } cases[] = {
        {"a", 'a', 1},         {"&#65;", 65, 5},   {"&#x41;x", 65, 6}, {"&#12345678;", -1, 1},
        {"&#1234567;", -1, 1}, {"&amp;", -1, 1},   {"&#;", -1, 1},     {"&", -1, 1},
        {"&#0000065;", 65, 10}, {"\xE9", 0xE9, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        int length = 0;
        EXPECT_EQ(read_html_char(c.html, c.html + strlen(c.html), &length), c.want);
        EXPECT_EQ(length, c.length);
    }
    format_options options{};
    // In plain text there are no references, so '&' is returned as itself and not as -1 or 65.
    options.plain = 1;
    const format_options *saved = current_format_options;
    current_format_options = &options;
    int length = 0;
    EXPECT_EQ(read_html_char("&#65;", "&#65;" + 5, &length), '&');
    current_format_options = saved;
}

TEST(ParserStrings, CollapseAndSpaces)
{
    // Both functions work in place, so the inputs are arrays and not literals.
    // whitespace_to_spaces replaces byte for byte and keeps the nine bytes of length;
    // collapse_spaces also joins runs and trims the ends.
    char text[] = "\t a \x01 b\r\n";
    whitespace_to_spaces(text);
    EXPECT_STREQ(text, "  a   b  ");
    char other[] = "\t a \x01 b\r\n";
    collapse_spaces(other);
    EXPECT_STREQ(other, "a b");
    char empty[] = "  ";
    collapse_spaces(empty);
    EXPECT_STREQ(empty, "");
}

// Lines made from <meta> are appended behind the reply head, so header lookups find both. The
// title written by the script is ignored, the first title with text and the first <body> win, and
// a <meta> without content leaves just its name. Comments are cut from the title and blanks
// joined, but &amp; stays undecoded.
TEST(ScanHtmlHead, MetaLinesFollowTheReplyHead)
{
    const char *html =
        "<html><head><script>document.write('<title>no</title>')</script>"
        "<title> The \n  first <!-- x --> &amp; 1<2 </title><title>second</title>"
        "<meta charset=iso-8859-2><meta http-equiv=\"Refresh\" content=\"3; url=x.html\">"
        "<meta http-equiv=X-Empty></head><body background=bg.png bgcolor=\"#102030\"><body bgcolor=red>";
    char *head;
    int head_length;
    // Text and length form a pair that scan_html_head extends through both pointers; the check of
    // head_length against strlen makes sure they stay in step.
    gstr_init(&head, &head_length);
    gstr_append(&head, &head_length, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
    char *title, *background, *bgcolor;
    scan_html_head(html, html + strlen(html), &head, &head_length, &title, &background, &bgcolor);
    EXPECT_STREQ(head,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n\n"
                 "Charset: iso-8859-2\r\nRefresh: 3; url=x.html\r\nX-Empty\r\n");
    EXPECT_EQ(head_length, int(strlen(head)));
    EXPECT_STREQ(title, "The first &amp; 1<2");
    EXPECT_STREQ(background, "bg.png");
    EXPECT_STREQ(bgcolor, "#102030");
    // Finds the line although it comes after the blank line that ends the reply head.
    char *charset = find_header_value(head, "Charset", nullptr);
    EXPECT_STREQ(charset, "iso-8859-2");
    mem_free(charset);

    // The parser reads the refresh from the scanned head.
    recording_setup setup;
    setup.options.auto_refresh = 1;
    setup.head = head;
    EXPECT_EQ(record_parse("", setup), "REFRESH \"x.html\" 3\n");
    // Only now, because setup.head still points at head during the parse above.
    for (char *text : {head, title, background, bgcolor}) mem_free(text);
}

// A title of blanks collapses to nothing and doesn't count as found. Without a <body> the two body
// results are null, so only head and title are freed.
TEST(ScanHtmlHead, EmptyFirstTitleLetsASecondCount)
{
    const char *html = "<title> </title><title>Two</title>";
    char *head;
    int head_length;
    gstr_init(&head, &head_length);
    char *title, *background, *bgcolor;
    scan_html_head(html, html + strlen(html), &head, &head_length, &title, &background, &bgcolor);
    EXPECT_STREQ(title, "Two");
    EXPECT_EQ(background, nullptr);
    EXPECT_EQ(bgcolor, nullptr);
    mem_free(head);
    mem_free(title);
}

// An entry inherits the strings of the one below as copies of its own, but not its name or
// protection. That independence is what allows an entry in the middle of the stack to be killed
// while those above it live on.
TEST(ParserStack, PushCopiesTheTopAndKillFreesAnywhere)
{
    recording_setup setup;
    html_stack_entry *root = push_recording_entries(setup);
    html_stack_entry *a = push_html_element();
    a->name = "A";
    a->name_length = 1;
    a->protection = 1;
    // Allocated, because killing the entry frees its link_url. The name is a plain pointer with a
    // length and may point at a literal.
    a->link_url = dup_string("http://x/");
    html_stack_entry *b = push_html_element();
    EXPECT_STREQ(b->link_url, "http://x/");
    EXPECT_NE(b->link_url, a->link_url);
    EXPECT_STREQ(b->base_url, setup.base_url);
    EXPECT_EQ(b->name, nullptr);
    EXPECT_EQ(b->protection, 0);
    kill_html_element(a);
    // With a gone, exactly one entry lies between b and root; were a still linked, this would
    // reach that entry instead of root.
    EXPECT_EQ(b->link.next->next, &root->link);
    EXPECT_TRUE(pop_recording_entries(root));
}

// EXPECT_EXIT runs its statement in a child process, so neither the crash nor the entries pushed
// there affect this one. The suffix DeathTest makes googletest run the suite ahead of the others.
TEST(ParserStackDeathTest, ProgramErrorsAreInternalErrors)
{
    EXPECT_EXIT(push_html_element(), testing::KilledBySignal(SIGSEGV), "html stack empty");
    // Passes the list head itself, which is not an element, disguised as an entry.
    EXPECT_EXIT(kill_html_element(list_item<html_stack_entry>(&html_stack)), testing::KilledBySignal(SIGSEGV),
                "trying to free bad html element");
    EXPECT_EXIT(
        {
            recording_setup setup;
            push_recording_entries(setup);
            kill_html_element(html_top_entry());
        },
        testing::KilledBySignal(SIGSEGV), "trying to kill unkillable element");
    const char *text = "x";
    int length;
    // Start and end are equal here: reading from an empty range is an error of the caller, not a
    // result. The addresses change from run to run, so the message is matched by a pattern.
    EXPECT_EXIT(read_html_char(text + 1, text + 1, &length), testing::KilledBySignal(SIGSEGV),
                "qd: out of data, html == 0x[0-9a-f]+, eof == 0x[0-9a-f]+");
}

}  // namespace
