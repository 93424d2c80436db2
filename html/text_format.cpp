// html/text_format.cpp: the text-mode formatter: text runs become cells, lines wrap at
// blanks and are aligned when finished, HTML colours become terminal colours.
#include "html/text_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "html/frames.h"
#include "html/parser.h"

const palette_color text_palette[16] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {170, 85, 0},
    {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {170, 170, 170},
    {85, 85, 85},    {255, 85, 85},   {85, 255, 85},   {255, 255, 85},
    {85, 85, 255},   {255, 85, 255},  {85, 255, 255},  {255, 255, 255},
};

namespace {

constexpr int GROWTH_STEP = 128;
constexpr int TOP_LEVEL_WIDTH = 2147483647;

// Set through SPECIAL_NOWRAP: runs that would pass the right margin are dropped.
int no_wrap;
// Set at the start of a part and after a wrap that carried nothing over: one line break
// is swallowed.
int fresh_line;
// Where moving link points and anchors after a wrap or an alignment starts looking: the
// first link entry and the anchor list position of the current part.
int link_scan_start;
list_link *anchor_scan_start;

// The colour match cache: {palette index, palette size, red, green, blue}.
struct color_match {
    int index;
    int palette_size;
    int red;
    int green;
    int blue;
};
constexpr int COLOR_CACHE_SIZE = 4096;
color_match color_cache[COLOR_CACHE_SIZE];
bool color_cache_ready;

// The attributes of the element placed last and the indexes computed for them.
struct run_colors {
    bool valid;
    int attributes;
    html_color foreground;
    html_color background;
    int font_size;
    int baseline_shift;
    unsigned char attribute;
};
run_colors last_colors;

// The pairs (a, b), a < b, of palette indexes that are too hard to tell apart.
constexpr unsigned char similar_pairs[][2] = {
    {0, 4},  {0, 8},  {0, 12}, {1, 3},  {1, 5},  {1, 8},  {1, 12},
    {2, 6},  {3, 5},  {3, 12}, {4, 8},  {4, 12}, {5, 8},  {5, 12},
};

bool too_similar(int a, int b)
{
    if (a > b) std::swap(a, b);
    if (a == b) return true;
    for (const auto &pair : similar_pairs)
        if (pair[0] == a && pair[1] == b) return true;
    return false;
}

bool same_html_color(const html_color &a, const html_color &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

unsigned char run_attribute(const html_stack_entry *top)
{
    if (last_colors.valid && last_colors.attributes == top->attributes &&
        same_html_color(last_colors.foreground, top->foreground) &&
        same_html_color(last_colors.background, top->background) &&
        last_colors.font_size == top->font_size && last_colors.baseline_shift == top->baseline_shift)
        return last_colors.attribute;
    int f = nearest_text_color(top->foreground.red, top->foreground.green, top->foreground.blue, 16);
    int k = nearest_text_color(top->background.red, top->background.green, top->background.blue, 8);
    f = contrast_fix(f, k);
    if (top->attributes & HTML_ATTR_ITALIC) f ^= 1;
    if (top->attributes & HTML_ATTR_UNDERLINE) f = (f ^ 4) | 8;
    if (top->attributes & HTML_ATTR_BOLD) f |= 8;
    f = contrast_fix(f, k);
    if (top->attributes & HTML_ATTR_FRAME) k |= 16;
    auto attribute = static_cast<unsigned char>((k << 3) | (f & 7) | (f >= 8 ? ATTR_BOLD : 0));
    last_colors = {true, top->attributes, top->foreground, top->background, top->font_size,
                   top->baseline_shift, attribute};
    return attribute;
}

text_line &line_at(const text_format_part *part, int line)
{
    return part->document->lines[part->yp + line];
}

// The capacity that holds count entries: the growth step, doubled until count fits.
// Growing by doubling keeps a very long line linear: every growth copies the array.
int rounded_capacity(int count)
{
    if (count <= 0) return 0;
    long long capacity = GROWTH_STEP;
    while (capacity < count) capacity *= 2;
    return capacity > 2147483647 ? 2147483647 : int(capacity);
}

// The link fields of the text placed last, to tell whether new text continues its link.
struct last_link_state {
    bool held;                  // a link, image or form control
    char *url;
    char *target;
    char *image_url;
    form_field *field;
    script_handlers *scripts;
};
last_link_state last_link;

void clear_last_link()
{
    for (char *text : {last_link.url, last_link.target, last_link.image_url})
        if (text) mem_free(text);
    free_script_handlers(&last_link.scripts);
    last_link = {};
}

bool same_text(const char *a, const char *b)
{
    if (!a || !b) return !a && !b;
    return strcmp(a, b) == 0;
}

constexpr int MAX_LINK_POINTS = 268435456;

// The capacity of a link's point array for count points: from 8 by doubling, as most
// links cover a few words and a page may have a hundred thousand of them.
int point_capacity(int count)
{
    if (count <= 0) return 0;
    int capacity = 8;
    while (capacity < count) capacity *= 2;
    return capacity;
}

void add_link_points(document_link *link, int x, int y, int count)
{
    if (count <= 0) return;
    long long wanted = link->point_count + (long long)count;
    if (wanted >= MAX_LINK_POINTS) too_large_block();
    if (point_capacity(int(wanted)) > point_capacity(link->point_count)) {
        int size = array_size(point_capacity(int(wanted)), sizeof(link_point));
        link->points = static_cast<link_point *>(mem_realloc(link->points, size));
    }
    for (int i = 0; i < count; i++) link->points[link->point_count++] = {x + i, y};
}

// Calls visit for every point on row of the links from the link scan start. A link's
// points lie in placement order, their rows never decreasing, so only the tail of
// points on or after row is walked.
template <class Visit> void visit_row_points(formatted_document *document, int row, Visit visit)
{
    for (int i = link_scan_start; i < document->link_count; i++) {
        document_link &link = document->links[i];
        for (int j = link.point_count - 1; j >= 0 && link.points[j].y >= row; j--)
            if (link.points[j].y == row) visit(link.points[j]);
    }
}

// Deletes the points on row at column from_x or later.
void cut_row_points(formatted_document *document, int row, int from_x)
{
    for (int i = link_scan_start; i < document->link_count; i++) {
        document_link &link = document->links[i];
        int first = link.point_count;
        while (first > 0 && link.points[first - 1].y >= row) first--;
        int kept = first;
        for (int j = first; j < link.point_count; j++) {
            const link_point &point = link.points[j];
            if (point.y == row && point.x >= from_x) continue;
            link.points[kept++] = point;
        }
        link.point_count = kept;
    }
}

// Moves the scan start past links that have no points on or after row (the newest link
// stays: text that continues it may still come).
void advance_link_scan_start(formatted_document *document, int row)
{
    while (link_scan_start < document->link_count - 1) {
        const document_link &link = document->links[link_scan_start];
        if (link.point_count && link.points[link.point_count - 1].y >= row) break;
        link_scan_start++;
    }
}

// Calls visit for every anchor on row placed since the part began. Anchors are newest
// first with rows never increasing along the list, and anchor_scan_start is the newest
// anchor from before the part.
template <class Visit> void visit_row_anchors(formatted_document *document, int row, Visit visit)
{
    for (list_link *l = document->anchors.next; l != &document->anchors && l != anchor_scan_start; l = l->next) {
        document_anchor *anchor = list_item<document_anchor>(l);
        if (anchor->y < row) break;
        if (anchor->y == row) visit(*anchor);
    }
}

// After a break at column b of the current line: the link points and anchors right of b
// go to the next line with the carried cells, the points from b on leave this line.
void carry_points_over(text_format_part *part, int b, int left)
{
    formatted_document *document = part->document;
    int row = part->yp + part->cy;
    int first = part->xp + b + 1;
    int to = part->xp + left;
    advance_link_scan_start(document, row);
    visit_row_points(document, row, [&](link_point &point) {
        if (point.x >= first) point = {point.x - first + to, row + 1};
    });
    visit_row_anchors(document, row, [&](document_anchor &anchor) {
        if (anchor.x >= first) {
            anchor.x = anchor.x - first + to;
            anchor.y = row + 1;
        }
    });
    cut_row_points(document, row, part->xp + b);
}

// What precedes a new link: its number in brackets when links are numbered, else on a
// braille terminal ">" before typed fields, nothing before checkboxes, radio buttons
// and selects, "~" before everything else.
void link_marker(const html_stack_entry *top, int number, char (&marker)[16])
{
    marker[0] = 0;
    if (current_format_options->numbered_links) {
        snprintf(marker, sizeof marker, "[%d]", number);
        return;
    }
    if (!current_format_options->braille) return;
    if (!top->form_control) {
        strcpy(marker, "~");
        return;
    }
    switch (top->form_control->type) {
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_FILE:
    case CONTROL_TEXTAREA:
        strcpy(marker, ">");
        return;
    case CONTROL_CHECKBOX:
    case CONTROL_RADIO:
    case CONTROL_SELECT:
        return;
    default:
        strcpy(marker, "~");
    }
}

// Places the marker of a new link as plain text: the element's link fields are cleared
// around it. A textarea after a marker starts on a line of its own.
void place_link_marker(text_format_part *part, html_stack_entry *top)
{
    char marker[16];
    link_marker(top, part->link_number, marker);
    if (!marker[0]) return;
    char *url = top->link_url, *target = top->link_target, *image = top->image_url;
    form_field *field = top->form_control;
    script_handlers *scripts = top->scripts;
    top->link_url = top->link_target = top->image_url = nullptr;
    top->form_control = nullptr;
    top->scripts = nullptr;
    place_text_run(part, marker, int(strlen(marker)));
    top->link_url = url;
    top->link_target = target;
    top->image_url = image;
    top->form_control = field;
    top->scripts = scripts;
    if (field && field->type == CONTROL_TEXTAREA) text_line_break(part);
    part->cx = std::max(part->cx, top->paragraph.left_margin);
}

// How the view shows a link as the current one: typed fields keep their colours, other
// links invert.
unsigned char selected_attribute(const html_stack_entry *top, int kind)
{
    auto nearest8 = [](const html_color &c) { return nearest_text_color(c.red, c.green, c.blue, 8); };
    int foreground, background;
    if (kind == LINK_KIND_TEXT_FIELD || kind == LINK_KIND_TEXTAREA) {
        foreground = nearest8(top->foreground);
        background = nearest8(top->background);
    } else {
        foreground = nearest8(top->background);
        background = nearest8(top->link_color);
    }
    foreground = contrast_fix(foreground, background);
    return static_cast<unsigned char>((background << 3) | foreground);
}

// The link the run belongs to, whose points the placement adds; NULL for plain text and
// while measuring. A run that continues the link of the text before it (bold text inside
// one A) adds to that link; a new link first gets its marker.
document_link *link_for_run(text_format_part *part)
{
    html_stack_entry *top = html_top_entry();
    if (last_link.held && same_text(last_link.url, top->link_url) && same_text(last_link.target, top->link_target) &&
        same_text(last_link.image_url, top->image_url) && last_link.field == top->form_control &&
        !compare_script_handlers(last_link.scripts, top->scripts)) {
        formatted_document *document = part->document;
        if (!document) return nullptr;
        if (!document->link_count) report_internal_error("no link");
        return &document->links[document->link_count - 1];
    }
    clear_last_link();
    if (!top->link_url && !top->image_url && !top->form_control && !has_script_handlers(top->scripts))
        return nullptr;
    place_link_marker(part, top);
    int number = part->link_number++;
    last_link = {true, dup_string(top->link_url), dup_string(top->link_target), dup_string(top->image_url),
                 top->form_control, nullptr};
    copy_script_handlers(&last_link.scripts, top->scripts);
    document_link *link = new_document_link(part->document);
    if (!link) return nullptr;
    link->number = number;
    copy_script_handlers(&link->scripts, top->scripts);
    if (form_field *field = top->form_control) {
        link->kind = form_field_link_kind(field);
        link->form_control = field;
        link->target = dup_string(field->target);
    } else {
        link->kind = LINK_KIND_HYPERLINK;
        link->url = dup_string(top->link_url);
        link->target = dup_string(top->link_target);
    }
    link->image_url = dup_string(top->image_url);
    link->selected_attribute = selected_attribute(top, link->kind);
    return link;
}

// The first blank of the space map in [from, to], or -1.
int first_blank(const text_format_part *part, int from, int to)
{
    to = std::min(to, part->space_map_length - 1);
    for (int column = std::max(from, 0); column <= to; column++)
        if (part->space_map[column]) return column;
    return -1;
}

int last_blank(const text_format_part *part, int from, int down_to)
{
    from = std::min(from, part->space_map_length - 1);
    for (int column = from; column >= std::max(down_to, 0); column--)
        if (part->space_map[column]) return column;
    return -1;
}

// The break column of the current line, -1 when it has no blank.
int find_break(text_format_part *part, int limit, int left)
{
    int column = last_blank(part, limit, left);
    if (column >= 0) return column;
    // Nothing at or before the limit, so only columns right of it can hold a blank;
    // columns that a failed scan of this line saw hold none.
    int from = std::max({left, limit + 1, part->wrap_scan_from});
    column = first_blank(part, from, part->cx - 1);
    if (column < 0) part->wrap_scan_from = std::max(from, part->cx);
    return column;
}

// Moves the cells of the current line after column b to the start of the next line,
// then cuts the line before b.
void carry_cells_over(text_format_part *part, int b, int left)
{
    text_line &line = line_at(part, part->cy);
    int first = part->xp + b + 1;
    int stop = std::min(line.cell_count, part->xp + part->cx);
    int moved = std::max(0, stop - first);
    if (moved) {
        extend_document_lines(part, part->cy + 1);
        extend_line_cells(part, part->cy + 1, left + moved - 1);
        // The line array may have moved.
        text_line &from = line_at(part, part->cy), &to = line_at(part, part->cy + 1);
        memmove(to.cells + part->xp + left, from.cells + first, size_t(moved) * sizeof(screen_cell));
    }
    text_line &cut = line_at(part, part->cy);
    if (cut.cell_count > part->xp + b) cut.cell_count = part->xp + b;
}

// The space map after a break at b: the carried columns from the left margin on.
void shift_space_map(text_format_part *part, int b, int left)
{
    // Columns past the length count as no blank, so the map is cut instead of cleared.
    int kept = std::max(0, part->space_map_length - (b + 1));
    unsigned char *map = part->space_map;
    if (kept) memmove(map, map + b + 1, size_t(kept));
    part->space_map_length = kept;
    if (left > 0 && kept) {
        grow_space_map(part, kept + left - 1);
        map = part->space_map;
        memmove(map + left, map, size_t(kept));
        memset(map, 0, size_t(left));
    }
}

void wrap_line(text_format_part *part)
{
    const html_paragraph &p = html_top_entry()->paragraph;
    int limit = std::max(0, p.width - p.right_margin);
    int left = p.left_margin;
    while (part->cx > limit && part->cx > left) {
        int b = find_break(part, limit, left);
        if (b < 0) {
            part->x = std::max(part->x, p.right_margin + part->cx);
            return;
        }
        part->x = std::max(part->x, b + p.right_margin);
        if (part->document) {
            carry_cells_over(part, b, left);
            carry_points_over(part, b, left);
        }
        shift_space_map(part, b, left);
        part->wrap_scan_from = 0;
        part->cy++;
        part->cx = part->cx - b - 1 + left;
        bool carried = part->cx != left;
        if (!carried) part->cx = -1;
        part->y = std::max(part->y, carried ? part->cy + 1 : part->cy);
        align_text_line(part, part->cy - 1);
        fresh_line = carried ? 0 : 1;
    }
}

// The characters of a run for UTF-8 output into characters (room for length entries);
// the count. A sequence cut off by the end of the run is kept as pending bytes.
int decode_utf8_run(text_format_part *part, const unsigned char *text, int length, int *characters)
{
    int count = 0;
    int i = 0;
    while (i < length) {
        unsigned char byte = text[i];
        int bits = utf8_lead_bits[byte];
        if (bits == 0) {
            i++;
            continue;
        }
        if (bits == 7) {
            characters[count++] = byte;
            i++;
            continue;
        }
        int size = 7 - bits;
        if (i + size > length) {
            // Cut off: held until the next run completes it, unless a byte already
            // shows that it is broken.
            bool broken = false;
            for (int j = i + 1; j < length; j++) broken |= (text[j] & 0xC0) != 0x80;
            if (broken) {
                i++;
                continue;
            }
            part->pending_count = static_cast<unsigned char>(length - i);
            memcpy(part->pending_utf8, text + i, size_t(length - i));
            part->pending_utf8[part->pending_count] = 0;
            break;
        }
        if (size == 2) {
            if (unsigned fast = utf8_two_byte_table[byte][text[i + 1] >> 6]) {
                characters[count++] = int(fast + (text[i + 1] & 0x3F));
                i += 2;
            } else {
                i++;
            }
            continue;
        }
        const unsigned char *cursor = text + i;
        int code_point = utf8_decode_next(&cursor);
        if (code_point) characters[count++] = code_point;
        else if (cursor == text + i) cursor++;
        i = int(cursor - text);
    }
    return count;
}

// Feeds the run's leading continuation bytes to a pending sequence; a completed one is
// placed at once. The bytes of the run used up.
int complete_pending_utf8(text_format_part *part, const unsigned char *text, int length)
{
    int used = 0;
    while (part->pending_count && used < length) {
        unsigned char byte = text[used];
        if ((byte & 0xC0) != 0x80) {
            part->pending_count = 0;
            break;
        }
        used++;
        part->pending_utf8[part->pending_count++] = byte;
        part->pending_utf8[part->pending_count] = 0;
        const unsigned char *cursor = part->pending_utf8;
        int code_point = utf8_decode_next(&cursor);
        if (code_point && cursor == part->pending_utf8 + part->pending_count) {
            char sequence[7];
            memcpy(sequence, part->pending_utf8, sizeof sequence);
            int size = part->pending_count;
            part->pending_count = 0;
            place_text_run(part, sequence, size);
        } else if (part->pending_count >= 6) {
            part->pending_count = 0;
        }
    }
    return used;
}

// The state a part changes and gives back when it ends, for the part around it.
struct saved_part_state {
    int link_scan_start;
    list_link *anchor_scan_start;
    list_link *pending_anchor;
    int margin;
};

// Appends converted text to a 256-byte buffer, placing it whenever a piece would not
// fit, as the parser's runs reach the placer in chunks of at most 256 bytes.
struct run_buffer {
    explicit run_buffer(text_format_part *p) : part(p) {}
    text_format_part *part;
    char bytes[256];
    int length = 0;
    int passed = 0;

    void flush()
    {
        if (!length) return;
        place_text_run(part, bytes, length);
        passed += length;
        length = 0;
    }
    void append(const char *text, int count)
    {
        if (length + count > int(sizeof bytes)) flush();
        if (count > int(sizeof bytes)) {
            place_text_run(part, text, count);
            passed += count;
            return;
        }
        memcpy(bytes + length, text, size_t(count));
        length += count;
    }
    void append_byte(char byte) { append(&byte, 1); }
};

// Converts the byte at text[i] of 128 or more through the table; the index after it.
int convert_high_byte(const conversion_table *table, const char *text, int i, int length, run_buffer &out)
{
    const conversion_row *row = &table->rows[static_cast<unsigned char>(text[i])];
    int next = i + 1;
    while (row->is_subtable) {
        if (next >= length) {
            out.append_byte(text[i]);
            return i + 1;
        }
        row = &row->subtable->rows[static_cast<unsigned char>(text[next++])];
    }
    if (row->text) out.append(row->text, int(strlen(row->text)));
    return next;
}

// The length of the reference name after the '&' at text[i].
int reference_name_length(const char *text, int i, int length)
{
    int end = i + 1;
    while (end < length && text[end] != ';' && text[end] != '&' && static_cast<unsigned char>(text[end]) > 32)
        end++;
    return end - (i + 1);
}

// The text part cache: measured parts by {start, end, alignment, margin, width, xs,
// link number}, chained in 4096 buckets; every record also sits on one list.
struct cached_part {
    list_link link;
    cached_part *chain;
    const char *start;
    const char *end;
    int alignment;
    int margin;
    int width;
    int xs;
    int link_number;
    text_format_part part;      // its own space map, no form fields
};
constexpr int PART_CACHE_BUCKETS = 4096;
cached_part *part_cache_buckets[PART_CACHE_BUCKETS];
list_link part_cache_records = LIST_HEAD_INIT(part_cache_records);

cached_part *&part_cache_bucket(const char *start, int xs)
{
    auto key = reinterpret_cast<uintptr_t>(start) + uintptr_t(xs);
    return part_cache_buckets[key % PART_CACHE_BUCKETS];
}

// A new part record equal to source, with its own copy of the space map and no forms.
text_format_part *copy_part(const text_format_part &source)
{
    auto *copy = static_cast<text_format_part *>(alloc_block(sizeof(text_format_part)));
    *copy = source;
    copy->space_map = static_cast<unsigned char *>(alloc_block(source.space_map_length));
    if (source.space_map_length) memcpy(copy->space_map, source.space_map, size_t(source.space_map_length));
    list_init(copy->forms);
    return copy;
}

text_format_part *cached_measurement(const char *start, const char *end, int alignment, int margin,
                                     int width, int xs, int link_number)
{
    for (cached_part *record = part_cache_bucket(start, xs); record; record = record->chain)
        if (record->start == start && record->end == end && record->alignment == alignment &&
            record->margin == margin && record->width == width && record->xs == xs &&
            record->link_number == link_number)
            return copy_part(record->part);
    return nullptr;
}

void cache_measurement(const char *start, const char *end, int alignment, int margin, int width, int xs,
                       int link_number, const text_format_part &part)
{
    auto *record = static_cast<cached_part *>(alloc_block(sizeof(cached_part)));
    *record = {{}, nullptr, start, end, alignment, margin, width, xs, link_number, part};
    record->part.space_map = static_cast<unsigned char *>(alloc_block(part.space_map_length));
    if (part.space_map_length) memcpy(record->part.space_map, part.space_map, size_t(part.space_map_length));
    list_init(record->part.forms);
    cached_part *&bucket = part_cache_bucket(start, xs);
    record->chain = bucket;
    bucket = record;
    list_add_first(part_cache_records, &record->link);
}

}  // namespace

int nearest_text_color(int red, int green, int blue, int palette_size)
{
    if (!color_cache_ready) {
        for (auto &entry : color_cache) entry.index = -1;
        color_cache_ready = true;
    }
    color_match &cached = color_cache[(8 * red + 4 * green + blue + palette_size) % COLOR_CACHE_SIZE];
    if (cached.index >= 0 && cached.palette_size == palette_size && cached.red == red &&
        cached.green == green && cached.blue == blue)
        return cached.index;
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < palette_size; i++) {
        long dr = red - text_palette[i].red, dg = green - text_palette[i].green, db = blue - text_palette[i].blue;
        long distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    cached = {best, palette_size, red, green, blue};
    return best;
}

int contrast_fix(int foreground, int background)
{
    if (!too_similar(foreground, background)) return foreground;
    if ((foreground == 4 || foreground == 12) && (background == 0 || background == 8)) return 6;
    return background == 2 || background == 6 || background == 7 ? 0 : 7;
}

void extend_document_lines(text_format_part *part, int line)
{
    formatted_document *document = part->document;
    if (!document) return;
    int wanted = part->yp + line + 1;
    if (document->height >= wanted) return;
    if (rounded_capacity(wanted) > rounded_capacity(document->height)) {
        int size = array_size(rounded_capacity(wanted), sizeof(text_line));
        document->lines = static_cast<text_line *>(mem_realloc(document->lines, size));
    }
    for (int i = document->height; i < wanted; i++)
        document->lines[i] = {0, part->background, static_cast<screen_cell *>(zero_size_sentinel)};
    document->height = wanted;
}

void extend_line_cells(text_format_part *part, int line, int column)
{
    if (!part->document) return;
    text_line &row = line_at(part, line);
    int wanted = part->xp + column + 1;
    if (row.cell_count >= wanted) return;
    if (rounded_capacity(wanted) > rounded_capacity(row.cell_count)) {
        int size = array_size(rounded_capacity(wanted), sizeof(screen_cell));
        row.cells = static_cast<screen_cell *>(mem_realloc(row.cells, size));
    }
    auto blank_attribute = static_cast<unsigned char>(row.background << 3);
    for (int i = row.cell_count; i < wanted; i++) row.cells[i] = {' ', blank_attribute};
    row.cell_count = wanted;
    row.background = part->background;
}

void put_cell_at(text_format_part *part, int column, int line, int character, unsigned char attribute)
{
    extend_document_lines(part, line);
    extend_line_cells(part, line, column);
    line_at(part, line).cells[part->xp + column] = {character, attribute};
}

void fill_cell_run(text_format_part *part, int column, int line, int count, int character,
                   unsigned char attribute)
{
    if (count <= 0) return;
    extend_document_lines(part, line);
    extend_line_cells(part, line, column + count - 1);
    screen_cell *cells = line_at(part, line).cells + part->xp + column;
    for (int i = 0; i < count; i++) cells[i] = {character, attribute};
}

void grow_space_map(text_format_part *part, int column)
{
    if (column < part->space_map_length) return;
    int wanted = column + 1;
    if (rounded_capacity(wanted) > rounded_capacity(part->space_map_length)) {
        int size = array_size(rounded_capacity(wanted), 1);
        part->space_map = static_cast<unsigned char *>(mem_realloc(part->space_map, size));
    }
    memset(part->space_map + part->space_map_length, 0, size_t(wanted - part->space_map_length));
    part->space_map_length = wanted;
}

void align_text_line(text_format_part *part, int line)
{
    if (!part->document) return;
    const html_paragraph &p = html_top_entry()->paragraph;
    if (p.alignment != ALIGN_PARA_CENTER && p.alignment != ALIGN_PARA_RIGHT) return;
    if (part->yp + line >= part->document->height || line < 0) return;
    int n = line_at(part, line).cell_count - part->xp;
    if (n <= 0) return;
    int shift = std::max(0, p.width - p.right_margin) - n;
    if (p.alignment == ALIGN_PARA_CENTER) shift /= 2;
    if (shift < 1) return;
    extend_line_cells(part, line, n + shift - 1);
    text_line &row = line_at(part, line);
    screen_cell *start = row.cells + part->xp;
    memmove(start + shift, start, size_t(n) * sizeof(screen_cell));
    auto blank_attribute = static_cast<unsigned char>(row.background << 3);
    for (int i = 0; i < shift; i++) start[i] = {' ', blank_attribute};
    int document_row = part->yp + line;
    visit_row_points(part->document, document_row, [&](link_point &point) {
        if (point.x >= part->xp) point.x += shift;
    });
    visit_row_anchors(part->document, document_row, [&](document_anchor &anchor) {
        if (anchor.x >= part->xp) anchor.x += shift;
    });
}

void place_text_run(text_format_part *part, const char *text, int length)
{
    if (length < 0) too_large_block();
    const html_stack_entry *top = html_top_entry();
    const html_paragraph &p = top->paragraph;
    if (p.alignment != ALIGN_PARA_PRE && part->cx <= p.left_margin)
        while (length > 0 && *text == ' ') {
            text++;
            length--;
        }
    if (!length && p.alignment != ALIGN_PARA_PRE) return;
    part->cx = std::max(part->cx, p.left_margin);
    if (part->document && !(length == 1 && text[0] == ' ') && !(length >= 2 && text[0] == ' ' && text[1] == ' '))
        pending_anchor = &part->document->anchors;

    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    int stack_characters[256];
    int *characters = length <= 256 ? stack_characters : alloc_array(int, length);
    int count;
    bool frame_run = top->attributes & HTML_ATTR_FRAME;
    if (current_format_options->output_codepage == utf8_cp_index && !frame_run) {
        int used = complete_pending_utf8(part, bytes, length);
        count = decode_utf8_run(part, bytes + used, length - used, characters);
        if (!count && length) {
            if (characters != stack_characters) mem_free(characters);
            return;
        }
    } else {
        count = length;
        for (int i = 0; i < length; i++) characters[i] = bytes[i];
    }

    // A run that no-wrap drops makes no link: it would have points on cells never written.
    auto dropped = [&] { return no_wrap && part->cx + count > std::max(0, p.width - p.right_margin); };
    if (dropped()) {
        if (characters != stack_characters) mem_free(characters);
        return;
    }
    document_link *link = link_for_run(part);
    unsigned char attribute = run_attribute(top);
    part->y = std::max(part->y, part->cy + 1);
    if (dropped()) {
        if (characters != stack_characters) mem_free(characters);
        return;
    }
    extend_document_lines(part, part->cy);
    if (part->cx + count - 1 >= 0) {
        extend_line_cells(part, part->cy, part->cx + count - 1);
        grow_space_map(part, part->cx + count - 1);
    }
    screen_cell *cells = part->document ? line_at(part, part->cy).cells + part->xp + part->cx : nullptr;
    for (int i = 0; i < count; i++) {
        part->space_map[part->cx + i] = characters[i] == ' ';
        if (cells) cells[i] = {characters[i], attribute};
    }
    if (characters != stack_characters) mem_free(characters);
    if (link) add_link_points(link, part->xp + part->cx, part->yp + part->cy, count);
    part->cx += count;
    fresh_line = 0;
    if (p.alignment != ALIGN_PARA_PRE) wrap_line(part);
    part->xa += count;
    int trailing = length && text[length - 1] == ' ' && p.alignment != ALIGN_PARA_PRE ? 1 : 0;
    part->xmax = std::max(part->xmax, part->xa + p.left_margin + p.right_margin - trailing);
}

int text_put_text(void *data, const char *text, int length)
{
    auto *part = static_cast<text_format_part *>(data);
    if (html_top_entry()->attributes & HTML_ATTR_FRAME) {
        place_text_run(part, text, length);
        return length;
    }
    if (length == 0) {
        place_text_run(part, nullptr, 0);
        return 0;
    }
    run_buffer out(part);
    bool plain = current_format_options->plain & 1;
    int i = 0;
    while (i < length) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '&' && !plain) {
            int name_length = reference_name_length(text, i, length);
            const char *entity = name_length
                ? lookup_entity(text + i + 1, name_length, current_format_options->output_codepage)
                : nullptr;
            if (!entity) {
                out.append_byte('&');
                i++;
                continue;
            }
            out.append(entity, int(strlen(entity)));
            i += 1 + name_length;
            if (i < length && text[i] == ';') i++;
        } else if (byte >= 128 && current_conv_table) {
            i = convert_high_byte(current_conv_table, text, i, length, out);
        } else {
            out.append_byte(char(byte));
            i++;
        }
    }
    out.flush();
    return out.passed;
}

