// core/list_manager.h: the list manager: one dialog window per user-managed list (flat
// or a tree of folders) that shows, opens, marks, searches, adds, edits, deletes and
// moves the owner's items through the operations of the list's descriptor.
#pragma once

#include "core/list.h"

struct dialog_data;
struct input_history;
struct terminal;

enum list_item_flags { LIST_FOLDER = 1, LIST_OPEN = 2, LIST_SELECTED = 4 };

// The header of every managed item; the owner's fields follow. The whole list, in
// display order, is one circular list whose head is an item of depth -1. The name is
// also the list_link cast of core/list.h, so the record is written `struct list_item`.
struct list_item {
    list_link link;
    int flags;
    int depth;            // 0 at the top level, one more per folder
    struct list_item *parent;    // the containing folder, the head at the top level
};

enum list_kind { LIST_FLAT = 0, LIST_TREE = 1 };

struct list_descriptor;
// Called by the owner's edit dialog on OK.
using list_done_fn = void (*)(dialog_data *dd, void *done_data, struct list_item *item,
                              list_descriptor *descriptor);

struct list_descriptor {
    int kind;
    struct list_item *list;   // the head
    // A new unlinked item (its links pointing at itself), or NULL.
    struct list_item *(*new_item)(void *default_content);
    // Opens the owner's edit dialog over dd's terminal; OK calls done, any other close
    // frees the item.
    void (*edit_item)(dialog_data *dd, struct list_item *item, list_done_fn done, void *done_data,
                      int is_new);
    // The default content for Add (may be NULL).
    void *(*default_item)(void *session_data);
    // Unlinks the item and frees it.
    void (*delete_item)(struct list_item *item);
    void (*copy_item)(struct list_item *source, struct list_item *destination);
    // A new string to show for the item in the terminal's charset (flag 1 in the list).
    char *(*item_text)(terminal *term, struct list_item *item, int flag);
    // The next item from item in the direction, wrapping and ending with item itself,
    // whose text contains the upper-cased UTF-8 text; NULL when none.
    struct list_item *(*match_item)(struct list_item *item, const char *text, int direction);
    input_history *search_history;
    int text_codepage;
    int width;    // the list area in characters
    int height;   // and lines
    const char *item_name;
    const char *already_open_text;
    const char *window_title;
    const char *delete_title;
    const char *button_label;                                   // the extra button
    void (*button_function)(void *session_data, struct list_item *item);   // or NULL
    // The manager's state, kept between openings; a descriptor starts with these.
    struct list_item *current = nullptr;
    struct list_item *top = nullptr;
    int cursor_row = 0;
    int is_open = 0;
    int modified = 0;
    dialog_data *dialog = nullptr;
    char *search_text = nullptr;
    int search_direction = 1;
};

// Opens the list's window with the cursor where it was left (on initial the first
// time): 0. When it is open already, an "Info" box instead: 1.
int open_list_window(list_descriptor *descriptor, struct list_item *initial, terminal *term,
                     void *session_data);
// Cursor and top back to the head (after the list was reloaded).
void list_window_reset(list_descriptor *descriptor);
void list_window_closed(dialog_data *dd);
void layout_list_window(dialog_data *dd);
int list_event_hook(dialog_data *dd, struct terminal_event *event, int forward);
// One tree element of five cells at x, y: 0 a line down, 1 a branch, 2 a closed and 3 an
// open folder; marked shows "*" in the last cell. Its width.
int draw_bfu_element(terminal *term, int x, int y, unsigned char attribute, int background,
                     int foreground, int type, int marked);
// A paint function (paint_window) that scrolls the open list by one row; context is the
// list's scroll record with direction 1 (down) or -1, anything else an internal error.
// Graphics moves the pixels and redraws what the move uncovered, then the scroll bar;
// text redraws the list.
void scroll_list(terminal *term, void *context);

// Tree walks: the item after item's subtree (possibly the head); the next and previous
// items shown (the head when none follows; a previous item inside closed folders gives
// the outermost of them).
struct list_item *list_subtree_end(struct list_item *item);
struct list_item *list_next_visible(list_descriptor *descriptor, struct list_item *item);
struct list_item *list_prev_visible(list_descriptor *descriptor, struct list_item *item);
