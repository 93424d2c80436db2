// Tests of the bookmarks: the file writer and reader (checked against python3's
// html.parser as a second reader), the built-in tree, the encodings, failed saves and
// the manager on a pipe terminal.
#include "browse/bookmarks.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/net/net_harness.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/run_program.h"

namespace {

using net_harness::scratch_directory;

constexpr char HEADER[] =
    "<HTML>\n<HEAD>\n<!-- This is an automatically generated file.\nIt will be read and overwritten.\n"
    "Do Not Edit! -->\n<TITLE>Norfa bookmarks</TITLE>\n</HEAD>\n<H1>Norfa bookmarks</H1>\n\n<DL><P>\n";
constexpr char END[] = "</DL><P>\n</HTML>\n";

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tree as lines: two blanks a depth, "F title" or "title <url>".
std::string tree_lines()
{
    std::string out;
    for (bookmark *b : list_elements<bookmark>(bookmark_head.head.link)) {
        out += std::string(size_t(2 * b->head.depth), ' ');
        if (b->head.flags & LIST_FOLDER) out += std::string("F ") + b->title + "\n";
        else out += std::string(b->title) + " <" + b->url + ">\n";
    }
    return out;
}

void add(const char *title, const char *url, int depth)
{
    auto *b = static_cast<bookmark *>(alloc_zeroed(sizeof(bookmark)));
    b->title = dup_string(title);
    b->url = dup_string(url ? url : "");
    b->head.flags = url ? 0 : LIST_FOLDER;
    b->head.depth = depth;
    b->head.parent = &bookmark_head.head;
    list_add_last(bookmark_head.head.link, &b->head.link);
    bookmark_descriptor.modified = 1;
}

// The nesting that python3's html.parser reads from a file, in the same lines.
std::string python_reading(const std::string &path)
{
    std::string script =
        "import html.parser, sys\n"
        "class R(html.parser.HTMLParser):\n"
        "    def __init__(s):\n"
        "        super().__init__(convert_charrefs=True); s.dl = -1; s.text = None; s.out = []\n"
        "    def handle_starttag(s, tag, attrs):\n"
        "        if tag == 'dl': s.dl += 1\n"
        "        if tag in ('a', 'h3'): s.text = ''; s.href = dict(attrs).get('href')\n"
        "    def handle_endtag(s, tag):\n"
        "        if tag == 'dl': s.dl -= 1\n"
        "        if tag == 'h3': s.out.append('  ' * (s.dl) + 'F ' + s.text); s.text = None\n"
        "        if tag == 'a': s.out.append('  ' * (s.dl) + s.text + ' <' + s.href + '>'); s.text = None\n"
        "    def handle_data(s, data):\n"
        "        if s.text is not None: s.text += data\n"
        "r = R(); r.feed(open(sys.argv[1], encoding='utf-8').read())\n"
        "print('\\n'.join(r.out))\n";
    scratch_directory dir;
    dir.write("reader.py", script);
    FILE *pipe = popen(("python3 " + dir.path + "/reader.py '" + path + "'").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

class Bookmarks : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        snprintf(bookmarks_file, sizeof bookmarks_file, "%s/bookmarks.html", dir.path.c_str());
        bookmarks_codepage = codepage_by_name("utf-8");
        bookmark_descriptor.text_codepage = utf8_cp_index;
    }
    void TearDown() override
    {
        free_bookmarks();
        bookmark_descriptor.modified = 0;
        bookmark_descriptor.current = bookmark_descriptor.top = nullptr;
        bookmarks_file[0] = 0;
        bookmarks_codepage = 0;
        free_conv_tables();
        DialogTest::TearDown();
    }
    std::string path() const { return bookmarks_file; }
    void reload()
    {
        free_bookmarks();
        load_bookmarks();
    }

    scratch_directory dir;
};

TEST_F(Bookmarks, FileLayoutAndSecondReader)
{
    // Empty: the header and the end only.
    bookmarks_may_save = 1;
    bookmark_descriptor.modified = 1;
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    EXPECT_EQ(read_file(path()), std::string(HEADER) + END);
    EXPECT_EQ(bookmark_descriptor.modified, 0);

    add("B", nullptr, 0);
    add("A", nullptr, 1);
    add("Page", "http://h/p", 2);
    add("Last", "http://h/l", 0);
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    EXPECT_EQ(read_file(path()), std::string(HEADER) +
                                     "    <DT><H3>B</H3>\n<DL>\n"
                                     "    <DT><H3>A</H3>\n<DL>\n"
                                     "    <DT><A HREF=\"http://h/p\">Page</A>\n"
                                     "</DL>\n</DL>\n"
                                     "    <DT><A HREF=\"http://h/l\">Last</A>\n" + END);
    const std::string want = "F B\n  F A\n    Page <http://h/p>\nLast <http://h/l>\n";
    EXPECT_EQ(python_reading(path()), want);
    reload();
    EXPECT_EQ(tree_lines(), want);
    EXPECT_EQ(bookmark_descriptor.modified, 0);
    // Nothing changed: nothing is written.
    unlink(path().c_str());
    EXPECT_EQ(save_bookmarks(nullptr), 0);
    EXPECT_EQ(access(path().c_str(), F_OK), -1);
}

TEST_F(Bookmarks, EscapesSurviveASave)
{
    bookmarks_may_save = 1;
    add("a < b & c = \"d\" > e", "http://h/?q=\"x\"<y>&z", 0);
    add("F=1", nullptr, 0);
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    std::string file = read_file(path());
    EXPECT_NE(file.find("<A HREF=\"http://h/?q=%22x%22%3Cy%3E&z\">a &lt; b &amp; c &equals; &quot;d&quot; &gt; e</A>"),
              std::string::npos) << file;
    EXPECT_NE(file.find("<H3>F&equals;1</H3>"), std::string::npos);
    reload();
    EXPECT_EQ(tree_lines(), "a < b & c = \"d\" > e <http://h/?q=%22x%22%3Cy%3E&z>\nF F=1\n");
    EXPECT_EQ(python_reading(path()), "a < b & c = \"d\" > e <http://h/?q=%22x%22%3Cy%3E&z>\nF F=1\n");
}

TEST_F(Bookmarks, AnotherExportLoadsAtItsDepths)
{
    std::string fixture = read_file(std::string(NORFA_SOURCE_DIR) + "/tests/fixtures/bookmarks/export.html");
    ASSERT_FALSE(fixture.empty());
    dir.write("bookmarks.html", fixture);
    reload();
    EXPECT_EQ(bookmarks_may_save, 1);
    EXPECT_EQ(tree_lines(),
              "One & only <http://one.example/>\n"
              "F Tools\n"
              "  Two <b>bold</b> <http://two.example/?a=1&amp;b=2>\n"
              "  F Deeper\n"
              "    Three <http://three.example/>\n"
              "  Four <http://four.example/>\n"
              "F Top again\n"
              "Five <http://five.example/x\"y>\n");
    // A '"' in a URL is written escaped, so the entry reads back whole.
    bookmark_descriptor.modified = 1;
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    reload();
    EXPECT_NE(tree_lines().find("Five <http://five.example/x%22y>\n"), std::string::npos);

    // A quote inside a double-quoted value ends the URL there.
    dir.write("bookmarks.html", "<DL><DT><A HREF=\"http://h/a\"b\">T</A></DL>");
    reload();
    EXPECT_EQ(tree_lines(), "T <http://h/a>\n");
}

TEST_F(Bookmarks, EncodingsAndTheBuiltInTree)
{
    // Missing file: the built-in tree, to be written at exit; the option keeps its set.
    bookmarks_codepage = 0;
    reload();
    EXPECT_EQ(bookmarks_may_save, 1);
    EXPECT_EQ(bookmark_descriptor.modified, 1);
    EXPECT_EQ(bookmarks_codepage, 0);
    EXPECT_NE(tree_lines().find("F Debian\n  Debian home page <https://www.debian.org/>\n"), std::string::npos);
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    std::string first = tree_lines();
    reload();
    EXPECT_EQ(tree_lines(), first);

    // ISO 8859-2 to UTF-8 under the same name: the tree reads back equal.
    int latin2 = codepage_by_name("ISO-8859-2");
    bookmarks_codepage = latin2;
    free_bookmarks();
    add("\xC5\xBD" "lu\xC5\xA5 k\xC5\xAF\xC5\x88", "http://h/k", 0);   // "Zlut kun" with its accents
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    EXPECT_NE(read_file(path()).find(">\xAElu\xBB k\xF9\xF2</A>"), std::string::npos);
    const std::string horse = "\xC5\xBD" "lu\xC5\xA5 k\xC5\xAF\xC5\x88 <http://h/k>\n";
    change_bookmark_settings(nullptr, bookmarks_file, utf8_cp_index);
    EXPECT_EQ(bookmarks_codepage, utf8_cp_index);
    EXPECT_EQ(tree_lines(), horse);
    EXPECT_NE(read_file(path()).find(">\xC5\xBD" "lu\xC5\xA5 k\xC5\xAF\xC5\x88</A>"), std::string::npos);

    // A new file name: saved to the old file first, then read from the new one.
    add("More", "http://h/m", 0);
    std::string other = dir.path + "/other.html";
    change_bookmark_settings(nullptr, other.c_str(), utf8_cp_index);
    EXPECT_EQ(path(), other);
    EXPECT_NE(tree_lines().find("F Debian"), std::string::npos);   // no file there yet
    EXPECT_NE(read_file(dir.path + "/bookmarks.html").find("More"), std::string::npos);

    // A character that ISO 8859-2 lacks is written as its replacement and stays so.
    free_bookmarks();
    bookmarks_codepage = latin2;
    add("snow \xE2\x98\x83", "http://h/s", 0);
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    std::string written = read_file(path());
    reload();
    std::string title = list_item<bookmark>(bookmark_head.head.link.next)->title;
    EXPECT_EQ(title.find("\xE2\x98\x83"), std::string::npos);
    EXPECT_EQ(title.rfind("snow ", 0), 0u);
    bookmark_descriptor.modified = 1;
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    EXPECT_EQ(read_file(path()), written);
}

TEST_F(Bookmarks, UnreadableAndUnwritableFiles)
{
    // An existing file that cannot be read (here a directory) is never written.
    mkdir(path().c_str(), 0700);
    reload();
    EXPECT_EQ(bookmarks_may_save, 0);
    EXPECT_NE(tree_lines().find("F Debian"), std::string::npos);
    EXPECT_EQ(save_bookmarks(nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // No file name (no configuration directory): nothing is saved.
    bookmarks_file[0] = 0;
    char *saved_dir = config_dir;
    config_dir = nullptr;
    free_bookmarks();
    init_bookmarks();
    config_dir = saved_dir;
    EXPECT_EQ(bookmarks_file[0], 0);
    EXPECT_EQ(bookmarks_may_save, 0);

    // A failed save keeps the change and says so: in a box, or on stderr.
    snprintf(bookmarks_file, sizeof bookmarks_file, "/proc/norfa-no-such-dir/bookmarks.html");
    bookmarks_may_save = 1;
    bookmark_descriptor.modified = 1;
    PipeTerminal t(80, 25);
    menu_save_bookmarks(t.term, nullptr, nullptr);
    EXPECT_EQ(bookmark_descriptor.modified, 1);
    std::string screen = t.screen();
    EXPECT_NE(screen.find("Save error"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error writing to file"), std::string::npos) << screen;
    EXPECT_NE(screen.find("/proc/norfa-no-such-dir/bookmarks.html: No such file"), std::string::npos) << screen;
    t.key(KEY_ENTER);
    EXPECT_EQ(t.windows(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_bookmarks(nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error writing to file /proc/norfa-no-such-dir/"),
              std::string::npos);
    EXPECT_EQ(bookmark_descriptor.modified, 1);
}

std::vector<std::string> opened;

// A page as a session reads it out: a form's URL with its data, a title with a tab.
void *current_page(void *) { return make_default_bookmark("http://h/form\x01" "a=1", "A\tpage", 0); }

void open_url(void *, struct list_item *item) { opened.push_back(list_item<bookmark>(&item->link)->url); }

// The manager as a user drives it: the built-in tree, folders, Add with the page's
// title and URL, Goto.
TEST_F(Bookmarks, ManagerBuildsAndSavesATree)
{
    // The session's read-outs and its opener stand in for a session here.
    auto *saved_default = bookmark_descriptor.default_item;
    auto *saved_button = bookmark_descriptor.button_function;
    bookmark_descriptor.default_item = current_page;
    bookmark_descriptor.button_function = open_url;
    opened.clear();
    reload();   // no file: the built-in tree
    PipeTerminal t(100, 30);
    menu_bookmark_manager(t.term, nullptr, nullptr);
    std::string screen = t.screen();
    EXPECT_NE(screen.find("Bookmark manager"), std::string::npos);
    EXPECT_NE(screen.find("Bookmarks"), std::string::npos);
    EXPECT_NE(screen.find("[+]- Debian"), std::string::npos) << screen;

    free_bookmarks();
    list_window_reset(&bookmark_descriptor);
    t.keys("f");
    EXPECT_NE(t.screen().find("Add folder"), std::string::npos);
    t.keys("B");
    t.key(KEY_ENTER);
    t.keys(" ");   // open B
    t.keys("f");
    t.keys("A");
    t.key(KEY_ENTER);
    t.keys(" ");   // open A
    t.keys("a");
    EXPECT_NE(t.screen().find("Add bookmark"), std::string::npos);
    EXPECT_NE(t.screen().find("A page"), std::string::npos);
    EXPECT_NE(t.screen().find("http://h/form"), std::string::npos);
    t.key(KEY_ENTER);
    EXPECT_EQ(tree_lines(), "F B\n  F A\n    A page <http://h/form>\n");
    EXPECT_EQ(bookmark_descriptor.modified, 1);

    t.keys("g");   // Goto: opens the URL and closes the manager
    EXPECT_EQ(opened, std::vector<std::string>{"http://h/form"});
    EXPECT_EQ(t.windows(), 1);
    bookmark_descriptor.default_item = saved_default;
    bookmark_descriptor.button_function = saved_button;

    bookmarks_may_save = 1;
    finish_bookmarks();
    EXPECT_EQ(read_file(path()), std::string(HEADER) +
                                     "    <DT><H3>B</H3>\n<DL>\n    <DT><H3>A</H3>\n<DL>\n"
                                     "    <DT><A HREF=\"http://h/form\">A page</A>\n</DL>\n</DL>\n" + END);
    load_bookmarks();
    EXPECT_EQ(tree_lines(), "F B\n  F A\n    A page <http://h/form>\n");
}

}  // namespace

namespace {

// A child saves two versions of a 5 MB tree by turns and is killed at random moments:
// the file always reads as one whole version.
TEST_F(Bookmarks, KilledSavesLeaveOneWholeVersion)
{
    bookmarks_may_save = 1;
    auto build = [](char tag) {
        free_bookmarks();
        std::string padding(200, tag);
        for (int i = 0; i < 25000; i++) add((std::to_string(i) + padding).c_str(), "http://h/", 0);
    };
    build('a');
    ASSERT_EQ(save_bookmarks(nullptr), 0);
    srand(32);
    for (int round = 0; round < 20; round++) {
        pid_t child = fork();
        if (child == 0) {
            for (int turn = 0;; turn++) {
                build(turn % 2 ? 'a' : 'b');
                save_bookmarks(nullptr);
            }
        }
        usleep(useconds_t(50000 + rand() % 400000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        reload();
        ASSERT_EQ(list_size(bookmark_head.head.link), 25000) << "round " << round;
        char first = list_item<bookmark>(bookmark_head.head.link.next)->title[1];
        char last = list_item<bookmark>(bookmark_head.head.link.prev)->title[5];
        EXPECT_EQ(first, last) << "round " << round;
    }
}

}  // namespace

namespace {

// The real program: the first run writes the built-in tree at exit; a file it cannot
// read stays as it is; a save that fails at exit says so on stderr.
TEST(BookmarkRuns, StartAndExit)
{
    scratch_directory home;
    chmod(home.path.c_str(), 0755);
    home.write("a.txt", "text\n");
    std::string file = home.path + "/.norfa/bookmarks.html";
    program_result first = run_program("norfa", {"-source", home.path + "/a.txt"}, {"HOME=" + home.path});
    EXPECT_EQ(first.status, 0) << first.err;
    std::string written = read_file(file);
    EXPECT_EQ(written.rfind("<HTML>\n<HEAD>\n", 0), 0u);
    EXPECT_NE(written.find("<DT><H3>Debian</H3>"), std::string::npos);

    program_result failing = run_program("norfa", {"-bookmarks-file", "/proc/norfa-no-such-dir/b.html",
                                                   "-source", home.path + "/a.txt"},
                                         {"HOME=" + home.path});
    EXPECT_EQ(failing.status, 0);
    EXPECT_EQ(failing.err, "Error writing to file /proc/norfa-no-such-dir/b.html: No such file or directory\n");

    // Unreadable (as an ordinary user, which root becomes through setpriv).
    home.write(".norfa/bookmarks.html", "kept");
    chmod(file.c_str(), 0);
    std::string norfa = std::string(NORFA_BINARY_DIR) + "/norfa";
    std::string command = "HOME='" + home.path + "' '" + norfa + "' -source '" + home.path + "/a.txt' >/dev/null";
    if (!geteuid()) {
        ASSERT_EQ(system(("chown -R nobody '" + home.path + "'").c_str()), 0);
        command = "HOME='" + home.path + "' setpriv --reuid=nobody --regid=nogroup --clear-groups '" + norfa +
                  "' -source '" + home.path + "/a.txt' >/dev/null";
    }
    EXPECT_EQ(system(command.c_str()), 0);
    chmod(file.c_str(), 0600);
    EXPECT_EQ(read_file(file), "kept");
}

}  // namespace
