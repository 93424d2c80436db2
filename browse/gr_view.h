// browse/gr_view.h: the graphics-mode document view: a frame's layout objects drawn with
// their scroll bars, scrolling by moving pixels, the keys and mouse of a graphics frame
// (link focus, field focus, dragging, text selection), the title bar's back area, and the
// scroll bars that lists draw too.
#pragma once

struct browser_session;
struct formatted_document;
struct frame_view;
struct gr_object;
struct gr_text_object;
struct graphics_device;
struct terminal;
struct terminal_event;

// A scroll bar is this many pixels thick.
constexpr int SCROLL_BAR_SIZE = 12;

// Driver colours of the scroll bars, from scroll_bar_frame_color, scroll_bar_area_color
// and scroll_bar_bar_color; set by init_view_graphics.
extern int scroll_bar_frame_pixel;
extern int scroll_bar_area_pixel;
extern int scroll_bar_bar_pixel;

// The thumb of a bar whose track is track pixels long (the bar length - 4) over total
// units of which visible show from position: [*start, *end) in the track, at least 20
// pixels long, both in [0, track]. Products are 64-bit.
void scroll_bar_thumb(int track, int total, int visible, int position, int *start, int *end);
// A vertical bar of length pixels, 12 wide, with its top left corner at (x, y), and the
// horizontal one (length wide, 12 high): frame lines, the area and the thumb.
void draw_vscroll_bar(graphics_device *dev, int x, int y, int length, int total, int visible, int position);
void draw_hscroll_bar(graphics_device *dev, int x, int y, int length, int total, int visible, int position);

// Starts the view in graphics mode: checks that the monospaced menu font is monospaced
// (an internal error otherwise) and computes the scroll-bar colours.
void init_view_graphics();

// Draws one frame: its bars and the document, scrolling what is on the device when the
// view moved a little since the last draw.
void draw_graphical_document(terminal *term, frame_view *frame, int active);
// A key or mouse event of a graphics frame (mouse x, y relative to the frame): 0 not
// handled, 1 redraw the frame completely, 2 handled without redraw, 3 redraw the frame
// (scrolling where possible).
int gr_frame_event_handler(browser_session *ses, frame_view *frame, terminal_event *event);
// Down (+1) and Up (-1) over the links of the visible rows, paging once when none is
// left: 0 nothing moved, 1 moved and the columns changed, 2 moved.
int next_gr_link(frame_view *frame, int direction);
// Has the terminal repaint the link's box.
void redraw_link_box(frame_view *frame, int link);
// No current link, no highlight, no field lock; the old link's box is repainted.
void unhighlight_link(frame_view *frame);
// Draws one layout object where its frame shows it.
void redraw_object(frame_view *frame, gr_object *object);
// The title bar of the root frame: " <- " at the left (its width becomes the session's
// back area), the title right-aligned.
void draw_title_back_area(frame_view *frame);
// The title bar painted through the session window (what is above it stays).
void draw_graphics_title(browser_session *ses);
// A frame without a document: grey.
void draw_empty_graphics_frame(terminal *term, frame_view *frame);
// The status line at the bottom, unless it shows the session's status text already.
void draw_graphics_status_line(browser_session *ses);
// Redraws the object once countdown 1 ms ticks have passed (a queued object keeps the
// smaller countdown).
void queue_object_redraw(frame_view *frame, gr_object *object, int countdown);

// The graphics search and selection state of a document.
// The text of all text objects (a blank after each line, 0x01 as a blank), built once;
// each text object records its offset. Not freed by the caller.
const char *document_collected_text(formatted_document *document);
// The hits of the session's search string in the collected text, computed again when the
// string changed; positions and lengths point into the document, count is returned.
int document_search_hits(formatted_document *document, const char *search, const int **positions,
                         const int **lengths);
// The selected span of the collected text: start -1 when nothing is selected.
int document_selection_start(const formatted_document *document);
int document_selection_length(const formatted_document *document);
// 1 when some text of the frame's document may show inverse: a selection, or search
// hits in the active frame. A cheap test before text_object_marks.
bool view_marks_text(const frame_view *frame);
// The bytes of the text object's text (length bytes) that show inverse: selected, or a
// search hit in the active frame, but not both. marks (zeroed by the caller) gets 1 for
// such a byte; false when none is.
bool text_object_marks(frame_view *frame, const gr_text_object *text, unsigned char *marks, int length);
// Graphics find-next for the search module: centres the next object holding a hit.
// 1 when one was found, 0 when there are no hits.
int gr_find_next(browser_session *ses, frame_view *frame, int from_dialog, int direction);
