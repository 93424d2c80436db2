// The download window on a graphics terminal of the memory driver: the progress bar
// between the URL and the text, filled in the foreground colour for the part received,
// its area kept, and every pixel of the window written once per paint.
#include "browse/download.h"

#include <cstring>

#include "core/memory.h"
#include "net/sched.h"
#include "tests/support/graphics_toolkit.h"

namespace {

class GraphicsDownloadWindow : public GraphicsToolkit {
protected:
    void TearDown() override
    {
        GraphicsToolkit::TearDown();
        mem_free(d.url);
    }
    connection_progress progress{};
    download d{};
};

TEST_F(GraphicsDownloadWindow, BarShowsTheReceivedPart)
{
    d.url = dup_string("http://example.invalid/big.tar");
    d.fd = -1;
    progress.valid = 1;
    progress.size = 1000;
    progress.received = 250;
    progress.elapsed = 2000;
    d.status.state = CS_TRANSFERRING;
    d.status.progress = &progress;
    open_download_window(term, &d, nullptr);
    paint_all();
    dialog_data *dd = top_dialog();
    ASSERT_NE(d.window, nullptr);
    const rect &bar = d.bar_area;
    ASSERT_TRUE(rect_is_nonempty(bar));
    EXPECT_EQ(bar.y2 - bar.y1, menu_font_size);
    EXPECT_GE(bar.x1, dd->x + 45);
    EXPECT_LE(bar.x2, dd->x + dd->width - 45);
    int filled = (bar.x2 - bar.x1) * 250 / 1000;
    EXPECT_EQ(memory_pixel(bar.x1, bar.y1 + 2), 0x000000);
    EXPECT_EQ(memory_pixel(bar.x1 + filled - 1, bar.y1 + 2), 0x000000);
    EXPECT_EQ(memory_pixel(bar.x1 + filled, bar.y1 + 2), 0xE0E0E0);
    EXPECT_EQ(memory_pixel(bar.x2 - 1, bar.y2 - 1), 0xE0E0E0);
    for (int y = std::max(dd->y, 0); y < std::min(dd->y + dd->height, 240); y++)
        for (int x = dd->x; x < dd->x + dd->width; x++) ASSERT_EQ(writes_at(x, y), 1) << x << "," << y;
    // More arrives: the bar follows on the next paint.
    progress.received = 1000;
    paint_all();
    EXPECT_EQ(memory_pixel(d.bar_area.x2 - 1, d.bar_area.y1 + 2), 0x000000);
    remove_window(d.window);
    run_bottom_halves();
    EXPECT_EQ(d.window, nullptr);
}

}  // namespace
