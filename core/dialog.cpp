// core/dialog.cpp: running dialogs, their items, keys, mouse and layouts on text and
// graphics terminals, the dialog text styles, release lists and the field checks.
#include "core/dialog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/text_field.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "html/charsets.h"

// Runs dialogs as windows on text, braille and graphics terminals. open_dialog wraps the caller's
// items in a dialog_data and pushes a window, whose handler then receives the start, paint, key,
// mouse and close events. A full paint runs the dialog's layout function, which measures, draws
// the frame and places the items, and then draws the items themselves. Edits stay in a buffer for
// each item until confirm_dialog has checked them and copied them back. On graphics terminals the
// styles of init_menu_styles must exist first, and a paint tracks the area still uncovered so that
// it can be filled last.
text_style *menu_style_reversed;
text_style *button_style_selected;
text_style *dialog_style;
text_style *dialog_style_underlined;
text_style *dialog_style_mono;
text_style *field_style;
text_style *field_style_cursor;
int field_char_width;
int dialog_bg_pixel;
int dialog_fg_pixel;

namespace {

// group_id has a different use in each item type: a nonzero value makes a checkbox a radio button
// of that group, a button keeps its BUTTON_ flags there, and the number checks read it as the
// lower limit of a field.
bool is_radio(const dialog_item *item) { return item->type == ITEM_CHECKBOX && item->group_id; }
bool is_field(const dialog_item *item)
{
    return item->type == ITEM_TEXT_FIELD || item->type == ITEM_PASSWORD_FIELD;
}

// A checkbox keeps its value as an int in the buffer, so its data_length must cover a whole int.
int *item_int(dialog_item_state *state) { return reinterpret_cast<int *>(state->buffer); }

// Braille terminals show text and items in two different attributes; on other text terminals both
// are DIALOG_ATTR.
unsigned char text_attribute(terminal *t) { return term_is_braille(t) ? DIALOG_FIELD_ATTR : DIALOG_ATTR; }
unsigned char item_attribute(terminal *t)
{
    return term_is_braille(t) ? DIALOG_SELECTED_ATTR : DIALOG_ATTR;
}

// Pixels of the text from from up to to (or its NUL).
int pixels_between(const text_style *style, const char *from, const char *to)
{
    // A character that starts before to is counted whole, even when its bytes run past to.
    int width = 0;
    while (from < to && *from) width += char_width(style, utf8_get_char(&from));
    return width;
}

// The label's width in cells or pixels.
int label_width(terminal *t, const char *text)
{
    // Labels are measured in menu_style_reversed but may be drawn in another style. This works
    // because init_menu_styles gives the dialog and button styles the same font and size.
    if (term_is_graphics(t)) return text_width(menu_style_reversed, ui_text(text, t));
    return term_char_count(t, ui_text(text, t));
}
int button_width(terminal *t, dialog_item_state *state)
{
    // The frame is "[ " and " ]", so in text mode the label "OK" makes a button of 2 + 4 = 6
    // cells.
    int frame = term_is_graphics(t) ? text_width(menu_style_reversed, "[  ]") : 4;
    return label_width(t, state->item->text) + frame;
}
// The space between two buttons of a row, and between two items of a group.
int button_gap(terminal *t) { return term_is_graphics(t) ? 16 : 2; }
int item_gap(terminal *t) { return term_is_graphics(t) ? 16 : 1; }
// The space between a label and the field or button after it.
int label_gap(terminal *t) { return term_is_graphics(t) ? 8 : 1; }
// The width of a checkbox, and where its label starts from the checkbox's left edge.
int checkbox_width(terminal *t) { return term_is_graphics(t) ? text_width(dialog_style, "[X]") : 3; }
int checkbox_label_offset(terminal *t) { return term_is_graphics(t) ? checkbox_width(t) + 8 : 4; }
// Cells or pixels of a field of that many characters.
int field_width(terminal *t, int characters)
{
    return term_is_graphics(t) ? characters * field_char_width : characters;
}

// The first character of a text of the terminal's charset, upper-cased.
int first_character_upper(terminal *t, const char *text)
{
    int character;
    if (term_is_utf8(t)) {
        const char *p = text;
        character = utf8_get_char(&p);
    } else {
        // The cast keeps a byte of 128 or more from becoming negative where char is signed.
        character = static_cast<unsigned char>(*text);
    }
    return codepage_char_to_upper(character, t->spec->charset);
}

// Draws count characters of text from x, one a cell.
void put_characters(terminal *t, int x, int y, const char *text, int count,
                    unsigned char attribute)
{
    screen_print_text(t, x, y, count, text, attribute);
}

// Advances p over one character.
const char *next_character(terminal *t, const char *p)
{
    // Callers test for the NUL before they call; at the NUL this would step past the end of the
    // text.
    if (!term_is_utf8(t)) return p + 1;
    const char *q = p;
    if (!utf8_get_char(&q)) return p + 1;   // a malformed byte counts as one
    return q;
}

// Carries the arguments of display_dlg_item through the one data pointer of paint_window. The
// record lives on the stack of redraw_dialog_item, so it is valid only during that call.
struct item_paint {
    dialog_data *dd;
    dialog_item_state *state;
    int selected;
};

void paint_item(terminal *, void *data)
{
    auto *p = static_cast<item_paint *>(data);
    display_dlg_item(p->dd, p->state, p->selected);
}

// Draws the items where they already stand, without a new layout. check_dialog_fields uses it to
// show that the focus has moved.
void paint_items(terminal *t, void *data) { draw_dialog_items(t, static_cast<dialog_data *>(data)); }

// A message box (or another layout that a braille terminal reads line by line).
bool reads_text_lines(dialog_data *dd)
{
    dialog_layout_fn layout = dd->dlg->layout;
    // The item count matters because the callers take states[0].y as the place where the text
    // ends, which means nothing without an item.
    return term_is_braille(dd->win->term) &&
           (layout == layout_message_box || (line_read_layout && layout == line_read_layout)) &&
           dd->item_count > 0;
}

// Restores the clip of the paint and fills what the layout and the items left.
void fill_unfilled(terminal *t, dialog_data *dd)
{
    // draw_graphics_frame narrowed the clip to the inner area and kept the old one in saved_clip;
    // this ends that narrowing.
    current_driver->set_clip_area(t->device, &dd->saved_clip);
    rect_set *left = dd->unfilled;
    // A null unfilled also marks that no paint is running: from here on an item drawn alone sets
    // its own clip and stops recording what it covers.
    dd->unfilled = nullptr;
    if (!left) return;
    for (int i = 0; i < left->capacity; i++) {
        const rect &r = left->slots[i];
        if (rect_is_nonempty(r))
            current_driver->fill_area(t->device, r.x1, r.y1, r.x2, r.y2, dialog_bg_pixel);
    }
    mem_free(left);
}

// The order is fixed. The layout gives the items their positions, so it comes before they are
// drawn. On graphics its frame also starts the clip and the set of uncovered rectangles, which
// fill_unfilled can finish only after every item has taken its share.
void paint_dialog(terminal *t, void *data)
{
    auto *dd = static_cast<dialog_data *>(data);
    dd->dlg->layout(dd);
    draw_dialog_items(t, dd);
    // Puts the cursor on the text line being read. With the dialog at -6, -1, as center_dialog
    // places it on braille, text_scroll 0 is column 0 of row 2. Once text_scroll reaches
    // states[0].y - 3 the cursor stays where the selected item put it.
    if (reads_text_lines(dd) && dd->text_scroll < dd->states[0].y - 3)
        set_cursor_pos(t, dd->x + 6, dd->y + 3 + dd->text_scroll, dd->x + 6,
                       dd->y + 3 + dd->text_scroll);
    if (term_is_graphics(t)) fill_unfilled(t, dd);
}

// Lays the dialog out again as well as drawing it, so a changed terminal size is taken into
// account.
void repaint(dialog_data *dd) { paint_window(dd->win, paint_dialog, dd); }

// Gives each item a working copy of its data. Keys and clicks change only this copy, so a dialog
// closed without store_dialog_values leaves the caller's data as it was.
void start_dialog(dialog_data *dd)
{
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *state = &dd->states[i];
        dialog_item *item = &dd->dlg->items[i];
        *state = {};
        state->item = item;
        list_init(state->history_copy);
        state->history_position = &state->history_copy;
        state->buffer = static_cast<char *>(alloc_block(item->data_length));
        if (item->data_length) memcpy(state->buffer, item->data, size_t(item->data_length));
        if (item->type == ITEM_CHECKBOX) {
            int value = *item_int(state);
            // A radio button is on when the stored value equals its own group_value: data 2 turns
            // on the button with group_value 2 and no other of that group. A plain checkbox is on
            // for any nonzero value.
            state->is_on = is_radio(item) ? value == item->group_value : value != 0;
        } else if (is_field(item)) {
            // Ends the string inside the buffer whatever the data held, since strlen runs over it
            // next. A field therefore needs a data_length of at least 1.
            state->buffer[item->data_length - 1] = 0;
            copy_field_history(state);
            state->cursor = int(strlen(state->buffer));
        }
    }
    // The spare state behind the last item gets an empty history list too.
    list_init(dd->states[dd->item_count].history_copy);
    dd->selected = 0;
    repaint(dd);
}

