// browse/gr_view.cpp: the graphics-mode document view: drawing frames with scroll bars,
// scrolling, keys and mouse of graphics frames, link focus, selection, the title bar and
// the status line, and the scroll bars lists share.
#include "browse/gr_view.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "browse/download.h"
#include "browse/form_fields.h"
#include "browse/layout_objects.h"
#include "browse/loading.h"
#include "browse/search.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "net/objreq.h"

// Draws the frames of the graphics-mode view and turns keys, mouse events and searches into scroll
// positions, link focus and text selection. Handlers mostly change only the view_state and return
// a code, and draw_graphical_document later clamps the position, scrolls what is on screen and
// paints the rest. Selection and search share one collected text per document: text objects hold
// byte offsets into it, so it must be collected before offsets are taken or marks computed.
// Objects that change on their own are queued and repainted from a timer. init_view_graphics must
// run before scroll bars are painted, since it fills the colours below.
int scroll_bar_frame_pixel = 0;
int scroll_bar_area_pixel = 0;
int scroll_bar_bar_pixel = 0;

// Gives the thumb as the half-open range [start, end) within the track, at least 20 pixels long.
// With track 96, total 1000, visible 100 and position 450 the proportional length is 9, raised to
// 20, and the start is (96 - 20) * 450 / 900 = 38, so the range is 38 to 58. At position 900 it
// ends exactly at 96. thumb_drag inverts this formula, so the two must change together.
void scroll_bar_thumb(int track, int total, int visible, int position, int *start, int *end)
{
    // An empty document has no thumb, and the division by total below must not be reached.
    if (total == 0) {
        *start = *end = 0;
        return;
    }
    long long thumb = std::max((long long)track * visible / total, 20LL);
    long long first, last;
    // Here total - visible would be a zero divisor; the thumb fills the whole track.
    if (total == visible) {
        first = 0;
        last = track;
    } else {
        first = ((long long)track - thumb) * position / ((long long)total - visible);
        last = first + thumb;
    }
    *start = int(std::clamp(first, 0LL, (long long)std::max(track, 0)));
    *end = int(std::clamp(last, 0LL, (long long)std::max(track, 0)));
}

namespace {

// One bar along the x axis (horizontal) or the y axis; along and across are the bar's
// own coordinates, mapped to the device by the orientation.
struct bar_painter {
    graphics_device *dev;
    int x;
    int y;
    bool vertical;

    // Fills [a1, a2) along by [c1, c2) across.
    void fill(int a1, int a2, int c1, int c2, int color) const
    {
        // Empty or reversed ranges paint nothing, so draw_scroll_bar can pass pieces that shrink
        // to nothing, such as the area behind a thumb that reaches the end.
        if (a1 >= a2 || c1 >= c2) return;
        if (vertical) current_driver->fill_area(dev, x + c1, y + a1, x + c2, y + a2, color);
        else current_driver->fill_area(dev, x + a1, y + c1, x + a2, y + c2, color);
    }
};

void draw_scroll_bar(const bar_painter &bar, int length, int total, int visible, int position)
{
    if (length <= 0) return;
    int start, end;
    // The track is 4 shorter than the bar: at each end one pixel of frame and one of area stay
    // free. That is why the thumb is painted at start + 2 and end + 2, and why bar_press and
    // thumb_drag use the same two offsets.
    scroll_bar_thumb(length - 4, total, visible, position, &start, &end);
    constexpr int thick = SCROLL_BAR_SIZE;
    // The frame: both ends and both long edges.
    bar.fill(0, 1, 0, thick, scroll_bar_frame_pixel);
    bar.fill(length - 1, length, 0, thick, scroll_bar_frame_pixel);
    bar.fill(1, length - 1, 0, 1, scroll_bar_frame_pixel);
    bar.fill(1, length - 1, thick - 1, thick, scroll_bar_frame_pixel);
    // A line of the area inside each long edge, then the 8-pixel band with the thumb.
    bar.fill(1, length - 1, 1, 2, scroll_bar_area_pixel);
    bar.fill(1, length - 1, thick - 2, thick - 1, scroll_bar_area_pixel);
    bar.fill(1, std::min(start + 2, length - 1), 2, thick - 2, scroll_bar_area_pixel);
    bar.fill(start + 2, std::min(end + 2, length - 1), 2, thick - 2, scroll_bar_bar_pixel);
    bar.fill(end + 2, length - 1, 2, thick - 2, scroll_bar_area_pixel);
}

}  // namespace

void draw_vscroll_bar(graphics_device *dev, int x, int y, int length, int total, int visible, int position)
{
    draw_scroll_bar({dev, x, y, true}, length, total, visible, position);
}

void draw_hscroll_bar(graphics_device *dev, int x, int y, int length, int total, int visible, int position)
{
    draw_scroll_bar({dev, x, y, false}, length, total, visible, position);
}

void init_view_graphics()
{
    text_style *mono = make_text_style(foreground_color, background_color, menu_font_size, "monospaced", 0);
    // The blank sets the width that characters 32 to 127 must share; the first one that differs is
    // reported as an internal error.
    int wanted = char_width(mono, ' ');
    for (int c = 32; c < 128; c++) {
        int width = char_width(mono, c);
        if (width == wanted) continue;
        release_style(mono);
        report_internal_error("Monospaced font is not monospaced (error at char %d, width %d, wanted width %d)", c,
                              width, wanted);
    }
    release_style(mono);
    scroll_bar_frame_pixel = get_display_color(scroll_bar_frame_color);
    scroll_bar_area_pixel = get_display_color(scroll_bar_area_color);
    scroll_bar_bar_pixel = get_display_color(scroll_bar_bar_color);
}

// Frame geometry.

namespace {

constexpr int BAR = SCROLL_BAR_SIZE;
// The colour of a frame that shows nothing.
constexpr int EMPTY_FRAME_COLOR = 0x808080;

int visible_width(const frame_view *frame, const formatted_document *d)
{
    // The bar flag serves as a factor, so it has to be 0 or 1. A frame narrower than its bar shows
    // nothing rather than a negative width.
    return std::max(frame->width - BAR * d->vertical_bar, 0);
}

int visible_height(const frame_view *frame, const formatted_document *d)
{
    return std::max(frame->height - BAR * d->horizontal_bar, 0);
}

int largest_top(const frame_view *frame, const formatted_document *d)
{
    // The horizontal bar hides the bottom rows of the frame, so its height is added to let the
    // last rows of the document scroll above it. A document that fits gives 0.
    return int(std::max((long long)d->height + BAR * d->horizontal_bar - frame->height, 0LL));
}

int largest_left(const frame_view *frame, const formatted_document *d)
{
    return int(std::max((long long)d->width + BAR * d->vertical_bar - frame->width, 0LL));
}

// What a page key moves: the formatting height less the horizontal bar.
int page_size(const formatted_document *d)
{
    return std::max(d->options.height - BAR * d->horizontal_bar, 0);
}

int clamp_int(long long v)
{
    // Half the int range is kept on each side so that two clamped values can still be added
    // without overflow.
    return int(std::clamp(v, (long long)INT_MIN / 2, (long long)INT_MAX / 2));
}

// Sets the current and the wanted row together, so that the two agree. Nothing is limited to the
// document here: a row past the end, as the End key sets, is brought back by
// draw_graphical_document.
void set_top(view_state *vs, long long top)
{
    vs->top_row = vs->wanted_top_row = clamp_int(top);
}

void set_left(view_state *vs, long long left)
{
    vs->left_column = vs->wanted_left_column = clamp_int(left);
}

// NULL when the frame has no session, terminal or device; callers test it before they draw.
graphics_device *device_of(const frame_view *frame)
{
    browser_session *ses = frame->session;
    return ses && ses->terminal ? ses->terminal->device : nullptr;
}

bool is_field_link(const document_link &link)
{
    return link.kind == LINK_KIND_TEXT_FIELD || link.kind == LINK_KIND_TEXTAREA;
}

}  // namespace

