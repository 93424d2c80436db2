// The element handlers through the parser and a recording formatter; the colour, number
// and length readers; LINK prefetches against a scripted HTTP peer.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/options.h"
#include "graphics/img.h"
#include "html/handlers.h"
#include "net/cache.h"
#include "net/sched.h"
#include "tests/html/recording_formatter.h"
#include "tests/net/net_harness.h"

namespace {

// Each value is a bit of its own, so a case can join several with |, and 0 runs the page on
// recording_setup as it stands. Most bits switch an option on; NO_TABLES clears one. Records below
// turns every bit into a setting, so a new bit has no effect until it is handled there as well.
enum handler_flags {
    GRAPHICS = 1, COLOURS = 2, MARGIN_3 = 4, PLACEHOLDERS = 8, IMAGE_NAMES = 16, FRAMES = 32,
    SCRIPTS = 64, DISPLAY_IMAGES = 128, NO_TABLES = 256, BRAILLE = 512,
};

struct handler_case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as gtest demands of parameter names.
    const char *name;
    const char *html;
    int flags;
    // The whole trace, compared exactly: a record too many, a missing BR or a changed order fails
    // the case. An empty string means that the page must record nothing at all.
    const char *want;
};

// Repeats a string literal 37 times, which the compiler joins with its neighbours into one string,
// so the argument has to be a literal and not a variable. The count is the expected rule length:
// 80 cells less two margins of 3 leave 74, and half of that is 37.
#define RULE_37(c) c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c

