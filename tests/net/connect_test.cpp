// Sockets against real peers on 127.0.0.1: direct and SOCKS 4a connections, refused and
// silent peers, the keep-alive pool, and descriptors the event loop cannot watch.
#include "net/connect.h"

#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/net_harness.h"
#include "tests/support/ping_protocol.h"

using net_harness::load;
using net_harness::loopback_peer;
using net_harness::run_loop_until;

namespace {

// Answers every "ping\n" with "pong\n" until the client closes.
void serve_pings(int fd)
{
    // Bytes left over from one read wait here for the next, so a ping split as "pi" and "ng\n" is
    // still recognised.
    std::string pending;
    char buffer[256];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero is the client's close and a negative value an error; both end the service.
        if (n <= 0) return;
        pending.append(buffer, size_t(n));
        size_t at;
        // One read may bring several pings, and each gets its own pong. The erase also drops
        // whatever stood before the ping, 5 being the length of "ping\n".
        while ((at = pending.find("ping\n")) != std::string::npos) {
            pending.erase(0, at + 5);
            net_harness::write_all(fd, "pong\n");
        }
    }
}

// The settings and counters used here are globals. SetUp puts the ping protocol in charge of
// fetching and zeroes its counters; the tests then change retries, time-outs, limits or the proxy
// without restoring them, so the reset in TearDown is what keeps one test from affecting the next.
class Connect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ping_keep_ms = 0;
        ping_launches = 0;
        ping_reused_sockets = 0;
        async_dns = 0;
        scheduler_fetch_override = ping_fetch;
    }
    void TearDown() override { net_harness::reset_network_state(); }
};

TEST_F(Connect, DirectLoadReachesTheContinuation)
{
    // Declared before the load, so it is destroyed after it and the load does not outlive its
    // peer.
    loopback_peer peer(serve_pings);
    load l;
    l.start(peer.url("x"));
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(peer.accepts(), 1);
    // Waiting, then (connect not at once) making the connection, then the request.
    EXPECT_EQ(l.states.front(), CS_WAITING_IN_QUEUE);
    EXPECT_NE(std::find(l.states.begin(), l.states.end(), CS_REQUEST_SENT), l.states.end());
}

TEST_F(Connect, LookupInAChildOnlyTheFirstTime)
{
    async_dns = 1;
    loopback_peer peer(serve_pings);
    std::string url = "http://localhost:" + std::to_string(peer.port()) + "/";
    // Searches the whole recorded history, as the lookup is a passing state that the final status
    // no longer shows.
    auto looked_up = [](const load &l) {
        return std::find(l.states.begin(), l.states.end(), CS_LOOKING_UP_HOST) != l.states.end();
    };
    load first;
    first.start(url);
    run_loop_until([&] { return first.ended; });
    EXPECT_EQ(first.status.state, CS_OK);
    EXPECT_TRUE(looked_up(first));
    load second;
    second.start(url);
    run_loop_until([&] { return second.ended; });
    EXPECT_EQ(second.status.state, CS_OK);
    EXPECT_FALSE(looked_up(second));
    // A reload looks the name up again.
    load reload;
    reload.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return reload.ended; });
    EXPECT_TRUE(looked_up(reload));
}

TEST_F(Connect, ClosedPortIsRefused)
{
    // The setting counts launches in total, not repeats after the first: with 2, the refused load
    // is launched twice, as the last check shows.
    retries = 2;
    load l;
    l.start("http://127.0.0.1:" + std::to_string(net_harness::closed_port()) + "/");
    run_loop_until([&] { return l.ended; });
    // System errors are carried as negated errno values, apart from the CS_ states.
    EXPECT_EQ(l.status.state, -ECONNREFUSED);
    EXPECT_STREQ(connection_state_text(l.status.state), "Connection refused");
    EXPECT_EQ(ping_launches, 2);
}

TEST_F(Connect, PortBeyondTheRangeIsABadUrl)
{
    // The port plus 65536 must not wrap round to the peer's own port.
    loopback_peer peer(serve_pings);
    load l;
    // With a peer on port 40000 the URL says 105536, which cut to 16 bits is 40000 again. The
    // check on accepts would then catch a connection that must not happen.
    l.start("http://127.0.0.1:" + std::to_string(peer.port() + 65536) + "/");
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_BAD_URL);
    EXPECT_EQ(peer.accepts(), 0);
}