// The collected text, hits and selection.

namespace {

// Slots of the document's search_arrays: the collected text, the byte offsets of the hits, their
// byte lengths, and the search string those hits were made for. The last lets a later call tell
// whether the hits can be used again.
enum search_array { ARRAY_TEXT = 0, ARRAY_HIT_POSITIONS = 1, ARRAY_HIT_LENGTHS = 2, ARRAY_HITS_FOR = 3 };
// Slots of search_positions. A negative TEXT_LENGTH means the text is not collected, a negative
// HIT_COUNT that no hits are known, and a negative SELECTION_START that nothing is selected.
// SELECTION_LENGTH carries a sign: it is negative when the selection runs backwards from its
// start.
enum search_position { TEXT_LENGTH = 0, HIT_COUNT = 1, SELECTION_START = 2, SELECTION_LENGTH = 3 };

// The text being built lives outside collect_text because for_each_child takes a plain function
// without a context argument. Only one collection can therefore run at a time.
char *collecting;
int collecting_length;

void collect_text(gr_object *object)
{
    if (object->draw == text_draw) {
        auto *text = reinterpret_cast<gr_text_object *>(object);
        // This offset ties the object to the collected text; selection, hit marks and the search
        // all map between objects and text through it.
        text->text_position = collecting_length;
        gstr_append(&collecting, &collecting_length, text->text);
    }
    if (object->for_each_child) object->for_each_child(object, collect_text);
    // The end of a line becomes one blank unless the text already ends in one, so words on
    // neighbouring lines do not run together and a search with a blank can match across the break.
    if (object->draw == line_draw && collecting_length && collecting[collecting_length - 1] != ' ')
        gstr_append_char(&collecting, &collecting_length, ' ');
}

void free_array(formatted_document *d, int index)
{
    if (d->search_arrays[index]) mem_free(d->search_arrays[index]);
    d->search_arrays[index] = nullptr;
}

}  // namespace

// Builds the text once and returns the stored copy afterwards. The string belongs to the document,
// so callers must not free it.
const char *document_collected_text(formatted_document *d)
{
    if (d->search_positions[TEXT_LENGTH] >= 0 && d->search_arrays[ARRAY_TEXT])
        return static_cast<const char *>(d->search_arrays[ARRAY_TEXT]);
    free_array(d, ARRAY_TEXT);
    gstr_init(&collecting, &collecting_length);
    if (d->root_object) collect_text(d->root_object);
    while (collecting_length && collecting[collecting_length - 1] == ' ') collecting[--collecting_length] = 0;
    // Each 0x01 byte is replaced by exactly one blank, so the offsets already stored in the text
    // objects stay valid.
    for (int i = 0; i < collecting_length; i++)
        if (collecting[i] == 1) collecting[i] = ' ';
    // The document takes over the buffer, and the shared pointer is cleared so that no second
    // owner remains.
    d->search_arrays[ARRAY_TEXT] = collecting;
    d->search_positions[TEXT_LENGTH] = collecting_length;
    collecting = nullptr;
    return static_cast<const char *>(d->search_arrays[ARRAY_TEXT]);
}

// Finds the matches of search in the collected text and keeps them until another string is asked
// for. The offsets come out ascending, which each_hit_in needs. The first-byte test compares
// upper-cased text with search as given, so a leading ASCII letter has to be in upper case to
// match. The arrays belong to the document and are NULL when nothing was found.
int document_search_hits(formatted_document *d, const char *search, const int **positions, const int **lengths)
{
    *positions = *lengths = nullptr;
    // An absent or empty search reports no hits and leaves the stored ones as they are.
    if (!search || !*search) return 0;
    const char *text = document_collected_text(d);
    const char *for_string = static_cast<const char *>(d->search_arrays[ARRAY_HITS_FOR]);
    // The hits are made again when none are known or when they belong to a different string. A
    // count of 0 is stored too, so a failed search is not scanned again at every repaint.
    if (d->search_positions[HIT_COUNT] < 0 || !for_string || strcmp(for_string, search)) {
        free_array(d, ARRAY_HIT_POSITIONS);
        free_array(d, ARRAY_HIT_LENGTHS);
        free_array(d, ARRAY_HITS_FOR);
        int count = 0, capacity = 0;
        int *at = nullptr, *length = nullptr;
        unsigned char first = static_cast<unsigned char>(search[0]);
        int text_length = d->search_positions[TEXT_LENGTH];
        for (int i = 0; i < text_length; i++) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // UTF-8 continuation bytes are passed over: a match may start only at the first byte
            // of a character.
            if ((c & 0xC0) == 0x80) continue;
            // A quick test of the first byte where it is ASCII; the match does the rest.
            if (first < 128 && c < 128 && (c >= 'a' && c <= 'z' ? c - 32 : c) != first && first != ' ') continue;
            int matched = utf8_match_prefix(text + i, search);
            if (!matched) continue;
            if (count == capacity) {
                // Keeps capacity * sizeof(int) within an int: at the limit, 0x1fffffbf elements of
                // 4 bytes are still below 2^31.
                if (capacity > 0x1fffffbf - 64) too_large_block();
                capacity += 64;
                int bytes = capacity * int(sizeof(int));
                at = static_cast<int *>(at ? mem_realloc(at, bytes) : alloc_block(bytes));
                length = static_cast<int *>(length ? mem_realloc(length, bytes) : alloc_block(bytes));
            }
            // The scan goes on at the next byte, not after the match, so overlapping hits are all
            // kept: \"AA\" in \"AAA\" gives offsets 0 and 1.
            at[count] = i;
            length[count] = matched;
            count++;
        }
        d->search_arrays[ARRAY_HIT_POSITIONS] = at;
        d->search_arrays[ARRAY_HIT_LENGTHS] = length;
        d->search_arrays[ARRAY_HITS_FOR] = dup_string(search);
        d->search_positions[HIT_COUNT] = count;
    }
    *positions = static_cast<const int *>(d->search_arrays[ARRAY_HIT_POSITIONS]);
    *lengths = static_cast<const int *>(d->search_arrays[ARRAY_HIT_LENGTHS]);
    return d->search_positions[HIT_COUNT];
}

// Selection offsets mean something only in the collected text, so without that text the answer is
// -1 whatever the slot holds.
int document_selection_start(const formatted_document *d)
{
    return d->search_positions[TEXT_LENGTH] >= 0 ? d->search_positions[SELECTION_START] : -1;
}

// The length keeps its sign; callers that need an ordered range have to turn a negative one round,
// as selected_text does.
int document_selection_length(const formatted_document *d)
{
    return document_selection_start(d) >= 0 ? d->search_positions[SELECTION_LENGTH] : 0;
}