// T records a run of text with the attributes in force, and in= names the open elements from the
// innermost outwards: LI<UL<LI<UL is an item of a list nested in another. Several cases sit on a
// limit. Size +10 stops at 7 and -3 at 1; decimal item 9 gets a padding space while 10 does not;
// START=28 with letters wraps past 26 to the second letter, B. The doubled backslash in the rule
// cases makes the trace hold the four characters of the escape, not one byte.
const handler_case handler_cases[] = {
    // Fonts and text attributes.
    {"FontSizePlusTenIsSeven", "<font size=+10>x", 0, "T \"x\" size=7 in=FONT\nBR\n"},
    {"FontSizeZeroIsOne", "<font size=0>x", 0, "T \"x\" size=1 in=FONT\nBR\n"},
    {"FontSizeWithLettersIgnored", "<font size=3x>x", 0, "T \"x\" in=FONT\nBR\n"},
    {"FontSizeOfThirtyDigitsIsSeven", "<font size=123456789012345678901234567890>x", 0,
     "T \"x\" size=7 in=FONT\nBR\n"},
    {"FontSizeMinusClampsToOne", "<font size=-3>x", 0, "T \"x\" size=1 in=FONT\nBR\n"},
    {"BasefontChangesTheEnclosingElement", "<b><basefont size=5>x", 0, "T \"x\" attr=0x01 size=5 in=B\nBR\n"},
    {"ColourOfSixDigitsWithoutHash", "<font color=ff0000>x", COLOURS, "T \"x\" fg=#ff0000 in=FONT\nBR\n"},
    {"ThreeDigitColourRefused", "<font color=\"#f00\">x", COLOURS, "T \"x\" in=FONT\nBR\n"},
    {"ColourNameIgnoresCase", "<font color=LightGrey>x", COLOURS, "T \"x\" fg=#d3d3d3 in=FONT\nBR\n"},
    {"LightgrayAndGreyRefused", "<font color=lightgray><font color=grey>x", COLOURS,
     "T \"x\" in=FONT<FONT\nBR\n"},
    {"ColoursIgnoredWithoutColourTerminal", "<font color=red>x", 0, "T \"x\" in=FONT\nBR\n"},
    {"BodyColours", "<body text=#102030 link=red>x<a href=y>z</a>", COLOURS,
     "T \"x\" fg=#102030 in=BODY\nT \"z\" fg=#ff0000 link=\"http://example.test/dir/y\" in=A<BODY\nBR\n"},
    {"InvertSwapsColours", "<invert>x", 0, "T \"x\" attr=0x20 fg=#000000 bg=#bfbfbf in=INVERT\nBR\n"},
    {"SubAndSup", "<sub>x</sub><sup>y", 0,
     "T \"x\" size=1 shift=-1 in=SUB\nT \"y\" size=1 shift=1 in=SUP\nBR\n"},
    // Blocks.
    {"SecondBrLeavesAnEmptyLine", "a<br>b<br><br>c", 0, "T \"a\"\nBR\nT \"b\"\nBR\nBR\nT \"c\"\nBR\n"},
    {"CenterDropsMarginsOutsideTables", "<center>x", MARGIN_3, "T \"x\" align=1 lm=0 rm=0 in=CENTER\nBR\n"},
    {"H3RightAligned", "<h3 align=right>T</h3>", 0, "BR\nT \"T\" align=2 rm=2 in=H3\nBR\nBR\n"},
    {"H1AlwaysCentred", "<h1 align=left>T", 0, "BR\nT \"T\" align=1 in=H1\nBR\n"},
    {"GraphicsHeadingsAreBold", "<h2>T", GRAPHICS, "BR\nT \"T\" attr=0x01 size=6 in=H2\nBR\n"},
    {"PreByItsTag", "<pre>a  b\n\nc</pre>d", 0,
     "BR\nT \"a  b\" attr=0x08 align=4 in=PRE\nBR\nBR\nT \"c\" attr=0x08 align=4 in=PRE\nBR\nBR\nT \"d\"\nBR\n"},
    {"ElementsInsidePreKeepTheParagraph", "<pre><center>x</center></pre>", 0,
     "BR\nT \"x\" attr=0x08 align=4 in=CENTER<PRE\nBR\nBR\n"},
    {"TablesOffCellsAreSeparatedBySpaces", "<table><tr><td>a<td>b</table>", NO_TABLES,
     "BR\nT \"a\" in=TD<TR<TABLE\nT \" \" in=TD<TR<TABLE\nT \"b\" in=TD<TR<TABLE\nBR\nBR\n"},
    {"ThHeaderIsBold", "<table><th>a</table>", NO_TABLES, "BR\nT \"a\" attr=0x01 in=TH<TABLE\nBR\nBR\n"},
    // Rules.
    {"HalfWidthRuleIsDoubleLine", "<hr width=50%>", MARGIN_3,
     "BR\nNOWRAP 1\nT \"" RULE_37("\\xcd") "\" attr=0x10 align=1\nNOWRAP 0\nBR\nBR\n"},
    {"RuleOfSizeOneIsSingleLine", "<hr width=50% size=1>", MARGIN_3,
     "BR\nNOWRAP 1\nT \"" RULE_37("\\xc4") "\" attr=0x10 align=1\nNOWRAP 0\nBR\nBR\n"},
    {"GraphicsRule", "<hr>", GRAPHICS, "BR\nRULE 2 32\n"},
    // Lists.
    {"RomanNumerals", "<ol type=i><li value=4>a<li value=49>b", 0,
     "T \"iv\" in=LI<OL\nT \".&nbsp;\" in=LI<OL\nT \"a\" lm=4 in=LI<OL\nBR\n"
     "T \"il\" in=LI<OL\nT \".&nbsp;\" in=LI<OL\nT \"b\" lm=4 in=LI<OL\nBR\n"},
    {"DecimalItemsArePaddedBelowTen", "<ol start=9><li>a<li>b", 0,
     "T \"&nbsp;\" in=LI<OL\nT \"9\" in=LI<OL\nT \".&nbsp;\" in=LI<OL\nT \"a\" lm=4 in=LI<OL\nBR\n"
     "T \"10\" in=LI<OL\nT \".&nbsp;\" in=LI<OL\nT \"b\" lm=4 in=LI<OL\nBR\n"},
    {"LettersAlwaysPadded", "<ol type=A start=28><li>a", 0,
     "T \"&nbsp;\" in=LI<OL\nT \"B\" in=LI<OL\nT \".&nbsp;\" in=LI<OL\nT \"a\" lm=4 in=LI<OL\nBR\n"},
    {"ItemInANestedListKeepsTheOuterItem", "<ul><li>a<ul type=square><li>b</ul>c</ul>", 0,
     "T \"*&nbsp;\" lm=2 in=LI<UL\nT \"a\" lm=4 in=LI<UL\nBR\nT \"+&nbsp;\" lm=7 in=LI<UL<LI<UL\n"
     "T \"b\" lm=9 in=LI<UL<LI<UL\nBR\nT \"c\" lm=4 in=LI<UL\nBR\n"},
    {"GraphicsItemMarginBeforeTheMarker", "<ul><li>a", GRAPHICS,
     "T \"*&nbsp;\" lm=4 in=LI<UL\nT \"a\" lm=4 in=LI<UL\nBR\n"},
    {"GraphicsOrderedItemMarginBeforeTheMarker", "<ol><li>a", GRAPHICS,
     "T \"&nbsp;\" lm=4 in=LI<OL\nT \"1\" lm=4 in=LI<OL\nT \".&nbsp;\" lm=4 in=LI<OL\nT \"a\" lm=4 in=LI<OL\nBR\n"},
    {"DefinitionList", "<dl><dt>T<dd>D</dl>", 0, "BR\nT \"T\" in=DL\nBR\nT \"D\" lm=8 in=DL\nBR\nBR\n"},
    // Links and frames.
    {"AnchorWithoutHrefOnlyNamesAPlace", "<a name=here>x</a>", 0, "ANCHOR \"here\"\nT \"x\"\nBR\n"},
    {"EmptyAnchorShowsItsTitle", "<a href=x.html title=\"Go\"> </a>", 0,
     "T \"Go\" fg=#ffffff link=\"http://example.test/dir/x.html\" in=A\nBR\n"},
    {"BaseChangesLinksAndTargets", "<base href=\"/other/\" target=main><a href=x.html>y</a>", 0,
     "BASE \"http://example.test/other/\"\n"
     "T \"y\" fg=#ffffff link=\"http://example.test/other/x.html\" target=\"main\" in=A\nBR\n"},
    {"LinkIgnoreListInMixedCase",
     "<link rel=\"StyleSheet\" href=a.css><link rel=\"SCHEMA.dc\" href=x><link rel=next type=text/css href=c>"
     "<link rel=next href=n.html title=Next>",
     0, "T \"Link: \"\nT \"next: Next\" fg=#ffffff link=\"http://example.test/dir/n.html\"\nBR\n"},
    {"IframeLinkLine", "<iframe src=f.html name=side>", 0,
     "T \"IFrame: \"\nT \"side\" fg=#ffffff link=\"http://example.test/dir/f.html\"\nBR\n"},
    {"FrameLinkLine", "<frame src=f.html>", 0,
     "T \"Frame: \"\nT \"http://example.test/dir/f.html\" fg=#ffffff link=\"http://example.test/dir/f.html\" target=\"\"\nBR\n"},
    {"NoframesHiddenWithFramesOn", "<noframes>n</noframes>x", FRAMES, "T \"x\"\nBR\n"},
    // Images.
    {"ImageWithoutAltShowsNothing", "<img src=a.png>", 0, ""},
    {"ImageInALinkShowsPlaceholder", "<a href=x.html><img src=a.png></a>", 0,
     "T \"[IMG]\" fg=#ffffff link=\"http://example.test/dir/x.html\" in=A\nBR\n"},
    {"ImageAlt", "<img src=a.png alt=\"A picture\">", 0, "T \"A picture\"\nBR\n"},
    {"EmptyAltDoesNotFallBackToTitle", "<img src=a.png alt=\"\" title=t>", 0, ""},
    {"PlaceholdersOn", "<img src=a.png>", PLACEHOLDERS, "T \"[IMG]\"\nBR\n"},
    {"ImageNamePlaceholder", "<img src=\"/pics/a.png?x=1\">", PLACEHOLDERS | IMAGE_NAMES, "T \"[a.png]\"\nBR\n"},
    {"UsemapLink", "<img src=a.png usemap=#m>", 0,
     "T \"[USEMAP]\" attr=0x01 link=\"MAP@http://example.test/dir/page.html#m\"\nBR\n"},
    {"IsmapLink", "<a href=m.cgi><img src=a.png ismap></a>", 0,
     "T \"[ISMAP]\" fg=#ffffff link=\"http://example.test/dir/m.cgi?0,0\" in=A\nBR\n"},
    {"ObjectImageHidesItsContent", "<object data=p.png>inside</object>x", 0, "T \"x\"\nBR\n"},
    {"EmbedOfOtherTypeIsALink", "<embed src=v.mpg type=video/mpeg>", 0,
     "T \"[EMBED]\" fg=#ffffff link=\"http://example.test/dir/v.mpg\" target=\"\"\nBR\n"},
    {"GraphicsImage", "<img src=a.png width=10 alt=A align=right>", GRAPHICS | DISPLAY_IMAGES,
     "IMAGE \"http://example.test/dir/a.png\" 10x-1 align=2 ismap=0 title=\"A\" align=2\nBR\n"},
    {"GraphicsIsmapImageWithUsemap", "<a href=m.cgi><img src=a.png ismap usemap=#u></a>", GRAPHICS | DISPLAY_IMAGES,
     "IMAGE \"http://example.test/dir/a.png\" -1x-1 align=-1 ismap=1 title=- "
     "usemap=\"http://example.test/dir/page.html#u\" fg=#ffffff link=\"http://example.test/dir/m.cgi?0,0\" in=A\nBR\n"},
    {"BrailleImageOutsideALinkHasNoUrl", "<img src=a.png alt=x>", GRAPHICS | DISPLAY_IMAGES | BRAILLE, "BR\n"},
    {"BrailleImageInALinkKeepsItsUrl", "<a href=l><img src=a.png></a>", GRAPHICS | DISPLAY_IMAGES | BRAILLE,
     "IMAGE \"http://example.test/dir/a.png\" -1x-1 align=-1 ismap=0 title=- fg=#ffffff "
     "link=\"http://example.test/dir/l\" in=A\nBR\n"},
    // Hidden content.
    {"ScriptIsAnnouncedAndHidden", "<script src=s.js>var x = \"<b>\";</script>after", 0,
     "SCRIPT \"s.js\"\nT \"after\"\nBR\n"},
    {"TitleHidden", "<title>T</title>x", 0, "T \"x\"\nBR\n"},
    {"NoscriptShownWithoutScripts", "<noscript>n</noscript>", 0, "T \"n\" in=NOSCRIPT\nBR\n"},
    {"NoscriptHiddenWithScripts", "<noscript>n</noscript>", SCRIPTS, ""},
};

