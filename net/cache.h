// net/cache.h: the document cache: one entry per loaded URL, its reply facts and its data
// in offset-sorted fragments, kept in most-recently-used order and trimmed by the "file"
// cache shrinker.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/list.h"

// One contiguous piece of an entry's data; the bytes follow the header in one block.
struct cache_fragment {
    list_link link;   // next, prev: the entry's fragments by offset
    std::uint64_t offset;
    std::uint64_t length;     // bytes used
    std::uint64_t capacity;   // bytes allocated behind the header
    unsigned char data[];
};

// One cached document. The cache owns the entry and every string and block it holds.
struct cache_entry {
    list_link link;       // next, prev: the cache list, most recently used first
    char *url;            // without a "proxy://host:port/" prefix
    char *head;           // the reply head as received, or NULL
    int http_code;        // -1 until known
    char *redirect;       // the target of a redirect reply, or NULL
    int redirect_get;     // 1 when the redirect is followed with GET
    std::uint64_t length; // the document length known so far
    int incomplete;       // 1 until the protocol finished a consistent load
    int shrink_mark;      // scratch flag of the shrinker
    char *last_modified;  // the Last-Modified value, or NULL
    std::time_t expires;  // 0 always fresh, 1 fetch again, else fresh until then
    std::uint64_t bytes;  // data bytes held in the fragments
    list_link fragments;  // cache_fragment, sorted by offset, never overlapping
    int change;           // renewed by every store
    int change_nonappend; // renewed by every store that does not continue the last fragment
    int locks;            // users holding the entry; a locked entry is never removed
    unsigned char *decoded; // the decompressed document, or NULL
    int decoded_length;
    char *ssl_info;       // the TLS description of the connection, or NULL
};

// The most bytes of data the cache keeps when shrunk; the option memory_cache_size.
extern int memory_cache_size;
// The data bytes of all entries.
extern long cache_size;
// Fragment allocations are fitted to this many bytes (a power of two).
extern int cache_page_size;

// Whether a queued connection is filling the entry. The connection scheduler sets it;
// while it is NULL no entry counts as loading.
using cache_loading_fn = int (*)(const cache_entry *entry);
extern cache_loading_fn cache_loading_probe;

// Takes the system page size for fragment fitting and registers the "file" shrinker.
void cache_startup();

// The entry of url (after strip_proxy_prefix, compared exactly), moved to the front of the
// list: 0 with *entry set, or -1.
int cache_lookup_url(const char *url, cache_entry **entry);
// url without a leading "proxy://host:port/", pointing into url.
const char *strip_proxy_prefix(const char *url);
// The entry of url, moved to the front, or a new empty one there after every cache was
// shrunk to its limits. Always 0 with *entry set.
int find_or_create_cache_entry(const char *url, cache_entry **entry);
// The entry of url (found or made as above) turned into a complete redirect to url + "/",
// followed with GET: how a directory named without its final '/' answers.
cache_entry *cache_redirect_to_slash(const char *url);

// Writes length bytes at offset. 1 when the entry's data grew, 0 when bytes were only
// overwritten (or length is 0). Rewritten bytes that differ cut the entry behind them.
int store_cache_fragment(cache_entry *entry, std::uint64_t offset, const unsigned char *bytes,
                         std::uint64_t length);
// Removes all data from position on; with shrink the fragment that ends the data is
// reallocated to its length.
void cut_cache_entry_at(cache_entry *entry, std::uint64_t position, int shrink);
// Frees the data before position and marks the entry incomplete.
void drop_cache_data_before(cache_entry *entry, std::uint64_t position);
// Joins the run of fragments that starts at offset 0 into one fragment of exactly its
// length.
void merge_cache_fragments(cache_entry *entry);
// Frees the data, the decoded copy and last_modified; the entry stays, empty and incomplete.
void clear_cache_entry_data(cache_entry *entry);
// Frees the entry; it must not be locked.
void remove_cache_entry(cache_entry *entry);
// 1 when a queued connection is filling the entry.
int cache_entry_is_loading(const cache_entry *entry);

// INFO_QUERY_BYTES, _ITEMS, _LOCKED, _LOADING, and _LIST_HEAD (the list head's address);
// any other query is an internal error.
long cache_info(int query);
// The shrink function registered as "file": SHRINK_FREED when an entry was removed,
// SHRINK_EMPTY when the cache is empty afterwards.
int cache_shrinker(int mode);
