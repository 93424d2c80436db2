// The scheduler against a protocol of the test's own: priorities, preemption, shared
// connections, retries, POST requests, cache answers and the proxy rewriting.
#include "net/sched.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/language.h"
#include "net/cache.h"
#include "tests/net/net_harness.h"

using net_harness::load;

namespace {

// What the manual protocol saw at each launch.
struct launch_record {
    std::string url;
    int tries;
    std::uint64_t position;
};

std::vector<launch_record> launches;
std::vector<connection *> running;
// When set, each launch fails at once with this state and restarts.
int fail_with;
// Called at each launch before anything else; may change the connection, and returns
// true when it took care of the connection itself.
bool (*on_launch)(connection *c);

void manual_fetch(connection *c)
{
    launches.push_back({c->url, c->tries, c->position});
    if (on_launch && on_launch(c)) return;
    if (fail_with) {
        set_connection_state(c, fail_with);
        restart_connection(c);
        return;
    }
    running.push_back(c);
    set_connection_state(c, CS_TRANSFERRING);
}

connection *running_for(const std::string &url)
{
    for (connection *c : running)
        if (c->url == url && c->running) return c;
    return nullptr;
}

// Ends the running connection of url with state.
void finish(const std::string &url, int state = CS_OK)
{
    connection *c = running_for(url);
    ASSERT_NE(c, nullptr) << url;
    std::erase(running, c);
    set_connection_state(c, state);
    kill_connection(c);
    run_bottom_halves();
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        launches.clear();
        running.clear();
        fail_with = 0;
        on_launch = nullptr;
        scheduler_fetch_override = manual_fetch;
    }
    void TearDown() override
    {
        running.clear();
        net_harness::reset_network_state();
        http_bugs.aggressive_cache = 1;
    }
};

TEST_F(Scheduler, DocumentPreemptsImageUnderOneConnection)
{
    max_connections = 1;
    load image, document;
    image.start("http://h/image.png", PRIORITY_INLINE_OBJECT);
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 1u);
    running_for("http://h/image.png")->position = 1234;   // as if bytes had arrived

    document.start("http://h/index.html", PRIORITY_DOCUMENT);
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].url, "http://h/index.html");
    EXPECT_EQ(image.status.state, CS_WAITING_IN_QUEUE);
    EXPECT_EQ(scheduler_info(INFO_QUERY_ITEMS), 2);

    finish("http://h/index.html");
    EXPECT_EQ(document.status.state, CS_OK);
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[2].url, "http://h/image.png");
    EXPECT_EQ(launches[2].position, 1234u);
    finish("http://h/image.png");
    EXPECT_TRUE(image.ended);
    EXPECT_EQ(scheduler_info(INFO_QUERY_ITEMS), 0);
}

TEST_F(Scheduler, EqualPrioritiesRunInOrderOfArrival)
{
    max_connections = 1;
    load a, b, c;
    a.start("http://h/a", PRIORITY_INLINE_OBJECT);
    b.start("http://h/b", PRIORITY_INLINE_OBJECT);
    c.start("http://h/c", PRIORITY_SUBFRAME);
    run_bottom_halves();
    // c is more urgent than a and b, which had not started when c arrived.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].url, "http://h/c");
    finish("http://h/c");
    finish("http://h/a");
    finish("http://h/b");
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[1].url, "http://h/a");
    EXPECT_EQ(launches[2].url, "http://h/b");
}

TEST_F(Scheduler, PerHostLimitPreemptsOnlyThatHost)
{
    max_connections_to_host = 1;
    load other, image, document;
    other.start("http://elsewhere/x", PRIORITY_PREFETCH);
    image.start("http://h/image.png", PRIORITY_INLINE_OBJECT);
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 2u);
    document.start("http://h/index.html", PRIORITY_DOCUMENT);
    run_bottom_halves();
    EXPECT_EQ(image.status.state, CS_WAITING_IN_QUEUE);
    EXPECT_EQ(other.status.state, CS_TRANSFERRING);
    EXPECT_NE(running_for("http://h/index.html"), nullptr);
}

