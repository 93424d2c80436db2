// The graphics view on the memory driver: scroll-bar thumbs and the bars' pixels; a
// session window on a graphics terminal against a routed peer: scrolling by moving pixels
// and drawing only the strip that came into view, complete redraws, link focus and
// paging, clicks, the back area, text selection, search and queued object redraws.
#include "browse/gr_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "browse/layout_objects.h"
#include "browse/search.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/menu.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "html/forms.h"
#include "tests/support/graphics_session.h"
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

// Pages served by the peer.
std::string pre_lines(int count, const char *word = "line")
{
    std::string body = "<pre>";
    for (int i = 0; i < count; i++) body += std::string(word) + " " + std::to_string(i) + "\n";
    return body + "</pre>";
}

// A word of 200,000 letters, a PRE line of 10,000 style changes, and links inside both.
std::string hostile_page()
{
    std::string page = "<p><a href=\"w\">" + std::string(200000, 'w') + "</a></p><pre>";
    for (int i = 0; i < 10000; i++) page += i % 2 ? "<b>b</b>" : "<a href=\"p\">p</a>";
    return page + "</pre>" + pre_lines(50);
}

class GraphicsView : public graphics_session_test {
protected:
    std::string page_a = "<title>Page A</title><p><a href=\"/b.html\">to b</a></p>" + pre_lines(200);
    std::string page_b = "<title>Page B</title><p>here is b</p>";
    std::string narrow = "<p>short</p>";
    // Wider and taller than the frame, every row different.
    std::string wide = [] {
        std::string body = "<pre>";
        for (int i = 0; i < 100; i++) body += "row " + std::to_string(i) + std::string(size_t(i % 7 + 1), '#') +
                                              " the quick brown fox jumps over the lazy dog " + std::to_string(i * 7) + "\n";
        return body + "</pre>";
    }();
    // Links on the first, third and fifth screen.
    std::string spread = "<a href=\"/1\">one</a>" + pre_lines(14) + "<a href=\"/2\">two</a>" + pre_lines(60) +
                         "<a href=\"/3\">three</a>" + pre_lines(40);
    std::string needle = pre_lines(150) + "<p>a NEEDLE here</p>" + pre_lines(150);
    std::string words = "<p>alpha beta gamma</p>";
    std::string needles = "<p>NEEDLE one</p>" + pre_lines(100) + "<p>NEEDLE two</p>" + pre_lines(100) +
                          "<p>NEEDLE three</p>" + pre_lines(100);
    std::string hostile = hostile_page();
    std::string buttons = "<form action=\"/s\"><p><input name=q value=typed size=10>"
                          "<input type=reset value=Reset></p><p><input type=image name=go alt=\"Go there\" "
                          "src=\"go.gif\"></p></form>";
    std::string anchored = pre_lines(100) + "<p><a name=\"deep\">deep</a> here</p>" + pre_lines(100);
    std::string query = "<pre>line 0\nline 1\n</pre><form action=\"/s\"><p><input name=q size=30></p></form>";
    std::string form = "<form action=\"/s\"><p><input type=radio name=r value=1 checked> one "
                       "<input type=radio name=r value=2> two</p><p><input name=q size=10>"
                       "<input type=submit value=Go></p></form>";
    std::string reset_form = "<form action=\"/s\"><input name=\"q\" value=\"abc\">"
                             "<input type=\"reset\" value=\"Clear\"></form>";
    bool serve(int fd, const std::string &request) override
    {
        std::string path = path_of(request);
        const std::string *body = path == "/a.html" ? &page_a : path == "/b.html" ? &page_b
                                : path == "/narrow.html" ? &narrow : path == "/wide.html" ? &wide : path == "/spread.html" ? &spread
                                : path == "/needle.html" ? &needle : path == "/form.html" ? &form
                                : path == "/words.html" ? &words : path == "/query.html" ? &query
                                : path == "/hostile.html" ? &hostile : path == "/buttons.html" ? &buttons : path == "/needles.html" ? &needles : path == "/anchored.html" ? &anchored
                                : path == "/reset.html" ? &reset_form
                                : path.rfind("/s?", 0) == 0 ? &page_b : nullptr;
        if (!body) return reply(fd, "404 Not Found", "Content-Type: text/html\r\n", "gone");
        return reply(fd, "200 OK", "Content-Type: text/html\r\n", *body);
    }
    // The fill_area calls logged since the log was cleared, as rectangles.
    std::vector<rect> fills()
    {
        std::vector<rect> out;
        for (const std::string &call : memory_screen.calls) {
            rect r;
            unsigned color;
            if (sscanf(call.c_str(), "fill_area %d %d %d %d 0x%x", &r.x1, &r.y1, &r.x2, &r.y2, &color) == 5)
                out.push_back(r);
        }
        return out;
    }
    int count_calls(const std::string &text)
    {
        int n = 0;
        for (const std::string &call : memory_screen.calls) n += call == text;
        return n;
    }
    // Presses and releases the left button in the middle of the link's box.
    void click_link(int link)
    {
        const link_box &box = document()->links[link].box;
        int x = root()->x + (box.x1 + box.x2) / 2 - view()->left_column;
        int y = root()->y + (box.y1 + box.y2) / 2 - view()->top_row;
        mouse(x, y, B_LEFT);
        mouse(x, y, B_LEFT | B_RELEASE);
    }
    // The document area of the root: below the title bar, left of the vertical bar.
    rect content() { return {0, 320 - SCROLL_BAR_SIZE * document()->vertical_bar, 16, 224 - 12 * document()->horizontal_bar}; }
};

