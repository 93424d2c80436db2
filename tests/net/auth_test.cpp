// Basic authentication: Base64, realms from challenges, the store's directory and proxy
// rules, and credentials sent to nginx with auth_basic and to tinyproxy with BasicAuth.
#include "net/auth.h"

#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/options.h"
#include "tests/net/net_harness.h"
#include "tests/support/server_programs.h"

using net_harness::load;
using net_harness::run_loop_until;

namespace {

// The header text for url, "" when there is none.
std::string header_for(const std::string &url)
{
    char *text = get_auth_header(url.c_str());
    if (!text) return "";
    std::string header = text;
    mem_free(text);
    return header;
}

std::string realm_of(const char *url, const char *head, int proxy)
{
    char *realm = get_auth_realm(url, head, proxy);
    if (!realm) return "(none)";
    std::string text = realm;
    mem_free(realm);
    return text;
}

class Auth : public ::testing::Test {
protected:
    void TearDown() override
    {
        free_auth_entries();
        http_proxy[0] = 0;
    }
};

TEST(BasicCredentials, Base64WithPadding)
{
    struct base64_case {
        const char *user, *password, *want;
    };
    // user, password, Base64 of user:password
    const base64_case cases[] = {
        {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"",        "",            "Og=="},
        {"a",       "",            "YTo="},
        {"ab",      "",            "YWI6"},
        {"user",    "p\xc3\xa4ss", "dXNlcjpww6Rzcw=="},
    };
    for (const base64_case &c : cases) {
        SCOPED_TRACE(c.want);
        char *encoded = encode_basic_credentials(c.user, c.password);
        EXPECT_STREQ(encoded, c.want);
        mem_free(encoded);
    }
}

TEST_F(Auth, RealmOfTheFirstQuotedBasicChallenge)
{
    struct realm_case {
        const char *head;
        int proxy;
        const char *want;
    };
    copy_bounded(http_proxy, "proxy.example:3128", sizeof http_proxy);
    // reply head, proxy, realm ("(none)" for NULL)
    const realm_case cases[] = {
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Digest realm=\"d\", nonce=\"n\"\r\n"
         "WWW-Authenticate: Basic realm=\"Members\"\r\n\r\n", 0, "Members"},
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Digest realm=\"d\"\r\n\r\n", 0, "(none)"},
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: basic realm=\"a \\\"quoted\\\" \\\\ realm\"\r\n\r\n", 0,
         "a \"quoted\" \\ realm"},
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Basic\r\n\r\n", 0, "www.example.com"},
        {"HTTP/1.1 401 x\r\nWWW-Authenticate: Basic\r\nWWW-Authenticate: Basic realm=\"late\"\r\n\r\n", 0,
         "late"},
        {"HTTP/1.1 401 x\r\n\r\n", 0, "www.example.com"},
        {"HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"Tinyproxy\"\r\n"
         "WWW-Authenticate: Basic realm=\"server\"\r\n\r\n", 1, "Tinyproxy"},
        {"HTTP/1.1 407 x\r\nWWW-Authenticate: Basic realm=\"server\"\r\n\r\n", 1, "proxy.example:3128"},
    };
    for (const realm_case &c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(realm_of("http://www.example.com/a/", c.head, c.proxy), c.want);
    }
}

TEST_F(Auth, CredentialsCoverDeeperPaths)
{
    auth_add("http://www.example.com/a/index.html", "R", "joe", "pw", 0);
    const std::string sent = "Authorization: Basic am9lOnB3\r\n";
    EXPECT_EQ(header_for("http://www.example.com/a/"), sent);
    EXPECT_EQ(header_for("http://WWW.EXAMPLE.COM/a/b/c"), sent);
    EXPECT_EQ(header_for("http://www.example.com/b/"), "");
    EXPECT_EQ(header_for("http://www.example.com/"), "");
    EXPECT_EQ(header_for("http://www.example.com:8080/a/"), "");
    EXPECT_EQ(header_for("http://other.example.com/a/"), "");
    // Credentials in the URL win over the store; an empty password is still sent.
    EXPECT_EQ(header_for("http://ann:secret@www.example.com/a/"), "Authorization: Basic YW5uOnNlY3JldA==\r\n");
    EXPECT_EQ(header_for("http://ann@www.example.com/x"), "Authorization: Basic YW5uOg==\r\n");

    // New credentials for the same server and realm replace the old ones.
    auth_add("http://www.example.com/c/", "R", "joe", "new", 0);
    EXPECT_EQ(header_for("http://www.example.com/a/"), "");
    EXPECT_EQ(header_for("http://www.example.com/c/d"), "Authorization: Basic am9lOm5ldw==\r\n");
}