TEST_F(Scheduler, RequestersShareOneConnection)
{
    load first, second;
    first.start("http://h/shared");
    second.start("http://h/shared", PRIORITY_INLINE_OBJECT);
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 1u);
    connection *c = running_for("http://h/shared");
    EXPECT_EQ(first.status.connection, c);
    EXPECT_EQ(second.status.connection, c);

    change_connection(&first.status, nullptr, PRIORITY_DROPPED);
    run_bottom_halves();
    EXPECT_EQ(first.status.state, CS_INTERRUPTED);
    EXPECT_EQ(c->priority_counts[PRIORITY_DOCUMENT], 0);
    EXPECT_EQ(c->priority_counts[PRIORITY_DROPPED], 1);
    EXPECT_EQ(connection_best_priority(c), PRIORITY_INLINE_OBJECT);

    // The second requester leaves too: the load goes on in the background.
    change_connection(&second.status, nullptr, PRIORITY_DROPPED);
    run_bottom_halves();
    EXPECT_TRUE(c->running);
    EXPECT_EQ(connection_best_priority(c), PRIORITY_DROPPED);
    finish("http://h/shared");
    EXPECT_EQ(scheduler_info(INFO_QUERY_ITEMS), 0);
}

TEST_F(Scheduler, DroppedLoadThatNeverStartedIsInterrupted)
{
    max_connections = 1;
    load busy, waiting;
    busy.start("http://h/busy");
    waiting.start("http://h/waiting", PRIORITY_INLINE_OBJECT);
    run_bottom_halves();
    change_connection(&waiting.status, nullptr, PRIORITY_DROPPED);
    run_bottom_halves();
    EXPECT_EQ(scheduler_info(INFO_QUERY_ITEMS), 1);
    finish("http://h/busy");
    EXPECT_EQ(launches.size(), 1u);
}

TEST_F(Scheduler, RetriesAreCountedAndEnd)
{
    struct retry_case {
        int retries;
        int attempts;
    };
    // retries, attempts made; 0 counts as 1000
    const retry_case cases[] = {
        {1, 1},
        {3, 3},
        {16, 16},
        {0, 1000},
    };
    for (const retry_case &rc : cases) {
        SCOPED_TRACE(rc.retries);
        launches.clear();
        retries = rc.retries;
        fail_with = -ECONNRESET;
        load l;
        l.start("http://h/failing");
        run_bottom_halves();
        EXPECT_EQ(int(launches.size()), rc.attempts);
        EXPECT_TRUE(l.ended);
        EXPECT_EQ(l.status.state, -ECONNRESET);
        EXPECT_EQ(scheduler_info(INFO_QUERY_ITEMS), 0);
    }
}

TEST_F(Scheduler, DataReceivedResetsTheRetryCount)
{
    retries = 3;
    fail_with = -ECONNRESET;
    on_launch = [](connection *c) {
        if (launches.size() == 2) c->tries = 0;   // the second attempt stored new data
        return false;
    };
    load l;
    l.start("http://h/flaky");
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 4u);
    EXPECT_EQ(launches[1].tries, 1);
    EXPECT_EQ(launches[2].tries, 1);
    EXPECT_EQ(launches[3].tries, 2);
    EXPECT_EQ(l.status.state, -ECONNRESET);
}

