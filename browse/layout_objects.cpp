// browse/layout_objects.cpp: the operations of the graphics layout objects (drawing,
// mouse, destroying, walking children) and the walk that records parents, link boxes
// and anchors after formatting.
#include "browse/layout_objects.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "browse/gr_view.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"
#include "graphics/img.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"

namespace {

// An unchecked cast: it holds because the area functions are reached through the object's own
// function pointers, or for an object known to be an area. The common head must stay the first
// member of the larger types, here and in as_line.
gr_area_object *as_area(gr_object *object)
{
    return reinterpret_cast<gr_area_object *>(object);
}

gr_line_object *as_line(gr_object *object)
{
    return reinterpret_cast<gr_line_object *>(object);
}

void destroy_objects(gr_object **objects, int count)
{
    for (int i = 0; i < count; i++) objects[i]->destroy(objects[i]);
}

}  // namespace

graphics_device *gr_draw_device_of_view = nullptr;
int gr_click_x = -1;
int gr_click_y = -1;
int gr_click_ismap = 0;
int (*gr_follow_link_hook)(frame_view *view, int link_index) = nullptr;
void (*gr_link_menu_hook)(frame_view *view, int link_index) = nullptr;

graphics_device *gr_device_of_view(frame_view *view)
{
    if (view && view->session && view->session->terminal && view->session->terminal->device)
        return view->session->terminal->device;
    return gr_draw_device_of_view;
}

namespace {

graphics_device *device_of(frame_view *view)
{
    return gr_device_of_view(view);
}

// The origin of background tiling: the area whose lines are being drawn.
int tiling_x;
int tiling_y;

}  // namespace

// The first line whose box holds the point ends the search, whatever its children do with the
// event. Floats are not asked here; the loop sees the lines alone.
int area_mouse(frame_view *view, gr_object *object, int x, int y, int buttons)
{
    gr_area_object *area = as_area(object);
    for (int i = 0; i < area->line_count; i++)
        if (child_mouse(view, &area->lines[i]->head, x, y, buttons)) return 1;
    return 0;
}

void area_draw(frame_view *view, gr_object *object, int x, int y)
{
    graphics_device *dev = device_of(view);
    gr_area_object *area = as_area(object);
    if (!dev || area->line_count == 0) return;
    const rect &clip = dev->clip;
    if (clip.x1 >= clip.x2 || clip.y1 >= clip.y2) return;
    // The clip is moved into the area's own coordinates, in long long because the difference of
    // two ints can overflow.
    long long top = (long long)clip.y1 - y, bottom = (long long)clip.y2 - y;
    if (bottom <= 0 || top >= object->height) return;
    // The first line whose bottom lies below the clip's top...
    int low = 0, high = area->line_count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        const gr_object &line = area->lines[middle]->head;
        if ((long long)line.y + line.height <= top) low = middle + 1;
        else high = middle;
    }
    int first = low;
    // ...and the first line that starts at or below the clip's bottom.
    high = area->line_count;
    // This search starts from the low the first one left, so its result can't fall before first,
    // and the range is empty when no line is visible.
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (area->lines[middle]->head.y < bottom) low = middle + 1;
        else high = middle;
    }
    int saved_x = tiling_x, saved_y = tiling_y;
    tiling_x = x;
    tiling_y = y;
    for (int i = first; i < low; i++) {
        gr_object *line = &area->lines[i]->head;
        line->draw(view, line, x + line->x, y + line->y);
    }
    tiling_x = saved_x;
    tiling_y = saved_y;
}

int line_mouse(frame_view *view, gr_object *object, int x, int y, int buttons)
{
    gr_line_object *line = as_line(object);
    for (int i = 0; i < line->child_count; i++)
        if (child_mouse(view, line->children[i], x, y, buttons)) return 1;
    return 0;
}

