// The main menu, its commands and the option dialogs, driven as a user does: norfa in a
// tmux pane, keys sent, the screen read; loads go to routed peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/norfa_pane.h"
#include "tests/support/routed_peer.h"

namespace {

// norfa with keys sent one by one.
class MenuPane : public NorfaPane {
public:
    // The tests pass an empty string, "-anonymous" or the URL of a page to load at the start.
    MenuPane(const std::string &arguments) : NorfaPane("", arguments) {}
    void keys(std::initializer_list<const char *> names) { send_keys_one_by_one(names); }
    // With -l tmux sends the text literally, so a word that is also a key name is typed letter by
    // letter. The text stands between single quotes in the command and must hold none itself.
    void type(const std::string &text) { tmux("send-keys -t t -l '" + text + "'"); }
    // The entries of the open pull-down, separators as "-", from the box's rows.
    std::vector<std::string> menu_entries()
    {
        std::vector<std::string> entries;
        std::string all = screen();
        size_t start = 0;
        // Only text ended by a newline is looked at; a last piece without one is dropped.
        for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = all.substr(start, end - start);
            // The first "| " and the last " |" of a row bound the entry. "| Go to URL   g |" has
            // open 0 and close 15, so the 13 characters from column 2 are taken, and the cut at
            // the first double space leaves "Go to URL".
            size_t open = line.find("| ");
            size_t close = line.rfind(" |");
            // Separators are recognised before the bounds are checked, since their frame has no
            // blank after the bar and the next test would drop them.
            if (line.find("|--") != std::string::npos) {
                entries.push_back("-");
                continue;
            }
            // A row with a single bar, such as "a | b", finds open at 2 and close at 1. It is
            // skipped here, because the length computed below is unsigned and would wrap.
            if (open == std::string::npos || close == std::string::npos || close <= open) continue;
            std::string entry = line.substr(open + 2, close - open - 2);
            // The entry's name, without the key text at its right.
            size_t gap = entry.find("  ");
            // Single blanks belong to the name, and an entry without a double blank is kept whole.
            entries.push_back(gap == std::string::npos ? entry : entry.substr(0, gap));
        }
        return entries;
    }
    void open_file_menu()
    {
        // Escape brings up the bar with File as its current entry, and Enter opens that entry.
        keys({"Escape", "Enter"});
        // A failed ASSERT in a helper leaves only the helper: the calling test goes on, and its
        // own checks then report the missing menu.
        ASSERT_TRUE(shows("Go to URL")) << screen();
    }
};

// Answers every path with a plain text page that names it, for example "page /typed" for /typed.
bool serve_text(int fd, const std::string &request)
{
    return reply(fd, "200 OK", "Content-Type: text/plain\r\n", "page " + path_of(request) + "\n");
}

// Looks every 20 ms for up to 10 seconds, and returns false when the time runs out. More requests
// than count also satisfy it. Callers assert the result before they index the list of requests.
bool wait_for_requests(routed_peer &peer, size_t count)
{
    for (int waited = 0; waited < 10000; waited += 20) {
        if (peer.requests_seen().size() >= count) return true;
        usleep(20000);
    }
    return false;
}

// The request line ends at the first carriage return; a request without one is returned whole.
std::string first_line(const std::string &request) { return request.substr(0, request.find('\r')); }