namespace {

void set_selection(formatted_document *d, int start, int length)
{
    d->search_positions[SELECTION_START] = start;
    d->search_positions[SELECTION_LENGTH] = length;
}

// The offset in the collected text of the character nearest the document point.
int text_offset_at(formatted_document *d, int x, int y)
{
    // The offset is built on text_position, so the text must have been collected before this is
    // called. -1 means that no text object was found near the point.
    gr_text_object *text = find_text_object_near(d, x, y);
    if (!text) return -1;
    int ox, oy;
    object_position(&text->head, &ox, &oy);
    return text->text_position + char_at_x(text, int(std::clamp((long long)x - ox, 0LL, (long long)INT_MAX)));
}

// The selected text, 0x01 bytes as blanks; a new string.
char *selected_text(formatted_document *d)
{
    const char *text = document_collected_text(d);
    int start = document_selection_start(d), length = document_selection_length(d);
    // A backward selection is turned round: start 10 with length -4 becomes start 6 with length 4.
    if (length < 0) {
        start += length;
        length = -length;
    }
    int total = d->search_positions[TEXT_LENGTH];
    // Trailing blanks were cut from the collected text, so an offset taken from an object of
    // blanks at the end can lie past it; both values are limited to what exists.
    start = std::clamp(start, 0, total);
    length = std::clamp(length, 0, total - start);
    char *out = copy_bytes_to_string(text + start, length);
    for (char *p = out; *p; p++)
        if (*p == 1) *p = ' ';
    return out;
}

}  // namespace

namespace {

// Hits longer than this are not looked for before a start: no match is that long.
constexpr int LONGEST_HIT = 65536;

// Calls found(from, to) for every hit overlapping [start, end), by byte offsets.
template <class F>
void each_hit_in(const int *positions, const int *lengths, int count, long long start, long long end, F found)
{
    // The binary search finds the first hit no more than LONGEST_HIT bytes before start, since an
    // earlier hit cannot reach into the range. From there the hits are walked in order, and those
    // that end at or before start are dropped. This needs ascending positions.
    int low = 0, high = count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (positions[middle] < start - LONGEST_HIT) low = middle + 1;
        else high = middle;
    }
    for (int i = low; i < count && positions[i] < end; i++)
        if ((long long)positions[i] + lengths[i] > start) found(positions[i], positions[i] + lengths[i]);
}

}  // namespace

// A cheap test for the whole frame: true means that some text may need marks, and
// text_object_marks then decides for the single object. Hits count only in the active frame, while
// a selection shows in any.
bool view_marks_text(const frame_view *frame)
{
    const formatted_document *d = frame ? frame->document : nullptr;
    if (!d || d->search_positions[TEXT_LENGTH] < 0) return false;
    if (document_selection_start(d) >= 0 && document_selection_length(d)) return true;
    return frame->active && frame->session && frame->session->search_word && d->search_positions[HIT_COUNT] > 0;
}

// Fills one mark per byte of the object's text and returns whether any is set. The caller must
// pass marks zeroed, because bits are only added to it. The result is 0 or 1 per byte.
bool text_object_marks(frame_view *frame, const gr_text_object *text, unsigned char *marks, int length)
{
    formatted_document *d = frame ? frame->document : nullptr;
    if (!d || d->search_positions[TEXT_LENGTH] < 0) return false;
    long long start = text->text_position, end = start + length;
    // Bit 1 selected, bit 2 found; a character that is both shows normal.
    unsigned char bit = 1;
    // Cuts the range to this object's bytes before marking, as a selection or a hit may begin or
    // end in a neighbouring object. bit is captured by reference, so the change to 2 further down
    // makes the same function mark hits.
    auto mark = [&](long long from, long long to) {
        for (long long i = std::max(from, start); i < std::min(to, end); i++) marks[i - start] |= bit;
    };
    int selection = document_selection_start(d), selected = document_selection_length(d);
    if (selection >= 0 && selected) {
        // The selection length may be negative, so both ends are computed and then ordered.
        long long a = selection, b = (long long)selection + selected;
        mark(std::min(a, b), std::max(a, b));
    }
    bit = 2;
    browser_session *ses = frame->session;
    if (frame->active && ses && ses->search_word && d->search_positions[HIT_COUNT] > 0) {
        const auto *positions = static_cast<const int *>(d->search_arrays[ARRAY_HIT_POSITIONS]);
        const auto *lengths = static_cast<const int *>(d->search_arrays[ARRAY_HIT_LENGTHS]);
        const char *for_string = static_cast<const char *>(d->search_arrays[ARRAY_HITS_FOR]);
        // Hits are not searched for here. If the stored ones belong to another word, none are
        // shown; draw_graphical_document and redraw_object bring them up to date before they let
        // objects draw.
        if (for_string && !strcmp(for_string, ses->search_word))
            each_hit_in(positions, lengths, d->search_positions[HIT_COUNT], start, end, mark);
    }
    bool any = false;
    for (int i = 0; i < length; i++) {
        // 1 or 2 becomes a mark, while 3, both bits, becomes 0; a hit thus stays visible as a gap
        // inside a selection.
        marks[i] = marks[i] == 1 || marks[i] == 2;
        any = any || marks[i];
    }
    return any;
}

// Drawing.

