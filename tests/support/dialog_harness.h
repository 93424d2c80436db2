// tests/support/dialog_harness.h: what the toolkit tests share: a small program built on
// the toolkit (its root window opens dialogs, menus and a list manager and shows what
// ran), a text terminal on pipes whose screen buffer the tests read, and the fixtures.
// Each test program includes it in one file.
#pragma once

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
#include "core/dialog.h"

// The program the tmux tests drive: its root window opens the dialogs on keys and
// shows what ran and the variables the dialogs store.
namespace demo {

// Null until start() assigns it as its last step; quit_later then destroys the terminal it points
// to.
terminal *first;
std::string last_action = "nothing";
// The dialog items below hold the addresses of these variables, so what a dialog stores lands here
// directly and paint_root shows it at the next repaint.
int check_value = 2;
int colour_value = 1;   // radio group 1: Red 1, Green 2
int size_value = 2;     // radio group 2: Small 1, Large 2
int alpha_value = 0;
int beta_value = 1;
char name_value[20] = "Ann";
char password_value[12] = "";
char scale_value[8] = "1.5";
input_history numbers = INPUT_HISTORY_INIT(numbers);

// The last word has 72 letters and digits (26 + 26 + 10 + 10) and a full stop, with no blank to
// wrap at, so the box has to split the word itself.
const char long_text[] =
    "This text is long enough to wrap at the blanks between its words in the box, and "
    "it ends in a word longer than the box: "
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ.";

// Only records the text. The screen shows it when the root window next gets a start, redraw or
// resize event, so a caller that runs after its window has gone must ask for a redraw itself, as
// menu_chosen does.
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

// Gets the text that check_int_in_range let through. 666 lies within 1 to 999, so it passes that
// check and only this function tells it apart.
void number_entered(void *, char *text)
{
    // "666" stands for a text that the caller refuses after the dialog accepted it.
    if (!strcmp(text, "666")) {
        ran("refused 666");
        return;
    }
    ran(std::string("number ") + text);
}
// Keeps a null text apart from a given one, so the screen shows which of the two the dialog handed
// over on cancelling.
void number_cancelled(void *, char *text) { ran(text ? "cancel with text" : "cancel"); }

void fields_stored(void *) { ran("fields stored"); }

// One label for each item of field_items that is not a button, in the same order. A new field
// needs its label at the same position.
const char *const field_labels[] = {"Name",  "Password", "Scale", "Check", "Red",
                                    "Green", "Small",    "Large"};
// The two numbers after the type depend on it: the lower and upper bound for the checked Scale
// field, the group and the value for a radio button. Red {1, 1} and Green {1, 2} share
// colour_value, so choosing Green makes it 2. The empty entry ends the array.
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

// Ends with a null pointer, which field_labels does not have; keep it last when adding a label.
const char *const checkbox_labels[] = {"Alpha", "Beta", nullptr};
// Both boxes are in group 0 and have a variable each, so they switch independently, unlike the
// radio buttons of field_items that share one.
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

// Clears the whole terminal, then prints four lines from row height - 4 on: with 24 rows they take
// rows 20 to 23. The password is printed in clear so that a stored value can be read from the
// screen.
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

// Runs as a bottom half, not straight from the key handler: root_handler and open_by_key are still
// working on this terminal when 'q' arrives, and destroying it there would pull it from under
// them.
void quit_later(void *) { destroy_terminal(first); }

// Menu entries record their text; the bar's entries build their menus anew each time,
// as the menus free themselves when they close.
// An action runs once the menus are gone, so the root shows it only when repainted.
void menu_chosen(terminal *t, void *data, void *)
{
    // The menu is already gone here, so data must outlive it. The literals and the static names of
    // open_long_menu do; the copied entry texts of open_file_menu are freed with the menu and
    // could not serve as data.
    ran(std::string("menu ") + static_cast<const char *>(data));
    full_redraw(t);
}

// Serves both the Submenu entry of the File menu and the Right entry of the bar. Its texts are
// literals, so the menu may free the array alone.
void open_submenu(terminal *t, void *, void *)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "Alpha", "", "A", menu_chosen, const_cast<char *>("Alpha"), 0, -1);
    menu_add_item(&menu, "Beta", "", "B", menu_chosen, const_cast<char *>("Beta"), 0, -1);
    open_menu(t, menu, nullptr);
}

