// net/sched.cpp: the connection queue and its limits, preemption, retries, receive
// timeouts, the keep-alive pool, server workarounds and transfer statistics.
#include "net/sched.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <unistd.h>

#include "browse/block_list.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/dns.h"
#include "net/ssl.h"

// Loads enter through start_url_load, which answers from the cache, joins a connection already
// fetching the same URL, or queues a new one. Launching and dropping are left to
// run_connection_queue, scheduled through queue_run as a bottom half. While a connection runs it
// holds a place in active_connections and in its host's counter; suspend_connection gives both
// back and has to come before the connection is freed. Progress reaches followers through
// set_connection_state and notify_connection_statuses, final results through
// unlink_and_free_connection. These callbacks can free or requeue connections, so the code reads
// as little as possible after them.
fetch_handler_fn scheduler_fetch_override;

namespace {

struct state_text {
    int state;
    text_id text;
};

// state, interface text
constexpr state_text state_texts[] = {
    {CS_WAITING_IN_QUEUE,         T_WAITING_IN_QUEUE},
    {CS_LOOKING_UP_HOST,          T_LOOKING_UP_HOST},
    {CS_MAKING_CONNECTION,        T_MAKING_CONNECTION},
    {CS_MAKING_SOCKS_CONNECTION,  T_MAKING_SOCKS_CONNECTION},
    {CS_SSL_NEGOTIATION,          T_SSL_NEGOTIATION},
    {CS_REQUEST_SENT,             T_REQUEST_SENT},
    {CS_LOGGING_IN,               T_LOGGING_IN},
    {CS_GETTING_HEADERS,          T_GETTING_HEADERS},
    {CS_SERVER_PROCESSING,        T_SERVER_IS_PROCESSING_REQUEST},
    {CS_TRANSFERRING,             T_TRANSFERRING},
    {CS_WAITING_FOR_REDIRECT,     T_WAITING_FOR_REDIRECT_CONFIRMATION},
    {CS_OK,                       T_STATE_OK},
    {CS_INTERRUPTED,              T_INTERRUPTED},
    {CS_SOCKET_EXCEPTION,         T_SOCKET_EXCEPTION},
    {CS_INTERNAL_ERROR,           T_INTERNAL_ERROR},
    {CS_OUT_OF_MEMORY,            T_OUT_OF_MEMORY},
    {CS_HOST_NOT_FOUND,           T_HOST_NOT_FOUND},
    {CS_ERROR_WRITING,            T_ERROR_WRITING_TO_SOCKET},
    {CS_ERROR_READING,            T_ERROR_READING_FROM_SOCKET},
    {CS_DATA_MODIFIED,            T_DATA_MODIFIED},
    {CS_BAD_URL,                  T_BAD_URL_SYNTAX},
    {CS_RECEIVE_TIMEOUT,          T_RECEIVE_TIMEOUT},
    {CS_MUST_RESTART,             T_REQUEST_MUST_BE_RESTARTED},
    {CS_CANT_GET_SOCKET_STATE,    T_CANT_GET_SOCKET_STATE},
    {CS_CYCLIC_REDIRECT,          T_CYCLIC_REDIRECT},
    {CS_TOO_LARGE_FILE,           T_TOO_LARGE_FILE},
    {CS_URL_BLOCKED,              T_URL_IS_IN_BLOCKLIST},
    {CS_NO_PROXY,                 T_NO_PROXY},
    {CS_BAD_HTTP_RESPONSE,        T_BAD_HTTP_RESPONSE},
    {CS_NO_CONTENT,               T_NO_CONTENT},
    {CS_UNKNOWN_FILE_TYPE,        T_UNKNOWN_FILE_TYPE},
    {CS_ERROR_OPENING_FILE,       T_ERROR_OPENING_FILE},
    {CS_BAD_FTP_RESPONSE,         T_BAD_FTP_RESPONSE},
    {CS_FTP_UNAVAILABLE,          T_FTP_SERVICE_UNAVAILABLE},
    {CS_BAD_FTP_LOGIN,            T_BAD_FTP_LOGIN},
    {CS_FTP_PORT_FAILED,          T_FTP_PORT_COMMAND_FAILED},
    {CS_FILE_NOT_FOUND,           T_FILE_NOT_FOUND},
    {CS_FTP_FILE_ERROR,           T_FTP_FILE_ERROR},
    {CS_SSL_ERROR,                T_SSL_ERROR},
    {CS_BAD_SOCKS_VERSION,        T_BAD_SOCKS_VERSION},
    {CS_SOCKS_REJECTED,           T_SOCKS_REJECTED},
    {CS_SOCKS_NO_IDENTD,          T_SOCKS_NO_IDENTD},
    {CS_SOCKS_BAD_USERID,         T_BAD_SOCKS_USERID},
    {CS_SOCKS_UNKNOWN_ERROR,      T_UNKNOWN_SOCKS_ERROR},
    {CS_NO_SMB_CLIENT,            T_NO_SMB_CLIENT},
};
static_assert(std::size(state_texts) == 45, "ten progress states and 35 named ends");

constexpr int KEEPALIVE_CHECK_MS = 20000;
constexpr int KEEPALIVE_MAX_IDLE = 30;
constexpr int PROGRESS_TICK_MS = 200;
constexpr int PROGRESS_WINDOW_MS = 9999;
// Reported as the size while expected_length is negative, so a reader has to test for this value
// before computing a percentage or a remaining time.
constexpr std::uint64_t UNKNOWN_SIZE = ~std::uint64_t{0};

// An idle connected socket with no owner in the queue. The record owns the descriptor and the
// authority string; fetch_handler, port and authority together decide which later connection may
// take it over.
struct keepalive_socket {
    list_link link;
    fetch_handler_fn fetch_handler;
    char *authority;
    int port;
    int socket;
    int keep_ms;
    int added;                    // now_ms
};

// Exists only while at least one connection to the host runs: count_host creates it and
// uncount_host frees it when running falls to zero, so a missing record means zero.
struct host_counter {
    list_link link;
    char *host;
    int running;
};

// Allocated with the host name's length added to the struct's size, so host holds the whole name;
// the one declared byte leaves room for the terminator.
struct workaround_record {
    list_link link;
    int flags;
    char host[1];
};

// Kept ordered by connection_best_priority, smallest number first. preempt_for and
// drop_background_connection stop early on the strength of that order, so a change to
// priority_counts has to be followed by a re-insertion or sort_queue.
list_link connection_queue = LIST_HEAD_INIT(connection_queue);
list_link keepalive_sockets = LIST_HEAD_INIT(keepalive_sockets);
list_link host_counters = LIST_HEAD_INIT(host_counters);
list_link server_workaround_list = LIST_HEAD_INIT(server_workaround_list);
// Equals the sum of all host counters, because launch_connection raises both and
// suspend_connection lowers both.
int active_connections;
// Numbers connections in order of creation, so a lookup by id can tell that a connection is gone
// even if its memory has since been reused.
int next_connection_id;
int keepalive_timer = -1;

connection *queue_item(list_link *link) { return list_item<connection>(link); }

fetch_handler_fn fetch_handler_of(const char *url)
{
    // split_url_parts returns zero for a URL it can parse, so the override takes over well-formed
    // URLs alone; the others go to the normal lookup.
    if (scheduler_fetch_override &&
        !split_url_parts(url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr))
        return scheduler_fetch_override;
    return url_fetch_handler(url);
}

bool starts_with_nocase(const char *text, const char *prefix)
{
    return !case_differs_n(text, prefix, int(strlen(prefix)));
}

connection *find_connection_by_id(int id)
{
    for (connection *c : list_elements<connection>(connection_queue))
        if (c->id == id) return c;
    return nullptr;
}

int entry_is_loading(const cache_entry *entry)
{
    for (connection *c : list_elements<connection>(connection_queue))
        if (c->cache == entry) return 1;
    return 0;
}

// The initialiser exists for its side effect: the comma expression stores entry_is_loading in the
// cache's hook during static initialisation, and the bool is never read.
[[maybe_unused]] const bool loading_probe_installed = (cache_loading_probe = entry_is_loading, true);

void queue_run()
{
    queue_bottom_half(run_connection_queue, nullptr);
}

// Links c before the first connection whose best priority is larger than its own.
void insert_into_queue(connection *c)
{
    int priority = connection_best_priority(c);
    list_link *at = connection_queue.next;
    // Comparing with <= places c behind connections of equal priority, so within one priority the
    // queue stays first come, first served.
    while (at != &connection_queue && connection_best_priority(queue_item(at)) <= priority)
        at = at->next;
    list_insert_before(at, list_link_of(c));
}

void sort_queue()
{
    bool swapped = true;
    while (swapped) {
        swapped = false;
        // A bubble sort that swaps unequal neighbours only, which keeps the order among equal
        // priorities. An empty queue ends the loop at once, since the head's next is the head
        // itself.
        for (list_link *l = connection_queue.next; l->next != &connection_queue; l = l->next) {
            list_link *next = l->next;
            if (connection_best_priority(queue_item(l)) <= connection_best_priority(queue_item(next)))
                continue;
            list_unlink(l);
            list_insert_after(next, l);
            swapped = true;
            // After the swap l stands behind next. Stepping back to next makes the loop's advance
            // land on l again, so the same connection goes on bubbling towards the tail in this
            // pass.
            l = next;
        }
    }
}

// Hosts of URLs without one (local files) are counted under the empty name.
host_counter *find_host_counter(const char *host)
{
    for (host_counter *h : list_elements<host_counter>(host_counters))
        if (!strcmp(h->host, host)) return h;
    return nullptr;
}

int running_to_host(const char *host)
{
    host_counter *h = find_host_counter(host);
    return h ? h->running : 0;
}

void count_host(const char *host)
{
    host_counter *h = find_host_counter(host);
    if (!h) {
        h = alloc_array(host_counter, 1);
        h->host = dup_string(host);
        h->running = 0;
        list_add_first(host_counters, list_link_of(h));
    }
    h->running++;
}

void uncount_host(connection *c)
{
    // The host is derived from c->url again, so the URL must not change while the connection runs,
    // or the wrong counter would be lowered.
    char *host = url_host_copy(c->url);
    host_counter *h = find_host_counter(host);
    mem_free(host);
    if (!h) report_internal_error("suspending connection that is not on the list (state %d)", c->state);
    if (--h->running) return;
    list_unlink(list_link_of(h));
    mem_free(h->host);
    mem_free(h);
}

void kill_child(connection *c)
{
    if (!c->child_pid) return;
    kill(c->child_pid, SIGINT);
    kill(c->child_pid, SIGTERM);
    kill(c->child_pid, SIGKILL);
    c->child_pid = 0;
}

void free_slot(void **slot)
{
    if (*slot) mem_free(*slot);
    *slot = nullptr;
}

// Stops what a running connection does; with keep_socket its socket stays open.
void suspend_connection(connection *c, bool keep_socket)
{
    // Being called twice would lower the counters twice, hence the check. The connection stays in
    // the queue with its statuses attached, and its state is untouched; the caller decides whether
    // it waits, restarts or is freed.
    if (!c->running) report_internal_error("connection already suspended");
    free_ssl_connection(c);
    // With keep_socket the descriptor remains in c->socket, and the caller must take it over
    // before c is freed.
    if (!keep_socket) close_connection_socket(&c->socket);
    close_connection_socket(&c->data_socket);
    kill_child(c);
    c->running = 0;
    if (c->lookup_handle) cancel_host_lookup(&c->lookup_handle);
    free_slot(&c->buffer);
    free_slot(reinterpret_cast<void **>(&c->connect_request));
    free_slot(&c->protocol_data);
    if (c->receive_timer != -1) cancel_timer(c->receive_timer);
    c->receive_timer = -1;
    if (--active_connections < 0) report_internal_error("active connections underflow");
    uncount_host(c);
}

void stop_progress_timer(connection *c)
{
    if (c->progress.timer == -1) return;
    cancel_timer(c->progress.timer);
    c->progress.timer = -1;
}

bool too_large_for_background(connection *c)
{
    // A quarter of the memory cache: with a cache of 4 MiB, a load passes the limit above 1 MiB.
    // An unknown length of -1 never exceeds it, so then the position reached so far decides.
    std::int64_t limit = memory_cache_size / 4;
    return c->expected_length > limit || c->position > std::uint64_t(limit);
}

void progress_tick(void *data);

// One statistics step; report is false for the tick that starts the statistics.
void update_progress(connection *c, bool report)
{
    connection_progress *p = &c->progress;
    int now = now_ms();
    int dt = now - p->last_tick;
    // Nobody follows this load any more and it has outgrown the limit, so a queue pass is
    // scheduled, in which drop_background_connection can end it.
    if (connection_best_priority(c) == PRIORITY_DROPPED && too_large_for_background(c)) queue_run();
    if (c->state >= 0) {
        p->received = c->received;
        p->position = c->position;
        // The position can run past the announced length, so the larger of the two is shown and
        // the position never exceeds the size.
        if (c->expected_length < 0)
            p->size = UNKNOWN_SIZE;
        else
            p->size = std::max(std::uint64_t(c->expected_length), c->position);
        p->window_time += dt;
        // Keeps window_bytes equal to what the slots hold. With window_time at 9900 and a step of
        // 200 the sum is 10100, so one slot is shifted out and 9900 remains; a late tick shifts
        // out several.
        while (p->window_time > PROGRESS_WINDOW_MS) {
            p->window_bytes -= std::uint64_t(p->slots[0]);
            memmove(p->slots, p->slots + 1, sizeof p->slots - sizeof p->slots[0]);
            p->slots[PROGRESS_SLOTS - 1] = 0;
            p->window_time -= PROGRESS_TICK_MS;
        }
        // last_received was set to the connection's count when the statistics started, so bytes
        // from before a restart are not counted as fresh.
        std::uint64_t fresh = p->received - p->last_received;
        p->window_bytes += fresh;
        p->slots[PROGRESS_SLOTS - 1] += int(fresh);
        p->last_received = p->received;
        p->elapsed += dt;
    }
    p->last_tick = now;
    // The timer is armed before the statuses are told, since a callback may free c, and freeing it
    // cancels the timer. Nothing may touch c after the notification.
    p->timer = start_timer(PROGRESS_TICK_MS, progress_tick, c);
    if (report) notify_connection_statuses(c);
}

void progress_tick(void *data)
{
    auto *c = static_cast<connection *>(data);
    // The timer has fired and its id is spent; clearing it first keeps stop_progress_timer from
    // cancelling a dead timer.
    c->progress.timer = -1;
    update_progress(c, true);
}

void start_progress(connection *c)
{
    connection_progress *p = &c->progress;
    // A connection that is transferring again after a retry keeps its totals and window; only the
    // reference points below are renewed, so the pause in between does not count as elapsed time.
    if (!p->valid) {
        *p = {};
        p->valid = 1;
        p->timer = -1;
        p->size = UNKNOWN_SIZE;
    }
    p->last_received = c->received;
    p->last_tick = now_ms();
    // No report here, because set_connection_state notifies the statuses itself right after
    // starting the statistics.
    update_progress(c, false);
}

void receive_timeout_expired(void *data)
{
    auto *c = static_cast<connection *>(data);
    c->receive_timer = -1;
    // The state is set first because both branches may end in unlink_and_free_connection, which
    // hands the statuses whatever state was set last. A timeout during the host lookup ends the
    // load without a retry.
    set_connection_state(c, CS_RECEIVE_TIMEOUT);
    if (c->lookup_handle)
        kill_connection(c);
    else
        restart_connection(c);
}

void receive_timeout_half(void *data)
{
    auto *c = static_cast<connection *>(data);
    // The limit is chosen afresh for the second half, so a connection that became unrestartable
    // during the first half gets the other limit from here on.
    int seconds = c->unrestartable ? unrestartable_receive_timeout : receive_timeout;
    c->receive_timer = start_timer(seconds * 500, receive_timeout_expired, c);
}

// Linked into the front of c's statuses, following c.
void attach_status(connection *c, connection_status *status, int priority)
{
    // priority_counts is left alone: the caller has to have counted this priority already.
    status->connection = c;
    status->cache = c->cache;
    status->state = c->state;
    status->prev_error = c->prev_error;
    status->priority = priority;
    status->progress = &c->progress;
    list_add_first(c->statuses, list_link_of(status));
}

// Removes a connection that could not be launched; its statuses learn its state.
void refuse_connection(connection *c, int state)
{
    // A negative state is copied to the statuses without calling them; the freeing below then
    // calls each end once. c was never counted as running, so no suspension is needed.
    set_connection_state(c, state);
    unlink_and_free_connection(c);
    queue_run();
}

void close_keepalive(keepalive_socket *k)
{
    list_unlink(list_link_of(k));
    close(k->socket);
    mem_free(k->authority);
    mem_free(k);
}

void check_keepalive_sockets();

void keepalive_timer_expired(void *)
{
    // Cleared first, because arm_keepalive_timer starts a new timer only when none is recorded.
    keepalive_timer = -1;
    check_keepalive_sockets();
}

void arm_keepalive_timer()
{
    if (keepalive_timer == -1 && !list_empty(keepalive_sockets))
        keepalive_timer = start_timer(KEEPALIVE_CHECK_MS, keepalive_timer_expired, nullptr);
}

// Drops idle sockets that the server closed (or sent on) or that outlived their keep
// time, then the oldest beyond the cap.
void check_keepalive_sockets()
{
    int now = now_ms();
    // An idle socket has no reply outstanding, so being readable means the server closed it or
    // sent something unasked for; either way the next request could not use it.
    for (keepalive_socket *k : list_elements<keepalive_socket>(keepalive_sockets))
        if (can_read_now(k->socket) || now - k->added > k->keep_ms) close_keepalive(k);
    int count = list_size(keepalive_sockets);
    // New sockets are added at the front, so the tail is the oldest. With 32 idle sockets the loop
    // closes two and stops when count reaches 30.
    while (count-- > KEEPALIVE_MAX_IDLE) {
        if (list_empty(keepalive_sockets)) report_internal_error("keepalive list empty");
        close_keepalive(list_item<keepalive_socket>(keepalive_sockets.prev));
    }
    arm_keepalive_timer();
}

keepalive_socket *find_keepalive(connection *c)
{
    // A URL that does not parse has no authority; it is refused when launched.
    char *authority = url_authority_copy(c->url);
    if (!authority) return nullptr;
    fetch_handler_fn handler = fetch_handler_of(c->url);
    int port = url_port_number(c->url);
    keepalive_socket *found = nullptr;
    for (keepalive_socket *k : list_elements<keepalive_socket>(keepalive_sockets)) {
        if (k->port == port && k->fetch_handler == handler && !strcmp(k->authority, authority)) {
            found = k;
            break;
        }
    }
    mem_free(authority);
    return found;
}

// A URL of a scheme with hosts whose host is empty ("http:///x"), or a proxy URL whose
// target is one; local files have no host at all.
bool names_empty_host(const char *url)
{
    const char *host, *data;
    int host_length;
    if (split_url_parts(url, nullptr, nullptr, nullptr, nullptr, nullptr, &host, &host_length, nullptr,
                        nullptr, &data, nullptr, nullptr))
        return false;
    // A null host means the scheme has none, which is allowed; a host that is present but of zero
    // length is refused.
    if (host && !host_length) return true;
    return starts_with_nocase(url, "proxy://") && names_empty_host(data);
}

bool is_waiting(connection *c)
{
    // Both tests are needed: launch_connection sets running without changing the state, so a
    // connection just launched may still show CS_WAITING_IN_QUEUE.
    return !c->running && c->state == CS_WAITING_IN_QUEUE;
}

// Suspends the least urgent running connection less urgent than c (only one to host
// when host is given) and puts it back to waiting; false when there is none.
bool preempt_for(connection *c, const char *host)
{
    int priority = connection_best_priority(c);
    for (list_link *l = connection_queue.prev; l != &connection_queue; l = l->prev) {
        connection *victim = queue_item(l);
        int victim_priority = connection_best_priority(victim);
        // The walk goes from the least urgent end, so once a connection is as urgent as c,
        // everything before it is too.
        if (victim_priority <= priority) break;
        if (!victim->running) continue;
        // A connection that cannot be repeated is spared as long as somebody follows it.
        if (victim->unrestartable == 2 && victim_priority != PRIORITY_DROPPED) continue;
        if (host) {
            char *victim_host = url_host_copy(victim->url);
            bool same = !strcmp(victim_host, host);
            mem_free(victim_host);
            if (!same) continue;
        }
        suspend_connection(victim, false);
        set_connection_state(victim, CS_WAITING_IN_QUEUE);
        return true;
    }
    return false;
}

// Launches c within the limits, or makes room for it; true when anything changed.
bool try_connection(connection *c)
{
    char *host = url_host_copy(c->url);
    bool changed;
    // At the host's limit, suspending a connection to another host would not help, so the victim
    // must be one to the same host. Preempting does not launch c yet; the freed place is used in
    // the next pass.
    if (running_to_host(host) >= max_connections_to_host) {
        changed = preempt_for(c, host);
    } else if (active_connections < max_connections) {
        launch_connection(c);
        changed = true;
    } else {
        changed = preempt_for(c, nullptr);
    }
    mem_free(host);
    return changed;
}

// One pass over the queue; true when it launched or preempted something, after which
// the queue may look different and is scanned again.
bool start_waiting_connections()
{
    list_link *group = connection_queue.next;
    while (group != &connection_queue) {
        // Connections of equal priority form a group. Within it, those that can reuse an idle
        // socket go first, but they never overtake a more urgent group.
        int priority = connection_best_priority(queue_item(group));
        list_link *group_end = group;
        while (group_end != &connection_queue && connection_best_priority(queue_item(group_end)) == priority)
            group_end = group_end->next;
        for (list_link *l = group; l != group_end; l = l->next) {
            connection *c = queue_item(l);
            if (is_waiting(c) && find_keepalive(c) && try_connection(c)) return true;
        }
        for (list_link *l = group; l != group_end; l = l->next) {
            connection *c = queue_item(l);
            if (is_waiting(c) && try_connection(c)) return true;
        }
        group = group_end;
    }
    return false;
}

// Loads nobody follows any more stop when they never started or grew too large.
bool drop_background_connection()
{
    for (list_link *l = connection_queue.prev; l != &connection_queue; l = l->prev) {
        connection *c = queue_item(l);
        // Dropped loads gather at the tail, so the first connection with a real follower ends the
        // search.
        if (connection_best_priority(c) != PRIORITY_DROPPED) return false;
        if (is_waiting(c)) {
            set_connection_state(c, CS_INTERRUPTED);
            unlink_and_free_connection(c);
            return true;
        }
        if (c->running && too_large_for_background(c)) {
            set_connection_state(c, CS_INTERRUPTED);
            kill_connection(c);
            return true;
        }
    }
    return false;
}

workaround_record *find_workaround(const char *host)
{
    // The length includes the terminator, so "a.com" does not match "a.com.org"; letter case is
    // ignored.
    for (workaround_record *w : list_elements<workaround_record>(server_workaround_list))
        if (!case_differs_n(w->host, host, int(strlen(host)) + 1)) return w;
    return nullptr;
}

void interrupt_connections(bool background_only)
{
    bool again = true;
    while (again) {
        again = false;
        for (connection *c : list_elements<connection>(connection_queue)) {
            if (background_only && connection_best_priority(c) != PRIORITY_DROPPED) continue;
            set_connection_state(c, CS_INTERRUPTED);
            kill_connection(c);
            again = true;
            // Killing a connection runs callbacks that can change the queue, so the scan starts
            // again from the head instead of going on from a stale position.
            break;
        }
    }
    drop_all_keepalive_sockets();
}

}  // namespace

