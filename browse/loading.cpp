// browse/loading.cpp: what a session does with the reports of its loading request, and
// how committed frames are formatted, cached, framed, refreshed and reported.
#include "browse/loading.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "browse/download.h"
#include "browse/gr_view.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/dialog.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "graphics/img.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/frames.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"
#include "net/url.h"

namespace {

// A system message, allocated once per distinct text.
struct error_text {
    list_link link;
    // The one byte declared here is the start of a longer text. Allocating the struct's size plus
    // the text's length therefore leaves room for the terminating zero: a text of 12 characters
    // gets 12 extra bytes and 13 are copied.
    char text[1];
};
list_link error_texts = LIST_HEAD_INIT(error_texts);

// Finds or makes a lasting copy, because the buffer strerror returns may be overwritten by its
// next call. The result belongs to the list, so callers hold it without freeing it, and it stays
// valid until free_error_texts runs.
const char *kept_error_text(const char *text)
{
    for (error_text *e : list_elements<error_text>(error_texts))
        if (!strcmp(e->text, text)) return e->text;
    int length = int(strlen(text));
    auto *e = static_cast<error_text *>(alloc_block(int(sizeof(error_text)) + length));
    memcpy(e->text, text, size_t(length) + 1);
    list_add_first(error_texts, list_link_of(e));
    return e->text;
}

}  // namespace

// States from -1 down to -998 are negated errno values, so -2 gives the text of errno 2. States
// outside that range are looked up by connection_state_message. The result may be a text id or a
// plain text and is not the caller's to free.
const char *get_state_text(int state)
{
    if (state >= -998 && state <= -1) {
        const char *text = strerror(-state);
        if (!text || !*text) return TXT(T_UNKNOWN_ERROR);
        return kept_error_text(text);
    }
    return connection_state_message(state);
}

// After this, texts handed out earlier by get_state_text for system errors are dangling, so
// nothing that still displays one may outlive the call.
void free_error_texts()
{
    while (!list_empty(error_texts)) {
        list_link *first = error_texts.next;
        list_unlink(first);
        // Freeing the link frees the whole error_text, because link is its first member and the
        // two share one address.
        mem_free(first);
    }
}

