// HTTP against peers on 127.0.0.1: requests byte for byte at a recording peer, scripted
// replies of every shape, and the parsers of dates and headers.
#include "net/http.h"

#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <memory>

#include <gtest/gtest.h>

#include "core/os_dep.h"
#include "net/cache.h"
#include "net/connect.h"
#include "tests/net/net_harness.h"

using net_harness::load;
using net_harness::loopback_peer;
using net_harness::run_loop_until;

namespace {

struct date_case {
    const char *text;
    std::time_t want;
};

TEST(ParseHttpDate, ThreeFormsInUtc)
{
    // text, seconds since the epoch (0: not a date)
    const date_case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun Nov 16 08:49:37 1994", 784975777},
        {"Thu, 01-Jan-70 00:00:01 GMT", 1},
        {"Tue, 01-Jan-69 00:00:00 GMT", 3124224000},
        {"sun, 06 nov 1994 08:49:37 GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37", 784111777},
        {"Sun, 6 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 8:49:37 GMT", 0},
        {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
        {"Sun,06 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:37GMT", 0},
        {"1994", 0},
        {"", 0},
    };
    for (const date_case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_http_date(c.text), c.want);
    }
}

TEST(HttpHeaders, FindValueSkipsTheStatusLine)
{
    const char *head = "Content-Type: nope\r\ncontent-type:  text/html; charset=\"utf-8\"  \r\n"
                       "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Empty:\r\n\r\n";
    char *value = find_header_value(head, "Content-Type", nullptr);
    EXPECT_STREQ(value, "text/html; charset=\"utf-8\"");
    char *charset = find_header_parameter(value, "charset", 0);
    EXPECT_STREQ(charset, "utf-8");
    mem_free(charset);
    EXPECT_EQ(find_header_parameter(value, "boundary", 0), nullptr);
    EXPECT_EQ(find_header_parameter("text/html", "charset", 0), nullptr);
    mem_free(value);

    const char *position;
    value = find_header_value(head, "set-cookie", &position);
    EXPECT_STREQ(value, "a=1");
    mem_free(value);
    value = find_header_value(position, "Set-Cookie", nullptr);
    EXPECT_STREQ(value, "b=2");
    mem_free(value);
    value = find_header_value(head, "X-Empty", nullptr);
    EXPECT_STREQ(value, "");
    mem_free(value);
    EXPECT_EQ(find_header_value(head, "Content", nullptr), nullptr);

    char *single = find_header_parameter("attachment; filename='a b.txt'; x=1", "filename", 0);
    EXPECT_STREQ(single, "a b.txt");
    mem_free(single);
    char *first = find_header_parameter("name=value; other", "name", 1);
    EXPECT_STREQ(first, "value");
    mem_free(first);
}

struct status_case {
    const char *line;
    int result;
    int code;
    int version;
};

TEST(HttpHeaders, StatusLines)
{
    // line, result, code, version
    const status_case cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", 0, 404, 11},
        {"  http/1.0 200 OK\r\n", 0, 200, 10},
        {"HTTP 302 Found\r\n", 0, 302, 0},
        {"HTTP/1.1 abc\r\n", 0, 200, 11},
        {"HTTP/1.1 099 x\r\n", 0, 200, 11},
        {"HTTP/1.1\r\n", -1, 0, 0},
        {"HTTX/1.1 200 OK\r\n", -1, 0, 0},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.line);
        int code = 0, version = 0;
        EXPECT_EQ(parse_http_status(c.line, &code, &version), c.result);
        if (c.result == 0) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(version, c.version);
        }
    }
}

TEST(HttpRequest, EscapesTheTarget)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    escape_request_url(&text, &length, "a b\\c\t\xe9\x01post");
    EXPECT_STREQ(text, "a%20b/c%09\xe9");
    mem_free(text);
}