// The hook runs first, while the buffers can still be read. The release list goes last, after the
// loop has finished with the items, because it may hold the memory they are made of.
void close_dialog_window(dialog_data *dd)
{
    if (dd->dlg->close_hook) dd->dlg->close_hook(dd);
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *state = &dd->states[i];
        if (!state->item) continue;   // closed before it started
        free_field_history(state);
        mem_free(state->buffer);
    }
    free_free_list(dd->release);
    dd->release = nullptr;
}

// The old item is redrawn before the new one so that the cursor ends on the new one: in text mode
// each selected button or checkbox sets the cursor as it is drawn.
void select_item(dialog_data *dd, int index)
{
    if (index == dd->selected) return;
    redraw_dialog_item(dd, &dd->states[dd->selected], 0);
    dd->selected = index;
    redraw_dialog_item(dd, &dd->states[dd->selected], 1);
}

// Moves the focus by step, wrapping.
void move_focus(dialog_data *dd, int step)
{
    // Moving the focus on braille also ends the reading of the text: with text_scroll at this
    // value paint_dialog leaves the cursor on the selected item.
    if (term_is_braille(dd->win->term) && dd->item_count)
        dd->text_scroll = dd->states[0].y - 3;
    if (dd->item_count < 2) {
        if (term_is_braille(dd->win->term)) repaint(dd);
        return;
    }
    // Adding item_count keeps the left side of the remainder from being negative: from item 0 of 3
    // a step of -1 gives (0 - 1 + 3) % 3 = 2, the last item.
    select_item(dd, (dd->selected + step + dd->item_count) % dd->item_count);
    if (term_is_braille(dd->win->term)) repaint(dd);
}

// Selects and presses the first button with the flag; nothing when none has it.
void press_default_button(dialog_data *dd, int flag)
{
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *state = &dd->states[i];
        // A button may carry several flags. One with BUTTON_ENTER | BUTTON_ESC, as in refuse,
        // answers both keys.
        if (state->item->type != ITEM_BUTTON || !(state->item->group_id & flag)) continue;
        select_item(dd, i);
        toggle_checkbox(dd, state);
        // Nothing may use dd after the press, because the button's handler may have closed the
        // dialog.
        return;
    }
}

// The text scrolling of a braille message box: true when the key was one of its keys.
bool scroll_read_text(dialog_data *dd, const terminal_event *event)
{
    // text_scroll runs from 0 to last. Below last the cursor stands in the text; at last it
    // belongs to the items.
    int last = dd->states[0].y - 3;
    int key = event->x;
    bool ctrl = event->y & KBD_CTRL;
    // Accepts both cases of the letter, as 32 is the distance from an ASCII capital to its small
    // letter ('A' 65, 'a' 97).
    auto ctrl_letter = [&](char letter) { return ctrl && (key == letter || key == letter + 32); };
    if (key == KEY_UP) {
        if (dd->text_scroll > 0) dd->text_scroll--;
    } else if (key == KEY_DOWN) {
        if (dd->text_scroll < last) dd->text_scroll++;
    } else if (key == KEY_HOME || key == KEY_PAGE_UP || ctrl_letter('A') || ctrl_letter('B')) {
        dd->text_scroll = 0;
    } else if (key == KEY_END || ctrl_letter('E')) {
        // End stops one short of last, with the cursor still in the text, while Page Down goes on
        // to last and so hands the cursor to the selected item.
        dd->text_scroll = last - 1;
    } else if (key == KEY_PAGE_DOWN || ctrl_letter('F')) {
        dd->text_scroll = last;
    } else {
        // A key that does not scroll goes back to dialog_key for its usual meaning.
        return false;
    }
    repaint(dd);
    return true;
}

// Presses the first button whose label starts with the key's character.
void press_hotkey(dialog_data *dd, int key)
{
    terminal *t = dd->win->term;
    // Both sides are upper-cased, so "o" and "O" both press a button labelled "OK". When two
    // labels start alike, the first button in item order wins.
    int wanted = codepage_char_to_upper(key, t->spec->charset);
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *state = &dd->states[i];
        if (state->item->type != ITEM_BUTTON) continue;
        if (first_character_upper(t, ui_text(state->item->text, t)) != wanted) continue;
        select_item(dd, i);
        toggle_checkbox(dd, state);
        return;
    }
}

// Offers the key to one taker after another: the text scrolling of a braille message box, the
// selected field, the selected button or checkbox, the button hotkeys, and last the keys for focus
// and default buttons. The field comes before the hotkeys so that letters typed into it do not
// press a button.
void dialog_key(dialog_data *dd, terminal_event *event)
{
    if (reads_text_lines(dd) && scroll_read_text(dd, event)) return;
    if (!dd->item_count) return;
    dialog_item_state *state = &dd->states[dd->selected];
    if (is_field(state->item) && field_key(dd, state, event)) return;
    int key = event->x;
    if (!is_field(state->item)) {
        // Enter presses the selected button itself. On a checkbox, or in a field that did not use
        // the key, it falls through to the button flagged BUTTON_ENTER.
        if (key == KEY_ENTER && state->item->type == ITEM_BUTTON) {
            toggle_checkbox(dd, state);
            return;
        }
        if (key == ' ') {
            toggle_checkbox(dd, state);
            return;
        }
    }
    // Takes every key above a blank, so the switch below sees only codes up to ' ', and the KEY_
    // values handled there have to lie in that range.
    if (key > ' ') {
        press_hotkey(dd, key);
        return;
    }
    switch (key) {
    case KEY_ENTER: press_default_button(dd, BUTTON_ENTER); return;
    case KEY_ESC: press_default_button(dd, BUTTON_ESC); return;
    // Any modifier held with Tab reverses the direction.
    case KEY_TAB: move_focus(dd, event->y ? -1 : 1); return;
    case KEY_DOWN:
    case KEY_RIGHT: move_focus(dd, 1); return;
    case KEY_UP:
    case KEY_LEFT: move_focus(dd, -1); return;
    }
}

// The item under a text-mode mouse event, or -1.
int item_at(dialog_data *dd, int x, int y)
{
    terminal *t = dd->win->term;
    // Graphics items are one font height tall and as wide as state->width, which drawing a button
    // or checkbox sets to the real pixel width.
    if (term_is_graphics(t)) {
        for (int i = 0; i < dd->item_count; i++) {
            const dialog_item_state *state = &dd->states[i];
            if (y >= state->y && y < state->y + menu_font_size && x >= state->x &&
                x < state->x + state->width)
                return i;
        }
        return -1;
    }
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *state = &dd->states[i];
        // The layouts here set no width for a checkbox, so in text mode its three cells "[X]" are
        // counted directly. Its label is not part of the clickable area.
        int w = state->item->type == ITEM_CHECKBOX ? 3
                : state->item->type == ITEM_BUTTON ? button_width(t, state)
                                                   : state->width;
        if (y == state->y && x >= state->x && x < state->x + w) return i;
    }
    return -1;
}

