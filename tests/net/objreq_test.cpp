// Object requests against an HTTP peer on 127.0.0.1 that answers by path: redirect
// chains, form data across redirects, error replies as documents, handing a load over,
// and the pace of the owner's upcalls.
#include "net/objreq.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/routed_peer.h"

using net_harness::load;
using net_harness::run_loop_until;

// The internal-error report ends with SIGSEGV, which the sanitizer must not take over.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

// The owner of one request: records the state at every upcall and when it came.
struct requester {
    object_request *rq = nullptr;
    // states and times grow together, one element each per upcall, so the same index in both
    // describes the same call.
    std::vector<int> states;
    std::vector<int> times;
    // Called last in upcall(), which touches the request no more afterwards, so the function may
    // release it.
    std::function<void(requester *)> on_upcall;
    std::vector<std::uint64_t> arrived;   // the entry's length at every arrival call

    static void upcall(object_request *request, void *data)
    {
        auto *self = static_cast<requester *>(data);
        // Holds even for the first upcall only if object_request_start() has stored the new
        // request in rq before it calls back.
        EXPECT_EQ(request, self->rq);
        self->states.push_back(request->state);
        self->times.push_back(now_ms());
        if (self->on_upcall) self->on_upcall(self);
    }
    static void arrival(object_request *request, void *data)
    {
        auto *self = static_cast<requester *>(data);
        EXPECT_EQ(request->state, OBJECT_LOADING);
        // A failed ASSERT returns from this function only, which is enough to keep the next line
        // from reading through a null entry.
        ASSERT_NE(request->locked_entry, nullptr);
        self->arrived.push_back(request->locked_entry->length);
    }
    void start(const std::string &url, int cache_mode = CACHE_MODE_RELOAD)
    {
        // There is no terminal, so a 401 or 407 reply cannot open a credentials dialog and comes
        // through as a document.
        object_request_start(nullptr, url.c_str(), nullptr, PRIORITY_DOCUMENT, cache_mode, upcall, this, &rq);
    }
    // run() asks this before the first upcall has come, when back() on the empty vector would be
    // undefined.
    bool ended() const { return !states.empty() && states.back() < 0; }
    std::string data() const
    {
        const unsigned char *start, *end;
        if (object_request_data(rq, &start, &end)) return "(none)";
        return std::string(reinterpret_cast<const char *>(start), size_t(end - start));
    }
    ~requester()
    {
        // The test may have released the request itself, which sets rq to null; releasing is then
        // already done.
        if (rq) object_request_release(&rq);
    }
};

class ObjectRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        async_dns = 0;
        // reset_network_state() does not restore http_bugs, so a test that changes a flag in it
        // relies on this copy.
        saved_bugs = http_bugs;
    }
    void TearDown() override
    {
        http_bugs = saved_bugs;
        net_harness::reset_network_state();
    }
    // Starts r on url inside the loop and runs until it ended.
    void run(requester &r, const std::string &url, int cache_mode = CACHE_MODE_RELOAD, int limit_ms = 10000)
    {
        run_loop_until([&] { return r.ended(); }, limit_ms, [&] { r.start(url, cache_mode); });
        // A failure is recorded but returns from run() only, so the calling test goes on to its
        // own checks.
        ASSERT_TRUE(r.ended());
    }
    http_bug_options saved_bugs;
};

// /hop/N redirects to /hop/N-1 (relative, alternating forms); /hop/0 is the document.
bool redirect_chain(int fd, const std::string &request)
{
    std::string path = path_of(request);
    // rfind() with position 0 gives 0 when the path starts with "/hop/" and npos, which is
    // nonzero, otherwise. Everything else is therefore answered with 404 before stoi() sees it.
    if (path.rfind("/hop/", 0)) return reply(fd, "404 Not Found", "", "nothing here\n");
    int n = std::stoi(path.substr(5));
    if (!n) return reply(fd, "200 OK", "Content-Type: text/plain\r\n", "end of the chain\n");
    // Both forms lead one hop down. From /hop/9 the Location is "8", which replaces the last
    // segment and gives /hop/8. From /hop/10 it is "../hop/9", which climbs to / and comes back
    // down to /hop/9.
    std::string next = n % 2 ? std::to_string(n - 1) : "../hop/" + std::to_string(n - 1);
    return reply(fd, "302 Found", "Location: " + next + "\r\n", "moved\n");
}

