// Tests of dialogs, text fields, message boxes and input dialogs on text terminals.
// The unit tests run dialogs on a terminal of two pipes and read its screen buffer; the
// end-to-end tests run a small program built on the library in a tmux pane, type at it
// and read the pane.
#include "core/dialog.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/input_history.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/list_manager.h"
#include "core/memory.h"
#include "core/menu.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/text_field.h"
#include "html/charsets.h"
#include "tests/support/tmux_pane.h"

// The program the tmux tests drive: its root window opens the dialogs on keys and
// shows what ran and the variables the dialogs store.
namespace demo {

terminal *first;
std::string last_action = "nothing";
int check_value = 2;
int colour_value = 1;   // radio group 1: Red 1, Green 2
int size_value = 2;     // radio group 2: Small 1, Large 2
int alpha_value = 0;
int beta_value = 1;
char name_value[20] = "Ann";
char password_value[12] = "";
char scale_value[8] = "1.5";
input_history numbers = INPUT_HISTORY_INIT(numbers);

const char long_text[] =
    "This text is long enough to wrap at the blanks between its words in the box, and "
    "it ends in a word longer than the box: "
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ.";

void ran(const std::string &what)
{
    last_action = what;
}

void said_yes(void *) { ran("yes"); }
void said_no(void *) { ran("no"); }
void said_maybe(void *) { ran("maybe"); }
void said_ok(void *) { ran("ok"); }
void said_next(void *) { ran("next"); }
void said_never(void *) { ran("never"); }

void number_entered(void *, char *text)
{
    // "666" stands for a text that the caller refuses after the dialog accepted it.
    if (!strcmp(text, "666")) {
        ran("refused 666");
        return;
    }
    ran(std::string("number ") + text);
}
void number_cancelled(void *, char *text) { ran(text ? "cancel with text" : "cancel"); }

void fields_stored(void *) { ran("fields stored"); }

const char *const field_labels[] = {"Name",  "Password", "Scale", "Check", "Red",
                                    "Green", "Small",    "Large"};
dialog_item field_items[] = {
    {ITEM_TEXT_FIELD, 0, 0, nullptr, nullptr, sizeof name_value, name_value, {}, nullptr},
    {ITEM_PASSWORD_FIELD, 0, 0, nullptr, nullptr, sizeof password_value, password_value, {}, nullptr},
    {ITEM_TEXT_FIELD, 1, 1000, check_float_in_range, nullptr, sizeof scale_value, scale_value, {}, nullptr},
    {ITEM_CHECKBOX, 0, 0, nullptr, nullptr, 4, &check_value, {}, nullptr},
    {ITEM_CHECKBOX, 1, 1, nullptr, nullptr, 4, &colour_value, {}, nullptr},
    {ITEM_CHECKBOX, 1, 2, nullptr, nullptr, 4, &colour_value, {}, nullptr},
    {ITEM_CHECKBOX, 2, 1, nullptr, nullptr, 4, &size_value, {}, nullptr},
    {ITEM_CHECKBOX, 2, 2, nullptr, nullptr, 4, &size_value, {}, nullptr},
    {ITEM_BUTTON, BUTTON_ENTER, 0, confirm_dialog, nullptr, 0, nullptr, {}, "OK"},
    {ITEM_BUTTON, BUTTON_ESC, 0, close_dialog, nullptr, 0, nullptr, {}, "Cancel"},
    {},
};
dialog field_dialog = {
    .title = "Fields",
    .layout = layout_field_dialog,
    .event_hook = nullptr,
    .close_hook = nullptr,
    .layout_data = field_labels,
    .user_data = nullptr,
    .flags = 0,
    .after_store = fields_stored,
    .after_store_arg = nullptr,
    .items = field_items,
};

const char *const checkbox_labels[] = {"Alpha", "Beta", nullptr};
dialog_item checkbox_items[] = {
    {ITEM_CHECKBOX, 0, 0, nullptr, nullptr, 4, &alpha_value, {}, nullptr},
    {ITEM_CHECKBOX, 0, 0, nullptr, nullptr, 4, &beta_value, {}, nullptr},
    {ITEM_BUTTON, BUTTON_ENTER, 0, confirm_dialog, nullptr, 0, nullptr, {}, "OK"},
    {ITEM_BUTTON, BUTTON_ESC, 0, close_dialog, nullptr, 0, nullptr, {}, "Cancel"},
    {},
};
dialog checkbox_dialog = {
    .title = "Checkboxes",
    .layout = layout_checkbox_dialog,
    .event_hook = nullptr,
    .close_hook = nullptr,
    .layout_data = checkbox_labels,
    .user_data = nullptr,
    .flags = 0,
    .after_store = nullptr,
    .after_store_arg = nullptr,
    .items = checkbox_items,
};

void paint_root(terminal *t)
{
    screen_fill(t, 0, 0, t->width, t->height, ' ', 7);
    std::string lines[4];
    lines[0] = "ran: " + last_action;
    lines[1] = "check=" + std::to_string(check_value) + " colour=" + std::to_string(colour_value) +
               " size=" + std::to_string(size_value) + " alpha=" + std::to_string(alpha_value) +
               " beta=" + std::to_string(beta_value);
    lines[2] = std::string("name=") + name_value + " password=" + password_value +
               " scale=" + scale_value;
    lines[3] = "history:";
    for (history_entry *e : list_elements<history_entry>(numbers.items)) lines[3] += std::string(" ") + e->text;
    // The bottom rows stay free of the root's text, so a dialog never covers it whole.
    for (int i = 0; i < 4; i++)
        screen_print_text(t, 0, t->height - 4 + i, int(lines[i].size()), lines[i].c_str(), 7);
}

void quit_later(void *) { destroy_terminal(first); }

// Menu entries record their text; the bar's entries build their menus anew each time,
// as the menus free themselves when they close.
// An action runs once the menus are gone, so the root shows it only when repainted.
void menu_chosen(terminal *t, void *data, void *)
{
    ran(std::string("menu ") + static_cast<const char *>(data));
    full_redraw(t);
}

void open_submenu(terminal *t, void *, void *)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "Alpha", "", "A", menu_chosen, const_cast<char *>("Alpha"), 0, -1);
    menu_add_item(&menu, "Beta", "", "B", menu_chosen, const_cast<char *>("Beta"), 0, -1);
    open_menu(t, menu, nullptr);
}