// A 32-pixel step and a 64-pixel wheel notch move the pixels once and paint only the
// strip that came into view; the screen is then what a complete repaint gives.
TEST_F(GraphicsView, StepsScrollAndDrawOnlyTheStrip)
{
    std::string a = url("a.html");
    struct {
        const char *name;
        int key;          // or 0 for a wheel notch
        int by;
    } moves[] = {{"space", ' ', 32}, {"wheel", 0, 64}, {"delete", KEY_DELETE, 32}};
    std::vector<step> steps = {{nullptr, [&] { return shows(a); }}};
    for (const auto &m : moves) {
        steps.push_back({[&, m] {
                             SCOPED_TRACE(m.name);
                             int top = view()->top_row;
                             memory_screen.calls.clear();
                             if (m.key) key(m.key);
                             else mouse(100, 100, 9);
                             EXPECT_EQ(view()->top_row, top + m.by);
                             EXPECT_EQ(count_calls("scroll_vertical " + std::to_string(-m.by)), 1);
                             rect area = content();
                             rect strip = {area.x1, area.x2, area.y2 - m.by, area.y2};
                             for (const rect &f : fills()) {
                                 if (!rects_intersect(f, area)) continue;
                                 EXPECT_TRUE(rects_intersect(f, strip))
                                     << f.x1 << " " << f.y1 << " " << f.x2 << " " << f.y2;
                             }
                             std::vector<int> after_step = pixels();
                             repaint_all();
                             EXPECT_TRUE(after_step == pixels());
                         },
                         nullptr});
    }
    run(a, steps);
}

// Dragging the document moves both ways at once: the pixels move across, then down, and
// what each move uncovered shows what a complete repaint gives.
TEST_F(GraphicsView, DiagonalMoveScrollsBothWaysAndMatchesARepaint)
{
    std::string w = url("wide.html");
    run(w, {{nullptr, [&] { return shows(w); }},
            {[&] {
                 ASSERT_TRUE(document()->vertical_bar);
                 ASSERT_TRUE(document()->horizontal_bar);
                 key(' ');
                 key(' ');
                 key('.');
                 repaint_all();
                 struct {
                     int dx, dy;
                 } drags[] = {{20, 24}, {-30, 16}, {24, -40}, {-10, -10}};
                 for (const auto &drag : drags) {
                     SCOPED_TRACE(std::to_string(drag.dx) + " " + std::to_string(drag.dy));
                     int left = view()->left_column, top = view()->top_row;
                     memory_screen.calls.clear();
                     mouse(150, 120, B_MIDDLE);
                     mouse(150 - drag.dx, 120 - drag.dy, B_MIDDLE | B_DRAG);
                     mouse(150 - drag.dx, 120 - drag.dy, B_MIDDLE | B_RELEASE);
                     ASSERT_EQ(view()->left_column, left + drag.dx);
                     ASSERT_EQ(view()->top_row, top + drag.dy);
                     EXPECT_EQ(count_calls("scroll_horizontal " + std::to_string(-drag.dx)), 1);
                     EXPECT_EQ(count_calls("scroll_vertical " + std::to_string(-drag.dy)), 1);
                     std::vector<int> after_drag = pixels();
                     repaint_all();
                     EXPECT_TRUE(after_drag == pixels());
                 }
             },
             nullptr}});
}

// A driver that cannot scroll, and a move longer than the frame, draw the frame whole.
TEST_F(GraphicsView, NoScrollFlagAndLongMovesRedrawCompletely)
{
    std::string a = url("a.html");
    auto complete_redraw = [&](const char *name, auto act) {
        SCOPED_TRACE(name);
        memory_screen.calls.clear();
        act();
        EXPECT_EQ(count_calls("scroll_vertical -32") + count_calls("scroll_vertical -64"), 0);
        bool whole = false;
        rect area = content();
        for (const rect &f : fills()) whole = whole || (f.x1 <= area.x1 && f.y1 <= area.y1 + 1 && f.y2 >= area.y2 - 1);
        bool painted_top = false, painted_bottom = false;
        for (const rect &f : fills()) {
            painted_top = painted_top || (f.y1 <= area.y1 + 2 && f.y2 > area.y1 && f.x1 < area.x2);
            painted_bottom = painted_bottom || (f.y2 >= area.y2 - 2 && f.y1 < area.y2 && f.x1 < area.x2);
        }
        EXPECT_TRUE(painted_top && painted_bottom);
    };
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 memory_driver.flags |= DRIVER_NO_SCROLL;
                 complete_redraw("space without scrolling", [&] { key(' '); });
                 memory_driver.flags &= ~DRIVER_NO_SCROLL;
                 complete_redraw("page down", [&] { key(KEY_PAGE_DOWN); });
                 complete_redraw("end", [&] { key(KEY_END); });
                 EXPECT_EQ(view()->top_row, document()->height + 12 * document()->horizontal_bar - root()->height);
                 complete_redraw("home", [&] { key(KEY_HOME); });
                 EXPECT_EQ(view()->top_row, 0);
             },
             nullptr}});
}