class HandlerTrace : public testing::TestWithParam<handler_case> {};

// Runs once per table row. The setup is built afresh each time, so options set for one case cannot
// leak into the next, and a failure does not depend on the order of the rows.
TEST_P(HandlerTrace, Records)
{
    const handler_case &c = GetParam();
    recording_setup setup;
    // Graphics mode belongs to the setup itself, while every other flag goes into its options. The
    // bit has the value 1, so the masked result is already 0 or 1.
    setup.graphics = c.flags & GRAPHICS;
    if (c.flags & COLOURS) setup.options.colour_mode = 1;
    if (c.flags & MARGIN_3) setup.options.margin = 3;
    if (c.flags & PLACEHOLDERS) setup.options.images = 1;
    if (c.flags & IMAGE_NAMES) setup.options.image_names = 1;
    if (c.flags & FRAMES) setup.options.frames = 1;
    if (c.flags & SCRIPTS) setup.options.script_sources = 1;
    if (c.flags & DISPLAY_IMAGES) setup.options.display_images = 1;
    if (c.flags & NO_TABLES) setup.options.tables = 0;
    if (c.flags & BRAILLE) setup.options.braille = 1;
    EXPECT_EQ(record_parse(c.html, setup), c.want);
}

// The generator replaces gtest's running index with the case's name, so a single case can be
// picked with a filter and keeps its name when rows are inserted above it.
INSTANTIATE_TEST_SUITE_P(Cases, HandlerTrace, testing::ValuesIn(handler_cases),
                         [](const testing::TestParamInfo<handler_case> &info) { return info.param.name; });

