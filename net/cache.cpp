// net/cache.cpp: cache entries, their fragment store and the "file" shrinker.
#include "net/cache.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <unistd.h>

#include "core/memory.h"

int memory_cache_size = 1048576;
long cache_size = 0;
int cache_page_size = 4096;
cache_loading_fn cache_loading_probe = nullptr;

namespace {

list_link cache_list = LIST_HEAD_INIT(cache_list);

// The last fragment block that drop_cache_data_before let go, kept for the next new
// fragment of the same capacity: a load that is written out and dropped as it arrives
// then reuses one block, where making and freeing one per store would cost page faults
// for every byte on an allocator that hands large blocks back to the system at once.
cache_fragment *spare_fragment = nullptr;

// Change numbers start at 1; readers only compare them, so wrapping is harmless.
unsigned change_counter = 1;

int next_change_number() { return int(change_counter++ & INT_MAX); }

cache_fragment *fragment_of(list_link *link) { return list_item<cache_fragment>(link); }

std::uint64_t fragment_end(const cache_fragment *f) { return f->offset + f->length; }

cache_fragment *first_fragment(cache_entry *entry)
{
    return list_empty(entry->fragments) ? nullptr : fragment_of(entry->fragments.next);
}

cache_fragment *last_fragment(cache_entry *entry)
{
    return list_empty(entry->fragments) ? nullptr : fragment_of(entry->fragments.prev);
}

// The block size of a fragment with capacity data bytes.
int fragment_block_size(std::uint64_t capacity)
{
    if (capacity > std::uint64_t(INT_MAX) - offsetof(cache_fragment, data)) too_large_block();
    return int(offsetof(cache_fragment, data) + capacity);
}

// Data bytes enter and leave the entry's and the cache's count together.
void add_bytes(cache_entry *entry, std::uint64_t count)
{
    entry->bytes += count;
    cache_size += long(count);
}

void remove_bytes(cache_entry *entry, std::uint64_t count)
{
    entry->bytes -= count;
    cache_size -= long(count);
}

void free_decoded(cache_entry *entry)
{
    if (entry->decoded) mem_free(entry->decoded);
    entry->decoded = nullptr;
    entry->decoded_length = 0;
}

void free_string(char **text)
{
    if (*text) mem_free(*text);
    *text = nullptr;
}

void check_not_negative(long amount)
{
    if (amount < 0) report_internal_error("cache_size underflow: %ld", amount);
}

// A new fragment with the bytes, linked before the link `before`. Its capacity leaves
// header and data a little below a page multiple, so appended data fills about a page
// at a time.
cache_fragment *insert_new_fragment(cache_entry *entry, list_link *before, std::uint64_t offset,
                                    const unsigned char *bytes, std::uint64_t length)
{
    std::uint64_t page_mask = std::uint64_t(cache_page_size - 1);
    std::uint64_t capacity = ((length + 100) | page_mask) - 100;
    cache_fragment *f = spare_fragment;
    if (f && f->capacity == capacity)
        spare_fragment = nullptr;
    else
        f = static_cast<cache_fragment *>(alloc_block(fragment_block_size(capacity)));
    f->offset = offset;
    f->length = length;
    f->capacity = capacity;
    memcpy(f->data, bytes, length);
    list_insert_before(before, list_link_of(f));
    add_bytes(entry, length);
    return f;
}

void free_fragment(cache_entry *entry, cache_fragment *f)
{
    remove_bytes(entry, f->length);
    list_unlink(list_link_of(f));
    mem_free(f);
}

// Takes f out like free_fragment, keeping its block as the spare.
void retire_fragment(cache_entry *entry, cache_fragment *f)
{
    remove_bytes(entry, f->length);
    list_unlink(list_link_of(f));
    if (spare_fragment) mem_free(spare_fragment);
    spare_fragment = f;
}

void free_spare_fragment()
{
    if (spare_fragment) mem_free(spare_fragment);
    spare_fragment = nullptr;
}

// Reallocates f to capacity data bytes, keeping its place in the list.
cache_fragment *resize_fragment(cache_fragment *f, std::uint64_t capacity)
{
    list_link *prev = list_link_of(f)->prev;
    list_unlink(list_link_of(f));
    f = static_cast<cache_fragment *>(mem_realloc(f, fragment_block_size(capacity)));
    f->capacity = capacity;
    list_insert_after(prev, list_link_of(f));
    return f;
}

// The first fragment that holds offset or ends exactly there; NULL when there is none,
// with *before set to the link in front of which a new fragment at offset belongs.
// Searching from the end makes appending, the common case, constant time.
cache_fragment *fragment_holding(cache_entry *entry, std::uint64_t offset, list_link **before)
{
    list_link *head = &entry->fragments;
    list_link *at = head->prev;
    while (at != head && fragment_of(at)->offset > offset) at = at->prev;
    if (at == head) {
        *before = head->next;
        return nullptr;
    }
    cache_fragment *f = fragment_of(at);
    if (f->offset == offset && at->prev != head && fragment_end(fragment_of(at->prev)) == offset)
        return fragment_of(at->prev);
    if (offset <= fragment_end(f)) return f;
    *before = at->next;
    return nullptr;
}

// Lets the just written fragment w take over every following fragment that begins
// before its end; a byte of the overlap that differs sets *changed.
void absorb_following(cache_entry *entry, cache_fragment *w, bool *changed)
{
    list_link *head = &entry->fragments;
    while (list_link_of(w)->next != head) {
        cache_fragment *g = fragment_of(list_link_of(w)->next);
        std::uint64_t w_end = fragment_end(w);
        if (g->offset >= w_end) break;
        std::uint64_t g_end = fragment_end(g);
        std::uint64_t overlap_end = std::min(w_end, g_end);
        if (memcmp(w->data + (g->offset - w->offset), g->data, overlap_end - g->offset))
            *changed = true;
        if (g_end > w_end) {
            w = resize_fragment(w, g_end - w->offset);
            memcpy(w->data + (w_end - w->offset), g->data + (w_end - g->offset), g_end - w_end);
            w->length = g_end - w->offset;
            add_bytes(entry, g_end - w_end);
        }
        free_fragment(entry, g);
    }
}

bool is_kept(const cache_entry *entry) { return entry->locks > 0 || cache_entry_is_loading(entry); }

}  // namespace

