// HTTPS against real TLS servers on 127.0.0.1: openssl s_server with certificates that a
// test CA made at run time (trusted through SSL_CERT_FILE), refused certificates, a
// handshake that fails once, and a server that closes without close_notify.
#include "net/ssl.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/cache.h"
#include "tests/net/net_harness.h"
#include "tests/support/test_certificates.h"

using net_harness::load;
using net_harness::loopback_peer;
using net_harness::run_loop_until;

namespace {

// Made once per test program.
test_certificates *certificates;

// A TCP relay to another port that counts connections; with drop_first it closes the
// first one after the client's first bytes, so that its handshake fails; with socks it
// first takes a SOCKS 4a request, records it and grants it.
struct relay {
    int upstream;
    bool drop_first = false;
    bool socks = false;
    std::mutex mutex;
    // Counts only while drop_first is set, since the && in serve skips the increment otherwise;
    // the tests read the number of connections from peer.accepts().
    int served = 0;
    std::string socks_request;
    // Declared last, so that the mutex, the flags and the string that serve uses exist before
    // connections can come in, and peer is destroyed before them.
    loopback_peer peer{[this](int fd) { serve(fd); }};

    explicit relay(int upstream_port, bool drop = false) : upstream(upstream_port), drop_first(drop) {}

    void serve(int fd)
    {
        bool drop;
        {
            std::lock_guard<std::mutex> lock(mutex);
            drop = drop_first && served++ == 0;
        }
        if (drop) {
            char hello[512];
            // Waiting for the client's first bytes makes sure that its handshake has begun when
            // the connection ends; the bytes themselves are not used.
            ssize_t got = read(fd, hello, sizeof hello);
            (void)got;
            shutdown(fd, SHUT_RDWR);
            return;
        }
        // Must come before the connect and the pump: the TLS server would take the bytes of the
        // proxy request for a broken handshake.
        if (socks && !take_socks_request(fd)) return;
        int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(upstream));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(out, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) pump(fd, out);
        close(out);
        shutdown(fd, SHUT_RDWR);
    }

    // Version, command, port, address, user id, NUL, host, NUL; then the grant.
    bool take_socks_request(int fd)
    {
        std::string request;
        char byte;
        while (request.size() < 8 || std::count(request.begin() + 8, request.end(), '\0') < 2) {
            // One byte at a time, because a larger read could swallow the start of the client's
            // TLS handshake, which pump has to pass on.
            if (read(fd, &byte, 1) != 1) return false;
            request.push_back(byte);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            socks_request = request;
        }
        net_harness::write_all(fd, std::string("\0\x5a\0\0\0\0\0\0", 8));
        return true;
    }

    static void pump(int a, int b)
    {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[16384];
        for (;;) {
            if (poll(fds, 2, 5000) <= 0) return;
            for (int i = 0; i < 2; i++) {
                // Hang-ups and errors are read too: the read then returns 0 or -1 and ends the
                // loop, whereas skipping them would make poll return at once again and again.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) return;
                net_harness::write_all(fds[1 - i].fd, std::string(buffer, size_t(got)));
            }
        }
    }
};

// A TLS server of the test's own: it answers each request with reply and then closes
// the socket without sending close_notify.
struct abrupt_server {
    std::string reply;
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    loopback_peer peer{[this](int fd) { serve(fd); }};

    explicit abrupt_server(std::string text) : reply(std::move(text))
    {
        SSL_CTX_use_certificate_file(context, certificates->path("good.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, certificates->path("server.key").c_str(), SSL_FILETYPE_PEM);
    }
    ~abrupt_server() { SSL_CTX_free(context); }

    void serve(int fd)
    {
        SSL *ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, size_t(got));
            }
            SSL_write(ssl, reply.data(), int(reply.size()));
        }
        // SSL_free sends nothing by itself; without an SSL_shutdown before it the client sees a
        // bare end of stream. The descriptor stays open, as SSL_set_fd does not hand over its
        // ownership, so it can still be shut down below.
        SSL_free(ssl);
        shutdown(fd, SHUT_RDWR);
    }
};

// Joins the fragments in list order. A null entry and an entry without fragments both give an
// empty string, so a test that must tell them apart checks the pointer first.
std::string cached_data(const cache_entry *entry)
{
    std::string data;
    if (!entry) return data;
    for (cache_fragment *f : list_elements<cache_fragment>(const_cast<cache_entry *>(entry)->fragments))
        data.append(reinterpret_cast<char *>(f->data), f->length);
    return data;
}

std::string https_url(const std::string &host, int port, const std::string &path)
{
    return "https://" + host + ":" + std::to_string(port) + "/" + path;
}

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificates = new test_certificates;
        // Set before the first load, so that the client finds the test CA when it builds its
        // context; the 1 replaces a value already in the environment.
        setenv("SSL_CERT_FILE", certificates->path("ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete certificates;
        certificates = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, though TearDown still
        // runs.
        if (!certificates->made) GTEST_FAIL() << "openssl could not make the test certificates";
        async_dns = 0;
        certificates->dir.write("page.html", "<p>over TLS</p>\n");
    }
    void TearDown() override
    {
        net_harness::reset_network_state();
        free_ssl_context();
    }
};