void line_draw(frame_view *view, gr_object *object, int x, int y)
{
    graphics_device *dev = device_of(view);
    if (!dev) return;
    gr_line_object *line = as_line(object);
    const rect &clip = dev->clip;
    int previous_right = 0;
    for (int i = 0; i < line->child_count; i++) {
        gr_object *child = line->children[i];
        long long left = (long long)x + child->x, right = left + child->width;
        // Children wholly left of the clip draw nothing; those right of it end the line.
        if (left >= clip.x2) break;
        if (right > clip.x1) {
            if (child->x > previous_right)
                draw_background(dev, line->background, x + previous_right, y, child->x - previous_right,
                                object->height);
            if (child->y > 0) draw_background(dev, line->background, x + child->x, y, child->width, child->y);
            int below = child->y + child->height;
            if (below < object->height)
                draw_background(dev, line->background, x + child->x, y + below, child->width,
                                object->height - below);
            child->draw(view, child, x + child->x, y + child->y);
        }
        // Updated for children left of the clip as well, so the next gap starts at the right
        // place. After the early break it still names the last child passed, and the fill after
        // the loop covers the visible rest of the line up to the child that was not drawn.
        previous_right = child->x + child->width;
    }
    if (previous_right < object->width)
        draw_background(dev, line->background, x + previous_right, y, object->width - previous_right,
                        object->height);
}

namespace {

// Draws text pieces one after another from a start point, in the normal or inverse
// style; the inverse style is made once per control.
struct piece_writer {
    graphics_device *dev;
    text_style *style;
    text_style *inverse = nullptr;
    int x;
    int y;

