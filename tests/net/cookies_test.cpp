// The cookie store: the domain and path rules, replacement and deletion, the Cookie line,
// and cookies set and sent through real HTTP requests.
#include "net/cookies.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "tests/net/net_harness.h"

using net_harness::load;
using net_harness::loopback_peer;
using net_harness::run_loop_until;

namespace {

// The Cookie line that a request to url would carry; "" when none.
std::string cookie_line(const std::string &url)
{
    // The text is copied into line before mem_free releases the buffer. When no cookie fits the
    // URL, nothing is added after gstr_init, so the tests can compare with "".
    char *text;
    int length;
    gstr_init(&text, &length);
    append_cookie_header(&text, &length, url.c_str());
    std::string line = text;
    mem_free(text);
    return line;
}

// The store is shared by the whole process, so a cookie left by one test would turn up in the
// Cookie lines of the next. Emptying it after each test keeps the exact comparisons valid.
class Cookies : public ::testing::Test {
protected:
    void TearDown() override { cookie_store_free(); }
};

// The pattern is the cookie's side and the subject the request's side. want is compared with the
// returned int itself, so the functions have to give exactly 1 or 0.
struct match_case {
    const char *pattern;
    const char *subject;
    int want;
};

TEST(CookieRules, DomainMatches)
{
    // domain, host, matches
    const match_case cases[] = {
        {"example.com",  "example.com",       1},
        {"Example.COM",  "www.example.com",   1},
        {"example.com",  "a.b.example.com",   1},
        {"example.com",  "notexample.com",    0},
        {"example.com",  "example.com.evil",  0},
        {"www.example.com", "example.com",    0},
        {"168.1.1",      "192.168.1.1",       0},
        {"192.168.1.1",  "192.168.1.1",       1},
        {"",             "example.com",       0},
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.subject);
        EXPECT_EQ(cookie_domain_matches(c.pattern, c.subject), c.want);
    }
}

// A path matches as a prefix that stops at a boundary: after "/a" may come the end, '/', '?', '&'
// or the byte 1, but not the 'b' of "/ab". A cookie path that ends in '/' carries its boundary
// with it, so "/a/" takes "/a/b" and not "/a". Case counts here, unlike in domains, and the empty
// path fits any request.
TEST(CookieRules, PathMatches)
{
    // cookie path, request path, matches
    const match_case cases[] = {
        {"/a",   "/a",        1},
        {"/a",   "/a/b",      1},
        {"/a",   "/a?x",      1},
        {"/a",   "/a&x",      1},
        {"/a",   "/a\1post",  1},
        {"/a",   "/ab",       0},
        {"/a/",  "/a/b",      1},
        {"/a/",  "/a",        0},
        {"/A",   "/a",        0},
        {"",     "/anything", 1},
        {"/",    "/",         1},
    };
    for (const match_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.subject);
        EXPECT_EQ(cookie_path_matches(c.pattern, c.subject), c.want);
    }
}

// One header value received from set_url, then the Cookie line expected for each of several later
// requests. An empty line means that no Cookie header is sent, not a header without cookies.
struct store_case {
    const char *name;
    const char *set_url;
    const char *header;
    std::vector<std::pair<const char *, const char *>> sends;   // request URL, Cookie line
};

TEST_F(Cookies, DomainRulesDecideWhereACookieGoes)
{
    const store_case cases[] = {
        {"another site's domain is the host's own", "http://www.example.com/", "a=1; domain=other.org",
         {{"http://www.example.com/", "Cookie: a=1\r\n"},
          {"http://other.org/", ""},
          {"http://sub.www.example.com/", "Cookie: a=1\r\n"}}},
        {"parent domain with a leading dot", "http://www.example.com/", "b=2; domain=.example.com",
         {{"http://www.example.com/", "Cookie: b=2\r\n"},
          {"http://example.com/", "Cookie: b=2\r\n"},
          {"http://shop.example.com/x", "Cookie: b=2\r\n"},
          {"http://notexample.com/", ""}}},
        {"default domain is the host", "http://www.example.com/", "c=3",
         {{"http://www.example.com/", "Cookie: c=3\r\n"}, {"http://shop.example.com/", ""}}},
        {"a short second level under a country code", "http://www.shop.co.uk/", "d=4; domain=co.uk",
         {{"http://www.shop.co.uk/", "Cookie: d=4\r\n"}, {"http://other.co.uk/", ""}}},
        {"the shop's own country domain", "http://www.shop.co.uk/", "e=5; domain=shop.co.uk",
         {{"http://cart.shop.co.uk/", "Cookie: e=5\r\n"}}},
        {"a long label before a country code", "http://www.example.de/", "f=6; domain=example.de",
         {{"http://cart.example.de/", "Cookie: f=6\r\n"}}},
        {"a label of three before a country code", "http://www.abc.de/", "g=7; domain=abc.de",
         {{"http://www.abc.de/", "Cookie: g=7\r\n"}, {"http://cart.abc.de/", ""}}},
        {"a dotted quad sets cookies for itself only", "http://192.168.1.1/", "h=8; domain=168.1.1",
         {{"http://192.168.1.1/", "Cookie: h=8\r\n"}, {"http://10.168.1.1/", ""}}},
        {"case of the domain is ignored", "http://WWW.Example.com/", "i=9; Domain=EXAMPLE.com",
         {{"http://mail.example.COM/", "Cookie: i=9\r\n"}}},
    };
    for (const store_case &c : cases) {
        SCOPED_TRACE(c.name);
        // set_cookie takes the value of the header alone, without "Set-Cookie:" in front.
        set_cookie(c.set_url, c.header);
        for (const auto &[url, line] : c.sends) {
            SCOPED_TRACE(url);
            EXPECT_EQ(cookie_line(url), line);
        }
        cookie_store_free();
    }
}

