// browse/list_edit.h: the edit dialog that the managed lists (bookmarks, blocked images,
// associations, extensions) open for Add and Edit: labelled text fields, then
// checkboxes, then OK and Cancel, with the texts converted between the list's
// character set and the terminal's.
#pragma once

#include "core/list_manager.h"

struct terminal;

constexpr int LIST_EDIT_FIELD_SIZE = 1024;
constexpr int LIST_EDIT_MAX_FIELDS = 3;
constexpr int LIST_EDIT_MAX_CHECKBOXES = 6;

struct list_edit;
// Stores the accepted dialog into edit->item.
using list_edit_store_fn = void (*)(list_edit *edit);

// What one list's dialog looks like: the labels (fields first, then checkboxes), the
// character set the list keeps its texts in, and how an unaccepted item is freed.
struct list_edit_form {
    int field_count;
    int checkbox_count;
    const char *const *labels;
    int text_codepage;
    void (*delete_item)(struct list_item *item);
    list_edit_store_fn store;
};

// A running edit dialog; the field buffers hold the terminal's character set.
struct list_edit {
    struct list_item *item;
    list_done_fn done;
    void *done_data;
    dialog_data *list_window;
    const list_edit_form *form;
    terminal *term;
    int accepted;
    int checks[LIST_EDIT_MAX_CHECKBOXES];
    char fields[LIST_EDIT_MAX_FIELDS][LIST_EDIT_FIELD_SIZE];
};

// Opens the dialog over the list window. texts (field_count of them, in the form's
// character set, NULL for empty) and checks (checkbox_count ints, or NULL) fill it. OK
// refuses blank fields, then stores and calls done; the item then belongs to the list.
// Any other close frees the item with the form's delete_item.
void open_list_edit_dialog(dialog_data *list_window, struct list_item *item, list_done_fn done,
                           void *done_data, const char *title, const list_edit_form *form,
                           const char *const *texts, const int *checks);
// Field i converted from the terminal's character set to the form's, control
// characters as blanks: a new string.
char *list_edit_field(const list_edit *edit, int i);

// Text of the list's character set shown on the terminal: a new string, control
// characters as blanks.
char *list_text_for_terminal(terminal *term, const char *text, int text_codepage);
// Bytes below 32 become blanks, in place.
void controls_to_blanks(char *text);
// An unlinked item's links point at itself; a linked one leaves its list.
void list_item_unlink(struct list_item *item);
// The type of "Unsupported dialog title.\n": titles[is_new] for 0 and 1, else the
// internal error.
const char *list_edit_title(const char *const titles[2], int is_new);

// From item's neighbour in the direction (1 or -1) around the list, skipping head and
// ending with item itself, the first item for which matches(item, text) holds; NULL
// when none.
struct list_item *list_find_from(struct list_item *item, struct list_item *head, const char *text,
                                 int direction, bool (*matches)(struct list_item *, const char *));
