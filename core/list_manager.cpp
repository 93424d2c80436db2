// core/list_manager.cpp: the list manager's window on text and graphics terminals:
// drawing the list and its scroll bar, its keys and mouse, scrolling, searching, and
// the Add, Folder, Edit, Delete, Move and Unselect all buttons.
#include "core/list_manager.h"

#include <algorithm>
#include <cstring>

#include "core/dialog.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "browse/gr_view.h"
#include "core/message_box.h"
#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"
#include "html/charsets.h"

namespace {

constexpr int FRAME_VERTICAL = 0xB3;
constexpr int FRAME_LEFT_JUNCTION = 0xC3;
constexpr int FRAME_HORIZONTAL = 0xC4;
constexpr int SEARCH_TEXT_SIZE = 4096;

// The cast works because link is the item's first member. The ring includes the head, which is
// itself a list_item, so the step from the last item gives ld->list and walks end on that, not on
// null.
struct list_item *next_of(struct list_item *item) { return list_item<struct list_item>(item->link.next); }
struct list_item *prev_of(struct list_item *item) { return list_item<struct list_item>(item->link.prev); }

list_descriptor *descriptor_of(dialog_data *dd) { return static_cast<list_descriptor *>(dd->dlg->user_data); }

// The session data the window was opened with.
void *session_of(dialog_data *dd) { return const_cast<void *>(dd->dlg->layout_data); }

bool is_tree(const list_descriptor *ld) { return ld->kind == LIST_TREE; }
bool is_folder(const struct list_item *item) { return item->flags & LIST_FOLDER; }
bool is_closed_folder(const struct list_item *item) { return is_folder(item) && !(item->flags & LIST_OPEN); }

// The dialog pointer is set on EVENT_START and cleared when the window closes, so the list can be
// changed with no window open; then nothing is drawn.
void redraw_list(list_descriptor *ld)
{
    if (ld->dialog) redraw_dialog(ld->dialog);
}

// Where the list stands in its window: the text area's left edge, top and width, one
// row's height, the scroll bar's left edge (graphics) and one tree element's width.
struct list_area {
    int x;
    int y;
    int width;
    int line;
    int bar_x;
    int element;
};

list_area area_of(dialog_data *dd)
{
    terminal *t = dd->win->term;
    // On text terminals a row is one cell high and there is no scroll bar. A dialog at x 10, y 3
    // puts the list at x 16, y 5.
    if (!term_is_graphics(t)) return {dd->x + 6, dd->y + 2, dd->width - DIALOG_LEFT_RIGHT, 1, 0, 5};
    int F = menu_font_size;
    // The rows end at dd->width - 69 from the dialog's left edge and the bar starts at dd->width -
    // 57, which leaves a gap of 12 pixels. The element width must stay the same formula as in
    // draw_graphics_element, or clicks on a folder's box would miss it: a font of 16 gives 40
    // pixels.
    return {dd->x + 45, dd->y + dialog_title_space(t), dd->width - 45 - 69, F, dd->x + dd->width - 57,
            5 * (F / 2)};
}

// Visible items (the head included), and the index of item among them.
int visible_count(list_descriptor *ld)
{
    // The head takes up a row of its own, so the count starts at 1 and is 1 for an empty list.
    int count = 1;
    for (struct list_item *i = list_next_visible(ld, ld->list); i != ld->list; i = list_next_visible(ld, i))
        count++;
    return count;
}
int visible_index(list_descriptor *ld, struct list_item *item)
{
    int index = 0;
    for (struct list_item *i = ld->list; i != item; index++) {
        i = list_next_visible(ld, i);
        // An item hidden in a closed folder is not met before the walk wraps round to the head;
        // such an item gets index 0.
        if (i == ld->list) return 0;
    }
    return index;
}

// Clears the marks of every item inside the folder.
void unmark_descendants(struct list_item *folder)
{
    // The walk starts after the folder, so the folder's own mark stays.
    for (struct list_item *i = next_of(folder), *end = list_subtree_end(folder); i != end; i = next_of(i))
        i->flags &= ~LIST_SELECTED;
}

// Closing a folder also clears the marks inside it. press_move walks hidden items too, so a mark
// left in a closed folder would move something the user cannot see.
void set_folder_open(struct list_item *folder, bool open)
{
    if (open) {
        folder->flags |= LIST_OPEN;
        return;
    }
    folder->flags &= ~LIST_OPEN;
    unmark_descendants(folder);
}

// Visible items from top to item (item's row), or -1 when item does not follow top.
int rows_between(list_descriptor *ld, struct list_item *top, struct list_item *item)
{
    int row = 0;
    for (struct list_item *i = top; i != item; row++) {
        i = list_next_visible(ld, i);
        // The head is found only when it is itself the top. Reached later, it means the walk has
        // wrapped, so item is above the page or hidden in a closed folder.
        if (i == ld->list) return -1;
    }
    return row;
}

// The row of current follows from top; current off the page puts it on the first row.
void fix_cursor_row(list_descriptor *ld)
{
    // Used after items were removed or moved, when the stored row may no longer match. With a
    // height of 10, rows 0 to 9 are kept; row 10 or -1 makes the current item the new top.
    int row = rows_between(ld, ld->top, ld->current);
    if (row < 0 || row >= ld->height) {
        ld->top = ld->current;
        row = 0;
    }
    ld->cursor_row = row;
}

void draw_list_row(dialog_data *dd, list_descriptor *ld, struct list_item *item, int row, int width);
void draw_list_scroll_bar(dialog_data *dd, list_descriptor *ld);

// Draws the rows of the two items (when shown) and the bar, clipped to the window's
// visible pieces: what a cursor move on a graphics list repaints.
struct row_paint {
    dialog_data *dd;
    list_descriptor *ld;
    // The item the cursor left and the one it is on now. They may be the same item, which is then
    // drawn twice.
    struct list_item *items[2];
};
void paint_rows(terminal *, void *data)
{
    auto *p = static_cast<row_paint *>(data);
    list_area a = area_of(p->dd);
    for (struct list_item *item : p->items) {
        // Rows are worked out from the new top, so an item that has just scrolled off the page
        // gives -1 or a row past the height and is skipped.
        int row = rows_between(p->ld, p->ld->top, item);
        if (row >= 0 && row < p->ld->height) draw_list_row(p->dd, p->ld, item, row, a.width);
    }
    draw_list_scroll_bar(p->dd, p->ld);
}

// The context that paint_window hands to scroll_list. The direction is 1 when the top moved on to
// the next visible item and -1 when it moved back to the previous one.
struct list_scroll {
    dialog_data *dd;
    list_descriptor *ld;
    int direction;
};

// Shows a move of the cursor from old_current with the page at old_top: text terminals
// and larger jumps repaint the list; a graphics list scrolls by a row when the top
// moved by one, then repaints the two rows and the bar.
void show_cursor_move(dialog_data *dd, list_descriptor *ld, struct list_item *old_top,
                      struct list_item *old_current)
{
    if (!term_is_graphics(dd->win->term)) {
        redraw_list(ld);
        return;
    }
    if (ld->top != old_top) {
        int direction = 0;
        // The list is a ring, so the head follows the last item. Without the tests against
        // ld->list, a jump between the last item and the head would pass for a scroll by one row.
        if (ld->top != ld->list && list_next_visible(ld, old_top) == ld->top) direction = 1;
        else if (old_top != ld->list && list_prev_visible(ld, old_top) == ld->top) direction = -1;
        if (!direction) {
            redraw_list(ld);
            return;
        }
        list_scroll scroll = {dd, ld, direction};
        // The scroll comes first: it moves the old cursor row along with its highlight, and
        // paint_rows then redraws that row and the new one at their places under the new top.
        paint_window(dd->win, scroll_list, &scroll);
    }
    row_paint rows = {dd, ld, {old_current, ld->current}};
    paint_window(dd->win, paint_rows, &rows);
}

void move_down(list_descriptor *ld)
{
    struct list_item *next = list_next_visible(ld, ld->current);
    if (next == ld->list) return;
    ld->current = next;
    // Row and top change together, so cursor_row stays the distance from top to current. With a
    // height of 10 and the cursor on row 9, the row goes to 10, is set back to 9, and the top
    // moves on by one item.
    if (++ld->cursor_row > ld->height - 1) {
        ld->cursor_row = ld->height - 1;
        ld->top = list_next_visible(ld, ld->top);
    }
}

void move_up(list_descriptor *ld)
{
    if (ld->current == ld->list) return;
    ld->current = list_prev_visible(ld, ld->current);
    // From row 0 the row would become -1, so the item just reached becomes the top and the page
    // scrolls up by one.
    if (--ld->cursor_row < 0) {
        ld->cursor_row = 0;
        ld->top = ld->current;
    }
}

struct list_item *last_visible(list_descriptor *ld)
{
    // Stays the head when the list has no items, so callers get a usable item even then.
    struct list_item *last = ld->list;
    for (struct list_item *i = list_next_visible(ld, ld->list); i != ld->list; i = list_next_visible(ld, i))
        last = i;
    return last;
}

void go_end(list_descriptor *ld)
{
    ld->current = last_visible(ld);
    ld->top = ld->current;
    ld->cursor_row = 0;
    // Walks back from the last item until the page is full or the head is on top. With a height of
    // 10 and visible items 0 to 24, the top ends at 15 and the cursor on row 9; with only 0 to 3,
    // the top is the head and the row is 3.
    while (ld->cursor_row < ld->height - 1 && ld->top != ld->list) {
        ld->top = list_prev_visible(ld, ld->top);
        ld->cursor_row++;
    }
}

void page_up(list_descriptor *ld)
{
    for (int i = 0; i < ld->height; i++) {
        // Top and cursor move back in step, so the cursor keeps its row. If the head reaches the
        // top before a full page is done, the cursor jumps to the head: with a height of 10 and
        // the top at index 3, that happens on the fourth pass.
        if (ld->top == ld->list) {
            ld->current = ld->list;
            ld->cursor_row = 0;
            return;
        }
        ld->top = list_prev_visible(ld, ld->top);
        ld->current = list_prev_visible(ld, ld->current);
    }
}

void page_down(list_descriptor *ld)
{
    struct list_item *last = last_visible(ld);
    if (ld->current == last) return;
    int following = rows_between(ld, ld->top, last);
    // The last item is already on the page, so the page stays where it is and only the cursor
    // jumps to that item.
    if (following < ld->height) {
        ld->current = last;
        ld->cursor_row = following;
        return;
    }
    for (int i = 0; i < ld->height; i++) {
        // Stop before the page would run past the end.
        if (rows_between(ld, ld->top, last) < ld->height) break;
        // Top and cursor advance in step, so cursor_row needs no change. With a height of 10 and
        // visible items 0 to 24, a top at 0 moves to 10; the next call stops at 15, where the last
        // item is on row 9.
        struct list_item *next_current = list_next_visible(ld, ld->current);
        if (next_current == ld->list) break;
        ld->top = list_next_visible(ld, ld->top);
        ld->current = next_current;
    }
}

// Searching.

void show_box(terminal *term, const char *title, const char *text)
{
    message_box(term, nullptr, title, ALIGN_CENTER, {text}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void run_search(list_descriptor *ld, terminal *term, int direction)
{
    if (!ld->search_text) {
        show_box(term, TXT(T_SEARCH), TXT(T_NO_PREVIOUS_SEARCH));
        return;
    }
    // The search starts from the cursor. The text has been converted to upper-case UTF-8 by
    // search_entered, so match_item has to compare in that form; it returns null when nothing
    // matches.
    struct list_item *match = ld->match_item(ld->current, ld->search_text, direction);
    if (!match) {
        show_box(term, TXT(T_SEARCH), TXT(T_SEARCH_STRING_NOT_FOUND));
        return;
    }
    // Opens the folders around the match, up to the head. In a closed one the match would be
    // skipped by list_next_visible, and rows_between could not find the cursor.
    for (struct list_item *folder = match->parent; folder != ld->list; folder = folder->parent)
        folder->flags |= LIST_OPEN;
    ld->current = ld->top = match;
    ld->cursor_row = 0;
    redraw_list(ld);
}

void search_entered(list_descriptor *ld, const char *text, int direction)
{
    // An empty answer keeps the previous search text. The terminal is reached through the dialog,
    // so nothing can be done once the list window is closed.
    if (!text || !*text || !ld->dialog) return;
    terminal *term = ld->dialog->win->term;
    if (ld->search_text) mem_free(ld->search_text);
    // The descriptor owns this text: it is freed here when a new search replaces it, and by
    // list_window_closed.
    ld->search_text = codepage_to_upper_utf8(text, term->spec->charset);
    // Kept for the n and N keys. After a backward search it is -1, so n goes backward again and N
    // goes forward.
    ld->search_direction = direction;
    run_search(ld, term, direction);
}

void search_forward(void *ld, char *text) { search_entered(static_cast<list_descriptor *>(ld), text, 1); }
void search_backward(void *ld, char *text) { search_entered(static_cast<list_descriptor *>(ld), text, -1); }

void ask_search(list_descriptor *ld, terminal *term, int direction)
{
    // ld is passed as the data that search_forward and search_backward get back as their first
    // argument; the button chosen here fixes the direction.
    ask_text_input(term, nullptr, TXT(direction > 0 ? T_SEARCH : T_SEARCH_BACKWARD),
                   TXT(T_SEARCH_FOR_TEXT), ld, ld->search_history, SEARCH_TEXT_SIZE, nullptr, 0,
                   0, nullptr,
                   {{TXT(T_OK), direction > 0 ? search_forward : search_backward},
                    {TXT(T_CANCEL), nullptr}});
}

// Keys and mouse.

bool ctrl_letter(const terminal_event *event, char letter)
{
    // For key events, y holds the modifier bits and x the character. The letter is given in upper
    // case; adding 32 also accepts the lower-case one, as in 'A' 65 and 'a' 97.
    return (event->y & KBD_CTRL) && (event->x == letter || event->x == letter + 32);
}

// true when the key was the list's.
bool list_key(dialog_data *dd, list_descriptor *ld, const terminal_event *event)
{
    terminal *term = dd->win->term;
    int key = event->x;
    bool tree = is_tree(ld);
    struct list_item *current = ld->current;
    if (key == KEY_UP || key == KEY_DOWN) {
        struct list_item *old_top = ld->top;
        if (key == KEY_UP) move_up(ld);
        else move_down(ld);
        // The arrow keys return here with the smaller repaint. Other keys that change the list or
        // the cursor fall through to the full redraw at the end.
        show_cursor_move(dd, ld, old_top, current);
        return true;
    }
    // The folder keys are tested together with tree, so in a flat list they are not taken and go
    // back to the dialog.
    if (tree && key == ' ') {
        if (is_folder(current)) set_folder_open(current, !(current->flags & LIST_OPEN));
    } else if (tree && (key == '+' || key == '=')) {
        if (is_closed_folder(current)) set_folder_open(current, true);
    } else if (tree && key == '-') {
        if (is_folder(current) && (current->flags & LIST_OPEN)) set_folder_open(current, false);
    } else if (key == '/' || key == '?') {
        ask_search(ld, term, key == '/' ? 1 : -1);
        return true;
    } else if (key == 'n' || key == 'N') {
        run_search(ld, term, key == 'n' ? ld->search_direction : -ld->search_direction);
        return true;
    } else if (key == '*' || key == 'i' || key == '8' || key == KEY_INSERT) {
        // The mark is toggled and the cursor steps down, so repeated presses mark a run of items.
        // The head cannot be marked, but the cursor still moves off it.
        if (current != ld->list) current->flags ^= LIST_SELECTED;
        move_down(ld);
    } else if (key == KEY_HOME || ctrl_letter(event, 'A')) {
        ld->current = ld->top = ld->list;
        ld->cursor_row = 0;
    } else if (key == KEY_END || ctrl_letter(event, 'E')) {
        go_end(ld);
    } else if (key == KEY_PAGE_UP || ctrl_letter(event, 'B')) {
        page_up(ld);
    } else if (key == KEY_PAGE_DOWN || ctrl_letter(event, 'F')) {
        page_down(ld);
    } else {
        return false;
    }
    redraw_list(ld);
    return true;
}

// The item shown on row r of the list area (the last one below the end).
struct list_item *item_on_row(list_descriptor *ld, int row, int *item_row)
{
    struct list_item *item = ld->top;
    int r = 0;
    for (; r < row; r++) {
        // A row below the end gives the last item together with its real row, so callers can store
        // that as cursor_row. If the page ends on row 3, asking for row 7 returns the item on row
        // 3. A negative row gives the top item and row 0.
        struct list_item *next = list_next_visible(ld, item);
        if (next == ld->list) break;
        item = next;
    }
    *item_row = r;
    return item;
}

// The row of the last middle-button press or drag.
int middle_drag_row = -1;

// The row (of list area a) that a pointer at y is on; negative above the list.
int pointer_row(const list_area &a, int y)
{
    int offset = y - a.y;
    // Integer division rounds towards zero, which would put a pointer just above the list on row
    // 0. With 16-pixel rows, offsets -1 to -16 give row -1 and -17 gives -2.
    return offset < 0 ? -1 - (-offset - 1) / a.line : offset / a.line;
}

// A drag with the middle button moves the cursor a row for each event on a new row.
bool drag_cursor(dialog_data *dd, list_descriptor *ld, const terminal_event *event)
{
    int b = int(event->b);
    int row = pointer_row(area_of(dd), event->y);
    if (b == B_MIDDLE) {
        middle_drag_row = row;
        return false;   // a press also pastes in the dialog's field, if any
    }
    // A middle drag that stays on its row is taken without any effect; events that are not middle
    // drags are left to the caller.
    if (b != (B_DRAG | B_MIDDLE) || row == middle_drag_row) return b == (B_DRAG | B_MIDDLE);
    struct list_item *old_top = ld->top, *old_current = ld->current;
    // With no earlier row on record, the event only sets the row that later drags are compared
    // with.
    if (middle_drag_row != -1) {
        if (row < middle_drag_row) move_up(ld);
        else move_down(ld);
    }
    middle_drag_row = row;
    show_cursor_move(dd, ld, old_top, old_current);
    return true;
}

// Wheel notches by their button code, whatever the action bits: one item each.
bool wheel_moves(dialog_data *dd, list_descriptor *ld, const terminal_event *event)
{
    int button = int(event->b) & B_BUTTON;
    if (button < 8 || button > 11) return false;
    struct list_item *old_top = ld->top, *old_current = ld->current;
    if (button == 8 || button == 10) move_up(ld);
    else move_down(ld);
    show_cursor_move(dd, ld, old_top, old_current);
    return true;
}

// A left drag in the graphics scroll bar: the page moves one item towards the pointer.
bool drag_scroll_bar(dialog_data *dd, list_descriptor *ld, const terminal_event *event)
{
    if (!term_is_graphics(dd->win->term) || int(event->b) != (B_DRAG | B_LEFT)) return false;
    list_area a = area_of(dd);
    int list_height = ld->height * a.line;
    if (event->x < a.bar_x || event->x >= a.bar_x + SCROLL_BAR_SIZE || event->y < a.y ||
        event->y >= a.y + list_height)
        return false;
    // Scales the pointer's place on the bar to an index among the visible items: 80 pixels down a
    // bar of 160 with 40 items gives 20. The product is computed as long long so that it cannot
    // overflow an int.
    long long target = (long long)(event->y - a.y) * visible_count(ld) / list_height;
    int top_index = visible_index(ld, ld->top);
    struct list_item *old_top = ld->top, *old_current = ld->current;
    // The page goes down only while the last visible item is below it. The cursor is put on the
    // bottom row when going down and on the top row when going up, so it stays on the page.
    if (target > top_index && rows_between(ld, ld->top, last_visible(ld)) >= ld->height) {
        ld->top = list_next_visible(ld, ld->top);
        int row;
        ld->current = item_on_row(ld, ld->height - 1, &row);
        ld->cursor_row = row;
    } else if (target < top_index && ld->top != ld->list) {
        ld->top = ld->current = list_prev_visible(ld, ld->top);
        ld->cursor_row = 0;
    } else {
        // The drag is inside the bar, so it is taken even when the page has nowhere to go.
        return true;
    }
    show_cursor_move(dd, ld, old_top, old_current);
    return true;
}

bool list_mouse(dialog_data *dd, list_descriptor *ld, const terminal_event *event)
{
    int b = int(event->b);
    // The wheel, the scroll bar and middle drags come before the area test, because they also work
    // with the pointer outside the rows.
    if (wheel_moves(dd, ld, event) || drag_scroll_bar(dd, ld, event)) return true;
    if (drag_cursor(dd, ld, event)) return true;
    list_area a = area_of(dd);
    if (event->x < a.x || event->x >= a.x + a.width || event->y < a.y ||
        event->y >= a.y + ld->height * a.line)
        return false;
    if (b != B_LEFT && b != B_RIGHT) return false;
    int row;
    // A click on the empty rows below the end picks the last visible item, and row is corrected to
    // match it.
    struct list_item *item = item_on_row(ld, pointer_row(a, event->y), &row);
    ld->current = item;
    ld->cursor_row = row;
    if (b == B_RIGHT) {
        if (item != ld->list) item->flags ^= LIST_SELECTED;
    } else if (is_tree(ld) && is_folder(item) && event->x < a.x + a.element * (item->depth + 1)) {
        // Only a click on the tree lines or the folder's own box opens or closes it; a click on
        // the text just moves the cursor. With elements 5 wide, a folder at depth 2 reacts in the
        // first 15 columns.
        set_folder_open(item, !(item->flags & LIST_OPEN));
    }
    redraw_list(ld);
    return true;
}

// Drawing.

// The element type of an item's own element.
int own_element(list_descriptor *ld, struct list_item *item)
{
    // The numbers are the types of draw_bfu_element: 1 is a plain item, 2 a closed folder and 3 an
    // open one. In a flat list an item is drawn as plain whatever its flags.
    if (!is_tree(ld) || !is_folder(item)) return 1;
    return item->flags & LIST_OPEN ? 3 : 2;
}

void draw_graphics_list_row(dialog_data *dd, list_descriptor *ld, struct list_item *item, int row,
                            int width)
{
    terminal *term = dd->win->term;
    graphics_device *dev = term->device;
    list_area a = area_of(dd);
    int x = a.x, y = a.y + row * a.line, F = a.line;
    bool current = item == ld->current;
    int background = current ? dialog_fg_pixel : dialog_bg_pixel;
    int foreground = current ? dialog_bg_pixel : dialog_fg_pixel;
    int column = x;
    rect saved;
    // Limits drawing to this row, so a long text cannot run into the gap and the scroll bar. The
    // previous clip area is put back before the rest of the row is filled.
    restrict_clip_area(dev, &saved, x, y, x + width, y + F);
    // The head has no tree elements, only its text. Other tree items get one vertical line for
    // each level of depth and then their own element.
    if (item != ld->list) {
        if (ld->kind != LIST_TREE && ld->kind != LIST_FLAT)
            report_internal_error("Invalid list description type. Type %d", ld->kind);
        if (ld->kind == LIST_TREE)
            for (int level = 0; level < item->depth; level++)
                column += draw_bfu_element(term, column, y, 0, background, foreground, 0, 0);
        column += draw_bfu_element(term, column, y, 0, background, foreground, own_element(ld, item),
                                   item->flags & LIST_SELECTED);
    }
    // item_text hands over an allocated string, which is freed here after drawing. draw_text moves
    // column to the end of the text, where the background fill begins.
    char *text = ld->item_text(term, item, 1);
    draw_text(current_driver, dev, column, y, current ? menu_style_reversed : dialog_style, text, &column);
    mem_free(text);
    current_driver->set_clip_area(dev, &saved);
    if (column < x + width) current_driver->fill_area(dev, column, y, x + width, y + F, background);
    // The painted rectangle is taken out of the unfilled set while there is one. The initializer
    // gives both x edges first and then both y edges, unlike the arguments of restrict_clip_area.
    if (dd->unfilled) rect_set_subtract(&dd->unfilled, {x, x + width, y, y + F});
}

void draw_list_scroll_bar(dialog_data *dd, list_descriptor *ld)
{
    if (!term_is_graphics(dd->win->term)) return;
    list_area a = area_of(dd);
    int total = visible_count(ld), top = visible_index(ld, ld->top);
    // Near the end the page is only partly used: with 25 visible items, the top at 20 and a height
    // of 10, only 5 are shown.
    int shown = std::min(ld->height, total - top);
    int length = ld->height * a.line;
    draw_vscroll_bar(dd->win->term->device, a.bar_x, a.y, length, total, shown, top);
    if (dd->unfilled) rect_set_subtract(&dd->unfilled, {a.bar_x, a.bar_x + SCROLL_BAR_SIZE, a.y, a.y + length});
}

// Graphics: every row of the list area that meets r, drawn within r; rows past the
// list's end are background.
void redraw_rows_in(dialog_data *dd, list_descriptor *ld, const rect &r)
{
    graphics_device *dev = dd->win->term->device;
    list_area a = area_of(dd);
    rect saved;
    if (restrict_clip_area(dev, &saved, r.x1, r.y1, r.x2, r.y2)) {
        struct list_item *item = ld->top;
        for (int row = 0; row < ld->height; row++) {
            int y = a.y + row * a.line;
            // Edges that only touch do not count: a row from 16 to 32 does not meet a rectangle
            // that starts at 32.
            bool meets = y < r.y2 && y + a.line > r.y1;
            if (meets && item) draw_list_row(dd, ld, item, row, a.width);
            else if (meets) current_driver->fill_area(dev, a.x, y, a.x + a.width, y + a.line, dialog_bg_pixel);
            if (item) item = list_next_visible(ld, item);
            // Tested after the step, so a head at the top of the page is drawn as a row, while
            // coming back to it marks the end and leaves the remaining rows as background.
            if (item == ld->list) item = nullptr;
        }
    }
    current_driver->set_clip_area(dev, &saved);
}

void draw_list_row(dialog_data *dd, list_descriptor *ld, struct list_item *item, int row, int width)
{
    terminal *term = dd->win->term;
    if (term_is_graphics(term)) {
        draw_graphics_list_row(dd, ld, item, row, width);
        return;
    }
    int x = dd->x + 6, y = dd->y + 2 + row;
    // On a braille terminal the cursor row has the same attribute as the others; there only the
    // terminal cursor, set at the end of this function, tells it apart.
    unsigned char attribute = item == ld->current ? 7 : term_is_braille(term) ? 7 : DIALOG_ATTR;
    screen_fill(term, x, y, width, 1, ' ', attribute);
    int column = x;
    bool marked = item->flags & LIST_SELECTED;
    if (item != ld->list) {
        switch (ld->kind) {
        case LIST_TREE:
            for (int level = 0; level < item->depth; level++)
                column += draw_bfu_element(term, column, y, attribute, 0, 0, 0, 0);
            column += draw_bfu_element(term, column, y, attribute, 0, 0,
                                       !is_folder(item) ? 1 : item->flags & LIST_OPEN ? 3 : 2, marked);
            break;
        case LIST_FLAT:
            column += draw_bfu_element(term, column, y, attribute, 0, 0, 1, marked);
            break;
        default:
            report_internal_error("Invalid list description type. Type %d", ld->kind);
        }
    }
    char *text = ld->item_text(term, item, 1);
    // Deep nesting can use up the whole row: with a width of 20, an item at depth 3 has four
    // elements of 5 cells, and its text is left out.
    if (column < x + width) screen_print_text(term, column, y, x + width - column, text, attribute);
    mem_free(text);
    if (item == ld->current) set_cursor_pos(term, x, y, term->width - 1, term->height - 1);
}

// Button actions.

void step_into_new_row(list_descriptor *ld, struct list_item *item)
{
    ld->current = item;
    // insert_new_item puts the item on the visible row right after the cursor, so the cursor goes
    // down exactly one row and the page scrolls if that was the last one.
    if (++ld->cursor_row > ld->height - 1) {
        ld->cursor_row = ld->height - 1;
        ld->top = list_next_visible(ld, ld->top);
    }
}

// The insert function of Add and Folder.
void insert_new_item(dialog_data *, void *, struct list_item *item, list_descriptor *ld)
{
    struct list_item *current = ld->current;
    list_link *after;
    // On the head or an open folder the new item becomes the first child, one level deeper.
    // Otherwise it becomes a sibling behind the current item and its whole subtree: next to a
    // closed folder at depth 2 it gets depth 2 and follows the folder's hidden contents.
    if (current == ld->list || (is_folder(current) && (current->flags & LIST_OPEN))) {
        item->depth = current->depth + 1;
        item->parent = current;
        after = &current->link;
    } else {
        item->depth = current->depth;
        item->parent = current->parent;
        after = list_subtree_end(current)->link.prev;
    }
    list_insert_after(after, &item->link);
    step_into_new_row(ld, item);
    ld->modified = 1;
    redraw_list(ld);
}

void add_item(dialog_data *dd, int flags)
{
    list_descriptor *ld = descriptor_of(dd);
    // Only a plain item can start from the content that default_item supplies; a folder, and a
    // list without that function, start from null.
    void *content = flags ? nullptr : ld->default_item ? ld->default_item(session_of(dd)) : nullptr;
    struct list_item *item = ld->new_item(content);
    if (!item) return;
    item->flags = flags;
    item->depth = 0;
    // The item is not in the list yet. insert_new_item links it in and sets its final depth and
    // parent when the edit is accepted.
    ld->edit_item(dd, item, insert_new_item, ld, 1);
}

int press_add(dialog_data *dd, dialog_item_state *) { add_item(dd, 0); return 0; }
int press_folder(dialog_data *dd, dialog_item_state *) { add_item(dd, LIST_FOLDER); return 0; }

void edit_done(dialog_data *, void *, struct list_item *copy, list_descriptor *ld)
{
    // copy_item takes the source first, so this writes the edited values back into the item under
    // the cursor. That item stays in place in the list, and the copy is then disposed of.
    ld->copy_item(copy, ld->current);
    ld->delete_item(copy);
    ld->modified = 1;
    redraw_list(ld);
}

int press_edit(dialog_data *dd, dialog_item_state *)
{
    list_descriptor *ld = descriptor_of(dd);
    if (ld->current == ld->list) return 0;
    // The user edits a copy, so the item in the list is unchanged until edit_done runs.
    struct list_item *copy = ld->new_item(nullptr);
    if (!copy) return 0;
    ld->copy_item(ld->current, copy);
    copy->flags = ld->current->flags;
    copy->depth = ld->current->depth;
    copy->parent = ld->current->parent;
    ld->edit_item(dd, copy, edit_done, ld, 0);
    return 0;
}

struct delete_question {
    list_descriptor *ld;
    struct list_item *item;
};

void delete_confirmed(void *data)
{
    auto *question = static_cast<delete_question *>(data);
    list_descriptor *ld = question->ld;
    struct list_item *item = question->item;
    if (item->link.next == &item->link) return;   // no longer in a list
    struct list_item *end = list_subtree_end(item);
    // The cursor and the top leave the item and its subtree before they are freed.
    bool on_first_row = ld->cursor_row == 0;
    bool top_inside = false;
    for (struct list_item *i = item; i != end; i = next_of(i))
        if (i == ld->top) top_inside = true;
    // The item after the subtree takes over the cursor and moves up into the same row. When
    // nothing follows, the cursor goes to the visible item before, one row higher.
    if (end != ld->list) {
        ld->current = end;
    } else {
        ld->current = list_prev_visible(ld, item);
        if (!on_first_row) ld->cursor_row--;
    }
    // The top would be freed with the subtree, so the page starts at the new cursor instead. This
    // also covers deleting the last item from the first row, where the new cursor lies above the
    // old page.
    if (top_inside) {
        ld->top = ld->current;
        ld->cursor_row = 0;
    }
    while (next_of(item) != end) ld->delete_item(prev_of(end));
    // The folder goes last, because the loop above reads its next link to see whether any contents
    // remain. That loop ends only if delete_item also takes the item out of the list.
    ld->delete_item(item);
    fix_cursor_row(ld);
    ld->modified = 1;
    redraw_list(ld);
}

int press_delete(dialog_data *dd, dialog_item_state *)
{
    list_descriptor *ld = descriptor_of(dd);
    struct list_item *item = ld->current;
    if (item == ld->list) return 0;
    terminal *term = dd->win->term;
    // The question has to outlive this function, since the answer comes later. It goes into the
    // message box's release list together with the text.
    auto *question = static_cast<delete_question *>(alloc_block(sizeof(delete_question)));
    *question = {ld, item};
    char *text = ld->item_text(term, item, 0);
    release_list *list = new_free_list({question, text});
    bool folder = is_tree(ld) && is_folder(item);
    // A subtree that ends at the very next item is empty. Only a folder with contents gets the
    // separate warning.
    if (folder && list_subtree_end(item) != next_of(item)) {
        message_box(term, list, TXT(T_DELETE_FOLDER), ALIGN_CENTER | TEXT_LIST,
                    {TXT(T_FOLDER), " \"", text, "\" ", TXT(T_NOT_EMPTY_SURE_DELETE)}, question,
                    {{TXT(T_NO), nullptr, BUTTON_ESC}, {TXT(T_YES), delete_confirmed, BUTTON_ENTER}});
        return 0;
    }
    message_box(term, list, folder ? TXT(T_DELETE_FOLDER) : ld->delete_title, ALIGN_CENTER | TEXT_LIST,
                {TXT(T_ARE_YOU_SURE_TO_DELETE), " ", folder ? TXT(T_FOLDER_IN_QUESTION) : ld->item_name,
                 " \"", text, "\"?"},
                question,
                {{TXT(T_YES), delete_confirmed, BUTTON_ENTER}, {TXT(T_NO), nullptr, BUTTON_ESC}});
    return 0;
}

// The whole block moves by the same amount, so its inner nesting is kept. Clearing the marks
// matters to press_move: a block placed further down is met again by its walk and would otherwise
// be moved a second time.
void shift_depths(struct list_item *first, struct list_item *end, int shift)
{
    for (struct list_item *i = first; i != end; i = next_of(i)) {
        i->depth += shift;
        i->flags &= ~LIST_SELECTED;
    }
}

// Moves the block first..end (exclusive) to follow destination by the insert rule.
void place_block(list_descriptor *ld, struct list_item *first, struct list_item *end, struct list_item *destination)
{
    // Taken before the block is unlinked, because end's prev link is overwritten then. The
    // destination must lie outside the block.
    struct list_item *last = prev_of(end);
    // Unlink the block.
    first->link.prev->next = &end->link;
    end->link.prev = first->link.prev;
    list_link *after;
    int depth;
    struct list_item *parent;
    if (destination == ld->list || (is_folder(destination) && (destination->flags & LIST_OPEN))) {
        after = &destination->link;
        depth = destination->depth + 1;
        parent = destination;
    } else {
        // The block is already out of the ring here, so the subtree of the destination is measured
        // without it.
        after = list_subtree_end(destination)->link.prev;
        depth = destination->depth;
        parent = destination->parent;
    }
    // A block whose first item is at depth 3, placed beside an item at depth 1, shifts by -2, and
    // a child at depth 4 becomes depth 2.
    shift_depths(first, end, depth - first->depth);
    // Only the first item gets a new parent; items deeper in the block still have theirs inside
    // it.
    first->parent = parent;
    list_link *follower = after->next;
    after->next = &first->link;
    first->link.prev = after;
    last->link.next = follower;
    follower->prev = &last->link;
}

int press_move(dialog_data *dd, dialog_item_state *)
{
    list_descriptor *ld = descriptor_of(dd);
    // The cursor item is the destination, so it and the folders around it lose their marks.
    // Otherwise a folder could be moved into itself, which place_block cannot handle.
    for (struct list_item *i = ld->current; i != ld->list; i = i->parent) i->flags &= ~LIST_SELECTED;
    bool any = false;
    for (struct list_item *i = next_of(ld->list); i != ld->list; i = next_of(i))
        if (i->flags & LIST_SELECTED) any = true;
    if (!any) {
        message_box(dd->win->term, nullptr, TXT(T_MOVE), ALIGN_CENTER, {TXT(T_NO_ITEMS_SELECTED)},
                    nullptr, {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
        return 0;
    }
    struct list_item *destination = ld->current;
    struct list_item *new_top = nullptr;
    for (struct list_item *i = next_of(ld->list); i != ld->list;) {
        if (!(i->flags & LIST_SELECTED)) {
            i = next_of(i);
            continue;
        }
        struct list_item *end = list_subtree_end(i);
        // If the top is about to move away with the block, the item behind the block is noted as
        // the new top.
        for (struct list_item *j = i; j != end; j = next_of(j))
            if (j == ld->top) new_top = end;
        place_block(ld, i, end, destination);
        // The next marked item is placed relative to this one. Plain items A and B moved behind a
        // plain item C thus end up as C, A, B.
        destination = i;
        // The end was found before the move, so the walk goes on from the old place and does not
        // follow the block to its new one.
        i = end;
    }
    if (new_top) {
        ld->top = new_top == ld->list ? ld->list : new_top;
        // When the top had to change, the cursor goes with it to the first row; otherwise the
        // cursor stays on its item and only its row is worked out again.
        ld->current = ld->top;
        ld->cursor_row = 0;
    } else {
        fix_cursor_row(ld);
    }
    ld->modified = 1;
    redraw_list(ld);
    return 0;
}

int press_unselect_all(dialog_data *dd, dialog_item_state *)
{
    list_descriptor *ld = descriptor_of(dd);
    for (struct list_item *i = next_of(ld->list); i != ld->list; i = next_of(i)) i->flags &= ~LIST_SELECTED;
    redraw_list(ld);
    return 0;
}

int press_extra(dialog_data *dd, dialog_item_state *)
{
    list_descriptor *ld = descriptor_of(dd);
    struct list_item *item = ld->current;
    if (item == ld->list || (is_tree(ld) && is_folder(item))) return 0;
    // The session data is read through the dialog, so the call has to come before close_dialog.
    ld->button_function(session_of(dd), item);
    close_dialog(dd);
    return 0;
}

}  // namespace

// Items are stored in one flat ring with each folder directly before its contents, and depth alone
// shows the nesting. From the first of the depths 0 1 2 1 0 the result is the fifth item; for an
// item without contents it is the next one. The head must have a lower depth than the items, or
// the walk would not stop there.
struct list_item *list_subtree_end(struct list_item *item)
{
    struct list_item *end = next_of(item);
    while (end->depth > item->depth) end = next_of(end);
    return end;
}

struct list_item *list_next_visible(list_descriptor *ld, struct list_item *item)
{
    // A closed folder is stepped over with all its contents. The depth test leaves out a head with
    // a negative depth, so the top level shows whatever the head's flags are. After the last item
    // the result is the head.
    if (is_tree(ld) && item->depth >= 0 && is_closed_folder(item)) return list_subtree_end(item);
    return next_of(item);
}

struct list_item *list_prev_visible(list_descriptor *ld, struct list_item *item)
{
    struct list_item *prev = prev_of(item);
    if (prev == ld->list || !is_tree(ld)) return prev;
    struct list_item *outermost = nullptr;
    // The item before may lie inside several closed folders, and only the outermost of them is on
    // screen. If closed folder A holds closed folder B with C in it, stepping back from the item
    // after C gives A.
    for (struct list_item *folder = prev->parent; folder != ld->list; folder = folder->parent)
        if (is_closed_folder(folder)) outermost = folder;
    return outermost ? outermost : prev;
}

namespace {

// An element in pixels: 5 x (F / 2) wide and F high, lines in foreground on background.
int draw_graphics_element(terminal *term, int x, int y, int background, int foreground, int type,
                          int marked)
{
    graphics_device *dev = term->device;
    graphics_driver *drv = current_driver;
    int F = menu_font_size, width = 5 * (F / 2);
    // With a font of 16 the element is 40 wide; the vertical line is at x + 10, the branch ends at
    // x + 30 and the middle is at y + 8.
    int line_x = x + width / 4, middle = y + F / 2, branch_end = x + width * 3 / 4;
    drv->fill_area(dev, x, y, x + width, y + F, background);
    switch (type) {
    case 0: drv->draw_vline(dev, line_x, y, y + F, foreground); break;
    case 1:
        drv->draw_vline(dev, line_x, y, y + F, foreground);
        drv->draw_hline(dev, line_x + 1, middle, branch_end, foreground);
        break;
    case 2:
    case 3: {
        int half = std::max(2, F / 4);
        int left = line_x - half, right = line_x + half, top = middle - half, bottom = middle + half;
        drv->draw_hline(dev, left, top, right + 1, foreground);
        drv->draw_hline(dev, left, bottom, right + 1, foreground);
        drv->draw_vline(dev, left, top + 1, bottom, foreground);
        drv->draw_vline(dev, right, top + 1, bottom, foreground);
        drv->draw_hline(dev, left + 2, middle, right - 1, foreground);
        // Both folder types have the horizontal stroke in their box; the vertical one turns it
        // into a plus for a closed folder.
        if (type == 2) drv->draw_vline(dev, line_x, top + 2, bottom - 1, foreground);
        drv->draw_hline(dev, right + 1, middle, branch_end, foreground);
        break;
    }
    default: report_internal_error("draw_bfu_element: unknown BFU element type %d.\n", type);
    }
    if (marked) {
        // The mark is a small square at the right end of the element. With a font of 16 it is 4
        // pixels wide, from x + 35 up to x + 39, clear of the branch line.
        int size = std::max(2, F / 4);
        drv->fill_area(dev, x + width - size - 1, middle - size / 2, x + width - 1, middle - size / 2 + size,
                       foreground);
    }
    return width;
}

}  // namespace

void scroll_list(terminal *term, void *context)
{
    auto *scroll = static_cast<list_scroll *>(context);
    if (scroll->direction != 1 && scroll->direction != -1)
        report_internal_error("Wrong direction %d in function scroll_list.\n", scroll->direction);
    dialog_data *dd = scroll->dd;
    list_descriptor *ld = scroll->ld;
    list_area a = area_of(dd);
    // A text terminal does not scroll; the whole page is drawn again from the new top.
    if (!term_is_graphics(term)) {
        struct list_item *item = ld->top;
        for (int row = 0; row < ld->height && item; row++) {
            draw_list_row(dd, ld, item, row, a.width);
            item = list_next_visible(ld, item);
            if (item == ld->list) item = nullptr;
        }
        return;
    }
    graphics_device *dev = term->device;
    rect saved;
    rect_set *more = nullptr;
    if (restrict_clip_area(dev, &saved, a.x, a.y, a.x + a.width, a.y + ld->height * a.line)) {
        // The part of the list that is really drawable now. It is kept because the strip to
        // repaint is worked out after the clip area has been put back.
        rect clip = dev->clip;
        // When the top moves on, the picture moves up, hence the minus sign: direction 1 with
        // 16-pixel rows scrolls by -16. The driver may also return a set of rectangles in more,
        // which is freed below.
        int uncovered = current_driver->scroll_vertical(dev, &more, -scroll->direction * a.line);
        current_driver->set_clip_area(dev, &saved);
        // The strip that the move left behind holds stale pixels on a driver that
        // reports it only through the result.
        if (uncovered) {
            // The strip is one row high, at the bottom after a move down the list and at the top
            // after a move up. For a clip from y 100 to 260 and 16-pixel rows that is 244 to 260
            // or 100 to 116; max and min keep it inside a clip shorter than a row.
            rect strip = clip;
            if (scroll->direction > 0) strip.y1 = std::max(clip.y1, clip.y2 - a.line);
            else strip.y2 = std::min(clip.y2, clip.y1 + a.line);
            redraw_rows_in(dd, ld, strip);
        }
        if (more) {
            // The slots are checked up to the capacity, so empty ones have to be skipped.
            for (int i = 0; i < more->capacity; i++)
                if (rect_is_nonempty(more->slots[i])) redraw_rows_in(dd, ld, more->slots[i]);
            mem_free(more);
        }
    } else {
        current_driver->set_clip_area(dev, &saved);
    }
    // The bar lies outside the area that was scrolled, so it needs its own repaint to show the new
    // top.
    draw_list_scroll_bar(dd, ld);
}

int draw_bfu_element(terminal *term, int x, int y, unsigned char attribute, int background,
                     int foreground, int type, int marked)
{
    if (term_is_graphics(term)) return draw_graphics_element(term, x, y, background, foreground, type, marked);
    // Frame cells are put out with bit 0x80 set in the attribute; other cells use the attribute as
    // given.
    unsigned char frame = static_cast<unsigned char>(attribute | 0x80);
    struct cell {
        int character;
        bool is_frame;
    };
    cell cells[5];
    switch (type) {
    case 0: cells[0] = {' ', false}; cells[1] = {FRAME_VERTICAL, true}; cells[2] = cells[3] = cells[4] = {' ', false}; break;
    case 1: cells[0] = {' ', false}; cells[1] = {FRAME_LEFT_JUNCTION, true}; cells[2] = cells[3] = {FRAME_HORIZONTAL, true}; cells[4] = {' ', false}; break;
    case 2:
    case 3:
        cells[0] = {'[', false};
        cells[1] = {type == 2 ? '+' : '-', false};
        cells[2] = {']', false};
        cells[3] = {FRAME_HORIZONTAL, true};
        cells[4] = {' ', false};
        break;
    default: report_internal_error("draw_bfu_element: unknown BFU element type %d.\n", type);
    }
    // The last cell is blank in all four types, so the mark hides nothing of the tree lines or the
    // folder box.
    if (marked) cells[4] = {'*', false};
    for (int i = 0; i < 5; i++)
        screen_put_cell(term, x + i, y, cells[i].character, cells[i].is_frame ? frame : attribute);
    return 5;
}

int open_list_window(list_descriptor *ld, struct list_item *initial, terminal *term, void *session_data)
{
    // A descriptor holds one cursor and one dialog pointer, so a list can have one window at a
    // time. The result is 1 when it was already open and 0 when a window was opened.
    if (ld->is_open) {
        message_box(term, nullptr, TXT(T_INFO), ALIGN_CENTER, {ld->already_open_text}, nullptr,
                    {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
        return 1;
    }
    ld->is_open = 1;
    // Cursor and page are kept in the descriptor when the window closes; initial counts only while
    // no position has been set.
    if (!ld->current) {
        ld->current = ld->top = initial;
        ld->cursor_row = 0;
    }
    struct button {
        const char *label;
        dialog_item_fn press;
        int flags;
    };
    // Eight is the most that can be needed: the six fixed buttons, Folder for a tree, and the
    // extra one.
    button buttons[8];
    int count = 0;
    // press_extra calls button_function without a test, so its button exists only when there is
    // such a function.
    if (ld->button_function) buttons[count++] = {ld->button_label, press_extra, 0};
    if (is_tree(ld)) buttons[count++] = {TXT(T_FOLDER), press_folder, 0};
    buttons[count++] = {TXT(T_ADD), press_add, 0};
    buttons[count++] = {TXT(T_DELETE), press_delete, 0};
    buttons[count++] = {TXT(T_EDIT), press_edit, 0};
    buttons[count++] = {TXT(T_MOVE), press_move, 0};
    buttons[count++] = {TXT(T_UNSELECT_ALL), press_unselect_all, 0};
    buttons[count++] = {TXT(T_CLOSE), close_dialog, BUTTON_ESC};
    dialog *dlg = new_dialog_block(count, 0, nullptr);
    for (int i = 0; i < count; i++)
        set_button_item(&dlg->items[i], buttons[i].label, buttons[i].flags, buttons[i].press);
    dlg->title = ld->window_title;
    dlg->layout = layout_list_window;
    dlg->event_hook = list_event_hook;
    dlg->close_hook = list_window_closed;
    dlg->layout_data = session_data;
    dlg->user_data = ld;
    open_dialog(term, dlg, new_free_list({dlg}));
    return 0;
}

void list_window_reset(list_descriptor *ld)
{
    // Leaves no pointer to an item other than the head, as is needed when the items are about to
    // be replaced. It also works with the window closed, since redraw_list then does nothing.
    ld->current = ld->top = ld->list;
    ld->cursor_row = 0;
    redraw_list(ld);
}

void list_window_closed(dialog_data *dd)
{
    list_descriptor *ld = descriptor_of(dd);
    // The cursor and the top are kept for the next opening, but the search text is not, so n then
    // reports that there is no previous search.
    ld->is_open = 0;
    ld->dialog = nullptr;
    if (ld->search_text) mem_free(ld->search_text);
    ld->search_text = nullptr;
}

void layout_list_window(dialog_data *dd)
{
    terminal *term = dd->win->term;
    list_descriptor *ld = descriptor_of(dd);
    int line = dialog_line(term);
    int w = ld->width * line;
    // The width starts from the list's own, grows if the buttons need more, is cut to what the
    // terminal has room for, and is at least 5.
    buttons_min_width(term, dd->states, dd->item_count, &w);
    int room = term->width - dialog_extra_width(term);
    if (w > room) w = room;
    w = std::max(w, 5);
    int y = 0;
    // With a null terminal this pass only measures: it leaves the height of the buttons in y,
    // which frame_measured_dialog needs before there is a position to draw at. The second call
    // draws them.
    layout_button_row(dd, nullptr, dd->states, dd->item_count, 0, &y, w, nullptr, ALIGN_CENTER);
    frame_measured_dialog(dd, w, ld->height * line + y);
    list_area a = area_of(dd);
    struct list_item *item = ld->top;
    for (int row = 0; row < ld->height; row++) {
        draw_list_row(dd, ld, item, row, a.width);
        item = list_next_visible(ld, item);
        if (item == ld->list) break;
    }
    draw_list_scroll_bar(dd, ld);
    // Leaves one empty line between the rows and the buttons: 10 rows of 16 pixels put the buttons
    // 176 pixels below the top of the list.
    y = a.y + (ld->height + 1) * line;
    layout_button_row(dd, term, dd->states, dd->item_count, dd->x + dialog_text_left(term), &y, w,
                      nullptr, ALIGN_CENTER);
}

int list_event_hook(dialog_data *dd, terminal_event *event, int)
{
    list_descriptor *ld = descriptor_of(dd);
    switch (event->type) {
    case EVENT_START:
        // From here on redraw_list can reach the window.
        ld->dialog = dd;
        return 1;
    case EVENT_REDRAW:
    case EVENT_RESIZE:
    case EVENT_CLOSE:
        return 1;
    // 0 means the list has used the event; 1 leaves it to the dialog, for its buttons for example.
    case EVENT_KEY: return list_key(dd, ld, event) ? 0 : 1;
    case EVENT_MOUSE: return list_mouse(dd, ld, event) ? 0 : 1;
    }
    report_internal_error("Unknown event received: %d", event->type);
}