// /hop/10 needs exactly ten redirects to reach /hop/0 and is still allowed. /hop/11 needs one
// more, and that one fails the request.
TEST_F(ObjectRequest, TenRedirectsAreFollowedTheEleventhIsCyclic)
{
    routed_peer peer(redirect_chain);
    requester ten;
    run(ten, peer.url("hop/10"));
    EXPECT_EQ(ten.rq->state, OBJECT_FINISHED);
    EXPECT_EQ(ten.rq->redirect_count, 10);
    EXPECT_EQ(std::string(ten.rq->current_url), peer.url("hop/0"));
    // url keeps the address that was asked for, while current_url moves along with each redirect.
    EXPECT_EQ(std::string(ten.rq->url), peer.url("hop/10"));
    EXPECT_EQ(ten.data(), "end of the chain\n");
    ASSERT_NE(ten.rq->locked_entry, nullptr);
    // The only lock left is the request's own on the final document.
    EXPECT_EQ(ten.rq->locked_entry->locks, 1);
    // The owner heard nothing of the hops: only the document.
    for (int state : ten.states) EXPECT_NE(state, OBJECT_FAILED);

    requester eleven;
    run(eleven, peer.url("hop/11"));
    EXPECT_EQ(eleven.rq->state, OBJECT_FAILED);
    EXPECT_EQ(eleven.rq->status.state, CS_CYCLIC_REDIRECT);
    EXPECT_STREQ(connection_state_text(eleven.rq->status.state), "Cyclic redirect");
    // A request that fails on its redirects holds no entry, so there is no document to show.
    EXPECT_EQ(eleven.rq->locked_entry, nullptr);
}

// The first answer sends the client back to the same address, the second is the document. A copy
// of the redirect taken from the cache would lead back to itself for ever, so the second round has
// to reach the peer.
TEST_F(ObjectRequest, RedirectToItselfIsFetchedAgain)
{
    int served = 0;
    routed_peer peer([&](int fd, const std::string &request) {
        if (path_of(request) != "/self") return reply(fd, "404 Not Found", "", "");
        if (served++ == 0) return reply(fd, "301 Moved", "Location: /self#there\r\n", "");
        return reply(fd, "200 OK", "", "second answer\n");
    });
    requester r;
    run(r, peer.url("self"), CACHE_MODE_ANY);
    EXPECT_EQ(r.rq->state, OBJECT_FINISHED);
    EXPECT_EQ(r.data(), "second answer\n");
    EXPECT_EQ(peer.requests_seen().size(), 2u);
    // The request began with CACHE_MODE_ANY; following the redirect to itself switched it to
    // reloading.
    EXPECT_EQ(r.rq->cache_mode, CACHE_MODE_RELOAD);
    ASSERT_NE(r.rq->fragment, nullptr);
    // The fragment of the Location is kept apart from current_url, which is compared without
    // "#there" below.
    EXPECT_STREQ(r.rq->fragment, "there");
    EXPECT_EQ(std::string(r.rq->current_url), peer.url("self"));
}

