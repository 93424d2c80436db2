// browse/form_fields.h: filling in forms and sending them: the editor of text fields
// and textareas, their text cursor, resetting a form, and the URL a submission loads
// (a query for GET, the POST data form for POST and multipart).
#pragma once

struct browser_session;
struct document_link;
struct form_field;
struct form_state;
struct frame_view;
struct terminal;
struct terminal_event;

// The editor of the text field or textarea link of frame: 1 when it used the key (the
// control is to be redrawn), 0 when the view handles it. repeat makes Up and Down go on
// to the first or last line of a textarea. A link without a control is an internal error.
int field_key(browser_session *ses, frame_view *frame, document_link *link, terminal_event *event, int repeat);
// The cell of the textarea's grid (row * cols + column) that shows the text cursor,
// scrolling the textarea so that the cursor is inside; 0 when no line holds it.
int textarea_cursor_cell(frame_view *frame, form_field *field, form_state *fs);
// Moves the text cursor of a text field or textarea link to the clicked cell (event x, y
// relative to the frame).
void place_field_cursor(frame_view *frame, document_link *link, const terminal_event *event);
// Sets every control of the form at form_number back to its default.
void reset_form(frame_view *frame, int form_number);

// The URL that submitting the form through control loads: a new string, or NULL (a
// reset button, which resets its form; no action; an upload that could not be read,
// after the "Error while posting form" box). onsubmit, when given, receives NULL.
char *form_submission_url(browser_session *ses, frame_view *frame, form_field *control, char **onsubmit);
// The same URL as far as a dialog shows it, without reading any file: a multipart form
// gives its action; a reset button NULL, and nothing is reset.
char *shown_submission_url(browser_session *ses, frame_view *frame, form_field *control);
// Appends text form-urlencoded to the growing string: letters, digits, '.', '_' and '-'
// as they are, ' ' as '+', every other byte as '%' and two upper-case hex digits.
void url_encode(const char *text, char **string, int *length);

// Link-menu actions on the current link's form (menu data the session): submit it into
// the current frame, submit it and download the result, reset it. The frame is redrawn.
void submit_form_action(terminal *term, void *unused, void *ses);
void submit_form_and_download_action(terminal *term, void *unused, void *ses);
void reset_form_action(terminal *term, void *unused, void *ses);
