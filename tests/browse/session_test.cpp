// Browser sessions: a real text terminal on pipes whose root window is the session
// window, driven through the event loop against a routed peer on 127.0.0.1; the tables
// of target names, start URLs, start records and state texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browse/loading.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/config.h"
#include "core/instance_link.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/routed_peer.h"
#include "tests/support/norfa_pane.h"
#include "tests/support/run_program.h"
#include "tests/support/session_window.h"
#include "tests/support/tmux_pane.h"

namespace {

// Pages of the peer: /slow answers after 600 ms, /trickle sends its body over 600 ms,
// /r redirects to /c#x, /foo is of an unknown type, /text of another text type.
bool serve_page(int fd, const std::string &request)
{
    std::string path = path_of(request);
    if (path == "/slow") {
        // The 600 ms pause holds the request open without a byte of answer, so a test can act on a
        // load that has been sent but not yet answered.
        usleep(600000);
        return reply(fd, "200 OK", "Content-Type: text/html\r\n", "<p>slow</p>");
    }
    if (path == "/trickle") {
        // Content-Length must equal what the loop sends, six writes of ten bytes. The header goes
        // out at once, so the client enters the body phase and stays there for about 600 ms.
        net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 60\r\n\r\n");
        for (int i = 0; i < 6; i++) {
            usleep(100000);
            net_harness::write_all(fd, std::string(10, 'x'));
        }
        return true;
    }
    // The fragment comes only from the Location header, so a test that finds "x" in the frame
    // knows it was taken from the redirect and not from the requested URL.
    if (path == "/r") return reply(fd, "302 Found", "Location: /c#x\r\n", "");
    if (path == "/foo") return reply(fd, "200 OK", "Content-Type: application/x-foo\r\n", "foo");
    if (path == "/text") return reply(fd, "200 OK", "Content-Type: text/x-foo\r\n", "some text");
    // Other paths get an HTML page titled with the path itself. Tests can therefore open names
    // such as /a, /home or /start without adding them here.
    return reply(fd, "200 OK", "Content-Type: text/html\r\n", "<title>" + path + "</title>");
}

// The base class supplies the peer and the session window; this class only chooses the answers.
// The steps given to run pair an action with a condition to reach, and either may be nullptr.
// Checks on a finished load therefore stand in the step after the one whose condition awaited it.
class SessionTest : public session_window_test {
protected:
    bool serve(int fd, const std::string &request) override { return serve_page(fd, request); }
};

TEST_F(SessionTest, BackShowsThePreviousPageFromTheCache)
{
    run({
        {[&] { open_url_in_session(session(), url("a").c_str()); }, [&] { return shows(url("a")); }},
        {[&] { open_url_in_session(session(), url("b").c_str()); }, [&] { return shows(url("b")); }},
        {[&] { go_back(session()); }, [&] { return shows(url("a")); }},
        {[&] {
             // Going back drops the entry it leaves: the history was b, a (newest first) and is
             // now just a.
             EXPECT_EQ(history(), std::vector<std::string>{url("a")});
             // /a was shown twice but requested once, which proves that the second showing came
             // from the cache.
             EXPECT_EQ(requests_for("/a").size(), 1u);
             // A URL opened without a frame to come from has no referer.
             EXPECT_EQ(requests_for("/b").at(0).find("Referer:"), std::string::npos);
         }, nullptr},
    });
}

TEST_F(SessionTest, BackWhileLoadingOnlyCancelsThenGoesBack)
{
    run({
        {[&] { open_url_in_session(session(), url("a").c_str()); }, [&] { return shows(url("a")); }},
        {[&] { open_url_in_session(session(), url("b").c_str()); }, [&] { return shows(url("b")); }},
        {[&] { open_url_in_session(session(), url("slow").c_str()); },
         [&] { return requests_for("/slow").size() == 1; }},
        {[&] {
             // The step before waited until the peer had seen /slow, so this call meets an open
             // load. It only stops that load: the session is idle at once, b stays on the screen
             // and both history entries remain. The next go_back is the one that moves to a.
             go_back(session());
             EXPECT_TRUE(idle());
             EXPECT_EQ(shown(), url("b"));
             EXPECT_EQ(history(), (std::vector<std::string>{url("b"), url("a")}));
         }, nullptr},
        {[&] { go_back(session()); }, [&] { return shows(url("a")); }},
        {[&] { EXPECT_EQ(history(), std::vector<std::string>{url("a")}); }, nullptr},
    });
}

TEST_F(SessionTest, ReloadEscalatesToForceReloadAndStaysThere)
{
    std::vector<step> steps = {
        {[&] { open_url_in_session(session(), url("a").c_str()); }, [&] { return shows(url("a")); }},
    };
    // The lambdas run only later, inside run, when the loop variable is gone, so i is captured by
    // value. The first open made one request, hence reload i is finished when i + 1 requests have
    // arrived and the page is shown again.
    for (int i = 1; i <= 5; i++)
        steps.push_back({[&] { reload_session(session(), -1); },
                         [&, i] { return requests_for("/a").size() == size_t(i + 1) && shows(url("a")); }});
    steps.push_back({[&] { EXPECT_EQ(session()->cache_mode, CACHE_MODE_FORCE_RELOAD); }, nullptr});
    run(steps);
    std::vector<std::string> sent = requests_for("/a");
    // One open and five reloads make six requests. An answer taken from the cache without asking
    // the peer would lower this count.
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(i);
        // Reloads 3, 4 and 5 are CACHE_MODE_FORCE_RELOAD.
        bool forced = sent[i].find("Pragma: no-cache\r\n") != std::string::npos;
        EXPECT_EQ(forced, i >= 3);
    }
}