TEST_F(ObjectRequest, FormDataAcrossRedirects)
{
    routed_peer peer([](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/form302") return reply(fd, "302 Found", "Location: /done\r\n", "");
        if (path == "/form303") return reply(fd, "303 See Other", "Location: /done\r\n", "");
        // The final reply echoes the method, everything before the first space of the request
        // line, so the document itself tells how /done was asked for.
        return reply(fd, "200 OK", "", request.substr(0, request.find(' ')) + "\n");
    });
    // Form data travels inside the URL: the mark, the content type, a newline, then the body in
    // hexadecimal. Here 61, 3d and 31 are the characters of "a=1", which the peer must receive
    // decoded.
    const std::string post = std::string(1, URL_POST_MARK) + "application/x-www-form-urlencoded\n613d31";
    struct form_case {
        const char *path;
        int bug_302_redirect;
        const char *method;
    };
    // first path, http_bugs.bug_302_redirect, the method of the second request
    const form_case cases[] = {
        {"form302", 0, "POST"},
        {"form302", 1, "GET"},
        {"form303", 0, "GET"},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.bug_302_redirect));
        // The flag decides only what becomes of a 302: off, the form is posted again to the new
        // address; on, the second request is a GET without it. A 303 turns into a GET with the
        // flag off as well.
        http_bugs.bug_302_redirect = c.bug_302_redirect;
        // The peer's list grows over all cases, so this count marks where the two requests of this
        // case begin.
        size_t before = peer.requests_seen().size();
        requester r;
        run(r, peer.url(c.path) + post);
        EXPECT_EQ(r.rq->state, OBJECT_FINISHED);
        EXPECT_EQ(r.data(), std::string(c.method) + "\n");
        std::vector<std::string> seen = peer.requests_seen();
        ASSERT_EQ(seen.size(), before + 2);
        EXPECT_EQ(seen[before].substr(0, 5), "POST ");
        const std::string &again = seen[before + 1];
        EXPECT_EQ(again.substr(0, again.find(' ')), c.method);
        if (std::string(c.method) == "POST") {
            EXPECT_EQ(again.substr(again.size() - 3), "a=1");
        }
        shrink_caches(SHRINK_ALL);
    }
}

// A reply with an error code is still an answer: the request finishes, and its body and code can
// be read. Only a connection that cannot be made fails the request.
TEST_F(ObjectRequest, ErrorRepliesAreDocuments)
{
    routed_peer peer([](int fd, const std::string &request) {
        if (path_of(request) == "/auth")
            return reply(fd, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "denied\n");
        if (path_of(request) == "/proxy")
            return reply(fd, "407 Proxy Authentication Required", "", "proxy denied\n");
        return reply(fd, "404 Not Found", "", "no such page\n");
    });
    struct error_case {
        const char *path;
        int code;
        const char *body;
    };
    const error_case cases[] = {{"auth", 401, "denied\n"}, {"proxy", 407, "proxy denied\n"}, {"gone", 404, "no such page\n"}};
    for (const error_case &c : cases) {
        SCOPED_TRACE(c.path);
        requester r;
        run(r, peer.url(c.path));
        EXPECT_EQ(r.rq->state, OBJECT_FINISHED);
        ASSERT_NE(r.rq->locked_entry, nullptr);
        EXPECT_EQ(r.rq->locked_entry->http_code, c.code);
        EXPECT_EQ(r.data(), c.body);
    }

    requester refused;
    run(refused, "http://127.0.0.1:" + std::to_string(net_harness::closed_port()) + "/");
    EXPECT_EQ(refused.rq->state, OBJECT_FAILED);
    // System errors are carried as negated errno values, which keeps them negative like the other
    // final states.
    EXPECT_EQ(refused.rq->status.state, -ECONNREFUSED);
    EXPECT_EQ(refused.data(), "(none)");
}

// /slow sends its head, then count pieces of piece bytes with pause_ms between them.
routed_peer::handler slow_body(int count, int piece, int pause_ms)
{
    // Captures by value, because the handler is called long after slow_body() has returned and its
    // parameters are gone.
    return [=](int fd, const std::string &) {
        net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(count * piece) + "\r\n\r\n");
        for (int i = 0; i < count; i++) {
            usleep(unsigned(pause_ms) * 1000);
            // Each piece repeats one letter, starting over after 26 pieces: piece 0 is all 'a',
            // piece 25 all 'z', piece 26 'a' again.
            net_harness::write_all(fd, std::string(size_t(piece), char('a' + i % 26)));
        }
        return true;
    };
}

