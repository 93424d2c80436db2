// Tests of the form controls, selects and image maps: pages parsed through the recording
// formatter, whose FIELD lines show each form_field handed over.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/dialog.h"
#include "core/options.h"
#include "graphics/dip.h"
#include "html/charsets.h"
#include "html/document.h"
#include "tests/html/recording_formatter.h"

namespace {

// The FIELD lines of a trace.
std::string fields_of(const std::string &trace)
{
    std::istringstream lines(trace);
    std::string line, fields;
    // rfind with position 0 can match at the start of the line alone, so this is a prefix test.
    // getline strips the line end, which is put back to let the result compare with the expected
    // text.
    while (std::getline(lines, line))
        if (!line.rfind("FIELD ", 0)) fields += line + "\n";
    return fields;
}

// One page and the FIELD lines it must give. The name becomes part of the test's name, so it has
// to be unique and made of letters and digits. An empty fields string means that the page makes no
// control.
struct field_case {
    const char *name;
    const char *html;
    const char *fields;
};

// Sizes come out one above the attribute: size=5 gives 6 and cols=10 gives 11, while size=500
// stops at the width of 80. In state, 1 is READONLY and 2 is DISABLED. The braces show the option
// menu: #n is the option's number, "> opens a group, and an asterisk marks an option whose text is
// its content and not a LABEL. The at= value is the offset of the form's tag in the page and is
// left out at 0, so "x<form>" shows at=1.
const field_case field_cases[] = {
    // Forms.
    {"InputAfterFormEndBelongsToIt", "<form action=go method=POST name=f onsubmit=s><input name=a></form><input name=b>",
     "FIELD type=1 name=\"a\" value=\"\" size=21 method=1 action=\"http://example.test/dir/go\" form=\"f\" onsubmit=\"s\"\n"
     "FIELD type=1 name=\"b\" value=\"\" size=21 method=1 action=\"http://example.test/dir/go\" form=\"f\" onsubmit=\"s\"\n"},
    {"InputBeforeAnyFormHasNoAction", "<input name=a><form action=x></form>",
     "FIELD type=1 name=\"a\" value=\"\" size=21\n"},
    {"FormWithoutActionGetDropsTheQuery", "x<form><input type=hidden name=h value=1>",
     "FIELD type=11 name=\"h\" value=\"1\" size=21 action=\"http://example.test/dir/page.html\" at=1\n"},
    {"FormWithoutActionPostKeepsIt", "<form method=post><input type=hidden name=h>",
     "FIELD type=11 name=\"h\" value=\"\" size=21 method=1 action=\"http://example.test/dir/page.html?q=1\"\n"},
    {"MultipartAndTarget", "<form method=post enctype=MULTIPART/FORM-DATA action=\" up \" target=t><input type=file name=f>",
     "FIELD type=3 name=\"f\" value=\"\" size=21 method=2 action=\"http://example.test/dir/up\" target=\"t\"\n"},
    {"LastFormBeforeTheControlComments", "<form action=a><!-- <form action=b> --><input type=hidden name=h>",
     "FIELD type=11 name=\"h\" value=\"\" size=21 action=\"http://example.test/dir/a\"\n"},
    // INPUT types, values and sizes.
    {"TypesIgnoreCaseUnknownIsText", "<input type=PassWord name=p size=5 maxlength=8><input type=date name=d size=0>",
     "FIELD type=2 name=\"p\" value=\"\" size=6 maxlength=8\nFIELD type=1 name=\"d\" value=\"\" size=21\n"},
    {"NoTypeButOnclickIsAButton", "<input onclick=x>",
     "FIELD type=12 value=\"\" size=21\n"},
    {"SizeLimitedToTheWidth", "<input size=500>",
     "FIELD type=1 value=\"\" size=80\n"},
    {"CheckboxDefaultsToOn", "<input type=checkbox name=c checked disabled><input type=radio name=r value=2 readonly>",
     "FIELD type=5 name=\"c\" value=\"on\" checked=1 state=2 size=21\n"
     "FIELD type=6 name=\"r\" value=\"2\" state=1 size=21\n"},
    {"ButtonDefaults", "<input type=submit><input type=reset><input type=button>",
     "FIELD type=8 value=\"Submit\" size=21\nFIELD type=10 value=\"Reset\" size=21\nFIELD type=12 value=\"\" size=21\n"},
    {"ValueReferencesDecodedOnce", "<input name=q value=\"&amp;lt;\">",
     "FIELD type=1 name=\"q\" value=\"&lt;\" size=21\n"},
    {"HiddenValueKeepsLinesAndBlanks", "<input type=hidden name=h value=\" a\r\nb \">",
     "FIELD type=11 name=\"h\" value=\" a\\x0ab \" size=21\n"},
    {"ImageAlternativeText", "<input type=image name=n src=i.png>",
     "FIELD type=9 name=\"n\" value=\"\" size=21 alt=\"n\"\n"},
    {"HiddenInputUnderDisplayNone", "<input type=hidden name=h style=\"display: none\" value=1><input style=display:none name=x>",
     "FIELD type=11 name=\"h\" value=\"1\" size=21\n"},
    // BUTTON.
    {"ButtonElementDefaults", "<button>a</button><button type=reset>b</button><button type=button>c</button><button type=x>d</button>",
     "FIELD type=8 value=\"Submit\"\nFIELD type=10 value=\"Reset\"\nFIELD type=12 value=\"BUTTON\"\n"},
    // TEXTAREA.
    {"TextareaSizes", "<textarea cols=3 rows=0 name=a></textarea><textarea cols=10 rows=2 wrap=PHYSICAL readonly>\r\n\r\nx\ny</textarea>"
     "<textarea cols=100 rows=30 wrap=off maxlength=9></TEXTAREA>",
     "FIELD type=4 name=\"a\" value=\"\" cols=41 rows=7 wrap=1\n"
     "FIELD type=4 value=\"x\\x0ay\" state=1 cols=11 rows=2 wrap=2\n"
     "FIELD type=4 value=\"\" cols=80 rows=25 wrap=0 maxlength=9\n"},
    {"TextareaContentIsRaw", "<textarea>a &amp; <b>b</b></textarea>",
     "FIELD type=4 value=\"a &amp; <b>b</b>\" cols=41 rows=7 wrap=1\n"},
    {"UnterminatedTextareaMakesNothing", "<textarea>abc<input name=x>", ""},
    // Single SELECT.
    {"OptionTextsAreValues", "<select name=s><option>One<option selected>Two</select>",
     "FIELD type=7 name=\"s\" value=\"Two\" checked=1 \"One\"=\"One\" \"Two\"=\"Two\" {\"One\"*#0 \"Two\"*#1}\n"},
    {"OptionRunsJoined", "<select name=s><option> New <b>York</b> </option><option value=v>x</select>",
     "FIELD type=7 name=\"s\" value=\"NewYork\" \"NewYork\"=\"NewYork\" \"v\"=\"x\" {\"NewYork\"*#0 \"x\"*#1}\n"},
    {"OptionTextReferencesDecoded", "<select name=s><option>AT&amp;T<option value=\"&amp;lt;\">x</select>",
     "FIELD type=7 name=\"s\" value=\"AT&T\" \"AT&T\"=\"AT&T\" \"&lt;\"=\"x\" {\"AT&T\"*#0 \"x\"*#1}\n"},
    {"DisabledOptionLeftOut", "<select name=s><option disabled selected>a<option>b</select>",
     "FIELD type=7 name=\"s\" value=\"b\" \"b\"=\"b\" {\"b\"*#0}\n"},
    {"LabelAttributeAndGroups",
     "<select name=s disabled><option label=\" One \" value=1>ignored<optgroup label=G><option label=L>text"
     "<option>own<optgroup><option label=M value=m></select>",
     "FIELD type=7 name=\"s\" value=\"1\" state=2 \"1\"=\"One\" \"text\"=\"G L\" \"own\"=\"own\" \"m\"=\"  M\" "
     "{\"One\"#0 \"G\">{\"L\"#1 \"own\"*#2} \" \">{\"M\"#3}}\n"},
    {"SelectWithoutOptionsMakesNothing", "<select name=s><option disabled>x</select>", ""},
    // Multiple SELECT.
    {"MultipleSelectCheckboxes", "<select name=m multiple disabled><option>New York<option value=v selected>x<option>AT&amp;T</select>",
     "FIELD type=5 name=\"m\" value=\"NewYork\" state=2\nFIELD type=5 name=\"m\" value=\"v\" checked=1 state=2\n"
     "FIELD type=5 name=\"m\" value=\"AT&T\" state=2\n"},
    {"MultipleSelectOptionTextUpToTheNextOption", "<select name=m multiple><option disabled>a <i>b</i><optgroup>c</select>",
     "FIELD type=5 name=\"m\" value=\"ab\" state=2\n"},
    {"OptionTagEndedByTheNextTag", "<select name=m multiple><option<b>x</b></select>",
     "FIELD type=5 name=\"m\" value=\"x\"\n"},
    {"MultipleSelectWithoutNameMakesNothing", "<select multiple><option>a</select>", ""},
};

class FieldTrace : public testing::TestWithParam<field_case> {};

TEST_P(FieldTrace, Records)
{
    const field_case &c = GetParam();
    recording_setup setup;
    // The case with rows=30 expects 25 rows, so the height has to be set here.
    setup.options.height = 25;
    // The query is there for the forms without an action: GET drops "?q=1" and POST keeps it.
    // Relative actions resolve against /dir/.
    setup.base_url = "http://example.test/dir/page.html?q=1";
    // The streamed part is evaluated on failure alone; the page is then parsed a second time to
    // show the whole trace and not just its FIELD lines.
    EXPECT_EQ(fields_of(record_parse(c.html, setup)), c.fields) << record_parse(c.html, setup);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldTrace, testing::ValuesIn(field_cases),
                         [](const testing::TestParamInfo<field_case> &info) { return info.param.name; });

TEST(FormFaces, TextCheckboxButtonsAndSelect)
{
    recording_setup setup;
    // The submit value is escaped twice to show both forms of it: decoded once it is "x&amp;" in
    // the FIELD line, and the face escapes it again as it goes through the formatter as HTML.
    std::string got = record_parse("a<input size=2>b<input type=checkbox><input type=submit value=\"x&amp;amp;\">"
                                   "<select><option>long one<option>b</select>",
                                   setup);
    // Each FIELD line follows the face of its control. The text input has size 2 + 1 = 3
    // underscores, and the select has 8, the length of "long one". The select's brackets are plain
    // text outside the control, while those of the checkbox and the button belong to it.
    EXPECT_EQ(got,
              "T \"a\"\nT \" \"\nT \"___\" attr=0x09 form\nT \" \"\nFIELD type=1 value=\"\" size=3\n"
              "T \"b\"\nT \" \"\nT \"[&nbsp;]\" attr=0x09 form\nT \" \"\nFIELD type=5 value=\"on\" size=21\n"
              "T \"[&nbsp;x&amp;amp;&nbsp;]\" attr=0x09 form\nT \" \"\nFIELD type=8 value=\"x&amp;\" size=21\n"
              "T \"[\" attr=0x08\nT \"________\" attr=0x09 form\nT \"]\" attr=0x08\n"
              "FIELD type=7 value=\"long one\" \"long one\"=\"long one\" \"b\"=\"b\" {\"long one\"*#0 \"b\"*#1}\nBR\n");
}

TEST(FormFaces, ButtonContentAndTextareaRows)
{
    recording_setup setup;
    setup.options.height = 25;
    std::string got = record_parse("<button type=reset>Go</button><textarea cols=6 rows=2>x</textarea>y", setup);
    // A BUTTON element hands over its field before its content, which is then formatted inside it.
    // A textarea draws its rows first, 6 + 1 = 7 underscores each with a line break after it, and
    // hands over its field last.
    EXPECT_EQ(got,
              "FIELD type=10 value=\"Reset\"\nT \"Go\" attr=0x09 form in=BUTTON\nBR\n"
              "T \"_______\" attr=0x09 form\nBR\nT \"_______\" attr=0x09 form\nBR\n"
              "FIELD type=4 value=\"x\" cols=7 rows=2 wrap=1\nT \"y\"\nBR\n");
    // In graphics mode the face has another attribute, and a blank follows the last row in place
    // of the line break.
    setup.graphics = 1;
    EXPECT_EQ(record_parse("<textarea cols=6 rows=1></textarea>", setup),
              "T \"_______\" attr=0x08 form\nT \" \"\nFIELD type=4 value=\"\" cols=7 rows=1 wrap=1\nBR\n");
}

TEST(FormFaces, GraphicsTextareaFitsInsideItsFrame)
{
    recording_setup setup;
    setup.graphics = 1;
    setup.options.width = 200;
    setup.options.height = 100;
    setup.options.font_size = 12;
    recording_formatter rec;
    record_parse("<textarea cols=500 rows=50></textarea><textarea cols=10 rows=3></textarea>", setup, &rec);
    // The size is checked before the links are followed, since the second field is reached through
    // the first one's link.
    ASSERT_EQ(list_size(rec.fields), 2);
    const form_field *big = list_item<form_field>(rec.fields.next);
    const form_field *small = list_item<form_field>(big->link.next);
    // As many underscores as fit in the 188 pixels inside the frame; 88 / 12 rows.
    text_style *style = make_text_style(0, 0xFFFFFF, 12, "century-medium-roman-serif-mono", 0);
    // The expected column count depends on the font, so the underscore is measured here and not
    // written in as a number.
    int underscore = char_width(style, '_');
    release_style(style);
    // With a width of 0 the upper bound below would hold for any column count.
    ASSERT_GT(underscore, 0);
    // The two bounds together pin the largest count that fits. If an underscore were 7 pixels
    // wide, 26 columns would take 182 pixels and 27 would take 189, so just 26 would pass.
    EXPECT_LE(big->cols * underscore, 188);
    EXPECT_GT((big->cols + 1) * underscore, 188);
    EXPECT_EQ(big->rows, 7);
    // The small area is under both limits, so it keeps the usual 10 + 1 columns and its own 3
    // rows.
    EXPECT_EQ(small->cols, 11);
    EXPECT_EQ(small->rows, 3);
}

TEST(FormFaces, ImageInputInTextModeShowsItsName)
{
    recording_setup setup;
    EXPECT_EQ(record_parse("<input type=image alt=Go src=i.png>", setup),
              "T \"[&nbsp;Go&nbsp;]\" attr=0x09 form\nT \" \"\nFIELD type=9 value=\"\" size=21 alt=\"Go\"\nBR\n");
    // With neither ALT nor NAME the face falls back to "Submit", but the field itself gets no
    // alternative text.
    EXPECT_EQ(record_parse("<input type=image src=i.png>", setup),
              "T \"[&nbsp;Submit&nbsp;]\" attr=0x09 form\nT \" \"\nFIELD type=9 value=\"\" size=21\nBR\n");
    // In graphics mode with images shown the picture is the control, followed by the
    // blank that follows the face in text mode.
    setup.graphics = 1;
    setup.options.display_images = 1;
    // The tag gives no width or height, which the trace shows as -1x-1. The relative source is
    // resolved against the base address, and the image carries the form mark that the text face
    // had.
    EXPECT_EQ(record_parse("<input type=image alt=Go src=i.png>", setup),
              "IMAGE \"http://example.test/dir/i.png\" -1x-1 align=-1 ismap=0 title=\"Go\" form\n"
              "T \" \"\nFIELD type=9 value=\"\" size=21 alt=\"Go\"\nBR\n");
}

// While dumping, a single select is turned into one checkbox per option, as a multiple select is.
// The option text then loses its blank, "a b" giving "ab", whereas the menu form above keeps "long
// one" whole.
TEST(FormFaces, SelectsAreDeclinedWhileDumping)
{
    int saved = dump_mode;
    dump_mode = 1;
    std::string got = fields_of(record_parse("<select name=s><option>a b<option value=2>c</select>"));
    // The global is restored before the comparison, so a failure here can't leave dump mode on for
    // other tests.
    dump_mode = saved;
    EXPECT_EQ(got, "FIELD type=5 name=\"s\" value=\"ab\"\nFIELD type=5 name=\"s\" value=\"2\"\n");
}

// Without an end tag no field is made, and parsing goes on after the last tag that was read. In
// the first page that is </b>, so both "a" and "b" are lost; in the second it is the SELECT tag
// itself.
TEST(FormFaces, UnterminatedSelectLeavesTheTextAfterItsLastTag)
{
    EXPECT_EQ(record_parse("<select name=s><option>a<b>b</b> tail"), "T \"tail\"\nBR\n");
    EXPECT_EQ(record_parse("<select name=s>tail"), "T \"tail\"\nBR\n");
}

// A table layout stand-in that parses what follows its <hr> before what precedes it, as
// the table layout formats text outside cells after the cells.
void parse_halves_backwards(const char *, const char *html, const char *end, const char **after, void *part)
{
    // The end lies just past "</table>", whose 8 characters are taken off again below. The page
    // must hold that end tag and a lower-case <hr>, as neither search is checked.
    const char *stop = skip_to_end_tag(html, end, "table", 1);
    const char *middle = strstr(html, "<hr>");
    table_depth++;
    // Both halves run above one protected stack element, standing for a table cell. The protection
    // is lifted just before the element is removed, and the depth is put back last.
    html_stack_entry *cell = push_html_element();
    cell->protection = 1;
    // The later half goes first, starting past the 4 characters of "<hr>". Both runs get the same
    // part, so their fields land in one trace in parse order.
    run_html_parser(middle + 4, stop - 8, recording_put_text, recording_line_break, recording_special, part, nullptr);
    run_html_parser(html, middle, recording_put_text, recording_line_break, recording_special, part, nullptr);
    cell->protection = 0;
    kill_html_element(cell);
    table_depth--;
    *after = stop;
}

TEST(FormSearch, ControlParsedAfterALaterOneKeepsItsOwnForm)
{
    // The layout function is a global hook, so it is reset before the result is compared.
    layout_html_table = parse_halves_backwards;
    std::string got = fields_of(record_parse(
        "<form action=a><table><input type=hidden name=x><hr><form action=b><input type=hidden name=y></table>"));
    layout_html_table = nullptr;
    // When x is parsed, form b has already been seen, yet x gets form a: the form is looked up by
    // position in the page and not by parse order. Form b starts at 15 + 7 + 26 + 4 = 52, after
    // the first form, the table tag, the input and the <hr>; form a starts at 0, so its line has
    // no at= value.
    EXPECT_EQ(got,
              "FIELD type=11 name=\"y\" value=\"\" size=21 action=\"http://example.test/dir/b\" at=52\n"
              "FIELD type=11 name=\"x\" value=\"\" size=21 action=\"http://example.test/dir/a\"\n");
}

TEST(FormSearch, MeasuringHasNoForm)
{
    recording_formatter rec;
    // Without a document the form is not looked up, so the input comes out with no action although
    // a FORM tag stands before it.
    rec.has_document = 0;
    EXPECT_EQ(fields_of(record_parse("<form action=a><input type=hidden>", {}, &rec)),
              "FIELD type=11 value=\"\" size=21\n");
}

TEST(SelectMenu, CurrentOptionFoundInsideGroups)
{
    recording_formatter rec;
    record_parse("<select><option>a<optgroup label=g><option>b<option>c</optgroup><option>d</select>", {}, &rec);
    // An empty list has no field behind its head, so the test must stop here before taking the
    // first item.
    ASSERT_FALSE(list_empty(rec.fields));
    const form_field *field = list_item<form_field>(rec.fields.next);
    ASSERT_NE(field->menu, nullptr);
    const menu_item *menu = field->menu;
    // Entry 1 stands for the group. It opens through the same function as the select's own menu,
    // with its data pointing to the group's items.
    EXPECT_STREQ(menu[1].right_text, ">");
    EXPECT_EQ(menu[1].submenu, 1);
    EXPECT_EQ(menu[1].action, open_select_menu);
    // Options count through the group, but the group is a single entry: b and c (1 and 2) both
    // lead to entry 1, and d (3) to entry 2. Option 7 does not exist and falls back to entry 0.
    const struct {
        int option;
        int entry;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {7, 0}};
    for (const auto &c : cases) EXPECT_EQ(select_menu_entry_for(menu, c.option), c.entry) << c.option;
    // The same search works on the group's own items: they are b and c, so option 2 is entry 1
    // there.
    EXPECT_EQ(select_menu_entry_for(static_cast<const menu_item *>(menu[1].data), 2), 1);
}

// ---- image maps ----

struct map_result {
    int status;
    std::string entries;   // "text -> href target" per menu entry
};

// Looks a map up and flattens its menu to text, one line per entry. "frame" is the default target,
// which shows up for areas that name none. With keep_all set, areas that repeat an address are
// kept.
map_result read_map(const std::string &page, const char *name, int keep_all, const char *head = "")
{
    menu_item *menu = nullptr;
    release_list *release = nullptr;
    format_options options{};
    const format_options *saved = current_format_options;
    current_format_options = &options;
    map_result result;
    result.status = find_image_map(head, page.data(), page.data() + page.size(), name, &menu, &release,
                                   "http://example.test/m/index.html", "frame", 0, 0, 0, keep_all);
    // The global points to a local variable, so it has to be restored before either return.
    current_format_options = saved;
    if (result.status) return result;
    // The menu has no count; an entry with null text ends it.
    for (int i = 0; menu[i].text; i++) {
        const auto *entry = static_cast<const image_map_entry *>(menu[i].data);
        result.entries += std::string(menu[i].text) + " -> " + entry->href + " " + entry->target + "\n";
    }
    // The entries have been copied into strings by now, as the menu must not be read after its
    // memory is released.
    free_free_list(release);
    return result;
}

TEST(ImageMap, RepeatedHrefsAreOneTextEntryButEveryArea)
{
    const std::string page = "<map name=other><area href=o></map>"
                             "<MAP NAME=Nav><area href=a.html alt=\" First  area \"><area href=a.html alt=Again>"
                             "<area href=b.html target=t coords=1,2><a href=c.html> Some <b>bold</b> text</a>"
                             "<a href=d.html></a><area nohref alt=x></map>";
    // "nav" finds "Nav", so map names match without regard to case, and the map before it is
    // passed over. "Again" is dropped for repeating a.html, and the NOHREF area makes no entry.
    map_result text = read_map(page, "nav", 0);
    EXPECT_EQ(text.status, 0);
    // An entry's text is its ALT, or the content of a link, with blanks trimmed and runs of them
    // joined. Where there is none, as for b.html and the empty link to d.html, the full address
    // stands in.
    EXPECT_EQ(text.entries,
              "First area -> http://example.test/m/a.html frame\n"
              "http://example.test/m/b.html -> http://example.test/m/b.html t\n"
              "Some bold text -> http://example.test/m/c.html frame\n"
              "http://example.test/m/d.html -> http://example.test/m/d.html frame\n");
    // Here "Again" stays, since two areas with the same address can cover different places in the
    // picture.
    map_result graphics = read_map(page, "nav", 1);
    EXPECT_EQ(graphics.status, 0);
    EXPECT_EQ(graphics.entries,
              "First area -> http://example.test/m/a.html frame\n"
              "Again -> http://example.test/m/a.html frame\n"
              "http://example.test/m/b.html -> http://example.test/m/b.html t\n"
              "Some bold text -> http://example.test/m/c.html frame\n"
              "http://example.test/m/d.html -> http://example.test/m/d.html frame\n");
}

TEST(ImageMap, MissingMapOrEndIsMinusOne)
{
    // The map is there but has no end tag, which counts as not found.
    EXPECT_EQ(read_map("<map name=a><area href=x>", "a", 0).status, -1);
    EXPECT_EQ(read_map("<map name=a><area href=x></map>", "b", 0).status, -1);
    // A map inside a comment is not seen.
    EXPECT_EQ(read_map("<!-- <map name=a></map> -->", "", 0).status, -1);
    // An empty name finds a map that has no name.
    EXPECT_EQ(read_map("<map><area href=x></map>", "", 0).status, 0);
}

TEST(ImageMap, AlternativeTextInTheHeadsCodepage)
{
    // Latin-1 é shown on a UTF-8 output.
    menu_item *menu = nullptr;
    release_list *release = nullptr;
    // The charset comes from the page's own META tag, as the head passed below is empty. The blank
    // after \xe9 also ends the hex escape in the string.
    const std::string page = "<meta charset=iso-8859-1><map><area href=x alt=\"caf\xe9 &amp; co\"></map>";
    format_options options{};
    const format_options *saved = current_format_options;
    current_format_options = &options;
    ASSERT_EQ(find_image_map("", page.data(), page.data() + page.size(), "", &menu, &release, "http://h/",
                             nullptr, utf8_cp_index, 0, 0, 0),
              0);
    current_format_options = saved;
    // The single byte e9 becomes the two bytes c3 a9, and the reference is decoded to a plain
    // ampersand.
    EXPECT_STREQ(menu[0].text, "caf\xc3\xa9 & co");
    // A null default target gives an empty string in the entry and not a null pointer.
    EXPECT_STREQ(static_cast<const image_map_entry *>(menu[0].data)->target, "");
    free_free_list(release);
}

}  // namespace
