// browse/view.h: the text-mode document view: the view state of a history entry (where
// the user looks, the current link, what was typed into form controls) and the calls
// through which a session draws its frames and hands it keys.
#pragma once

struct browser_session;
struct document_link;
struct form_field;
struct formatted_document;
struct frame_view;
struct menu_item;
struct terminal;
struct terminal_event;

// One form control's saved value.
struct form_state {
    int form_number;      // offset of the control's FORM in the source
    int control_number;
    int global_number;    // the index in view_state.form_states
    int position;
    int type;             // the form_field type code
    char *value;          // owned: text, or a select's option value
    int state;            // text cursor, checked flag, or selected option
    int scroll_column;
    int scroll_row;
};

// The view of one location, shared by its copies and counted: made by new_view_state,
// dropped with destroy_vs. Text mode counts rows and columns, graphics mode pixels.
struct view_state {
    int refcount;
    int top_row;
    int left_column;
    int wanted_top_row;
    int wanted_left_column;
    int current_link;     // -1 none
    int wanted_link;
    int current_frame;    // the focused sub-frame of a frameset, -1 none
    int plain;            // document class: -1 unknown, 0 HTML, 1 plain text, 2 image
    form_state *form_states;
    int form_state_count;
    int cursor_column;    // braille cursor
    int cursor_row;
    int wanted_cursor_column;
    int wanted_cursor_row;
    int editing_field;
    int link_highlighted;
};

// A new zeroed state with one reference, no link, no focused frame, class unknown.
view_state *new_view_state();
// Drops one reference; the last frees the form states. Going below zero is an internal
// error.
void destroy_vs(view_state *vs);

// The frame the user works in: from the root down the focused sub-frames.
frame_view *current_frame_view(browser_session *ses);

// Paints the session's root frame (active) and its status and title lines.
void redraw_session(browser_session *ses);
// Draws one frame after its document changed (active when it is on the focus path),
// then the status and title lines.
void draw_formatted_frame(frame_view *frame);
// 1 when the frame lies on the path from the root to the current frame.
int is_current_frame(browser_session *ses, frame_view *frame);
// function(ses, current frame, argument); in text mode that frame is then drawn active
// with the status and title lines.
void call_in_current_frame(browser_session *ses, void (*function)(browser_session *, frame_view *, int),
                           int argument);
// The paint function of a frame: a complete draw of it and its sub-frames.
void draw_frame_view(terminal *term, frame_view *frame);
// Draws one frame (and a frameset's sub-frames) into the screen buffer: the rows shown,
// form controls, and for the active frame the current link; only the link layer when
// the position is the one last drawn.
void draw_document(terminal *term, frame_view *frame);
// The title line's text for the current frame: the title and "(pN of M)" when the
// document is taller than the frame. A new string.
char *page_title_text(browser_session *ses);
// A key or mouse event of the session window: first the current frame's keys, then the
// session's (history, the URL box, quitting, the information boxes, frame focus).
void send_session_event(browser_session *ses, terminal_event *event);

// Writes the rows of a text-mode document to fd, one byte per cell (the hard blank as a
// blank, line-drawing cells as '+', '-', '|' or ' '; on a UTF-8 output codepage
// characters from 128 up in UTF-8), a newline after each row; then, when the document
// was formatted with numbered links and has links, "\nLinks:\n" and one numbered line
// per link. Only this document's rows: a frameset's frames are not visited. 0, or -1
// when a write failed (errno as the write left it, 0 for a short write).
int dump_document(const formatted_document *document, int fd);

// One wrapped line of a textarea's value: [start, end) in the value.
struct textarea_line {
    char *start;
    char *end;
};
// Wrap modes of wrap_textarea_lines (a textarea's wrap attribute).
enum textarea_wrap { TEXTAREA_WRAP_OFF = 0, TEXTAREA_WRAP_SOFT = 1, TEXTAREA_WRAP_HARD = 2 };
// The lines of value at cols characters (counted in UTF-8 when codepage is the UTF-8
// one): a newline ends a line; with wrapping a line that holds cols characters ends at
// its last blank, or where it is when it has none. Hard wrapping writes the break into
// value (the blank becomes a newline, and the next newline a blank unless a newline
// follows it, so the paragraph flows on). A new array ended by {NULL, NULL}; time
// linear in the value.
textarea_line *wrap_textarea_lines(char *value, int cols, int wrap, int codepage);

// The saved state of a form control of the frame's document: the view state's entry at
// the control's global number, set to the control's defaults when it belonged to
// another control (or none) before.
form_state *find_form_state(frame_view *frame, form_field *field);
// Sets the state to the control's defaults.
void init_form_state(form_field *field, form_state *fs);
// Makes a select's state name an option whose value is the state's value.
void fix_select_state(form_field *field, form_state *fs);

// View operations (text mode: rows and columns). The per-row link arrays of the
// document hold link indexes, -1 for a row without links.
// Makes the link current that starts (direction 1) or ends (-1) the page; place shows
// it even when it is outside the columns shown, else the first link in view is taken.
void find_link_on_page(frame_view *frame, int direction, int place);
using link_test = int (*)(const frame_view *frame, const document_link &link);
using link_found = void (*)(frame_view *frame, int link);
// From link index start in steps of step, over the links present on the page, the
// first that passes test becomes current (then on_found, when given, runs): 1; none: no
// current link, 0.
int next_link_in_view(frame_view *frame, int start, int step, link_test test, link_found on_found);
// link_test: some point of the link is on the rows and some on the columns shown.
int link_is_in_view(const frame_view *frame, const document_link &link);
// Scrolls the columns so that the link's cells on the page are shown.
void show_link_horizontally(frame_view *frame, int link);
// Keeps the current link when it is in view, else finds one on the page.
void keep_link_on_page(frame_view *frame);
// Clamps the view to the document shown now (the focused sub-frame of a frameset, the
// current link, which is centred when out of view); the wanted fields are kept.
void check_view_state(frame_view *frame);
// The scrolling commands of the keys: pages (place: make the found link current even
// outside the columns), lines and columns (signed counts), top and end.
void page_down(browser_session *ses, frame_view *frame, int place);
void page_up(browser_session *ses, frame_view *frame, int place);
void scroll_lines(browser_session *ses, frame_view *frame, int count);
void scroll_columns(browser_session *ses, frame_view *frame, int count);
void go_top(browser_session *ses, frame_view *frame, int unused);
void go_end(browser_session *ses, frame_view *frame, int unused);