const char *connection_state_message(int state)
{
    for (const state_text &row : state_texts)
        if (row.state == state) return TXT(row.text);
    // Negative states above CS_WAITING_FOR_REDIRECT are negated errno values, so -ECONNREFUSED
    // yields the system's text for ECONNREFUSED. The table is searched first, so named states win.
    if (state < 0 && state > CS_WAITING_FOR_REDIRECT) return strerror(-state);
    return TXT(T_UNKNOWN_ERROR);
}

const char *connection_state_text(int state)
{
    return ui_text_english(connection_state_message(state));
}

int connection_exists(int id)
{
    return find_connection_by_id(id) != nullptr;
}

int connection_best_priority(connection *c)
{
    // The smallest index with a nonzero count wins. A queued connection must keep at least one
    // count, even when nobody follows it, and for that case there is PRIORITY_DROPPED.
    for (int i = 0; i < PRIORITY_COUNT; i++)
        if (c->priority_counts[i]) return i;
    report_internal_error("connection has no owner");
}

void start_url_load(const char *url, const char *referer, connection_status *status,
                    int priority, int cache_mode)
{
    // The status is filled in before anything can fail or call back, so its fields are defined on
    // every path out of here.
    if (status) {
        status->state = CS_OUT_OF_MEMORY;
        status->prev_error = 0;
        status->connection = nullptr;
        status->cache = nullptr;
        status->priority = priority;
        status->progress = nullptr;
    }

    cache_entry *entry;
    // A lookup result of zero means found. Only a complete entry can answer without a connection,
    // and it does so at once: end runs before this function returns, and the caller must be ready
    // for that.
    if (cache_mode < CACHE_MODE_REVALIDATE && !cache_lookup_url(url, &entry) && !entry->incomplete) {
        if (cache_mode == CACHE_MODE_ANY || http_bugs.aggressive_cache || !entry->expires ||
            entry->expires >= time(nullptr)) {
            if (status) {
                status->cache = entry;
                status->state = CS_OK;
                if (status->end) status->end(status, status->data);
            }
            return;
        }
        // The entry has expired, so the mode is raised; this also rules out resuming from the
        // cached fragment further down.
        cache_mode = CACHE_MODE_REVALIDATE;
    }

    // This scheme is built internally by proxied_url, so a caller may not ask for it directly.
    if (starts_with_nocase(url, "proxy://")) {
        if (status) {
            status->state = CS_BAD_URL;
            if (status->end) status->end(status, status->data);
        }
        return;
    }

    char *target = proxied_url(url);
    for (connection *c : list_elements<connection>(connection_queue)) {
        // Connections are compared by the URL after proxying. A detached one has already given up
        // its early data and cannot serve a second reader.
        if (c->detached || strcmp(c->url, target)) continue;
        mem_free(target);
        int before = connection_best_priority(c);
        c->priority_counts[priority]++;
        if (priority < before) {
            list_unlink(list_link_of(c));
            insert_into_queue(c);
            queue_run();
        }
        if (status) attach_status(c, status, priority);
        // Sets the state it already has in order to pass it to the new status and call the
        // followers. A callback may free c, so nothing uses it afterwards.
        set_connection_state(c, c->state);
        return;
    }

    auto *c = static_cast<connection *>(alloc_zeroed(sizeof(connection)));
    c->id = next_connection_id++;
    c->url = target;
    c->referer = dup_string(referer);
    c->priority_counts[priority] = 1;
    c->cache_mode = cache_mode;
    c->socket = c->data_socket = -1;
    c->expected_length = -1;
    c->receive_timer = -1;
    c->progress.timer = -1;
    c->state = CS_WAITING_IN_QUEUE;
    list_init(c->statuses);
    if (cache_mode <= CACHE_MODE_FRESH && !cache_lookup_url(target, &entry) &&
        !list_empty(entry->fragments)) {
        // Resumes after the data already cached from the start: a first fragment at offset 0 with
        // 4096 bytes gives position 4096. A fragment that begins later leaves the position at 0.
        auto *first = list_item<cache_fragment>(entry->fragments.next);
        if (first->offset == 0) c->position = first->length;
    }
    if (status) attach_status(c, status, priority);
    insert_into_queue(c);
    set_connection_state(c, CS_WAITING_IN_QUEUE);
    queue_run();
}

