// Tests of the list manager on a text terminal of two pipes: trees written as indented
// text before and after the keys and buttons.
#include "core/list_manager.h"

#include "tests/support/dialog_harness.h"

namespace {

// Trees as indented text, two blanks a level: "+name" a closed folder, "-name" an open
// one, a trailing "*" a mark, a leading ">" the current item (">" alone: the head).
void build_tree(const std::string &text)
{
    list_descriptor &ld = demo::text_list;
    while (ld.list->link.next != &ld.list->link)
        ld.delete_item(list_item<struct list_item>(ld.list->link.next));
    ld.current = ld.top = ld.list;
    ld.cursor_row = 0;
    struct list_item *parents[16] = {ld.list};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == ">") continue;
        size_t indent = line.find_first_not_of(' ');
        int depth = int(indent / 2);
        std::string name = line.substr(indent);
        bool current = name[0] == '>';
        if (current) name = name.substr(1);
        int flags = 0;
        if (name[0] == '+' || name[0] == '-') flags = LIST_FOLDER | (name[0] == '-' ? LIST_OPEN : 0);
        if (flags) name = name.substr(1);
        if (name.back() == '*') {
            flags |= LIST_SELECTED;
            name.pop_back();
        }
        struct list_item *item = ld.new_item(const_cast<char *>(name.c_str()));
        item->flags = flags;
        item->depth = depth;
        item->parent = parents[depth];
        parents[depth + 1] = item;
        list_add_last(ld.list->link, &item->link);
        if (current) ld.current = item;
    }
    ld.top = ld.list;
    ld.cursor_row = 0;
    for (struct list_item *i = ld.top; i != ld.current; i = list_next_visible(&ld, i)) ld.cursor_row++;
}

std::string tree_text()
{
    list_descriptor &ld = demo::text_list;
    std::string out = ld.current == ld.list ? ">\n" : "";
    for (list_link *l = ld.list->link.next; l != &ld.list->link; l = l->next) {
        auto *item = list_item<struct list_item>(l);
        out += std::string(size_t(2 * item->depth), ' ');
        if (item == ld.current) out += ">";
        if (item->flags & LIST_FOLDER) out += item->flags & LIST_OPEN ? "-" : "+";
        out += demo::as_text(item)->text;
        if (item->flags & LIST_SELECTED) out += "*";
        out += "\n";
        EXPECT_EQ(item->parent->depth, item->depth - 1) << out;
    }
    return out;
}

class ListManagerTest : public DialogTest {
protected:
    void TearDown() override
    {
        build_tree("");
        demo::text_list.current = nullptr;
        free_history(&demo::search_history);
        DialogTest::TearDown();
    }
    // Runs the words of actions: keys of the list, buttons by their letters, "enter".
    void run(PipeTerminal &t, const std::string &actions)
    {
        size_t at = 0;
        while (at < actions.size()) {
            size_t end = actions.find(' ', at);
            if (end == std::string::npos) end = actions.size();
            std::string word = actions.substr(at, end - at);
            at = end + 1;
            if (word == "down") t.key(KEY_DOWN);
            else if (word == "up") t.key(KEY_UP);
            else if (word == "enter") t.key(KEY_ENTER);
            else if (word == "esc") t.key(KEY_ESC);
            else if (word == "right") t.key(KEY_RIGHT);
            else if (word == "space") t.key(' ');
            else t.keys(word.c_str());
        }
    }
};

