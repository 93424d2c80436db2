// Graphics formatter units: font sizes, the contrast fix and the border colour, the
// measuring cache, the style of text after a nested part, and freeing a part's objects.
#include "html/gr_format.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "browse/layout_objects.h"
#include "core/memory.h"
#include "graphics/dip.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/parser.h"
#include "tests/support/memory_driver.h"

// AddressSanitizer would turn SIGSEGV into its own report; the internal error must end
// the process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

class GrFormat : public ::testing::Test {
protected:
    format_options options{};
    html_stack_entry *root = nullptr;

    void SetUp() override
    {
        start_memory_driver();
        init_fonts();
        utf8_cp_index = codepage_by_name("UTF-8");
        options.width = 320;
        options.height = 240;
        options.colour_mode = 3;
        options.output_codepage = utf8_cp_index;
        options.text_color = {0, 0, 0, 0};
        options.background_color = {192, 192, 192, 0};
        options.link_color = {0, 0, 255, 0};
        options.font_size = 16;
        current_format_options = &options;
        root = push_document_root("http://h/", &options, 0);
    }
    void TearDown() override
    {
        root->protection = 0;
        kill_html_element(root);
        free_gr_measure_cache();
        table_depth = 0;
        current_format_options = &idle_format_options;
        shutdown_fonts();
        stop_memory_driver();
    }
    gr_format_part *measure(const std::string &page, int width)
    {
        return gr_format_html_part(page.data(), page.data() + page.size(), 0, 0, width, nullptr, 1, nullptr,
                                   nullptr, nullptr);
    }
};

TEST_F(GrFormat, FontSizePixels)
{
    // size -> pixels at 16 and at 18
    const int cases[][3] = {
        {-5, 14, 15}, {1, 14, 15}, {2, 15, 16}, {3, 16, 18}, {4, 19, 21},
        {5, 22, 24}, {6, 25, 28}, {7, 28, 31}, {99, 28, 31},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        options.font_size = 16;
        EXPECT_EQ(font_size_pixels(c[0]), c[1]);
        options.font_size = 18;
        EXPECT_EQ(font_size_pixels(c[0]), c[2]);
    }
}

TEST(GrContrast, ColourPairs)
{
    // foreground, background -> drawn foreground; luminance is 3R + 6G + B
    const int cases[][3] = {
        {0x000000, 0xC0C0C0, 0x000000},   // far apart: kept
        {0xC0C0C0, 0xC0C0C0, 0x3F3F3F},   // the same: the inverse is far enough
        {0xFFFFFE, 0xFFFFFF, 0x000000},   // the inverse of the background
        {0x0000FF, 0x000000, 0xFFFFFF},   // 255 apart: too alike, the inverse
        {0x000043, 0x000000, 0xFFFFFF},
        {0x0000FF, 0x00003F, 0xFFFFC0},   // 192 apart
        {0x004300, 0x000000, 0x004300},   // 402 apart: kept
        {0x000000, 0x004300, 0x000000},
        {0x808080, 0x808080, 0x000000},   // inverse too close, luminance 1280: black
        {0x7F7F7F, 0x7F7F7F, 0xFFFFFF},   // luminance 1270: white
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(gr_contrast_color(c[0], c[1]), c[2]);
    }
}

TEST(GrContrast, TableBorderColourText)
{
    struct border_case {
        int foreground, background;
        const char *text;
    };
    const border_case cases[] = {
        {0x000000, 0xFFFFFF, "#000000"},   // light background
        {0x000000, 0xC0C0C0, "#000000"},   // 192 * 9 = 1728
        {0x000000, 0x808080, "#e0e0e0"},   // 128 * 9 = 1152: not above
        {0xF0F8FF, 0x000000, "#ffffff"},   // a light text colour gives its largest part
        {0xE1E1E1, 0x000000, "#e1e1e1"},
        {0xE0FFFF, 0x000000, "#e0e0e0"},   // one part below 225
    };
    for (const auto &c : cases) {
        char *text = table_border_colour_text(c.foreground, c.background);
        EXPECT_STREQ(text, c.text);
        mem_free(text);
    }
}

// A nested table is measured several times: a hit gives what the measurement gave.
TEST_F(GrFormat, MeasuringCacheGivesTheSameSizes)
{
    std::string page = "<p>one two <b>three</b> <a href=\"x\">four</a></p><p>five</p>";
    table_depth = 2;
    for (int width : {0, 60, 1000}) {
        SCOPED_TRACE(width);
        gr_format_part *miss = measure(page, width);
        gr_format_part *hit = measure(page, width);
        EXPECT_EQ(hit->width, miss->width);
        EXPECT_EQ(hit->height, miss->height);
        EXPECT_EQ(hit->maximum, miss->maximum);
        EXPECT_EQ(hit->link_counter, miss->link_counter);
        EXPECT_EQ(miss->link_counter, 1);
        EXPECT_EQ(hit->root, nullptr);
        EXPECT_GT(miss->height, 0);
        mem_free(miss);
        mem_free(hit);
    }
    gr_format_part *narrow = measure(page, 0);
    gr_format_part *wide = measure(page, 1000);
    EXPECT_LT(narrow->width, wide->maximum);
    EXPECT_GT(narrow->height, wide->height);
    mem_free(narrow);
    mem_free(wide);
}

