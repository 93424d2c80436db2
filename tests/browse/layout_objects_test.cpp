// Layout objects on the memory driver: backgrounds in pieces, areas drawing only the
// lines the clip meets, lines painting each pixel of their box once, the current link
// drawn inverse, clicks routed to the child under the point and following links through
// the hooks, and the link-box walk, char_at_x and find_text_object_near.
#include "browse/layout_objects.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browse/session.h"
#include "browse/view.h"
#include "core/memory.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "html/document.h"
#include "html/forms.h"
#include "tests/support/memory_driver.h"

namespace {

// A half-open box: x2 and y2 lie one past the last painted pixel, as the counting loops of the
// tests take them.
struct fill_call {
    int x1, y1, x2, y2;
};

// Reads the fills back out of the driver's text log, in drawing order. A line counts when all five
// numbers parse; other calls are skipped. The colour is parsed but dropped, so a test that wants
// one colour has to draw with one colour.
std::vector<fill_call> fills()
{
    std::vector<fill_call> result;
    for (const std::string &call : memory_screen.calls) {
        fill_call f;
        unsigned color;
        if (sscanf(call.c_str(), "fill_area %d %d %d %d 0x%x", &f.x1, &f.y1, &f.x2, &f.y2, &color) == 5)
            result.push_back(f);
    }
    return result;
}

// A child that records where it was drawn and which clicks it got.
struct probe {
    // Has to stay the first member: the callbacks get a gr_object pointer and cast it back to
    // probe, which works because both share one address.
    gr_object head;
    int drawn;
    int draw_x, draw_y;
    int mouse_x, mouse_y, mouse_count;
};

// Counts the call and keeps the last position, which arrives in device coordinates: the parent's
// position is already added to the child's own x and y.
void probe_draw(frame_view *, gr_object *object, int x, int y)
{
    auto *p = reinterpret_cast<probe *>(object);
    p->drawn++;
    p->draw_x = x;
    p->draw_y = y;
    // Its own pixels, so that the whole line's box can be counted.
    memory_screen.calls.push_back("child " + std::to_string(x) + " " + std::to_string(y) + " " +
                                  std::to_string(x + object->width) + " " + std::to_string(y + object->height));
}

// Keeps the point as the line handed it over, relative to this child's top left corner. The 1
// reports the click as taken, and the line and the area pass it up to the caller.
int probe_mouse(frame_view *, gr_object *object, int x, int y, int)
{
    auto *p = reinterpret_cast<probe *>(object);
    p->mouse_x = x;
    p->mouse_y = y;
    p->mouse_count++;
    return 1;
}

// Frees the whole probe through its head, which starts the block. The tests destroy a line or an
// area and leave the probes to it, so a probe must not be freed a second time by hand.
void probe_destroy(gr_object *object)
{
    mem_free(object);
}

probe *new_probe(int x, int y, int width, int height)
{
    // Zeroed memory starts the draw and mouse counters at 0, which the tests rely on.
    auto *p = static_cast<probe *>(alloc_zeroed(sizeof(probe)));
    p->head = {probe_mouse, probe_draw, probe_destroy, nullptr, x, y, width, height, nullptr};
    return p;
}

// A background of one plain colour, with the other fields zero. Whoever calls this owns it: a test
// that gives it to a line releases it itself after the line is gone, while new_area leaves its own
// to the area.
gr_background *colour(int rgb)
{
    auto *b = static_cast<gr_background *>(alloc_zeroed(sizeof(gr_background)));
    b->color = rgb;
    return b;
}

// Builds a line by hand instead of through the formatter. The line takes over the children but
// merely borrows the background, so several lines can share one.
gr_line_object *new_line(gr_background *background, const std::vector<gr_object *> &children, int y, int width,
                         int height)
{
    // The child pointers sit at the end of the struct, so the size is counted from their offset.
    // One spare slot is added: three children get four slots, and a line without children still
    // gets one.
    auto *line = static_cast<gr_line_object *>(alloc_zeroed(
        int(offsetof(gr_line_object, children) + sizeof(gr_object *) * (children.size() + 1))));
    line->head = {line_mouse, line_draw, line_destroy, line_get_list, 0, y, width, height, nullptr};
    line->background = background;
    line->child_count = int(children.size());
    for (size_t i = 0; i < children.size(); i++) line->children[i] = children[i];
    return line;
}

// Builds an area at 0,0 whose lines must already carry their y inside it. Width and height are
// taken as given and not worked out from the lines, so a test has to keep the two in step.
gr_area_object *new_area(const std::vector<gr_line_object *> &lines, int width, int height)
{
    auto *area = static_cast<gr_area_object *>(
        alloc_zeroed(int(offsetof(gr_area_object, lines) + sizeof(gr_line_object *) * (lines.size() + 1))));
    area->head = {area_mouse, area_draw, area_destroy, area_get_list, 0, 0, width, height, nullptr};
    area->background = colour(0xc0c0c0);
    // There are no floats, yet both lists get a block of their own and are not left null.
    area->left_floats = static_cast<gr_object **>(alloc_zeroed(0));
    area->right_floats = static_cast<gr_object **>(alloc_zeroed(0));
    area->line_count = int(lines.size());
    for (size_t i = 0; i < lines.size(); i++) area->lines[i] = lines[i];
    return area;
}

// A text object whose characters follow the struct in the same block: "link" takes the offset of
// text plus 5 bytes with its terminator. A link of -1 means no link; otherwise it is an index into
// the document's links.
gr_text_object *new_text(text_style *style, const char *text, int link, int x, int width, int height)
{
    size_t length = strlen(text);
    auto *object = static_cast<gr_text_object *>(alloc_zeroed(int(offsetof(gr_text_object, text) + length + 1)));
    object->head = {text_mouse, text_draw, text_destroy, nullptr, x, 0, width, height, nullptr};
    object->link_index = link;
    // The object holds a reference of its own, so the fixture's style is still there for the next
    // object and for the release in TearDown.
    retain_style(style);
    object->style = style;
    memcpy(object->text, text, length + 1);
    return object;
}

// Each test gets a fresh memory screen, device and black on white style. Where a test draws with a
// null view, the objects find the device through gr_draw_device_of_view.
class LayoutObjects : public ::testing::Test {
protected:
    graphics_device *dev = nullptr;
    text_style *style = nullptr;

