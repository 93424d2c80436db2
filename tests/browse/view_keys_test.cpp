// The text view's keys and link actions on hand-made documents, without a terminal: the
// count prefix and link moves, checkboxes and radio groups, select options, the texts
// and URLs of links, the link menu's rows, and the frame focus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browse/session.h"
#include "browse/view.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/menu.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "html/document.h"
#include "html/forms.h"
#include "tests/support/norfa_pane.h"
#include "tests/support/pane_colours.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_pane.h"

namespace {

// A session whose root frame shows a document of height rows of 40 blanks; links are
// added one cell each with add_link / add_control and the per-row index rebuilt.
struct keys_fixture {
    browser_session ses{};
    frame_view frame{};
    formatted_document *d;
    view_state *vs;

    keys_fixture(int height, int frame_height)
    {
        format_options options{};
        options.height = frame_height;
        d = new_formatted_document(&options);
        mem_free(d->lines);
        d->lines = static_cast<text_line *>(alloc_zeroed(int(sizeof(text_line)) * (height + 1)));
        for (int row = 0; row < height; row++) d->lines[row].cells = alloc_array(screen_cell, 1);
        d->height = height;
        d->width = 40;
        d->line_first_link = static_cast<int *>(alloc_block(int(sizeof(int)) * height));
        d->line_last_link = static_cast<int *>(alloc_block(int(sizeof(int)) * height));
        vs = new_view_state();
        list_init(frame.subframes);
        list_init(ses.locations);
        frame.document = d;
        frame.view = vs;
        frame.width = 40;
        frame.height = frame_height;
        frame.session = &ses;
        ses.root = &frame;
        index_rows();
    }
    ~keys_fixture()
    {
        destroy_vs(vs);
        free_formatted_document(d);
    }
    void index_rows()
    {
        for (int row = 0; row < d->height; row++) d->line_first_link[row] = d->line_last_link[row] = -1;
        for (int i = 0; i < d->link_count; i++) {
            int row = d->links[i].points[0].y;
            if (d->line_first_link[row] < 0) d->line_first_link[row] = i;
            d->line_last_link[row] = i;
        }
    }
    document_link *add_link(int x, int y, const char *url, const char *image_url = nullptr)
    {
        document_link *link = new_document_link(d);
        link->kind = LINK_KIND_HYPERLINK;
        link->number = d->link_count;
        if (url) link->url = dup_string(url);
        if (image_url) link->image_url = dup_string(image_url);
        if (link->points) mem_free(link->points);
        link->points = static_cast<link_point *>(alloc_block(sizeof(link_point)));
        link->points[0] = {x, y};
        link->point_count = 1;
        index_rows();
        return link;
    }
    form_field *add_control(int x, int y, int kind, int type, const char *name, int form_position = 1)
    {
        auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
        field->type = type;
        field->name = name ? dup_string(name) : nullptr;
        field->form_position = form_position;
        field->global_number = d->link_count;
        field->action = dup_string("http://a.example/do");
        list_add_first(d->forms, &field->link);
        document_link *link = add_link(x, y, nullptr);
        link->kind = kind;
        link->form_control = field;
        return field;
    }
    void current(int link) { vs->current_link = vs->wanted_link = link; }
    // Shows the document on a braille terminal (no screen behind it).
    void braille()
    {
        spec = default_term_spec;
        spec.braille = 1;
        term.spec = &spec;
        term.width = 40;
        ses.terminal = &term;
    }
    void cursor(int column, int row)
    {
        vs->cursor_column = vs->wanted_cursor_column = column;
        vs->cursor_row = vs->wanted_cursor_row = row;
        current(link_at_point(d, column, row));
    }
    term_spec spec{};
    terminal term{};
    int key(int code, int modifiers = 0)
    {
        terminal_event event{EVENT_KEY, code, modifiers, 0};
        return frame_event_handler(&ses, &event);
    }
    int keys(const char *text)
    {
        int result = 0;
        for (const char *c = text; *c; c++) result = key(*c);
        return result;
    }
};

TEST(ViewKeys, CountPrefixRepeatsDownAndIsCapped)
{
    // Ten links, one every third row, in a frame of 6 rows.
    keys_fixture f(30, 6);
    for (int i = 0; i < 10; i++) f.add_link(1, i * 3, "http://a.example/");
    f.current(0);
    EXPECT_EQ(f.key(KEY_DOWN), 1);
    EXPECT_EQ(f.vs->current_link, 1);
    f.keys("3");
    EXPECT_TRUE(f.ses.count_active);
    f.key(KEY_DOWN);
    EXPECT_EQ(f.vs->current_link, 4);
    EXPECT_FALSE(f.ses.count_active) << "the count is used once";
    // "0" alone is no count (it is not consumed); after a digit it is.
    EXPECT_EQ(f.keys("0"), 0);
    EXPECT_FALSE(f.ses.count_active);
    f.keys("70000");
    EXPECT_EQ(f.ses.count, 65536);
    f.key(KEY_DOWN);
    EXPECT_EQ(f.vs->current_link, 9) << "Down stops at the last link";
    f.keys("2");
    f.key(KEY_UP);
    EXPECT_EQ(f.vs->current_link, 7);
    // Space scrolls two rows, a counted space one row per count.
    f.vs->top_row = 0;
    f.key(' ');
    EXPECT_EQ(f.vs->top_row, 2);
    f.keys("3 ");
    EXPECT_EQ(f.vs->top_row, 5);
}

TEST(ViewKeys, DigitsInNumberedDocumentsAreNoCountUnlessCtrl)
{
    keys_fixture f(10, 5);
    f.d->options.numbered_links = 1;
    f.ses.terminal = nullptr;
    // With Ctrl a digit still starts a count; without the go-to-link box would open.
    f.key('5', KBD_CTRL);
    EXPECT_TRUE(f.ses.count_active);
    EXPECT_EQ(f.ses.count, 5);
    // No link: the box is not opened and the key is consumed.
    EXPECT_EQ(f.key('5'), 1);
}

TEST(ViewKeys, UnknownKeysAreNotConsumed)
{
    keys_fixture f(10, 5);
    f.add_link(0, 0, "http://a.example/");
    for (int code : {int('s'), int('q'), int(KEY_F1), int(KEY_ESC), int(KEY_LEFT)}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(f.key(code), 0);
    }
}

TEST(ViewKeys, DownloadKeysAreTakenUnlessAnonymous)
{
    // Without a current link the keys are taken and do nothing; anonymous mode leaves
    // them to the session, which has no use for them.
    keys_fixture f(10, 5);
    f.add_link(0, 0, "http://a.example/");
    f.current(-1);
    for (int code : {int('d'), int('D'), int('I')}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(f.key(code), 1);
        anonymous = 1;
        EXPECT_EQ(f.key(code), 0);
        anonymous = 0;
    }
    EXPECT_EQ(f.key('D', KBD_ALT), 0);
}

TEST(ViewKeys, DOnAResetOrPlainButtonLeavesTheFormAlone)
{
    // Only a submit button has something to download; a reset button's URL would be the
    // form reset.
    keys_fixture f(10, 5);
    form_field *box = f.add_control(0, 0, LINK_KIND_CHECKBOX, CONTROL_CHECKBOX, "c");
    f.add_control(2, 0, LINK_KIND_BUTTON, CONTROL_RESET, "r");
    f.add_control(4, 0, LINK_KIND_BUTTON, CONTROL_BUTTON, "b");
    find_form_state(&f.frame, box)->state = 1;
    for (int link : {1, 2}) {
        SCOPED_TRACE(link);
        f.current(link);
        EXPECT_EQ(f.key('d'), 1);
        EXPECT_EQ(find_form_state(&f.frame, box)->state, 1) << "the checkbox keeps its state";
    }
}

TEST(ViewKeys, BrailleKeysMoveTheCursor)
{
    // Links at (5, 0), (20, 0), a text field at (3, 2) and a link at (8, 4), in a frame of
    // 3 rows; the cursor starts at (10, 0) with nothing under it.
    struct key_case {
        const char *name;
        int code, modifiers;
        int braille;
        int result;
        int column, row, link;   // after; the cursor fields are not read without braille
    };
    const key_case cases[] = {
        {"Right", KEY_RIGHT, 0, 1, 1, 11, 0, -1},
        {"Left", KEY_LEFT, 0, 1, 1, 9, 0, -1},
        {"Left without braille is the session's", KEY_LEFT, 0, 0, 0, 0, 0, -1},
        {"}", '}', 0, 1, 1, 39, 0, -1},
        {"{", '{', 0, 1, 1, 0, 0, -1},
        {"{ without braille", '{', 0, 0, 0, 0, 0, -1},
        {"y", 'y', 0, 1, 1, 10, 0, -1},
        {"t", 'T', 0, 1, 1, 10, 0, -1},
        {"y without braille", 'y', 0, 0, 0, 0, 0, -1},
        {"Ctrl-Y", 'y', KBD_CTRL, 1, 1, 20, 0, 1},
        {"Tab", KEY_TAB, 0, 1, 1, 20, 0, 1},
        {"Ctrl-T", 't', KBD_CTRL, 1, 1, 5, 0, 0},
        {"Shift-Tab", KEY_TAB, KBD_SHIFT, 1, 1, 5, 0, 0},
        {"Ctrl-O", 'o', KBD_CTRL, 1, 1, 3, 2, 2},
        {"Ctrl-Y without braille", 'y', KBD_CTRL, 0, 0, 0, 0, -1},
        {"Tab without braille and a current link turns the page", KEY_TAB, 0, 0, 1, 0, 0, 3},
        {"Down", KEY_DOWN, 0, 1, 1, 10, 1, -1},
        {"3 Down", KEY_DOWN, 0, 1, 1, 10, 3, -1},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.name);
        keys_fixture f(6, 3);
        f.add_link(5, 0, "http://a.example/1");
        f.add_link(20, 0, "http://a.example/2");
        f.add_control(3, 2, LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "q");
        f.add_link(8, 4, "http://a.example/3");
        if (c.braille) f.braille();
        f.cursor(10, 0);
        if (!strncmp(c.name, "3 ", 2)) f.keys("3");
        EXPECT_EQ(f.key(c.code, c.modifiers), c.result);
        EXPECT_EQ(f.vs->current_link, c.link);
        if (!c.braille) continue;
        EXPECT_EQ(f.vs->cursor_column, c.column);
        EXPECT_EQ(f.vs->cursor_row, c.row);
    }
}