    // Draws at the current x and moves x on by the width that draw_text reports, so successive
    // pieces join without a gap. The inverse style is made at the first inverted piece, and the
    // destructor releases it.
    void put(const char *text, bool inverted)
    {
        if (inverted && !inverse) inverse = make_inverse_style(style);
        int width = 0;
        draw_text(current_driver, dev, x, y, inverted ? inverse : style, text, &width);
        x += width;
    }
    // One UTF-8 character from *p (advanced), or '_' at the end.
    void put_character(const char **p, const char *end, bool inverted)
    {
        // Eight bytes hold a character of up to six plus the terminator. A sequence that doesn't
        // decode, runs past end or is longer is cut to its first byte, so the pointer still
        // advances and the copy stays inside the buffer. At the end the pointer stays put and the
        // underscore is drawn; a null pointer with a null end takes that path too.
        char one[8] = "_";
        if (*p < end && **p) {
            const char *start = *p;
            if (!utf8_decode_next(p) || *p > end || *p - start > 6) *p = start + 1;
            memcpy(one, start, size_t(*p - start));
            one[*p - start] = 0;
        }
        put(one, inverted);
    }
    ~piece_writer()
    {
        if (inverse) release_style(inverse);
    }
};

// Bytes of n characters from text (at most to end).
const char *skip_characters(const char *text, const char *end, int n)
{
    while (n-- > 0 && text < end && *text) {
        const char *start = text;
        if (!utf8_decode_next(&text) || text > end) text = start + 1;
    }
    return text;
}

int count_characters(const char *text, const char *end)
{
    int n = 0;
    while (text < end && *text) {
        text = skip_characters(text, end, 1);
        n++;
    }
    return n;
}

// A form control's text object: its state drawn as the text view draws it, in pixels.
void draw_form_control(frame_view *view, graphics_device *dev, gr_text_object *text, int x, int y)
{
    formatted_document *document = view->document;
    const document_link &link = document->links[text->link_index];
    form_field *field = link.form_control;
    form_state *fs = find_form_state(view, field);
    const view_state *vs = view->view;
    bool current = vs->current_link == text->link_index && view->active;
    bool locked = current && view->session && view->session->field_lock;
    bool highlighted = current && vs->link_highlighted;
    piece_writer out{dev, text->style, nullptr, x, y};
    rect saved;
    // The control is clipped to its own box because the text drawn below may be wider than the
    // box. The old clip goes back on both exits, or later objects would be cut to this control.
    if (!restrict_clip_area(dev, &saved, x, y, int(std::min((long long)x + text->head.width, (long long)INT_MAX)),
                            int(std::min((long long)y + text->head.height, (long long)INT_MAX)))) {
        current_driver->set_clip_area(dev, &saved);
        return;
    }
    switch (field->type) {
    case CONTROL_TEXTAREA: {
        if (!fs->value) fs->value = dup_string("");
        textarea_line *lines = wrap_textarea_lines(fs->value, field->cols, field->wrap, utf8_cp_index);
        int wanted = fs->scroll_row + text->link_object_number, count = 0;
        while (lines[count].start) count++;
        const char *start = wanted >= 0 && wanted < count ? lines[wanted].start : nullptr;
        const char *end = start ? lines[wanted].end : nullptr;
        const char *p = start ? skip_characters(start, end, fs->scroll_column) : nullptr;
        // While the field is being edited, the row is drawn a character at a time so that the
        // cursor's cell can be inverted. The pointers of the wrapped lines lie inside fs->value,
        // which is why they can be compared with cursor.
        if (locked) {
            // The cursor's line and column in the value.
            const char *cursor = fs->value + std::clamp(fs->state, 0, int(strlen(fs->value)));
            for (int column = 0; column < field->cols; column++) {
                bool here = start && p == cursor && cursor >= start && cursor <= end;
                out.put_character(&p, end, here);
            }
        } else {
            std::string line = p ? std::string(p, size_t(end - p)) : std::string();
            int shown = p ? count_characters(p, end) : 0;
            // Pads in groups of four and may overshoot: with 10 columns and 5 characters, two
            // groups make 13. The clip set above hides the excess.
            for (int column = shown; column < field->cols; column += 4) line += "____";
            out.put(line.c_str(), false);
        }
        mem_free(lines);
        break;
    }
    case CONTROL_CHECKBOX:
    case CONTROL_RADIO:
        out.put(fs->state ? "[X]" : "[ ]", highlighted);
        break;
    case CONTROL_SELECT: {
        fix_select_state(field, fs);
        const char *label = fs->state >= 0 && fs->state < field->option_count ? field->labels[fs->state] : "";
        out.put(label, highlighted);
        // Underscores fill the rest of the box after the label. The loop stops when a piece adds
        // no width, since it would otherwise never end.
        while (out.x < x + text->head.width) {
            int before = out.x;
            out.put("_", highlighted);
            if (out.x == before) break;
        }
        break;
    }
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_FILE: {
        const char *value = fs->value ? fs->value : "";
        // A size of at least 1 is needed by the scroll loop below: the count of characters between
        // scroll position and cursor can drop to 0 but never below, so a size of 0 would keep it
        // running forever.
        int length = int(strlen(value)), size = std::max(field->size, 1);
        fs->state = std::clamp(fs->state, 0, length);
        fs->scroll_column = std::clamp(fs->scroll_column, 0, fs->state);
        // The cursor stays inside the control's size in characters.
        while (count_characters(value + fs->scroll_column, value + fs->state) >= size)
            fs->scroll_column = int(skip_characters(value + fs->scroll_column, value + length, 1) - value);
        const char *p = value + fs->scroll_column, *end = value + length;
        for (int i = 0; i < size; i++) {
            bool here = locked && p == value + fs->state;
            // A password shows one asterisk per character, not per byte. Past the end of the value
            // it takes the other branch and gets the same underscores as a text field.
            if (field->type == CONTROL_PASSWORD && p < end) {
                p = skip_characters(p, end, 1);
                out.put("*", here);
            } else {
                out.put_character(&p, end, here);
            }
        }
        break;
    }
    default:
        out.put(text->text, highlighted);
        break;
    }
    current_driver->set_clip_area(dev, &saved);
}

// The text in runs: selected characters and search hits inverse, the rest as they are.
void draw_marked_text(graphics_device *dev, const gr_text_object *text, const std::string &marks, int x, int y)
{
    piece_writer out{dev, text->style, nullptr, x, y};
    size_t length = marks.size();
    for (size_t start = 0; start < length;) {
        size_t end = start;
        while (end < length && marks[end] == marks[start]) end++;
        // Only what reaches into the clip is drawn: a run may be a word of a megabyte.
        const char *p = text->text + start, *stop = text->text + end;
        long long right = out.x;
        // Measures the run character by character until it passes the clip's right edge, starting
        // from the pen position the earlier pieces left. Characters left of the clip are still
        // drawn, because their width places the rest.
        while (p < stop && right < dev->clip.x2) {
            const char *before = p;
            int code = utf8_decode_next(&p);
            if (!code || p > stop) p = before + 1;
            right += char_width(text->style, code);
        }
        out.put(std::string(text->text + start, size_t(p - (text->text + start))).c_str(), marks[start] != 0);
        // The run was cut at the clip's right edge, so whatever follows lies outside and needs no
        // drawing.
        if (p < stop) break;
        start = end;
    }
}

}  // namespace