// A page narrower than the frame: the columns never move.
TEST_F(GraphicsView, NarrowPageKeepsLeftColumnZero)
{
    std::string n = url("narrow.html");
    run(n, {{nullptr, [&] { return shows(n); }},
            {[&] {
                 memory_screen.calls.clear();
                 for (int k : {'>', '.', ']'}) key(k);
                 mouse(100, 100, 13);
                 EXPECT_EQ(view()->left_column, 0);
                 EXPECT_EQ(count_calls("scroll_horizontal -64"), 0);
                 key('<');
                 EXPECT_EQ(view()->left_column, 0);
             },
             nullptr}});
}

// Down highlights the first link shown; on the last one shown it pages once and takes
// the first link of the new page; with no link on the next page the view pages once
// and no link is current.
TEST_F(GraphicsView, DownFocusesLinksAndPagesOnce)
{
    std::string s = url("spread.html");
    run(s, {{nullptr, [&] { return shows(s); }},
            {[&] {
                 key(KEY_DOWN);
                 EXPECT_EQ(view()->current_link, 0);
                 EXPECT_EQ(view()->link_highlighted, 1);
                 EXPECT_EQ(view()->top_row, 0);
                 int page = document()->options.height - 12 * document()->horizontal_bar;
                 key(KEY_DOWN);
                 // "two" is beyond the first screen: one page on, and it is current.
                 EXPECT_EQ(view()->top_row, page);
                 EXPECT_EQ(view()->current_link, 1);
                 key(KEY_DOWN);
                 EXPECT_EQ(view()->top_row, 2 * page);
                 EXPECT_EQ(view()->current_link, -1);
                 key(KEY_UP);
                 EXPECT_EQ(view()->top_row, page);
                 EXPECT_EQ(view()->current_link, 1);
             },
             nullptr}});
}

// A click on a link loads it; a click on " <- " goes back without asking the peer again.
TEST_F(GraphicsView, ClickFollowsLinkAndBackAreaGoesBack)
{
    std::string a = url("a.html"), b = url("b.html");
    int link_x = 0, link_y = 0;
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 const link_box &box = document()->links[0].box;
                 link_x = root()->x + (box.x1 + box.x2) / 2;
                 link_y = root()->y + (box.y1 + box.y2) / 2;
                 mouse(link_x, link_y, B_LEFT);
                 mouse(link_x, link_y, B_LEFT | B_RELEASE);
             },
             [&] { return shows(b); }},
            {[&] {
                 EXPECT_STREQ(document()->title, "Page B");
                 EXPECT_GT(session()->back_area_width, 0);
                 mouse(2, 2, B_LEFT);
             },
             [&] { return shows(a); }},
            {[&] {
                 EXPECT_EQ(requests_for("/a.html").size(), 1u);
                 EXPECT_EQ(requests_for("/b.html").size(), 1u);
                 // Home drops the clicked link; Down highlights the first one shown and
                 // Enter follows it.
                 key(KEY_HOME);
                 EXPECT_EQ(view()->current_link, -1);
                 key(KEY_DOWN);
                 EXPECT_EQ(view()->current_link, 0);
                 EXPECT_EQ(view()->link_highlighted, 1);
                 key(KEY_ENTER);
             },
             [&] { return shows(b); }}});
}

// Dragging over two lines selects their text; the clipboard gets it with a blank where
// the lines meet.
TEST_F(GraphicsView, DragSelectsTextAcrossLines)
{
    std::string a = url("a.html");
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 free_clipboard();
                 // The PRE lines "line 0" and "line 1" below the link.
                 gr_text_object *first = nullptr, *second = nullptr;
                 const char *text = document_collected_text(document());
                 ASSERT_NE(strstr(text, "line 0 line 1"), nullptr);
                 for (int y = 0; y < 400 && !second; y++) {
                     gr_text_object *t = find_text_object_near(document(), 20, y);
                     if (t && !strncmp(t->text, "line 0", 6)) first = t;
                     if (t && first && t != first && !strncmp(t->text, "line 1", 6)) second = t;
                 }
                 ASSERT_TRUE(first && second);
                 int x1, y1, x2, y2;
                 object_position(&first->head, &x1, &y1);
                 object_position(&second->head, &x2, &y2);
                 int sx = root()->x + x1 + 1, sy = root()->y + y1 + first->head.height / 2;
                 int ex = root()->x + x2 + second->head.width - 1, ey = root()->y + y2 + second->head.height / 2;
                 mouse(sx, sy, B_LEFT);
                 mouse((sx + ex) / 2, (sy + ey) / 2, B_LEFT | B_DRAG);
                 mouse(ex, ey, B_LEFT | B_RELEASE);
                 char *copied = get_clipboard_text();
                 ASSERT_NE(copied, nullptr);
                 EXPECT_STREQ(copied, "line 0 line 1");
                 mem_free(copied);
                 // No link was followed by the release.
                 EXPECT_EQ(session()->loading, nullptr);
             },
             nullptr}});
}