TEST(ViewKeys, BrailleClickTakesTheCursorToTheLink)
{
    // A press on the second link: it becomes current and stays so at the next draw,
    // since the braille cursor went there with it.
    keys_fixture f(6, 3);
    f.braille();
    f.add_link(5, 0, "http://a.example/1");
    f.add_link(20, 1, "http://a.example/2");
    f.cursor(5, 0);
    terminal_event press{EVENT_MOUSE, 20, 1, B_LEFT};
    EXPECT_EQ(frame_event_handler(&f.ses, &press), 1);
    EXPECT_EQ(f.vs->current_link, 1);
    EXPECT_EQ(f.vs->cursor_column, 20);
    EXPECT_EQ(f.vs->cursor_row, 1);
    check_view_state(&f.frame);
    EXPECT_EQ(f.vs->current_link, 1);
}

TEST(FollowLink, BrailleFieldEnterGoesToTheNextLinkWithCells)
{
    keys_fixture f(6, 3);
    f.braille();
    f.add_control(3, 0, LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "q");
    f.add_control(3, 1, LINK_KIND_BUTTON, CONTROL_SUBMIT, "go");
    // The button's only cell is taken away: a numbered document keeps such links.
    f.d->links[1].point_count = 0;
    f.add_link(7, 4, "http://a.example/");
    f.index_rows();
    f.cursor(3, 0);
    EXPECT_EQ(follow_link(&f.ses, &f.frame, 0), 1);
    EXPECT_EQ(f.vs->current_link, 2);
    EXPECT_EQ(f.vs->cursor_column, 7);
    EXPECT_EQ(f.vs->cursor_row, 4);
    EXPECT_EQ(f.vs->top_row, 2) << "the cursor's row is shown";
    // A field that is the last link with cells: nothing moves.
    f.add_control(0, 5, LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "r");
    f.cursor(0, 5);
    EXPECT_EQ(follow_link(&f.ses, &f.frame, 0), 1);
    EXPECT_EQ(f.vs->current_link, 3);
    EXPECT_EQ(f.vs->cursor_column, 0);
    EXPECT_EQ(f.vs->cursor_row, 5);
}

