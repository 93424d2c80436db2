// core/memory.cpp: allocation, heap and growing strings, number helpers, shrinkers.
#include "core/memory.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The longest text a growing string may hold.
constexpr int GSTR_MAX_LENGTH = 0x3FFFFFFE;

// Registrations go in at the front, and release_all_caches takes them out again at exit.
list_link shrinkers = LIST_HEAD_INIT(shrinkers);

char to_upper_ascii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The least power of two greater than n, for n below 2^30.
int next_power_of_two_above(int n)
{
    // The shifts copy the top set bit into every lower position, so adding one carries to the next
    // power: 5 becomes 7, then 8, while 8 becomes 15, then 16. Zero gives 1.
    unsigned v = unsigned(n);
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return int(v + 1);
}

// Blocks from this size on (image buffers and bitmaps) ask for huge pages.
constexpr int LARGE_BLOCK = 8 << 20;
constexpr std::uintptr_t HUGE_PAGE = 2 << 20;

// Asks the system to back a large fresh block with huge pages where it offers them:
// touching such a block for the first time otherwise takes a page fault every 4 KiB,
// which costs more than writing it. Only the whole huge pages inside the block are
// advised; a system without them refuses, and nothing changes.
void advise_huge_pages(void *block, int size)
{
    if (size < LARGE_BLOCK) return;
    // The start rounds up and the end down, which the masks can do because HUGE_PAGE is a power of
    // two. An 8 MiB block at address 3 MiB is advised from 4 to 10 MiB, three huge pages.
    auto start = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(block) + std::uintptr_t(size)) & ~(HUGE_PAGE - 1);
#ifdef MADV_HUGEPAGE
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace

void *alloc_block(int size)
{
    if (size < 0) too_large_block();
    if (size == 0) return zero_size_sentinel;
    void *block = malloc(size_t(size));
    if (!block) fatal_out_of_memory("malloc");
    advise_huge_pages(block, size);
    return block;
}

void *alloc_zeroed(int size)
{
    if (size < 0) too_large_block();
    if (size == 0) return zero_size_sentinel;
    void *block = calloc(1, size_t(size));
    if (!block) fatal_out_of_memory("calloc");
    advise_huge_pages(block, size);
    return block;
}

void *mem_realloc(void *block, int size)
{
    if (!block) report_internal_error("mem_realloc(NULL, %d)", size);
    if (size < 0) too_large_block();
    // The sentinel never came from malloc, so it must not reach realloc.
    if (block == zero_size_sentinel) return alloc_block(size);
    // realloc to size 0 may return NULL, which the check below would take for exhausted memory, so
    // this case is freed by hand.
    if (size == 0) {
        free(block);
        return zero_size_sentinel;
    }
    void *grown = realloc(block, size_t(size));
    if (!grown) fatal_out_of_memory("realloc");
    return grown;
}

void mem_free(void *block)
{
    if (!block) report_internal_error("mem_free(NULL)");
    if (block == zero_size_sentinel) return;
    free(block);
}

int checked_array_size(long long count, long long size, const char *file, int line)
{
    // Dividing the limit keeps the test itself from overflowing: with size 8, a count up to
    // 268435455 passes. A zero size is kept away from the division.
    if (count < 0 || size < 0 || (size != 0 && count > INT_MAX / size))
        fatal_too_large_block(file, line);
    return int(count * size);
}

char *copy_bytes_to_string(const char *bytes, int length)
{
    // INT_MAX is refused too, because the extra byte for the NUL would overflow the int size.
    if (length < 0 || length == INT_MAX) too_large_block();
    char *text = static_cast<char *>(alloc_block(length + 1));
    memcpy(text, bytes, size_t(length));
    text[length] = 0;
    return text;
}

char *dup_string(const char *text)
{
    if (!text) return nullptr;
    // strlen must not read through the sentinel, which points at no storage.
    if (text == zero_size_sentinel) return copy_bytes_to_string("", 0);
    size_t length = strlen(text);
    if (length >= size_t(INT_MAX)) too_large_block();
    return copy_bytes_to_string(text, int(length));
}