void dialog_mouse(dialog_data *dd, terminal_event *event)
{
    int b = int(event->b);
    // Bare pointer movement neither moves the focus nor presses anything.
    if ((b & B_ACTION) == B_MOVE) return;
    int hit = item_at(dd, event->x, event->y);
    if (hit >= 0) {
        dialog_item_state *state = &dd->states[hit];
        if (is_field(state->item)) {
            // The field handles the click before it gets the focus; the old item is then redrawn
            // as unselected and the field as selected, in that order, so that the cursor ends in
            // the field.
            field_mouse(dd, state, event->x);
            if (hit != dd->selected) redraw_dialog_item(dd, &dd->states[dd->selected], 0);
            dd->selected = hit;
            redraw_dialog_item(dd, state, 1);
        } else {
            select_item(dd, hit);
            // A press or drag only moves the focus. The release acts, and on the item under the
            // pointer at that moment.
            if ((b & B_ACTION) == B_RELEASE) {
                toggle_checkbox(dd, state);
                return;   // the press may have closed the dialog
            }
        }
    }
    // Comes after the focus change, so a middle click on a field pastes into that field. A middle
    // click beside all items pastes into the selected item when that is a field.
    if ((b & 0x3F) == B_MIDDLE && dd->item_count && is_field(dd->states[dd->selected].item))
        field_paste(dd, &dd->states[dd->selected]);
}

// Characters (graphics: pixels in the measuring style) of text up to the first blank
// or newline (words) or newline (lines).
void widest_piece(terminal *t, const char *text, int *width, bool words, int flags)
{
    // Raises *width to the widest piece and never lowers it, so callers can collect several texts
    // in one variable. In cells, "Save the file" counts 4 by words and 13 by lines.
    const text_style *style = flags & TEXT_MONOSPACE ? field_style : menu_style_reversed;
    const char *p = text;
    while (*p) {
        const char *start = p;
        int count = 0;
        while (*p && *p != '\n' && !(words && *p == ' ')) {
            p = next_character(t, p);
            count++;
        }
        // On graphics the character count gives way to the pixel width of the same bytes.
        if (term_is_graphics(t)) count = pixels_between(style, start, p);
        if (count > *width) *width = count;
        if (*p) p++;
    }
}

// The clip of a single item drawn outside a paint: the dialog's inner area.
struct item_clip {
    graphics_device *dev = nullptr;
    rect saved{};
    item_clip(dialog_data *dd)
    {
        // While a paint runs, the frame has already set this clip. dev then stays null and the
        // destructor restores nothing.
        if (dd->unfilled) return;
        dev = dd->win->term->device;
        const rect &in = dd->inner_area;
        restrict_clip_area(dev, &saved, in.x1, in.y1, in.x2, in.y2);
    }
    ~item_clip()
    {
        if (dev) current_driver->set_clip_area(dev, &saved);
    }
    item_clip(const item_clip &) = delete;
    item_clip &operator=(const item_clip &) = delete;
};

// Draws one item and writes the width it really took to state->width, which item_at and the
// covered area below depend on. Works both within a paint and for a single redraw.
void display_graphics_item(dialog_data *dd, dialog_item_state *state, int selected)
{
    terminal *t = dd->win->term;
    graphics_device *dev = t->device;
    int x = state->x, y = state->y, height = menu_font_size;
    item_clip clip(dd);
    switch (state->item->type) {
    case ITEM_CHECKBOX: {
        int at = x;
        draw_text(current_driver, dev, at, y, dialog_style, "[", &at);
        int gap = text_width(dialog_style, "X");
        if (state->is_on) {
            draw_text(current_driver, dev, at, y, selected ? dialog_style_underlined : dialog_style,
                      "X", nullptr);
        } else if (selected) {
            // Shows the focus on an empty box: underlined blanks, clipped to the width of an X,
            // put the underline in the same place as under a set X.
            rect saved;
            restrict_clip_area(dev, &saved, at, y, at + gap, y + height);
            draw_text(current_driver, dev, at, y, dialog_style_underlined, "          ", nullptr);
            current_driver->set_clip_area(dev, &saved);
        } else {
            // Without a paint around it nothing else would clear the X of a box that has just been
            // turned off.
            current_driver->fill_area(dev, at, y, at + gap, y + height, dialog_bg_pixel);
        }
        at += gap;
        draw_text(current_driver, dev, at, y, dialog_style, "]", &at);
        state->width = at - x;
        break;
    }
    case ITEM_TEXT_FIELD:
    case ITEM_PASSWORD_FIELD:
        display_field(dd, state, selected);
        return;
    case ITEM_BUTTON: {
        char *text = dup_string("[ ");
        heap_str_append(&text, ui_text(state->item->text, t));
        heap_str_append(&text, " ]");
        int at = x;
        draw_text(current_driver, dev, x, y, selected ? button_style_selected : dialog_style, text, &at);
        mem_free(text);
        state->width = at - x;
        break;
    }
    default:
        report_internal_error("display_dlg_item: unknown item: %d", state->item->type);
        return;
    }
    // Only a running paint keeps the set; what is taken out here is not filled over by
    // fill_unfilled.
    if (dd->unfilled) rect_set_subtract(&dd->unfilled, {x, x + state->width, y, y + height});
    if (selected) set_window_position(dd->win, x, y + height);
}

}  // namespace

// A terminal with a graphics device is not braille, whatever its spec says.
int term_is_braille(terminal *term) { return !term->device && term->spec->braille; }

// While null, only message boxes are read line by line on braille. A layout set here is treated in
// the same way by reads_text_lines.
dialog_layout_fn line_read_layout = nullptr;
// Texts on graphics terminals are UTF-8, whatever charset the spec names.
int term_is_utf8(terminal *term) { return term->device || term->spec->charset == utf8_cp_index; }
int term_is_graphics(const terminal *term) { return term->device != nullptr; }

int term_char_count(terminal *term, const char *text, int length)
{
    // A negative length means the whole string. In a charset of one byte a character the length is
    // already the answer; in UTF-8 a letter of two bytes counts as 1.
    if (length < 0) length = int(strlen(text));
    if (!term_is_utf8(term)) return length;
    int count = 0;
    for (const char *p = text, *end = text + length; p < end && *p; count++)
        p = next_character(term, p);
    return count;
}

// Makes one zeroed block of the dialog, its items and extra_size bytes for the caller, so a single
// mem_free releases all three. One item more than asked for is reserved and left zero: its type 0
// is the end mark open_dialog counts up to. For 3 items there are 4 slots, and *extra points
// behind the fourth.
dialog *new_dialog_block(int item_count, int extra_size, void **extra)
{
    int items = checked_array_size(item_count + 1LL, sizeof(dialog_item), __FILE__, __LINE__);
    int items_at = int(sizeof(dialog));
    int extra_at = items_at + items;
    // A negative size is the fatal "too large block".
    int size = extra_size < 0 || extra_at > INT32_MAX - extra_size ? -1 : extra_at + extra_size;
    char *block = static_cast<char *>(alloc_zeroed(size));
    auto *dlg = reinterpret_cast<dialog *>(block);
    dlg->items = reinterpret_cast<dialog_item *>(block + items_at);
    if (extra) *extra = block + extra_at;
    return dlg;
}

// Keeps the label pointer without copying it, so the text must live as long as the dialog.
// data_length is left alone and has to be 0, as in a block from new_dialog_block, or the button
// would be stored like a field.
void set_button_item(dialog_item *item, const char *label, int flags, dialog_item_fn press)
{
    item->type = ITEM_BUTTON;
    item->group_id = flags;
    item->handler = press;
    item->text = label;
}

// Running dialogs.

