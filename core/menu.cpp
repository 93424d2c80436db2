// core/menu.cpp: pull-down menus and the menu bar on text and graphics terminals.
#include "core/menu.h"

#include <algorithm>
#include <cstring>

#include "core/dialog.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"
#include "html/charsets.h"

// Runs pull-down menus and a menu bar as stacked windows, each driven by start, redraw, key, mouse
// and close events. Drawing the selected entry also announces a position, and a menu opened on top
// places itself there, so a paint has to come before a submenu opens. Certain keys and clicks
// close a pull-down and are forwarded to the window below, which is how the bar switches between
// its menus. Every choice ends in choose_entry, which closes the open menus before it runs the
// action unless the entry is a submenu. The menu_prev variables carry the old selection into a
// single repaint.
const char separator_hotkey_mark = 0;
int menu_prev_top = -1;
int menu_prev_selected = -1;

namespace {

constexpr unsigned char MENU_ATTR = 0x38;
constexpr unsigned char MENU_SELECTED_ATTR = 7;
constexpr unsigned char MENU_BRAILLE_MARK_ATTR = 0x47;
// A horizontal line joined to the frame on both sides.
constexpr int FRAME_LEFT_JUNCTION = 0xC3;
constexpr int FRAME_RIGHT_JUNCTION = 0xB4;
constexpr int FRAME_HORIZONTAL = 0xC4;

// Compares addresses, not text: an entry whose hotkey is an empty string is still selectable, it
// just has no letter.
bool selectable(const menu_item *item) { return item->hotkey != SEPARATOR_HOTKEY; }

// Counts up to the first null text, so an entry with a null text in the middle would cut the menu
// short there.
int item_count(const menu_item *menu)
{
    int count = 0;
    while (menu[count].text) count++;
    return count;
}

const char *skip_characters(terminal *t, const char *text, int count)
{
    for (; count > 0 && *text; count--) {
        if (!term_is_utf8(t)) {
            text++;
            continue;
        }
        const char *p = text;
        // When no character can be decoded the text still advances by one byte, so every pass of
        // the loop makes progress.
        text = utf8_get_char(&p) ? p : text + 1;
    }
    return text;
}

// Cells, or pixels in the measuring style.
int text_cells(terminal *t, const char *text)
{
    if (term_is_graphics(t)) return text_width(menu_style_reversed, ui_text(text, t));
    return term_char_count(t, ui_text(text, t));
}

// Graphics: the entry's text split before and after its first character equal to the
// hotkey text's first character, whole characters compared (ASCII letters ignoring
// case); without one the whole text is the head.
void split_label(terminal *t, const menu_item *item, char **head, char **letter, char **tail)
{
    const char *text = ui_text(item->text, t);
    const char *at = nullptr, *after = nullptr;
    if (selectable(item)) {
        const char *h = ui_hotkey(item->text, item->hotkey, t);
        // Only the first character of the hotkey text is looked for. With the text "Save as" and
        // the hotkey "A", 'S' does not match, then 'a' folds to 'A' and does, giving "S", "a" and
        // "ve as".
        int wanted = *h ? utf8_get_char(&h) : 0;
        auto folded = [](int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
        for (const char *p = text; wanted && *p;) {
            const char *start = p;
            int character = utf8_get_char(&p);
            // A decoder that did not advance would otherwise keep this loop running forever.
            if (p == start) break;
            if (folded(character) == folded(wanted)) {
                at = start;
                after = p;
                break;
            }
        }
    }
    // The empty parts are new strings as well, so free_labels can free all three without knowing
    // whether a letter was found.
    if (!at) {
        *head = dup_string(text);
        *letter = dup_string("");
        *tail = dup_string("");
        return;
    }
    *head = copy_bytes_to_string(text, int(at - text));
    *letter = copy_bytes_to_string(at, int(after - at));
    *tail = dup_string(after);
}

void split_labels(terminal *t, menu_window_data *m)
{
    // At least one slot is allocated, so an empty menu still gets arrays that are not null and
    // free_labels has something to release.
    int n = std::max(m->count, 1);
    m->label_head = alloc_array(char *, n);
    m->label_hotkey = alloc_array(char *, n);
    m->label_tail = alloc_array(char *, n);
    for (int i = 0; i < m->count; i++)
        split_label(t, &m->items[i], &m->label_head[i], &m->label_hotkey[i], &m->label_tail[i]);
}

void free_labels(menu_window_data *m)
{
    // On a text terminal split_labels is not called and the zeroed window data leaves label_head
    // null, so there is nothing to free.
    if (!m->label_head) return;
    for (int i = 0; i < m->count; i++) {
        mem_free(m->label_head[i]);
        mem_free(m->label_hotkey[i]);
        mem_free(m->label_tail[i]);
    }
    mem_free(m->label_head);
    mem_free(m->label_hotkey);
    mem_free(m->label_tail);
    m->label_head = m->label_hotkey = m->label_tail = nullptr;
}

// One entry's height in the units of mouse events: font pixels on graphics, a single row on text.
int line_height(terminal *t) { return term_is_graphics(t) ? menu_font_size : 1; }

unsigned char box_attribute(terminal *t) { return term_is_braille(t) ? MENU_SELECTED_ATTR : MENU_ATTR; }

// Whether the key's upper-case form is one of the entry's hotkey letters.
bool hotkey_matches(terminal *t, const menu_item *item, int key)
{
    if (!selectable(item) || key <= ' ') return false;
    // Only the key is upper-cased; the hotkey text is compared as it stands, which is why it has
    // to hold upper-case letters. Any letter of it matches, so an entry can answer to several
    // keys.
    int wanted = codepage_char_to_upper(key, t->spec->charset);
    const char *p = ui_hotkey(item->text, item->hotkey, t);
    while (*p) {
        int character = term_is_utf8(t) ? utf8_get_char(&p) : static_cast<unsigned char>(*p++);
        if (!character) break;
        if (character == wanted) return true;
    }
    return false;
}

// The first character of the hotkey text, 0 for none.
int first_hotkey_character(terminal *t, const menu_item *item)
{
    if (!selectable(item)) return 0;
    const char *p = ui_hotkey(item->text, item->hotkey, t);
    return term_is_utf8(t) ? utf8_get_char(&p) : static_cast<unsigned char>(*p);
}

// The column (from 0) of the entry's marked letter, -1 when it has none.
int hotkey_column(terminal *t, const menu_item *item)
{
    if (!selectable(item)) return -1;
    const char *p = ui_text(item->text, t);
    for (int column = 0; *p; column++) {
        int character = term_is_utf8(t) ? utf8_get_char(&p) : static_cast<unsigned char>(*p++);
        if (!character) break;
        // Each character of the label is tested as if it were a typed key, so the marked letter is
        // the first one in the label that would choose the entry.
        if (hotkey_matches(t, item, character)) return column;
    }
    return -1;
}

window *window_below(window *w)
{
    // The window list is circular with its head in the terminal; reaching the head means w is the
    // lowest window.
    return w->link.next == &w->term->windows ? nullptr : list_item<window>(w->link.next);
}

bool is_menu_window(const window *w)
{
    // A window's kind is told by its handler address. Null is accepted, so loops can pass the
    // result of window_below or top_window straight in and stop at the end of the stack.
    return w && (w->handler == menu_window_handler || w->handler == menu_bar_window_handler);
}

bool below_is_bar(window *w)
{
    window *below = window_below(w);
    return below && below->handler == menu_bar_window_handler;
}

// Removes every menu and menu-bar window from the top of the stack.
void remove_open_menus(terminal *t)
{
    while (is_menu_window(top_window(t))) remove_window(top_window(t));
}

void draw_menu(terminal *t, void *data);

void paint_menu(menu_window_data *m) { paint_window(m->win, draw_menu, m); }

// Repaints after the selection moved from old_selected with the top at old_top: on a
// graphics terminal only the two entries when the menu did not scroll.
void paint_menu_after_move(menu_window_data *m, int old_top, int old_selected)
{
    // These values are valid only for the paint below. draw_graphics_menu compares them with the
    // current top to decide between redrawing two entries and redrawing everything.
    menu_prev_top = old_top;
    menu_prev_selected = old_selected;
    paint_menu(m);
    // A laid-out menu's top is 0 or more, so -1 can never equal it and a later repaint for any
    // other reason draws the whole menu.
    menu_prev_top = -1;
    menu_prev_selected = -1;
}

// Computes size, place and scroll position anew from the terminal size and the position announced
// by the window below, then paints. It runs at start, on resize, and on a redraw that finds the
// announced position changed.
void layout_menu(menu_window_data *m)
{
    terminal *t = m->win->term;
    bool graphics = term_is_graphics(t);
    get_parent_window_position(m->win, &m->wanted_x, &m->wanted_y);
    int frame = graphics ? 32 : 4, gap = graphics ? 16 : 2;
    int width = frame;
    for (int i = 0; i < m->count; i++) {
        int right = text_cells(t, m->items[i].right_text);
        // A text of 10 cells with a right text of 6 needs 10 + 6 + 2 + 4 = 22 cells; without a
        // right text the gap is dropped and 14 are enough.
        width = std::max(width, text_cells(t, m->items[i].text) + right + (right ? gap : 0) + frame);
    }
    m->width = std::min(width, t->width);
    if (graphics) {
        int F = menu_font_size;
        int h = std::min(t->height, m->count * F + 32);
        // Cuts the height to whole rows so that no entry is drawn partly. With a font of 16 and a
        // limit of 100 pixels, 68 remain inside the frame, 4 are cut off, and a height of 96 holds
        // 4 rows.
        if (h >= 32) h -= (h - 32) % F;
        m->height = h;
        m->rows = std::max(0, (h - 32) / F);
    } else {
        m->height = std::min(t->height, m->count + 2);
        m->rows = m->height - 2;
    }
    // Slides the menu left or up until it fits: a menu 22 wide wanted at column 70 of 80 goes to
    // 58. The outer max wins, so it never starts before 0.
    m->x = std::max(0, std::min(m->wanted_x, t->width - m->width));
    m->y = std::max(0, std::min(m->wanted_y, t->height - m->height));
    // The menu takes the entire braille display: starting at -1 and being 2 larger puts the frame
    // just outside the screen, and each terminal row shows an entry.
    if (term_is_braille(t)) {
        m->x = m->y = -1;
        m->width = t->width + 2;
        m->height = t->height + 2;
        m->rows = t->height;
    }
    if (graphics) set_window_rect(m->win, m->x, m->y, m->x + m->width, m->y + m->height);
    // Stepping back by one and then forward lands on the same index if it is selectable, otherwise
    // on the next one that is. The same call scrolls the selection into the new row count.
    m->selected--;
    menu_move_selection(m, 1);
    paint_menu(m);
}

void draw_entry(terminal *t, menu_window_data *m, int index)
{
    menu_item *item = &m->items[index];
    int row = m->y + 1 + index - m->top;
    bool braille = term_is_braille(t);
    bool selected = index == m->selected;
    unsigned char attribute = selected ? MENU_SELECTED_ATTR : box_attribute(t);
    // Only an unselectable entry with an empty text becomes a line. One that has a text is drawn
    // like an ordinary entry, but the selection skips it.
    if (!selectable(item) && !*ui_text(item->text, t)) {
        unsigned char frame = braille ? 0x87 : 0xB8;
        screen_put_cell(t, m->x, row, FRAME_LEFT_JUNCTION, frame);
        for (int column = m->x + 1; column < m->x + m->width - 1; column++)
            screen_put_cell(t, column, row, FRAME_HORIZONTAL, frame);
        screen_put_cell(t, m->x + m->width - 1, row, FRAME_RIGHT_JUNCTION, frame);
        return;
    }
    if (selected) {
        screen_fill(t, m->x + 1, row, m->width - 2, 1, ' ', MENU_SELECTED_ATTR);
        set_cursor_pos(t, m->x + (braille ? 2 : 1), row, t->width - 1, t->height - 1);
        // Announces the cell just right of the selected entry; a submenu opened from it reads this
        // in layout_menu.
        set_window_position(m->win, m->x + m->width, row);
    }
    const char *text = ui_text(item->text, t);
    const char *right = ui_text(item->right_text, t);
    int text_length = term_char_count(t, text);
    int right_length = term_char_count(t, right);
    if (braille) {
        screen_print_text(t, m->x + 4, row, m->width - 4, text, attribute);
        if (int letter = first_hotkey_character(t, item))
            screen_put_cell(t, m->x + 2, row, letter, MENU_BRAILLE_MARK_ATTR);
        screen_print_text(t, m->x + text_length + 6, row, right_length, right, MENU_BRAILLE_MARK_ATTR);
        return;
    }
    // The right text ends at x + width - 3; what would fall left of x + 2 is left out.
    int right_start = m->x + m->width - 2 - right_length;
    // In a menu 10 wide, a right text of 12 would start at x - 4. Then 6 characters are skipped
    // and the other 6 are printed from x + 2 to x + 7, so its end stays visible and the frame
    // stays intact.
    int skipped = std::max(0, std::min(right_length, m->x + 2 - right_start));
    screen_print_text(t, right_start + skipped, row, right_length - skipped,
                      skip_characters(t, right, skipped), attribute);
    // Printed after the right text, so where the two overlap in a narrow menu the label wins.
    screen_print_text(t, m->x + 2, row, std::min(text_length, m->width - 4), text, attribute);
    int letter = hotkey_column(t, item);
    // The mark is left out when the letter lies beyond the printed part of the label, since it
    // would otherwise colour the frame or a cell outside the menu.
    if (!selected && letter >= 0 && letter < m->width - 4)
        screen_set_attr(t, m->x + 2 + letter, row, MENU_SELECTED_ATTR);
}

// Graphics: one entry's row.
void draw_graphics_entry(terminal *t, menu_window_data *m, int index)
{
    graphics_device *dev = t->device;
    graphics_driver *drv = current_driver;
    int X = m->x, W = m->width, F = menu_font_size;
    // Rows start 16 pixels below the top edge, the same offset menu_mouse subtracts to find the
    // entry under the pointer.
    int a = m->y + 16 + (index - m->top) * F;
    int bg = dialog_bg_pixel, fg = dialog_fg_pixel;
    menu_item *item = &m->items[index];
    if (!selectable(item) && !*ui_text(item->text, t)) {
        // With a font of 16 the line lies at a + 7, with background filled from a to a + 7 above
        // it and from a + 8 to a + 16 below; the end coordinates are exclusive.
        int middle = a + (F - 1) / 2;
        drv->fill_area(dev, X + 4, a, X + W - 4, middle, bg);
        drv->draw_hline(dev, X + 4, middle, X + W - 4, fg);
        drv->fill_area(dev, X + 4, middle + 1, X + W - 4, a + F, bg);
        return;
    }
    bool selected = index == m->selected;
    if (selected) {
        // Remembered for on_opening_entry, which lets a submenu recognise events on the entry that
        // opened it.
        m->selected_area = {X, X + W, a, a + F};
        set_window_position(m->win, X + W, a);
        drv->fill_area(dev, X + 4, a, X + 8, a + F, bg);
        drv->fill_area(dev, X + W - 8, a, X + W - 4, a + F, bg);
        drv->fill_area(dev, X + 8, a, X + 16, a + F, fg);
    } else {
        drv->fill_area(dev, X + 4, a, X + 16, a + F, bg);
    }
    text_style *plain = selected ? menu_style_reversed : dialog_style;
    text_style *marked = selected ? menu_style_reversed : dialog_style_underlined;
    int colour = selected ? fg : bg;
    int end = X + 16;
    rect saved;
    // Keeps long texts out of the side margins. The previous clip area is saved here and must be
    // put back before the right margin is filled, as that lies outside this clip.
    restrict_clip_area(dev, &saved, X + 16, a, X + W - 16, a + F);
    // Each draw_text call moves end to where its text stopped, so the three parts join up and the
    // later fills know where to begin.
    draw_text(drv, dev, end, a, plain, m->label_head[index], &end);
    draw_text(drv, dev, end, a, marked, m->label_hotkey[index], &end);
    draw_text(drv, dev, end, a, plain, m->label_tail[index], &end);
    const char *right = ui_text(item->right_text, t);
    if (*right) {
        // The right text is aligned to end at X + W - 16, but never starts before the label's end.
        // In a menu at 0 that is 200 wide, a right text of 40 starts at 144 if the label ended at
        // 90, and 90 to 144 is filled.
        int right_x = std::max(X + W - 16 - text_width(plain, right), end);
        drv->fill_area(dev, end, a, right_x, a + F, colour);
        end = right_x;
        draw_text(drv, dev, end, a, plain, right, &end);
    }
    drv->set_clip_area(dev, &saved);
    // A text cut at the clip still leaves the margin to fill.
    end = std::min(end, X + W - 16);
    drv->fill_area(dev, end, a, X + W - (selected ? 8 : 4), a + F, colour);
}

void draw_graphics_menu(terminal *t, menu_window_data *m)
{
    graphics_device *dev = t->device;
    graphics_driver *drv = current_driver;
    int X = m->x, Y = m->y, W = m->width, H = m->height;
    int last = std::min(m->count, m->top + m->rows);
    auto visible = [&](int index) { return index >= m->top && index < last; };
    // The top did not move, so all other rows on the screen are still right. The old entry is
    // redrawn first to lose its highlight, unless it is also the current one.
    if (m->top == menu_prev_top) {
        if (menu_prev_selected != m->selected && visible(menu_prev_selected))
            draw_graphics_entry(t, m, menu_prev_selected);
        if (visible(m->selected)) draw_graphics_entry(t, m, m->selected);
        return;
    }
    int bg = dialog_bg_pixel, fg = dialog_fg_pixel;
    // x1, y1, x2, y2 of the background around the frame line and above and below the rows
    const int fills[][4] = {
        {X,         Y,          X + W,     Y + 7},
        {X,         Y + 7,      X + 3,     Y + H - 7},
        {X + W - 3, Y + 7,      X + W,     Y + H - 7},
        {X,         Y + H - 7,  X + W,     Y + H},
        {X + 4,     Y + 8,      X + W - 4, Y + 16},
        {X + 4,     Y + H - 16, X + W - 4, Y + H - 8},
    };
    // The first four areas lie outside the frame line and the last two between it and the rows.
    // Fills, lines and rows meet without overlapping, so a change to one offset has to be matched
    // in its neighbours.
    for (int i = 0; i < 4; i++) drv->fill_area(dev, fills[i][0], fills[i][1], fills[i][2], fills[i][3], bg);
    drv->draw_hline(dev, X + 3, Y + 7, X + W - 3, fg);
    drv->draw_hline(dev, X + 3, Y + H - 8, X + W - 3, fg);
    drv->draw_vline(dev, X + 3, Y + 8, Y + H - 8, fg);
    drv->draw_vline(dev, X + W - 4, Y + 8, Y + H - 8, fg);
    for (int i = 4; i < 6; i++) drv->fill_area(dev, fills[i][0], fills[i][1], fills[i][2], fills[i][3], bg);
    for (int i = m->top; i < last; i++) draw_graphics_entry(t, m, i);
    // With no selected entry drawn, nothing has announced a position yet, so the menu's own corner
    // is used.
    if (!visible(m->selected)) set_window_position(m->win, X, Y);
}

void draw_menu(terminal *t, void *data)
{
    auto *m = static_cast<menu_window_data *>(data);
    if (term_is_graphics(t)) {
        draw_graphics_menu(t, m);
        return;
    }
    unsigned char attribute = box_attribute(t);
    screen_fill(t, m->x + 1, m->y + 1, m->width - 2, m->height - 2, ' ', attribute);
    draw_frame(t, m->x, m->y, m->width, m->height, attribute, 1);
    // A default that has to come before the entries: draw_entry replaces it when the selected
    // entry is among the rows shown.
    set_window_position(m->win, m->x, m->y);
    for (int i = m->top; i < m->count && i < m->top + m->rows; i++) draw_entry(t, m, i);
    if (m->selected < 0 && term_is_braille(t)) set_cursor_pos(t, m->x + 1, m->y + 1, m->x + 1, m->y + 1);
}

void free_menu_by_mode(menu_item *menu)
{
    // The mode is read from the first entry, which in an empty built menu is the terminator. Mode
    // 0 marks a static array that must not be freed.
    int mode = menu[0].free_mode;
    if (!mode) return;
    for (menu_item *item = menu; item->text; item++) {
        if (mode & MENU_FREE_TEXT) mem_free(const_cast<char *>(item->text));
        if (mode & MENU_FREE_RIGHT_TEXT) mem_free(const_cast<char *>(item->right_text));
    }
    mem_free(menu);
}

// Closes the pull-down and hands the event to the window below.
void close_and_pass(menu_window_data *m, terminal_event *event)
{
    remove_window_forward(m->win, event);
}

void menu_key(menu_window_data *m, terminal_event *event)
{
    terminal *t = m->win->term;
    int key = event->x;
    bool ctrl = event->y & KBD_CTRL;
    auto ctrl_letter = [&](char letter) { return ctrl && (key == letter || key == letter + 32); };
    // On a text terminal page is the height including the frame, so page - 2 is the number of
    // rows. In graphics it is the whole height divided by the font size.
    int page = m->height / line_height(t);
    int old_top = m->top, old_selected = m->selected;
    // Tested before Alt, so these arrows act the same with it. Directly under the bar the
    // pull-down closes and bar_key moves to the neighbour; in a deeper menu, Left closes just this
    // level and Right chooses the entry.
    if (key == KEY_LEFT || key == KEY_RIGHT) {
        if (below_is_bar(m->win)) close_and_pass(m, event);
        else if (key == KEY_LEFT) remove_window(m->win);
        else select_menu_item(t, m);
        return;
    }
    if (event->y & KBD_ALT) {
        close_and_pass(m, event);
        return;
    }
    if (key == KEY_ESC) {
        // bar_key has no case for Esc, so a forwarded one ends in close_bar and the bar goes away
        // together with its pull-down.
        if (below_is_bar(m->win)) close_and_pass(m, event);
        else remove_window(m->win);
        return;
    }
    if (key == KEY_UP) {
        menu_move_selection(m, -1);
    } else if (key == KEY_DOWN) {
        menu_move_selection(m, 1);
    } else if (key == KEY_HOME || ctrl_letter('A')) {
        // Starting one before the first entry and stepping forward finds the first selectable one;
        // End does the same from behind the last.
        m->selected = -1;
        menu_move_selection(m, 1);
    } else if (key == KEY_END || ctrl_letter('E')) {
        m->selected = m->count;
        menu_move_selection(m, -1);
    } else if (key == KEY_PAGE_UP || ctrl_letter('B')) {
        // The step that follows adds the missing one. With 10 rows on a text terminal page is 12:
        // the selection moves 9 and then 1, and the top moves 10, so the entry keeps its row
        // unless an end is reached.
        m->selected = std::max(-1, m->selected - (page - 3));
        m->top = std::max(0, m->top - (page - 2));
        menu_move_selection(m, -1);
    } else if (key == KEY_PAGE_DOWN || ctrl_letter('F')) {
        m->selected = std::min(m->count, m->selected + (page - 3));
        m->top = std::min(m->count - page + 2, m->top + (page - 2));
        menu_move_selection(m, 1);
    } else if (key == KEY_ENTER || key == ' ') {
        // A full repaint announces the selected entry's position again, which a submenu opened by
        // the action uses to place itself.
        paint_menu(m);
        select_menu_item(t, m);
        return;
    } else if (key > ' ') {
        bool matched = false;
        // The loop does not stop at a match, so when several entries share a letter the last of
        // them is chosen.
        for (int i = 0; i < m->count; i++) {
            if (!hotkey_matches(t, &m->items[i], key)) continue;
            m->selected = i;
            matched = true;
        }
        if (matched) {
            // Step 0 only scrolls: hotkey_matches rejects unselectable entries, so the selection
            // stays where it was put.
            menu_move_selection(m, 0);
            paint_menu_after_move(m, old_top, old_selected);
            select_menu_item(t, m);
            return;
        }
    }
    paint_menu_after_move(m, old_top, old_selected);
}

bool inside_box(int x, int y, int box_x, int box_y, int width, int height)
{
    return x >= box_x && x < box_x + width && y >= box_y && y < box_y + height;
}

// Whether the event falls inside the frame of a pull-down below, or on the bar's line.
bool on_menu_below(menu_window_data *m, const terminal_event *event)
{
    int bar_height = line_height(m->win->term);
    for (window *w = window_below(m->win); is_menu_window(w); w = window_below(w)) {
        if (w->handler == menu_bar_window_handler) {
            // The whole line of the bar counts, including the empty part right of its last entry.
            if (event->y >= 0 && event->y < bar_height) return true;
            continue;
        }
        auto *below = static_cast<menu_window_data *>(w->data);
        if (inside_box(event->x, event->y, below->x, below->y, below->width, below->height)) return true;
    }
    return false;
}

// Graphics: whether the event lies on the entry that opened this menu.
bool on_opening_entry(menu_window_data *m, const terminal_event *event)
{
    // Only the window directly below can have opened this menu, and its selected_area was stored
    // when its selected entry was last drawn.
    window *below = window_below(m->win);
    if (!is_menu_window(below)) return false;
    const rect &r = below->handler == menu_bar_window_handler
                        ? static_cast<menu_bar_data *>(below->data)->selected_area
                        : static_cast<menu_window_data *>(below->data)->selected_area;
    return event->x >= r.x1 && event->x < r.x2 && event->y >= r.y1 && event->y < r.y2;
}

void menu_mouse(menu_window_data *m, terminal_event *event)
{
    int b = int(event->b);
    int action = b & B_ACTION;
    if (action == B_MOVE) return;
    bool graphics = term_is_graphics(m->win->term);
    if (inside_box(event->x, event->y, m->x, m->y, m->width, m->height)) {
        int margin = graphics ? 16 : 1;
        // Events on the frame are swallowed. Past this check the row cannot be negative.
        if (event->y < m->y + margin || event->y >= m->y + m->height - margin) return;
        // With a font of 16 and the menu at y 100, an event at 150 gives (150 - 100 - 16) / 16 =
        // 2, the third entry shown.
        int row = graphics ? (event->y - m->y - 16) / menu_font_size : event->y - m->y - 1;
        int index = m->top + row;
        if (index >= m->count || !selectable(&m->items[index])) return;
        int old_selected = m->selected;
        m->selected = index;
        // Pointing never scrolls, so the current top is passed as the old one and a graphics
        // terminal redraws just the two entries.
        paint_menu_after_move(m, m->top, old_selected);
        // Other actions only move the selection; the entry under the pointer is chosen on release,
        // so the button can be dragged to another entry first.
        if (action == B_RELEASE) select_menu_item(m->win->term, m);
        return;
    }
    // The release of the click that opened this menu lands on that entry; passing it on would
    // close the menu again at once.
    if (graphics && on_opening_entry(m, event)) return;
    // Outside the menu, action 0 closes it wherever it happens. Other actions, such as a release,
    // do so only over a lower menu or the bar and are otherwise dropped.
    if (on_menu_below(m, event) || action == 0) close_and_pass(m, event);
}

// The menu bar.

// The margins of a bar entry and of the bar: 2 cells or 16 pixels.
int bar_margin(terminal *t) { return term_is_graphics(t) ? 16 : 2; }

// The first column (graphics: pixel) of entry index.
int bar_entry_column(terminal *t, menu_bar_data *bar, int index)
{
    int margin = bar_margin(t);
    int column = margin;
    // Each entry takes its text plus a margin on both sides. On a text terminal with two labels of
    // 4 cells, entry 2 starts at 2 + 8 + 8 = 18. Drawing and bar_mouse must use the same widths,
    // or clicks would hit the wrong entry.
    for (int i = 0; i < index; i++) column += text_cells(t, bar->items[i].text) + 2 * margin;
    return column;
}

void draw_graphics_bar(terminal *t, menu_bar_data *bar)
{
    graphics_device *dev = t->device;
    graphics_driver *drv = current_driver;
    int F = menu_font_size;
    int x = 16;
    drv->fill_area(dev, 0, 0, x, F, dialog_bg_pixel);
    for (int i = 0; i < bar->count; i++) {
        bool selected = i == bar->selected;
        int colour = selected ? dialog_fg_pixel : dialog_bg_pixel;
        int start = x;
        drv->fill_area(dev, x, 0, x + 16, F, colour);
        x += 16;
        // draw_text moves x past the label, so the right margin and the next entry follow on from
        // the real text width.
        draw_text(drv, dev, x, 0, selected ? menu_style_reversed : dialog_style,
                  ui_text(bar->items[i].text, t), &x);
        drv->fill_area(dev, x, 0, x + 16, F, colour);
        x += 16;
        if (!selected) continue;
        bar->selected_x = start;
        bar->selected_area = {start, x, 0, F};
        // Announces the point under the entry's left edge, where its pull-down will open.
        set_window_position(bar->win, start, F);
    }
    if (x < t->width) drv->fill_area(dev, x, 0, t->width, F, dialog_bg_pixel);
}

void draw_bar(terminal *t, void *data)
{
    auto *bar = static_cast<menu_bar_data *>(data);
    if (term_is_graphics(t)) {
        draw_graphics_bar(t, bar);
        return;
    }
    bool braille = term_is_braille(t);
    unsigned char attribute = box_attribute(t);
    screen_fill(t, 0, 0, t->width, 1, ' ', attribute);
    for (int i = 0; i < bar->count; i++) {
        int column = bar_entry_column(t, bar, i);
        const char *text = ui_text(bar->items[i].text, t);
        int length = term_char_count(t, text);
        // On braille every entry has the same attribute; the selected one is told by the cursor
        // set below.
        unsigned char entry_attribute = i == bar->selected || braille ? MENU_SELECTED_ATTR : MENU_ATTR;
        screen_fill(t, column, 0, length + 4, 1, ' ', entry_attribute);
        screen_print_text(t, column + 2, 0, length, text, entry_attribute);
        if (braille)
            if (int letter = first_hotkey_character(t, &bar->items[i]))
                screen_put_cell(t, column, 0, letter, MENU_BRAILLE_MARK_ATTR);
        if (i != bar->selected) continue;
        bar->selected_x = column;
        set_cursor_pos(t, column, 0, t->width - 1, t->height - 1);
        set_window_position(bar->win, column, 1);
    }
}

void paint_bar(menu_bar_data *bar) { paint_window(bar->win, draw_bar, bar); }

// Closes the bar, passing the event on only when the key carries Alt.
void close_bar(menu_bar_data *bar, terminal_event *event)
{
    // Without Alt the key is used up by closing the bar; with it, the window below gets the key
    // too.
    remove_window_forward(bar->win, event->y & KBD_ALT ? event : nullptr);
}

void bar_key(menu_bar_data *bar, terminal_event *event, int forward)
{
    terminal *t = bar->win->term;
    int key = event->x;
    bool ctrl = event->y & KBD_CTRL;
    auto ctrl_letter = [&](char letter) { return ctrl && (key == letter || key == letter + 32); };
    if (key == KEY_ENTER || key == ' ' || key == KEY_UP || key == KEY_DOWN || key == KEY_PAGE_UP ||
        key == KEY_PAGE_DOWN || ctrl_letter('B') || ctrl_letter('F')) {
        select_menu_bar_item(t, bar);
        return;
    }
    if ((key == KEY_LEFT || key == KEY_RIGHT) && bar->count) {
        int step = key == KEY_LEFT ? -1 : 1;
        // Adding count keeps the sum from going negative: with 5 entries, Left from 0 gives (0 - 1
        // + 5) % 5 = 4. The count test above keeps an empty bar from dividing by zero.
        bar->selected = (bar->selected + step + bar->count) % bar->count;
        paint_bar(bar);
        // A forwarded arrow comes from a pull-down that has just closed, so the neighbour's menu
        // opens in its place. An arrow pressed on the bar itself only moves the selection.
        if (forward) select_menu_bar_item(t, bar);
        return;
    }
    if (key == KEY_HOME || ctrl_letter('A') || key == KEY_END || ctrl_letter('E')) {
        bar->selected = key == KEY_HOME || ctrl_letter('A') ? 0 : std::max(0, bar->count - 1);
        paint_bar(bar);
        return;
    }
    if (key > ' ' && key < 256) {
        int found = -1;
        for (int i = 0; i < bar->count; i++)
            if (hotkey_matches(t, &bar->items[i], key)) found = i;
        if (found >= 0) {
            bar->selected = found;
            paint_bar(bar);
            select_menu_bar_item(t, bar);
            return;
        }
    }
    // Reached by every key not handled above, including letters that match no entry.
    close_bar(bar, event);
}

void bar_mouse(menu_bar_data *bar, terminal_event *event)
{
    int b = int(event->b);
    int action = b & B_ACTION;
    if (action == B_MOVE) return;
    terminal *t = bar->win->term;
    if (event->y >= line_height(t)) {
        // Below the bar only action 0 closes it, and the event goes on to the window underneath;
        // other actions there are ignored.
        if (action == 0) remove_window_forward(bar->win, event);
        return;
    }
    for (int i = 0; i < bar->count; i++) {
        int column = bar_entry_column(t, bar, i);
        int width = text_cells(t, bar->items[i].text) + 2 * bar_margin(t);
        if (event->x < column || event->x >= column + width) continue;
        bar->selected = i;
        paint_bar(bar);
        // A submenu entry opens on action 0 already, so the button can be dragged down into it. An
        // entry that acts directly waits for the release.
        if (action == B_RELEASE || (action == 0 && bar->items[i].submenu)) select_menu_bar_item(t, bar);
        return;
    }
}

}  // namespace

menu_item *menu_new(int free_mode)
{
    auto *menu = static_cast<menu_item *>(alloc_zeroed(sizeof(menu_item)));
    menu->free_mode = free_mode;
    return menu;
}

void menu_add_item(menu_item **menu, const char *text, const char *right_text,
                   const char *hotkey, menu_action_fn action, void *data, int submenu,
                   int position)
{
    // The count is also the index of the terminator, which the new entry will overwrite. The text
    // passed in must not be null, or it would end the menu itself.
    int count = item_count(*menu);
    if (position != -1 && position != count)
        report_internal_error("invalid menu position %d", position);
    // The mode travels in the terminator and is copied to each entry and to the new terminator, so
    // the first entry always carries the one given to menu_new.
    int mode = (*menu)[count].free_mode;
    // Room for the old entries, the new one and a terminator: with 3 entries, 5 are allocated, the
    // new one goes to index 3 and the terminator to 4.
    auto *grown = static_cast<menu_item *>(
        mem_realloc(*menu, checked_array_size(count + 2LL, sizeof(menu_item), __FILE__, __LINE__)));
    grown[count] = {text, right_text, hotkey, action, data, submenu, mode};
    grown[count + 1] = {nullptr, nullptr, nullptr, nullptr, nullptr, 0, mode};
    *menu = grown;
}

void menu_free(menu_item *menu) { free_menu_by_mode(menu); }

void open_menu(terminal *term, menu_item *menu, void *data) { open_menu_selected(term, menu, data, 0); }

void open_menu_selected(terminal *term, menu_item *menu, void *data, int index)
{
    auto *m = static_cast<menu_window_data *>(alloc_zeroed(sizeof(menu_window_data)));
    m->selected = index;
    m->count = item_count(menu);
    m->data = data;
    m->items = menu;
    // The labels must exist before the window is pushed, because drawing an entry on a graphics
    // terminal reads them.
    if (term_is_graphics(term)) split_labels(term, m);
    push_window(term, menu_window_handler, m);
}

void open_menu_bar(terminal *term, menu_item *menu, void *data, int index)
{
    auto *bar = static_cast<menu_bar_data *>(alloc_zeroed(sizeof(menu_bar_data)));
    bar->selected = index == -1 ? 0 : index;
    bar->count = item_count(menu);
    bar->data = data;
    bar->items = menu;
    push_window(term, menu_bar_window_handler, bar);
    if (index == -1) return;
    // A made-up Enter without modifiers takes the same way through bar_key as a real one, so the
    // entry's menu opens through its ordinary action.
    terminal_event enter = {EVENT_KEY, KEY_ENTER, 0, 0};
    window *top = top_window(term);
    top->handler(top, &enter, 0);
}

namespace {

// Chooses entry index of a menu or bar. The action, its data and the menu's data are
// taken first: removing the menus may free a built menu and its texts.
void choose_entry(terminal *term, menu_item *items, int count, int index, void *menu_data)
{
    // The index is -1 when a menu has nothing to select, so Enter does nothing there.
    if (index < 0 || index >= count || !selectable(&items[index])) return;
    menu_action_fn action = items[index].action;
    void *data = items[index].data;
    // The menus stay open for a submenu entry, so the menu its action pushes finds its opener
    // below it. In the other case items may be freed after this line and must not be read again.
    if (!items[index].submenu) remove_open_menus(term);
    if (action) action(term, data, menu_data);
}

}  // namespace

void select_menu_item(terminal *term, menu_window_data *menu)
{
    choose_entry(term, menu->items, menu->count, menu->selected, menu->data);
}

void select_menu_bar_item(terminal *term, menu_bar_data *bar)
{
    choose_entry(term, bar->items, bar->count, bar->selected, bar->data);
}

void menu_move_selection(menu_window_data *menu, int step)
{
    // Rows kept visible beyond the selection while scrolling: 2 in a menu of more than 4 rows, 1
    // with 3 or 4 rows, none with fewer.
    int margin = menu->rows > 4 ? 2 : std::max(0, (menu->rows - 1) / 2);
    menu->selected += step;
    bool found = false;
    for (int tries = 0; tries <= menu->count && menu->count > 0; tries++) {
        // The clamp holds a step past either end on the end entry instead of wrapping round.
        menu->selected = std::clamp(menu->selected, 0, menu->count - 1);
        if (selectable(&menu->items[menu->selected])) {
            found = true;
            break;
        }
        menu->selected += step;
    }
    if (!found) {
        menu->selected = -1;
        menu->top = 0;
        return;
    }
    if (menu->selected < menu->top + margin) menu->top = menu->selected - margin;
    // With 10 rows, a margin of 2 and top 0, selecting entry 8 passes the limit of 7 and sets top
    // to 8 - 10 + 2 + 1 = 1, which leaves entries 9 and 10 in view below it.
    if (menu->selected >= menu->top + menu->rows - margin - 1)
        menu->top = menu->selected - menu->rows + margin + 1;
    // Takes back the margin at both ends of the list. When all entries fit, count - rows is 0 or
    // less and top becomes 0.
    menu->top = std::max(0, std::min(menu->top, menu->count - menu->rows));
}

void menu_window_handler(window *win, terminal_event *event, int)
{
    auto *m = static_cast<menu_window_data *>(win->data);
    // Set on every event, since the window does not exist yet when open_menu_selected fills in the
    // data.
    m->win = win;
    switch (event->type) {
    case EVENT_START:
    case EVENT_RESIZE: layout_menu(m); return;
    case EVENT_REDRAW: {
        int x, y;
        get_parent_window_position(win, &x, &y);
        // The window below may have moved its selected entry since the last layout, in which case
        // this menu has to follow it.
        if (x != m->wanted_x || y != m->wanted_y) layout_menu(m);
        else paint_menu(m);
        return;
    }
    case EVENT_KEY: menu_key(m, event); return;
    case EVENT_MOUSE: menu_mouse(m, event); return;
    case EVENT_CLOSE:
        // The menu owns its split labels and, if it was built, its entries; free_menu_by_mode
        // leaves a static array alone.
        free_labels(m);
        free_menu_by_mode(m->items);
        return;
    }
}

void menu_bar_window_handler(window *win, terminal_event *event, int forward)
{
    auto *bar = static_cast<menu_bar_data *>(win->data);
    bar->win = win;
    terminal *t = win->term;
    switch (event->type) {
    case EVENT_START:
    case EVENT_RESIZE:
        if (term_is_graphics(t)) set_window_rect(win, 0, 0, t->width, menu_font_size);
        paint_bar(bar);
        return;
    case EVENT_REDRAW: paint_bar(bar); return;
    case EVENT_KEY: bar_key(bar, event, forward); return;
    case EVENT_MOUSE: bar_mouse(bar, event); return;
    // Unlike a pull-down, the bar frees neither its entries nor their texts when it closes.
    case EVENT_CLOSE: return;
    }
}
