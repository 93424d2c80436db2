// browse/view.h: the text-mode document view: the view state of a history entry (where
// the user looks, the current link, what was typed into form controls) and the calls
// through which a session draws its frames and hands it keys.
#pragma once

struct browser_session;
struct frame_view;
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

// Paints the session's root frame and its status and title lines. Documents are not
// drawn yet: this blanks the window.
void redraw_session(browser_session *ses);
// Draws one frame after its document changed. Documents are not drawn yet: this does
// nothing.
void draw_formatted_frame(frame_view *frame);
// A key or mouse event of the session window. The view's keys are not built yet: q and
// Ctrl-C close the terminal, everything else is ignored.
void send_session_event(browser_session *ses, terminal_event *event);
