// Tests of pull-down menus, the menu bar and the completion menu of text fields, on a
// text terminal of two pipes.
#include "core/menu.h"

#include "tests/support/dialog_harness.h"

namespace {

window *window_below_of(window *w) { return list_item<window>(w->link.next); }

std::vector<std::string> menu_log;
void log_entry(terminal *, void *data, void *) { menu_log.push_back(static_cast<const char *>(data)); }

class MenuTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        menu_log.clear();
    }
    menu_window_data *top_menu(PipeTerminal &t)
    {
        window *w = top_window(t.term);
        return w->handler == menu_window_handler ? static_cast<menu_window_data *>(w->data) : nullptr;
    }
};

// Menus of 40 entries on 12 rows: margins, ends, separators, pages.
TEST_F(MenuTest, LongMenusScrollWithMarginsAndStopAtTheEnds)
{
    PipeTerminal t(80, 12);
    static char names[40][8];
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
    for (int i = 1; i < 40; i++) {
        snprintf(names[i], sizeof names[i], "E%d", i);
        menu_add_item(&menu, names[i], "", "", log_entry, names[i], 0, -1);
    }
    open_menu(t.term, menu, nullptr);
    menu_window_data *m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->height, 12);
    EXPECT_EQ(m->rows, 10);
    EXPECT_EQ(m->selected, 1);   // the separator is skipped
    for (int i = 0; i < 8; i++) t.key(KEY_DOWN);
    EXPECT_EQ(m->selected, 9);
    EXPECT_EQ(m->top, 2);        // two entries stay below the selection
    t.key(KEY_END);
    EXPECT_EQ(m->selected, 39);
    EXPECT_EQ(m->top, 30);
    t.key(KEY_DOWN);
    EXPECT_EQ(m->selected, 39);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    t.key(KEY_UP);
    EXPECT_EQ(m->selected, 31);
    EXPECT_EQ(m->top, 29);       // and two above it
    t.key(KEY_HOME);
    EXPECT_EQ(m->selected, 1);
    EXPECT_EQ(m->top, 0);
    t.key(KEY_PAGE_DOWN);   // a page less three, then the move down
    EXPECT_EQ(m->selected, 11);
    t.key(KEY_PAGE_UP);
    EXPECT_EQ(m->selected, 1);
    // The separator row is a line joined to the frame.
    EXPECT_EQ(t.row(1).substr(0, 3), "+--");
    t.key(KEY_ENTER);
    EXPECT_EQ(menu_log, std::vector<std::string>{"E1"});
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(MenuTest, DrawingHotkeysRightTextsAndPlacement)
{
    PipeTerminal t(30, 10);
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "Open", "Ctrl-O", "O", log_entry, const_cast<char *>("open"), 0, -1);
    menu_add_item(&menu, "Reload", "Ctrl-R", "R", log_entry, const_cast<char *>("reload"), 0, -1);
    menu_add_item(&menu, "Xa", "", "X", log_entry, const_cast<char *>("xa"), 0, -1);
    menu_add_item(&menu, "Xb", "", "X", log_entry, const_cast<char *>("xb"), 0, -1);
    // The root announces a place near the right edge: the menu moves left to fit.
    window *root = root_window(t.term);
    set_window_position(root, 28, 2);
    open_menu(t.term, menu, nullptr);
    menu_window_data *m = top_menu(t);
    EXPECT_EQ(m->width, 6 + 6 + 2 + 4);
    EXPECT_EQ(m->x, 30 - 18);
    EXPECT_EQ(m->y, 2);
    EXPECT_EQ(t.row(2).substr(12, 18), "+----------------+");
    EXPECT_EQ(t.row(3).substr(12, 18), "| Open    Ctrl-O |");
    EXPECT_EQ(t.row(4).substr(12, 18), "| Reload  Ctrl-R |");
    EXPECT_EQ(t.attribute(14, 3), 7);          // the selected row
    EXPECT_EQ(t.attribute(14, 4), 7);          // an unselected row's hotkey letter
    EXPECT_EQ(t.attribute(15, 4), 0x38);
    EXPECT_EQ(t.term->cursor_x, 13);
    EXPECT_EQ(root->x, 28);
    EXPECT_EQ(top_window(t.term)->x, 30);     // a submenu would open right of the entry
    t.keys("x");                               // the later of the two entries wins
    EXPECT_EQ(menu_log, std::vector<std::string>{"xb"});
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(MenuTest, BrailleMenusTakeTheScreenAndLeadWithTheHotkey)
{
    // Each entry reads from column 1: its hotkey, its text, then its right text, the
    // letters marked; the cursor on the selected entry's hotkey.
    PipeTerminal t(30, 10, 0, 1);
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "Open", "Ctrl-O", "O", log_entry, const_cast<char *>("open"), 0, -1);
    menu_add_item(&menu, "Reload", "Ctrl-R", "R", log_entry, const_cast<char *>("reload"), 0, -1);
    set_window_position(root_window(t.term), 20, 5);
    open_menu(t.term, menu, nullptr);
    menu_window_data *m = top_menu(t);
    EXPECT_EQ(m->x, -1);
    EXPECT_EQ(m->y, -1);
    EXPECT_EQ(m->width, 32);
    EXPECT_EQ(m->rows, 10);
    EXPECT_EQ(t.row(0).substr(0, 15), " O Open  Ctrl-O");
    EXPECT_EQ(t.row(1).substr(0, 17), " R Reload  Ctrl-R");
    EXPECT_EQ(t.attribute(1, 0), 0x47);
    EXPECT_EQ(t.attribute(3, 0), 7);
    EXPECT_EQ(t.attribute(9, 0), 0x47);
    EXPECT_EQ(t.attribute(3, 1), 7) << "unselected entries are not dimmed";
    EXPECT_EQ(t.term->cursor_x, 1);
    EXPECT_EQ(t.term->cursor_y, 0);
    t.key(KEY_DOWN);
    EXPECT_EQ(t.term->cursor_y, 1);
    t.key(KEY_ESC);
    // The bar: every entry alike, its hotkey marked in its first cell.
    open_menu_bar(t.term, demo::bar_menu, nullptr, -1);
    EXPECT_EQ(t.row(0).substr(0, 16), "  F File  L Long");
    EXPECT_EQ(t.attribute(2, 0), 0x47);
    EXPECT_EQ(t.attribute(4, 0), 7);
    EXPECT_EQ(t.attribute(12, 0), 7);
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(MenuTest, UnselectableOnlyMenuSelectsNothing)
{
    PipeTerminal t(40, 10);
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, "No history", "", SEPARATOR_HOTKEY, log_entry, nullptr, 0, -1);
    open_menu(t.term, menu, nullptr);
    menu_window_data *m = top_menu(t);
    EXPECT_EQ(m->selected, -1);
    EXPECT_EQ(t.row(1).substr(0, 14), "| No history |");
    t.key(KEY_ENTER);
    t.key(KEY_DOWN);
    EXPECT_EQ(t.windows(), 2);
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