TEST_F(SessionTest, HistoryEntryDropsTheNewerOnes)
{
    std::vector<step> steps;
    // Nothing is opened here; the loop only queues steps. page is captured by value because the
    // lambdas outlive the iteration.
    for (const char *page : {"1", "2", "3", "4", "5"})
        steps.push_back({[&, page] { open_url_in_session(session(), url(page).c_str()); },
                         [&, page] { return shows(url(page)); }});
    // The history is 5, 4, 3, 2, 1 with the newest first, and the index counts from 0 at the
    // current entry. Index 3 is therefore page 2, and 5, 4 and 3 are dropped.
    steps.push_back({[&] { history_goto(term, 3, session()); }, [&] { return shows(url("2")); }});
    steps.push_back({[&] {
                         EXPECT_EQ(history(), (std::vector<std::string>{url("2"), url("1")}));
                         // A stale menu asks for more entries than there are: the
                         // older ones go, the current entry stays.
                         history_goto(term, 9, session());
                         EXPECT_TRUE(idle());
                         EXPECT_EQ(history(), std::vector<std::string>{url("2")});
                         EXPECT_EQ(shown(), url("2"));
                         // Only one entry is left, so index 1 is already out of range; the session
                         // must stay idle instead of starting a load.
                         history_goto(term, 1, session());
                         EXPECT_TRUE(idle());
                     },
                     nullptr});
    run(steps);
}

TEST_F(SessionTest, SameUrlWhileLoadingTakesOnlyTheNewFragment)
{
    run({
        {[&] {
             // Both calls stand in one step, with no turn of the event loop between them, so the
             // second is sure to find the first still loading.
             open_url_in_session(session(), (url("slow") + "#one").c_str());
             open_url_in_session(session(), (url("slow") + "#two").c_str());
         },
         [&] { return shows(url("slow")); }},
        {[&] {
             // A single request shows that the second call joined the running load and did not
             // restart it; only the fragment changed from "one" to "two".
             EXPECT_EQ(requests_for("/slow").size(), 1u);
             ASSERT_NE(session()->root->fragment, nullptr);
             EXPECT_STREQ(session()->root->fragment, "two");
         }, nullptr},
    });
}