void open_file_menu(terminal *t, void *, void *)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY | MENU_FREE_TEXT | MENU_FREE_RIGHT_TEXT);
    auto add = [&](const char *text, const char *right, const char *hotkey, menu_action_fn action,
                   const char *data, int submenu) {
        menu_add_item(&menu, dup_string(text), dup_string(right), hotkey, action,
                      const_cast<char *>(data), submenu, -1);
    };
    add("Open", "Ctrl-O", "O", menu_chosen, "Open", 0);
    add("Save as", "S", "S", menu_chosen, "Save as", 0);
    add("", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0);
    add("Submenu", ">", "U", open_submenu, nullptr, 1);
    add("Xa", "", "X", menu_chosen, "Xa", 0);
    add("Xb", "", "X", menu_chosen, "Xb", 0);
    open_menu(t, menu, nullptr);
}

void open_long_menu(terminal *t, void *, void *)
{
    static char names[40][12];
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
    for (int i = 1; i < 40; i++) {
        snprintf(names[i], sizeof names[i], "Entry %d", i);
        if (i == 20) menu_add_item(&menu, "", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
        else menu_add_item(&menu, names[i], "", "", menu_chosen, names[i], 0, -1);
    }
    open_menu(t, menu, nullptr);
}

void open_history_menu(terminal *t, void *, void *)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "No history", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
    open_menu(t, menu, nullptr);
}

