// FTP: the reply reader and the listing lines as tables; the command sequences, fast
// mode, resuming, keep-alive, active-mode peers and malformed replies against a scripted
// server; pyftpdlib and vsftpd through the scheduler and through norfa -source; ftp://
// through an HTTP proxy.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/options.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/ftp.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/ftp_servers.h"
#include "tests/support/process_memory.h"
#include "tests/support/run_program.h"

namespace {

using net_harness::load;
using net_harness::loopback_peer;
using net_harness::read_until;
using net_harness::run_loop_until;
using net_harness::write_all;

// ---- Replies ----

TEST(FtpReply, CodesMultiLineRepliesAndModes)
{
    // A result of 0 asks for more input and -1 marks a malformed reply; in both cases the buffer
    // keeps its bytes. The mode decides what happens to a 1xx reply: of the 23 bytes "150
    // opening\r\n226 done\r\n", mode 0 consumes both lines, mode 1 takes the first 13 and leaves
    // 10, and mode 2 reports 150 but leaves all 23.
    const struct {
        const char *bytes;
        int mode;
        int code;          // what read_ftp_reply returns
        int left;          // bytes left in the buffer afterwards
    } cases[] = {
        {"220 ready\r\n",                         0, 220, 0},
        {"220 ready",                             0, 0,   9},    // no line end yet
        {"220-first\r\nsecond\r\n220 last\r\n",   0, 220, 0},
        {"220-first\r\n220-still\r\n",            0, 0,   22},   // "220-" does not end it
        {"150 opening\r\n226 done\r\n",           0, 226, 0},    // 1xx skipped in mode 0
        {"150 opening\r\n226 done\r\n",           1, 150, 10},
        {"150 opening\r\n226 done\r\n",           2, 150, 23},   // mode 2 leaves it
        {"099 low\r\n",                           0, -1,  9},
        {"2200 four digits\r\n",                  0, -1,  18},
        {"22 short\r\n",                          0, -1,  10},
        {"hello\r\n",                             0, -1,  7},
        {"999 top\n",                             1, 999, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        read_buffer *buffer = alloc_read_buffer();
        buffer->length = int(strlen(c.bytes));
        // The terminating zero is not copied, so the reader has to stop at length and cannot rely
        // on a string end.
        memcpy(buffer->bytes, c.bytes, size_t(buffer->length));
        EXPECT_EQ(read_ftp_reply(nullptr, buffer, c.mode), c.code);
        EXPECT_EQ(buffer->length, c.left);
        mem_free(buffer);
    }
}

// ---- Listing lines ----

std::string listing_html(const std::vector<std::string> &lines)
{
    // These two variables carry the state of one listing from line to line: the name column found
    // so far and whether the parent link has been written. They start at zero here because each
    // call stands for a new listing.
    int column = 0, linked = 0;
    char *html;
    int length;
    gstr_init(&html, &length);
    for (const std::string &line : lines)
        ftp_listing_line_html(line.data(), int(line.size()), &column, &linked, &html, &length);
    // The text is copied by its length before the buffer that gstr_init set up is freed.
    std::string result(html, size_t(length));
    mem_free(html);
    return result;
}

// The link to the parent directory, indented to the name column of the line after it.
std::string parent_link(int column) { return std::string(size_t(column), ' ') + "<a href=\"../\">..</a>\n"; }

TEST(FtpListing, LinesBecomeLinks)
{
    // The number given to parent_link is the offset of the name in the first entry line:
    // "-rw-r--r-- 1 joe staff 1234 Jan 15 12:34 " is 41 characters long. That indent is made of
    // plain blanks, while blanks copied from a line become &nbsp;. Inside an href blanks stay as
    // they are, '%' and '#' are percent-encoded and markup characters become entities. Directories
    // get a trailing '/' in the link but not in the visible name.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        std::string html;
    } cases[] = {
        {"unix with a time, after total",
         {"total 8", "-rw-r--r-- 1 joe staff 1234 Jan 15 12:34 notes.txt"},
         "total&nbsp;8\n" + parent_link(41) +
         "-rw-r--r--&nbsp;1&nbsp;joe&nbsp;staff&nbsp;1234&nbsp;Jan&nbsp;15&nbsp;12:34&nbsp;"
         "<a href=\"./notes.txt\">notes.txt</a>\n"},
        {"unix with a year, the column remembered",
         {"drwxr-xr-x 2 joe staff 4096 Mar  3  2019 old", "-rw-r--r-- 1 joe staff    7 Mar  3  2019 x"},
         parent_link(41) +
         "drwxr-xr-x&nbsp;2&nbsp;joe&nbsp;staff&nbsp;4096&nbsp;Mar&nbsp;&nbsp;3&nbsp;&nbsp;2019&nbsp;"
         "<a href=\"./old/\">old</a>\n"
         "-rw-r--r--&nbsp;1&nbsp;joe&nbsp;staff&nbsp;&nbsp;&nbsp;&nbsp;7&nbsp;Mar&nbsp;&nbsp;3&nbsp;&nbsp;2019&nbsp;"
         "<a href=\"./x\">x</a>\n"},
        {"a one-digit day with two blanks and a time",
         {"-rw-r--r-- 1 joe staff 9 Feb  5  9:07 a"},
         parent_link(38) +
         "-rw-r--r--&nbsp;1&nbsp;joe&nbsp;staff&nbsp;9&nbsp;Feb&nbsp;&nbsp;5&nbsp;&nbsp;9:07&nbsp;<a href=\"./a\">a</a>\n"},
        {"windows with <DIR>",
         {"01-15-20  12:34PM       <DIR>          pub"},
         parent_link(39) +
         "01-15-20&nbsp;&nbsp;12:34PM&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&#60;DIR&#62;"
         "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<a href=\"./pub/\">pub</a>\n"},
        {"windows file: after the size",
         {"01-15-20  12:34PM                 1234 read me.txt"},
         parent_link(39) +
         "01-15-20&nbsp;&nbsp;12:34PM&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
         "&nbsp;&nbsp;&nbsp;&nbsp;1234&nbsp;<a href=\"./read me.txt\">read&nbsp;me.txt</a>\n"},
        {"a symbolic link keeps its target as text",
         {"lrwxrwxrwx 1 joe staff 7 Jan 15 12:34 latest -> v1.2"},
         parent_link(38) +
         "lrwxrwxrwx&nbsp;1&nbsp;joe&nbsp;staff&nbsp;7&nbsp;Jan&nbsp;15&nbsp;12:34&nbsp;"
         "<a href=\"./latest\">latest</a>&nbsp;-&#62;&nbsp;v1.2\n"},
        {"a name with blanks, '%' and '#' in the link",
         {"-rw-r--r-- 1 joe staff 1 Jan 15 12:34 50% off #1"},
         parent_link(38) +
         "-rw-r--r--&nbsp;1&nbsp;joe&nbsp;staff&nbsp;1&nbsp;Jan&nbsp;15&nbsp;12:34&nbsp;"
         "<a href=\"./50%25 off %231\">50%&nbsp;off&nbsp;#1</a>\n"},
        {"dot entries get no parent link of their own",
         {"drwxr-xr-x 2 joe staff 4096 Jan 15 12:34 .", "drwxr-xr-x 2 joe staff 4096 Jan 15 12:34 .."},
         "drwxr-xr-x&nbsp;2&nbsp;joe&nbsp;staff&nbsp;4096&nbsp;Jan&nbsp;15&nbsp;12:34&nbsp;<a href=\"././\">.</a>\n"
         "drwxr-xr-x&nbsp;2&nbsp;joe&nbsp;staff&nbsp;4096&nbsp;Jan&nbsp;15&nbsp;12:34&nbsp;<a href=\"./../\">..</a>\n"},
        {"bare names: one parent link for the listing",
         {"alpha", "beta"},
         "<a href=\"../\">..</a>\n<a href=\"./alpha\">alpha</a>\n<a href=\"./beta\">beta</a>\n"},
        {"markup in a name is escaped",
         {"-rw-r--r-- 1 joe staff 1 Jan 15 12:34 <b>&\""},
         parent_link(38) +
         "-rw-r--r--&nbsp;1&nbsp;joe&nbsp;staff&nbsp;1&nbsp;Jan&nbsp;15&nbsp;12:34&nbsp;"
         "<a href=\"./&#60;b&#62;&#38;&#34;\">&#60;b&#62;&#38;&#34;</a>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listing_html(c.lines), c.html);
    }
}

// ---- A scripted server ----

// An FTP server that answers from a table of files, records every byte it reads, and
// opens data connections passively (PASV) or actively (PORT).
class scripted_ftp {
public:
    // The settings from here to the listings are read by serve without the mutex, so a test fills
    // them in before the client connects.
    std::string greeting = "220 scripted\r\n";
    std::string password = "";            // empty: any password is taken
    // REST then gets a 502 and the offset stays 0, so the RETR after it sends the file from its
    // first byte.
    bool refuse_rest = false;
    bool two_number_pasv = false;
    bool foreign_connect_first = false;   // PORT: first connect from 127.0.0.2
    int cut_transfers = 0;                // this many RETRs end 1000 bytes early, with 226
    // Keys are paths as they stand in the command, already decoded and with a leading '/'. Keys of
    // listings also end in '/', because CWD looks them up in that form.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> listings;

    scripted_ftp() : peer_([this](int fd) { serve(fd); }) {}
    int port() const { return peer_.port(); }
    int accepts() const { return peer_.accepts(); }
    std::string url(const std::string &path, const std::string &user = "") const
    {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(port()) + "/" + path;
    }
    // Returns a copy made under the lock, since serve may still be appending while the test looks.
    std::string received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // One element for each read call, which lets a test tell commands sent together from commands
    // sent one by one.
    std::vector<std::string> reads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    int logins() const { return logins_; }
    bool foreign_refused() const { return foreign_refused_; }

private:
    void note(const std::string &bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ += bytes;
        reads_.push_back(bytes);
    }
    // The next command line; empty when the client went away.
    std::string next_line(int fd, std::string &pending)
    {
        // Bytes after the first line end stay in pending for the next call. When a client sends
        // USER and PASS in one write, a single read is noted, and the second command is then
        // served from pending without touching the socket.
        while (pending.find('\n') == std::string::npos) {
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return "";
            note(std::string(buffer, size_t(n)));
            pending.append(buffer, size_t(n));
        }
        size_t end = pending.find('\n');
        // The line keeps its '\n', so even a blank command line is not empty and cannot be taken
        // for a client that has gone.
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        return line;
    }
    // The last mode command decides the direction. An open passive_fd means PASV was answered and
    // the client will connect here; otherwise this side connects to the address that PORT gave.
    // Returns -1 when no connection came about.
    int data_connection(int passive_fd, const sockaddr_in &active)
    {
        if (passive_fd >= 0) return accept4(passive_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (foreign_connect_first) {
            int foreign = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from = loopback_address(0);
            // The number is 127.0.0.2. Binding to it gives the connection a source address that
            // differs from the one of the control connection, while still staying on the loopback
            // interface.
            from.sin_addr.s_addr = htonl(0x7F000002);
            bind(foreign, reinterpret_cast<sockaddr *>(&from), sizeof from);
            if (!connect(foreign, reinterpret_cast<const sockaddr *>(&active), sizeof active)) {
                char byte;
                // The read blocks until the client reacts, so the genuine connection is opened
                // only after the foreign one has been dealt with. Zero means the client closed it
                // without sending anything; data or an error leaves the flag false and the test
                // fails.
                foreign_refused_ = read(foreign, &byte, 1) == 0;
            }
            close(foreign);
        }
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&active), sizeof active)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Shared end of RETR and LIST. The data connection is closed before 226 is written, so the
    // client can see the end of the data and the closing reply in the usual order. If no data
    // connection could be made, the 226 is still sent.
    void send_data(int fd, int &passive_fd, const sockaddr_in &active, const std::string &bytes)
    {
        int data = data_connection(passive_fd, active);
        if (data >= 0) {
            write_all(data, bytes);
            close(data);
        }
        if (passive_fd >= 0) close(passive_fd);
        // The caller's descriptor is reset as well. With a stale value, a later PORT on the same
        // control connection would be ignored and data_connection would try to accept on a closed
        // socket.
        passive_fd = -1;
        write_all(fd, "226 done\r\n");
    }
    // Runs once for each control connection. The pending bytes, the data address and the restart
    // offset are local, so they last across several requests on a kept connection but are not
    // shared with another one.
    void serve(int fd)
    {
        write_all(fd, greeting);
        std::string pending;
        int passive_fd = -1;
        sockaddr_in active = {};
        size_t offset = 0;
        for (;;) {
            std::string line = next_line(fd, pending);
            if (line.empty()) break;
            std::string command = line.substr(0, line.find_first_of(" \r\n"));
            // The argument runs from the first blank to the '\r', so names with blanks stay whole.
            // In "RETR /d/f.bin\r\n" the blank is at 4 and the '\r' at 13, which takes 13 - 4 - 1
            // = 8 characters from position 5: "/d/f.bin".
            std::string argument = line.find(' ') == std::string::npos
                                       ? ""
                                       : line.substr(line.find(' ') + 1, line.find('\r') - line.find(' ') - 1);
            if (command == "USER") {
                logins_++;
                write_all(fd, "331 password\r\n");
            } else if (command == "PASS") {
                write_all(fd, password.empty() || argument == password ? "230 in\r\n" : "530 no\r\n");
            } else if (command == "TYPE" || command == "CWD") {
                // A directory without a listing is refused here, and the continue keeps the 200
                // shared with TYPE from following the 550.
                if (command == "CWD" && !listings.count(argument)) {
                    write_all(fd, "550 no such directory\r\n");
                    continue;
                }
                write_all(fd, "200 ok\r\n");
            } else if (command == "PASV") {
                int data_port = 0;
                passive_fd = bind_loopback(&data_port, 1);
                // The port travels as two bytes: 40001 becomes 156 and 65, since 156 * 256 + 65 =
                // 40001.
                std::string high = std::to_string(data_port >> 8), low = std::to_string(data_port & 255);
                write_all(fd, two_number_pasv ? "227 port (" + high + "," + low + ")\r\n"
                                              : "227 Entering Passive Mode (10,9,8,7," + high + "," + low + ").\r\n");
            } else if (command == "PORT") {
                unsigned a, b, c, d, p1, p2;
                sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &p1, &p2);
                active = {};
                active.sin_family = AF_INET;
                active.sin_addr.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
                active.sin_port = htons(std::uint16_t(p1 * 256 + p2));
                write_all(fd, "200 port ok\r\n");
            } else if (command == "REST") {
                if (refuse_rest) {
                    write_all(fd, "502 no resuming here\r\n");
                    continue;
                }
                offset = std::stoul(argument);
                write_all(fd, "350 restarting\r\n");
            } else if (command == "RETR") {
                if (!files.count(argument)) {
                    write_all(fd, "550 no such file\r\n");
                    continue;
                }
                const std::string &body = files[argument];
                // The announced size is that of the whole file even after a REST. A 200000-byte
                // file resumed at 70000 still says 200000, though only 130000 bytes follow, so the
                // client must not take the number as the count of bytes to come.
                write_all(fd, "150 Opening BINARY mode data connection (" + std::to_string(body.size()) + " bytes)\r\n");
                // substr throws when the start lies beyond the end, so an offset past the file is
                // brought down to its size and sends nothing.
                std::string sent = body.substr(std::min(offset, body.size()));
                // The decrement happens only while the count is above zero, so later transfers are
                // whole again. The inner minimum stops the subtraction from wrapping for bodies
                // under 1000 bytes; those are cut to nothing.
                if (cut_transfers > 0 && cut_transfers--) sent.resize(sent.size() - std::min<size_t>(sent.size(), 1000));
                send_data(fd, passive_fd, active, sent);
                // A restart offset holds for one transfer. Without the reset, the next file on a
                // kept connection would lose its beginning.
                offset = 0;
            } else if (command == "LIST") {
                write_all(fd, "150 here it comes\r\n");
                // Sends the first listing whatever directory CWD named, so a test needs at least
                // one entry and gets predictable results with exactly one.
                send_data(fd, passive_fd, active, listings.begin()->second);
            } else {
                write_all(fd, "502 what\r\n");
            }
        }
    }

    std::mutex mutex_;
    std::string received_;
    std::vector<std::string> reads_;
    // The two atomics are written by serve and read by the test without taking the mutex.
    std::atomic<int> logins_{0};
    std::atomic<bool> foreign_refused_{false};
    // Declared last so that it is built after, and destroyed before, the mutex and the records its
    // callback uses.
    loopback_peer peer_;
};

// The ftp options are globals of this process, so the fixture puts fast and use_passive back to 0
// and one test's choice does not leak into the next. Tests that run norfa as a separate process
// have to pass such options on its command line instead.
class Ftp : public ::testing::Test {
protected:
    void SetUp() override { async_dns = 0; }
    void TearDown() override
    {
        net_harness::reset_network_state();
        ftp.fast = 0;
        ftp.use_passive = 0;
    }
};

// The document of a finished load.
std::string entry_text(const std::string &url)
{
    cache_entry *entry;
    if (cache_lookup_url(url.c_str(), &entry)) return "<none>";
    std::string text;
    // Fragments are joined in list order without a look at their offsets. A hole in the document
    // would therefore show up as a text that is too short or shifted, not as a separate error.
    for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments))
        text.append(reinterpret_cast<char *>(f->data), size_t(f->length));
    return text;
}