// The braille cursor: a free cursor over the document's cells that braille terminals
// (their type's braille flag, read at each use) read by, carrying the current link.
// 1 when the frame is shown on a braille terminal.
int frame_on_braille(const frame_view *frame);
// The link with a point at (column, row) of the document, found among the row's link
// entries; -1 for none or a row outside the document.
int link_at_point(const formatted_document *d, int column, int row);
// Clamps the cursor to the document, scrolls it into the frame, makes the wanted fields
// follow and makes the link under it current (none: -1); a change of link ends typing
// into a field.
void update_braille_link(frame_view *frame);
// One column right or left, at most to the document's last column or column 0.
void cursor_right(browser_session *ses, frame_view *frame, int unused);
void cursor_left(browser_session *ses, frame_view *frame, int unused);
// To the first cell of the next or previous word (a run of cells that are no blank, no
// '~' and no line drawing), over row ends; past the last or first word nothing moves.
void next_word(browser_session *ses, frame_view *frame, int unused);
void previous_word(browser_session *ses, frame_view *frame, int unused);
// To the first or the last column of the document.
void line_start(browser_session *ses, frame_view *frame, int unused);
void line_end(browser_session *ses, frame_view *frame, int unused);
// To the first cell of the nearest link after (before) the cursor in reading order, the
// page turning as far as needed; fields_only takes links with a form control alone.
// Without one nothing moves.
void next_braille_link(browser_session *ses, frame_view *frame, int fields_only);
void previous_braille_link(browser_session *ses, frame_view *frame, int unused);

// Keys, mouse and the actions on the current link (text mode).
// The current frame's handling of a key or mouse event (mouse x, y relative to the
// frame): 0 not handled, 1 handled and the frame is to be redrawn, 2 handled without a
// redraw (a load started or a menu opened).
int frame_event_handler(browser_session *ses, terminal_event *event);
// function(ses, frame, argument) once, or as often as the typed count says (0: never).
void repeat_in_frame(browser_session *ses, frame_view *frame, void (*function)(browser_session *, frame_view *, int),
                     int argument);
// The focus to the next (+1) or previous (-1) frame of the frameset tree, with wrap.
void next_frame(browser_session *ses, int direction);
// Down and Up: the next or previous link on the page, else the page turns.
void next_link(browser_session *ses, frame_view *frame, int unused);
void previous_link(browser_session *ses, frame_view *frame, int unused);
// Hands key to the current link when it is a textarea (placing its cursor on entry).
void enter_textarea(browser_session *ses, frame_view *frame, int key);
// The frame's current link, or NULL.
document_link *current_document_link(frame_view *frame);

// The URL the link leads to (a new string), or NULL: checkboxes, selects and textareas
// have none. onsubmit, when given, receives a form's onsubmit text or NULL.
char *get_link_url(browser_session *ses, frame_view *frame, document_link *link, char **onsubmit);
// Acts on the frame's current link: toggles, opens a select's menu, moves on from a
// field, loads a URL or an image map, opens a targeted window. 1 redraw, 2 no redraw.
int follow_link(browser_session *ses, frame_view *frame, int flag);
// The context menu of the current link (a menu action: data is not read, menu data the
// session).
void link_menu(terminal *term, void *unused, void *ses);
// The entries link_menu shows, by the kind of the current link: a built menu.
menu_item *link_menu_items(browser_session *ses);
// The text shown or copied for the current link: a new string, or NULL without one.
char *link_text(browser_session *ses);
// Makes link number text (from 1) current and follows it unless it is a text field.
void go_to_link_number(browser_session *ses, const char *text);
// The "Info" box of the current document and the "Header info" box of its reply head.
void document_info(browser_session *ses);
void header_info(browser_session *ses);
// 0: no new window can be opened here, 1: one way, 2: several ways.
int new_window_count(terminal *term);
// Runs action (a menu_action_fn) with the open function of the one way, or offers the
// ways in a menu whose entries run it; menu data is the session.
void open_in_new_window(terminal *term, void *action, void *ses);
// The menu action of "New window": the chosen open function (data) starts the program
// with "-base-session" and the session's number.
void open_session_in_new_window(terminal *term, void *open, void *ses);
// The menu action of "Copy current URL location": the newest history entry's URL, up to
// its form data, goes to the clipboard; nothing with an empty history.
void copy_current_url(terminal *term, void *unused, void *ses);
// The current select's option, -1 when the current link is none; choosing option i of
// its menu sets its state and redraws the frame.
int get_selected_option(browser_session *ses);
void set_select_option(terminal *term, int option, browser_session *ses);
// The menu action "View image": opens the current link's image (data is not read, menu
// data the session).
void view_image_action(terminal *term, void *unused, void *ses);
// "Block image": the block question for the current link's image URL.
void block_image_action(terminal *term, void *unused, void *ses);
// Opens the current frame's location alone, when it is a sub-frame.
void frame_at_full_screen(browser_session *ses);
// Installs the option-menu and image-map hooks of the form code and the link actions of
// clicks on graphics link objects.
void set_view_form_hooks();