void text_line_break(void *data)
{
    auto *part = static_cast<text_format_part *>(data);
    const html_paragraph &p = html_top_entry()->paragraph;
    part->x = std::max(part->x, part->cx + p.right_margin);
    if (fresh_line) {
        fresh_line = 0;
        part->xa = 0;
        part->cx = -1;
        return;
    }
    if (part->document) {
        extend_document_lines(part, part->cy + 1);
        text_line &line = line_at(part, part->cy);
        int column = part->cx - 1;
        if (column >= p.left_margin && part->xp + column < line.cell_count &&
            line.cells[part->xp + column].character == ' ') {
            line.cell_count = part->xp + column;
            cut_row_points(part->document, part->yp + part->cy, part->xp + column);
            part->cx--;
        }
    }
    if (part->cx > 0) align_text_line(part, part->cy);
    // Anchors met since the last text belong to the line that comes.
    if (part->document)
        for (list_link *l = pending_anchor; l && l != &part->document->anchors; l = l->prev) {
            document_anchor *anchor = list_item<document_anchor>(l);
            anchor->x = part->xp;
            anchor->y = part->yp + part->cy + 1;
        }
    part->cx = -1;
    part->cy++;
    part->xa = 0;
    part->wrap_scan_from = 0;
    // An empty map: columns past its length count as no blank.
    part->space_map_length = 0;
}