TEST(MainMenuInTmux, FileMenuEndsAsTheModeAllows)
{
    struct {
        const char *arguments;
        // Only the last entries are listed, so the upper part of the menu may change without
        // touching this table.
        std::vector<std::string> tail;
    } cases[] = {
        {"-anonymous", {"Flush all caches", "Resource info", "-", "Exit"}},
        {"", {"Resource info", "-", "OS shell", "-", "Exit"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        MenuPane pane(c.arguments);
        ASSERT_TRUE(pane.taken()) << pane.screen();
        pane.open_file_menu();
        std::vector<std::string> entries = pane.menu_entries();
        // Without this check a menu shorter than the tail would put the start of the range below
        // before the first entry.
        ASSERT_GE(entries.size(), c.tail.size()) << pane.screen();
        EXPECT_EQ(std::vector<std::string>(entries.end() - long(c.tail.size()), entries.end()), c.tail)
            << pane.screen();
        // An entry left out by the mode must take its separator along, or two would stand next to
        // each other.
        for (size_t i = 1; i < entries.size(); i++)
            EXPECT_FALSE(entries[i] == "-" && entries[i - 1] == "-") << pane.screen();
        // The negated first character is true just for the empty argument string, so the entry
        // must be there in the normal run and missing with -anonymous. The next check works the
        // same way.
        EXPECT_EQ(std::find(entries.begin(), entries.end(), "Bookmarks") != entries.end(), !*c.arguments);
        EXPECT_EQ(std::find(entries.begin(), entries.end(), "Save formatted document") != entries.end(),
                  !*c.arguments);
        // A terminal has no clipboard that other programs share.
        EXPECT_EQ(std::find(entries.begin(), entries.end(), "Copy current URL location"), entries.end());

        pane.keys({"h"});
        EXPECT_TRUE(pane.shows("No history")) << pane.screen();
        pane.keys({"Escape", "Escape"});
        EXPECT_TRUE(pane.hides("Go to URL")) << pane.screen();
        pane.keys({"Q"});
        EXPECT_EQ(pane.ended(), 0) << pane.screen();
    }
}

TEST(MainMenuInTmux, F1ShowsTheKeys)
{
    MenuPane pane("-anonymous");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    pane.keys({"F1"});
    ASSERT_TRUE(pane.shows("Keys")) << pane.screen();
    // The box is already on the screen, so each line gets a limit of 100 instead of the default
    // one.
    for (const char *line : {"ESC       display menu", "^C, q, Q  quit", "[, ]      scroll left, right",
                             "^G        go to url based on current link",
                             "^Z,^X,^V,^K copy, cut, paste, cut line to/from clipboard",
                             "Alt-1 .. Alt-9 switch virtual screens (svgalib and fb)"})
        EXPECT_TRUE(pane.shows(line, 100)) << line << "\n" << pane.screen();
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.hides("display menu")) << pane.screen();
    pane.keys({"Q"});
    EXPECT_EQ(pane.ended(), 0);
}

// A URL typed into "Go to URL" loads, is offered again by Up, and is in the history
// file after the exit.
TEST(MainMenuInTmux, GoToUrlLoadsAndRemembers)
{
    routed_peer peer(serve_text);
    MenuPane pane("");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    std::string url = peer.url("typed");
    pane.open_file_menu();
    pane.keys({"g"});
    ASSERT_TRUE(pane.shows("Enter URL")) << pane.screen();
    pane.type(url);
    pane.keys({"Enter"});
    // The test has to stop here when no request came, because the next line reads the first
    // element of the list.
    ASSERT_TRUE(wait_for_requests(peer, 1));
    // A direct load asks for the path alone; a load through a proxy would carry the whole URL.
    EXPECT_EQ(first_line(peer.requests_seen()[0]), "GET /typed HTTP/1.1");

    pane.open_file_menu();
    pane.keys({"g"});
    ASSERT_TRUE(pane.shows("Enter URL")) << pane.screen();
    // The new box must not offer the old URL by itself. This also shows that the URL is nowhere
    // else on the screen, so finding it after Up proves that Up brought it.
    EXPECT_FALSE(pane.shows(url, 100));
    pane.keys({"Up"});
    EXPECT_TRUE(pane.shows(url)) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.hides("Enter URL")) << pane.screen();
    pane.keys({"Q"});
    // The history file is read only after the program has ended, hence the ASSERT.
    ASSERT_EQ(pane.ended(), 0) << pane.screen();
    EXPECT_NE(read_file(pane.home.path + "/.norfa/norfa.his").find(url), std::string::npos);
}