std::string pattern_text(size_t size)
{
    std::string text(size, 0);
    // The values repeat every 251 bytes, a prime that divides none of the usual power-of-two block
    // sizes. A block that is lost, doubled or swapped therefore changes the bytes that follow,
    // which a period of 256 could hide.
    for (size_t i = 0; i < size; i++) text[i] = char(i * 7 % 251);
    return text;
}

std::string anonymous_login() { return std::string("USER anonymous\r\nPASS ") + ftp.anonymous_password + "\r\n"; }

TEST_F(Ftp, CommandSequencesOneLineAtATime)
{
    const struct {
        const char *name;
        int passive;
        const char *path;
        std::string commands;    // after the login; PORT's numbers are not compared
    } cases[] = {
        {"passive file", 1, "d/f.bin", "TYPE I\r\nPASV\r\nRETR /d/f.bin\r\n"},
        {"active file", 0, "d/f.bin", "TYPE I\r\nPORT 127,0,0,1,\r\nRETR /d/f.bin\r\n"},
        {"passive listing", 1, "d/", "TYPE A\r\nPASV\r\nCWD /d/\r\nLIST\r\n"},
        {"escaped path", 1, "d/a%20b.bin", "TYPE I\r\nPASV\r\nRETR /d/a b.bin\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_ftp server;
        server.files["/d/f.bin"] = server.files["/d/a b.bin"] = pattern_text(100000);
        server.listings["/d/"] = "-rw-r--r-- 1 joe staff 100000 Jan 15 12:34 f.bin\r\n";
        ftp.use_passive = c.passive;
        load l;
        run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(server.url(c.path)); });
        EXPECT_EQ(l.status.state, CS_OK);
        std::string got = server.received();
        // rfind with position 0 can match only at the start, so this asks whether the login comes
        // first.
        ASSERT_EQ(got.rfind(anonymous_login(), 0), 0u) << got;
        got.erase(0, anonymous_login().size());
        // The listening port differs from run to run, so its two numbers are cut out. The prefix
        // "127,0,0,1," is 10 characters long, and "PORT 127,0,0,1,156,65\r\n" becomes "PORT
        // 127,0,0,1,\r\n", as in the table.
        if (!c.passive) got.erase(got.find("127,0,0,1,") + 10, got.find("\r\nRETR") - got.find("127,0,0,1,") - 10);
        EXPECT_EQ(got, c.commands);
        std::string text = entry_text(server.url(c.path));
        if (std::string(c.path).back() == '/')
            EXPECT_NE(text.find("<a href=\"./f.bin\">f.bin</a>"), std::string::npos) << text;
        else
            EXPECT_EQ(text, pattern_text(100000));
        net_harness::reset_network_state();
    }
}