void change_connection(connection_status *old_status, connection_status *new_status, int new_priority)
{
    if (!old_status) report_internal_error("change_connection: oldstat == NULL");
    connection *c = old_status->connection;
    // The load has already ended, or never had a connection, as with a cache answer. The new
    // status takes over that result and is called at once.
    if (old_status->state < 0 || !c) {
        if (!new_status) return;
        new_status->cache = old_status->cache;
        new_status->state = old_status->state;
        new_status->prev_error = old_status->prev_error;
        if (new_status->end) new_status->end(new_status, new_status->data);
        return;
    }
    if (--c->priority_counts[old_status->priority] < 0) report_internal_error("priority counter underflow");
    // The new priority is counted even without a new status. This keeps a load nobody follows
    // valid in the queue until it finishes or is dropped.
    c->priority_counts[new_priority]++;
    list_unlink(list_link_of(old_status));
    old_status->state = CS_INTERRUPTED;
    old_status->connection = nullptr;
    if (new_status) {
        // A detached load cannot be joined by a later request, so without a follower its data
        // would serve no one and it is stopped.
        attach_status(c, new_status, new_priority);
    } else if (c->detached) {
        set_connection_state(c, CS_INTERRUPTED);
        kill_connection(c);
    }
    sort_queue();
    queue_run();
}

