// norfa -source as a user runs it: local files and listings, real HTTP servers (Python's
// and nginx with gzip), scripted peers for redirects and odd bodies, a closed pipe, and
// a large body streamed with flat memory.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "tests/net/net_harness.h"
#include "tests/support/compress_text.h"
#include "tests/support/process_memory.h"
#include "tests/support/routed_peer.h"
#include "tests/support/server_programs.h"

namespace {

using net_harness::scratch_directory;
using net_harness::server_process;

// What one run of the program left.
struct source_run {
    std::string out;
    std::string err;
    int status = -1;                // the exit status, -1 when it did not exit
    std::uint64_t out_bytes = 0;
    std::uint64_t pattern_errors = 0;   // reads that differ from what was expected
    long peak_kb = 0;               // the highest VmHWM seen while it ran
};

enum class output_mode {
    capture,         // standard output is kept in out
    closed_pipe,     // a pipe without a reader
    check_pattern,   // counted and compared with pattern_byte, not kept
    check_zeros,     // counted and compared with zero bytes, not kept
    stop_early,      // the first read is kept, then the reader closes the pipe
};

constexpr int PATTERN_PERIOD = 251;
unsigned char pattern_byte(std::uint64_t at) { return static_cast<unsigned char>(at % PATTERN_PERIOD); }

// Whether count bytes of data found at offset at differ from the pattern.
std::uint64_t pattern_mismatches(const char *data, size_t count, std::uint64_t at)
{
    static const std::string expected = [] {
        std::string text((1 << 16) + PATTERN_PERIOD, '\0');
        for (size_t i = 0; i < text.size(); i++) text[i] = char(pattern_byte(i));
        return text;
    }();
    const char *want = expected.data() + at % PATTERN_PERIOD;
    return count > (1 << 16) || memcmp(data, want, count) != 0;
}

// Runs build-test/norfa with args, HOME in a fresh directory and extra NAME=value
// settings; both outputs are drained together.
source_run run_norfa(const std::vector<std::string> &args, output_mode mode = output_mode::capture,
                     const std::vector<std::string> &env = {})
{
    scratch_directory home;
    std::string program = std::string(NORFA_BINARY_DIR) + "/norfa";
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe)) return {};
    if (mode == output_mode::closed_pipe) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.path.c_str(), 1);
        for (const std::string &setting : env) putenv(const_cast<char *>(setting.c_str()));
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Only the test reads: a reader that closes its end must leave none open.
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    source_run run;
    std::vector<char> buffer(1 << 16);
    static const std::vector<char> zeros(1 << 16);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, 30000) <= 0) break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            if (i == 1) {
                run.err.append(buffer.data(), size_t(got));
                continue;
            }
            run.peak_kb = std::max(run.peak_kb, peak_rss_kb(pid));
            if (mode == output_mode::check_pattern)
                run.pattern_errors += pattern_mismatches(buffer.data(), size_t(got), run.out_bytes);
            else if (mode == output_mode::check_zeros)
                run.pattern_errors += memcmp(buffer.data(), zeros.data(), size_t(got)) != 0;
            else
                run.out.append(buffer.data(), size_t(got));
            run.out_bytes += std::uint64_t(got);
            if (mode == output_mode::stop_early) {
                close(fds[0].fd);
                fds[0].fd = -1;
            }
        }
    }
    int status;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string gunzip(const std::string &data)
{
    z_stream z = {};
    inflateInit2(&z, 31);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int result = inflate(&z, Z_FINISH);
    out.resize(result == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

TEST(SourceRun, LocalFilesAndListings)
{
    scratch_directory dir;
    mkdir((dir.path + "/docs").c_str(), 0755);
    dir.write("docs/a.txt", "local text\n");
    dir.write("docs/x<y", "");

    source_run file = run_norfa({"-source", "file://" + dir.path + "/docs/a.txt"});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, "local text\n");
    source_run bare = run_norfa({"-source", dir.path + "/docs/a.txt"});
    EXPECT_EQ(bare.out, "local text\n");

    // Named without '/', the directory is redirected to its listing.
    source_run listing = run_norfa({"-source", "file://" + dir.path + "/docs"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out.rfind("<html><head><title>" + dir.path + "/docs/</title>", 0), 0u) << listing.out;
    size_t up = listing.out.find("<a href=\"./../\">..</a>");
    size_t a = listing.out.find("<a href=\"./a.txt\">a.txt</a>");
    size_t odd = listing.out.find("<a href=\"./x&#60;y\">x&#60;y</a>");
    EXPECT_NE(odd, std::string::npos);
    EXPECT_LT(up, a);
    EXPECT_LT(a, odd);

    // Files under /proc have the size 0 whatever they hold.
    source_run proc = run_norfa({"-source", "/proc/self/status"});
    EXPECT_EQ(proc.status, 0) << proc.err;
    EXPECT_EQ(proc.out.rfind("Name:\tnorfa\n", 0), 0u) << proc.out;
    EXPECT_NE(proc.out.find("\nPid:\t"), std::string::npos);

    source_run missing = run_norfa({"-source", "file://" + dir.path + "/none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "No such file or directory\n");

    source_run anonymous = run_norfa({"-anonymous", "-source", "file://" + dir.path + "/docs/a.txt"});
    EXPECT_EQ(anonymous.status, 1);
    EXPECT_EQ(anonymous.out, "");
    EXPECT_EQ(anonymous.err, "Bad URL syntax\n");
}

// URLs of schemes that nothing fetches, without a host, or sent to a proxy option that
// does not parse: each ends as a URL that does not parse, with nothing written.
TEST(SourceRun, UnfetchableUrlsAreBadUrls)
{
    std::string closed = "http://127.0.0.1:" + std::to_string(net_harness::closed_port()) + "/";
    std::string closed_ftp = "ftp://127.0.0.1:" + std::to_string(net_harness::closed_port()) + "/";
    const std::vector<std::vector<std::string>> cases = {
        {"-source", "htp://example.com/"},
        {"-source", "foo://x"},
        {"-source", "about:blank"},
        {"-source", "data:text/plain,hi"},
        {"-source", "gopher://x/"},
        {"-source", "ftp://a%0d%0aDELE%20x:pw@127.0.0.1/x"},
        {"-source", "http://"},
        {"-source", "https://"},
        {"-source", "http://[::1"},
        {"-source", "http://:8080/x"},
        {"-source", "http://user@/"},
        {"-http-proxy", "127.0.0.1:abc", "-source", closed},
        {"-http-proxy", ":3128", "-source", closed},
        {"-http-proxy", closed.substr(7, closed.size() - 8), "-source", "http://:8080/x"},
        {"-ftp-proxy", "127.0.0.1:abc", "-source", closed_ftp},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[args.size() - 1] + " after " + args[0]);
        source_run run = run_norfa(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Bad URL syntax\n");
    }

    // A proxy value that does not parse in norfa.cfg is the same.
    scratch_directory home;
    mkdir((home.path + "/.norfa").c_str(), 0700);
    home.write(".norfa/norfa.cfg", "http_proxy \"127.0.0.1:abc\"\n");
    source_run configured = run_norfa({"-source", closed}, output_mode::capture, {"HOME=" + home.path});
    EXPECT_EQ(configured.status, 1);
    EXPECT_EQ(configured.err, "Bad URL syntax\n");
}

TEST(SourceRun, PythonServerFilesAndErrorPages)
{
    scratch_directory dir;
    std::string body;
    for (int i = 0; i < 20000; i++) body += "line " + std::to_string(i) + "\n";
    dir.write("page.txt", body);
    int port = net_harness::closed_port();
    server_process server;
    if (!server.start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.path,
                       std::to_string(port)},
                      port))
        GTEST_FAIL() << "python3 -m http.server did not start";
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    source_run page = run_norfa({"-source", base + "page.txt"});
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_TRUE(page.out == body) << page.out.size();

    source_run missing = run_norfa({"-source", base + "missing.html"});
    EXPECT_EQ(missing.status, 0) << missing.err;
    EXPECT_NE(missing.out.find("404"), std::string::npos) << missing.out;
}

TEST(SourceRun, RedirectsAndConnectionEnds)
{
    routed_peer peer([](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path.rfind("/hop/", 0) == 0) {
            int n = std::stoi(path.substr(5));
            if (n) return reply(fd, "302 Found", "Location: " + std::to_string(n - 1) + "\r\n", "");
            return reply(fd, "200 OK", "", "arrived\n");
        }
        if (path == "/until-close") {
            net_harness::write_all(fd, "HTTP/1.0 200 OK\r\n\r\n" + std::string(300000, 'c') + "end\n");
            return false;
        }
        if (path == "/announced" || path == "/cut-short") {
            std::string body(path == "/announced" ? 100 : 50, 'b');
            net_harness::write_all(fd, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + body);
            return false;
        }
        return reply(fd, "404 Not Found", "Content-Type: text/html\r\n", "<h1>not here</h1>\n");
    });

    source_run ten = run_norfa({"-source", peer.url("hop/10")});
    EXPECT_EQ(ten.status, 0) << ten.err;
    EXPECT_EQ(ten.out, "arrived\n");

    // The fragment stays with the reader: the server is asked for the resource alone.
    source_run fragment = run_norfa({"-source", peer.url("hop/0?q=1#frag")});
    EXPECT_EQ(fragment.out, "arrived\n");
    EXPECT_EQ(path_of(peer.requests_seen().back()), "/hop/0?q=1");

    source_run eleven = run_norfa({"-source", peer.url("hop/11")});
    EXPECT_EQ(eleven.status, 1);
    EXPECT_EQ(eleven.out, "");
    EXPECT_EQ(eleven.err, "Cyclic redirect\n");

    source_run not_found = run_norfa({"-source", peer.url("nothing")});
    EXPECT_EQ(not_found.status, 0) << not_found.err;
    EXPECT_EQ(not_found.out, "<h1>not here</h1>\n");

    source_run closed = run_norfa({"-source", peer.url("until-close")});
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_TRUE(closed.out == std::string(300000, 'c') + "end\n") << closed.out.size();

    source_run announced = run_norfa({"-source", peer.url("announced")});
    EXPECT_EQ(announced.status, 0) << announced.err;
    EXPECT_EQ(announced.out, std::string(100, 'b'));

    // Every try ends short of the announced length: the load fails, whatever was written.
    source_run cut = run_norfa({"-source", peer.url("cut-short")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "Error reading from socket\n");

    source_run refused =
        run_norfa({"-source", "http://127.0.0.1:" + std::to_string(net_harness::closed_port()) + "/"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Connection refused\n");
}

// A server cannot send the reader into local files or programs: such a redirect is
// refused and nothing of its target is written.
TEST(SourceRun, RedirectsOutOfTheNetworkAreRefused)
{
    scratch_directory dir;
    dir.write("secret.txt", "private words\n");
    const std::vector<std::string> targets = {
        "file:///etc/passwd",
        "FILE:///etc/passwd",
        "file://" + dir.path + "/secret.txt",
        "file://" + dir.path,
        "file://" + dir.path + "/",
        "smb://127.0.0.1/share/",
        "finger://127.0.0.1/user",
        "mailto:joe@127.0.0.1",
        "telnet://127.0.0.1/",
    };
    routed_peer peer([&](int fd, const std::string &request) {
        int index = std::stoi(path_of(request).substr(1));
        return reply(fd, "302 Found", "Location: " + targets[size_t(index)] + "\r\n", "");
    });
    for (size_t i = 0; i < targets.size(); i++) {
        SCOPED_TRACE(targets[i]);
        source_run run = run_norfa({"-source", peer.url(std::to_string(i))});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Bad URL syntax\n");
    }
}

TEST(SourceRun, ClosedPipeEndsTheRun)
{
    scratch_directory dir;
    dir.write("some.txt", "text that nobody reads\n");
    source_run run = run_norfa({"-source", "file://" + dir.path + "/some.txt"}, output_mode::closed_pipe);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error writing to stdout: Broken pipe.\n");
}

TEST(SourceRun, CompressedBodiesAreWrittenAsSent)
{
    std::string first = "first member\n", second = "second member\n", text(5000, 't');
    std::string members = compress_text(first, 31) + compress_text(second, 31);
    std::string raw_deflate = compress_text(text, -15);
    std::string corrupt = compress_text(text, 31);
    corrupt[corrupt.size() / 2] ^= 0x5A;
    routed_peer peer([&](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/members") return reply(fd, "200 OK", "Content-Encoding: gzip\r\n", members);
        if (path == "/raw") return reply(fd, "200 OK", "Content-Encoding: deflate\r\n", raw_deflate);
        return reply(fd, "200 OK", "Content-Encoding: gzip\r\n", corrupt);
    });
    // -source gives the bytes as the server sent them, decodable or not.
    for (auto [path, want] : {std::pair{"members", &members}, std::pair{"raw", &raw_deflate},
                              std::pair{"corrupt", &corrupt}}) {
        SCOPED_TRACE(path);
        source_run run = run_norfa({"-source", peer.url(path)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out == *want);
    }
    EXPECT_NE(peer.requests_seen()[0].find("Accept-Encoding: gzip,deflate\r\n"), std::string::npos);
}

TEST(SourceRun, NginxGzipReply)
{
    nginx_server nginx;
    std::string page;
    for (int i = 0; i < 2000; i++) page += "<p>paragraph " + std::to_string(i) + "</p>\n";
    if (!nginx.start("gzip on; gzip_min_length 1;", ""))
        GTEST_FAIL() << "nginx could not start: " << nginx.dir.read("error.log");
    nginx.dir.write("www/page.html", page);

    source_run run = run_norfa({"-source", nginx.url("page.html")});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GE(run.out.size(), 2u);
    EXPECT_EQ(run.out.substr(0, 2), "\x1f\x8b");
    EXPECT_LT(run.out.size(), page.size() / 2);
    EXPECT_TRUE(gunzip(run.out) == page);
}

// Serves /big/N: N bytes of pattern_byte, written as fast as the reader takes them.
bool pattern_body(int fd, const std::string &request)
{
    std::uint64_t size = std::stoull(path_of(request).substr(5));
    net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    std::string block(PATTERN_PERIOD * 1024, '\0');
    for (size_t i = 0; i < block.size(); i++) block[i] = char(pattern_byte(i));
    for (std::uint64_t sent = 0; sent < size;) {
        size_t count = size_t(std::min<std::uint64_t>(block.size(), size - sent));
        ssize_t n = write(fd, block.data(), count);
        if (n <= 0) return false;
        sent += std::uint64_t(n);
        if (size_t(n) < count) {
            // Keep the pattern aligned: finish this block before the next one.
            std::string rest = block.substr(size_t(n), count - size_t(n));
            net_harness::write_all(fd, rest);
            sent += rest.size();
        }
    }
    return true;
}

TEST(SourceRun, LargeBodyStreamsWithFlatMemory)
{
    routed_peer peer(pattern_body);
    // The sanitizer's own quarantine of freed blocks is no memory of the program's.
    const std::vector<std::string> env = {"ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"};
    // Far less memory than the body, whatever its size: what was written is dropped. The
    // bound leaves room for the sanitizer's own memory and a busy machine; the benchmark
    // prints the figures of a plain build.
    const std::uint64_t large = 512ull << 20;
    const long bound_kb = 96 * 1024;
    source_run http = run_norfa({"-source", peer.url("big/" + std::to_string(large))}, output_mode::check_pattern, env);
    EXPECT_EQ(http.status, 0) << http.err;
    EXPECT_EQ(http.out_bytes, large);
    EXPECT_EQ(http.pattern_errors, 0u);
    EXPECT_LT(http.peak_kb, bound_kb);

    // A local file is read piece by piece and dropped behind its reader the same way.
    scratch_directory dir;
    std::string sparse = dir.path + "/sparse";
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, off_t(large)), 0);
    close(fd);
    source_run file = run_norfa({"-source", "file://" + sparse}, output_mode::check_zeros, env);
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out_bytes, large);
    EXPECT_EQ(file.pattern_errors, 0u);
    EXPECT_LT(file.peak_kb, bound_kb);
}

// A reader that goes away in the middle of a large document, as `| head -c 1000` does.
TEST(SourceRun, ReaderThatStopsEarlyEndsTheRun)
{
    // The peer goes on writing into the connection that the program gives up.
    signal(SIGPIPE, SIG_IGN);
    routed_peer peer(pattern_body);
    scratch_directory dir;
    std::string sparse = dir.path + "/sparse";
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(ftruncate(fd, off_t(64 << 20)), 0);
    close(fd);
    for (const std::string &url : {peer.url("big/" + std::to_string(64 << 20)), "file://" + sparse}) {
        SCOPED_TRACE(url);
        source_run run = run_norfa({"-source", url}, output_mode::stop_early);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Error writing to stdout: Broken pipe.\n");
        EXPECT_GT(run.out_bytes, 0u);
    }
}

}  // namespace