void open_file_menu(terminal *t, void *, void *)
{
    // These flags make the menu free both texts of every entry, so each must be a heap copy, even
    // the empty ones of the separator. That is why all entries go through add; the hotkey and data
    // stay literals and are not freed.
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
    // Two entries share the hotkey X, so that key alone does not settle which one is meant.
    add("Xa", "", "X", menu_chosen, "Xa", 0);
    add("Xb", "", "X", menu_chosen, "Xb", 0);
    open_menu(t, menu, nullptr);
}

void open_long_menu(terminal *t, void *, void *)
{
    // Static because the entries and their action data point into it after this function has
    // returned. Only names[1] to names[39] are filled, and "Entry 39" with its end takes 9 of the
    // 12 bytes.
    static char names[40][12];
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
    // With the separator added before the loop the menu has 40 entries: 39 rounds, of which round
    // 20 adds another separator, leaving 38 that can be chosen.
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

// A static array, reused at each opening and never freed, unlike the menus its actions build. The
// entry with a null text ends it.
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
    // Must stay the first member: as_text casts a header pointer to the whole item, and
    // delete_text_item frees the item through its header's address.
    struct list_item header;
    // A heap string owned by the item, never null after new_text_item. Whoever replaces it frees
    // the old one first. The list head is the exception: its text is a literal and must not be
    // freed.
    char *text;
};

// The head's links point to itself, which is an empty ring. It is a full text_item because
// match_text_item also reads its text when the search passes over it.
struct text_item list_head = {{{&list_head.header.link, &list_head.header.link}, 0, -1, &list_head.header},
                              const_cast<char *>("Items")};
input_history search_history = INPUT_HISTORY_INIT(search_history);

text_item *as_text(struct list_item *item) { return reinterpret_cast<text_item *>(item); }

// A null content gives an empty string. list_init makes the new item a ring of its own, so
// delete_text_item can unlink it even if it was never put into a list.
struct list_item *new_text_item(void *content)
{
    auto *item = static_cast<text_item *>(alloc_zeroed(sizeof(text_item)));
    list_init(item->header.link);
    item->text = dup_string(content ? static_cast<const char *>(content) : "");
    return &item->header;
}

// Works for listed and unlisted items alike. The text goes before the item, since it is reached
// through it.
void delete_text_item(struct list_item *item)
{
    list_unlink(&item->link);
    list_init(item->link);
    mem_free(as_text(item)->text);
    mem_free(item);
}

// Carries one edit from edit_text_item, which returns while the box is still open, to
// edit_accepted and edit_closed, which run later. The box's free list owns it.
struct edit_context {
    struct list_item *item;
    list_done_fn done;
    void *done_data;
    dialog_data *list_window;
    int accepted;
};

// Replaces the item's text and reports to the list manager. done_data is passed on both as it is
// and as the list_descriptor, so it has to point to one. accepted is set so that edit_closed keeps
// the item.
void edit_accepted(void *data, char *text)
{
    auto *edit = static_cast<edit_context *>(data);
    mem_free(as_text(edit->item)->text);
    as_text(edit->item)->text = dup_string(text);
    edit->accepted = 1;
    edit->done(edit->list_window, edit->done_data, edit->item,
               static_cast<list_descriptor *>(edit->done_data));
}

// An edit that ended without edit_accepted deletes its item. This reads the context from the
// dialog's user_data, the edit pointer given to ask_text_input.
void edit_closed(dialog_data *dd)
{
    auto *edit = static_cast<edit_context *>(dd->dlg->user_data);
    if (!edit->accepted) delete_text_item(edit->item);
}