// A peer that records each request head (and body of Content-Length) and answers with
// the scripted replies in turn, on one connection or several.
struct scripted_peer {
    std::vector<std::string> replies;
    std::vector<std::string> requests;
    std::mutex mutex;
    size_t next = 0;
    bool close_after_reply = false;
    bool byte_by_byte = false;   // each byte in a segment of its own, with a pause after it
    loopback_peer peer{[this](int fd) { serve(fd); }};

    void serve(int fd)
    {
        for (;;) {
            std::string request = net_harness::read_request(fd);
            if (request.empty()) return;
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(request);
                if (next >= replies.size()) {
                    shutdown(fd, SHUT_RDWR);
                    return;
                }
                reply = replies[next++];
            }
            if (byte_by_byte) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                for (char byte : reply) {
                    net_harness::write_all(fd, std::string(1, byte));
                    usleep(300);
                }
            } else {
                // Sent in two pieces, so that heads arrive split across reads.
                size_t half = reply.size() / 2;
                net_harness::write_all(fd, reply.substr(0, half));
                usleep(2000);
                net_harness::write_all(fd, reply.substr(half));
            }
            if (close_after_reply) {
                shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }
};

class Http : public ::testing::Test {
protected:
    void SetUp() override { async_dns = 0; }
    void TearDown() override
    {
        net_harness::reset_network_state();
        http_referer = 0;
        fake_referer[0] = 0;
        fake_useragent[0] = 0;
        http.extra_header[0] = 0;
        http_bugs = {0, 1, 1, 0, 0, 0, 0, 1};
    }
};

// The Accept-Charset line: every codepage's MIME name in table order.
#define ACCEPT_CHARSET                                                                           \
    "Accept-Charset: us-ascii, ISO-8859-1, ISO-8859-2, ISO-8859-3, ISO-8859-4, ISO-8859-5, "     \
    "ISO-8859-6, ISO-8859-7, ISO-8859-8, ISO-8859-9, ISO-8859-10, ISO-8859-13, ISO-8859-14, "   \
    "ISO-8859-15, ISO-8859-16, windows-1250, windows-1251, windows-1252, windows-1256, "        \
    "windows-1257, cp437, cp737, cp850, cp852, cp866, x-cp866-u, x-mac, x-mac-ce, x-kam-cs, "   \
    "koi8-r, koi8-u, koi8-ru, TCVN-5712, VISCII, utf-8\r\n"