// The search box's OK centres the object holding the hit and draws the hit inverse.
TEST_F(GraphicsView, SearchCentresAndInvertsTheHit)
{
    std::string n = url("needle.html");
    run(n, {{nullptr, [&] { return shows(n); }},
            {[&] {
                 char text[] = "needle";
                 search_dialog_ok(session(), text);
                 const int *positions, *lengths;
                 ASSERT_EQ(document_search_hits(document(), session()->search_word, &positions, &lengths), 1);
                 gr_text_object *holder = nullptr;
                 for (int y = 0; y < document()->height && !holder; y += 4) {
                     gr_text_object *t = find_text_object_near(document(), 30, y);
                     if (t && strstr(t->text, "NEEDLE")) holder = t;
                 }
                 ASSERT_NE(holder, nullptr);
                 int x, y;
                 object_position(&holder->head, &x, &y);
                 int visible = root()->height - 12 * document()->horizontal_bar;
                 EXPECT_EQ(view()->top_row, y + holder->head.height / 2 - visible / 2);
                 // Inside the hit the background is the text colour: black pixels dominate.
                 int offset = text_width(holder->style, "a ");
                 int width = text_width(holder->style, "NEEDLE");
                 int sx = root()->x + x + offset - view()->left_column, sy = root()->y + y - view()->top_row;
                 int dark = 0, total = 0;
                 for (int py = sy; py < sy + holder->head.height; py++)
                     for (int px = sx + 1; px < sx + width - 1; px++, total++) dark += memory_pixel(px, py) == 0;
                 EXPECT_GT(dark * 2, total);
                 // Outside it, grey prevails.
                 int light = 0;
                 for (int px = sx - 8; px < sx - 1; px++) light += memory_pixel(px, sy + 2) != 0;
                 EXPECT_EQ(light, 7);
             },
             nullptr}});
}

// A probe object that logs its redraws.
struct redraw_probe {
    gr_object head;
    int number;
};
std::vector<int> probe_draws;

void draw_probe(frame_view *, gr_object *object, int, int)
{
    probe_draws.push_back(reinterpret_cast<redraw_probe *>(object)->number);
}

// Queued redraws run when their 1 ms countdown ends; queuing again keeps the smaller one.
TEST_F(GraphicsView, QueuedObjectRedrawsCountDown)
{
    std::string n = url("narrow.html");
    redraw_probe probes[3] = {};
    for (int i = 0; i < 3; i++) {
        probes[i].head.draw = draw_probe;
        probes[i].head.width = probes[i].head.height = 10;
        probes[i].number = i;
    }
    probe_draws.clear();
    run(n, {{nullptr, [&] { return shows(n); }},
            {[&] {
                 queue_object_redraw(root(), &probes[0].head, 30);
                 queue_object_redraw(root(), &probes[1].head, 1);
                 queue_object_redraw(root(), &probes[2].head, 8);
                 queue_object_redraw(root(), &probes[2].head, 50);   // keeps 8
                 queue_object_redraw(root(), &probes[0].head, 4);    // lowered to 4
                 EXPECT_EQ(list_size(document()->redraws), 3);
             },
             [&] { return probe_draws.size() == 3; }},
            {[&] {
                 EXPECT_EQ(probe_draws, (std::vector<int>{1, 0, 2}));
                 EXPECT_TRUE(list_empty(document()->redraws));
                 EXPECT_EQ(root()->redraw_timer, -1);
             },
             nullptr}});
}

// An object that queues itself again while it is redrawn (a picture still loading) leaves
// one timer running for the frame, the one the frame knows of and cancels.

void draw_probe_queuing_again(frame_view *frame, gr_object *object, int x, int y)
{
    draw_probe(frame, object, x, y);
    if (probe_draws.size() == 1) queue_object_redraw(frame, object, 1000);
}

