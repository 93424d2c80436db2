// norfa -dump as a user runs it: golden outputs of small pages, plain text, statuses of
// failed loads and failed writes, a routed peer for replies that go wrong, and a sample
// of the installed manuals formatted under the sanitizers.
//
// NORFA_UPDATE_GOLDEN=1 rewrites the golden files from what the program prints now.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/net_harness.h"
#include "tests/support/routed_peer.h"
#include "tests/support/run_program.h"

namespace {

const std::string fixtures = std::string(NORFA_FIXTURES) + "/dump/";

// A file that cannot be opened gives an empty string and no error, so a missing golden file shows
// up as a mismatch with the program's output.
std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// norfa with a fresh HOME that holds a configuration directory.
struct dump_home {
    temporary_directory home;
    dump_home() { mkdir((home.path + "/.norfa").c_str(), 0700); }
    program_result run(const std::vector<std::string> &args) const
    {
        return run_program("norfa", args, {"HOME=" + home.path});
    }
};

// The home is static: it is made on the first call and shared by all later calls in this process,
// so a run sees whatever earlier runs left there.
program_result dump(const std::vector<std::string> &args)
{
    static dump_home home;
    std::vector<std::string> all{"-dump"};
    all.insert(all.end(), args.begin(), args.end());
    return home.run(all);
}

TEST(DumpProgram, GoldenPages)
{
    struct golden_case {
        const char *golden;
        std::vector<std::string> options;
        const char *page;
    };
    const golden_case cases[] = {
        {"paragraphs-40.out", {"-width", "40"}, "paragraphs.html"},
        {"paragraphs-80.out", {"-width", "80"}, "paragraphs.html"},
        {"links-numbered.out", {"-html-numbered-links", "1"}, "links.html"},
        {"links-images.out", {"-html-image-names", "1"}, "links.html"},
        {"table.out", {}, "table.html"},
        {"latin2-default.out", {}, "latin2.html"},
        {"latin2-iso-8859-2.out", {"-codepage", "iso-8859-2"}, "latin2.html"},
        {"frameset.out", {"-html-numbered-links", "1"}, "frameset.html"},
        {"notes.out", {}, "notes.txt"},
    };
    // Only the presence of the variable counts; an empty value or "0" also turns rewriting on.
    bool update = getenv("NORFA_UPDATE_GOLDEN") != nullptr;
    for (const golden_case &c : cases) {
        SCOPED_TRACE(c.golden);
        std::vector<std::string> args = c.options;
        args.push_back("file://" + fixtures + c.page);
        program_result r = dump(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before read_file opens it below. When updating, the comparison thus reads back
        // what was just written.
        if (update) std::ofstream(fixtures + c.golden, std::ios::binary) << r.out;
        EXPECT_EQ(r.out, read_file(fixtures + c.golden));
    }
}

TEST(DumpProgram, PlainTextKeepsItsBytes)
{
    // A .txt file and a text/plain reply are not read as HTML: '<' and '&' stay, and so
    // do the line breaks and the blanks.
    std::string text = read_file(fixtures + "notes.txt");
    program_result file = dump({"file://" + fixtures + "notes.txt"});
    EXPECT_EQ(file.out, text);
    // The handler holds text by reference; text is declared before peer and so outlives it.
    routed_peer peer([&](int fd, const std::string &) {
        return reply(fd, "200 OK", "Content-Type: text/plain\r\n", text);
    });
    program_result http = dump({peer.url("notes")});
    EXPECT_EQ(http.status, 0) << http.err;
    EXPECT_EQ(http.out, text);
}

TEST(DumpProgram, FailedLoadsEndWithTheirStatus)
{
    routed_peer peer([](int fd, const std::string &request) {
        std::string path = path_of(request);
        if (path == "/missing")
            return reply(fd, "404 Not Found", "Content-Type: text/html\r\n", "<p>No such page here.</p>");
        // A body cut short: the length promises more than comes before the close.
        net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                   "Content-Length: 5000\r\n\r\n<p>The first words arrived.</p>");
        return false;
    });
    // An error reply with a body counts as a loaded document: its text is formatted and the status
    // stays 0.
    program_result missing = dump({peer.url("missing")});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "   No such page here.\n");
    EXPECT_EQ(missing.err, "");