void open_dialog(terminal *term, dialog *dlg, release_list *list)
{
    // The items have no stored count; the first one of type 0 ends them.
    int count = 0;
    while (dlg->items[count].type) count++;
    // sizeof(dialog_data) holds the spare state.
    int size = checked_array_size(count, sizeof(dialog_item_state), __FILE__, __LINE__);
    // The zeroed block leaves state->item null until start_dialog runs, which is how
    // close_dialog_window knows a dialog that never started.
    auto *dd = static_cast<dialog_data *>(alloc_zeroed(size + int(sizeof(dialog_data))));
    dd->dlg = dlg;
    dd->item_count = count;
    // The dialog owns the list from here on and frees it with its contents when the window closes.
    dd->release = list;
    push_window(term, dialog_window_handler, dd);
}

// Has the signature of an item handler, so a button can use it directly.
int close_dialog(dialog_data *dd, dialog_item_state *)
{
    remove_window(dd->win);
    return 0;
}

// Checks, stores, runs after_store and only then closes. A refused field returns 1 and leaves the
// dialog open with nothing stored. after_store already sees the new values, while the dialog still
// exists.
int confirm_dialog(dialog_data *dd, dialog_item_state *)
{
    if (check_dialog_fields(dd)) return 1;
    store_dialog_values(dd);
    if (dd->dlg->after_store) dd->dlg->after_store(dd->dlg->after_store_arg);
    close_dialog(dd);
    return 0;
}

void store_dialog_values(dialog_data *dd)
{
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *state = &dd->states[i];
        // Copies the full data_length, not just the string. Buttons have length 0 and are passed
        // over.
        if (state->item->data_length)
            memcpy(state->item->data, state->buffer, size_t(state->item->data_length));
    }
}

int check_dialog_fields(dialog_data *dd)
{
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *state = &dd->states[i];
        // In a button the handler is the press action, so calling it here would press it; in other
        // items it is the check of the value.
        if (state->item->type == ITEM_BUTTON || !state->item->handler) continue;
        if (!state->item->handler(dd, state)) continue;
        // The first refused field gets the focus and ends the checks, so the user sees one message
        // at a time.
        dd->selected = i;
        paint_window(dd->win, paint_items, dd);
        return 1;
    }
    return 0;
}

// Acts on any item: runs a button's handler, flips a plain checkbox, picks a radio button, and
// does nothing for a field. The item is redrawn as selected, so callers give it the focus first.
int toggle_checkbox(dialog_data *dd, dialog_item_state *state)
{
    dialog_item *item = state->item;
    if (item->type == ITEM_BUTTON) return item->handler ? item->handler(dd, state) : 0;
    if (item->type != ITEM_CHECKBOX) return 0;
    if (!is_radio(item)) {
        int value = *item_int(state) ? 0 : 1;
        *item_int(state) = value;
        state->is_on = value;
        redraw_dialog_item(dd, state, 1);
        return 0;
    }
    // The chosen value goes into the buffers of the whole group, not only the pressed one. Picking
    // the button with group_value 2 leaves 2 in each buffer, so when the items share one data
    // variable the order in which store_dialog_values copies them does not matter.
    for (int i = 0; i < dd->item_count; i++) {
        dialog_item_state *other = &dd->states[i];
        if (!is_radio(other->item) || other->item->group_id != item->group_id) continue;
        *item_int(other) = item->group_value;
        other->is_on = 0;
        redraw_dialog_item(dd, other, 0);
    }
    // The loop also cleared and redrew the pressed button, so it is turned on and drawn again
    // afterwards.
    state->is_on = 1;
    redraw_dialog_item(dd, state, 1);
    return 0;
}

void redraw_dialog_item(dialog_data *dd, dialog_item_state *state, int selected)
{
    item_paint p = {dd, state, selected};
    paint_window(dd->win, paint_item, &p);
}

void redraw_dialog(dialog_data *dd) { repaint(dd); }

void draw_dialog_items(terminal *, dialog_data *dd)
{
    for (int i = 0; i < dd->item_count; i++)
        display_dlg_item(dd, &dd->states[i], i == dd->selected);
}

void display_dlg_item(dialog_data *dd, dialog_item_state *state, int selected)
{
    terminal *t = dd->win->term;
    if (term_is_graphics(t)) {
        display_graphics_item(dd, state, selected);
        return;
    }
    int corner_x = t->width - 1, corner_y = t->height - 1;
    switch (state->item->type) {
    case ITEM_CHECKBOX:
        put_characters(t, state->x, state->y, state->is_on ? "[X]" : "[ ]", 3, item_attribute(t));
        if (selected) {
            // The cursor goes between the brackets, on the cell of the X.
            set_cursor_pos(t, state->x + 1, state->y, corner_x, corner_y);
            set_window_position(dd->win, state->x, state->y);
        }
        return;
    case ITEM_TEXT_FIELD:
    case ITEM_PASSWORD_FIELD:
        display_field(dd, state, selected);
        return;
    case ITEM_BUTTON: {
        // On braille each button has the selected attribute, focused or not; the cursor tells
        // which one has the focus.
        unsigned char attribute =
            selected || term_is_braille(t) ? DIALOG_SELECTED_ATTR : DIALOG_ATTR;
        const char *label = ui_text(state->item->text, t);
        // Counts characters, not bytes, so that " ]" lands right behind the label. With x = 10 and
        // "OK" the parts start at 10, 12 and 14.
        int length = term_char_count(t, label);
        put_characters(t, state->x, state->y, "[ ", 2, attribute);
        put_characters(t, state->x + 2, state->y, label, length, attribute);
        put_characters(t, state->x + 2 + length, state->y, " ]", 2, attribute);
        if (selected) {
            set_cursor_pos(t, state->x + 2, state->y, corner_x, corner_y);
            set_window_position(dd->win, state->x, state->y);
        }
        return;
    }
    }
    report_internal_error("display_dlg_item: unknown item: %d", state->item->type);
}

void dialog_window_handler(window *win, terminal_event *event, int forward)
{
    auto *dd = static_cast<dialog_data *>(win->data);
    // Refreshed on each event; open_dialog does not set it, and the layout and drawing code reach
    // the terminal through it.
    dd->win = win;
    // A hook that returns 0 swallows the event. It has to let the start and close events through,
    // or the buffers are neither made nor freed here.
    if (dd->dlg->event_hook && !dd->dlg->event_hook(dd, event, forward)) return;
    switch (event->type) {
    case EVENT_START: start_dialog(dd); return;
    case EVENT_REDRAW:
    case EVENT_RESIZE: repaint(dd); return;
    case EVENT_CLOSE: close_dialog_window(dd); return;
    case EVENT_KEY: dialog_key(dd, event); return;
    case EVENT_MOUSE: dialog_mouse(dd, event); return;
    }
}

// Release lists.

release_list *new_free_list(std::initializer_list<void *> pointers)
{
    release_list *list = nullptr;
    free_list_add(&list, pointers);
    if (!list) list = static_cast<release_list *>(alloc_zeroed(sizeof(release_list)));
    return list;
}

// Appends pointers, leaving out nulls: a list of 2 given three pointers, one of them null, grows
// to 4. The list may move in memory, so only the value left in *list may be used afterwards.
void free_list_add(release_list **list, std::initializer_list<void *> pointers)
{
    int old = *list ? (*list)->count : 0;
    int added = 0;
    for (void *p : pointers)
        if (p) added++;
    int slots = checked_array_size(old + added, sizeof(void *), __FILE__, __LINE__);
    int size = int(sizeof(release_list)) + slots;
    auto *grown = static_cast<release_list *>(*list ? mem_realloc(*list, size) : alloc_block(size));
    // A block from alloc_block is not cleared, so a new list needs its count set; a grown one
    // keeps its own.
    if (!*list) grown->count = 0;
    for (void *p : pointers)
        if (p) grown->pointers[grown->count++] = p;
    *list = grown;
}

// Frees each stored pointer once per entry, so a pointer must not be added twice.
void free_free_list(release_list *list)
{
    if (!list) return;
    for (int i = 0; i < list->count; i++) mem_free(list->pointers[i]);
    mem_free(list);
}

// Widths.

