// browse/session.cpp: browser sessions, their history and frame tree, and how URLs are
// opened, committed, left, chosen from the history and reloaded.
#include "browse/session.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "browse/download.h"
#include "browse/loading.h"
#include "browse/view.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/instance_link.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "html/document.h"
#include "html/format_options.h"
#include "html/forms.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/url.h"

// Keeps the list of sessions and carries each URL from its opening to a frame.
// start_url_in_session puts a request in ses->loading together with a callback; copy_location or
// go_back_loaded later changes the history and hands the request to a frame, while abort_loading
// drops it. The history has its newest entry first, and an entry can hold a tree of sublocations
// for its frames. Frames only borrow their location and view from that tree, so they must be
// cleared or pointed elsewhere before the entry they show is destroyed.
list_link sessions = LIST_HEAD_INIT(sessions);

namespace {

// Ids count up from 1, so a start record with base_session 0 names no existing session.
int next_session_id = 1;
int next_frame_id = 1;

// The pointer is cleared as well, so a second call on the same field does nothing.
void free_string(char **text)
{
    if (*text) mem_free(*text);
    *text = nullptr;
}

// The copy is made before the old string is freed, so value may point into the string being
// replaced.
void replace_string(char **text, const char *value)
{
    char *copy = dup_string(value);
    free_string(text);
    *text = copy;
}

location *newest_location(browser_session *ses)
{
    return list_empty(ses->locations) ? nullptr : list_item<location>(ses->locations.next);
}

// The entry below the newest one, or NULL.
location *second_location(browser_session *ses)
{
    // In an empty list this leads back to the list head, as it does with a single entry; both
    // cases give NULL.
    list_link *second = ses->locations.next->next;
    return list_empty(ses->locations) || second == &ses->locations ? nullptr : list_item<location>(second);
}

void close_terminal_by_id(void *id)
{
    for (terminal *t : list_elements<terminal>(terminals)) {
        if (t->id != int(reinterpret_cast<std::intptr_t>(id))) continue;
        destroy_terminal(t);
        // The walk must stop here, since the terminal just destroyed was the element it stood on.
        return;
    }
}

// The height of one bar in the units of the terminal's size: the menu font's height in graphics
// mode, one row in text mode.
int status_line_rows()
{
    return graphics_active ? menu_font_size : 1;
}

// The root covers the window between the title and the status line.
void place_root(browser_session *ses)
{
    frame_view *root = ses->root;
    // One bar above and one below: a text terminal of 25 rows gives the root row 1 and a height of
    // 23. A window too small for both bars gets height 0, not a negative one.
    int reserved = 2 * status_line_rows();
    root->x = 0;
    root->y = status_line_rows();
    root->width = ses->terminal->width;
    root->height = ses->terminal->height > reserved ? ses->terminal->height - reserved : 0;
}

// Gives the session its own set of the global settings; create_session does this once, before the
// first URL is opened.
void copy_document_options(session_document_options *o)
{
    *o = {
        .html_assume_codepage = html_assume_codepage,
        .html_hard_assume = html_hard_assume,
        .html_tables = html_tables,
        .html_frames = html_frames,
        .html_images = html_images,
        .html_image_names = html_image_names,
        .html_margin = html_margin,
        .html_numbered_links = html_numbered_links,
        .html_table_order = html_table_order,
        .html_auto_refresh = html_auto_refresh,
        .html_font_size = html_font_size,
        .html_display_images = html_display_images,
        .html_image_scale = html_image_scale,
        .html_bare_image_autoscale = html_bare_image_autoscale,
        .html_target_in_new_window = html_target_in_new_window,
    };
}

void show_welcome(terminal *term)
{
    message_box(term, nullptr, TXT(T_WELCOME), TEXT_LIST | ALIGN_CENTER,
                {TXT(T_WELCOME_TO_NORFA), "\n\n", TXT(T_WELCOME_HELP)}, nullptr,
                {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

// The start record comes from another process: every length is checked against what
// is there in 64-bit arithmetic, and a negative one counts as none.
void open_start_record(browser_session *ses, const unsigned char *data, std::int32_t total)
{
    if (total < std::int32_t(sizeof(session_init_info))) {
        // The close is queued and not done here, because create_session still uses the session and
        // its window after this function returns.
        queue_bottom_half(close_terminal_by_id, reinterpret_cast<void *>(std::intptr_t{ses->terminal->id}));
        return;
    }
    session_init_info info;
    // Copied out, since the bytes behind the length field need not be aligned for the structure.
    memcpy(&info, data, sizeof info);
    const char *text = reinterpret_cast<const char *>(data + sizeof info);
    // Cannot wrap below zero, as shorter records were turned away above.
    std::uint64_t room = std::uint64_t(total) - sizeof info;
    std::uint64_t url_length = info.url_length > 0 ? std::uint64_t(info.url_length) : 0;
    std::uint64_t name_length = info.frame_name_length > 0 ? std::uint64_t(info.frame_name_length) : 0;
    // The name lies straight after the URL, so a negative URL length leaves no place to read it
    // from. With 30 bytes of room and a URL of 20, a name of 10 is taken; one of 11 is ignored and
    // the URL still opens.
    if (name_length && info.url_length >= 0 && url_length + name_length <= room)
        ses->window_name = copy_bytes_to_string(text + url_length, int(name_length));

    for (browser_session *other : list_elements<browser_session>(sessions)) {
        if (other->id != info.base_session) continue;
        // A known base session decides alone: its newest page is opened and the URL in the record
        // is not used. If it has no page yet, the new session stays empty.
        if (location *newest = newest_location(other)) open_url_in_session_no_referer(ses, newest->url);
        return;
    }
    if (url_length) {
        if (url_length > room) return;
        char *raw = copy_bytes_to_string(text, int(url_length));
        char *url = decode_start_url(raw);
        mem_free(raw);
        open_url_in_session_no_referer(ses, url);
        mem_free(url);
        return;
    }
    // The home page is tried only when the record gave neither a known base session nor a URL.
    const char *home = getenv("WWW_HOME");
    if (home && *home) open_url_in_session_no_referer(ses, home);
}

void create_session(window *win, terminal_event *event)
{
    // Zeroed memory makes the pointers null from the start, which free_string and abort_loading
    // rely on.
    auto *ses = static_cast<browser_session *>(alloc_zeroed(sizeof(browser_session)));
    ses->id = next_session_id++;
    ses->terminal = win->term;
    ses->window = win;
    list_init(ses->locations);
    ses->root = new_frame_view(ses, nullptr);
    place_root(ses);
    copy_document_options(&ses->options);
    ses->cache_mode = CACHE_MODE_FRESH;
    set_view_form_hooks();
    list_init(ses->formatted);
    list_add_first(sessions, list_link_of(ses));
    // Set before any URL is opened, so that events for the window find the session.
    win->data = ses;

    if (first_run) {
        // Cleared before the box is shown, so later sessions of this process do not show it again.
        first_run = 0;
        show_welcome(win->term);
    }
    const unsigned char *record = reinterpret_cast<const unsigned char *>(event->b);
    std::int32_t total = 0;
    // The record starts with a 32-bit count of the bytes that follow it. Without a record the
    // count stays 0, and open_start_record then queues the terminal's close.
    if (record) memcpy(&total, record, sizeof total);
    open_start_record(ses, record ? record + sizeof total : nullptr, total);
    // A graphics window shows its bars and an empty frame until a page arrives; a text
    // terminal is drawn whole after its start anyway.
    if (graphics_active && win->term->device) redraw_session(ses);
}

void resize_session(browser_session *ses)
{
    free_string(&ses->drawn_status);
    if (graphics_active) set_window_rect(ses->window, 0, 0, ses->terminal->width, ses->terminal->height);
    // The root's new size must be in place before the frame tree is laid out again in it.
    place_root(ses);
    reformat_frame_tree(ses->root);
    draw_formatted_frame(ses->root);
}

// NULL equals only NULL, so a missing target and an empty one count as different.
bool same_target(const char *a, const char *b)
{
    if (!a || !b) return !a && !b;
    return !strcmp(a, b);
}

// Depth first, root first: the first frame whose location carries the name.
frame_view *find_named_frame(frame_view *frame, const char *name)
{
    if (frame->loc && frame->loc->name && !strcasecmp(frame->loc->name, name)) return frame;
    for (frame_view *sub : list_elements<frame_view>(frame->subframes))
        if (frame_view *found = find_named_frame(sub, name)) return found;
    return nullptr;
}

// Every frame of the tree that showed from now shows to.
void repoint_frames(frame_view *frame, location *from, location *to)
{
    if (frame->loc == from) frame->loc = to;
    for (frame_view *sub : list_elements<frame_view>(frame->subframes)) repoint_frames(sub, from, to);
}

// The frame's request goes on with the frame's loading update, which runs once now.
void hand_request_to_frame(frame_view *frame, object_request *request)
{
    // The upcall and its data must change together: until now the request reported to the session,
    // and frame_request_upcall expects a frame.
    frame->request = request;
    request->upcall = frame_request_upcall;
    request->data = frame;
    frame_loading_update(request, frame);
}

// Frees what clear_frame_view leaves behind, so that function has to run first; the frame must
// also be out of its parent's list.
void free_frame_record(frame_view *frame)
{
    if (frame->highlight_cells) mem_free(frame->highlight_cells);
    free_string(&frame->last_fragment);
    mem_free(frame);
}

void release_frame_request(object_request **request)
{
    if (!*request) return;
    (*request)->upcall = nullptr;
    // The upcall was cleared first, so a request that lives on elsewhere no longer calls into a
    // frame or session that may be gone.
    object_request_release(request);
}

// The document's request and objects stop reporting to the frame; objects that did
// not finish are dropped.
void unhook_document_requests(formatted_document *document)
{
    if (document->request) document->request->upcall = nullptr;
    if (!document->requests) return;
    for (additional_object *object : list_elements<additional_object>(document->requests->objects)) {
        if (!object->request) continue;
        if (object->request->state == OBJECT_FINISHED) object->request->upcall = nullptr;
        else release_frame_request(&object->request);
    }
}

void reload_frame(browser_session *ses, frame_view *frame)
{
    // A frame with subframes passes the reload down and does not fetch its own page again.
    if (!list_empty(frame->subframes)) {
        for (frame_view *sub : list_elements<frame_view>(frame->subframes)) reload_frame(ses, sub);
        return;
    }
    // A frame still on its way is left alone, and so is one without a page.
    if (!frame->loaded) return;
    const char *current = frame->request ? frame->request->current_url : frame->loc ? frame->loc->url : nullptr;
    if (!current) return;
    // Copied because current may belong to the request that is released next.
    char *url = dup_string(current);
    release_frame_request(&frame->request);
    if (frame->document && frame->document->request) object_request_release(&frame->document->request);
    // Until loading sets this again, a further reload passes the frame by.
    frame->loaded = 0;
    frame->layout_final = 0;
    object_request_start(ses->terminal, url, nullptr, PRIORITY_DOCUMENT, ses->cache_mode,
                         frame_request_upcall, frame, &frame->request);
    mem_free(url);
}

}  // namespace

// The id is queued, not the pointer: the terminal may be gone when the call runs, and
// close_terminal_by_id then finds no match and does nothing.
void queue_terminal_close(terminal *term)
{
    queue_bottom_half(close_terminal_by_id, reinterpret_cast<void *>(std::intptr_t{term->id}));
}

void session_window_handler(window *win, terminal_event *event, int)
{
    // NULL before the start event and again after destroy_session, hence the checks in the cases
    // below.
    auto *ses = static_cast<browser_session *>(win->data);
    switch (event->type) {
    case EVENT_START:
        // A second start record would make a second session for the window.
        if (ses) resize_session(ses);
        else create_session(win, event);
        return;
    case EVENT_KEY:
        if (ses) send_session_event(ses, event);
        return;
    case EVENT_MOUSE:
        if (!ses) return;
        if (graphics_active) set_window_position(win, event->x, event->y);
        send_session_event(ses, event);
        return;
    case EVENT_REDRAW:
        if (!ses) return;
        free_string(&ses->drawn_status);
        redraw_session(ses);
        return;
    case EVENT_RESIZE:
        if (ses) resize_session(ses);
        return;
    case EVENT_CLOSE:
        if (ses) destroy_session(ses);
        return;
    }
    error("ERROR: unknown event");
}

// Makes a URL that can pass through a command line; decode_start_url reverses it. "a+b" becomes
// "+++a+2Bb". The caller frees the result.
char *encode_start_url(const char *url)
{
    static const char hex[] = "0123456789ABCDEF";
    char *out;
    int length;
    gstr_init(&out, &length);
    gstr_append(&out, &length, "+++");
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; p++) {
        // A plus sign is escaped even if the shell accepts it, because it introduces the escapes.
        if (is_shell_safe_char(*p) && *p != '+') {
            gstr_append_char(&out, &length, *p);
            continue;
        }
        gstr_append_char(&out, &length, '+');
        gstr_append_char(&out, &length, hex[*p >> 4]);
        gstr_append_char(&out, &length, hex[*p & 15]);
    }
    return out;
}

namespace {

// Gives -1 for anything else, including the NUL that ends a string, which the decoder uses to stop
// at a cut-off escape.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

char *decode_start_url(const char *text)
{
    // Text without the prefix is taken literally, but still copied, so the caller frees the result
    // in both cases.
    if (strncmp(text, "+++", 3)) return dup_string(text);
    char *out;
    int length;
    gstr_init(&out, &length);
    for (const char *p = text + 3; *p; p++) {
        // The tests run left to right: if p[1] is the closing NUL, p[2] is not read. A plus sign
        // without two hex digits stays as it is.
        if (*p == '+' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            // "+2B" gives 2 * 16 + 11 = 43, the plus sign; the loop then skips both digits.
            gstr_append_char(&out, &length, static_cast<unsigned char>(hex_value(p[1]) * 16 + hex_value(p[2])));
            p += 2;
            continue;
        }
        gstr_append_char(&out, &length, static_cast<unsigned char>(*p));
    }
    return out;
}

void open_url_in_session(browser_session *ses, const char *url)
{
    start_url_in_session(ses, nullptr, url, nullptr, nullptr, -1, 0, 0, 0);
}

void open_url_in_session_no_referer(browser_session *ses, const char *url)
{
    start_url_in_session(ses, nullptr, url, nullptr, nullptr, -1, 0, 1, 0);
}

// Starts the load and returns; callback runs later for the session, and NULL stands for
// session_loaded. URLs with an external handler never reach the request code, and a URL that
// cannot be completed ends in an error box with any running load untouched.
void start_url_in_session(browser_session *ses, session_loaded_fn callback, const char *url,
                          const char *target, frame_view *frame, int, int, int no_referer, int keep)
{
    if (!callback) callback = session_loaded;
    if (external_handler_fn handler = url_external_handler(url)) {
        // With only_proxies set, a URL that would bypass the SOCKS proxy is refused before its
        // handler can run.
        if (only_proxies && url_skips_socks_proxy(url)) {
            message_box(ses->terminal, nullptr, TXT(T_ERROR), ALIGN_CENTER, {get_state_text(CS_NO_PROXY)},
                        nullptr, {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
            return;
        }
        handler(ses, url);
        return;
    }
    ses->cache_mode = CACHE_MODE_FRESH;
    char *complete = complete_typed_url(url, ses->terminal->cwd);
    if (!complete) {
        connection_status status{};
        status.state = CS_BAD_URL;
        show_load_error(ses, &status, url);
        return;
    }
    // Cuts the fragment off complete, so the comparisons below see the bare address.
    char *fragment = cut_url_fragment(complete);
    // The same load is already running for the same place, so only the fragment changes: choosing
    // page#b while page#a loads keeps the request and takes over the new fragment.
    if (callback == ses->loaded_callback && ses->loading && !strcmp(ses->loading->url, complete) &&
        same_target(target, ses->target_name) && frame == ses->target_frame) {
        free_string(&ses->fragment);
        ses->fragment = fragment;
        mem_free(complete);
        return;
    }
    // Copied first: target may be the session's own string, which abort_loading frees.
    char *target_copy = dup_string(target);
    // A referer is sent only when the URL comes from a frame that has a request, and the caller
    // did not forbid it.
    char *referer = !no_referer && frame && frame->request ? dup_string(frame->request->current_url) : nullptr;
    // This clears the callback, target and fragment, so the new values have to be stored after it.
    abort_loading(ses);
    ses->loaded_callback = callback;
    ses->target_name = target_copy;
    ses->target_frame = frame;
    ses->keep = keep;
    ses->fragment = fragment;
    // Opening the address the target frame already shows counts as a reload. The target may be
    // NULL here, for "_blank" or an unknown name.
    if (keep && callback == session_loaded) {
        frame_view *shown = find_target_frame(ses, ses->target_name, frame);
        if (shown && shown->loc && shown->loc->url && !strcmp(shown->loc->url, complete))
            ses->cache_mode = CACHE_MODE_RELOAD;
    }
    object_request_start(ses->terminal, complete, referer, PRIORITY_DOCUMENT, ses->cache_mode,
                         session_request_upcall, ses, &ses->loading);
    if (referer) mem_free(referer);
    mem_free(complete);
}

// Returns NULL for "_blank" and for a name that no frame carries; copy_location then uses the
// whole window.
frame_view *find_target_frame(browser_session *ses, const char *target, frame_view *frame)
{
    frame_view *base = frame ? frame : ses->root;
    if (!target || !*target) return base;
    if (!strcasecmp(target, "_blank")) return nullptr;
    if (!strcasecmp(target, "_top")) return ses->root;
    if (!strcasecmp(target, "_self")) return base;
    if (!strcasecmp(target, "_parent")) {
        // Ancestors without a request are passed over, and the root is the last resort.
        for (frame_view *f = base->parent; f; f = f->parent)
            if (f->request) return f;
        return ses->root;
    }
    return find_named_frame(ses->root, target);
}

// Also resets what start_url_in_session stored for the load, and returns 1 if a request was
// pending. It can be called with nothing loading, as destroy_session may do.
int abort_loading(browser_session *ses)
{
    int pending = ses->loading != nullptr;
    release_frame_request(&ses->loading);
    ses->loaded_callback = nullptr;
    free_string(&ses->target_name);
    ses->target_frame = nullptr;
    free_string(&ses->fragment);
    print_status_text(ses);
    draw_title_and_status(ses);
    return pending;
}

// Copies the tree below src into dst and returns the copy of target, or NULL if target is not in
// it. With frames A and B and target A, the copies of the root and B share the old views, while
// A's copy keeps its name only.
location *copy_sublocations(browser_session *ses, location *dst, location *src, location *target)
{
    dst->name = dup_string(src->name);
    // The target's copy stays without URL and children and keeps its fresh view, because
    // copy_location fills it with the new page.
    if (src == target) return dst;
    dst->url = dup_string(src->url);
    dst->referer = dup_string(src->referer);
    destroy_vs(dst->view);
    dst->view = src->view;
    // Both history entries now hold the view, and each gives up its hold in destroy_location.
    dst->view->refcount++;
    // Frames that are not being replaced move to the new entry, so the older one can later be
    // destroyed without leaving them on freed memory.
    repoint_frames(ses->root, src, dst);
    location *found = nullptr;
    for (location *sub : list_elements<location>(src->sublocations)) {
        location *copy = new_location();
        copy->parent = dst;
        list_add_last(dst->sublocations, list_link_of(copy));
        location *got = copy_sublocations(ses, copy, sub, target);
        if (!got) continue;
        // Found in two branches, the target would make the tree ambiguous.
        if (found) report_internal_error("copy_sublocations: crossed references");
        found = got;
    }
    return found;
}

// Commits the request in ses->loading: adds the newest history entry, attaches it to the target
// frame and gives that frame the request. A target below the root copies the current entry's tree,
// so its sibling frames keep their pages; otherwise the entry starts empty.
void copy_location(browser_session *ses, int plain, int keep)
{
    free_string(&ses->search_word);
    free_string(&ses->fixed_status);
    // The target is looked up now, not when the load began, since frames may have come and gone;
    // destroy_subframes clears target_frame if that frame goes.
    frame_view *frame = find_target_frame(ses, ses->target_name, ses->target_frame);
    location *shown;
    if (frame && frame != ses->root) {
        location *newest = newest_location(ses);
        location *replaced = nullptr;
        // Loading the same address again with keep set replaces the newest entry, so the history
        // does not grow.
        if (keep && frame->loc && frame->loc->url && !strcmp(frame->loc->url, ses->loading->current_url))
            replaced = newest;
        location *entry = new_location();
        list_add_first(ses->locations, list_link_of(entry));
        // Must run before clear_frame_view, which sets frame->loc to NULL and would lose the
        // target.
        shown = newest ? copy_sublocations(ses, entry, newest, frame->loc) : nullptr;
        if (!shown) report_internal_error("copy_location: sublocation not found");
        clear_frame_view(frame);
        frame->loc = shown;
        frame->view = shown->view;
        // Destroyed last: the copy reads from this entry, and the frames have left it only by now.
        if (replaced) destroy_location(replaced);
    } else {
        frame = ses->root;
        shown = new_location();
        list_add_first(ses->locations, list_link_of(shown));
        clear_frame_view(frame);
        frame->loc = shown;
        frame->view = shown->view;
        // The name from the start record passes to the first page shown in the whole window, which
        // owns it from then on; find_named_frame can then find the root by it.
        if (ses->window_name) {
            shown->name = ses->window_name;
            ses->window_name = nullptr;
        }
    }
    object_request *request = ses->loading;
    // The session lets go of the request here, so a later abort_loading cannot release one that
    // belongs to the frame.
    ses->loading = nullptr;
    frame->fragment = ses->fragment;
    ses->fragment = nullptr;
    ses->loaded_callback = nullptr;
    frame->view->plain = plain;
    replace_string(&shown->url, request->current_url);
    replace_string(&shown->referer, request->referer);
    hand_request_to_frame(frame, request);
    redraw_session(ses);
}

void go_back(browser_session *ses)
{
    ses->cache_mode = CACHE_MODE_FRESH;
    // While something loads, going back only cancels that load and the page shown stays.
    if (ses->loading) {
        abort_loading(ses);
        return;
    }
    location *previous = second_location(ses);
    if (!previous) return;
    ses->loaded_callback = go_back_loaded;
    free_string(&ses->fixed_status);
    // Only fetches the previous page; the history changes in go_back_loaded, so a cancelled load
    // leaves it whole.
    object_request_start(ses->terminal, previous->url, previous->referer, PRIORITY_DOCUMENT, CACHE_MODE_ANY,
                         session_request_upcall, ses, &ses->loading);
}

void go_back_loaded(browser_session *ses)
{
    // Only an entry below the newest one can be gone back to; menus may be stale.
    if (!second_location(ses)) {
        abort_loading(ses);
        return;
    }
    free_string(&ses->fixed_status);
    free_string(&ses->status_text);
    frame_view *root = ses->root;
    // The root must drop its location, view and subframes before the entry that owns them is
    // destroyed.
    clear_frame_view(root);
    destroy_location(newest_location(ses));
    object_request *request = ses->loading;
    ses->loading = nullptr;
    // With the newest entry gone, the one below it has become the newest.
    location *shown = newest_location(ses);
    root->loc = shown;
    root->view = shown->view;
    ses->title_bar_grab = 0;
    ses->loaded_callback = nullptr;
    hand_request_to_frame(root, request);
    // As after a commit: the entry gone back to is shown at once.
    redraw_session(ses);
}

// n counts entries below the newest. With n = 3 the two entries next to it are removed, and
// go_back then loads the one that was third. The loop stops early when no entry is left below.
void history_goto(terminal *, int n, browser_session *ses)
{
    if (n < 1) return;
    for (int i = 1; i < n; i++) {
        location *below = second_location(ses);
        if (!below) break;
        destroy_location(below);
    }
    go_back(ses);
}

void reload_session(browser_session *ses, int mode)
{
    // A mode of -1 asks for one step stronger than the last, so repeated reloads climb until they
    // stay at CACHE_MODE_FORCE_RELOAD.
    if (mode == -1) mode = ses->cache_mode + 1;
    if (mode > CACHE_MODE_FORCE_RELOAD) mode = CACHE_MODE_FORCE_RELOAD;
    if (mode < CACHE_MODE_ANY) mode = CACHE_MODE_ANY;
    ses->cache_mode = mode;
    reload_frame(ses, ses->root);
}

// Each location starts with a view of its own; copy_sublocations swaps it for a shared one where
// the page is kept.
location *new_location()
{
    auto *loc = static_cast<location *>(alloc_zeroed(sizeof(location)));
    list_init(loc->link);
    list_init(loc->sublocations);
    loc->view = new_view_state();
    return loc;
}

void destroy_location(location *loc)
{
    while (!list_empty(loc->sublocations)) destroy_location(list_item<location>(loc->sublocations.next));
    list_unlink(list_link_of(loc));
    free_string(&loc->name);
    free_string(&loc->url);
    free_string(&loc->referer);
    // The view may be shared with another history entry, so it goes through destroy_vs and is not
    // freed directly.
    destroy_vs(loc->view);
    mem_free(loc);
}

frame_view *new_frame_view(browser_session *ses, frame_view *parent)
{
    auto *frame = static_cast<frame_view *>(alloc_zeroed(sizeof(frame_view)));
    list_init(frame->link);
    list_init(frame->subframes);
    frame->parent = parent;
    frame->session = ses;
    frame->last_drawn_column = -1;
    frame->last_drawn_row = -1;
    frame->next_format_ms = session_clock();
    frame->margin_width = -1;
    frame->margin_height = -1;
    // -1 stands for no timer; clear_frame_view cancels any other value.
    frame->redraw_timer = -1;
    frame->refresh_timer = -1;
    frame->scrolling = 2;
    // The root has depth 1 and its direct subframes 2.
    frame->depth = parent ? parent->depth + 1 : 1;
    frame->id = next_frame_id++;
    return frame;
}

void destroy_subframes(frame_view *frame)
{
    browser_session *ses = frame->session;
    while (!list_empty(frame->subframes)) {
        frame_view *sub = list_item<frame_view>(frame->subframes.next);
        // Clearing a subframe destroys its own subframes first, so the tree is taken down from the
        // leaves.
        clear_frame_view(sub);
        // A load still running may be aimed at this frame; without this, its commit would use
        // freed memory.
        if (ses && ses->target_frame == sub) ses->target_frame = nullptr;
        list_unlink(list_link_of(sub));
        free_frame_record(sub);
    }
}

// Empties a frame but keeps the record, its place in the tree and its size, so it can take a new
// page at once. It is also the first step in destroying a frame.
void clear_frame_view(frame_view *frame)
{
    destroy_subframes(frame);
    // The location and view are only forgotten here, as the history owns them.
    frame->loc = nullptr;
    frame->view = nullptr;
    if (frame->document) {
        // Has to come before the document is detached, while its requests can still be reached
        // through the frame.
        unhook_document_requests(frame->document);
        detach_formatted_document(frame);
    }
    free_string(&frame->name);
    free_string(&frame->fragment);
    free_string(&frame->pending_fragment);
    release_frame_request(&frame->request);
    if (frame->objects) release_request_set(&frame->objects);
    frame->next_format_ms = session_clock();
    frame->loaded = 0;
    frame->layout_final = 0;
    for (int *timer : {&frame->redraw_timer, &frame->refresh_timer}) {
        // A timer left running could fire for a frame that no longer exists.
        if (*timer != -1) cancel_timer(*timer);
        *timer = -1;
    }
}

void destroy_session(browser_session *ses)
{
    destroy_session_downloads(ses);
    // This also draws the title and status, so it runs while the root frame and window are still
    // there.
    abort_loading(ses);
    clear_frame_view(ses->root);
    free_frame_record(ses->root);
    ses->root = nullptr;
    // Documents kept by the session are freed only now that no frame shows one.
    while (!list_empty(ses->formatted)) {
        auto *document = list_item<formatted_document>(ses->formatted.next);
        list_unlink(list_link_of(document));
        free_formatted_document(document);
    }
    while (!list_empty(ses->locations)) destroy_location(list_item<location>(ses->locations.next));
    for (char **text : {&ses->status_text, &ses->drawn_status, &ses->fixed_status, &ses->target_name,
                        &ses->window_name, &ses->fragment, &ses->program, &ses->download_url, &ses->window_target,
                        &ses->search_word, &ses->converted_search_word, &ses->map_href_base,
                        &ses->map_target_base})
        free_string(text);
    if (ses->question) release_frame_request(&ses->question);
    list_unlink(list_link_of(ses));
    // Later events for the window then find no session and are ignored, except a start event,
    // which would create a new one.
    ses->window->data = nullptr;
    mem_free(ses);
}

// Each % in command becomes text, so "view %" with "a.txt" gives "view a.txt". The caller frees
// the result.
char *subst_file_name(const char *command, const char *text)
{
    char *out;
    int length;
    gstr_init(&out, &length);
    for (const char *p = command; *p; p++) {
        if (*p == '%') gstr_append(&out, &length, text);
        else gstr_append_char(&out, &length, static_cast<unsigned char>(*p));
    }
    return out;
}

char *get_current_title(browser_session *ses, char *buffer, int size)
{
    frame_view *frame = current_frame_view(ses);
    // On NULL the buffer is left untouched, so the caller must test the result before reading it.
    if (!frame || !frame->document || !frame->document->title || size < 1) return nullptr;
    copy_bounded(buffer, frame->document->title, size);
    buffer[size - 1] = 0;
    return buffer;
}

char *get_current_url(browser_session *ses, char *buffer, int size)
{
    location *newest = newest_location(ses);
    if (!newest || !newest->url || size < 1) return nullptr;
    // Data behind URL_POST_MARK is not part of the address given out. The rest is cut to fit: a
    // size of 10 leaves 9 bytes and the NUL.
    const char *mark = strchr(newest->url, URL_POST_MARK);
    int length = mark ? int(mark - newest->url) : int(strlen(newest->url));
    if (length > size - 1) length = size - 1;
    memcpy(buffer, newest->url, size_t(length));
    buffer[length] = 0;
    return buffer;
}

// Fetches the document that holds an image map. The two bases wait in the session until
// imagemap_loaded reads them, so they are stored before the load starts.
void goto_imagemap(browser_session *ses, const char *url, const char *href_base, const char *target_base)
{
    // The arguments may point into the strings replaced here.
    char *href = dup_string(href_base);
    char *target = dup_string(target_base ? target_base : "");
    char *map_url = dup_string(url);
    free_string(&ses->map_href_base);
    free_string(&ses->map_target_base);
    ses->map_href_base = href;
    ses->map_target_base = target;
    start_url_in_session(ses, imagemap_loaded, map_url, nullptr, nullptr, -1, 0, 0, 0);
    mem_free(map_url);
}

namespace {

void free_map_texts(void *list) { free_free_list(static_cast<release_list *>(list)); }

}  // namespace

// Shows the areas of a loaded image map as a menu. The page becomes no history entry: its request
// is dropped at the end.
void imagemap_loaded(browser_session *ses)
{
    object_request *request = ses->loading;
    // An unfinished request is left running; the map is searched only once the whole document is
    // there.
    if (!request || (request->state != OBJECT_FINISHED && request->state != OBJECT_FINISHED_WITH_ERROR)) return;
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->document) return;
    const unsigned char *start, *end;
    if (object_request_data(request, &start, &end)) return;
    const format_options *saved = current_format_options;
    // The map is read under the current frame's format options, and the global pointer is put back
    // straight after.
    current_format_options = &frame->document->options;
    menu_item *menu = nullptr;
    release_list *texts = nullptr;
    terminal *term = ses->terminal;
    const char *head = request->locked_entry ? request->locked_entry->head : nullptr;
    // The fragment of the URL names the map to find; a result of 0 means menu and texts were
    // filled in.
    int found = find_image_map(head, reinterpret_cast<const char *>(start), reinterpret_cast<const char *>(end),
                               ses->fragment ? ses->fragment : "", &menu, &texts, ses->map_href_base,
                               ses->map_target_base, term->spec ? term->spec->charset : 0,
                               ses->options.html_assume_codepage, ses->options.html_hard_assume, 0);
    current_format_options = saved;
    if (found == 0) {
        // The texts have to last as long as the menu, so their release is tied to a window pushed
        // before it.
        push_callback_window(term, free_map_texts, texts);
        open_menu(term, menu, ses);
    }
    // Comes last because it releases the request whose data was read and frees the fragment.
    abort_loading(ses);
}

void link_area_goto(terminal *, image_map_entry *area, browser_session *ses)
{
    if (!area || !area->href) return;
    // The current frame goes along so that the area's target is resolved from it and its address
    // can serve as referer.
    start_url_in_session(ses, nullptr, area->href, area->target, current_frame_view(ses), -1, 0, 0, 0);
}