TEST_F(GraphicsView, AnObjectQueuedWhileRedrawnKeepsOneTimer)
{
    std::string n = url("narrow.html");
    redraw_probe probe = {};
    probe.head.draw = draw_probe_queuing_again;
    probe.head.width = probe.head.height = 10;
    probe_draws.clear();
    int timers = 0;
    run(n, {{nullptr, [&] { return shows(n); }},
            {[&] {
                 queue_object_redraw(root(), &probe.head, 1);
                 timers = event_loop_info(INFO_QUERY_TIMERS);
             },
             [&] { return probe_draws.size() == 1; }},
            {[&] {
                 EXPECT_EQ(list_size(document()->redraws), 1);
                 EXPECT_NE(root()->redraw_timer, -1);
                 EXPECT_EQ(event_loop_info(INFO_QUERY_TIMERS), timers);
             },
             nullptr}});
}

// Two objects that queue themselves again at countdown 1 on every redraw (pictures fed
// a piece at a time) are redrawn once a tick each: the timer returns to the event loop
// between the pieces instead of running them all in one tick.
int redraw_ticks;
std::vector<std::pair<int, int>> probe_ticks;   // probe number, tick

void draw_probe_again_and_again(frame_view *frame, gr_object *object, int x, int y)
{
    // The timer clears the frame's timer on entry; the first redraw of a tick sees it so.
    if (frame->redraw_timer == -1) redraw_ticks++;
    draw_probe(frame, object, x, y);
    probe_ticks.push_back({reinterpret_cast<redraw_probe *>(object)->number, redraw_ticks});
    if (probe_draws.size() < 40) queue_object_redraw(frame, object, 1);
}

TEST_F(GraphicsView, ObjectsQueuedAgainWhileRedrawnWaitForTheNextTick)
{
    std::string n = url("narrow.html");
    redraw_probe probes[2] = {};
    for (int i = 0; i < 2; i++) {
        probes[i].head.draw = draw_probe_again_and_again;
        probes[i].head.width = probes[i].head.height = 10;
        probes[i].number = i;
    }
    probe_draws.clear();
    probe_ticks.clear();
    redraw_ticks = 0;
    run(n, {{nullptr, [&] { return shows(n); }},
            {[&] {
                 queue_object_redraw(root(), &probes[0].head, 1);
                 queue_object_redraw(root(), &probes[1].head, 1);
             },
             [&] { return probe_draws.size() >= 40 && list_empty(document()->redraws); }},
            {[&] {
                 std::set<std::pair<int, int>> seen;
                 for (const auto &drawn : probe_ticks) EXPECT_TRUE(seen.insert(drawn).second)
                     << "probe " << drawn.first << " redrawn twice in tick " << drawn.second;
                 EXPECT_GE(redraw_ticks, 20);
             },
             nullptr}});
}

// A 24-pixel bar: its thumb fills the track, so dragging it moves nothing.
TEST_F(GraphicsView, ThumbDragOnAFullTrackDoesNothing)
{
    TearDown();
    start(320, 56);   // the root is 24 pixels high
    std::string a = url("a.html");
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 ASSERT_EQ(root()->height, 24);
                 ASSERT_TRUE(document()->vertical_bar);
                 int x = 320 - 6, y = root()->y + (document()->horizontal_bar ? 4 : 8);
                 mouse(x, y, B_LEFT);
                 mouse(x, y + 5, B_LEFT | B_DRAG);
                 mouse(x, y + 9, B_LEFT | B_DRAG);
                 mouse(x, y + 9, B_LEFT | B_RELEASE);
                 EXPECT_EQ(session()->mouse_capture, 0);
             },
             nullptr}});
}

// Thumb drags and document drags on a tall page move the view; a release ends them.
TEST_F(GraphicsView, DraggingTheThumbAndTheDocument)
{
    std::string a = url("a.html");
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 int length = root()->height - 12 * document()->horizontal_bar;
                 int start, end;
                 scroll_bar_thumb(length - 4, document()->height, length, 0, &start, &end);
                 int x = 320 - 6, y = root()->y + start + 4;
                 mouse(x, y, B_LEFT);
                 EXPECT_EQ(session()->mouse_capture, 1);
                 mouse(x, y + 50, B_LEFT | B_DRAG);
                 int moved = view()->top_row;
                 EXPECT_GT(moved, 0);
                 mouse(x, y + 50, B_LEFT | B_RELEASE);
                 EXPECT_EQ(session()->mouse_capture, 0);
                 // A press below the thumb: one visible length on.
                 scroll_bar_thumb(length - 4, document()->height, length, moved, &start, &end);
                 mouse(x, root()->y + end + 6, B_LEFT);
                 EXPECT_EQ(view()->top_row, moved + length);
                 // The middle button drags the document itself.
                 mouse(100, 150, B_MIDDLE);
                 EXPECT_EQ(session()->mouse_capture, 2);
                 mouse(100, 110, B_MIDDLE | B_DRAG);
                 EXPECT_EQ(view()->top_row, moved + length + 40);
                 mouse(100, 110, B_MIDDLE | B_RELEASE);
                 EXPECT_EQ(session()->mouse_capture, 0);
             },
             nullptr}});
}

