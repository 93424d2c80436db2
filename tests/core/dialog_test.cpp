// Tests of dialogs, text fields, message boxes and input dialogs on text terminals.
// The unit tests run dialogs on a terminal of two pipes and read its screen buffer; the
// end-to-end tests run the toolkit's demo program in a tmux pane, type at it and read the
// pane: dialogs, menus and the list manager.
#include "tests/support/dialog_harness.h"

#include <sys/stat.h>

TEST(DialogDemo, DISABLED_Serve)
{
    run_event_loop(demo::start);
    shutdown_tty_side();
}

namespace {

TEST_F(DialogTest, MessageBoxRowsAndFrame)
{
    PipeTerminal t(40, 12);
    message_box(t.term, nullptr, "Title", ALIGN_CENTER, {"Hello ", "world"}, nullptr,
                {{"Yes", record_yes, BUTTON_ENTER}, {"No", record_no, BUTTON_ESC}});
    dialog_data *dd = t.top_dialog();
    // The text and the buttons: "Hello world" is 11, the buttons 7 + 2 + 6 = 15 wide.
    EXPECT_EQ(dd->width, 15 + 12);
    EXPECT_EQ(dd->height, 1 + 1 + 2 + 4);
    int x = dd->x, y = dd->y;
    EXPECT_EQ(x, (40 - 27) / 2);
    EXPECT_EQ(y, (12 - 8) / 2);
    EXPECT_EQ(t.row(y).substr(x, 27), std::string(27, ' '));
    EXPECT_EQ(t.row(y + 1).substr(x, 27), "   +------ Title ------+   ");
    EXPECT_EQ(t.row(y + 2).substr(x, 27), "   |" + std::string(19, ' ') + "|   ");
    EXPECT_EQ(t.row(y + 3).substr(x, 27), "   |    Hello world    |   ");
    EXPECT_EQ(t.row(y + 4).substr(x, 27), "   |" + std::string(19, ' ') + "|   ");
    EXPECT_EQ(t.row(y + 5).substr(x, 27), "   |  [ Yes ]  [ No ]  |   ");
    EXPECT_EQ(t.row(y + 6).substr(x, 27), "   +" + std::string(19, '-') + "+   ");
    EXPECT_EQ(t.row(y + 7).substr(x, 27), std::string(27, ' '));
    EXPECT_EQ(t.attribute(x + 6, y + 5), DIALOG_SELECTED_ATTR);
    EXPECT_EQ(t.attribute(x + 15, y + 5), DIALOG_ATTR);
    EXPECT_EQ(t.attribute(x + 11, y + 1), DIALOG_FIELD_ATTR);
    EXPECT_EQ(t.attribute(x + 8, y + 3), DIALOG_ATTR);
    t.key(KEY_ESC);
    EXPECT_EQ(pressed, std::vector<std::string>{"no"});
    EXPECT_EQ(t.windows(), 1);
}

// Enter, Escape, letters, Tab and the arrows in a box of three buttons and in boxes of
// one button: each row is the keys typed and the button they press ("" for none).
TEST_F(DialogTest, KeysPressAndMoveAmongButtons)
{
    struct key_case {
        int buttons;                    // 3: Yes (Enter), No (Escape), Maybe; 1: OK (Enter)
        std::vector<std::pair<int, int>> keys;
        std::string pressed;
    };
    const key_case cases[] = {
        {3, {{KEY_ENTER, 0}}, "yes"},
        {3, {{KEY_ESC, 0}}, "no"},
        {3, {{'m', 0}}, "maybe"},
        {3, {{'M', KBD_ALT}}, "maybe"},
        {3, {{KEY_TAB, 0}, {' ', 0}}, "no"},
        {3, {{KEY_TAB, KBD_SHIFT}, {KEY_ENTER, 0}}, "maybe"},       // wraps to the last
        {3, {{KEY_RIGHT, 0}, {KEY_RIGHT, 0}, {KEY_DOWN, 0}, {KEY_ENTER, 0}}, "yes"},   // wraps
        {3, {{KEY_LEFT, 0}, {KEY_UP, 0}, {KEY_ENTER, 0}}, "no"},
        {3, {{'x', 0}, {KEY_F1, 0}}, ""},
        {1, {{KEY_ESC, 0}}, ""},                                     // no Escape button
        {1, {{KEY_TAB, 0}, {KEY_DOWN, 0}}, ""},
        {1, {{KEY_TAB, 0}, {KEY_ENTER, 0}}, "ok"},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.pressed + " " + std::to_string(c.keys.size()));
        PipeTerminal t(80, 25);
        static std::string got;
        got.clear();
        if (c.buttons == 3)
            message_box(t.term, nullptr, "T", ALIGN_CENTER, {"text"}, nullptr,
                        {{"Yes", [](void *) { got = "yes"; }, BUTTON_ENTER},
                         {"No", [](void *) { got = "no"; }, BUTTON_ESC},
                         {nullptr, nullptr, 0},   // left out
                         {"Maybe", [](void *) { got = "maybe"; }, 0}});
        else
            message_box(t.term, nullptr, "T", ALIGN_CENTER, {"text"}, nullptr,
                        {{"OK", [](void *) { got = "ok"; }, BUTTON_ENTER}});
        for (auto [key, modifiers] : c.keys) t.key(key, modifiers);
        EXPECT_EQ(got, c.pressed);
        EXPECT_EQ(t.windows(), c.pressed.empty() ? 2 : 1);
    }
}

TEST_F(DialogTest, SharedInitialPicksTheFirstButton)
{
    PipeTerminal t(80, 25);
    static std::string got;
    message_box(t.term, nullptr, "T", ALIGN_CENTER, {"text"}, nullptr,
                {{"Next", [](void *) { got = "next"; }, BUTTON_ENTER},
                 {"never", [](void *) { got = "never"; }, BUTTON_ESC}});
    t.key('n');
    EXPECT_EQ(got, "next");
}

