// The boxes that loads open on the terminal that asked: the credentials dialog of 401
// and 407 replies (against nginx and tinyproxy) and the "Decompression error" box.
#include <string>

#include <gtest/gtest.h>

#include "net/auth.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/routed_peer.h"
#include "tests/support/server_programs.h"

using net_harness::run_loop_until;

namespace {

// The owner of one request made on behalf of a terminal.
struct owner {
    // Null until start() runs, and null again once released, so the destructor can tell whether
    // there is anything to let go.
    object_request *rq = nullptr;
    int last_state = OBJECT_WAITING;

    static void upcall(object_request *request, void *data) { static_cast<owner *>(data)->last_state = request->state; }
    void start(terminal *term, const std::string &url)
    {
        // The request keeps this as its callback data, so an owner must stay in place until the
        // request is released. The destructor's release is what ends that tie.
        object_request_start(term, url.c_str(), nullptr, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD, upcall, this, &rq);
    }
    // Final states are negative, for success and failure alike, so a test must still look at
    // rq->state to learn which one it got.
    bool ended() const { return last_state < 0; }
    std::string data() const
    {
        const unsigned char *start, *end;
        // A nonzero return means there is no data, which becomes "(none)" so that a comparison
        // fails with readable text. Otherwise start and end bound a half-open range, copied by
        // length so that zero bytes survive.
        if (object_request_data(rq, &start, &end)) return "(none)";
        return std::string(reinterpret_cast<const char *>(start), size_t(end - start));
    }
    ~owner()
    {
        if (rq) object_request_release(&rq);
    }
};

// Tests tell a box by the window count: 1 is the bare terminal and 2 is the terminal with one box
// over it.
class LoadDialogs : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        async_dns = 0;
    }
    void TearDown() override
    {
        // reset_network_state() does not touch stored credentials, so they are dropped here. Left
        // behind, they could answer the next test's 401 before a dialog opens.
        free_auth_entries();
        net_harness::reset_network_state();
        DialogTest::TearDown();
    }
    // Runs the loop until the request ended or a box opened over the terminal.
    static void run_until_box_or_end(PipeTerminal &pipe, owner &o, int limit_ms = 10000)
    {
        // A box that is already open ends the wait at its first check, so the caller must close it
        // beforehand. Running out of time is not reported here; the caller's checks on windows()
        // and ended() show it.
        run_loop_until([&] { return o.ended() || pipe.windows() > 1; }, limit_ms);
    }
    static void start_and_wait(PipeTerminal &pipe, owner &o, const std::string &url)
    {
        run_loop_until([&] { return o.ended() || pipe.windows() > 1; }, 10000, [&] { o.start(pipe.term, url); });
    }
    // Needs the dialog open with the user field focused. Tab moves on to the password, and Enter
    // there submits the box.
    static void answer(PipeTerminal &pipe, const char *user, const char *password)
    {
        pipe.keys(user);
        pipe.key(KEY_TAB);
        pipe.keys(password);
        pipe.key(KEY_ENTER);
    }
    static bool shows(PipeTerminal &pipe, const std::string &text)
    {
        // The text must stand unbroken in screen(), so a phrase wrapped onto two rows is not
        // found.
        return pipe.screen().find(text) != std::string::npos;
    }
};

// Three situations share one server: a wrong and then a right password, a cancelled dialog, and
// requests for which no dialog may open.
TEST_F(LoadDialogs, ServerCredentialsAreAskedUntilRightOrCancelled)
{
    nginx_server nginx;
    ASSERT_TRUE(nginx.start("", nginx.secret_location())) << nginx.dir.read("error.log");
    PipeTerminal pipe(80, 25);
    std::string where = "at 127.0.0.1:" + std::to_string(nginx.port);
    {
        owner o;
        start_and_wait(pipe, o, nginx.url("secret/"));
        ASSERT_EQ(pipe.windows(), 2) << "the first terminal's id is no \"none\"";
        EXPECT_TRUE(shows(pipe, "Authorization required")) << pipe.screen();
        EXPECT_TRUE(shows(pipe, "Enter username for Members")) << pipe.screen();
        EXPECT_TRUE(shows(pipe, where)) << pipe.screen();
        EXPECT_TRUE(shows(pipe, "User ID")) << pipe.screen();
        EXPECT_TRUE(shows(pipe, "Password")) << pipe.screen();

        answer(pipe, "joe", "wrong");
        // Enter closes the box at once, before the loop runs again. The next wait therefore sees
        // either the request's end or a new box, not the old one.
        EXPECT_EQ(pipe.windows(), 1);
        run_until_box_or_end(pipe, o);
        ASSERT_EQ(pipe.windows(), 2) << "a wrong password asks again";
        EXPECT_FALSE(shows(pipe, "wrong")) << "the password field shows no text";

        answer(pipe, "joe", "s3cret");
        run_until_box_or_end(pipe, o);
        EXPECT_EQ(pipe.windows(), 1);
        ASSERT_TRUE(o.ended());
        EXPECT_EQ(o.rq->state, OBJECT_FINISHED);
        EXPECT_EQ(o.rq->locked_entry->http_code, 200);
        EXPECT_EQ(o.data(), "members only\n");
    }
    // Forgets the accepted password; with it, the next request could be let in without a dialog.
    free_auth_entries();
    {
        owner o;
        start_and_wait(pipe, o, nginx.url("secret/"));
        ASSERT_EQ(pipe.windows(), 2);
        pipe.key(KEY_ESC);
        run_until_box_or_end(pipe, o);
        ASSERT_TRUE(o.ended());
        // Cancelling is no failure: the request finishes with the body of the 401 reply as its
        // document.
        EXPECT_EQ(o.rq->state, OBJECT_FINISHED);
        EXPECT_EQ(o.rq->locked_entry->http_code, 401);
        EXPECT_NE(o.data().find("401"), std::string::npos);
    }
    struct no_dialog_case {
        const char *name;
        bool with_terminal;
        std::string url;
    } cases[] = {
        {"refused user in the URL", true, nginx.url("secret/", "joe:bad@")},
        {"no terminal", false, nginx.url("secret/")},
    };
    for (const no_dialog_case &c : cases) {
        SCOPED_TRACE(c.name);
        owner o;
        // Waits for the end only. A box opened by mistake would not stop this wait, and the window
        // count checked below would give it away.
        run_loop_until([&] { return o.ended(); }, 10000,
                       [&] { o.start(c.with_terminal ? pipe.term : nullptr, c.url); });
        EXPECT_EQ(pipe.windows(), 1);
        ASSERT_TRUE(o.ended());
        EXPECT_EQ(o.rq->locked_entry->http_code, 401);
    }
}