void draw_graphical_document(terminal *term, frame_view *frame, int active)
{
    graphics_device *dev = term->device;
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    browser_session *ses = frame->session;
    if (!dev || !d || !vs) return;
    // The text objects read the stored hits while they draw, so these have to match the current
    // search word first.
    if (active && ses && ses->search_word) {
        const int *positions, *lengths;
        document_search_hits(d, ses->search_word, &positions, &lengths);
    }
    // Handlers may leave a position outside the document, and the document or frame may have
    // changed size since; everything below relies on a position within range.
    vs->top_row = std::clamp(vs->top_row, 0, largest_top(frame, d));
    vs->left_column = std::clamp(vs->left_column, 0, largest_left(frame, d));

    rect saved;
    restrict_clip_area(dev, &saved, frame->x, frame->y, frame->x + frame->width, frame->y + frame->height);
    int shown_width = visible_width(frame, d), shown_height = visible_height(frame, d);
    if (d->vertical_bar)
        draw_vscroll_bar(dev, frame->x + frame->width - BAR, frame->y, shown_height, d->height, shown_height,
                         vs->top_row);
    if (d->horizontal_bar)
        draw_hscroll_bar(dev, frame->x, frame->y + frame->height - BAR, shown_width, d->width, shown_width,
                         vs->left_column);
    // The corner where both bars meet belongs to neither of them and is filled here.
    if (d->vertical_bar && d->horizontal_bar)
        current_driver->fill_area(dev, frame->x + shown_width, frame->y + shown_height, frame->x + frame->width,
                                  frame->y + frame->height, scroll_bar_frame_pixel);
    rect frame_clip = dev->clip;
    restrict_clip_area(dev, nullptr, frame->x, frame->y, frame->x + shown_width, frame->y + shown_height);
    rect area = dev->clip;
    gr_object *root = d->root_object;
    // The device position of the document's top left corner; it lies left of or above the frame
    // once the view is scrolled.
    int origin_x = clamp_int((long long)frame->x - vs->left_column);
    int origin_y = clamp_int((long long)frame->y - vs->top_row);
    window *win = ses ? ses->window : nullptr;
    // Areas that still wait for a redraw hold old pixels, and scrolling would carry these to a
    // place where nothing repaints them, so a pending redraw forces a complete one.
    bool pending = win && rect_is_nonempty(win->pending_redraw);
    // Pieces of a window under another are painted one at a time: each needs all of it.
    bool covered = win && win != top_window(term);
    // How far the content moves on the screen, positive to the right and down. Going from row 100
    // to row 164 gives dy = -64: the content moves up and the bottom 64 rows have to be drawn.
    long long dx = (long long)frame->last_drawn_column - vs->left_column;
    long long dy = (long long)frame->last_drawn_row - vs->top_row;
    // Moving pixels pays off only if the earlier picture is known and partly still wanted. A
    // negative last_drawn position means there is none, and a move by more than the frame's size
    // leaves nothing to reuse.
    bool complete = (current_driver->flags & DRIVER_NO_SCROLL) || frame->last_drawn_column < 0 ||
                    frame->last_drawn_row < 0 || pending || covered || dx > frame->width || -dx > frame->width ||
                    dy > frame->height || -dy > frame->height;
    // Until the vertical move, the screen shows the old rows: what the horizontal move
    // uncovers is drawn there, and the vertical move then carries it along.
    int drawn_y = origin_y;
    // Draws the document clipped to one piece of the content area and then restores the clip to
    // the whole area, which the next scroll or piece depends on.
    auto draw_root_in = [&](const rect &r) {
        rect part = rect_intersection(r, area);
        if (!rect_is_nonempty(part) || !root) return;
        current_driver->set_clip_area(dev, &part);
        root->draw(frame, root, origin_x, drawn_y);
        current_driver->set_clip_area(dev, &area);
    };
    auto scroll = [&](bool horizontal, int by) {
        rect_set *more = nullptr;
        int strip = horizontal ? current_driver->scroll_horizontal(dev, &more, by)
                               : current_driver->scroll_vertical(dev, &more, by);
        // The driver can hand back further rectangles to be repainted; the set is owned here and
        // freed after use. Empty slots may lie between used ones, so all of them are looked at.
        if (more) {
            for (int i = 0; i < more->capacity; i++)
                if (rect_is_nonempty(more->slots[i])) draw_root_in(more->slots[i]);
            mem_free(more);
        }
        if (!strip) return;
        // The strip that came into view lies on the side the content moved away from.
        rect r = area;
        if (horizontal) {
            if (by > 0) r.x2 = std::min(r.x2, area.x1 + by);
            else r.x1 = std::max(r.x1, area.x2 + by);
        } else {
            if (by > 0) r.y2 = std::min(r.y2, area.y1 + by);
            else r.y1 = std::max(r.y1, area.y2 + by);
        }
        draw_root_in(r);
    };
    // When nothing forces a complete drawing and neither offset changed, only the bars are painted
    // and the content stays as it is.
    if (complete) {
        if (root && rect_is_nonempty(area)) root->draw(frame, root, origin_x, origin_y);
    } else {
        if (dx) {
            drawn_y = clamp_int((long long)frame->y - frame->last_drawn_row);
            scroll(true, int(dx));
            drawn_y = origin_y;
        }
        if (dy) scroll(false, int(dy));
    }
    // Remembers which position the screen now shows; the next call works out its scroll distance
    // from it.
    frame->last_drawn_column = vs->left_column;
    frame->last_drawn_row = vs->top_row;
    current_driver->set_clip_area(dev, &frame_clip);
    current_driver->set_clip_area(dev, &saved);
}

void draw_empty_graphics_frame(terminal *term, frame_view *frame)
{
    if (!term->device) return;
    current_driver->fill_area(term->device, frame->x, frame->y, frame->x + frame->width, frame->y + frame->height,
                              get_display_color(EMPTY_FRAME_COLOR));
}

void draw_title_back_area(frame_view *frame)
{
    browser_session *ses = frame->session;
    graphics_device *dev = device_of(frame);
    if (!ses || !dev || !dialog_style) return;
    std::string title;
    // Where the driver can set a title, this line shows an address instead: that of the running
    // request if there is one, otherwise that of the shown location. Other drivers get the
    // document's title here.
    if (current_driver->set_title) {
        object_request *request = frame->request;
        if (request && request->current_url) title = request->current_url;
        else if (frame->loc && frame->loc->url) title = frame->loc->url;
        // The address is shown only up to its first 0x01 byte; without one, find gives npos and
        // the whole string stays.
        title = title.substr(0, title.find('\1'));
    } else if (frame->document && frame->document->title) {
        title = frame->document->title;
    }
    int height = menu_font_size, width = ses->terminal->width;
    rect saved;
    if (restrict_clip_area(dev, &saved, 0, 0, width, height)) {
        int back = 0;
        draw_text(current_driver, dev, 0, 0, dialog_style, " <- ", &back);
        ses->back_area_width = back;
        int title_width = text_width(dialog_style, title.c_str());
        // The title is set right with 16 pixels to spare, but never over the back arrow. In a
        // width of 640, a title of 100 pixels starts at 524, while one of 700 starts right after
        // the arrow and is cut at the right edge.
        int x = std::max(width - 16 - title_width, back);
        // The gap, the title and the rest are painted side by side, so no part is cleared first
        // and then drawn over.
        current_driver->fill_area(dev, back, 0, x, height, dialog_bg_pixel);
        restrict_clip_area(dev, nullptr, x, 0, width, height);
        int drawn = 0;
        draw_text(current_driver, dev, x, 0, dialog_style, title.c_str(), &drawn);
        current_driver->fill_area(dev, x + drawn, 0, width, height, dialog_bg_pixel);
    }
    current_driver->set_clip_area(dev, &saved);
}

namespace {

void paint_status_line(terminal *term, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    graphics_device *dev = term->device;
    if (!dev || !field_style) return;
    int height = menu_font_size, y = term->height - height;
    if (y < 0) return;
    rect saved;
    if (restrict_clip_area(dev, &saved, 0, y, term->width, term->height)) {
        int drawn = 0;
        if (ses->status_text) draw_text(current_driver, dev, 0, y, field_style, ses->status_text, &drawn);
        current_driver->fill_area(dev, drawn, y, term->width, term->height, dialog_bg_pixel);
    }
    current_driver->set_clip_area(dev, &saved);
}

void paint_title(terminal *, void *frame)
{
    draw_title_back_area(static_cast<frame_view *>(frame));
}

}  // namespace

// Repaints the line only when its text differs from drawn_status. That copy is dropped after each
// painting and set again only under the condition below, so with another window on top the next
// call paints again.
void draw_graphics_status_line(browser_session *ses)
{
    if (!ses->window || !ses->terminal || !ses->terminal->device) return;
    const char *status = ses->status_text ? ses->status_text : "";
    if (ses->drawn_status && !strcmp(ses->drawn_status, status)) return;
    paint_window(ses->window, paint_status_line, ses);
    if (ses->drawn_status) mem_free(ses->drawn_status);
    ses->drawn_status = nullptr;
    // Only what showed whole is known to be on the screen.
    if (ses->window == top_window(ses->terminal)) ses->drawn_status = dup_string(status);
}

