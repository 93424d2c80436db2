// norfa -source as a user runs it over HTTPS, with cookies and with Basic credentials:
// openssl s_server and nginx with certificates of a test CA, refused certificates, a
// scripted peer that sets cookies and redirects, nginx with auth_basic and tinyproxy
// asking for proxy credentials.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/net_harness.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/server_programs.h"
#include "tests/support/test_certificates.h"

namespace {

// Runs the built program with args, HOME in a fresh directory and the extra NAME=value
// settings of env.
program_result run_norfa(const std::vector<std::string> &args, std::vector<std::string> env = {})
{
    temporary_directory home;
    env.push_back("HOME=" + home.path);
    return run_program("norfa", args, env);
}

// The Cookie line of a request, "" when it has none.
std::string cookie_of(const std::string &request)
{
    size_t at = request.find("\r\nCookie: ");
    if (at == std::string::npos) return "";
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

// The value of header name in a request, "" when it has none.
std::string header_of(const std::string &request, const std::string &name)
{
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    size_t start = at + 4 + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

class SourceTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates = new test_certificates; }
    static void TearDownTestSuite()
    {
        delete certificates;
        certificates = nullptr;
    }
    void SetUp() override
    {
        if (!certificates->made) GTEST_FAIL() << "openssl could not make the test certificates";
        trust = "SSL_CERT_FILE=" + certificates->path("ca.pem");
    }

    static test_certificates *certificates;
    std::string trust;   // the setting that makes the program trust the test CA
};

test_certificates *SourceTls::certificates;

std::string https_url(const std::string &host, int port, const std::string &path)
{
    return "https://" + host + ":" + std::to_string(port) + "/" + path;
}

TEST_F(SourceTls, TrustedServerPrintsThePage)
{
    const std::string page = "<html><body><p>over TLS</p></body></html>\n";
    std::string big;
    for (int i = 0; big.size() < 1000000; i++) big += "line " + std::to_string(i) + "\n";
    certificates->dir.write("page.html", page);
    certificates->dir.write("big.txt", big);
    tls_server server;
    ASSERT_TRUE(server.start(*certificates, "good.pem"));

    for (const char *host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        program_result run = run_norfa({"-source", https_url(host, server.port, "page.html")}, {trust});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, page);
        EXPECT_EQ(run.err, "");
    }
    program_result large = run_norfa({"-source", https_url("localhost", server.port, "big.txt")}, {trust});
    EXPECT_EQ(large.status, 0) << large.err;
    EXPECT_TRUE(large.out == big) << large.out.size();
}

TEST_F(SourceTls, RefusedCertificatesPrintTheTlsError)
{
    certificates->dir.write("page.html", "<p>must not be seen</p>\n");
    struct refused_case {
        const char *certificate;
        const char *host;
        bool trusted;   // whether the program is told to trust the test CA
    };
    // certificate the server shows, host the URL names, test CA trusted
    const refused_case cases[] = {
        {"self.pem",    "localhost", true},
        {"wrong.pem",   "localhost", true},
        {"expired.pem", "localhost", true},
        {"otherip.pem", "127.0.0.1", true},
        {"good.pem",    "localhost", false},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.certificate);
        tls_server server;
        ASSERT_TRUE(server.start(*certificates, c.certificate));
        program_result run = run_norfa({"-source", https_url(c.host, server.port, "page.html")},
                                       {c.trusted ? trust : "SSL_CERT_FILE=/nonexistent"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "SSL error\n");
    }
}