// A word longer than the width is cut after exactly width characters; the others wrap
// at blanks; a newline ends a line and two make an empty one.
TEST_F(DialogTest, TextWrapsAtBlanksAndCutsLongWords)
{
    PipeTerminal t(30, 20);
    std::string text = "aaa bbb ccc ddd eee " + std::string(20, 'X') + "\n\nend";
    message_box(t.term, nullptr, "T", ALIGN_LEFT, {text.c_str()}, nullptr, {{"OK", nullptr, 3}});
    dialog_data *dd = t.top_dialog();
    // The longest word (20) is wider than 30 * 9 / 10 - 12, and the box may take no more
    // than the screen less its margins, 18.
    EXPECT_EQ(dd->width, 18 + 12);
    int x = dd->x + 6, y = dd->y + 3;
    EXPECT_EQ(t.row(y).substr(x, 18), "aaa bbb ccc ddd   ");
    EXPECT_EQ(t.row(y + 1).substr(x, 18), "eee               ");
    EXPECT_EQ(t.row(y + 2).substr(x, 18), std::string(18, 'X'));
    EXPECT_EQ(t.row(y + 3).substr(x, 18), "XX                ");
    EXPECT_EQ(t.row(y + 4).substr(x, 18), std::string(18, ' '));
    EXPECT_EQ(t.row(y + 5).substr(x, 18), "end               ");
    EXPECT_EQ(t.row(y + 7).substr(x, 18), "      [ OK ]      ");
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(DialogTest, ResizeRecentresAndTinyScreensAreSafe)
{
    PipeTerminal t(80, 25);
    message_box(t.term, nullptr, "Title", ALIGN_CENTER, {demo::long_text}, nullptr,
                {{"Yes", nullptr, 1}, {"No", nullptr, 2}});
    dialog_data *dd = t.top_dialog();
    int wide_height = dd->height;
    EXPECT_EQ(dd->x, (80 - dd->width) / 2);
    t.resize(40, 25);
    EXPECT_EQ(dd->x, (40 - dd->width) / 2);
    EXPECT_GT(dd->height, wide_height);   // rewrapped into more lines
    for (auto [w, h] : {std::pair{10, 4}, {1, 1}, {0, 0}, {3, 40}}) t.resize(w, h);
    t.resize(80, 25);
    EXPECT_EQ(dd->height, wide_height);
    t.key(KEY_ENTER);
    EXPECT_EQ(t.windows(), 1);
}


TEST_F(InputDialogTest, EditingKeysAndTheClipboard)
{
    PipeTerminal t(80, 25);
    open(t, "abc");
    EXPECT_EQ(cursor(t), 3);
    t.key('U', KBD_CTRL);
    EXPECT_EQ(text(t), "");
    t.key('v', KBD_CTRL);
    EXPECT_EQ(text(t), "abc");
    t.key(KEY_HOME);
    t.key(KEY_DELETE);
    t.key(KEY_BACKSPACE);   // nothing at the start
    EXPECT_EQ(text(t), "bc");
    t.key(KEY_END);
    t.key(KEY_DELETE);      // nothing at the end
    t.key(KEY_LEFT);
    t.key('K', KBD_CTRL);
    EXPECT_EQ(text(t), "b");
    t.keys("123456789");
    EXPECT_EQ(text(t), "b12345678");   // 9 bytes and the NUL
    set_clipboard_text(t.term, "xy");
    t.key(KEY_HOME);
    t.key(KEY_INSERT, KBD_SHIFT);      // an oversized paste changes nothing
    EXPECT_EQ(text(t), "b12345678");
    t.key('X', KBD_CTRL);
    EXPECT_EQ(text(t), "");
    t.key(KEY_INSERT, KBD_SHIFT);
    EXPECT_EQ(text(t), "b12345678");
    t.key(KEY_INSERT);                 // plain Insert is no key of the field
    t.key('a', KBD_ALT);               // nor are Alt letters (no button starts with a)
    EXPECT_EQ(text(t), "b12345678");
    EXPECT_EQ(t.windows(), 2);
}

TEST_F(InputDialogTest, HistoryBrowsingAndCompletion)
{
    PipeTerminal t(80, 25);
    open(t);
    t.key(KEY_UP);
    EXPECT_EQ(text(t), "345");
    t.key(KEY_UP);
    EXPECT_EQ(text(t), "12");
    t.key(KEY_DOWN);
    EXPECT_EQ(text(t), "345");
    t.key(KEY_DOWN);
    EXPECT_EQ(text(t), "");
    EXPECT_EQ(t.top_dialog()->selected, 0);
    t.key(KEY_DOWN);   // at the head: the focus moves
    EXPECT_EQ(t.top_dialog()->selected, 1);
    t.key(KEY_UP);
    EXPECT_EQ(t.top_dialog()->selected, 0);
    t.keys("3");
    t.key('W', KBD_CTRL);   // one match fills the field
    EXPECT_EQ(text(t), "345");
    EXPECT_EQ(cursor(t), 3);
    t.key('U', KBD_CTRL);
    t.keys("9");
    t.key('W', KBD_CTRL);   // none changes nothing
    EXPECT_EQ(text(t), "9");
    t.key(KEY_ENTER);
    EXPECT_EQ(pressed, std::vector<std::string>{"text 9"});
    EXPECT_EQ(list_item<history_entry>(history.items.next)->text, std::string("9"));
    EXPECT_EQ(history.count, 4);
}

TEST_F(InputDialogTest, Utf8FieldsKeepWholeCharacters)
{
    PipeTerminal t(80, 25, UTF8);
    int old_utf8 = utf8_cp_index;
    utf8_cp_index = UTF8;
    open(t, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");   // cut at a boundary
    EXPECT_EQ(text(t), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    t.key(KEY_BACKSPACE);
    EXPECT_EQ(text(t), "\xC3\xA9\xC3\xA9\xC3\xA9");
    t.keys("ab");           // 8 of 10 bytes used
    t.key(0xE9);            // a two-byte character no longer fits
    EXPECT_EQ(text(t), "\xC3\xA9\xC3\xA9\xC3\xA9" "ab");
    t.key(KEY_LEFT);
    t.key(KEY_LEFT);
    t.key(KEY_LEFT);
    EXPECT_EQ(cursor(t), 4);
    t.key('U', KBD_CTRL);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);          // the oldest entry is 12 bytes long
    EXPECT_EQ(text(t), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    dialog_item_state *field = &t.top_dialog()->states[0];
    EXPECT_EQ(t.row(field->y).substr(field->x, 12), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9    ");
    t.key(KEY_ESC);
    EXPECT_EQ(pressed, std::vector<std::string>{"cancel"});
    utf8_cp_index = old_utf8;
}

TEST_F(InputDialogTest, OneButtonIgnoresEscapeAndLongFieldsScroll)
{
    PipeTerminal t(30, 10);
    ask_text_input(t.term, nullptr, "T", "L", nullptr, nullptr, 100, "0123456789abcdefghij", 0, 0,
                   nullptr, {{"OK", record_text}});
    dialog_data *dd = t.top_dialog();
    dialog_item_state *field = &dd->states[0];
    EXPECT_EQ(field->width, 30 * 9 / 10 - 12);
    // The cursor stands at the end, in the field's last cell.
    EXPECT_EQ(t.row(field->y).substr(field->x, field->width), "6789abcdefghij ");
    EXPECT_EQ(t.term->cursor_x, field->x + 14);
    t.mouse(field->x + 2, field->y, B_LEFT);
    EXPECT_EQ(field->cursor, 8);
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 2);
    t.key(KEY_ENTER);
    EXPECT_EQ(pressed, std::vector<std::string>{"text 0123456789abcdefghij"});
}

// A field dialog like the end-to-end program's: checkboxes, radio groups, checks.
class FieldDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        demo::check_value = 2;
        demo::colour_value = 1;
        demo::size_value = 2;
        strcpy(demo::name_value, "Ann");
        strcpy(demo::password_value, "");
        strcpy(demo::scale_value, "1.5");
    }
    dialog_item_state *state(PipeTerminal &t, int i) { return &t.top_dialog()->states[i]; }
    void select(PipeTerminal &t, int i)
    {
        while (t.top_dialog()->selected != i) t.key(KEY_TAB);
    }
};

TEST_F(FieldDialogTest, CheckboxesRadioGroupsAndCancel)
{
    PipeTerminal t(80, 25);
    open_dialog(t.term, &demo::field_dialog, nullptr);
    dialog_item_state *check = state(t, 3);
    EXPECT_EQ(t.row(check->y).substr(check->x, 3), "[X]");   // a variable of 2 is set
    select(t, 3);
    t.key(' ');
    EXPECT_EQ(t.row(check->y).substr(check->x, 3), "[ ]");
    select(t, 5);
    t.key(' ');       // Green
    select(t, 6);
    t.key(' ');       // Small
    EXPECT_EQ(state(t, 4)->is_on, 0);
    t.key(KEY_ESC);   // Cancel stores nothing
    EXPECT_EQ(demo::check_value, 2);
    EXPECT_EQ(demo::colour_value, 1);

    open_dialog(t.term, &demo::field_dialog, nullptr);
    select(t, 3);
    t.key(' ');
    select(t, 5);
    t.key(' ');
    select(t, 6);
    t.key(' ');
    select(t, 1);
    t.keys("pw");
    dialog_item_state *password = state(t, 1);
    EXPECT_EQ(t.row(password->y).substr(password->x, 3), "** ");
    // A click on a checkbox selects it; the release toggles it.
    dialog_item_state *large = state(t, 7);
    t.mouse(large->x + 1, large->y, B_LEFT);
    EXPECT_EQ(t.top_dialog()->selected, 7);
    EXPECT_EQ(large->is_on, 0);
    t.mouse(large->x + 1, large->y, B_RELEASE);
    EXPECT_EQ(large->is_on, 1);
    t.key(KEY_ENTER);
    EXPECT_EQ(demo::check_value, 0);
    EXPECT_EQ(demo::colour_value, 2);
    EXPECT_EQ(demo::size_value, 2);
    EXPECT_EQ(std::string(demo::password_value), "pw");
    EXPECT_EQ(demo::last_action, "fields stored");
    EXPECT_EQ(t.windows(), 1);
}

// Each text refused by a number check opens "Bad number" with its reason; the dialog
// stays with the field selected.
TEST_F(FieldDialogTest, NumberChecksRefuseWithTheirBoxes)
{
    struct check_case {
        const char *text;
        dialog_item_fn check;
        const char *reason;   // nullptr when accepted
    };
    const check_case cases[] = {
        {"12x", check_int_in_range, "Number expected in field"},
        {"", check_int_in_range, "Number expected in field"},
        {"1000", check_int_in_range, "Number out of range"},
        {"99999999999999999999", check_int_in_range, "Number out of range"},
        {"999", check_int_in_range, nullptr},
        {"ff", check_hex_in_range, nullptr},
        {"nan", check_float_in_range, "Number expected in field"},
        {"inf", check_float_in_range, "Number expected in field"},
        {"1e999", check_float_in_range, "Number expected in field"},
        {"10.5", check_float_in_range, "Number out of range"},
        {"0.01", check_float_in_range, nullptr},
        {"10", check_float_in_range, nullptr},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.text);
        PipeTerminal t(80, 25);
        char value[24] = "";
        int ignored = 0;
        dialog_item items[] = {
            {ITEM_CHECKBOX, 0, 0, nullptr, nullptr, 4, &ignored, {}, nullptr},
            {ITEM_TEXT_FIELD, 1, c.check == check_hex_in_range ? 255 : 999 + (c.check == check_float_in_range),
             c.check, nullptr, sizeof value, value, {}, nullptr},
            {ITEM_BUTTON, BUTTON_ENTER, 0, confirm_dialog, nullptr, 0, nullptr, {}, "OK"},
            {ITEM_BUTTON, BUTTON_ESC, 0, close_dialog, nullptr, 0, nullptr, {}, "Cancel"},
            {},
        };
        const char *labels[] = {"C", "N"};
        dialog d = {"D", layout_field_dialog, nullptr, nullptr, labels, nullptr, 0, nullptr, nullptr, items};
        open_dialog(t.term, &d, nullptr);
        t.key(KEY_TAB);
        t.keys(c.text);
        t.key(KEY_TAB);
        t.key(KEY_ENTER);   // OK
        if (!c.reason) {
            EXPECT_EQ(t.windows(), 1);
            EXPECT_STREQ(value, c.text);
            continue;
        }
        ASSERT_EQ(t.windows(), 3);
        dialog_data *box = t.top_dialog();
        EXPECT_EQ(std::string(ui_text(box->dlg->title, t.term)), "Bad number");
        EXPECT_NE(t.screen().find(c.reason), std::string::npos) << t.screen();
        EXPECT_NE(t.screen().find("[ Cancel ]"), std::string::npos);
        t.key(KEY_ENTER);
        ASSERT_EQ(t.windows(), 2);
        EXPECT_EQ(t.top_dialog()->selected, 1);
        EXPECT_STREQ(value, "");
        t.key(KEY_ESC);
    }
}

