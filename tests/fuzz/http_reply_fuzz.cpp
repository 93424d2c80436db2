// Fuzzes what the HTTP reader makes of a server's bytes: the status line, the reply
// head with its headers (cookies, length, redirects, caching), plain, read-until-close
// and chunked bodies, and the Cookie line of the request that follows.
//
// The input is a flag byte, a split byte and the bytes the server sends. The real
// request path runs over a socket pair, the fuzzer standing in for the server and
// calling the descriptor handlers itself. Each input is served twice: in one read, and
// in reads of the lengths the split byte draws. Besides what the sanitizers catch, both
// runs must end alike (state, cache entry, Cookie line): how a reply is cut into reads
// never changes what it means. A load that ends well leaves a complete entry without
// holes, and every request sent must be a well-formed head.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/cookies.h"
#include "net/http.h"
#include "net/sched.h"
#include "tests/net/cache_invariants.h"

namespace {

// flag bits of the first input byte
constexpr int FLAG_HTTP10 = 1;            // requests go as HTTP/1.0
constexpr int FLAG_BLACKLIST = 2;         // the Server header teaches workarounds
constexpr int FLAG_RETRY_ERRORS = 4;      // 500, 502, 503, 504 are retried
constexpr int FLAG_POST = 8;              // the request carries a form
constexpr int FLAG_RESUME = 16;           // an interrupted load left the first bytes
constexpr int FLAG_PROXY = 32;            // requests go through an HTTP proxy

const char URL[] = "http://fuzz.example/dir/page";
const char POST_URL[] = "http://fuzz.example/form\001application/x-www-form-urlencoded\n613d31";

[[noreturn]] void broken(const std::string &what)
{
    fprintf(stderr, "broken: %s\n", what.c_str());
    abort();
}

// The socket pair of the latest launch: the program's end and the server's.
struct server_side {
    int program_socket = -1;
    int server_socket = -1;
    int launches = 0;
    std::string request;          // what the latest launch sent
} server;

void close_server_socket()
{
    if (server.server_socket >= 0) close(server.server_socket);
    server.server_socket = -1;
}

// The fetch handler: every launch talks to the fuzzer. Only the first one gets the
// input; a retry finds the server gone.
void fuzz_fetch(connection *c)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair)) broken("socketpair");
    close_server_socket();
    c->socket = pair[0];
    server.program_socket = pair[0];
    server.server_socket = pair[1];
    server.request.clear();
    if (server.launches++) shutdown(pair[1], SHUT_WR);
    send_http_request(c);
}

void check_request(const std::string &request)
{
    size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return;   // not all sent yet
    for (size_t i = 0; i < end + 2; i++) {
        unsigned char byte = static_cast<unsigned char>(request[i]);
        bool line_end = byte == '\r' && request[i + 1] == '\n';
        if (line_end) {
            i++;
            continue;
        }
        if (byte < 32 && byte != '\t') broken("control byte in the request head: " + request.substr(0, end));
    }
}

void drain_request()
{
    if (server.server_socket < 0) return;
    char bytes[4096];
    ssize_t n;
    while ((n = read(server.server_socket, bytes, sizeof bytes)) > 0) server.request.append(bytes, size_t(n));
    check_request(server.request);
}

// Runs the handlers of the program's socket while it is ready, as the event loop would.
void pump()
{
    for (int round = 0; round < 100000; round++) {
        drain_request();
        int fd = server.program_socket;
        auto write_handler = reinterpret_cast<handler_fn>(get_handler(fd, H_WRITE));
        auto read_handler = reinterpret_cast<handler_fn>(get_handler(fd, H_READ));
        void *data = get_handler(fd, H_DATA);
        if (write_handler && can_write_now(fd))
            write_handler(data);
        else if (read_handler && can_read_now(fd))
            read_handler(data);
        else
            return;
        run_bottom_halves();
    }
    broken("the handlers never stop");
}

void send_to_program(const unsigned char *bytes, size_t length)
{
    while (length) {
        ssize_t n = write(server.server_socket, bytes, length);
        if (n <= 0) broken("the socket pair is full");
        bytes += n;
        length -= size_t(n);
    }
}

// Read lengths drawn from the split byte: its low bits pick the longest, the rest seed
// the draw. 0 cuts every byte apart.
class read_splits {
public:
    explicit read_splits(unsigned char split) : longest_(longest_of[split & 7]), draw_(split >> 3) {}
    size_t next()
    {
        draw_ = draw_ * 1103515245u + 12345u;
        return 1 + (draw_ >> 8) % longest_;
    }

private:
    static constexpr unsigned longest_of[8] = {1, 2, 3, 5, 8, 17, 64, 1024};
    unsigned longest_;
    unsigned draw_;
};