menu_item bar_menu[] = {
    {"File", "", "F", open_file_menu, nullptr, 1, 0},
    {"Long", "", "L", open_long_menu, nullptr, 1, 0},
    {"History", "", "H", open_history_menu, nullptr, 1, 0},
    {"Right", "", "R", open_submenu, nullptr, 1, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// A list of one-string items for the list manager: a tree whose items are edited in an
// input box.
struct text_item {
    struct list_item header;
    char *text;
};

struct text_item list_head = {{{&list_head.header.link, &list_head.header.link}, 0, -1, &list_head.header},
                              const_cast<char *>("Items")};
input_history search_history = INPUT_HISTORY_INIT(search_history);

text_item *as_text(struct list_item *item) { return reinterpret_cast<text_item *>(item); }

struct list_item *new_text_item(void *content)
{
    auto *item = static_cast<text_item *>(alloc_zeroed(sizeof(text_item)));
    list_init(item->header.link);
    item->text = dup_string(content ? static_cast<const char *>(content) : "");
    return &item->header;
}

void delete_text_item(struct list_item *item)
{
    list_unlink(&item->link);
    list_init(item->link);
    mem_free(as_text(item)->text);
    mem_free(item);
}

struct edit_context {
    struct list_item *item;
    list_done_fn done;
    void *done_data;
    dialog_data *list_window;
    int accepted;
};

void edit_accepted(void *data, char *text)
{
    auto *edit = static_cast<edit_context *>(data);
    mem_free(as_text(edit->item)->text);
    as_text(edit->item)->text = dup_string(text);
    edit->accepted = 1;
    edit->done(edit->list_window, edit->done_data, edit->item,
               static_cast<list_descriptor *>(edit->done_data));
}

void edit_closed(dialog_data *dd)
{
    auto *edit = static_cast<edit_context *>(dd->dlg->user_data);
    if (!edit->accepted) delete_text_item(edit->item);
}

void edit_text_item(dialog_data *dd, struct list_item *item, list_done_fn done, void *done_data, int)
{
    auto *edit = static_cast<edit_context *>(alloc_zeroed(sizeof(edit_context)));
    *edit = {item, done, done_data, dd, 0};
    ask_text_input(dd->win->term, new_free_list({edit}), "Edit", "Text", edit, nullptr, 40,
                   as_text(item)->text, 0, 0, nullptr, {{"OK", edit_accepted}, {"Cancel", nullptr}});
    // The box closes in any way through its close hook, which frees a refused item.
    static_cast<dialog_data *>(top_window(dd->win->term)->data)->dlg->close_hook = edit_closed;
}

void *default_text(void *) { return const_cast<char *>("new"); }

void copy_text_item(struct list_item *from, struct list_item *to)
{
    mem_free(as_text(to)->text);
    as_text(to)->text = dup_string(as_text(from)->text);
}

char *text_of_item(terminal *, struct list_item *item, int) { return dup_string(as_text(item)->text); }

struct list_item *match_text_item(struct list_item *item, const char *text, int direction)
{
    struct list_item *at = item;
    do {
        at = list_item<struct list_item>(direction > 0 ? at->link.next : at->link.prev);
        char *upper = utf8_to_upper(as_text(at)->text);
        bool found = strstr(upper, text) != nullptr;
        mem_free(upper);
        if (found && at != &list_head.header) return at;
    } while (at != item);
    return nullptr;
}

void goto_item(void *, struct list_item *item) { ran(std::string("goto ") + as_text(item)->text); }

list_descriptor text_list = {
    .kind = LIST_TREE,
    .list = &list_head.header,
    .new_item = new_text_item,
    .edit_item = edit_text_item,
    .default_item = default_text,
    .delete_item = delete_text_item,
    .copy_item = copy_text_item,
    .item_text = text_of_item,
    .match_item = match_text_item,
    .search_history = &search_history,
    .text_codepage = 0,
    .width = 30,
    .height = 6,
    .item_name = "item",
    .already_open_text = "The list is already open",
    .window_title = "Items",
    .delete_title = "Delete item",
    .button_label = "Goto",
    .button_function = goto_item,
    .current = nullptr,
    .top = nullptr,
    .cursor_row = 0,
    .is_open = 0,
    .modified = 0,
    .dialog = nullptr,
    .search_text = nullptr,
    .search_direction = 1,
};

void open_by_key(terminal *t, int key)
{
    switch (key) {
    case '1':
        message_box(t, nullptr, "Question", ALIGN_LEFT, {long_text}, nullptr,
                    {{"Yes", said_yes, BUTTON_ENTER}, {"No", said_no, BUTTON_ESC},
                     {"Maybe", said_maybe, 0}});
        return;
    case '2':
        message_box(t, nullptr, "Notice", ALIGN_CENTER, {"One button only."}, nullptr,
                    {{"OK", said_ok, BUTTON_ENTER}});
        return;
    case '3':
        ask_text_input(t, nullptr, "Number", "A number from 1 to 999", nullptr, &numbers, 10,
                       "", 1, 999, check_int_in_range,
                       {{"OK", number_entered}, {"Cancel", number_cancelled}});
        return;
    case '4': open_dialog(t, &field_dialog, nullptr); return;
    case '5': open_dialog(t, &checkbox_dialog, nullptr); return;
    case '6':
        message_box(t, nullptr, "Initials", ALIGN_CENTER, {"Two buttons, one letter."}, nullptr,
                    {{"Next", said_next, BUTTON_ENTER}, {"Never", said_never, BUTTON_ESC}});
        return;
    case 'b':
    case KEY_ESC: open_menu_bar(t, bar_menu, nullptr, -1); return;
    case 'l': open_list_window(&text_list, text_list.list, t, nullptr); return;
    case 'w':
        write_config_file("/proc/norfa-no-such-dir/", "norfa.cfg", main_options, t);
        return;
    case 'q': queue_bottom_half(quit_later, nullptr); return;
    }
}

void root_handler(window *w, terminal_event *event, int)
{
    switch (event->type) {
    case EVENT_START:
    case EVENT_REDRAW:
    case EVENT_RESIZE: paint_root(w->term); return;
    case EVENT_KEY: open_by_key(w->term, event->x); return;
    case EVENT_MOUSE:
    case EVENT_CLOSE: return;
    }
}

void start()
{
    init_language();
    set_default_dialog_colours();
    config_dir = find_config_dir("norfa", &first_run);
    load_config_files();
    history_add(&numbers, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");   // 6 x e-acute
    history_add(&numbers, "12");
    history_add(&numbers, "3");
    history_add(&numbers, "345");
    history_add(&numbers, "350");
    history_add(&numbers, "77");
    first = serve_own_tty(root_handler);
}

}  // namespace demo

TEST(DialogDemo, DISABLED_Serve)
{
    run_event_loop(demo::start);
    shutdown_tty_side();
}

namespace {

constexpr int UTF8 = 34;

// A text terminal on two pipes whose root window paints nothing; its screen buffer is
// what the tests read.
class PipeTerminal {
public:
    PipeTerminal(int width, int height, int charset = 0, int braille = 0)
    {
        EXPECT_EQ(pipe(in_), 0);
        EXPECT_EQ(pipe(out_), 0);
        fcntl(out_[0], F_SETFL, O_NONBLOCK);
        spec_ = find_term_spec("dialog-test");
        spec_->charset = charset;
        spec_->braille = braille;
        term = new_text_terminal(in_[0], out_[1], [](window *, terminal_event *, int) {});
        send(start_record(width, height));
        // The terminal reads its stream 64 bytes at a time.
        for (int i = 0; i < 8 && !term->screen; i++) handle_terminal_input(term);
    }
    ~PipeTerminal()
    {
        destroy_terminal(term);
        close(in_[1]);
        close(out_[0]);
        free_term_specs();
    }
    void send(const std::string &bytes) { EXPECT_EQ(write(in_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Hands a key to the top window, as the terminal's input does.
    void key(int code, int modifiers = 0)
    {
        terminal_event event = {EVENT_KEY, code, modifiers, 0};
        window *top = top_window(term);
        top->handler(top, &event, 0);
    }
    void keys(const char *text)
    {
        for (const char *p = text; *p; p++) key(static_cast<unsigned char>(*p));
    }
    void mouse(int x, int y, int b)
    {
        terminal_event event = {EVENT_MOUSE, x, y, b};
        window *top = top_window(term);
        top->handler(top, &event, 0);
    }
    void resize(int width, int height)
    {
        std::string event;
        for (int value : {int(EVENT_RESIZE), width, height, 0}) event.append(reinterpret_cast<const char *>(&value), 4);
        send(event);
        handle_terminal_input(term);
    }
    // Row y of the screen as text: frame cells as +, -, |; other cells as their byte
    // (a UTF-8 terminal's code points encoded).
    std::string row(int y)
    {
        std::string out;
        for (int x = 0; x < term->width; x++) {
            screen_cell c = screen_cell_at(term, x, y);
            if (c.attribute & ATTR_FRAME)
                out += c.character == 0xCD || c.character == 0xC4   ? '-'
                       : c.character == 0xBA || c.character == 0xB3 ? '|'
                                                                    : '+';
            else if (c.character >= 0x80 && charset_is_utf8()) out += utf8_encode_char(c.character);
            else out += char(c.character);
        }
        return out;
    }
    std::string screen()
    {
        std::string out;
        for (int y = 0; y < term->height; y++) out += row(y) + "\n";
        return out;
    }
    unsigned char attribute(int x, int y) { return screen_cell_at(term, x, y).attribute; }
    dialog_data *top_dialog() { return static_cast<dialog_data *>(top_window(term)->data); }
    int windows() { return list_size(term->windows); }

    terminal *term;

private:
    bool charset_is_utf8() { return term->spec->charset == UTF8; }
    static std::string start_record(int width, int height)
    {
        std::string out;
        for (int value : {int(EVENT_START), width, height, 0}) out.append(reinterpret_cast<const char *>(&value), 4);
        std::string name(START_TERM_SIZE, '\0');
        name.replace(0, 11, "dialog-test");
        out += name;
        out += std::string(START_CWD_SIZE, '\0');
        for (int value : {0, 0}) out.append(reinterpret_cast<const char *>(&value), 4);
        return out;
    }
    int in_[2];
    int out_[2];
    term_spec *spec_;
};

std::vector<std::string> pressed;
void record_yes(void *data) { pressed.push_back(std::string("yes ") + (data ? static_cast<const char *>(data) : "")); }
void record_no(void *) { pressed.push_back("no"); }
void record_text(void *, char *text) { pressed.push_back(text ? std::string("text ") + text : "cancel"); }

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_language();
        pressed.clear();
    }
    void TearDown() override
    {
        free_translations();
        free_clipboard();
    }
};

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

// An input dialog over a 10-byte field with a history, as the end-to-end program has.
class InputDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        history_add(&history, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
        history_add(&history, "12");
        history_add(&history, "345");
    }
    void TearDown() override
    {
        free_history(&history);
        DialogTest::TearDown();
    }
    void open(PipeTerminal &t, const char *initial = "")
    {
        ask_text_input(t.term, nullptr, "Number", "Label", nullptr, &history, 10, initial, 1, 999,
                       nullptr, {{"OK", record_text}, {"Cancel", record_text}});
    }
    std::string text(PipeTerminal &t) { return t.top_dialog()->states[0].buffer; }
    int cursor(PipeTerminal &t) { return t.top_dialog()->states[0].cursor; }

    input_history history = INPUT_HISTORY_INIT(history);
};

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
    // Waits up to five seconds for the input box's field (the row under its label) to
    // show exactly text.
    bool field_shows(const std::string &text)
    {
        for (int i = 0; i < 100; i++) {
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
    for (int i = 0; i < 100 && pane.cursor() != std::pair{0, 2}; i++) usleep(50000);
    EXPECT_EQ(pane.cursor(), (std::pair{0, 2}));
    pane.keys("Down");
    for (int i = 0; i < 100 && pane.cursor() != std::pair{0, 3}; i++) usleep(50000);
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

window *window_below_of(window *w) { return list_item<window>(w->link.next); }

std::vector<std::string> menu_log;
void log_entry(terminal *, void *data, void *) { menu_log.push_back(static_cast<const char *>(data)); }

class MenuTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        menu_log.clear();
    }
    menu_window_data *top_menu(PipeTerminal &t)
    {
        window *w = top_window(t.term);
        return w->handler == menu_window_handler ? static_cast<menu_window_data *>(w->data) : nullptr;
    }
};

// Menus of 40 entries on 12 rows: margins, ends, separators, pages.
TEST_F(MenuTest, LongMenusScrollWithMarginsAndStopAtTheEnds)
{
    PipeTerminal t(80, 12);
    static char names[40][8];
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
    for (int i = 1; i < 40; i++) {
        snprintf(names[i], sizeof names[i], "E%d", i);
        menu_add_item(&menu, names[i], "", "", log_entry, names[i], 0, -1);
    }
    open_menu(t.term, menu, nullptr);
    menu_window_data *m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->height, 12);
    EXPECT_EQ(m->rows, 10);
    EXPECT_EQ(m->selected, 1);   // the separator is skipped
    for (int i = 0; i < 8; i++) t.key(KEY_DOWN);
    EXPECT_EQ(m->selected, 9);
    EXPECT_EQ(m->top, 2);        // two entries stay below the selection
    t.key(KEY_END);
    EXPECT_EQ(m->selected, 39);
    EXPECT_EQ(m->top, 30);
    t.key(KEY_DOWN);
    EXPECT_EQ(m->selected, 39);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    EXPECT_EQ(m->selected, 31);
    EXPECT_EQ(m->top, 29);       // and two above it
    t.key(KEY_HOME);
    EXPECT_EQ(m->selected, 1);
    EXPECT_EQ(m->top, 0);
    t.key(KEY_PAGE_DOWN);   // a page less three, then the move down
    EXPECT_EQ(m->selected, 11);
    t.key(KEY_PAGE_UP);
    EXPECT_EQ(m->selected, 1);
    // The separator row is a line joined to the frame.
    EXPECT_EQ(t.row(1).substr(0, 3), "+--");
    t.key(KEY_ENTER);
    EXPECT_EQ(menu_log, std::vector<std::string>{"E1"});
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(MenuTest, DrawingHotkeysRightTextsAndPlacement)
{
    PipeTerminal t(30, 10);
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "Open", "Ctrl-O", "O", log_entry, const_cast<char *>("open"), 0, -1);
    menu_add_item(&menu, "Reload", "Ctrl-R", "R", log_entry, const_cast<char *>("reload"), 0, -1);
    menu_add_item(&menu, "Xa", "", "X", log_entry, const_cast<char *>("xa"), 0, -1);
    menu_add_item(&menu, "Xb", "", "X", log_entry, const_cast<char *>("xb"), 0, -1);
    // The root announces a place near the right edge: the menu moves left to fit.
    window *root = root_window(t.term);
    set_window_position(root, 28, 2);
    open_menu(t.term, menu, nullptr);
    menu_window_data *m = top_menu(t);
    EXPECT_EQ(m->width, 6 + 6 + 2 + 4);
    EXPECT_EQ(m->x, 30 - 18);
    EXPECT_EQ(m->y, 2);
    EXPECT_EQ(t.row(2).substr(12, 18), "+----------------+");
    EXPECT_EQ(t.row(3).substr(12, 18), "| Open    Ctrl-O |");
    EXPECT_EQ(t.row(4).substr(12, 18), "| Reload  Ctrl-R |");
    EXPECT_EQ(t.attribute(14, 3), 7);          // the selected row
    EXPECT_EQ(t.attribute(14, 4), 7);          // an unselected row's hotkey letter
    EXPECT_EQ(t.attribute(15, 4), 0x38);
    EXPECT_EQ(t.term->cursor_x, 13);
    EXPECT_EQ(root->x, 28);
    EXPECT_EQ(top_window(t.term)->x, 30);     // a submenu would open right of the entry
    t.keys("x");                               // the later of the two entries wins
    EXPECT_EQ(menu_log, std::vector<std::string>{"xb"});
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(MenuTest, UnselectableOnlyMenuSelectsNothing)
{
    PipeTerminal t(40, 10);
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "No history", "", SEPARATOR_HOTKEY, log_entry, nullptr, 0, -1);
    open_menu(t.term, menu, nullptr);
    menu_window_data *m = top_menu(t);
    EXPECT_EQ(m->selected, -1);
    EXPECT_EQ(t.row(1).substr(0, 14), "| No history |");
    t.key(KEY_ENTER);
    t.key(KEY_DOWN);
    EXPECT_EQ(t.windows(), 2);
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

// The bar with pull-downs and a submenu: Left and Right between the bar's menus, Alt
// letters, Escape closing both, the mouse.
TEST_F(MenuTest, BarKeysAndSubmenus)
{
    PipeTerminal t(80, 25);
    open_menu_bar(t.term, demo::bar_menu, nullptr, -1);
    EXPECT_EQ(t.row(0).substr(0, 24), "    File    Long    Hist");
    EXPECT_EQ(t.attribute(2, 0), 7);
    EXPECT_EQ(t.attribute(10, 0), 0x38);
    t.key(KEY_LEFT);                 // wraps to the last entry
    t.key(KEY_RIGHT);
    t.key(KEY_DOWN);                 // opens File under its entry
    menu_window_data *m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 2);
    EXPECT_EQ(m->y, 1);
    t.key(KEY_RIGHT);                // to Long, whose menu opens at once
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 10);
    t.key('h', KBD_ALT);             // Alt letters reach the bar
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->selected, -1);
    EXPECT_EQ(m->x, 18);
    t.key(KEY_ENTER);                // "No history": nothing
    EXPECT_EQ(t.windows(), 3);
    t.key(KEY_ESC);                  // closes the bar too
    EXPECT_EQ(t.windows(), 1);

    open_menu_bar(t.term, demo::bar_menu, nullptr, 0);   // File, opened at once
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    t.keys("u");                     // the submenu opens right of its entry
    menu_window_data *sub = top_menu(t);
    ASSERT_NE(sub, m);
    EXPECT_EQ(sub->x, m->x + m->width);
    EXPECT_EQ(sub->y, 1 + 1 + 3);
    t.key(KEY_LEFT);                 // closes only the submenu
    EXPECT_EQ(top_menu(t), m);
    t.keys("u");
    t.key(KEY_DOWN);
    t.key(KEY_RIGHT);                // chooses Beta and closes every menu
    EXPECT_EQ(demo::last_action, "menu Beta");
    EXPECT_EQ(t.windows(), 1);

    open_menu_bar(t.term, demo::bar_menu, nullptr, -1);
    t.mouse(11, 0, B_LEFT);          // a press on a submenu entry of the bar opens it
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 10);
    t.mouse(m->x + 3, m->y + 3, B_LEFT);
    EXPECT_EQ(m->selected, 2);
    t.mouse(m->x + 3, m->y + 3, B_RELEASE);
    EXPECT_EQ(demo::last_action, "menu Entry 2");
    EXPECT_EQ(t.windows(), 1);
    open_menu_bar(t.term, demo::bar_menu, nullptr, 0);
    t.mouse(60, 20, B_LEFT);         // a press elsewhere closes the menu and the bar
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(MenuTest, BuiltMenusFreeWhatTheirModeSays)
{
    for (int mode : {int(MENU_FREE_ARRAY), MENU_FREE_ARRAY | MENU_FREE_TEXT,
                     MENU_FREE_ARRAY | MENU_FREE_TEXT | MENU_FREE_RIGHT_TEXT}) {
        PipeTerminal t(40, 10);
        menu_item *menu = menu_new(mode);
        for (int i = 0; i < 3; i++)
            menu_add_item(&menu, mode & MENU_FREE_TEXT ? dup_string("text") : "text",
                          mode & MENU_FREE_RIGHT_TEXT ? dup_string("R") : "R", "T", log_entry,
                          const_cast<char *>("t"), 0, i);
        open_menu(t.term, menu, nullptr);
        t.key('t');   // the action runs after the menu, and its texts, are gone
        EXPECT_EQ(menu_log.size(), 1u);
        menu_log.clear();
    }
}

