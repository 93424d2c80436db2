// Searching a text document page by page: find_next and find_previous over documents from
// the real formatter, in a frame of a given height on a text terminal on pipes, whose
// screen shows the boxes.
#include "browse/search.h"

#include <gtest/gtest.h>

#include <string>

#include "browse/session.h"
#include "browse/view.h"
#include "core/memory.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/formatted_page.h"

namespace {

// 100 rows "row N"; "needle" ends rows 60 and 90; row 24 ends in "edge" and row 25 starts
// with "crossing"; row 40 holds "a     b"; row 70 has "far" at column 102.
std::string hundred_rows()
{
    std::string html = "<pre>";
    for (int row = 0; row < 100; row++) {
        html += "row " + std::to_string(row);
        if (row == 60 || row == 90) html += " NeeDle";
        if (row == 24) html += " edge";
        if (row == 25) html = html.substr(0, html.size() - 6) + "crossing";
        if (row == 40) html += " a     b";
        if (row == 70) html += std::string(96, ' ') + "far";
        html += "\n";
    }
    return html + "</pre>";
}

class SearchTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        document = format_page_document(hundred_rows(), formatted_page_options(200));
        ses.terminal = pipe_term.term;
        frame.document = document;
        frame.view = new_view_state();
        frame.session = &ses;
        frame.width = 80;
        frame.height = 25;
        list_init(frame.subframes);
    }
    void TearDown() override
    {
        destroy_vs(frame.view);
        free_formatted_document(document);
        if (ses.search_word) mem_free(ses.search_word);
        if (ses.converted_search_word) mem_free(ses.converted_search_word);
        DialogTest::TearDown();
    }
    void search_for(const char *text, int direction)
    {
        if (ses.search_word) mem_free(ses.search_word);
        if (ses.converted_search_word) mem_free(ses.converted_search_word);
        ses.search_word = dup_string(text);
        ses.converted_search_word = dup_string(text);
        ses.search_direction = direction;
    }
    bool box_says(const char *text) { return pipe_term.screen().find(text) != std::string::npos; }

    PipeTerminal pipe_term{80, 25};
    formatted_document *document = nullptr;
    browser_session ses{};
    frame_view frame{};
};

TEST_F(SearchTest, FindNextMovesByPagesAndWraps)
{
    const struct {
        const char *query;
        int direction, top, height, from_dialog;
        int want_top, want_left;
        const char *message;   // a box, or NULL
    } cases[] = {
        {"NEEDLE", 1, 0, 25, 1, 50, 0, nullptr},
        {"NEEDLE", 1, 50, 25, 0, 75, 0, nullptr},
        {"NEEDLE", 1, 75, 25, 0, 50, 0, nullptr},    // past the end: wraps to the top
        {"NEEDLE", -1, 50, 25, 0, 75, 0, nullptr},   // before the top: the last page
        {"NEEDLE", -1, 75, 25, 0, 50, 0, nullptr},
        {"A B", 1, 0, 25, 1, 25, 0, nullptr},        // one blank matches the run
        {"EDGE CROSSING", 1, 0, 25, 1, 0, 0, nullptr},   // across the page's bottom edge
        {"FAR", 1, 0, 25, 1, 50, 25, nullptr},        // the columns move so the hit shows
        {"ZZZZ", 1, 10, 25, 1, 10, 0, "Search string not found"},
        {"ZZZZ", 1, 0, 0, 1, 0, 0, "Search string not found"},   // a frame of no rows ends too
        {"NEEDLE", 1, 0, 0, 1, 60, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.query) + " from " + std::to_string(c.top));
        search_for(c.query, c.direction);
        frame.view->top_row = c.top;
        frame.view->left_column = 0;
        frame.height = c.height;
        int windows = pipe_term.windows();
        find_next(&ses, &frame, c.from_dialog);
        EXPECT_EQ(frame.view->top_row, c.want_top);
        EXPECT_EQ(frame.view->left_column, c.want_left);
        if (c.message) {
            EXPECT_TRUE(box_says(c.message)) << pipe_term.screen();
            remove_window(top_window(pipe_term.term));
        }
        EXPECT_EQ(pipe_term.windows(), windows);
    }
}

TEST_F(SearchTest, RepeatWithoutSearchAndBackwardCalls)
{
    find_next(&ses, &frame, 0);
    EXPECT_TRUE(box_says("No previous search"));
    remove_window(top_window(pipe_term.term));

    // Committing a page frees the search string; the last one is searched again.
    search_for("NEEDLE", 1);
    mem_free(ses.search_word);
    ses.search_word = nullptr;
    find_previous(&ses, &frame, 1);
    EXPECT_EQ(frame.view->top_row, 75);
    EXPECT_EQ(ses.search_direction, 1);
    ASSERT_NE(ses.search_word, nullptr);

    int count;
    link_point *hits = visible_hits(&frame, &count);
    ASSERT_NE(hits, nullptr);
    ASSERT_EQ(count, 6);   // NEEDLE on row 90, one cell per character
    EXPECT_EQ(hits[0].y, 90);
    mem_free(hits);
}

}  // namespace

namespace {

TEST_F(SearchTest, BrailleCursorGoesFromHitToHit)
{
    // "row 6" begins row 6 and rows 60 to 69.
    pipe_term.term->spec->braille = 1;
    view_state *vs = frame.view;
    auto cursor_is = [&](int column, int row, int top) {
        EXPECT_EQ(vs->cursor_column, column);
        EXPECT_EQ(vs->cursor_row, row);
        EXPECT_EQ(vs->top_row, top);
    };
    search_for("ROW 6", 1);
    find_next(&ses, &frame, 1);
    cursor_is(0, 6, 0);
    // No later hit on this page: the next page with one, at its first hit.
    find_next(&ses, &frame, 0);
    cursor_is(0, 60, 50);
    find_next(&ses, &frame, 0);
    cursor_is(0, 61, 50);
    find_previous(&ses, &frame, 0);
    cursor_is(0, 60, 50);
    // Backward from the first hit of the page: the last hit of the page before.
    find_previous(&ses, &frame, 0);
    cursor_is(0, 6, 0);
    // One cell marks each occurrence.
    vs->top_row = 50;
    int count;
    link_point *hits = visible_hits(&frame, &count);
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(count, 10);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(hits[i].x, 0);
        EXPECT_EQ(hits[i].y, 60 + i);
    }
    mem_free(hits);
    EXPECT_EQ(select_hit_link(&frame, -2), 0);
    EXPECT_EQ(vs->cursor_row, 69);
    vs->top_row = 25;
    EXPECT_EQ(select_hit_link(&frame, 1), 1) << "no hit on the page";
}

}  // namespace