TEST_F(SourceTls, NameGoesInTheHandshake)
{
    // The default server of the port shows a certificate for another name: only a client
    // that names localhost in its hello reaches the right one, which asks for credentials.
    nginx_server nginx;
    const std::string key = "ssl_certificate_key " + certificates->path("server.key") + ";\n";
    const std::string other = "server { listen 127.0.0.1:" + std::to_string(nginx.port) + " ssl default_server;\n"
                              "ssl_certificate " + certificates->path("wrong.pem") + ";\n" + key + "return 403; }\n";
    const std::string named = "server_name localhost;\nssl_certificate " + certificates->path("good.pem") + ";\n" +
                              key + nginx.secret_location();
    if (!nginx.start(other, named, "ssl"))
        GTEST_FAIL() << "nginx could not start: " << nginx.dir.read("error.log");

    program_result run = run_norfa({"-source", https_url("joe:s3cret@localhost", nginx.port, "secret/")}, {trust});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "members only\n");
    // An address is no name to send: the default server answers, and its certificate
    // does not fit.
    program_result address = run_norfa({"-source", https_url("joe:s3cret@127.0.0.1", nginx.port, "secret/")}, {trust});
    EXPECT_EQ(address.status, 1);
    EXPECT_EQ(address.out, "");
    EXPECT_EQ(address.err, "SSL error\n");
}

// One run through a scripted proxy: each hop's URL, where it redirects (the last one
// echoes the request instead), the Cookie line it must have received, and the cookies it
// sets. The first sets a cookie for the whole site, one for the parent domain, one for a
// path, a secure one, and one for another site, which stays with the host; a dotted quad
// sets cookies for itself only.
struct cookie_hop {
    const char *url;
    const char *next;
    const char *cookie;
    const char *sets;
};
const cookie_hop cookie_hops[] = {
    {"http://www.shop.example/login",     "http://www.shop.example/cart/",     "",
     "Set-Cookie: session=abc; path=/\r\nSet-Cookie: wide=1; domain=.shop.example\r\n"
     "Set-Cookie: cart=9; path=/cart\r\nSet-Cookie: secret=s; secure\r\n"
     "Set-Cookie: foreign=x; domain=elsewhere.example\r\n"},
    {"http://www.shop.example/cart/",     "http://img.shop.example/cartoon",   "Cookie: session=abc; wide=1; cart=9; foreign=x", ""},
    {"http://img.shop.example/cartoon",   "http://notshop.example/",           "Cookie: wide=1", ""},
    {"http://notshop.example/",           "http://shop.example/",              "", ""},
    {"http://shop.example/",              "http://www.shop.example/cartridge", "Cookie: wide=1", ""},
    {"http://www.shop.example/cartridge", "http://192.168.1.1/",               "Cookie: session=abc; wide=1; foreign=x", ""},
    {"http://192.168.1.1/",               "http://10.168.1.1/",                "", "Set-Cookie: quad=8; domain=.168.1.1\r\n"},
    {"http://10.168.1.1/",                "http://192.168.1.1/again",          "", ""},
    {"http://192.168.1.1/again",          "http://www.shop.example/cart?x",    "Cookie: quad=8", ""},
    {"http://www.shop.example/cart?x",    nullptr,                             "Cookie: session=abc; wide=1; cart=9; foreign=x", ""},
};

TEST(SourceCookies, RedirectsCarryCookiesByDomainPathAndSecure)
{
    routed_peer proxy([](int fd, const std::string &request) {
        std::string url = path_of(request);
        for (const cookie_hop &hop : cookie_hops) {
            if (url != hop.url) continue;
            if (!hop.next) return reply(fd, "200 OK", "Content-Type: text/plain\r\n", request);
            return reply(fd, "302 Found", "Location: " + std::string(hop.next) + "\r\n" + hop.sets, "");
        }
        return reply(fd, "404 Not Found", "", "");
    });
    program_result run = run_norfa(
        {"-http-proxy", "127.0.0.1:" + std::to_string(proxy.peer.port()), "-source", cookie_hops[0].url});
    EXPECT_EQ(run.status, 0) << run.err;

    std::vector<std::string> requests = proxy.requests_seen();
    ASSERT_EQ(requests.size(), std::size(cookie_hops));
    for (size_t i = 0; i < requests.size(); i++) {
        SCOPED_TRACE(cookie_hops[i].url);
        EXPECT_EQ(path_of(requests[i]), cookie_hops[i].url);
        EXPECT_EQ(cookie_of(requests[i]), cookie_hops[i].cookie);
    }
    // The last hop's echo is what the program printed.
    EXPECT_EQ(run.out, requests.back());
}