TEST_F(Scheduler, PostIsNeverRetriedNorPreempted)
{
    on_launch = [](connection *c) {
        if (strchr(c->url, '\1')) c->unrestartable = 2;
        return false;
    };
    fail_with = -ECONNRESET;
    load failing;
    failing.start(std::string("http://h/form\1") + "application/x-www-form-urlencoded\n6162");
    run_bottom_halves();
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(failing.status.state, -ECONNRESET);

    fail_with = 0;
    launches.clear();
    max_connections = 1;
    load post, document;
    post.start(std::string("http://h/form\1") + "text/plain\n41", PRIORITY_INLINE_OBJECT);
    run_bottom_halves();
    document.start("http://h/next", PRIORITY_DOCUMENT);
    run_bottom_halves();
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(post.status.state, CS_TRANSFERRING);
    EXPECT_EQ(document.status.state, CS_WAITING_IN_QUEUE);
    finish(std::string("http://h/form\1") + "text/plain\n41");
    EXPECT_EQ(launches.size(), 2u);
}

// Stores a complete entry for url that expires at expires.
void cache_document(const char *url, std::time_t expires)
{
    cache_entry *entry;
    find_or_create_cache_entry(url, &entry);
    store_cache_fragment(entry, 0, reinterpret_cast<const unsigned char *>("cached"), 6);
    entry->expires = expires;
    entry->incomplete = 0;
}

TEST_F(Scheduler, CacheAnswersByMode)
{
    cache_document("http://h/fresh", 0);
    cache_document("http://h/expired", time(nullptr) - 10);

    struct cache_case {
        const char *url;
        int mode;
        int aggressive;
        bool fetched;
        int mode_sent;
    };
    // url, cache mode, http_bugs.aggressive_cache, fetched, mode of the connection
    const cache_case cases[] = {
        {"http://h/fresh",   CACHE_MODE_ANY,        0, false, 0},
        {"http://h/fresh",   CACHE_MODE_FRESH,      0, false, 0},
        {"http://h/expired", CACHE_MODE_ANY,        0, false, 0},
        {"http://h/expired", CACHE_MODE_FRESH,      1, false, 0},
        {"http://h/expired", CACHE_MODE_FRESH,      0, true,  CACHE_MODE_REVALIDATE},
        {"http://h/fresh",   CACHE_MODE_REVALIDATE, 0, true,  CACHE_MODE_REVALIDATE},
        {"http://h/fresh",   CACHE_MODE_RELOAD,     0, true,  CACHE_MODE_RELOAD},
    };
    for (const cache_case &cc : cases) {
        SCOPED_TRACE(std::string(cc.url) + " mode " + std::to_string(cc.mode));
        launches.clear();
        http_bugs.aggressive_cache = cc.aggressive;
        on_launch = nullptr;
        static int seen_mode;
        on_launch = [](connection *c) {
            seen_mode = c->cache_mode;
            return false;
        };
        load l;
        l.start(cc.url, PRIORITY_DOCUMENT, cc.mode);
        run_bottom_halves();
        EXPECT_EQ(!launches.empty(), cc.fetched);
        if (cc.fetched) {
            EXPECT_EQ(seen_mode, cc.mode_sent);
            finish(cc.url);
        } else {
            EXPECT_EQ(l.status.state, CS_OK);
            ASSERT_NE(l.status.cache, nullptr);
            EXPECT_EQ(l.status.cache->length, 6u);
        }
    }
}

TEST_F(Scheduler, ResumesFromTheCachedFirstFragment)
{
    cache_entry *entry;
    find_or_create_cache_entry("http://h/partial", &entry);
    store_cache_fragment(entry, 0, reinterpret_cast<const unsigned char *>("0123456789"), 10);
    load l;
    l.start("http://h/partial", PRIORITY_DOCUMENT, CACHE_MODE_FRESH);
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].position, 10u);
    finish("http://h/partial");

    launches.clear();
    load reload;
    reload.start("http://h/partial", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].position, 0u);
}