void draw_graphics_title(browser_session *ses)
{
    if (ses->window && ses->root && ses->terminal && ses->terminal->device)
        paint_window(ses->window, paint_title, ses->root);
}

// Link focus and repainting.

void redraw_link_box(frame_view *frame, int link)
{
    formatted_document *d = frame->document;
    graphics_device *dev = device_of(frame);
    if (!d || !dev || !frame->view || link < 0 || link >= d->link_count) return;
    const link_box &box = d->links[link].box;
    if (box.x1 >= box.x2 || box.y1 >= box.y2) return;
    // Link boxes are in document coordinates: adding the frame's corner and taking off the scroll
    // position gives device ones. With the frame at 10, a left column of 50 and a box at 120, the
    // result is 80.
    long long sx = (long long)frame->x - frame->view->left_column;
    long long sy = (long long)frame->y - frame->view->top_row;
    // The members of rect run x1, x2, y1, y2, unlike the arguments of the clip and fill calls,
    // which take x1, y1, x2, y2.
    rect r = {clamp_int(box.x1 + sx), clamp_int(box.x2 + sx), clamp_int(box.y1 + sy), clamp_int(box.y2 + sy)};
    rect shown = {frame->x, frame->x + visible_width(frame, d), frame->y, frame->y + visible_height(frame, d)};
    r = rect_intersection(r, shown);
    // Only marks the area as to be redrawn, so callers may still change the link state after this
    // call.
    if (rect_is_nonempty(r)) invalidate_terminal_rect(dev, &r);
}

// Drops the link focus and the field lock with it, so that keys go to the view again. The old
// index is kept aside because its box has to be repainted without the highlight.
void unhighlight_link(frame_view *frame)
{
    view_state *vs = frame->view;
    if (!vs) return;
    int old = vs->current_link;
    vs->current_link = vs->wanted_link = -1;
    vs->link_highlighted = 0;
    if (frame->session) frame->session->field_lock = 0;
    if (old >= 0) redraw_link_box(frame, old);
}

// Paints one object at once instead of marking its area. The clip is the object's box cut to the
// shown part of the frame, while draw still gets the true, possibly negative, origin so that the
// visible part lands in the right place.
void redraw_object(frame_view *frame, gr_object *object)
{
    graphics_device *dev = device_of(frame);
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    if (!dev || !d || !vs) return;
    browser_session *ses = frame->session;
    // As in a full drawing, the stored hits must belong to the current word before a text object
    // draws its marks.
    if (frame->active && ses && ses->search_word) {
        const int *positions, *lengths;
        document_search_hits(d, ses->search_word, &positions, &lengths);
    }
    int x, y;
    object_position(object, &x, &y);
    long long left = (long long)frame->x + x - vs->left_column;
    long long top = (long long)frame->y + y - vs->top_row;
    rect saved;
    if (restrict_clip_area(dev, &saved, clamp_int(std::max(left, (long long)frame->x)),
                           clamp_int(std::max(top, (long long)frame->y)),
                           clamp_int(std::min(left + object->width, (long long)frame->x + visible_width(frame, d))),
                           clamp_int(std::min(top + object->height, (long long)frame->y + visible_height(frame, d)))))
        object->draw(frame, object, clamp_int(left), clamp_int(top));
    current_driver->set_clip_area(dev, &saved);
}

namespace {

void redraw_status(frame_view *frame)
{
    browser_session *ses = frame->session;
    if (!ses) return;
    print_status_text(ses);
    draw_graphics_status_line(ses);
}

// The link whose box starts within the rows shown and that leads somewhere.
bool focusable_on_page(const frame_view *frame, const document_link &link)
{
    if (!link.url && !link.form_control) return false;
    const view_state *vs = frame->view;
    long long top = vs->top_row, bottom = top + page_size(frame->document);
    if (link.box.y1 >= link.box.y2) return false;
    // The link has to fit on the page, unless it starts exactly at the top row, which keeps one
    // taller than a page reachable. With top 100 and a page of 400, a box from 480 to 520 has to
    // wait for the next page, while one from 100 to 700 is accepted.
    return link.box.y1 >= top && link.box.y1 < bottom && (link.box.y2 <= bottom || link.box.y1 == top);
}

// Walks the link table from start in steps of direction, 1 or -1. A start outside the table, such
// as one step past the last link, simply gives -1.
int find_focusable(const frame_view *frame, int start, int direction)
{
    const formatted_document *d = frame->document;
    for (int i = start; i >= 0 && i < d->link_count; i += direction)
        if (focusable_on_page(frame, d->links[i])) return i;
    return -1;
}

}  // namespace

// Moves the focus to the next link on the page, or turns one page and tries again. Returns 0 when
// there is neither a link nor room to scroll, 1 when the view moved and has to be drawn, and 2
// when only the focus changed and the link boxes are already marked for repainting.
int next_gr_link(frame_view *frame, int direction)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    browser_session *ses = frame->session;
    if (!d || !vs) return 0;
    int old = vs->current_link >= 0 && vs->current_link < d->link_count ? vs->current_link : -1;
    int first = direction > 0 ? 0 : d->link_count - 1;
    int found = find_focusable(frame, old >= 0 ? old + direction : first, direction);
    bool paged = false;
    if (found < 0) {
        int top = vs->top_row;
        long long want = (long long)top + (long long)direction * page_size(d);
        int moved = int(std::clamp(want, 0LL, (long long)largest_top(frame, d)));
        if (moved == top) return 0;
        set_top(vs, moved);
        paged = true;
        // After a page turn the search begins at the far end of the table again, as links on the
        // new page need not follow the old one in table order.
        found = find_focusable(frame, first, direction);
    }
    if (found < 0) {
        // Nothing on the new page can take the focus. The old link keeps it as long as it is still
        // on the page; otherwise focus and field lock are cleared so that keys do not reach a
        // control out of view.
        if (old < 0 || !focusable_on_page(frame, d->links[old])) {
            vs->current_link = vs->wanted_link = -1;
            vs->link_highlighted = 0;
            if (ses) ses->field_lock = 0;
        }
        return 1;
    }
    if (old >= 0) redraw_link_box(frame, old);
    vs->current_link = vs->wanted_link = found;
    vs->link_highlighted = 1;
    redraw_link_box(frame, found);
    const document_link &link = d->links[found];
    if (ses) {
        // While field_lock is set, gr_frame_key offers each key to this field first. It needs an
        // object, which is what gets repainted after an edit.
        ses->field_lock = is_field_link(link) && link.object;
        if (ses->field_lock) d->focused_object = link.object;
        enter_textarea(ses, frame, direction > 0 ? KEY_UP : KEY_DOWN);
    }
    redraw_status(frame);
    int left = vs->left_column, width = visible_width(frame, d);
    // The right edge is brought in first and the left edge second, so the left one wins for a link
    // wider than the view. A box from 700 to 1500 in a width of 640 first gives column 860, then
    // 700.
    if (link.box.x2 > (long long)vs->left_column + width) set_left(vs, (long long)link.box.x2 - width);
    if (link.box.x1 < vs->left_column) set_left(vs, link.box.x1);
    return paged || vs->left_column != left ? 1 : 2;
}

// Keys and mouse.