TEST_F(Ftp, ListingTitleTakesThePathDecodedOnce)
{
    scripted_ftp server;
    server.listings["/100%41 <b>/"] = "-rw-r--r-- 1 joe staff 1 Jan 15 12:34 x\r\n";
    ftp.use_passive = 1;
    // "%2541" decodes once to "%41"; decoding it again would give "A". The CWD line and the title
    // both have to show "%41", and the title additionally turns '<' into an entity and the blank
    // into &nbsp;.
    std::string url = server.url("100%2541%20%3Cb%3E/");
    load l;
    run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(url); });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_NE(server.received().find("CWD /100%41 <b>/\r\n"), std::string::npos) << server.received();
    EXPECT_EQ(entry_text(url).rfind("<html><head><title>/100%41&nbsp;&#60;b&#62;/</title></head><body>"
                                    "<h2>Directory /100%41&nbsp;&#60;b&#62;/</h2><pre>",
                                    0),
              0u)
        << entry_text(url);
    cache_entry *entry;
    ASSERT_EQ(cache_lookup_url(url.c_str(), &entry), 0);
    // The page is generated from the listing, so its type has to be stored with the entry. The
    // head begins with an empty line where an HTTP status line would stand.
    EXPECT_STREQ(entry->head, "\r\nContent-Type: text/html\r\n");
}