void text_min_width(terminal *term, const char *text, int *width, int flags)
{
    // Braille lines take the whole screen, so the width starts from there. On other terminals
    // *width is only raised, which lets a layout start from 0 and pass the same variable to
    // several measuring calls.
    if (term_is_braille(term)) *width = term->width;
    widest_piece(term, ui_text(text, term), width, true, flags);
}

void text_max_width(terminal *term, const char *text, int *width, int flags)
{
    if (term_is_braille(term)) *width = term->width;
    widest_piece(term, ui_text(text, term), width, false, flags);
}

void buttons_min_width(terminal *term, dialog_item_state *states, int count, int *width)
{
    if (term_is_braille(term)) *width = term->width;
    // The narrowest layout has one button a row, so the widest single button decides.
    for (int i = 0; i < count; i++)
        if (button_width(term, &states[i]) > *width) *width = button_width(term, &states[i]);
}

void buttons_max_width(terminal *term, dialog_item_state *states, int count, int *width)
{
    if (term_is_braille(term)) *width = term->width;
    int gap = button_gap(term);
    // Starts at minus one gap because the loop adds a gap after every button. In text mode "OK"
    // and "Cancel" give -2 + 6 + 2 + 10 + 2 = 18 cells. With no buttons the row stays negative and
    // *width is left alone.
    int row = -gap;
    for (int i = 0; i < count; i++) row += button_width(term, &states[i]) + gap;
    if (row > *width) *width = row;
}

namespace {

// The cells of an item and its label in a group; a field counts extra cells when
// measured for one row.
int group_item_width(terminal *t, const char *label, dialog_item_state *state, int field_extra)
{
    // A field is as wide as its data_length. In text mode a field of 6 with the label "Port" needs
    // 6 + 4 + 1 = 11 cells, and 12 with one extra. A label whose shown text is empty adds nothing,
    // not even the gap.
    int w = state->item->type == ITEM_CHECKBOX ? checkbox_width(t)
            : state->item->type == ITEM_BUTTON ? button_width(t, state)
                                               : field_width(t, state->item->data_length + field_extra);
    if (label && *ui_text(label, t)) w += label_width(t, label) + label_gap(t);
    return w;
}

const char *label_of(const char *const *labels, int i) { return labels ? labels[i] : nullptr; }

}  // namespace

void item_group_min_width(terminal *term, const char *const *labels, dialog_item_state *states,
                          int count, int *width)
{
    if (term_is_braille(term)) *width = term->width;
    // The narrowest group puts each item on its own line, so only the widest one counts.
    for (int i = 0; i < count; i++) {
        int w = group_item_width(term, label_of(labels, i), &states[i], 0);
        if (w > *width) *width = w;
    }
}

void item_group_max_width(terminal *term, const char *const *labels, dialog_item_state *states,
                          int count, int *width)
{
    if (term_is_braille(term)) *width = term->width;
    int gap = item_gap(term);
    // The same sum as in buttons_max_width, with the gap of groups and one extra character for
    // each field.
    int row = -gap;
    for (int i = 0; i < count; i++)
        row += group_item_width(term, label_of(labels, i), &states[i], 1) + gap;
    if (row > *width) *width = row;
}

void checkbox_labels_width(terminal *term, const char *const *labels, int count, int *width,
                           text_width_fn measure)
{
    int box = checkbox_label_offset(term);
    for (int i = 0; i < count; i++) {
        // measure only raises its result, so w starts at 0 for each label; the room for the box is
        // added afterwards.
        int w = 0;
        measure(term, labels[i], &w, 0);
        if (w + box > *width) *width = w + box;
    }
}

// Layout.

namespace {

// One line of a graphics text: its bytes and whether a "-" follows them.
struct graphics_line {
    // end is just behind the last byte to show. next is where the following line starts, or null
    // when the text is used up.
    const char *end;
    const char *next;
    bool hyphen;
};

// Where the line from start breaks in width pixels of style.
graphics_line break_graphics_line(text_style *style, const char *start, int width)
{
    line_break_state state = {style, start, 0, width, nullptr, nullptr, nullptr};
    // A nonzero result is taken to mean that the rest of the text fits on this line.
    if (find_line_break(&state)) return {start + strlen(start), nullptr, false};
    const char *at = state.break_at;
    // The blank at a break is neither drawn nor carried to the next line.
    if (*at == ' ') return {at, at + 1, false};
    return {at, at, true};   // right after a soft hyphen
}

int layout_graphics_text(dialog_data *dd, terminal *term, const char *text, int x, int *y,
                         int width, int *max_width, int flags)
{
    text_style *style = flags & TEXT_MONOSPACE ? dialog_style_mono : dialog_style;
    bool centred = (flags & TEXT_ALIGN_MASK) == ALIGN_CENTER;
    int end_column = 0;
    const char *p = text;
    while (*p) {
        const char *newline = strchr(p, '\n');
        // Each stretch between newlines is wrapped as a string of its own, so a newline always
        // ends a line.
        char *piece = newline ? copy_bytes_to_string(p, int(newline - p)) : dup_string(p);
        const char *line = piece;
        // The loop body runs once even for an empty piece, so two newlines in a row leave a blank
        // line.
        do {
            graphics_line cut = break_graphics_line(style, line, width);
            char *shown = copy_bytes_to_string(line, int(cut.end - line));
            if (cut.hyphen) heap_str_append(&shown, "-");
            int line_width = text_width(style, shown);
            // A line wider than width starts at the left edge instead of to the left of it.
            int start = centred ? std::max(0, (width - line_width) / 2) : 0;
            // Without a terminal this is the measuring pass: lines are broken and *y moves on in
            // the same way, but nothing is drawn.
            if (term) {
                draw_text(current_driver, term->device, x + start, *y, style, shown, nullptr);
                if (dd->unfilled)
                    rect_set_subtract(&dd->unfilled, {x + start, x + start + line_width, *y,
                                                      *y + menu_font_size});
            }
            mem_free(shown);
            if (max_width) *max_width = std::max(*max_width, std::min(line_width, width));
            // Counted from x, not from the screen edge; layout_labelled_field needs the end of the
            // last line.
            end_column = start + line_width;
            *y += menu_font_size;
            line = cut.next;
        } while (line && *line);
        mem_free(piece);
        p = newline ? newline + 1 : p + strlen(p);
    }
    return end_column;
}

}  // namespace

// Draws a single line without wrapping and returns its pixel width. Within a paint the covered
// area is taken out of the set to be filled.
int draw_dialog_text(dialog_data *dd, int x, int y, text_style *style, const char *text)
{
    int width = 0;
    draw_text(current_driver, dd->win->term->device, x, y, style, text, &width);
    if (dd->unfilled) rect_set_subtract(&dd->unfilled, {x, x + width, y, y + style->height});
    return width;
}

// Wraps the text at blanks and newlines and leaves *y on the line below it. A null term measures
// without drawing. Returns the column behind the last line, counted from x, or 0 for an empty
// text. In 8 cells "one two three" becomes "one two" and "three".
int layout_text_lines(dialog_data *dd, terminal *term, const char *text, int x, int *y,
                      int width, int *max_width, unsigned char attribute, int flags)
{
    // term may be null, so the kind of terminal and its charset come from the window.
    terminal *t = dd->win->term;
    if (term_is_graphics(t))
        return layout_graphics_text(dd, term, ui_text(text, t), x, y, width, max_width, flags);
    bool braille = term_is_braille(t);
    // Braille text uses the full screen width unless the caller asks to keep its own, as the
    // checkbox list does.
    if (braille && !(flags & TEXT_KEEP_WIDTH)) width = t->width;
    // A width below one cell would never move on; such a dialog is cut by the screen.
    if (width < 1) width = 1;
    bool centred = (flags & TEXT_ALIGN_MASK) == ALIGN_CENTER && !braille;
    const char *p = ui_text(text, t);
    int end_column = 0;
    while (*p) {
        const char *line = p;
        const char *blank = nullptr;
        int blank_count = 0;
        int count = 0;
        while (*p && *p != '\n' && count < width) {
            // A blank at the very start of a line is no break point, since breaking there would
            // give an empty line.
            if (*p == ' ' && count > 0) {
                blank = p;
                blank_count = count;
            }
            p = next_character(t, p);
            count++;
        }
        // The line filled up inside a word, so it is cut back to the last blank. A word longer
        // than the line has no such blank and is split at the width.
        if (*p && *p != '\n' && *p != ' ' && blank) {
            count = blank_count;
            p = blank;
        }
        if (max_width && count > *max_width) *max_width = count;
        int start = centred ? (width - count) / 2 : 0;
        if (term) put_characters(t, x + start, *y, line, count, attribute);
        end_column = start + count;
        (*y)++;
        // Skips only the one character that ended the line; further blanks start the next line.
        if (*p == '\n' || *p == ' ') p++;
    }
    return end_column;
}