char *copy_bounded(char *destination, const char *source, int size)
{
    if (size <= 0) return destination;
    strncpy(destination, source, size_t(size));
    // strncpy writes no NUL when the source fills the buffer, so the last byte is given up for it:
    // with size 4, "abcdef" becomes "abc".
    if (strnlen(source, size_t(size)) >= size_t(size)) destination[size - 1] = 0;
    return destination;
}

void string_grow(char **text, int extra)
{
    // Room is counted from the current NUL, not from the block's size, so repeated calls without
    // an append between them do not add up. The sum is made in long long so that it cannot wrap
    // before the test.
    long long total = (long long)strlen(*text) + extra + 1;
    if (extra < 0 || total > INT_MAX) too_large_block();
    *text = static_cast<char *>(mem_realloc(*text, int(total)));
}

void heap_str_append(char **text, const char *suffix)
{
    size_t old_length = strlen(*text);
    size_t suffix_length = strlen(suffix);
    if (old_length + suffix_length >= size_t(INT_MAX)) too_large_block();
    *text = static_cast<char *>(mem_realloc(*text, int(old_length + suffix_length + 1)));
    // The extra byte copies the suffix's NUL. The suffix must not lie inside *text, since the
    // resize may have moved that block.
    memcpy(*text + old_length, suffix, suffix_length + 1);
}

int case_differs_n(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; i++) {
        if (to_upper_ascii(a[i]) != to_upper_ascii(b[i])) return 1;
        // The bytes are equal here, so a NUL ends both strings. A shorter string already differs
        // at its NUL above, so neither is read past its end.
        if (!a[i]) return 0;
    }
    return 0;
}

int case_contains(const char *haystack, const char *needle)
{
    if (!*haystack || !*needle) return 0;
    size_t needle_length = strlen(needle);
    for (const char *p = haystack; *p; p++)
        if (!case_differs_n(p, needle, int(needle_length))) return 1;
    return 0;
}

