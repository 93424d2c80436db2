// graphics/imgcache.h: the image cache: decoded images kept in one list, newest first,
// shared by every image object that shows the same image at the same size on the same
// background, and freed oldest idle first when the cache shrinks.
#pragma once

#include <cstdint>

struct image_cache_entry;

// The entry of the key, moved to the front with one user more, else NULL. With both
// sizes given and no fixed box, scale and aspect are not compared (and the entry must
// not be a fixed-box one).
image_cache_entry *find_image_cache_entry(int background, const char *url, int width, int height, int fixed_size,
                                          int scale, int aspect);
// Puts a new entry at the front; the cache owns it from here on.
void add_image_cache_entry(image_cache_entry *entry);
// The cache's shrink function (a shrink_mode): result bits of shrink_result.
int imgcache_shrink(int mode);
// Registers imgcache_shrink as "imgcache"; once, when the document layer starts.
void register_imgcache_shrinker();
// 1 the bytes of all entries, 2 the entries, 3 the entries in use; another query is an
// internal error.
int imgcache_info(int query);
// The bytes an entry counts in the cache.
std::int64_t image_cache_size_of(const image_cache_entry *entry);
// Frees idle entries, oldest first, until the images' memory has room for bytes more:
// 1 when it has, else 0.
int imgcache_make_room(std::int64_t bytes);
