// core/text_field.cpp: the field editor of dialogs: editing keys, the clipboard,
// history browsing and completion, drawing (cells or pixels) and the mouse.
#include "core/text_field.h"

#include <cstring>

#include "core/dialog.h"
#include "core/input_history.h"
#include "core/kbd.h"
#include "core/menu.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"
#include "html/charsets.h"

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while a lead byte such as
// 0xC3 gives 0xC0 and an ASCII byte gives 0x00 or 0x40.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The byte offset of the character after the one at offset.
int next_offset(terminal *t, const char *buffer, int offset)
{
    // The offset stays put at the terminating NUL, so a step right or a delete at the end of the
    // text changes nothing. A loop over the text has to test for the end itself.
    if (!buffer[offset]) return offset;
    offset++;
    if (term_is_utf8(t))
        while (buffer[offset] && is_continuation(buffer[offset])) offset++;
    return offset;
}

// The mirror of next_offset: it backs up to a lead byte. In "aéb" (61 C3 A9 62) offset 3 goes to
// 1, not into the middle of the é at 2.
int previous_offset(terminal *t, const char *buffer, int offset)
{
    if (offset <= 0) return 0;
    offset--;
    if (term_is_utf8(t))
        while (offset > 0 && is_continuation(buffer[offset])) offset--;
    return offset;
}

// Characters between two offsets of the buffer.
int characters_between(terminal *t, const char *buffer, int from, int to)
{
    // The offset to must not lie beyond the NUL of the text: next_offset stops advancing there and
    // the loop would not end.
    int count = 0;
    for (int at = from; at < to; at = next_offset(t, buffer, at)) count++;
    return count;
}

// Replaces the whole text, cut to what the buffer holds, and puts the cursor behind it. Scrolling
// restarts at 0; the next display scrolls on until the cursor shows.
void set_field_text(dialog_data *dd, dialog_item_state *state, const char *text)
{
    int length = fitting_prefix(text, state->item->data_length, term_is_utf8(dd->win->term));
    memcpy(state->buffer, text, size_t(length));
    state->buffer[length] = 0;
    state->cursor = length;
    state->first_visible = 0;
}

// Inserts length bytes at the cursor when the text stays below the buffer size.
bool insert_bytes(dialog_item_state *state, const char *bytes, int length)
{
    int used = int(strlen(state->buffer));
    // data_length includes the NUL. With a size of 10 and 7 bytes used, 2 more fit and 3 are
    // refused. It is all or nothing, so a multibyte character is never inserted in part.
    if (used + length >= state->item->data_length) return false;
    char *at = state->buffer + state->cursor;
    // The tail moves before the new bytes are written over its old place; the extra 1 takes the
    // NUL along.
    memmove(at + length, at, size_t(used - state->cursor + 1));
    memcpy(at, bytes, size_t(length));
    state->cursor += length;
    return true;
}

// Closes the gap from..to, NUL included; from equal to to changes nothing. The cursor is not
// adjusted, so a caller that deletes in front of it must move it.
void delete_bytes(dialog_item_state *state, int from, int to)
{
    char *buffer = state->buffer;
    memmove(buffer + from, buffer + to, strlen(buffer + to) + 1);
}

void copy_to_clipboard(terminal *t, const char *text, int length)
{
    // The piece to copy may end in the middle of the buffer, so it needs a terminated string of
    // its own, which is freed here after the call.
    char *copy = copy_bytes_to_string(text, length);
    set_clipboard_text(t, copy);
    mem_free(copy);
}

void choose_completion(terminal *term, void *text, void *dialog_window)
{
    completion_chosen(term, static_cast<const char *>(text), static_cast<window *>(dialog_window));
}

// Ctrl-W: the entries that begin with the whole text; one fills the field, several
// open a menu of them, oldest first, the newest selected.
void complete_from_history(dialog_data *dd, dialog_item_state *state)
{
    size_t prefix = strlen(state->buffer);
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    int matches = 0;
    for (history_entry *entry : list_elements<history_entry>(state->history_copy)) {
        // An empty field has a prefix of 0 bytes, which every entry matches, so the whole history
        // is offered.
        if (strncmp(entry->text, state->buffer, prefix)) continue;
        // The item points at the text inside history_copy, not at a duplicate, so the copied
        // entries must outlive the menu.
        menu_add_item(&menu, entry->text, "", "", choose_completion, entry->text, 0, -1);
        matches++;
    }
    if (matches == 1) {
        // The pointer is taken out before the menu array is freed; the text it points at belongs
        // to the history copy and stays valid.
        const char *text = static_cast<const char *>(menu[0].data);
        menu_free(menu);
        completion_chosen(dd->win->term, text, dd->win);
    } else if (matches > 1) {
        open_menu_selected(dd->win->term, menu, dd->win, matches - 1);
    } else {
        menu_free(menu);
    }
}