TEST_F(Connect, SilentPeerTimesOut)
{
    // A single attempt, so that the load ends after one time-out and stays well inside the 5000 ms
    // allowed below.
    retries = 1;
    receive_timeout = 1;
    // The ping protocol does not send this word, so the handler keeps the connection open without
    // answering. Closing it instead would end the load before the time-out could.
    loopback_peer peer([](int fd) { net_harness::read_until(fd, "never"); });
    load l;
    int started = now_ms();
    l.start(peer.url());
    run_loop_until([&] { return l.ended; }, 5000);
    EXPECT_EQ(l.status.state, CS_RECEIVE_TIMEOUT);
    EXPECT_STREQ(connection_state_text(l.status.state), "Receive timeout");
    EXPECT_GE(now_ms() - started, 1000);
}

TEST_F(Connect, UnknownHostIsNotRetried)
{
    load l;
    // The top-level domain "invalid" is reserved and has no hosts, so the name cannot come to
    // exist.
    l.start("http://no-such-host.invalid/");
    // The resolver is asked; where it cannot be reached it answers after its time-outs.
    run_loop_until([&] { return l.ended; }, 30000);
    EXPECT_EQ(l.status.state, CS_HOST_NOT_FOUND);
    EXPECT_EQ(ping_launches, 1);
}

TEST_F(Connect, KeepAliveSocketIsReused)
{
    // Five minutes, far longer than the test runs, so that no socket expires between loads.
    ping_keep_ms = 300000;
    loopback_peer peer(serve_pings);
    for (int i = 0; i < 3; i++) {
        load l;
        l.start(peer.url("page" + std::to_string(i)));
        // Each load must finish before the next starts; two running together could not share the
        // one socket. The first connects and the other two reuse it, hence one accept and two
        // reuses.
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_OK);
    }
    EXPECT_EQ(peer.accepts(), 1);
    EXPECT_EQ(ping_reused_sockets, 2);
    EXPECT_EQ(scheduler_info(INFO_QUERY_KEEPALIVE), 1);

    // Another port is another server.
    loopback_peer other(serve_pings);
    // The pool tells servers apart by port as well as by host: this load connects anew, and its
    // socket then idles beside the first, which makes two.
    load l;
    l.start(other.url());
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(other.accepts(), 1);
    EXPECT_EQ(scheduler_info(INFO_QUERY_KEEPALIVE), 2);
}

TEST_F(Connect, KeepAliveSocketExpires)
{
    ping_keep_ms = 50;
    loopback_peer peer(serve_pings);
    load first;
    first.start(peer.url("a"));
    run_loop_until([&] { return first.ended; });
    // Twice the keep time. The event loop does not run during the sleep, so the age of the socket
    // has to be noticed once the second load is under way.
    usleep(100000);
    load second;
    second.start(peer.url("b"));
    run_loop_until([&] { return second.ended; });
    EXPECT_EQ(second.status.state, CS_OK);
    EXPECT_EQ(peer.accepts(), 2);
    EXPECT_EQ(ping_reused_sockets, 0);
}

TEST_F(Connect, ClosedKeepAliveSocketIsDropped)
{
    ping_keep_ms = 300000;
    // Answers one ping, then closes.
    loopback_peer peer([](int fd) {
        net_harness::read_until(fd, "ping\n");
        net_harness::write_all(fd, "pong\n");
        // Ends the connection in both directions at once, so the client is left holding an idle
        // socket whose peer has gone.
        shutdown(fd, SHUT_RDWR);
    });
    load first;
    first.start(peer.url("a"));
    run_loop_until([&] { return first.ended; });
    // Gives the close time to arrive. The keep time is still far from over, so the second accept
    // can only come from noticing the dead socket.
    usleep(50000);
    load second;
    second.start(peer.url("b"));
    run_loop_until([&] { return second.ended; });
    EXPECT_EQ(second.status.state, CS_OK);
    EXPECT_EQ(peer.accepts(), 2);
}