struct outcome {
    int state = 0;
    bool stored = false;
    int http_code = 0;
    int incomplete = 0;
    bool holes = false;           // the fragments leave bytes out
    std::string head, data, redirect;
    std::string cookie_line;

    bool operator==(const outcome &) const = default;
    std::string describe() const
    {
        return "state " + std::to_string(state) + ", code " + std::to_string(http_code) + ", incomplete " +
               std::to_string(incomplete) + ", " + std::to_string(data.size()) + " bytes" +
               (holes ? " with holes" : "") + ", redirect '" + redirect + "', cookie '" + cookie_line + "'";
    }
};

void record_entry(outcome *o, const char *url)
{
    cache_entry *entry;
    if (cache_lookup_url(url, &entry)) return;
    o->stored = true;
    o->http_code = entry->http_code;
    o->incomplete = entry->incomplete;
    if (entry->head) o->head = entry->head;
    if (entry->redirect) o->redirect = entry->redirect;
    for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments)) {
        if (f->offset != o->data.size()) o->holes = true;
        o->data.append(reinterpret_cast<const char *>(f->data), size_t(f->length));
    }
}

// The Cookie line of the next request to the site, which the fuzzer reads and drops.
std::string next_cookie_line()
{
    connection_status status = {};
    server.launches = 0;
    start_url_load(URL, nullptr, &status, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_bottom_halves();
    pump();
    std::string request = server.request;
    if (status.connection) change_connection(&status, nullptr, PRIORITY_DROPPED);
    interrupt_all_connections();
    run_bottom_halves();
    size_t at = request.find("\r\nCookie: ");
    if (at == std::string::npos) return "";
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

void reset_state()
{
    interrupt_all_connections();
    run_bottom_halves();
    drop_all_keepalive_sockets();
    free_server_workaround_list();
    shrink_caches(SHRINK_ALL);
    cache_shrinker(SHRINK_ALL);
    cookie_store_free();
    close_server_socket();
    server = {};
}

// The entry an interrupted load leaves: a head with a Last-Modified date and the first
// bytes of the document, so that the next load asks for the rest.
void leave_partial_entry(const char *url)
{
    cache_entry *entry;
    find_or_create_cache_entry(url, &entry);
    entry->http_code = 200;
    entry->head = dup_string("HTTP/1.1 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
    entry->last_modified = dup_string("Sun, 06 Nov 1994 08:49:37 GMT");
    store_cache_fragment(entry, 0, reinterpret_cast<const unsigned char *>("0123456789"), 10);
}

outcome serve(int flags, const unsigned char *reply, size_t length, const unsigned char *split)
{
    reset_state();
    http_bugs.http10 = (flags & FLAG_HTTP10) != 0;
    http_bugs.allow_blacklist = (flags & FLAG_BLACKLIST) != 0;
    http_bugs.retry_internal_errors = (flags & FLAG_RETRY_ERRORS) != 0;
    copy_bounded(http_proxy, flags & FLAG_PROXY ? "127.0.0.1:3128" : "", sizeof http_proxy);
    const char *url = flags & FLAG_POST ? POST_URL : URL;
    if (flags & FLAG_RESUME) leave_partial_entry(url);

    connection_status status = {};
    int cache_mode = flags & FLAG_RESUME ? CACHE_MODE_FRESH : CACHE_MODE_RELOAD;
    start_url_load(url, nullptr, &status, PRIORITY_DOCUMENT, cache_mode);
    run_bottom_halves();
    pump();
    read_splits splits(split ? *split : 0);
    for (size_t sent = 0; sent < length && status.connection && server.launches == 1;) {
        size_t piece = split ? std::min(splits.next(), length - sent) : length;
        send_to_program(reply + sent, piece);
        sent += piece;
        pump();
    }
    if (status.connection) {
        shutdown(server.server_socket, SHUT_WR);
        pump();
    }
    if (status.connection) broken("the load did not end when the server closed");

    outcome o;
    o.state = status.state;
    record_entry(&o, url);
    // A load that ended well leaves a whole document.
    if (o.state == CS_OK && o.stored && (o.incomplete || o.holes))
        broken("a load that ended well left a broken entry: " + o.describe());
    std::string inconsistent = cache_inconsistency();
    if (!inconsistent.empty()) broken(inconsistent);
    o.cookie_line = next_cookie_line();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cache_startup();
    scheduler_fetch_override = fuzz_fetch;
    async_dns = 0;
    retries = 3;   // two retries, each of which finds the server gone
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    int flags = data[0];
    const unsigned char *split = data + 1;
    const unsigned char *reply = data + 2;
    size_t length = size - 2;
    outcome whole = serve(flags, reply, length, nullptr);
    outcome pieces = serve(flags, reply, length, split);
    if (!(whole == pieces))
        broken("one read: " + whole.describe() + "; split reads: " + pieces.describe());
    reset_state();
    http_proxy[0] = 0;
    return 0;
}
