// browse/search.h: searching the current frame's text-mode document for a string,
// forward and backward, through the document's search index.
#pragma once

struct browser_session;
struct frame_view;
struct link_point;

// The OK actions of the "Search" and "Search backward" boxes: text becomes the
// session's search string (upper-cased in the terminal's codepage) and its last one,
// and the search runs from the top of the view.
void search_dialog_ok(void *session, char *text);
void search_back_dialog_ok(void *session, char *text);
// Opens the "Search" (direction 1) or "Search backward" (-1) box over the session's
// terminal: "Search for text", 4096 bytes, with the search history.
void open_search_box(browser_session *ses, int direction);
// Shows the next page (in the session's direction) that holds the search string, or a
// box: "No previous search", "Search string not found". from_dialog: start on the page
// shown instead of first trying the links of this page.
void find_next(browser_session *ses, frame_view *frame, int from_dialog);
// find_next in the direction opposite to the session's.
void find_previous(browser_session *ses, frame_view *frame, int from_dialog);
// The document cells of the occurrences visible in the frame: a new array (freed with
// mem_free) and its count in *count; NULL with 0 when none.
link_point *visible_hits(frame_view *frame, int *count);
// mode +1/-1: the next link in that direction that covers an occurrence; +2/-2: the
// first such link from the page's first or last one. 0 when one became current, 1
// otherwise (a link of the page is then current).
int select_hit_link(frame_view *frame, int mode);