// A dialog answered after its request went away does nothing.
TEST_F(LoadDialogs, AnswerAfterTheRequestWentIsIgnored)
{
    nginx_server nginx;
    ASSERT_TRUE(nginx.start("", nginx.secret_location())) << nginx.dir.read("error.log");
    PipeTerminal pipe(80, 25);
    {
        // The owner dies at the end of this block and releases its request while the dialog is
        // still on the screen.
        owner o;
        start_and_wait(pipe, o, nginx.url("secret/"));
        ASSERT_EQ(pipe.windows(), 2);
    }
    answer(pipe, "joe", "s3cret");
    EXPECT_EQ(pipe.windows(), 1);
}

// nginx asks for nothing here; the credentials are demanded by tinyproxy, so the box must carry
// the proxy's address and not that of the page's server.
TEST_F(LoadDialogs, ProxyCredentialsNameTheProxy)
{
    nginx_server nginx;
    ASSERT_TRUE(nginx.start("", "")) << nginx.dir.read("error.log");
    nginx.dir.write("www/page.html", "through the proxy\n");
    net_harness::scratch_directory proxy_dir;
    tinyproxy_server proxy;
    ASSERT_TRUE(proxy.start(proxy_dir, "pat", "open-sesame")) << proxy_dir.read("tinyproxy.log");
    // Set before the request starts so that the load goes through the proxy; reset_network_state()
    // empties it again after the test.
    snprintf(http_proxy, sizeof http_proxy, "%s", proxy.address().c_str());
    PipeTerminal pipe(80, 25);
    owner o;
    start_and_wait(pipe, o, nginx.url("page.html"));
    ASSERT_EQ(pipe.windows(), 2) << pipe.screen();
    EXPECT_TRUE(shows(pipe, "Proxy authorization required")) << pipe.screen();
    EXPECT_TRUE(shows(pipe, "at " + proxy.address())) << pipe.screen();
    answer(pipe, "pat", "open-sesame");
    run_until_box_or_end(pipe, o);
    ASSERT_TRUE(o.ended());
    EXPECT_EQ(o.rq->locked_entry->http_code, 200);
    EXPECT_EQ(o.data(), "through the proxy\n");
}

TEST_F(LoadDialogs, CorruptGzipShowsOneBoxAndDropsCompression)
{
    // The broken body is built with an explicit length because it holds zero bytes, at which a
    // plain literal would be cut: 10 escaped bytes plus 20 of text make 30.
    routed_peer peer([](int fd, const std::string &request) {
        if (path_of(request) == "/bad.html")
            return reply(fd, "200 OK", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n",
                         std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage, not deflate", 30));
        return reply(fd, "200 OK", "Content-Type: text/plain\r\n", "plain\n");
    });
    PipeTerminal pipe(100, 25);
    owner o;
    run_loop_until([&] { return o.ended(); }, 10000, [&] { o.start(pipe.term, peer.url("bad.html")); });
    ASSERT_TRUE(o.ended());
    // The load ends normally in spite of the broken body. Asking for the data twice checks that
    // the second call does not open a second box.
    o.data();
    o.data();
    ASSERT_EQ(pipe.windows(), 2) << "one box, however often the data is asked for";
    EXPECT_TRUE(shows(pipe, "Decompression error")) << pipe.screen();
    EXPECT_TRUE(shows(pipe, "Error decompressing " + peer.url("bad.html") + " with zlib: ")) << pipe.screen();
    pipe.key(KEY_ENTER);
    EXPECT_EQ(pipe.windows(), 1);

    // A second request to the same peer shows what was learned from the first: seen[0] offers
    // compression, seen[1] no longer does.
    owner next;
    run_loop_until([&] { return next.ended(); }, 10000, [&] { next.start(pipe.term, peer.url("next")); });
    std::vector<std::string> seen = peer.requests_seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("Accept-Encoding:"), std::string::npos);
    EXPECT_EQ(seen[1].find("Accept-Encoding:"), std::string::npos);
}

}  // namespace
