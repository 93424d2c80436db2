// URL splitting, getters, the protocol table, normalising, joining and typed text.
#include "net/url.h"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "core/memory.h"

// AddressSanitizer would turn SIGSEGV into its own report; the internal error must end
// the process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

// A returned heap string as std::string, freed; "<null>" for NULL.
std::string take(char *text)
{
    // NULL and an empty string are different results of the getters, and std::string cannot be
    // built from NULL, so NULL gets a text of its own.
    if (!text) return "<null>";
    std::string copy = text;
    // Freed only after the copy is made. The caller's pointer is dead from here on, so a heap
    // string may pass through take once.
    mem_free(text);
    return copy;
}

// A split part as text: "<absent>" for a NULL pointer.
std::string part(const char *text, int length)
{
    // The parts point into the URL and are not terminated where they end, so the length decides. A
    // NULL pointer gives the absent text whatever the length is.
    return text ? std::string(text, size_t(length)) : std::string("<absent>");
}

constexpr const char *ABSENT = "<absent>";

struct split_case {
    const char *url;
    bool parses;
    const char *user, *password, *host, *port, *data, *post;
};

const split_case split_cases[] = {
    // url                          parses  user     password host      port     data           post
    {"http://h",                    false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"http://h/",                   true,  ABSENT, ABSENT,  "h",      ABSENT,  "",            ABSENT},
    {"http://h?x",                  true,  ABSENT, ABSENT,  "h",      ABSENT,  "?x",          ABSENT},
    {"http://h:8a/",                false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"http://h:/",                  true,  ABSENT, ABSENT,  "h",      "",      "",            ABSENT},
    {"http://h:80?x",               false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"https://h:443",               false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"http://a@b@h/x",              true,  "a@b",  ABSENT,  "h",      ABSENT,  "x",           ABSENT},
    {"http://u:p:q@h/",             true,  "u",    "p:q",   "h",      ABSENT,  "",            ABSENT},
    {"http://u:@h/",                true,  "u",    "",      "h",      ABSENT,  "",            ABSENT},
    {"http://h/a@b:c",              true,  ABSENT, ABSENT,  "h",      ABSENT,  "a@b:c",       ABSENT},
    {"ftp://u@h:2121/d/f.txt",      true,  "u",    ABSENT,  "h",      "2121",  "d/f.txt",     ABSENT},
    {"HTTP://H/P",                  true,  ABSENT, ABSENT,  "H",      ABSENT,  "P",           ABSENT},
    {"httpx://h/",                  false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"htt://h/",                    false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"no colon here",               false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"mailto:joe@h",                true,  "joe",  ABSENT,  "h",      ABSENT,  "",            ABSENT},
    {"mailto:joe@h?subject=x",      true,  "joe",  ABSENT,  "h",      ABSENT,  "?subject=x",  ABSENT},
    {"telnet://h:23",               true,  ABSENT, ABSENT,  "h",      "23",    "",            ABSENT},
    {"file:/etc",                   false, ABSENT, ABSENT,  ABSENT,   ABSENT,  ABSENT,        ABSENT},
    {"file:///etc/passwd",          true,  ABSENT, ABSENT,  ABSENT,   ABSENT,  "/etc/passwd", ABSENT},
    {"file://u@h:1/x\1y",           true,  ABSENT, ABSENT,  ABSENT,   ABSENT,  "u@h:1/x\1y",  ABSENT},
    {"mms://h/clip",                true,  ABSENT, ABSENT,  ABSENT,   ABSENT,  "h/clip",      ABSENT},
    {"magnet:?xt=urn:a",            true,  ABSENT, ABSENT,  ABSENT,   ABSENT,  "?xt=urn:a",   ABSENT},
    {"proxy://p:3128/http://t/x",   true,  ABSENT, ABSENT,  "p",      "3128",  "http://t/x",  ABSENT},
    {"http://h/f?a#b\1text/plain\n41#", true, ABSENT, ABSENT, "h",    ABSENT,  "f?a#b",       "text/plain\n41#"},
};