TEST_F(DialogTest, CheckNotBlankTakesHighBytesAsText)
{
    for (auto [text, refused] : {std::pair{"", true}, {" \t ", true}, {"\xA0", false}, {" x", false}}) {
        SCOPED_TRACE(text);
        PipeTerminal t(80, 25);
        char value[8];
        strcpy(value, text);
        dialog_item items[] = {
            {ITEM_TEXT_FIELD, 0, 0, check_not_blank, nullptr, sizeof value, value, {}, nullptr},
            {ITEM_BUTTON, BUTTON_ENTER, 0, confirm_dialog, nullptr, 0, nullptr, {}, "OK"},
            {ITEM_BUTTON, BUTTON_ESC, 0, close_dialog, nullptr, 0, nullptr, {}, "Cancel"},
            {},
        };
        const char *labels[] = {"Text"};
        dialog d = {"D", layout_field_dialog, nullptr, nullptr, labels, nullptr, 0, nullptr, nullptr, items};
        open_dialog(t.term, &d, nullptr);
        t.key(KEY_ENTER);
        EXPECT_EQ(t.windows(), refused ? 3 : 1);
        if (refused) {
            EXPECT_NE(t.screen().find("Empty string not allowed"), std::string::npos);
        }
    }
}

TEST_F(DialogTest, CheckboxDialogListsLabelsUnderEachOther)
{
    PipeTerminal t(80, 25);
    demo::alpha_value = 0;
    demo::beta_value = 1;
    open_dialog(t.term, &demo::checkbox_dialog, nullptr);
    dialog_data *dd = t.top_dialog();
    int x = dd->x + 6, y = dd->y + 3;
    EXPECT_EQ(t.row(y).substr(x, 9), "[ ] Alpha");
    EXPECT_EQ(t.row(y + 1).substr(x, 8), "[X] Beta");
    t.key(' ');
    t.key(KEY_DOWN);
    t.key(' ');
    t.key(KEY_ENTER);   // on a checkbox Enter presses the Enter button
    EXPECT_EQ(demo::alpha_value, 1);
    EXPECT_EQ(demo::beta_value, 0);
}

