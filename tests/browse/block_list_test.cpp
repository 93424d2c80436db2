// Tests of the image block list: the wildcard matcher, the configuration lines, the
// manager on a pipe terminal and refused connections of the real program.
#include "browse/block_list.h"

#include <sys/stat.h>

#include "core/options.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"

namespace {

// The in-process tests share one global list, block_list: they fill it through the configuration
// parser or the dialogs, and patterns() reads it back in link order. Each of them therefore has to
// leave the list empty for the next, the first through the option cleanup and the BlockManager
// tests through their TearDown. The last test runs norfa as a separate process with its own HOME,
// so the global list plays no part there. It judges by exit status, output and the requests that a
// local peer recorded.
std::vector<std::string> patterns()
{
    std::vector<std::string> out;
    // Each pattern is copied into a std::string, so the result stays usable after the list's items
    // are freed.
    for (block_pattern *b : list_elements<block_pattern>(block_list.link)) out.push_back(b->pattern);
    return out;
}

TEST(BlockPattern, WildcardMatching)
{
    struct match_case {
        const char *pattern;
        const char *url;
        int want;
    };
    // pattern, URL, matches
    const match_case cases[] = {
        {"http://ads.example/*",  "http://ads.example/banner.gif",      1},
        {"http://ads.example/*",  "http://ads.example/",                1},
        {"http://ads.example/*",  "http://x/?u=http://ads.example/a",   0},   // prefix elsewhere
        {"*.gif",                 "http://h/a.gif",                     1},
        {"*.gif",                 "http://h/a.gifs",                    0},
        {"*.gif",                 "http://h/a.GIF",                     0},   // case counts
        {"*banner*",              "http://h/x/banner/y.png",            1},
        {"*banner*",              "http://h/x/bann/y.png",              0},
        {"a?c",                   "abc",                                1},
        {"a?c",                   "ac",                                 0},
        {"a?c",                   "abbc",                               0},
        {"http://h/a.png",        "http://h/a.png",                     1},   // no wildcard: exact
        {"http://h/a.png",        "http://h/a.png?x",                   0},
        {"http://h/a.png",        "http://h/A.png",                     0},
        {"ab*b",                  "ab",                                 0},   // no reuse of "ab"
        {"ab*b",                  "abab",                               1},
        {"ab*b",                  "abb",                                1},
        {"*",                     "anything at all",                    1},
        {"*",                     "",                                   1},
        {"**",                    "x",                                  1},
        {"a*b*c",                 "axxbyyc",                            1},
        {"a*b*c",                 "axxcyyb",                            0},
        {"a*?",                   "a",                                  0},
        {"a*?",                   "ab",                                 1},
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        // A pattern has to cover the whole URL. For "ab*b" against "ab" the leading "ab" uses up
        // both characters and none is left for the last "b", so 0 is wanted; against "abb" the
        // star matches nothing and the last "b" fits.
        EXPECT_EQ(block_pattern_matches(c.pattern, c.url), c.want);
    }
}

TEST(BlockPattern, ListAndConfigurationLines)
{
    parse_config_text("block.cfg",
                      "imageblock \"http://127.0.0.1:1/img/*\"\nimageblock \"*.gif\"\nimageblock \"*/ad?.png\"\n",
                      all_option_tables);
    // Each line goes first; the written lines run last to first, so a reread keeps this.
    EXPECT_EQ(patterns(), (std::vector<std::string>{"*/ad?.png", "*.gif", "http://127.0.0.1:1/img/*"}));
    EXPECT_TRUE(is_url_blocked("http://127.0.0.1:1/img/a"));
    EXPECT_TRUE(is_url_blocked("proxy://127.0.0.1:3128/http://127.0.0.1:1/img/a"));
    EXPECT_FALSE(is_url_blocked("http://127.0.0.1:1/x/img/a"));
    EXPECT_TRUE(is_url_blocked("http://h/ads.png"));

    char *text = build_config_text(main_options);
    // The text belongs to the caller, so it is copied before being freed.
    std::string saved = text;
    mem_free(text);
    EXPECT_NE(saved.find("imageblock \"http://127.0.0.1:1/img/*\"\nimageblock \"*.gif\"\nimageblock \"*/ad?.png\""),
              std::string::npos) << saved;
    // With the list emptied first, the patterns checked below can only come from the saved text.
    free_block_patterns();
    parse_config_text("again.cfg", saved.c_str(), all_option_tables);
    EXPECT_EQ(patterns(), (std::vector<std::string>{"*/ad?.png", "*.gif", "http://127.0.0.1:1/img/*"}));
    free_option_state();
    free_term_specs();
    // The general cleanup has to empty the list too, with no direct call to free_block_patterns
    // here.
    EXPECT_TRUE(patterns().empty());
}

class BlockManager : public DialogTest {
protected:
    void TearDown() override
    {
        free_block_patterns();
        // The descriptor is global and outlives the test: without this reset, its current and top
        // would carry over to the next test after the items were freed.
        block_descriptor.current = block_descriptor.top = nullptr;
        DialogTest::TearDown();
    }
};

TEST_F(BlockManager, AddEditCancelAndBlank)
{
    PipeTerminal t(80, 25);
    // The result is 0 when the window opens and 1 when the list already has one, as the second
    // call further down shows.
    ASSERT_EQ(open_list_window(&block_descriptor, &block_list, t.term, nullptr), 0);
    EXPECT_NE(t.screen().find("Image blocking manager"), std::string::npos);
    EXPECT_NE(t.screen().find("Blocked images"), std::string::npos);

    // A cancelled Add leaves nothing; a blank pattern is refused and the dialog stays.
    t.keys("a");
    EXPECT_NE(t.screen().find("Add Image URL to block"), std::string::npos);
    t.keys("*.gif");
    t.key(KEY_ESC);
    EXPECT_TRUE(patterns().empty());
    t.keys("a");
    // Three blanks count as empty, although the field holds characters.
    t.keys("   ");
    t.key(KEY_ENTER);
    EXPECT_NE(t.screen().find("Empty string not allowed"), std::string::npos);
    t.key(KEY_ENTER);   // the refusal's box
    // The Add dialog is still open behind the box, so it needs an Escape of its own.
    t.key(KEY_ESC);
    EXPECT_TRUE(patterns().empty());

    t.keys("a");
    t.keys("*.gif");
    t.key(KEY_ENTER);
    EXPECT_EQ(patterns(), std::vector<std::string>{"*.gif"});
    EXPECT_EQ(block_descriptor.modified, 1);
    // The added item stays after its dialog closed and shows in the list.
    EXPECT_NE(t.screen().find("*.gif"), std::string::npos);
    EXPECT_TRUE(is_url_blocked("http://h/a.gif"));

    // Edit works on a copy: Escape keeps the pattern, OK replaces it.
    t.keys("e");
    EXPECT_NE(t.screen().find("Edit Image URL"), std::string::npos);
    // If the edit reached the item itself, the pattern would no longer read "*.gif" after the
    // Escape.
    t.keys("x");
    t.key(KEY_ESC);
    EXPECT_EQ(patterns(), std::vector<std::string>{"*.gif"});
    t.keys("e");
    // Three backspaces cut "*.gif" to "*.", and the typed "png" then makes "*.png".
    for (int i = 0; i < 3; i++) t.key(KEY_BACKSPACE);
    t.keys("png");
    t.key(KEY_ENTER);
    EXPECT_EQ(patterns(), std::vector<std::string>{"*.png"});

    // A second window of the list is refused with the list's own text.
    EXPECT_EQ(open_list_window(&block_descriptor, &block_list, t.term, nullptr), 1);
    EXPECT_NE(t.screen().find("Blocked images is already open"), std::string::npos);
    t.key(KEY_ENTER);
    // Enter has closed the refusal's box and this Escape closes the manager, which leaves one
    // window on the terminal.
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(BlockManager, BlockImageQuestion)
{
    PipeTerminal t(80, 25);
    open_block_image_dialog(t.term, "http://h/img/a.png", nullptr);
    EXPECT_NE(t.screen().find("Block image"), std::string::npos);
    t.key(KEY_BACKSPACE);
    t.key(KEY_BACKSPACE);
    t.key(KEY_BACKSPACE);
    t.key(KEY_BACKSPACE);
    t.keys("*");
    t.key(KEY_ENTER);
    EXPECT_EQ(patterns(), std::vector<std::string>{"http://h/img/a*"});
    open_block_image_dialog(t.term, "http://h/b.png", nullptr);
    t.key(KEY_ESC);
    EXPECT_EQ(patterns(), std::vector<std::string>{"http://h/img/a*"});
}

// The real program refuses blocked URLs before connecting, proxy or not.
TEST(BlockedUrls, SourceRunsNeverConnect)
{
    // The peer gives the same good answer to whatever is asked, so a URL that slipped past the
    // list would show up as "loaded" on stdout as well as in the recorded requests.
    routed_peer peer([](int fd, const std::string &) {
        net_harness::write_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nloaded\n");
        return false;
    });
    net_harness::scratch_directory home;
    mkdir((home.path + "/.norfa").c_str(), 0700);
    // The first pattern is built from the peer's own URL, which is known only once the peer
    // exists.
    home.write(".norfa/norfa.cfg", "imageblock \"" + peer.url("img/*") + "\"\nimageblock \"*.gif\"\n");
    std::vector<std::string> env = {"HOME=" + home.path};

    program_result blocked = run_program("norfa", {"-source", peer.url("img/a")}, env);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "This URL is in your blocklist\n");
    EXPECT_EQ(blocked.out, "");
    // Through a proxy (the peer itself would be asked) the URL is still refused.
    std::string proxy = peer.url("").substr(7);
    proxy.pop_back();
    program_result proxied = run_program("norfa", {"-http-proxy", proxy, "-source", peer.url("img/a")}, env);
    EXPECT_EQ(proxied.status, 1);
    EXPECT_EQ(proxied.err, "This URL is in your blocklist\n");
    // One check covers both runs, since a direct request and one sent through the proxy would
    // arrive at the same peer.
    EXPECT_TRUE(peer.requests_seen().empty());

    // Both paths are near misses: "x/img/a" does not have "img/" right after the host, and
    // "a.gifs" goes on after ".gif".
    for (const char *path : {"x/img/a", "a.gifs"}) {
        program_result loaded = run_program("norfa", {"-source", peer.url(path)}, env);
        EXPECT_EQ(loaded.status, 0) << path << loaded.err;
        EXPECT_EQ(loaded.out, "loaded\n") << path;
    }
    // One request for each allowed path also proves that the peer does record requests, which
    // gives the empty record above its meaning.
    EXPECT_EQ(peer.requests_seen().size(), 2u);
}

}  // namespace