void cache_startup()
{
    long page = sysconf(_SC_PAGESIZE);
    if (page >= 1 && page <= 65535 && !(page & (page - 1))) cache_page_size = int(page);
    register_cache_shrinker(cache_shrinker, "file");
}

const char *strip_proxy_prefix(const char *url)
{
    if (strlen(url) <= 7 || case_differs_n(url, "proxy://", 8)) return url;
    const char *slash = strchr(url + 8, '/');
    return slash ? slash + 1 : url;
}

int cache_lookup_url(const char *url, cache_entry **entry)
{
    const char *own_url = strip_proxy_prefix(url);
    for (cache_entry *e : list_elements<cache_entry>(cache_list)) {
        if (strcmp(e->url, own_url)) continue;
        list_unlink(list_link_of(e));
        list_add_first(cache_list, list_link_of(e));
        *entry = e;
        return 0;
    }
    return -1;
}

int find_or_create_cache_entry(const char *url, cache_entry **entry)
{
    if (!cache_lookup_url(url, entry)) return 0;
    shrink_caches(SHRINK_TO_LIMITS);
    auto *e = static_cast<cache_entry *>(alloc_zeroed(sizeof(cache_entry)));
    e->url = dup_string(strip_proxy_prefix(url));
    e->http_code = -1;
    e->incomplete = 1;
    list_init(e->fragments);
    e->change = next_change_number();
    e->change_nonappend = next_change_number();
    list_add_first(cache_list, list_link_of(e));
    *entry = e;
    return 0;
}

cache_entry *cache_redirect_to_slash(const char *url)
{
    cache_entry *entry;
    find_or_create_cache_entry(url, &entry);
    if (entry->redirect) mem_free(entry->redirect);
    entry->redirect = dup_string(url);
    heap_str_append(&entry->redirect, "/");
    entry->redirect_get = 1;
    entry->incomplete = 0;
    return entry;
}