namespace {

// "\r\n" and every other "\r" become "\n", in place.
void unify_line_ends(char *text)
{
    char *out = text;
    for (const char *in = text; *in; in++) {
        if (*in == '\r') {
            *out++ = '\n';
            if (in[1] == '\n') in++;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

// A control handed over by the parser: a document numbers it, converts the default of a
// typed field into the output codepage and keeps it; a part being measured keeps it
// until it ends. An INPUT's value is decoded already, a TEXTAREA's content is raw.
void keep_form_field(text_format_part *part, form_field *field)
{
    if (!part->document) {
        list_add_first(part->forms, &field->link);
        return;
    }
    field->global_number = form_field_counter++;
    int type = field->type;
    if ((type == CONTROL_TEXT || type == CONTROL_PASSWORD || type == CONTROL_TEXTAREA) && field->default_value) {
        const format_options *options = type == CONTROL_TEXTAREA ? current_format_options : nullptr;
        char *converted = convert_text(current_conv_table, field->default_value,
                                       int(strlen(field->default_value)), options);
        if (converted) {
            mem_free(field->default_value);
            field->default_value = converted;
        }
    }
    if (type == CONTROL_TEXTAREA && field->default_value) unify_line_ends(field->default_value);
    list_add_first(part->document->forms, &field->link);
}

}  // namespace

void *html_special(void *data, int code, ...)
{
    auto *part = static_cast<text_format_part *>(data);
    va_list args;
    va_start(args, code);
    void *result = nullptr;
    switch (code) {
    case SPECIAL_FORM_FIELD:
        keep_form_field(part, va_arg(args, form_field *));
        break;
    case SPECIAL_ANCHOR: {
        const char *name = va_arg(args, const char *);
        add_document_anchor(part->document, name, part->xp + part->cx, part->yp + part->cy);
        break;
    }
    case SPECIAL_FRAMESET:
        result = new_frameset_layout(part->document, va_arg(args, frameset_attrs *));
        break;
    case SPECIAL_FRAME:
        add_frame_from_attrs(va_arg(args, frame_attrs *));
        break;
    case SPECIAL_NOWRAP:
        no_wrap = va_arg(args, int);
        break;
    default:
        if (document_special(part->document, code, args, &result)) break;
        va_end(args);
        report_internal_error("html_special: unknown code %d", code);
    }
    va_end(args);
    return result;
}

text_format_part *format_html_part(const char *start, const char *end, int alignment, int margin,
                                   int width, formatted_document *document, int xs, int ys,
                                   const char *head, int link_number)
{
    saved_part_state saved{link_scan_start, anchor_scan_start, pending_anchor, document_margin};
    if (!document)
        if (text_format_part *hit = cached_measurement(start, end, alignment, margin, width, xs, link_number))
            return hit;
    if (ys < 0) report_internal_error("format_html_part: ys == %d", ys);
    if (document) {
        auto *node = static_cast<format_node *>(alloc_zeroed(sizeof(format_node)));
        node->x = xs;
        node->y = ys;
        node->width = table_depth > 0 ? width : TOP_LEVEL_WIDTH;
        list_add_first(document->nodes, &node->link);
        link_scan_start = document->link_count;
        // Anchors from before the part are never moved by it: the scans stop at the
        // newest of them.
        anchor_scan_start = document->anchors.next;
        pending_anchor = &document->anchors;
    } else {
        anchor_scan_start = pending_anchor = nullptr;
    }
    document_margin = margin;
    clear_last_link();
    fresh_line = 1;

    auto *part = static_cast<text_format_part *>(alloc_zeroed(sizeof(text_format_part)));
    part->xp = xs;
    part->yp = ys;
    part->document = document;
    part->link_number = link_number;
    part->space_map = static_cast<unsigned char *>(zero_size_sentinel);
    list_init(part->forms);
    const html_color &paragraph_background = html_top_entry()->paragraph.background;
    part->background = nearest_text_color(paragraph_background.red, paragraph_background.green,
                                          paragraph_background.blue, 8);

    html_stack_entry *own = push_html_element();
    own->protection = 2;
    own->name = nullptr;
    own->name_length = 0;
    own->paragraph.alignment = alignment;
    own->paragraph.left_margin = own->paragraph.right_margin = margin;
    own->paragraph.width = width;
    own->paragraph.list_depth = own->paragraph.list_item_number = own->paragraph.list_type = 0;

    run_html_parser(start, end, text_put_text, text_line_break, html_special, part, head);

    part->xmax = std::max(part->xmax, part->x);
    fresh_line = 0;
    clear_last_link();
    pop_part_entry(own);
    if (document) {
        auto *node = list_item<format_node>(document->nodes.next);
        node->height = ys + part->y - node->y;
    }
    // Controls met while measuring are not kept: the document formatting makes its own.
    free_form_field_list(part->forms);
    link_scan_start = saved.link_scan_start;
    anchor_scan_start = saved.anchor_scan_start;
    pending_anchor = saved.pending_anchor;
    document_margin = saved.margin;
    if (!document && table_depth > 1)
        cache_measurement(start, end, alignment, margin, width, xs, link_number, *part);
    return part;
}

void free_text_part_cache()
{
    while (!list_empty(part_cache_records)) {
        auto *record = list_item<cached_part>(part_cache_records.next);
        list_unlink(&record->link);
        mem_free(record->part.space_map);
        mem_free(record);
    }
    for (cached_part *&bucket : part_cache_buckets) bucket = nullptr;
}

void free_text_format_part(text_format_part *part)
{
    free_form_field_list(part->forms);
    mem_free(part->space_map);
    mem_free(part);
}