TEST(MainMenuInTmux, SaveOptionsReportsAndSaveHtmlOptionsWrites)
{
    MenuPane pane("");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    std::string config = pane.home.path + "/.norfa/";
    // A directory now stands where the options file belongs, so saving the options has to fail. It
    // is made after the program has taken the screen, so the start does not meet it, and the mkdir
    // succeeds only if .norfa exists by then.
    ASSERT_EQ(mkdir((config + "norfa.cfg").c_str(), 0700), 0);
    pane.keys({"Escape", "s"});
    ASSERT_TRUE(pane.shows("Terminal options")) << pane.screen();
    // The same key does two things: on the bar it opened Setup, inside Setup it picks the save
    // entry.
    pane.keys({"s"});
    EXPECT_TRUE(pane.shows("Config error")) << pane.screen();
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.hides("Config error")) << pane.screen();

    pane.keys({"Escape", "v"});
    ASSERT_TRUE(pane.shows("Save html options")) << pane.screen();
    // The html options go to a file of their own, which the directory made above does not block.
    pane.keys({"a"});
    bool written = false;
    // Waits up to 5 seconds for the file. The sleep belongs to the loop's step, so it also runs
    // once after the file is first seen, which leaves 50 ms before the content is read.
    for (int waited = 0; !written && waited < 5000; waited += 50, usleep(50000))
        written = access((config + "html.cfg").c_str(), F_OK) == 0;
    EXPECT_TRUE(written) << pane.screen();
    EXPECT_NE(read_file(config + "html.cfg").find("html_tables"), std::string::npos);
    pane.keys({"Q"});
    EXPECT_EQ(pane.ended(), 0);
}

// The box shows the figures in their words; its refresh timer ends with it.
TEST(MainMenuInTmux, ResourcesBoxRefreshesAndLeavesNoTimer)
{
    MenuPane pane("-anonymous");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    std::regex first_line_pattern("Resources: ([0-9]+) handles, ([0-9]+) timers\\.");
    // Gives the second number of the line, 3 for "Resources: 5 handles, 3 timers.", or -1 when the
    // line is not on the screen. The match points into the string it searched, so the screen is
    // kept in a local variable.
    auto timers = [&]() {
        std::smatch m;
        std::string screen = pane.screen();
        return std::regex_search(screen, m, first_line_pattern) ? std::stoi(m[2]) : -1;
    };
    std::vector<int> seen;
    // Both rounds sample with the box open. A timer left behind by the first box would make the
    // second figure higher, for example 3 and then 4.
    for (int round = 0; round < 2; round++) {
        pane.open_file_menu();
        pane.keys({"i"});
        ASSERT_TRUE(pane.shows("Memory cache: ")) << pane.screen();
        EXPECT_TRUE(pane.shows("Formatted document cache: ")) << pane.screen();
        // The image and font caches are graphics mode's.
        EXPECT_EQ(pane.screen().find("Image cache"), std::string::npos) << pane.screen();
        EXPECT_EQ(pane.screen().find("Font cache"), std::string::npos) << pane.screen();
        EXPECT_TRUE(pane.shows(" connecting, ")) << pane.screen();
        // Sampled after a few refreshes, once the keys' own timers are gone.
        usleep(500000);
        seen.push_back(timers());
        pane.keys({"Enter"});
        EXPECT_TRUE(pane.hides("Memory cache: ")) << pane.screen();
        // The closed box gets time to settle before the menu is opened again.
        usleep(300000);
    }
    // Two samples that both missed the line would be -1 and -1 and pass the comparison below.
    ASSERT_NE(seen[0], -1);
    EXPECT_EQ(seen[0], seen[1]) << "closing the box stops its timer";
    pane.keys({"Q"});
    EXPECT_EQ(pane.ended(), 0);
}