TEST_F(Scheduler, ProxiesRewriteHttpAndFtpOnly)
{
    copy_bounded(http_proxy, "cache.example:3128", sizeof http_proxy);
    copy_bounded(ftp_proxy, "ftpcache:21", sizeof ftp_proxy);
    struct proxy_case {
        const char *url;
        const char *want;
    };
    const proxy_case cases[] = {
        {"http://h/a",   "proxy://cache.example:3128/http://h/a"},
        {"HTTP://h/a",   "proxy://cache.example:3128/HTTP://h/a"},
        {"ftp://h/f",    "proxy://ftpcache:21/ftp://h/f"},
        {"https://h/s",  "https://h/s"},
        {"finger://h/",  "finger://h/"},
    };
    for (const proxy_case &pc : cases) {
        char *got = proxied_url(pc.url);
        EXPECT_STREQ(got, pc.want);
        mem_free(got);
    }
    ftp_proxy[0] = 0;

    load through_proxy, typed_proxy;
    through_proxy.start("http://h/a");
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].url, "proxy://cache.example:3128/http://h/a");
    typed_proxy.start("proxy://cache.example:3128/http://h/b");
    EXPECT_EQ(typed_proxy.status.state, CS_BAD_URL);
    EXPECT_EQ(launches.size(), 1u);
}

TEST_F(Scheduler, OnlyProxiesRefusesDirectLoads)
{
    only_proxies = 1;
    load plain, secure;
    plain.start("http://h/");
    secure.start("https://h/");
    run_bottom_halves();
    EXPECT_EQ(plain.status.state, CS_NO_PROXY);
    EXPECT_EQ(secure.status.state, CS_NO_PROXY);
    EXPECT_TRUE(launches.empty());

    copy_bounded(socks_proxy, "127.0.0.1:1080", sizeof socks_proxy);
    load socksed, local;
    socksed.start("http://h/");
    local.start("file:///etc/hostname");
    run_bottom_halves();
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(local.status.state, CS_NO_PROXY);
}

TEST_F(Scheduler, ReportsCarryPreviousError)
{
    retries = 2;
    on_launch = [](connection *c) {
        if (launches.size() == 1) {
            set_connection_state(c, CS_ERROR_READING);
            restart_connection(c);
            return true;
        }
        return false;
    };
    load l;
    l.start("http://h/again");
    run_bottom_halves();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(l.status.state, CS_TRANSFERRING);
    EXPECT_EQ(l.status.prev_error, CS_ERROR_READING);
    EXPECT_EQ(l.status.progress->valid, 1);
}

TEST_F(Scheduler, BackgroundLoadsAreInterrupted)
{
    load live, dropped;
    live.start("http://h/live");
    dropped.start("http://h/dropped");
    run_bottom_halves();
    connection *background = running_for("http://h/dropped");
    change_connection(&dropped.status, nullptr, PRIORITY_DROPPED);
    run_bottom_halves();
    EXPECT_TRUE(background->running);
    std::erase(running, background);
    interrupt_background_connections();
    run_bottom_halves();
    EXPECT_EQ(scheduler_info(INFO_QUERY_ITEMS), 1);
    EXPECT_EQ(live.status.state, CS_TRANSFERRING);
}

TEST_F(Scheduler, ProgressTicksWhileTransferring)
{
    load l;
    l.start("http://h/slow");
    run_bottom_halves();
    connection *c = running_for("http://h/slow");
    c->expected_length = 100000;
    net_harness::run_loop_until([&] {
        c->received = c->position = 5000;
        return c->progress.elapsed >= 400;
    }, 20000);
    connection_progress *p = l.status.progress;
    EXPECT_EQ(p->valid, 1);
    EXPECT_EQ(p->received, 5000u);
    EXPECT_EQ(p->window_bytes, 5000u);
    EXPECT_EQ(p->size, 100000u);
    EXPECT_NE(p->timer, -1);
    finish("http://h/slow");
    EXPECT_EQ(l.status.progress, nullptr);
}