int store_cache_fragment(cache_entry *entry, std::uint64_t offset, const unsigned char *bytes,
                         std::uint64_t length)
{
    if (!length) return 0;
    free_decoded(entry);
    entry->incomplete = 1;
    if (offset > std::uint64_t(INT64_MAX) || length > std::uint64_t(INT64_MAX) - offset)
        too_large_block();
    std::uint64_t end = offset + length;
    if (end > entry->length) entry->length = end;
    entry->change = next_change_number();
    cache_fragment *last = last_fragment(entry);
    if (!last || fragment_end(last) != offset) entry->change_nonappend = next_change_number();

    bool changed = false;
    list_link *before;
    cache_fragment *written;
    cache_fragment *f = fragment_holding(entry, offset, &before);
    if (!f) {
        written = insert_new_fragment(entry, before, offset, bytes, length);
    } else {
        std::uint64_t in_f = offset - f->offset;
        std::uint64_t f_end = fragment_end(f);
        std::uint64_t overlap = std::min(end, f_end) - offset;
        if (overlap && memcmp(f->data + in_f, bytes, overlap)) changed = true;
        if (end <= f_end) {
            memcpy(f->data + in_f, bytes, length);
            if (changed) cut_cache_entry_at(entry, end, 0);
            return 0;
        }
        if (f->capacity >= end - f->offset) {
            memcpy(f->data + in_f, bytes, length);
            f->length = end - f->offset;
            add_bytes(entry, end - f_end);
            written = f;
        } else {
            // The new data goes into a fragment of its own; what it replaces leaves f.
            // A fragment left empty is freed, so none ever holds nothing.
            f->length = in_f;
            remove_bytes(entry, overlap);
            before = list_link_of(f)->next;
            if (!f->length) {
                list_unlink(list_link_of(f));
                mem_free(f);
            }
            written = insert_new_fragment(entry, before, offset, bytes, length);
        }
    }
    absorb_following(entry, written, &changed);
    // Data behind a rewritten stretch belonged to another version of the document.
    if (changed) cut_cache_entry_at(entry, end, 0);
    return 1;
}

void cut_cache_entry_at(cache_entry *entry, std::uint64_t position, int shrink)
{
    free_decoded(entry);
    if (position < entry->length) {
        entry->length = position;
        entry->incomplete = 1;
    }
    bool cut = false;
    cache_fragment *last;
    while ((last = last_fragment(entry)) && last->offset >= position) {
        free_fragment(entry, last);
        cut = true;
    }
    if (last) {
        std::uint64_t end = fragment_end(last);
        if (end > position) {
            remove_bytes(entry, end - position);
            last->length = position - last->offset;
            cut = true;
        }
        if (shrink && end >= position && last->capacity > last->length)
            resize_fragment(last, last->length);
    }
    if (cut) {
        entry->change = next_change_number();
        entry->change_nonappend = next_change_number();
    }
}

void drop_cache_data_before(cache_entry *entry, std::uint64_t position)
{
    cache_fragment *first;
    while ((first = first_fragment(entry)) && fragment_end(first) <= position)
        retire_fragment(entry, first);
    if (first && first->offset < position) {
        std::uint64_t dropped = position - first->offset;
        memmove(first->data, first->data + dropped, first->length - dropped);
        first->offset = position;
        first->length -= dropped;
        remove_bytes(entry, dropped);
    }
    entry->incomplete = 1;
}

void merge_cache_fragments(cache_entry *entry)
{
    cache_fragment *first = first_fragment(entry);
    if (!first || first->offset != 0) return;

    list_link *head = &entry->fragments;
    list_link *run_end = list_link_of(first)->next;
    std::uint64_t total = first->length;
    for (; run_end != head; run_end = run_end->next) {
        cache_fragment *g = fragment_of(run_end);
        if (g->offset < total) report_internal_error("fragments overlay");
        if (g->offset > total) break;
        total += g->length;
    }
    if (run_end == list_link_of(first)->next) {
        if (first->capacity > first->length) resize_fragment(first, first->length);
        return;
    }

    auto *merged = static_cast<cache_fragment *>(alloc_block(fragment_block_size(total)));
    merged->offset = 0;
    merged->length = total;
    merged->capacity = total;
    while (head->next != run_end) {
        cache_fragment *g = fragment_of(head->next);
        memcpy(merged->data + g->offset, g->data, g->length);
        list_unlink(list_link_of(g));
        mem_free(g);
    }
    list_add_first(*head, list_link_of(merged));
}