    // The driver has to run before the device is created, and the fonts have to be set up before
    // the style is made. A test may call this again for another screen size, but must call
    // TearDown first.
    void start(int width, int height)
    {
        start_memory_driver(196, width, height);
        init_dither(196);
        init_fonts();
        dev = current_driver->create_device();
        gr_draw_device_of_view = dev;
        style = make_text_style(0x000000, 0xffffff, 16, "", 0);
        // Whatever the set-up sent to the driver is dropped, so that the log holds just the calls
        // of the test.
        memory_screen.calls.clear();
    }
    void SetUp() override { start(320, 240); }
    // Undoes start from the end: the global device pointer goes before the device, the style
    // before the fonts, the driver last. The hooks are cleared too, so that a recorder set by one
    // test is not called in the next.
    void TearDown() override
    {
        gr_draw_device_of_view = nullptr;
        gr_follow_link_hook = nullptr;
        gr_link_menu_hook = nullptr;
        release_style(style);
        current_driver->destroy_device(dev);
        shutdown_fonts();
        stop_memory_driver();
    }
    // The arguments follow the field order of rect, both x before both y, unlike the x1, y1, x2,
    // y2 of the drawing calls. The log is cleared after the clip is set, so it starts with the
    // next drawing.
    void clip(int x1, int x2, int y1, int y2)
    {
        rect r = {x1, x2, y1, y2};
        current_driver->set_clip_area(dev, &r);
        memory_screen.calls.clear();
    }
};

TEST_F(LayoutObjects, WideFillArrivesInPiecesTilingItOnce)
{
    // The 320x240 screen from SetUp is too small to need pieces, so it is taken down and replaced
    // by one 10000 pixels wide. The TearDown after the test then ends this second screen.
    TearDown();
    start(10000, 10);
    gr_background *background = colour(0x00ff00);
    draw_background(dev, background, 0, 0, 10000, 10);
    std::vector<fill_call> calls = fills();
    ASSERT_FALSE(calls.empty());
    // One counter for each pixel: a gap between two pieces would leave a 0 and an overlap a 2, so
    // all ones means an exact tiling.
    std::vector<int> painted(10000 * 10, 0);
    for (const fill_call &f : calls) {
        EXPECT_LE(f.x2 - f.x1, 4096);
        EXPECT_LE(f.y2 - f.y1, 4096);
        for (int y = f.y1; y < f.y2; y++)
            for (int x = f.x1; x < f.x2; x++) painted[size_t(y) * 10000 + size_t(x)]++;
    }
    for (int count : painted) ASSERT_EQ(count, 1);

    // A tall strip, and halves outside the clip are never sent.
    clip(0, 100, 0, 10);
    // Without the clip, pieces of at most 4096 would need at least 5 across and 3 down, 15 fills.
    // With the clip at 100x10, two at most may arrive. A piece may reach beyond the clip; it just
    // has to start inside it.
    draw_background(dev, background, 0, 0, 20000, 9000);
    calls = fills();
    ASSERT_FALSE(calls.empty());
    for (const fill_call &f : calls) {
        EXPECT_LE(f.x2 - f.x1, 4096);
        EXPECT_LE(f.y2 - f.y1, 4096);
        EXPECT_LT(f.x1, 100);
        EXPECT_LT(f.y1, 10);
    }
    EXPECT_LE(calls.size(), 2u);
    release_background(background);
}

TEST_F(LayoutObjects, AreaDrawsOnlyTheLinesTheClipMeets)
{
    std::vector<gr_line_object *> lines;
    // This first area is never drawn. It is there to lend its background to the ten lines and is
    // destroyed after them for that reason.
    gr_area_object *area = new_area({}, 320, 100);
    // Tops at 0, 10, up to 90, which fill the area's 100 rows without a gap. A line without
    // children paints its box in a single fill, so each drawn line shows up as one fill whose y1
    // is its top.
    for (int i = 0; i < 10; i++) lines.push_back(new_line(area->background, {}, i * 10, 320, 10));
    gr_area_object *full = new_area(lines, 320, 100);
    struct {
        rect clip;
        std::vector<int> rows;   // tops of the lines drawn
    } cases[] = {
        {{0, 320, 30, 50}, {30, 40}},
        {{0, 320, 35, 41}, {30, 40}},
        {{0, 320, 0, 240}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {{0, 320, 99, 100}, {90}},
        {{0, 320, 100, 240}, {}},   // below the area
        {{0, 320, 40, 40}, {}},     // empty
        {{10, 10, 0, 240}, {}},     // empty
    };
    // The clip's ends are exclusive: 35 to 41 still holds row 40 and so meets the lines at 30 and
    // 40, while 99 to 100 holds just row 99 of the last line. The fill for the line at 30 starts
    // at 30 and not at 35, since a line is not cut to the clip.
    for (const auto &c : cases) {
        clip(c.clip.x1, c.clip.x2, c.clip.y1, c.clip.y2);
        full->head.draw(nullptr, &full->head, 0, 0);
        std::vector<int> rows;
        for (const fill_call &f : fills()) rows.push_back(f.y1);
        EXPECT_EQ(rows, c.rows) << c.clip.y1 << "-" << c.clip.y2;
    }
    // Drawn 75 pixels up: lines 7 to 9 are on the screen.
    clip(0, 320, 0, 240);
    full->head.draw(nullptr, &full->head, 0, -75);
    std::vector<int> rows;
    for (const fill_call &f : fills()) rows.push_back(f.y1);
    EXPECT_EQ(rows, (std::vector<int>{-5, 5, 15}));
    full->head.destroy(&full->head);
    area->head.destroy(&area->head);
}

// Background and children together must cover the box exactly once, since painting the background
// under a child first would flicker and count as 2 here.
TEST_F(LayoutObjects, LinePaintsEachPixelOfItsBoxOnce)
{
    gr_background *background = colour(0x123456);
    // Three kinds of gap: a leaves rows free above and below it, b fills the full height and
    // touches a at x 15, and c is one row at the bottom with free columns on both sides.
    probe *a = new_probe(5, 2, 10, 6), *b = new_probe(15, 0, 20, 10), *c = new_probe(40, 9, 5, 1);
    gr_line_object *line = new_line(background, {&a->head, &b->head, &c->head}, 0, 60, 10);
    line->head.draw(nullptr, &line->head, 3, 4);
    std::vector<int> painted(320 * 240, 0);
    for (const std::string &call : memory_screen.calls) {
        fill_call f;
        unsigned color;
        // A log line is either a background fill or a child's own entry. If the first pattern
        // fails at its opening word, nothing has been stored, and the second pattern fills f.
        if (sscanf(call.c_str(), "fill_area %d %d %d %d 0x%x", &f.x1, &f.y1, &f.x2, &f.y2, &color) != 5 &&
            sscanf(call.c_str(), "child %d %d %d %d", &f.x1, &f.y1, &f.x2, &f.y2) != 4)
            continue;
        for (int y = f.y1; y < f.y2; y++)
            for (int x = f.x1; x < f.x2; x++) painted[size_t(y) * 320 + size_t(x)]++;
    }
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            // The line is 60x10 and drawn at 3,4, so its box runs from 3 to 63 and from 4 to 14.
            // Outside it the count must stay 0.
            bool inside = x >= 3 && x < 63 && y >= 4 && y < 14;
            ASSERT_EQ(painted[size_t(y) * 320 + size_t(x)], inside ? 1 : 0) << x << "," << y;
        }
    EXPECT_EQ(a->draw_x, 8);
    EXPECT_EQ(a->draw_y, 6);
    line->head.destroy(&line->head);
    release_background(background);
}

// Guards the cost of a repaint: the work has to follow the width of the clip and not the number of
// children in the line.
TEST_F(LayoutObjects, LongLineRepaintsOnlyTheChildrenInTheClip)
{
    gr_background *background = colour(0xffffff);
    std::vector<gr_object *> children;
    std::vector<probe *> probes;
    for (int i = 0; i < 100000; i++) {
        probes.push_back(new_probe(i * 4, 0, 4, 10));
        children.push_back(&probes.back()->head);
    }
    gr_line_object *line = new_line(background, children, 0, 400000, 10);
    clip(0, 320, 0, 240);
    line->head.draw(nullptr, &line->head, 0, 0);
    int drawn = 0;
    for (probe *p : probes) drawn += p->drawn;
    // Children 4 pixels wide in a clip of 320 give 320 / 4 = 80. Child 80 starts at x 320, just
    // outside the exclusive edge.
    EXPECT_EQ(drawn, 80);
    // The log holds 80 entries from the children, which leaves room for at most 120 background
    // fills.
    EXPECT_LE(memory_screen.calls.size(), 200u);
    line->head.destroy(&line->head);
    release_background(background);
}

// Each level subtracts its own position before it passes the point on, so a child sees coordinates
// relative to itself.
TEST_F(LayoutObjects, ClicksGoToTheChildUnderThePoint)
{
    probe *a = new_probe(0, 0, 10, 10), *b = new_probe(10, 2, 10, 8);
    gr_line_object *first = new_line(nullptr, {&a->head, &b->head}, 0, 100, 10);
    probe *c = new_probe(30, 0, 10, 10);
    gr_line_object *second = new_line(nullptr, {&c->head}, 10, 100, 10);
    gr_area_object *area = new_area({first, second}, 100, 20);
    // 12,5 falls in the first line, and b starts at 10,2, so b gets 2,3. For 35,19 below, the
    // second line starts at y 10 and c at x 30, which gives 5,9.
    EXPECT_EQ(area->head.on_mouse(nullptr, &area->head, 12, 5, 0x10), 1);
    EXPECT_EQ(b->mouse_count, 1);
    EXPECT_EQ(b->mouse_x, 2);
    EXPECT_EQ(b->mouse_y, 3);
    EXPECT_EQ(a->mouse_count, 0);
    EXPECT_EQ(area->head.on_mouse(nullptr, &area->head, 35, 19, 0x10), 1);
    EXPECT_EQ(c->mouse_x, 5);
    EXPECT_EQ(c->mouse_y, 9);
    // Above b's top and right of every child the line has the point but no child;
    // below the last line nothing has it.
    EXPECT_EQ(area->head.on_mouse(nullptr, &area->head, 12, 1, 0x10), 1);
    // The return value tells whether a line held the point, not whether a child did: 50,15 hits
    // the second line beside c and still gives 1. Row 20 is past the last line, which ends at 20,
    // and gives 0.
    EXPECT_EQ(area->head.on_mouse(nullptr, &area->head, 50, 15, 0x10), 1);
    EXPECT_EQ(area->head.on_mouse(nullptr, &area->head, 5, 20, 0x10), 0);
    EXPECT_EQ(a->mouse_count + b->mouse_count + c->mouse_count, 2);
    area->head.destroy(&area->head);
}

// What the two recorders saw, and what record_follow shall do. The hooks carry no pointer of the
// test's, so this goes through globals, and a test has to reset the ones it reads before each
// click.
int follow_calls;
int followed_link;
int follow_click[3];
int follow_result;
int menu_link;
formatted_document *replacement;

// Stands in for following a link. It copies the click globals during the call, as they are back at
// -1 and 0 once on_mouse returns. With replacement set it swaps the frame's document, as loading a
// new page would.
int record_follow(frame_view *view, int link)
{
    follow_calls++;
    followed_link = link;
    follow_click[0] = gr_click_x;
    follow_click[1] = gr_click_y;
    follow_click[2] = gr_click_ismap;
    if (replacement) view->document = replacement;
    return follow_result;
}

void record_menu(frame_view *, int link)
{
    menu_link = link;
}

TEST_F(LayoutObjects, TextClicksMakeTheLinkCurrentAndFollowIt)
{
    gr_follow_link_hook = record_follow;
    gr_link_menu_hook = record_menu;
    format_options options{};
    formatted_document *document = new_formatted_document(&options);
    frame_view frame{};
    frame.view = new_view_state();
    frame.document = document;
    frame.width = 320;
    frame.height = 240;
    gr_text_object *text = new_text(style, "link", 3, 0, 32, 16);
    // Makes the follow report the click as one on a server-side map, which record_follow sees in
    // gr_click_ismap.
    text->ismap = 1;
    struct {
        int buttons, result;
        int follows, menu, focused;
    } cases[] = {
        {0x10, 1, 1, -1, 0},
        {0x10, 2, 1, -1, 1},
        {0x12, 1, 0, 3, 0},
        {0x00, 1, 0, -1, 0},   // a press
        {0x11, 1, 0, -1, 0},   // the middle button's release
        {0x20, 1, 0, -1, 0},   // a drag
    };
    // One object takes all the cases, so the focus, the current link and the log are put back
    // before each click. A menu value of -1 stands for a menu that was not opened.
    for (const auto &c : cases) {
        follow_calls = 0;
        menu_link = -1;
        follow_result = c.result;
        document->focused_object = nullptr;
        frame.view->current_link = -1;
        memory_screen.calls.clear();
        EXPECT_EQ(text->head.on_mouse(&frame, &text->head, 7, 9, c.buttons), 1);
        // A follow that did something repaints the object.
        EXPECT_EQ(!memory_screen.calls.empty(), c.follows == 1) << c.buttons;
        // The link becomes current for each of the button values, even for a press or a drag that
        // follows nothing.
        EXPECT_EQ(frame.view->current_link, 3);
        EXPECT_EQ(frame.view->wanted_link, 3);
        EXPECT_EQ(follow_calls, c.follows) << c.buttons;
        EXPECT_EQ(menu_link, c.menu) << c.buttons;
        // The follow's result decides the focus: 2 makes the clicked object the focused one, 1
        // leaves the focus alone.
        EXPECT_EQ(document->focused_object == &text->head, c.focused == 1) << c.buttons;
        if (c.follows) {
            EXPECT_EQ(followed_link, 3);
            EXPECT_EQ(follow_click[0], 7);
            EXPECT_EQ(follow_click[1], 9);
            EXPECT_EQ(follow_click[2], 1);
        }
        EXPECT_EQ(gr_click_x, -1);
        EXPECT_EQ(gr_click_ismap, 0);
    }
    // The follow replaced the document: the old one is not touched.
    formatted_document *other = new_formatted_document(&options);
    // The result 2 would normally set the focus and repaint. Once the frame shows another
    // document, the clicked object no longer belongs to it, so neither document gets a focused
    // object and nothing is drawn.
    replacement = other;
    follow_result = 2;
    memory_screen.calls.clear();
    text->head.on_mouse(&frame, &text->head, 1, 1, 0x10);
    EXPECT_TRUE(memory_screen.calls.empty());
    EXPECT_EQ(document->focused_object, nullptr);
    EXPECT_EQ(other->focused_object, nullptr);
    // Later follows, also those of other tests, must not put this document into a frame, as it is
    // freed below.
    replacement = nullptr;
    // Text without a link clears the current link and follows nothing.
    gr_text_object *plain = new_text(style, "x", -1, 0, 8, 16);
    follow_calls = 0;
    plain->head.on_mouse(&frame, &plain->head, 1, 1, 0x10);
    EXPECT_EQ(frame.view->current_link, -1);
    EXPECT_EQ(follow_calls, 0);
    // These texts hang in no document's object tree, so freeing the documents would not reach
    // them.
    plain->head.destroy(&plain->head);
    text->head.destroy(&text->head);
    free_formatted_document(other);
    free_formatted_document(document);
    destroy_vs(frame.view);
}

// An image map's areas come before the object's own link: the first area under the
// point that has a link is followed, an area without one lets the object's link through.
TEST_F(LayoutObjects, MapAreasUnderTheClickWinOverTheObjectsLink)
{
    gr_follow_link_hook = record_follow;
    format_options options{};
    formatted_document *document = new_formatted_document(&options);
    frame_view frame{};
    frame.view = new_view_state();
    frame.document = document;
    gr_text_object *image = new_text(style, "", 3, 0, 200, 100);
    // The two entries added behind the struct make room for the three used below.
    auto *map = static_cast<gr_image_map *>(alloc_zeroed(int(sizeof(gr_image_map) + 2 * sizeof(gr_image_map_entry))));
    const int circle[] = {50, 50, 20}, rect[] = {0, 0, 200, 100}, whole_rect[] = {100, 0, 200, 100};
    // An entry is the shape, its coordinates, how many there are, and the link. Shape 2 is a
    // circle given as centre and radius, shape 1 a rectangle given as two corners; a link of -1 is
    // an area without a link.
    map->entries[0] = {2, static_cast<int *>(alloc_block(sizeof circle)), 3, 7};
    memcpy(map->entries[0].coordinates, circle, sizeof circle);
    map->entries[1] = {1, static_cast<int *>(alloc_block(sizeof whole_rect)), 4, -1};
    memcpy(map->entries[1].coordinates, whole_rect, sizeof whole_rect);
    map->entries[2] = {1, static_cast<int *>(alloc_block(sizeof rect)), 4, 8};
    memcpy(map->entries[2].coordinates, rect, sizeof rect);
    map->count = 3;
    image->map = map;
    follow_result = 0;
    struct {
        int x, y, link;
    } cases[] = {{50, 50, 7}, {60, 60, 7}, {20, 90, 8}, {150, 50, 8}};
    // 60,60 lies about 14 from the circle's centre, inside its radius of 20, and gives 7. 20,90 is
    // 50 away and left of the middle rectangle, so the large one gives 8. 150,50 meets the middle
    // rectangle first, which has no link, and the search goes on to 8.
    for (const auto &c : cases) {
        follow_calls = 0;
        image->head.on_mouse(&frame, &image->head, c.x, c.y, 0x10);
        EXPECT_EQ(followed_link, c.link) << c.x << "," << c.y;
        EXPECT_EQ(frame.view->current_link, c.link);
        EXPECT_EQ(follow_calls, 1);
    }
    // Without a hit the object's own link.
    map->entries[2].coordinate_count = 3;
    // With three coordinates the large rectangle is incomplete and cannot match. The middle one
    // still holds the point but has no link, which leaves the object's own link 3.
    image->head.on_mouse(&frame, &image->head, 150, 90, 0x10);
    EXPECT_EQ(followed_link, 3);
    image->head.destroy(&image->head);
    free_formatted_document(document);
    destroy_vs(frame.view);
}

// Pixels of colour rgb inside the rectangle.
int count_colour(int x1, int y1, int x2, int y2, int rgb)
{
    int count = 0;
    for (int y = y1; y < y2; y++)
        for (int x = x1; x < x2; x++) {
            unsigned v;
            // The pixel is copied out as four bytes, which needs no alignment, and the top byte is
            // masked off because it is no part of the colour.
            memcpy(&v, memory_driver_ops::at(x, y), 4);
            count += int((v & 0xffffff) == unsigned(rgb));
        }
    return count;
}

// Inverse needs three things at once: the object's link is the current one, the view has the
// highlight on, and the frame is active. Each of the last three cases takes one of them away.
TEST_F(LayoutObjects, CurrentHighlightedLinkIsInverseOnlyInTheActiveFrame)
{
    frame_view frame{};
    frame.view = new_view_state();
    int width = text_width(style, "link");
    gr_text_object *text = new_text(style, "link", 0, 0, width, 16);
    struct {
        int current, highlighted, active, inverse;
    } cases[] = {
        {0, 1, 1, 1},
        {0, 0, 1, 0},
        {0, 1, 0, 0},
        {-1, 1, 1, 0},
    };
    for (const auto &c : cases) {
        // A filler that is neither black nor white, so pixels the text leaves undrawn count for
        // neither side and nothing remains from the case before.
        memory_screen.pixels.assign(memory_screen.pixels.size(), 0x77);
        frame.view->current_link = c.current;
        frame.view->link_highlighted = c.highlighted;
        frame.active = c.active;
        text->head.draw(&frame, &text->head, 10, 10);
        int white = count_colour(10, 10, 10 + width, 26, 0xffffff);
        int black = count_colour(10, 10, 10 + width, 26, 0x000000);
        // Glyphs cover less than half of their box, so black on white leaves more white and the
        // inverse more black.
        if (c.inverse) EXPECT_GT(black, white);
        else EXPECT_GT(white, black);
    }
    text->head.destroy(&text->head);
    destroy_vs(frame.view);
}

// The pixels of [x, x + width) x [y, y + 16).
std::vector<unsigned> pixels_at(int x, int y, int width)
{
    // Row by row from the top, so two strips of equal width can be compared whatever their place
    // on the screen.
    std::vector<unsigned> result;
    for (int row = y; row < y + 16; row++)
        for (int column = x; column < x + width; column++) {
            unsigned v;
            memcpy(&v, memory_driver_ops::at(column, row), 4);
            result.push_back(v & 0xffffff);
        }
    return result;
}

// Each control is drawn at the top of the screen and the text it should show in plain style at row
// 50. Equal pixels prove the content; for an inverse state the two must differ and the control
// must have more black.
TEST_F(LayoutObjects, FormControlsShowTheirStates)
{
    format_options options{};
    formatted_document *document = new_formatted_document(&options);
    browser_session session{};
    frame_view frame{};
    frame.session = &session;
    frame.view = new_view_state();
    frame.document = document;
    frame.active = 1;
    char *labels[] = {const_cast<char *>("One"), const_cast<char *>("Two")};
    char *values[] = {const_cast<char *>("1"), const_cast<char *>("2")};
    struct {
        int type;
        const char *value;
        int checked;
        int lock;
        int highlighted;
        std::string shown;      // what the plain style would show; empty: not plain
    } cases[] = {
        {CONTROL_TEXT, "ab", 0, 0, 0, "ab___"},
        {CONTROL_PASSWORD, "ab", 0, 0, 0, "**___"},
        {CONTROL_TEXT, "abcdefgh", 0, 0, 0, "efgh_"},   // the cursor at the end stays in view
        {CONTROL_CHECKBOX, nullptr, 1, 0, 0, "[X]"},
        {CONTROL_CHECKBOX, nullptr, 0, 0, 0, "[ ]"},
        {CONTROL_CHECKBOX, nullptr, 1, 0, 1, ""},        // highlighted: inverse
        {CONTROL_SELECT, "2", 1, 0, 0, "Two"},
        {CONTROL_TEXT, "ab", 0, 1, 0, ""},               // locked: the cursor inverse
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown + " " + std::to_string(c.type));
        auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
        field->type = c.type;
        field->global_number = number++;
        // Five columns. "abcdefgh" with the cursor behind its 8 characters needs nine, so the
        // first four scroll out and "efgh_" remains.
        field->size = 5;
        field->checked = c.checked;
        field->default_value = c.value ? dup_string(c.value) : nullptr;
        if (c.type == CONTROL_SELECT) {
            field->option_count = 2;
            field->labels = labels;
            field->values = values;
        }
        document_link *link = new_document_link(document);
        link->form_control = field;
        // Text objects name their link by index and not by pointer, so the index is worked out
        // from the new link's place in the array.
        int index = int(link - document->links);
        // The object is exactly as wide as the text it should show, so that the check to the right
        // of it catches a control drawing too far. A select is padded with underscores to its five
        // columns: "Two" becomes "Two__".
        int width = c.type == CONTROL_SELECT ? text_width(style, "Two__") : text_width(style, c.shown.c_str());
        if (c.shown.empty()) width = 5 * char_width(style, '_');
        gr_text_object *text = new_text(style, "", index, 0, width, 16);
        frame.view->current_link = index;
        frame.view->link_highlighted = c.highlighted;
        session.field_lock = c.lock;
        memory_screen.pixels.assign(memory_screen.pixels.size(), 0x77);
        text->head.draw(&frame, &text->head, 0, 0);
        std::string plain = c.type == CONTROL_SELECT ? "Two" : c.shown;
        if (!c.shown.empty()) {
            draw_text(current_driver, dev, 0, 50, style, plain.c_str(), nullptr);
            if (c.type == CONTROL_SELECT)
                draw_text(current_driver, dev, text_width(style, "Two"), 50, style, "__", nullptr);
            EXPECT_EQ(pixels_at(0, 0, width), pixels_at(0, 50, width));
        } else {
            // Some of the text is inverse: more foreground than a plain drawing has.
            std::string text_shown = c.type == CONTROL_CHECKBOX ? "[X]" : "ab___";
            // The same text without the inverse part. An inverse cell turns its background black,
            // so the control must show more black than this.
            draw_text(current_driver, dev, 0, 50, style, text_shown.c_str(), nullptr);
            EXPECT_NE(pixels_at(0, 0, width), pixels_at(0, 50, width));
            EXPECT_GT(count_colour(0, 0, width, 16, 0x000000), count_colour(0, 50, width, 66, 0x000000));
        }
        // Nothing is drawn past the object.
        EXPECT_EQ(count_colour(width, 0, 320, 16, 0x777777), (320 - width) * 16);
        text->head.destroy(&text->head);
        // The document frees its controls from its list.
        list_add_first(document->forms, &field->link);
        // The labels and values are arrays on the stack holding literals. They are taken off the
        // field before the document frees its controls, or it would try to free memory that was
        // not allocated.
        if (c.type == CONTROL_SELECT) {
            field->labels = nullptr;
            field->values = nullptr;
            field->option_count = 0;
        }
    }
    free_formatted_document(document);
    destroy_vs(frame.view);
}