TEST_F(Ftp, FastModeSendsLoginAndCommandsInOneWrite)
{
    scripted_ftp server;
    server.files["/f"] = "fast data";
    ftp.fast = 1;
    ftp.use_passive = 1;
    load l;
    run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(server.url("f", "joe:pw@")); });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(entry_text(server.url("f", "joe:pw@")), "fast data");
    std::vector<std::string> reads = server.reads();
    ASSERT_FALSE(reads.empty());
    // The server answers USER only after this read, so finding all five commands in it proves that
    // the client did not wait for the replies in between.
    EXPECT_EQ(reads[0], "USER joe\r\nPASS pw\r\nTYPE I\r\nPASV\r\nRETR /f\r\n");
}

// A load that keeps the document size its connection expected when the data began.
struct sized_load : load {
    std::uint64_t size = 0;
    // Takes over status.end, so tests with this type wait for status.state to drop below zero and
    // not for ended. The callback gets the object back through status.data, which is why a
    // sized_load must stay at its address while loading.
    sized_load()
    {
        status.end = [](connection_status *s, void *data) {
            auto *self = static_cast<sized_load *>(data);
            // progress is looked at only in the transferring state, and the first size other than
            // zero is kept, so later updates do not replace it.
            if (s->state == CS_TRANSFERRING && !self->size) self->size = s->progress->size;
        };
        status.data = this;
    }
};

