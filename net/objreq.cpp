// net/objreq.cpp: object requests: redirects, the error replies that become documents,
// the lock on the resulting entry and the pacing of the owner's upcalls.
#include "net/objreq.h"

#include <cstring>

#include "core/dialog.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"
#include "net/auth.h"
#include "net/cache.h"
#include "net/url.h"

namespace {

constexpr int MAX_REDIRECTS = 10;
// After this many redirects a chain is fetched afresh, whatever the cache holds.
constexpr int CACHED_REDIRECTS = 4;
// While data arrives the owner hears at most every 100 ms and at least every second.
constexpr int TRANSFER_TICK_MS = 100;
constexpr int IDLE_TICK_MS = 1000;

list_link object_requests = LIST_HEAD_INIT(object_requests);
int next_object_request_id;

bool is_credentials_reply(const cache_entry *entry)
{
    return entry->http_code == 401 || entry->http_code == 407;
}

void lock_entry(object_request *rq, cache_entry *entry)
{
    if (rq->locked_entry) return;
    rq->locked_entry = entry;
    entry->locks++;
}

void pace(void *data);

void restart_pacing(object_request *rq, int milliseconds)
{
    if (rq->timer != -1) cancel_timer(rq->timer);
    rq->timer = start_timer(milliseconds, pace, rq);
}

// Whether the text before the URL's first ':' is scheme, ignoring ASCII case.
bool url_scheme_is(const char *url, const char *scheme)
{
    int length = int(strlen(scheme));
    return !case_differs_n(url, scheme, length) && url[length] == ':';
}

bool is_network_scheme(const char *url)
{
    return url_scheme_is(url, "http") || url_scheme_is(url, "https") || url_scheme_is(url, "ftp");
}

// A server may send its reader on to another server, but never into the reader's own
// files or programs: a redirect leaves the network schemes only for the scheme it came
// from (a directory's listing sends the reader on to the same path with a slash).
bool redirect_allowed(const char *from, const char *to)
{
    if (is_network_scheme(to)) return true;
    char *scheme = url_scheme_copy(from);
    if (!scheme) return false;
    bool same = url_scheme_is(to, scheme);
    mem_free(scheme);
    return same;
}

// Loads the redirect target of entry in place of the current URL, or ends the chain
// with CS_CYCLIC_REDIRECT once it is too long, or with CS_BAD_URL (and no document)
// when the target is refused.
void follow_redirect(object_request *rq, cache_entry *entry)
{
    if (++rq->redirect_count > MAX_REDIRECTS) {
        rq->status.state = CS_CYCLIC_REDIRECT;
        return;
    }
    char *target = resolve_relative_url(rq->current_url, entry->redirect);
    if (!redirect_allowed(rq->current_url, target)) {
        mem_free(target);
        rq->status.state = CS_BAD_URL;
        rq->status.cache = nullptr;
        return;
    }
    change_connection(&rq->status, nullptr, PRIORITY_DROPPED);
    char *fragment = cut_url_fragment(target);
    if (fragment) {
        if (rq->fragment) mem_free(rq->fragment);
        rq->fragment = fragment;
    }
    // A redirect that is not followed with GET sends the form data again.
    const char *post = strchr(rq->current_url, URL_POST_MARK);
    if (post && !http_bugs.bug_302_redirect && !entry->redirect_get) heap_str_append(&target, post);
    if (rq->cache_mode <= CACHE_MODE_REVALIDATE &&
        (!strcmp(target, rq->current_url) || rq->redirect_count > CACHED_REDIRECTS))
        rq->cache_mode = CACHE_MODE_RELOAD;
    mem_free(rq->current_url);
    rq->current_url = target;
    start_url_load(target, rq->referer, &rq->status, rq->priority, rq->cache_mode);
}

object_request *find_request(int id)
{
    for (object_request *rq : list_elements<object_request>(object_requests))
        if (rq->id == id) return rq;
    return nullptr;
}

// The reply to a request for credentials is what the request shows.
void take_reply_as_document(object_request *rq, cache_entry *entry)
{
    rq->state = OBJECT_FINISHED;
    lock_entry(rq, entry);
}

// Loads the current URL again, past the cache, on a fresh connection.
void repeat_load(object_request *rq)
{
    change_connection(&rq->status, nullptr, PRIORITY_DROPPED);
    start_url_load(rq->current_url, rq->referer, &rq->status, rq->priority, CACHE_MODE_RELOAD);
}

// The codepage of the reply's text: what its head names, else the assumed one.
int reply_codepage(cache_entry *entry, int output_codepage)
{
    int codepage = html_assume_codepage, source = 0;
    conv_table_from_headers(entry->head ? entry->head : "", output_codepage, html_assume_codepage,
                            &codepage, &source, html_hard_assume);
    return codepage;
}

char *convert_between(const char *text, int from, int to)
{
    return convert_text(build_conv_table(from, to), text, int(strlen(text)), nullptr);
}

constexpr int CREDENTIAL_SIZE = 256;

// What the credentials dialog keeps, after its items in the dialog's block.
struct credentials_box {
    int request_id;
    int proxy;
    int document_codepage;
    char *realm;         // in the document's codepage, in the release list
    char *message;       // in the terminal's codepage, in the release list
    char user[CREDENTIAL_SIZE];
    char password[CREDENTIAL_SIZE];
};

credentials_box *box_of(dialog_data *dd) { return static_cast<credentials_box *>(dd->dlg->user_data); }

int credentials_ok(dialog_data *dd, dialog_item_state *)
{
    store_dialog_values(dd);
    credentials_box *box = box_of(dd);
    object_request *rq = find_request(box->request_id);
    if (rq) {
        int codepage = dd->win->term->spec->charset;
        char *user = convert_between(box->user, codepage, box->document_codepage);
        char *password = convert_between(box->password, codepage, box->document_codepage);
        auth_add(rq->current_url, box->realm, user, password, box->proxy);
        explicit_bzero(password, strlen(password));
        mem_free(user);
        mem_free(password);
        repeat_load(rq);
    }
    close_dialog(dd);
    return 0;
}

int credentials_cancel(dialog_data *dd, dialog_item_state *)
{
    object_request *rq = find_request(box_of(dd)->request_id);
    if (rq && rq->state == OBJECT_WAITING && rq->status.cache) {
        take_reply_as_document(rq, rq->status.cache);
        restart_pacing(rq, 0);
    }
    close_dialog(dd);
    return 0;
}

// The typed password leaves no copy behind in freed memory.
void wipe_credentials(dialog_data *dd)
{
    explicit_bzero(box_of(dd)->password, CREDENTIAL_SIZE);
    for (int i = 0; i < dd->item_count; i++)
        if (dd->states[i].item->type == ITEM_PASSWORD_FIELD)
            explicit_bzero(dd->states[i].buffer, size_t(dd->states[i].item->data_length));
}

const char *const credential_labels[] = {TXT(T_USER_ID), TXT(T_PASSWORD)};

// The message, the two labelled fields, then the buttons in a row.
void layout_credentials(dialog_data *dd)
{
    terminal *t = dd->win->term;
    const char *message = box_of(dd)->message;
    unsigned char attribute = term_is_braille(t) ? DIALOG_FIELD_ATTR : DIALOG_ATTR;
    dialog_item_state *buttons = dd->states + 2;
    int min = 0, max = 0;
    text_min_width(t, message, &min, 0);
    text_max_width(t, message, &max, 0);
    for (const char *label : credential_labels) {
        text_min_width(t, label, &min, 0);
        text_max_width(t, label, &max, 0);
    }
    buttons_min_width(t, buttons, 2, &min);
    buttons_max_width(t, buttons, 2, &max);
    int w = dialog_layout_width(t, min, max, 1);
    int line = dialog_line(t);
    int y = 0, measured = 0;
    for (int pass = 0; pass < 2; pass++) {
        auto [draw, x, width, widest] = begin_layout_pass(dd, pass, w, &measured, &y);
        layout_text_lines(dd, draw, message, x, &y, width, widest, attribute, 0);
        y += line;
        for (int i = 0; i < 2; i++)
            layout_labelled_field(dd, draw, credential_labels[i], &dd->states[i], x, &y, width, widest,
                                  attribute, 0);
        y += line;
        layout_button_row(dd, draw, buttons, 2, x, &y, width, widest, ALIGN_CENTER);
        if (!pass) frame_measured_dialog(dd, measured, y);
    }
}

// "Enter username for REALM\nat WHERE", in the terminal's codepage.
char *credentials_message(terminal *term, object_request *rq, const char *realm, int codepage, int proxy)
{
    char *message = dup_string(ui_text(TXT(T_ENTER_USERNAME), term));
    char *shown_realm = convert_between(realm, codepage, term->spec->charset);
    heap_str_append(&message, shown_realm);
    mem_free(shown_realm);
    heap_str_append(&message, "\n");
    heap_str_append(&message, ui_text(TXT(T_AT), term));
    if (proxy) {
        heap_str_append(&message, http_proxy);
        return message;
    }
    char *host = url_host_copy(rq->current_url);
    heap_str_append(&message, host);
    mem_free(host);
    if (char *port = url_port_text_copy(rq->current_url)) {
        heap_str_append(&message, ":");
        heap_str_append(&message, port);
        mem_free(port);
    }
    return message;
}

void open_credentials_dialog(terminal *term, object_request *rq, cache_entry *entry, char *realm, int proxy)
{
    void *extra;
    dialog *dlg = new_dialog_block(4, int(sizeof(credentials_box)), &extra);
    auto *box = static_cast<credentials_box *>(extra);
    box->request_id = rq->id;
    box->proxy = proxy;
    box->document_codepage = reply_codepage(entry, term->spec->charset);
    box->realm = realm;
    box->message = credentials_message(term, rq, realm, box->document_codepage, proxy);
    dlg->title = TXT(proxy ? T_PROXY_AUTHORIZATION_REQUIRED : T_AUTHORIZATION_REQUIRED);
    dlg->layout = layout_credentials;
    dlg->close_hook = wipe_credentials;
    dlg->user_data = box;
    dialog_item *items = dlg->items;
    items[0].type = ITEM_TEXT_FIELD;
    items[0].data_length = CREDENTIAL_SIZE;
    items[0].data = box->user;
    items[1].type = ITEM_PASSWORD_FIELD;
    items[1].data_length = CREDENTIAL_SIZE;
    items[1].data = box->password;
    set_button_item(&items[2], TXT(T_OK), BUTTON_ENTER, credentials_ok);
    set_button_item(&items[3], TXT(T_CANCEL), BUTTON_ESC, credentials_cancel);
    open_dialog(term, dlg, new_free_list({dlg, realm, box->message}));
}

// A 401 or 402 reply while nothing usable arrived: try stored credentials of another
// directory, else ask the user, else show the reply.
void handle_credentials_reply(object_request *rq, cache_entry *entry)
{
    int proxy = entry->http_code == 407;
    char *realm = get_auth_realm(rq->current_url, entry->head ? entry->head : "", proxy);
    if (!realm) {
        take_reply_as_document(rq, entry);
        return;
    }
    if (!proxy && !auth_reuse_for_directory(rq->current_url, realm)) {
        mem_free(realm);
        if (++rq->redirect_count > MAX_REDIRECTS) {
            rq->status.state = CS_CYCLIC_REDIRECT;
            return;
        }
        rq->cache_mode = CACHE_MODE_RELOAD;
        repeat_load(rq);
        return;
    }
    char *user = url_user_copy(rq->current_url);
    bool refused = user && *user;
    if (user) mem_free(user);
    terminal *term = terminal_by_id(rq->terminal_id);
    if (refused || !rq->terminal_id || !term) {
        mem_free(realm);
        take_reply_as_document(rq, entry);
        return;
    }
    rq->redirect_count = 0;
    open_credentials_dialog(term, rq, entry, realm, proxy);
}

// Called at every report of the request's status.
void request_end(connection_status *status, void *data)
{
    auto *rq = static_cast<object_request *>(data);
    if (status->state < 0 && status->cache && rq->state == OBJECT_WAITING) {
        cache_entry *entry = status->cache;
        if (entry->redirect) {
            follow_redirect(rq, entry);
        } else if (is_credentials_reply(entry)) {
            handle_credentials_reply(rq, entry);
        }
    }
    cache_entry *entry = status->cache;
    if ((status->state == CS_TRANSFERRING || status->state < 0) && entry && !entry->redirect &&
        !is_credentials_reply(entry) && rq->state >= 0) {
        rq->state = OBJECT_LOADING;
        lock_entry(rq, entry);
    }
    restart_pacing(rq, 0);
    if (rq->state == OBJECT_LOADING && rq->on_arrival) rq->on_arrival(rq, rq->data);
}

// The final state once the status ended.
void settle(object_request *rq)
{
    int state = rq->status.state;
    cache_entry *entry = rq->status.cache;
    if (!entry) {
        rq->state = OBJECT_FAILED;
    } else if (entry->redirect || is_credentials_reply(entry)) {
        if (state == CS_CYCLIC_REDIRECT) rq->state = OBJECT_FAILED;
    } else {
        rq->state = state == CS_CYCLIC_REDIRECT ? OBJECT_FAILED
                  : state == CS_OK             ? OBJECT_FINISHED
                                               : OBJECT_FINISHED_WITH_ERROR;
    }
}

// The pacing timer: the owner's upcall, often while data grows, once a second while
// waiting, and at once when anything else changes. The upcall may free the request, so
// it comes last.
void pace(void *data)
{
    auto *rq = static_cast<object_request *>(data);
    rq->timer = -1;
    int previous_length = rq->last_length;
    if (rq->locked_entry) rq->last_length = int(std::uint32_t(rq->locked_entry->length));
    int state = rq->status.state;
    if (state < 0) settle(rq);
    if (state == CS_TRANSFERRING) {
        rq->timer = start_timer(TRANSFER_TICK_MS, pace, rq);
        int since = now_ms() - rq->last_upcall;
        if (since < IDLE_TICK_MS && !(since >= TRANSFER_TICK_MS && rq->last_length != previous_length)) return;
        rq->last_upcall = now_ms();
    } else {
        if (state >= 0) rq->timer = start_timer(IDLE_TICK_MS, pace, rq);
        rq->last_upcall = rq->upcall_base;
    }
    if (rq->upcall) rq->upcall(rq, rq->data);
}

}  // namespace