TEST_F(Cookies, PathSecureAndOrder)
{
    set_cookie("http://h.example.com/a/page", "first=1; path=/a");
    // The path "b" is stored as "/b", which is why this cookie appears for "/b/c" below and for
    // none of the other requests.
    set_cookie("http://h.example.com/", "second=2; path=b");
    set_cookie("http://h.example.com/", "token=t; secure; path=/");
    // A header without '=' is a cookie too and goes back as the bare name. With no path given it
    // takes that of the setting URL, here "/", so it is part of each line below.
    set_cookie("http://h.example.com/", "flag");
    // Oldest first; a path without '/' got one.
    EXPECT_EQ(cookie_line("http://h.example.com/a"), "Cookie: first=1; flag\r\n");
    EXPECT_EQ(cookie_line("http://h.example.com/a/b"), "Cookie: first=1; flag\r\n");
    EXPECT_EQ(cookie_line("http://h.example.com/a?x"), "Cookie: first=1; flag\r\n");
    EXPECT_EQ(cookie_line("http://h.example.com/ab"), "Cookie: flag\r\n");
    EXPECT_EQ(cookie_line("http://h.example.com/b/c"), "Cookie: second=2; flag\r\n");
    // The secure cookie joins only now, and the scheme is recognised in capitals. It was set
    // third, so it stands between first and flag. "/a/" still matches the path "/a".
    EXPECT_EQ(cookie_line("HTTPS://h.example.com/a/"), "Cookie: first=1; token=t; flag\r\n");
}

// A cookie is identified by its name and its domain, both ignoring case, so the same name can
// exist once for the host and once for its parent domain.
TEST_F(Cookies, ReplacementDeletionAndRefusedHeaders)
{
    set_cookie("http://www.example.com/", "s=old; domain=example.com");
    set_cookie("http://www.example.com/", "S=new; domain=EXAMPLE.com");
    set_cookie("http://www.example.com/", "s=host-only");
    EXPECT_EQ(cookie_line("http://www.example.com/"), "Cookie: S=new; s=host-only\r\n");
    // The value "Deleted" removes the cookie instead of storing a new one. The domain has to agree
    // as well, so s=host-only stays.
    set_cookie("http://www.example.com/", "s=Deleted; domain=example.com");
    EXPECT_EQ(cookie_line("http://www.example.com/"), "Cookie: s=host-only\r\n");

    // Refused are headers with no name before '=' or ';', and those with a '=' but nothing after
    // it. The second kind differs from the bare "flag" above, which has no '=' and is kept.
    for (const char *refused : {"", "=x", ";", "a=", "a=; path=/", "=; x"}) {
        SCOPED_TRACE(refused);
        set_cookie("http://other.example.org/", refused);
        EXPECT_EQ(cookie_line("http://other.example.org/"), "");
    }
    // A file URL has no host to file the cookie under, so nothing is stored and nothing sent.
    set_cookie("file:///tmp/x", "f=1");
    EXPECT_EQ(cookie_line("file:///tmp/x"), "");
}

