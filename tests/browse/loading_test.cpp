// Loading in a session: documents formatted as they arrive at the paced interval, the
// formatted-document cache across going back and resizing, refresh timers, the status
// and title lines, sub-frame requests; sessions on a real text terminal against a routed
// peer on 127.0.0.1, and norfa itself in a tmux pane.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "browse/loading.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/terminal.h"
#include "html/document.h"
#include "html/frames.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/session_window.h"
#include "tests/support/tmux_pane.h"

namespace {

// Pins down the unit steps and that digits are cut, not rounded: 9999 gives "9.9 kB" and 999999
// stays "999 kB". GB is the largest unit, so the greatest 64-bit value prints all its leading
// digits instead of moving on.
TEST(FormatByteSize, DecimalUnitsWithOneDecimalBelowTen)
{
    const struct {
        std::uint64_t size;
        const char *want;
    } cases[] = {
        {0, "0 B"},          {999, "999 B"},         {1000, "1.0 kB"},         {1500, "1.5 kB"},
        {9999, "9.9 kB"},    {15000, "15 kB"},       {999999, "999 kB"},       {1000000, "1.0 MB"},
        {50000, "50 kB"},    {200000, "200 kB"},     {2500000000ULL, "2.5 GB"}, {~0ULL, "18446744073 GB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        char *text;
        int length;
        // Each case starts from a fresh string and frees it, so no text carries over from the case
        // before.
        gstr_init(&text, &length);
        format_byte_size(&text, &length, c.size);
        EXPECT_STREQ(text, c.want);
        mem_free(text);
    }
}

// Milliseconds on the steady clock, used by the peer's handler and by the tests alike, so times
// taken on both sides can be subtracted. The starting point is arbitrary: only differences mean
// anything.
long long wall_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The text of a document's rows, one line each.
std::string document_text(const formatted_document *document)
{
    std::string out;
    if (!document) return out;
    for (int y = 0; y < document->height; y++) {
        const text_line &line = document->lines[y];
        // Only the low byte of a cell's character is kept, which is enough for the ASCII pages
        // served here.
        for (int x = 0; x < line.cell_count; x++) out += char(line.cells[x].character);
        out += '\n';
    }
    return out;
}

// Pages: /trickle sends 20 pieces 100 ms apart; /refresh (0.6 s of trickling) and /r2
// refresh to /b after a second, /mail to mailto:x; /wait answers after 1.5 s; /cut announces 1000 bytes and sends 100;
// /text is text/x-foo; /slow.html 200 kB over 4 s; anything else a small page.
// When requests came and trickled bodies ended. A base before the session window, so
// that it outlives the peer whose threads write into it until they are joined.
struct request_times {
    // Held for each access to the two maps, because the handler fills them on the peer's threads
    // while the tests read them.
    std::mutex times_mutex;
    std::map<std::string, long long> asked;   // the last request's arrival per path
    std::map<std::string, long long> ended;   // when a trickled body was all sent
};

class LoadingTest : public request_times, public session_window_test {
protected:
    void SetUp() override
    {
        init_language();
        first_run = 0;
        unsetenv("WWW_HOME");
        // SetUp runs before each test, but the shrinker is to be registered once per process,
        // hence the static flag.
        static bool registered;
        if (!registered) register_format_shrinker();
        registered = true;
    }
    void TearDown() override
    {
        // Undoes the fake clock of the pacing test here rather than in the test body, so that
        // later tests get real time even when that test fails.
        session_clock = now_ms;
        net_harness::reset_network_state();
        free_error_texts();
    }

    // Answers one request on a peer thread. The arrival is recorded before any sleep or write, so
    // asked_at() gives the time of the request and not of the answer.
    bool serve(int fd, const std::string &request) override
    {
        std::string path = path_of(request);
        {
            std::lock_guard<std::mutex> lock(times_mutex);
            asked[path] = wall_ms();
        }
        // Announces the full length up front, then sends the head at once and each piece after a
        // pause. For /trickle that is 22 bytes of head plus 20 times 12, 262 in all. The end time
        // is noted only after the last piece is written, which is what the refresh test measures
        // from.
        auto trickle = [&](const std::string &head, int pieces, const std::string &piece, int gap_ms) {
            net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                           std::to_string(head.size() + pieces * piece.size()) + "\r\n\r\n" + head);
            for (int i = 0; i < pieces; i++) {
                usleep(gap_ms * 1000);
                net_harness::write_all(fd, piece);
            }
            std::lock_guard<std::mutex> lock(times_mutex);
            ended[path] = wall_ms();
            return true;
        };
        if (path == "/trickle") return trickle("<title>Trickle</title>", 20, "<p>piece</p>", 100);
        if (path == "/refresh")
            return trickle("<meta http-equiv=\"refresh\" content=\"1; url=/b\">", 6, "<p>x</p>", 100);
        if (path == "/r2") return reply(fd, "200 OK", "Content-Type: text/html\r\n",
                                        "<meta http-equiv=\"refresh\" content=\"1; url=/b\">r2");
        if (path == "/wait") {
            usleep(1500000);
            return reply(fd, "200 OK", "Content-Type: text/html\r\n", "late");
        }
        if (path == "/mail") return reply(fd, "200 OK", "Content-Type: text/html\r\n",
                                          "<meta http-equiv=\"refresh\" content=\"1; url=mailto:x\">mail");
        if (path == "/cut") {
            // The body is 90 letters plus the ten characters of " the end\n ", so 900 of the
            // announced 1000 bytes never come.
            net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n" +
                                           std::string(90, 'a') + " the end\n ");
            return false;
        }
        if (path == "/frames")
            return reply(fd, "200 OK", "Content-Type: text/html\r\n",
                         "<frameset cols=\"20%,*\"><frame src=/left name=left>"
                         "<frameset rows=\"*,*\"><frame src=/top name=top><frame src=/bottom name=bottom>"
                         "</frameset></frameset>");
        if (path == "/text") return reply(fd, "200 OK", "Content-Type: text/x-foo\r\n", "<b>bold</b>");
        // 40 pieces of 5000 bytes and a 24-byte head make 200024 bytes, which the status line
        // shows as 200 kB.
        if (path == "/slow.html")
            return trickle("<title>Slow page</title>", 40, std::string(5000, 'x'), 100);
        // The path serves as title and text, so a test can tell by the title which page a frame
        // got.
        return reply(fd, "200 OK", "Content-Type: text/html\r\n", "<title>" + path + "</title><p>" + path);
    }