TEST(MenuDeath, PositionsOtherThanTheEndAreAnError)
{
    EXPECT_DEATH(
        {
            menu_item *menu = menu_new(MENU_FREE_ARRAY);
            menu_add_item(&menu, "a", "", "A", nullptr, nullptr, 0, 3);
        },
        "invalid menu position 3");
}

TEST_F(InputDialogTest, CtrlWWithSeveralMatchesOpensTheirMenu)
{
    PipeTerminal t(80, 25);
    history_add(&history, "350");
    open(t, "3");
    t.key('W', KBD_CTRL);
    window *w = top_window(t.term);
    ASSERT_EQ(w->handler, menu_window_handler);
    auto *m = static_cast<menu_window_data *>(w->data);
    ASSERT_EQ(m->count, 2);
    EXPECT_STREQ(m->items[0].text, "345");   // oldest first
    EXPECT_EQ(m->selected, 1);               // the newest selected
    dialog_item_state *field = &static_cast<dialog_data *>(window_below_of(w)->data)->states[0];
    EXPECT_EQ(m->x, field->x);
    EXPECT_EQ(m->y, field->y);
    t.key(KEY_UP);
    t.key(KEY_ENTER);
    EXPECT_EQ(text(t), "345");
    EXPECT_EQ(t.windows(), 2);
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

// Trees as indented text, two blanks a level: "+name" a closed folder, "-name" an open
// one, a trailing "*" a mark, a leading ">" the current item (">" alone: the head).
void build_tree(const std::string &text)
{
    list_descriptor &ld = demo::text_list;
    while (ld.list->link.next != &ld.list->link)
        ld.delete_item(list_item<struct list_item>(ld.list->link.next));
    ld.current = ld.top = ld.list;
    ld.cursor_row = 0;
    struct list_item *parents[16] = {ld.list};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == ">") continue;
        size_t indent = line.find_first_not_of(' ');
        int depth = int(indent / 2);
        std::string name = line.substr(indent);
        bool current = name[0] == '>';
        if (current) name = name.substr(1);
        int flags = 0;
        if (name[0] == '+' || name[0] == '-') flags = LIST_FOLDER | (name[0] == '-' ? LIST_OPEN : 0);
        if (flags) name = name.substr(1);
        if (name.back() == '*') {
            flags |= LIST_SELECTED;
            name.pop_back();
        }
        struct list_item *item = ld.new_item(const_cast<char *>(name.c_str()));
        item->flags = flags;
        item->depth = depth;
        item->parent = parents[depth];
        parents[depth + 1] = item;
        list_add_last(ld.list->link, &item->link);
        if (current) ld.current = item;
    }
    ld.top = ld.list;
    ld.cursor_row = 0;
    for (struct list_item *i = ld.top; i != ld.current; i = list_next_visible(&ld, i)) ld.cursor_row++;
}