TEST_F(Cookies, EveryLineOfAHead)
{
    // The header name is found in any case and other headers are passed over. The lines are
    // applied in order, so the last one replaces a=1.
    set_cookies_from_head("http://h.example.com/",
                          "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX: y\r\nset-cookie: b=2; path=/q\r\n"
                          "Set-Cookie: a=3\r\n\r\n");
    // Replacing a cookie makes it the newest. That moves a behind b, although a was set first.
    EXPECT_EQ(cookie_line("http://h.example.com/q"), "Cookie: b=2; a=3\r\n");
}

// The cookies of a Cookie line, in order ("Cookie: " and "\r\n" taken off).
std::vector<std::string> cookies_in(const std::string &line)
{
    std::vector<std::string> found;
    // "Cookie: " has 8 characters and the line end 2, so anything shorter than 10 holds no cookie.
    // Without this check, substr would throw for an empty line. "Cookie: a=1\r\n" has 13
    // characters and leaves the 3 of "a=1".
    if (line.size() < 10) return found;
    std::string rest = line.substr(8, line.size() - 10);
    for (size_t start = 0;;) {
        size_t end = rest.find("; ", start);
        // For the last cookie end is npos, and npos - start is still at least what remains, so
        // substr takes the rest. The test for npos can therefore come after the push.
        found.push_back(rest.substr(start, end - start));
        if (end == std::string::npos) return found;
        start = end + 2;
    }
}

// The range excludes to: numbered("c", 3, 5) gives "c3=v" and "c4=v".
std::vector<std::string> numbered(const std::string &prefix, int from, int to)
{
    std::vector<std::string> names;
    for (int i = from; i < to; i++) names.push_back(prefix + std::to_string(i) + "=v");
    return names;
}

// The limit counts the whole header value, attributes included, so value is cut to fill exactly
// what name and attributes leave of COOKIE_MAX_BYTES.
TEST_F(Cookies, OneCookieOverItsSizeIsIgnored)
{
    const std::string attributes = "; path=/";
    const std::string name = "big=";
    // name, value and attributes together at the limit, then one byte over it
    std::string value(COOKIE_MAX_BYTES - name.size() - attributes.size(), 'a');
    std::string at_limit = name + value + attributes;
    // The small cookie is there first to show that an oversized one of the same name neither
    // replaces nor deletes it.
    set_cookie("http://h.example.com/", "big=small");
    set_cookie("http://h.example.com/", (at_limit + "x").c_str());
    EXPECT_EQ(cookie_line("http://h.example.com/"), "Cookie: big=small\r\n");
    set_cookie("http://h.example.com/", at_limit.c_str());
    EXPECT_EQ(cookie_line("http://h.example.com/"), "Cookie: " + name + value + "\r\n");
    // Had this been stored, two cookies would be counted. The one left is big, still at its full
    // size.
    set_cookie("http://h.example.com/", ("huge=" + std::string(1000000, 'h')).c_str());
    EXPECT_EQ(cookies_in(cookie_line("http://h.example.com/")).size(), 1u);
}

TEST_F(Cookies, TheOldestOfADomainGoesPastItsLimit)
{
    // Each round adds one cookie to the host and one to the parent domain. Both get five more than
    // they may hold, so the numbers 0 to 4 are dropped from each.
    for (int i = 0; i < COOKIES_PER_DOMAIN + 5; i++) {
        set_cookie("http://www.example.com/", ("host" + std::to_string(i) + "=v").c_str());
        set_cookie("http://www.example.com/", ("wide" + std::to_string(i) + "=v; domain=example.com").c_str());
    }
    // The host and its parent are two domains, each keeping its newest; the line still
    // runs oldest first over both.
    std::vector<std::string> want;
    for (int i = 5; i < COOKIES_PER_DOMAIN + 5; i++) {
        want.push_back("host" + std::to_string(i) + "=v");
        want.push_back("wide" + std::to_string(i) + "=v");
    }
    EXPECT_EQ(cookies_in(cookie_line("http://www.example.com/")), want);
    EXPECT_EQ(cookies_in(cookie_line("http://example.com/")), numbered("wide", 5, COOKIES_PER_DOMAIN + 5));

    // Replacing one makes it the newest: the next to go is another one.
    set_cookie("http://www.example.com/", "host5=again");
    // host5 was the oldest of its domain until it was set again, so host6 is now the one that
    // makes room for extra. The parent domain is not touched, which leaves two full domains in the
    // line.
    set_cookie("http://www.example.com/", "extra=v");
    std::vector<std::string> host = cookies_in(cookie_line("http://www.example.com/"));
    EXPECT_EQ(std::count(host.begin(), host.end(), "host5=again"), 1);
    EXPECT_EQ(std::count(host.begin(), host.end(), "host6=v"), 0);
    EXPECT_EQ(host.size(), 2u * COOKIES_PER_DOMAIN);
}