TEST_F(SessionTest, RedirectFragmentReachesTheFrame)
{
    run({
        {[&] { open_url_in_session(session(), url("r").c_str()); }, [&] { return shows(url("c")); }},
        {[&] {
             ASSERT_NE(session()->root->fragment, nullptr);
             EXPECT_STREQ(session()->root->fragment, "x");
         }, nullptr},
    });
}

TEST_F(SessionTest, FailedLoadsLeaveTheSessionIdle)
{
    // Nothing listens on this port, so the connection is refused at once and the test needs no
    // timeout.
    std::string closed = "http://127.0.0.1:" + std::to_string(net_harness::closed_port()) + "/";
    // Each checking step closes its box before it starts the next load. Otherwise the old box
    // would still be on the screen when the next message is looked for.
    run({
        {[&] { open_url_in_session(session(), " "); }, nullptr},
        {[&] {
             EXPECT_TRUE(idle());
             EXPECT_NE(screen().find("Bad URL syntax"), std::string::npos) << screen();
             close_box();
             open_url_in_session(session(), closed.c_str());
         },
         [&] { return idle(); }},
        {[&] {
             EXPECT_NE(screen().find("Connection refused"), std::string::npos) << screen();
             close_box();
             open_url_in_session(session(), url("foo").c_str());
         },
         [&] { return idle(); }},
        {[&] {
             EXPECT_NE(screen().find("Unknown type"), std::string::npos) << screen();
             EXPECT_NE(screen().find("Content type is application/x-foo."), std::string::npos) << screen();
             // The question about the unknown type is still open although the session already
             // counts as idle. The page was not committed, so the history stays empty, and the
             // root's request is gone once the box is closed.
             EXPECT_NE(session()->question, nullptr);
             EXPECT_TRUE(history().empty());
             close_box();
             EXPECT_EQ(session()->root->request, nullptr);
             open_url_in_session(session(), url("text").c_str());
         },
         [&] { return shows(url("text")); }},
        {[&] {
             // text/x-foo is as unknown as application/x-foo, but a text type is shown as plain
             // text and raises no question.
             EXPECT_EQ(session()->root->view->plain, 1);
             EXPECT_EQ(session()->fixed_status, nullptr);
         }, nullptr},
    });
}

TEST_F(SessionTest, ClosingMidLoadLeavesNothingBehind)
{
    // Both runs end in the middle of a load, at different stages: here the request is sent and
    // unanswered, in the next run the headers have arrived and part of the body is still to come.
    run({
        {[&] { open_url_in_session(session(), url("slow").c_str()); },
         [&] { return requests_for("/slow").size() == 1; }},
    });
    run({
        {[&] { open_url_in_session(session(), url("trickle").c_str()); },
         [&] { return session()->root->request && session()->root->request->state == OBJECT_LOADING; }},
    });
}