TEST(MainMenuInTmux, NetworkOptionsRefuseBadNumbers)
{
    MenuPane pane("");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    pane.keys({"Escape", "s", "n"});
    ASSERT_TRUE(pane.shows("Max connections to one host")) << pane.screen();
    for (const char *bad : {"0", "abc"}) {
        SCOPED_TRACE(bad);
        // The number field has the focus when the dialog opens, so no Tab is needed. Three
        // backspaces clear a number of up to three digits; the second round relies on the focus
        // being back in this field.
        pane.keys({"BSpace", "BSpace", "BSpace"});
        pane.type(bad);
        pane.keys({"Enter"});
        EXPECT_TRUE(pane.shows("Bad number")) << pane.screen();
        // This Enter closes only the message; the dialog under it has to stay for the next value.
        pane.keys({"Enter"});
        EXPECT_TRUE(pane.hides("Bad number")) << pane.screen();
        EXPECT_TRUE(pane.shows("Network options")) << pane.screen();
    }
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.hides("Network options")) << pane.screen();
    pane.keys({"Q"});
    EXPECT_EQ(pane.ended(), 0);
}

// A proxy entered in Proxies takes effect only when Network options is confirmed too.
TEST(MainMenuInTmux, ProxiesApplyOnlyWithNetworkOptions)
{
    routed_peer server(serve_text);
    routed_peer proxy(serve_text);
    std::string proxy_address = proxy.url("").substr(7);
    proxy_address.pop_back();
    struct {
        const char *name;
        std::initializer_list<const char *> network_keys;   // from the Proxies button to the end
        bool through_proxy;
    } cases[] = {
        {"cancelled", {"Escape"}, false},
        {"confirmed", {"Tab", "Tab", "Tab", "Enter"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both peers live through both cases, so each case compares with the counts taken at its
        // start.
        size_t server_before = server.requests_seen().size();
        size_t proxy_before = proxy.requests_seen().size();
        MenuPane pane("");
        ASSERT_TRUE(pane.taken()) << pane.screen();
        pane.keys({"Escape", "s", "n"});
        ASSERT_TRUE(pane.shows("Max connections to one host")) << pane.screen();
        // Seven Tabs lead from the first field to the Proxies button, so a field added before it
        // changes this number.
        for (int i = 0; i < 7; i++) pane.keys({"Tab"});
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.shows("HTTP proxy (host:port)")) << pane.screen();
        pane.type(proxy_address);
        pane.keys({"Enter"});
        EXPECT_TRUE(pane.hides("HTTP proxy (host:port)")) << pane.screen();
        // The focus is on the Proxies button again: three Tabs and Enter reach and press OK, while
        // Escape drops the edits together with the dialog.
        pane.keys(c.network_keys);
        EXPECT_TRUE(pane.hides("Network options")) << pane.screen();

        pane.open_file_menu();
        pane.keys({"g"});
        ASSERT_TRUE(pane.shows("Enter URL")) << pane.screen();
        pane.type(server.url(c.name));
        pane.keys({"Enter"});
        routed_peer &asked = c.through_proxy ? proxy : server;
        // The count has to grow by one over the count at the start, since the peer may hold
        // requests from the previous case.
        ASSERT_TRUE(wait_for_requests(asked, (c.through_proxy ? proxy_before : server_before) + 1));
        std::string line = first_line(asked.requests_seen().back());
        // A proxy is asked for the absolute URL, a server for the path alone, as in "GET
        // /cancelled HTTP/1.1". So the line shows which way the load went, even though both peers
        // answer alike.
        EXPECT_EQ(line, c.through_proxy ? "GET " + server.url(c.name) + " HTTP/1.1"
                                        : std::string("GET /") + c.name + " HTTP/1.1");
        // The peer that should not be asked must have seen nothing new.
        EXPECT_EQ((c.through_proxy ? server : proxy).requests_seen().size(),
                  c.through_proxy ? server_before : proxy_before);
        pane.keys({"Q"});
        EXPECT_EQ(pane.ended(), 0);
    }
}

}  // namespace