    std::string url(const std::string &path) { return peer.url(path); }
    // The first session in the list, or null when there is none. root() and shows() use the result
    // unchecked, so they may be called only while a session exists.
    browser_session *session() { return list_empty(sessions) ? nullptr : list_item<browser_session>(sessions.next); }
    frame_view *root() { return session()->root; }
    // True once the session is idle and its root has fully loaded u. The location alone would not
    // do: a page still arriving is already laid out in the root, with loaded unset.
    bool shows(const std::string &u)
    {
        browser_session *ses = session();
        return !ses->loading && ses->root->loc && ses->root->loc->url && ses->root->loc->url == u &&
               ses->root->loaded;
    }
    // Marks the root's document, so that a formatting (a new, zeroed document) shows.
    void mark() { root()->document->image_count = 777; }
    // Also false when there is no document at all, so a test that expects a new formatting has to
    // check for a document separately.
    bool marked() { return root()->document && root()->document->image_count == 777; }
    // Reads the screen cells across the full terminal width, so blanks at the end of the row are
    // part of the result.
    std::string row(int y)
    {
        std::string out;
        for (int x = 0; x < term->width; x++) out += char(screen_cell_at(term, x, y).character);
        return out;
    }
    // The arrival time of the last request for the path, or -1 if none came; tests use -1 to show
    // that nothing was requested.
    long long asked_at(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(times_mutex);
        return asked.count(path) ? asked[path] : -1;
    }
    long long ended_at(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(times_mutex);
        return ended.count(path) ? ended[path] : -1;
    }
};