// The URL is cut at the POST mark so that posted form data does not appear in the box. The copy
// goes into the box's free list instead of being freed here, as the box's text still points at it;
// the state text is not in that list because it is not owned here.
void show_load_error(browser_session *ses, connection_status *status, const char *url)
{
    const char *text = get_state_text(status->state);
    const char *mark = strchr(url, URL_POST_MARK);
    char *shown = copy_bytes_to_string(url, mark ? int(mark - url) : int(strlen(url)));
    message_box(ses->terminal, new_free_list({shown}), TXT(T_ERROR), TEXT_LIST | ALIGN_CENTER,
                {TXT(T_ERROR_LOADING), " ", shown, ":\n\n", text}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

// Runs on the reports of the session's loading request. While it waits, only the status is
// redrawn; after that either loaded_callback takes over or the failure is shown and the load
// dropped.
void session_request_upcall(object_request *request, void *data)
{
    auto *ses = static_cast<browser_session *>(data);
    if (request->state == OBJECT_WAITING) {
        print_status_text(ses);
        draw_title_and_status(ses);
        return;
    }
    // With keep set, the pending refresh of the target frame is cancelled once the request has got
    // past waiting. Left armed, it would go on re-arming itself in refresh_fired while the load
    // runs. The switch comes later, so a failed load cancels it too.
    if (ses->keep) {
        frame_view *target = find_target_frame(ses, ses->target_name, ses->target_frame);
        if (target && target->refresh_timer != -1) {
            cancel_timer(target->refresh_timer);
            target->refresh_timer = -1;
        }
    }
    switch (request->state) {
    case OBJECT_LOADING:
    case OBJECT_FINISHED:
    case OBJECT_FINISHED_WITH_ERROR:
        // A fragment the session already has wins over the one in the request. The request's is
        // copied because the session then owns its own string.
        if (!ses->fragment && request->fragment) ses->fragment = dup_string(request->fragment);
        if (ses->loaded_callback) ses->loaded_callback(ses);
        return;
    case OBJECT_FAILED:
        // The box is built before the load is aborted, while the status and URL it reads from the
        // request are still there.
        show_load_error(ses, &request->status, request->current_url);
        abort_loading(ses);
        return;
    }
}

// Returns 0 for HTML or an undetermined type, 1 for plain text, 2 for an image that graphics mode
// can show and -1 for the rest, which includes images in text mode. Without a locked cache entry
// the answer is 1. When type is given, the caller receives the content type string, possibly null,
// and must free it.
int classify_document(browser_session *, object_request *request, char **type)
{
    if (type) *type = nullptr;
    if (!request || !request->locked_entry) return 1;
    char *content_type = deduce_content_type(request->locked_entry->head, request->current_url);
    int kind = -1;
    if (!content_type || content_type_is_html(content_type)) kind = 0;
    else if (!strcasecmp(content_type, "text/plain") || !strcasecmp(content_type, "file/txt")) kind = 1;
    else if (graphics_active && is_image_type_known(content_type)) kind = 2;
    if (type) *type = content_type;
    else if (content_type) mem_free(content_type);
    return kind;
}

// Kinds 0 to 2 go straight to copy_location. For -1 the user is asked, and a nonzero answer shows
// the document as plain text, kind 1; with a zero answer nothing is committed here.
void session_loaded(browser_session *ses)
{
    char *type;
    int kind = classify_document(ses, ses->loading, &type);
    if (kind < 0 && ask_what_to_do(ses, type ? type : "")) kind = 1;
    if (type) mem_free(type);
    if (kind >= 0) copy_location(ses, kind, ses->keep);
}

// The formatting pace, the measured format time and a document's creation time are read through
// this pointer, so a replacement clock moves them together. Its values may wrap, so compare them
// with before() or by unsigned subtraction.
clock_fn session_clock = now_ms;

namespace {

// Negative states are the ended ones. A null request counts as unfinished, so code for which no
// request means nothing left to wait for has to test that separately, as frame_loading_update
// does.
bool finished(const object_request *request)
{
    return request && request->state < 0;
}

// Reads the state without a null test, so the caller checks the request first.
bool ended_badly(const object_request *request)
{
    return request->state == OBJECT_FAILED || request->state == OBJECT_FINISHED_WITH_ERROR;
}

// a is before b on the wrapping millisecond clock.
bool before(int a, int b)
{
    // The sign of the wrapped difference decides. With a = 2147483600 and b 200 ms later, b has
    // wrapped to -2147483496; a plain comparison would call a the later one, while the difference
    // is -200 and gives true. This holds for times less than about 24 days apart.
    return int(unsigned(a) - unsigned(b)) < 0;
}

void update_status(browser_session *ses)
{
    if (!ses) return;
    print_status_text(ses);
    draw_title_and_status(ses);
}

// The fragment that waited for the final layout becomes the one the view scrolls to,
// unless the frame already has one.
void take_pending_fragment(frame_view *frame)
{
    if (!frame->pending_fragment) return;
    if (frame->fragment) {
        // The pending string is either freed here or moved into fragment, so clearing the pointer
        // below neither leaks it nor leaves two owners.
        mem_free(frame->pending_fragment);
    } else {
        frame->fragment = frame->pending_fragment;
    }
    frame->pending_fragment = nullptr;
}

void refresh_fired(void *data);

// Keeps a frame to one refresh timer: a running one is cancelled before the new one starts. In
// refresh_timer, -1 means that none is armed.
void arm_refresh(frame_view *frame, int milliseconds)
{
    if (frame->refresh_timer != -1) cancel_timer(frame->refresh_timer);
    frame->refresh_timer = start_timer(milliseconds, refresh_fired, frame);
}

// A page may only refresh to what can be fetched: never to a scheme that starts a
// program (mail, telnet, magnet).
bool refresh_allowed(const formatted_document *document)
{
    return document && document->refresh_url && url_fetch_handler(document->refresh_url);
}

// Multiplies in 64 bits and clamps to the range of int: 3000000 seconds would be 3000000000 ms and
// becomes 2147483647, while a negative delay becomes 0.
int refresh_delay_ms(const formatted_document *document)
{
    long long ms = (long long)document->refresh_seconds * 1000;
    return ms > 2147483647LL ? 2147483647 : ms < 0 ? 0 : int(ms);
}

void refresh_fired(void *data)
{
    auto *frame = static_cast<frame_view *>(data);
    // The timer has just fired and is gone, so it is forgotten first; otherwise arm_refresh would
    // cancel a timer id that is no longer this frame's.
    frame->refresh_timer = -1;
    browser_session *ses = frame->session;
    if (!ses) return;
    // A load in progress is not interrupted: the refresh tries again every half second until the
    // session has no pending load.
    if (ses->loading) {
        arm_refresh(frame, 500);
        return;
    }
    formatted_document *document = frame->document;
    if (!refresh_allowed(document)) return;
    // Armed again before the load starts, so a page whose document stays in the frame goes on
    // refreshing at its own interval.
    arm_refresh(frame, refresh_delay_ms(document));
    // A copy, so that starting the load does not depend on the old document, which owns
    // refresh_url, staying alive.
    char *url = dup_string(document->refresh_url);
    start_url_in_session(ses, nullptr, url, "_self", frame, -1, 0, 0, 1);
    mem_free(url);
}

// Called once the document and its objects have ended, so the refresh delay counts from the
// complete page and not from the first layout.
void loaded_frame(frame_view *frame)
{
    frame->loaded = 1;
    frame->layout_final = 0;
    if (refresh_allowed(frame->document)) arm_refresh(frame, refresh_delay_ms(frame->document));
}

// The pace of re-formatting a loading frame: what formatting and drawing cost, at
// least 200 ms, and a frame's first layout within a second.
int format_interval(const frame_view *frame, bool had_document)
{
    const formatted_document *document = frame->document;
    if (!document) return 200;
    // Example: a draw time of 10 and a format time of 40 give 40 + 600 = 640 ms while the layout
    // may change. Once it is final, the 40 that remain are raised to 200. With a format time of
    // 100, the 1540 ms of a first layout are cut to 1000.
    long long interval = 4LL * document->draw_time;
    if (!frame->layout_final) interval += 15LL * document->format_time;
    if (interval < 200) interval = 200;
    if (!had_document && interval > 1000) interval = 1000;
    return interval > 2147483647LL ? 2147483647 : int(interval);
}

// Steps 4 and 5 of a loading frame: format at the pace, draw. true when it turned out
// loaded and the caller goes on to the loaded state.
bool format_at_pace(frame_view *frame)
{
    // Too early to format again: the report only updates the status, and the frame keeps its
    // present layout until a report comes after next_format_ms.
    if (before(session_clock(), frame->next_format_ms)) {
        update_status(frame->session);
        return false;
    }
    // Must be read before formatting, which may give the frame its first document; format_interval
    // shortens the wait after that first layout.
    bool had_document = frame->document != nullptr;
    if (!frame->layout_final) {
        format_session_frames(frame);
        // With the request ended and no object that the layout depends on, the layout cannot
        // change any more. The waiting fragment can now be scrolled to, and later passes skip
        // formatting and just draw.
        if (finished(frame->request) && !document_may_change(frame->document)) {
            take_pending_fragment(frame);
            frame->layout_final = 1;
        }
    }
    draw_formatted_frame(frame);
    if (finished(frame->request) && is_document_loaded(frame->document)) return true;
    // The clock is read after formatting and drawing, so the pause starts when the work is done.
    // The unsigned sum may wrap, which before() allows for.
    frame->next_format_ms = int(unsigned(session_clock()) + unsigned(format_interval(frame, had_document)));
    return false;
}

}  // namespace

void frame_loading_update(object_request *request, frame_view *frame)
{
    // Requests started while a document is formatted may answer at once from the cache;
    // their news waits for the next report, formatting is not re-entrant.
    if (current_document) return;
    browser_session *ses = frame->session;
    bool only_errors = false;
    // A frame marked loaded handles nothing but errors while its document still counts as loaded.
    // If the document does not, for instance because an object was requested later, the frame
    // returns to loading, and layout_final tells whether it must be formatted again or only drawn.
    if (frame->loaded) {
        if (is_document_loaded(frame->document)) {
            only_errors = true;
        } else {
            frame->loaded = 0;
            frame->layout_final = !document_may_change(frame->document);
        }
    } else if (frame->layout_final && document_may_change(frame->document)) {
        frame->layout_final = 0;
    }
    if (!only_errors) {
        // A plain of -1 means undecided. It is settled as soon as the request stops waiting, and
        // before any formatting below, because format_options_of_frame reads it.
        if (frame->view && frame->view->plain == -1 && frame->request && frame->request->state != OBJECT_WAITING)
            frame->view->plain = classify_document(ses, frame->request, nullptr);
        // A frame without a request, such as one that shows a placeholder, counts as ended, since
        // there is nothing to wait for.
        bool ended = !frame->request || finished(frame->request);
        bool loaded = false;
        // A document formatted from another request than the frame's (a reload released
        // it) is stale: once the frame's request has ended no report comes to re-format
        // it at the pace, so it is formatted now.
        bool stale = frame->document && frame->document->request != frame->request;
        if (ended && (!frame->document || stale || is_document_loaded(frame->document))) {
            if (!frame->layout_final) {
                format_session_frames(frame);
                take_pending_fragment(frame);
            }
            draw_formatted_frame(frame);
            // An ended frame that still has no document counts as loaded, since there is nothing
            // left to format. If a document exists but its objects are still on the way, the frame
            // goes on at the pace.
            loaded = is_document_loaded(frame->document) || !frame->document;
            if (!loaded) loaded = format_at_pace(frame);
        } else {
            loaded = format_at_pace(frame);
        }
        if (loaded) loaded_frame(frame);
        update_status(ses);
    }
    // Reports of images and other objects reach this method too, but their failures stay silent: a
    // box is shown for the frame's own request or the session's pending load.
    if (request && ended_badly(request) && ses && (request == frame->request || request == ses->loading))
        show_load_error(ses, &request->status, request->current_url);
}

// Adapts frame_loading_update to the upcall signature. A request that uses it must carry the
// frame_view as its data, as add_subframe and adopt_cached_document arrange.
void frame_request_upcall(object_request *request, void *frame)
{
    frame_loading_update(request, static_cast<frame_view *>(frame));
}

namespace {

// Counts the frame itself and its whole subtree. Call it on the root to compare with the limit for
// a frame tree.
int requested_frame_count(const frame_view *frame)
{
    int count = frame->request ? 1 : 0;
    for (frame_view *sub : list_elements<frame_view>(const_cast<list_link &>(frame->subframes)))
        count += requested_frame_count(sub);
    return count;
}

frame_view *root_of(frame_view *frame)
{
    while (frame->parent) frame = frame->parent;
    return frame;
}

int layout_frame_count(const frameset_layout *layout)
{
    return layout->frame_count;
}

// Deeper nested framesets get no frames of their own, as frames are loaded six deep.
constexpr int NESTED_FRAMESET_DEPTH = 6;

// The sub-frames of frame from the layout's slots, row by row. A slot holding a nested
// layout becomes a frame without URL that shows a placeholder document (never cached)
// holding a copy of that layout, and gets the nested layout's sub-frames.
void place_frameset(frame_view *frame, const frameset_layout *layout)
{
    std::vector<subframe_slot> slots(size_t(layout->frame_count));
    for (int i = 0; i < layout->frame_count; i++) {
        const frame_slot &slot = layout->slots[i];
        // Null and empty differ here: null marks a slot with a nested layout and stays null in
        // place_subframes, while an empty URL can still be replaced by the one kept in a reused
        // location.
        const char *url = slot.sub_layout ? nullptr : slot.url ? slot.url : "";
        slots[size_t(i)] = {slot.name, url, slot.margin_width, slot.margin_height,
                            slot.width, slot.height, slot.scrolling};
    }
    place_subframes(frame, slots.data(), layout->columns, layout->rows);
    int i = 0;
    // Children are appended in slot order by add_subframe, so the child at position i belongs to
    // slot i. The index advances before the skip test below, which keeps the two in step when a
    // child is passed over.
    for (frame_view *child : list_elements<frame_view>(frame->subframes)) {
        if (i >= layout->frame_count) break;
        const frameset_layout *nested = layout->slots[i++].sub_layout;
        if (!nested || child->document || child->depth > NESTED_FRAMESET_DEPTH) continue;
        format_options o;
        format_options_of_frame(child, &o);
        formatted_document *placeholder = new_formatted_document(&o);
        placeholder->placeholder = 1;
        placeholder->session = frame->session;
        placeholder->frameset = clone_frameset_layout(nested);
        placeholder->holder = child;
        child->document = placeholder;
        // Recurses with the placeholder's own copy of the layout. It ends at slots without a
        // nested layout or at the depth limit.
        place_frameset(child, placeholder->frameset);
    }
}

}  // namespace

// Fills o from scratch and returns it. Documents are reused only when compare_format_options finds
// their options equal to these, so a setting that changes the layout has to pass through here to
// cause a new formatting.
const format_options *format_options_of_frame(frame_view *frame, format_options *o)
{
    *o = format_options{};
    browser_session *ses = frame->session;
    terminal *term = ses ? ses->terminal : nullptr;
    o->width = frame->width;
    o->height = frame->height;
    o->x = frame->x;
    o->y = frame->y;
    o->scrolling = frame->scrolling;
    if (term && term->spec && !graphics_active) {
        o->colour_mode = term->spec->colour;
        o->output_codepage = term->spec->charset;
        o->braille = term->spec->braille;
    } else {
        // Graphics text is drawn from Unicode glyphs: a codepage of 0 would turn every
        // letter outside ASCII into an ASCII stand-in.
        o->colour_mode = 3;
        o->output_codepage = utf8_cp_index;
    }
    // Initialized by position, so the order of these values must follow the order of the fields in
    // session_document_options.
    const session_document_options defaults = {
        html_assume_codepage, html_hard_assume, html_tables, html_frames, html_images, html_image_names,
        html_margin, html_numbered_links, html_table_order, html_auto_refresh, html_font_size,
        html_display_images, html_image_scale, html_bare_image_autoscale, html_target_in_new_window,
    };
    const session_document_options &d = ses ? ses->options : defaults;
    o->assumed_codepage = d.html_assume_codepage;
    // A sub-frame takes the codepage of its parent's document as its assumption, unless the user
    // insists on the assumed one.
    if (frame->parent && frame->parent->document && !d.html_hard_assume)
        o->assumed_codepage = frame->parent->document->codepage;
    o->hard_assume = d.html_hard_assume;
    o->tables = d.html_tables;
    o->frames = d.html_frames;
    o->images = d.html_images;
    o->image_names = d.html_image_names;
    o->margin = d.html_margin;
    o->plain = frame->view && frame->view->plain > 0 ? frame->view->plain : 0;
    o->numbered_links = d.html_numbered_links;
    o->table_order = d.html_table_order;
    o->auto_refresh = d.html_auto_refresh;
    if (graphics_active) {
        o->text_color = {0, 0, 0, 0};
        o->background_color = {192, 192, 192, 0};
        o->link_color = {0, 0, 255, 0};
        o->visited_link_color = {0, 0, 128, 0};
    } else {
        o->text_color = {191, 191, 191, 0};
        o->background_color = {0, 0, 0, 0};
        o->link_color = {255, 255, 255, 0};
        o->visited_link_color = {255, 255, 0, 0};
    }
    o->frame_name = frame->loc ? frame->loc->name : nullptr;   // borrowed: documents copy it
    o->font_size = d.html_font_size;
    o->display_images = d.html_display_images;
    o->image_scale = d.html_image_scale;
    o->bare_image_autoscale = d.html_bare_image_autoscale;
    o->aspect = bfu_aspect;
    o->aspect_on = aspect_on;
    return o;
}

void format_session_frames(frame_view *frame)
{
    if (!frame->loc) return;
    // The old geometry is noted now because format_document may replace or free the previous
    // document. The -1 values stand for no previous document.
    int old_width = -1, old_height = -1, old_x = -1, old_y = -1;
    if (formatted_document *previous = frame->document) {
        old_width = previous->options.width;
        old_height = previous->options.height;
        old_x = previous->options.x;
        old_y = previous->options.y;
    }
    format_options o;
    format_options_of_frame(frame, &o);
    const char *url = frame->request ? frame->request->current_url : frame->loc->url;
    int from_cache = 0;
    formatted_document *document = format_document(frame, frame->request, url, &o, &from_cache);
    if (!document || !document->frameset) return;
    bool rebuild;
    // Sub-frames are rebuilt when their number differs from the layout's and the document is
    // complete enough to trust, or when a finished document was formatted at another size or
    // position. Otherwise they are kept along with the pages loaded in them.
    if (list_size(frame->subframes) != layout_frame_count(document->frameset) &&
        (is_document_loaded(document) || !document_may_change(document)))
        rebuild = true;
    else if (!document->frameset || !finished(document->request) ||
             (document->options.width == old_width && document->options.height == old_height &&
              document->options.x == old_x && document->options.y == old_y))
        rebuild = false;
    else
        rebuild = true;
    if (!rebuild) return;
    destroy_subframes(frame);
    place_frameset(frame, document->frameset);
}

frame_view *add_subframe(frame_view *frame, location *sub, const subframe_place &place, int new_location)
{
    browser_session *ses = frame->session;
    frame_view *child = new_frame_view(ses, frame);
    child->x = place.x;
    child->y = place.y;
    child->width = place.width;
    child->height = place.height;
    child->scrolling = static_cast<signed char>(place.scrolling);
    child->loc = sub;
    child->view = sub ? sub->view : nullptr;
    // A negative margin means the slot gave none, so the frame's own margin is passed down.
    child->margin_width = place.margin_width >= 0 ? place.margin_width : frame->margin_width;
    child->margin_height = place.margin_height >= 0 ? place.margin_height : frame->margin_height;
    list_add_last(frame->subframes, list_link_of(child));
    const char *url = place.url ? place.url : "";
    char *request_url = dup_string(url);
    // The fragment is cut off whether or not it is used, since the request takes the URL without
    // it. It is kept for scrolling only in a newly made location; in a reused one it is freed.
    if (char *fragment = cut_url_fragment(request_url)) {
        if (new_location) child->fragment = fragment;
        else mem_free(fragment);
    }
    // A frameset that frames itself would grow without end: only six levels are
    // loaded, and at most subframe_request_limit frames of a tree hold a request.
    if (frame->depth <= 6 && *request_url && requested_frame_count(root_of(frame)) < subframe_request_limit) {
        const char *referer = frame->loc ? frame->loc->url : nullptr;
        object_request_start(ses ? ses->terminal : nullptr, request_url, referer, PRIORITY_SUBFRAME,
                             CACHE_MODE_FRESH, frame_request_upcall, child, &child->request);
    }
    mem_free(request_url);
    return child;
}

// Slots are stored row by row, so with 3 columns the slot at column 1 of row 2 is 1 + 2 * 3 = 7.
// The array must hold columns * rows entries.
void place_subframes(frame_view *frame, const subframe_slot *slots, int columns, int rows)
{
    location *loc = frame->loc;
    int count = columns * rows;
    // When the location already has as many sublocations as there are slots, they are kept, and
    // the URLs recorded in them win over those of the frameset. With a different count they are
    // destroyed and made anew from the slots.
    bool reuse = loc && list_size(loc->sublocations) == count;
    if (loc && !reuse) {
        while (!list_empty(loc->sublocations)) destroy_location(list_item<location>(loc->sublocations.next));
        for (int i = 0; i < count; i++) {
            location *sub = new_location();
            sub->parent = loc;
            sub->name = dup_string(slots[i].name);
            sub->url = dup_string(slots[i].url ? slots[i].url : "");
            list_add_last(loc->sublocations, list_link_of(sub));
        }
    }
    // Text mode puts a border cell between neighbouring frames.
    int border = graphics_active ? 0 : 1;
    // Walks the sublocations in step with the slots. This works because the list was either just
    // built in slot order or has the same count.
    list_link *next_sub = loc ? loc->sublocations.next : nullptr;
    int y = frame->y;
    for (int row = 0; row < rows; row++) {
        int x = frame->x;
        int row_height = 0;
        for (int column = 0; column < columns; column++) {
            const subframe_slot &slot = slots[column + row * columns];
            location *sub = loc ? list_item<location>(next_sub) : nullptr;
            if (loc) next_sub = next_sub->next;
            const char *url = slot.url ? (sub && sub->url ? sub->url : slot.url) : nullptr;
            subframe_place place = {x, y, slot.width, slot.height, slot.scrolling,
                                    slot.margin_width, slot.margin_height, url};
            add_subframe(frame, sub, place, !reuse);
            x += slot.width + border;
            // The row's height ends up as that of its last column, so the slots of one row are
            // expected to share a height.
            row_height = slot.height;
        }
        y += row_height + border;
    }
}

// Formatting comes before the walk because it may rebuild the sub-frames. A frame without a
// request is not formatted itself, but its children are still visited.
void reformat_frame_tree(frame_view *frame)
{
    if (frame->request) format_session_frames(frame);
    for (frame_view *sub : list_elements<frame_view>(frame->subframes)) reformat_frame_tree(sub);
}

namespace {

// The document's data and what its layout follows are what they were when it was
// formatted.
bool document_valid(const formatted_document *document)
{
    const object_request *request = document->request;
    // The cache entry's change counter must equal the one recorded for the document; a difference
    // means the data has changed since it was formatted.
    if (!request || !request->locked_entry || request->locked_entry->change != document->change) return false;
    if (!document->requests) return true;
    for (additional_object *object : list_elements<additional_object>(document->requests->objects)) {
        if (!object->depends1 && !object->depends2) continue;
        const cache_entry *entry = object->request ? object->request->locked_entry : nullptr;
        if (!entry) return false;
        // A positive depends1 makes any change of the object's data invalidate the layout, while
        // depends2 tolerates data that was merely appended. Objects with neither were skipped
        // above, as their data does not affect the layout.
        if (object->depends1 > 0 && entry->change != object->counter1) return false;
        if (object->depends2 && entry->change_nonappend != object->counter2) return false;
    }
    return true;
}

bool same_url(const formatted_document *document, const char *url)
{
    return document->request && url && !strcmp(document->request->current_url, url);
}

// The two pointers are set together: the document knows its holder and the frame its document.
// detach_formatted_document clears both again.
void lock_to_frame(formatted_document *document, frame_view *frame)
{
    document->holder = frame;
    frame->document = document;
}

void share_objects(frame_view *frame, formatted_document *document)
{
    if (frame->objects == document->requests) return;
    if (frame->objects) release_request_set(&frame->objects);
    if (!document->requests) return;
    // Frame and document each count their own reference, so the set outlives whichever lets go
    // first.
    frame->objects = document->requests;
    frame->objects->refcount++;
}

terminal *terminal_of(const formatted_document *document)
{
    return document->session ? document->session->terminal : nullptr;
}

// A cached document shown again: its reports reach this frame, and objects dropped
// when it was put away are asked for again.
void adopt_cached_document(frame_view *frame, formatted_document *document)
{
    list_unlink(list_link_of(document));
    // A document shown in a frame is in no cache list. Its link points at itself so that it keeps
    // no pointers to its former neighbours.
    list_init(document->link);
    detach_formatted_document(frame);
    lock_to_frame(document, frame);
    // The request may still report to the frame that formatted the document earlier, so both the
    // upcall and its data are redirected here, as for the objects below.
    if (document->request) {
        document->request->upcall = frame_request_upcall;
        document->request->data = frame;
    }
    share_objects(frame, document);
    if (!document->requests) return;
    const char *referer = document->request ? document->request->current_url : nullptr;
    for (additional_object *object : list_elements<additional_object>(document->requests->objects)) {
        if (object->request) {
            object->request->upcall = frame_request_upcall;
            object->request->data = frame;
            continue;
        }
        object_request_start(terminal_of(document), object->url, referer, PRIORITY_INLINE_OBJECT,
                             CACHE_MODE_FRESH, frame_request_upcall, frame, &object->request);
    }
}

// Frees outdated matches on the way, so the loop must tolerate the current element being removed.
// The document returned is still in the list; adopt_cached_document takes it out.
formatted_document *take_from_cache(frame_view *frame, const char *url, const format_options *o)
{
    browser_session *ses = frame->session;
    for (formatted_document *cached : list_elements<formatted_document>(ses->formatted)) {
        if (!same_url(cached, url) || compare_format_options(&cached->options, o)) continue;
        if (!document_valid(cached)) {
            list_unlink(list_link_of(cached));
            free_formatted_document(cached);
            continue;
        }
        return cached;
    }
    return nullptr;
}

void format_into(formatted_document *document, frame_view *frame, object_request *request)
{
    cache_entry *entry = request->locked_entry;
    request_set *objects = frame->objects;
    // Clears dependencies left from an earlier layout, so that they do not make
    // document_may_change report a change for this one.
    if (objects)
        for (additional_object *object : list_elements<additional_object>(objects->objects)) object->depends1 = 0;
    int started = session_clock();
    // A bare image is formatted as a tiny HTML page with a single image element whose source is
    // the entry's URL.
    if (document->options.plain == 2) {
        char *text;
        int length;
        gstr_init(&text, &length);
        gstr_append(&text, &length, "<img src=\"");
        gstr_append(&text, &length, entry->url);
        gstr_append(&text, &length, "\">");
        format_html_document(entry, text, text + length, document, frame->parent != nullptr);
        mem_free(text);
    } else {
        const unsigned char *start = nullptr, *end = nullptr;
        // A nonzero result means no data could be had; the document is then formatted as an empty
        // text.
        if (object_request_data(request, &start, &end)) start = end = nullptr;
        const char *html = start ? reinterpret_cast<const char *>(start) : "";
        const char *html_end = end ? reinterpret_cast<const char *>(end) : html;
        format_html_document(entry, html, html_end, document, frame->parent != nullptr);
    }
    // Recorded after formatting, when the set of objects is known. document_valid later compares
    // these counters with the entries; an object without an entry records 0.
    if (document->requests)
        for (additional_object *object : list_elements<additional_object>(document->requests->objects)) {
            const cache_entry *e = object->request ? object->request->locked_entry : nullptr;
            object->counter1 = e ? e->change : 0;
            object->counter2 = e ? e->change_nonappend : 0;
        }
    int spent = int(unsigned(session_clock()) - unsigned(started));
    document->format_time = spent > 0 ? spent : 0;
}

}  // namespace

// Tries in turn the frame's current document, the session's cache and a new formatting. Null is
// returned when there is no cached data to format, and by then the old document has been detached.
formatted_document *format_document(frame_view *frame, object_request *request, const char *url,
                                    format_options *o, int *from_cache)
{
    if (from_cache) *from_cache = 0;
    if (frame->margin_width >= 0) {
        // Converts the margin to columns of 8 pixels, rounding up: 10 gives 17 / 8 = 2 and 64
        // gives 8. From 65 on the result is 9 or more and the user's margin stays. This changes o
        // before the comparisons below, so that equal frames match.
        int margin = (frame->margin_width + 7) / 8;
        if (margin >= 0 && margin <= 8) o->margin = margin;
    }
    if (o->plain == 2) {
        o->display_images = 1;
        o->margin = 0;
    }
    formatted_document *current = frame->document;
    if (current && same_url(current, url) && !compare_format_options(&current->options, o) &&
        document_valid(current))
        return current;
    browser_session *ses = frame->session;
    if (ses) {
        if (formatted_document *cached = take_from_cache(frame, url, o)) {
            adopt_cached_document(frame, cached);
            if (from_cache) *from_cache = 1;
            return cached;
        }
    }
    detach_formatted_document(frame);
    if (!request || !request->locked_entry) return nullptr;
    formatted_document *document = new_formatted_document(o);
    // The frame and document are joined before formatting, because request_additional_object looks
    // for the holder's object set while the page is laid out.
    lock_to_frame(document, frame);
    document->session = ses;
    document->creation_time = session_clock();
    // The document holds its own reference to the request, so it can stay valid in the cache after
    // the frame has released the request.
    object_request_add_ref(request, &document->request);
    if (frame->objects) {
        document->requests = frame->objects;
        document->requests->refcount++;
    }
    format_into(document, frame, request);
    // The new document is held by the frame and not in the session's list, so shrink_formatted
    // cannot free it here.
    shrink_caches(SHRINK_TO_LIMITS);
    return document;
}

void detach_formatted_document(frame_view *frame)
{
    formatted_document *document = frame->document;
    if (!document) return;
    frame->document = nullptr;
    for (int &position : document->search_positions) position = -1;
    document->holder = nullptr;
    while (!list_empty(document->redraws)) {
        list_link *first = document->redraws.next;
        list_unlink(first);
        mem_free(first);
    }
    browser_session *ses = document->session;
    // Finished documents of a session go to the front of its cache; unfinished ones and
    // placeholders are freed. Trimming takes from the back, so the one put away longest ago goes
    // first.
    if (ses && finished(document->request) && !document->placeholder) {
        list_add_first(ses->formatted, list_link_of(document));
        return;
    }
    free_formatted_document(document);
}

namespace {

// The session whose cache the next trim looks at.
int next_trimmed_session;

int cached_document_count()
{
    int count = 0;
    for (browser_session *ses : list_elements<browser_session>(sessions)) count += list_size(ses->formatted);
    return count;
}

void free_cached(formatted_document *document)
{
    list_unlink(list_link_of(document));
    free_formatted_document(document);
}

int shrink_formatted(int mode)
{
    int freed = 0;
    if (mode == SHRINK_ALL) {
        for (browser_session *ses : list_elements<browser_session>(sessions))
            while (!list_empty(ses->formatted)) {
                free_cached(list_item<formatted_document>(ses->formatted.prev));
                freed = 1;
            }
    } else if (mode == SHRINK_TO_LIMITS && !list_empty(sessions)) {
        int session_count = list_size(sessions);
        // One session is trimmed per call, in rotation. The modulo is needed because sessions may
        // have closed since: a stored 4 with 2 sessions left gives index 0.
        int index = next_trimmed_session++ % session_count;
        if (next_trimmed_session >= session_count) next_trimmed_session = 0;
        list_link *at = sessions.next;
        for (int i = 0; i < index; i++) at = at->next;
        auto *ses = list_item<browser_session>(at);
        for (formatted_document *document : list_elements<formatted_document>(ses->formatted)) {
            if (document_valid(document)) continue;
            free_cached(document);
            freed = 1;
        }
        int count = cached_document_count();
        // The count covers all sessions, but documents are freed from this one only, so the total
        // can stay above the limit until other sessions have their turn.
        while (count > format_cache_size && !list_empty(ses->formatted)) {
            free_cached(list_item<formatted_document>(ses->formatted.prev));
            count--;
            freed = 1;
        }
    }
    return (freed ? SHRINK_FREED : 0) | (cached_document_count() ? 0 : SHRINK_EMPTY);
}

int frames_showing_documents(const frame_view *frame)
{
    int count = frame->document ? 1 : 0;
    for (frame_view *sub : list_elements<frame_view>(const_cast<list_link &>(frame->subframes)))
        count += frames_showing_documents(sub);
    return count;
}

}  // namespace

void register_format_shrinker()
{
    register_cache_shrinker(shrink_formatted, "format");
}

// The two queries count separate sets: items are the documents put away in the session lists,
// locked ones those held by frames. Adopting a document moves it from the first to the second.
int formatted_info(int query)
{
    switch (query) {
    case INFO_QUERY_ITEMS:
        return cached_document_count();
    case INFO_QUERY_LOCKED: {
        int count = 0;
        for (browser_session *ses : list_elements<browser_session>(sessions))
            if (ses->root) count += frames_showing_documents(ses->root);
        return count;
    }
    }
    report_internal_error("formatted_info: bad request");
    return 0;
}

// Returns the existing object when the URL was asked for before, so one set requests it once. The
// fragment is dropped first, so a.png#x and a.png share one object.
additional_object *request_additional_object(formatted_document *document, const char *url)
{
    char *plain_url = dup_string(url);
    if (char *fragment = cut_url_fragment(plain_url)) mem_free(fragment);
    if (!document->requests) {
        frame_view *frame = document->holder;
        // Taking over the frame's set lets a re-formatted document find the objects its
        // predecessor already requested. A new set is shared with the frame in turn, its count
        // going from 1 for the document to 2.
        if (frame && frame->objects) {
            document->requests = frame->objects;
            document->requests->refcount++;
        } else {
            auto *set = static_cast<request_set *>(alloc_zeroed(sizeof(request_set)));
            set->refcount = 1;
            list_init(set->objects);
            document->requests = set;
            if (frame) {
                frame->objects = set;
                set->refcount++;
            }
        }
    }
    for (additional_object *object : list_elements<additional_object>(document->requests->objects)) {
        if (strcmp(object->url, plain_url)) continue;
        mem_free(plain_url);
        return object;
    }
    int length = int(strlen(plain_url));
    auto *object = static_cast<additional_object *>(
        alloc_zeroed(array_size(1, int(sizeof(additional_object)) + length)));
    memcpy(object->url, plain_url, size_t(length) + 1);
    mem_free(plain_url);
    list_add_last(document->requests->objects, list_link_of(object));
    object_request *own = document->request;
    // The object's reports go wherever the document's own request reports, which is how progress
    // of an image reaches frame_loading_update.
    object_request_start(terminal_of(document), object->url, own ? own->current_url : nullptr,
                         PRIORITY_INLINE_OBJECT, CACHE_MODE_FRESH, own ? own->upcall : nullptr,
                         own ? own->data : nullptr, &object->request);
    return object;
}

int is_document_loaded(formatted_document *document)
{
    if (!document || !finished(document->request)) return 0;
    // The frame may have started another request, as on a reload, while the old document still
    // shows; until that ends the document does not count as loaded.
    if (document->holder && document->holder->request && !finished(document->holder->request)) return 0;
    if (!document->requests) return 1;
    for (additional_object *object : list_elements<additional_object>(document->requests->objects))
        if (!finished(object->request)) return 0;
    return 1;
}

// Asks about the layout, not about completeness: an unfinished image with no depends1 leaves this
// 0 while is_document_loaded is still 0. An object with a positive depends1 counts whether or not
// its request has ended.
int document_may_change(formatted_document *document)
{
    if (!document || !finished(document->request)) return 1;
    if (!document->requests) return 0;
    for (additional_object *object : list_elements<additional_object>(document->requests->objects))
        if (object->depends1 > 0) return 1;
    return 0;
}

void format_byte_size(char **text, int *length, std::uint64_t size)
{
    if (size < 1000) {
        gstr_append_number(text, length, std::int64_t(size));
        gstr_append(text, length, " B");
        return;
    }
    std::uint64_t unit = 1000;
    const char *name = " kB";
    if (size >= 1000000000) {
        unit = 1000000000;
        name = " GB";
    } else if (size >= 1000000) {
        unit = 1000000;
        name = " MB";
    }
    std::uint64_t whole = size / unit;
    gstr_append_number(text, length, std::int64_t(whole));
    if (whole < 10) {
        gstr_append_char(text, length, '.');
        // Gives one decimal, truncated: 1234567 yields 12345670 / 1000000 = 12, whose last digit
        // makes 1.2 MB. As whole is below 10 here, the multiplication cannot overflow. 10500
        // prints as 10 kB.
        gstr_append_char(text, length, static_cast<unsigned char>('0' + size * 10 / unit % 10));
    }
    gstr_append(text, length, name);
}

namespace {

// The status the line reports: the pending load, else the current frame's request, or
// while that one is done the last of its objects still on the way.
connection_status *shown_status(browser_session *ses)
{
    if (ses->loading) return &ses->loading->status;
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->request) return nullptr;
    connection_status *status = &frame->request->status;
    if (status->state != CS_OK || !frame->objects) return status;
    // Objects are appended as they are requested, so walking from the tail reports the one asked
    // for last.
    for (list_link *l = frame->objects->objects.prev; l != &frame->objects->objects; l = l->prev) {
        auto *object = list_item<additional_object>(l);
        if (object->request && object->request->state >= 0) return &object->request->status;
    }
    return status;
}

void append_text(char **text, int *length, browser_session *ses, const char *id_or_text)
{
    gstr_append(text, length, ui_text(id_or_text, ses->terminal));
}

bool append_transfer(char **text, int *length, browser_session *ses, const connection_status *status)
{
    const connection_progress *p = status->progress;
    // Returning false leaves the text untouched, and the caller prints the state instead. The 100
    // ms minimum also keeps the divisor elapsed / 100 below from being zero.
    if (status->state != CS_TRANSFERRING || !p || !p->valid || p->elapsed < 100) return false;
    append_text(text, length, ses, TXT(T_RECEIVED));
    gstr_append_char(text, length, ' ');
    format_byte_size(text, length, p->received);
    // A size of all ones means the total is unknown, so only the received amount is shown.
    if (p->size != ~std::uint64_t{0}) {
        gstr_append_char(text, length, ' ');
        append_text(text, length, ses, TXT(T_OF));
        gstr_append_char(text, length, ' ');
        format_byte_size(text, length, p->size);
    }
    gstr_append(text, length, ", ");
    bool long_run = p->elapsed > 19999;
    if (long_run) {
        append_text(text, length, ses, TXT(T_AVG));
        gstr_append_char(text, length, ' ');
    }
    // Average rate in bytes per second: 50000 bytes in 2500 ms give 500000 / 25 = 20000, shown as
    // 20 kB/s. Transfers of 20 seconds or more add the current rate.
    format_byte_size(text, length, p->received * 10 / std::uint64_t(p->elapsed / 100));
    gstr_append(text, length, "/s");
    if (long_run) {
        gstr_append(text, length, ", ");
        append_text(text, length, ses, TXT(T_CUR));
        gstr_append_char(text, length, ' ');
        format_byte_size(text, length, p->window_bytes / 10);
        gstr_append(text, length, "/s");
    }
    return true;
}

}  // namespace

// Chooses by precedence: the current link when the status is OK, then the session's fixed text,
// then transfer progress, then the state's text. The new string replaces status_text, which the
// session owns.
void print_status_text(browser_session *ses)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    connection_status *status = shown_status(ses);
    char *link = status && status->state == CS_OK ? link_text(ses) : nullptr;
    if (link) {
        gstr_append(&text, &length, link);
        mem_free(link);
    } else if (!status || status->state == CS_OK) {
        if (ses->fixed_status) gstr_append(&text, &length, ses->fixed_status);
    } else if (ses->fixed_status) {
        gstr_append(&text, &length, ses->fixed_status);
    } else if (!append_transfer(&text, &length, ses, status)) {
        append_text(&text, &length, ses, get_state_text(status->state));
    }
    if (ses->status_text) mem_free(ses->status_text);
    ses->status_text = text;
}