std::string host_of(const loopback_peer &peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

std::string user_agent()
{
    if (!system_name[0]) find_system_name();
    return std::string("User-Agent: Norfa (2.3; ") + system_name + "; dump)\r\n";
}

TEST_F(Http, GoldenRequests)
{
    struct request_case {
        const char *path;
        int referer_mode;
        const char *referer;
        const char *extra;
        const char *headers;   // after Host and User-Agent
    };
    // path, http_referer, referer, http.extra_header, the rest of the request
    const request_case cases[] = {
        {"a b\\c", 0, nullptr, "",
         "Accept: */*\r\nAccept-Encoding: gzip,deflate\r\n" ACCEPT_CHARSET "Accept-Language: en,*;q=0.1\r\n"
         "Connection: keep-alive\r\n\r\n"},
        {"file.tar.gz", 3, "http://user:pw@other/page", "",
         "Referer: http://other/page\r\nAccept: */*\r\n" ACCEPT_CHARSET "Accept-Language: en,*;q=0.1\r\n"
         "Connection: keep-alive\r\n\r\n"},
        {"x", 4, "http://other/page", "Accept: text/html\\X-Test: 1\\Cookie: c=1",
         "Accept: text/html\r\nAccept-Encoding: gzip,deflate\r\n" ACCEPT_CHARSET "Accept-Language: en,*;q=0.1\r\n"
         "Connection: keep-alive\r\nX-Test: 1\r\nCookie: c=1\r\n\r\n"},
        // a piece without a name matches no header: it is appended as written
        {"y", 0, nullptr, ":odd\\X-Test: 2",
         "Accept: */*\r\nAccept-Encoding: gzip,deflate\r\n" ACCEPT_CHARSET "Accept-Language: en,*;q=0.1\r\n"
         "Connection: keep-alive\r\n:odd\r\nX-Test: 2\r\n\r\n"},
    };
    for (const request_case &rc : cases) {
        SCOPED_TRACE(rc.path);
        scripted_peer peer;
        peer.replies = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
        http_referer = rc.referer_mode;
        copy_bounded(http.extra_header, rc.extra, sizeof http.extra_header);
        load l;
        std::string url = peer.peer.url(rc.path);
        start_url_load(url.c_str(), rc.referer, &l.status, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_OK);
        std::string escaped = std::string(rc.path) == "a b\\c" ? "a%20b/c" : rc.path;
        std::lock_guard<std::mutex> lock(peer.mutex);
        ASSERT_EQ(peer.requests.size(), 1u);
        EXPECT_EQ(peer.requests[0], "GET /" + escaped + " HTTP/1.1\r\nHost: " + host_of(peer.peer) +
                                        "\r\n" + user_agent() + rc.headers);
    }
}

TEST_F(Http, PostBodyAndProxyForm)
{
    scripted_peer peer;
    peer.replies = {"HTTP/1.0 200 OK\r\n\r\nposted"};
    peer.close_after_reply = true;
    load l;
    std::string url = peer.peer.url("form") + "\1" + "application/x-www-form-urlencoded\n4142";
    l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    {
        std::lock_guard<std::mutex> lock(peer.mutex);
        ASSERT_EQ(peer.requests.size(), 1u);
        EXPECT_EQ(peer.requests[0], "POST /form HTTP/1.1\r\nHost: " + host_of(peer.peer) + "\r\n" +
                                        user_agent() +
                                        "Accept: */*\r\nAccept-Encoding: gzip,deflate\r\n" ACCEPT_CHARSET
                                        "Accept-Language: en,*;q=0.1\r\nConnection: keep-alive\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: 2\r\n\r\nAB");
    }
    ASSERT_NE(l.status.cache, nullptr);
    EXPECT_EQ(l.status.cache->expires, 1);

    scripted_peer proxy;
    proxy.replies = {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"};
    copy_bounded(http_proxy, host_of(proxy.peer).c_str(), sizeof http_proxy);
    load through;
    through.start("http://joe:secret@far.example:8080/p?q", PRIORITY_DOCUMENT, CACHE_MODE_FORCE_RELOAD);
    run_loop_until([&] { return through.ended; });
    EXPECT_EQ(through.status.state, CS_OK);
    std::lock_guard<std::mutex> lock(proxy.mutex);
    ASSERT_EQ(proxy.requests.size(), 1u);
    EXPECT_EQ(proxy.requests[0], "GET http://far.example:8080/p?q HTTP/1.1\r\nHost: far.example:8080\r\n" +
                                     user_agent() +
                                     "Accept: */*\r\nAccept-Encoding: gzip,deflate\r\n" ACCEPT_CHARSET
                                     "Accept-Language: en,*;q=0.1\r\nProxy-Connection: keep-alive\r\n"
                                     "Pragma: no-cache\r\nCache-Control: no-cache\r\n"
                                     "Authorization: Basic am9lOnNlY3JldA==\r\n\r\n");
    // The document is cached under its own URL.
    cache_entry *entry;
    EXPECT_EQ(cache_lookup_url("http://joe:secret@far.example:8080/p?q", &entry), 0);
}

// The request line of one load: of the path at a fresh peer, or of url through that peer
// as the HTTP proxy.
std::string request_line_for(const std::string &path_or_url, bool through_proxy)
{
    scripted_peer peer;
    peer.replies = {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"};
    copy_bounded(http_proxy, through_proxy ? host_of(peer.peer).c_str() : "", sizeof http_proxy);
    load l;
    l.start(through_proxy ? path_or_url : peer.peer.url(path_or_url), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    std::lock_guard<std::mutex> lock(peer.mutex);
    return peer.requests.empty() ? "" : peer.requests[0].substr(0, peer.requests[0].find("\r\n"));
}

TEST_F(Http, FragmentIsNeverSent)
{
    EXPECT_EQ(request_line_for("p?q=1#frag", false), "GET /p?q=1 HTTP/1.1");
    EXPECT_EQ(request_line_for("http://far.example/p?q=1#frag", true), "GET http://far.example/p?q=1 HTTP/1.1");
}

TEST_F(Http, UnsafeTargetIsABadUrl)
{
    // Through a proxy, so that the request is built for a host that never resolves.
    for (const char *url : {"http://far\x7fhost/x", "http://us er@far/x", "http://u:p\tw@far/x"}) {
        SCOPED_TRACE(url);
        scripted_peer proxy;
        proxy.replies = {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"};
        copy_bounded(http_proxy, host_of(proxy.peer).c_str(), sizeof http_proxy);
        load l;
        l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_BAD_URL);
        std::lock_guard<std::mutex> lock(proxy.mutex);
        EXPECT_TRUE(proxy.requests.empty());
    }
}

struct reply_case {
    const char *name;
    std::vector<std::string> replies;
    int state;
    const char *body;       // the cached data, or NULL for no entry check
    int http_code;
};

std::string cached_data(cache_entry *entry)
{
    std::string data;
    for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments))
        data.append(reinterpret_cast<char *>(f->data), f->length);
    return data;
}

// Loads each case from a peer that sends its replies and closes.
template <size_t count> void run_reply_cases(const reply_case (&cases)[count], bool byte_by_byte)
{
    for (const reply_case &rc : cases) {
        SCOPED_TRACE(rc.name);
        scripted_peer peer;
        peer.replies = rc.replies;
        peer.close_after_reply = true;
        peer.byte_by_byte = byte_by_byte;
        load l;
        std::string url = peer.peer.url(rc.name);
        for (char &ch : url)
            if (ch == ' ') ch = '_';
        l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, rc.state);
        if (!rc.body) continue;
        ASSERT_NE(l.status.cache, nullptr);
        EXPECT_EQ(cached_data(l.status.cache), rc.body);
        EXPECT_EQ(l.status.cache->http_code, rc.http_code);
        EXPECT_EQ(l.status.cache->incomplete, 0);
    }
}

TEST_F(Http, ScriptedReplies)
{
    const reply_case cases[] = {
        {"http09", {"<html>plain</html>"}, CS_OK, "<html>plain</html>", 200},
        {"length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, CS_OK, "hello", 200},
        {"bare newlines", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nhi"}, CS_OK, "hi", 200},
        {"until close", {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody"}, CS_OK, "body", 200},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n"
                     "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n"},
         CS_OK, "hello world", 200},
        {"continue", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         CS_OK, "ok", 200},
        {"not found", {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"}, CS_OK, "nope", 404},
        {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, CS_NO_CONTENT, nullptr, 0},
        {"switching", {"HTTP/1.1 101 Switching\r\n\r\n"}, CS_BAD_HTTP_RESPONSE, nullptr, 0},
        {"other 1xx", {"HTTP/1.1 102 Processing\r\n\r\n"}, CS_BAD_HTTP_RESPONSE, nullptr, 0},
        {"lone cr", {"HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n"}, CS_BAD_HTTP_RESPONSE, nullptr, 0},
        {"bad chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
         CS_BAD_HTTP_RESPONSE, nullptr, 0},
        {"chunk without end", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX"},
         CS_BAD_HTTP_RESPONSE, nullptr, 0},
        {"two lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello"},
         CS_BAD_HTTP_RESPONSE, nullptr, 0},
        {"one length twice", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello"},
         CS_OK, "hello", 200},
    };
    run_reply_cases(cases, false);
}

TEST_F(Http, RepliesArrivingByteByByte)
{
    // Each byte in a read of its own (near enough): the searches for the ends of the
    // head and of chunk and trailer lines go on where the last read left them.
    const reply_case cases[] = {
        {"crlf head", {"HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\nhi"}, CS_OK, "hi", 200},
        {"lf head", {"HTTP/1.1 201 Made\nX-A: 1\nContent-Length: 2\n\nhi"}, CS_OK, "hi", 201},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "3;x=y\r\nabc\r\n2\nde\n0\r\nT-One: 1\r\nT-Two: 2\n\r\n"},
         CS_OK, "abcde", 200},
        {"lone cr", {"HTTP/1.1 200 OK\r\nX-A: 1\r\r\n\r\n"}, CS_BAD_HTTP_RESPONSE, nullptr, 0},
        {"cr in chunk line", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\rx\n"},
         CS_BAD_HTTP_RESPONSE, nullptr, 0},
    };
    run_reply_cases(cases, true);
}

TEST_F(Http, CloseBeforeTheAnnouncedLengthIsAReadingError)
{
    retries = 1;
    // Read until the close (HTTP/1.0) or up to the length (HTTP/1.1 closing): both must
    // bring all the bytes that Content-Length announced.
    for (const char *version : {"HTTP/1.0", "HTTP/1.1"}) {
        SCOPED_TRACE(version);
        std::string reply = std::string(version) + " 200 OK\r\nConnection: close\r\nContent-Length: 100\r\n\r\n" +
                            std::string(50, 'h');
        scripted_peer peer;
        peer.replies = {reply};
        peer.close_after_reply = true;
        load l;
        l.start(peer.peer.url("cut"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_ERROR_READING);
        cache_entry *entry;
        ASSERT_EQ(cache_lookup_url(peer.peer.url("cut").c_str(), &entry), 0);
        EXPECT_EQ(entry->incomplete, 1);
        EXPECT_EQ(cached_data(entry), std::string(50, 'h'));
    }
}

TEST_F(Http, ExpiresThatIsNoDateHasExpired)
{
    struct expires_case {
        const char *value;
        int requests;   // made by two loads in the fresh mode
    };
    http_bugs.aggressive_cache = 0;
    // Expires value, requests
    const expires_case cases[] = {
        {"0", 2},
        {"-1", 2},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 2},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 2},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 1},
    };
    for (const expires_case &ec : cases) {
        SCOPED_TRACE(ec.value);
        std::string reply = std::string("HTTP/1.1 200 OK\r\nExpires: ") + ec.value + "\r\nContent-Length: 2\r\n\r\nok";
        scripted_peer peer;
        peer.replies = {reply, reply};
        // A path of its own: a peer that gets an earlier case's port must not find that
        // case's entry (an expired Expires sticks to its entry).
        std::string url = peer.peer.url("doc" + std::to_string(&ec - cases));
        for (int i = 0; i < 2; i++) {
            load l;
            l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_FRESH);
            run_loop_until([&] { return l.ended; });
            EXPECT_EQ(l.status.state, CS_OK);
        }
        std::lock_guard<std::mutex> lock(peer.mutex);
        EXPECT_EQ(int(peer.requests.size()), ec.requests);
        drop_all_keepalive_sockets();
    }
}