// At namespace scope, so that the lambda put into session_clock can read it without capturing
// anything.
int fake_now;

// The session's clock is faked while the peer trickles in real time, so the test alone decides
// when a formatting falls due. Each pair given to run is an action and the condition to wait for
// before the next pair; the last one waits for nothing.
TEST_F(LoadingTest, TrickledPageFormatsAtThePaceThenOnceAfterItEnds)
{
    fake_now = 1000000;
    session_clock = [] { return fake_now; };
    int interval = 0;
    auto waited = std::make_shared<long long>(0);
    run({
        {[&] { open_url_in_session(session(), url("trickle").c_str()); },
         [&] { return root()->document != nullptr; }},
        {[&] {
             // The first layout comes at the commit; the next one is due within a second.
             interval = root()->next_format_ms - fake_now;
             EXPECT_GE(interval, 200);
             EXPECT_LE(interval, 1000);
             EXPECT_FALSE(root()->loaded);
             mark();
             // Stops one millisecond short of the due time: with an interval of 200 the clock
             // reads 1000199 and the formatting is due at 1000200. The step then waits 350 ms of
             // real time, long enough for about three more pieces to arrive.
             fake_now += interval - 1;
             *waited = wall_ms();
         },
         [&] { return wall_ms() - *waited > 350; }},
        {[&] {
             // Reports came while the clock stood before the due time: nothing formatted.
             EXPECT_TRUE(marked());
             EXPECT_FALSE(root()->loaded);
             // This last millisecond makes the formatting due. The condition also accepts a
             // finished load, so a missing re-format ends in a failed check below instead of an
             // endless wait.
             fake_now += 1;
         },
         [&] { return !marked() || root()->loaded; }},
        {[&] {
             EXPECT_FALSE(root()->loaded) << "the due re-format should come from a report while loading";
             // Marked again, so that the formatting at the end of the request can be told from the
             // one just seen.
             mark();
             // The clock stands still again: only the end of the request formats.
         },
         [&] { return root()->loaded; }},
        {[&] {
             EXPECT_FALSE(marked());
             std::string text = document_text(root()->document);
             int pieces = 0;
             // Counts the pieces in the laid-out text. All 20 must be there, which shows that the
             // last formatting covered the whole body and not just what had come by the last paced
             // one.
             for (size_t at = text.find("piece"); at != std::string::npos; at = text.find("piece", at + 1)) pieces++;
             EXPECT_EQ(pieces, 20) << text;
             EXPECT_EQ(std::string(root()->document->title), "Trickle");
             mark();
             // Far beyond any interval allowed above, so time is no longer a reason to hold back:
             // if the three direct updates leave the mark in place, it is because the frame is
             // loaded.
             fake_now += 100000;
             for (int i = 0; i < 3; i++) frame_loading_update(root()->request, root());
             // Loaded: only redraws.
             EXPECT_TRUE(marked());
         },
         nullptr},
    });
}

