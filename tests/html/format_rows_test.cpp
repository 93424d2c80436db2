// format-rows end to end: pages served by a Python HTTP server with their own
// Content-Type lines, and local paragraph fixtures at several widths and margins.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/run_program.h"

namespace {

// Serves each path with the Content-Type and body of its row; the bodies are bytes.
const char *peer_script = R"PY(
import http.server, sys

PAGES = {
    '/latin2-http': ('text/html; charset=iso-8859-2', b'<p>\xb1\xb3</p>'),
    '/latin2-meta': ('text/html',
                     b'<head><meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2">'
                     b'</head><p>\xb1\xb3</p>'),
    '/latin2-charset': ('text/html', b'<head><meta charset="iso-8859-2"></head><p>\xb1\xb3</p>'),
    '/http-over-meta': ('text/html; charset=iso-8859-2',
                        b'<head><meta charset="iso-8859-1"></head><p>\xb1\xb3</p>'),
    '/latin1': ('text/html; charset=iso-8859-1', b'<p>caf\xe9 na\xefve</p>'),
    '/no-charset': ('text/html', b'<p>\xb1\xb3</p>'),
}

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def do_GET(self):
        page = PAGES.get(self.path)
        if page is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header('Content-Type', page[0])
        self.send_header('Content-Length', str(len(page[1])))
        self.end_headers()
        self.wfile.write(page[1])
    def log_message(self, *args):
        pass

http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)PY";

// Runs the format-rows program as a child process and checks its exit status and what it prints:
// the text rows, then the link list and the frameset layout where a page has them. Tests that
// depend on HTTP headers use this fixture, which starts a Python server on a loopback port before
// each test and stops it afterwards. The others pass the path of a local page, either a stored
// fixture or one written to a temporary directory. Both kinds start the program through
// format_rows.
class FormatRowsPeer : public ::testing::Test {
protected:
    temporary_directory dir;
    int port = 0;
    // Stays at -1 until fork succeeds, which TearDown relies on to know whether there is a process
    // to stop.
    pid_t server = -1;