std::string tree_text()
{
    list_descriptor &ld = demo::text_list;
    std::string out = ld.current == ld.list ? ">\n" : "";
    for (list_link *l = ld.list->link.next; l != &ld.list->link; l = l->next) {
        auto *item = list_item<struct list_item>(l);
        out += std::string(size_t(2 * item->depth), ' ');
        if (item == ld.current) out += ">";
        if (item->flags & LIST_FOLDER) out += item->flags & LIST_OPEN ? "-" : "+";
        out += demo::as_text(item)->text;
        if (item->flags & LIST_SELECTED) out += "*";
        out += "\n";
        EXPECT_EQ(item->parent->depth, item->depth - 1) << out;
    }
    return out;
}

class ListManagerTest : public DialogTest {
protected:
    void TearDown() override
    {
        build_tree("");
        demo::text_list.current = nullptr;
        free_history(&demo::search_history);
        DialogTest::TearDown();
    }
    // Runs the words of actions: keys of the list, buttons by their letters, "enter".
    void run(PipeTerminal &t, const std::string &actions)
    {
        size_t at = 0;
        while (at < actions.size()) {
            size_t end = actions.find(' ', at);
            if (end == std::string::npos) end = actions.size();
            std::string word = actions.substr(at, end - at);
            at = end + 1;
            if (word == "down") t.key(KEY_DOWN);
            else if (word == "up") t.key(KEY_UP);
            else if (word == "enter") t.key(KEY_ENTER);
            else if (word == "esc") t.key(KEY_ESC);
            else if (word == "right") t.key(KEY_RIGHT);
            else if (word == "space") t.key(' ');
            else t.keys(word.c_str());
        }
    }
};