void set_connection_state(connection *c, int state)
{
    // Remembers the last failure when the connection goes back to a progress state, so followers
    // can still see why it was tried again.
    if (c->state < 0 && state >= 0) c->prev_error = c->state;
    c->state = state;
    if (state == CS_TRANSFERRING) {
        if (c->progress.timer == -1) start_progress(c);
    } else {
        stop_progress_timer(c);
    }
    for (connection_status *s : list_elements<connection_status>(c->statuses)) {
        s->state = state;
        s->prev_error = c->prev_error;
    }
    // Ends are not announced here: a negative state is only stored, and unlink_and_free_connection
    // makes the final call. After a state of zero or more, c may already be gone when this
    // returns.
    if (state >= 0) notify_connection_statuses(c);
}

void notify_connection_statuses(connection *c)
{
    // The id is copied because a callback may free c. If the connection was queued before and its
    // id is no longer found, its status list is gone as well and the loop must stop.
    int id = c->id;
    bool queued = find_connection_by_id(id) == c;
    for (connection_status *s : list_elements<connection_status>(c->statuses)) {
        s->cache = c->cache;
        if (s->end) s->end(s, s->data);
        if (queued && !find_connection_by_id(id)) return;
    }
}

void launch_connection(connection *c)
{
    if (c->running) report_internal_error("connection already running");
    if (is_url_blocked(c->url)) return refuse_connection(c, CS_URL_BLOCKED);
    copy_bounded(c->socks_proxy, socks_proxy, sizeof c->socks_proxy);
    if (only_proxies && !starts_with_nocase(c->url, "proxy://") &&
        !(c->socks_proxy[0] && !url_skips_socks_proxy(c->url)))
        return refuse_connection(c, CS_NO_PROXY);
    fetch_handler_fn handler = fetch_handler_of(c->url);
    if (!handler || names_empty_host(c->url)) return refuse_connection(c, CS_BAD_URL);

    char *host = url_host_copy(c->url);
    // Counted only after all refusals, since refuse_connection frees c without lowering any
    // counter.
    count_host(host);
    mem_free(host);
    active_connections++;
    // Set before the handler runs, so that a handler that fails at once can go through
    // kill_connection and have both counters lowered.
    c->running = 1;
    handler(c);
}

