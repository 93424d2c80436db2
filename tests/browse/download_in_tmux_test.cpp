// Downloads by the real program in a tmux pane, driven by keys as a user would: a large
// file from nginx with its served time, a disk that fills up, a directory that cannot be
// written, part files past a size limit, a program opening a downloaded document, and
// what stays on disk after quitting during downloads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/server_programs.h"
#include "tests/support/tmux_pane.h"

namespace {

std::string random_bytes(size_t count, unsigned seed)
{
    std::string out(count, '\0');
    for (char &c : out) {
        seed = seed * 1103515245 + 12345;
        c = char(seed >> 16);
    }
    return out;
}

bool wait_until(const std::function<bool()> &condition, int ms = 60000)
{
    for (int waited = 0;; waited += 50) {
        if (condition()) return true;
        if (waited >= ms) return false;
        usleep(50000);
    }
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) ? -1 : long(st.st_size);
}

// The names in directory starting with prefix.
std::vector<std::string> names_in(const std::string &directory, const std::string &prefix = "")
{
    std::vector<std::string> names;
    DIR *d = opendir(directory.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    closedir(d);
    return names;
}

// Served by nginx: the page of links, 20 MB, a twelve-byte file and a document of a type
// with an association; under slow/ the same at 256 kB/s.
const std::string big_body = random_bytes(20 * 1024 * 1024, 1);
const std::string mid_body = random_bytes(1536 * 1024, 2);
const std::string twelve = "0123456789AB";
constexpr long served_time = 784111777;   // Sun, 06 Nov 1994 08:49:37 GMT

class DownloadInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        nginx.dir.write("www/index.html",
                        "<a href=\"big.bin\">big-link</a><br><a href=\"slow/mid.bin\">slow-link</a><br>"
                        "<a href=\"twelve.bin\">twelve-link</a><br><a href=\"doc.test\">test-link</a><br>"
                        "<a href=\"slow/doc.test\">slow-test-link</a><br><a href=\"twelve.bin#part\">fragment-link</a>\n");
        mkdir((nginx.dir.path + "/www/slow").c_str(), 0755);
        nginx.dir.write("www/big.bin", big_body);
        nginx.dir.write("www/slow/mid.bin", mid_body);
        nginx.dir.write("www/twelve.bin", twelve);
        nginx.dir.write("www/doc.test", twelve);
        nginx.dir.write("www/slow/doc.test", mid_body);
        utimbuf times{served_time, served_time};
        ASSERT_EQ(utime((nginx.dir.path + "/www/big.bin").c_str(), &times), 0);
        ASSERT_TRUE(nginx.start("types { text/html html; application/octet-stream bin; application/x-test test; }",
                                "location /slow/ { limit_rate 256k; }"))
            << nginx.dir.read("error.log");
        mkdir((home.path + "/.norfa").c_str(), 0700);
        saved = scratch.path + "/saved";
        mkdir(saved.c_str(), 0755);
    }

    // Runs norfa on the page of links in an 80x25 pane: inner is the shell text around
    // it, in which NORFA stands for the command (environment, prefix, program, options).
    void start(const std::string &prefix, const std::string &options, const std::string &inner = "NORFA\n")
    {
        std::string norfa = "HOME=" + home.path + " ASAN_OPTIONS=detect_leaks=0 " + prefix + " " + NORFA_BINARY_DIR +
                            "/norfa -no-connect " + options + " " + nginx.url("index.html");
        std::string body = inner;
        body.replace(body.find("NORFA"), 5, norfa + "\necho $? > " + pane.dir + "/status");
        FILE *f = fopen((pane.dir + "/inner.sh").c_str(), "w");
        fputs(("ulimit -c 0\nunset WWW_HOME\n" + body).c_str(), f);
        fclose(f);
        pane.start(80, 25, wrapper + " sh " + pane.dir + "/inner.sh\ntouch " + pane.dir + "/done\nsleep 60\n");
        ASSERT_TRUE(pane.format_is("#{mouse_any_flag}", "1", 10000)) << pane.screen();
        ASSERT_TRUE(pane.shows("slow-test-link")) << pane.screen();
    }
    // Associates application/x-test with program (flags: 1 console, 4 ask, 16 block,
    // 32 accepts HTTP URLs) in the configuration; returns a fresh directory for TMPDIR.
    std::string associate(const std::string &label, const std::string &program, int flags)
    {
        std::string quoted;
        for (char c : program) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        FILE *f = fopen((home.path + "/.norfa/norfa.cfg").c_str(), "w");
        fprintf(f, "association \"%s\" \"application/x-test\" \"%s\" %d 1\n", label.c_str(), quoted.c_str(), flags);
        fclose(f);
        std::string tmp = scratch.path + "/tmp";
        mkdir(tmp.c_str(), 0755);
        return tmp;
    }
    void keys(const std::string &keys) { pane.tmux("send-keys -t t " + keys); }
    // Saves link number link (from 0) under the proposed name, or under name when given.
    void download(int link, const std::string &name = "")
    {
        keys("Home");
        for (int i = 0; i < link; i++) keys("Down");
        keys("d");
        ASSERT_TRUE(pane.shows("Save to file")) << pane.screen();
        if (!name.empty()) {
            keys("C-x");
            keys("-l " + name);
        }
        keys("Enter");
        ASSERT_TRUE(pane.hides("Save to file")) << pane.screen();
    }
    int ended()
    {
        if (!pane.file_appears("done", 30000)) return -1;
        return atoi(read_file(pane.dir + "/status").c_str());
    }
    void quit()
    {
        keys("Q");
        EXPECT_EQ(ended(), 0) << pane.screen();
    }

    nginx_server nginx;
    tmux_pane pane;
    temporary_directory home, scratch;
    std::string saved;
    std::string wrapper;   // a command the inner script runs under
};