TEST_F(Http, SocketsAreParkedUnlessTheServerCloses)
{
    struct park_case {
        const char *reply;
        int parked;
    };
    // reply, idle sockets afterwards
    const park_case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 0},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", 1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 0},
        {"HTTP/1.1 204 No Content\r\n\r\n", 1},
        {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", 1},
    };
    for (const park_case &pc : cases) {
        SCOPED_TRACE(pc.reply);
        scripted_peer peer;
        peer.replies = {pc.reply};
        peer.close_after_reply = !pc.parked;
        load l;
        l.start(peer.peer.url(), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_TRUE(l.status.state == CS_OK || l.status.state == CS_NO_CONTENT);
        EXPECT_EQ(scheduler_info(INFO_QUERY_KEEPALIVE), pc.parked);
        drop_all_keepalive_sockets();
    }
}

TEST_F(Http, RevalidationKeepsTheEntryOn304)
{
    scripted_peer peer;
    peer.replies = {"HTTP/1.1 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                    "Cache-Control: max-age=0, must-revalidate\r\nContent-Length: 3\r\n\r\nold",
                    "HTTP/1.1 304 Not Modified\r\n\r\n"};
    std::string url = peer.peer.url("doc");
    load first;
    first.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return first.ended; });
    ASSERT_EQ(first.status.state, CS_OK);
    EXPECT_EQ(first.status.cache->expires, 1);
    EXPECT_STREQ(first.status.cache->last_modified, "Sun, 06 Nov 1994 08:49:37 GMT");

    load second;
    second.start(url, PRIORITY_DOCUMENT, CACHE_MODE_REVALIDATE);
    run_loop_until([&] { return second.ended; });
    EXPECT_EQ(second.status.state, CS_OK);
    EXPECT_EQ(cached_data(second.status.cache), "old");
    std::lock_guard<std::mutex> lock(peer.mutex);
    ASSERT_EQ(peer.requests.size(), 2u);
    EXPECT_NE(peer.requests[1].find("If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos);
    EXPECT_EQ(peer.peer.accepts(), 1);   // the second request reused the socket
}

TEST_F(Http, ResumesWithARange)
{
    struct resume_case {
        const char *reply;
        const char *data;
    };
    // the reply to "Range: bytes=4-" with 0123 cached, the data afterwards
    const resume_case cases[] = {
        {"HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\n\r\n456789", "0123456789"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 2-5/6\r\nContent-Length: 4\r\n\r\n2345",
         "012345"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", "abcdef"},
    };
    for (const resume_case &rc : cases) {
        SCOPED_TRACE(rc.reply);
        scripted_peer peer;
        peer.replies = {rc.reply};
        std::string url = peer.peer.url("resumed");
        cache_entry *entry;
        find_or_create_cache_entry(url.c_str(), &entry);
        store_cache_fragment(entry, 0, reinterpret_cast<const unsigned char *>("0123"), 4);
        load l;
        l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_FRESH);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_OK);
        EXPECT_EQ(cached_data(entry), rc.data);
        std::lock_guard<std::mutex> lock(peer.mutex);
        ASSERT_EQ(peer.requests.size(), 1u);
        EXPECT_NE(peer.requests[0].find("Range: bytes=4-\r\n"), std::string::npos);
    }
}