TEST(GoToLinkNumber, BrailleCursorGoesToTheLinksFirstCell)
{
    keys_fixture f(30, 5);
    f.braille();
    f.d->options.numbered_links = 1;
    f.add_link(4, 2, "http://a.example/1");
    f.add_control(6, 20, LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "q");
    f.add_link(0, 0, nullptr);
    f.d->links[2].point_count = 0;
    f.index_rows();
    f.cursor(1, 1);
    go_to_link_number(&f.ses, "2");
    EXPECT_EQ(f.vs->current_link, 1);
    EXPECT_EQ(f.vs->cursor_column, 6);
    EXPECT_EQ(f.vs->cursor_row, 20);
    EXPECT_LE(f.vs->top_row, 20);
    EXPECT_GT(f.vs->top_row + 5, 20);
    // A link without cells leaves the cursor where it was.
    go_to_link_number(&f.ses, "3");
    EXPECT_EQ(f.vs->cursor_column, 6);
    EXPECT_EQ(f.vs->cursor_row, 20);
}

TEST(FollowLink, CheckboxesRadioGroupsAndDisabledControls)
{
    keys_fixture f(10, 5);
    form_field *box = f.add_control(0, 0, LINK_KIND_CHECKBOX, CONTROL_CHECKBOX, "c");
    form_field *disabled = f.add_control(2, 0, LINK_KIND_CHECKBOX, CONTROL_CHECKBOX, "d");
    disabled->state = FIELD_DISABLED;
    form_field *a = f.add_control(0, 1, LINK_KIND_CHECKBOX, CONTROL_RADIO, "r");
    form_field *b = f.add_control(2, 1, LINK_KIND_CHECKBOX, CONTROL_RADIO, "r");
    form_field *other_name = f.add_control(4, 1, LINK_KIND_CHECKBOX, CONTROL_RADIO, "s");
    form_field *other_form = f.add_control(6, 1, LINK_KIND_CHECKBOX, CONTROL_RADIO, "r", 2);
    form_field *unnamed1 = f.add_control(0, 2, LINK_KIND_CHECKBOX, CONTROL_RADIO, nullptr);
    form_field *unnamed2 = f.add_control(2, 2, LINK_KIND_CHECKBOX, CONTROL_RADIO, nullptr);
    auto state = [&](form_field *field) { return find_form_state(&f.frame, field)->state; };
    auto follow = [&](int link) {
        f.current(link);
        return follow_link(&f.ses, &f.frame, 0);
    };
    EXPECT_EQ(follow(0), 1);
    EXPECT_EQ(state(box), 1);
    follow(0);
    EXPECT_EQ(state(box), 0);
    follow(1);
    EXPECT_EQ(state(disabled), 0) << "a disabled checkbox stays";
    for (form_field *radio : {other_name, other_form}) find_form_state(&f.frame, radio)->state = 1;
    follow(2);
    follow(3);
    EXPECT_EQ(state(a), 0);
    EXPECT_EQ(state(b), 1);
    EXPECT_EQ(state(other_name), 1) << "another name is another group";
    EXPECT_EQ(state(other_form), 1) << "another form is another group";
    follow(6);
    follow(7);
    EXPECT_EQ(state(unnamed1), 0) << "buttons without a name are one group";
    EXPECT_EQ(state(unnamed2), 1);
}

TEST(SelectOption, ChoosingAnOptionSetsStateAndValue)
{
    keys_fixture f(10, 5);
    form_field *select = f.add_control(0, 0, LINK_KIND_SELECT, CONTROL_SELECT, "s");
    select->option_count = 2;
    select->values = alloc_array(char *, 2);
    select->labels = alloc_array(char *, 2);
    for (int i = 0; i < 2; i++) {
        select->values[i] = dup_string(i ? "two" : "one");
        select->labels[i] = dup_string(i ? "Two" : "One");
    }
    EXPECT_EQ(get_selected_option(&f.ses), -1) << "no current link";
    f.current(0);
    EXPECT_EQ(get_selected_option(&f.ses), 0);
    set_select_option(nullptr, 1, &f.ses);
    EXPECT_EQ(get_selected_option(&f.ses), 1);
    EXPECT_STREQ(find_form_state(&f.frame, select)->value, "two");
    set_select_option(nullptr, 7, &f.ses);
    EXPECT_EQ(get_selected_option(&f.ses), 1) << "an index past the options changes nothing";
    select->state = FIELD_DISABLED;
    EXPECT_EQ(follow_link(&f.ses, &f.frame, 0), 1) << "a disabled select opens no menu";
}

TEST(LinkText, ByKindOfLink)
{
    keys_fixture f(10, 5);
    f.add_link(0, 0, "http://a.example/page");
    f.add_link(1, 0, "MAP@http://a.example/page#m");
    f.add_link(2, 0, nullptr, "http://a.example/i.png");
    f.add_link(3, 0, nullptr);
    f.add_control(4, 0, LINK_KIND_BUTTON, CONTROL_BUTTON, "b");
    f.add_control(5, 0, LINK_KIND_BUTTON, CONTROL_RESET, "r");
    f.add_control(6, 0, LINK_KIND_BUTTON, CONTROL_SUBMIT, "go");
    form_field *post = f.add_control(7, 0, LINK_KIND_BUTTON, CONTROL_SUBMIT, "p", 5);
    post->method = FORM_POST;
    form_field *box = f.add_control(8, 0, LINK_KIND_CHECKBOX, CONTROL_CHECKBOX, "c");
    box->default_value = dup_string("on");
    f.add_control(9, 0, LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "q", 9);
    f.add_control(10, 0, LINK_KIND_TEXT_FIELD, CONTROL_PASSWORD, "", 1);
    f.add_control(11, 0, LINK_KIND_SELECT, CONTROL_SELECT, "s");
    const char *expected[] = {
        "http://a.example/page",
        "Usemap http://a.example/page#m",
        "Image http://a.example/i.png",
        "",
        "Button",
        "Reset form",
        "Submit form to http://a.example/do",
        "Post form to http://a.example/do",
        "Checkbox, name c, value on",
        "Text field, name q, hit ENTER to submit to http://a.example/do",
        "Password field",
        "Select field, name s",
    };
    for (int i = 0; i < int(std::size(expected)); i++) {
        SCOPED_TRACE(i);
        f.current(i);
        char *text = link_text(&f.ses);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, expected[i]);
        mem_free(text);
    }
    f.current(-1);
    EXPECT_EQ(link_text(&f.ses), nullptr);
}