namespace {

int upper(int key)
{
    return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

// Moves the view by (dx, dy) unless it is at that end already: 3, else 2.
int move_view(frame_view *frame, long long dx, long long dy)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    long long top = std::clamp((long long)vs->top_row + dy, 0LL, (long long)largest_top(frame, d));
    long long left = std::clamp((long long)vs->left_column + dx, 0LL, (long long)largest_left(frame, d));
    // Already at that limit, so no redraw is asked for.
    if (top == vs->top_row && left == vs->left_column) return 2;
    set_top(vs, top);
    set_left(vs, left);
    return 3;
}

bool at_end(const frame_view *frame)
{
    return frame->view->top_row >= largest_top(frame, frame->document);
}

// The download of the current link's image ('I') or target ('D').
void download_current(browser_session *ses, frame_view *frame, bool image)
{
    document_link *link = current_document_link(frame);
    if (!link || (link->kind != LINK_KIND_HYPERLINK && link->kind != LINK_KIND_BUTTON)) return;
    // Only a submit button's submission is saved: asking a reset button for its URL
    // would reset the form.
    const form_field *field = link->form_control;
    if (!image && link->kind == LINK_KIND_BUTTON &&
        (!field || (field->type != CONTROL_SUBMIT && field->type != CONTROL_IMAGE)))
        return;
    // Both ways give a string owned here, which is why the image address is copied: the same
    // mem_free serves both.
    char *url = image ? (link->image_url ? dup_string(link->image_url) : nullptr)
                      : get_link_url(ses, frame, link, nullptr);
    if (!url) return;
    // Addresses starting with MAP@, in upper or lower case, are not offered for download.
    if (case_differs_n(url, "MAP@", 4)) query_download_url(ses, url, nullptr);
    mem_free(url);
}

// Maps a key to an action. The tests run in order and the first match wins: a focused field comes
// first so that typed letters reach it, and Ctrl-F is taken as page down before plain F means full
// screen. event->x is the key and event->y holds the modifiers.
int gr_frame_key(browser_session *ses, frame_view *frame, const terminal_event *event)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    int key = event->x, letter = upper(key);
    bool ctrl = event->y & KBD_CTRL, alt = event->y & KBD_ALT, shift = event->y & KBD_SHIFT;
    document_link *link = current_document_link(frame);
    // The lock alone is not enough, because the current link may have changed since it was set;
    // the link has to be a field with a control, which field_key requires.
    if (ses->field_lock && link && is_field_link(*link) && link->form_control) {
        // The focused field takes the key; only its object is repainted.
        terminal_event copy = *event;
        if (field_key(ses, frame, link, &copy, 0)) {
            // A textarea's rows wrap anew: its whole box is repainted.
            gr_object *field = d->focused_object ? d->focused_object : link->object;
            if (link->kind == LINK_KIND_TEXTAREA) redraw_link_box(frame, vs->current_link);
            else if (field) redraw_object(frame, field);
            return 2;
        }
        // Enter that the field did not use follows the link; other unused keys fall through to the
        // view's own keys below.
        if (key == KEY_ENTER) return follow_link(ses, frame, 0);
    }
    if (key == KEY_ENTER || key == KEY_RIGHT) {
        if (link && link->box.x1 < link->box.x2)
            set_window_position(ses->window, clamp_int((long long)frame->x + link->box.x1 - vs->left_column),
                                clamp_int((long long)frame->y + link->box.y1 - vs->top_row));
        else
            set_window_position(ses->window, frame->x, frame->y);
        return follow_link(ses, frame, 0);
    }
    if (key == KEY_PAGE_DOWN || (letter == 'F' && ctrl)) {
        // The focus is dropped before paging, since its link may leave the page; a following Down
        // then starts from the first link on the new page.
        unhighlight_link(frame);
        return at_end(frame) ? 0 : move_view(frame, 0, page_size(d));
    }
    if (key == '*') {
        ses->options.html_display_images = !ses->options.html_display_images;
        reformat_frame_tree(ses->root);
        return 1;
    }
    if (key == KEY_PAGE_UP || (letter == 'B' && !alt)) {
        unhighlight_link(frame);
        return vs->top_row <= 0 ? 0 : move_view(frame, 0, -(long long)page_size(d));
    }
    if (key == KEY_DELETE || (letter == 'N' && ctrl) || (key == ' ' && !alt)) return move_view(frame, 0, 32);
    if (key == KEY_INSERT || (letter == 'P' && ctrl)) return move_view(frame, 0, -32);
    if (key == KEY_DOWN || key == KEY_UP || key == KEY_TAB) {
        int direction = key == KEY_DOWN || (key == KEY_TAB && !shift) ? 1 : -1;
        int result = next_gr_link(frame, direction);
        // next_gr_link reports a moved view as 1, while moves are reported as 3 in this function;
        // 0 and 2 pass through unchanged.
        return result == 1 ? 3 : result;
    }
    if (key == ',' || key == '[' || key == '<') return move_view(frame, -64, 0);
    if (key == '.' || key == ']' || key == '>') return move_view(frame, 64, 0);
    if (key == KEY_HOME || (letter == 'A' && ctrl)) {
        unhighlight_link(frame);
        set_top(vs, 0);
        return 3;
    }
    if (key == KEY_END || (letter == 'E' && ctrl)) {
        unhighlight_link(frame);
        // The document's height is past the largest top row on purpose: drawing clamps it to the
        // last full view.
        set_top(vs, d->height);
        return 3;
    }
    if (letter == 'F' && !ctrl && !alt) {
        frame_at_full_screen(ses);
        return 2;
    }
    if (key == '#') {
        // Formatted once with the images option flipped; the option keeps its value.
        ses->options.html_images = !ses->options.html_images;
        format_session_frames(frame);
        ses->options.html_images = !ses->options.html_images;
        return 1;
    }
    if (key == 'i' && !alt) {
        if (vs->plain != 2 && link && (link->kind == LINK_KIND_HYPERLINK || link->kind == LINK_KIND_BUTTON))
            view_image_action(ses->terminal, nullptr, ses);
        return 2;
    }
    if ((key == 'I' || letter == 'D') && !alt) {
        // With anonymous set, the key is still used up but nothing is downloaded.
        if (!anonymous) download_current(ses, frame, key == 'I');
        return 2;
    }
    if (key == '/' || key == '?') {
        open_search_box(ses, key == '/' ? 1 : -1);
        return 2;
    }
    if ((key == 'n' || key == 'N') && !alt) {
        (key == 'n' ? find_next : find_previous)(ses, frame, 0);
        return 2;
    }
    return 0;
}

// A press on a scroll bar: a page back or on, or the start of a thumb drag.
int bar_press(browser_session *ses, frame_view *frame, bool vertical, int along)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    // Clicking beside the thumb moves by what is really shown, not by page_size as the page keys
    // do.
    int length = vertical ? visible_height(frame, d) : visible_width(frame, d);
    int total = vertical ? d->height : d->width, position = vertical ? vs->top_row : vs->left_column;
    int start, end;
    scroll_bar_thumb(length - 4, total, length, position, &start, &end);
    if (along < start + 2) return vertical ? move_view(frame, 0, -length) : move_view(frame, -length, 0);
    if (along >= end + 2) return vertical ? move_view(frame, 0, length) : move_view(frame, length, 0);
    ses->mouse_capture = 1;
    ses->drag_vertical = vertical;
    // Remembers where inside the thumb the press fell, so that the thumb follows the pointer from
    // there instead of jumping to it.
    ses->drag_offset = along - (start + 2) - 1;
    return 2;
}