TEST_F(Http, ServerErrorsRetriedWhenAsked)
{
    http_bugs.retry_internal_errors = 1;
    scripted_peer peer;
    peer.replies = {"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy",
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    load l;
    l.start(peer.peer.url(), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(l.status.prev_error, CS_MUST_RESTART);
    EXPECT_EQ(cached_data(l.status.cache), "ok");

    // Without the option a 503 is a document like any other.
    http_bugs.retry_internal_errors = 0;
    scripted_peer plain;
    plain.replies = {"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"};
    load shown;
    shown.start(plain.peer.url(), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return shown.ended; });
    EXPECT_EQ(shown.status.state, CS_OK);
    EXPECT_EQ(shown.status.cache->http_code, 503);
}

TEST_F(Http, PrematureCloseOnTheLastTryLearnsAWorkaround)
{
    retries = 1;
    loopback_peer peer([](int fd) {
        net_harness::read_until(fd, "\r\n\r\n");
        net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-");
        shutdown(fd, SHUT_RDWR);
    });
    load l;
    l.start(peer.url(), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_ERROR_READING);
    EXPECT_EQ(get_server_workarounds("127.0.0.1"), WORKAROUND_NO_COMPRESSION);
}

TEST_F(Http, EndlessHeadOrChunkLineIsABadReply)
{
    // A reply that never ends its head (or a chunk-size line) must not grow the read
    // buffer until memory runs out: past a generous bound it is a bad reply.
    static const std::string filler(2 << 20, 'a');
    const std::string starts[] = {
        "HTTP/1.1 200 OK\r\nX-Filler: ",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;",
    };
    for (const std::string &start : starts) {
        SCOPED_TRACE(start);
        static std::string reply;
        reply = start + filler;
        loopback_peer peer([](int fd) {
            net_harness::read_until(fd, "\r\n\r\n");
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            net_harness::read_until(fd, "never");   // held open until the client gives up
        });
        load l;
        l.start(peer.url(), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_BAD_HTTP_RESPONSE);
    }
}

TEST_F(Http, ChangedLastModifiedRestartsTheResume)
{
    scripted_peer peer;
    peer.replies = {"HTTP/1.1 206 Partial Content\r\nLast-Modified: new\r\nContent-Length: 2\r\n\r\n45",
                    "HTTP/1.1 200 OK\r\nLast-Modified: new\r\nContent-Length: 5\r\n\r\nfresh"};
    std::string url = peer.peer.url("changing");
    cache_entry *entry;
    find_or_create_cache_entry(url.c_str(), &entry);
    store_cache_fragment(entry, 0, reinterpret_cast<const unsigned char *>("0123"), 4);
    entry->last_modified = dup_string("old");
    load l;
    l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_FRESH);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(l.status.prev_error, CS_DATA_MODIFIED);
    EXPECT_EQ(cached_data(entry), "fresh");
}

