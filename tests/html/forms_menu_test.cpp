// Tests of a select's option menu in a menu window, on a text terminal of two pipes.
#include "tests/support/dialog_harness.h"

#include <utility>

#include "html/forms.h"
#include "tests/html/recording_formatter.h"

namespace {

// What option_of_link answers for whichever link it is given, so a test sets it before opening a
// menu.
int current_option;
int option_of_link(void *) { return current_option; }

// Option number and menu data of each choice, in order. SetUp empties it because it outlives a
// test.
std::vector<std::pair<std::intptr_t, void *>> chosen;
void record_choice(terminal *, void *data, void *menu_data) { chosen.push_back({std::intptr_t(data), menu_data}); }

class SelectMenuWindow : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        chosen.clear();
        get_selected_option_hook = option_of_link;
        set_select_option_hook = record_choice;
    }
    void TearDown() override
    {
        // The hooks are globals, so they are cleared to keep these functions out of later tests.
        get_selected_option_hook = nullptr;
        set_select_option_hook = nullptr;
        DialogTest::TearDown();
    }
    // Null when the top window is not a menu, so a test can assert on it before reading the
    // selection.
    menu_window_data *top_menu(PipeTerminal &t)
    {
        window *w = top_window(t.term);
        return w->handler == menu_window_handler ? static_cast<menu_window_data *>(w->data) : nullptr;
    }
};

TEST_F(SelectMenuWindow, OpensOnTheCurrentOptionInsideItsGroup)
{
    recording_formatter rec;
    record_parse("<select><option>a<optgroup label=g><option>b<option>c</optgroup><option>d</select>", {}, &rec);
    ASSERT_FALSE(list_empty(rec.fields));
    form_field *field = list_item<form_field>(rec.fields.next);
    PipeTerminal t(80, 25);
    int link = 0;
    // Options count in page order, through the group: a 0, b 1, c 2, d 3.
    current_option = 2;
    open_select_menu(t.term, field->menu, &link);
    menu_window_data *menu = top_menu(t);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->selected, 1);   // the group that holds "c"
    t.key(KEY_ENTER);
    menu_window_data *group = top_menu(t);
    ASSERT_NE(group, nullptr);
    EXPECT_NE(group, menu);
    EXPECT_EQ(group->selected, 1);
    EXPECT_EQ(t.windows(), 3);
    // Choosing "c" reports its number 2 with the link given at opening, and closes both menus.
    t.key(KEY_ENTER);
    EXPECT_EQ(chosen, (std::vector<std::pair<std::intptr_t, void *>>{{2, &link}}));
    EXPECT_EQ(t.windows(), 1);
    // Closing the menus left the menu to the field, which frees it.
    current_option = 3;
    open_select_menu(t.term, field->menu, &link);
    // "d" is option 3 but entry 2, as the whole group takes one entry.
    EXPECT_EQ(top_menu(t)->selected, 2);
    t.key(KEY_ESC);
}

}  // namespace