// The bar with pull-downs and a submenu: Left and Right between the bar's menus, Alt
// letters, Escape closing both, the mouse.
TEST_F(MenuTest, BarKeysAndSubmenus)
{
    PipeTerminal t(80, 25);
    open_menu_bar(t.term, demo::bar_menu, nullptr, -1);
    EXPECT_EQ(t.row(0).substr(0, 24), "    File    Long    Hist");
    EXPECT_EQ(t.attribute(2, 0), 7);
    EXPECT_EQ(t.attribute(10, 0), 0x38);
    t.key(KEY_LEFT);                 // wraps to the last entry
    t.key(KEY_RIGHT);
    t.key(KEY_DOWN);                 // opens File under its entry
    menu_window_data *m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 2);
    EXPECT_EQ(m->y, 1);
    t.key(KEY_RIGHT);                // to Long, whose menu opens at once
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 10);
    t.key('h', KBD_ALT);             // Alt letters reach the bar
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->selected, -1);
    EXPECT_EQ(m->x, 18);
    t.key(KEY_ENTER);                // "No history": nothing
    EXPECT_EQ(t.windows(), 3);
    t.key(KEY_ESC);                  // closes the bar too
    EXPECT_EQ(t.windows(), 1);

    open_menu_bar(t.term, demo::bar_menu, nullptr, 0);   // File, opened at once
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    t.keys("u");                     // the submenu opens right of its entry
    menu_window_data *sub = top_menu(t);
    ASSERT_NE(sub, m);
    EXPECT_EQ(sub->x, m->x + m->width);
    EXPECT_EQ(sub->y, 1 + 1 + 3);
    t.key(KEY_LEFT);                 // closes only the submenu
    EXPECT_EQ(top_menu(t), m);
    t.keys("u");
    t.key(KEY_DOWN);
    t.key(KEY_RIGHT);                // chooses Beta and closes every menu
    EXPECT_EQ(demo::last_action, "menu Beta");
    EXPECT_EQ(t.windows(), 1);

    open_menu_bar(t.term, demo::bar_menu, nullptr, -1);
    t.mouse(11, 0, B_LEFT);          // a press on a submenu entry of the bar opens it
    m = top_menu(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->x, 10);
    t.mouse(m->x + 3, m->y + 3, B_LEFT);
    EXPECT_EQ(m->selected, 2);
    t.mouse(m->x + 3, m->y + 3, B_RELEASE);
    EXPECT_EQ(demo::last_action, "menu Entry 2");
    EXPECT_EQ(t.windows(), 1);
    open_menu_bar(t.term, demo::bar_menu, nullptr, 0);
    t.mouse(60, 20, B_LEFT);         // a press elsewhere closes the menu and the bar
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(MenuTest, BuiltMenusFreeWhatTheirModeSays)
{
    for (int mode : {int(MENU_FREE_ARRAY), MENU_FREE_ARRAY | MENU_FREE_TEXT,
                     MENU_FREE_ARRAY | MENU_FREE_TEXT | MENU_FREE_RIGHT_TEXT}) {
        PipeTerminal t(40, 10);
        menu_item *menu = menu_new(mode);
        for (int i = 0; i < 3; i++)
            menu_add_item(&menu, mode & MENU_FREE_TEXT ? dup_string("text") : "text",
                          mode & MENU_FREE_RIGHT_TEXT ? dup_string("R") : "R", "T", log_entry,
                          const_cast<char *>("t"), 0, i);
        open_menu(t.term, menu, nullptr);
        t.key('t');   // the action runs after the menu, and its texts, are gone
        EXPECT_EQ(menu_log.size(), 1u);
        menu_log.clear();
    }
}