// Chooses one of three ways to draw: as a form control if the link has one, in inverse if it is
// the highlighted current link of the active view, or in marked runs. An inverted link skips the
// marks, so a selection doesn't show inside it. The view may be null, in which case the device
// comes from gr_draw_device_of_view.
void text_draw(frame_view *view, gr_object *object, int x, int y)
{
    graphics_device *dev = device_of(view);
    if (!dev) return;
    auto *text = reinterpret_cast<gr_text_object *>(object);
    formatted_document *document = view ? view->document : nullptr;
    if (view && view->view && document && text->link_index >= 0 && text->link_index < document->link_count &&
        document->links[text->link_index].form_control) {
        draw_form_control(view, dev, text, x, y);
        return;
    }
    int inverse = view && view->view && view->active && view->view->link_highlighted && text->link_index >= 0 &&
                  view->view->current_link == text->link_index;
    if (!inverse && view_marks_text(view)) {
        int length = int(strlen(text->text));
        std::string marks(size_t(length), '\0');
        if (length && text_object_marks(view, text, reinterpret_cast<unsigned char *>(marks.data()), length)) {
            draw_marked_text(dev, text, marks, x, y);
            return;
        }
    }
    if (inverse) {
        text_style *style = make_inverse_style(text->style);
        draw_text(current_driver, dev, x, y, style, text->text, nullptr);
        release_style(style);
    } else {
        draw_text(current_driver, dev, x, y, text->style, text->text, nullptr);
    }
}

namespace {

// Draws one object where its frame shows it, clipped to the frame.
void repaint_object(frame_view *view, gr_object *object)
{
    graphics_device *dev = device_of(view);
    if (!dev || !view->view) return;
    int x, y;
    object_position(object, &x, &y);
    // Document to screen: the frame's corner plus the object's position minus the scroll. With the
    // frame at x 10, the object at 50 and a left column of 20, left is 40.
    long long left = (long long)view->x + x - view->view->left_column;
    long long top = (long long)view->y + y - view->view->top_row;
    // Limits to half the int range, not the full one, to leave headroom for the sums that drawing
    // functions make with these coordinates.
    auto clamp = [](long long v) { return int(std::clamp(v, (long long)INT_MIN / 2, (long long)INT_MAX / 2)); };
    rect saved;
    if (restrict_clip_area(dev, &saved, clamp(std::max(left, (long long)view->x)),
                           clamp(std::max(top, (long long)view->y)),
                           clamp(std::min(left + object->width, (long long)view->x + view->width)),
                           clamp(std::min(top + object->height, (long long)view->y + view->height))))
        object->draw(view, object, clamp(left), clamp(top));
    current_driver->set_clip_area(dev, &saved);
}

}  // namespace