// Before, actions, after: Add and Folder ("a", "f" and Enter in the edit box), Move
// ("m"), Delete ("d" and Enter for Yes), Space, marks ("*").
TEST_F(ListManagerTest, TreeEditsAsTables)
{
    struct tree_case {
        const char *before;
        const char *actions;
        const char *after;
    };
    const tree_case cases[] = {
        // Add after a closed folder's whole subtree; into an open folder first.
        {">+F\n  a\nb\n", "a enter", "+F\n  a\n>new\nb\n"},
        {">-F\n  a\nb\n", "a enter", "-F\n  >new\n  a\nb\n"},
        {">\na\n", "a enter", ">new\na\n"},
        {"a\n>b\n", "f x enter", "a\nb\n>+x\n"},
        {">a\n", "a esc", ">a\n"},                       // a cancelled edit adds nothing
        // Two marked blocks move in their order behind the current item.
        {"a*\nb\nc*\n>d\ne\n", "m", "b\n>d\na\nc\ne\n"},
        {"-F*\n  x\n>-G\n  y\n", "m", ">-G\n  -F\n    x\n  y\n"},
        // A folder marked while the cursor is inside it is unmarked and stays.
        {"-F*\n  >a\nb*\n", "m", "-F\n  >a\n  b\n"},
        // Delete: the next item takes the cursor, or the previous one at the end.
        {"a\n>b\nc\n", "d enter", "a\n>c\n"},
        {"a\n>b\n", "d enter", ">a\n"},
        {">a\n", "d enter", ">\n"},
        {">+F\n  a\n  b\nc\n", "d enter", ">+F\n  a\n  b\nc\n"},   // "No" comes first
        {">+F\n  a\n  b\nc\n", "d right enter", ">c\n"},
        {">+F\n  a\nc\n", "d esc", ">+F\n  a\nc\n"},
        // Space opens and closes folders; closing clears the marks inside.
        {">-F\n  a*\n  b\n", "space", ">+F\n  a\n  b\n"},
        {">+F\n  a\nb\n", "space down down", "-F\n  a\n>b\n"},
        {">+F\n  a\nb\n", "down", "+F\n  a\n>b\n"},
        {"a\n>b\n", "up * *", "a*\n>b*\n"},
        {"a*\n>b*\n", "u", "a\n>b\n"},
    };
    for (const tree_case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + "| " + c.actions);
        PipeTerminal t(80, 25);
        build_tree(c.before);
        ASSERT_EQ(open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr), 0);
        run(t, c.actions);
        EXPECT_EQ(tree_text(), c.after);
        while (t.windows() > 2) t.key(KEY_ESC);
        t.key(KEY_ESC);
        EXPECT_EQ(t.windows(), 1);
    }
}

