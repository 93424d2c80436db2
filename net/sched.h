// net/sched.h: connections and the scheduler: the queue of loads by priority, the limits
// on running connections, preemption, retries, receive timeouts, the keep-alive pool,
// per-server workarounds and the transfer statistics.
#pragma once

#include <cstdint>

#include "core/list.h"
#include "net/url.h"

struct cache_entry;
struct host_lookup;
struct connect_request;

// Requester priorities; lower is more urgent.
enum connection_priority {
    PRIORITY_DOCUMENT = 0,        // main documents, reloads, downloads, -dump, -source
    PRIORITY_SUBFRAME = 1,        // frame documents
    PRIORITY_LEVEL_2 = 2,
    PRIORITY_INLINE_OBJECT = 3,   // images
    PRIORITY_PREFETCH = 4,        // loads that nobody follows
    PRIORITY_DROPPED = 5,         // a requester that gave up: the load only fills the cache
};
constexpr int PRIORITY_COUNT = 6;

// How far a cached copy may answer a request.
enum cache_mode {
    CACHE_MODE_ANY = 0,           // any complete copy, expired or not
    CACHE_MODE_FRESH = 1,         // a complete copy unless it expired
    CACHE_MODE_REVALIDATE = 2,    // always fetched; HTTP sends If-Modified-Since
    CACHE_MODE_RELOAD = 3,        // always fetched, no resume, fresh name lookup
    CACHE_MODE_FORCE_RELOAD = 4,  // as RELOAD, and proxies are asked not to answer from cache
};

// Connection states: 0..9 progress; -1..-998 negated system error numbers; the named
// errors below. Negative states end a connection or one attempt of it.
enum connection_state {
    CS_WAITING_IN_QUEUE = 0,
    CS_LOOKING_UP_HOST = 1,
    CS_MAKING_CONNECTION = 2,
    CS_MAKING_SOCKS_CONNECTION = 3,
    CS_SSL_NEGOTIATION = 4,
    CS_REQUEST_SENT = 5,
    CS_LOGGING_IN = 6,
    CS_GETTING_HEADERS = 7,
    CS_SERVER_PROCESSING = 8,
    CS_TRANSFERRING = 9,

    CS_WAITING_FOR_REDIRECT = -999,
    CS_OK = -1000,
    CS_INTERRUPTED = -1001,
    CS_SOCKET_EXCEPTION = -1002,
    CS_INTERNAL_ERROR = -1003,
    CS_OUT_OF_MEMORY = -1004,
    CS_HOST_NOT_FOUND = -1005,
    CS_ERROR_WRITING = -1006,
    CS_ERROR_READING = -1007,
    CS_DATA_MODIFIED = -1008,
    CS_BAD_URL = -1009,
    CS_RECEIVE_TIMEOUT = -1010,
    CS_MUST_RESTART = -1011,
    CS_CANT_GET_SOCKET_STATE = -1012,
    CS_CYCLIC_REDIRECT = -1013,
    CS_TOO_LARGE_FILE = -1014,
    CS_URL_BLOCKED = -1015,
    CS_NO_PROXY = -1016,
    CS_BAD_HTTP_RESPONSE = -1100,
    CS_NO_CONTENT = -1102,
    CS_UNKNOWN_FILE_TYPE = -1200,
    CS_ERROR_OPENING_FILE = -1201,
    CS_BAD_FTP_RESPONSE = -1300,
    CS_FTP_UNAVAILABLE = -1301,
    CS_BAD_FTP_LOGIN = -1302,
    CS_FTP_PORT_FAILED = -1303,
    CS_FILE_NOT_FOUND = -1304,
    CS_FTP_FILE_ERROR = -1305,
    CS_SSL_ERROR = -1400,
    CS_BAD_SOCKS_VERSION = -1500,
    CS_SOCKS_REJECTED = -1501,
    CS_SOCKS_NO_IDENTD = -1502,
    CS_SOCKS_BAD_USERID = -1503,
    CS_SOCKS_UNKNOWN_ERROR = -1504,
    CS_NO_SMB_CLIENT = -1600,
};

// The text of any state as the interface shows it: the text id of a named state (ui_text
// gives it in the language and charset of a terminal), the system's message for a
// negated error number, else the id of "Unknown error". Never freed by the caller.
const char *connection_state_message(int state);
// The English text of any state, for messages on standard error. A static string.
const char *connection_state_text(int state);

// Server workaround flags, learned from replies and read by the HTTP request writer.
enum workaround_flag {
    WORKAROUND_HTTP10 = 1,
    WORKAROUND_NO_ACCEPT_LANGUAGE = 2,
    WORKAROUND_NO_ACCEPT_CHARSET = 4,
    WORKAROUND_NO_RANGE = 8,
    WORKAROUND_NO_COMPRESSION = 16,
};