// A plain TEST can share the name HandlerTrace because the parameterised tests are registered
// under the prefix Cases/. Width 5 less two margins of 3 is -1, so no cell is left for the rule;
// only the line break is recorded.
TEST(HandlerTrace, NarrowRuleDrawsNothing)
{
    recording_setup setup;
    setup.options.width = 5;
    setup.options.margin = 3;
    EXPECT_EQ(record_parse("<hr>", setup), "BR\n");
}

TEST(RomanNumeral, Table)
{
    // The numerals are shorter than the classical ones: a small letter may stand before a much
    // larger one, so 49 is "il" (50 - 1) and 999 is "im" (1000 - 1). 1994 is m + xm + iv, that is
    // 1000 + 990 + 4. Zero and 4000 lie outside the range and give fixed marks instead of a
    // numeral.
    const struct {
        int number;
        const char *want;
    } cases[] = {{4, "iv"}, {49, "il"}, {999, "im"}, {4000, "---"}, {0, "o"}, {1994, "mxmiv"}, {3999, "mmmim"}};
    for (const auto &c : cases) {
        // roman_numeral writes into the caller's buffer, so the array must have room for the
        // longest numeral and its terminating null.
        char text[32];
        roman_numeral(c.number, text);
        EXPECT_STREQ(text, c.want) << c.number;
    }
}

