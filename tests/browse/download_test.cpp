// Downloads: part names and the time format; saving links and questioned documents on a
// real text terminal against a routed peer on 127.0.0.1: the bytes on disk, part files
// past a size limit, decoding, redirects, the window, the answers to "What to do?" and
// programs run on temporary files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browse/associations.h"
#include "browse/download.h"
#include "browse/main_menu.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/dialog.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "tests/support/compress_text.h"
#include "tests/support/run_program.h"
#include "tests/support/session_window.h"

namespace {

// A suffix counts only when ".part-" and nothing but digits end the whole name. So "f.part-99"
// carries to "f.part-100", while "f.part-2x", "f.part-" and a part suffix in a directory name get
// a fresh ".part-2" appended.
TEST(NextPartName, AppendsOrCountsOnWithCarry)
{
    const struct {
        const char *name;
        const char *want;
    } cases[] = {
        {"f", "f.part-2"},           {"f.part-2", "f.part-3"},         {"f.part-9", "f.part-10"},
        {"f.part-99", "f.part-100"}, {"f.part-", "f.part-.part-2"},     {"f.part-2x", "f.part-2x.part-2"},
        {"a.part-3/b", "a.part-3/b.part-2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char *name = dup_string(c.name);
        // The name goes in by address because the result can be longer than the input. It has to
        // be a heap string, and the pointer held after the call is the one to compare and free.
        next_part_name(&name);
        EXPECT_STREQ(name, c.want);
        mem_free(name);
    }
}

// Hours appear from 3600 seconds on and days from 86400. The last positive case has one of each
// unit: 90061 = 86400 + 3600 + 60 + 1 gives "1d 1:01:01". Below zero the text is that of zero.
TEST(FormatElapsedTime, MinutesHoursAndDays)
{
    const struct {
        long seconds;
        const char *want;
    } cases[] = {
        {0, "0:00"},       {59, "0:59"},        {61, "1:01"},          {3599, "59:59"},
        {3600, "1:00:00"}, {86399, "23:59:59"}, {86400, "1d 0:00:00"}, {90061, "1d 1:01:01"},
        {-5, "0:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        char *text;
        int length;
        gstr_init(&text, &length);
        // Text and length form one growing string and both go in by address, so text is read and
        // freed only after the formatter is done with it.
        format_elapsed_time(&text, &length, c.seconds);
        EXPECT_STREQ(text, c.want);
        mem_free(text);
    }
}

TEST(ExpandHome, OnlyALeadingTildeSlash)
{
    // HOME is set here so that the expected path does not depend on who runs the test.
    setenv("HOME", "/home/u", 1);
    // The first element spells out std::pair, which fixes the element type for the bare braces
    // after it. "~a" and "~" stay as they are, since neither begins with a tilde and a slash.
    for (auto [name, want] : {std::pair{"~/a", "/home/u/a"}, {"~a", "~a"}, {"a/~/b", "a/~/b"}, {"~", "~"}}) {
        char *got = expand_home(name);
        EXPECT_STREQ(got, want);
        // The result is a heap string to free even where the name came back unchanged.
        mem_free(got);
    }
}

// A file that cannot be opened gives "", the same as an empty one. Tests that must tell the two
// apart ask exists.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// stat gives 0 on success, so a failure of whatever kind counts as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return !stat(path.c_str(), &st);
}

// A linear congruential generator with a fixed seed, so each call gives the same sequence:
// random_bytes(200000) equals the first 200,000 bytes of big_body. Unsigned arithmetic wraps
// without undefined behaviour, and the byte is taken from bits 16 to 23 because the low bits of
// such a generator repeat after few steps.
std::string random_bytes(size_t count)
{
    std::string out(count, '\0');
    unsigned state = 12345;
    for (char &c : out) {
        state = state * 1103515245 + 12345;
        c = char(state >> 16);
    }
    return out;
}

// The routes serve slices of this one body, so an expected file is written as a substr of it. A
// block lost, doubled or misplaced on the way shows up in the comparison.
const std::string big_body = random_bytes(300000);
const std::string twelve = "0123456789AB";
// As seconds since the epoch this is 784111777, the file time that the first download test
// expects.
const char *const served_modified = "Sun, 06 Nov 1994 08:49:37 GMT";

// /big 300 kB with a Last-Modified; /twelve 12 bytes; /slow 100 kB trickled over 2 s;
// /gz.tar.gz gzip-coded, /deflate deflate-coded; /r<N> redirects N times before /big;
// /x-test application/x-test.
class DownloadTest : public session_window_test {
protected:
    // The download options are globals that outlive a test, so they are set back here before each
    // one. The pattern is a writable array because mkdtemp puts the name it made in place of the
    // X's.
    void SetUp() override
    {
        session_window_test::SetUp();
        char pattern[] = "/tmp/norfa-download-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        download_dir[0] = 0;
        download_utime = 0;
    }
    // The saved screen is printed before the base class tears the session down. The directory goes
    // last, once the session that wrote into it has been ended.
    void TearDown() override
    {
        if (HasFailure()) std::cerr << "last screen:\n" << last_screen;
        free_associations();
        session_window_test::TearDown();
        std::string command = "rm -rf " + dir;
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Runs once for a request and picks the answer by path alone, except for /resume and
    // /changing, which also look at the Range header.
    bool serve(int fd, const std::string &request) override
    {
        std::string path = path_of(request);
        if (path == "/big")
            return reply(fd, "200 OK",
                         "Content-Type: application/octet-stream\r\nLast-Modified: " + std::string(served_modified) +
                             "\r\n",
                         big_body);
        if (path == "/twelve") return reply(fd, "200 OK", "Content-Type: application/octet-stream\r\n", twelve);
        if (path == "/slow") {
            net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                       "Content-Length: 100000\r\n\r\n");
            // Twenty pieces of 5,000 bytes make up the announced 100,000. The 100 ms pause after
            // each keeps the transfer running for about 2 s, in which the tests open windows,
            // press buttons and start a second download.
            for (int i = 0; i < 20; i++) {
                net_harness::write_all(fd, big_body.substr(size_t(i) * 5000, 5000));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return true;
        }
        // The second argument of compress_text picks the coding: 31 for the gzip body here, 15 for
        // the deflate body below.
        if (path == "/gz.tar.gz")
            return reply(fd, "200 OK", "Content-Type: application/x-tar\r\nContent-Encoding: gzip\r\n",
                         compress_text(twelve, 31));
        if (path == "/deflate")
            return reply(fd, "200 OK", "Content-Type: application/octet-stream\r\nContent-Encoding: deflate\r\n",
                         compress_text(twelve, 15));
        if (path == "/resume" || path == "/changing") {
            // The first answer breaks off after 100,000 bytes, so a client that resumes asks for
            // bytes from 100000 on. A request with another offset, or without one, counts as a
            // first request and is cut short again.
            bool again = request.find("Range: bytes=100000-") != std::string::npos;
            std::string modified = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
            // The header promises 200,000 bytes but half of them are sent. The pause leaves time
            // for that half to arrive before the false return ends the answer.
            if (!again) {
                net_harness::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + modified +
                                               "Content-Length: 200000\r\n\r\n" + big_body.substr(0, 100000));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return false;
            }
            if (path == "/resume")
                return reply(fd, "206 Partial Content",
                             "Content-Type: application/octet-stream\r\n" + modified +
                                 "Content-Range: bytes 100000-199999/200000\r\n",
                             big_body.substr(100000, 100000));
            // For /changing the answer is a whole document with a later date. Its bytes equal the
            // first ones, since random_bytes starts from the same seed, so the headers alone tell
            // that the document is another one.
            return reply(fd, "200 OK",
                         "Content-Type: application/octet-stream\r\nLast-Modified: Mon, 07 Nov 1994 08:49:37 GMT\r\n",
                         random_bytes(200000));
        }
        // Must stay below the check for /resume, which starts with "/r" too: atoi would read 0
        // from "esume" and the request would be redirected to /big. The number counts down, so /r3
        // leads to /r2, /r1 and then /big, three redirects in all.
        if (path.rfind("/r", 0) == 0) {
            int left = atoi(path.c_str() + 2);
            std::string next = left > 1 ? "/r" + std::to_string(left - 1) : "/big";
            return reply(fd, "302 Found", "Location: " + next + "\r\n", "");
        }
        if (path == "/page")
            return reply(fd, "200 OK", "Content-Type: text/html\r\n",
                         "<h1>Saved page</h1><p>Some words that wrap or not, <a href=\"/x\">a link</a>.</p>"
                         "<ul><li>one<li>two</ul>");
        if (path == "/x-test") return reply(fd, "200 OK", "Content-Type: application/x-test\r\n", twelve);
        return reply(fd, "404 Not Found", "", "");
    }

    std::string file(const std::string &name) { return dir + "/" + name; }
    // Also true before a download has begun, so a step starts the download first and then waits
    // for this.
    bool done() { return list_empty(downloads); }
    // Starts a download of path into name, as the link actions do.
    void download_link(const std::string &path, const std::string &name)
    {
        // The session owns download_url, so an older one is freed before a new copy takes its
        // place. The leading slash is cut off because url takes a path without one.
        browser_session *ses = session();
        if (ses->download_url) mem_free(ses->download_url);
        ses->download_url = dup_string(url(path.substr(1)).c_str());
        download_link_to_file(ses, file(name).c_str());
    }
    // Comparing the handler is what makes the cast valid: data points to a dialog_data only in a
    // window run by dialog_window_handler. Null means that no dialog is on top.
    dialog_data *top_dialog()
    {
        window *top = top_window(term);
        if (top == root_window(term) || top->handler != dialog_window_handler) return nullptr;
        return static_cast<dialog_data *>(top->data);
    }
    // Presses the button labelled label in the dialog on top.
    void press(const std::string &label)
    {
        // The button's handler is called directly, without a key event. The label is compared in
        // the language of the terminal, after ui_text. Once the handler has run the dialog may be
        // gone, so the function returns without touching dd again.
        dialog_data *dd = top_dialog();
        ASSERT_NE(dd, nullptr) << screen();
        for (int i = 0; i < dd->item_count; i++) {
            dialog_item_state *state = &dd->states[i];
            if (state->item->type == ITEM_BUTTON && label == ui_text(state->item->text, term)) {
                state->item->handler(dd, state);
                return;
            }
        }
        ADD_FAILURE() << "no button " << label << "\n" << screen();
    }
    // Keeps the screen it looked at, so that TearDown can print the last one after a failure. It
    // hides the base class function of the same name, which some tests call with its class name
    // instead.
    bool shows(const std::string &text)
    {
        last_screen = screen();
        return last_screen.find(text) != std::string::npos;
    }

    std::string dir;
    std::string last_screen;
};

// A step is an action and a condition to wait for before the next step; nullptr waits for nothing.
// With download_utime set the file takes the server's time. Ten redirects before /big still
// succeed and the eleventh ends in an error box.
TEST_F(DownloadTest, LinkSavedEqualWithTheServedTimeAndRedirectsUpToTen)
{
    download_utime = 1;
    run({
        {[&] { download_link("/big", "big"); }, [&] { return done(); }},
        {[&] {
             // Compared inside EXPECT_TRUE so that a failure does not print 300,000 bytes.
             EXPECT_TRUE(read_file(file("big")) == big_body) << screen();
             struct stat st;
             ASSERT_EQ(stat(file("big").c_str(), &st), 0);
             EXPECT_EQ(st.st_mtime, 784111777);
             download_link("/r10", "ten");
         },
         [&] { return done(); }},
        {[&] {
             EXPECT_TRUE(read_file(file("ten")) == big_body);
             download_link("/r11", "eleven");
         },
         [&] { return done(); }},
        {[&] {
             EXPECT_TRUE(shows("Cyclic redirect")) << screen();
             EXPECT_TRUE(shows("Download error")) << screen();
         },
         nullptr},
    });
}

TEST_F(DownloadTest, AFragmentIsNoPartOfTheFileName)
{
    { std::ofstream(file("source.bin")) << twelve; }
    run({
        {[&] {
             // Set by hand because download_link builds addresses of the peer only, and this one
             // names a local file.
             browser_session *ses = session();
             if (ses->download_url) mem_free(ses->download_url);
             ses->download_url = dup_string(("file://" + file("source.bin") + "#part").c_str());
             download_link_to_file(ses, file("saved").c_str());
         },
         [&] { return done(); }},
        {[&] {
             EXPECT_EQ(read_file(file("saved")), twelve);
             EXPECT_FALSE(shows("Download error")) << screen();
         },
         nullptr},
    });
}

TEST_F(DownloadTest, AResumedDownloadIsWholeAndAChangedOneEndsWithDataModified)
{
    run({
        {[&] { download_link("/resume", "resume"); }, [&] { return done(); }},
        {[&] {
             // Two requests: the one cut off after 100,000 bytes and the one that asks for the
             // rest.
             EXPECT_EQ(requests_for("/resume").size(), 2u) << screen();
             EXPECT_TRUE(read_file(file("resume")) == big_body.substr(0, 200000));
             download_link("/changing", "changing");
         },
         [&] { return done(); }},
        {[&] {
             EXPECT_TRUE(shows("Data modified")) << screen();
             EXPECT_TRUE(shows("Error downloading")) << screen();
         },
         nullptr},
    });
}

TEST_F(DownloadTest, GzipIsSavedAsReceivedAndDeflateDecoded)
{
    run({
        {[&] { download_link("/gz.tar.gz", "a.tar.gz"); }, [&] { return done(); }},
        {[&] {
             // The name says gzip, so the coded bytes are the file the user wants; had they been
             // decoded, the file would hold the twelve bytes instead.
             EXPECT_TRUE(read_file(file("a.tar.gz")) == compress_text(twelve, 31));
             download_link("/deflate", "d");
         },
         [&] { return done(); }},
        {[&] { EXPECT_EQ(read_file(file("d")), twelve); }, nullptr},
    });
}

TEST_F(DownloadTest, PastTheSizeLimitTheDataGoesOnInPartFiles)
{
    // By default the signal for a write past the file size limit ends the process. Ignored, it
    // lets the write fail with an error that the download can act on.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Lowers the soft limit alone, since a process without privileges could not raise a lowered
    // hard limit again.
    auto limit = [&](rlim_t bytes) {
        rlimit r = saved;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    };
    // A part file that exists is some other file: it is named in the box and kept.
    { std::ofstream(file("g.part-2")) << "other"; }
    run({
        {[&] {
             limit(5);
             download_link("/twelve", "f");
         },
         [&] { return done(); }},
        {[&] {
             // Lifted before anything else in the step, so that the limit applies to the download
             // and not to what the test itself may write.
             limit(saved.rlim_cur);
             // Twelve bytes at five a file: "01234", "56789" and the remaining "AB", with no
             // fourth file.
             EXPECT_EQ(read_file(file("f")), "01234");
             EXPECT_EQ(read_file(file("f.part-2")), "56789");
             EXPECT_EQ(read_file(file("f.part-3")), "AB");
             EXPECT_FALSE(exists(file("f.part-4")));
             limit(5);
             download_link("/twelve", "g");
         },
         [&] { return done(); }},
        {[&] {
             limit(saved.rlim_cur);
             EXPECT_TRUE(shows("g.part-2: File exists")) << screen();
             EXPECT_EQ(read_file(file("g.part-2")), "other");
             EXPECT_EQ(read_file(file("g")), "01234");
         },
         nullptr},
    });
    // Repeated after the run because a run that ends early would skip the steps that lift the
    // limit.
    limit(saved.rlim_cur);
    signal(SIGXFSZ, SIG_DFL);
}

// The window is closed while the transfer goes on, then opened again from the list of downloads to
// abort it. The 2 s that /slow takes must cover both steps.
TEST_F(DownloadTest, WindowShowsTheTransferAndAbortAndDeleteRemovesTheFile)
{
    run({
        {[&] { download_link("/slow", "slow"); },
         [&] { return shows("Received") && shows("of 100 kB") && shows("%"); }},
        {[&] {
             std::string s = screen();
             EXPECT_NE(s.find("Speed"), std::string::npos) << s;
             EXPECT_NE(s.find("Elapsed time"), std::string::npos) << s;
             EXPECT_NE(s.find("["), std::string::npos) << s;
             press("Background");
         },
         [&] { return !top_dialog(); }},
        {[&] {
             EXPECT_FALSE(done());
             // The first entry of the list, which is the one download of this test.
             download *d = list_item<download>(downloads.next);
             open_download_window(term, d, session());
             press("Abort and delete file");
         },
         [&] { return done(); }},
        {[&] { EXPECT_FALSE(exists(file("slow"))); }, nullptr},
    });
}

TEST_F(DownloadTest, BrailleTerminalReadsTheWindowLineByLine)
{
    // The text starts at column 0 of row 2, under the title; Down reads the next line.
    auto key_down = [&] {
        // The event goes straight to the handler of the top window, as if the terminal had sent
        // the key.
        terminal_event down{EVENT_KEY, KEY_DOWN, 0, 0};
        window *top = top_window(term);
        top->handler(top, &down, 0);
    };
    run({
        {[&] {
             // Set before the download starts, so that its window is opened with the braille
             // setting already in force.
             term->spec->braille = 1;
             download_link("/slow", "slow");
         },
         [&] { return shows("Received"); }},
        {[&] {
             EXPECT_EQ(term->cursor_x, 0);
             EXPECT_EQ(term->cursor_y, 2);
             key_down();
             EXPECT_EQ(term->cursor_x, 0);
             EXPECT_EQ(term->cursor_y, 3);
             press("Abort and delete file");
         },
         [&] { return done(); }},
        {[&] { term->spec->braille = 0; }, nullptr},
    });
}

TEST_F(DownloadTest, SavingOverARunningDownloadAsksAndOverwriteEndsItFirst)
{
    run({
        {[&] { download_link("/slow", "slow"); }, [&] { return shows("Received"); }},
        {[&] {
             press("Background");
             browser_session *ses = session();
             if (ses->download_url) mem_free(ses->download_url);
             ses->download_url = dup_string(url("twelve").c_str());
             query_download_link(ses);
         },
         [&] { return shows("Save to file"); }},
        {[&] {
             dialog_data *dd = top_dialog();
             ASSERT_NE(dd, nullptr);
             // The first item of the dialog is the name field. Writing its buffer directly
             // replaces the suggested name by a path in the scratch directory.
             snprintf(dd->states[0].buffer, 4096, "%s", file("slow").c_str());
             press("OK");
         },
         [&] { return shows("active download."); }},
        {[&] { press("Overwrite"); }, [&] { return done(); }},
        {[&] { EXPECT_EQ(read_file(file("slow")), twelve); }, nullptr},
    });
}

TEST_F(DownloadTest, UnknownTypeSavedOrOpenedWithItsProgram)
{
    // Temporary files go to the scratch directory, where a later step looks for them.
    setenv("TMPDIR", dir.c_str(), 1);
    run({
        {[&] { open_url_in_session(session(), url("x-test").c_str()); }, [&] { return shows("Unknown type"); }},
        {[&] {
             EXPECT_TRUE(shows("Do you want to save or display this file?")) << screen();
             press("Save");
         },
         [&] { return shows("Save to file"); }},
        {[&] {
             dialog_data *dd = top_dialog();
             ASSERT_NE(dd, nullptr);
             snprintf(dd->states[0].buffer, 4096, "%s", file("saved").c_str());
             // The list of downloads is empty before the saving starts as well, so the wait also
             // needs the question gone and the file there.
             press("OK");
         },
         [&] { return done() && !session()->question && exists(file("saved")); }},
        {[&] {
             EXPECT_EQ(read_file(file("saved")), twelve);
             // The % in the program stands for the name of the temporary file, and ask makes the
             // question appear before the program runs. The casts are needed because the record's
             // members are plain char pointers.
             association record = {};
             record.label = const_cast<char *>("Copier");
             record.content_types = const_cast<char *>("application/x-test");
             record.program = const_cast<char *>("sh -c 'cp % \"$OUT\"'");
             record.console = 1;
             record.ask = 1;
             record.system = 1;
             add_association(&record);
             open_url_in_session(session(), url("x-test").c_str());
         },
         [&] { return shows("What to do?"); }},
        {[&] {
             EXPECT_TRUE(shows("Copier, save it or display it?")) << screen();
             press("Open");
         },
         [&] { return done(); }},
        {[&] {
             // The program gets the temporary file, which holds the document; on this
             // terminal the program runs on the far side of the terminal's pipe, which
             // also deletes the file.
             DIR *d = opendir(dir.c_str());
             // Counts the names that start with "norfa"; the file "saved" from the step before
             // lies in the same directory and must not match.
             std::vector<std::string> names;
             while (dirent *e = readdir(d))
                 if (std::string(e->d_name).rfind("norfa", 0) == 0) names.push_back(e->d_name);
             closedir(d);
             ASSERT_EQ(names.size(), 1u);
             EXPECT_EQ(read_file(file(names[0])), twelve);
             open_url_in_session(session(), url("x-test").c_str());
         },
         [&] { return shows("What to do?"); }},
        {[&] { press("Display"); }, [&] { return session_window_test::shows(url("x-test")); }},
        {[&] {
             // "Display" shows a type the browser does not know as plain text and takes the
             // question off the session.
             EXPECT_EQ(session()->root->view->plain, 1);
             EXPECT_EQ(session()->question, nullptr);
         },
         nullptr},
    });
    unsetenv("TMPDIR");
}

TEST_F(DownloadTest, SavedFormattedDocumentIsTheDumpAndABadUrlIsRefused)
{
    run({
        {[&] { open_url_in_session(session(), url("page").c_str()); },
         [&] { return session_window_test::shows(url("page")); }},
        {[&] { save_formatted_document(session()); }, [&] { return shows("Save to file"); }},
        {[&] {
             dialog_data *dd = top_dialog();
             ASSERT_NE(dd, nullptr);
             snprintf(dd->states[0].buffer, 4096, "%s", file("page.txt").c_str());
             press("OK");
         },
         [&] { return exists(file("page.txt")); }},
        {[&] { save_typed_url(session(), ""); }, [&] { return shows("Bad URL syntax"); }},
    });
    net_harness::scratch_directory home;
    // A second process formats the same page, with a fresh HOME so that no user's settings change
    // the result. The width has to be that of the session's window, or the lines would break
    // elsewhere.
    program_result dumped = run_program("norfa", {"-dump", "-width", "80", url("page")}, {"HOME=" + home.path});
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(read_file(file("page.txt")), dumped.out);
}

TEST_F(DownloadTest, SeveralAssociationsAreOfferedAndAnonymousModeCannotSave)
{
    // Added as B and then A, while the buttons are expected as A and then B.
    for (const char *label : {"B", "A"}) {
        association record = {};
        record.label = const_cast<char *>(label);
        record.content_types = const_cast<char *>("application/x-test");
        record.program = const_cast<char *>("true %");
        record.console = 1;
        record.ask = 1;
        record.system = 1;
        add_association(&record);
    }
    run({
        {[&] { open_url_in_session(session(), url("x-test").c_str()); }, [&] { return shows("What to do?"); }},
        {[&] {
             EXPECT_TRUE(shows("[ Open with A ]  [ Open with B ]  [ Save ]")) << screen();
             EXPECT_TRUE(shows("Do you want to open, save or display this file?")) << screen();
             press("Cancel");
             EXPECT_EQ(session()->question, nullptr);
             // Set while no question is open, so that the next one is built for anonymous mode,
             // where neither the text nor the buttons offer to save.
             anonymous = 1;
             open_url_in_session(session(), url("x-test").c_str());
         },
         [&] { return shows("What to do?"); }},
        {[&] {
             EXPECT_TRUE(shows("Do you want to open or display this file?")) << screen();
             EXPECT_FALSE(shows("Save")) << screen();
             press("Cancel");
             anonymous = 0;
         },
         nullptr},
    });
    // Set back once more in case the run ended before its last step, since the flag is global and
    // later tests need it off.
    anonymous = 0;
}

TEST_F(DownloadTest, ExitDuringADownloadWarnsThatItEnds)
{
    run({
        {[&] { download_link("/slow", "slow"); }, [&] { return shows("Received"); }},
        {[&] {
             press("Background");
             exit_session(term, 0, session());
         },
         [&] { return shows("downloads)?"); }},
        {[&] { press("No"); }, [&] { return done(); }},
        {[&] {
             // The answer "No" left the transfer running to its end. With no download left, the
             // second attempt to exit gets the ordinary question.
             EXPECT_TRUE(read_file(file("slow")) == big_body.substr(0, 100000));
             exit_session(term, 0, session());
         },
         [&] { return shows("Do you really want to exit Norfa?"); }},
        {[&] { press("No"); }, nullptr},
    });
}

}  // namespace