TEST_F(DialogTest, BrailleBoxesStartAtColumnZeroAndReadByLines)
{
    PipeTerminal t(40, 12, 0, 1);
    message_box(t.term, nullptr, "Title", ALIGN_CENTER, {"one two three four five six seven eight nine ten eleven"},
                nullptr, {{"OK", nullptr, 3}, {"No", nullptr, 0}});
    dialog_data *dd = t.top_dialog();
    EXPECT_EQ(dd->x, -6);
    EXPECT_EQ(dd->width, 52);
    // Not centred: the text wraps in the whole width from column 0.
    EXPECT_EQ(t.row(2).substr(0, 40), "one two three four five six seven eight ");
    EXPECT_EQ(t.row(3).substr(0, 11), "nine ten el");
    EXPECT_EQ(t.attribute(0, 2), DIALOG_FIELD_ATTR);
    EXPECT_EQ(t.attribute(dd->states[0].x, dd->states[0].y), DIALOG_SELECTED_ATTR);
    EXPECT_EQ(t.attribute(dd->states[1].x, dd->states[1].y), DIALOG_SELECTED_ATTR);
    EXPECT_EQ(t.term->cursor_y, 2);
    EXPECT_EQ(t.term->cursor_x, 0);
    t.key(KEY_DOWN);
    EXPECT_EQ(t.term->cursor_y, 3);
    t.key(KEY_DOWN);   // past the text: the cursor goes to the selected button
    EXPECT_EQ(t.term->cursor_y, dd->states[0].y);
    t.key(KEY_HOME);
    EXPECT_EQ(t.term->cursor_y, 2);
    t.key(KEY_TAB);    // a move puts the reader at the buttons
    EXPECT_EQ(dd->text_scroll, dd->states[0].y - 3);
    t.key(KEY_ENTER);
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(DialogTest, ConfigSaveFailureOpensItsBox)
{
    PipeTerminal t(80, 25);
    EXPECT_EQ(write_config_file("/proc/norfa-no-such-dir/", "norfa.cfg", main_options, t.term), -1);
    ASSERT_EQ(t.windows(), 2);
    EXPECT_EQ(std::string(ui_text(t.top_dialog()->dlg->title, t.term)), "Config error");
    EXPECT_NE(t.screen().find("Unable to write to config file: No such file or directory"),
              std::string::npos)
        << t.screen();
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

TEST(ReleaseList, HoldsAndFreesItsBlocks)
{
    release_list *list = new_free_list({});
    EXPECT_EQ(list->count, 0);
    free_list_add(&list, {alloc_block(3), alloc_block(0), nullptr});
    release_list *made = nullptr;
    free_list_add(&made, {alloc_block(5)});
    EXPECT_EQ(list->count, 2);
    EXPECT_EQ(made->count, 1);
    free_free_list(list);
    free_free_list(made);
    free_free_list(nullptr);
}

TEST(DefaultColours, AreTheDialogDefaults)
{
    background_color = foreground_color = scroll_bar_area_color = 1;
    set_default_dialog_colours();
    EXPECT_EQ(background_color, 0xE0E0E0);
    EXPECT_EQ(foreground_color, 0);
    EXPECT_EQ(scroll_bar_area_color, 0xC0C0C0);
    EXPECT_EQ(scroll_bar_bar_color, 0);
    EXPECT_EQ(scroll_bar_frame_color, 0);
}

}  // namespace

namespace {

int row_with(const std::vector<std::string> &rows, const std::string &text);

// The demo program in a tmux server of its own (one 80x25 pane, TERM=xterm), with a
// configuration directory whose norfa.cfg holds config.
class DemoPane : public tmux_pane {
public:
    explicit DemoPane(const std::string &config = "")
    {
        mkdir((dir + "/.norfa").c_str(), 0700);
        FILE *f = fopen((dir + "/.norfa/norfa.cfg").c_str(), "w");
        fputs(config.c_str(), f);
        fclose(f);
        start(80, 25,
              "cd " + dir + "\nHOME=" + dir + " TERM=xterm ASAN_OPTIONS=detect_leaks=0 " +
                  test_program_path() +
                  " --gtest_filter=DialogDemo.DISABLED_Serve --gtest_also_run_disabled_tests 2>" +
                  dir + "/stderr\ntouch " + dir + "/done\nsleep 60\n");
    }
    void keys(const std::string &keys) { tmux("send-keys -t t " + keys); }
    std::string screen_with_attributes() { return tmux("capture-pane -p -e -t t"); }
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        std::string s = screen();
        for (size_t at = 0, end; (end = s.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(s.substr(at, end - at));
        return out;
    }
    bool gone(const std::string &text) { return hides(text); }
    // Waits up to twenty seconds for the input box's field (the row under its label) to
    // show exactly text.
    bool field_shows(const std::string &text)
    {
        for (int i = 0; i < 400; i++) {
            std::vector<std::string> r = rows();
            int label = row_with(r, "A number from 1 to 999");
            if (label >= 0 && label + 1 < int(r.size())) {
                std::string field = r[label + 1];
                size_t start = field.find_first_not_of(" |");
                std::string shown = start == std::string::npos ? "" : field.substr(start);
                size_t end = shown.find_last_not_of(" |");
                shown = end == std::string::npos ? "" : shown.substr(0, end + 1);
                if (shown == text) return true;
            }
            usleep(50000);
        }
        return false;
    }
    std::pair<int, int> cursor()
    {
        std::string out = format("#{cursor_x} #{cursor_y}");
        int x = -1, y = -1;
        sscanf(out.c_str(), "%d %d", &x, &y);
        return {x, y};
    }
    // Quits the program with q and waits for it to end.
    bool quits()
    {
        keys("q");
        return file_appears("done");
    }
};

// The row of the pane that contains text, or -1.
int row_with(const std::vector<std::string> &rows, const std::string &text)
{
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].find(text) != std::string::npos) return int(i);
    return -1;
}

TEST(DialogsInTmux, LongBoxIsCentredWrappedAndAnswers)
{
    DemoPane pane;
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("1");
    ASSERT_TRUE(pane.shows("Question")) << pane.screen();
    std::vector<std::string> rows = pane.rows();
    int top = row_with(rows, " Question ");
    ASSERT_GT(top, 0);
    // The longest word (73) widens the text past 80 * 9 / 10 - 12 = 60 up to the screen
    // less the margins, 68: a box of 80 columns whose frame stands at columns 3 and 76.
    const std::string &frame_top = rows[top];
    EXPECT_EQ(frame_top.substr(0, 3), "   ");
    EXPECT_EQ(frame_top[3], '+');
    EXPECT_EQ(frame_top[76], '+');
    size_t title = frame_top.find(" Question ");
    EXPECT_EQ(int(title), (80 - 8) / 2 - 1);
    EXPECT_EQ(frame_top.substr(4, title - 4), std::string(title - 4, '-'));
    EXPECT_EQ(rows[top - 1], "");   // the margin row holds only blanks
    EXPECT_EQ(rows[top + 1].substr(3, 74), "|" + std::string(72, ' ') + "|");
    // Words wrap at blanks; the long word is cut after exactly 68 characters.
    int line = top + 2;
    for (; rows[line].substr(6, 68) != std::string(68, ' '); line++) {
        std::string shown = rows[line].substr(6, 68);
        EXPECT_NE(shown[0], ' ') << shown;
        // A line ends where the next word would not fit.
        if (line + 1 < int(rows.size()) && rows[line + 1][6] != ' ' && rows[line + 1][6] != 'A') {
            size_t last = shown.find_last_not_of(' ');
            size_t next_word = rows[line + 1].find(' ', 6) - 6;
            EXPECT_GT(last + 2 + next_word, 68u) << shown;
        }
    }
    int word = row_with(rows, "ABCDEFGH");
    ASSERT_GT(word, top);
    EXPECT_EQ(rows[word].substr(6, 71),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEF  |");
    EXPECT_EQ(rows[word + 1].substr(6, 6), "GHIJ. ");
    EXPECT_EQ(line, word + 2);
    std::string buttons = "[ Yes ]  [ No ]  [ Maybe ]";
    EXPECT_EQ(int(rows[line + 1].find(buttons)), 6 + (68 - int(buttons.size())) / 2);
    EXPECT_EQ(rows[line + 2].substr(3, 74), "+" + std::string(72, '-') + "+");
    EXPECT_EQ(rows[line + 3], "");

    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("ran: yes")) << pane.screen();
    EXPECT_TRUE(pane.gone("Question"));
    pane.keys("1");
    ASSERT_TRUE(pane.shows("Question"));
    pane.keys("m");
    ASSERT_TRUE(pane.shows("ran: maybe")) << pane.screen();
    pane.keys("1");
    ASSERT_TRUE(pane.shows("Question"));
    pane.keys("Escape");
    ASSERT_TRUE(pane.shows("ran: no")) << pane.screen();
    pane.keys("1");
    ASSERT_TRUE(pane.shows("Question"));
    pane.keys("Tab Tab Tab Enter");   // wraps back to Yes
    ASSERT_TRUE(pane.shows("ran: yes")) << pane.screen();
    pane.keys("6");
    ASSERT_TRUE(pane.shows("Two buttons"));
    pane.keys("n");
    ASSERT_TRUE(pane.shows("ran: next")) << pane.screen();
    // The one-button box ignores Tab and Escape.
    pane.keys("2");
    ASSERT_TRUE(pane.shows("One button only."));
    pane.keys("Tab Escape");
    usleep(400000);
    EXPECT_TRUE(pane.shows("One button only."));
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("ran: ok")) << pane.screen();
    EXPECT_TRUE(pane.quits());
}