void restart_connection(connection *c)
{
    // c must be running and have its failure state set: the state becomes prev_error on a retry,
    // or the final result if no try is left. The retry launches directly, in the place just given
    // back, without waiting in the queue.
    suspend_connection(c, false);
    if (can_retry(c)) {
        c->tries++;
        c->prev_error = c->state;
        launch_connection(c);
        return;
    }
    unlink_and_free_connection(c);
    queue_run();
}

void kill_connection(connection *c)
{
    if (c->running) suspend_connection(c, false);
    unlink_and_free_connection(c);
    queue_run();
}

void restart_with_state(connection *c, int state)
{
    set_connection_state(c, state);
    restart_connection(c);
}

void kill_with_state(connection *c, int state)
{
    set_connection_state(c, state);
    kill_connection(c);
}

void unlink_and_free_connection(connection *c)
{
    stop_progress_timer(c);
    // Out of the queue before any end runs, so a new load of the same URL started from a callback
    // gets its own connection instead of joining this one.
    list_unlink(list_link_of(c));
    // The statuses keep their final state and nothing of the freed connection. Each one
    // leaves the connection before its end runs, since the end may start a new load
    // with the same status (an object request following a redirect). The end may also
    // free the status with its owner (a finished download), so nothing reads it after.
    while (!list_empty(c->statuses)) {
        connection_status *s = list_item<connection_status>(c->statuses.next);
        list_unlink(list_link_of(s));
        list_init(*list_link_of(s));
        s->connection = nullptr;
        s->cache = c->cache;
        s->progress = nullptr;
        if (s->end) s->end(s, s->data);
    }
    mem_free(c->url);
    if (c->referer) mem_free(c->referer);
    mem_free(c);
}