TEST_F(Ftp, SizeOfTheOpeningReplyIsTheExpectedLength)
{
    scripted_ftp server;
    server.files["/f"] = pattern_text(300000);
    ftp.use_passive = 1;
    sized_load l;
    run_loop_until([&] { return l.status.state < 0; }, 5000, [&] { l.start(server.url("f")); });
    EXPECT_EQ(l.size, 300000u);
}

TEST_F(Ftp, ResumeSendsRestAndSurvivesItsRefusal)
{
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "accepted");
        scripted_ftp server;
        server.refuse_rest = refuse;
        std::string whole = pattern_text(200000);
        server.files["/f"] = whole;
        ftp.use_passive = 1;
        std::string url = server.url("f");
        cache_entry *entry;
        find_or_create_cache_entry(url.c_str(), &entry);
        // The cache starts with the first 70000 of 200000 bytes. If REST is accepted, the server
        // sends the remaining 130000; if it is refused, all 200000 come again from the start and
        // have to be stored from offset 0. The document must be the same either way.
        store_cache_fragment(entry, 0, reinterpret_cast<const unsigned char *>(whole.data()), 70000);
        load l;
        run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_FRESH); });
        EXPECT_EQ(l.status.state, CS_OK);
        EXPECT_NE(server.received().find("REST 70000\r\nRETR /f\r\n"), std::string::npos) << server.received();
        EXPECT_EQ(entry_text(url), whole);
        net_harness::reset_network_state();
    }
}