TEST_F(LoadingTest, GoingBackAndResizingReuseValidDocuments)
{
    run({
        {[&] { open_url_in_session(session(), url("a").c_str()); }, [&] { return shows(url("a")); }},
        {[&] {
             // The mark travels with this document object. Finding it again later proves that the
             // same object came back from the cache.
             mark();
             EXPECT_EQ(root()->document->options.width, 80);
             open_url_in_session(session(), url("b").c_str());
         },
         [&] { return shows(url("b")); }},
        {[&] {
             // Both /a and /b have been formatted by now. The same item query gives 0 in the test
             // below, where the cache is off.
             EXPECT_EQ(formatted_info(INFO_QUERY_ITEMS), 1);
             EXPECT_EQ(formatted_info(INFO_QUERY_LOCKED), 1);
             go_back(session());
         },
         [&] { return shows(url("a")); }},
        {[&] {
             EXPECT_TRUE(marked()) << "the cached document of /a was formatted again";
             // The width is one of the options a document was formatted with, so the 80-column
             // document does not fit a terminal of 100 columns and a second one has to be made.
             send_resize(100, 25);
         },
         [&] { return root()->width == 100; }},
        {[&] {
             // Must come before the marked() check, which a missing document would also satisfy.
             ASSERT_NE(root()->document, nullptr);
             EXPECT_EQ(root()->document->options.width, 100);
             EXPECT_FALSE(marked());
             // Back at 80 columns the first document fits again. It must have survived in the
             // cache beside the 100-column one.
             send_resize(80, 25);
         },
         [&] { return root()->width == 80; }},
        {[&] { EXPECT_TRUE(marked()) << "the 80-column document was not taken from the cache"; }, nullptr},
    });
}

TEST_F(LoadingTest, WithoutCacheEveryVisitFormats)
{
    int saved = format_cache_size;
    // With no room in the cache the document of /a cannot outlast the visit to /b, so going back
    // has to format anew and the mark is lost.
    format_cache_size = 0;
    run({
        {[&] { open_url_in_session(session(), url("a").c_str()); }, [&] { return shows(url("a")); }},
        {[&] {
             mark();
             open_url_in_session(session(), url("b").c_str());
         },
         [&] { return shows(url("b")); }},
        {[&] {
             EXPECT_EQ(formatted_info(INFO_QUERY_ITEMS), 0);
             go_back(session());
         },
         [&] { return shows(url("a")); }},
        {[&] { EXPECT_FALSE(marked()); }, nullptr},
    });
    format_cache_size = saved;
}

// The first step also ends 3 seconds after the body did, so a refresh that never fires fails the
// checks instead of hanging the test.
TEST_F(LoadingTest, RefreshFiresASecondAfterThePageEndedAndNeverToAProgram)
{
    int saved = html_auto_refresh;
    html_auto_refresh = 1;
    run({
        {[&] { open_url_in_session(session(), url("refresh").c_str()); },
         [&] { return asked_at("/b") >= 0 || (ended_at("/refresh") > 0 && wall_ms() - ended_at("/refresh") > 3000); }},
        {[&] {
             ASSERT_GT(ended_at("/refresh"), 0);
             ASSERT_GT(asked_at("/b"), 0);
             // Measured from the end of the body, not from its start. A one-second timer begun
             // when the head arrived would run out during or soon after the 0.6 s of trickling and
             // give about 400 ms here, below the lower bound.
             long long after = asked_at("/b") - ended_at("/refresh");
             EXPECT_GE(after, 1000);
             EXPECT_LT(after, 2500);
         },
         [&] { return shows(url("b")); }},
        {[&] { open_url_in_session(session(), url("mail").c_str()); }, [&] { return shows(url("mail")); }},
        {[&] {
             // The address is parsed and kept with the document, yet no timer is set for it: the
             // refusal lies in starting the refresh, not in reading the tag.
             EXPECT_NE(root()->document->refresh_url, nullptr);
             EXPECT_EQ(root()->refresh_timer, -1);
         },
         nullptr},
    });
    // Reached even when an ASSERT in a step fails, since that returns only from the step's lambda.
    html_auto_refresh = saved;
}