void run_connection_queue(void *)
{
    check_keepalive_sockets();
    // A launch or preemption ends the pass, and scanning starts over until a pass changes nothing.
    // Background loads are dropped after that; ending a running one schedules another queue run to
    // use its place.
    while (start_waiting_connections()) {
    }
    while (drop_background_connection()) {
    }
}

void interrupt_all_connections() { interrupt_connections(false); }
void interrupt_background_connections() { interrupt_connections(true); }

void drop_all_keepalive_sockets()
{
    for (keepalive_socket *k : list_elements<keepalive_socket>(keepalive_sockets)) close_keepalive(k);
    if (keepalive_timer != -1) cancel_timer(keepalive_timer);
    keepalive_timer = -1;
}

void add_keepalive_socket(connection *c, int keep_ms)
{
    if (c->socket == -1) report_internal_error("keepalive connection not connected");
    int fd = c->socket;
    // The connection ends here as complete, so the caller has to set its final state beforehand.
    // From here fd belongs to this function, and the handlers are cleared so that no event can
    // reach the freed connection.
    suspend_connection(c, true);
    c->socket = -1;
    set_handlers(fd, nullptr, nullptr, nullptr, nullptr);

    fetch_handler_fn handler = fetch_handler_of(c->url);
    char *authority = url_authority_copy(c->url);
    int port = url_port_number(c->url);
    // Without a full key the socket could never be matched to a later URL, so it is closed instead
    // of pooled.
    if (!handler || !authority || port < 0) {
        close(fd);
        if (authority) mem_free(authority);
    } else {
        keepalive_socket *k = alloc_array(keepalive_socket, 1);
        k->fetch_handler = handler;
        k->authority = authority;
        k->port = port;
        k->socket = fd;
        k->keep_ms = keep_ms;
        k->added = now_ms();
        list_add_first(keepalive_sockets, list_link_of(k));
        arm_keepalive_timer();
    }
    unlink_and_free_connection(c);
    queue_run();
}