// 'D' downloads what a link or submit button leads to; a reset button leads nowhere, and
// asking it for its URL must not clear what was typed.
TEST_F(GraphicsView, DownloadKeyOnAResetButtonKeepsTheForm)
{
    std::string r = url("reset.html");
    run(r, {{nullptr, [&] { return shows(r); }},
            {[&] {
                 ASSERT_EQ(document()->link_count, 2);
                 form_state *fs = find_form_state(root(), document()->links[0].form_control);
                 mem_free(fs->value);
                 fs->value = dup_string("typed");
                 view()->current_link = view()->wanted_link = 1;
                 view()->link_highlighted = 1;
                 key('D');
                 run_bottom_halves();
                 EXPECT_STREQ(find_form_state(root(), document()->links[0].form_control)->value, "typed");
                 EXPECT_EQ(top_window(term), session()->window) << "no download question";
             },
             nullptr}});
}

// A menu font as tall as the screen leaves the root no pixels: nothing breaks.
TEST_F(GraphicsView, RootOfNoHeightTakesKeysWheelAndClicks)
{
    menu_font_size = 120;
    TearDown();
    menu_font_size = 120;
    start(320, 240);
    std::string a = url("a.html");
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 EXPECT_EQ(root()->height, 0);
                 for (int k : {int(' '), int(KEY_END), int(KEY_HOME), int(KEY_DOWN), int(KEY_TAB), int(KEY_PAGE_DOWN), int('>'), int(KEY_UP)}) key(k);
                 for (int b : {8, 9, 12, 13}) mouse(100, 120, b);
                 mouse(100, 120, B_LEFT);
                 mouse(100, 120, B_LEFT | B_RELEASE);
                 mouse(310, 120, B_LEFT);
                 run_bottom_halves();
             },
             nullptr}});
}

void replace_value(form_state *fs, const char *text)
{
    if (fs->value) mem_free(fs->value);
    fs->value = dup_string(text);
    fs->state = int(strlen(text));
}

void replace_status(browser_session *ses, const char *text)
{
    if (ses->status_text) mem_free(ses->status_text);
    ses->status_text = dup_string(text);
}

// The link of that kind, its index in the document, or -1.
int link_of_kind(formatted_document *d, int kind, int nth = 0)
{
    for (int i = 0; i < d->link_count; i++)
        if (d->links[i].kind == kind && nth-- == 0) return i;
    return -1;
}

// A click on a radio button clears the other one of its group on the screen at once; a
// click on a text field gives it the keys.
TEST_F(GraphicsView, RadioClickRedrawsTheGroupAndFieldClickLocks)
{
    std::string f = url("form.html");
    run(f, {{nullptr, [&] { return shows(f); }},
            {[&] {
                 int second = link_of_kind(document(), LINK_KIND_CHECKBOX, 1);
                 ASSERT_GE(second, 0);
                 click_link(second);
                 form_field *one = document()->links[link_of_kind(document(), LINK_KIND_CHECKBOX, 0)].form_control;
                 EXPECT_EQ(find_form_state(root(), one)->state, 0);
                 EXPECT_EQ(find_form_state(root(), document()->links[second].form_control)->state, 1);
                 std::vector<int> after_click = pixels();
                 repaint_all();
                 EXPECT_TRUE(after_click == pixels());
                 int field = link_of_kind(document(), LINK_KIND_TEXT_FIELD);
                 ASSERT_GE(field, 0);
                 click_link(field);
                 EXPECT_EQ(session()->field_lock, 1);
                 EXPECT_EQ(document()->focused_object, document()->links[field].object);
                 EXPECT_EQ(view()->current_link, field);
                 // Another click elsewhere ends the lock.
                 mouse(200, 200, B_LEFT);
                 EXPECT_EQ(session()->field_lock, 0);
             },
             nullptr}});
}

// Selected characters and search hits show inverse; those that are both show normal.
TEST_F(GraphicsView, SelectionAndHitsMarkTheirCharacters)
{
    std::string w = url("words.html");
    run(w, {{nullptr, [&] { return shows(w); }},
            {[&] {
                 char word[] = "beta";
                 search_dialog_ok(session(), word);
                 gr_text_object *text = find_text_object_near(document(), 10, 10);
                 ASSERT_NE(text, nullptr);
                 ASSERT_STREQ(text->text, "alpha beta gamma");
                 int x, y;
                 object_position(&text->head, &x, &y);
                 int sx = root()->x + x - view()->left_column + 1, sy = root()->y + y - view()->top_row + 4;
                 int ex = root()->x + x - view()->left_column + text_width(text->style, "alpha be") + 1;
                 mouse(sx, sy, B_LEFT);
                 mouse(ex, sy + 9, B_LEFT | B_DRAG);
                 mouse(ex, sy + 9, B_LEFT | B_RELEASE);
                 EXPECT_EQ(document_selection_start(document()), 0);
                 EXPECT_EQ(document_selection_length(document()), 8);
                 std::string marks(strlen(text->text), '\0');
                 ASSERT_TRUE(text_object_marks(root(), text, reinterpret_cast<unsigned char *>(marks.data()),
                                               int(marks.size())));
                 std::string shown;
                 for (char m : marks) shown += m ? '1' : '0';
                 EXPECT_EQ(shown, "1111110011000000");
             },
             nullptr}});
}