TEST(DialogsInTmux, VtFramesAndTheSelectedButton)
{
    DemoPane pane("terminal \"xterm\" 1 0 1 \"utf-8\"\n");
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("2");
    ASSERT_TRUE(pane.shows("Notice"));
    std::string shown = pane.screen_with_attributes();
    EXPECT_NE(shown.find("\016lqqq"), std::string::npos) << shown;
    EXPECT_NE(shown.find("qqk\017"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\016x\017"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\016mqqq"), std::string::npos) << shown;
    EXPECT_NE(shown.find("qqj\017"), std::string::npos) << shown;
    // The only button is selected: bold white on black.
    size_t button = shown.find("[ OK ]");
    ASSERT_NE(button, std::string::npos);
    std::string before = shown.substr(shown.rfind('\n', button) + 1, button - shown.rfind('\n', button) - 1);
    size_t last_escape = before.rfind("\033[1m");
    EXPECT_NE(last_escape, std::string::npos) << before;
    EXPECT_NE(before.find("\033[37m", last_escape), std::string::npos) << before;
    EXPECT_NE(before.find("\033[40m", last_escape), std::string::npos) << before;
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("ran: ok"));
    EXPECT_TRUE(pane.quits());
}

TEST(DialogsInTmux, FieldDialogStoresOnOkOnly)
{
    DemoPane pane;
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("4");
    ASSERT_TRUE(pane.shows("Fields")) << pane.screen();
    EXPECT_TRUE(pane.shows("[X] Check"));
    // Name, Password, Scale, then Check: Space clears it; Green and Small are chosen.
    pane.keys("Tab Tab Tab Space Tab Tab Space Tab Space Escape");
    ASSERT_TRUE(pane.gone("Fields")) << pane.screen();
    EXPECT_TRUE(pane.shows("check=2 colour=1 size=2")) << pane.screen();
    pane.keys("4");
    ASSERT_TRUE(pane.shows("Fields"));
    pane.keys("Tab s e c Tab Tab Space Tab Tab Space Tab Space Enter");
    ASSERT_TRUE(pane.shows("ran: fields stored")) << pane.screen();
    EXPECT_TRUE(pane.shows("check=0 colour=2 size=1")) << pane.screen();
    EXPECT_TRUE(pane.shows("password=sec scale=1.5")) << pane.screen();
    // A float that is no number: the box, then the dialog with the field selected.
    pane.keys("4");
    ASSERT_TRUE(pane.shows("Fields"));
    pane.keys("Tab Tab C-u n a n Enter");
    ASSERT_TRUE(pane.shows("Bad number")) << pane.screen();
    EXPECT_TRUE(pane.shows("Number expected in field"));
    EXPECT_TRUE(pane.shows("[ Cancel ]"));
    pane.keys("Enter");
    ASSERT_TRUE(pane.gone("Bad number")) << pane.screen();
    pane.keys("C-u 2 Enter");
    ASSERT_TRUE(pane.shows("scale=2")) << pane.screen();
    EXPECT_TRUE(pane.quits());
}

