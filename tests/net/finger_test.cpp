// finger: Debian's in.fingerd behind socat answers norfa -source; a scripted peer sees
// the exact query bytes, and one that closes at once leaves an empty document.
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/options.h"
#include "net/cache.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/run_program.h"

namespace {

using net_harness::load;
using net_harness::loopback_peer;
using net_harness::run_loop_until;

// Fetches finger URLs from local peers and checks both the query that goes out and the document
// that comes back. Where the exit status and the output are enough, norfa -source runs as a
// separate process; the query test loads inside this process so that it can look into the cache
// and the scheduler afterwards. The peer's port is part of the URL, so the peer has to exist
// before the load starts. The fixture turns async_dns off first and clears the network state at
// the end.
class Finger : public ::testing::Test {
protected:
    void SetUp() override { async_dns = 0; }
    void TearDown() override { net_harness::reset_network_state(); }
};

TEST_F(Finger, FingerdBehindSocatAnswersForTheUser)
{
    int port = net_harness::closed_port();
    net_harness::server_process socat;
    // The fork option keeps socat listening after it has taken a connection, so one connection
    // does not use up the server.
    ASSERT_TRUE(socat.start({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                             "EXEC:/usr/sbin/in.fingerd"},
                            port));
    program_result run = run_program("norfa", {"-source", "finger://root@127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Login: root"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Directory: /root"), std::string::npos) << run.out;
}

TEST_F(Finger, QueryBytesWithAndWithoutAUser)
{
    // The user carries its own '@', so an empty one gives a URL without a user part. The blank
    // after /W is expected even then.
    const struct {
        const char *user;
        const char *query;
    } cases[] = {
        {"joe@", "/W joe\r\n"},
        {"", "/W \r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        std::mutex mutex;
        std::string query;
        loopback_peer peer([&](int fd) {
            std::string got = net_harness::read_until(fd, "\n");
            {
                // The query is stored before the answer goes out, so it is in place once the load
                // has ended.
                std::lock_guard<std::mutex> lock(mutex);
                query = got;
            }
            net_harness::write_all(fd, "plan: none\n");
            shutdown(fd, SHUT_RDWR);
        });
        std::string url = std::string("finger://") + c.user + "127.0.0.1:" + std::to_string(peer.port()) + "/";
        load l;
        run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(url); });
        EXPECT_EQ(l.status.state, CS_OK);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(query, c.query);
        cache_entry *entry;
        ASSERT_EQ(cache_lookup_url(url.c_str(), &entry), 0);
        // "plan: none\n" is 11 bytes. The peer's shutdown is the only end mark, and it has to
        // count as a complete document.
        EXPECT_EQ(entry->length, 11u);
        EXPECT_EQ(entry->head, nullptr);
        EXPECT_EQ(entry->incomplete, 0);
        EXPECT_EQ(scheduler_info(INFO_QUERY_KEEPALIVE), 0);
        // TearDown runs once for the whole test, so each case clears the cache entry and
        // connections itself.
        net_harness::reset_network_state();
    }
}

TEST_F(Finger, PeerClosingAtOnceGivesAnEmptyDocument)
{
    loopback_peer peer([](int fd) { shutdown(fd, SHUT_RDWR); });
    program_result run = run_program("norfa", {"-source", "finger://127.0.0.1:" + std::to_string(peer.port()) + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
}

// An answer longer than a quarter of the memory cache is written out and dropped as it
// arrives; every byte must still reach standard output, in order.
TEST_F(Finger, LongAnswerArrivesWhole)
{
    std::string answer;
    for (int i = 0; answer.size() < 3000000; i++) answer += "line " + std::to_string(i) + "\n";
    loopback_peer peer([&](int fd) {
        net_harness::read_until(fd, "\n");
        net_harness::write_all(fd, answer);
        shutdown(fd, SHUT_RDWR);
    });
    program_result run = run_program("norfa", {"-source", "finger://x@127.0.0.1:" + std::to_string(peer.port()) + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), answer.size());
    // EXPECT_TRUE keeps a mismatch from printing both texts of three megabytes.
    EXPECT_TRUE(run.out == answer);
}

TEST_F(Finger, ControlBytesInTheUserAreABadUrl)
{
    loopback_peer peer([](int fd) { shutdown(fd, SHUT_RDWR); });
    program_result run =
        run_program("norfa", {"-source", "finger://a%0d%0ab@127.0.0.1:" + std::to_string(peer.port()) + "/"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Bad URL syntax"), std::string::npos) << run.err;
    // The escapes decode to CR and LF; no accepted connection means the URL was refused before a
    // query could leave.
    EXPECT_EQ(peer.accepts(), 0);
}

}  // namespace
