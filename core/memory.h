// core/memory.h: allocation that never fails to its caller, heap strings, growing
// strings, number helpers, and the registry of cache shrinkers.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/list.h"

// The pointer with all bits set: an allocation of zero bytes. Never dereferenced.
inline void *const zero_size_sentinel = reinterpret_cast<void *>(~std::uintptr_t{0});

// Allocation. Sizes are int; size 0 gives zero_size_sentinel, a negative size is the
// fatal "too large block" exit, exhausted memory the fatal out-of-memory exit (status 4).
// None returns NULL. Blocks are freed with mem_free.
void *alloc_block(int size);
void *alloc_zeroed(int size);
// From zero_size_sentinel it allocates anew; to size 0 it frees and gives the sentinel.
void *mem_realloc(void *block, int size);
// Ignores zero_size_sentinel; NULL is an internal error.
void mem_free(void *block);

// count * size as an int, or the fatal "too large block" exit naming the caller's place.
int checked_array_size(long long count, long long size, const char *file, int line);
#define array_size(count, size) checked_array_size((count), (size), __FILE__, __LINE__)

// Typed helpers for the common "count elements of T" case.
template <class T> T *alloc_array_at(long long count, const char *file, int line)
{
    return static_cast<T *>(alloc_block(checked_array_size(count, sizeof(T), file, line)));
}
#define alloc_array(T, count) alloc_array_at<T>((count), __FILE__, __LINE__)

// Strings. Every returned string is new and freed by its holder with mem_free.
char *copy_bytes_to_string(const char *bytes, int length);
// NULL gives NULL; zero_size_sentinel gives an empty string.
char *dup_string(const char *text);
// strncpy of at most size bytes, NUL-terminated at destination[size-1] when the source
// is that long; size 0 writes nothing.
char *copy_bounded(char *destination, const char *source, int size);
// Resizes the heap string *text to strlen + extra + 1 bytes.
void string_grow(char **text, int extra);
// Resizes the heap string *text and appends suffix.
void heap_str_append(char **text, const char *suffix);
// 0 when the first n bytes match ignoring the case of a-z, else 1; stops at a NUL that
// both strings share.
int case_differs_n(const char *a, const char *b, int n);
// 1 when needle occurs in haystack ignoring the case of a-z; empty texts never match.
int case_contains(const char *haystack, const char *needle);

// A decimal or 0x-hexadecimal number with an optional k/K (1024) or m/M (1048576)
// suffix, saturated to the int range. *end points behind what was read.
int parse_size_number(const char *text, char **end);
// Decimal digits of value into buffer (at most size-1 of them, the leading ones) with
// a NUL; non-zero when digits were cut.
int u64_to_decimal(char *buffer, int size, std::uint64_t value);
int s64_to_decimal(char *buffer, int size, std::int64_t value);

// Growing strings: a caller-held {string, length}, always NUL-terminated, whose block
// holds the least power of two above length. At most 0x3FFFFFFE bytes.
void gstr_init(char **string, int *length);
void gstr_append_char(char **string, int *length, unsigned char character);
void gstr_append_bytes(char **string, int *length, const char *bytes, int count);
void gstr_append(char **string, int *length, const char *text);
void gstr_append_number(char **string, int *length, std::int64_t value);
// N"M" for exact non-zero multiples of 1048576, N"k" for those of 1024, else decimal.
void gstr_append_size(char **string, int *length, std::int64_t value);

// Cache shrinkers. A shrink function takes a mode and answers result bits.
enum shrink_mode { SHRINK_TO_LIMITS = 0, SHRINK_SOME = 1, SHRINK_ALL = 2 };
enum shrink_result { SHRINK_FREED = 1, SHRINK_EMPTY = 2 };
using shrink_fn = int (*)(int mode);

struct shrinker_registration {
    list_link link;
    shrink_fn shrink;
    char name[1];   // the registered name, stored in the same block
};

// The newest registration is called first.
void register_cache_shrinker(shrink_fn shrink, const char *name);
// Calls every shrinker with mode; the OR of their results.
int shrink_caches(int mode);
// At exit: empties every cache, or reports by name those that keep entries; then drops
// the registrations.
void release_all_caches();

// Queries that the resource-information box asks each cache and the scheduler.
enum info_query {
    INFO_QUERY_BYTES = 1,
    INFO_QUERY_ITEMS = 2,
    INFO_QUERY_LOCKED = 3,
    INFO_QUERY_LOADING = 4,
    INFO_QUERY_TIMERS = 5,
    INFO_QUERY_TRANSFERRING = 6,
    INFO_QUERY_CONNECTING = 7,
    INFO_QUERY_KEEPALIVE = 8,
    INFO_QUERY_LIST_HEAD = 9,
};