TEST_F(ListManagerTest, DeleteQuestionsAndTheMoveBox)
{
    struct question_case {
        const char *tree;
        const char *title;
        const char *text;
        const char *buttons;
    };
    const question_case cases[] = {
        {">a\n", "Delete item", "Are you sure to delete item \"a\"?", "[ Yes ]  [ No ]"},
        {">+F\n", "Delete folder", "Are you sure to delete folder \"F\"?", "[ Yes ]  [ No ]"},
        {">+F\n  a\n", "Delete folder", "Folder \"F\" is not empty. Do you really want to delete it?",
         "[ No ]  [ Yes ]"},
    };
    for (const question_case &c : cases) {
        SCOPED_TRACE(c.tree);
        PipeTerminal t(100, 25);
        build_tree(c.tree);
        open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
        t.keys("d");
        ASSERT_EQ(t.windows(), 3);
        EXPECT_EQ(std::string(ui_text(t.top_dialog()->dlg->title, t.term)), c.title);
        EXPECT_NE(t.screen().find(c.text), std::string::npos) << t.screen();
        EXPECT_NE(t.screen().find(c.buttons), std::string::npos) << t.screen();
        t.key(KEY_ESC);   // No
        EXPECT_EQ(tree_text(), c.tree);
        t.key(KEY_ESC);
    }
    PipeTerminal t(80, 25);
    build_tree(">a\nb\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    t.keys("m");
    EXPECT_NE(t.screen().find("No items selected. Nothing to move."), std::string::npos) << t.screen();
    t.key(KEY_ENTER);
    t.key(KEY_ESC);
}

TEST_F(ListManagerTest, OneWindowPerListAndTheCursorIsKept)
{
    PipeTerminal t(80, 25);
    build_tree("a\nb\nc\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    dialog_data *dd = t.top_dialog();
    // The rows: the head, then the items with their elements; the current row in 7.
    int x = dd->x + 6, y = dd->y + 2;
    EXPECT_EQ(t.row(y).substr(x, 5), "Items");
    EXPECT_EQ(t.attribute(x, y), 7);
    EXPECT_EQ(t.row(y + 1).substr(x, 6), " +-- a");
    EXPECT_EQ(t.attribute(x, y + 1), DIALOG_ATTR);
    EXPECT_NE(t.screen().find("[ Goto ]  [ Folder ]  [ Add ]"), std::string::npos) << t.screen();
    t.key(KEY_DOWN);
    t.key(KEY_DOWN);
    EXPECT_EQ(open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr), 1);
    EXPECT_EQ(std::string(ui_text(t.top_dialog()->dlg->title, t.term)), "Info");
    t.key(KEY_ENTER);
    t.key(KEY_ESC);   // Close
    EXPECT_EQ(t.windows(), 1);
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("b"));
    t.keys("g");      // Goto on a plain item runs and closes the window
    EXPECT_EQ(demo::last_action, "goto b");
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(ListManagerTest, SearchOpensClosedFolders)
{
    PipeTerminal t(80, 25);
    build_tree(">a\n+F\n  +G\n    target\nb\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    t.keys("n");
    EXPECT_NE(t.screen().find("No previous search"), std::string::npos) << t.screen();
    t.key(KEY_ENTER);
    t.keys("/targ");
    t.key(KEY_ENTER);
    EXPECT_EQ(tree_text(), "a\n-F\n  -G\n    >target\nb\n");
    t.keys("/zzz");
    t.key(KEY_ENTER);
    EXPECT_NE(t.screen().find("Search string not found"), std::string::npos) << t.screen();
    t.key(KEY_ENTER);
    t.keys("/A");     // found from the current item on, wrapping
    t.key(KEY_ENTER);
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("a"));
    t.keys("n");
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("target"));
    t.keys("N");
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("a"));
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(ListManagerTest, EditWorksOnACopy)
{
    PipeTerminal t(80, 25);
    build_tree(">a\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    t.keys("e");
    t.keys("bc");
    t.key(KEY_ESC);   // cancelled: unchanged
    EXPECT_EQ(tree_text(), ">a\n");
    t.keys("e");
    t.keys("bc");
    t.key(KEY_ENTER);
    EXPECT_EQ(tree_text(), ">abc\n");
    EXPECT_EQ(demo::text_list.modified, 1);
    t.key(KEY_ESC);
}

}  // namespace