TEST_F(Http, RedirectCarriesCredentialsOnlyToTheSameServer)
{
    scripted_peer peer;
    std::string port = std::to_string(peer.peer.port());
    peer.replies = {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + port + "/next\r\nContent-Length: 0\r\n\r\n",
                    "HTTP/1.1 301 Moved\r\nLocation: http://elsewhere/x\r\nContent-Length: 0\r\n\r\n"};
    load same;
    same.start("http://joe:pw@127.0.0.1:" + port + "/a", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return same.ended; });
    ASSERT_NE(same.status.cache, nullptr);
    EXPECT_STREQ(same.status.cache->redirect, ("http://joe:pw@127.0.0.1:" + port + "/next").c_str());
    EXPECT_EQ(same.status.cache->expires, 1);
    load other;
    other.start("http://joe:pw@127.0.0.1:" + port + "/b", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return other.ended; });
    ASSERT_NE(other.status.cache, nullptr);
    EXPECT_STREQ(other.status.cache->redirect, "http://elsewhere/x");
}

TEST_F(Http, CloseWithoutReplyTogglesTheCharsetWorkaround)
{
    retries = 2;
    scripted_peer peer;   // no replies: every request is answered by a close
    load l;
    l.start(peer.peer.url(), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_ERROR_READING);
    // The first close added the flag without counting a try, the second (again a first
    // try) took it back; then the counted tries ran out.
    EXPECT_EQ(peer.peer.accepts(), 3);
    EXPECT_EQ(get_server_workarounds("127.0.0.1"), 0);
}