TEST_F(SessionTest, StartRecordOpensItsUrlOrTheBaseSessionsOrWwwHome)
{
    // The variable must be set before run, because the start record given there names no URL and
    // the session falls back to WWW_HOME.
    setenv("WWW_HOME", url("home").c_str(), 1);
    run(start_data(0, "", ""), {{nullptr, [&] { return shows(url("home")); }}});
    char *encoded = encode_start_url(url("start").c_str());
    std::string data = start_data(0, encoded, "main");
    mem_free(encoded);
    run(data,
        {{nullptr, [&] { return shows(url("start")); }},
         {[&] {
              ASSERT_NE(session()->root->loc->name, nullptr);
              EXPECT_STREQ(session()->root->loc->name, "main");
              // A window opened on this session shows its page, not the record's URL.
              int fds[2];
              ASSERT_EQ(pipe(fds), 0);
              terminal *second = new_text_terminal(fds[0], fds[1], session_window_handler);
              // The first argument names the running session as the base. The record also carries
              // the URL "other", so the check below can tell which of the two wins.
              std::string record = start_data(session()->id, url("other"), "");
              // The length word counts only the bytes after itself, so it is taken before the four
              // bytes are put in front.
              std::int32_t total = std::int32_t(record.size());
              record.insert(0, reinterpret_cast<const char *>(&total), 4);
              // The event holds a bare pointer into record, which must stay alive and unchanged
              // until the handler returns.
              terminal_event event = {EVENT_START, 80, 25, reinterpret_cast<std::intptr_t>(record.data())};
              window *root = root_window(second);
              root->handler(root, &event, 0);
              auto *opened = static_cast<browser_session *>(root->data);
              ASSERT_NE(opened->loading, nullptr);
              EXPECT_EQ(std::string(opened->loading->url), url("start"));
              destroy_terminal(second);
              close(fds[1]);
          }, nullptr}});
    unsetenv("WWW_HOME");
    // The one request for /home belongs to the first run. The second run had a URL in its record
    // and must not touch WWW_HOME, which was still set.
    EXPECT_EQ(requests_for("/home").size(), 1u);
    EXPECT_EQ(requests_for("/start").at(0).find("Referer:"), std::string::npos);
}

TEST_F(SessionTest, WelcomeBoxOnTheFirstRun)
{
    // The flag must be set before the session starts; showing the welcome box clears it, as the
    // step checks.
    first_run = 1;
    run({{[&] {
        EXPECT_EQ(first_run, 0);
        EXPECT_NE(screen().find("Welcome to norfa!"), std::string::npos) << screen();
    }, nullptr}});
}

// A keep commit into a sub-frame: the root shows /fs with the frames "left" and "right".
class SubframeTest : public SessionTest {
protected:
    // Builds two matching trees by hand: the history entry with its sublocations, and the root
    // frame with its subframes. Each frame points at its location and shares that location's view,
    // and the views are remembered so a test can tell later whether a frame kept its view or got a
    // new one.
    void build_frames()
    {
        browser_session *ses = session();
        location *top = new_location();
        top->url = dup_string(url("fs").c_str());
        list_add_first(ses->locations, list_link_of(top));
        ses->root->loc = top;
        ses->root->view = top->view;
        const char *names[] = {"left", "right"};
        for (int i = 0; i < 2; i++) {
            location *sub = new_location();
            sub->parent = top;
            sub->name = dup_string(names[i]);
            sub->url = dup_string(url(names[i]).c_str());
            list_add_last(top->sublocations, list_link_of(sub));
            frame_view *frame = new_frame_view(ses, ses->root);
            frame->loc = sub;
            frame->view = sub->view;
            list_add_last(ses->root->subframes, list_link_of(frame));
            frames[i] = frame;
            views[i] = sub->view;
        }
    }
    frame_view *frames[2];
    view_state *views[2];
};