// The refresh falls due while another page loads: it waits in steps of 500 ms until the
// session is idle again (the other load is cancelled at 1.2 s).
TEST_F(LoadingTest, RefreshWaitsWhileTheSessionLoads)
{
    int saved = html_auto_refresh;
    html_auto_refresh = 1;
    long long loaded = 0;
    run({
        {[&] { open_url_in_session(session(), url("r2").c_str()); }, [&] { return shows(url("r2")); }},
        {[&] {
             loaded = wall_ms();
             // /wait answers only after 1.5 s, so the session is still busy when the one-second
             // refresh falls due.
             open_url_in_session(session(), url("wait").c_str());
         },
         [&] { return wall_ms() - loaded > 1200; }},
        {[&] {
             // 1.2 s have passed: the refresh was due at about 1.0 s and has been put off.
             EXPECT_EQ(asked_at("/b"), -1);
             go_back(session());
         },
         [&] { return asked_at("/b") >= 0; }},
        {[&] {
             // Due at 1000 ms while busy, tried again at about 1500 ms when idle. The lower bound
             // is 1400 because the start was noted slightly after the page had loaded.
             long long after = asked_at("/b") - loaded;
             EXPECT_GE(after, 1400);
             EXPECT_LT(after, 2500);
         },
         [&] { return shows(url("b")); }},
    });
    html_auto_refresh = saved;
}

TEST_F(LoadingTest, StatusLineAndTitleWhileAPageArrives)
{
    std::string status_seen;
    run({
        {[&] { open_url_in_session(session(), url("slow.html").c_str()); },
         [&] {
             // Row 24 is the bottom one of 25. The line is copied while it matches, because it
             // changes with each piece and the next step may run when it already reads
             // differently.
             std::string bottom = row(24);
             if (bottom.rfind("Received ", 0) != 0 || bottom.find(" kB of 200 kB, ") == std::string::npos) return false;
             status_seen = bottom;
             return true;
         }},
        {[&] {
             EXPECT_TRUE(std::regex_search(status_seen, std::regex("^Received [0-9.]+ kB of 200 kB, [0-9.]+ kB/s *$")))
                 << status_seen;
             EXPECT_EQ(screen_cell_at(term, 0, 24).attribute & 0x7F, 0x38);
         },
         [&] { return shows(url("slow.html")); }},
        {[&] {
             // The 80 cells are 70 blanks, the nine characters of the title in columns 70 to 78,
             // and a blank in column 79.
             std::string top = row(0);
             // The title ends one column before the right edge.
             EXPECT_EQ(top, std::string(80 - 1 - 9, ' ') + "Slow page" + " ") << top;
             ASSERT_NE(term->title, nullptr);
             // The terminal's title carries the program's name in front, unlike the top row, which
             // shows the page title alone.
             EXPECT_STREQ(term->title, "Norfa - Slow page");
         },
         nullptr},
    });
}

TEST_F(LoadingTest, OtherTextTypesArePlainAndACutBodyKeepsItsText)
{
    run({
        {[&] { open_url_in_session(session(), url("text").c_str()); }, [&] { return shows(url("text")); }},
        {[&] {
             // An unknown text subtype is laid out as plain text, so the tags must appear
             // literally in the rows.
             EXPECT_EQ(root()->document->options.plain, 1);
             EXPECT_NE(document_text(root()->document).find("<b>bold</b>"), std::string::npos);
             open_url_in_session(session(), url("cut").c_str());
         },
         [&] { return shows(url("cut")); }},
        {[&] {
             // A body that ends early still counts as loaded, and the part that did arrive is
             // formatted; the failure shows only in the status and the box checked below.
             EXPECT_NE(document_text(root()->document).find(std::string(90, 'a') + " the end"), std::string::npos);
             ASSERT_NE(session()->status_text, nullptr);
             EXPECT_STREQ(session()->status_text, ui_text(get_state_text(root()->request->status.state), term));
             EXPECT_LT(root()->request->status.state, 0);
             EXPECT_NE(root()->request->status.state, CS_OK);
             // The error box is up, once.
             EXPECT_EQ(list_size(term->windows), 2);
         },
         nullptr},
    });
}