void place_field(dialog_data *dd, terminal *term, dialog_item_state *state, int x, int *y,
                 int width, int *max_width)
{
    terminal *t = dd->win->term;
    if (term_is_braille(t)) width = t->width;
    // The measuring pass leaves the item's position alone, but *y and *max_width change in the
    // same way in both passes.
    if (term) {
        state->x = x;
        state->y = *y;
        state->width = width;
    }
    if (max_width && width > *max_width) *max_width = width;
    *y += dialog_line(t);
}

void layout_labelled_field(dialog_data *dd, terminal *term, const char *label,
                           dialog_item_state *state, int x, int *y, int width, int *max_width,
                           unsigned char attribute, int flags)
{
    terminal *t = dd->win->term;
    int before = *y;
    int end = layout_text_lines(dd, term, label, x, y, width, max_width, attribute, flags);
    // On braille the field shares the last line of its label when at least 4 cells are left. On a
    // screen of 40 a label ending at column 30 gets a field of 10 cells beside it; one ending at
    // 37 leaves 3, and the field goes to the next line. *y is already below the shared line, so it
    // is not advanced.
    if (term_is_braille(t) && *y > before && t->width - (x + end) >= 4) {
        int row = *y - 1;
        if (term) {
            state->x = x + end;
            state->y = row;
            state->width = t->width - (x + end);
        }
        return;
    }
    place_field(dd, term, state, x, y, width, max_width);
}

void layout_button_row(dialog_data *dd, terminal *term, dialog_item_state *states, int count,
                       int x, int *y, int width, int *max_width, int alignment)
{
    terminal *t = dd->win->term;
    if (term_is_braille(t)) width = t->width;
    int first = 0;
    while (first < count) {
        // A row takes at least one button, even one wider than the row, so first always moves on.
        int n = 1;
        int row = 0;
        buttons_max_width(t, states + first, 1, &row);
        while (first + n < count) {
            int wider = 0;
            // Tries the row with one button more and keeps it only if it still fits.
            buttons_max_width(t, states + first, n + 1, &wider);
            if (wider > width) break;
            row = wider;
            n++;
        }
        if (max_width) *max_width = std::max(*max_width, std::min(row, width));
        if (term) {
            // In 30 cells a row of 18 starts at x + 6. On braille buttons_max_width reports at
            // least the screen width, so a row that fits equals width and starts at x.
            int at = (alignment & TEXT_ALIGN_MASK) == ALIGN_CENTER ? x + (width - row) / 2 : x;
            for (int i = first; i < first + n; i++) {
                states[i].x = at;
                states[i].y = *y;
                states[i].width = button_width(t, &states[i]);
                at += states[i].width + button_gap(t);
            }
        }
        *y += 2 * dialog_line(t);
        first += n;
    }
}

// Lays the items out like words on a line, starting a new one when the next item does not fit.
// Wrapped lines are two line heights apart, and *y ends one line below the last of them. On
// braille each item has a line of its own.
void layout_item_group(dialog_data *dd, terminal *term, const char *const *labels,
                       dialog_item_state *states, int count, int x, int *y, int width,
                       int *max_width)
{
    terminal *t = dd->win->term;
    bool braille = term_is_braille(t);
    bool graphics = term_is_graphics(t);
    unsigned char attribute = text_attribute(t);
    int line = dialog_line(t);
    int at = x;
    for (int i = 0; i < count; i++) {
        dialog_item_state *state = &states[i];
        const char *label = label_of(labels, i);
        // Uses the plain field width, while item_group_max_width counts one character more for
        // each field. A group given that full width therefore stays on one line.
        int w = group_item_width(t, label, state, 0);
        bool labelled = label && *ui_text(label, t);
        int label_cells = labelled ? label_width(t, label) : 0;
        if (i > 0 && braille) {
            (*y)++;
            at = x;
        } else if (i > 0 && at != x && at + w > x + width) {
            *y += 2 * line;
            at = x;
        }
        // A checkbox stands before its label; a field or button stands after it.
        int item_x = state->item->type == ITEM_CHECKBOX || !labelled ? at
                                                                     : at + label_cells + label_gap(t);
        int label_x = state->item->type == ITEM_CHECKBOX ? at + checkbox_label_offset(t) : at;
        if (term) {
            if (labelled) {
                const char *shown = ui_text(label, t);
                if (graphics) draw_dialog_text(dd, label_x, *y, dialog_style, shown);
                else put_characters(t, label_x, *y, shown, label_cells, attribute);
            }
            state->x = item_x;
            state->y = *y;
            if (is_field(state->item)) {
                // A field never reaches past the group's width.
                int room = x + width - item_x;
                int wanted = field_width(t, state->item->data_length);
                // A field is cut to the room left in the group but keeps at least one character,
                // so it can still be shown and clicked.
                state->width = std::max(graphics ? field_char_width : 1, std::min(wanted, room));
            }
        }
        int extent = std::min(at + w - x, width);
        if (max_width && extent > *max_width) *max_width = extent;
        at += w + item_gap(t);
    }
    *y += line;
}

void layout_checkbox_list(dialog_data *dd, terminal *term, dialog_item_state *states, int count,
                          int x, int *y, int width, int *max_width, const char *const *labels)
{
    terminal *t = dd->win->term;
    int box = checkbox_label_offset(t);
    for (int i = 0; i < count; i++) {
        // Only the position is set here; the boxes themselves are drawn later with the other
        // items.
        if (term) {
            states[i].x = x;
            states[i].y = *y;
        }
        int label_width_used = 0;
        int before = *y;
        // Without TEXT_KEEP_WIDTH braille would wrap at the full screen width, although the label
        // starts box cells further right.
        layout_text_lines(dd, term, labels[i], x + box, y, width - box, &label_width_used,
                          text_attribute(t), TEXT_KEEP_WIDTH);
        if (*y == before) *y += dialog_line(t);   // an empty label still takes its line
        if (max_width && label_width_used + box > *max_width) *max_width = label_width_used + box;
    }
}

void center_dialog(dialog_data *dd)
{
    terminal *t = dd->win->term;
    // Pushes the side borders off a braille screen so that the content has its full width. On 80
    // cells the dialog is 92 wide from column -6, the border falls on columns -3 and 82, and the
    // content, 6 cells in, starts at column 0. The title line is row 0.
    if (term_is_braille(t)) {
        dd->x = -6;
        dd->y = -1;
        dd->width = t->width + 12;
        dd->height = t->height + 3;
        return;
    }
    dd->x = (t->width - dd->width) / 2;
    dd->y = (t->height - dd->height) / 2;
}

// Stands between the two passes of a layout: it turns the measured content into the dialog's size
// and position, and dialog_content_top needs that position for the placing pass.
void frame_measured_dialog(dialog_data *dd, int content_width, int content_height)
{
    terminal *t = dd->win->term;
    dd->width = content_width + dialog_extra_width(t);
    dd->height = content_height + dialog_extra_height(t);
    center_dialog(dd);
    draw_dialog_frame(dd);
}

