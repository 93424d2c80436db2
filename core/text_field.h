// core/text_field.h: the text and password fields of dialogs: the field editor with its
// clipboard keys, history browsing and completion, field drawing and the mouse.
#pragma once

#include "core/terminal.h"

struct dialog_data;
struct dialog_item_state;

// Copies the field's input history into the state, oldest first, the position at the
// head. free_field_history drops the copy.
void copy_field_history(dialog_item_state *state);
void free_field_history(dialog_item_state *state);
// Puts the entry at history_position into the buffer (the empty text at the head), cut
// to what the buffer holds; cursor at the end, no scroll.
void load_history_entry(dialog_data *dd, dialog_item_state *state);
// The field editor: 1 when it used the key (the field is redrawn), 0 when the dialog
// handles it.
int field_key(dialog_data *dd, dialog_item_state *state, terminal_event *event);
// Draws a field at its place, scrolled so that the cursor shows.
void display_field(dialog_data *dd, dialog_item_state *state, int selected);
// Moves the cursor to the character under column x of the field.
void field_mouse(dialog_data *dd, dialog_item_state *state, int x);
// Inserts the clipboard at the cursor when it fits.
void field_paste(dialog_data *dd, dialog_item_state *state);
// A completion's action (the one match, or the entry chosen from the menu of several):
// the text goes into the dialog's selected field, which is
// repainted with the whole dialog.
void completion_chosen(terminal *term, const char *text, window *dialog_window);
// The longest prefix of text that fits in size - 1 bytes, ending at a character
// boundary when utf8 is set: its length.
int fitting_prefix(const char *text, int size, int utf8);