TEST(UrlSplit, TakesUrlsApart)
{
    for (const split_case &c : split_cases) {
        SCOPED_TRACE(c.url);
        // No part has the length -1, so a length that the call does not set cannot pass for a part
        // that is present.
        int scheme_len = -1, user_len = -1, password_len = -1, host_len = -1, port_len = -1,
            data_len = -1;
        // These have no start value, so the checks below rely on split_url_parts storing into each
        // of them: NULL for an absent part, and NULL for all of them when it returns -1.
        const char *user, *password, *host, *port, *data, *post;
        int result = split_url_parts(c.url, &scheme_len, &user, &user_len, &password,
                                     &password_len, &host, &host_len, &port, &port_len, &data,
                                     &data_len, &post);
        EXPECT_EQ(result, c.parses ? 0 : -1);
        EXPECT_EQ(part(user, user_len), c.user);
        EXPECT_EQ(part(password, password_len), c.password);
        EXPECT_EQ(part(host, host_len), c.host);
        EXPECT_EQ(part(port, port_len), c.port);
        EXPECT_EQ(part(data, data_len), c.data);
        // The post part comes without a length: it runs to the end of the URL, whose NUL ends it.
        EXPECT_EQ(post ? std::string(post) : ABSENT, c.post);
        if (c.parses) {
            EXPECT_EQ(c.url[scheme_len], ':');
        }
        // This compares addresses, not text: get_url_data must return the same place inside c.url
        // as the split, and NULL when the split fails.
        EXPECT_EQ(get_url_data(c.url), data);
    }
}