namespace {

// Anonymous mode keeps file and configuration commands out of the View and Setup
// menus; Alt with a bar hotkey opens that menu.
TEST(MainMenuInTmux, AnonymousModeHidesFileCommands)
{
    struct {
        const char *arguments;
        bool anonymous;
    } cases[] = {{"-anonymous", true}, {"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        MenuPane pane(c.arguments);
        ASSERT_TRUE(pane.taken()) << pane.screen();
        // M-v is tmux's name for Alt with v.
        pane.keys({"M-v"});
        ASSERT_TRUE(pane.shows("Toggle html/plain")) << pane.screen();
        std::vector<std::string> view = pane.menu_entries();
        auto has = [](const std::vector<std::string> &entries, const char *name) {
            return std::find(entries.begin(), entries.end(), name) != entries.end();
        };
        EXPECT_EQ(has(view, "Header info"), !c.anonymous) << pane.screen();
        EXPECT_EQ(has(view, "Save html options"), !c.anonymous) << pane.screen();
        // This entry is there in both modes, which shows that the menu was really read when the
        // two above are missing.
        EXPECT_TRUE(has(view, "Html options")) << pane.screen();
        pane.keys({"Escape"});
        EXPECT_TRUE(pane.hides("Toggle html/plain")) << pane.screen();

        pane.keys({"M-s"});
        ASSERT_TRUE(pane.shows("Terminal options")) << pane.screen();
        std::vector<std::string> setup = pane.menu_entries();
        // The anonymous menu is compared whole, so an added entry or separator fails; the normal
        // one is only searched for two entries. The extra parentheses keep the commas of the list
        // from splitting the macro's arguments.
        if (c.anonymous)
            EXPECT_EQ(setup, (std::vector<std::string>{"Language", "Character set", "Terminal options"}));
        else
            EXPECT_TRUE(has(setup, "Save options") && has(setup, "Mail and telnet")) << pane.screen();
        pane.keys({"Escape"});
        pane.keys({"Q"});
        EXPECT_EQ(pane.ended(), 0) << pane.screen();
    }
}

// A memory cache of 0 kB keeps only what is in use.
TEST(MainMenuInTmux, EmptyCacheKeepsOnlyLockedFiles)
{
    routed_peer peer(serve_text);
    MenuPane pane("");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    // Three pages are visited so that the cache has files that the current page does not use.
    for (const char *page : {"one", "two", "three"}) {
        pane.open_file_menu();
        pane.keys({"g"});
        ASSERT_TRUE(pane.shows("Enter URL")) << pane.screen();
        pane.type(peer.url(page));
        pane.keys({"Enter"});
        EXPECT_TRUE(pane.hides("Enter URL")) << pane.screen();
    }
    // With fewer loads the check of the cache would prove little.
    ASSERT_TRUE(wait_for_requests(peer, 3));
    pane.keys({"Escape", "s", "c"});
    ASSERT_TRUE(pane.shows("Memory cache size (kB)")) << pane.screen();
    // Seven backspaces clear a size of up to seven digits.
    pane.keys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
    pane.type("0");
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.hides("Memory cache size (kB)")) << pane.screen();

    pane.open_file_menu();
    pane.keys({"i"});
    // Waits for the figures themselves, because the screen is then copied just once.
    ASSERT_TRUE(pane.shows("locked, ")) << pane.screen();
    std::regex cache_line("Memory cache: [0-9]+ bytes, ([0-9]+) files, ([0-9]+) locked");
    std::string screen = pane.screen();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(screen, m, cache_line)) << screen;
    // Equal numbers mean that each file left is locked; one unlocked page still cached would make
    // the first number larger.
    EXPECT_EQ(m[1], m[2]) << screen;
    pane.keys({"Enter"});
    pane.keys({"Q"});
    EXPECT_EQ(pane.ended(), 0);
}

}  // namespace