int take_keepalive_socket(connection *c)
{
    keepalive_socket *k = find_keepalive(c);
    if (!k) return -1;
    // Ownership of the descriptor moves to c, which is why the record is freed by hand and not
    // through close_keepalive, which would close the socket.
    c->socket = k->socket;
    list_unlink(list_link_of(k));
    mem_free(k->authority);
    mem_free(k);
    return 0;
}

void set_connection_timeout(connection *c)
{
    if (c->receive_timer != -1) cancel_timer(c->receive_timer);
    int seconds = c->unrestartable ? unrestartable_receive_timeout : receive_timeout;
    // Half of the limit, as seconds * 500 is in milliseconds: with a limit of 120 seconds this
    // timer runs for 60 and receive_timeout_half adds another 60. Calling this again starts the
    // whole wait anew.
    c->receive_timer = start_timer(seconds * 500, receive_timeout_half, c);
}

int can_retry(connection *c)
{
    if (c->unrestartable == 2) return 0;
    // With retries at 3, tries of 0 and 1 allow another attempt and 2 does not, which makes three
    // in all. Zero stands for 1000.
    int allowed = retries ? retries : 1000;
    return c->tries + 1 < allowed;
}

int next_try_is_last(connection *c)
{
    if (c->tries >= 9) return 1;
    // Asks can_retry as if the next attempt had already begun, then restores the count. With
    // retries at 3, one earlier try gives 2 + 1 < 3, which is false, so the next is the last.
    c->tries++;
    int allowed = can_retry(c);
    c->tries--;
    return !allowed;
}

