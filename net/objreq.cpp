// net/objreq.cpp: object requests: redirects, the error replies that become documents,
// the lock on the resulting entry and the pacing of the owner's upcalls.
#include "net/objreq.h"

#include <cstring>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/terminal.h"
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

// Called at every report of the request's status.
void request_end(connection_status *status, void *data)
{
    auto *rq = static_cast<object_request *>(data);
    if (status->state < 0 && status->cache && rq->state == OBJECT_WAITING) {
        cache_entry *entry = status->cache;
        if (entry->redirect) {
            follow_redirect(rq, entry);
        } else if (is_credentials_reply(entry)) {
            // Credentials are asked for in a dialog on the request's terminal; until
            // one can be shown, the server's reply is the document.
            rq->state = OBJECT_FINISHED;
            lock_entry(rq, entry);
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