// Before, actions, after: Add and Folder ("a", "f" and Enter in the edit box), Move
// ("m"), Delete ("d" and Enter for Yes), Space, marks ("*").
TEST_F(ListManagerTest, TreeEditsAsTables)
{
    struct tree_case {
        const char *before;
        const char *actions;
        const char *after;
    };
    const tree_case cases[] = {
        // Add after a closed folder's whole subtree; into an open folder first.
        {">+F\n  a\nb\n", "a enter", "+F\n  a\n>new\nb\n"},
        {">-F\n  a\nb\n", "a enter", "-F\n  >new\n  a\nb\n"},
        {">\na\n", "a enter", ">new\na\n"},
        {"a\n>b\n", "f x enter", "a\nb\n>+x\n"},
        {">a\n", "a esc", ">a\n"},                       // a cancelled edit adds nothing
        // Two marked blocks move in their order behind the current item.
        {"a*\nb\nc*\n>d\ne\n", "m", "b\n>d\na\nc\ne\n"},
        {"-F*\n  x\n>-G\n  y\n", "m", ">-G\n  -F\n    x\n  y\n"},
        // A folder marked while the cursor is inside it is unmarked and stays.
        {"-F*\n  >a\nb*\n", "m", "-F\n  >a\n  b\n"},
        // Delete: the next item takes the cursor, or the previous one at the end.
        {"a\n>b\nc\n", "d enter", "a\n>c\n"},
        {"a\n>b\n", "d enter", ">a\n"},
        {">a\n", "d enter", ">\n"},
        {">+F\n  a\n  b\nc\n", "d enter", ">+F\n  a\n  b\nc\n"},   // "No" comes first
        {">+F\n  a\n  b\nc\n", "d right enter", ">c\n"},
        {">+F\n  a\nc\n", "d esc", ">+F\n  a\nc\n"},
        // Space opens and closes folders; closing clears the marks inside.
        {">-F\n  a*\n  b\n", "space", ">+F\n  a\n  b\n"},
        {">+F\n  a\nb\n", "space down down", "-F\n  a\n>b\n"},
        {">+F\n  a\nb\n", "down", "+F\n  a\n>b\n"},
        {"a\n>b\n", "up * *", "a*\n>b*\n"},
        {"a*\n>b*\n", "u", "a\n>b\n"},
    };
    for (const tree_case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + "| " + c.actions);
        PipeTerminal t(80, 25);
        build_tree(c.before);
        ASSERT_EQ(open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr), 0);
        run(t, c.actions);
        EXPECT_EQ(tree_text(), c.after);
        while (t.windows() > 2) t.key(KEY_ESC);
        t.key(KEY_ESC);
        EXPECT_EQ(t.windows(), 1);
    }
}