TEST_F(SubframeTest, KeepCommitReplacesTheNewestEntryAndSharesTheViews)
{
    run({
        {[&] {
             build_frames();
             // The last argument is keep. The target "right" matches the second sub-frame, so only
             // that frame loads while the left one stays as it was.
             start_url_in_session(session(), nullptr, url("right").c_str(), "right", nullptr, -1, 0, 1, 1);
             EXPECT_EQ(session()->loading->cache_mode, CACHE_MODE_RELOAD);
         },
         [&] { return idle() && frames[1]->loaded; }},
        {[&] {
             // With keep the new entry takes the place of the old one, so the count stays 1. The
             // frames must now hang on the new entry, and the left view's refcount is back to 1
             // because the old entry no longer holds it.
             ASSERT_EQ(list_size(session()->locations), 1);
             location *entry = list_item<location>(session()->locations.next);
             EXPECT_EQ(std::string(entry->url), url("fs"));
             EXPECT_EQ(session()->root->loc, entry);
             EXPECT_EQ(frames[0]->loc->parent, entry);
             EXPECT_EQ(frames[0]->view, views[0]);
             EXPECT_EQ(views[0]->refcount, 1);
             EXPECT_EQ(std::string(frames[1]->loc->url), url("right"));
             EXPECT_NE(frames[1]->view, views[1]);
             // Without keep the old entry stays, sharing the left frame's view.
             start_url_in_session(session(), nullptr, url("other").c_str(), "RIGHT", nullptr, -1, 0, 1, 0);
         },
         [&] { return idle() && frames[1]->loaded; }},
        {[&] {
             EXPECT_EQ(list_size(session()->locations), 2);
             EXPECT_EQ(std::string(frames[1]->loc->url), url("other"));
             // Both history entries now have a left sub-frame and share one view for it, one
             // reference each.
             EXPECT_EQ(views[0]->refcount, 2);
         }, nullptr},
    });
}

// Hand-built frame trees of a session without a terminal.
struct frame_tree {
    browser_session ses{};
    frame_view *frames[4];   // the root; a and b under it; c under b
    frame_tree()
    {
        // The session is only zeroed, and a zeroed list head is not an empty list, so the lists
        // are set up before frames are added. The root comes first because the others link
        // themselves into their parent.
        list_init(ses.locations);
        list_init(ses.formatted);
        ses.root = frames[0] = add(nullptr, nullptr);
        frames[1] = add(frames[0], "left");
        frames[2] = add(frames[0], "Main");
        frames[3] = add(frames[2], "inner");
    }
    // The locations are gathered first, since the sub-frames cannot be read after clear_frame_view
    // has emptied the tree. They are on no history list, so they are destroyed here one by one;
    // the root has none, hence the null check.
    ~frame_tree()
    {
        location *named[4];
        for (int i = 0; i < 4; i++) named[i] = frames[i]->loc;
        clear_frame_view(ses.root);
        for (location *l : named)
            if (l) destroy_location(l);
        mem_free(ses.root);
    }
    frame_view *add(frame_view *parent, const char *name)
    {
        frame_view *f = new_frame_view(&ses, parent);
        if (parent) list_add_last(parent->subframes, list_link_of(f));
        if (name) {
            f->loc = new_location();
            f->loc->name = dup_string(name);
        }
        return f;
    }
};

TEST(FindTargetFrame, NamesResolveAgainstTheTree)
{
    // A NULL frame argument stands for the root, so "_self" from -1 gives 0. Names ignore case and
    // are looked up in the whole tree: "INNER" from frame 1 finds frame 3, which lies under frame
    // 2. "_blank" and an unknown name both give NULL.
    frame_tree tree;
    frame_view **f = tree.frames;
    struct {
        const char *target;
        int base;      // index of the frame argument, -1 for NULL
        int want;      // index of the result, -1 for NULL
    } cases[] = {
        {nullptr,   3, 3}, {"",        -1, 0}, {"_self",  3, 3}, {"_SELF", -1, 0},
        {"_top",    3, 0}, {"_Top",     2, 0}, {"_blank", 3, -1}, {"_BLANK", -1, -1},
        {"_parent", 3, 0}, {"_Parent",  1, 0}, {"main",  -1, 2}, {"INNER",  1, 3},
        {"left",    3, 1}, {"nowhere", -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.target ? c.target : "NULL") + " from " + std::to_string(c.base));
        frame_view *got = find_target_frame(&tree.ses, c.target, c.base < 0 ? nullptr : f[c.base]);
        EXPECT_EQ(got, c.want < 0 ? nullptr : f[c.want]);
    }
    // "_parent" names the nearest ancestor that loads a document of its own.
    int dummy;
    // Only the presence of a request matters here. The pointer leads to a plain int and must not
    // be followed, so it is reset before the tree's destructor clears the frames.
    f[2]->request = reinterpret_cast<object_request *>(&dummy);
    EXPECT_EQ(find_target_frame(&tree.ses, "_parent", f[3]), f[2]);
    f[2]->request = nullptr;
}

