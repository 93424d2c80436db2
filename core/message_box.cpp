// core/message_box.cpp: message boxes and input dialogs, each built in one block and
// opened as a dialog that frees itself when it closes.
#include "core/message_box.h"

#include <algorithm>
#include <cstring>

#include "core/input_history.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/text_field.h"

// Builds two kinds of dialog, a text box with buttons and a one-field prompt, and opens each with
// its own layout function. One block holds the dialog, its items and a tail with the text pointers
// or the edit buffer, so putting the dialog on the release list covers them all. A button's item
// keeps the caller's function; the shared press handlers fetch it from there, call it if set and
// then close. Layout makes the same calls twice, first with a null terminal to measure, then with
// the real one to draw.
void message_box(terminal *term, release_list *list, const char *title, int flags,
                 std::initializer_list<const char *> texts, void *user_data,
                 std::initializer_list<box_button> buttons)
{
    int button_count = 0;
    // Counts labelled buttons only, because the count sizes the block and must equal the items
    // filled below: labels "OK", NULL, "Cancel" give 2.
    for (const box_button &b : buttons)
        if (b.label) button_count++;
    // One slot more than there are texts, for the nullptr that stops the loop in
    // layout_message_box.
    int text_slots = checked_array_size(texts.size() + 1LL, sizeof(const char *), __FILE__, __LINE__);
    void *rest;
    dialog *dlg = new_dialog_block(button_count, text_slots, &rest);
    dialog_item *items = dlg->items;
    auto *text_array = static_cast<const char **>(rest);
    int n = 0;
    for (const char *text : texts) text_array[n++] = text;
    text_array[n] = nullptr;
    dlg->title = title;
    dlg->layout = layout_message_box;
    dlg->layout_data = text_array;
    dlg->user_data = user_data;
    dlg->flags = flags;
    n = 0;
    for (const box_button &b : buttons) {
        if (!b.label) continue;
        set_button_item(&items[n], b.label, b.flags, message_box_button_pressed);
        items[n++].button_function.box = b.function;
    }
    free_list_add(&list, {dlg});
    open_dialog(term, dlg, list);
}

int message_box_button_pressed(dialog_data *dd, dialog_item_state *state)
{
    // Runs before close_dialog, since user_data may be on the list that closing frees.
    if (box_button_fn function = state->item->button_function.box) function(dd->dlg->user_data);
    close_dialog(dd);
    return 0;
}

void ask_text_input(terminal *term, release_list *list, const char *title, const char *label,
                    void *user_data, input_history *history, int max_length,
                    const char *initial, int minimum, int maximum, dialog_item_fn check,
                    std::initializer_list<input_button> buttons)
{
    // The buffer always has room for the NUL.
    if (max_length < 1) max_length = 1;
    int button_count = int(buttons.size());
    void *rest;
    dialog *dlg = new_dialog_block(1 + button_count, max_length, &rest);
    dialog_item *items = dlg->items;
    auto *buffer = static_cast<char *>(rest);
    if (initial) {
        // The length must stay below max_length, as the NUL goes to buffer[length].
        int length = fitting_prefix(initial, max_length, term_is_utf8(term));
        memcpy(buffer, initial, size_t(length));
        buffer[length] = 0;
    }
    dlg->title = title;
    dlg->layout = layout_input_dialog;
    dlg->layout_data = label;
    dlg->user_data = user_data;
    items[0].type = ITEM_TEXT_FIELD;
    // The group fields carry the accepted range here, where the check handler can read it from the
    // item.
    items[0].group_id = minimum;
    items[0].group_value = maximum;
    items[0].handler = check;
    items[0].history = history;
    items[0].data_length = max_length;
    items[0].data = buffer;
    int n = 1;
    for (const input_button &b : buttons) {
        // n starts at 1 because item 0 is the field. With three buttons, n = 1 takes Enter, n = 2
        // confirms without a key and n = 3 cancels; a lone button has n == button_count but still
        // confirms.
        bool cancels = button_count >= 2 && n == button_count;
        set_button_item(&items[n], b.label, n == 1 ? BUTTON_ENTER : cancels ? BUTTON_ESC : 0,
                        cancels ? input_dialog_cancel : input_dialog_confirm);
        items[n++].button_function.input = b.function;
    }
    free_list_add(&list, {dlg});
    open_dialog(term, dlg, list);
}

