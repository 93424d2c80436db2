// core/message_box.h: the two ready-made dialogs: message boxes (a title, text and a
// row of buttons) and input dialogs (a label, one field and buttons).
#pragma once

#include <initializer_list>

#include "core/dialog.h"

// A message-box button: the label (NULL leaves the button out), its function or NULL,
// and its button_flags.
struct box_button {
    const char *label;
    box_button_fn function;
    int flags;
};
// An input-dialog button: the label and the function or NULL.
struct input_button {
    const char *label;
    input_button_fn function;
};

// Opens a box on top of term and returns at once. texts (text ids or plain strings)
// run together in order; flags holds the alignment and TEXT_MONOSPACE. The texts and
// user_data must live while the box is open; put heap texts into list. The box and
// list (created when NULL) are freed when it closes.
void message_box(terminal *term, release_list *list, const char *title, int flags,
                 std::initializer_list<const char *> texts, void *user_data,
                 std::initializer_list<box_button> buttons);
// A button of a message box: calls its function with the user data, closes the box.
int message_box_button_pressed(dialog_data *dd, dialog_item_state *state);

// Opens an input dialog: a field of max_length bytes with the NUL, holding initial
// (cut to fit) or nothing, with an optional history and check (minimum and maximum are
// its range). The first button confirms on Enter; with two or more the last cancels on
// Escape and the others confirm.
void ask_text_input(terminal *term, release_list *list, const char *title, const char *label,
                    void *user_data, input_history *history, int max_length,
                    const char *initial, int minimum, int maximum, dialog_item_fn check,
                    std::initializer_list<input_button> buttons);
// Checks the field; when accepted adds its text to the history, calls the button's
// function with it and closes the dialog: 0. 1 when refused (the dialog stays).
int input_dialog_confirm(dialog_data *dd, dialog_item_state *state);
// Calls the button's function with the user data and a NULL text; closes the dialog.
int input_dialog_cancel(dialog_data *dd, dialog_item_state *state);

void layout_message_box(dialog_data *dd);
void layout_input_dialog(dialog_data *dd);
