// html/frames.cpp: frameset layouts: making and filling them from FRAMESET and FRAME,
// the COLS and ROWS size lists, copies and freeing.
#include "html/frames.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "graphics/drivers.h"
#include "html/document.h"

namespace {

// The slots of the layout being built for one document. A page chooses the slot count
// (COLS × ROWS, nested framesets added), so it is held below the frame's cell count:
// gigabytes of slots, and layouts nested beyond any stack, never come from a page.
formatted_document *counted_document;
long long counted_slots;

long long slot_limit(const formatted_document *document)
{
    long long cells = (long long)std::max(document->options.width, 1) * std::max(document->options.height, 1);
    return std::max(cells, 1LL);
}

// A zero-filled layout of count slots; the size is checked for overflow.
frameset_layout *alloc_layout(long long count)
{
    if (count < 1 || count > INT_MAX) too_large_block();
    long long size = (long long)offsetof(frameset_layout, slots) + count * (long long)sizeof(frame_slot);
    if (size > INT_MAX) too_large_block();
    auto *layout = static_cast<frameset_layout *>(alloc_zeroed(int(size)));
    layout->frame_count = int(count);
    return layout;
}

bool layout_full(const frameset_layout *layout) { return layout->fill_row >= layout->rows; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The item at text, as a size: a percentage of total, a relative weight (negative) or
// pixels counted in cells; *next is behind the number.
long long read_size_item(const char *text, long long total, int unit, const char **next)
{
    while (is_blank(*text)) text++;
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        value = std::min(value * 10 + (*text - '0'), 10000LL);
        text++;
    }
    *next = text;
    if (*text == '%') return value * total / 100;
    if (*text == '*') return value ? -value : -1;
    if (unit <= 0) unit = 1;
    return (value + (unit - 1) / 2) / unit;
}

// Spreads free cells over the relative items by their weights; what the division
// leaves goes one by one to the relative items in order.
void share_out(std::vector<long long> &items, const std::vector<long long> &weights, long long free)
{
    long long weight_sum = 0;
    for (long long w : weights) weight_sum += w;
    if (!weight_sum) weight_sum = 1;
    long long given = 0;
    for (size_t i = 0; i < items.size(); i++)
        if (weights[i]) {
            long long share = weights[i] * free / weight_sum;
            items[i] += share;
            given += share;
        }
    long long left = free - given;
    for (size_t i = 0; i < items.size() && left > 0; i++)
        if (weights[i]) {
            items[i]++;
            left--;
        }
}

// Scales the items so that they and the separators fill total exactly, correcting the
// rounding one unit at a time.
void scale_to(std::vector<long long> &items, long long needed, long long total)
{
    long long excess = needed - total;
    long long sum = 0;
    for (long long item : items) sum += item;
    if (!sum) sum = 1;
    long long rest = excess;
    for (long long &item : items) {
        long long scaled = item * (sum - excess) / sum;
        rest -= item - scaled;
        item = scaled;
    }
    bool changed = true;
    while (rest != 0 && changed) {
        changed = false;
        for (long long &item : items) {
            if (rest == 0) break;
            if (rest < 0) {
                item++;
                rest++;
                changed = true;
            } else if (item > 1) {
                item--;
                rest--;
                changed = true;
            }
        }
    }
}

// Every item of 0 takes 1 from the largest item (the first of equals) while that one is
// above 0.
void fill_zero_items(std::vector<long long> &items)
{
    // Largest value first, then the lowest index; stale entries are skipped.
    std::priority_queue<std::pair<long long, long long>> largest;
    for (size_t i = 0; i < items.size(); i++) largest.push({items[i], -(long long)i});
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i] != 0) continue;
        while (!largest.empty() && largest.top().first != items[size_t(-largest.top().second)]) largest.pop();
        if (largest.empty() || largest.top().first <= 0) return;
        size_t from = size_t(-largest.top().second);
        largest.pop();
        items[from]--;
        items[i] = 1;
        largest.push({items[from], -(long long)from});
        largest.push({items[i], -(long long)i});
    }
}

}  // namespace

