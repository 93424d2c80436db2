// core/dialog.h: dialogs: the definition records, running dialogs as windows, their
// item drawing, keys and mouse, the layout functions with the standard layouts, the
// release lists and the field checks.
#pragma once

#include <initializer_list>

#include "core/list.h"
#include "core/terminal.h"

struct dialog;
struct dialog_data;
struct dialog_item_state;
struct input_history;
struct text_style;

// Item types; 0 ends an item array.
enum dialog_item_type {
    ITEM_CHECKBOX = 1,        // a radio button when group_id is not 0
    ITEM_TEXT_FIELD = 2,
    ITEM_PASSWORD_FIELD = 3,
    ITEM_BUTTON = 4,
};

// The group_id of a button.
enum button_flags { BUTTON_ENTER = 1, BUTTON_ESC = 2 };

// Text flags: the low five bits are the alignment.
enum text_flags {
    ALIGN_LEFT = 0,
    ALIGN_CENTER = 1,
    TEXT_ALIGN_MASK = 0x1F,
    TEXT_KEEP_WIDTH = 0x20,   // a braille terminal keeps the given width
    TEXT_MONOSPACE = 0x40,    // graphics text in the monospaced style
    TEXT_LIST = 0x80,         // a message box of several texts
};

// Places and draws the dialog on every paint.
using dialog_layout_fn = void (*)(dialog_data *dd);
// Sees every event first; 0 means it consumed the event.
using dialog_event_hook_fn = int (*)(dialog_data *dd, terminal_event *event, int forward);
using dialog_close_hook_fn = void (*)(dialog_data *dd);
// A button's press function, and a field's or checkbox's check (0 accepts).
using dialog_item_fn = int (*)(dialog_data *dd, dialog_item_state *state);
// The function of a message-box button, with the box's user data.
using box_button_fn = void (*)(void *user_data);
// The function of an input-dialog button, with the user data and the field's text
// (which lives until the dialog closes).
using input_button_fn = void (*)(void *user_data, char *text);

// One item. The meaning of the words depends on the type:
//   checkbox:      group_id 0, handler a check or NULL, data_length 4, data an int (0/1)
//   radio button:  group_id the group, group_value what it stands for, data_length 4,
//                  data the group's int
//   field:         group_id..group_value the range of a number check, handler a check
//                  or NULL, history or NULL, data_length the buffer size with the NUL,
//                  data the string
//   button:        group_id the button_flags, handler the press function, the function
//                  that message boxes and input dialogs call, text the label
struct dialog_item {
    int type;
    int group_id;
    int group_value;
    dialog_item_fn handler;
    input_history *history;
    int data_length;
    void *data;
    union {
        box_button_fn box;
        input_button_fn input;
    } button_function;
    const char *text;   // a text id or a plain string
};

// A dialog definition, owned by its caller (usually freed through a release list).
struct dialog {
    const char *title;               // a text id or a plain string
    dialog_layout_fn layout;
    dialog_event_hook_fn event_hook;
    dialog_close_hook_fn close_hook;
    const void *layout_data;         // labels, texts or the label, as the layout reads them
    void *user_data;                 // for the functions of message and input boxes
    int flags;                       // text flags of a message box
    void (*after_store)(void *arg);  // called by confirm_dialog after storing
    void *after_store_arg;
    dialog_item *items;              // ended by an item of type 0
};

// The running state of one item.
struct dialog_item_state {
    int x;
    int y;
    int width;
    int first_visible;   // a field's first shown byte
    int cursor;          // a field's cursor, a byte offset at a character boundary
    int is_on;           // a checkbox or radio button shows as set
    dialog_item *item;
    list_link history_copy;   // a field's private history, oldest first
    list_link *history_position;
    char *buffer;        // a private copy of data_length bytes of data
};

// Blocks freed when a dialog closes.
struct release_list {
    int count;
    void *pointers[1];   // count of them, in the same block
};

// A running dialog, the data of its window.
struct dialog_data {
    window *win;
    dialog *dlg;
    int x;
    int y;
    int width;
    int height;
    int item_count;
    int selected;
    release_list *release;
    int text_scroll;     // the text line a braille terminal reads in a message box
    rect_set *unfilled;  // graphics only
    rect saved_clip;     // graphics only
    rect inner_area;     // graphics only
    dialog_item_state states[1];   // item_count + 1 of them, in the same block
};