    void SetUp() override
    {
        std::string script = dir.path + "/peer.py";
        // The unnamed stream closes at the end of this statement, so the script is completely
        // written before the child starts Python on it.
        std::ofstream(script) << peer_script;
        port = free_loopback_port();
        server = fork();
        if (server == 0) {
            std::string port_text = std::to_string(port);
            execl("/usr/bin/python3", "python3", script.c_str(), port_text.c_str(), nullptr);
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // or flushing the stdio buffers it inherited from the test process.
            _exit(127);
        }
        // Python needs time to start listening, so the port is polled up to 500 times with 10 ms
        // pauses, about five seconds in all. The loop ends as soon as a connection is accepted.
        for (int i = 0; i < 500 && !loopback_port_accepts(port); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A fatal failure in SetUp makes the framework skip the test body but still call TearDown,
        // so a server that is slow to start is stopped too.
        ASSERT_TRUE(loopback_port_accepts(port));
    }
    void TearDown() override
    {
        // The check matters because kill with -1 would signal every process the user may signal.
        if (server > 0) {
            kill(server, SIGTERM);
            // Waiting reaps the child, and it means the server has ended before the fixture's
            // members, the script's directory among them, are destroyed.
            waitpid(server, nullptr, 0);
        }
    }
    // The path must begin with a slash, since it is joined directly to the port number.
    std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

program_result format_rows(const std::vector<std::string> &args)
{
    // HOME names a directory that should not exist, so settings in a real home directory cannot
    // affect the rows.
    return run_program("tests/format-rows", args, {"HOME=/nonexistent"});
}

// Output in ISO-8859-2 still tells whether the input charset was chosen correctly: read as
// ISO-8859-1, the bytes would be plus-minus and superscript 3, which ISO-8859-2 lacks, so the same
// bytes could not come back. With -utf8 the two readings differ directly: 0xB1 gives C4 85 as
// ISO-8859-2 and C2 B1 as ISO-8859-1.
TEST_F(FormatRowsPeer, CodepageFromHttpAndMeta)
{
    struct charset_case {
        const char *path;
        std::vector<std::string> options;
        const char *rows;
    };
    // a with ogonek and l with stroke: 0xB1 0xB3 in ISO-8859-2; the assumed codepage is
    // ISO-8859-1 unless changed, where the same bytes are plus-minus and superscript 3.
    const charset_case cases[] = {
        {"/latin2-http", {"-codepage", "ISO-8859-2"}, "\xb1\xb3\n"},
        {"/latin2-http", {"-utf8"}, "\xc4\x85\xc5\x82\n"},
        {"/latin2-meta", {"-codepage", "ISO-8859-2"}, "\xb1\xb3\n"},
        {"/latin2-charset", {"-codepage", "ISO-8859-2"}, "\xb1\xb3\n"},
        {"/http-over-meta", {"-codepage", "ISO-8859-2"}, "\xb1\xb3\n"},
        {"/no-charset", {"-utf8"}, "\xc2\xb1\xc2\xb3\n"},
        // Hard-assume takes the assumed codepage over what the document names.
        {"/latin2-http", {"-utf8", "-html-hard-assume", "1"}, "\xc2\xb1\xc2\xb3\n"},
        {"/no-charset", {"-utf8", "-html-assume-codepage", "ISO-8859-2"}, "\xc4\x85\xc5\x82\n"},
        // 7-bit output transliterates.
        {"/latin1", {}, "cafe naive\n"},
        {"/latin1", {"-codepage", "us-ascii"}, "cafe naive\n"},
        {"/latin1", {"-codepage", "ISO-8859-1"}, "caf\xe9 na\xefve\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        // A zero margin lets the expected rows start with the first character of the text.
        args.insert(args.end(), {"-html-margin", "0", url(c.path)});
        std::string trace = c.path;
        // Several cases share a path, so the options are added to tell them apart in a failure
        // message.
        for (const std::string &a : c.options) trace += " " + a;
        SCOPED_TRACE(trace);
        program_result r = format_rows(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.rows);
    }
}

TEST_F(FormatRowsPeer, MissingPageAndRefusedConnectionFail)
{
    program_result r = format_rows({url("/nothing-here")});
    EXPECT_EQ(r.status, 0) << r.err;   // the error page is the document
    // A port just reported free has no listener, so the connection is refused. Unlike the 404
    // above, this leaves no document to format: status 1, a message on stderr and no rows.
    r = format_rows({"http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
}

// Runs of blanks and newlines count as one separator, so margins and line breaks vanish and text
// without words gives an empty list.
std::vector<std::string> split_words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Checks the rows of plain paragraphs against the wrapping rules: every row starts with
// the margin, fits in width - margin unless it is one word, and is full: the next row's
// first word would not have fitted. The words come out in their order.
void check_greedy_rows(const std::string &out, const std::vector<std::string> &words, int width, int margin)
{
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    // A fatal assertion leaves only this helper; the calling test goes on with its next width and
    // margin.
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> seen;
    // The left margin is part of each row's length, so only the right one is taken off: width 60
    // with margin 3 lets a row reach 57 characters.
    int limit = width - margin;
    for (size_t i = 0; i < rows.size(); i++) {
        const std::string &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": \"" + row + "\"");
        // Empty rows separate paragraphs and carry neither a margin nor words.
        if (row.empty()) continue;
        EXPECT_EQ(row.find_first_not_of(' '), size_t(margin));
        EXPECT_NE(row.back(), ' ');
        std::vector<std::string> row_words = split_words(row);
        // A word longer than the line is not broken, so a row holding one word may pass the limit.
        if (row_words.size() > 1) {
            EXPECT_LE(int(row.size()), limit);
        }
        // The last row, and a row before an empty one, ends a paragraph and may be short, so only
        // rows followed by more text must be full.
        if (i + 1 < rows.size() && !rows[i + 1].empty()) {
            std::string next_word = split_words(rows[i + 1]).front();
            // The 1 is the blank that would join the words. With a limit of 37, a row of 33
            // followed by a word of 4 is right, as 38 would not fit; a next word of 3 would make
            // 37 and belonged on this row.
            EXPECT_GT(int(row.size() + 1 + next_word.size()), limit);
        }
        seen.insert(seen.end(), row_words.begin(), row_words.end());
    }
    // Comparing the whole sequence catches words that are lost, repeated or reordered where rows
    // break.
    EXPECT_EQ(seen, words);
}

TEST(FormatRows, ParagraphsWrapGreedilyAtEveryWidth)
{
    std::string path = std::string(NORFA_FIXTURES) + "/text_format/paragraphs.html";
    std::ifstream file(path);
    std::stringstream source;
    source << file.rdbuf();
    // A fixture that cannot be opened leaves the stream empty, and the test stops here instead of
    // comparing against no words.
    ASSERT_FALSE(source.str().empty());
    // The words the page shows: references decoded, tags left out.
    std::string text = source.str();
    std::string shown;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '<') {
            i = text.find('>', i);
            // A tag becomes a blank, so words on either side of it stay apart even when the source
            // has no space there.
            shown += ' ';
            continue;
        }
        if (text.compare(i, 5, "&amp;") == 0) {
            shown += '&';
            // The loop's own increment adds one more, so the five characters of the reference are
            // passed in total.
            i += 4;
            continue;
        }
        if (text.compare(i, 4, "&lt;") == 0) {
            // The decoded character goes straight to the output and is not looked at again, so it
            // cannot be taken for the start of a tag.
            shown += '<';
            i += 3;
            continue;
        }
        shown += text[i];
    }
    std::vector<std::string> words = split_words(shown);
    // Width 10 with margin 3 leaves only 4 columns for text, which forces many rows of one long
    // word; 512 tries the other extreme.
    for (int width : {10, 40, 60, 512})
        for (int margin : {0, 3}) {
            SCOPED_TRACE("width " + std::to_string(width) + " margin " + std::to_string(margin));
            program_result r = format_rows({"-width", std::to_string(width), "-html-margin",
                                            std::to_string(margin), path});
            ASSERT_EQ(r.status, 0) << r.err;
            check_greedy_rows(r.out, words, width, margin);
        }
}

TEST(FormatRows, CentredAndRightAlignedAtSixty)
{
    temporary_directory dir;
    std::string path = dir.path + "/align.html";
    std::ofstream(path) << "<center>abcdefghijkl</center><p align=right>right side</p>";
    program_result r = format_rows({"-width", "60", "-html-margin", "0", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // The centred word has 12 characters, so (60 - 12) / 2 = 24 blanks precede it; "right side"
    // has 10, which leaves 50. The paragraph adds the empty row between them.
    EXPECT_EQ(r.out, std::string(24, ' ') + "abcdefghijkl\n\n" + std::string(50, ' ') + "right side\n");
}

TEST(FormatRows, RuleComesOutAsDashes)
{
    temporary_directory dir;
    std::string path = dir.path + "/rule.html";
    std::ofstream(path) << "a<hr>b";
    // The empty string stands for a run without the option and is not passed on as an argument.
    for (const char *utf8 : {"", "-utf8"}) {
        std::vector<std::string> args;
        if (*utf8) args.push_back(utf8);
        args.insert(args.end(), {"-width", "20", "-html-margin", "0", path});
        program_result r = format_rows(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("----------"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\xc4'), std::string::npos) << r.out;
    }
}

// A page of 30 links with image links and a form between them: every link gets "[n]",
// the numbers run without gaps over links and controls, the URLs come in source order.
TEST(FormatRows, NumberedLinksInSourceOrder)
{
    temporary_directory dir;
    std::string path = dir.path + "/links.html";
    std::string page = "<p>";
    std::vector<std::string> want;   // "kind target" in source order
    for (int i = 1; i <= 30; i++) {
        // The page uses relative links, while the listing is expected to show them resolved
        // against the page's own directory.
        std::string target = "file://" + dir.path + "/page" + std::to_string(i) + ".html";
        // Links 7, 14, 21 and 28 hold only an image, whose alt text has to appear as the link's
        // text.
        if (i % 7 == 0) page += "<a href=\"page" + std::to_string(i) + ".html\"><img src=p.png alt=\"pic " +
                                std::to_string(i) + "\"></a> ";
        else page += "<a href=\"page" + std::to_string(i) + ".html\">link <b>number</b> " + std::to_string(i) + "</a> ";
        want.push_back("hyperlink " + target);
        // The four controls take numbers 16 to 19, so the link to page16 is number 20 and the list
        // ends at 34.
        if (i == 15) {
            page += "<form action=go><input name=q> <input type=checkbox name=c> "
                    "<select name=s><option>one<option>two</select> <input type=submit name=go></form>";
            // For a control the listing prints its name where a link has its URL.
            for (const char *control : {"text q", "checkbox c", "select s", "button go"}) want.push_back(control);
        }
    }
    std::ofstream(path) << page;
    program_result r = format_rows({"-width", "60", "-html-margin", "0", "-html-numbered-links", "1", path});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t links = r.out.find("--- links\n");
    ASSERT_NE(links, std::string::npos) << r.out;
    std::string rows = r.out.substr(0, links);
    // The 10 skips the heading, nine characters and its newline. The page has no frameset, so
    // everything after it is link lines.
    std::istringstream listed(r.out.substr(links + 10));
    std::string line;
    int number = 0;
    while (std::getline(listed, line)) {
        SCOPED_TRACE(line);
        // Guards the index into want if the program lists too many links; the size check after the
        // loop catches too few.
        ASSERT_LT(size_t(number), want.size());
        std::istringstream fields(line);
        int n;
        std::string kind, target, point;
        // Fields are split at blanks, so this works only while names and URLs contain none.
        fields >> n >> kind >> target >> point;
        EXPECT_EQ(n, number + 1);
        EXPECT_EQ(kind + " " + target, want[size_t(number)]);
        // A "-" here means the link was recorded without any point on the page.
        EXPECT_NE(point, "-");
        // The marker stands in the rows, outside the link's points.
        EXPECT_NE(rows.find("[" + std::to_string(n) + "]"), std::string::npos);
        number++;
    }
    EXPECT_EQ(size_t(number), want.size());
    // The bold tag inside the link must leave the text unbroken. Links 6 and 7 come before the
    // form, so their numbers still equal their page numbers.
    EXPECT_NE(rows.find("[6]link number 6 "), std::string::npos) << rows;
    EXPECT_NE(rows.find("[7]pic 7"), std::string::npos) << rows;
}

// Slots fill row by row, so the nested set lands in slot 1 and the fifth frame, over, has no place
// in the 2x2 grid. The second top-level frameset is left out too. Of 80 columns, 20% is 16, and 63
// remain after one column between the frames. The nested set has 6 rows: less one between its
// frames, 5 are shared 1 to 2 as 2 and 3.
TEST(FormatRows, FramesetLayoutsArePrinted)
{
    temporary_directory dir;
    std::string path = dir.path + "/set.html";
    std::ofstream(path) << "<frameset cols=\"20%,*\" rows=\"100,*\">"
                           "<frame src=a.html name=left scrolling=NO>"
                           "<frameset rows=\"*,2*\"><frame src=b.html name=b><frame src=c.html name=c></frameset>"
                           "<frame src=d.html name=d><frame src=e.html name=e><frame src=over.html name=over>"
                           "</frameset><frameset cols=*><frame src=second.html name=second></frameset>";
    program_result r = format_rows({"-width", "80", "-html-frames", "1", path});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("--- frameset\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string base = "file://" + dir.path + "/";
    // The layout is the last thing printed, so comparing to the end of the output also catches
    // extra slots. Attributes a frame does not give show as -1 for margins and 2 for scrolling,
    // while NO gives 0.
    EXPECT_EQ(r.out.substr(at),
              "--- frameset\n"
              "layout 2x2\n"
              " 0,0 16x6 margins -1,-1 scrolling 0 left " + base + "a.html\n"
              " 1,0 63x6 margins -1,-1 scrolling 2 frameset -\n"
              " 0,1 16x18 margins -1,-1 scrolling 2 d " + base + "d.html\n"
              " 1,1 63x18 margins -1,-1 scrolling 2 e " + base + "e.html\n"
              "  layout 1x2 in slot 1\n"
              "   0,0 63x2 margins -1,-1 scrolling 2 b " + base + "b.html\n"
              "   0,1 63x3 margins -1,-1 scrolling 2 c " + base + "c.html\n");
}

TEST(FormatRows, HugeAndDeepFramesetsFormatAtOnce)
{
    temporary_directory dir;
    std::string items;
    // With the final star this makes 8001 entries, and using the list for both directions asks for
    // 8001 x 8001, over 64 million slots, from a very short page.
    for (int i = 0; i < 8000; i++) items += "1,";
    items += "*";
    std::string wide = dir.path + "/wide.html", deep = dir.path + "/deep.html";
    std::ofstream(wide) << "<frameset cols=\"" + items + "\" rows=\"" + items + "\"><frame src=a.html></frameset>";
    std::string nested;
    // The sets are never closed, so nesting reaches 100000 levels; code that recursed once per
    // level could run out of stack and end with a failing status.
    for (int i = 0; i < 100000; i++) nested += "<frameset rows=\"*,*\">";
    std::ofstream(deep) << nested + "<frame src=a.html>";
    for (const std::string &path : {wide, deep}) {
        SCOPED_TRACE(path);
        program_result r = format_rows({"-html-frames", "1", path});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