// A chain of frames /n/K at depth K, as a frameset of frames /n/K+1 makes: depth 7 is
// the last one requested; and no more frames than the limit across a wide tree.
TEST_F(LoadingTest, SubframeRequestsStopAtTheDepthAndTheCap)
{
    run({
        {[&] {
             // Builds the chain by hand, with no page behind it: each new frame becomes the parent
             // of the next. The first child has depth 2, so the root counts as depth 1.
             frame_view *parent = root();
             for (int k = 1; k <= 7; k++) {
                 std::string u = url("n/" + std::to_string(k + 1));
                 subframe_place place = {0, 0, 10, 10, 2, -1, -1, u.c_str()};
                 parent = add_subframe(parent, nullptr, place, 1);
                 EXPECT_EQ(parent->depth, k + 1);
                 // At k = 6 the frame has depth 7 and still gets a request for /n/7; at k = 7 it
                 // has depth 8, and the frame exists without one.
                 EXPECT_EQ(parent->request != nullptr, k <= 6) << k;
             }
         },
         [&] {
             // Every requested frame of the chain has loaded.
             for (frame_view *f = root(); !list_empty(f->subframes);) {
                 f = list_item<frame_view>(f->subframes.next);
                 // Frames without a request are passed over: the one at depth 8 never loads, and
                 // waiting for it would never end.
                 if (f->request && !f->loaded) return false;
             }
             return true;
         }},
        {[&] {
             // Takes the chain away, so that its requests do not count towards the limit tested
             // next.
             clear_frame_view(root());
             int requested = 0;
             for (int i = 0; i < 300; i++) {
                 // The part after # has to end up in the frame's fragment. The sixth and seventh
                 // values of the place below are the margins, with -1 carried through unchanged.
                 std::string u = url("wide/" + std::to_string(i) + "#f");
                 subframe_place place = {i, 0, 1, 1, 2, 3, -1, u.c_str()};
                 frame_view *sub = add_subframe(root(), nullptr, place, 1);
                 requested += sub->request != nullptr;
                 if (i == 0) {
                     EXPECT_STREQ(sub->fragment, "f");
                     EXPECT_EQ(sub->margin_width, 3);
                     EXPECT_EQ(sub->margin_height, -1);
                 }
             }
             // Exact equality shows that frames beyond the limit get no request and those up to it
             // do. It holds only while the limit is at most the 300 frames tried here.
             EXPECT_EQ(requested, subframe_request_limit);
             clear_frame_view(root());
         },
         nullptr},
    });
    // The same rule seen from the peer: /n/2 to /n/7 were asked for, /n/8 never.
    for (int k = 2; k <= 7; k++) EXPECT_GE(asked_at("/n/" + std::to_string(k)), 0) << k;
    EXPECT_EQ(asked_at("/n/8"), -1);
}