TEST(MenuDeath, PositionsOtherThanTheEndAreAnError)
{
    EXPECT_DEATH(
        {
            menu_item *menu = menu_new(MENU_FREE_ARRAY);
            menu_add_item(&menu, "a", "", "A", nullptr, nullptr, 0, 3);
        },
        "invalid menu position 3");
}

TEST_F(InputDialogTest, CtrlWWithSeveralMatchesOpensTheirMenu)
{
    PipeTerminal t(80, 25);
    history_add(&history, "350");
    open(t, "3");
    t.key('W', KBD_CTRL);
    window *w = top_window(t.term);
    ASSERT_EQ(w->handler, menu_window_handler);
    auto *m = static_cast<menu_window_data *>(w->data);
    ASSERT_EQ(m->count, 2);
    EXPECT_STREQ(m->items[0].text, "345");   // oldest first
    EXPECT_EQ(m->selected, 1);               // the newest selected
    dialog_item_state *field = &static_cast<dialog_data *>(window_below_of(w)->data)->states[0];
    EXPECT_EQ(m->x, field->x);
    EXPECT_EQ(m->y, field->y);
    t.key(KEY_UP);
    t.key(KEY_ENTER);
    EXPECT_EQ(text(t), "345");
    EXPECT_EQ(t.windows(), 2);
}

}  // namespace
