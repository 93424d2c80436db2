// What must hold of the document cache after every operation; shared by the cache test
// and the fragment-store fuzz target.
#pragma once

#include <cstdint>
#include <string>

#include "core/memory.h"
#include "net/cache.h"

// The first broken rule of one entry, or an empty text.
inline std::string entry_inconsistency(cache_entry *entry)
{
    std::uint64_t sum = 0;
    std::uint64_t previous_end = 0;
    bool first = true;
    for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments)) {
        if (!first && f->offset < previous_end)
            return "fragment at " + std::to_string(f->offset) + " overlaps or is out of order";
        if (f->length == 0) return "empty fragment at " + std::to_string(f->offset);
        if (f->length > f->capacity) return "fragment longer than its capacity";
        previous_end = f->offset + f->length;
        sum += f->length;
        first = false;
    }
    if (sum != entry->bytes)
        return "bytes " + std::to_string(entry->bytes) + " but fragments hold " + std::to_string(sum);
    if (!first && previous_end > entry->length)
        return "data ends at " + std::to_string(previous_end) + " beyond length " +
               std::to_string(entry->length);
    return "";
}

// The first broken rule of the whole cache, or an empty text.
inline std::string cache_inconsistency()
{
    auto *head = reinterpret_cast<list_link *>(cache_info(INFO_QUERY_LIST_HEAD));
    long total = 0;
    for (cache_entry *e : list_elements<cache_entry>(*head)) {
        std::string broken = entry_inconsistency(e);
        if (!broken.empty()) return std::string(e->url) + ": " + broken;
        total += long(e->bytes);
    }
    if (total != cache_size)
        return "cache_size " + std::to_string(cache_size) + " but entries hold " + std::to_string(total);
    return "";
}