int parse_size_number(const char *text, char **end)
{
    long value;
    // A digit position after the x must be non-empty; a bare "0x" is read as decimal 0 with *end
    // left at the x.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2])
        value = strtol(text + 2, end, 16);
    else
        value = strtol(text, end, 10);

    // The bounds are INT_MAX divided by 1024 and by 1048576, the largest counts whose product
    // still fits: 2047M gives 2146435072, but 2048M gives INT_MAX. On the negative side a suffixed
    // number saturates at -INT_MAX, a plain one at INT_MIN.
    long bound = 0;
    int shift = 0;
    if (**end == 'k' || **end == 'K') {
        bound = 2097151;
        shift = 10;
    } else if (**end == 'm' || **end == 'M') {
        bound = 2047;
        shift = 20;
    }
    if (shift) {
        ++*end;
        if (value > bound) return INT_MAX;
        if (value < -bound) return -INT_MAX;
        return int(value * (1L << shift));
    }
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

int u64_to_decimal(char *buffer, int size, std::uint64_t value)
{
    if (size <= 0) return 1;
    // This becomes the largest power of ten not above value, or stays 1 for zero so that "0" is
    // written. Comparing with value / 10 keeps the power from overflowing.
    std::uint64_t power = 1;
    while (power <= value / 10) power *= 10;
    int at = 0;
    // Each pass needs room for a digit and the NUL. With size 3, 1234 is written as "12" and power
    // stops at 10, which makes the result non-zero.
    while (at + 2 <= size && power) {
        buffer[at++] = char('0' + value / power);
        value %= power;
        power /= 10;
    }
    buffer[at] = 0;
    return power != 0;
}

int s64_to_decimal(char *buffer, int size, std::int64_t value)
{
    // A negative value without room for a sign and a NUL is passed on as 0; size 1 then yields an
    // empty string and reports a cut.
    if (value >= 0 || size <= 1) return u64_to_decimal(buffer, size, std::uint64_t(value < 0 ? 0 : value));
    buffer[0] = '-';
    // Negating as unsigned also works for the smallest int64, whose magnitude does not fit the
    // signed type.
    return u64_to_decimal(buffer + 1, size - 1, -std::uint64_t(value));
}

void gstr_init(char **string, int *length)
{
    *string = static_cast<char *>(alloc_block(1));
    **string = 0;
    *length = 0;
}

void gstr_append_bytes(char **string, int *length, const char *bytes, int count)
{
    int old_length = *length;
    if (count < 0 || count > GSTR_MAX_LENGTH - old_length) too_large_block();
    int new_length = old_length + count;
    // The XOR reaches old_length only when the new length has a higher top bit or the old one is
    // 0, which is when the block must grow. From 5 to 7 it is 2, and the 8-byte block suffices;
    // from 5 to 8 it is 13, and the block becomes 16 bytes.
    if ((old_length ^ new_length) >= old_length)
        *string = static_cast<char *>(mem_realloc(*string, next_power_of_two_above(new_length)));
    memcpy(*string + old_length, bytes, size_t(count));
    (*string)[new_length] = 0;
    *length = new_length;
}

void gstr_append_char(char **string, int *length, unsigned char character)
{
    if (*length > GSTR_MAX_LENGTH - 1) too_large_block();
    char c = char(character);
    gstr_append_bytes(string, length, &c, 1);
}

void gstr_append(char **string, int *length, const char *text)
{
    size_t count = strlen(text);
    // The size_t length is tested before it is narrowed to int.
    if (count > size_t(GSTR_MAX_LENGTH)) too_large_block();
    gstr_append_bytes(string, length, text, int(count));
}

void gstr_append_number(char **string, int *length, std::int64_t value)
{
    // The longest value takes a sign, 19 digits and a NUL, 21 bytes, so nothing is cut and the
    // result can be ignored.
    char digits[24];
    s64_to_decimal(digits, sizeof digits, value);
    gstr_append(string, length, digits);
}

void gstr_append_size(char **string, int *length, std::int64_t value)
{
    // Megabytes are tried first because their multiples are multiples of 1024 too: 2097152 gives
    // "2M", 3072 gives "3k" and 1536 stays "1536". Zero divides evenly by both, so it is excluded.
    if (value != 0 && value % 1048576 == 0) {
        gstr_append_number(string, length, value / 1048576);
        gstr_append_char(string, length, 'M');
    } else if (value != 0 && value % 1024 == 0) {
        gstr_append_number(string, length, value / 1024);
        gstr_append_char(string, length, 'k');
    } else {
        gstr_append_number(string, length, value);
    }
}

void register_cache_shrinker(shrink_fn shrink, const char *name)
{
    size_t name_length = strlen(name);
    // The record's one-byte name array already provides the place for the NUL.
    int size = array_size(1, sizeof(shrinker_registration) + name_length);
    auto *reg = static_cast<shrinker_registration *>(alloc_block(size));
    reg->shrink = shrink;
    memcpy(reg->name, name, name_length + 1);
    list_add_first(shrinkers, list_link_of(reg));
}

int shrink_caches(int mode)
{
    int result = 0;
    // In the combined result SHRINK_EMPTY means that at least one cache is empty, not that all
    // are.
    for (shrinker_registration *reg : list_elements<shrinker_registration>(shrinkers))
        result |= reg->shrink(mode);
    return result;
}

void release_all_caches()
{
    if (!list_empty(shrinkers)) {
        int any, all;
        // Rounds go on while some cache freed something, so a cache that kept entries is asked
        // again after the others have let go of theirs. SHRINK_EMPTY survives in all only if every
        // cache reported it in the last round.
        do {
            any = 0;
            all = SHRINK_FREED | SHRINK_EMPTY;
            for (shrinker_registration *reg : list_elements<shrinker_registration>(shrinkers)) {
                int result = reg->shrink(SHRINK_ALL);
                any |= result;
                all &= result;
            }
        } while (any & SHRINK_FREED);

        if (!(all & SHRINK_EMPTY)) {
            char *names;
            int names_length;
            gstr_init(&names, &names_length);
            for (shrinker_registration *reg : list_elements<shrinker_registration>(shrinkers)) {
                if (reg->shrink(SHRINK_ALL) & SHRINK_EMPTY) continue;
                if (names_length) gstr_append(&names, &names_length, ", ");
                gstr_append(&names, &names_length, reg->name);
            }
            report_internal_error("could not release entries from caches: %s", names);
        }
    }
    for (shrinker_registration *reg : list_elements<shrinker_registration>(shrinkers)) {
        // The link lies inside the block, so it is taken out of the list before the block is
        // freed.
        list_unlink(list_link_of(reg));
        mem_free(reg);
    }
}