void edit_text_item(dialog_data *dd, struct list_item *item, list_done_fn done, void *done_data, int)
{
    auto *edit = static_cast<edit_context *>(alloc_zeroed(sizeof(edit_context)));
    *edit = {item, done, done_data, dd, 0};
    // No check function is given, so any text is accepted, even an empty one. The close hook is
    // set right after this call because the new box is then the top window; opening another window
    // in between would put the hook on the wrong one.
    ask_text_input(dd->win->term, new_free_list({edit}), "Edit", "Text", edit, nullptr, 40,
                   as_text(item)->text, 0, 0, nullptr, {{"OK", edit_accepted}, {"Cancel", nullptr}});
    // The box closes in any way through its close hook, which frees a refused item.
    static_cast<dialog_data *>(top_window(dd->win->term)->data)->dlg->close_hook = edit_closed;
}

void *default_text(void *) { return const_cast<char *>("new"); }

// Copies the text alone; the links and other header fields of the target stay as they are. The two
// items must differ, since the target's text is freed before the source's is read.
void copy_text_item(struct list_item *from, struct list_item *to)
{
    mem_free(as_text(to)->text);
    as_text(to)->text = dup_string(as_text(from)->text);
}

char *text_of_item(terminal *, struct list_item *item, int) { return dup_string(as_text(item)->text); }

// Walks the ring from the neighbour of item and tests item itself last. With head, A, B, C and a
// forward search from B, the order is C, head (passed over), A, B. Only the item's text is turned
// to upper case, so the search text must already be in upper case. Null when nothing matches.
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

// The callbacks depend on each other: new_item, copy_item and the edit box all store heap copies,
// which delete_item frees. A new callback that sets the text must do the same.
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
};

// Other keys do nothing. 'w' shows a failed write: no directory can be created under /proc, so
// this fails for root as well. Key '6' gives two buttons with the same first letter, so N alone is
// ambiguous.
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

// Start, redraw and resize all repaint everything, as paint_root works from the current width and
// height and keeps nothing from the last painting.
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

// The order matters: config_dir must be set before the configuration files are loaded, and all
// settings and history entries are ready before the terminal starts to serve events.
void start()
{
    init_language();
    set_default_dialog_colours();
    config_dir = find_config_dir("norfa", &first_run);
    load_config_files();
    // Six characters but 12 bytes in UTF-8, while the number box is opened with a size of 10: the
    // entry would fit by characters and does not by bytes.
    history_add(&numbers, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");   // 6 x e-acute
    history_add(&numbers, "12");
    history_add(&numbers, "3");
    history_add(&numbers, "345");
    history_add(&numbers, "350");
    history_add(&numbers, "77");
    first = serve_own_tty(root_handler);
}

}  // namespace demo

constexpr int UTF8 = 34;