TEST_F(Cookies, TheOldestOfAllGoesPastTheStoreLimit)
{
    auto host_url = [](int h) { return "http://h" + std::to_string(h) + ".example.com/"; };
    // The exact counts below need COOKIES_IN_ALL to be a multiple of COOKIES_PER_DOMAIN. With a
    // remainder the first new cookie would still find room and push nothing out.
    int hosts = COOKIES_IN_ALL / COOKIES_PER_DOMAIN;
    // Filling host by host makes all cookies of host 0 older than those of host 1. No host goes
    // past its own limit, so only the limit of the whole store can remove anything later.
    for (int h = 0; h < hosts; h++)
        for (int i = 0; i < COOKIES_PER_DOMAIN; i++)
            set_cookie(host_url(h).c_str(), ("c" + std::to_string(i) + "=v").c_str());
    EXPECT_EQ(cookies_in(cookie_line(host_url(0))).size(), size_t(COOKIES_PER_DOMAIN));
    // Each new one pushes out the oldest of the store, whatever its domain.
    for (int i = 0; i < 3; i++) set_cookie(host_url(hosts).c_str(), ("n" + std::to_string(i) + "=v").c_str());
    // Three new cookies cost host 0 its c0, c1 and c2, while host 1 keeps all of its own.
    EXPECT_EQ(cookies_in(cookie_line(host_url(0))), numbered("c", 3, COOKIES_PER_DOMAIN));
    EXPECT_EQ(cookies_in(cookie_line(host_url(1))).size(), size_t(COOKIES_PER_DOMAIN));
    EXPECT_EQ(cookies_in(cookie_line(host_url(hosts))), numbered("n", 0, 3));
    // A domain whose cookies are all gone sends nothing.
    for (int i = 3; i < COOKIES_PER_DOMAIN; i++)
        set_cookie(host_url(hosts).c_str(), ("n" + std::to_string(i) + "=v").c_str());
    // The new host now holds COOKIES_PER_DOMAIN cookies, one for each that host 0 lost. It has
    // just reached its own limit, so it has not pushed out any of its own.
    EXPECT_EQ(cookie_line(host_url(0)), "");
}

// An HTTP proxy on 127.0.0.1 that stands for every host: it records each request and
// answers each with the next scripted reply.
struct recording_proxy {
    std::vector<std::string> replies;
    std::vector<std::string> requests;
    // Guards requests, which the peer's handler fills. Tests take the same lock before they read
    // them.
    std::mutex mutex;
    // peer has to stay the last member: members are built in the order of declaration and
    // destroyed in reverse, so the handler finds the lists and the mutex alive for as long as peer
    // exists.
    loopback_peer peer{[this](int fd) {
        for (;;) {
            // The loop serves further requests on the same connection. An empty result means that
            // no request came, and ends the handler.
            std::string request = net_harness::read_until(fd, "\r\n\r\n");
            if (request.empty()) return;
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(request);
                // The request is already in the list, so the first one sees size 1 and gets
                // replies[0]. Requests past the end of the script get a complete 404.
                reply = requests.size() <= replies.size() ? replies[requests.size() - 1]
                                                          : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            }
            net_harness::write_all(fd, reply);
        }
    }};
};

class CookiesOverHttp : public Cookies {
protected:
    void SetUp() override { async_dns = 0; }
    void TearDown() override
    {
        // This TearDown overrides the one of Cookies, so it has to call it, or the store would
        // keep its cookies.
        net_harness::reset_network_state();
        Cookies::TearDown();
    }
};