// A table stand-in: formats the content up to "</table>" as a nested part into the
// document, as the table layout does for a cell, and drops the cell's objects.
formatted_document *nested_document;
void format_cell(const char *, const char *html, const char *end, const char **after, void *)
{
    const char *close = strstr(html, "</table>");
    if (!close || close > end) close = end;
    table_depth++;
    gr_format_part *cell = gr_format_html_part(html, close, 0, 0, 100, nullptr, 1, nullptr, nullptr,
                                               nested_document);
    table_depth--;
    area_destroy(&cell->root->head);
    mem_free(cell);
    *after = close == end ? end : close + strlen("</table>");
}

const gr_text_object *find_text(const gr_area_object *area, const char *text)
{
    for (int i = 0; i < area->line_count; i++)
        for (int j = 0; j < area->lines[i]->child_count; j++) {
            auto *object = reinterpret_cast<const gr_text_object *>(area->lines[i]->children[j]);
            if (object->head.destroy == text_destroy && !strcmp(object->text, text)) return object;
        }
    return nullptr;
}

// A cell that ends in italics leaves the style key of the outer part alone: italic text
// after the table gets an italic style, not the roman one made before the table.
TEST_F(GrFormat, StyleAfterANestedPartIsTheOuterOne)
{
    formatted_document *document = new_formatted_document(&options);
    current_document = document;
    nested_document = document;
    table_layout_fn saved_layout = gr_layout_html_table;
    gr_layout_html_table = format_cell;
    options.tables = 1;
    std::string page = "a<table>x <i>cell</table><i>c</i>";
    gr_format_part *part = gr_format_html_part(page.data(), page.data() + page.size(), 0, 0, 300, nullptr, 1,
                                               nullptr, nullptr, document);
    gr_layout_html_table = saved_layout;
    const gr_text_object *before = find_text(part->root, "a");
    const gr_text_object *after = find_text(part->root, "c");
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(find_text(part->root, "cell"), nullptr);
    EXPECT_NE(after->style->font_list[0], before->style->font_list[0]);
    area_destroy(&part->root->head);
    mem_free(part);
    current_document = nullptr;
    free_formatted_document(document);
}

}  // namespace

namespace {

struct area_case {
    int shape;
    std::vector<int> coordinates;
    int x, y;
    int inside;
};

}  // namespace

// Rectangles include their top left edge only; circles their rim; polygons count by the
// even-odd rule; too few numbers never hit; huge numbers stay in range.
TEST(ImageMapArea, HitTest)
{
    const int big = 2147483647;
    const area_case cases[] = {
        {0, {}, 5, 5, 1},
        {1, {10, 10, 20, 20}, 10, 10, 1},
        {1, {10, 10, 20, 20}, 19, 19, 1},
        {1, {10, 10, 20, 20}, 20, 20, 0},
        {1, {10, 10, 20, 20}, 20, 15, 0},
        {1, {10, 10, 20}, 15, 15, 0},
        {2, {50, 50, 10}, 60, 50, 1},
        {2, {50, 50, 10}, 58, 58, 0},
        {2, {50, 50}, 50, 50, 0},
        {2, {big, big, big}, 0, 0, 0},
        {2, {big, big, big}, 1, big - 1, 1},
        {3, {0, 0, 100, 0, 50, 100}, 50, 50, 1},
        {3, {0, 0, 100, 0, 50, 100}, 10, 80, 0},
        {3, {0, 0, 100, 0, 50, 100}, 50, 100, 0},
        // A bow tie: the middle where the edges cross is outside, the wings inside.
        {3, {0, 0, 100, 100, 100, 0, 0, 100}, 10, 50, 1},
        {3, {0, 0, 100, 100, 100, 0, 0, 100}, 50, 20, 0},
        {3, {0, 0, 10}, 1, 0, 0},
        {3, {0, 0, big, 0, big, big, 0, big}, big - 1, big - 1, 1},
    };
    for (const area_case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shape << " at " << c.x << "," << c.y);
        std::vector<int> coordinates = c.coordinates;
        gr_image_map_entry area{c.shape, coordinates.data(), int(coordinates.size()), 0};
        EXPECT_EQ(is_in_area(&area, c.x, c.y), c.inside);
    }
}

TEST(ImageMapArea, UnknownShapeIsAnInternalError)
{
    gr_image_map_entry area{7, nullptr, 0, 0};
    EXPECT_EXIT(is_in_area(&area, 0, 0), testing::KilledBySignal(SIGSEGV), "is_in_area: bad shape: 7");
}