namespace {

// The frame, title and surroundings of a graphics dialog; the inner area is left to
// the layout and the final fill.
void draw_graphics_frame(dialog_data *dd)
{
    terminal *t = dd->win->term;
    graphics_device *dev = t->device;
    graphics_driver *drv = current_driver;
    int X = dd->x, Y = dd->y, W = dd->width, H = dd->height, F = menu_font_size;
    int bg = dialog_bg_pixel, fg = dialog_fg_pixel;
    set_window_rect(dd->win, X, Y, X + W, Y + H);

    const char *title = ui_text(dd->dlg->title, t);
    int title_width = text_width(menu_style_reversed, title);
    // The title bar is the title plus 16 pixels, but it stops at the corners of the inner
    // rectangle. With W = 300 and a title of 100 it is 116 wide and starts at X + 92.
    int T = std::min(title_width + 16, W - 56);
    int L = X + (W - T) / 2, R = L + T;
    // Centres the title on the border's two lines, without letting it start above the dialog. Font
    // size 16 gives Y + 10, and size 40 gives Y.
    int TY = std::max({Y + 18 - F / 2, Y + 20 - F, Y});
    rect saved;
    if (restrict_clip_area(dev, &saved, L, TY, R, TY + F)) {
        // A title too long for the bar starts at its left edge and is cut by the clip; a shorter
        // one is centred with the bar's colour filled in on both sides.
        if (title_width > T) {
            draw_text(drv, dev, L, TY, menu_style_reversed, title, nullptr);
        } else {
            int at = L + (T - title_width) / 2;
            drv->fill_area(dev, L, TY, at, TY + F, fg);
            drv->fill_area(dev, at + title_width, TY, R, TY + F, fg);
            draw_text(drv, dev, at, TY, menu_style_reversed, title, nullptr);
        }
    }
    drv->set_clip_area(dev, &saved);

    // Two nested rectangles of single lines, their top edges left open from L to R for the title.
    drv->draw_hline(dev, X + 24, Y + 16, L, fg);
    drv->draw_hline(dev, R, Y + 16, X + W - 24, fg);
    drv->draw_hline(dev, X + 24, Y + H - 17, X + W - 24, fg);
    drv->draw_vline(dev, X + 24, Y + 17, Y + H - 17, fg);
    drv->draw_vline(dev, X + W - 25, Y + 17, Y + H - 17, fg);
    drv->draw_hline(dev, X + 28, Y + 19, L, fg);
    drv->draw_hline(dev, R, Y + 19, X + W - 28, fg);
    drv->draw_hline(dev, X + 28, Y + H - 20, X + W - 28, fg);
    drv->draw_vline(dev, X + 28, Y + 20, Y + H - 20, fg);
    drv->draw_vline(dev, X + W - 29, Y + 20, Y + H - 20, fg);

    // x1, y1, x2, y2 of the background around and between the two rectangles
    const int fills[][4] = {
        {X,          Y,          L,          Y + 16},
        {L,          Y,          R,          TY},
        {R,          Y,          X + W,      Y + 16},
        {X,          Y + 16,     X + 24,     Y + H - 16},
        {X + W - 24, Y + 16,     X + W,      Y + H - 16},
        {X,          Y + H - 16, X + W,      Y + H},
        {X + 25,     Y + 17,     L,          Y + 19},
        {R,          Y + 17,     X + W - 25, Y + 19},
        {X + 25,     Y + 19,     X + 28,     Y + H - 19},
        {X + W - 28, Y + 19,     X + W - 25, Y + H - 19},
        {X + 25,     Y + H - 19, X + W - 25, Y + H - 17},
    };
    // These strips leave out the border lines, the title and the inner area, so nothing already
    // drawn is painted over.
    for (const auto &f : fills) drv->fill_area(dev, f[0], f[1], f[2], f[3], bg);

    // A rect is written x1, x2, y1, y2, unlike the x1, y1, x2, y2 order of the fills above and of
    // the driver calls.
    dd->inner_area = {X + 29, X + W - 29, Y + 20, Y + H - 20};
    if (dd->unfilled) mem_free(dd->unfilled);
    dd->unfilled = rect_set_new();
    rect_set_add(&dd->unfilled, dd->inner_area);
    // The title can reach below the top border: at font size 16 it ends at Y + 26 while the inner
    // area starts at Y + 20. Without this the final fill would erase its lower part.
    rect_set_subtract(&dd->unfilled, {L, R, TY, TY + F});
    // This clip stays in force for the layout and the items until fill_unfilled puts the saved one
    // back.
    restrict_clip_area(dev, &dd->saved_clip, dd->inner_area.x1, dd->inner_area.y1,
                       dd->inner_area.x2, dd->inner_area.y2);
}

}  // namespace

void draw_dialog_frame(dialog_data *dd)
{
    terminal *t = dd->win->term;
    if (term_is_graphics(t)) {
        draw_graphics_frame(dd);
        return;
    }
    unsigned char attribute = text_attribute(t);
    screen_fill(t, dd->x, dd->y, dd->width, dd->height, ' ', attribute);
    draw_frame(t, dd->x + 3, dd->y + 1, dd->width - 6, dd->height - 2, attribute, 2);
    const char *title = ui_text(dd->dlg->title, t);
    int length = term_char_count(t, title);
    // Centres the title by characters: width 40 and length 6 give column x + 17. On braille, where
    // x is -6, it starts at column 3. A blank on each side sets it off from the border.
    int column = dd->x + (term_is_braille(t) ? 9 : (dd->width - length) / 2);
    screen_put_cell(t, column - 1, dd->y + 1, ' ', DIALOG_FIELD_ATTR);
    put_characters(t, column, dd->y + 1, title, length, DIALOG_FIELD_ATTR);
    screen_put_cell(t, column + length, dd->y + 1, ' ', DIALOG_FIELD_ATTR);
}

// On graphics this is twice the 45 pixels of dialog_text_left, so the margins on both sides are
// equal.
int dialog_extra_width(terminal *term) { return term_is_graphics(term) ? 90 : DIALOG_LEFT_RIGHT; }

int dialog_title_space(terminal *term)
{
    if (!term_is_graphics(term)) return DIALOG_TOP;
    // The two branches meet without a jump: sizes up to 23 give 28, and size 24 gives 24 + 4 = 28.
    // dialog_extra_height is twice this value and has to change with it.
    return menu_font_size <= 23 ? 28 : menu_font_size + 4;
}

int dialog_extra_height(terminal *term)
{
    if (!term_is_graphics(term)) return DIALOG_TOP_BOTTOM;
    return menu_font_size <= 23 ? 56 : 2 * menu_font_size + 8;
}

int dialog_text_left(terminal *term) { return term_is_graphics(term) ? 45 : 6; }

int dialog_line(terminal *term) { return term_is_graphics(term) ? menu_font_size : 1; }

int dialog_content_top(dialog_data *dd)
{
    terminal *t = dd->win->term;
    // Starts a line below the title space. dialog_extra_height does not count that line; the blank
    // line that layout_button_row leaves at the end balances it. At font size 16 the content
    // starts at Y + 44 and the last button row ends at Y + H - 28.
    return dd->y + dialog_line(t) + dialog_title_space(t);
}

layout_pass begin_layout_pass(dialog_data *dd, int pass, int width, int *measured, int *y)
{
    // Pass 0 measures from 0, 0 with a null terminal and collects the width in *measured. The
    // other pass places and draws at the measured width, so the dialog must have been framed in
    // between.
    if (!pass) {
        *y = 0;
        return {nullptr, 0, width, measured};
    }
    *y = dialog_content_top(dd);
    return {dd->win->term, dd->x + dialog_text_left(dd->win->term), *measured, nullptr};
}

int dialog_layout_width(terminal *term, int min_width, int max_width, int floor)
{
    int extra = dialog_extra_width(term);
    // The wanted width is limited to nine tenths of the terminal, then raised to min_width, then
    // cut to what fits on the screen; floor wins over all of these. On a graphics terminal 640
    // wide, with 90 extra, min 200 and max 900 give 486, while a min of 600 gives 550.
    int w = std::min(max_width, term->width * 9 / 10 - extra);
    w = std::max(w, min_width);
    if (w > term->width - extra) w = term->width - extra;
    return std::max(w, floor);
}

