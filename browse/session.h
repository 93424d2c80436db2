// browse/session.h: browser sessions: the browsing state of one window, its history of
// locations, its tree of displayed frames, opening URLs, going back, reloading, and the
// start-URL coding of new windows.
#pragma once

#include "core/list.h"

struct formatted_document;
struct object_request;
struct request_set;
struct terminal;
struct terminal_event;
struct view_state;
struct window;

struct browser_session;
// What runs when the loading request delivers a usable document.
using session_loaded_fn = void (*)(browser_session *ses);

// One history entry; a location with frames has a sub-location per frame. Owns its
// strings and sub-locations and holds one reference to its view state.
struct location {
    list_link link;            // in the history or in the parent's sub-locations
    location *parent;          // NULL at the top level
    char *name;                // the frame name, or NULL
    char *url;                 // as shown, after redirects; may carry POST data
    char *referer;             // or NULL
    list_link sublocations;    // in frame order
    view_state *view;
};

// A cell the current link's highlight covered, to be put back.
struct highlight_cell {
    int x;
    int y;
    unsigned char attribute;
};

// One displayed frame. Owns its sub-frames, strings and request and holds its document
// locked.
struct frame_view {
    list_link link;            // in the parent's sub-frames
    frame_view *parent;        // NULL for the root
    browser_session *session;
    location *loc;             // what it shows, or NULL
    view_state *view;          // loc's view state
    formatted_document *document;
    int width;                 // cells in text mode, pixels in graphics mode
    int height;
    int x;
    int y;
    int last_drawn_column;     // -1: the next draw is complete
    int last_drawn_row;
    highlight_cell *highlight_cells;   // owned, or NULL
    int highlight_cell_count;
    char *name;                // or NULL
    int depth;                 // 1 for the root
    object_request *request;   // the document's request, or NULL
    char *fragment;            // the anchor to scroll to once formatted, or NULL
    char *pending_fragment;    // waiting for the final layout, or NULL
    char *last_fragment;       // the fragment the view last scrolled to, or NULL
    request_set *objects;      // shared with the document, or NULL
    list_link subframes;
    int next_format_ms;        // now_ms before which the document is not re-formatted
    int loaded;                // document and all its objects finished
    int layout_final;          // only redraws are needed
    int needs_redraw;
    int active;                // the frame has the focus
    int id;
    int margin_width;          // pixels, -1 when not given
    int margin_height;
    int redraw_timer;          // -1 when none
    int refresh_timer;         // -1 when none
    signed char scrolling;     // 2 automatic
};

// The session's copy of the document options, taken from the defaults at creation and
// edited by the Html options dialog.
struct session_document_options {
    int html_assume_codepage;
    int html_hard_assume;
    int html_tables;
    int html_frames;
    int html_images;
    int html_image_names;
    int html_margin;
    int html_numbered_links;
    int html_table_order;
    int html_auto_refresh;
    int html_font_size;
    int html_display_images;
    int html_image_scale;
    int html_bare_image_autoscale;
    int html_target_in_new_window;
};

// The browsing state of one window. Owns its locations, frames, formatted-document
// cache, strings and its loading and question requests.
struct browser_session {
    list_link link;            // in sessions, newest first
    list_link locations;       // the history, newest first: the first is what the root shows
    ::terminal *terminal;
    ::window *window;
    int id;                    // from 1 up; 0 is no session
    char *status_text;         // the status line as last computed, or NULL
    char *drawn_status;        // graphics mode: what the screen shows, or NULL
    char *fixed_status;        // replaces the computed state text, or NULL
    frame_view *root;
    object_request *loading;   // the document being loaded, or NULL
    session_loaded_fn loaded_callback;
    char *target_name;         // of the pending load, or NULL
    frame_view *target_frame;  // what target_name is resolved against, or NULL
    char *window_name;         // the frame name of the first commit into the root, or NULL
    int keep;                  // the pending load is a refresh
    char *fragment;            // of the pending URL, or NULL
    session_document_options options;
    int count_active;          // the view's numeric key prefix
    int count;
    int cache_mode;            // for the next document request
    object_request *question;  // a document waiting for "What to do?", or NULL
    char *program;             // the association chosen for it, or NULL
    int program_blocks;
    int program_takes_url;
    char *download_url;        // for the next file-name question or new window, or NULL
    char *window_target;       // the target of a link opening in a new window, or NULL
    char *search_word;         // the last search text, or NULL
    char *converted_search_word;
    int search_direction;
    int exit_asked;
    list_link formatted;       // the formatted-document cache, most recently detached first
    char *map_href_base;       // of a pending image-map load, or NULL
    char *map_target_base;
    int braille_cursor_request;   // 1 title line, 2 status line
    int title_bar_grab;
    int mouse_capture;         // graphics: 0 none, 1 dragging a bar's thumb, 2 the document
    int drag_vertical;         // the thumb being dragged is the vertical bar's
    int drag_offset;           // where the pointer holds the thumb
    int drag_x;                // the document point held while dragging the document
    int drag_y;
    int field_lock;            // keys go to the current form field
    int back_area_width;
};

