// html/gr_format.cpp: the graphics-mode formatter: text runs become text objects of one
// style and link, lines break at blanks and soft hyphens by pixel width and are aligned
// when finished, and measured parts are cached for the table layout.
#include "html/gr_format.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "browse/layout_objects.h"
#include "browse/loading.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/menu.h"
#include "graphics/img.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/format_options.h"
#include "html/forms.h"
#include "html/frames.h"
#include "html/gr_table.h"
#include "html/handlers.h"
#include "html/parser.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"
#include "net/url.h"

namespace {

// Coordinates and widths never pass this: a page of 215,000 rules 10,000 pixels high
// would pass 2^31.
constexpr long long PIXEL_LIMIT = 1LL << 30;
// Text blocks come in sizes of 64, 128, 256 and so on. The capacity is not stored in the object:
// grow_text works it out again from the text length, so each text object has to be allocated with
// a capacity that doubled_capacity gives for this step.
constexpr int TEXT_STEP = 64;
// This and RAISE_MIDDLE stand in y for a place instead of a raise. Both lie above PIXEL_LIMIT, so
// no clamped coordinate can be mistaken for them, and place_vertically replaces them with real
// positions once the line height is known.
constexpr int RAISE_TOP = 0x7FFFFFFE;
constexpr int RAISE_MIDDLE = 0x7FFFFFFD;
constexpr int SOFT_HYPHEN_CODE = 0xAD;

int clamp_pixels(long long value)
{
    // Sums of coordinates are built in long long and narrowed here, so an overlong page stops at
    // 2^30 instead of wrapping round to negative positions.
    return int(std::clamp(value, -PIXEL_LIMIT, PIXEL_LIMIT));
}

int rgb_of(const html_color &c)
{
    // The result is 0xRRGGBB: red 255, green 128 and blue 0 give 0xFF8000.
    return c.red << 16 | c.green << 8 | c.blue;
}

// What the current style was made from.
struct style_key {
    // False after the key is emptied at the start of a part, which makes the first text of that
    // part build a style whatever the other fields hold.
    bool valid;
    int attributes;
    html_color foreground;
    html_color background;
    int font_size;
    // This is not handed to make_text_style, but a raise belongs to a whole text object. Having
    // the shift in the key makes a change of it flush the pending object, so that
    // new_pending_object can set the new raise.
    int baseline_shift;
};
// Shared by all parts being formatted. gr_format_html_part empties it for a nested part and puts
// the outer value back at the end; the style it describes is the one in part->style.
style_key current_key;

// The link that new text continues while the element's link fields stay the same.
struct link_state {
    bool valid;
    char *url;
    char *target;
    char *image_url;
    form_field *form_control;
    int link_index;             // -1 while measuring
    int next_object;            // the number the link's next object gets
};
// Owns its three strings. A plain copy of this struct moves that ownership, so after saving it the
// global must be emptied before anything calls clear_link_state, or the saved strings would be
// freed.
link_state last_link;

// A line break before anything was placed is ignored.
int first_line_break;

bool same_color(const html_color &a, const html_color &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool same_text(const char *a, const char *b)
{
    // NULL equals only NULL, so a missing target and an empty target count as different links.
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

void clear_link_state()
{
    for (char **text : {&last_link.url, &last_link.target, &last_link.image_url})
        if (*text) mem_free(*text);
    // Zeroing leaves link_index at 0, which is also the index of a real link. The valid flag, not
    // the index, tells whether a link is in force.
    last_link = {};
}

bool key_matches(const html_stack_entry *top)
{
    // The colours compared are those of the element, not the contrast-corrected ones in the style;
    // make_current_style stores them in the same raw form, otherwise a corrected colour would
    // never match.
    return current_key.valid && current_key.attributes == top->attributes &&
           same_color(current_key.foreground, top->foreground) &&
           same_color(current_key.background, top->background) &&
           current_key.font_size == top->font_size && current_key.baseline_shift == top->baseline_shift;
}

bool has_link(const html_stack_entry *top);

bool link_matches(const html_stack_entry *top)
{
    // Text outside a link matches only when no link is being continued, so leaving a link also
    // ends the pending text object.
    if (!has_link(top)) return !last_link.valid;
    return last_link.valid && same_text(last_link.url, top->link_url) &&
           same_text(last_link.target, top->link_target) && same_text(last_link.image_url, top->image_url) &&
           last_link.form_control == top->form_control;
}

bool has_link(const html_stack_entry *top)
{
    return top->link_url || top->image_url || top->form_control || has_script_handlers(top->scripts);
}

// ---- The measuring cache ---------------------------------------------------------------

struct measure_key {
    // Keys hold addresses, not text. An entry is therefore meaningful only while the source it was
    // measured from stays in place, and free_gr_measure_cache has to run before those addresses
    // can belong to other text.
    const char *start;
    const char *end;
    int alignment;
    int margin;
    int width;
    int link_number;
    bool operator==(const measure_key &) const = default;
};
struct measure_key_hash {
    size_t operator()(const measure_key &k) const
    {
        // Each field that the equality compares goes into the hash. The integers pass through
        // unsigned first, so a negative value is not sign-extended over the upper half of a 64-bit
        // size_t.
        size_t h = std::hash<const void *>()(k.start) * 31 + std::hash<const void *>()(k.end);
        for (int v : {k.alignment, k.margin, k.width, k.link_number}) h = h * 1000003 + size_t(unsigned(v));
        return h;
    }
};
// Only numbers are kept, because the objects of a measuring run are freed when it ends.
// cached_part turns an entry back into a part that has sizes but no content.
struct measured_sizes {
    int width;
    int height;
    int widest;
    int maximum;
    int link_counter;
};
// Made when the first result is stored, so NULL simply means that nothing is cached.
std::unordered_map<measure_key, measured_sizes, measure_key_hash> *measure_cache;

// ---- Objects -----------------------------------------------------------------------------

// The capacity that holds count entries: step, doubled until count fits.
long long doubled_capacity(long long count, long long step)
{
    // With a step of 64, a count of 64 stays at 64, 65 gives 128 and 200 gives 256. The step must
    // be above 0, or the doubling would never end.
    long long capacity = step;
    while (capacity < count) capacity *= 2;
    return capacity;
}

gr_text_object *new_text_object(text_style *style, int capacity)
{
    // The capacity includes the closing NUL. The addition is done in long long and
    // checked_array_size gets the whole sum, so the narrowing to int comes after the check.
    int size = checked_array_size(1, int(offsetof(gr_text_object, text)) + (long long)capacity, __FILE__, __LINE__);
    auto *object = static_cast<gr_text_object *>(alloc_zeroed(size));
    object->head = {text_mouse, text_draw, text_destroy, nullptr, 0, 0, 0, 0, nullptr};
    // Zeroed memory would mean link 0, so "no link" has to be written explicitly.
    object->link_index = -1;
    object->style = style;
    // The object holds a reference of its own, which lets make_current_style release the part's
    // style while finished objects still use it.
    retain_style(style);
    return object;
}

// Makes room for length + 1 text bytes; the object may move.
gr_text_object *grow_text(gr_text_object *object, int old_length, long long length)
{
    // Recomputes what the block already holds. Growing from 60 to 70 bytes of text, the old block
    // is 64 bytes and 71 are needed, so it becomes 128; growing from 70 to 100 stays within 128
    // and returns the same pointer.
    long long old_capacity = doubled_capacity(old_length + 1LL, TEXT_STEP);
    if (length + 1 <= old_capacity) return object;
    long long capacity = doubled_capacity(length + 1, TEXT_STEP);
    int size = checked_array_size(1, (long long)offsetof(gr_text_object, text) + capacity, __FILE__, __LINE__);
    return static_cast<gr_text_object *>(mem_realloc(object, size));
}

gr_line_object *new_line(gr_background *background)
{
    auto *line = static_cast<gr_line_object *>(alloc_zeroed(int(sizeof(gr_line_object))));
    line->head = {line_mouse, line_draw, line_destroy, line_get_list, 0, 0, 0, 0, nullptr};
    line->background = background;
    return line;
}

// Appends child; the line may move.
gr_line_object *append_child(gr_line_object *line, gr_object *child)
{
    int n = line->child_count;
    // The room is doubled just when the count is a power of two: 1 grows to 2, 2 to 4, 4 to 8,
    // while 3 still has a free place. No capacity field is needed, but children must be added
    // through this function alone, and callers must store the returned pointer.
    if (n >= 1 && (n & (n - 1)) == 0) {
        int size = checked_array_size(1, (long long)offsetof(gr_line_object, children) +
                                             2LL * n * (long long)sizeof(gr_object *), __FILE__, __LINE__);
        line = static_cast<gr_line_object *>(mem_realloc(line, size));
    }
    line->children[line->child_count++] = child;
    return line;
}

gr_area_object *append_line(gr_area_object *area, gr_line_object *line)
{
    int n = area->line_count;
    // The same doubling at powers of two as in append_child. The area may move, so the caller has
    // to write the result back to part->root or its own pointer.
    if (n >= 1 && (n & (n - 1)) == 0) {
        int size = checked_array_size(1, (long long)offsetof(gr_area_object, lines) +
                                             2LL * n * (long long)sizeof(gr_line_object *), __FILE__, __LINE__);
        area = static_cast<gr_area_object *>(mem_realloc(area, size));
    }
    area->lines[area->line_count++] = line;
    return area;
}

gr_area_object *new_area(gr_background *background)
{
    auto *area = static_cast<gr_area_object *>(alloc_zeroed(int(sizeof(gr_area_object))));
    area->head = {area_mouse, area_draw, area_destroy, area_get_list, 0, 0, 0, 0, nullptr};
    area->background = background;
    // Both float lists start at the shared marker for an empty block instead of NULL; their counts
    // are already 0 from the zeroed allocation.
    area->left_floats = static_cast<gr_object **>(zero_size_sentinel);
    area->right_floats = static_cast<gr_object **>(zero_size_sentinel);
    return area;
}

bool is_text_object(const gr_object *object)
{
    // The destroy function serves as the type tag. The casts to gr_text_object in this code rest
    // on this test, so no other kind of object may use text_destroy.
    return object->destroy == text_destroy;
}

// The raise of an object not yet laid out is kept in its y.
int &raise_of(gr_object *object)
{
    // A positive raise lifts the object and a negative one lowers it. place_vertically overwrites
    // it with the distance from the top of the line, so an object may go through that step only
    // once, and must move to another line before it.
    return object->y;
}

// ---- Lines -------------------------------------------------------------------------------

int left_edge(const html_paragraph &p)
{
    // Margins count in steps of 8 pixels, so a left margin of 2 begins at x = 16.
    return clamp_pixels(8LL * p.left_margin);
}

int line_limit(const html_paragraph &p)
{
    // A width of 400 with margins of 2 and 3 leaves 400 - 24 - 16 = 360 pixels for content.
    // Margins wider than the part give 0, not a negative limit.
    long long limit = (long long)p.width - 8LL * p.right_margin - 8LL * p.left_margin;
    return clamp_pixels(std::max(0LL, limit));
}

void add_to_line(gr_format_part *part, gr_line_object **line, gr_object *object)
{
    if (object && (object->width < 0 || object->height < 0))
        report_internal_error("object has negative size: %d,%d", object->width, object->height);
    // The line is made even when object is NULL, so such a call just ensures that a line exists.
    if (!*line) *line = new_line(part->root->background);
    if (!object) return;
    *line = append_child(*line, object);
    // A negative current_x marks a line on which nothing has been placed; the first object starts
    // it at the left margin.
    if (part->current_x < 0) part->current_x = left_edge(html_top_entry()->paragraph);
    // Objects without width, such as anchors, neither move the position nor use up the pending
    // space, which stays for the next visible object.
    if (object->width) {
        part->current_x = clamp_pixels((long long)part->current_x + part->pending_space + object->width);
        part->pending_space = 0;
    }
}

// Puts the pending text object on the line.
void flush_pending(gr_format_part *part)
{
    if (!part->pending) return;
    gr_text_object *object = part->pending;
    part->pending = nullptr;
    part->pending_length = 0;
    // The object stops being the one under measurement, so place_in_line will take a new base
    // width for the next one. break_marker is left alone: a break inside the object stays usable
    // after it is on the line, and break_line has a branch for that.
    if (part->break_state.marker == object) part->break_state.marker = nullptr;
    add_to_line(part, &part->line, &object->head);
}

void drop_trailing_spaces(gr_line_object *line)
{
    // Works backwards through children that have no width, or lose all of it here, and stops at
    // the first that keeps some. In "word ", an anchor and " ", both blanks go and the anchor
    // between them is passed over. Removing them first keeps centred and right-aligned lines from
    // being shifted by invisible blanks.
    for (int i = line->child_count - 1; i >= 0; i--) {
        gr_object *child = line->children[i];
        if (is_text_object(child)) {
            auto *text = reinterpret_cast<gr_text_object *>(child);
            size_t n = strlen(text->text);
            int space = char_width(text->style, ' ');
            while (n && text->text[n - 1] == ' ') {
                text->text[--n] = 0;
                child->width -= space;
                if (child->width < 0) report_internal_error("xw(%d) < 0", child->width);
            }
        }
        if (child->width) return;
    }
}

// Heights and vertical places of the children; the line height.
int place_vertically(gr_line_object *line, int minimum)
{
    // Starting at 0 means that only objects hanging below the baseline move the others up.
    // Children without width are left out, so an anchor or an empty text cannot make the line
    // taller.
    int lowest = 0;
    for (int i = 0; i < line->child_count; i++) {
        gr_object *child = line->children[i];
        int raise = raise_of(child);
        if (child->width && raise != RAISE_TOP && raise != RAISE_MIDDLE) lowest = std::min(lowest, raise);
    }
    // The minimum gives height to a line without visible content; gr_line_break passes the font
    // height for a blank line, other callers pass 0.
    long long height = minimum;
    for (int i = 0; i < line->child_count; i++) {
        gr_object *child = line->children[i];
        int &raise = raise_of(child);
        if (raise == RAISE_TOP || raise == RAISE_MIDDLE) {
            if (child->width) height = std::max(height, (long long)child->height);
            continue;
        }
        // After this the lowest object has raise 0 and rests on the bottom edge. Text of height 20
        // at raise 0 beside text of height 14 at raise -4 gets raises 4 and 0; the line is 24 high
        // and the places from the top are 0 and 10.
        raise -= lowest;
        if (child->width) height = std::max(height, (long long)raise + child->height);
    }
    int h = clamp_pixels(height);
    // A separate pass, because the places are counted from the top and need the final height. The
    // raise is copied before y is written, since both are the same field.
    for (int i = 0; i < line->child_count; i++) {
        gr_object *child = line->children[i];
        int raise = raise_of(child);
        if (raise == RAISE_TOP) child->y = 0;
        else if (raise == RAISE_MIDDLE) child->y = (h - child->height + 1) / 2;
        else child->y = clamp_pixels((long long)h - child->height - raise);
    }
    return h;
}

void place_horizontally(gr_format_part *part, gr_line_object *line)
{
    const html_paragraph &p = html_top_entry()->paragraph;
    long long total = 0;
    for (int i = 0; i < line->child_count; i++) total += line->children[i]->width;
    long long left = 8LL * p.left_margin;
    long long right = (long long)p.width - 8LL * p.right_margin;
    // With edges 16 and 384 and content 100 wide, centring starts at (400 - 100) / 2 = 150 and
    // right alignment at 284. Content wider than the line starts at the left margin in both cases,
    // so its beginning stays visible.
    long long x0 = left;
    if (p.alignment == ALIGN_PARA_CENTER) x0 = std::max(left, (left + std::max(right, 0LL) - total) / 2);
    else if (p.alignment == ALIGN_PARA_RIGHT) x0 = std::max(left, (right < 0 ? 0 : right) - total);
    long long x = x0;
    for (int i = 0; i < line->child_count; i++) {
        line->children[i]->x = clamp_pixels(x);
        x += line->children[i]->width;
    }
    part->widest = std::max(part->widest, clamp_pixels(x));
}

void finish_line(gr_format_part *part, int minimum)
{
    gr_line_object *line = part->line;
    part->line = nullptr;
    // The break pointers lead into the line being finished, so they must not outlive it. This also
    // wipes the limit, the cursor and the measured width, which break_line and place_in_line have
    // to set again.
    part->break_state = {};
    if (!line) return;
    // The order counts: dropping blanks changes widths, and the alignment in place_horizontally
    // adds those widths up.
    drop_trailing_spaces(line);
    int h = place_vertically(line, minimum);
    place_horizontally(part, line);
    line->head.x = 0;
    line->head.y = part->current_y;
    line->head.width = part->width;
    line->head.height = h;
    if (part->current_y >= PIXEL_LIMIT) {
        // Past the largest coordinate kept: the line is not shown.
        line_destroy(&line->head);
        return;
    }
    gr_area_object *area = part->root;
    area->head.width = std::max(area->head.width, part->width);
    // The next line starts where this one ends, and the area is always as high as the lines stored
    // in it so far.
    part->current_y = clamp_pixels((long long)part->current_y + h);
    area->head.height = part->current_y;
    part->root = append_line(area, line);
}

// ---- Links -------------------------------------------------------------------------------

// Decides whether new content at the top entry starts, continues or has no link; sets
// the object's link index and number.
void decide_link(gr_format_part *part, int *link_index, int *object_number)
{
    const html_stack_entry *top = html_top_entry();
    *link_index = -1;
    *object_number = 0;
    // Content outside a link ends the last one, so a later element with the same URL begins a new
    // link instead of continuing the old one.
    if (!has_link(top)) {
        clear_link_state();
        return;
    }
    // An image starts a link of its own even when every field equals the last link; text continues
    // the last link while the fields stay the same.
    if (!link_matches(top) || top->image_url) {
        clear_link_state();
        last_link.valid = true;
        last_link.url = dup_string(top->link_url);
        last_link.target = dup_string(top->link_target);
        last_link.image_url = dup_string(top->image_url);
        last_link.form_control = top->form_control;
        last_link.link_index = -1;
        // Counted during measuring too, although no document link is kept then, because the
        // counter is one of the results handed back with a measured part.
        part->link_counter++;
        if (document_link *link = new_document_link(part->document)) {
            link->number = part->link_counter;
            link->image_url = dup_string(top->image_url);
            if (top->form_control) {
                link->kind = form_field_link_kind(top->form_control);
                link->form_control = top->form_control;
                link->target = dup_string(top->form_control->target);
            } else {
                link->kind = LINK_KIND_HYPERLINK;
                link->url = dup_string(top->link_url);
                link->target = dup_string(top->link_target);
            }
            // The link just made is the last one of the document, so its index follows from the
            // count.
            last_link.link_index = part->document->link_count - 1;
        }
    }
    // Measuring runs may go on with index -1, but in a real document each linked object must lead
    // to an entry in the link list.
    if (part->document && last_link.link_index < 0) report_internal_error("no link");
    *link_index = last_link.link_index;
    *object_number = last_link.next_object++;
}

// ---- Styles ------------------------------------------------------------------------------

const char *font_name(int attributes)
{
    static const char *const names[8] = {
        "century-medium-roman-serif-vari", "century-bold-roman-serif-vari",
        "century-medium-italic-serif-vari", "century-bold-italic-serif-vari",
        "century-medium-roman-serif-mono", "century-bold-roman-serif-mono",
        "century-medium-italic-serif-mono", "century-bold-italic-serif-mono",
    };
    // Bold adds 1, italic 2 and fixed pitch 4, in the order of the table: bold and fixed make 5,
    // "century-bold-roman-serif-mono".
    int index = (attributes & HTML_ATTR_BOLD ? 1 : 0) | (attributes & HTML_ATTR_ITALIC ? 2 : 0) |
                (attributes & HTML_ATTR_FIXED ? 4 : 0);
    return names[index];
}

int luminance(int rgb)
{
    // Weights of 3, 6 and 1 give a range from 0 for black to 2550 for white.
    return 3 * (rgb >> 16 & 255) + 6 * (rgb >> 8 & 255) + (rgb & 255);
}

bool too_alike(int a, int b)
{
    // Colours less than 401 apart on the scale up to 2550 count as too close to read: greys of 128
    // and 100 give 1280 and 1000, so they are too alike.
    int d = luminance(a) - luminance(b);
    return d < 401 && d > -401;
}

void make_current_style(gr_format_part *part, const html_stack_entry *top)
{
    int background = rgb_of(top->background);
    // Text that would be hard to see on its background gets another colour here, so the style's
    // colour can differ from the element's.
    int foreground = gr_contrast_color(rgb_of(top->foreground), background);
    if (part->style) release_style(part->style);
    part->style = make_text_style(foreground, background, font_size_pixels(top->font_size),
                                  font_name(top->attributes),
                                  top->attributes & HTML_ATTR_UNDERLINE ? STYLE_UNDERLINE : 0);
    current_key = {true, top->attributes, top->foreground, top->background, top->font_size,
                   top->baseline_shift};
}

void new_pending_object(gr_format_part *part)
{
    const html_stack_entry *top = html_top_entry();
    gr_text_object *object = new_text_object(part->style, TEXT_STEP);
    object->head.height = part->style->height;
    int h = part->style->height;
    // Lowered text hangs a third of its own height below the baseline. Raised text goes up by the
    // smallest font size less half its height: with a size 1 of 14 pixels and text 20 high that is
    // 14 - 10 = 4.
    if (top->baseline_shift < 0) raise_of(&object->head) = -(h / 3);
    else if (top->baseline_shift > 0) raise_of(&object->head) = font_size_pixels(1) - h / 2;
    // Called once for each text object, since each one in a link takes the next object number.
    decide_link(part, &object->link_index, &object->link_object_number);
    part->pending = object;
    part->pending_length = 0;
}

// ---- Placing text ------------------------------------------------------------------------

// Width of the first length bytes of text.
int prefix_width(const text_style *style, const char *text, long long length)
{
    const char *end = text + length;
    long long width = 0;
    while (text < end && *text) width += char_width(style, utf8_get_char(&text));
    return clamp_pixels(width);
}

// A copy of object's style, raise and link holding text; its width is set by the caller.
gr_text_object *split_off(gr_text_object *object, const char *text, int length)
{
    // The capacity comes from doubled_capacity, as grow_text expects, so text can be appended to
    // the rest later.
    gr_text_object *rest = new_text_object(object->style, int(doubled_capacity(length + 1LL, TEXT_STEP)));
    memcpy(rest->text, text, size_t(length));
    rest->text[length] = 0;
    rest->head.height = object->head.height;
    raise_of(&rest->head) = raise_of(&object->head);
    rest->link_index = object->link_index;
    rest->link_object_number = object->link_object_number;
    // Two pieces of one link may not share a number. While the link is still the current one, the
    // rest draws the next number from it; otherwise it keeps the number of the object it was cut
    // from.
    if (object->link_index >= 0 && object->link_index == last_link.link_index)
        rest->link_object_number = last_link.next_object++;
    rest->text_position = object->text_position;
    return rest;
}

// Cuts object at the break (a blank, which goes, or the place after a soft hyphen, where
// the first part gets "-"); the rest as a new object, NULL when nothing is left unless
// keep_empty is set. measured, when not negative, is the width of the object's first
// measured_to bytes: then only the bytes from the break to there are measured again, and
// the rest's width is left for the caller.
gr_text_object *cut_at_break(gr_text_object **object, int offset, int length, bool keep_empty,
                             int measured = -1, int measured_to = 0)
{
    gr_text_object *o = *object;
    bool at_space = o->text[offset] == ' ';
    // In "one two" with the break at offset 3, the blank belongs to neither piece and the rest
    // begins at 4. At a soft hyphen nothing is skipped and the rest begins at the break itself.
    int rest_from = at_space ? offset + 1 : offset;
    // Must be measured before the cut, which writes a NUL or "-" over the text behind the break.
    // The rest is copied below, also ahead of those writes, for the same reason.
    int behind = measured < 0 ? 0 : prefix_width(o->style, o->text + offset, measured_to - offset);
    gr_text_object *rest = rest_from < length || keep_empty
        ? split_off(o, o->text + rest_from, length - rest_from) : nullptr;
    if (at_space) {
        o->text[offset] = 0;
    } else {
        // The hyphen and the NUL need two bytes behind the break, which can go past the block when
        // the break is at the very end. The object may move, so the caller's pointer is updated.
        o = grow_text(o, length, offset + 1LL);
        o->text[offset] = '-';
        o->text[offset + 1] = 0;
        *object = o;
    }
    if (measured < 0) {
        o->head.width = text_width(o->style, o->text);
        if (rest) rest->head.width = text_width(rest->style, rest->text);
        return rest;
    }
    // With characters of 8 pixels, "one two" measured to its end is 56; from the blank on it is
    // 32, so "one" gets 24. This saves measuring the first part again, and a break at a soft
    // hyphen adds the width of "-".
    o->head.width = std::max(0, measured - behind + (at_space ? 0 : char_width(o->style, '-')));
    return rest;
}

int line_content_width(const gr_line_object *line)
{
    long long width = 0;
    if (line)
        for (int i = 0; i < line->child_count; i++) width += line->children[i]->width;
    return clamp_pixels(width);
}

// Breaks the line at the recorded break; the cursor lies in the pending object.
void break_line(gr_format_part *part)
{
    line_break_state &state = part->break_state;
    gr_text_object *pending = part->pending;
    // Kept as an offset, because the pending object may be cut, moved or replaced before the
    // cursor is set again.
    int cursor_offset = int(state.cursor - pending->text);
    auto *marker = static_cast<gr_text_object *>(state.break_marker);
    // The break lies in the text still being filled: its first part closes the line and the rest
    // becomes the new pending object. The other case, below, is a break in or after an object that
    // is already on the line.
    if (marker == pending && state.break_at) {
        int offset = int(state.break_at - pending->text);
        int length = part->pending_length;
        int rest_from = pending->text[offset] == ' ' ? offset + 1 : offset;
        part->pending = nullptr;
        // The rest stays pending even when empty: a line break right after it then
        // ends an empty line of height 0 instead of adding a blank line.
        gr_text_object *rest = cut_at_break(&pending, offset, length, true, state.width - part->line_base,
                                            cursor_offset);
        add_to_line(part, &part->line, &pending->head);
        finish_line(part, 0);
        part->pending = rest;
        part->pending_length = length - rest_from;
        part->current_x = left_edge(html_top_entry()->paragraph);
        part->pending_space = 0;
        // finish_line has emptied the break state, so the search is set up again on the rest. The
        // cursor goes back by the bytes cut away, and the width covers only what lies before the
        // cursor, because the new line holds nothing else.
        state.style = rest->style;
        state.marker = rest;
        state.cursor = rest->text + std::max(0, cursor_offset - rest_from);
        state.width = prefix_width(rest->style, rest->text, state.cursor - rest->text);
        part->line_base = 0;
        return;
    }
    gr_line_object *line = part->line;
    int index = -1;
    for (int i = 0; line && i < line->child_count; i++)
        if (line->children[i] == &marker->head) index = i;
    if (index < 0 || !marker) report_internal_error("split_line_object: bad wrap");
    gr_text_object *rest = nullptr;
    // Without break_at the break falls behind the whole object, as after an image, and nothing is
    // cut.
    if (state.break_at && is_text_object(&marker->head)) {
        int offset = int(state.break_at - marker->text);
        int length = int(strlen(marker->text));
        gr_text_object *cut = marker;
        rest = cut_at_break(&cut, offset, length, false);
        // Adding the hyphen may have moved the object, so its place in the line is written again.
        line->children[index] = &cut->head;
    }
    // The objects behind the break move to a new line, after the rest.
    int moved_from = index + 1;
    gr_line_object *next = new_line(part->root->background);
    if (rest) next = append_child(next, &rest->head);
    for (int i = moved_from; i < line->child_count; i++) next = append_child(next, line->children[i]);
    // The moved objects must leave this line before finish_line runs. Otherwise they would be
    // placed on both lines, and their raise would be lost to the first placement.
    line->child_count = moved_from;
    finish_line(part, 0);
    part->line = next;
    part->pending_space = 0;
    part->current_x = clamp_pixels(left_edge(html_top_entry()->paragraph) + (long long)line_content_width(next));
    // The pending object itself was not cut; it now follows what moved to the new line. Its base
    // is the width of those objects, and the width up to the cursor is measured on top of that
    // base.
    state.style = pending->style;
    state.marker = pending;
    part->line_base = line_content_width(next);
    state.width = clamp_pixels((long long)part->line_base +
                               prefix_width(pending->style, pending->text, cursor_offset));
    state.cursor = pending->text + cursor_offset;
}

// Measures the text appended to the pending object from old_length on while looking for
// line breaks, breaking the line as often as needed; the pending object's width is what
// the break state measured of it. Answers the width of the appended text, -1 when the
// line was broken.
int place_in_line(gr_format_part *part, int old_length, const html_paragraph &p)
{
    line_break_state &state = part->break_state;
    gr_text_object *object = part->pending;
    int width_before = object->head.width;
    // True for a new object, or after the line has changed without the break search. The width
    // before the object is then taken afresh from the line, while an object that just grew goes on
    // from the width already measured.
    if (state.marker != object) {
        part->line_base = line_content_width(part->line);
        state.width = clamp_pixels((long long)part->line_base + object->head.width);
        state.marker = object;
    }
    // Set on each call, since appending may have moved the text that the old cursor pointed into.
    state.style = object->style;
    state.cursor = object->text + old_length;
    state.limit = line_limit(p);
    bool broke = false;
    // A false answer means that the text passes the limit and a break was recorded. One long text
    // can fill several lines, so the search goes on in the rest until everything fits.
    while (!find_line_break(&state)) {
        break_line(part);
        broke = true;
        // The limit was wiped with the break state when the line was finished, so it has to be set
        // before the search resumes.
        state.limit = line_limit(p);
    }
    // After a break at a blank or soft hyphen in the pending text, the object fetched at the top
    // is on a finished line; the rest has taken its place.
    object = part->pending;
    object->head.width = std::max(0, state.width - part->line_base);
    // A blank at the end is where the next object may break.
    if (part->pending_length && object->text[part->pending_length - 1] == ' ') {
        state.break_marker = object;
        state.break_at = object->text + part->pending_length - 1;
    }
    // After a break, the difference of the two widths would compare two different objects, so -1
    // tells the caller to measure the appended text itself.
    return broke ? -1 : object->head.width - width_before;
}

void split_line_object(gr_format_part *part, const char *text, int length)
{
    const html_stack_entry *top = html_top_entry();
    const html_paragraph &p = top->paragraph;
    bool pre = p.alignment == ALIGN_PARA_PRE;
    // Blanks at the beginning of a line are dropped, except in preformatted text. A line counts as
    // begun once text is pending or the position lies behind the left margin.
    bool line_start = (!part->pending || !part->pending_length) &&
                      (part->current_x < 0 || part->current_x <= left_edge(p));
    if (!pre && line_start) {
        while (length > 0 && *text == ' ') {
            text++;
            length--;
        }
    }
    // Text of nothing but blanks ends here, before first_line_break is cleared, so it does not
    // count as content and the next line break is still ignored.
    if (length <= 0) return;
    first_line_break = 0;
    part->current_x = std::max(part->current_x, left_edge(p));

    // The comparison runs only when something reported a change. Even then the pending object goes
    // on if style and link turn out the same, so a tag without effect does not split the text.
    if (style_changed || !part->style) {
        style_changed = 0;
        if (!key_matches(top) || !link_matches(top) || !part->style) {
            flush_pending(part);
            if (!key_matches(top) || !part->style) make_current_style(part, top);
        }
    }
    if (!part->pending) new_pending_object(part);

    // Appending may move the object: breaks in it are kept as offsets meanwhile.
    line_break_state &state = part->break_state;
    gr_text_object *object = part->pending;
    long long break_offset = state.break_marker == object && state.break_at ? state.break_at - object->text : -1;
    int old_length = part->pending_length;
    object = grow_text(object, old_length, (long long)old_length + length);
    memcpy(object->text + old_length, text, size_t(length));
    object->text[old_length + length] = 0;
    part->pending = object;
    part->pending_length = old_length + length;
    if (break_offset >= 0) {
        state.break_marker = object;
        state.break_at = object->text + break_offset;
    }
    // Noted so that the blank can be left out of the maximum below: it would be dropped at the end
    // of a line.
    part->trailing_space = text[length - 1] == ' ' && !pre ? char_width(object->style, ' ') : 0;
    int added;
    if (pre) {
        // Preformatted text is never searched for breaks; its width just grows, past the line
        // limit if need be.
        added = text_width(object->style, object->text + old_length);
        object->head.width = clamp_pixels((long long)object->head.width + added);
    } else {
        added = place_in_line(part, old_length, p);
        if (added < 0) added = prefix_width(part->pending->style, text, length);
    }
    // Adds up the content since the last forced line break as if it were never wrapped. The
    // maximum is the largest such sum with margins: 300 pixels of text with margins of 1 and 1 and
    // a trailing blank of 8 need 300 + 16 - 8 = 308.
    part->unwrapped = clamp_pixels((long long)part->unwrapped + added);
    part->maximum = std::max(part->maximum, clamp_pixels((long long)part->unwrapped +
                                                         8LL * (p.left_margin + p.right_margin) -
                                                         part->trailing_space));
}

// ---- Text conversion ---------------------------------------------------------------------

// Collects converted text in 256 bytes, handing it on before an append that would not fit
// and only at a character boundary, so no UTF-8 sequence is split between two objects.
struct text_buffer {
    gr_format_part *part;
    char bytes[256];
    int length = 0;
    int characters = 0;

    void flush()
    {
        if (length) split_line_object(part, bytes, length);
        length = 0;
    }
    // Hands on what lies before an unfinished UTF-8 sequence at the end and keeps that.
    void flush_whole_characters()
    {
        // Steps back over the continuation bytes at the end to find the lead byte before them. If
        // a lead that announces 3 bytes has just one continuation byte behind it, the cut falls
        // before the lead and those two bytes wait for the next append.
        int start = length;
        while (start > 0 && length - start < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
            start--;
        int lead = start > 0 ? start - 1 : -1;
        int cut = length;
        if (lead >= 0) {
            int bits = utf8_lead_bits[static_cast<unsigned char>(bytes[lead])];
            // The table value is turned into a sequence length: 5 means 2 bytes and 3 means 4
            // bytes. Values outside 1 to 6 count as a single byte, so nothing is held back for
            // them.
            int size = bits >= 1 && bits <= 6 ? 7 - bits : 1;
            if (size > 1 && lead + size > length) cut = lead;
        }
        // When the buffer holds nothing but an unfinished sequence, all of it is handed on, so the
        // buffer still gets emptied.
        if (cut == 0) cut = length;
        if (cut) split_line_object(part, bytes, cut);
        memmove(bytes, bytes + cut, size_t(length - cut));
        length -= cut;
    }
    void append(const char *text, int count)
    {
        // Continuation bytes are not counted, so the total is in characters, which is what
        // gr_put_text returns.
        for (int i = 0; i < count; i++) characters += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (length + count > int(sizeof bytes)) flush_whole_characters();
        // The bytes held back may still leave too little room; then they go out as well. That also
        // guarantees an empty buffer before a piece of more than 256 bytes is passed on directly,
        // so the text stays in order.
        if (length + count > int(sizeof bytes)) flush();
        if (count > int(sizeof bytes)) {
            split_line_object(part, text, count);
            return;
        }
        memcpy(bytes + length, text, size_t(count));
        length += count;
    }
};

// The length of a reference to U+00AD at text (an '&'), else 0. Conversion drops soft
// hyphens; the formatter keeps them as places where a word may break.
int soft_hyphen_reference(const char *text, const char *end)
{
    // The name ends at ";", "&", a blank or control byte, or the end of the text, so a reference
    // without its semicolon is recognised too.
    const char *name = text + 1, *stop = name;
    while (stop < end && *stop != ';' && *stop != '&' && static_cast<unsigned char>(*stop) > 32) stop++;
    int length = int(stop - name);
    bool shy = (length == 3 && !memcmp(name, "shy", 3)) ||
               (length > 1 && name[0] == '#' && parse_char_reference_number(name + 1, length - 1) == SOFT_HYPHEN_CODE);
    if (!shy) return 0;
    // The length covers the "&", the name and a semicolon if there is one: 5 for "&shy;" and 4 for
    // "&shy" without it.
    return 1 + length + (stop < end && *stop == ';' ? 1 : 0);
}

// Converts [text, end) as the document's text is converted and appends it; NUL bytes
// become spaces.
void append_converted(text_buffer &out, const char *text, const char *end)
{
    while (text < end) {
        // The converted text is measured with strlen, so each stretch between NUL bytes is
        // converted by itself and the NUL is replaced outside the conversion.
        const char *nul = static_cast<const char *>(memchr(text, 0, size_t(end - text)));
        if (!nul) nul = end;
        if (nul > text) {
            char *converted = convert_text(current_conv_table, text, int(nul - text), current_format_options);
            out.append(converted, int(strlen(converted)));
            mem_free(converted);
        }
        if (nul == end) return;
        out.append(" ", 1);
        text = nul + 1;
    }
}

// ---- Parts -------------------------------------------------------------------------------

struct saved_formatter_state {
    // A table cell is formatted by a nested call of gr_format_html_part while the outer part is
    // half done. These globals describe the part in progress, so they are put aside here and
    // restored at the end.
    style_key key;
    link_state link;
    int first_line_break;
    int margin;
    table_layout_fn table_layout;
};

void free_part_objects(gr_format_part *part)
{
    // The pending object is not on any line yet, so destroying the area would not reach it. Each
    // pointer is cleared after use, which makes a second call harmless.
    if (part->pending) text_destroy(&part->pending->head);
    part->pending = nullptr;
    if (part->line) line_destroy(&part->line->head);
    part->line = nullptr;
    if (part->root) area_destroy(&part->root->head);
    part->root = nullptr;
    if (part->style) release_style(part->style);
    part->style = nullptr;
}

int farthest_right_edge(const gr_area_object *area)
{
    long long right = 0;
    for (int i = 0; i < area->left_float_count; i++)
        right = std::max(right, (long long)area->left_floats[i]->x + area->left_floats[i]->width);
    for (int i = 0; i < area->right_float_count; i++)
        right = std::max(right, (long long)area->right_floats[i]->x + area->right_floats[i]->width);
    for (int i = 0; i < area->line_count; i++) {
        const gr_line_object *line = area->lines[i];
        if (!line->child_count) continue;
        // place_horizontally puts the children side by side from left to right, so the last one
        // marks the right end of the line. Floats are not on lines and are checked apart.
        const gr_object *last = line->children[line->child_count - 1];
        right = std::max(right, (long long)last->x + last->width);
    }
    return clamp_pixels(right);
}

gr_format_part *cached_part(const measured_sizes &sizes)
{
    auto *part = static_cast<gr_format_part *>(alloc_zeroed(int(sizeof(gr_format_part))));
    part->width = sizes.width;
    part->height = sizes.height;
    part->widest = sizes.widest;
    part->maximum = sizes.maximum;
    part->link_counter = sizes.link_counter;
    // Besides the sizes, the caller gets the state a fresh part has: no line begun and an empty,
    // usable list of controls. Root, line and style stay NULL.
    part->current_x = -1;
    list_init(part->forms);
    return part;
}

}  // namespace

// Read anew at the start of each part, where it becomes layout_html_table; the previous function
// comes back when the part ends.
table_layout_fn gr_layout_html_table = layout_gr_table;

int font_size_pixels(int size)
{
    static const int sixteenths[] = {14, 15, 16, 19, 22, 25, 28};
    int b = current_format_options->font_size;
    // Size 3 is the base size from the options. With a base of 20, size 7 gives 20 * 28 / 16 = 35
    // and size 1 gives 17, rounded down; sizes outside 1 to 7 take the nearest end.
    int index = std::clamp(size, 1, 7) - 1;
    return int((long long)b * sixteenths[index] / 16);
}

gr_background *new_background(const char *color)
{
    auto *background = static_cast<gr_background *>(alloc_zeroed(int(sizeof(gr_background))));
    html_color c;
    // A missing colour and one that cannot be parsed both fall back to the background colour of
    // the options.
    if (color && parse_color(color, &c) == 0) background->color = rgb_of(c);
    else background->color = rgb_of(current_format_options->background_color);
    return background;
}

int gr_contrast_color(int foreground, int background)
{
    if (!too_alike(foreground, background)) return foreground;
    // The inverse of a middle grey is nearly the same grey: 0x808080 has luminance 1280 and its
    // inverse 1270. In that case the choice falls to black or white, here black because 1280 is
    // not below 1276.
    int inverse = 0xFFFFFF - (background & 0xFFFFFF);
    if (!too_alike(inverse, background)) return inverse;
    return luminance(background) < 1276 ? 0xFFFFFF : 0x000000;
}

char *table_border_colour_text(int foreground, int background)
{
    int r = background >> 16 & 255, g = background >> 8 & 255, b = background & 255;
    // Green and blue weigh more than red here, unlike in luminance. A light background gets a
    // black border; otherwise the border is a light grey of 224, or as bright as the foreground
    // when that is close to white. Green text on black gives "#e0e0e0", white text "#ffffff".
    if (r + 3 * g + 5 * b > 1152) return dup_string("#000000");
    int fr = foreground >> 16 & 255, fg = foreground >> 8 & 255, fb = foreground & 255;
    int level = 224;
    if (fr >= 225 && fg >= 225 && fb >= 225) level = std::max({fr, fg, fb});
    char text[16];
    snprintf(text, sizeof text, "#%02x%02x%02x", level, level, level);
    return dup_string(text);
}

void set_area_size(gr_area_object **place, int width, int height)
{
    gr_area_object *area = *place;
    area->head.width = width;
    for (int i = 0; i < area->line_count; i++) area->lines[i]->head.width = width;
    // Lines without children are removed from the end only, so blank lines between content keep
    // their height.
    while (area->line_count && !area->lines[area->line_count - 1]->child_count) {
        gr_line_object *line = area->lines[--area->line_count];
        area->head.height -= line->head.height;
        line_destroy(&line->head);
    }
    // The area has not moved up to here, so *place is still right. Only the filler below can move
    // it: an area of 60 asked to be 100 high gets a line at y 60 with height 40.
    if (area->head.height >= height) return;
    // An empty line of the area's background fills the rest.
    gr_line_object *filler = new_line(area->background);
    filler->head = {line_mouse, line_draw, line_destroy, line_get_list, 0, area->head.height, width,
                    height - area->head.height, nullptr};
    area = append_line(area, filler);
    area->head.height = height;
    *place = area;
}

void free_gr_measure_cache()
{
    delete measure_cache;
    measure_cache = nullptr;
}

int is_in_area(const gr_image_map_entry *area, int x, int y)
{
    const int *c = area->coordinates;
    int n = area->coordinate_count;
    switch (area->shape) {
    case 0:
        return 1;
    case 1:
        // The left and top edges belong to the rectangle, the right and bottom ones do not, so a
        // point on the border of two adjoining areas hits just one.
        return n >= 4 && c[0] <= x && x < c[2] && c[1] <= y && y < c[3];
    case 2: {
        if (n < 3) return 0;
        // Coordinates reach up to INT_MAX, and the sum of two squared distances would not fit in
        // 64 bits.
        __int128 dx = (long long)c[0] - x, dy = (long long)c[1] - y, r = c[2];
        return dx * dx + dy * dy <= r * r;
    }
    case 3: {
        if (n < 4) return 0;
        // A last coordinate without a partner is ignored: 7 numbers make 3 points. The edge from
        // the last point back to the first closes the shape.
        int points = n / 2;
        bool inside = false;
        for (int i = 0; i < points; i++) {
            long long ax = c[2 * i], ay = c[2 * i + 1];
            int j = (i + 1) % points;
            long long bx = c[2 * j], by = c[2 * j + 1];
            if (ay > by) {
                std::swap(ax, bx);
                std::swap(ay, by);
            }
            // The upper end of an edge counts and the lower one does not, so a ray through a
            // corner is not counted twice. Horizontal edges always fail this test, which also
            // keeps the division below from dividing by 0.
            if (y < ay || y >= by) continue;
            long long t = (y - ay) * 10000 / (by - ay);
            // Each edge crossed to the right of the point flips the answer, so an odd number of
            // crossings means inside. For an edge from (0,0) to (10,100) and y = 50, t is 5000 and
            // the crossing lies at x = 5.
            if (x <= ax + (bx - ax) * t / 10000) inside = !inside;
        }
        return inside;
    }
    }
    report_internal_error("is_in_area: bad shape: %d", area->shape);
}

void free_gr_image_map(gr_image_map *map)
{
    if (!map) return;
    for (int i = 0; i < map->count; i++)
        if (map->entries[i].coordinates) mem_free(map->entries[i].coordinates);
    mem_free(map);
}

int gr_put_text(void *data, const char *text, int length)
{
    auto *part = static_cast<gr_format_part *>(data);
    // Text with this attribute is placed as it comes, without conversion, and the answer is then
    // its length in bytes.
    if (html_top_entry()->attributes & HTML_ATTR_FRAME) {
        split_line_object(part, text, length);
        return length;
    }
    text_buffer out{part, {}, 0, 0};
    const char *end = text + length, *segment = text;
    bool plain = current_format_options->plain & 1;
    // Cuts the text at soft hyphen references, since the conversion would drop them. "co&shy;op"
    // is handed on as "co", the UTF-8 form of U+00AD and "op", which counts as 5 characters. Other
    // references stay in their stretch for the conversion to decode.
    for (const char *at = text; !plain && (at = static_cast<const char *>(memchr(at, '&', size_t(end - at))));) {
        int skip = soft_hyphen_reference(at, end);
        if (!skip) {
            at++;
            continue;
        }
        append_converted(out, segment, at);
        out.append("\xC2\xAD", 2);
        segment = at += skip;
    }
    append_converted(out, segment, end);
    // The buffer lives only in this call, so whatever it still holds must be placed before the
    // return.
    out.flush();
    return out.characters;
}

void gr_line_break(void *data)
{
    auto *part = static_cast<gr_format_part *>(data);
    part->unwrapped = 0;
    part->trailing_space = 0;
    if (first_line_break) {
        first_line_break = 0;
        return;
    }
    flush_pending(part);
    // No line after the flush means that two breaks followed each other. An empty line with the
    // height of the current font then makes the blank line; otherwise the content alone decides
    // the height.
    if (!part->line) {
        part->line = new_line(part->root->background);
        finish_line(part, font_size_pixels(html_top_entry()->font_size));
    } else {
        finish_line(part, 0);
    }
    part->widest = std::max(part->widest, part->current_x);
    part->pending_space = 0;
    part->current_x = -1;
}

namespace {

void special_anchor(gr_format_part *part, const char *name)
{
    size_t length = strlen(name);
    auto *anchor = static_cast<gr_anchor_object *>(
        alloc_zeroed(checked_array_size(1, (long long)offsetof(gr_anchor_object, name) + (long long)length + 1,
                                        __FILE__, __LINE__)));
    anchor->head = {tag_mouse, tag_draw, tag_destroy, nullptr, 0, 0, 0, 0, nullptr};
    memcpy(anchor->name, name, length + 1);
    // The text so far goes on the line first, so the anchor sits between what came before it and
    // what comes after. With no width it changes neither the line height nor the position.
    flush_pending(part);
    add_to_line(part, &part->line, &anchor->head);
}

// The default value in the output codepage, once: attribute values were decoded by the
// attribute reader, so only the table applies; a TEXTAREA's raw content also gets its
// references decoded, and its CR LF and lone CR become LF.
void convert_default_value(form_field *field)
{
    if (!field->default_value) return;
    bool textarea = field->type == CONTROL_TEXTAREA;
    char *converted = convert_text(current_conv_table, field->default_value, int(strlen(field->default_value)),
                                   textarea ? current_format_options : nullptr);
    if (textarea) {
        // Works in place: the result can only get shorter, so the writing pointer never overtakes
        // the reading one. "a\r\nb\rc" becomes "a\nb\nc".
        char *to = converted;
        for (const char *from = converted; *from; from++) {
            if (*from == '\r') {
                *to++ = '\n';
                if (from[1] == '\n') from++;
            } else {
                *to++ = *from;
            }
        }
        *to = 0;
    }
    mem_free(field->default_value);
    field->default_value = converted;
}

// A control goes to the document with the next control number, or, while measuring, to
// the part, which frees it at its end.
void special_form_field(gr_format_part *part, form_field *field)
{
    if (!part->document) {
        list_add_first(part->forms, &field->link);
        return;
    }
    // Numbers are given out only for a real document. If measuring runs took them too, the
    // numbering of controls would depend on how often a table was measured.
    field->global_number = form_field_counter++;
    if (field->type == CONTROL_TEXT || field->type == CONTROL_PASSWORD || field->type == CONTROL_TEXTAREA)
        convert_default_value(field);
    list_add_first(part->document->forms, &field->link);
}

// ---- Images ------------------------------------------------------------------------------

// Puts an object that occupies space on the line, on a new line when it does not fit
// in what is left; a line may break after it.
void place_object(gr_format_part *part, gr_object *object)
{
    flush_pending(part);
    const html_paragraph &p = html_top_entry()->paragraph;
    long long used = (long long)line_content_width(part->line) + part->pending_space;
    // The line must already have some width, so an object wider than the limit is not preceded by
    // an empty line but simply sticks out. With a limit of 300 and 250 used, an object of 80 moves
    // to a new line.
    if (part->line && line_content_width(part->line) > 0 && used + object->width > line_limit(p)) {
        finish_line(part, 0);
        part->current_x = -1;
        part->pending_space = 0;
    }
    first_line_break = 0;
    add_to_line(part, &part->line, object);
    // A marker without a place in it means a break behind the whole object. Clearing marker below
    // makes the next text take its base width from the line again, with this object included.
    part->break_state.break_marker = object;
    part->break_state.break_at = nullptr;
    part->break_state.marker = nullptr;
    part->unwrapped = clamp_pixels((long long)part->unwrapped + object->width);
    part->trailing_space = 0;
    part->maximum = std::max(part->maximum, clamp_pixels((long long)part->unwrapped +
                                                         8LL * (p.left_margin + p.right_margin)));
}

int map_shape(const char *shape)
{
    // An area without a shape is a rectangle. The numbers are those that is_in_area switches on,
    // and -1 makes build_image_map skip the area.
    if (!shape || !strcasecmp(shape, "rect")) return 1;
    if (!strcasecmp(shape, "default")) return 0;
    if (!strcasecmp(shape, "circle")) return 2;
    if (!strcasecmp(shape, "poly") || !strcasecmp(shape, "polygon")) return 3;
    return -1;
}

// The numbers of a coords text in pixels of an image of width x height; a new array
// (NULL when none), its length in *count.
int *map_coordinates(const char *text, int width, int height, int *count)
{
    std::vector<int> values;
    const char *p = text ? text : "";
    // Percentages refer to the shorter side of the image, for both axes alike.
    long long smaller = std::min(width, height);
    int scale = current_format_options->image_scale;
    while (*p) {
        if (*p < '0' || *p > '9') {
            p++;
            continue;
        }
        long long value = 0;
        while (*p >= '0' && *p <= '9' && value < 10000000) value = value * 10 + (*p++ - '0');
        if (*p == '.') {
            p++;
            while (*p >= '0' && *p <= '9') p++;
        }
        // In an image of 200 x 100, "50%" gives 50. A plain 40 at an image scale of 150 gives 60,
        // so the area follows the scaled image. Fractions were skipped above and do not count.
        long long pixels = value < 1000 && *p == '%' ? value * smaller / 100 : value * scale / 100;
        values.push_back(int(std::clamp(pixels, 0LL, (long long)INT_MAX)));
    }
    *count = int(values.size());
    if (values.empty()) return nullptr;
    int *array = alloc_array(int, (long long)values.size());
    std::copy(values.begin(), values.end(), array);
    return array;
}

document_link *new_area_link(gr_format_part *part, const image_map_entry *area, const char *image_url)
{
    document_link *link = new_document_link(part->document);
    if (!link) return nullptr;
    part->link_counter++;
    link->number = part->link_counter;
    link->kind = LINK_KIND_HYPERLINK;
    link->url = dup_string(area->href);
    link->target = dup_string(area->target ? area->target : "");
    if (area->label) link->image_title = dup_string(area->label);
    link->image_url = dup_string(image_url);
    return link;
}

// The client-side map of an image: each area with a known shape becomes an entry with a
// hyperlink of its own.
gr_image_map *build_image_map(gr_format_part *part, menu_item *menu, const gr_image_object *image)
{
    int areas = 0;
    while (menu[areas].text) areas++;
    // Room is made for every area, but count grows only for known shapes, so places at the end may
    // stay unused.
    auto *map = static_cast<gr_image_map *>(
        alloc_zeroed(array_size(1, int(sizeof(gr_image_map)) + array_size(areas, sizeof(gr_image_map_entry)))));
    for (int i = 0; i < areas; i++) {
        const auto *area = static_cast<const image_map_entry *>(menu[i].data);
        int shape = map_shape(area->shape);
        if (shape < 0) continue;
        gr_image_map_entry &entry = map->entries[map->count++];
        entry.shape = shape;
        entry.coordinates = map_coordinates(area->coords, image->head.width, image->head.height,
                                            &entry.coordinate_count);
        document_link *link = new_area_link(part, area, image->url);
        entry.link_index = link ? part->document->link_count - 1 : -1;
    }
    return map;
}

// Reads the map named by the image's usemap URL from its document, when that has come.
void attach_image_map(gr_format_part *part, gr_image_object *image, const char *usemap)
{
    char *url = dup_string(usemap);
    char *name = cut_url_fragment(url);
    additional_object *object = request_image_data ? request_image_data(part->document, url) : nullptr;
    mem_free(url);
    if (object) object->depends1 = 1;
    object_request *request = object ? object->request : nullptr;
    const unsigned char *start, *end;
    // The map is read from what has arrived so far, even while its document is still loading.
    // Without any data the image is simply shown without a map.
    if (request && (request->state == OBJECT_LOADING || request->state == OBJECT_FINISHED ||
                    request->state == OBJECT_FINISHED_WITH_ERROR) &&
        request->locked_entry && !object_request_data(request, &start, &end) && end > start) {
        const html_stack_entry *top = html_top_entry();
        menu_item *menu;
        release_list *release;
        if (!find_image_map(request->locked_entry->head, reinterpret_cast<const char *>(start),
                            reinterpret_cast<const char *>(end), name ? name : "", &menu, &release, top->base_url,
                            top->base_target, current_format_options->output_codepage,
                            current_format_options->assumed_codepage, current_format_options->hard_assume, 1)) {
            image->map = build_image_map(part, menu, image);
            free_free_list(release);
        }
    }
    if (name) mem_free(name);
    // The area links now stand behind the image's own link in the document. Forgetting the last
    // link makes whatever follows start a new entry after them.
    clear_link_state();
}

void special_image(gr_format_part *part, image_description *description)
{
    int link_index, object_number;
    // Comes before the image is created, because the description must carry the link index and
    // object number by then.
    decide_link(part, &link_index, &object_number);
    if (link_index >= 0) {
        description->link_number = link_index;
        description->image_number = object_number;
        document_link &link = part->document->links[link_index];
        if (link.image_title) mem_free(link.image_title);
        link.image_title = description->title ? dup_string(description->title) : nullptr;
    }
    gr_image_object *image = create_image_object(part, description);
    // Without an image object nothing is placed, but the link made above remains.
    if (!image) return;
    image->ismap = description->ismap;
    // The image needs its final size before the map is attached, because the area coordinates are
    // calculated from it.
    place_object(part, &image->head);
    if (description->usemap && part->document) attach_image_map(part, image, description->usemap);
}

void special_rule(gr_format_part *part, const rule_description *rule)
{
    const html_stack_entry *top = html_top_entry();
    char *color = table_border_colour_text(rgb_of(top->foreground), rgb_of(top->background));
    auto *line = static_cast<gr_line_object *>(alloc_zeroed(int(sizeof(gr_line_object))));
    // A rule is a line object without children, placed as a child on the current line; its
    // background carries the colour. Other lines share the background of the area, while this one
    // gets its own and a separate destroy function.
    line->head = {line_mouse, line_draw, rule_line_destroy, line_get_list, 0, 0,
                  std::max(0, rule->width), std::max(0, rule->size), nullptr};
    line->background = new_background(color);
    mem_free(color);
    flush_pending(part);
    add_to_line(part, &part->line, &line->head);
    breaks_done = 0;
    part->current_x = -1;
    part->pending_space = 0;
}

}  // namespace

void *gr_html_special(void *data, int code, ...)
{
    auto *part = static_cast<gr_format_part *>(data);
    va_list args;
    va_start(args, code);
    void *result = nullptr;
    switch (code) {
    case SPECIAL_ANCHOR:
        special_anchor(part, va_arg(args, const char *));
        break;
    case SPECIAL_FORM_FIELD:
        special_form_field(part, va_arg(args, form_field *));
        break;
    case SPECIAL_FRAMESET:
        // Of the codes handled here by name, this is the only one that returns something: the new
        // layout, or NULL when none was made. document_special may set the result for other codes.
        result = new_frameset_layout(part->document, va_arg(args, frameset_attrs *));
        break;
    case SPECIAL_FRAME:
        add_frame_from_attrs(va_arg(args, frame_attrs *));
        break;
    case SPECIAL_IMAGE:
        special_image(part, va_arg(args, image_description *));
        break;
    case SPECIAL_NOWRAP:
        break;
    case SPECIAL_RULE:
        special_rule(part, va_arg(args, const rule_description *));
        break;
    default:
        if (document_special(part->document, code, args, &result)) break;
        va_end(args);
        report_internal_error("html_special: unknown code %d", code);
    }
    va_end(args);
    return result;
}

// Without a document this is a measuring run: the same layout is done, but the objects are freed
// at the end and only the sizes are returned. With one, the objects stay in part->root for the
// caller. Calls may nest, so every global changed here is saved first and restored last.
gr_format_part *gr_format_html_part(const char *start, const char *end, int alignment, int margin,
                                    int width, const char *head, int link_number, void *,
                                    const char *background, formatted_document *document)
{
    measure_key key{start, end, alignment, margin, width, link_number};
    if (!document && measure_cache) {
        auto found = measure_cache->find(key);
        if (found != measure_cache->end()) return cached_part(found->second);
    }
    saved_formatter_state saved{current_key, last_link, first_line_break, document_margin, layout_html_table};
    layout_html_table = gr_layout_html_table;
    document_margin = margin;
    // The strings now belong to the saved copy. Emptying the global keeps this part from
    // continuing, or freeing, the link of the outer one.
    last_link = {};
    current_key = {};

    auto *part = static_cast<gr_format_part *>(alloc_zeroed(int(sizeof(gr_format_part))));
    part->width = width;
    part->document = document;
    list_init(part->forms);
    part->root = new_area(new_background(background));
    html_stack_entry *own_top = html_top_entry();
    html_color parsed;
    if (background && parse_color(background, &parsed) == 0) {
        own_top->background = parsed;
        own_top->paragraph.background = parsed;
    }
    html_stack_entry *own = push_html_element();
    own->protection = 2;
    own->name = nullptr;
    own->name_length = 0;
    own->paragraph.alignment = alignment;
    own->paragraph.left_margin = own->paragraph.right_margin = margin;
    own->paragraph.width = width;
    own->paragraph.list_depth = own->paragraph.list_item_number = own->paragraph.dl_margin = 0;

    part->current_x = -1;
    first_line_break = 1;
    // Forces the first text to go through the style comparison, where the emptied key makes it
    // build a style.
    style_changed = 1;
    run_html_parser(start, end, gr_put_text, gr_line_break, gr_html_special, part, head);
    flush_pending(part);
    finish_line(part, 0);
    first_line_break = 0;
    breaks_done = 1;

    pop_part_entry(own);
    // Content that could not be broken widens the part: asked for 300 pixels but holding an image
    // that ends at 500, it becomes 500 wide, and set_area_size then stretches all lines to that
    // width.
    part->width = std::max(part->width, farthest_right_edge(part->root));
    set_area_size(&part->root, part->width, 0);
    part->widest = std::max(part->widest, part->width);
    // Read before the objects are freed, since a measuring run has no root after the next steps.
    part->height = part->root->head.height;
    part->maximum = std::max(part->maximum, part->width);
    if (!document) free_part_objects(part);
    free_form_field_list(part->forms);
    // Frees the strings of this part's last link; it has to happen before the saved link is put
    // back, or those strings would be lost.
    clear_link_state();
    if (part->style) {
        release_style(part->style);
        part->style = nullptr;
    }
    // Only parts measured inside nested tables are stored, where the same cell can be measured
    // again for each level around it.
    if (!document && table_depth > 1) {
        if (!measure_cache) measure_cache = new std::unordered_map<measure_key, measured_sizes, measure_key_hash>;
        (*measure_cache)[key] = {part->width, part->height, part->widest, part->maximum, part->link_counter};
    }
    current_key = saved.key;
    last_link = saved.link;
    first_line_break = saved.first_line_break;
    document_margin = saved.margin;
    layout_html_table = saved.table_layout;
    return part;
}

void gr_put_line_object(gr_format_part *part, gr_object *object, int alignment)
{
    // Pending text belongs before the object, so it is placed and its line finished first; the
    // object then gets a line to itself.
    flush_pending(part);
    if (part->line) finish_line(part, 0);
    part->current_x = -1;
    part->pending_space = 0;
    html_paragraph &paragraph = html_top_entry()->paragraph;
    int saved_alignment = paragraph.alignment;
    // place_horizontally reads the alignment from the top element, so it is changed there for just
    // this line and restored afterwards.
    paragraph.alignment = alignment == 1 ? ALIGN_PARA_CENTER : alignment == 2 ? ALIGN_PARA_RIGHT : ALIGN_PARA_LEFT;
    // The object's y may still hold a place from its own layout, which place_vertically would take
    // for a raise.
    raise_of(object) = 0;
    add_to_line(part, &part->line, object);
    finish_line(part, 0);
    paragraph.alignment = saved_alignment;
    part->current_x = -1;
    part->pending_space = 0;
    part->unwrapped = 0;
    part->trailing_space = 0;
}

void free_gr_part_objects(gr_format_part *part)
{
    free_part_objects(part);
}