int thumb_drag(browser_session *ses, frame_view *frame, int x, int y)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    bool vertical = ses->drag_vertical;
    int length = vertical ? visible_height(frame, d) : visible_width(frame, d);
    int total = vertical ? d->height : d->width;
    int start, end;
    scroll_bar_thumb(length - 4, total, length, vertical ? vs->top_row : vs->left_column, &start, &end);
    // A thumb that fills its track cannot move: the divisor would be 0 or negative.
    long long divisor = (long long)length - 4 - (end - start);
    if (divisor <= 0) return 2;
    long long pointer = vertical ? y : x;
    // The reverse of scroll_bar_thumb: thumb pixels are scaled up to document pixels. With length
    // 100, total 1000 and a thumb of 20 the divisor is 76, so one pixel of pointer movement
    // scrolls by 900 / 76, about 12. A pointer beyond the bar gives a position out of range, which
    // move_view clamps.
    long long position = ((long long)total - length) * (pointer - ses->drag_offset - 2) / divisor;
    return vertical ? move_view(frame, 0, position - vs->top_row) : move_view(frame, position - vs->left_column, 0);
}

int document_mouse(browser_session *ses, frame_view *frame, const terminal_event *event)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    int b = event->b, action = b & B_ACTION, button = b & B_BUTTON;
    // Events are relative to the frame; adding the scroll position gives the document point that
    // objects and the selection work with.
    long long doc_x = (long long)vs->left_column + event->x, doc_y = (long long)vs->top_row + event->y;
    if (vs->link_highlighted) unhighlight_link(frame);
    bool selecting = document_selection_start(d) >= 0;
    int result = 2;
    // The release that ends a selection is kept from the objects, so a drag finishing on a link
    // does not also act as a click on it.
    if (!(button == B_LEFT && action == B_RELEASE && selecting)) {
        int before = vs->current_link;
        // Cleared before the objects see the event, so that when none of them sets a link, none
        // stays current. The comparison below then updates the status line only on a change.
        vs->current_link = -1;
        if (d->root_object) d->root_object->on_mouse(frame, d->root_object, clamp_int(doc_x), clamp_int(doc_y), b);
        // A click may have followed a link into a new document: only what is still
        // shown is touched.
        if (frame->document != d || frame->view != vs) return 2;
        if (vs->current_link != before) redraw_status(frame);
    }
    if (button != B_LEFT) return result;
    // A press drops the old selection and only notes its point. Selecting starts later, once the
    // pointer has moved far enough.
    if (action == 0) {
        set_selection(d, -1, 0);
        d->press_x = clamp_int(doc_x);
        d->press_y = clamp_int(doc_y);
        return 1;
    }
    if (action != B_DRAG && action != B_RELEASE) return result;
    // A negative press_x means that no press is being followed, for instance when the button went
    // down elsewhere.
    if (d->press_x < 0) return result;
    // More than 7 pixels along either axis make a drag: from 100, a pointer at 107 is still a
    // click and one at 108 starts selecting. A slightly shaky click therefore selects nothing.
    bool far = doc_x - d->press_x > 7 || d->press_x - doc_x > 7 || doc_y - d->press_y > 7 || d->press_y - doc_y > 7;
    if (document_selection_start(d) < 0 && far) {
        // Has to come first: it sets the text_position values that text_offset_at adds to, and
        // without collected text the selection start reads as -1.
        document_collected_text(d);
        set_selection(d, text_offset_at(d, d->press_x, d->press_y), 0);
    }
    if (document_selection_start(d) >= 0) {
        int at = text_offset_at(d, clamp_int(doc_x), clamp_int(doc_y));
        // The start stays where the press was and the length may turn negative, so the selection
        // can grow in both directions from that point.
        if (at >= 0) set_selection(d, document_selection_start(d), at - document_selection_start(d));
        char *text = selected_text(d);
        // The clipboard follows every step of the drag, not just the release; an empty selection
        // leaves its contents alone.
        if (*text) set_clipboard_text(ses->terminal, text);
        mem_free(text);
        result = 1;
    }
    if (action == B_RELEASE) d->press_x = d->press_y = -1;
    return result;
}

int gr_frame_mouse(browser_session *ses, frame_view *frame, const terminal_event *event)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    int b = event->b, action = b & B_ACTION, button = b & B_BUTTON, x = event->x, y = event->y;
    if (button >= 8) {
        if (action != 0) return 2;
        // Steps for buttons 8 and up as horizontal and vertical pairs: four vertical ones of 64 or
        // 16 pixels, then the same horizontally.
        static constexpr int steps[8][2] = {{0, -64}, {0, 64}, {0, -16}, {0, 16}, {-64, 0}, {64, 0}, {-16, 0}, {16, 0}};
        return move_view(frame, steps[button - 8][0], steps[button - 8][1]);
    }
    if (action == B_MOVE) {
        ses->mouse_capture = 0;
        return 2;
    }
    // A drag in progress comes before the scroll bar tests, so it goes on when the pointer leaves
    // the bar or crosses one. Capture 1 drags a thumb, 2 the document itself.
    if (ses->mouse_capture == 1 || ses->mouse_capture == 2) {
        if (action == B_RELEASE) {
            ses->mouse_capture = 0;
            return 2;
        }
        if (ses->mouse_capture == 1) return thumb_drag(ses, frame, x, y);
        // Keeps the grabbed document point under the pointer. Pressed at x 30 with left column
        // 200, drag_x is 230; with the pointer at 20 the column becomes 210.
        long long left = (long long)ses->drag_x - x, top = (long long)ses->drag_y - y;
        return move_view(frame, left - vs->left_column, top - vs->top_row);
    }
    int shown_width = visible_width(frame, d), shown_height = visible_height(frame, d);
    // The corner between the two bars is excluded from both tests.
    bool on_vertical = d->vertical_bar && x >= frame->width - BAR && x < frame->width && y < shown_height;
    bool on_horizontal = d->horizontal_bar && y >= frame->height - BAR && y < frame->height && x < shown_width;
    if (on_vertical || on_horizontal) {
        if (action != 0) return 2;
        return bar_press(ses, frame, on_vertical, on_vertical ? y : x);
    }
    // The right button drags the document only away from links; over a link the event goes on to
    // document_mouse.
    if (action == 0 && (button == B_MIDDLE || (button == B_RIGHT && vs->current_link < 0))) {
        ses->mouse_capture = 2;
        ses->drag_x = clamp_int((long long)vs->left_column + x);
        ses->drag_y = clamp_int((long long)vs->top_row + y);
        return 2;
    }
    return document_mouse(ses, frame, event);
}

}  // namespace

// The check here is what lets the key and mouse handlers use the view and document without testing
// them.
int gr_frame_event_handler(browser_session *ses, frame_view *frame, terminal_event *event)
{
    if (!frame || !frame->view || !frame->document) return 0;
    if (event->type == EVENT_KEY) return gr_frame_key(ses, frame, event);
    if (event->type == EVENT_MOUSE) return gr_frame_mouse(ses, frame, event);
    return 0;
}

// Pending object redraws.