int input_dialog_confirm(dialog_data *dd, dialog_item_state *state)
{
    if (check_dialog_fields(dd)) return 1;
    dialog_item_state *field = &dd->states[0];
    history_add(field->item->history, field->buffer);
    if (input_button_fn function = state->item->button_function.input)
        function(dd->dlg->user_data, field->buffer);
    return confirm_dialog(dd);
}

// Skips the field check, so a bad entry can't block leaving. The NULL text lets the function tell
// a cancel from a confirmed empty field.
int input_dialog_cancel(dialog_data *dd, dialog_item_state *state)
{
    if (input_button_fn function = state->item->button_function.input)
        function(dd->dlg->user_data, nullptr);
    close_dialog(dd);
    return 0;
}

// The joined text is rebuilt on every layout in the terminal's language and freed at the end.
void layout_message_box(dialog_data *dd)
{
    terminal *t = dd->win->term;
    int flags = dd->dlg->flags;
    char *text = dup_string("");
    for (auto texts = static_cast<const char *const *>(dd->dlg->layout_data); *texts; texts++)
        heap_str_append(&text, ui_text(*texts, t));
    unsigned char attribute = term_is_braille(t) ? DIALOG_FIELD_ATTR : DIALOG_ATTR;
    int min = 0, max = 0;
    text_min_width(t, text, &min, flags);
    text_max_width(t, text, &max, flags);
    buttons_min_width(t, dd->states, dd->item_count, &min);
    buttons_max_width(t, dd->states, dd->item_count, &max);
    int w = dialog_layout_width(t, min, max, 1);
    int y = 0, measured = 0;
    int line = dialog_line(t);
    layout_text_lines(dd, nullptr, text, 0, &y, w, &measured, attribute, flags);
    y += line;
    layout_button_row(dd, nullptr, dd->states, dd->item_count, 0, &y, w, &measured, ALIGN_CENTER);
    // Needs the width and height from the measuring pass; dd->x and the content top are read only
    // after it.
    frame_measured_dialog(dd, measured, y);
    y = dialog_content_top(dd);
    int x = dd->x + dialog_text_left(t);
    layout_text_lines(dd, t, text, x, &y, measured, nullptr, attribute, flags);
    y += line;
    layout_button_row(dd, t, dd->states, dd->item_count, x, &y, measured, nullptr, ALIGN_CENTER);
    mem_free(text);
}

void layout_input_dialog(dialog_data *dd)
{
    terminal *t = dd->win->term;
    bool braille = term_is_braille(t);
    auto label = static_cast<const char *>(dd->dlg->layout_data);
    dialog_item_state *field = &dd->states[0];
    dialog_item_state *buttons = dd->states + 1;
    int button_count = dd->item_count - 1;
    unsigned char attribute = braille ? DIALOG_FIELD_ATTR : DIALOG_ATTR;
    int min = 0, max = 0;
    text_max_width(t, label, &max, 0);
    buttons_max_width(t, buttons, button_count, &max);
    // The field would like to show its whole buffer, so its byte size competes with the label and
    // button widths.
    max = std::max(max, field->item->data_length);
    text_min_width(t, label, &min, 0);
    buttons_min_width(t, buttons, button_count, &min);
    // Caps the width at nine tenths of the terminal less the frame: 80 columns give 72 minus the
    // extra width. The minimum is applied afterwards and wins over the cap.
    int w = std::min(max, t->width * 9 / 10 - dialog_extra_width(t));
    w = std::max(w, min);
    int line = dialog_line(t);
    int y = braille ? 0 : -line;
    // Starts at w rather than 0, so short labels and buttons don't shrink the field's dialog.
    int measured = w;
    layout_labelled_field(dd, nullptr, label, field, 0, &y, w, &measured, attribute, 0);
    y += line;
    layout_button_row(dd, nullptr, buttons, button_count, 0, &y, w, &measured, ALIGN_CENTER);
    frame_measured_dialog(dd, measured, y);
    y = dd->y + dialog_title_space(t) + (braille ? 1 : 0);
    int x = dd->x + dialog_text_left(t);
    layout_labelled_field(dd, t, label, field, x, &y, measured, nullptr, attribute, 0);
    y += line;
    layout_button_row(dd, t, buttons, button_count, x, &y, measured, nullptr, ALIGN_CENTER);
}
