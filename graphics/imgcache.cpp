// graphics/imgcache.cpp: the image cache list, its key rules and its shrinker.
#include "graphics/imgcache.h"

#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/options.h"
#include "graphics/drivers.h"
#include "graphics/img.h"

namespace {

// Keeps the decoded images in a circular list whose head points to itself when empty. Lookup moves
// a hit to the front and adds a user, so idle entries drift to the tail, where both freeing paths
// pick their victims. An entry with a nonzero use_count is never dropped here.
list_link image_cache = {&image_cache, &image_cache};

// The cast is valid only while link is the first member of image_cache_entry.
image_cache_entry *entry_of(list_link *link)
{
    return reinterpret_cast<image_cache_entry *>(link);
}

// The idle entry nearest the list's end, or NULL.
image_cache_entry *oldest_idle()
{
    for (list_link *at = image_cache.prev; at != &image_cache; at = at->prev)
        if (entry_of(at)->use_count == 0) return entry_of(at);
    return nullptr;
}

void drop(image_cache_entry *entry)
{
    // Unlinking writes to the neighbours through the entry's own link, so it must precede the
    // free.
    list_unlink(&entry->link);
    free_image_cache_entry(entry);
}

}  // namespace

std::int64_t image_cache_size_of(const image_cache_entry *entry)
{
    std::int64_t size = 100;
    int state = entry->state;
    // Widening the first factor makes the product 64-bit. A 100x50 image of 3 components adds
    // 15000 to the base 100.
    if ((state == 12 || state == 14) && entry->buffer)
        size += std::int64_t(entry->decoded_width) * entry->decoded_height * entry->components;
    // The low three bits of depth serve as bytes per pixel: 196 & 7 is 4, 195 & 7 is 3.
    if (entry->bmp.user)
        size += std::int64_t(entry->bmp.x) * entry->bmp.y * (current_driver ? current_driver->depth & 7 : 4);
    return size;
}

image_cache_entry *find_image_cache_entry(int background, const char *url, int width, int height, int fixed_size,
                                          int scale, int aspect)
{
    bool whole_key = width < 0 || height < 0 || fixed_size;
    for (list_link *at = image_cache.next; at != &image_cache; at = at->next) {
        image_cache_entry *e = entry_of(at);
        if (e->background != background || strcmp(e->url, url) || e->requested_width != width ||
            e->requested_height != height)
            continue;
        if (whole_key ? e->fixed_size != fixed_size || e->scale != scale || e->aspect != aspect : e->fixed_size)
            continue;
        e->use_count++;
        // Relinking inside the walk is harmless because the function returns at once.
        list_unlink(at);
        list_add_first(image_cache, at);
        return e;
    }
    return nullptr;
}

void add_image_cache_entry(image_cache_entry *entry)
{
    list_add_first(image_cache, &entry->link);
}

int imgcache_shrink(int mode)
{
    std::int64_t idle = 0;
    for (list_link *at = image_cache.next; at != &image_cache; at = at->next)
        if (entry_of(at)->use_count == 0) idle += image_cache_size_of(entry_of(at));
    std::int64_t limit = image_cache_size;
    // SHRINK_SOME frees about a quarter of the idle bytes whatever the limit: with 400 idle and a
    // limit of 1000, amount starts at 1100 and the loop stops once it falls below 1000.
    std::int64_t amount = mode == SHRINK_SOME ? idle / 4 + limit : idle;
    int result = 0;
    if (amount >= limit || mode == SHRINK_ALL) {
        while (image_cache_entry *e = oldest_idle()) {
            if (mode != SHRINK_ALL && amount < limit) break;
            // The size must be read before drop frees the entry.
            amount -= image_cache_size_of(e);
            drop(e);
            result |= SHRINK_FREED;
        }
    }
    if (list_empty(image_cache)) result |= SHRINK_EMPTY;
    return result;
}

int imgcache_make_room(std::int64_t bytes)
{
    while (image_memory_bytes + bytes > IMAGE_MEMORY_LIMIT) {
        image_cache_entry *e = oldest_idle();
        // Entries dropped before this failure stay freed.
        if (!e) return 0;
        drop(e);
    }
    return 1;
}

void register_imgcache_shrinker()
{
    register_cache_shrinker(imgcache_shrink, "imgcache");
}

int imgcache_info(int query)
{
    std::int64_t total = 0;
    int count = 0, used = 0;
    for (list_link *at = image_cache.next; at != &image_cache; at = at->next) {
        total += image_cache_size_of(entry_of(at));
        count++;
        if (entry_of(at)->use_count) used++;
    }
    switch (query) {
    // The total is clamped because the result is an int.
    case 1: return total > INT32_MAX ? INT32_MAX : int(total);
    case 2: return count;
    case 3: return used;
    }
    report_internal_error("imgcache_info: query %d", query);
}