TEST(BookmarkReadOuts, UrlStopsAtThePostDataAndTheBuffer)
{
    frame_tree tree;
    char buffer[64];
    EXPECT_EQ(get_current_url(&tree.ses, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(get_current_title(&tree.ses, buffer, sizeof buffer), nullptr);
    location *entry = new_location();
    // The byte \001 ends the address and starts the post data, which must not show up in a
    // bookmark.
    entry->url = dup_string("http://h/form\001application/x-www-form-urlencoded\n613d31");
    list_add_first(tree.ses.locations, list_link_of(entry));
    EXPECT_STREQ(get_current_url(&tree.ses, buffer, sizeof buffer), "http://h/form");
    // A buffer of 5 holds four characters and the terminating zero, so the URL is cut to "http".
    EXPECT_STREQ(get_current_url(&tree.ses, buffer, 5), "http");
    // The tree's destructor destroys only the locations of its frames, so this entry has to be
    // destroyed here.
    destroy_location(entry);
}

TEST(StartUrl, EveryByteSurvivesTheCoding)
{
    // Zero is left out because it ends a C string; the other 255 byte values must all survive.
    std::string all;
    for (int c = 1; c < 256; c++) all += char(c);
    char *encoded = encode_start_url(all.c_str());
    ASSERT_EQ(std::string(encoded, 3), "+++");
    for (const char *p = encoded + 3; *p; p++) {
        SCOPED_TRACE(int(static_cast<unsigned char>(*p)));
        EXPECT_TRUE(*p == '+' || isxdigit(static_cast<unsigned char>(*p)) ||
                    is_shell_safe_char(static_cast<unsigned char>(*p)));
    }
    // The plus sign introduces an escape, so a literal one has to be escaped itself or decoding
    // would be ambiguous.
    EXPECT_NE(strstr(encoded, "+2B"), nullptr);
    char *decoded = decode_start_url(encoded);
    EXPECT_EQ(std::string(decoded), all);
    mem_free(encoded);
    mem_free(decoded);

    // Decoding starts only after "+++"; "a+2B" and "++a+2B" come back unchanged. A plus without
    // two hex digits behind it stands for itself, as in "++++zz" and "++++2". Percent signs mean
    // nothing here: "+++%41+41" keeps "%41" and turns "+41" into "A".
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"+++a+2Bb", "a+b"},   {"+++a+2bb", "a+b"},   {"++++zz", "+zz"},   {"++++2", "+2"},
        {"++++", "+"},          {"+++%41+41", "%41A"}, {"a+2B", "a+2B"},    {"++a+2B", "++a+2B"},
        {"+++", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *got = decode_start_url(c.text);
        EXPECT_STREQ(got, c.want);
        mem_free(got);
    }
}

// Start records given straight to the window of a terminal that has none yet.
TEST(StartRecord, LengthsAreCheckedAgainstTheRecord)
{
    init_language();
    // Keeps the welcome box out of these starts.
    first_run = 0;
    int port = net_harness::closed_port();
    std::string home = "http://127.0.0.1:" + std::to_string(port) + "/home";
    std::string page = "http://127.0.0.1:" + std::to_string(port) + "/page";
    setenv("WWW_HOME", home.c_str(), 1);
    // The bytes always hold a good page URL and "main"; only the stated lengths vary. A URL length
    // of size + 5 reaches one byte past the four of "main", so nothing loads. A negative or zero
    // URL length counts as no URL and leads to WWW_HOME. A bad name length loses only the name. In
    // the wrap case INT_MAX + INT_MAX would be -2 in 32 bits, so a check on a plain sum would
    // pass.
    struct {
        const char *name;
        std::int32_t total;   // the record's length word; -1: the bytes' own length
        std::int32_t url_length;
        std::int32_t name_length;
        const char *loads;    // the URL the session starts, or NULL
        const char *window_name;
        bool closes;
    } cases[] = {
        {"whole record",      -1, int(page.size()), 4, "page", "main", false},
        {"no url",            -1, 0, 0, "home", nullptr, false},
        {"shorter than 12",   11, 0, 0, nullptr, nullptr, true},
        {"empty",              0, 0, 0, nullptr, nullptr, true},
        {"url past the end",  -1, int(page.size()) + 5, 0, nullptr, nullptr, false},
        {"name past the end", -1, int(page.size()), 5, "page", nullptr, false},
        {"negative url",      -1, -5, 4, "home", nullptr, false},
        {"negative name",     -1, int(page.size()), -4, "page", nullptr, false},
        {"url near 2^31",     -1, INT_MAX - 4, 0, nullptr, nullptr, false},
        {"lengths wrap",      -1, INT_MAX, INT_MAX, nullptr, nullptr, false},
        {"name near 2^31",    -1, int(page.size()), INT_MAX - 8, "page", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = start_data(0, page, "main");
        session_init_info info = {0, c.url_length, c.name_length};
        // Overwrites the header of a well-formed record, leaving the URL and name bytes behind it
        // intact.
        memcpy(bytes.data(), &info, sizeof info);
        std::int32_t total = c.total < 0 ? std::int32_t(bytes.size()) : c.total;
        std::string record(reinterpret_cast<const char *>(&total), 4);
        record += bytes;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        terminal *t = new_text_terminal(fds[0], fds[1], session_window_handler);
        // The terminal may be destroyed before the last checks, so its id is saved now and t is
        // not read again until it is known to exist.
        int id = t->id;
        terminal_event event = {EVENT_START, 0, 0, reinterpret_cast<std::intptr_t>(record.data())};
        window *root = root_window(t);
        root->handler(root, &event, 0);
        auto *ses = static_cast<browser_session *>(root->data);
        ASSERT_NE(ses, nullptr);
        // The session is examined before the bottom halves run, because a refused record makes
        // them destroy the terminal and the session with it.
        if (c.loads) {
            ASSERT_NE(ses->loading, nullptr);
            // Wrapping the literal in std::string compares the text; two bare pointers would
            // compare addresses.
            EXPECT_EQ(std::string(ses->loading->url), c.loads == std::string("page") ? page : home);
        } else {
            EXPECT_EQ(ses->loading, nullptr);
        }
        if (c.window_name) EXPECT_STREQ(ses->window_name, c.window_name);
        else EXPECT_EQ(ses->window_name, nullptr);
        // Closing is deferred: the handler returns with the terminal still in place, and it goes
        // away only here.
        run_bottom_halves();
        bool gone = true;
        for (terminal *other : list_elements<terminal>(terminals))
            if (other->id == id) gone = false;
        EXPECT_EQ(gone, c.closes);
        // A terminal that has closed itself must not be destroyed a second time.
        if (!gone) destroy_terminal(t);
        EXPECT_TRUE(list_empty(sessions));
        close(fds[1]);
    }
    unsetenv("WWW_HOME");
    // Some cases have started loads that were still pending when their terminal went, so the
    // network state is reset for the tests that follow.
    net_harness::reset_network_state();
}

TEST(StateText, SystemTextsAreKeptOnceAndUnknownCodesNamed)
{
    init_language();
    // A negative code such as -2 is a negated errno, hence the comparison with strerror(2).
    const char *first = get_state_text(-2);
    EXPECT_STREQ(first, strerror(2));
    // Compares pointers, not texts: the second call must return the stored copy instead of making
    // another.
    EXPECT_EQ(get_state_text(-2), first);
    EXPECT_STREQ(ui_text_english(get_state_text(-999)), "Waiting for redirect confirmation");
    EXPECT_STREQ(ui_text_english(get_state_text(CS_BAD_URL)), "Bad URL syntax");
    EXPECT_STREQ(ui_text_english(get_state_text(-5000)), "Unknown error");
    EXPECT_STREQ(ui_text_english(get_state_text(12345)), "Unknown error");
    EXPECT_STREQ(ui_text_english(get_state_text(CS_TRANSFERRING)), "Transferring");
    // Frees the stored system texts; first must not be used after this.
    free_error_texts();
}

TEST(SubstFileName, EveryPercentTakesTheText)
{
    // There is no escape for a percent sign: "%%" is two places for the text and gives "abab". An
    // empty text simply vanishes, which leaves two blanks in "a  b".
    struct {
        const char *command;
        const char *text;
        const char *want;
    } cases[] = {
        {"view %", "/tmp/a", "view /tmp/a"}, {"cp % %.bak", "f", "cp f f.bak"},
        {"plain", "x", "plain"},              {"%%", "ab", "abab"},
        {"", "x", ""},                        {"a % b", "", "a  b"},
    };
    for (const auto &c : cases) {
        char *got = subst_file_name(c.command, c.text);
        EXPECT_STREQ(got, c.want);
        mem_free(got);
    }
}

TEST(SessionInTmux, OpensTheCommandLineUrlOrWwwHome)
{
    // One peer serves all three cases and its list of requests keeps growing, so each case counts
    // from where the one before stopped.
    routed_peer peer(serve_page);
    struct {
        const char *name;
        std::string environment;
        std::string arguments;
        const char *path;   // what the peer is asked for, or NULL
    } cases[] = {
        {"command line", "WWW_HOME=" + peer.url("home"), peer.url("a"), "/a"},
        {"WWW_HOME",     "WWW_HOME=" + peer.url("home"), "", "/home"},
        {"neither",      "", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Must be read before the pane starts, or a quick first request would be counted as an old
        // one.
        size_t before = peer.requests_seen().size();
        NorfaPane pane(c.environment, c.arguments);
        ASSERT_TRUE(pane.taken()) << pane.screen();
        if (c.path) {
            // Polls every 20 ms for at most 10 seconds, so a start that sends nothing fails the
            // size check below instead of hanging.
            for (int waited = 0; peer.requests_seen().size() == before && waited < 10000; waited += 20) usleep(20000);
        } else {
            // No request is expected, so there is nothing to wait for; the pause gives an unwanted
            // one time to arrive.
            usleep(300000);
        }
        std::vector<std::string> seen = peer.requests_seen();
        seen.erase(seen.begin(), seen.begin() + long(before));
        if (c.path) {
            // Exactly one request is allowed. In the first case WWW_HOME is set too, so a start
            // that also opened the home page would fail here.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].substr(0, seen[0].find('\r')), std::string("GET ") + c.path + " HTTP/1.1");
            EXPECT_EQ(seen[0].find("Referer:"), std::string::npos);
        } else {
            EXPECT_TRUE(seen.empty());
        }
        pane.tmux("send-keys -t t Q");
        EXPECT_EQ(pane.ended(), 0) << pane.screen();
    }
}

// The start that makes the configuration directory greets; Enter closes the box and q
// then reaches the session.
TEST(SessionInTmux, FirstStartShowsTheWelcomeBox)
{
    NorfaPane pane("", "", true);
    ASSERT_TRUE(pane.shows("Welcome to norfa!", 10000)) << pane.screen();
    EXPECT_TRUE(pane.shows("To display menu, press ESC")) << pane.screen();
    pane.tmux("send-keys -t t Enter");
    // Waiting until the box is gone keeps the next key from being sent while the box could still
    // take it.
    EXPECT_TRUE(pane.hides("Welcome to norfa!")) << pane.screen();
    pane.tmux("send-keys -t t Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

}  // namespace