// On a UTF-8 terminal the key is a code point and may take several bytes, 0xE9 becoming C3 A9. On
// others it is one byte, and codes from 256 up are dropped. A full buffer leaves the text as it
// was.
void insert_key(dialog_data *dd, dialog_item_state *state, int key)
{
    terminal *t = dd->win->term;
    if (term_is_utf8(t)) {
        const char *bytes = utf8_encode_char(key);
        insert_bytes(state, bytes, int(strlen(bytes)));
    } else if (key < 256) {
        char byte = char(key);
        insert_bytes(state, &byte, 1);
    }
}

// The keys that change the field or its cursor: false for those it leaves alone.
bool edit_field(dialog_data *dd, dialog_item_state *state, const terminal_event *event)
{
    terminal *t = dd->win->term;
    char *buffer = state->buffer;
    int length = int(strlen(buffer));
    int key = event->x;
    bool ctrl = event->y & KBD_CTRL;
    bool alt = event->y & KBD_ALT;
    // Adding 32 turns an ASCII capital into its small letter ('A' 65, 'a' 97), so either case
    // matches while Ctrl is down.
    auto ctrl_letter = [&](char letter) { return ctrl && (key == letter || key == letter + 32); };
    if (key == KEY_RIGHT) {
        state->cursor = next_offset(t, buffer, state->cursor);
    } else if (key == KEY_LEFT) {
        state->cursor = previous_offset(t, buffer, state->cursor);
    } else if (key == KEY_HOME || ctrl_letter('A')) {
        state->cursor = 0;
    } else if (key == KEY_END || ctrl_letter('E')) {
        state->cursor = length;
    } else if (ctrl_letter('U')) {
        // The clipboard copy comes first, since the deletion overwrites these bytes.
        copy_to_clipboard(t, buffer, state->cursor);
        delete_bytes(state, 0, state->cursor);
        state->cursor = 0;
    } else if (ctrl_letter('K')) {
        copy_to_clipboard(t, buffer + state->cursor, length - state->cursor);
        buffer[state->cursor] = 0;
    } else if (ctrl_letter('X')) {
        copy_to_clipboard(t, buffer, length);
        buffer[0] = 0;
        state->cursor = 0;
    } else if (key == KEY_BACKSPACE) {
        // At the start of the text from equals the cursor, and nothing is deleted.
        int from = previous_offset(t, buffer, state->cursor);
        delete_bytes(state, from, state->cursor);
        state->cursor = from;
    } else if (key == KEY_DELETE || ctrl_letter('D')) {
        delete_bytes(state, state->cursor, next_offset(t, buffer, state->cursor));
    } else if (ctrl_letter('W')) {
        complete_from_history(dd, state);
    } else if (key >= ' ' && !ctrl && !alt) {
        // Characters with Ctrl or Alt that no branch above took are not text: they give false, and
        // field_key then reports the key as unused.
        insert_key(dd, state, key);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The number of bytes of text that fit into size bytes with a NUL, without splitting a UTF-8
// character. For "aé" (3 bytes) and size 3 the cut starts at 2, inside the é, and moves back to 1,
// leaving "a".
int fitting_prefix(const char *text, int size, int utf8)
{
    int length = int(strlen(text));
    if (length < size) return length;
    int cut = size > 0 ? size - 1 : 0;
    if (utf8)
        while (cut > 0 && is_continuation(text[cut])) cut--;
    return cut;
}

// Each entry is put in front of the one before, so the copy runs in the opposite order to the
// history: A, B, C becomes C, B, A. The position starts at the list head, which stands for no
// entry. Without a history the list is empty but still valid for the browsing keys.
void copy_field_history(dialog_item_state *state)
{
    list_init(state->history_copy);
    state->history_position = &state->history_copy;
    input_history *history = state->item->history;
    if (!history) return;
    for (history_entry *entry : list_elements<history_entry>(history->items)) {
        size_t length = strlen(entry->text);
        // Link and text share one block, so a single mem_free releases an entry.
        auto *copy = static_cast<history_entry *>(
            alloc_block(array_size(1, sizeof(history_entry) + length)));
        memcpy(copy->text, entry->text, length + 1);
        list_add_first(state->history_copy, &copy->link);
    }
}

void free_field_history(dialog_item_state *state)
{
    for (history_entry *entry : list_elements<history_entry>(state->history_copy)) mem_free(entry);
    // The head becomes an empty list again, so neither browsing nor a second call can reach the
    // freed entries.
    list_init(state->history_copy);
    state->history_position = &state->history_copy;
}

void load_history_entry(dialog_data *dd, dialog_item_state *state)
{
    // The list head has no entry around it and must not be converted to one; it loads an empty
    // field.
    const char *text = state->history_position == &state->history_copy
                           ? ""
                           : list_item<history_entry>(state->history_position)->text;
    set_field_text(dd, state, text);
}

// Returns 1 when the key was used and 0 when it is left to the caller. Browsing replaces what was
// typed without keeping it.
int field_key(dialog_data *dd, dialog_item_state *state, terminal_event *event)
{
    int key = event->x;
    list_link *head = &state->history_copy;
    if (key == KEY_UP) {
        // From the head the first Up goes to the last entry of the copy. A prev equal to the head
        // means that the first entry is reached or the list is empty.
        if (state->history_position->prev == head) return 0;
        state->history_position = state->history_position->prev;
        load_history_entry(dd, state);
    } else if (key == KEY_DOWN) {
        if (state->history_position == head) return 0;
        // Down from the last entry arrives at the head, which clears the field; another Down is
        // then refused.
        state->history_position = state->history_position->next;
        load_history_entry(dd, state);
    } else if ((key == KEY_INSERT && (event->y & KBD_CTRL)) ||
               ((key == 'Z' || key == 'z') && (event->y & KBD_CTRL))) {
        // Copying changes neither text nor cursor, so this returns without a redraw.
        copy_to_clipboard(dd->win->term, state->buffer, int(strlen(state->buffer)));
        return 1;
    } else if ((key == KEY_INSERT && (event->y & KBD_SHIFT)) ||
               ((key == 'V' || key == 'v') && (event->y & KBD_CTRL))) {
        field_paste(dd, state);
        return 1;
    } else if (key == KEY_INSERT || !edit_field(dd, state, event)) {
        return 0;
    }
    redraw_dialog_item(dd, state, 1);
    return 1;
}

namespace {

// The shown form of length bytes of a field's text: the bytes, or a "*" a character.
char *shown_part(terminal *t, const dialog_item_state *state, const char *from, int length)
{
    if (state->item->type != ITEM_PASSWORD_FIELD) return copy_bytes_to_string(from, length);
    // Stars are counted by character, so a two-byte é shows as one. Either way the result is a new
    // string that the caller frees.
    int stars = characters_between(t, from, 0, length);
    char *text = static_cast<char *>(alloc_block(stars + 1));
    memset(text, '*', size_t(stars));
    text[stars] = 0;
    return text;
}

// Head, cursor character and tail, scrolled so that the cursor's character shows whole.
void display_graphics_field(dialog_data *dd, dialog_item_state *state, int selected)
{
    terminal *t = dd->win->term;
    graphics_device *dev = t->device;
    const char *buffer = state->buffer;
    int length = int(strlen(buffer));
    int cursor_end = next_offset(t, buffer, state->cursor);
    char *head = shown_part(t, state, buffer, state->cursor);
    // At the end of the text a space stands in, giving the cursor something with a width to be
    // drawn on.
    char *at_cursor = state->cursor < length
                          ? shown_part(t, state, buffer + state->cursor, cursor_end - state->cursor)
                          : dup_string(" ");
    char *tail = shown_part(t, state, buffer + cursor_end, length - cursor_end);
    int before = text_width(field_style, head), cursor_width = text_width(field_style, at_cursor);
    int x = state->x, y = state->y, width = state->width;
    // On a graphics terminal first_visible is a scroll distance in pixels; on a text terminal it
    // is a byte offset.
    int &shift = state->first_visible;
    // Scrolls just far enough for the cursor character to end at the right edge: width 100, 120
    // pixels before it and 8 for itself give a shift of 28.
    if (shift + width < before + cursor_width) shift = before + cursor_width - width;
    // When the cursor lies left of the visible part, or is wider than the field, its left edge
    // goes to the field's left edge.
    if (shift > before) shift = before;
    if (shift < 0) shift = 0;
    if (dd->unfilled) rect_set_subtract(&dd->unfilled, {x, x + width, y, y + menu_font_size});
    rect saved;
    restrict_clip_area(dev, &saved, x, y, x + width, y + menu_font_size);
    // The head starts left of the field by the scroll distance and the clip hides the excess. Each
    // draw_text moves end on to where the next piece begins.
    int end = x - shift;
    draw_text(current_driver, dev, end, y, field_style, head, &end);
    draw_text(current_driver, dev, end, y, selected ? field_style_cursor : field_style, at_cursor, &end);
    draw_text(current_driver, dev, end, y, field_style, tail, &end);
    if (end < x + width) current_driver->fill_area(dev, end, y, x + width, y + menu_font_size, dialog_fg_pixel);
    current_driver->set_clip_area(dev, &saved);
    mem_free(head);
    mem_free(at_cursor);
    mem_free(tail);
    // Moving the anchor can repaint the window above, so it waits until the full clip is back.
    if (selected) set_window_position(dd->win, x, y);
}

}  // namespace

void display_field(dialog_data *dd, dialog_item_state *state, int selected)
{
    terminal *t = dd->win->term;
    if (term_is_graphics(t)) {
        display_graphics_field(dd, state, selected);
        return;
    }
    unsigned char attribute = term_is_braille(t) ? DIALOG_SELECTED_ATTR : DIALOG_FIELD_ATTR;
    const char *buffer = state->buffer;
    int width = state->width;
    screen_fill(t, state->x, state->y, width, 1, ' ', attribute);
    if (state->first_visible > state->cursor) state->first_visible = state->cursor;
    // Without this case the loop below would never end: for a width of 0 it compares against -1,
    // which every count exceeds.
    if (width <= 0) {
        state->first_visible = state->cursor;
    } else {
        // At most width - 1 characters stay before the cursor, leaving it a cell. With width 10
        // and the cursor after 15 characters, the first 6 scroll off and the cursor lands in the
        // last column.
        while (characters_between(t, buffer, state->first_visible, state->cursor) > width - 1)
            state->first_visible = next_offset(t, buffer, state->first_visible);
    }
    const char *shown = buffer + state->first_visible;
    if (state->item->type == ITEM_PASSWORD_FIELD) {
        int stars = term_char_count(t, shown);
        for (int i = 0; i < stars && i < width; i++)
            screen_put_cell(t, state->x + i, state->y, '*', attribute);
    } else {
        screen_print_text(t, state->x, state->y, width, shown, attribute);
    }
    if (!selected) return;
    int column = state->x + characters_between(t, buffer, state->first_visible, state->cursor);
    set_cursor_pos(t, column, state->y, t->width - 1, t->height - 1);
    set_window_position(dd->win, state->x, state->y);
}

// Places the cursor by the clicked x, in pixels or columns; a click beyond the text puts it at the
// end. It does not redraw, which is up to the caller.
void field_mouse(dialog_data *dd, dialog_item_state *state, int x)
{
    terminal *t = dd->win->term;
    const char *buffer = state->buffer;
    if (term_is_graphics(t)) {
        // The unscrolled start of the text, which may lie left of the field. For a field at 10
        // with characters 8 wide, a click at 20 passes the first (ends at 18) and stops in the
        // second (ends at 26), so the cursor goes between them.
        int right = state->x - state->first_visible;
        int at = 0;
        bool stars = state->item->type == ITEM_PASSWORD_FIELD;
        while (buffer[at]) {
            const char *p = buffer + at;
            int character = utf8_get_char(&p);
            // A password is measured by its stars, because those are what is on the screen.
            right += char_width(field_style, stars ? '*' : character);
            if (right > x) break;
            at = next_offset(t, buffer, at);
        }
        state->cursor = at;
        return;
    }
    int at = state->first_visible;
    // One character counts as one column, as in display_field. A click at or left of the field's
    // first column gives the first visible character.
    for (int column = state->x; column < x && buffer[at]; column++)
        at = next_offset(t, buffer, at);
    state->cursor = at;
}

void field_paste(dialog_data *dd, dialog_item_state *state)
{
    char *text = get_clipboard_text();
    if (!text) return;
    // A clipboard text too long for the remaining room is not inserted at all, not even in part.
    insert_bytes(state, text, int(strlen(text)));
    mem_free(text);
    redraw_dialog_item(dd, state, 1);
}

// Fills the selected field, which copies text, so the string need only live for this call. The
// window's data must be a dialog_data. The redraw event goes straight to the dialog's own handler.
void completion_chosen(terminal *term, const char *text, window *dialog_window)
{
    auto *dd = static_cast<dialog_data *>(dialog_window->data);
    set_field_text(dd, &dd->states[dd->selected], text);
    terminal_event redraw = {EVENT_REDRAW, term->width, term->height, 0};
    dialog_window->handler(dialog_window, &redraw, 0);
}
