// core/menu.h: pull-down menus and the menu bar: static and built menus, their windows,
// keys, mouse and drawing on text and graphics terminals.
#pragma once

#include "core/terminal.h"

// Called when an entry is chosen, with the entry's data and the menu's data.
using menu_action_fn = void (*)(terminal *term, void *data, void *menu_data);

// One entry; a menu is an array ended by an entry whose text is NULL.
struct menu_item {
    const char *text;        // a text id or a string; "" with SEPARATOR_HOTKEY: a separator
    const char *right_text;  // shown at the right edge; "" for none
    const char *hotkey;      // the upper-case letters that choose it, or SEPARATOR_HOTKEY
    menu_action_fn action;
    void *data;
    int submenu;             // the action opens another menu: the open menus stay
    int free_mode;           // read from the first entry: what closing the menu frees
};

// Free modes: any non-zero mode frees the array, these bits also the texts.
enum menu_free_mode {
    MENU_FREE_NOTHING = 0,
    MENU_FREE_ARRAY = 1,
    MENU_FREE_TEXT = 2,
    MENU_FREE_RIGHT_TEXT = 4,
};

// The hotkey of an entry that cannot be chosen: an address that is no text and no id,
// never handed to ui_text.
extern const char separator_hotkey_mark;
inline const char *const SEPARATOR_HOTKEY = &separator_hotkey_mark;

// An open pull-down, the data of its window.
struct menu_window_data {
    int selected;   // -1 when nothing can be selected
    int top;        // the first entry shown
    int rows;       // entries shown
    int wanted_x;   // the position the window below announced at the last layout
    int wanted_y;
    int x;
    int y;
    int width;
    int height;
    int count;
    void *data;     // handed to the actions
    window *win;
    menu_item *items;
    // Graphics: each entry's text split at its hotkey letter (head, letter, tail; new
    // strings, count of each), and the box of the selected entry.
    char **label_head;
    char **label_hotkey;
    char **label_tail;
    rect selected_area;
};

// The open menu bar, the data of its window.
struct menu_bar_data {
    int selected;
    int selected_x;   // the first column of the selected entry
    int count;
    void *data;
    window *win;
    menu_item *items;
    rect selected_area;   // graphics: the box of the selected entry
};

// Graphics: the top and selection of the pull-down before a move, -1 when no move is
// pending; a repaint that finds top unchanged redraws only these two entries.
extern int menu_prev_top;
extern int menu_prev_selected;

// A built menu holding only its terminator, with that free mode; freed when the menu
// that shows it closes (or with menu_free when it is never shown).
menu_item *menu_new(int free_mode);
// Appends an entry; position is -1 or the number of entries, anything else is an
// internal error. The menu may move.
void menu_add_item(menu_item **menu, const char *text, const char *right_text,
                   const char *hotkey, menu_action_fn action, void *data, int submenu,
                   int position);
// Frees a built menu by its free mode; a static one (mode 0) is left alone.
void menu_free(menu_item *menu);

// Pushes a pull-down at the position the window below announces, entry index selected
// (or the next selectable one).
void open_menu(terminal *term, menu_item *menu, void *data);
void open_menu_selected(terminal *term, menu_item *menu, void *data, int index);
// Pushes the bar on row 0 with entry index selected (0 for -1); with an index it opens
// that entry's menu at once.
void open_menu_bar(terminal *term, menu_item *menu, void *data, int index);
// Choose the selected entry: the open menus go first unless it is a submenu entry.
void select_menu_item(terminal *term, menu_window_data *menu);
void select_menu_bar_item(terminal *term, menu_bar_data *bar);
// Moves the selection by step (-1, 0, 1) to a selectable entry and scrolls.
void menu_move_selection(menu_window_data *menu, int step);
void menu_window_handler(window *win, terminal_event *event, int forward);
void menu_bar_window_handler(window *win, terminal_event *event, int forward);