// The Cookie line of a recorded request, "" when it has none.
std::string cookie_of(const std::string &request)
{
    // Searching with the line break in front finds the name only at the start of a header line.
    // The result leaves out both line breaks, unlike that of cookie_line, so callers add "\r\n"
    // before they pass it to cookies_in.
    size_t at = request.find("\r\nCookie: ");
    if (at == std::string::npos) return "";
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

TEST_F(CookiesOverHttp, SetThenSentByTheRules)
{
    recording_proxy proxy;
    // Only the first request has a scripted reply. The others get the proxy's 404, which still
    // ends a load with CS_OK because a full response arrived.
    proxy.replies = {
        "HTTP/1.1 302 Found\r\nLocation: http://www.shop.example/cart/\r\n"
        "Set-Cookie: session=abc; path=/\r\nSet-Cookie: wide=1; domain=.shop.example\r\n"
        "Set-Cookie: cart=9; path=/cart\r\nSet-Cookie: secret=s; secure\r\n"
        "Set-Cookie: foreign=x; domain=elsewhere.example\r\nContent-Length: 0\r\n\r\n",
    };
    std::string address = "127.0.0.1:" + std::to_string(proxy.peer.port());
    copy_bounded(http_proxy, address.c_str(), sizeof http_proxy);

    const char *urls[] = {
        "http://www.shop.example/login",      // sets the cookies
        "http://www.shop.example/cart/",      // the redirect's target
        "http://img.shop.example/cartoon",    // another host under the domain
        "http://elsewhere.example/",
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        load l;
        l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        // Waiting for each load before the next keeps the recorded requests in the order of urls,
        // and has the cookies of the first reply stored before the second request leaves. A load
        // ends at the redirect itself; its target is requested as the second URL.
        run_loop_until([&] { return l.ended; });
        EXPECT_EQ(l.status.state, CS_OK);
    }
    std::lock_guard<std::mutex> lock(proxy.mutex);
    // The checks below index the list, so a wrong count has to stop the test here.
    ASSERT_EQ(proxy.requests.size(), 4u);
    EXPECT_EQ(cookie_of(proxy.requests[0]), "");
    // The secure cookie stays back over http.
    EXPECT_EQ(cookie_of(proxy.requests[1]), "Cookie: session=abc; wide=1; cart=9; foreign=x");
    EXPECT_EQ(cookie_of(proxy.requests[2]), "Cookie: wide=1");
    EXPECT_EQ(cookie_of(proxy.requests[3]), "");
    // The Cookie line comes after the fixed headers.
    EXPECT_LT(proxy.requests[1].find("Proxy-Connection:"), proxy.requests[1].find("Cookie:"));
}

// A head of 40,000 Set-Cookie lines and a 1 MB cookie: the Cookie lines sent next keep
// the newest cookies of each domain and nothing over the size limit.
TEST_F(CookiesOverHttp, HugeHeadsStayWithinTheLimits)
{
    constexpr int LINES = 40000;
    // Every tenth is for the parent domain: the head stays below the size where a head is
    // taken as bad.
    auto parent_domain = [](int i) { return i % 10 == 9; };
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < LINES; i++) {
        many += "Set-Cookie: c" + std::to_string(i) + "=v";
        many += parent_domain(i) ? "; domain=shop.example\r\n" : "\r\n";
    }
    many += "Content-Length: 0\r\n\r\n";
    recording_proxy proxy;
    proxy.replies = {
        many,
        "HTTP/1.1 200 OK\r\nSet-Cookie: huge=" + std::string(1000000, 'h') +
            "\r\nSet-Cookie: after=1\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    };
    std::string address = "127.0.0.1:" + std::to_string(proxy.peer.port());
    copy_bounded(http_proxy, address.c_str(), sizeof http_proxy);
    // What a reply sets can be seen only in the following request: the second carries what is left
    // of the 40,000 lines, the third shows what became of the huge cookie.
    for (int i = 0; i < 3; i++) {
        load l;
        l.start("http://www.shop.example/", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        run_loop_until([&] { return l.ended; }, 20000);
        EXPECT_EQ(l.status.state, CS_OK);
    }
    std::lock_guard<std::mutex> lock(proxy.mutex);
    ASSERT_EQ(proxy.requests.size(), 3u);

    // The newest of the host's own cookies and of its parent domain's, oldest first.
    std::vector<std::string> want;
    int host_left = COOKIES_PER_DOMAIN, parent_left = COOKIES_PER_DOMAIN;
    // Walking back from the newest, each domain takes cookies until its allowance is used up:
    // c39999 is the parent's, c39998 to c39990 are the host's. Inserting at the front turns the
    // result back to oldest first.
    for (int i = LINES - 1; i >= 0; i--) {
        int &left = parent_domain(i) ? parent_left : host_left;
        if (left == 0) continue;
        left--;
        want.insert(want.begin(), "c" + std::to_string(i) + "=v");
    }
    EXPECT_EQ(cookies_in(cookie_of(proxy.requests[1]) + "\r\n"), want);

    std::vector<std::string> third = cookies_in(cookie_of(proxy.requests[2]) + "\r\n");
    ASSERT_FALSE(third.empty());
    // The cookie after the huge one is still read from the same head and, as the newest, ends the
    // line.
    EXPECT_EQ(third.back(), "after=1");
    for (const std::string &c : third) EXPECT_LT(c.size(), size_t(COOKIE_MAX_BYTES));
}

}  // namespace