constexpr int PROGRESS_SLOTS = 50;   // 200 ms each: a window of 10 s

// The transfer statistics of a connection.
struct connection_progress {
    int valid;
    std::uint64_t size;           // expected length (or position when larger); ~0 unknown
    std::uint64_t received;
    std::uint64_t last_received;
    std::uint64_t window_bytes;
    std::uint64_t position;
    int elapsed;                  // ms spent transferring
    int last_tick;
    int window_time;              // ms covered by the window
    int slots[PROGRESS_SLOTS];    // bytes per slot, newest last
    int timer;                    // the 200 ms tick, -1 when stopped
};

struct connection {
    list_link link;               // neighbours in the queue
    int id;                       // never reused: callbacks test whether it still exists
    char *url;                    // owned, after proxy rewriting
    char *referer;                // owned or NULL
    int running;
    int state;
    int prev_error;               // the last negative state, kept across progress
    std::uint64_t position;       // where the next received byte is stored
    int priority_counts[PRIORITY_COUNT];
    int cache_mode;
    int socket;
    int data_socket;
    host_lookup *lookup_handle;
    int child_pid;
    int tries;
    list_link statuses;           // connection_status records, newest first
    void *protocol_data;          // the fetch handler's block, freed on suspend
    void *buffer;                 // the one read_buffer or write_buffer
    struct connect_request *connect_request;
    cache_entry *cache;
    std::uint64_t received;
    std::int64_t expected_length; // -1 unknown
    int unrestartable;            // 1 cannot resume; 2 a POST: never retried or preempted
    connection_progress progress;
    int receive_timer;
    int detached;
    char socks_proxy[1024];
    void *ssl;
    int tls_failures;
};

struct connection_status;
using status_end_fn = void (*)(connection_status *status, void *data);

// A requester's view of one connection, owned by the requester.
struct connection_status {
    list_link link;               // neighbours in the connection's statuses
    struct connection *connection;
    cache_entry *cache;
    int state;
    int prev_error;
    int priority;
    status_end_fn end;            // called at every report; may be NULL
    void *data;
    connection_progress *progress;
};

// Asks for url. status (may be NULL for a prefetch) follows the load; its end is called
// at every report, and at once when the cache answers.
void start_url_load(const char *url, const char *referer, connection_status *status,
                    int priority, int cache_mode);
// Moves a requester's interest from old_status to new_status (or drops it when NULL).
void change_connection(connection_status *old_status, connection_status *new_status,
                       int new_priority);
void set_connection_state(connection *conn, int state);
void notify_connection_statuses(connection *conn);

void launch_connection(connection *conn);
// Counts a try and launches again, or ends the connection with its error state.
void restart_connection(connection *conn);
// Ends the connection: reports its state to the statuses and frees it.
void kill_connection(connection *conn);
void unlink_and_free_connection(connection *conn);
// set_connection_state, then restart_connection or kill_connection: how a protocol
// reports a failure.
void restart_with_state(connection *conn, int state);
void kill_with_state(connection *conn, int state);
// The bottom half that starts waiting connections; queue it with queue_bottom_half.
void run_connection_queue(void *unused);
void interrupt_all_connections();
void interrupt_background_connections();

// The keep-alive pool.
void drop_all_keepalive_sockets();
// Parks the connection's socket for keep_ms and frees the connection.
void add_keepalive_socket(connection *conn, int keep_ms);
// 0 with conn->socket set to an idle socket of the same server, or -1.
int take_keepalive_socket(connection *conn);

void set_connection_timeout(connection *conn);
int can_retry(connection *conn);
int next_try_is_last(connection *conn);

int get_server_workarounds(const char *host);
void add_server_workarounds(const char *host, int flags);
void clear_server_workarounds(const char *host, int flags);
void free_server_workaround_list();

// New string: url sent through the configured HTTP or FTP proxy, else a copy.
char *proxied_url(const char *url);
void connection_detach_consumed(connection_status *status, std::uint64_t position);
// INFO_QUERY_ITEMS, _TRANSFERRING, _CONNECTING, _KEEPALIVE, _LIST_HEAD (the queue head's
// address); any other query is an internal error.
long scheduler_info(int query);

// 1 while the connection with this id is in the queue: callbacks may free the connection
// that called them.
int connection_exists(int id);
// The best (lowest) priority that any requester of conn has.
int connection_best_priority(connection *conn);

// When set, it serves every URL that parses, in place of the scheme's fetch handler.
// Tests use it to run the scheduler against a protocol of their own.
extern fetch_handler_fn scheduler_fetch_override;