TEST(ParseColor, NamesAndDigits)
{
    // Starts with values unlike any expected result, so a call that returned 0 without storing a
    // colour would be noticed.
    html_color c{1, 2, 3, 0};
    EXPECT_EQ(parse_color("#F0F8ff", &c), 0);
    EXPECT_EQ(c.red, 0xF0);
    EXPECT_EQ(c.blue, 0xFF);
    EXPECT_EQ(parse_color("YellowGreen", &c), 0);
    EXPECT_EQ(c.red, 0x9A);
    EXPECT_EQ(c.green, 0xCD);
    EXPECT_EQ(c.blue, 0x32);
    // Refused are a wrong number of digits (three, seven or none), a bad digit after five good
    // ones, and two names close to the accepted LightGrey.
    for (const char *bad : {"#f00", "lightgray", "grey", "#1234567", "12345g", "", "#"}) {
        // A fresh colour for each string shows that a failed parse leaves the target alone, so a
        // caller can load its default first and ignore the result.
        html_color keep{7, 8, 9, 0};
        EXPECT_EQ(parse_color(bad, &keep), -1) << bad;
        EXPECT_EQ(keep.red, 7);
    }
}

TEST(AttributeNumbers, NumbersAndLengths)
{
    recording_setup setup;
    setup.options.margin = 3;
    format_options options = setup.options;
    // current_format_options is a global pointer, aimed here at a local copy. The old value has to
    // come back before the function returns, or later tests would read through a dangling pointer.
    // The checks are all EXPECT, which do not return early, so the restoring line is reached.
    const format_options *saved = current_format_options;
    current_format_options = &options;
    // Pushed only after the options are in place, and popped before they are put back. The entry
    // returned here is what pop_recording_entries needs to undo the push.
    html_stack_entry *root = push_recording_entries(setup);
    // 10000 is the largest number accepted. Too large, overflowing, empty, negative and absent
    // values all give -1, so a caller cannot tell a bad attribute from a missing one.
    EXPECT_EQ(get_number_attribute("n=10000>", "n"), 10000);
    EXPECT_EQ(get_number_attribute("n=10001>", "n"), -1);
    EXPECT_EQ(get_number_attribute("n=99999999999999999999>", "n"), -1);
    EXPECT_EQ(get_number_attribute("n=\"\">", "n"), -1);
    EXPECT_EQ(get_number_attribute("n=-1>", "n"), -1);
    EXPECT_EQ(get_number_attribute(">", "n"), -1);
    // 80 cells less margins of 3 leave 74.
    EXPECT_EQ(get_length_attribute("w=\" 50% \">", "w", 1), 37);
    // The last argument selects the treatment of percentages: 0 and 3 refuse them, 1 cuts the
    // result to the available width, and 2 lets it exceed that. With 74 cells, 200% is therefore
    // 74 under 1 but 148 under 2.
    EXPECT_EQ(get_length_attribute("w=50%>", "w", 0), -1);
    EXPECT_EQ(get_length_attribute("w=50%>", "w", 3), -1);
    EXPECT_EQ(get_length_attribute("w=200%>", "w", 1), 74);
    EXPECT_EQ(get_length_attribute("w=200%>", "w", 2), 148);
    // Only the number before the comma counts, and plain numbers are scaled down to cells: 70
    // gives 10. At that rate 7000 gives about 1000, which mode 1 then cuts to 74.
    EXPECT_EQ(get_length_attribute("w=\"70,20\">", "w", 0), 10);
    EXPECT_EQ(get_length_attribute("w=7000>", "w", 1), 74);
    // The limit of 10000 applies to the number as written, before scaling and cutting; otherwise
    // this would give 74 like the line above.
    EXPECT_EQ(get_length_attribute("w=10001>", "w", 1), -1);
    EXPECT_EQ(get_length_attribute("w=x>", "w", 1), -1);
    EXPECT_TRUE(pop_recording_entries(root));
    current_format_options = saved;
}