void layout_field_dialog(dialog_data *dd)
{
    terminal *t = dd->win->term;
    auto labels = static_cast<const char *const *>(dd->dlg->layout_data);
    // The last two items must be the buttons; all before them form the group, with labels in the
    // same order.
    int group = dd->item_count - 2;
    dialog_item_state *buttons = dd->states + group;
    int min = 0, max = 0;
    item_group_min_width(t, labels, dd->states, group, &min);
    item_group_max_width(t, labels, dd->states, group, &max);
    buttons_min_width(t, buttons, 2, &min);
    buttons_max_width(t, buttons, 2, &max);
    int w = dialog_layout_width(t, min, max, 1);
    int y = 0, measured = 0;
    layout_item_group(dd, nullptr, labels, dd->states, group, 0, &y, w, &measured);
    y += dialog_line(t);
    layout_button_row(dd, nullptr, buttons, 2, 0, &y, w, &measured, ALIGN_CENTER);
    frame_measured_dialog(dd, measured, y);
    y = dialog_content_top(dd);
    int x = dd->x + dialog_text_left(t);
    // The second pass repeats the calls of the first in the same order, now with the terminal and
    // the measured width. A change to one pass has to be made in the other, or the content no
    // longer matches the frame.
    layout_item_group(dd, t, labels, dd->states, group, x, &y, measured, nullptr);
    y += dialog_line(t);
    layout_button_row(dd, t, buttons, 2, x, &y, measured, nullptr, ALIGN_CENTER);
}

void layout_checkbox_dialog(dialog_data *dd)
{
    terminal *t = dd->win->term;
    auto labels = static_cast<const char *const *>(dd->dlg->layout_data);
    int boxes = 0;
    while (labels[boxes]) boxes++;
    // The labels end with a null, and the checkboxes come first among the items, one for each
    // label; the remaining items are the buttons.
    if (boxes > dd->item_count) boxes = dd->item_count;
    dialog_item_state *buttons = dd->states + boxes;
    int button_count = dd->item_count - boxes;
    int min = 0, max = 0;
    checkbox_labels_width(t, labels, boxes, &min, text_min_width);
    checkbox_labels_width(t, labels, boxes, &max, text_max_width);
    buttons_min_width(t, buttons, button_count, &min);
    buttons_max_width(t, buttons, button_count, &max);
    // The floor of 5 leaves a label at least one cell in text mode, where the box and its blank
    // take 4.
    int w = dialog_layout_width(t, min, max, 5);
    int y = 0, measured = 0;
    layout_checkbox_list(dd, nullptr, dd->states, boxes, 0, &y, w, &measured, labels);
    y += dialog_line(t);
    layout_button_row(dd, nullptr, buttons, button_count, 0, &y, w, &measured, ALIGN_CENTER);
    frame_measured_dialog(dd, measured, y);
    y = dialog_content_top(dd);
    int x = dd->x + dialog_text_left(t);
    layout_checkbox_list(dd, t, dd->states, boxes, x, &y, measured, nullptr, labels);
    y += dialog_line(t);
    layout_button_row(dd, t, buttons, button_count, x, &y, measured, nullptr, ALIGN_CENTER);
}

// Field checks.

namespace {

// Returns the 1 that means refused, so a check can show its message and give its result in one
// statement.
int refuse(dialog_data *dd, const char *title, const char *text)
{
    message_box(dd->win->term, nullptr, title, ALIGN_CENTER, {text}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
    return 1;
}

int check_integer(dialog_data *dd, dialog_item_state *state, int base)
{
    const char *text = state->buffer;
    char *end;
    // strtol sets errno when the number overflows but does not clear it on success, so an old
    // ERANGE would refuse a good number.
    errno = 0;
    long value = strtol(text, &end, base);
    // Refuses an empty field and anything left behind the digits, such as "12x".
    if (!*text || *end) return refuse(dd, TXT(T_BAD_NUMBER), TXT(T_NUMBER_EXPECTED_IN_FIELD));
    // For a number field group_id and group_value are the lowest and highest values allowed, both
    // included.
    if (errno == ERANGE || value < state->item->group_id || value > state->item->group_value)
        return refuse(dd, TXT(T_BAD_NUMBER), TXT(T_NUMBER_OUT_OF_RANGE));
    return 0;
}

}  // namespace

int check_not_blank(dialog_data *dd, dialog_item_state *state)
{
    // Reads the bytes as unsigned, so those of 128 and more count as text. A field of only blanks
    // and control characters is refused.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(state->buffer); *p; p++)
        if (*p > ' ') return 0;
    return refuse(dd, TXT(T_BAD_STRING), TXT(T_EMPTY_STRING_NOT_ALLOWED));
}

int check_int_in_range(dialog_data *dd, dialog_item_state *state)
{
    return check_integer(dd, state, 10);
}

int check_hex_in_range(dialog_data *dd, dialog_item_state *state)
{
    return check_integer(dd, state, 16);
}

int check_float_in_range(dialog_data *dd, dialog_item_state *state)
{
    const char *text = state->buffer;
    char *end;
    double value = strtod(text, &end);
    // NaN passes every comparison, and infinities are no amount of anything.
    if (!*text || *end || !std::isfinite(value))
        return refuse(dd, TXT(T_BAD_NUMBER), TXT(T_NUMBER_EXPECTED_IN_FIELD));
    // The limits are in hundredths: with group_id 10 and group_value 1000 the field takes 0.1 to
    // 10, and "1.5" is compared as 150.
    double scaled = value * 100;
    if (scaled < state->item->group_id || scaled > state->item->group_value)
        return refuse(dd, TXT(T_BAD_NUMBER), TXT(T_NUMBER_OUT_OF_RANGE));
    return 0;
}

// Sets only the colour values; the dialog styles and pixels take them up at the next
// init_menu_styles.
void set_default_dialog_colours()
{
    background_color = 0xE0E0E0;
    foreground_color = 0x000000;
    scroll_bar_area_color = 0xC0C0C0;
    scroll_bar_bar_color = 0x000000;
    scroll_bar_frame_color = 0x000000;
}

namespace {

constexpr const char *DIALOG_FONT = "century-medium-roman-serif-vari";
constexpr const char *FIELD_FONT = "monospaced";

// free_menu_styles releases exactly the styles listed here, so a style added to init_menu_styles
// has to be added here too.
text_style **const menu_styles[] = {
    &menu_style_reversed, &button_style_selected, &dialog_style, &dialog_style_underlined,
    &dialog_style_mono,   &field_style,           &field_style_cursor,
};

}  // namespace

void init_menu_styles()
{
    // Without graphics the styles stay null, which text terminals never notice because their code
    // does not use them.
    if (!graphics_active) return;
    int fg = foreground_color, bg = background_color, size = menu_font_size;
    dialog_bg_pixel = get_display_color(bg);
    dialog_fg_pixel = get_display_color(fg);
    // text colour, background, font, flags of each style
    menu_style_reversed     = make_text_style(bg, fg, size, DIALOG_FONT, 0);
    // The reversed styles swap the text and background colours, which is how a selected button
    // stands out from dialog_style.
    button_style_selected   = make_text_style(bg, fg, size, DIALOG_FONT, 0);
    dialog_style            = make_text_style(fg, bg, size, DIALOG_FONT, 0);
    dialog_style_underlined = make_text_style(fg, bg, size, DIALOG_FONT, STYLE_UNDERLINE);
    dialog_style_mono       = make_text_style(fg, bg, size, FIELD_FONT, 0);
    field_style             = make_text_style(bg, fg, size, FIELD_FONT, 0);
    field_style_cursor      = make_text_style(bg, fg, size, FIELD_FONT, STYLE_UNDERLINE);
    // The field font has a fixed pitch, so the width of a blank serves for every character of a
    // field.
    field_char_width = char_width(field_style, ' ');
}

void free_menu_styles()
{
    for (text_style **style : menu_styles) {
        // Each pointer is cleared after its release, so a second call does nothing and
        // init_menu_styles can fill them again.
        if (*style) release_style(*style);
        *style = nullptr;
    }
}