// A transfer that ends short of the size its opening reply announced is no whole file,
// even when the server calls it done.
TEST_F(Ftp, TransferShorterThanAnnouncedFails)
{
    scripted_ftp server;
    // Only the first RETR is cut, and a second one would deliver the full 200000 bytes. The error
    // expected below therefore also shows that no further attempt completed the document behind
    // the test's back.
    server.cut_transfers = 1;
    server.files["/f"] = pattern_text(200000);
    ftp.use_passive = 1;
    std::string url = server.url("f");
    load l;
    run_loop_until([&] { return l.ended; }, 30000, [&] { l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD); });
    EXPECT_EQ(l.status.state, CS_ERROR_READING);
    cache_entry *entry;
    ASSERT_EQ(cache_lookup_url(url.c_str(), &entry), 0);
    // The bytes that did arrive, 200000 - 1000, stay in the cache, but the entry has to be marked
    // incomplete so that it does not pass for the whole file.
    EXPECT_EQ(entry->length, 199000u);
    EXPECT_NE(entry->incomplete, 0);
}

TEST_F(Ftp, SecondRequestReusesTheLoggedInControlConnection)
{
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "fast" : "one line at a time");
        scripted_ftp server;
        server.files["/a"] = "first";
        server.files["/b"] = "second";
        ftp.use_passive = 1;
        ftp.fast = fast;
        for (const char *name : {"a", "b"}) {
            load l;
            run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(server.url(name)); });
            EXPECT_EQ(l.status.state, CS_OK);
        }
        EXPECT_EQ(entry_text(server.url("b")), "second");
        // Two loads but one accepted connection and one USER: the second load took over the kept
        // connection and did not log in again. Both modes are tried because fast mode sends the
        // login together with the commands and has to leave it out here.
        EXPECT_EQ(server.accepts(), 1);
        EXPECT_EQ(server.logins(), 1);
        // Drops the kept control connection while its server still exists, before the next pass
        // makes a new one.
        net_harness::reset_network_state();
    }
}

TEST_F(Ftp, PassivePortFromTwoNumbersAndActiveDataOnlyFromTheServer)
{
    scripted_ftp passive;
    // The 227 reply then holds only the two port numbers, so the client has to take the host from
    // the control connection.
    passive.two_number_pasv = true;
    passive.files["/f"] = "two numbers";
    ftp.use_passive = 1;
    load p;
    run_loop_until([&] { return p.ended; }, 5000, [&] { p.start(passive.url("f")); });
    EXPECT_EQ(p.status.state, CS_OK);
    EXPECT_EQ(entry_text(passive.url("f")), "two numbers");

    // Another host that reaches the listening socket first is turned away.
    scripted_ftp active;
    active.foreign_connect_first = true;
    active.files["/f"] = "from the server";
    ftp.use_passive = 0;
    load a;
    run_loop_until([&] { return a.ended; }, 5000, [&] { a.start(active.url("f")); });
    EXPECT_EQ(a.status.state, CS_OK);
    EXPECT_TRUE(active.foreign_refused());
    EXPECT_EQ(entry_text(active.url("f")), "from the server");
}

// A SOCKS 4a proxy that grants every request and relays to 127.0.0.1 at the asked port.
void relay_socks(int fd)
{
    unsigned char head[8];
    if (read(fd, head, 8) != 8) return;
    int zeros = 0;
    // Two zero-terminated strings follow the fixed head, the user and the host name. They are read
    // byte by byte so that nothing sent after them is swallowed before relaying begins. The host
    // name itself is ignored.
    for (char byte; zeros < 2 && read(fd, &byte, 1) == 1;)
        if (!byte) zeros++;
    int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = loopback_address(head[2] * 256 + head[3]);
    if (connect(upstream, reinterpret_cast<sockaddr *>(&target), sizeof target)) return void(close(upstream));
    // The explicit length is needed because the reply starts with a zero byte, where a plain C
    // string would end. It goes out before any relayed data.
    write_all(fd, std::string("\0\x5a\0\0\0\0\0\0", 8));
    pollfd ends[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[65536];
    while (poll(ends, 2, 5000) > 0) {
        // Serves one end per turn. If both are ready, the client's side goes first and the other
        // is picked up by the next poll.
        int from = ends[0].revents ? 0 : 1;
        ssize_t n = read(ends[from].fd, buffer, sizeof buffer);
        // The end of either side stops the relay in both directions. For a data connection, that
        // is the server closing after its last byte; the shutdown below passes this end on to the
        // client.
        if (n <= 0) break;
        write_all(ends[1 - from].fd, std::string(buffer, size_t(n)));
    }
    shutdown(fd, SHUT_RDWR);
    close(upstream);
}

TEST_F(Ftp, ThroughSocksTheDataConnectionIsPassive)
{
    scripted_ftp server;
    server.files["/f"] = pattern_text(50000);
    loopback_peer socks(relay_socks);
    // Active mode is asked for on purpose. A server cannot connect back to the client through this
    // proxy, so PASV has to be used despite the option.
    ftp.use_passive = 0;
    snprintf(socks_proxy, sizeof socks_proxy, "127.0.0.1:%d", socks.port());
    load l;
    run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(server.url("f")); });
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(entry_text(server.url("f")), pattern_text(50000));
    EXPECT_NE(server.received().find("TYPE I\r\nPASV\r\nRETR /f\r\n"), std::string::npos) << server.received();
    // The control connection and the data connection each went through the proxy; a direct data
    // connection would leave the count at 1.
    EXPECT_EQ(socks.accepts(), 2);
}