// A 2 x 2 frameset over the root (x 0, y 1): frames a border cell apart; placing it
// again with as many slots keeps the sub-locations, with fewer makes new ones.
TEST_F(LoadingTest, SubframesArePlacedRowByRowAndKeepTheirLocations)
{
    // The slots hold bare pointers into these strings, so the vector must not change while slots
    // are in use.
    std::vector<std::string> urls;
    for (const char *name : {"f/1", "f/2#two", "f/3", "f/4"}) urls.push_back(url(name));
    // The locations of the first placing, kept only to compare addresses; those they point to may
    // be gone by the end.
    std::vector<location *> first;
    run({
        {[&] { open_url_in_session(session(), url("fs").c_str()); }, [&] { return shows(url("fs")); }},
        {[&] {
             subframe_slot slots[4];
             for (int i = 0; i < 4; i++)
                 slots[i] = {"f", urls[size_t(i)].c_str(), -1, 2, i % 2 ? 40 : 39, i < 2 ? 11 : 10, 2};
             place_subframes(root(), slots, 2, 2);
             // Each start is the previous start plus the size plus one border cell: 0 + 39 + 1 =
             // 40 across and 1 + 11 + 1 = 13 down.
             const int want[4][4] = {{0, 1, 39, 11}, {40, 1, 40, 11}, {0, 13, 39, 10}, {40, 13, 40, 10}};
             int i = 0;
             for (frame_view *f : list_elements<frame_view>(root()->subframes)) {
                 SCOPED_TRACE(i);
                 // Stops before want is read out of bounds if there are more frames than expected.
                 ASSERT_LT(i, 4);
                 EXPECT_EQ((std::vector<int>{f->x, f->y, f->width, f->height}),
                           (std::vector<int>{want[i][0], want[i][1], want[i][2], want[i][3]}));
                 EXPECT_EQ(f->loc->parent, root()->loc);
                 EXPECT_EQ(f->margin_height, 2);
                 EXPECT_NE(f->request, nullptr);
                 first.push_back(f->loc);
                 i++;
             }
             EXPECT_EQ(i, 4);
             EXPECT_STREQ(list_item<frame_view>(root()->subframes.next->next)->fragment, "two");
         },
         [&] {
             for (frame_view *f : list_elements<frame_view>(root()->subframes))
                 if (!f->loaded) return false;
             return true;
         }},
        {[&] {
             subframe_slot slots[4];
             for (int i = 0; i < 4; i++) slots[i] = {"g", urls[size_t(i)].c_str(), -1, -1, 10, 5, 2};
             // Removes the frames but not their locations, which belong to the root's location and
             // are there for the next placing.
             destroy_subframes(root());
             place_subframes(root(), slots, 2, 2);
             std::vector<location *> again;
             for (frame_view *f : list_elements<frame_view>(root()->subframes)) {
                 again.push_back(f->loc);
                 // The second slot's address still ends in #two, yet its frame has no fragment: a
                 // kept location is used as it stands, and the slot's address is not taken apart
                 // again.
                 EXPECT_EQ(f->fragment, nullptr);
             }
             EXPECT_EQ(again, first);
             destroy_subframes(root());
             // Three slots do not match the four kept locations, so these are replaced. The list
             // then holds 3 entries, not 7, and they bear the new name "g".
             place_subframes(root(), slots, 1, 3);
             EXPECT_EQ(list_size(root()->loc->sublocations), 3);
             EXPECT_STREQ(list_item<location>(root()->loc->sublocations.next)->name, "g");
             destroy_subframes(root());
         },
         nullptr},
    });
    EXPECT_GE(asked_at("/f/4"), 0);
}

// norfa in an 80x25 tmux pane of its own, HOME a fresh directory holding .norfa.
// A frameset page: its layout's slots become sub-frames, a nested frameset a frame with a
// placeholder document whose own sub-frames load their pages.
TEST_F(LoadingTest, FramesetPagesBecomeFrames)
{
    // The right-hand frame, or null until the root has both of its frames, so that the waiting
    // condition can call it from the start.
    auto nested = [&]() -> frame_view * {
        if (list_size(root()->subframes) != 2) return nullptr;
        return list_item<frame_view>(root()->subframes.next->next);
    };
    auto loaded = [&](frame_view *f) { return f->document && f->loaded; };
    run({
        {[&] { open_url_in_session(session(), url("frames").c_str()); },
         [&] {
             frame_view *n = nested();
             if (!n || list_size(n->subframes) != 2 || !loaded(list_item<frame_view>(root()->subframes.next)))
                 return false;
             for (frame_view *f : list_elements<frame_view>(n->subframes))
                 if (!loaded(f)) return false;
             return true;
         }},
        {[&] {
             ASSERT_NE(root()->document->frameset, nullptr);
             frame_view *left = list_item<frame_view>(root()->subframes.next), *n = nested();
             // 20% of 80 columns is 16; with one border column the second frame starts at 17 and
             // gets the remaining 63.
             EXPECT_EQ(left->width, 16);
             EXPECT_EQ(n->width, 63);
             EXPECT_EQ(n->x, 17);
             ASSERT_NE(n->document, nullptr);
             EXPECT_TRUE(n->document->placeholder);
             ASSERT_NE(n->document->frameset, nullptr);
             // The placeholder has a layout object of its own, not the one hanging in the slot of
             // the root's document.
             EXPECT_NE(n->document->frameset, root()->document->frameset->slots[1].sub_layout);
             std::vector<std::string> titles;
             for (frame_view *f : {left, list_item<frame_view>(n->subframes.next),
                                   list_item<frame_view>(n->subframes.next->next)})
                 titles.push_back(f->document->title);
             EXPECT_EQ(titles, (std::vector<std::string>{"/left", "/top", "/bottom"}));
         },
         nullptr},
    });
}