TEST_F(Http, BlacklistedServerIsRetriedAsHttp10)
{
    scripted_peer peer;
    peer.replies = {"HTTP/1.1 200 OK\r\nServer: Purveyor\r\nContent-Length: 2\r\n\r\nv1",
                    "HTTP/1.0 200 OK\r\nServer: Purveyor\r\nContent-Length: 2\r\n\r\nv0"};
    peer.close_after_reply = true;
    load l;
    l.start(peer.peer.url(), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(l.status.prev_error, CS_MUST_RESTART);
    EXPECT_EQ(cached_data(l.status.cache), "v0");
    std::lock_guard<std::mutex> lock(peer.mutex);
    ASSERT_EQ(peer.requests.size(), 2u);
    EXPECT_NE(peer.requests[1].find(" HTTP/1.0\r\n"), std::string::npos);
    EXPECT_EQ(peer.requests[1].find("Connection:"), std::string::npos);
}

}  // namespace

namespace {

using net_harness::scratch_directory;
using net_harness::server_process;

TEST_F(Http, NginxServesTwoRequestsOnOneConnection)
{
    scratch_directory dir;
    int port = net_harness::closed_port();
    mkdir((dir.path + "/www").c_str(), 0755);
    dir.write("www/a.html", "first document\n");
    dir.write("www/b.html", "second document\n");
    const std::string d = dir.path;
    dir.write("nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n"
              "error_log " + d + "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
              "  log_format conn '$connection $connection_requests \"$request\"';\n"
              "  access_log " + d + "/access.log conn;\n"
              "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
              "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n"
              "  scgi_temp_path " + d + "/scgi;\n"
              "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + d + "/www; }\n}\n");
    server_process nginx;
    if (!nginx.start({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, port))
        GTEST_FAIL() << "nginx could not start: " << dir.read("error.log");

    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    load first;
    first.start(base + "a.html", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return first.ended; });
    load second;
    second.start(base + "b.html", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return second.ended; });
    ASSERT_EQ(first.status.state, CS_OK);
    ASSERT_EQ(second.status.state, CS_OK);
    EXPECT_EQ(cached_data(first.status.cache), "first document\n");
    EXPECT_EQ(cached_data(second.status.cache), "second document\n");
    EXPECT_EQ(first.status.cache->http_code, 200);

    // The access log names the connection and its request count.
    std::string log;
    for (int i = 0; i < 2000 && std::count(log.begin(), log.end(), '\n') < 2; i++, usleep(10000))
        log = dir.read("access.log");
    std::istringstream lines(log);
    std::string connection_a, count_a, connection_b, count_b, rest;
    lines >> connection_a >> count_a;
    std::getline(lines, rest);
    lines >> connection_b >> count_b;
    EXPECT_EQ(connection_a, connection_b) << log;
    EXPECT_EQ(count_a, "1");
    EXPECT_EQ(count_b, "2");
}