TEST_F(DownloadInTmux, TwentyMegabytesAreSavedWithTheServedTime)
{
    // The served time is UTC; a local time zone must not move it.
    start("TZ=America/New_York", "-download-utime 1 -download-dir " + saved);
    download(0);
    std::string file = saved + "/big.bin";
    EXPECT_TRUE(wait_until([&] {
        struct stat st;
        return !stat(file.c_str(), &st) && st.st_mtime == served_time;
    })) << pane.screen();
    EXPECT_EQ(file_size(file), long(big_body.size()));
    EXPECT_TRUE(read_file(file) == big_body);
    quit();
}

TEST_F(DownloadInTmux, AFullDiskStopsOneDownloadAndAnotherGoesOn)
{
    // The pane's own mount namespace holds a 1 MiB tmpfs over full/; what it held is
    // copied out after norfa ends.
    std::string full = scratch.path + "/full", out = scratch.path + "/out";
    mkdir(full.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    // Mounting needs a mount namespace of the test's own, which a container may refuse.
    if (system(("unshare -rm mount -t tmpfs -o size=1m tmpfs " + full + " 2>/dev/null").c_str()))
        GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    wrapper = "unshare -rm";
    start("", "-download-dir " + full,
          "mount -t tmpfs -o size=1m tmpfs " + full + " || echo 'no tmpfs'\nNORFA\ncp -a " + full + "/. " + out +
              "/\n");
    ASSERT_FALSE(pane.shows("no tmpfs", 0)) << pane.screen();
    download(1, saved + "/mid.bin");
    ASSERT_TRUE(pane.shows("Received")) << pane.screen();
    keys("Enter");
    ASSERT_TRUE(pane.hides("Received")) << pane.screen();
    // The directory of the name just given is proposed now: the full one is typed.
    download(0, full + "/big.bin");
    EXPECT_TRUE(pane.shows("Download error")) << pane.screen();
    EXPECT_TRUE(pane.shows("Could not create file " + full + "/big.bin:")) << pane.screen();
    EXPECT_TRUE(pane.shows("No space left on device")) << pane.screen();
    EXPECT_TRUE(wait_until([&] { return read_file(saved + "/mid.bin") == mid_body; })) << pane.screen();
    keys("Enter");
    EXPECT_TRUE(pane.hides("Download error")) << pane.screen();
    quit();
    std::string partial = read_file(out + "/big.bin");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LE(partial.size(), 1024u * 1024u);
    EXPECT_TRUE(big_body.compare(0, partial.size(), partial) == 0) << "the partial file is the start";
}

TEST_F(DownloadInTmux, ADirectoryThatCannotBeWrittenGivesTheErrorBox)
{
    // As root the mode bits would not stop the write: norfa runs as nobody then.
    std::string locked = saved + "/locked";
    mkdir(locked.c_str(), 0555);
    chmod(locked.c_str(), 0555);
    std::string prefix;
    if (getuid() == 0) {
        chmod(scratch.path.c_str(), 0755);
        ASSERT_EQ(chown(home.path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((home.path + "/.norfa").c_str(), 65534, 65534), 0);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    start(prefix, "-download-dir " + locked);
    download(2);
    EXPECT_TRUE(pane.shows("Download error")) << pane.screen();
    EXPECT_TRUE(pane.shows(locked + "/twelve.bin: Permission")) << pane.screen();
    keys("Enter");
    EXPECT_TRUE(pane.hides("Download error")) << pane.screen();
    quit();
    EXPECT_TRUE(names_in(locked).empty());
}

TEST_F(DownloadInTmux, PastTheFileSizeLimitTheDataGoesOnInPartFiles)
{
    // Every file norfa writes is cut at 5 bytes: the twelve bytes come as 5 + 5 + 2.
    start("prlimit --fsize=5", "-download-dir " + saved);
    download(2);
    EXPECT_TRUE(wait_until([&] { return read_file(saved + "/twelve.bin.part-3") == "AB"; })) << pane.screen();
    EXPECT_EQ(read_file(saved + "/twelve.bin"), "01234");
    EXPECT_EQ(read_file(saved + "/twelve.bin.part-2"), "56789");
    EXPECT_EQ(names_in(saved).size(), 3u);
    quit();
}

TEST_F(DownloadInTmux, AProgramOpensTheDocumentFromATemporaryFile)
{
    std::string copy = scratch.path + "/copy";
    std::string tmp = associate("Copier", "sh -c 'cp % \"$OUT\"'", 1 | 4 | 16);
    start("TMPDIR=" + tmp + " OUT=" + copy, "");
    // Enter on the link: the question, its Open runs the program on the temporary file.
    keys("Home Down Down Down Enter");
    ASSERT_TRUE(pane.shows("What to do?")) << pane.screen();
    EXPECT_TRUE(pane.shows("Copier, save it or display it?")) << pane.screen();
    keys("Enter");
    EXPECT_TRUE(wait_until([&] { return read_file(copy) == twelve; })) << pane.screen();
    EXPECT_TRUE(wait_until([&] { return names_in(tmp).empty(); })) << "the temporary file goes after the program";
    // Save answers with the file-name question.
    keys("Enter");
    ASSERT_TRUE(pane.shows("What to do?")) << pane.screen();
    keys("s");
    ASSERT_TRUE(pane.shows("Save to file")) << pane.screen();
    keys("C-x");
    keys("-l " + saved + "/answered");
    keys("Enter");
    EXPECT_TRUE(wait_until([&] { return read_file(saved + "/answered") == twelve; })) << pane.screen();
    quit();
}

TEST_F(DownloadInTmux, QuittingDuringDownloadsKeepsPartialFilesOnly)
{
    std::string tmp = associate("Sink", "cat % >/dev/null", 1 | 4 | 16);
    start("TMPDIR=" + tmp, "-download-dir " + saved);
    // A slow download saved, its window sent to the background and opened again from
    // the Downloads menu; then a slow document fetched for its program.
    download(1);
    ASSERT_TRUE(pane.shows("Received")) << pane.screen();
    EXPECT_TRUE(pane.shows(" of 1.5 MB")) << pane.screen();
    EXPECT_TRUE(pane.shows("%")) << "the bar's percentage\n" << pane.screen();
    EXPECT_TRUE(pane.shows("Elapsed time")) << pane.screen();
    keys("Enter");
    ASSERT_TRUE(pane.hides("Received")) << pane.screen();
    keys("M-d");
    ASSERT_TRUE(pane.shows(nginx.url("slow/mid.bin"))) << pane.screen();
    keys("Enter");
    ASSERT_TRUE(pane.shows("Received")) << pane.screen();
    keys("Enter");
    ASSERT_TRUE(pane.hides("Received")) << pane.screen();
    keys("Home Down Down Down Down Enter");
    ASSERT_TRUE(pane.shows("What to do?")) << pane.screen();
    keys("Enter");
    ASSERT_TRUE(wait_until([&] { return names_in(tmp, "norfa").size() == 1; })) << pane.screen();
    if (pane.shows("Received", 2000)) {
        keys("Enter");
        ASSERT_TRUE(pane.hides("Received")) << pane.screen();
    }
    keys("q");
    ASSERT_TRUE(pane.shows("Do you really want to exit Norfa (and terminate all")) << pane.screen();
    keys("Enter");
    EXPECT_EQ(ended(), 0) << pane.screen();
    EXPECT_TRUE(names_in(tmp).empty()) << "the temporary file is deleted";
    std::string partial = read_file(saved + "/mid.bin");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), mid_body.size());
    EXPECT_TRUE(mid_body.compare(0, partial.size(), partial) == 0);
}

TEST_F(DownloadInTmux, AProgramThatAcceptsHttpUrlsGetsTheUrl)
{
    std::string copy = scratch.path + "/copy";
    std::string tmp = associate("Fetcher", "sh -c 'echo % > \"$OUT\"'", 1 | 4 | 16 | 32);
    start("TMPDIR=" + tmp + " OUT=" + copy, "");
    // The slow document is still arriving when Open is chosen: the URL is handed on.
    keys("Home Down Down Down Down Enter");
    ASSERT_TRUE(pane.shows("What to do?")) << pane.screen();
    keys("Enter");
    EXPECT_TRUE(wait_until([&] { return read_file(copy) == nginx.url("slow/doc.test") + "\n"; }, 20000))
        << pane.screen() << read_file(copy) << "|" << names_in(tmp).size();
    EXPECT_TRUE(names_in(tmp).empty()) << "no temporary file is made";
    quit();
}

TEST_F(DownloadInTmux, ANameInUseByARunningDownloadCanBeRenamed)
{
    start("", "-download-dir " + saved);
    download(1);
    ASSERT_TRUE(pane.shows("Received")) << pane.screen();
    keys("Enter");
    ASSERT_TRUE(pane.hides("Received")) << pane.screen();
    download(2, saved + "/mid.bin");
    ASSERT_TRUE(pane.shows("an active download.")) << pane.screen();
    keys("r");
    ASSERT_TRUE(pane.shows("Save to file")) << pane.screen();
    keys("C-x");
    keys("-l " + saved + "/renamed");
    keys("Enter");
    EXPECT_TRUE(wait_until([&] { return read_file(saved + "/renamed") == twelve; })) << pane.screen();
    EXPECT_TRUE(wait_until([&] { return read_file(saved + "/mid.bin") == mid_body; })) << "the first one goes on";
    quit();
}

TEST_F(DownloadInTmux, ALinkWithAFragmentSavesTheDocumentItNames)
{
    // The fragment names a place in the document: the request and the name go without it.
    start("", "-download-dir " + saved);
    download(5);
    EXPECT_TRUE(wait_until([&] { return read_file(saved + "/twelve.bin") == twelve; }, 20000)) << pane.screen();
    EXPECT_FALSE(pane.shows("Download error", 0)) << pane.screen();
    quit();
}

}  // namespace