TEST_F(Connect, IdleSocketsAreCapped)
{
    ping_keep_ms = 300000;
    // Both limits lie above 35, so the loads can run side by side and each opens its own socket;
    // with lower limits some would wait and reuse one.
    max_connections = 40;
    max_connections_to_host = 40;
    loopback_peer peer(serve_pings);
    // Held by pointer so that a started load keeps its address while the vector grows.
    std::vector<std::unique_ptr<load>> loads;
    for (int i = 0; i < 35; i++) {
        loads.push_back(std::make_unique<load>());
        loads.back()->start(peer.url(std::to_string(i)));
    }
    run_loop_until([&] {
        for (auto &l : loads)
            if (!l->ended) return false;
        return true;
    });
    EXPECT_EQ(peer.accepts(), 35);
    run_bottom_halves();
    // Of the 35 sockets left idle, 30 stay in the pool and five are closed.
    EXPECT_EQ(scheduler_info(INFO_QUERY_KEEPALIVE), 30);
}

// A SOCKS 4a peer: records the request, answers with reply; after a grant it serves
// pings itself, standing in for the destination.
struct socks_peer {
    std::string request;
    std::string reply;
    std::mutex mutex;
    // Must stay the last member: members are built in order and destroyed in reverse, so the
    // handler finds reply and mutex ready and is gone before they are.
    loopback_peer peer;

    explicit socks_peer(std::string answer, int port = 0)
        : reply(std::move(answer)), peer([this](int fd) { serve(fd); }, port)
    {
    }
    void serve(int fd)
    {
        std::string got;
        char byte;
        int nuls = 0;
        // Reads byte by byte so as to take nothing beyond the request; pings that follow it are
        // left for serve_pings.
        while (nuls < 2 && read(fd, &byte, 1) == 1) {
            got.push_back(byte);
            // The first eight bytes hold the port and address, which may contain zeros, so
            // counting starts after them. The two NULs end the user name and the host name; an
            // empty user name is the ninth byte alone.
            if (got.size() > 8 && byte == 0) nuls++;
        }
        {
            // The handler runs beside the test, which takes the same lock before it reads the
            // request.
            std::lock_guard<std::mutex> lock(mutex);
            request = got;
        }
        net_harness::write_all(fd, reply);
        // Looks at the code but not at the version, so a reply of version 4 with code 90 is served
        // too and the client has to reject it itself.
        if (reply.size() == 8 && reply[1] == 90)
            serve_pings(fd);
        else if (reply.size() < 8)
            shutdown(fd, SHUT_RDWR);
    }
};

std::string socks_reply(int version, int code)
{
    // A list of characters keeps the zero bytes; a C string would end at the first one.
    return std::string{char(version), char(code), 0, 0, 0, 0, 0, 0};
}

TEST_F(Connect, SocksRequestBytesAndGrant)
{
    socks_peer socks(socks_reply(0, 90));
    std::string option = "norfa@127.0.0.1:" + std::to_string(socks.peer.port());
    copy_bounded(socks_proxy, option.c_str(), sizeof socks_proxy);
    copy_bounded(append_text_to_dns_lookups, ".example", sizeof append_text_to_dns_lookups);
    load l;
    l.start("http://destination.test:8080/");
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_NE(std::find(l.states.begin(), l.states.end(), CS_MAKING_SOCKS_CONNECTION), l.states.end());
    std::lock_guard<std::mutex> lock(socks.mutex);
    const std::string want = std::string{4, 1, char(8080 >> 8), char(8080 & 255), 0, 0, 0, 1} +
                             "norfa" + std::string(1, 0) + "destination.test.example" +
                             std::string(1, 0);
    EXPECT_EQ(socks.request, want);
}

TEST_F(Connect, SocksProxyWithoutPortUses1080)
{
    socks_peer socks(socks_reply(0, 90), 1080);
    if (!socks.peer.listening()) GTEST_SKIP() << "port 1080 on 127.0.0.1 is taken or reserved";
    copy_bounded(socks_proxy, "someone@127.0.0.1", sizeof socks_proxy);
    load l;
    l.start("http://destination.test/");
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK);
    std::lock_guard<std::mutex> lock(socks.mutex);
    // The user name starts behind the eight header bytes: seven letters and the closing NUL.
    EXPECT_EQ(socks.request.substr(8, 8), std::string("someone") + '\0');
}