// Text-mode attributes of dialogs.
enum dialog_attribute {
    DIALOG_ATTR = 0x38,          // the box, frame, text, checkboxes, unselected buttons
    DIALOG_SELECTED_ATTR = 0x47, // the selected button; on braille checkboxes and fields
    DIALOG_FIELD_ATTR = 7,       // fields and the title; on braille the box and text
};

// A zeroed dialog whose items (room for item_count and the terminator) and then
// extra_size bytes (*extra points at them when extra is not NULL) lie in the same block,
// freed with mem_free.
dialog *new_dialog_block(int item_count, int extra_size, void **extra);
// Makes item a button with the label, button_flags and press function.
void set_button_item(dialog_item *item, const char *label, int flags, dialog_item_fn press);

// Running dialogs.
// Pushes the dialog as a window on top of term; list (or NULL) is freed when it closes.
void open_dialog(terminal *term, dialog *dlg, release_list *list);
// Removes the dialog's window, which frees it: the usual Cancel button. 0.
int close_dialog(dialog_data *dd, dialog_item_state *pressed = nullptr);
// The usual OK button: 1 when a field check refused (the dialog stays), else the values
// are stored, after_store runs, the dialog closes and 0 comes back.
int confirm_dialog(dialog_data *dd, dialog_item_state *pressed = nullptr);
void store_dialog_values(dialog_data *dd);
// Runs each item's check in order; 1 after the first refusal (that item selected).
int check_dialog_fields(dialog_data *dd);
// The item's action: presses a button, toggles a checkbox, chooses a radio button.
int toggle_checkbox(dialog_data *dd, dialog_item_state *state);
void redraw_dialog_item(dialog_data *dd, dialog_item_state *state, int selected);
// Paints the whole dialog again: layout, items, and the windows above it.
void redraw_dialog(dialog_data *dd);
void draw_dialog_items(terminal *term, dialog_data *dd);
void display_dlg_item(dialog_data *dd, dialog_item_state *state, int selected);
void dialog_window_handler(window *win, terminal_event *event, int forward);

// Release lists. A new list holding the pointers; adding creates the list when NULL.
release_list *new_free_list(std::initializer_list<void *> pointers);
void free_list_add(release_list **list, std::initializer_list<void *> pointers);
// Frees every pointer and the list; NULL does nothing.
void free_free_list(release_list *list);

// Width functions: raise *width to the widest word or line of ui_text(text), the widest
// button or the one-row buttons, the widest item or all items in one row. On a braille
// terminal *width first becomes the terminal width.
void text_min_width(terminal *term, const char *text, int *width, int flags);
void text_max_width(terminal *term, const char *text, int *width, int flags);
void buttons_min_width(terminal *term, dialog_item_state *states, int count, int *width);
void buttons_max_width(terminal *term, dialog_item_state *states, int count, int *width);
void item_group_min_width(terminal *term, const char *const *labels, dialog_item_state *states,
                          int count, int *width);
void item_group_max_width(terminal *term, const char *const *labels, dialog_item_state *states,
                          int count, int *width);
using text_width_fn = void (*)(terminal *term, const char *text, int *width, int flags);
void checkbox_labels_width(terminal *term, const char *const *labels, int count, int *width,
                           text_width_fn measure);

// Layout functions. With a NULL term nothing is drawn or placed: only *y and the max
// width accumulator change, which is how layouts measure. The dialog's own terminal
// decides character counting and braille.
// Wraps text at blanks in width from x, *y advancing a line per line; the end column
// of the last line less x.
int layout_text_lines(dialog_data *dd, terminal *term, const char *text, int x, int *y,
                      int width, int *max_width, unsigned char attribute, int flags);
void layout_labelled_field(dialog_data *dd, terminal *term, const char *label,
                           dialog_item_state *state, int x, int *y, int width, int *max_width,
                           unsigned char attribute, int flags);
void place_field(dialog_data *dd, terminal *term, dialog_item_state *state, int x, int *y,
                 int width, int *max_width);
void layout_button_row(dialog_data *dd, terminal *term, dialog_item_state *states, int count,
                       int x, int *y, int width, int *max_width, int alignment);
void layout_item_group(dialog_data *dd, terminal *term, const char *const *labels,
                       dialog_item_state *states, int count, int x, int *y, int width,
                       int *max_width);
void layout_checkbox_list(dialog_data *dd, terminal *term, dialog_item_state *states, int count,
                          int x, int *y, int width, int *max_width, const char *const *labels);