TEST_F(SourceTls, SecureCookieGoesOnlyOverHttps)
{
    nginx_server nginx;
    if (!nginx.start("", "ssl_certificate " + certificates->path("good.pem") + "; ssl_certificate_key " +
                             certificates->path("server.key") +
                             "; location /echo { default_type text/plain; return 200 \"Cookie: $http_cookie\\n\"; }",
                     "ssl"))
        GTEST_FAIL() << "nginx could not start: " << nginx.dir.read("error.log");
    const std::string secure_echo = https_url("localhost", nginx.port, "echo");
    routed_peer peer([&](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/set")
            return reply(fd, "302 Found", "Set-Cookie: plain=p\r\nSet-Cookie: secret=s; secure\r\nLocation: /plain\r\n", "");
        return reply(fd, "302 Found", "Location: " + secure_echo + "\r\n", "");
    });
    const std::string start = "http://localhost:" + std::to_string(peer.peer.port()) + "/set";

    program_result run = run_norfa({"-source", start}, {trust});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Cookie: plain=p; secret=s\n");
    std::vector<std::string> requests = peer.requests_seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(cookie_of(requests[0]), "");
    EXPECT_EQ(path_of(requests[1]), "/plain");
    EXPECT_EQ(cookie_of(requests[1]), "Cookie: plain=p");
}

class SourceAuth : public ::testing::Test {
protected:
    // nginx with /secret/ behind auth_basic for joe:s3cret.
    void SetUp() override
    {
        nginx.dir.write("www/open.html", "open page\n");
        if (!nginx.start("", nginx.secret_location()))
            GTEST_FAIL() << "nginx could not start: " << nginx.dir.read("error.log");
    }

    nginx_server nginx;
};

TEST_F(SourceAuth, CredentialsInTheUrl)
{
    program_result granted = run_norfa({"-source", nginx.url("secret/", "joe:s3cret@")});
    EXPECT_EQ(granted.status, 0) << granted.err;
    EXPECT_EQ(granted.out, "members only\n");
    EXPECT_EQ(granted.err, "");

    // Without credentials, or with refused ones, the server's 401 page is the document:
    // with no terminal there is nobody to ask.
    for (const char *user : {"", "joe:nope@"}) {
        SCOPED_TRACE(user);
        program_result refused = run_norfa({"-source", nginx.url("secret/", user)});
        EXPECT_EQ(refused.status, 0) << refused.err;
        EXPECT_NE(refused.out.find("401 Authorization Required"), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("members only"), std::string::npos);
    }
}

// Proxy credentials come only from the store, which the credentials dialog fills: with
// no terminal to ask, the proxy's refusal is the document. A proxy without a password
// passes the server's own credentials through untouched.
TEST_F(SourceAuth, ProxyRefusalIsTheDocumentWithoutStoredCredentials)
{
    tinyproxy_server tinyproxy;
    if (!tinyproxy.start(nginx.dir, "joe", "s3cret"))
        GTEST_FAIL() << "tinyproxy could not start: " << nginx.dir.read("tinyproxy.log");
    program_result refused =
        run_norfa({"-http-proxy", tinyproxy.address(), "-source", nginx.url("open.html")});
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.out.find("Generated by tinyproxy"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("open page"), std::string::npos);

    routed_peer recorder([](int fd, const std::string &) { return reply(fd, "200 OK", "", "seen\n"); });
    program_result recorded = run_norfa({"-http-proxy", "127.0.0.1:" + std::to_string(recorder.peer.port()),
                                         "-source", "http://ann:pw@www.example.com/a/"});
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(recorded.out, "seen\n");
    std::vector<std::string> requests = recorder.requests_seen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header_of(requests[0], "Proxy-Authorization"), "");
    EXPECT_EQ(header_of(requests[0], "Authorization"), "Basic YW5uOnB3");
    EXPECT_EQ(path_of(requests[0]), "http://www.example.com/a/");
}

}  // namespace