void parse_frameset_sizes(const char *text, int total, int unit, int **sizes, int *count)
{
    std::vector<long long> items;
    for (;;) {
        const char *next;
        items.push_back(read_size_item(text, total, unit, &next));
        const char *comma = strchr(next, ',');
        if (!comma) break;
        text = comma + 1;
    }
    long long n = (long long)items.size();
    long long needed = graphics_active ? n : 2 * n - 1;
    bool relative = false;
    std::vector<long long> weights(items.size(), 0);
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i] > 0) needed += items[i] - 1;
        if (items[i] < 0) {
            relative = true;
            weights[i] = -items[i];
        }
    }
    for (long long &item : items) item = std::max(item, 1LL);
    if (total > needed && relative) share_out(items, weights, total - needed);
    else scale_to(items, needed, total);
    fill_zero_items(items);
    int *out = alloc_array(int, n);
    for (size_t i = 0; i < items.size(); i++) out[i] = int(std::clamp<long long>(items[i], INT_MIN, INT_MAX));
    *sizes = out;
    *count = int(n);
}

frameset_layout *new_frameset_layout(formatted_document *document, const frameset_attrs *attrs)
{
    if (attrs->columns <= 0 || attrs->rows <= 0) {
        report_internal_error("zero size of frameset");
    }
    long long count = (long long)attrs->columns * attrs->rows;
    frameset_layout *parent = attrs->parent;
    if (parent) {
        if (layout_full(parent)) return nullptr;
        if (counted_document != document || counted_slots + count > slot_limit(document)) return nullptr;
    } else if (document->frameset || count > slot_limit(document)) {
        return nullptr;
    }
    frameset_layout *layout = alloc_layout(count);
    layout->columns = attrs->columns;
    layout->rows = attrs->rows;
    for (int i = 0; i < layout->frame_count; i++) {
        layout->slots[i].width = attrs->column_widths[i % attrs->columns];
        layout->slots[i].height = attrs->row_heights[i / attrs->columns];
    }
    if (parent) {
        counted_slots += count;
        add_frame_slot(parent, layout, nullptr, nullptr, -1, -1, 2);
    } else {
        counted_document = document;
        counted_slots = count;
        document->frameset = layout;
    }
    return layout;
}

void add_frame_slot(frameset_layout *layout, frameset_layout *sub_layout, const char *name, const char *url,
                    int margin_width, int margin_height, int scrolling)
{
    if (layout_full(layout)) return;
    frame_slot &slot = layout->slots[layout->fill_column + layout->fill_row * layout->columns];
    slot.sub_layout = sub_layout;
    slot.name = dup_string(name);
    slot.url = dup_string(url);
    slot.margin_width = margin_width;
    slot.margin_height = margin_height;
    slot.scrolling = static_cast<unsigned char>(scrolling);
    if (++layout->fill_column == layout->columns) {
        layout->fill_column = 0;
        layout->fill_row++;
    }
}

void add_frame_from_attrs(const frame_attrs *attrs)
{
    add_frame_slot(attrs->parent, nullptr, attrs->name, attrs->url, attrs->margin_width, attrs->margin_height,
                   attrs->scrolling);
}

// Both walk the nesting with a list of their own instead of recursing: a layout may be
// nested as deep as it has slots.
frameset_layout *clone_frameset_layout(const frameset_layout *layout)
{
    if (!layout) return nullptr;
    std::vector<std::pair<const frameset_layout *, frameset_layout **>> work{{layout, nullptr}};
    frameset_layout *top = nullptr;
    while (!work.empty()) {
        auto [source, into] = work.back();
        work.pop_back();
        frameset_layout *copy = alloc_layout(source->frame_count);
        memcpy(static_cast<void *>(copy), source,
               offsetof(frameset_layout, slots) + size_t(source->frame_count) * sizeof(frame_slot));
        for (int i = 0; i < copy->frame_count; i++) {
            frame_slot &slot = copy->slots[i];
            slot.name = dup_string(slot.name);
            slot.url = dup_string(slot.url);
            if (slot.sub_layout) work.push_back({slot.sub_layout, &slot.sub_layout});
        }
        if (into) *into = copy;
        else top = copy;
    }
    return top;
}

void free_frameset_layout(frameset_layout *layout)
{
    std::vector<frameset_layout *> work;
    if (layout) work.push_back(layout);
    while (!work.empty()) {
        frameset_layout *current = work.back();
        work.pop_back();
        for (int i = 0; i < current->frame_count; i++) {
            frame_slot &slot = current->slots[i];
            if (slot.name) mem_free(slot.name);
            if (slot.url) mem_free(slot.url);
            if (slot.sub_layout) work.push_back(slot.sub_layout);
        }
        mem_free(current);
    }
}