TEST_F(Https, TrustedCertificateServesThePage)
{
    tls_server server;
    ASSERT_TRUE(server.start(*certificates, "good.pem"));
    for (const char *host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        load l;
        l.start(https_url(host, server.port, "page.html"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        ASSERT_EQ(l.status.state, CS_OK);
        ASSERT_NE(l.status.cache, nullptr);
        EXPECT_EQ(l.status.cache->http_code, 200);
        EXPECT_EQ(cached_data(l.status.cache), "<p>over TLS</p>\n");
        ASSERT_NE(l.status.cache->ssl_info, nullptr);
        EXPECT_THAT(l.status.cache->ssl_info, ::testing::MatchesRegex("[0-9]+-bit TLSv1\\.[23] [A-Z0-9_-]+"));
        // "SSL negotiation" shows only while the handshake waits: on loopback the server
        // may answer before the first SSL_connect returns, and then it never waits.
        auto negotiating = std::find(l.states.begin(), l.states.end(), CS_SSL_NEGOTIATION);
        if (negotiating != l.states.end()) {
            EXPECT_LT(negotiating - l.states.begin(),
                      std::find(l.states.begin(), l.states.end(), CS_REQUEST_SENT) - l.states.begin());
        }
    }
    // Many records, more than one read buffer step.
    std::string big;
    // Numbered lines make a lost, repeated or swapped piece show up in the comparison. A TLS
    // record carries at most 16384 bytes of data, so 300000 bytes need at least 19 records.
    for (int i = 0; big.size() < 300000; i++) big += "line " + std::to_string(i) + "\n";
    certificates->dir.write("big.html", big);
    load l;
    l.start(https_url("localhost", server.port, "big.html"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    ASSERT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(cached_data(l.status.cache), big);
}

TEST_F(Https, UntrustedCertificatesAreRefusedWithoutRetry)
{
    struct refused_case {
        const char *certificate;
        const char *host;
    };
    // certificate the server shows, host the URL names
    const refused_case cases[] = {
        {"self.pem",    "localhost"},
        {"wrong.pem",   "localhost"},
        {"expired.pem", "localhost"},
        {"otherip.pem", "127.0.0.1"},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.certificate);
        tls_server server;
        ASSERT_TRUE(server.start(*certificates, c.certificate));
        relay counting(server.port);
        load l;
        l.start(https_url(c.host, counting.peer.port(), "page.html"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_SSL_ERROR);
        EXPECT_EQ(cached_data(l.status.cache), "");
        // A handshake that breaks off ends in the same CS_SSL_ERROR but is retried, as the next
        // test shows, so it is the count that proves a refused certificate gets no second
        // connection.
        EXPECT_EQ(counting.peer.accepts(), 1);
        free_ssl_context();
    }
}

TEST_F(Https, FailedHandshakeIsRetriedAndCounted)
{
    tls_server server;
    ASSERT_TRUE(server.start(*certificates, "good.pem"));
    {
        relay flaky(server.port, true);
        load l;
        l.start(https_url("localhost", flaky.peer.port(), "page.html"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_OK);
        EXPECT_EQ(l.status.prev_error, CS_SSL_ERROR);
        EXPECT_EQ(cached_data(l.status.cache), "<p>over TLS</p>\n");
        // The relay drops just its first connection: number 1 fails and leaves CS_SSL_ERROR in
        // prev_error, number 2 reaches the server.
        EXPECT_EQ(flaky.peer.accepts(), 2);
    }
    retries = 1;   // no second try
    relay flaky(server.port, true);
    load l;
    l.start(https_url("localhost", flaky.peer.port(), "other.html"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_SSL_ERROR);
    // The relay would let a second connection through, so a single accept together with
    // CS_SSL_ERROR shows that no further try was made.
    EXPECT_EQ(flaky.peer.accepts(), 1);
}

TEST_F(Https, HandshakeAfterTheSocksStep)
{
    tls_server server;
    ASSERT_TRUE(server.start(*certificates, "good.pem"));
    relay proxy(server.port);
    proxy.socks = true;
    std::string option = "norfa@127.0.0.1:" + std::to_string(proxy.peer.port());
    copy_bounded(socks_proxy, option.c_str(), sizeof socks_proxy);
    load l;
    // Nothing has to listen on port 4433: it only travels in the SOCKS request, and the relay
    // connects to its own upstream port whatever was asked.
    l.start(https_url("localhost", 4433, "page.html"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(cached_data(l.status.cache), "<p>over TLS</p>\n");
    std::lock_guard<std::mutex> lock(proxy.mutex);
    EXPECT_EQ(proxy.socks_request, std::string("\4\1\x11\x51\0\0\0\1norfa\0localhost\0", 8 + 6 + 10));
}

TEST_F(Https, TwoPagesOpenTwoSessions)
{
    tls_server server;
    ASSERT_TRUE(server.start(*certificates, "good.pem"));
    relay counting(server.port);
    for (const char *path : {"page.html", "page.html?again"}) {
        load l;
        l.start(https_url("localhost", counting.peer.port(), path), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_OK);
    }
    // Both loads go to the same host and port, so a connection kept and used again would leave the
    // count at 1.
    EXPECT_EQ(counting.peer.accepts(), 2);
    EXPECT_EQ(scheduler_info(INFO_QUERY_KEEPALIVE), 0);
}

TEST_F(Https, CloseWithoutCloseNotify)
{
    struct close_case {
        // Without a Content-Length, as in the first reply, only the close can end the body; with
        // one, the length decides whether the body is complete.
        const char *reply;
        int state;
        // Null leaves the cached data unchecked, as for the reply that promises 50 bytes and
        // delivers 9.
        const char *body;
    };
    // reply before the plain close, end state, cached body
    const close_case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the close", CS_OK, "until the close"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nexact", CS_OK, "exact"},
        // A body shorter than its length is still a failure, TLS or not.
        {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\ncut short", CS_ERROR_READING, nullptr},
    };
    for (const close_case &c : cases) {
        SCOPED_TRACE(c.reply);
        abrupt_server server(c.reply);
        load l;
        l.start(https_url("localhost", server.peer.port(), "x"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, c.state);
        if (c.body) {
            EXPECT_EQ(cached_data(l.status.cache), c.body);
        }
    }
}

}  // namespace