// The owner lets go in the middle of the transfer. The load has to stay queued at the lowest
// interest, finish without an owner and leave a complete entry behind.
TEST_F(ObjectRequest, ReleasedRequestLeavesTheLoadInTheBackground)
{
    routed_peer peer(slow_body(20, 1000, 20));
    requester r;
    long queued = -1;
    int priority = -1, locks = -1;
    r.on_upcall = [&](requester *self) {
        // Waits for the first upcall during the transfer, since a load released earlier might have
        // no cache entry to look at.
        if (self->rq->state != OBJECT_LOADING) return;
        object_request_release(&self->rq);
        queued = scheduler_info(INFO_QUERY_ITEMS);
        // The scheduler hands out its list head as a plain number. The first link after the head
        // is a connection only while the queue is not empty, which the count of 1 checked below
        // confirms.
        auto *queue = reinterpret_cast<list_link *>(scheduler_info(INFO_QUERY_LIST_HEAD));
        connection *background = list_item<connection>(queue->next);
        priority = connection_best_priority(background);
        // -1 stands for a connection without an entry, to be told from the expected 0: the
        // request's lock is gone although the load still fills the entry.
        locks = background->cache ? background->cache->locks : -1;
    };
    // The load ends by itself and leaves the whole document in the cache.
    run_loop_until([&] { return !r.rq && scheduler_info(INFO_QUERY_ITEMS) == 0; }, 5000,
                   [&] { r.start(peer.url("slow")); });
    ASSERT_EQ(r.rq, nullptr);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(priority, PRIORITY_DROPPED);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(scheduler_info(INFO_QUERY_ITEMS), 0);
    cache_entry *found;
    ASSERT_EQ(cache_lookup_url(peer.url("slow").c_str(), &found), 0);
    // 20 pieces of 1000 bytes each. The full length together with a cleared incomplete flag shows
    // that the background load was not cut short.
    EXPECT_EQ(found->length, 20000u);
    EXPECT_EQ(found->incomplete, 0);
}

// Two references share one request. Dropping the first leaves the load alone, and releasing the
// last one into another status moves the running load there instead of ending it.
TEST_F(ObjectRequest, SharedRequestHandsItsLoadOver)
{
    routed_peer peer(slow_body(10, 1000, 20));
    requester r;
    object_request *second = nullptr;
    load taker;
    run_loop_until([&] { return taker.ended; }, 5000, [&] {
        r.start(peer.url("slow"));
        object_request_add_ref(r.rq, &second);
        EXPECT_EQ(second, r.rq);
        object_request_release(&r.rq);
        EXPECT_EQ(r.rq, nullptr);
        EXPECT_EQ(second->refcount, 1);
        // Called with the last reference. From here on taker.status receives the reports, and its
        // end is what stops the loop.
        object_request_release_into(&second, &taker.status, PRIORITY_DOCUMENT);
        EXPECT_EQ(second, nullptr);
    });
    ASSERT_TRUE(taker.ended);
    EXPECT_EQ(taker.status.state, CS_OK);
    ASSERT_NE(taker.status.cache, nullptr);
    EXPECT_EQ(taker.status.cache->length, 10000u);
}

TEST_F(ObjectRequest, UpcallsArePacedDuringTransfer)
{
    // 1.5 s of steady data, then a 2.5 s pause before the last piece.
    routed_peer peer([](int fd, const std::string &) {
        // The length covers 50 pieces of 1000 bytes and the one after the pause, so the transfer
        // stays unfinished while the peer is silent.
        net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 51000\r\n\r\n");
        for (int i = 0; i < 50; i++) {
            usleep(30000);
            net_harness::write_all(fd, std::string(1000, 'p'));
        }
        usleep(2500000);
        net_harness::write_all(fd, std::string(1000, 'q'));
        return true;
    });
    requester r;
    run(r, peer.url("paced"));
    EXPECT_EQ(r.rq->state, OBJECT_FINISHED);
    EXPECT_EQ(r.data().size(), 51000u);

    std::vector<int> gaps;
    // Only gaps between two loading upcalls count. The steps into loading and out to the final
    // state follow events and not the pace.
    for (size_t i = 1; i < r.times.size(); i++)
        if (r.states[i] == OBJECT_LOADING && r.states[i - 1] == OBJECT_LOADING) gaps.push_back(r.times[i] - r.times[i - 1]);
    ASSERT_FALSE(gaps.empty());
    // Never more often than every 100 ms while data grows...
    EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), 95);
    // ...and at least once a second while it does not.
    EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), 1150);
    // The silence lasts 2.5 s, so upcalls a second apart leave at least two gaps near 1000 ms in
    // it. While data flows the gaps stay far shorter, so 900 separates the two kinds.
    int during_pause = int(std::count_if(gaps.begin(), gaps.end(), [](int gap) { return gap >= 900; }));
    EXPECT_GE(during_pause, 2);
}