namespace {

// A left click in a text field or textarea row puts the text cursor under the point.
void place_field_cursor(frame_view *view, gr_text_object *text, int x)
{
    formatted_document *document = view->document;
    if (!view->view || !document || text->link_index >= document->link_count) return;
    form_field *field = document->links[text->link_index].form_control;
    if (!field) return;
    int blank = char_width(text->style, ' ');
    int c = blank ? x / blank : x;
    if (c < 0) c = 0;
    form_state *fs = find_form_state(view, field);
    if (!fs->value) fs->value = dup_string("");
    const char *value = fs->value, *end = value + strlen(value);
    switch (field->type) {
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_FILE:
        // Counts from the first visible character, since the field may be scrolled, and stops at
        // the end of the value for a click beyond the text.
        fs->state = int(skip_characters(value + fs->scroll_column, end, c) - value);
        break;
    case CONTROL_TEXTAREA: {
        textarea_line *lines = wrap_textarea_lines(fs->value, field->cols, field->wrap, utf8_cp_index);
        int wanted = fs->scroll_row + text->link_object_number, count = 0;
        while (lines[count].start) count++;
        // A click in a row below the last wrapped line leaves the cursor where it was. Otherwise
        // the column, with the scroll added, is limited to the line's length so that the cursor
        // can't spill into the next line.
        if (wanted >= 0 && wanted < count) {
            int column = std::clamp(c + fs->scroll_column, 0, count_characters(lines[wanted].start, lines[wanted].end));
            fs->state = int(skip_characters(lines[wanted].start, lines[wanted].end, column) - fs->value);
        }
        mem_free(lines);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Every event here, not just a click, makes the link under the point current, or clears it to -1
// when there is none. Following and the link menu wait for the button's release. The result is 1
// in all cases.
int text_mouse(frame_view *view, gr_object *object, int x, int y, int buttons)
{
    auto *text = reinterpret_cast<gr_text_object *>(object);
    // An image map's first area under the point that has a link wins over the image's
    // own link.
    int link = text->link_index;
    if (text->map)
        for (int i = 0; i < text->map->count; i++) {
            const gr_image_map_entry &area = text->map->entries[i];
            if (area.link_index >= 0 && is_in_area(&area, x, y)) {
                link = area.link_index;
                break;
            }
        }
    if (view && view->view) {
        view->view->current_link = link;
        view->view->wanted_link = link;
    }
    if (link < 0 || !view) return 1;
    // Only text has a style to count characters in; an image's place there holds others.
    if (buttons == (B_LEFT | B_RELEASE) && object->destroy == text_destroy) place_field_cursor(view, text, x);
    if (buttons == (B_LEFT | B_RELEASE) && gr_follow_link_hook) {
        formatted_document *document = view->document;
        // The click globals are saved and put back instead of reset, so a follow that runs within
        // another one leaves the outer click's values intact.
        int saved_x = gr_click_x, saved_y = gr_click_y, saved_ismap = gr_click_ismap;
        gr_click_x = x;
        gr_click_y = y;
        gr_click_ismap = text->ismap;
        int result = gr_follow_link_hook(view, link);
        gr_click_x = saved_x;
        gr_click_y = saved_y;
        gr_click_ismap = saved_ismap;
        // A page the cache answers at once can replace and free this document during
        // the follow: only a document still shown is touched.
        if (result && view->document == document) {
            // Result 2 means a form field takes the focus, so the object is recorded before the
            // repaint.
            if (result == 2) document->focused_object = object;
            repaint_object(view, object);
        }
    } else if (buttons == (B_RIGHT | B_RELEASE) && gr_link_menu_hook) {
        gr_link_menu_hook(view, link);
    }
    return 1;
}

int tag_mouse(frame_view *, gr_object *, int, int, int) { return 0; }
void tag_draw(frame_view *, gr_object *, int, int) {}

// The box is half open: a child at x 10 with width 30 takes 39 but not 40. The handler's own
// result is dropped, so a child that holds the point ends the caller's search even if nothing
// inside it reacted.
int child_mouse(frame_view *view, gr_object *child, int x, int y, int buttons)
{
    long long dx = (long long)x - child->x, dy = (long long)y - child->y;
    if (dx < 0 || dy < 0 || dx >= child->width || dy >= child->height) return 0;
    child->on_mouse(view, child, int(dx), int(dy), buttons);
    return 1;
}

void draw_background(graphics_device *dev, const gr_background *background, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    // Members go in the order x1, x2, y1, y2. The far edges are added in long long and capped,
    // since a plain int sum could overflow near the end of the range.
    rect area = {x, int(std::min((long long)x + width, (long long)INT_MAX)), y,
                 int(std::min((long long)y + height, (long long)INT_MAX))};
    if (!rects_intersect(area, dev->clip)) return;
    if (width > 4096) {
        // Halves until each side is at most 4096: a width of 10000 becomes two of 5000, then four
        // of 2500. Taking width - half for the second part keeps the odd pixel. The clip test
        // above runs again for each half, so parts outside it end at once.
        int half = width / 2;
        draw_background(dev, background, x, y, half, height);
        draw_background(dev, background, x + half, y, width - half, height);
        return;
    }
    if (height > 4096) {
        int half = height / 2;
        draw_background(dev, background, x, y, width, half);
        draw_background(dev, background, x, y + half, width, height - half);
        return;
    }
    if (background->is_image) {
        draw_background_image(dev, background, x, y, width, height);
        return;
    }
    current_driver->fill_area(dev, area.x1, area.y1, area.x2, area.y2, current_driver->get_color(background->color));
}

void release_background(gr_background *background)
{
    if (background->is_image) free_background_image(background);
    mem_free(background);
}

// The area's lines are destroyed by line_destroy directly, which leaves line->background alone;
// the background is released here once. Floats go through their own destroy pointers because they
// can be of different types.
void area_destroy(gr_object *object)
{
    gr_area_object *area = as_area(object);
    release_background(area->background);
    destroy_objects(area->left_floats, area->left_float_count);
    destroy_objects(area->right_floats, area->right_float_count);
    mem_free(area->left_floats);
    mem_free(area->right_floats);
    for (int i = 0; i < area->line_count; i++) line_destroy(&area->lines[i]->head);
    mem_free(area);
}

// The order, floats before lines, decides results elsewhere: collect_object keeps the last object
// of a link, and visit_near keeps the first of equally near ones.
void area_get_list(gr_object *object, gr_child_fn function)
{
    gr_area_object *area = as_area(object);
    for (int i = 0; i < area->left_float_count; i++) function(area->left_floats[i]);
    for (int i = 0; i < area->right_float_count; i++) function(area->right_floats[i]);
    for (int i = 0; i < area->line_count; i++) function(&area->lines[i]->head);
}

void line_destroy(gr_object *object)
{
    gr_line_object *line = as_line(object);
    destroy_objects(line->children, line->child_count);
    mem_free(line);
}

// The background must be released before line_destroy frees the line that points to it. A line
// that shares its area's background must not be destroyed this way, or that background would be
// released twice.
void rule_line_destroy(gr_object *object)
{
    release_background(as_line(object)->background);
    line_destroy(object);
}

void line_get_list(gr_object *object, gr_child_fn function)
{
    gr_line_object *line = as_line(object);
    for (int i = 0; i < line->child_count; i++) function(line->children[i]);
}

void text_destroy(gr_object *object)
{
    auto *text = reinterpret_cast<gr_text_object *>(object);
    free_gr_image_map(text->map);
    release_style(text->style);
    mem_free(text);
}

void tag_destroy(gr_object *object)
{
    mem_free(object);
}

// Follows the parent pointers up to the root, so it gives a document position only after
// collect_object has set them. A text at (5, 2) in a line at (0, 40) in a root area at (10, 10) is
// at (15, 52). The sums are long long and capped to int at the end.
void object_position(const gr_object *object, int *x, int *y)
{
    long long sx = 0, sy = 0;
    for (; object; object = object->parent) {
        sx += object->x;
        sy += object->y;
    }
    *x = int(std::clamp(sx, (long long)INT_MIN, (long long)INT_MAX));
    *y = int(std::clamp(sy, (long long)INT_MIN, (long long)INT_MAX));
}

namespace {

// gr_child_fn takes nothing but the object, so the walk keeps its context in these variables. One
// walk at a time can use them.
formatted_document *collecting_document;
gr_object *collecting_parent;

void collect_object(gr_object *object)
{
    // Set before anything else, because object_position below climbs through it.
    object->parent = collecting_parent;
    if (object->draw == tag_draw) {
        if (object->parent) object->y -= object->parent->height;
        int x, y;
        object_position(object, &x, &y);
        add_document_anchor(collecting_document, reinterpret_cast<gr_anchor_object *>(object)->name, x, y);
    } else if (object->draw == text_draw || object->draw == draw_image_object) {
        // Images keep their link index where text does.
        auto *text = reinterpret_cast<gr_text_object *>(object);
        if (text->link_index >= 0 && text->link_index < collecting_document->link_count) {
            document_link &link = collecting_document->links[text->link_index];
            int x, y;
            object_position(object, &x, &y);
            int x2 = int(std::min((long long)x + object->width, (long long)INT_MAX));
            int y2 = int(std::min((long long)y + object->height, (long long)INT_MAX));
            // Grows the link's box to take in this object. A link broken over two lines, with
            // boxes (100, 0) to (160, 20) and (0, 20) to (40, 40), ends with (0, 0) to (160, 40).
            // link.object is left at the last piece walked.
            link.box.x1 = std::min(link.box.x1, x);
            link.box.y1 = std::min(link.box.y1, y);
            link.box.x2 = std::max(link.box.x2, x2);
            link.box.y2 = std::max(link.box.y2, y2);
            link.object = object;
        }
    }
    if (object->for_each_child) {
        // The children see this object as their parent; the old value comes back afterwards for
        // the siblings that follow.
        gr_object *saved = collecting_parent;
        collecting_parent = object;
        object->for_each_child(object, collect_object);
        collecting_parent = saved;
    }
}

// The text objects of a document for find_text_object_near.
const gr_object *nearest_object;
long long nearest_distance;
int near_x;
int near_y;

void visit_near(gr_object *object)
{
    if (object->draw == text_draw) {
        int x, y;
        object_position(object, &x, &y);
        long long x2 = (long long)x + object->width, y2 = (long long)y + object->height;
        // The distance is 0 inside the box and at least 1 outside. For a box from 10 to 40, a
        // point at 5 gives 5 and one at 45 gives 6; the extra 1 is there because 40 itself is
        // already outside.
        long long dx = near_x < x ? (long long)x - near_x : near_x >= x2 ? near_x - x2 + 1 : 0;
        long long dy = near_y < y ? (long long)y - near_y : near_y >= y2 ? near_y - y2 + 1 : 0;
        long long distance = dx + dy;
        // Only a nearer object replaces one: the first that holds the point is kept.
        if (!nearest_object || distance < nearest_distance) {
            nearest_object = object;
            nearest_distance = distance;
        }
    }
    if (object->for_each_child) object->for_each_child(object, visit_near);
}

}  // namespace

void collect_object_link_boxes(formatted_document *document, gr_object *root)
{
    if (!document || !root) return;
    for (int i = 0; i < document->link_count; i++) {
        // An inside-out box, so the first min and max take the object's own edges. A link that no
        // object refers to keeps it, with a null object.
        document->links[i].box = {INT_MAX, 0, INT_MAX, 0};
        document->links[i].object = nullptr;
    }
    collecting_document = document;
    collecting_parent = nullptr;
    collect_object(root);
    collecting_document = nullptr;
}

gr_text_object *find_text_object_near(formatted_document *document, int x, int y)
{
    if (!document || !document->root_object) return nullptr;
    nearest_object = nullptr;
    nearest_distance = 0;
    near_x = x;
    near_y = y;
    visit_near(document->root_object);
    auto *found = reinterpret_cast<gr_text_object *>(const_cast<gr_object *>(nearest_object));
    nearest_object = nullptr;
    return found;
}

// Returns a byte offset, not a character count. With characters 8 wide, x 11 gives the offset of
// the second one, whose middle is at 12, and x 12 gives that of the third. An x beyond the text
// gives its full length.
int char_at_x(const gr_text_object *text, int x)
{
    int left = 0;
    const char *p = text->text;
    while (*p) {
        const char *start = p;
        int code = utf8_decode_next(&p);
        if (code == 0) break;
        int width = char_width(text->style, code);
        // A character counts when at least half of it lies left of x.
        if ((long long)left + (width + 1) / 2 > x) return int(start - text->text);
        left += width;
    }
    return int(p - text->text);
}