int get_server_workarounds(const char *host)
{
    workaround_record *w = find_workaround(host);
    return w ? w->flags : 0;
}

void add_server_workarounds(const char *host, int flags)
{
    if (!flags) return;
    workaround_record *w = find_workaround(host);
    if (!w) {
        int length = int(strlen(host));
        w = static_cast<workaround_record *>(alloc_block(int(sizeof(workaround_record)) + length));
        w->flags = 0;
        memcpy(w->host, host, size_t(length) + 1);
        list_add_first(server_workaround_list, list_link_of(w));
    }
    w->flags |= flags;
}

void clear_server_workarounds(const char *host, int flags)
{
    workaround_record *w = find_workaround(host);
    if (!w) return;
    w->flags &= ~flags;
    // A record whose flags are all cleared is removed, so lookups for that host return 0 as if it
    // had never been added.
    if (w->flags) return;
    list_unlink(list_link_of(w));
    mem_free(w);
}

void free_server_workaround_list()
{
    for (workaround_record *w : list_elements<workaround_record>(server_workaround_list)) {
        list_unlink(list_link_of(w));
        mem_free(w);
    }
}

char *proxied_url(const char *url)
{
    const char *proxy = nullptr;
    if (starts_with_nocase(url, "http://") && http_proxy[0]) proxy = http_proxy;
    if (starts_with_nocase(url, "ftp://") && ftp_proxy[0]) proxy = ftp_proxy;
    if (!proxy) return dup_string(url);
    char *result = dup_string("proxy://");
    heap_str_append(&result, proxy);
    heap_str_append(&result, "/");
    heap_str_append(&result, url);
    return result;
}

void connection_detach_consumed(connection_status *status, std::uint64_t position)
{
    connection *c = status->connection;
    if (status->state < 0 || !c || !c->cache) return;
    // The conditions are checked once; after detaching, later calls just release more of the
    // consumed data.
    if (!c->detached) {
        std::uint64_t length = c->expected_length >= 0 ? std::uint64_t(c->expected_length) : c->position;
        if (length < std::uint64_t(memory_cache_size) / 4) return;
        int live = 0;
        for (int i = 0; i < PRIORITY_COUNT; i++)
            if (i != PRIORITY_DROPPED) live += c->priority_counts[i];
        if (!live) report_internal_error("detaching free connection");
        // Data may be discarded only when a single follower reads it and nothing holds a lock on
        // the entry.
        if (live != 1 || c->cache->locks) return;
        shrink_caches(SHRINK_TO_LIMITS);
        // Clearing the URL leaves the entry without the name it was stored under, since it will no
        // longer hold the whole document.
        c->cache->url[0] = 0;
        c->detached = 1;
    }
    drop_cache_data_before(c->cache, position);
}

long scheduler_info(int query)
{
    int count = 0;
    switch (query) {
    case INFO_QUERY_ITEMS:
        return list_size(connection_queue);
    case INFO_QUERY_TRANSFERRING:
        for (connection *c : list_elements<connection>(connection_queue)) count += c->state == CS_TRANSFERRING;
        return count;
    case INFO_QUERY_CONNECTING:
        for (connection *c : list_elements<connection>(connection_queue))
            count += c->state >= CS_LOOKING_UP_HOST && c->state <= CS_SERVER_PROCESSING;
        return count;
    case INFO_QUERY_KEEPALIVE:
        return list_size(keepalive_sockets);
    case INFO_QUERY_LIST_HEAD:
        return reinterpret_cast<long>(&connection_queue);
    }
    report_internal_error("cache_info: bad request");
}
