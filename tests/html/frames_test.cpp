// Frameset layouts: the COLS and ROWS size lists, layouts made from FRAMESET and FRAME
// while a page is formatted, copies and freeing.
#include "html/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "html/charsets.h"
#include "html/document.h"
#include "net/cache.h"

namespace {

struct sizes_case {
    const char *list;
    int total;
    int unit;
    std::vector<int> want;
};

// Worked out by hand: fixed items, one cell per relative or zero item and one separator
// between neighbours are needed; room left goes to the relative items by weight, else
// every item is scaled and the rounding mended one cell at a time.
const sizes_case sizes_cases[] = {
    {"20%,*", 100, 10, {20, 79}},
    {"*,2*", 100, 10, {34, 65}},
    {"300,300", 80, 10, {40, 39}},
    {"100,100,100", 10, 16, {3, 3, 2}},
    {"0,0", 100, 10, {50, 49}},
    {"*", 100, 10, {100}},
    {"10%,10%", 100, 10, {50, 49}},
    {"20000", 80, 10, {80}},
    {" 20% ,\n\t* ", 100, 10, {20, 79}},
    {"\r\n300 , 300\f", 80, 10, {40, 39}},
    {"*,*,*", 2, 10, {0, 0, 0}},            // no cell to give
    {"1000,*,*", 20, 10, {16, 1, 1}},       // the empty items take from the largest
};

TEST(FramesetSizes, CasesWorkedOutByHand)
{
    for (const auto &c : sizes_cases) {
        SCOPED_TRACE(c.list);
        int *sizes = nullptr, count = 0;
        parse_frameset_sizes(c.list, c.total, c.unit, &sizes, &count);
        EXPECT_EQ(std::vector<int>(sizes, sizes + count), c.want);
        mem_free(sizes);
    }
}

TEST(FramesetSizes, LongListsStayQuick)
{
    std::string list;
    for (int i = 0; i < 200000; i++) list += i % 2 ? "1," : "*,";
    list += "10000%";
    int *sizes = nullptr, count = 0;
    parse_frameset_sizes(list.c_str(), 80, 10, &sizes, &count);
    EXPECT_EQ(count, 200001);
    mem_free(sizes);
}

const int latin1 = codepage_by_name("ISO-8859-1");

formatted_document *format_frames(std::string_view html, int frames = 1)
{
    format_options o{};
    o.width = 80;
    o.height = 25;
    o.frames = frames;
    o.output_codepage = latin1;
    o.assumed_codepage = latin1;
    o.text_color = {191, 191, 191, 0};
    o.link_color = {255, 255, 255, 0};
    cache_entry entry{};
    entry.url = const_cast<char *>("http://example.test/set.html");
    formatted_document *document = new_formatted_document(&o);
    format_html_document(&entry, html.data(), html.data() + html.size(), document, 0);
    return document;
}

TEST(FramesetLayout, FramesFillTheGridRowByRow)
{
    formatted_document *document = format_frames(
        "<frameset cols=\"20%,*\" rows=\"100,*\">"
        "<frame src=a.html name=left scrolling=NO marginwidth=3 marginheight=2>"
        "<frameset rows=\"*,2*\"><frame src=b.html><frame src=c.html name=\"\" scrolling=Yes></frameset>"
        "<frame src=d.html scrolling=auto><frame src=e.html><frame src=over.html>"
        "</frameset><frameset cols=\"50%,50%\"><frame src=second.html></frameset>");
    const frameset_layout *layout = document->frameset;
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->columns, 2);
    EXPECT_EQ(layout->rows, 2);
    const frame_slot *s = layout->slots;
    EXPECT_EQ(s[0].width, 16);   // 20% of 80, then scaled: 16 + 63 + 1 separator
    EXPECT_EQ(s[1].width, 63);
    EXPECT_EQ(s[0].height, 6);   // 100 pixels are 6 lines; * takes the rest of 25 but one
    EXPECT_EQ(s[2].height, 18);
    EXPECT_STREQ(s[0].name, "left");
    EXPECT_STREQ(s[0].url, "http://example.test/a.html");
    EXPECT_EQ(s[0].scrolling, 0);
    EXPECT_EQ(s[0].margin_width, 3);
    EXPECT_EQ(s[0].margin_height, 2);
    // The nested frameset takes the next slot and sizes against it.
    const frameset_layout *nested = s[1].sub_layout;
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(s[1].margin_width, -1);
    EXPECT_EQ(s[1].margin_height, -1);
    EXPECT_EQ(s[1].scrolling, 2);
    EXPECT_EQ(s[1].name, nullptr);
    EXPECT_EQ(nested->columns, 1);
    EXPECT_EQ(nested->slots[0].width, 63);
    EXPECT_EQ(nested->slots[0].height + nested->slots[1].height + 1, 6);
    EXPECT_STREQ(nested->slots[1].name, "http://example.test/c.html");   // an empty name is the URL
    EXPECT_EQ(nested->slots[1].scrolling, 1);
    EXPECT_STREQ(s[2].url, "http://example.test/d.html");
    EXPECT_EQ(s[2].scrolling, 2);
    EXPECT_STREQ(s[3].url, "http://example.test/e.html");
    // The full layout took nothing more, and the second top-level frameset is ignored.
    EXPECT_EQ(layout->fill_row, 2);