TEST_F(Ftp, FailuresEndWithTheirStates)
{
    // The first three cases fail at the greeting, before a login. The fourth fails at PASS, and
    // the last at CWD, since the path ends in '/' and the server has no listing for it.
    const struct {
        const char *name;
        std::string greeting, password, path;
        int state;
    } cases[] = {
        {"greeting without a code", "hello\r\n", "", "f", CS_BAD_FTP_RESPONSE},
        {"greeting with four digits", "2200 hi\r\n", "", "f", CS_BAD_FTP_RESPONSE},
        {"service unavailable", "421 busy\r\n", "", "f", CS_FTP_UNAVAILABLE},
        {"wrong password", "220 hi\r\n", "right", "f", CS_BAD_FTP_LOGIN},
        {"missing directory", "220 hi\r\n", "", "nothing/", CS_FILE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_ftp server;
        server.greeting = c.greeting;
        server.password = c.password;
        server.files["/f"] = "x";
        retries = 1;
        load l;
        run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(server.url(c.path)); });
        EXPECT_EQ(l.status.state, c.state);
        net_harness::reset_network_state();
    }
}

TEST_F(Ftp, ControlBytesInUserOrPasswordAreABadUrl)
{
    scripted_ftp server;
    // Covers line ends written as escapes and as raw bytes, in the user and in the password, and
    // DEL as a control byte above the blank. Decoded into USER or PASS, a line end would start a
    // command of its own, here DELE.
    for (const char *credentials : {"a%0d%0aDELE%20x:pw@", "a:p%0Aw@", "a\r\nDELE x:pw@", "a%7f:pw@"}) {
        SCOPED_TRACE(credentials);
        load l;
        run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(server.url("f", credentials)); });
        EXPECT_EQ(l.status.state, CS_BAD_URL);
    }
    // One server stands for all four URLs; no accepted connection means they were refused before
    // any byte was sent.
    EXPECT_EQ(server.accepts(), 0);
}

// ---- Real servers ----