TEST_F(ObjectRequest, ArrivalHookFollowsEveryStoreUnpaced)
{
    // 20 pieces 20 ms apart, behind a redirect: the hook hears of each piece, the paced
    // upcall only every 100 ms, and nothing comes of the redirect reply.
    routed_peer::handler body = slow_body(20, 1000, 20);
    // The handler holds body by reference, so body must be declared before the peer: locals are
    // destroyed in reverse order, and the peer has to go first.
    routed_peer peer([&](int fd, const std::string &request) {
        if (path_of(request) == "/moved") return reply(fd, "302 Found", "Location: slow\r\n", "moved\n");
        return body(fd, request);
    });
    requester r;
    run_loop_until([&] { return r.ended(); }, 5000, [&] {
        r.start(peer.url("moved"));
        // Set right after the start and before the loop handles any event, so no piece can arrive
        // unheard.
        r.rq->on_arrival = requester::arrival;
    });
    ASSERT_TRUE(r.ended());
    EXPECT_EQ(r.data().size(), 20000u);
    // A busy machine may join pieces into one read now and then.
    ASSERT_GE(r.arrived.size(), 10u);
    EXPECT_TRUE(std::is_sorted(r.arrived.begin(), r.arrived.end()));
    // The last call comes after the last piece is stored, so a reader that relies on the hook
    // alone misses no bytes.
    EXPECT_EQ(r.arrived.back(), 20000u);
    // The body takes about 400 ms, which leaves room for only a few upcalls 100 ms apart against
    // up to 20 arrivals.
    EXPECT_LT(r.states.size(), r.arrived.size());
}

TEST_F(ObjectRequest, CompressedDocumentIsDecodedForItsOwner)
{
    // "hello, gzip\n" compressed by gzip -n.
    static const unsigned char gzipped[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xcb,
                                            0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0x48, 0xaf, 0xca, 0x2c, 0xe0,
                                            0x02, 0x00, 0x3d, 0x87, 0x0f, 0x28, 0x0c, 0x00, 0x00, 0x00};
    routed_peer peer([](int fd, const std::string &) {
        return reply(fd, "200 OK", "Content-Encoding: gzip\r\n",
                     std::string(reinterpret_cast<const char *>(gzipped), sizeof gzipped));
    });
    requester r;
    run(r, peer.url("z"));
    EXPECT_EQ(r.data(), "hello, gzip\n");
    // Counts the decoded text and not the bytes received: "hello, gzip" is 11 characters and the
    // newline makes 12.
    EXPECT_EQ(r.rq->locked_entry->decoded_length, 12);
}

TEST_F(ObjectRequest, FileDirectoryRedirectIsFollowed)
{
    net_harness::scratch_directory dir;
    dir.write("inside", "x");
    requester r;
    // The URL names the directory without a closing slash, and the request is redirected to the
    // form with one. The listing's links need it: "./inside" would otherwise resolve to a name
    // beside the directory.
    run(r, "file://" + dir.path);
    EXPECT_EQ(r.rq->state, OBJECT_FINISHED);
    EXPECT_EQ(std::string(r.rq->current_url), "file://" + dir.path + "/");
    EXPECT_NE(r.data().find("<a href=\"./inside\">inside</a>"), std::string::npos);
}

TEST(ObjectRequestDeath, DetachWithoutDataIsAnInternalError)
{
    // Built by hand and zeroed, so it has no cache entry and no connection, the state in which
    // detaching has nothing to keep.
    object_request rq = {};
    rq.state = OBJECT_WAITING;
    // The call runs in a child process, so its SIGSEGV does not end the test program. The pattern
    // is matched against what the child wrote to standard error.
    EXPECT_EXIT(detach_object_connection(&rq, 0), testing::KilledBySignal(SIGSEGV),
                "INTERNAL ERROR.*detach_object_connection: no data received");
}

}  // namespace