void clear_cache_entry_data(cache_entry *entry)
{
    while (cache_fragment *f = first_fragment(entry)) {
        list_unlink(list_link_of(f));
        mem_free(f);
    }
    cache_size -= long(entry->bytes);
    check_not_negative(cache_size);
    entry->bytes = 0;
    entry->length = 0;
    free_decoded(entry);
    free_string(&entry->last_modified);
    entry->incomplete = 1;
    entry->change = next_change_number();
    entry->change_nonappend = next_change_number();
}

void remove_cache_entry(cache_entry *entry)
{
    if (entry->locks) report_internal_error("deleteing locked cache entry");
    clear_cache_entry_data(entry);
    list_unlink(list_link_of(entry));
    free_string(&entry->url);
    free_string(&entry->head);
    free_string(&entry->redirect);
    free_string(&entry->ssl_info);
    mem_free(entry);
}

int cache_entry_is_loading(const cache_entry *entry)
{
    return cache_loading_probe ? cache_loading_probe(entry) : 0;
}

long cache_info(int query)
{
    int count = 0;
    switch (query) {
    case INFO_QUERY_BYTES:
        return cache_size;
    case INFO_QUERY_ITEMS:
        return list_size(cache_list);
    case INFO_QUERY_LOCKED:
        for (cache_entry *e : list_elements<cache_entry>(cache_list)) count += e->locks > 0;
        return count;
    case INFO_QUERY_LOADING:
        for (cache_entry *e : list_elements<cache_entry>(cache_list))
            count += cache_entry_is_loading(e) != 0;
        return count;
    case INFO_QUERY_LIST_HEAD:
        return long(reinterpret_cast<std::intptr_t>(&cache_list));
    }
    report_internal_error("cache_info: bad request");
}

int cache_shrinker(int mode)
{
    if (mode == SHRINK_SOME) return 0;
    if (mode == SHRINK_ALL) free_spare_fragment();
    if (mode == SHRINK_TO_LIMITS && cache_size <= memory_cache_size) return 0;

    long total = 0;
    for (cache_entry *e : list_elements<cache_entry>(cache_list)) {
        total += long(e->bytes);
        e->shrink_mark = 0;
    }
    if (total != cache_size)
        report_internal_error("cache size badly computed: %ld != %ld", cache_size, total);
    long removable = cache_size;
    for (cache_entry *e : list_elements<cache_entry>(cache_list)) {
        if (!is_kept(e)) continue;
        removable -= long(e->bytes);
        check_not_negative(removable);
    }
    if (mode == SHRINK_TO_LIMITS && removable <= memory_cache_size) return 0;

    // Mark from the least recently used end until nine tenths of the limit remain.
    long target = long(std::int64_t(memory_cache_size) * 9 / 10);
    list_link *at = cache_list.prev;
    for (; at != &cache_list; at = at->prev) {
        if (mode == SHRINK_TO_LIMITS && removable <= target) break;
        cache_entry *e = list_item<cache_entry>(at);
        if (is_kept(e)) continue;
        e->shrink_mark = 1;
        removable -= long(e->bytes);
        check_not_negative(removable);
    }
    if (at == &cache_list && removable > 0)
        report_internal_error("cache_size(%ld) is larger than size of all objects(%ld)",
                              cache_size, cache_size - removable);

    // The last entry marked may have been large enough alone: keep the more recently
    // used of the others that still fit below the target.
    if (mode == SHRINK_TO_LIMITS) {
        for (list_link *l = at->next; l != &cache_list; l = l->next) {
            cache_entry *e = list_item<cache_entry>(l);
            if (!e->shrink_mark || removable + long(e->bytes) > target) continue;
            e->shrink_mark = 0;
            removable += long(e->bytes);
        }
    }

    int result = 0;
    for (cache_entry *e : list_elements<cache_entry>(cache_list)) {
        if (!e->shrink_mark) continue;
        remove_cache_entry(e);
        result |= SHRINK_FREED;
    }
    if (list_empty(cache_list)) result |= SHRINK_EMPTY;
    return result;
}