TEST(DialogsInTmux, InputBoxChecksEditsAndRemembers)
{
    DemoPane pane;
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("3");
    ASSERT_TRUE(pane.shows("A number from 1 to 999")) << pane.screen();
    for (auto [typed, reason] : {std::pair{"1 2 x", "Number expected in field"},
                                 {"1 0 0 0", "Number out of range"}}) {
        pane.keys(std::string("C-u ") + typed + " Enter");
        ASSERT_TRUE(pane.shows("Bad number")) << pane.screen();
        EXPECT_TRUE(pane.shows(reason));
        pane.keys("Enter");
        ASSERT_TRUE(pane.gone("Bad number"));
        EXPECT_TRUE(pane.shows("A number from 1 to 999"));
    }
    // Ctrl-U and Ctrl-V restore the text; the history comes back with Up.
    pane.keys("C-u 4 2 C-u");
    ASSERT_TRUE(pane.field_shows("")) << pane.screen();
    pane.keys("C-v");
    ASSERT_TRUE(pane.field_shows("42")) << pane.screen();
    pane.keys("C-u Up");
    ASSERT_TRUE(pane.field_shows("77")) << pane.screen();
    pane.keys("Up");
    ASSERT_TRUE(pane.field_shows("350"));
    pane.keys("Down Down");
    ASSERT_TRUE(pane.field_shows(""));
    // A 10-byte field takes 9 bytes.
    pane.keys("1 2 3 4 5 6 7 8 9 0 1");
    ASSERT_TRUE(pane.field_shows("123456789")) << pane.screen();
    // The caller refuses 666 after the dialog accepted it: the history has it all the same.
    pane.keys("C-u 6 6 6 Enter");
    ASSERT_TRUE(pane.shows("ran: refused 666")) << pane.screen();
    EXPECT_TRUE(pane.shows("history: 666 77 350 345 3 12")) << pane.screen();
    pane.keys("3");
    ASSERT_TRUE(pane.shows("A number from 1 to 999"));
    pane.keys("3 4 C-w");   // one match fills the field
    ASSERT_TRUE(pane.field_shows("345")) << pane.screen();
    // Three matches: their menu, oldest first, the newest selected; Enter fills the field.
    pane.keys("C-u 3 C-w");
    ASSERT_TRUE(pane.shows("| 350 |")) << pane.screen();
    std::vector<std::string> menu_rows = pane.rows();
    int newest = row_with(menu_rows, "| 350 |");
    EXPECT_NE(menu_rows[newest - 1].find("| 345 |"), std::string::npos) << pane.screen();
    EXPECT_NE(menu_rows[newest - 2].find("| 3 "), std::string::npos) << pane.screen();
    pane.keys("Up Enter");
    ASSERT_TRUE(pane.gone("| 350 |")) << pane.screen();
    ASSERT_TRUE(pane.field_shows("345")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("ran: number 345")) << pane.screen();
    EXPECT_TRUE(pane.quits());
}