namespace {

void object_redraw_timer(void *data)
{
    auto *frame = static_cast<frame_view *>(data);
    // Cleared first because the timer has fired; queue_object_redraw, called while an object is
    // drawn, then sees that none is running and can start one.
    frame->redraw_timer = -1;
    formatted_document *d = frame->document;
    if (!d) return;
    list_link *head = &d->redraws;
    // Only the records queued before this tick: an object queued again while it is
    // redrawn (a picture fed a piece at a time) waits for the next tick, so that input
    // is read between the pieces.
    list_link *last = head->prev;
    for (list_link *at = head->next, *next; at != head; at = next) {
        // The successor is taken before the record may be freed. After the last record of this
        // tick the loop is sent to the head, even if more have been appended.
        next = at == last ? head : at->next;
        redraw_record *record = list_item<redraw_record>(at);
        // A countdown of 1 or less is due at this tick; 3 is lowered to 2, then to 1, and is due
        // at the third.
        if (record->time-- <= 1) {
            gr_object *object = record->object;
            // The record leaves the list before the object draws, so an object that queues itself
            // again gets a new record instead of changing this one.
            list_unlink(at);
            mem_free(record);
            if (frame->session && frame->session->window)
                redraw_object(frame, object);
        }
    }
    // A redrawn object may have queued itself again, starting the timer already.
    if (!list_empty(d->redraws) && frame->redraw_timer == -1)
        frame->redraw_timer = start_timer(1, object_redraw_timer, frame);
}

}  // namespace

// Asks for the object to be redrawn after countdown timer ticks. An object has at most one record
// in the list, and of two requests the earlier time is kept. The list owns the record until the
// timer frees it.
void queue_object_redraw(frame_view *frame, gr_object *object, int countdown)
{
    formatted_document *d = frame->document;
    if (!d) return;
    bool queued = false;
    for (redraw_record *record : list_elements<redraw_record>(d->redraws)) {
        if (record->object != object) continue;
        record->time = std::min(record->time, countdown);
        queued = true;
        break;
    }
    if (!queued) {
        auto *record = static_cast<redraw_record *>(alloc_zeroed(int(sizeof(redraw_record))));
        record->object = object;
        record->time = countdown;
        list_add_last(d->redraws, list_link_of(record));
    }
    if (frame->redraw_timer == -1) frame->redraw_timer = start_timer(1, object_redraw_timer, frame);
}

// Graphics search.

namespace {

// What score_object needs and gathers on its walk through the objects. It is kept in one shared
// variable because for_each_child passes no context, so one search has to end before another
// starts. Centres and the reference are document rows.
struct hit_scoring {
    const char *text;
    const int *positions;
    const int *lengths;
    int count;
    long long reference;
    int direction;
    gr_text_object *best;
    long long best_centre;
    gr_text_object *extreme;    // topmost (forward) or lowest (backward) holder of a hit
    long long extreme_centre;
};
hit_scoring scoring;

// Any overlap counts, so a hit that runs over two text objects makes both of them candidates.
bool holds_hit(const gr_text_object *text)
{
    bool found = false;
    each_hit_in(scoring.positions, scoring.lengths, scoring.count, text->text_position,
                (long long)text->text_position + (long long)strlen(text->text), [&](int, int) { found = true; });
    return found;
}

void score_object(gr_object *object)
{
    if (object->draw == text_draw) {
        auto *text = reinterpret_cast<gr_text_object *>(object);
        if (holds_hit(text)) {
            int x, y;
            object_position(object, &x, &y);
            long long centre = (long long)y + object->height / 2;
            bool forward = scoring.direction > 0;
            // best is the holder nearest to the reference on the side searched. With centres 50,
            // 300 and 700 and a reference of 400, a forward search takes 700 and a backward one
            // 300. The strict comparisons of centres keep the object met first when two are level.
            if (forward ? centre >= scoring.reference && (!scoring.best || centre < scoring.best_centre)
                        : centre < scoring.reference && (!scoring.best || centre > scoring.best_centre)) {
                scoring.best = text;
                scoring.best_centre = centre;
            }
            // Gathered whatever the reference is, for wrapping round: in the same example, a
            // forward search with nothing below the reference would go on at 50.
            if (!scoring.extreme ||
                (forward ? centre < scoring.extreme_centre : centre > scoring.extreme_centre)) {
                scoring.extreme = text;
                scoring.extreme_centre = centre;
            }
        }
    }
    if (object->for_each_child) object->for_each_child(object, score_object);
}

}  // namespace

// Picks the text object with the next hit and scrolls it into view; the caller has to draw.
// Returns 1 when one was found and 0 otherwise. It steps by object rows, not by single hits, so
// several hits in one object count as one stop.
int gr_find_next(browser_session *ses, frame_view *frame, int from_dialog, int direction)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    if (!d || !vs || !d->root_object) return 0;
    const int *positions, *lengths;
    int count = document_search_hits(d, ses->search_word, &positions, &lengths);
    if (!count) return 0;
    int shown_height = visible_height(frame, d), shown_width = visible_width(frame, d);
    // A new search from the dialog includes what is on screen, while a repeated one skips it. With
    // top row 200 and 400 rows shown, a forward search starts at 200 from the dialog and at 600
    // when repeated; backward searches use the opposite edges.
    bool from_top = (from_dialog && direction > 0) || (!from_dialog && direction < 0);
    long long reference = from_top ? vs->top_row : (long long)vs->top_row + shown_height;
    scoring = {document_collected_text(d), positions, lengths, count, reference, direction, nullptr, 0, nullptr, 0};
    score_object(d->root_object);
    gr_text_object *winner = scoring.best ? scoring.best : scoring.extreme;
    long long centre = scoring.best ? scoring.best_centre : scoring.extreme_centre;
    // Clears the pointers into this document, which may be freed before the next search.
    scoring = {};
    if (!winner) return 0;
    // The match's columns inside the winning object.
    int offset = 0, width = text_width(winner->style, ses->search_word);
    // Finds the first match that lies whole within this object. A hit that began in an earlier
    // object or runs on into the next one matches nowhere here, and offset stays 0, the object's
    // left edge.
    for (const char *p = winner->text; *p; p++) {
        if (!utf8_match_prefix(p, ses->search_word)) continue;
        std::string before(winner->text, size_t(p - winner->text));
        offset = text_width(winner->style, before.c_str());
        break;
    }
    // A repeated search always centres the hit. A search from the dialog leaves the view alone if
    // the hit is already shown with at least a line's height below its centre.
    bool move = !from_dialog || centre < vs->top_row ||
                centre + winner->style->height >= (long long)vs->top_row + shown_height;
    if (move) set_top(vs, centre - shown_height / 2);
    int ox, oy;
    object_position(&winner->head, &ox, &oy);
    long long match_x = (long long)ox + offset;
    // The view moves sideways only if the match is not wholly inside the shown columns, and then
    // centres it.
    if (match_x < vs->left_column || match_x + width > (long long)vs->left_column + shown_width)
        set_left(vs, match_x + width / 2 - shown_width / 2);
    // Centring can ask for rows or columns outside the document, so the current and the wanted
    // values are both clamped here.
    vs->top_row = vs->wanted_top_row = int(std::clamp((long long)vs->top_row, 0LL, (long long)largest_top(frame, d)));
    vs->left_column = vs->wanted_left_column =
        int(std::clamp((long long)vs->left_column, 0LL, (long long)largest_left(frame, d)));
    return 1;
}