TEST_F(Http, LighttpdIsRetriedAsHttp10)
{
    scratch_directory dir;
    int port = net_harness::closed_port();
    mkdir((dir.path + "/www").c_str(), 0755);
    dir.write("www/index.html", "<p>lighttpd</p>\n");
    const std::string d = dir.path;
    dir.write("lighttpd.conf",
              "server.document-root = \"" + d + "/www\"\nserver.bind = \"127.0.0.1\"\n"
              "server.port = " + std::to_string(port) + "\nserver.errorlog = \"" + d + "/error.log\"\n"
              "server.modules = (\"mod_accesslog\")\naccesslog.filename = \"" + d + "/access.log\"\n"
              "accesslog.format = \"%r\"\n");
    auto lighttpd = std::make_unique<server_process>();
    if (!lighttpd->start({"/usr/sbin/lighttpd", "-D", "-f", d + "/lighttpd.conf"}, port))
        GTEST_FAIL() << "lighttpd could not start: " << dir.read("error.log");

    load l;
    l.start("http://127.0.0.1:" + std::to_string(port) + "/index.html", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    ASSERT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(l.status.prev_error, CS_MUST_RESTART);
    EXPECT_EQ(cached_data(l.status.cache), "<p>lighttpd</p>\n");
    EXPECT_EQ(get_server_workarounds("127.0.0.1") & WORKAROUND_HTTP10, WORKAROUND_HTTP10);
    lighttpd.reset();   // lighttpd writes its access log out when it stops
    std::string log = dir.read("access.log");
    EXPECT_EQ(log, "GET /index.html HTTP/1.1\nGET /index.html HTTP/1.0\n");
}

}  // namespace