namespace {

// While a page trickles in, the open box shows the cache growing.
TEST(MainMenuInTmux, ResourcesBoxFollowsATricklingPage)
{
    // norfa may end before the page does.
    signal(SIGPIPE, SIG_IGN);
    // The header promises 4000 bytes, which come as 20 pieces of 200, one every 150 ms, so the
    // page takes about 3 seconds.
    routed_peer peer([](int fd, const std::string &) {
        net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4000\r\n\r\n");
        for (int i = 0; i < 20; i++) {
            usleep(150000);
            net_harness::write_all(fd, std::string(200, 'x'));
        }
        return true;
    });
    MenuPane pane("");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    pane.open_file_menu();
    pane.keys({"g"});
    ASSERT_TRUE(pane.shows("Enter URL")) << pane.screen();
    pane.type(peer.url("trickle"));
    pane.keys({"Enter"});
    // The request marks the start of the trickle, so the box is opened while the page is still
    // coming.
    ASSERT_TRUE(wait_for_requests(peer, 1));
    pane.open_file_menu();
    pane.keys({"i"});
    ASSERT_TRUE(pane.shows("Memory cache: ")) << pane.screen();
    std::regex bytes_pattern("Memory cache: ([0-9]+) bytes");
    std::vector<int> figures;
    // The first and last samples lie about 1.5 seconds apart, time for some ten pieces or 2000
    // bytes.
    for (int sample = 0; sample < 6; sample++, usleep(300000)) {
        std::string screen = pane.screen();
        std::smatch m;
        // A screen without the line gives no figure, so there may be fewer than six.
        if (std::regex_search(screen, m, bytes_pattern)) figures.push_back(std::stoi(m[1]));
    }
    // Taking the front or back of an empty vector is undefined, so the test stops here.
    ASSERT_FALSE(figures.empty()) << pane.screen();
    EXPECT_GT(figures.back(), figures.front()) << pane.screen();
    pane.keys({"Enter"});
    pane.keys({"Q"});
    EXPECT_EQ(pane.ended(), 0);
}

// The Link menu of the bar is the link menu of the page; View's info entries show the
// document's and the server's boxes.
TEST(MainMenuInTmux, LinkAndViewInfoEntriesAct)
{
    // The page has one link for the Link menu, and the answer carries a header of its own for the
    // header box to show.
    routed_peer peer([](int fd, const std::string &) {
        return reply(fd, "200 OK", "Content-Type: text/html\r\nX-Menu-Test: seen\r\n",
                     "<title>Menus</title><a href=\"/b\">bee</a>");
    });
    MenuPane pane(peer.url("page"));
    ASSERT_TRUE(pane.taken()) << pane.screen();
    // The link has to be on the screen before its menu is asked for.
    ASSERT_TRUE(pane.shows("bee")) << pane.screen();

    pane.keys({"Escape", "l"});
    ASSERT_TRUE(pane.shows("Follow link")) << pane.screen();
    // Escape closes the pull-down with the bar.
    pane.keys({"Escape"});
    ASSERT_TRUE(pane.hides("Follow link")) << pane.screen();
    // "Downloads" is an entry of the bar, so it serves here and below as the sign that the bar is
    // gone or up.
    ASSERT_TRUE(pane.hides("Downloads")) << pane.screen();

    pane.keys({"Escape"});
    ASSERT_TRUE(pane.shows("Downloads")) << pane.screen();
    pane.keys({"v"});
    ASSERT_TRUE(pane.shows("Document info")) << pane.screen();
    pane.keys({"i"});
    // The capital letter matters: "Document info" and "Header info" in the menu do not match, so
    // only the box does.
    ASSERT_TRUE(pane.shows("Info")) << pane.screen();
    EXPECT_TRUE(pane.shows(peer.url("page"))) << pane.screen();
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.hides("Info")) << pane.screen();

    pane.keys({"Escape"});
    ASSERT_TRUE(pane.shows("Downloads")) << pane.screen();
    pane.keys({"v"});
    ASSERT_TRUE(pane.shows("Header info")) << pane.screen();
    pane.keys({"e"});
    ASSERT_TRUE(pane.shows("X-Menu-Test: seen")) << pane.screen();
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.hides("X-Menu-Test")) << pane.screen();
    pane.keys({"Q"});
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

}  // namespace