TEST_F(Auth, ReuseForAnotherDirectoryOnce)
{
    EXPECT_EQ(auth_reuse_for_directory("http://h.example/b/", "R"), -1);   // nothing stored
    auth_add("http://h.example/a/", "R", "joe", "pw", 0);
    EXPECT_EQ(auth_reuse_for_directory("http://h.example/b/", "Other"), -1);
    EXPECT_EQ(auth_reuse_for_directory("http://h.example/b/page", "R"), 0);
    EXPECT_EQ(header_for("http://h.example/b/x"), "Authorization: Basic am9lOnB3\r\n");
    EXPECT_EQ(header_for("http://h.example/a/x"), "");
    // Refused here too: the dialog's turn.
    EXPECT_EQ(auth_reuse_for_directory("http://h.example/b/other", "R"), -1);
    // A page at the server's root moves the entry to the root, which covers everything.
    EXPECT_EQ(auth_reuse_for_directory("http://h.example/index.html", "R"), 0);
    EXPECT_EQ(header_for("http://h.example/z/y"), "Authorization: Basic am9lOnB3\r\n");
}

TEST_F(Auth, ProxyCredentialsGoToTheProxy)
{
    copy_bounded(http_proxy, "proxy.example:8000", sizeof http_proxy);
    auth_add("http://www.example.com/a/", "Proxy", "p", "q", 1);
    auth_add("http://www.example.com/a/", "R", "joe", "pw", 0);
    EXPECT_EQ(header_for("proxy://proxy.example:8000/http://www.example.com/a/x"),
              "Proxy-Authorization: Basic cDpx\r\nAuthorization: Basic am9lOnB3\r\n");
    EXPECT_EQ(header_for("proxy://proxy.example:8000/http://ann:x@elsewhere/"),
              "Proxy-Authorization: Basic cDpx\r\nAuthorization: Basic YW5uOng=\r\n");
    EXPECT_EQ(header_for("proxy://other.proxy:8000/http://www.example.com/b/"), "");
    // Proxy credentials are never sent to the server itself.
    EXPECT_EQ(header_for("http://proxy.example:8000/"), "");
}

class AuthServers : public Auth {
protected:
    void SetUp() override { async_dns = 0; }
    void TearDown() override
    {
        net_harness::reset_network_state();
        Auth::TearDown();
    }

    // nginx with /secret/ behind auth_basic for joe:s3cret; false when it cannot run.
    bool start_nginx()
    {
        nginx.dir.write("www/open.html", "open page\n");
        return nginx.start("", nginx.secret_location());
    }

    std::string url(const std::string &path, const std::string &user = "") const { return nginx.url(path, user); }

    nginx_server nginx;
};

std::string cached_data(cache_entry *entry)
{
    std::string data;
    for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments))
        data.append(reinterpret_cast<char *>(f->data), f->length);
    return data;
}

// Loads url afresh; the entry of the reply, or NULL.
cache_entry *fetch(const std::string &url)
{
    load l;
    l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
    run_loop_until([&] { return l.ended; });
    EXPECT_EQ(l.status.state, CS_OK) << url;
    return l.status.cache;
}

TEST_F(AuthServers, NginxTakesCredentialsFromTheUrlAndTheStore)
{
    if (!start_nginx()) GTEST_FAIL() << "nginx could not start: " << nginx.dir.read("error.log");

    cache_entry *refused = fetch(url("secret/"));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->http_code, 401);
    EXPECT_EQ(realm_of(url("secret/").c_str(), refused->head, 0), "Members");

    cache_entry *wrong = fetch(url("secret/", "joe:nope@"));
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(wrong->http_code, 401);

    cache_entry *granted = fetch(url("secret/", "joe:s3cret@"));
    ASSERT_NE(granted, nullptr);
    EXPECT_EQ(granted->http_code, 200);
    EXPECT_EQ(cached_data(granted), "members only\n");

    auth_add(url("secret/").c_str(), "Members", "joe", "s3cret", 0);
    cache_entry *stored = fetch(url("secret/index.html"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->http_code, 200);
    EXPECT_EQ(cached_data(stored), "members only\n");
}

TEST_F(AuthServers, TinyproxyTakesProxyCredentials)
{
    if (!start_nginx()) GTEST_FAIL() << "nginx could not start: " << nginx.dir.read("error.log");
    tinyproxy_server tinyproxy;
    if (!tinyproxy.start(nginx.dir, "joe", "s3cret"))
        GTEST_FAIL() << "tinyproxy could not start: " << nginx.dir.read("tinyproxy.log");
    copy_bounded(http_proxy, tinyproxy.address().c_str(), sizeof http_proxy);

    cache_entry *refused = fetch(url("open.html"));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->http_code, 407);
    EXPECT_EQ(realm_of(url("open.html").c_str(), refused->head, 1), "Tinyproxy");

    auth_add(url("open.html").c_str(), "Tinyproxy", "joe", "s3cret", 1);
    cache_entry *through = fetch(url("open.html"));
    ASSERT_NE(through, nullptr);
    EXPECT_EQ(through->http_code, 200);
    EXPECT_EQ(cached_data(through), "open page\n");

    // Both lines at once: the proxy's and the server's.
    cache_entry *both = fetch(url("secret/", "joe:s3cret@"));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->http_code, 200);
    EXPECT_EQ(cached_data(both), "members only\n");
}

}  // namespace