void object_request_start(terminal *term, const char *url, const char *referer, int priority,
                          int cache_mode, object_upcall_fn upcall, void *data, object_request **out)
{
    auto *rq = static_cast<object_request *>(alloc_zeroed(sizeof(object_request)));
    rq->refcount = 1;
    rq->id = ++next_object_request_id;
    rq->terminal_id = term ? term->id : 0;
    rq->status.end = request_end;
    rq->status.data = rq;
    rq->url = dup_string(url);
    rq->current_url = dup_string(url);
    rq->referer = dup_string(referer);
    rq->priority = priority;
    rq->cache_mode = cache_mode;
    rq->upcall = upcall;
    rq->data = data;
    rq->state = OBJECT_WAITING;
    rq->timer = -1;
    rq->upcall_base = rq->last_upcall = now_ms() - IDLE_TICK_MS;
    *out = rq;
    list_add_first(object_requests, list_link_of(rq));
    start_url_load(url, referer, &rq->status, priority, cache_mode);
}

void object_request_add_ref(object_request *request, object_request **out)
{
    request->refcount++;
    *out = request;
}

void object_request_release_into(object_request **request, connection_status *status, int priority)
{
    object_request *rq = *request;
    *request = nullptr;
    if (--rq->refcount) return;
    change_connection(&rq->status, status, priority);
    if (rq->timer != -1) cancel_timer(rq->timer);
    if (rq->locked_entry) rq->locked_entry->locks--;
    mem_free(rq->url);
    mem_free(rq->current_url);
    if (rq->referer) mem_free(rq->referer);
    if (rq->fragment) mem_free(rq->fragment);
    list_unlink(list_link_of(rq));
    mem_free(rq);
}

void object_request_release(object_request **request)
{
    object_request_release_into(request, nullptr, PRIORITY_DROPPED);
}

void detach_object_connection(object_request *rq, std::uint64_t position)
{
    if (rq->state == OBJECT_WAITING || rq->state == OBJECT_FAILED)
        report_internal_error("detach_object_connection: no data received");
    if (rq->refcount != 1) return;
    // The request's own lock is no other user of the entry: not counting it lets a load
    // read by this request alone drop what was consumed. The entry is being loaded, so
    // nothing removes it meanwhile.
    connection *conn = rq->status.connection;
    cache_entry *held = conn && conn->cache == rq->locked_entry ? rq->locked_entry : nullptr;
    if (held) held->locks--;
    connection_detach_consumed(&rq->status, position);
    if (held) held->locks++;
}