// A clicked field takes what is typed; Enter in a form without a submit button sends it.
TEST_F(GraphicsView, TypedFieldIsSubmitted)
{
    std::string q = url("query.html");
    run(q, {{nullptr, [&] { return shows(q); }},
            {[&] {
                 click_link(link_of_kind(document(), LINK_KIND_TEXT_FIELD));
                 ASSERT_EQ(session()->field_lock, 1);
                 for (int k : {'a', 'b', 'c'}) key(k);
                 key(KEY_ENTER);
             },
             [&] { return requests_for("/s?q=abc").size() == 1; }}});
}

// Text selected by dragging goes into a field with Ctrl-V, its lines joined by a blank.
TEST_F(GraphicsView, SelectionPastesIntoAField)
{
    std::string q = url("query.html");
    run(q, {{nullptr, [&] { return shows(q); }},
            {[&] {
                 gr_text_object *first = find_text_object_near(document(), 10, 0);
                 ASSERT_TRUE(first && !strncmp(first->text, "line 0", 6));
                 int x, y;
                 object_position(&first->head, &x, &y);
                 int sx = root()->x + x + 1, sy = root()->y + y + first->head.height / 2;
                 // To the end of "line 1", one line down.
                 int line = first->head.height, ex = sx + text_width(first->style, "line 1") - 2;
                 mouse(sx, sy, B_LEFT);
                 mouse(ex, sy + line, B_LEFT | B_DRAG);
                 mouse(ex, sy + line, B_LEFT | B_RELEASE);
                 click_link(link_of_kind(document(), LINK_KIND_TEXT_FIELD));
                 key('v', KBD_CTRL);
                 key(KEY_ENTER);
             },
             [&] { return requests_for("/s?q=line+0+line+1").size() == 1; }}});
}

// A resized window: the root takes the new size between the bars and the page is
// formatted for it.
TEST_F(GraphicsView, ResizeFormatsForTheNewSize)
{
    std::string a = url("a.html");
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 term->device->size = {0, 200, 0, 150};
                 graphics_resize_handler(term->device);
                 EXPECT_EQ(root()->x, 0);
                 EXPECT_EQ(root()->y, 16);
                 EXPECT_EQ(root()->width, 200);
                 EXPECT_EQ(root()->height, 150 - 32);
                 ASSERT_NE(document(), nullptr);
                 EXPECT_EQ(document()->options.width, 200);
                 EXPECT_EQ(document()->options.height, 150 - 32);
                 // The vertical bar now stands at the new right edge.
                 EXPECT_EQ(memory_pixel(200 - 12, 40), 0x000000);
             },
             nullptr}});
}

// The hit's object: the text object holding word, found by walking down the page.
gr_text_object *object_holding(formatted_document *d, const char *word)
{
    for (int y = 0; y < d->height; y += 4) {
        gr_text_object *t = find_text_object_near(d, 30, y);
        if (t && strstr(t->text, word)) return t;
    }
    return nullptr;
}

// Find next goes down from hit to hit and wraps to the topmost; find previous goes up.
TEST_F(GraphicsView, FindNextCyclesThroughTheHits)
{
    std::string n = url("needles.html");
    run(n, {{nullptr, [&] { return shows(n); }},
            {[&] {
                 int visible = root()->height - 12 * document()->horizontal_bar;
                 auto centred_on = [&](const char *word) {
                     gr_text_object *t = object_holding(document(), word);
                     if (!t) return -1;
                     int x, y;
                     object_position(&t->head, &x, &y);
                     long long top = y + t->head.height / 2 - visible / 2;
                     long long largest = document()->height + 12 * document()->horizontal_bar - root()->height;
                     return int(std::clamp(top, 0LL, largest));
                 };
                 char word[] = "needle";
                 search_dialog_ok(session(), word);
                 // The first hit is on the first screen: from the box the view stays.
                 EXPECT_EQ(view()->top_row, 0);
                 key('n');
                 EXPECT_EQ(view()->top_row, centred_on("two"));
                 key('n');
                 EXPECT_EQ(view()->top_row, centred_on("three"));
                 key('n');
                 EXPECT_EQ(view()->top_row, centred_on("one"));
                 key('N');
                 EXPECT_EQ(view()->top_row, centred_on("three"));
                 key('N');
                 EXPECT_EQ(view()->top_row, centred_on("two"));
                 // No window took the keys: every repeat found something.
                 EXPECT_EQ(top_window(term), root_window(term));
             },
             nullptr}});
}