TEST(DialogsInTmux, Utf8FieldsAndPasswordStars)
{
    DemoPane pane("terminal \"xterm\" 0 0 0 \"utf-8\"\n");
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("3");
    ASSERT_TRUE(pane.shows("A number from 1 to 999"));
    pane.keys("a b c d e f g h");
    ASSERT_TRUE(pane.field_shows("abcdefgh"));
    pane.tmux("send-keys -t t -H c3 a9");   // two more bytes would not fit
    pane.keys("BSpace");
    ASSERT_TRUE(pane.field_shows("abcdefg"));
    pane.keys("C-u");
    ASSERT_TRUE(pane.field_shows(""));
    pane.tmux("send-keys -t t -H c3 a9 c3 a9");
    pane.keys("BSpace");   // removes the whole character
    ASSERT_TRUE(pane.field_shows("\xC3\xA9")) << pane.screen();
    // The oldest entry, 12 bytes of e-acute, loads cut at a character boundary.
    pane.keys("C-u Up Up Up Up Up Up");
    ASSERT_TRUE(pane.field_shows("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.shows("ran: cancel")) << pane.screen();
    pane.keys("4");
    ASSERT_TRUE(pane.shows("Fields"));
    pane.keys("Tab p \xC3\xA9 x");
    ASSERT_TRUE(pane.shows("Password ***")) << pane.screen();
    EXPECT_FALSE(pane.screen().find("Password ****") != std::string::npos);
    pane.keys("Escape");
    ASSERT_TRUE(pane.gone("Fields"));
    EXPECT_TRUE(pane.quits());
}

TEST(DialogsInTmux, ResizesRecentreAndTinyPanesAreSafe)
{
    DemoPane pane;
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("1");
    ASSERT_TRUE(pane.shows("Question"));
    pane.tmux("resize-window -t t -x 50 -y 25");
    // 50 columns: the long word is cut at 50 - 12 = 38, the frame's right edge is at 46.
    ASSERT_TRUE(pane.shows("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkl  |")) << pane.screen();
    std::vector<std::string> rows = pane.rows();
    int top = row_with(rows, " Question ");
    ASSERT_GE(top, 0) << pane.screen();
    EXPECT_EQ(rows[top].find('+'), 3u) << pane.screen();
    EXPECT_EQ(rows[top].rfind('+'), 46u) << pane.screen();
    pane.tmux("resize-window -t t -x 10 -y 4");
    usleep(300000);
    pane.tmux("resize-window -t t -x 80 -y 25");
    ASSERT_TRUE(pane.shows("[ Yes ]  [ No ]  [ Maybe ]")) << pane.screen();
    ASSERT_TRUE(pane.shows("0123456789ABCDEF  |")) << pane.screen();
    rows = pane.rows();
    top = row_with(rows, " Question ");
    ASSERT_GE(top, 0);
    EXPECT_EQ(rows[top].rfind('+'), 76u);
    EXPECT_GE(row_with(rows, "ran: nothing"), 0);
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("ran: yes"));
    EXPECT_TRUE(pane.quits());
}

TEST(DialogsInTmux, BrailleBoxesReadFromColumnZero)
{
    DemoPane pane("terminal \"xterm\" 0 2 0 \"iso-8859-1\"\n");
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("1");
    ASSERT_TRUE(pane.shows("[ Yes ]")) << pane.screen();
    std::vector<std::string> rows = pane.rows();
    EXPECT_EQ(rows[2].substr(0, 10), "This text ") << pane.screen();
    for (int i = 0; i < 400 && pane.cursor() != std::pair{0, 2}; i++) usleep(50000);
    EXPECT_EQ(pane.cursor(), (std::pair{0, 2}));
    pane.keys("Down");
    for (int i = 0; i < 400 && pane.cursor() != std::pair{0, 3}; i++) usleep(50000);
    EXPECT_EQ(pane.cursor(), (std::pair{0, 3}));
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("ran: yes"));
    EXPECT_TRUE(pane.quits());
}