TEST(GetLinkUrl, HyperlinksGiveTheirUrlOrImageButtonsAndTextFieldsSubmit)
{
    keys_fixture f(10, 5);
    f.add_link(0, 0, "http://a.example/page", "http://a.example/i.png");
    f.add_link(1, 0, nullptr, "http://a.example/i.png");
    f.add_link(2, 0, nullptr);
    f.add_control(3, 0, LINK_KIND_CHECKBOX, CONTROL_CHECKBOX, "c");
    f.add_control(4, 0, LINK_KIND_TEXTAREA, CONTROL_TEXTAREA, "t");
    f.add_control(5, 0, LINK_KIND_SELECT, CONTROL_SELECT, "s");
    f.add_control(6, 0, LINK_KIND_BUTTON, CONTROL_SUBMIT, "go", 2)->default_value = dup_string("Go");
    f.add_control(7, 0, LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "q", 3);
    f.add_control(8, 0, LINK_KIND_BUTTON, CONTROL_RESET, "r", 4);
    const char *expected[] = {"http://a.example/page", "http://a.example/i.png", nullptr, nullptr, nullptr,
                              nullptr, "http://a.example/do?go=Go", "http://a.example/do?q=", nullptr};
    for (int i = 0; i < int(std::size(expected)); i++) {
        SCOPED_TRACE(i);
        char *url = get_link_url(&f.ses, &f.frame, &f.d->links[i], nullptr);
        if (expected[i]) EXPECT_STREQ(url, expected[i]);
        else EXPECT_EQ(url, nullptr);
        if (url) mem_free(url);
    }
}

// The English texts of a built menu's entries, "|"-separated.
std::string menu_texts(menu_item *menu)
{
    std::string texts;
    for (int i = 0; menu[i].text; i++) texts += std::string(i ? "|" : "") + ui_text_english(menu[i].text);
    menu_free(menu);
    return texts;
}

TEST(LinkMenu, RowsByKindOfLink)
{
    keys_fixture f(10, 5);
    f.add_link(0, 0, "http://a.example/page", "http://a.example/i.png");
    f.add_link(1, 0, "MAP@http://a.example/page#m");
    f.add_link(2, 0, nullptr, "http://a.example/i.png");
    f.add_control(3, 0, LINK_KIND_CHECKBOX, CONTROL_CHECKBOX, "c");
    f.add_control(4, 0, LINK_KIND_BUTTON, CONTROL_SUBMIT, "go");
    f.add_control(5, 0, LINK_KIND_BUTTON, CONTROL_RESET, "r");
    f.add_control(6, 0, LINK_KIND_BUTTON, CONTROL_BUTTON, "b");
    f.add_control(7, 0, LINK_KIND_TEXT_FIELD, CONTROL_TEXT, "q");
    struct menu_case {
        int link;
        int anonymous;
        int graphics;
        const char *texts;
    };
    const menu_case cases[] = {
        {-1, 0, 0, "No link selected"},
        {0, 0, 0, "Follow link|Download link|View image|Download image"},
        {0, 1, 0, "Follow link|View image"},
        {1, 0, 0, "Display usemap"},
        {2, 0, 0, "Follow link|Download link|View image|Download image"},
        {3, 0, 0, "Submit form|Reset form"},
        {4, 0, 0, "Submit form|Submit form and download"},
        {4, 1, 0, "Submit form"},
        {5, 0, 0, "Reset form"},
        {6, 0, 0, "No link selected"},
        {7, 0, 0, "Submit form|Reset form"},
        // A click follows links in graphics mode; images can be blocked there.
        {0, 0, 1, "Download link|View image|Download image|Block image"},
        {0, 1, 1, "View image"},
        {1, 0, 1, "No link selected"},
    };
    for (const menu_case &c : cases) {
        SCOPED_TRACE(c.link);
        SCOPED_TRACE(c.anonymous);
        SCOPED_TRACE(c.graphics);
        f.current(c.link);
        anonymous = c.anonymous;
        graphics_active = c.graphics;
        EXPECT_EQ(menu_texts(link_menu_items(&f.ses)), c.texts);
        anonymous = 0;
        graphics_active = 0;
    }
    f.current(-1);
    menu_item *empty = link_menu_items(&f.ses);
    EXPECT_EQ(empty[0].hotkey, SEPARATOR_HOTKEY) << "the row cannot be chosen";
    menu_free(empty);
}

TEST(CopyCurrentUrl, TheNewestEntryUpToItsFormData)
{
    // Text mode has no clipboard shared with other programs: the File menu leaves the
    // entry out, and the action still works on the program's own clipboard.
    EXPECT_EQ(clipboard_supported(), 0);
    keys_fixture f(1, 1);
    set_clipboard_text(nullptr, "before");
    copy_current_url(nullptr, nullptr, &f.ses);
    char *kept = get_clipboard_text();
    EXPECT_STREQ(kept, "before") << "an empty history copies nothing";
    mem_free(kept);
    location older{}, newer{};
    older.url = const_cast<char *>("http://a.example/older");
    newer.url = const_cast<char *>("http://a.example/do\x01q=1&r=2");
    list_add_first(f.ses.locations, &older.link);
    list_add_first(f.ses.locations, &newer.link);
    copy_current_url(nullptr, nullptr, &f.ses);
    char *copied = get_clipboard_text();
    EXPECT_STREQ(copied, "http://a.example/do") << "the POST data is cut off";
    mem_free(copied);
    free_clipboard();
    list_init(f.ses.locations);
}