TEST(ImageTypes, TiffOnlyWhenBuiltIn)
{
    EXPECT_EQ(is_image_type_known("IMAGE/PNG"), 1);
    EXPECT_EQ(is_image_type_known("image/pjpeg"), 1);
    EXPECT_EQ(is_image_type_known("image/svg+xml"), 0);
    // The switch is a global, so both settings can be tested whatever its initial value, which is
    // put back afterwards for other tests.
    int saved = image_tiff_support;
    image_tiff_support = 0;
    EXPECT_EQ(is_image_type_known("image/tiff"), 0);
    image_tiff_support = 1;
    EXPECT_EQ(is_image_type_known("image/tif"), 1);
    image_tiff_support = saved;
}

// A page with a prefetch LINK, parsed while the event loop runs.
class LinkPrefetch : public testing::Test {
protected:
    // Runs before the members are destroyed, so kept connections are dropped while the peer still
    // exists. Clearing dump_mode keeps the setting from reaching later tests, and emptying the
    // caches keeps a stored page from standing in for a real request.
    void TearDown() override
    {
        dump_mode = 0;
        drop_all_keepalive_sockets();
        shrink_caches(SHRINK_ALL);
    }
    // Atomic because the peer's handler and the test body both use it. It is declared before the
    // peer so that it is destroyed after it: the handler captures this and may count until the
    // peer is gone.
    std::atomic<int> requests{0};
    net_harness::loopback_peer peer{[this](int fd) {
        // A connection that closes without sending a request is not counted.
        if (net_harness::read_request(fd).empty()) return;
        requests++;
        // Content-Length matches the two bytes of the body, so the client knows the answer is
        // complete without waiting for the connection to close.
        net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }};
};

TEST_F(LinkPrefetch, LoadsAnHttpUrlInTheBackground)
{
    std::string page = "<link rel=prefetch href=\"" + peer.url("next.html") + "\">";
    std::string trace;
    // Both conditions are needed. An empty queue alone also holds before anything has been
    // started, and a counted request alone could end the loop while the answer is still on its
    // way.
    net_harness::run_loop_until([&] { return requests > 0 && scheduler_info(INFO_QUERY_ITEMS) == 0; }, 5000,
                                [&] { trace = record_parse(page); });
    // Exactly one request: the LINK must not be fetched twice. The empty trace below shows that a
    // prefetch adds nothing visible to the page.
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(trace, "");
}

TEST_F(LinkPrefetch, NothingInDumpModeOrForOtherSchemes)
{
    dump_mode = 1;
    std::string page = "<link rel=prefetch href=\"" + peer.url("next.html") + "\">";
    // Stays at -1 if the callback does not run, which would fail the check for 0.
    long queued = -1;   // connections that the parse added
    // The condition is never true, so the loop runs for its full time and a stray request has a
    // chance to arrive. The queue is read just before and just after the parse, inside one
    // callback, so the difference counts what the parse itself added.
    net_harness::run_loop_until([] { return false; }, 300, [&] {
        long before = scheduler_info(INFO_QUERY_ITEMS);
        record_parse(page);
        queued = scheduler_info(INFO_QUERY_ITEMS) - before;
    });
    EXPECT_EQ(queued, 0);
    // Dump mode goes off again so that in the second half only the URL scheme can hold back the
    // load.
    dump_mode = 0;
    page = "<link rel=dns-prefetch href=\"file:///etc/passwd\"><link rel=prefetch href=\"ftp://127.0.0.1:" +
           std::to_string(peer.port()) + "/x\"><link rel=prefetch href=\"smb://127.0.0.1/share/x\">";
    net_harness::run_loop_until([] { return false; }, 300, [&] {
        long before = scheduler_info(INFO_QUERY_ITEMS);
        record_parse(page);
        queued = scheduler_info(INFO_QUERY_ITEMS) - before;
    });
    EXPECT_EQ(queued, 0);
    // Covers both halves, since the counter is not reset between them.
    EXPECT_EQ(requests, 0);
}

}  // namespace
