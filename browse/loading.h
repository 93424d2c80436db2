// browse/loading.h: a session's documents from their first progress report to the
// commit: the loading request's upcall, what kind of document arrived, load errors and
// the texts of connection states; and the calls that keep a committed frame current.
#pragma once

struct browser_session;
struct connection_status;
struct formatted_document;
struct frame_view;
struct object_request;

// The upcall of the session's loading request (data: the session).
void session_request_upcall(object_request *request, void *ses);
// The "Error" box for a failed load of url in the state of status.
void show_load_error(browser_session *ses, connection_status *status, const char *url);
// The default loaded_callback: commits HTML, plain text, images and other text types;
// any other type ends the load with its type in fixed_status.
void session_loaded(browser_session *ses);
// 0 HTML, 1 plain text, 2 image (graphics mode), -1 other; without a request or reply 1.
// The content type goes to *type (a new string) when type is not NULL.
int classify_document(browser_session *ses, object_request *request, char **type);

// The text of any connection state: a text id, or a system message kept until
// free_error_texts; "Unknown error" for a state without one. Not freed by the caller.
const char *get_state_text(int state);
// Frees the kept system messages (at exit).
void free_error_texts();

// Called for every upcall of a frame's request, and once at a commit. Documents are not
// formatted in sessions yet: this marks the frame loaded once its request has ended.
void frame_loading_update(object_request *request, frame_view *frame);
// frame_loading_update as a request upcall (data: the frame).
void frame_request_upcall(object_request *request, void *frame);
// Formats every frame of the tree again after a resize. Nothing is formatted yet.
void reformat_frame_tree(frame_view *frame);
// The status line and the window title. Not drawn yet.
void print_status_text(browser_session *ses);
void draw_title_and_status(browser_session *ses);
// Takes the document off its frame. No document is cached yet: it is freed.
void detach_formatted_document(frame_view *frame);
