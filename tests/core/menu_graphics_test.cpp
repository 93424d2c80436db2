// Menus and the menu bar on a graphics terminal drawn by the memory driver: the bar's
// line, pull-downs opened under their entries, the rows the mouse hits, the two entries
// a move redraws, and the split of each text at its hotkey letter.
#include "core/menu.h"

#include <gtest/gtest.h>

#include <string>

#include "core/language.h"
#include "tests/support/graphics_toolkit.h"

namespace {

// Opens menus with the keyboard, the mouse or direct calls and compares window data, pixel colours
// and per-pixel write counts with the layout expected for the current font size. Entries carry a
// string as their data, and choose copies it into this variable, which shows whether an action ran
// and which one. The fixture clears it before each test and finds the menu or bar data through the
// terminal's window list. Write counts show what a step redrew, so they are reset before the key
// that is measured.
std::string chosen;
// The data must be a real string if the entry can be chosen, as a std::string can't be assigned
// from a null pointer.
void choose(terminal *, void *data, void *) { chosen = static_cast<const char *>(data); }

menu_item *long_menu()
{
    // Static because the menu's mode frees only the array, and the entries keep pointing at these
    // texts. Eight bytes hold the longest, "Item 29", with its NUL.
    static char names[30][8];
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    for (int i = 0; i < 30; i++) {
        snprintf(names[i], sizeof names[i], "Item %d", i);
        menu_add_item(&menu, names[i], "", "I", choose, names[i], 0, -1);
    }
    return menu;
}

// The tests count on these positions: the separator is row 1 and "Close" is row 2. The row of null
// pointers ends the menu.
menu_item file_menu[] = {
    {"Open",  "Ctrl-O", "O", choose, const_cast<char *>("open"), 0, 0},
    {"",      "",       SEPARATOR_HOTKEY, nullptr, nullptr, 0, 0},
    {"Close", "",       "C", choose, const_cast<char *>("close"), 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
menu_item view_menu[] = {
    {"Reload", "", "R", choose, const_cast<char *>("reload"), 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};
void open_file(terminal *t, void *, void *) { open_menu(t, file_menu, nullptr); }
void open_view(terminal *t, void *, void *) { open_menu(t, view_menu, nullptr); }
menu_item bar_menu[] = {
    {"File", "", "F", open_file, nullptr, 1, 0},
    {"View", "", "V", open_view, nullptr, 1, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

class GraphicsMenu : public GraphicsToolkit {
protected:
    void SetUp() override
    {
        GraphicsToolkit::SetUp();
        chosen.clear();
    }
    menu_window_data *top_menu()
    {
        // The handler tells what kind of window this is, and it has to be checked before the
        // untyped data is cast.
        window *w = top_window(term);
        return w->handler == menu_window_handler ? static_cast<menu_window_data *>(w->data) : nullptr;
    }
    menu_bar_data *bar()
    {
        // The bar is not the top window while a pull-down is open, so the search goes down the
        // list. The list is circular, and coming back to its head in the terminal means the end.
        for (window *w = top_window(term); w; w = w->link.next == &term->windows ? nullptr
                                                    : list_item<window>(w->link.next))
            if (w->handler == menu_bar_window_handler) return static_cast<menu_bar_data *>(w->data);
        return nullptr;
    }
    int fg = 0x000000, bg = 0xE0E0E0, root = graphics_toolkit::ROOT_RGB;
};

TEST_F(GraphicsMenu, BarIsOneFontHighWithTheSelectedEntryReversed)
{
    for (int size : {16, 24}) {
        SCOPED_TRACE(size);
        // The styles depend on the font size, so the old ones are freed before it changes and
        // built again after.
        free_menu_styles();
        menu_font_size = size;
        init_menu_styles();
        open_menu_bar(term, bar_menu, nullptr, -1);
        paint_all();
        EXPECT_EQ(memory_pixel(0, size - 1), bg);
        EXPECT_EQ(memory_pixel(0, size), root);
        EXPECT_EQ(memory_pixel(8, 4), bg);        // the bar's margin
        EXPECT_EQ(memory_pixel(20, 4), fg);       // "File": 16 px of foreground first
        // The bar has a margin of 16 pixels, and an entry has 16 on each side of its text. If
        // "File" were 30 pixels wide, its entry would run from 16 to 78, where "View" begins.
        int view = 16 + text_width(menu_style_reversed, "File") + 32;
        EXPECT_EQ(memory_pixel(view + 4, 4), bg);
        EXPECT_EQ(memory_pixel(319, 4), bg);
        EXPECT_EQ(bar()->selected_area.x2, view);
        // One write per pixel means that no background is painted first and then drawn over.
        for (int y = 0; y < size; y++)
            for (int x = 0; x < 320; x++) ASSERT_EQ(writes_at(x, y), 1) << x << "," << y;
        // Closes the bar so that the next size starts without one.
        key(KEY_ESC);
        EXPECT_EQ(bar(), nullptr);
    }
}

TEST_F(GraphicsMenu, DownOpensTheMenuUnderItsEntryAndClicksMoveBetweenMenus)
{
    open_menu_bar(term, bar_menu, nullptr, -1);
    key(KEY_DOWN);
    menu_window_data *m = top_menu();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->items, file_menu);
    EXPECT_EQ(m->x, 16);
    EXPECT_EQ(m->y, menu_font_size);
    // Three rows, the separator being as high as the others, plus 16 pixels of frame above and
    // below.
    EXPECT_EQ(m->height, 3 * menu_font_size + 32);
    // Each pixel of the open menu and the bar once.
    paint_all();
    for (int y = m->y; y < m->y + m->height; y++)
        for (int x = m->x; x < m->x + m->width; x++) ASSERT_EQ(writes_at(x, y), 1) << x << "," << y;
    EXPECT_EQ(memory_pixel(m->x + 3, m->y + 20), fg);   // the frame line
    // A press on the entry that opened it changes nothing; one on "View" opens that.
    mouse(20, 4, B_LEFT);
    // The menu is looked up again after the press, because m would dangle if the press had closed
    // it.
    ASSERT_NE(top_menu(), nullptr);
    EXPECT_EQ(top_menu()->items, file_menu);
    int view = 16 + text_width(menu_style_reversed, "File") + 32;
    mouse(view + 4, 4, B_LEFT);
    ASSERT_NE(top_menu(), nullptr);
    EXPECT_EQ(top_menu()->items, view_menu);
    // A press below the menus closes them.
    mouse(300, 200, B_LEFT);
    EXPECT_EQ(top_menu(), nullptr);
}

TEST_F(GraphicsMenu, MouseRowsStartSixteenPixelsDown)
{
    open_menu(term, file_menu, nullptr);
    menu_window_data *m = top_menu();
    int F = menu_font_size;
    // Row i begins at 16 + i * F below the menu's top, so 15 is the last line of the frame. With a
    // font of 16, the separator covers 32 to 47 and "Close" starts at 48.
    mouse(m->x + 20, m->y + 15, B_LEFT | B_RELEASE);   // the frame
    EXPECT_EQ(chosen, "");
    mouse(m->x + 20, m->y + 16 + F + 2, B_LEFT | B_RELEASE);   // the separator
    EXPECT_EQ(chosen, "");
    // A press only selects the entry; its action waits for the release.
    mouse(m->x + 20, m->y + 16 + 2 * F, B_LEFT);
    EXPECT_EQ(m->selected, 2);
    EXPECT_EQ(m->selected_area.y1, m->y + 16 + 2 * F);
    mouse(m->x + 20, m->y + 16 + 2 * F, B_LEFT | B_RELEASE);
    EXPECT_EQ(chosen, "close");
}

TEST_F(GraphicsMenu, LongMenuHeightAndDownRedrawsTwoEntries)
{
    open_menu(term, long_menu(), nullptr);
    menu_window_data *m = top_menu();
    int F = menu_font_size;
    // The screen is 240 high, and the height is cut so that whole rows fit between the frames.
    // With a font of 24, 208 % 24 is 16, which gives a height of 224 and 8 rows.
    EXPECT_EQ(m->height, 240 - (240 - 32) % F);
    EXPECT_EQ(m->rows, (m->height - 32) / F);
    reset_counts();
    key(KEY_DOWN);
    EXPECT_EQ(m->selected, 1);
    // The band of the first two rows, the one losing the selection and the one gaining it. Nothing
    // outside it may be written.
    int first = m->y + 16, last = m->y + 16 + 2 * F;
    int inside = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            if (y < first || y >= last) ASSERT_EQ(writes_at(x, y), 0) << x << "," << y;
            else inside += writes_at(x, y);
        }
    EXPECT_GT(inside, 0);
    // Far enough down the menu scrolls, and the whole menu is drawn again.
    while (m->top == 0) {
        // Reset before each key, so that after the loop the counts belong only to the key that
        // scrolled.
        reset_counts();
        key(KEY_DOWN);
    }
    EXPECT_EQ(menu_prev_top, -1);
    // The corner belongs to the frame, which a move within the page leaves alone, so a write here
    // shows a full redraw.
    EXPECT_EQ(writes_at(m->x, m->y), 1);
}

TEST_F(GraphicsMenu, HotkeySplitComparesWholeCharacters)
{
    // The first and last letters share the lead byte C3, so comparing single bytes would split at
    // the wrong letter. A hotkey found in neither case leaves the whole text in the head, as with
    // "none".
    static menu_item menu[] = {
        {"\xC3\xA9t\xC3\x9A", "", "\xC3\x9A", choose, nullptr, 0, 0},   // "étÚ", hotkey "Ú"
        {"open", "", "O", choose, nullptr, 0, 0},
        {"none", "", "X", choose, nullptr, 0, 0},
        {"", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, 0},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    open_menu(term, menu, nullptr);
    menu_window_data *m = top_menu();
    // head, letter, tail
    const char *want[][3] = {
        {"\xC3\xA9t", "\xC3\x9A", ""},
        {"", "o", "pen"},
        {"none", "", ""},
        {"", "", ""},
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(m->label_head[i], want[i][0]);
        EXPECT_STREQ(m->label_hotkey[i], want[i][1]);
        EXPECT_STREQ(m->label_tail[i], want[i][2]);
    }
}

}  // namespace