TEST(UrlSplit, NullUrlAndNullOutArgumentsAreAccepted)
{
    // Start values that the failed split has to overwrite with NULL and 0, so that a caller who
    // ignores the result does not go on with an old host.
    const char *host = "stale";
    int host_len = 9;
    EXPECT_EQ(split_url_parts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &host,
                              &host_len, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(host_len, 0);
    EXPECT_EQ(split_url_parts("http://h/", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
}

TEST(UrlGetters, CopyPartsAsWritten)
{
    EXPECT_EQ(take(url_scheme_copy("HTTPS://h/")), "HTTPS");
    EXPECT_EQ(take(url_scheme_copy("gopher://h/")), "<null>");
    EXPECT_EQ(take(url_user_copy("ftp://anon:pw@h/")), "anon");
    // A URL that splits but has no user gives an empty string, one that does not split gives NULL;
    // the URL in the next check lacks the slash after the host.
    EXPECT_EQ(take(url_user_copy("ftp://h/")), "");
    EXPECT_EQ(take(url_user_copy("ftp://h")), "<null>");
    EXPECT_EQ(take(url_password_copy("ftp://anon:pw@h/")), "pw");
    EXPECT_EQ(take(url_password_copy("ftp://anon@h/")), "");
    EXPECT_EQ(take(url_host_copy("http://Host.Example:81/")), "Host.Example");
    // Unlike the user getter, the host getter gives an empty string for text that does not split.
    EXPECT_EQ(take(url_host_copy("not a url")), "");
    EXPECT_EQ(take(url_port_text_copy("http://h:81/")), "81");
    // Here an empty port and a missing one both give NULL, although split_url_parts tells them
    // apart.
    EXPECT_EQ(take(url_port_text_copy("http://h:/")), "<null>");
    EXPECT_EQ(take(url_port_text_copy("http://h/")), "<null>");
}

TEST(UrlGetters, AuthorityIsTheKeepAliveKey)
{
    EXPECT_EQ(take(url_authority_copy("http://u:p@h:81/x")), "u:p@h:81");
    EXPECT_EQ(take(url_authority_copy("http://h/x")), "h");
    // The text is taken as written, so h and h: are two different keys although both lead to port
    // 80.
    EXPECT_EQ(take(url_authority_copy("http://h:/x")), "h:");
    EXPECT_EQ(take(url_authority_copy("https://u@h?q")), "u@h");
    EXPECT_EQ(take(url_authority_copy("file:///etc/passwd")), "");
    EXPECT_EQ(take(url_authority_copy("http://h")), "<null>");
}

TEST(UrlGetters, PortNumberFallsBackToTheDefault)
{
    const struct {
        const char *url;
        // -1 means that the URL does not split, 0 that the protocol has no default port.
        // 2147483647 is the largest 32-bit int and is kept; 2147483648 is one too many and falls
        // back to 80, as do 0 and an empty port.
        int port;
    } cases[] = {
        {"http://h/", 80},          {"https://h/", 443},        {"http://h:8080/", 8080},
        {"http://h:0/", 80},        {"http://h:/", 80},         {"http://h:2147483647/", 2147483647},
        {"http://h:2147483648/", 80}, {"http://h:99999999999999999999/", 80},
        {"telnet://h", 0},          {"telnet://h:2323", 2323},  {"file:///x", 0},
        {"http://h", -1},           {"bogus", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_port_number(c.url), c.port);
    }
}

TEST(ProtocolTable, EveryRowFindsItsSchemePortAndHandlers)
{
    const struct {
        const char *scheme;
        int port, post_allowed, skips_socks_proxy;
        bool fetched;   // a fetch handler; else an external one
    } rows[] = {
        {"file", 0, 0, 1, true},     {"https", 443, 1, 0, true}, {"http", 80, 1, 0, true},
        {"proxy", 3128, 1, 0, true}, {"ftp", 21, 0, 0, true},    {"finger", 79, 0, 0, true},
        {"smb", 139, 0, 1, true},    {"mailto", 0, 0, 0, false}, {"telnet", 0, 0, 1, false},
        {"tn3270", 0, 0, 1, false},  {"mms", 0, 0, 1, false},    {"magnet", 0, 0, 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.scheme);
        int port = -1, post_allowed = -1, skips = -1;
        fetch_handler_fn fetch = nullptr;
        external_handler_fn external = nullptr;
        ASSERT_EQ(lookup_protocol_row(row.scheme, &port, &fetch, &external, &post_allowed, &skips), 0);
        EXPECT_EQ(port, row.port);
        EXPECT_EQ(post_allowed, row.post_allowed);
        EXPECT_EQ(skips, row.skips_socks_proxy);
        // Each scheme has the handler of its kind and never the other.
        EXPECT_EQ(row.fetched ? (void *)external : (void *)fetch, nullptr);
        // Casting to void * gives the two handler types a common type, which the conditional
        // needs.
        EXPECT_NE(row.fetched ? (void *)fetch : (void *)external, nullptr);

        std::string upper = row.scheme;
        // Only a to z are shifted, so tn3270 becomes TN3270 with its digits unchanged. The lookup
        // must ignore case and accept NULL for each out argument.
        for (char &ch : upper) ch = char(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        EXPECT_EQ(lookup_protocol_row(upper.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_EQ(lookup_protocol_row("gopher", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(lookup_protocol_row("http:", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(lookup_protocol_row("", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(ProtocolTable, SocksFlagAndPostRule)
{
    EXPECT_EQ(url_skips_socks_proxy("http://h/"), 0);
    EXPECT_EQ(url_skips_socks_proxy("file:///x"), 1);
    EXPECT_EQ(url_skips_socks_proxy("smb://h/share/"), 1);
    // The http row has 0 for this flag, but the URL lacks the slash after the host and does not
    // split, and then the answer is 1.
    EXPECT_EQ(url_skips_socks_proxy("http://h"), 1);
    // The \1 starts a post part, and the ftp row does not allow post, so no handler is returned.
    EXPECT_EQ(url_fetch_handler("ftp://h/x\1text/plain\n41"), nullptr);
    EXPECT_EQ(url_fetch_handler("http://h"), nullptr);
    EXPECT_EQ(url_external_handler("bogus"), nullptr);
}

TEST(UrlFragment, CutsOnlyFromTheDataBeforeThePostPart)
{
    const struct {
        // A NULL fragment means that no # was cut, an empty one that nothing followed it. A #
        // inside the post part or the user stays, while text that does not split is still cut at
        // its #.
        const char *url, *fragment, *rest;
    } cases[] = {
        {"http://h/p#frag",          "frag",   "http://h/p"},
        {"http://h/p#",              "",       "http://h/p"},
        {"http://h/p#f\1post#x",     "f",      "http://h/p\1post#x"},
        {"http://h/p\1po#st",        "<null>", "http://h/p\1po#st"},
        {"http://h/p",               "<null>", "http://h/p"},
        {"http://u#x@h/p",           "<null>", "http://u#x@h/p"},
        {"not a url#x",              "x",      "not a url"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        char *url = dup_string(c.url);
        EXPECT_EQ(take(cut_url_fragment(url)), c.fragment);
        // Read after the cut, which changes url in place. The fragment is a heap string of its
        // own, so each of the two is freed by its own take.
        EXPECT_EQ(take(url), c.rest);
    }
}

std::string normalized(const char *url)
{
    char *copy = dup_string(url);
    normalize_url_path(&copy);
    return take(copy);
}

TEST(UrlNormalize, RemovesDotSegments)
{
    const struct {
        // In the first row /a/./b/../c loses the single dot, then the double dot removes b, which
        // leaves /a/c; the query stays untouched. Surplus double dots stop at the root. A
        // semicolon ends the path for http but not for ftp, so only ftp drops a;b. A last single
        // dot without a slash after it stays.
        const char *url, *want;
    } cases[] = {
        {"http://h/a/./b/../c?x/../y",   "http://h/a/c?x/../y"},
        {"ftp://h/a/b/..",               "ftp://h/a/"},
        {"ftp://h/a;b/../c",             "ftp://h/c"},
        {"http://h/a;b/../c",            "http://h/a;b/../c"},
        {"http://h/../a",                "http://h/a"},
        {"http://h/a/b/../../../../c",   "http://h/c"},
        {"http://h/a/.",                 "http://h/a/."},
        {"http://h/a/./",                "http://h/a/"},
        {"http://h/./",                  "http://h/./"},
        {"http://h/a//../b",             "http://h/a/b"},
        {"http://h/a/...b/..c/",         "http://h/a/...b/..c/"},
        {"http://h?x",                   "http://h/?x"},
        {"ftp://?a/../b",                "ftp:///b"},
        {"http://?a/../b",               "http:///?a/../b"},
        {"http://h/a/b#x/../y",          "http://h/a/b#x/../y"},
        {"http://h/a/../b\1x/../y",      "http://h/b\1x/../y"},
        {"file:///a/../b",               "file:///b"},
        {"file:///../etc",               "file:///etc"},
        {"file:///a/..",                 "file:///"},
        {"magnet:?xt=/../x",             "magnet:?xt=/../x"},
        {"javascript:a/../b",            "javascript:a/../b"},
        {"bogus://h/a/../b",             "bogus://h/a/../b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(normalized(c.url), c.want);
    }
}

struct join_case {
    const char *base, *link, *want;
};

// A plain name replaces what follows the last slash of the path, and slashes in the base's query
// do not count: /d/p?x=/y/z with q gives /d/q. A link that starts with ?, &, ; or # replaces the
// base from that part on: &c=3 turns ?a=1&b=2 into ?a=1&c=3, and is added at the end of ?a=1. A
// link with a known scheme stands alone, except proxy, which is taken as a relative name.
const join_case join_cases[] = {
    // base                           link                     joined
    {"http://h/a/b/c",                "../x",                  "http://h/a/x"},
    {"http://h/a/b/c",                "x",                     "http://h/a/b/x"},
    {"http://h/a/b/c",                "/x/./y",                "http://h/x/y"},
    {"http://h/a/b/c",                "",                      "http://h/a/b/c"},
    {"http://h/p?old",                "?q",                    "http://h/p?q"},
    {"http://h/p?a=1&b=2",            "&c=3",                  "http://h/p?a=1&c=3"},
    {"http://h/p?a=1",                "&c=3",                  "http://h/p?a=1&c=3"},
    {"https://h/",                    "//g/y",                 "https://g/y"},
    {"https://h/",                    "//g",                   "https://g/"},
    {"http://h/p#old",                "#top",                  "http://h/p#top"},
    {"http://h/p\1text/plain\n41",    "#top",                  "http://h/p#top"},
    {"http://h/p;w?z",                ";v",                    "http://h/p;v"},
    {"http://h/d/p?x=/y/z",           "q",                     "http://h/d/q"},
    {"ftp://h/a;b/c",                 "d",                     "ftp://h/a;b/d"},
    {"http://h/p",                    "\1text/plain\n41",      "http://h/p\1text/plain\n41"},
    {"http://h/p",                    "ftp://g/z",             "ftp://g/z"},
    {"http://h/p",                    "HTTP://g/a/../b",       "HTTP://g/b"},
    {"http://h/p",                    "http://g",              "http://g/"},
    {"http://h/p",                    "http://g#f",            "http://g/#f"},
    {"http://h/p",                    "http://g \r\n",         "http://g/"},
    {"http://h/p",                    "mailto:joe@g",          "mailto:joe@g/"},
    {"http://h/d/p",                  "proxy://q:3128/http://g/", "http://h/d/proxy://q:3128/http://g/"},
    {"file:///home/u/doc.html",       "pic.png",               "file:///home/u/pic.png"},
    {"file:///home/u/doc.html",       "/etc/motd",             "file:///etc/motd"},
    {"file:///home/u/doc.html",       "../../../x",            "file:///x"},
    {"file:///",                      "../",                   "file:///"},
};

TEST(UrlJoin, ResolvesAgainstBase)
{
    for (const join_case &c : join_cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.link);
        EXPECT_EQ(take(resolve_relative_url(c.base, c.link)), c.want);
    }
}

TEST(UrlTyped, CompletesWhatTheUserTyped)
{
    const struct {
        // The ending decides between host and file: example.de becomes an http URL, notes.txt a
        // file in the given directory. A leading ftp. wins over the ending, and user@host means
        // ftp as well. NULL stands for input that is refused: blank text, a proxy URL, a post
        // part, or localhost:8080.
        const char *typed, *want;
    } cases[] = {
        {"www.example.com",          "http://www.example.com/"},
        {"  example.org/a/../b  ",   "http://example.org/b"},
        {"example.de",               "http://example.de/"},
        {"EXAMPLE.MUSEUM",           "http://EXAMPLE.MUSEUM/"},
        {"192.168.0.1",              "http://192.168.0.1/"},
        {"example.com:8080/x",       "http://example.com:8080/x"},
        {"host.",                    "http://host./"},
        {"archive.tar.gz",           "file:///home/u/archive.tar.gz"},
        {"notes.txt",                "file:///home/u/notes.txt"},
        {"README",                   "file:///home/u/README"},
        {"./a/../b",                 "file:///home/u/b"},
        {"/etc/passwd",              "file:///etc/passwd"},
        {"ftp.example.net",          "ftp://ftp.example.net/"},
        {"ftp.example.txt",          "ftp://ftp.example.txt/"},
        {"user@host",                "ftp://user@host/"},
        {"user:pw@host/dir",         "ftp://user:pw@host/dir"},
        {"http:h",                   "http://h/"},
        {"ftp:h/x",                  "ftp://h/x"},
        {"localhost:8080",           "<null>"},
        {"http://h",                 "http://h/"},
        {"http://h#top",             "http://h/#top"},
        {"https://h/a/./b",          "https://h/a/b"},
        {"proxy://p:3128/http://h/", "<null>"},
        {"PROXY://p:3128/http://h/", "<null>"},
        {"h.com\1text/plain\n41",    "<null>"},
        {"",                         "<null>"},
        {"   ",                      "<null>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(take(complete_typed_url(c.typed, "/home/u")), c.want);
    }
}

TEST(UrlTyped, CurrentDirectoryJoinsRelativeFileUrls)
{
    const struct {
        // Only a file URL with no third slash after the scheme gets the directory. /home/u has a
        // slash added behind it, while / and /home/u/ already end in one. An empty directory
        // leaves the URL as it was.
        const char *url, *directory, *want;
    } cases[] = {
        {"file://a.txt",   "/home/u",  "file:///home/u/a.txt"},
        {"file://a.txt",   "/",        "file:///a.txt"},
        {"FILE://a.txt",   "/home/u/", "file:///home/u/a.txt"},
        {"file:///a.txt",  "/home/u",  "file:///a.txt"},
        {"file://a.txt",   "",         "file://a.txt"},
        {"http://h/a.txt", "/home/u",  "http://h/a.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        char *url = dup_string(c.url);
        insert_current_directory(&url, c.directory);
        EXPECT_EQ(take(url), c.want);
    }
}

TEST(UrlJoinDeath, BadBaseIsAnInternalError)
{
    // EXPECT_EXIT runs the call in a child process, so the signal does not end the test program,
    // and looks for the message in what the child wrote to stderr.
    EXPECT_EXIT(take(resolve_relative_url("nonsense", "x")), testing::KilledBySignal(SIGSEGV),
                "bad base url: nonsense");
}

}  // namespace