    // 31 bytes arrive of the 5000 announced. The text received is still printed, but the status
    // and standard error must report the failure.
    program_result cut = dump({peer.url("cut")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.out.find("The first words arrived."), std::string::npos) << cut.out;
    EXPECT_NE(cut.err, "");

    program_result refused = dump({"http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Connection refused\n");
}

// Runs norfa -dump page with standard output on out_fd; the status and standard error.
program_result dump_into(int out_fd, const std::string &page)
{
    // Local to this call, so the directory outlives the child, which is waited for before the
    // return.
    dump_home home;
    int err_pipe[2];
    if (pipe(err_pipe)) return {};
    std::string program = std::string(NORFA_BINARY_DIR) + "/norfa";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.home.path.c_str(), 1);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_fd, 1);
        dup2(err_pipe[1], 2);
        // Must follow the dup2 calls: it closes the original descriptors, including the child's
        // copies of both pipe ends.
        closefrom(3);
        execl(program.c_str(), program.c_str(), "-dump", page.c_str(), nullptr);
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process.
        _exit(127);
    }
    // While the parent holds a write end, the read loop below would never see end of file.
    close(err_pipe[1]);
    program_result result;
    char buffer[4096];
    // Standard error is drained before waitpid, since a child blocked on a full pipe would never
    // exit.
    for (ssize_t got; (got = read(err_pipe[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, size_t(got));
    close(err_pipe[0]);
    int status;
    waitpid(pid, &status, 0);
    // A child killed by a signal leaves the status at its initial value.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

TEST(DumpProgram, FailedWritesSayWhy)
{
    std::string page = "file://" + fixtures + "paragraphs.html";
    // Opening /dev/full works, but each write to it fails with ENOSPC.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    program_result r = dump_into(full, page);
    close(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to stdout: No space left on device.\n");

    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    // With the only read end closed before the child starts, its first write already meets a
    // broken pipe. The expected status 1 and message require that SIGPIPE does not kill it.
    close(closed[0]);
    r = dump_into(closed[1], page);
    close(closed[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to stdout: Broken pipe.\n");
}

// The five largest pages of a manual and every 50th by name.
std::vector<std::string> manual_sample(const std::string &root)
{
    std::vector<std::filesystem::path> pages;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".html") pages.push_back(entry.path());
    // Directory iteration has no fixed order; sorting by name makes the picks of every 50th page
    // repeatable.
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> sample;
    // Takes indexes 0, 50, 100 and so on: 120 pages give 3 picks.
    for (size_t i = 0; i < pages.size(); i += 50) sample.push_back(pages[i]);
    std::sort(pages.begin(), pages.end(), [](const auto &a, const auto &b) {
        return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    // A page picked by name may be added again here; duplicates are kept and dumped twice.
    for (size_t i = 0; i < 5 && i < pages.size(); i++) sample.push_back(pages[i]);
    return sample;
}

void dump_manual_sample(const std::string &root)
{
    // A manual that is not installed fails the test instead of skipping it. ASSERT macros return
    // from the function, which therefore has to be void.
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root << " (tools/test-packages.txt installs it)";
    std::vector<std::string> sample = manual_sample(root);
    // Five picks by size and five by name need at least 201 pages, a guard against a nearly empty
    // manual.
    ASSERT_GE(sample.size(), 10u);
    for (const std::string &page : sample) {
        SCOPED_TRACE(page);
        program_result r = dump({"-width", "80", "file://" + page});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(DumpProgram, PythonManualSample)
{
    dump_manual_sample("/usr/share/doc/python3.11-doc/html");
}

TEST(DumpProgram, PostgresqlManualSample)
{
    dump_manual_sample("/usr/share/doc/postgresql-doc-15/html");
}

}  // namespace
