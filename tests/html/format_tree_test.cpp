// format-tree end to end: worked-out layout trees on fixture metrics (every character
// half its height wide), the scroll bars at frame sizes around the page size, measured
// minimum and maximum widths, real-font wrapping of a paragraph page, and hostile pages (formatted and drawn).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

program_result format_tree(const std::vector<std::string> &args)
{
    return run_program("tests/format-tree", args, {"HOME=/nonexistent"});
}

std::vector<std::string> stub(std::vector<std::string> args)
{
    args.insert(args.begin(), {"-stub-metrics", "-html-user-font-size", "16", "-html-margin", "0"});
    return args;
}

std::string read_file(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string fixture(const std::string &name)
{
    return std::string(NORFA_FIXTURES) + "/gr_format/" + name;
}

// Each page at 172 x 100 pixels, 16-pixel text 8 pixels a character, no margin: the
// content is 160 pixels wide.
TEST(FormatTree, GoldenTrees)
{
    // B inside a link: an object per style change, one link, consecutive numbers. An
    // over-long word on a line of its own. A soft hyphen that breaks shows "-". Text in
    // the background's colour: inverse, else black or white by the background. Centring,
    // a leading BR ignored, subscripts and superscripts standing on one bottom, heading
    // sizes, preformatted blanks, a rule centred with its own colour, an anchor, and a
    // wrap at a trailing blank followed by BR adding no blank line; images as objects of
    // 32 x 32 while their data is not there, each with a link of its own, a blank between
    // them kept; form controls as links
    // of their kinds, a TEXTAREA as wide as the frame allows with a row number per line
    // and defaults decoded once; a bordered table as one object: 4-pixel gaps at the edges
    // (border 1 + spacing 2 + padding 1) and between the cells (spacing + 2 paddings); a
    // link over two lines with one box over both pieces, and an anchor at a line's start
    // at its top; a client-side map read from the page, one hyperlink per area of a known
    // shape (a percentage of the smaller side, a fraction skipped, digits past ten million
    // starting a new number), text after it starting a link of its own; images aligned
    // top and middle in a line that a tall image makes high, others on its bottom.
    for (const char *name : {"LinkWithBold", "OverlongWord", "SoftHyphen", "SameColourBlack", "SameColourWhite",
                             "SameColourInverse", "LeadingBreakAndCentre", "SubAndSup", "Headings",
                             "Preformatted", "Rule", "Anchor", "WrapAtTrailingBlank", "ImageLink",
                             "FormControls", "TableObject", "LinkOverTwoLines", "ImageMap", "ImageAlign"}) {
        SCOPED_TRACE(name);
        program_result r = format_tree(stub({"-width", "172", "-height", "100", fixture(std::string(name) + ".html")}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, read_file(fixture(std::string(name) + ".tree")));
    }
}

// -draw writes the frame as drawn: the page's background, the link's blue and the text's
// black inside a PPM of the frame's size.
TEST(FormatTree, DrawWritesTheFrameAsDrawn)
{
    std::string file = testing::TempDir() + "format_tree_draw.ppm";
    program_result r =
        format_tree(stub({"-width", "172", "-height", "100", "-draw", file, fixture("LinkOverTwoLines.html")}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string image = read_file(file);
    const std::string header = "P6\n172 100\n255\n";
    ASSERT_EQ(image.substr(0, header.size()), header);
    ASSERT_EQ(image.size(), header.size() + 172 * 100 * 3);
    auto pixel = [&](int x, int y) {
        size_t at = header.size() + (size_t(y) * 172 + size_t(x)) * 3;
        return (unsigned char)image[at] << 16 | (unsigned char)image[at + 1] << 8 | (unsigned char)image[at + 2];
    };
    int grey = 0, blue = 0, black = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 172; x++) {
            int p = pixel(x, y);
            grey += p == 0xc0c0c0;
            // The link's box is 120..152 on the first line, 0..64 on the second.
            bool in_link = (y < 16 && x >= 120 && x < 152) || (y >= 16 && y < 32 && x < 64);
            if (p == 0x0000ff) {
                blue++;
                EXPECT_TRUE(in_link) << x << "," << y;
            }
            black += p == 0x000000;
        }
    EXPECT_GT(grey, 172 * 100 / 2);
    EXPECT_GT(blue, 0);
    EXPECT_GT(black, 0);
    // Below the text everything is the background.
    for (int y = 48; y < 100; y++)
        for (int x = 0; x < 172; x++) ASSERT_EQ(pixel(x, y), 0xc0c0c0) << x << "," << y;
    remove(file.c_str());
}

// Map coordinates scale with the image scale in 64 bits: a value at the top of what is
// read, times 500, is in range and exact; percentages stay percentages.
TEST(FormatTree, MapCoordinatesAtALargeScale)
{
    temporary_directory dir;
    std::string path = dir.path + "/map.html";
    std::ofstream(path) << "<img src=\"http://h/m.png\" width=2 height=2 usemap=\"#m\"><map name=\"m\">"
                           "<area shape=circle coords=\"99999999,1000%,20%\" href=\"http://h/b\"></map>";
    program_result r = format_tree(stub({"-html-image-scale", "500", "-width", "172", "-height", "100", path}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    image 0 0 10 10 link=0 #0 \"http://h/m.png\"\n"
                         "      area shape=2 link=1 coords 499999995 5000 2\n"),
              std::string::npos)
        << r.out;
}

std::string last_line(const std::string &out)
{
    std::string text = out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// A page 320 pixels wide (40 characters) and 240 high (15 lines of 16).
TEST(FormatTree, ScrollBarsAroundThePageSize)
{
    temporary_directory dir;
    std::string path = dir.path + "/page.html";
    std::string page = std::string(40, 'w');
    for (int i = 0; i < 14; i++) page += "<br>x";
    std::ofstream(path) << page;
    struct bar_case {
        int scrolling, width, height;
        const char *bars;
    };
    const bar_case cases[] = {
        {2, 320, 240, "bars 0 0"},
        {2, 332, 240, "bars 0 0"},
        {2, 319, 240, "bars 1 1 horizontal=307 vertical=228"},
        {2, 320, 239, "bars 1 1 horizontal=308 vertical=227"},
        {2, 332, 239, "bars 0 1 vertical=239"},
        {2, 319, 252, "bars 1 0 horizontal=319"},
        {2, 319, 251, "bars 1 1 horizontal=307 vertical=239"},
        {2, 308, 228, "bars 1 1 horizontal=296 vertical=216"},
        {1, 320, 240, "bars 1 1 horizontal=308 vertical=228"},
        {1, 332, 252, "bars 1 1 horizontal=320 vertical=240"},
        {0, 308, 228, "bars 0 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.scrolling) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        program_result r = format_tree(stub({"-scrolling", std::to_string(c.scrolling), "-width",
                                             std::to_string(c.width), "-height", std::to_string(c.height), path}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(last_line(r.out), c.bars);
        int content = std::max(320, c.width - 12);
        EXPECT_NE(r.out.find("size " + std::to_string(content) + " 240\n"), std::string::npos) << r.out;
    }
}

// Text reaches the line breaker in pieces of at most 256 bytes; no UTF-8 character is cut
// between two pieces, where each half would measure nothing.
TEST(FormatTree, CharactersAreNotCutBetweenPieces)
{
    temporary_directory dir;
    std::string path = dir.path + "/utf8.html";
    std::string page = "<meta charset=utf-8>a";
    for (int i = 0; i < 300; i++) page += "\xc3\xa9";
    std::ofstream(path) << page;
    program_result r = format_tree(stub({"-measure", "-width", "0", path}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "width 2408 maximum 2408 height 16\n");
}

TEST(FormatTree, MeasuredMinimumAndMaximum)
{
    temporary_directory dir;
    struct measure_case {
        const char *page;
        int margin;
        const char *at_zero;   // at width 0: the minimum, the widest unwrapped line, the height
    };
    const measure_case cases[] = {
        {"<p>aa bbbb c</p>", 0, "width 32 maximum 72 height 48"},
        {"<p>aa bbbb c</p>", 1, "width 40 maximum 88 height 48"},
        {"<p>aa bbbb c</p>", 2, "width 48 maximum 104 height 48"},
        // A trailing blank does not count; line breaks end the unwrapped stretch.
        {"a<br>bbbbbb <br>cc", 0, "width 48 maximum 48 height 48"},
        {"<pre>ab  cd</pre>", 0, "width 48 maximum 48 height 16"},
        {"", 0, "width 0 maximum 0 height 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.page) + " margin " + std::to_string(c.margin));
        std::string path = dir.path + "/m.html";
        std::ofstream(path) << c.page;
        std::vector<std::string> args = {"-stub-metrics", "-html-user-font-size", "16", "-html-margin",
                                         std::to_string(c.margin), "-measure", "-width", "0", path};
        program_result r = format_tree(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.at_zero) + "\n");
    }
}

std::vector<std::string> split_words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The words a page of plain paragraphs shows: tags left out, three references decoded.
std::vector<std::string> shown_words(const std::string &source)
{
    std::string shown;
    for (size_t i = 0; i < source.size(); i++) {
        if (source[i] == '<') {
            i = source.find('>', i);
            shown += ' ';
        } else if (source.compare(i, 5, "&amp;") == 0) {
            shown += '&';
            i += 4;
        } else if (source.compare(i, 4, "&lt;") == 0) {
            shown += '<';
            i += 3;
        } else if (source.compare(i, 4, "&gt;") == 0) {
            shown += '>';
            i += 3;
        } else {
            shown += source[i];
        }
    }
    return split_words(shown);
}

// One printed object line: "kind x y width height ...".
struct tree_line {
    int depth;
    std::string kind;
    int x, y, width, height;
    std::string text;
};

std::vector<tree_line> parse_tree(const std::string &out)
{
    std::vector<tree_line> lines;
    std::istringstream in(out);
    for (std::string row; std::getline(in, row);) {
        size_t indent = row.find_first_not_of(' ');
        tree_line t{int(indent / 2), "", 0, 0, 0, 0, ""};
        std::istringstream fields(row.substr(indent));
        fields >> t.kind >> t.x >> t.y >> t.width >> t.height;
        size_t quote = row.find('"');
        if (t.kind == "text" && quote != std::string::npos) t.text = row.substr(quote + 1, row.find("\" style=") - quote - 1);
        lines.push_back(t);
    }
    return lines;
}

// Real fonts at 320 pixels: the content is 308 wide and the margins 24 each side, so no
// text passes 284 unless its line holds a single word; the words keep the page's order.
TEST(FormatTree, RealFontsWrapInsideTheMargins)
{
    std::string path = std::string(NORFA_FIXTURES) + "/text_format/paragraphs.html";
    program_result r = format_tree({"-width", "320", "-height", "240", path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<tree_line> tree = parse_tree(r.out);
    std::vector<std::string> seen;
    std::string line_text;
    int line_end = 0;
    auto end_line = [&] {
        std::vector<std::string> words = split_words(line_text);
        if (words.size() > 1) {
            EXPECT_LE(line_end, 284) << line_text;
        }
        seen.insert(seen.end(), words.begin(), words.end());
        line_text.clear();
        line_end = 0;
    };
    for (const tree_line &t : tree) {
        if (t.kind == "line") end_line();
        if (t.kind != "text") continue;
        EXPECT_GE(t.x, 24) << t.text;
        line_text += t.text;
        if (t.width) line_end = std::max(line_end, t.x + t.width);
    }
    end_line();
    EXPECT_EQ(seen, shown_words(read_file(path)));
}

// Pages that push sizes and depths: each is formatted and freed cleanly.
TEST(FormatTree, HostilePagesEndCleanly)
{
    temporary_directory dir;
    std::string random_bytes(1 << 20, '\0');
    std::mt19937 generator(20);
    for (char &c : random_bytes) c = char(generator());
    std::string rules;
    for (int i = 0; i < 215000; i++) rules += "<hr size=10000>";
    std::string bolds;
    for (int i = 0; i < 5000; i++) bolds += "<b>bold ";
    std::string quotes;
    for (int i = 0; i < 100000; i++) quotes += "<blockquote>";
    std::string styles = "<pre>";
    for (int i = 0; i < 50000; i++) styles += "<b>b</b>i";
    const std::pair<const char *, std::string> pages[] = {
        {"word", "<p>" + std::string(2 << 20, 'x') + "</p>"},
        {"rules", rules},
        {"bolds", bolds},
        {"quotes", quotes + "deep"},
        {"random", random_bytes},
        {"styles", styles + "</pre>"},
    };
    for (const auto &[name, page] : pages) {
        SCOPED_TRACE(name);
        std::string path = dir.path + "/" + name + ".html";
        std::ofstream(path, std::ios::binary) << page;
        // Drawn too: the frame at the page's top.
        program_result r = format_tree({"-draw", dir.path + "/" + name + ".ppm", path});
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("\nbars "), std::string::npos);
    }
}

// Coordinates stay at most 2^30: the rule page's height stops there.
TEST(FormatTree, HugeHeightsStopAtTheLimit)
{
    temporary_directory dir;
    std::string path = dir.path + "/rules.html";
    std::string rules;
    for (int i = 0; i < 215000; i++) rules += "<hr size=10000>";
    std::ofstream(path) << rules;
    program_result r = format_tree({"-measure", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "width 320 maximum 320 height 1073741824\n");
}

}  // namespace