// A text terminal on two pipes whose root window paints nothing; its screen buffer is
// what the tests read.
class PipeTerminal {
public:
    // The terminal gets the read end of in_ and the write end of out_; the test keeps the other
    // two. The specification is filled in before the terminal exists, under the same name that
    // start_record sends.
    PipeTerminal(int width, int height, int charset = 0, int braille = 0)
    {
        EXPECT_EQ(pipe(in_), 0);
        EXPECT_EQ(pipe(out_), 0);
        fcntl(out_[0], F_SETFL, O_NONBLOCK);
        spec_ = find_term_spec("dialog-test");
        spec_->charset = charset;
        spec_->braille = braille;
        term = new_text_terminal(in_[0], out_[1], [](window *, terminal_event *, int) {});
        // The start record is longer than one read, so the loop below feeds it in up to 8 rounds,
        // 512 bytes at most, and stops once the screen exists.
        send(start_record(width, height));
        // The terminal reads its stream 64 bytes at a time.
        for (int i = 0; i < 8 && !term->screen; i++) handle_terminal_input(term);
    }
    // The terminal goes first because it still refers to its specification, which free_term_specs
    // releases together with spec_.
    ~PipeTerminal()
    {
        destroy_terminal(term);
        close(in_[1]);
        close(out_[0]);
        free_term_specs();
    }
    // Only puts the bytes into the pipe. Nothing happens to them until handle_terminal_input runs,
    // as resize does after sending.
    void send(const std::string &bytes) { EXPECT_EQ(write(in_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Hands a key to the top window, as the terminal's input does.
    void key(int code, int modifiers = 0)
    {
        terminal_event event = {EVENT_KEY, code, modifiers, 0};
        // Looked up anew for each event, because the previous one may have opened or closed a
        // window.
        window *top = top_window(term);
        top->handler(top, &event, 0);
    }
    void keys(const char *text)
    {
        // Sends bytes, not characters: e-acute arrives as two keys, 0xC3 and 0xA9. Without the
        // cast, where char is signed, 0xC3 would become -61 instead of 195.
        for (const char *p = text; *p; p++) key(static_cast<unsigned char>(*p));
    }
    void mouse(int x, int y, int b)
    {
        terminal_event event = {EVENT_MOUSE, x, y, b};
        window *top = top_window(term);
        top->handler(top, &event, 0);
    }
    // Goes through the pipe, unlike key and mouse. The event is four ints, 16 bytes, so a single
    // read of 64 takes it whole if nothing else is waiting.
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
            // Frames are tested first: their codes are above 0x80, so a UTF-8 terminal would
            // otherwise turn the frame cell 0xCD into a letter. On such a terminal a row can have
            // more bytes than columns, so a position in the string is not always a column.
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
    // The cast is unchecked, so call it only while a dialog is the top window; the data of a menu
    // or the root window is something else.
    dialog_data *top_dialog() { return static_cast<dialog_data *>(top_window(term)->data); }
    int windows() { return list_size(term->windows); }

    terminal *term;

private:
    bool charset_is_utf8() { return term->spec->charset == UTF8; }
    static std::string start_record(int width, int height)
    {
        std::string out;
        for (int value : {int(EVENT_START), width, height, 0}) out.append(reinterpret_cast<const char *>(&value), 4);
        // Both strings are fixed-size fields padded with zero bytes. The replacement swaps 11
        // characters for 11, so the length stays START_TERM_SIZE.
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

// Shared by all tests of the program, so DialogTest::SetUp empties it. The entries stand in the
// order in which the buttons ran.
inline std::vector<std::string> pressed;
inline void record_yes(void *data) { pressed.push_back(std::string("yes ") + (data ? static_cast<const char *>(data) : "")); }
inline void record_no(void *) { pressed.push_back("no"); }
// Serves OK and Cancel alike: a null text is recorded as "cancel", an empty one as "text " with
// its blank.
inline void record_text(void *, char *text) { pressed.push_back(text ? std::string("text ") + text : "cancel"); }

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_language();
        pressed.clear();
    }
    // A PipeTerminal that is local to a test body is already destroyed when this runs, so no
    // window still uses what is freed here.
    void TearDown() override
    {
        free_translations();
        free_clipboard();
    }
};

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
    // Passes the bounds 1 and 999 but no check function, unlike the number box of the demo
    // program.
    void open(PipeTerminal &t, const char *initial = "")
    {
        ask_text_input(t.term, nullptr, "Number", "Label", nullptr, &history, 10, initial, 1, 999,
                       nullptr, {{"OK", record_text}, {"Cancel", record_text}});
    }
    // The text field is the first item of the input box, hence state 0. The box must be the top
    // window.
    std::string text(PipeTerminal &t) { return t.top_dialog()->states[0].buffer; }
    int cursor(PipeTerminal &t) { return t.top_dialog()->states[0].cursor; }

    // GoogleTest makes a new fixture object for each test, so every test starts with just the
    // three entries that SetUp adds.
    input_history history = INPUT_HISTORY_INIT(history);
};
