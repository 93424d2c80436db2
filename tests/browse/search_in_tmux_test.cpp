// Searching a page with the real program in a tmux pane: the boxes and keys, the pages
// the hits turn to, their colours read back from the pane, a hit inside a link, a UTF-8
// terminal and a pane too low for a page.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/pane_colours.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_pane.h"

namespace {

void write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
}

// Lines 1 to 90 of a PRE, "needle" on lines 57 and 80: pages 3 and 4 of an 80x25 pane.
std::string four_pages()
{
    std::string text = "<title>Four</title><pre>\n";
    for (int i = 1; i <= 90; i++)
        text += "line " + std::to_string(i) + (i == 57 || i == 80 ? " with a needle in it\n" : " plain words\n");
    return text + "</pre>\n";
}

// For every row showing word: whether exactly the characters of word are drawn with the
// colours of the text around them swapped. "" when they are, else what differs.
std::string swapped_exactly(tmux_pane &pane, const std::string &word, int characters, int *rows_seen)
{
    *rows_seen = 0;
    for (const std::vector<shown_cell> &cells : coloured_rows(pane)) {
        std::string text = text_of(cells);
        size_t byte = text.find(word);
        if (byte == std::string::npos) continue;
        ++*rows_seen;
        size_t start = 0;
        for (size_t bytes = 0; bytes < byte; start++) bytes += cells[start].text.size();
        size_t end = start + size_t(characters);
        if (start == 0 || end >= cells.size()) return "no text beside " + word;
        const shown_cell &before = cells[start - 1], &after = cells[end];
        if (before.foreground == before.background) return "no colours before " + word;
        for (size_t i = start; i < end; i++)
            if (cells[i].foreground != before.background || cells[i].background != before.foreground)
                return "cell " + std::to_string(i) + " of " + text + " is not swapped";
        if (after.foreground != before.foreground || after.background != before.background)
            return "the cell after " + word + " is drawn as a hit";
    }
    return "";
}

// The cells of the document rows drawn black on white, as hits on this terminal are.
int hit_cells(tmux_pane &pane)
{
    std::vector<std::vector<shown_cell>> rows = coloured_rows(pane);
    int count = 0;
    for (size_t y = 1; y + 1 < rows.size(); y++)
        for (const shown_cell &c : rows[y]) count += c.foreground == 0 && c.background == 7;
    return count;
}

// norfa in a columns x rows pane on url, with a terminal type of colour for TERM=xterm in
// the given charset.
class SearchPane : public tmux_pane {
public:
    SearchPane(const std::string &url, const std::string &charset = "us-ascii")
    {
        mkdir((home.path + "/.norfa").c_str(), 0700);
        write_text(home.path + "/.norfa/norfa.cfg", "terminal xterm 0 0 1 " + charset + "\n");
        start(80, 25,
              "ulimit -c 0\nunset WWW_HOME\nTERM=xterm HOME=" + home.path + " ASAN_OPTIONS=detect_leaks=0 " +
                  NORFA_BINARY_DIR + "/norfa -no-connect '" + url + "'\necho $? > " + dir + "/status\ntouch " +
                  dir + "/done\nsleep 60\n");
    }
    void keys(const std::string &keys) { tmux("send-keys -t t " + keys); }
    // Types text into the box that key opens and presses Enter.
    void search(const std::string &key, const std::string &text)
    {
        keys(key);
        ASSERT_TRUE(shows("Search for text")) << screen();
        keys("-l '" + text + "'");
        keys("Enter");
        ASSERT_TRUE(hides("Search for text")) << screen();
    }
    std::string title() { return screen().substr(0, screen().find('\n')); }
    bool title_ends(const std::string &text)
    {
        for (int waited = 0; waited < 20000; waited += 50) {
            std::string t = title();
            while (!t.empty() && t.back() == ' ') t.pop_back();
            if (t.size() >= text.size() && t.compare(t.size() - text.size(), text.size(), text) == 0) return true;
            usleep(50000);
        }
        return false;
    }
    int ended()
    {
        if (!file_appears("done", 20000)) return -1;
        return atoi(read_file(dir + "/status").c_str());
    }
    temporary_directory home;
};

class SearchInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_text(pages.path + "/four.html", four_pages());
        std::string far_text;
        for (int i = 0; i < 30; i++) far_text += "filler row " + std::to_string(i) + "<br>";
        write_text(pages.path + "/links.html", "<title>Links</title><a href=\"four.html\">first link</a><br>"
                                               "some words<br><a href=\"second.html\">the needle link</a><br>");
        write_text(pages.path + "/second.html", "<title>Second</title>" + far_text + "<p>the needle below</p>");
    }
    std::string url(const std::string &name) { return "file://" + pages.path + "/" + name; }
    temporary_directory pages;
};