TEST_F(Connect, SocksRepliesMapToStates)
{
    struct socks_case {
        int version;
        int code;
        int state;
        int attempts;
    };
    // reply version, reply code, final state, attempts with retries 3
    const socks_case cases[] = {
        {0, 91, CS_SOCKS_REJECTED,      3},
        {0, 92, CS_SOCKS_NO_IDENTD,     1},
        {0, 93, CS_SOCKS_BAD_USERID,    1},
        {0, 94, CS_SOCKS_UNKNOWN_ERROR, 3},
        {4, 90, CS_BAD_SOCKS_VERSION,   1},
    };
    for (const socks_case &sc : cases) {
        SCOPED_TRACE(sc.code);
        // SetUp runs once for the whole test, so the count is cleared for each case. The peer is
        // new in each round as well, and its accepts start from zero.
        ping_launches = 0;
        socks_peer socks(socks_reply(sc.version, sc.code));
        std::string option = "127.0.0.1:" + std::to_string(socks.peer.port());
        copy_bounded(socks_proxy, option.c_str(), sizeof socks_proxy);
        load l;
        l.start("http://destination.test/");
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, sc.state);
        EXPECT_EQ(ping_launches, sc.attempts);
        EXPECT_EQ(socks.peer.accepts(), sc.attempts);
    }
}

TEST_F(Connect, SocksPeerClosingEarlyIsAReadError)
{
    retries = 1;
    // The explicit length keeps the leading NUL. The second byte is 90, the grant code, so the
    // client must not act on it before all eight bytes have come; being short, the reply makes the
    // peer close.
    socks_peer socks(std::string("\0\x5a", 2));
    copy_bounded(socks_proxy, ("127.0.0.1:" + std::to_string(socks.peer.port())).c_str(), sizeof socks_proxy);
    load l;
    l.start("http://destination.test/");
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_ERROR_READING);
}

TEST_F(Connect, BadSocksOptionIsABadUrl)
{
    // An empty port, a port with a trailing letter, and an empty port behind a user name. No peer
    // is needed, since the load fails before it connects and is not tried again.
    for (const char *option : {"127.0.0.1:", "127.0.0.1:80x", "user@host:"}) {
        SCOPED_TRACE(option);
        ping_launches = 0;
        copy_bounded(socks_proxy, option, sizeof socks_proxy);
        load l;
        l.start("http://destination.test/");
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_BAD_URL);
        EXPECT_EQ(ping_launches, 1);
    }
}

TEST_F(Connect, DescriptorBeyondTheLoopIsRefused)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < FD_SETSIZE + 16) GTEST_SKIP() << "descriptor limit below FD_SETSIZE";
    rlimit raised = limit;
    raised.rlim_cur = FD_SETSIZE + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    // The loop's signal pipe exists from a first run on, and a new run reuses its slots.
    run_loop_until([] { return true; });
    // Fill every descriptor below FD_SETSIZE so that the next socket lands above it.
    std::vector<int> fillers;
    // dup returns the lowest free descriptor, so the copies close the gaps from below until one
    // reaches FD_SETSIZE.
    for (int fd = dup(0); fd >= 0 && fd < FD_SETSIZE; fd = dup(0)) fillers.push_back(fd);

    retries = 1;
    load l;
    l.start("http://127.0.0.1:9/");
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, -EMFILE);
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(ListeningSocket, TakesTheControlSocketsAddress)
{
    loopback_peer peer([](int fd) { net_harness::read_until(fd, "never"); });
    int control = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(peer.port());
    ASSERT_EQ(connect(control, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    connection c = {};
    // Zero would be a valid descriptor, so "no socket" has to be set explicitly after the zero
    // initialisation.
    c.data_socket = -1;
    // Four address bytes, then the port with its high byte first, the layout of an FTP PORT
    // command: 156 and 64 mean 156 * 256 + 64 = 40000.
    unsigned char out[6];
    ASSERT_EQ(open_listening_socket(&c, control, &c.data_socket, out), 0);
    EXPECT_NE(c.data_socket, -1);
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[3], 1);
    // The announced port accepts.
    address.sin_port = htons(std::uint16_t(out[4] << 8 | out[5]));
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Succeeds without a call to accept, because the kernel completes connections to a listening
    // socket by itself.
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(client);
    close(c.data_socket);
    close(control);
}

TEST(ReadBuffer, KillBufferDataRemovesTheFront)
{
    read_buffer *buffer = alloc_read_buffer();
    // Copies six letters without a NUL; length alone says where the data ends.
    memcpy(buffer->bytes, "abcdef", 6);
    buffer->length = 6;
    kill_buffer_data(buffer, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->bytes), size_t(buffer->length)), "cdef");
    // Removing exactly what is left is allowed and leaves an empty buffer.
    kill_buffer_data(buffer, 4);
    EXPECT_EQ(buffer->length, 0);
    mem_free(buffer);
}

}  // namespace