TEST_F(LayoutObjects, ClickPutsTheCursorOfATextField)
{
    format_options options{};
    formatted_document *document = new_formatted_document(&options);
    frame_view frame{};
    frame.view = new_view_state();
    frame.document = document;
    auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
    field->type = CONTROL_TEXT;
    field->size = 5;
    field->default_value = dup_string("abcdefgh");
    // From here on the document owns the field and frees it together with its default value.
    list_add_first(document->forms, &field->link);
    document_link *link = new_document_link(document);
    link->form_control = field;
    gr_text_object *text = new_text(style, "", 0, 0, 100, 16);
    form_state *fs = find_form_state(&frame, field);
    int blank = char_width(style, ' ');
    struct {
        int scroll, x, cursor;
    } cases[] = {
        {2, blank * 7 / 2, 5},   // 3.5 blanks: 3 past the scroll column
        {0, 0, 0},
        {4, blank * 9, 8},       // never past the value's end
    };
    // The cursor is the scroll column plus the whole blanks left of the click, limited to the
    // value's length. With scroll 2, 3.5 blanks give 2 + 3 = 5; with scroll 4, nine blanks would
    // give 13 and stop at 8.
    for (const auto &c : cases) {
        fs->scroll_column = c.scroll;
        fs->state = 0;
        text->head.on_mouse(&frame, &text->head, c.x, 3, 0x10);
        EXPECT_EQ(fs->state, c.cursor) << c.x;
    }
    text->head.destroy(&text->head);
    free_formatted_document(document);
    destroy_vs(frame.view);
}