TEST(NextFrame, CyclesTheFramesOfAFrameset)
{
    // A root frameset of three frames, each showing a plain document.
    keys_fixture root(1, 1);
    root.d->frameset = reinterpret_cast<frameset_layout *>(1);
    std::vector<frame_view> frames(3);
    std::vector<view_state *> states;
    for (frame_view &child : frames) {
        child = frame_view{};
        list_init(child.subframes);
        child.parent = &root.frame;
        child.view = new_view_state();
        child.document = root.d;
        states.push_back(child.view);
        list_add_last(root.frame.subframes, &child.link);
    }
    root.vs->current_frame = 0;
    std::vector<int> seen;
    for (int i = 0; i < 4; i++) {
        next_frame(&root.ses, 1);
        seen.push_back(root.vs->current_frame);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
    next_frame(&root.ses, -1);
    next_frame(&root.ses, -1);
    EXPECT_EQ(root.vs->current_frame, 2);
    EXPECT_EQ(current_frame_view(&root.ses), &frames[2]);
    root.d->frameset = nullptr;
    list_init(root.frame.subframes);
    for (view_state *vs : states) destroy_vs(vs);
}

// Pages of the keys test: a list of two links, their targets, and the headers of each.
bool serve_keys_page(int fd, const std::string &request)
{
    std::string path = path_of(request);
    if (path == "/list")
        return reply(fd, "200 OK", "Content-Type: text/html\r\nX-Probe: list-head\r\n",
                     "<title>List</title><a href=\"/b\">link-b</a><br><a href=\"/c\">link-c</a>");
    return reply(fd, "200 OK", "Content-Type: text/html\r\n", "<p>page " + path.substr(1) + "</p>");
}

// norfa showing url in a tmux pane, with keys and X10 mouse clicks.
class KeysPane : public NorfaPane {
public:
    explicit KeysPane(const std::string &url) : NorfaPane("", url) {}
    KeysPane(const std::string &environment, const std::string &arguments) : NorfaPane(environment, arguments) {}
    void keys(const std::string &keys) { tmux("send-keys -t t " + keys); }
    // A click of button (0 left, 2 right; press and release as X10 bytes) on the first
    // cell showing text.
    void click(const std::string &text, int button = 0) { ASSERT_TRUE(click_on(text, button)) << screen(); }
    // A press alone, and a release, of the left button.
    void press(const std::string &text) { ASSERT_TRUE(mouse_reports_on(text, {32})) << screen(); }
    void release(const std::string &text) { ASSERT_TRUE(mouse_reports_on(text, {35})) << screen(); }
};

size_t requests_for(routed_peer &peer, const std::string &path)
{
    size_t count = 0;
    for (const std::string &request : peer.requests_seen()) count += path_of(request) == path;
    return count;
}

// Whether the text formatter makes links yet: -dump of a page with one link lists it.
bool documents_have_links()
{
    temporary_directory dir;
    std::string page = dir.path + "/page.html";
    FILE *f = fopen(page.c_str(), "w");
    fputs("<a href=\"x.html\">x</a>", f);
    fclose(f);
    program_result got = run_program("norfa", {"-dump", "-html-numbered-links", "1", page},
                                     {"HOME=" + dir.path, "ASAN_OPTIONS=detect_leaks=0"});
    return got.out.find("Links:") != std::string::npos;
}

TEST(ViewKeysInTmux, UrlBoxInformationBoxesAndQuitting)
{
    routed_peer peer(serve_keys_page);
    KeysPane pane(peer.url("list"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    // '=' shows the document's URL and size; '|' the reply head without its CRs.
    pane.keys("=");
    EXPECT_TRUE(pane.shows("Info")) << pane.screen();
    EXPECT_TRUE(pane.shows("URL: " + peer.url("list"))) << pane.screen();
    EXPECT_TRUE(pane.shows("Size: ")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.hides("Size: ")) << pane.screen();
    pane.keys("'|'");
    EXPECT_TRUE(pane.shows("Header info")) << pane.screen();
    EXPECT_TRUE(pane.shows("X-Probe: list-head")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.hides("X-Probe")) << pane.screen();
    // g opens an empty URL box; the typed URL loads; z goes back without a request.
    pane.keys("g");
    ASSERT_TRUE(pane.shows("Go to URL")) << pane.screen();
    pane.keys("-l " + peer.url("typed"));
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("page typed")) << pane.screen();
    size_t lists = requests_for(peer, "/list");
    pane.keys("z");
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    pane.keys("=");
    EXPECT_TRUE(pane.shows("URL: " + peer.url("list"))) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.hides("Size: ")) << pane.screen();
    EXPECT_EQ(requests_for(peer, "/list"), lists);
    // G offers the current URL.
    pane.keys("G");
    EXPECT_TRUE(pane.shows("Go to URL")) << pane.screen();
    EXPECT_TRUE(pane.shows(peer.url("list"))) << pane.screen();
    pane.keys("Escape");
    EXPECT_TRUE(pane.hides("Go to URL")) << pane.screen();
    // q asks; "No" keeps the window, then Enter (Yes) ends it with status 0.
    pane.keys("q");
    ASSERT_TRUE(pane.shows("Do you really want to exit Norfa?")) << pane.screen();
    pane.keys("Escape");
    EXPECT_TRUE(pane.hides("Do you really want")) << pane.screen();
    pane.keys("q");
    ASSERT_TRUE(pane.shows("Do you really want to exit Norfa?")) << pane.screen();
    pane.keys("Enter");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, CapitalQEndsAtOnce)
{
    routed_peer peer(serve_keys_page);
    KeysPane pane(peer.url("list"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, SOpensTheBookmarkManager)
{
    routed_peer peer(serve_keys_page);
    KeysPane pane(peer.url("list"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    pane.keys("s");
    EXPECT_TRUE(pane.shows("Bookmark manager")) << pane.screen();
    pane.keys("Escape");
    EXPECT_TRUE(pane.hides("Bookmark manager")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, EnterAndClicksFollowLinksTheRightButtonOpensTheMenu)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_keys_page);
    KeysPane pane(peer.url("list"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    // Enter follows the current (first) link; Left goes back.
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("page b")) << pane.screen();
    pane.keys("Left");
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    // Down then Enter follows the second link.
    pane.keys("Down Enter");
    ASSERT_TRUE(pane.shows("page c")) << pane.screen();
    pane.keys("z");
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    // A press alone only makes the link current; its release follows it.
    pane.press("link-c");
    usleep(500000);
    EXPECT_TRUE(pane.shows("link-b", 0)) << "followed on the press\n" << pane.screen();
    pane.release("link-c");
    ASSERT_TRUE(pane.shows("page c")) << pane.screen();
    pane.keys("z");
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    // A click on a link follows it; the right button opens the link menu.
    pane.click("link-c");
    ASSERT_TRUE(pane.shows("page c")) << pane.screen();
    pane.keys("z");
    ASSERT_TRUE(pane.shows("link-b")) << pane.screen();
    pane.click("link-b", 2);
    EXPECT_TRUE(pane.shows("Follow link")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.shows("page b")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

// Bytes of every value, CR LF and NUL among them, as a file would hold.
std::string binary_bytes(size_t count, unsigned seed)
{
    std::string out(count, '\0');
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1103515245 + 12345;
        out[i] = char(i < 256 ? i : seed >> 16);
    }
    return out;
}

const std::string file_body = binary_bytes(70000, 1);
const std::string picture_body = binary_bytes(3000, 2);

// A page with a link to a file and an image inside a link; the file and the image.
bool serve_download_page(int fd, const std::string &request)
{
    std::string path = path_of(request);
    if (path == "/files")
        return reply(fd, "200 OK", "Content-Type: text/html\r\n",
                     "<a href=\"/file.bin\">file-link</a><br><a href=\"/elsewhere\"><img src=\"/pic.gif\" "
                     "alt=\"pic-alt\"></a><br><a href=\"/third.bin\">third-link</a>");
    if (path == "/file.bin" || path == "/third.bin")
        return reply(fd, "200 OK", "Content-Type: application/octet-stream\r\n", file_body);
    if (path == "/pic.gif") return reply(fd, "200 OK", "Content-Type: image/gif\r\n", picture_body);
    return reply(fd, "404 Not Found", "Content-Type: text/html\r\n", "none");
}

bool file_holds(const std::string &path, const std::string &bytes)
{
    for (int waited = 0; waited < 20000; waited += 50) {
        if (read_file(path) == bytes) return true;
        usleep(50000);
    }
    return false;
}

TEST(ViewKeysInTmux, DSavesTheLinkIItsImageAndTheMenuOffersBoth)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_download_page);
    temporary_directory saved;
    KeysPane pane("-download-dir " + saved.path + " " + peer.url("files"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("third-link")) << pane.screen();
    // 'd' on the first link proposes its name in the download directory.
    pane.keys("d");
    ASSERT_TRUE(pane.shows("Save to file")) << pane.screen();
    EXPECT_TRUE(pane.shows("file.bin")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.hides("Save to file")) << pane.screen();
    EXPECT_TRUE(file_holds(saved.path + "/file.bin", file_body)) << pane.screen();
    // 'I' on the image link saves the image, not the link's target.
    pane.keys("Down I");
    ASSERT_TRUE(pane.shows("Save to file")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(file_holds(saved.path + "/pic.gif", picture_body)) << pane.screen();
    EXPECT_EQ(requests_for(peer, "/elsewhere"), 0u);
    // The link menu of a plain link offers "Download link", here under a typed name;
    // that of the image link also "Download image".
    pane.click("third-link", 2);
    ASSERT_TRUE(pane.shows("Download link")) << pane.screen();
    EXPECT_FALSE(pane.shows("Download image", 0)) << pane.screen();
    pane.keys("d");
    ASSERT_TRUE(pane.shows("Save to file")) << pane.screen();
    pane.keys("C-x");
    pane.keys("-l " + saved.path + "/typed");
    pane.keys("Enter");
    EXPECT_TRUE(file_holds(saved.path + "/typed", file_body)) << pane.screen();
    pane.click("pic-alt", 2);
    EXPECT_TRUE(pane.shows("Download image")) << pane.screen();
    pane.keys("Escape");
    EXPECT_TRUE(pane.hides("Download image")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, AnonymousModeOffersNoDownload)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_download_page);
    KeysPane pane("-anonymous " + peer.url("files"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("third-link")) << pane.screen();
    pane.keys("d");
    pane.keys("I");
    pane.click("file-link", 2);
    ASSERT_TRUE(pane.shows("Follow link")) << pane.screen();
    EXPECT_FALSE(pane.shows("Save to file", 0)) << pane.screen();
    EXPECT_FALSE(pane.shows("Download", 0)) << pane.screen();
    pane.keys("Escape");
    EXPECT_TRUE(pane.hides("Follow link")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
    EXPECT_EQ(requests_for(peer, "/file.bin"), 0u);
}

// Pages of the link-action tests: links whose URLs need escaping and a target, a
// frameset of two frames, an image map, twenty numbered links and some markup.
bool serve_action_pages(int fd, const std::string &request)
{
    std::string path = path_of(request);
    auto html = [fd](const std::string &body) { return reply(fd, "200 OK", "Content-Type: text/html\r\n", body); };
    if (path == "/actions")
        return html("<a href=\"/new?a=1&b='q'\">amp-link</a><br><a href=\"/aimed\" target=\"a;b\">aimed-link</a>");
    if (path == "/frames")
        return html("<title>Two frames</title><frameset cols=\"50%,50%\"><frame src=\"/left\" name=\"l\">"
                    "<frame src=\"/right\" name=\"r\"></frameset>");
    if (path == "/left") return html("<a href=\"/l1\">left-one</a><br><a href=\"/l2\">left-two</a>");
    if (path == "/right")
        return html("<title>Right side</title><p>right-words</p><a href=\"/r1\">right-one</a><br>"
                    "<a href=\"/r2\">right-two</a>");
    if (path == "/map")
        return html("<p>the map:</p><img src=\"/m.gif\" usemap=\"#m\" alt=\"map-image\"><map name=\"m\">"
                    "<area href=\"/area-one\" alt=\"Area one\"><area href=\"/area-two\" alt=\"Area two\"></map>");
    if (path == "/twenty") {
        std::string body = "<title>Twenty</title>";
        for (int i = 1; i <= 20; i++)
            body += "<a href=\"/n" + std::to_string(i) + "\">number-" + std::to_string(i) + "</a> ";
        return html(body);
    }
    if (path == "/markup") return html("<title>Markup</title><p><b>bold-word</b> and more</p>");
    return html("<p>page " + path.substr(1) + "</p>");
}

// Waits for the recording script to have written its arguments, one a line.
std::vector<std::string> recorded_arguments(const std::string &file)
{
    for (int waited = 0; waited < 20000 && access(file.c_str(), F_OK); waited += 50) usleep(50000);
    std::vector<std::string> lines;
    std::string text = read_file(file);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// An X display named (never opened) and NORFA_XTERM a script that records its arguments
// into dir/args-N, N counting the windows.
struct recording_xterm {
    temporary_directory dir;
    recording_xterm()
    {
        std::string script = dir.path + "/xterm.sh";
        FILE *f = fopen(script.c_str(), "w");
        fprintf(f, "#!/bin/sh\nn=$(ls %s | grep -c args)\nprintf '%%s\\n' \"$@\" > %s/tmp\nmv %s/tmp %s/args-$n\n",
                dir.path.c_str(), dir.path.c_str(), dir.path.c_str(), dir.path.c_str());
        fclose(f);
        chmod(script.c_str(), 0755);
    }
    std::string environment() const { return "DISPLAY=:97 NORFA_XTERM=" + dir.path + "/xterm.sh"; }
    std::string file(int n) const { return dir.path + "/args-" + std::to_string(n); }
};

std::string port_of(const std::string &url)
{
    size_t colon = url.rfind(':');
    return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

TEST(ViewKeysInTmux, NewWindowsGetTheEncodedUrlASafeTargetOrTheSession)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_action_pages);
    recording_xterm xterm;
    KeysPane pane(xterm.environment(), "-html-target-in-new-window 1 " + peer.url("actions"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("aimed-link")) << pane.screen();
    std::string encoded_host = "+++http+3A+2F+2F127.0.0.1+3A" + port_of(peer.url("actions"));
    // The link menu's "Open in new window": the one way runs at once.
    pane.click("amp-link", 2);
    ASSERT_TRUE(pane.shows("Open in new window")) << pane.screen();
    pane.keys("w");
    std::vector<std::string> first = recorded_arguments(xterm.file(0));
    ASSERT_EQ(first.size(), 2u) << read_file(xterm.file(0));
    EXPECT_EQ(first[0], std::string(NORFA_BINARY_DIR) + "/norfa");
    EXPECT_EQ(first[1], encoded_host + "+2Fnew+3Fa=1+26b=+27q+27");
    // A link aimed at a frame that does not exist opens in a new window named after it.
    ASSERT_TRUE(pane.hides("Open in new window")) << pane.screen();
    pane.keys("Down Enter");
    std::vector<std::string> second = recorded_arguments(xterm.file(1));
    EXPECT_EQ(second, (std::vector<std::string>{first[0], "-target", "a_b", encoded_host + "+2Faimed"}));
    EXPECT_EQ(requests_for(peer, "/aimed"), 0u);
    // File, "New window": a window starting from this session.
    pane.keys("Escape");
    ASSERT_TRUE(pane.shows("File")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("New window")) << pane.screen();
    pane.keys("n");
    std::vector<std::string> third = recorded_arguments(xterm.file(2));
    EXPECT_EQ(third, (std::vector<std::string>{first[0], "-base-session", "1"}));
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, SeveralWaysToOpenAWindowAreOfferedInASubmenu)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_action_pages);
    recording_xterm xterm;
    // A screen session beside the X display: two ways.
    KeysPane pane("STY=1.norfa-test " + xterm.environment(), peer.url("actions"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("amp-link")) << pane.screen();
    pane.click("amp-link", 2);
    ASSERT_TRUE(pane.shows("Open in new window  >")) << pane.screen();
    pane.keys("w");
    ASSERT_TRUE(pane.shows("Xterm")) << pane.screen();
    EXPECT_TRUE(pane.shows("Screen")) << pane.screen();
    pane.keys("x");
    std::vector<std::string> recorded = recorded_arguments(xterm.file(0));
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].substr(0, 11), "+++http+3A+");
    EXPECT_TRUE(pane.hides("Xterm")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

// The rows of the pane, cut to the columns [from, to).
std::string columns_of(const std::string &screen, size_t from, size_t to)
{
    std::string out;
    for (size_t at = 0; at < screen.size();) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos) end = screen.size();
        std::string line = screen.substr(at, end - at);
        out += (line.size() > from ? line.substr(from, to - from) : "") + "\n";
        at = end + 1;
    }
    return out;
}

TEST(ViewKeysInTmux, FramesKeepTabInsideAClickMovesTheFocusAndFShowsTheFrameAlone)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_action_pages);
    KeysPane pane(peer.url("frames"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("right-two")) << pane.screen();
    ASSERT_TRUE(pane.shows("left-two")) << pane.screen();
    // Tab past the last link of the left frame stays there: Enter loads its target in
    // the left frame, the right one keeps its page.
    pane.keys("Tab Tab Tab Tab Enter");
    ASSERT_TRUE(pane.shows("page l2")) << pane.screen();
    EXPECT_TRUE(pane.shows("right-two")) << pane.screen();
    EXPECT_EQ(requests_for(peer, "/r1") + requests_for(peer, "/r2"), 0u);
    std::string screen = pane.screen();
    EXPECT_NE(columns_of(screen, 0, 40).find("page l2"), std::string::npos) << screen;
    // A click on the right frame's text moves the focus there: Enter now follows its
    // first link, in that frame.
    pane.click("right-words");
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("page r1")) << pane.screen();
    screen = pane.screen();
    EXPECT_NE(columns_of(screen, 40, 80).find("page r1"), std::string::npos) << screen;
    EXPECT_NE(columns_of(screen, 0, 40).find("page l2"), std::string::npos) << screen;
    // 'f' shows the focused frame's page alone.
    pane.keys("f");
    ASSERT_TRUE(pane.hides("page l2")) << pane.screen();
    EXPECT_TRUE(pane.shows("page r1")) << pane.screen();
    pane.keys("=");
    EXPECT_TRUE(pane.shows("URL: " + peer.url("r1"))) << pane.screen();
    pane.keys("Enter");
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, AnImageMapOpensItsMenuAndAnAreaLoads)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_action_pages);
    KeysPane pane(peer.url("map"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("map-image")) << pane.screen();
    pane.click("map-image", 2);
    ASSERT_TRUE(pane.shows("Display usemap")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.hides("Display usemap")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("Area two")) << pane.screen();
    EXPECT_TRUE(pane.shows("Area one")) << pane.screen();
    pane.keys("Down Enter");
    EXPECT_TRUE(pane.shows("page area-two")) << pane.screen();
    EXPECT_EQ(requests_for(peer, "/area-one"), 0u);
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, DigitsOpenGoToLinkAndANumberPastTheLinksIsRefused)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_action_pages);
    KeysPane pane("-html-numbered-links 1 " + peer.url("twenty"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("number-20")) << pane.screen();
    pane.keys("9");
    ASSERT_TRUE(pane.shows("Go to link")) << pane.screen();
    EXPECT_TRUE(pane.shows("Enter link number")) << pane.screen();
    pane.keys("9 Enter");
    EXPECT_TRUE(pane.shows("Number out of range")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.hides("Number out of range")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.hides("Go to link")) << pane.screen();
    EXPECT_EQ(peer.requests_seen().size(), 1u);
    pane.keys("5");
    ASSERT_TRUE(pane.shows("Go to link")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.shows("page n5")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST(ViewKeysInTmux, BackslashShowsTheMarkupAndBack)
{
    routed_peer peer(serve_action_pages);
    KeysPane pane(peer.url("markup"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("bold-word and more")) << pane.screen();
    pane.keys("'\\'");
    EXPECT_TRUE(pane.shows("<p><b>bold-word</b> and more</p>")) << pane.screen();
    pane.keys("'\\'");
    EXPECT_TRUE(pane.shows("bold-word and more")) << pane.screen();
    EXPECT_TRUE(pane.hides("<b>")) << pane.screen();
    EXPECT_EQ(peer.requests_seen().size(), 1u) << "the page is formatted again, not loaded";
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

// Three links on the first two rows, then rows enough for four pages.
bool serve_rows_page(int fd, const std::string &request)
{
    std::string body = "<title>Rows</title><a href=\"/a\">link-a</a> <a href=\"/b\">link-b</a><br>"
                       "<a href=\"/c\">link-c</a>";
    for (int i = 1; i < 70; i++) body += "<br>row " + std::to_string(i);
    if (path_of(request) != "/rows") body = "<p>page " + path_of(request).substr(1) + "</p>";
    return reply(fd, "200 OK", "Content-Type: text/html\r\n", body);
}

bool reversed(const std::vector<shown_cell> &cells)
{
    if (cells.empty()) return false;
    for (const shown_cell &c : cells)
        if (!c.reverse) return false;
    return true;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

TEST(ViewKeysInTmux, DownAndUpMoveTheHighlightSpaceAndPgDnScrollCtrlRForcesTheThirdReload)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_rows_page);
    KeysPane pane(peer.url("rows"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("link-c")) << pane.screen();
    auto current_is = [&](const std::string &link) {
        for (int waited = 0; waited < 20000; waited += 50) {
            bool all = true;
            for (const char *name : {"link-a", "link-b", "link-c"})
                all = all && reversed(cells_showing(pane, name)) == (link == name);
            if (all) return true;
            usleep(50000);
        }
        return false;
    };
    EXPECT_TRUE(current_is("link-a")) << pane.tmux("capture-pane -p -e -t t");
    pane.keys("Down");
    EXPECT_TRUE(current_is("link-b"));
    pane.keys("Down");
    EXPECT_TRUE(current_is("link-c"));
    pane.keys("Up");
    EXPECT_TRUE(current_is("link-b"));
    // Space scrolls two rows; PgDn from the top shows the dump's rows 24 to 46.
    temporary_directory home;
    program_result dumped = run_program("norfa", {"-dump", "-width", "80", peer.url("rows")},
                                        {"HOME=" + home.path, "ASAN_OPTIONS=detect_leaks=0"});
    std::vector<std::string> dump = lines_of(dumped.out);
    ASSERT_GE(dump.size(), 70u) << dumped.out;
    pane.keys("Space");
    ASSERT_TRUE(pane.hides("link-a")) << pane.screen();
    EXPECT_EQ(lines_of(pane.screen())[1], dump[2]) << pane.screen();
    pane.keys("Home PgDn");
    ASSERT_TRUE(pane.shows("Rows (p2 of 4)")) << pane.screen();
    std::vector<std::string> rows = lines_of(pane.screen());
    ASSERT_GE(rows.size(), 24u);
    for (int y = 1; y <= 23; y++) EXPECT_EQ(rows[size_t(y)], dump[size_t(y + 22)]) << "row " << y;
    // Each Ctrl-R reloads; the third one asks every cache on the way for a new copy.
    for (size_t reloads = 1; reloads <= 3; reloads++) {
        pane.keys("C-r");
        for (int waited = 0; waited < 20000 && requests_for(peer, "/rows") < reloads + 2; waited += 50)
            usleep(50000);
    }
    std::vector<std::string> sent;
    for (const std::string &request : peer.requests_seen())
        if (path_of(request) == "/rows") sent.push_back(request);
    ASSERT_EQ(sent.size(), 5u) << "the page, the dump's load and three reloads";
    for (size_t i : {size_t(0), size_t(2), size_t(3)})
        EXPECT_EQ(sent[i].find("Pragma: no-cache"), std::string::npos) << i;
    EXPECT_NE(sent[4].find("Pragma: no-cache"), std::string::npos) << sent[4];
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

bool serve_controls_page(int fd, const std::string &)
{
    return reply(fd, "200 OK", "Content-Type: text/html\r\n",
                 "<form action=\"/sent\"><input type=checkbox name=c> box-c<br>"
                 "<input type=checkbox name=d disabled> box-d<br>"
                 "<input type=radio name=r value=1 checked> r-one <input type=radio name=r value=2> r-two "
                 "<input type=radio name=s value=3 checked> s-three<br>"
                 "<select name=sel><option>apple<option>banana<option>cherry</select> sel-end</form>");
}

TEST(ViewKeysInTmux, EnterTogglesBoxesSwitchesRadioGroupsAndSetsASelect)
{
    if (!documents_have_links()) GTEST_SKIP() << "the text formatter makes no links yet";
    routed_peer peer(serve_controls_page);
    KeysPane pane(peer.url("controls"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("[ ] box-c")) << pane.screen();
    ASSERT_TRUE(pane.shows("[X] r-one [ ] r-two [X] s-three")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.shows("[X] box-c")) << pane.screen();
    // The disabled box stays; the second radio button clears the first of its group
    // only.
    pane.keys("Down Enter");
    pane.keys("Down Down Enter");
    EXPECT_TRUE(pane.shows("[ ] r-one [X] r-two [X] s-three")) << pane.screen();
    EXPECT_TRUE(pane.shows("[ ] box-d", 0)) << pane.screen();
    // The select's menu sets the choice it shows.
    pane.keys("Down Down Enter");
    ASSERT_TRUE(pane.shows("banana |")) << pane.screen();
    pane.keys("Down Enter");
    EXPECT_TRUE(pane.shows("[banana] sel-end")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("cherry |")) << pane.screen();
    pane.keys("Escape");
    EXPECT_TRUE(pane.hides("cherry |")) << pane.screen();
    EXPECT_TRUE(pane.shows("[banana] sel-end")) << "Escape keeps the choice";
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

}  // namespace