namespace {

TEST_F(ListManagerTest, PagesEndsAndTheMouse)
{
    PipeTerminal t(80, 25);
    std::string tree;
    for (int i = 1; i <= 12; i++) tree += "i" + std::to_string(i) + "\n";
    tree += "+F\n  inner\n";
    build_tree(tree);
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    list_descriptor &ld = demo::text_list;
    t.key(KEY_UP);   // on the head nothing moves
    EXPECT_EQ(ld.current, ld.list);
    t.key(KEY_END);
    EXPECT_EQ(demo::as_text(ld.current)->text, std::string("F"));
    EXPECT_EQ(ld.cursor_row, 5);   // the last of six rows
    t.key(KEY_DOWN);                // the last item: nothing
    EXPECT_EQ(ld.cursor_row, 5);
    EXPECT_EQ(demo::as_text(ld.top)->text, std::string("i8"));
    t.key(KEY_PAGE_UP);
    EXPECT_EQ(demo::as_text(ld.top)->text, std::string("i2"));
    t.key(KEY_PAGE_UP);             // the head comes first
    EXPECT_EQ(ld.current, ld.list);
    EXPECT_EQ(ld.cursor_row, 0);
    t.key(KEY_PAGE_DOWN);
    EXPECT_EQ(demo::as_text(ld.top)->text, std::string("i6"));
    EXPECT_EQ(ld.cursor_row, 0);
    t.key(KEY_HOME);
    EXPECT_EQ(ld.top, ld.list);
    dialog_data *dd = t.top_dialog();
    int x = dd->x + 6, y = dd->y + 2;
    t.mouse(x + 8, y + 2, B_RIGHT);   // marks the row's item and makes it current
    EXPECT_EQ(tree_text().substr(0, 10), "i1\n>i2*\ni3");
    t.key(KEY_END);
    t.mouse(x + 1, y + 5, B_LEFT);    // on the folder's element: opens it
    EXPECT_EQ(ld.current->flags & LIST_OPEN, LIST_OPEN);
    t.mouse(x + 8, y + 5, B_LEFT);    // on its text: only the cursor
    EXPECT_EQ(ld.current->flags & LIST_OPEN, LIST_OPEN);
    // A middle-button drag moves a row for each event on a new row.
    t.mouse(x, y + 5, B_MIDDLE);
    t.mouse(x, y + 4, B_DRAG | B_MIDDLE);
    t.mouse(x, y + 4, B_DRAG | B_MIDDLE);
    t.mouse(x, y + 3, B_DRAG | B_MIDDLE);
    EXPECT_EQ(demo::as_text(ld.current)->text, std::string("i11"));
    t.key(KEY_ESC);
}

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