TEST_F(LayoutObjects, CharAtXCountsCharactersHalfLeftOfThePoint)
{
    // Three characters in four bytes: the last one is U+00E9, two bytes in UTF-8. The results are
    // byte offsets, so they go from 2 to 4 and never to 3, inside a character. The object's width
    // of 0 plays no part.
    gr_text_object *text = new_text(style, "ab\xc3\xa9", -1, 0, 0, 16);
    int a = char_width(style, 'a'), b = char_width(style, 'b'), e = char_width(style, 0xe9);
    ASSERT_GT(a, 1);
    struct {
        int x, bytes;
    } cases[] = {
        {-5, 0},
        {0, 0},
        {(a + 1) / 2 - 1, 0},
        {(a + 1) / 2, 1},
        {a + (b + 1) / 2, 2},
        {a + b + (e + 1) / 2 - 1, 2},
        {a + b + (e + 1) / 2, 4},
        {1000, 4},
    };
    // A character counts once the point reaches half its width, rounded up. If 'a' were 7 pixels
    // wide, x 3 would still give 0 and x 4 would give 1.
    for (const auto &c : cases) EXPECT_EQ(char_at_x(text, c.x), c.bytes) << c.x;
    text->head.destroy(&text->head);
}

TEST_F(LayoutObjects, LinkBoxesParentsAndTheTextNearAPoint)
{
    format_options options{};
    formatted_document *document = new_formatted_document(&options);
    document_link *link = new_document_link(document);
    gr_text_object *first = new_text(style, "ab", 0, 100, 20, 16);
    gr_text_object *plain = new_text(style, "cd", -1, 0, 30, 16);
    gr_text_object *second = new_text(style, "ef", 0, 30, 40, 16);
    gr_line_object *one = new_line(nullptr, {&first->head}, 0, 320, 16);
    gr_line_object *two = new_line(nullptr, {&plain->head, &second->head}, 16, 320, 16);
    gr_area_object *area = new_area({one, two}, 320, 32);
    area->head.x = 1000000000;   // far out, so that the distance sums need 64 bits
    area->head.y = 1000000000;
    document->root_object = &area->head;
    // This walk sets the parent pointers as well as the link boxes, and object_position depends on
    // them, so it has to come first.
    collect_object_link_boxes(document, &area->head);
    EXPECT_EQ(area->head.parent, nullptr);
    EXPECT_EQ(two->head.parent, &area->head);
    EXPECT_EQ(second->head.parent, &two->head);
    // Two objects carry link 0, and the one visited last is kept as the link's object.
    EXPECT_EQ(link->object, &second->head);
    const int o = 1000000000;
    // The box is the union of both parts: first covers x 100 to 120 and y 0 to 16, second x 30 to
    // 70 and y 16 to 32, which gives 30 to 120 and 0 to 32 from the area's corner.
    EXPECT_EQ(link->box.x1, o + 30);
    EXPECT_EQ(link->box.y1, o);
    EXPECT_EQ(link->box.x2, o + 120);
    EXPECT_EQ(link->box.y2, o + 32);
    int x, y;
    // Adds up x and y along the parents: 30 + 0 + o across and 0 + 16 + o down.
    object_position(&second->head, &x, &y);
    EXPECT_EQ(x, o + 30);
    EXPECT_EQ(y, o + 16);
    struct {
        int x, y;
        gr_text_object *found;
    } cases[] = {
        {o + 105, o + 3, first},     // inside
        {o + 35, o + 20, second},    // inside the second of a line
        {o + 5, o + 20, plain},
        {o + 200, o + 5, first},     // right of the first line
        {o, o + 100, plain},         // below, nearest the left end
        {0, 0, plain},               // far away: 2 x 10^9 does not wrap
        {2147483647, 2147483647, first},
    };
    // From 0,0 the sums of dx and dy are 2000000016 for plain, 2000000046 for second and
    // 2000000100 for first, so plain wins by 30. From the far corner, first is nearest at about
    // 2294967158, which is more than a 32-bit int holds.
    for (const auto &c : cases) EXPECT_EQ(find_text_object_near(document, c.x, c.y), c.found) << c.x << "," << c.y;
    // The area is the document's root object, so this frees the lines and texts too, and no object
    // is destroyed by hand here.
    free_formatted_document(document);
}

}  // namespace