TEST(DialogsInTmux, FailedConfigSaveShowsItsBox)
{
    DemoPane pane;
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("w");
    ASSERT_TRUE(pane.shows("Config error")) << pane.screen();
    EXPECT_TRUE(pane.shows("Unable to write to config file: No such file or directory"));
    pane.keys("Escape");
    ASSERT_TRUE(pane.gone("Config error"));
    EXPECT_TRUE(pane.quits());
}

}  // namespace

namespace {

TEST(MenusInTmux, BarMenusSubmenusAndSmallPanes)
{
    DemoPane pane;
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("Escape");
    ASSERT_TRUE(pane.shows("    File    Long    History    Right")) << pane.screen();
    pane.keys("Left Right Down");   // Right wraps from the last entry to the first
    ASSERT_TRUE(pane.shows("Ctrl-O")) << pane.screen();
    std::vector<std::string> rows = pane.rows();
    EXPECT_EQ(rows[1].substr(2, 3), "+--");
    EXPECT_EQ(rows[2].substr(2, 16), "| Open  Ctrl-O |");
    EXPECT_EQ(rows[4].substr(2, 16), "|--------------|");   // the separator joins the frame
    EXPECT_EQ(rows[5].substr(2, 16), "| Submenu    > |");
    // The box is black on white (reversed); the selected row and the hotkey letters of
    // the others are white on black.
    std::string shown = pane.screen_with_attributes();
    EXPECT_NE(shown.find("\033[7m|\033[0m\033[39m\033[49m Open  Ctrl-O \033[7m|"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\033[49mS\033[7mave as"), std::string::npos) << shown;
    pane.keys("Down Down Enter");   // the separator is skipped; the submenu opens right of it
    ASSERT_TRUE(pane.shows("| Alpha |")) << pane.screen();
    rows = pane.rows();
    EXPECT_EQ(rows[6].find("| Alpha |"), 18u) << pane.screen();
    pane.keys("Left");
    ASSERT_TRUE(pane.gone("| Alpha |"));
    pane.keys("x");                 // the later of two entries with that letter
    ASSERT_TRUE(pane.shows("ran: menu Xb")) << pane.screen();
    EXPECT_TRUE(pane.gone("File    Long"));
    // Alt and a letter in a pull-down opens that bar menu; there Enter does nothing.
    pane.keys("b Down");
    ASSERT_TRUE(pane.shows("Ctrl-O"));
    pane.keys("M-h");
    ASSERT_TRUE(pane.shows("| No history |")) << pane.screen();
    pane.keys("Enter");
    usleep(300000);
    EXPECT_TRUE(pane.shows("| No history |"));
    pane.keys("Escape");            // closes the bar with its first-level menu
    ASSERT_TRUE(pane.gone("History    Right")) << pane.screen();

    pane.tmux("resize-window -t t -x 80 -y 12");
    ASSERT_TRUE(pane.shows("ran: menu Xb"));
    pane.keys("b l");
    ASSERT_TRUE(pane.shows("Entry 1 ")) << pane.screen();
    pane.keys("End");
    ASSERT_TRUE(pane.shows("Entry 39")) << pane.screen();
    rows = pane.rows();
    EXPECT_NE(rows[10].find("Entry 39"), std::string::npos) << pane.screen();
    EXPECT_NE(rows[8].find("Entry 37"), std::string::npos) << pane.screen();
    pane.keys("Down Enter");        // Down at the end stays
    ASSERT_TRUE(pane.shows("ran: menu Entry 39")) << pane.screen();
    // A menu at the right edge moves left to fit.
    pane.keys("b r");
    ASSERT_TRUE(pane.shows("| Alpha |")) << pane.screen();
    rows = pane.rows();
    int alpha = row_with(rows, "| Alpha |");
    EXPECT_EQ(rows[alpha].find("| Alpha |"), 29u) << pane.screen();
    pane.tmux("resize-window -t t -x 20 -y 3");
    usleep(300000);
    pane.tmux("resize-window -t t -x 80 -y 25");
    ASSERT_TRUE(pane.shows("| Beta  |")) << pane.screen();
    EXPECT_TRUE(pane.shows("    File    Long    History    Right"));
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("ran: menu Alpha")) << pane.screen();
    EXPECT_TRUE(pane.quits());
}

}  // namespace

namespace {

TEST(ListsInTmux, TheListWindowAddsAndGoes)
{
    DemoPane pane;
    ASSERT_TRUE(pane.shows("ran: nothing")) << pane.screen();
    pane.keys("l");
    ASSERT_TRUE(pane.shows("[ Goto ]  [ Folder ]  [ Add ]")) << pane.screen();
    pane.keys("a");
    ASSERT_TRUE(pane.shows("Text")) << pane.screen();
    pane.keys("C-u o n e Enter");
    ASSERT_TRUE(pane.shows(" |-- one")) << pane.screen();
    pane.keys("g");
    ASSERT_TRUE(pane.shows("ran: goto one")) << pane.screen();
    EXPECT_TRUE(pane.quits());
}

}  // namespace
