// browse/loading.h: a session's documents from their first progress report until they
// are drawn: the loading request's upcall, what kind of document arrived, load errors
// and state texts; formatting committed frames as they arrive, the session's cache of
// formatted documents, sub-frames, additional objects, refresh, status and title lines.
#pragma once

#include <cstdint>

struct additional_object;
struct browser_session;
struct connection_status;
struct formatted_document;
struct format_options;
struct frame_view;
struct frameset_layout;
struct location;
struct object_request;

// The upcall of the session's loading request (data: the session).
void session_request_upcall(object_request *request, void *ses);
// The "Error" box for a failed load of url in the state of status.
void show_load_error(browser_session *ses, connection_status *status, const char *url);
// The default loaded_callback: commits HTML, plain text and images; any other type is
// asked about ("What to do?"), text types without an association are shown as text.
void session_loaded(browser_session *ses);
// 0 HTML, 1 plain text, 2 image (graphics mode), -1 other; without a request or reply 1.
// The content type goes to *type (a new string) when type is not NULL.
int classify_document(browser_session *ses, object_request *request, char **type);

// The text of any connection state: a text id, or a system message kept until
// free_error_texts; "Unknown error" for a state without one. Not freed by the caller.
const char *get_state_text(int state);
// Frees the kept system messages (at exit).
void free_error_texts();

// The clock that paces re-formatting and times formatting: now_ms, or a test's own.
using clock_fn = int (*)();
extern clock_fn session_clock;

// Called for every upcall of a frame's request and of its document's objects, and once
// at a commit: formats the frame while it loads, at a pace set by what formatting and
// drawing cost, once more when it has arrived, then marks it loaded and arms its
// refresh. A failed request of the frame or of the session's load shows the error box.
void frame_loading_update(object_request *request, frame_view *frame);
// frame_loading_update as a request upcall (data: the frame).
void frame_request_upcall(object_request *request, void *frame);
// Formats the frame's document (reused or cached when it is still good) and makes or
// keeps the sub-frames of a frameset.
void format_session_frames(frame_view *frame);
// format_session_frames for every frame of the tree that has a request (a resize, an
// option change).
void reformat_frame_tree(frame_view *frame);
// Fills *o with what formats frame's document; the frame name is borrowed from the
// frame's location. Returns o.
const format_options *format_options_of_frame(frame_view *frame, format_options *o);
// The document of request formatted for frame with *o (adjusted for frame margins and
// images): the frame's current one while valid, else a valid one from the session's
// cache (*from_cache then 1), else a new one. It is locked to the frame; NULL without
// data. A frame without a session formats without cache.
formatted_document *format_document(frame_view *frame, object_request *request, const char *url,
                                    format_options *o, int *from_cache);
// Takes the document off its frame: into the front of the session's cache when its
// request has finished and it is not a frameset placeholder, else freed.
void detach_formatted_document(frame_view *frame);

// Where a frameset puts one of its frames. url and name are borrowed.
struct subframe_place {
    int x;
    int y;
    int width;
    int height;
    int scrolling;
    int margin_width;       // -1: the parent frame's
    int margin_height;
    const char *url;
};
// No more frames of one tree than this hold a request; more are made but not loaded.
constexpr int subframe_request_limit = 256;
// Appends a sub-frame of frame showing sub at place. Its document is requested when the
// parent is at most six levels deep, the URL is not empty and the tree is below the
// request limit. A new location gives its URL's fragment to the frame.
frame_view *add_subframe(frame_view *frame, location *sub, const subframe_place &place, int new_location);

// One slot of a frameset as its layout gives it. Strings are borrowed; url is NULL for
// a slot that holds a nested frameset.
struct subframe_slot {
    const char *name;
    const char *url;
    int margin_width;
    int margin_height;
    int width;
    int height;
    int scrolling;
};
// Makes the sub-frames of frame from columns x rows slots, row by row from the frame's
// corner, a border cell apart in text mode. The frame's location keeps its
// sub-locations when their number matches (a frame navigated in the history shows
// where it went); otherwise it gets new ones from the slots' names and URLs.
void place_subframes(frame_view *frame, const subframe_slot *slots, int columns, int rows);

// Registers the formatted-document cache's shrinker, "format".
void register_format_shrinker();
// INFO_QUERY_ITEMS: cached documents of all sessions; INFO_QUERY_LOCKED: frames that
// show a document. Any other query is an internal error.
int formatted_info(int query);

// An image or script source for document: the object already asked for under that URL
// (fragment dropped), else a new one whose request reports like the document's.
additional_object *request_additional_object(formatted_document *document, const char *url);
// 1 when the document's request, its frame's own request and all its objects finished.
int is_document_loaded(formatted_document *document);
// 1 when the document is NULL, still loading, or its layout follows an object's data.
int document_may_change(formatted_document *document);

// Computes the status line into the session's status_text.
void print_status_text(browser_session *ses);
// Draws the title and status lines (text mode) and sets the terminal title.
void draw_title_and_status(browser_session *ses);

// Appends size as "999 B", "1.5 kB", "15 kB", "2.0 MB", "3 GB" (decimal units).
void format_byte_size(char **text, int *length, std::uint64_t size);