TEST_F(ListManagerTest, DeleteQuestionsAndTheMoveBox)
{
    struct question_case {
        const char *tree;
        const char *title;
        const char *text;
        const char *buttons;
    };
    const question_case cases[] = {
        {">a\n", "Delete item", "Are you sure to delete item \"a\"?", "[ Yes ]  [ No ]"},
        {">+F\n", "Delete folder", "Are you sure to delete folder \"F\"?", "[ Yes ]  [ No ]"},
        {">+F\n  a\n", "Delete folder", "Folder \"F\" is not empty. Do you really want to delete it?",
         "[ No ]  [ Yes ]"},
    };
    for (const question_case &c : cases) {
        SCOPED_TRACE(c.tree);
        PipeTerminal t(100, 25);
        build_tree(c.tree);
        open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
        t.keys("d");
        ASSERT_EQ(t.windows(), 3);
        EXPECT_EQ(std::string(ui_text(t.top_dialog()->dlg->title, t.term)), c.title);
        EXPECT_NE(t.screen().find(c.text), std::string::npos) << t.screen();
        EXPECT_NE(t.screen().find(c.buttons), std::string::npos) << t.screen();
        t.key(KEY_ESC);   // No
        EXPECT_EQ(tree_text(), c.tree);
        t.key(KEY_ESC);
    }
    PipeTerminal t(80, 25);
    build_tree(">a\nb\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    t.keys("m");
    EXPECT_NE(t.screen().find("No items selected. Nothing to move."), std::string::npos) << t.screen();
    t.key(KEY_ENTER);
    t.key(KEY_ESC);
}

TEST_F(ListManagerTest, OneWindowPerListAndTheCursorIsKept)
{
    PipeTerminal t(80, 25);
    build_tree("a\nb\nc\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    dialog_data *dd = t.top_dialog();
    // The rows: the head, then the items with their elements; the current row in 7.
    int x = dd->x + 6, y = dd->y + 2;
    EXPECT_EQ(t.row(y).substr(x, 5), "Items");
    EXPECT_EQ(t.attribute(x, y), 7);
    EXPECT_EQ(t.row(y + 1).substr(x, 6), " +-- a");
    EXPECT_EQ(t.attribute(x, y + 1), DIALOG_ATTR);
    EXPECT_NE(t.screen().find("[ Goto ]  [ Folder ]  [ Add ]"), std::string::npos) << t.screen();
    t.key(KEY_DOWN);
    t.key(KEY_DOWN);
    EXPECT_EQ(open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr), 1);
    EXPECT_EQ(std::string(ui_text(t.top_dialog()->dlg->title, t.term)), "Info");
    t.key(KEY_ENTER);
    t.key(KEY_ESC);   // Close
    EXPECT_EQ(t.windows(), 1);
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("b"));
    t.keys("g");      // Goto on a plain item runs and closes the window
    EXPECT_EQ(demo::last_action, "goto b");
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(ListManagerTest, BrailleRowsStartAtColumnZeroAllInOneColour)
{
    PipeTerminal t(80, 25, 0, 1);
    build_tree("a\nb\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    dialog_data *dd = t.top_dialog();
    EXPECT_EQ(dd->x + 6, 0);
    EXPECT_EQ(t.row(1).substr(0, 5), "Items");
    EXPECT_EQ(t.row(2).substr(0, 6), " +-- a");
    EXPECT_EQ(t.attribute(0, 1), 7);
    EXPECT_EQ(t.attribute(0, 2), 7) << "a row that is not current reads the same";
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(ListManagerTest, SearchOpensClosedFolders)
{
    PipeTerminal t(80, 25);
    build_tree(">a\n+F\n  +G\n    target\nb\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    t.keys("n");
    EXPECT_NE(t.screen().find("No previous search"), std::string::npos) << t.screen();
    t.key(KEY_ENTER);
    t.keys("/targ");
    t.key(KEY_ENTER);
    EXPECT_EQ(tree_text(), "a\n-F\n  -G\n    >target\nb\n");
    t.keys("/zzz");
    t.key(KEY_ENTER);
    EXPECT_NE(t.screen().find("Search string not found"), std::string::npos) << t.screen();
    t.key(KEY_ENTER);
    t.keys("/A");     // found from the current item on, wrapping
    t.key(KEY_ENTER);
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("a"));
    t.keys("n");
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("target"));
    t.keys("N");
    EXPECT_EQ(demo::as_text(demo::text_list.current)->text, std::string("a"));
    t.key(KEY_ESC);
    EXPECT_EQ(t.windows(), 1);
}

TEST_F(ListManagerTest, EditWorksOnACopy)
{
    PipeTerminal t(80, 25);
    build_tree(">a\n");
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    t.keys("e");
    t.keys("bc");
    t.key(KEY_ESC);   // cancelled: unchanged
    EXPECT_EQ(tree_text(), ">a\n");
    t.keys("e");
    t.keys("bc");
    t.key(KEY_ENTER);
    EXPECT_EQ(tree_text(), ">abc\n");
    EXPECT_EQ(demo::text_list.modified, 1);
    t.key(KEY_ESC);
}

}  // namespace

namespace {

TEST_F(ListManagerTest, PagesEndsAndTheMouse)
{
    PipeTerminal t(80, 25);
    std::string tree;
    for (int i = 1; i <= 12; i++) tree += "i" + std::to_string(i) + "\n";
    tree += "+F\n  inner\n";
    build_tree(tree);
    open_list_window(&demo::text_list, demo::text_list.list, t.term, nullptr);
    list_descriptor &ld = demo::text_list;
    t.key(KEY_UP);   // on the head nothing moves
    EXPECT_EQ(ld.current, ld.list);
    t.key(KEY_END);
    EXPECT_EQ(demo::as_text(ld.current)->text, std::string("F"));
    EXPECT_EQ(ld.cursor_row, 5);   // the last of six rows
    t.key(KEY_DOWN);                // the last item: nothing
    EXPECT_EQ(ld.cursor_row, 5);
    EXPECT_EQ(demo::as_text(ld.top)->text, std::string("i8"));
    t.key(KEY_PAGE_UP);
    EXPECT_EQ(demo::as_text(ld.top)->text, std::string("i2"));
    t.key(KEY_PAGE_UP);             // the head comes first
    EXPECT_EQ(ld.current, ld.list);
    EXPECT_EQ(ld.cursor_row, 0);
    t.key(KEY_PAGE_DOWN);
    EXPECT_EQ(demo::as_text(ld.top)->text, std::string("i6"));
    EXPECT_EQ(ld.cursor_row, 0);
    t.key(KEY_HOME);
    EXPECT_EQ(ld.top, ld.list);
    dialog_data *dd = t.top_dialog();
    int x = dd->x + 6, y = dd->y + 2;
    t.mouse(x + 8, y + 2, B_RIGHT);   // marks the row's item and makes it current
    EXPECT_EQ(tree_text().substr(0, 10), "i1\n>i2*\ni3");
    t.key(KEY_END);
    t.mouse(x + 1, y + 5, B_LEFT);    // on the folder's element: opens it
    EXPECT_EQ(ld.current->flags & LIST_OPEN, LIST_OPEN);
    t.mouse(x + 8, y + 5, B_LEFT);    // on its text: only the cursor
    EXPECT_EQ(ld.current->flags & LIST_OPEN, LIST_OPEN);
    // A middle-button drag moves a row for each event on a new row.
    t.mouse(x, y + 5, B_MIDDLE);
    t.mouse(x, y + 4, B_DRAG | B_MIDDLE);
    t.mouse(x, y + 4, B_DRAG | B_MIDDLE);
    t.mouse(x, y + 3, B_DRAG | B_MIDDLE);
    EXPECT_EQ(demo::as_text(ld.current)->text, std::string("i11"));
    t.key(KEY_ESC);
}
}  // namespace
