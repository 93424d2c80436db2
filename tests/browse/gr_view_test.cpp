// The graphics view on the memory driver: scroll-bar thumbs and the bars' pixels.
#include "browse/gr_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "tests/support/memory_driver.h"

namespace {

TEST(ScrollBarThumb, CasesOfTrackTotalVisibleAndPosition)
{
    struct thumb_case {
        int track, total, visible, position, start, end;
    };
    const thumb_case cases[] = {
        {100,        0,   0,       0,   0,   0},    // nothing to scroll
        {100,      500, 500,       0,   0, 100},    // all visible: the whole track
        {100,     1000, 250,       0,   0,  25},
        {100,     1000, 250,     750,  75, 100},    // at the end
        {100,     1000, 250,     375,  37,  62},
        {100,   100000, 200,       0,   0,  20},    // never shorter than 20 pixels
        {100,   100000, 200,   99800,  80, 100},
        {20,     10000, 100,    5000,   0,  20},    // the thumb fills a 20-pixel track
        {200, 20000000, 228, 15000000, 135, 155},   // 64-bit products: no wrap
        {200, 20000000, 228, 19999772, 180, 200},
        {100,      100, 300,       0,   0, 100},    // shorter than the frame: clamped
        {100,     1000, 250,    5000, 100, 100},    // a position past the end stays inside
    };
    for (const thumb_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + " " + std::to_string(c.total) + " " + std::to_string(c.visible) +
                     " " + std::to_string(c.position));
        int start = -1, end = -1;
        scroll_bar_thumb(c.track, c.total, c.visible, c.position, &start, &end);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

class ScrollBars : public ::testing::Test {
protected:
    graphics_device *dev = nullptr;
    void SetUp() override
    {
        start_memory_driver(196, 320, 240);
        init_dither(196);
        init_fonts();
        scroll_bar_frame_color = 0x000000;
        scroll_bar_area_color = 0xc0c0c0;
        scroll_bar_bar_color = 0x0000ff;
        init_view_graphics();
        dev = current_driver->create_device();
        current_driver->fill_area(dev, 0, 0, 320, 240, 0x123456);
    }
    void TearDown() override
    {
        current_driver->destroy_device(dev);
        shutdown_fonts();
        stop_memory_driver();
    }
};

// Across the bar: frame, area line, 8 pixels of band, area line, frame.
TEST_F(ScrollBars, VerticalBarHasFrameAreaAndThumbWhereTheThumbSays)
{
    draw_vscroll_bar(dev, 300, 10, 104, 1000, 250, 375);   // track 100: thumb 37..62
    int start, end;
    scroll_bar_thumb(100, 1000, 250, 375, &start, &end);
    for (int y = 10; y < 114; y++) {
        SCOPED_TRACE(y);
        bool edge = y == 10 || y == 113;
        EXPECT_EQ(memory_pixel(300, y), 0x000000);
        EXPECT_EQ(memory_pixel(311, y), 0x000000);
        if (edge) {
            for (int x = 300; x < 312; x++) EXPECT_EQ(memory_pixel(x, y), 0x000000);
            continue;
        }
        EXPECT_EQ(memory_pixel(301, y), 0xc0c0c0);
        EXPECT_EQ(memory_pixel(310, y), 0xc0c0c0);
        int band = y - 10 >= start + 2 && y - 10 < end + 2 ? 0x0000ff : 0xc0c0c0;
        for (int x = 302; x < 310; x++) EXPECT_EQ(memory_pixel(x, y), band);
    }
    // Nothing outside the bar.
    EXPECT_EQ(memory_pixel(299, 50), 0x123456);
    EXPECT_EQ(memory_pixel(312, 50), 0x123456);
    EXPECT_EQ(memory_pixel(305, 9), 0x123456);
    EXPECT_EQ(memory_pixel(305, 114), 0x123456);
}

TEST_F(ScrollBars, HorizontalBarIsTheTranspose)
{
    draw_hscroll_bar(dev, 0, 200, 104, 1000, 250, 375);
    draw_vscroll_bar(dev, 150, 0, 104, 1000, 250, 375);
    for (int a = 0; a < 104; a++)
        for (int c = 0; c < 12; c++) ASSERT_EQ(memory_pixel(a, 200 + c), memory_pixel(150 + c, a)) << a << " " << c;
}

TEST_F(ScrollBars, ThumbAtBothEnds)
{
    draw_vscroll_bar(dev, 0, 0, 104, 1000, 250, 0);
    EXPECT_EQ(memory_pixel(5, 1), 0xc0c0c0);
    EXPECT_EQ(memory_pixel(5, 2), 0x0000ff);
    EXPECT_EQ(memory_pixel(5, 26), 0x0000ff);
    EXPECT_EQ(memory_pixel(5, 27), 0xc0c0c0);
    draw_vscroll_bar(dev, 0, 0, 104, 1000, 250, 750);
    EXPECT_EQ(memory_pixel(5, 101), 0x0000ff);
    EXPECT_EQ(memory_pixel(5, 102), 0xc0c0c0);
    EXPECT_EQ(memory_pixel(5, 103), 0x000000);
}

}  // namespace