TEST(LoadingInTmux, StatusLineReportsTheTransferAndTheTitleNamesThePage)
{
    // norfa may quit before the whole body is sent.
    signal(SIGPIPE, SIG_IGN);
    // Declared before the pane, so it is destroyed after it and keeps serving as long as norfa may
    // run.
    routed_peer peer([](int fd, const std::string &request) {
        if (path_of(request) != "/slow.html") return reply(fd, "200 OK", "Content-Type: text/html\r\n", "");
        std::string head = "<title>Slow page</title>";
        net_harness::write_all(fd, std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ") +
                                       "200000\r\n\r\n" + head);
        // Here the head is part of the 200000 bytes, so 199976 remain: 39 pieces of 5000 and a
        // last one of 4976, which substr cuts to what is left.
        std::string rest(200000 - head.size(), 'x');
        for (size_t sent = 0; sent < rest.size(); sent += 5000) {
            usleep(100000);
            net_harness::write_all(fd, rest.substr(sent, 5000));
        }
        return true;
    });
    tmux_pane pane;
    temporary_directory home;
    mkdir((home.path + "/.norfa").c_str(), 0700);
    // The exit status is written before done is created, so once done appears the status can be
    // read. The final sleep keeps the pane open for the screen shown in failure messages.
    pane.start(80, 25,
               "ulimit -c 0\nunset WWW_HOME\nHOME=" + home.path + " ASAN_OPTIONS=detect_leaks=0 " +
                   NORFA_BINARY_DIR + "/norfa -no-connect " + peer.url("slow.html") + "\n"
               "echo $? > " + pane.dir + "/status\ntouch " + pane.dir + "/done\nsleep 60\n");
    std::string bottom;
    std::regex received("Received [0-9.]+ kB of 200 kB, [0-9.]+ kB/s");
    // Up to 200 looks at the screen, 50 ms apart. The loop may also end without a match, so the
    // pattern is checked again after it.
    for (int waited = 0; waited < 10000; waited += 50) {
        std::string screen = pane.screen();
        // Finds the last line with text by skipping trailing newlines. In "top\nReceived\n\n" the
        // last character is at 11 and the line starts at 4, which gives 8 characters. On an empty
        // screen the positions wrap round to an empty line.
        size_t last = screen.find_last_not_of('\n');
        bottom = screen.substr(screen.rfind('\n', last) + 1, last + 1 - (screen.rfind('\n', last) + 1));
        if (std::regex_search(bottom, received)) break;
        usleep(50000);
    }
    EXPECT_TRUE(std::regex_search(bottom, received)) << pane.screen();
    // The terminal's title ("Norfa - Slow page") stays inside: this platform sets no
    // window title, so the pane keeps its own.
    ASSERT_TRUE(pane.shows("Slow page", 10000));
    std::string screen = pane.screen();
    // The captured line ends with the title, without the blank in the last column that row() would
    // return.
    EXPECT_EQ(screen.substr(0, screen.find('\n')), std::string(80 - 1 - 9, ' ') + "Slow page") << screen;
    pane.tmux("send-keys -t t Q");
    EXPECT_TRUE(pane.file_appears("done", 10000));
    EXPECT_EQ(atoi(read_file(pane.dir + "/status").c_str()), 0) << pane.screen();
}

}  // namespace