namespace {

// Cells the text takes on the terminal.
int text_cells(const terminal *term, const char *text)
{
    bool utf8 = term->spec && term->spec->charset == utf8_cp_index;
    int cells = 0;
    for (const char *p = text; *p; p++)
        if (!utf8 || (static_cast<unsigned char>(*p) & 0xC0) != 0x80) cells++;
    return cells;
}

void set_window_title_of(browser_session *ses)
{
    char *title;
    int length;
    gstr_init(&title, &length);
    gstr_append(&title, &length, "Norfa");
    formatted_document *document = ses->root ? ses->root->document : nullptr;
    if (document && document->title && *document->title) {
        gstr_append(&title, &length, " - ");
        gstr_append(&title, &length, document->title);
    }
    set_terminal_title(ses->terminal, title);
}

// The status line at the bottom, the title line at the top.
void paint_title_lines(terminal *term, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    int bottom = term->height - 1;
    screen_fill(term, 0, bottom, term->width, 1, ' ', 0x07);
    if (ses->status_text) screen_print_text(term, 0, bottom, term->width, ses->status_text, 0x38);
    screen_fill(term, 0, 0, term->width, 1, ' ', 0x07);
    char *title = page_title_text(ses);
    bool braille = term->spec && term->spec->braille;
    if (*title) {
        // Aligned right with one blank cell at the edge: 20 cells on a width of 80 start at 59 and
        // end at 78. A title wider than the line gives a negative start, raised to 0 below.
        int x = braille ? 0 : term->width - 1 - text_cells(term, title);
        screen_print_text(term, x < 0 ? 0 : x, 0, term->width, title, 0x07);
    }
    mem_free(title);
    // 'w' and 'a' of a braille terminal take the cursor to the title or status line.
    if (ses->braille_cursor_request == 1) set_cursor_pos(term, 0, 0, 0, 0);
    if (ses->braille_cursor_request == 2) set_cursor_pos(term, 0, bottom, 0, bottom);
}

}  // namespace

// In text mode this paints the status_text that is already stored, so print_status_text has to run
// first for a change to show. The window title is set in both modes.
void draw_title_and_status(browser_session *ses)
{
    terminal *term = ses->terminal;
    if (!term) return;
    if (!graphics_active && term->screen && term->height > 0) {
        // Through the session's window, so that the menus and dialogs above it (a braille
        // terminal's cover the whole screen) are drawn again over the two lines.
        if (ses->window) paint_window(ses->window, paint_title_lines, ses);
        else paint_title_lines(term, ses);
    }
    if (graphics_active && term->device) {
        draw_graphics_title(ses);
        draw_graphics_status_line(ses);
    }
    set_window_title_of(ses);
}