// A URL's fragment scrolls to its anchor's pixel row.
TEST_F(GraphicsView, FragmentScrollsToTheAnchor)
{
    std::string a = url("anchored.html");
    run(a + "#deep", {{nullptr, [&] { return shows(a) || shows(a + "#deep"); }},
                      {[&] {
                           document_anchor *deep = nullptr;
                           for (document_anchor *anchor : list_elements<document_anchor>(document()->anchors))
                               if (!strcmp(anchor->name, "deep")) deep = anchor;
                           ASSERT_NE(deep, nullptr);
                           EXPECT_GT(deep->y, 1000);
                           EXPECT_EQ(view()->top_row, deep->y);
                       },
                       nullptr}});
}

// In graphics mode a click follows a link: the link menu has no entry for it.
TEST_F(GraphicsView, LinkMenuHasNoFollowEntry)
{
    std::string a = url("a.html");
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 view()->current_link = 0;
                 menu_item *menu = link_menu_items(session());
                 bool follow = false;
                 for (menu_item *m = menu; m->text; m++) follow = follow || m->text == TXT(T_FOLLOW_LINK);
                 menu_free(menu);
                 EXPECT_FALSE(follow);
             },
             nullptr}});
}

// The status line is drawn only when its text changed.
TEST_F(GraphicsView, StatusLineIsDrawnWhenItChanges)
{
    std::string a = url("a.html");
    auto status_fills = [&] {
        int n = 0;
        for (const rect &f : fills()) n += f.y1 >= 224;
        return n;
    };
    run(a, {{nullptr, [&] { return shows(a); }},
            {[&] {
                 memory_screen.calls.clear();
                 draw_title_and_status(session());
                 EXPECT_EQ(status_fills(), 0);
                 replace_status(session(), "Something new");
                 draw_graphics_status_line(session());
                 EXPECT_GT(status_fills(), 0);
                 memory_screen.calls.clear();
                 draw_graphics_status_line(session());
                 EXPECT_EQ(status_fills(), 0);
             },
             nullptr}});
}

// Clicks, drags, wheel and keys on hostile pages harm nothing.
TEST_F(GraphicsView, HostilePageTakesClicksAndScrolling)
{
    std::string h = url("hostile.html");
    run(h, {{nullptr, [&] { return shows(h); }},
            {[&] {
                 EXPECT_GT(document()->width, 100000);
                 for (int x : {5, 100, 200, 300})
                     for (int y : {20, 60, 120, 200}) {
                         mouse(x, y, B_LEFT);
                         mouse(x + 30, y + 20, B_LEFT | B_DRAG);
                         mouse(x + 30, y + 20, B_LEFT | B_RELEASE);
                         mouse(x, y, B_RIGHT);
                         mouse(x, y, B_RIGHT | B_RELEASE);
                     }
                 run_bottom_halves();
                 for (int b : {9, 13, 13, 9, 8, 12})
                     mouse(100, 100, b);
                 for (int k : {int(KEY_END), int('>'), int(KEY_DOWN), int(KEY_TAB), int(KEY_HOME), int(KEY_UP)}) key(k);
                 char word[] = "pbpb";
                 search_dialog_ok(session(), word);
                 key('n');
                 run_bottom_halves();
             },
             nullptr}});
}

// A click on an image button sends where it hit; a reset button's click shows the
// defaults at once.
TEST_F(GraphicsView, ImageButtonSendsTheClickAndResetRedraws)
{
    std::string b = url("buttons.html");
    std::string wanted;
    run(b, {{nullptr, [&] { return shows(b); }},
            {[&] {
                 int field = link_of_kind(document(), LINK_KIND_TEXT_FIELD);
                 ASSERT_GE(field, 0);
                 form_state *fs = find_form_state(root(), document()->links[field].form_control);
                 replace_value(fs, "changed");
                 repaint_all();
                 int reset = -1, image = -1;
                 for (int i = 0; i < document()->link_count; i++) {
                     form_field *f = document()->links[i].form_control;
                     if (f && f->type == CONTROL_RESET) reset = i;
                     if (f && f->type == CONTROL_IMAGE) image = i;
                 }
                 ASSERT_GE(reset, 0);
                 ASSERT_GE(image, 0);
                 click_link(reset);
                 EXPECT_STREQ(find_form_state(root(), document()->links[field].form_control)->value, "typed");
                 std::vector<int> after_reset = pixels();
                 repaint_all();
                 EXPECT_TRUE(after_reset == pixels());
                 // 5 and 3 pixels into the button.
                 const link_box &box = document()->links[image].box;
                 int x = root()->x + box.x1 + 5 - view()->left_column, y = root()->y + box.y1 + 3 - view()->top_row;
                 mouse(x, y, B_LEFT);
                 mouse(x, y, B_LEFT | B_RELEASE);
                 wanted = "/s?q=typed&go.x=5&go.y=3";
             },
             [&] { return requests_for(wanted).size() == 1; }}});
}

}  // namespace