TEST_F(SearchInTmux, HitsTurnThePagesBothWaysInSwappedColours)
{
    SearchPane pane(url("four.html"));
    ASSERT_TRUE(pane.shows("line 1 plain")) << pane.screen();
    ASSERT_TRUE(pane.title_ends("Four (p1 of 4)")) << pane.screen();
    pane.search("/", "needle");
    EXPECT_TRUE(pane.title_ends("(p3 of 4)")) << pane.screen();
    int rows = 0;
    EXPECT_EQ(swapped_exactly(pane, "needle", 6, &rows), "");
    EXPECT_EQ(rows, 1);
    pane.keys("n");
    EXPECT_TRUE(pane.title_ends("(p4 of 4)")) << pane.screen();
    EXPECT_TRUE(pane.shows("line 80 with a needle")) << pane.screen();
    EXPECT_EQ(swapped_exactly(pane, "needle", 6, &rows), "");
    pane.keys("n");
    EXPECT_TRUE(pane.title_ends("(p3 of 4)")) << "wraps to the first hit";
    pane.keys("N");
    EXPECT_TRUE(pane.title_ends("(p4 of 4)")) << "backward past the top wraps to the last page";
    pane.keys("N");
    EXPECT_TRUE(pane.title_ends("(p3 of 4)")) << pane.screen();
    // From the first page a backward search finds the last hit first.
    pane.keys("Home");
    EXPECT_TRUE(pane.title_ends("(p1 of 4)")) << pane.screen();
    pane.search("'?'", "NEEDLE");
    EXPECT_TRUE(pane.title_ends("(p4 of 4)")) << pane.screen();
    // Not found: the box; Cancel leaves the page where it was.
    pane.search("/", "zzzz");
    EXPECT_TRUE(pane.shows("Search string not found")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.hides("Search string not found")) << pane.screen();
    EXPECT_TRUE(pane.title_ends("(p4 of 4)")) << pane.screen();
    // Cancel in the box starts no search.
    pane.keys("/");
    ASSERT_TRUE(pane.shows("Search for text")) << pane.screen();
    pane.keys("-l line");
    pane.keys("Escape");
    EXPECT_TRUE(pane.hides("Search for text")) << pane.screen();
    EXPECT_TRUE(pane.title_ends("(p4 of 4)")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST_F(SearchInTmux, RepeatingBeforeAnySearchSaysSo)
{
    SearchPane pane(url("four.html"));
    ASSERT_TRUE(pane.shows("line 1 plain")) << pane.screen();
    pane.keys("n");
    EXPECT_TRUE(pane.shows("No previous search")) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.hides("No previous search")) << pane.screen();
    EXPECT_TRUE(pane.title_ends("(p1 of 4)")) << pane.screen();
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST_F(SearchInTmux, AHitInALinkMakesItCurrentAndTheNextPageStartsClean)
{
    SearchPane pane(url("links.html"));
    ASSERT_TRUE(pane.shows("the needle link")) << pane.screen();
    pane.search("/", "needle");
    // Enter follows the link holding the hit, not the first one.
    pane.keys("Enter");
    ASSERT_TRUE(pane.title_ends("Second (p1 of 2)")) << pane.screen();
    EXPECT_EQ(hit_cells(pane), 0) << "the old hit is drawn nowhere";
    int rows = 0;
    // The last search string goes on to the new page.
    pane.keys("n");
    EXPECT_TRUE(pane.title_ends("Second (p2 of 2)")) << pane.screen();
    EXPECT_EQ(swapped_exactly(pane, "needle", 6, &rows), "");
    EXPECT_EQ(rows, 1);
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST_F(SearchInTmux, OnAUtf8TerminalASmallLetterFindsItsCapital)
{
    write_text(pages.path + "/accents.html",
               "<meta charset=\"utf-8\"><title>Accents</title><p>Xlan Élan and ÉTÉ</p>");
    SearchPane pane(url("accents.html"), "utf-8");
    ASSERT_TRUE(pane.shows("Élan")) << pane.screen();
    pane.search("/", "é");
    int rows = 0;
    // Each É is drawn as a hit, one cell, and the letters beside it are not.
    EXPECT_EQ(swapped_exactly(pane, "Élan", 1, &rows), "");
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(hit_cells(pane), 3);
    // A string of several characters covers as many cells, counted in characters.
    pane.search("/", "élan");
    EXPECT_EQ(swapped_exactly(pane, "Élan", 4, &rows), "");
    EXPECT_EQ(hit_cells(pane), 4) << "neither Xlan nor ÉTÉ";
    pane.keys("Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

TEST_F(SearchInTmux, APaneTwoRowsHighGivesUpAtOnceAndRedrawsWhenResized)
{
    SearchPane pane(url("four.html"));
    ASSERT_TRUE(pane.shows("line 1 plain")) << pane.screen();
    pane.search("/", "needle");
    ASSERT_TRUE(pane.title_ends("(p3 of 4)")) << pane.screen();
    pane.tmux("resize-window -t t -x 80 -y 2");
    usleep(300000);
    pane.keys("n");
    pane.keys("n");
    // The program still answers: back at full height the page is drawn again.
    pane.tmux("resize-window -t t -x 80 -y 25");
    EXPECT_TRUE(pane.shows("plain words")) << pane.screen();
    EXPECT_TRUE(pane.shows("Four (p")) << pane.screen();
    pane.keys("q");
    ASSERT_TRUE(pane.shows("Do you really want to exit Norfa?")) << pane.screen();
    pane.keys("Enter");
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

}  // namespace