    frameset_layout *copy = clone_frameset_layout(layout);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->frame_count, 4);
    EXPECT_NE(copy->slots[1].sub_layout, nested);
    EXPECT_STREQ(copy->slots[1].sub_layout->slots[1].url, "http://example.test/c.html");
    EXPECT_NE(copy->slots[0].name, s[0].name);
    EXPECT_STREQ(copy->slots[0].name, "left");
    free_formatted_document(document);
    // The copy outlives the original.
    EXPECT_STREQ(copy->slots[3].url, "http://example.test/e.html");
    free_frameset_layout(copy);
}

TEST(FramesetLayout, OnlyWithFramesOnAndADocument)
{
    formatted_document *document = format_frames("<frameset cols=*><frame src=a.html name=a></frameset>");
    EXPECT_NE(document->frameset, nullptr);
    free_formatted_document(document);
    // With frames off the frame is a link line.
    document = format_frames("<frameset cols=*><frame src=a.html name=a></frameset>", 0);
    EXPECT_EQ(document->frameset, nullptr);
    ASSERT_EQ(document->link_count, 1);
    EXPECT_STREQ(document->links[0].url, "http://example.test/a.html");
    free_formatted_document(document);
}

// A page chooses how many slots it asks for and how deep it nests: the layout stays
// within the frame's cell count, and nothing recurses per level.
TEST(FramesetLayout, HugeAndDeepFramesetsStayWithinTheFrame)
{
    std::string items;
    for (int i = 0; i < 8000; i++) items += "*,";
    items += "*";
    formatted_document *document =
        format_frames("<frameset cols=\"" + items + "\" rows=\"" + items + "\"><frame src=a.html></frameset>");
    EXPECT_EQ(document->frameset, nullptr);
    free_formatted_document(document);

    std::string deep;
    for (int i = 0; i < 100000; i++) deep += "<frameset cols=\"*,*\">";
    deep += "<frame src=a.html>";
    document = format_frames(deep);
    ASSERT_NE(document->frameset, nullptr);
    int depth = 0;
    long long slots = 0;
    for (const frameset_layout *l = document->frameset; l; l = l->slots[0].sub_layout) {
        depth++;
        slots += l->frame_count;
    }
    EXPECT_LE(slots, 80 * 25);
    EXPECT_GT(depth, 100);
    frameset_layout *copy = clone_frameset_layout(document->frameset);
    free_formatted_document(document);
    free_frameset_layout(copy);
}

}  // namespace
