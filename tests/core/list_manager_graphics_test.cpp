// The list manager on a graphics terminal drawn by the memory driver: the window's
// layout with its scroll bar, the wheel, the bar drag and the rows that a move redraws,
// each screen compared with a full repaint.
#include "core/list_manager.h"

#include "browse/gr_view.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/graphics_toolkit.h"

namespace {

using demo::list_head;
using demo::text_list;

class GraphicsList : public GraphicsToolkit {
protected:
    void SetUp() override
    {
        GraphicsToolkit::SetUp();
        init_view_graphics();
        for (int i = 0; i < 40; i++) {
            char name[16];
            snprintf(name, sizeof name, "Bookmark %d", i);
            struct list_item *item = demo::new_text_item(name);
            item->parent = &list_head.header;
            list_add_last(list_head.header.link, &item->link);
        }
        text_list.current = text_list.top = nullptr;
        text_list.cursor_row = 0;
        text_list.height = 4;
        open_list_window(&text_list, &list_head.header, term, nullptr);
        paint_all();
        dd = top_dialog();
    }
    void TearDown() override
    {
        GraphicsToolkit::TearDown();
        while (list_head.header.link.next != &list_head.header.link)
            demo::delete_text_item(list_item<struct list_item>(list_head.header.link.next));
        text_list.current = text_list.top = nullptr;
        text_list.height = 6;
    }
    // The screen as drawn, and the same screen after a full repaint.
    void expect_same_as_full_repaint()
    {
        std::vector<unsigned char> shown = memory_screen.pixels;
        paint_all();
        EXPECT_TRUE(shown == memory_screen.pixels);
    }
    int index_of(struct list_item *item)
    {
        int index = 0;
        for (struct list_item *i = &list_head.header; i != item; index++)
            i = list_item<struct list_item>(i->link.next);
        return index;
    }
    dialog_data *dd = nullptr;
};

TEST_F(GraphicsList, LayoutPaintsEachPixelOnce)
{
    ASSERT_GE(dd->y, 0);
    ASSERT_LE(dd->y + dd->height, 240);
    // Tree elements draw their lines over their background; every other pixel is
    // written once.
    int list_x = dd->x + 45, list_y = dd->y + 28, element = 5 * (16 / 2);
    for (int y = dd->y; y < dd->y + dd->height; y++)
        for (int x = dd->x; x < dd->x + dd->width; x++) {
            bool in_element = x >= list_x && x < list_x + element && y >= list_y && y < list_y + 4 * 16;
            if (in_element) ASSERT_GE(writes_at(x, y), 1) << x << "," << y;
            else ASSERT_EQ(writes_at(x, y), 1) << x << "," << y;
        }
    EXPECT_EQ(dd->width, 320 - 90 + 90);   // 30 x 16 px do not fit: the terminal less the frame
    // The bar's frame stands 57 pixels before the right edge, from the list's first row.
    int bar_x = dd->x + dd->width - 57;
    EXPECT_EQ(memory_pixel(bar_x, list_y + 40), get_display_color(scroll_bar_frame_color));
    // The current row (the head) is reversed over the text area.
    EXPECT_EQ(memory_pixel(dd->x + dd->width - 70, list_y + 1), 0x000000);
    EXPECT_EQ(memory_pixel(dd->x + dd->width - 68, list_y + 1), 0xE0E0E0);
}

TEST_F(GraphicsList, EachWheelNotchMovesOneItem)
{
    int cx = dd->x + 60, cy = dd->y + 40;
    for (int notch = 1; notch <= 9; notch++) {
        SCOPED_TRACE(notch);
        reset_counts();
        mouse(cx, cy, B_DRAG | 9);
        EXPECT_EQ(index_of(text_list.current), notch);
        expect_same_as_full_repaint();
    }
    EXPECT_GT(index_of(text_list.top), 0);
    for (int notch = 8; notch >= 0; notch--) {
        SCOPED_TRACE(notch);
        mouse(cx, cy, B_DRAG | 8);
        EXPECT_EQ(index_of(text_list.current), notch);
        expect_same_as_full_repaint();
    }
    // Codes 10 and 11 are the wheel too, with any action bits.
    mouse(cx, cy, B_MOVE | 11);
    EXPECT_EQ(index_of(text_list.current), 1);
    mouse(cx, cy, 10);
    EXPECT_EQ(index_of(text_list.current), 0);
}

TEST_F(GraphicsList, DownAtTheLastRowScrollsAndRedrawsTheUncoveredRow)
{
    for (int i = 0; i < 3; i++) key(KEY_DOWN);
    reset_counts();
    key(KEY_DOWN);
    EXPECT_EQ(index_of(text_list.top), 1);
    bool scrolled = false;
    for (const std::string &call : memory_screen.calls) scrolled |= call == "scroll_vertical -16";
    EXPECT_TRUE(scrolled);
    expect_same_as_full_repaint();
}

TEST_F(GraphicsList, BarDragMovesTheTopOneItemPerEvent)
{
    int bar_x = dd->x + dd->width - 57 + 5, list_y = dd->y + 28;
    int bottom = list_y + 4 * 16 - 1;
    for (int event = 1; event <= 4; event++) {
        SCOPED_TRACE(event);
        mouse(bar_x, bottom, B_DRAG | B_LEFT);
        EXPECT_EQ(index_of(text_list.top), event);
        EXPECT_EQ(text_list.cursor_row, 3);
        expect_same_as_full_repaint();
    }
    mouse(bar_x, list_y, B_DRAG | B_LEFT);
    EXPECT_EQ(index_of(text_list.top), 3);
    EXPECT_EQ(text_list.current, text_list.top);
    expect_same_as_full_repaint();
}

}  // namespace