TEST_F(Scheduler, LargeDownloadIsDetachedFromItsEntry)
{
    int saved_size = memory_cache_size;
    memory_cache_size = 1000;
    on_launch = [](connection *c) {
        find_or_create_cache_entry(c->url, &c->cache);
        static const unsigned char bytes[600] = {};
        store_cache_fragment(c->cache, 0, bytes, sizeof bytes);
        c->position = 600;
        c->expected_length = 10000;
        return false;
    };
    load download;
    download.start("http://h/large.iso");
    run_bottom_halves();
    connection *c = running_for("http://h/large.iso");
    ASSERT_NE(c, nullptr);
    cache_entry *entry = c->cache;
    connection_detach_consumed(&download.status, 600);
    EXPECT_EQ(c->detached, 1);
    EXPECT_STREQ(entry->url, "");
    EXPECT_EQ(entry->bytes, 0u);

    // Nobody joins a detached connection.
    on_launch = nullptr;
    load other;
    other.start("http://h/large.iso");
    run_bottom_halves();
    EXPECT_EQ(launches.size(), 2u);
    memory_cache_size = saved_size;
}

TEST_F(Scheduler, WorkaroundsAreKeptPerHostIgnoringCase)
{
    add_server_workarounds("Example.ORG", WORKAROUND_HTTP10 | WORKAROUND_NO_RANGE);
    EXPECT_EQ(get_server_workarounds("example.org"), WORKAROUND_HTTP10 | WORKAROUND_NO_RANGE);
    clear_server_workarounds("EXAMPLE.org", WORKAROUND_HTTP10);
    EXPECT_EQ(get_server_workarounds("example.org"), WORKAROUND_NO_RANGE);
    clear_server_workarounds("example.org", WORKAROUND_NO_RANGE);
    EXPECT_EQ(get_server_workarounds("example.org"), 0);
    EXPECT_EQ(get_server_workarounds("other"), 0);
}

TEST(ConnectionState, TextsOfEveryKind)
{
    EXPECT_STREQ(connection_state_text(CS_WAITING_IN_QUEUE), "Waiting in queue");
    EXPECT_STREQ(connection_state_text(CS_SOCKS_BAD_USERID), "Bad Socks userid");
    EXPECT_STREQ(connection_state_text(-ECONNREFUSED), "Connection refused");
    EXPECT_STREQ(connection_state_text(-1099), "Unknown error");
    EXPECT_STREQ(connection_state_text(10), "Unknown error");
}

// The interface shows a state in the current language; standard error stays English.
TEST(ConnectionState, TextsFollowTheInterfaceLanguage)
{
    EXPECT_EQ(text_id_of(connection_state_message(CS_BAD_URL)), int(T_BAD_URL_SYNTAX));
    EXPECT_EQ(text_id_of(connection_state_message(1234)), int(T_UNKNOWN_ERROR));
    EXPECT_STREQ(connection_state_message(-ECONNREFUSED), "Connection refused");
    // "OK" as a state is a text of its own, not the button's.
    EXPECT_NE(text_id_of(connection_state_message(CS_OK)), int(T_OK));

    constexpr int GERMAN = 14;
    set_language(GERMAN);
    EXPECT_STREQ(ui_text(connection_state_message(CS_INTERRUPTED), nullptr), "Unterbrochen");
    EXPECT_STREQ(connection_state_text(CS_INTERRUPTED), "Interrupted");
    EXPECT_STREQ(ui_text(connection_state_message(CS_HOST_NOT_FOUND), nullptr), "Host nicht gefunden");
    set_language(0);
    free_translations();
}

TEST(CanRetry, CountsAgainstTheOption)
{
    connection c = {};
    retries = 3;
    c.tries = 1;
    EXPECT_EQ(can_retry(&c), 1);
    EXPECT_EQ(next_try_is_last(&c), 1);
    c.tries = 0;
    EXPECT_EQ(next_try_is_last(&c), 0);
    c.unrestartable = 2;
    EXPECT_EQ(can_retry(&c), 0);
    retries = 0;
    c.unrestartable = 0;
    c.tries = 9;
    EXPECT_EQ(can_retry(&c), 1);
    EXPECT_EQ(next_try_is_last(&c), 1);
    retries = 3;
}

}  // namespace