void center_dialog(dialog_data *dd);
// The box of a measured layout: content_width + DIALOG_LEFT_RIGHT wide, content_height +
// DIALOG_TOP_BOTTOM high, centred, its frame and title drawn.
void frame_measured_dialog(dialog_data *dd, int content_width, int content_height);
void draw_dialog_frame(dialog_data *dd);
// Labelled fields and checkboxes (labels in layout_data), then exactly two buttons.
void layout_field_dialog(dialog_data *dd);
// Checkboxes one per line (layout_data: NULL-ended labels, one per checkbox), buttons.
void layout_checkbox_dialog(dialog_data *dd);

// The standard layout's measures in text mode: the box's extra width, the rows above
// the content and the extra height.
constexpr int DIALOG_LEFT_RIGHT = 12;
constexpr int DIALOG_TOP = 2;
constexpr int DIALOG_TOP_BOTTOM = 4;
// The same measures on the terminal: cells in text mode, pixels in graphics mode
// (90; 28 or menu_font_size + 4; 56 or 2 x menu_font_size + 8); then the content's left
// offset from the box (6 cells, 45 px), one line (a cell or menu_font_size px), and the
// first content row of the standard layout (the box's top, one line and the title space).
int dialog_extra_width(terminal *term);
int dialog_title_space(terminal *term);
int dialog_extra_height(terminal *term);
int dialog_text_left(terminal *term);
int dialog_line(terminal *term);
int dialog_content_top(dialog_data *dd);
// One of the standard layout's two passes over a dialog's elements: pass 0 measures in
// width (no terminal, x and *y from 0, the widest line into *measured), pass 1 draws
// from the content's corner in the measured width. Sets *y for the pass.
struct layout_pass {
    terminal *draw;
    int x;
    int width;
    int *widest;
};
layout_pass begin_layout_pass(dialog_data *dd, int pass, int width, int *measured, int *y);
// The width the standard layout measures in: the one-row width within 90% of the
// terminal less the box's extra, at least the narrowest and at least floor.
int dialog_layout_width(terminal *term, int min_width, int max_width, int floor);

// Field checks: 0 accepts; a refusal shows a box and gives 1.
int check_not_blank(dialog_data *dd, dialog_item_state *state);
int check_int_in_range(dialog_data *dd, dialog_item_state *state);
int check_hex_in_range(dialog_data *dd, dialog_item_state *state);
// The value times 100 must lie in the range; NaN and infinities are no numbers.
int check_float_in_range(dialog_data *dd, dialog_item_state *state);

// The dialog and scroll-bar colours that hold until a configuration file sets others:
// black on light grey dialogs, a black bar and frame on a grey scroll-bar area. The
// early start-up calls it, before the configuration files are read.
void set_default_dialog_colours();

// Graphics mode: the text styles of dialogs, menus and lists, all menu_font_size pixels
// high, made by init_menu_styles and released by free_menu_styles; NULL in text mode.
extern text_style *menu_style_reversed;     // selected entries, titles, width measuring
extern text_style *button_style_selected;   // the selected button
extern text_style *dialog_style;            // text, labels, checkboxes, other buttons
extern text_style *dialog_style_underlined; // the selected checkbox's mark, hotkeys
extern text_style *dialog_style_mono;       // text laid out with TEXT_MONOSPACE
extern text_style *field_style;             // field contents
extern text_style *field_style_cursor;      // the character under a field's cursor
// The width of a blank in field_style, and the display colours of background_color
// and foreground_color.
extern int field_char_width;
extern int dialog_bg_pixel;
extern int dialog_fg_pixel;
// Makes the styles, field_char_width and the two pixels from background_color,
// foreground_color and menu_font_size; graphics mode only. An option change that
// touches them calls free_menu_styles and then this again.
void init_menu_styles();
// Releases the styles; nothing in text mode.
void free_menu_styles();

// Graphics: draws text at (x, y) in style and, during a paint, takes its rectangle out
// of the dialog's unfilled area; the text's width.
int draw_dialog_text(dialog_data *dd, int x, int y, text_style *style, const char *text);

// Helpers shared with fields and boxes.
// 1 on a braille text terminal.
int term_is_braille(terminal *term);
// A layout besides the message box's whose text a braille terminal reads line by line
// (the download window's, set by its module), or NULL.
extern dialog_layout_fn line_read_layout;
// 1 when the terminal's text is UTF-8: a UTF-8 charset, or any graphics terminal.
int term_is_utf8(terminal *term);
// 1 on a graphics terminal.
int term_is_graphics(const terminal *term);
// Characters of the first length bytes of text (length -1: up to the NUL).
int term_char_count(terminal *term, const char *text, int length = -1);