// Every session, newest first.
extern list_link sessions;

// The root window handler of a session window: EVENT_START creates the session from the
// start record, EVENT_CLOSE destroys it.
void session_window_handler(window *win, terminal_event *event, int forward);

// "+++" and url with every byte that is not shell-safe, and every '+', as '+' and two
// upper-case hex digits; a new string.
char *encode_start_url(const char *url);
// The reverse for a text that starts with "+++" ('+' without two hex digits stays);
// any other text is copied. A new string.
char *decode_start_url(const char *text);

// Opens url in the session, sending the current document as referer.
void open_url_in_session(browser_session *ses, const char *url);
// The same without a referer (start page, menu pages, the URL dialog).
void open_url_in_session_no_referer(browser_session *ses, const char *url);
// Starts loading url into the frame that target (resolved against frame) names. callback
// NULL means session_loaded; position is not read; keep marks a refresh. The same URL
// into the same target while it loads only takes the new fragment.
void start_url_in_session(browser_session *ses, session_loaded_fn callback, const char *url,
                          const char *target, frame_view *frame, int position, int unused,
                          int no_referer, int keep);

// The frame that target names relative to frame (the root when NULL); NULL for "_blank"
// and for a name no frame carries.
frame_view *find_target_frame(browser_session *ses, const char *target, frame_view *frame);
// Cancels the pending load; 1 when there was one.
int abort_loading(browser_session *ses);
// Commits the loading request as a new history entry in its target frame; plain is the
// document class (0 HTML, 1 plain text, 2 image).
void copy_location(browser_session *ses, int plain, int keep);
// Copies src into dst (a new location) down to target's copy, which it returns (NULL when
// target is not below src); the copies share the view states and the frames that
// showed the originals show the copies.
location *copy_sublocations(browser_session *ses, location *dst, location *src, location *target);

// Goes back one entry; while a load is pending it only cancels it.
void go_back(browser_session *ses);
// The loaded_callback of going back: drops the newest entry and shows the next.
void go_back_loaded(browser_session *ses);
// History menu entry n (1 the entry below the current one): drops the n - 1 entries
// between and goes back.
void history_goto(terminal *term, int n, browser_session *ses);
// Loads every completely loaded frame again in cache mode mode; -1 escalates one step
// from the session's last mode, up to CACHE_MODE_FORCE_RELOAD.
void reload_session(browser_session *ses, int mode);

// A new empty location with a fresh view state.
location *new_location();
// Unlinks the location from its list and frees it with its sub-locations.
void destroy_location(location *loc);
// A new frame of the session under parent (NULL for the root), not linked anywhere.
frame_view *new_frame_view(browser_session *ses, frame_view *parent);
// Ends everything the frame shows and loads; the record stays.
void clear_frame_view(frame_view *frame);
// Clears and frees every sub-frame of frame.
void destroy_subframes(frame_view *frame);
// Frees the session with all it owns.
void destroy_session(browser_session *ses);

// command with every '%' replaced by text; a new string. Nothing is quoted: text must be
// safe for the shell (callers pass shell-safe names).
char *subst_file_name(const char *command, const char *text);

// The title of the current frame's document in buffer (size bytes, NUL included), or
// NULL when no document is shown.
char *get_current_title(browser_session *ses, char *buffer, int size);
// The URL of the newest location up to its first 0x01 byte in buffer, or NULL when the
// history is empty.
char *get_current_url(browser_session *ses, char *buffer, int size);

// Image maps: loads url with imagemap_loaded as its callback, keeping the bases of the
// areas; once loaded the map the URL's fragment names opens as a menu of areas.
void goto_imagemap(browser_session *ses, const char *url, const char *href_base, const char *target_base);
void imagemap_loaded(browser_session *ses);
// The action of a map's menu entry: loads the area's URL into its target.
struct image_map_entry;
void link_area_goto(terminal *term, image_map_entry *area, browser_session *ses);

// Destroys term from a bottom half, unless it is gone by then.
void queue_terminal_close(terminal *term);