TEST_F(Ftp, PyftpdlibListingRedirectAndErrors)
{
    pyftpdlib_server server;
    mkdir((server.root + "/pub").c_str(), 0755);
    mkdir((server.root + "/pub/sub dir").c_str(), 0755);
    server.dir.write("root/pub/f.txt", "hello\n");
    ASSERT_TRUE(server.start()) << server.log();

    // A directory named without '/' gets a 550 to RETR and is fetched as a listing.
    program_result listing = run_program("norfa", {"-source", server.url("pub")});
    EXPECT_EQ(listing.status, 0) << listing.err;
    // The title ends in '/' although the URL did not, which shows that the page belongs to the
    // directory and not to the name first asked for.
    EXPECT_EQ(listing.out.rfind("<html><head><title>/pub/</title></head><body><h2>Directory /pub/</h2><pre>", 0), 0u)
        << listing.out;
    size_t parent = listing.out.find("<a href=\"../\">..</a>");
    EXPECT_NE(parent, std::string::npos);
    EXPECT_LT(parent, listing.out.find("<a href=\"./f.txt\">f.txt</a>"));
    EXPECT_NE(listing.out.find("<a href=\"./sub dir/\">sub&nbsp;dir</a>"), std::string::npos) << listing.out;

    // A name that is neither a file nor a directory must end as not found and not as an empty
    // listing.
    program_result missing = run_program("norfa", {"-source", server.url("pub/nothere")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("File not found"), std::string::npos) << missing.err;

    program_result bad = run_program("norfa", {"-source", server.url("pub/f.txt", "joe:wrong@")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Bad FTP login"), std::string::npos) << bad.err;

    // Fast mode is given on the command line because the program is another process and does not
    // see this test's ftp options.
    program_result user = run_program("norfa", {"-ftp.fast", "1", "-source", server.url("pub/f.txt", "joe:s3cret@")});
    EXPECT_EQ(user.status, 0) << user.err;
    EXPECT_EQ(user.out, "hello\n");

    program_result injected = run_program("norfa", {"-source", server.url("pub/f.txt", "a%0d%0aDELE%20x:pw@")});
    EXPECT_EQ(injected.status, 1);
    EXPECT_NE(injected.err.find("Bad URL syntax"), std::string::npos) << injected.err;
    // The message alone could come after a connection, so the server's own log is searched for the
    // smuggled command too.
    EXPECT_EQ(server.log().find("DELE"), std::string::npos);
}

// norfa -source url with standard output in a file; the exit status and the peak memory.
struct file_run {
    // Stays -1 when the program is ended by a signal, so a crash cannot look like exit status 0.
    int status = -1;
    long peak_kb = 0;
};

// Forks and runs the program with its output going straight to a file, so a large document is
// never held by the test. The parent meanwhile samples the child's peak memory.
file_run source_to_file(const std::vector<std::string> &options, const std::string &url, const std::string &out)
{
    std::string program = std::string(NORFA_BINARY_DIR) + "/norfa";
    pid_t pid = fork();
    if (pid == 0) {
        // The sanitizer's own quarantine of freed blocks is no memory of the program's.
        setenv("ASAN_OPTIONS", "quarantine_size_mb=1:detect_leaks=0", 1);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        // The pointers refer to strings that live until execv, which copies them into the new
        // program. The list must end with a null pointer.
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &o : options) argv.push_back(const_cast<char *>(o.c_str()));
        argv.push_back(const_cast<char *>("-source"));
        argv.push_back(const_cast<char *>(url.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves without running the exit handlers and the
        // remaining tests in the forked copy of the test program.
        _exit(127);
    }
    file_run run;
    int status;
    // WNOHANG returns 0 while the child runs. The peak has to be read before the child is reaped,
    // because its process data is gone afterwards; growth after the last sample, up to about 20
    // milliseconds, is not seen.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        run.peak_kb = std::max(run.peak_kb, peak_rss_kb(pid));
        usleep(20000);
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

TEST_F(Ftp, LargeFileFromPyftpdlibIsWholeInEveryModeWithFlatMemory)
{
    pyftpdlib_server server;
    mkdir((server.root + "/pub").c_str(), 0755);
    std::string file = server.root + "/pub/f.bin";
    // The file is 104857600 bytes or 102400 kB, so a program that kept it whole in memory would
    // pass the bound of 98304 kB. Random content makes a misplaced block visible to cmp.
    ASSERT_EQ(system(("head -c 104857600 /dev/urandom > '" + file + "'").c_str()), 0);
    ASSERT_TRUE(server.start()) << server.log();
    const long bound_kb = 96 * 1024;   // far below the file, with room for the sanitizer
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-ftp.use-passive", "1"}, {"-ftp.use-passive", "0"}, {"-ftp.fast", "1"}}) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        std::string out = server.dir.path + "/out.bin";
        file_run run = source_to_file(options, server.url("pub/f.bin"), out);
        EXPECT_EQ(run.status, 0);
        // cmp compares the two files from disk, so the test need not load both into memory.
        EXPECT_EQ(system(("cmp -s '" + out + "' '" + file + "'").c_str()), 0);
        EXPECT_LT(run.peak_kb, bound_kb);
        unlink(out.c_str());
    }
}

TEST_F(Ftp, VsftpdAnnouncesTheSizeAndListsItsFormat)
{
    if (geteuid()) GTEST_SKIP() << "vsftpd starts only as root";
    vsftpd_server server;
    mkdir((server.root + "/pub").c_str(), 0755);
    std::string body = pattern_text(500000);
    server.dir.write("root/pub/f.bin", body);
    mkdir((server.root + "/pub/docs").c_str(), 0755);
    ASSERT_TRUE(server.start());

    for (int passive : {1, 0}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ftp.use_passive = passive;
        sized_load l;
        run_loop_until([&] { return l.status.state < 0; }, 10000,
                       [&] { l.start(server.url("pub/f.bin"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD); });
        EXPECT_EQ(l.status.state, CS_OK);
        EXPECT_EQ(l.size, body.size());
        EXPECT_EQ(entry_text(server.url("pub/f.bin")), body);
    }

    program_result listing = run_program("norfa", {"-source", server.url("pub/")});
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("<a href=\"../\">..</a>"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("<a href=\"./docs/\">docs</a>"), std::string::npos) << listing.out;
    // The size column keeps its number between two encoded blanks, in the format of this server's
    // own listing.
    EXPECT_NE(listing.out.find("&nbsp;500000&nbsp;"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("<a href=\"./f.bin\">f.bin</a>"), std::string::npos) << listing.out;
}

TEST_F(Ftp, ThroughTheFtpProxyTheUrlGoesOverHttp)
{
    std::string request;
    loopback_peer proxy([&](int fd) {
        request = net_harness::read_request(fd);
        write_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfrom the proxy\n");
        shutdown(fd, SHUT_RDWR);
    });
    // The host name in the URL has no server in this test. The load can succeed only if the
    // program connects to the proxy and leaves the host to it.
    program_result run = run_program(
        "norfa", {"-ftp-proxy", "127.0.0.1:" + std::to_string(proxy.port()), "-source", "ftp://ftp.example.net/pub/x"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "from the proxy\n");
    // The request line carries the full ftp URL and not just the path, since that is how the proxy
    // learns which scheme and host are meant.
    EXPECT_EQ(request.rfind("GET ftp://ftp.example.net/pub/x HTTP/1.1\r\n", 0), 0u) << request;
}

}  // namespace
