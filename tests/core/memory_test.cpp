// Allocation, heap and growing strings, number helpers and the shrinker registry.
#include "core/memory.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the allocator, the string and number helpers and the cache shrinkers, comparing results,
// buffer bytes and fatal exits with fixed expectations. Helpers that may move a block take the
// address of the caller's pointer, and the tests release their blocks with mem_free. Fatal cases
// run as death tests, so the exit happens in a child process. The shrinker tests share one call
// log and one process-wide registry, so the log is cleared before each part and the registry must
// be empty again at the end.
TEST(Allocation, ZeroSizeIsTheSentinel)
{
    EXPECT_EQ(alloc_block(0), zero_size_sentinel);
    EXPECT_EQ(alloc_zeroed(0), zero_size_sentinel);
    mem_free(zero_size_sentinel);

    // Resizing the sentinel has to behave like a first allocation, since there is no real block
    // behind it. The way back is checked too: resizing to 0 gives up the block and returns the
    // sentinel, not NULL.
    auto *fresh = static_cast<char *>(mem_realloc(zero_size_sentinel, 10));
    ASSERT_NE(fresh, zero_size_sentinel);
    memset(fresh, 'x', 10);
    EXPECT_EQ(mem_realloc(fresh, 0), zero_size_sentinel);

    char *empty = dup_string(static_cast<const char *>(zero_size_sentinel));
    EXPECT_STREQ(empty, "");
    mem_free(empty);
    EXPECT_EQ(dup_string(nullptr), nullptr);
}

TEST(Allocation, ZeroedBlockIsZero)
{
    auto *block = static_cast<unsigned char *>(alloc_zeroed(64));
    for (int i = 0; i < 64; i++) EXPECT_EQ(block[i], 0);
    mem_free(block);
}

TEST(AllocationDeath, NegativeSizesAreFatalWithThePlaceOfTheCheck)
{
    const char *want = "ERROR: attempting to allocate too large block at core/memory\\.cpp:[0-9]+";
    EXPECT_EXIT(alloc_block(-1), testing::ExitedWithCode(4), want);
    EXPECT_EXIT(alloc_zeroed(-5), testing::ExitedWithCode(4), want);
    EXPECT_EXIT(mem_realloc(alloc_block(4), -1), testing::ExitedWithCode(4), want);
    // INT_MAX * 2 does not fit in an int. The place in this message is the calling file, unlike
    // the three cases above, which name memory.cpp.
    EXPECT_EXIT(array_size(INT_MAX, 2), testing::ExitedWithCode(4),
                "too large block at tests/core/memory_test\\.cpp:[0-9]+");
}

TEST(Strings, CopiesOwnTheirBytes)
{
    // The length is explicit, so the NUL in the middle is copied like any other byte. Comparing 6
    // bytes also covers the terminator added after the 5 copied ones.
    char *copy = copy_bytes_to_string("ab\0cd", 5);
    EXPECT_EQ(memcmp(copy, "ab\0cd", 6), 0);
    mem_free(copy);

    char *text = dup_string("hello");
    heap_str_append(&text, ", world");
    EXPECT_STREQ(text, "hello, world");
    // The second argument is extra room, not a new total: 12 characters are there, 10 more follow,
    // and the strcat below needs 23 bytes with its NUL.
    string_grow(&text, 10);
    strcat(text, "!!!!!!!!!!");
    EXPECT_STREQ(text, "hello, world!!!!!!!!!!");
    mem_free(text);
}

TEST(Strings, CopyBounded)
{
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // The limit counts the whole destination. With 6, "abc" is followed by NULs up to index 5, and
    // the '#' at index 6 must survive; the std::string comparison looks past the first NUL.
    copy_bounded(buffer, "abc", 6);
    EXPECT_EQ(std::string(buffer, 7), std::string("abc\0\0\0#", 7));

    // A limit of 4 leaves room for three characters and the terminator, so the longer source is
    // cut.
    copy_bounded(buffer, "abcdefgh", 4);
    EXPECT_STREQ(buffer, "abc");

    memset(buffer, '#', sizeof buffer);
    // With a limit of 0 not even a terminator may be written.
    copy_bounded(buffer, "abc", 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST(Strings, CaseInsensitiveCompareAndSearch)
{
    struct {
        const char *a, *b;
        int n, differs;
    } compares[] = {
        {"Hello", "hELLO", 5, 0},
        {"Hello", "hELLx", 5, 1},
        {"abc", "abc", 10, 0},   // stops at the NUL both share
        {"abc", "abd", 2, 0},
        {"ab", "abc", 3, 1},
        {"\xe4", "\xc4", 1, 1},  // only a-z fold
    };
    for (const auto &c : compares) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(case_differs_n(c.a, c.b, c.n), c.differs);
    }

    EXPECT_EQ(case_contains("Hello", "LL"), 1);
    EXPECT_EQ(case_contains("Hello", "lo"), 1);
    EXPECT_EQ(case_contains("Hello", "xl"), 0);
    // An empty search text counts as not found, the opposite of what strstr does.
    EXPECT_EQ(case_contains("Hello", ""), 0);
    EXPECT_EQ(case_contains("", "a"), 0);
}

TEST(Numbers, ParseSizeNumber)
{
    // The suffix is part of the number: "4k" gives 4096 and consumes 2. A bare "0x" is just the
    // digit 0, so the end pointer stops at the x. 2097151k still fits, while 2097152k is 2^31 and
    // is held at INT_MAX. Below zero, a scaled value stops at -INT_MAX but a plain one at INT_MIN.
    struct {
        const char *text;
        int value;
        int consumed;
    } cases[] = {
        {"0x10", 16, 4},
        {"0x", 0, 1},
        {"4k", 4096, 2},
        {"2M", 2097152, 2},
        {"4096M", 2147483647, 5},
        {"-3000M", -2147483647, 6},
        {"2097151k", 2147482624, 8},
        {"2097152k", 2147483647, 8},
        {"-4k", -4096, 3},
        {"  12x", 12, 4},
        {"abc", 0, 0},
        {"4294967306", 2147483647, 10},   // saturates, never wraps to 10
        {"-4294967306", INT_MIN, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *end;
        EXPECT_EQ(parse_size_number(c.text, &end), c.value);
        EXPECT_EQ(end - c.text, c.consumed);
    }
}

TEST(Numbers, DecimalConversion)
{
    // The size includes the NUL: 12345 in 4 bytes keeps the leading "123" and reports the cut,
    // while 6 bytes hold it all. A size of 1 leaves an empty string.
    struct {
        std::int64_t value;
        int size;
        const char *text;
        bool cut;
        bool is_signed;
    } cases[] = {
        {12345, 4, "123", true, false},
        {12345, 6, "12345", false, false},
        {0, 2, "0", false, false},
        {7, 1, "", true, false},
        {-42, 8, "-42", false, true},
        {INT64_MIN, 32, "-9223372036854775808", false, true},
        {-5, 1, "", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[32];
        int cut = c.is_signed ? s64_to_decimal(buffer, c.size, c.value)
                              : u64_to_decimal(buffer, c.size, std::uint64_t(c.value));
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(cut != 0, c.cut);
    }
    char buffer[32];
    EXPECT_EQ(u64_to_decimal(buffer, sizeof buffer, UINT64_MAX), 0);
    EXPECT_STREQ(buffer, "18446744073709551615");
}

TEST(GrowingString, AppendsKeepTheInvariants)
{
    char *s;
    int length;
    gstr_init(&s, &length);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(length, 0);
    for (char c : std::string("hello")) gstr_append_char(&s, &length, c);
    gstr_append(&s, &length, ", ");
    gstr_append_bytes(&s, &length, "world!!", 5);
    gstr_append_number(&s, &length, -17);
    EXPECT_STREQ(s, "hello, world-17");
    // 5 + 2 + 5 + 3 characters; the two exclamation marks beyond the byte count of 5 are not
    // taken.
    EXPECT_EQ(length, 15);
    mem_free(s);
}

TEST(GrowingString, AppendsSizesWithUnits)
{
    // A unit is used only when it divides the value exactly: 3072 becomes "3k", but 1536 stays in
    // digits. Zero gets no unit, and values beyond 32 bits still use M.
    struct {
        std::int64_t value;
        const char *text;
    } cases[] = {
        {1048576, "1M"}, {3072, "3k"}, {1536, "1536"}, {0, "0"}, {-2048, "-2k"},
        {5 * 1048576LL * 1024, "5120M"},
    };
    for (const auto &c : cases) {
        char *s;
        int length;
        gstr_init(&s, &length);
        gstr_append_size(&s, &length, c.value);
        EXPECT_STREQ(s, c.text);
        mem_free(s);
    }
}

// Shrinkers record their calls here.
std::vector<std::string> shrink_calls;
// Zero reports neither freed entries nor an empty cache, which is what the death test needs.
int stubborn_result = 0;

int shrink_a(int mode)
{
    shrink_calls.push_back("a" + std::to_string(mode));
    return SHRINK_EMPTY;
}

int shrink_b(int mode)
{
    shrink_calls.push_back("b" + std::to_string(mode));
    return SHRINK_EMPTY;
}

int shrink_twice_then_empty(int)
{
    // Static, so the count lasts across calls: two calls report freed entries, later ones report
    // empty.
    static int left = 2;
    shrink_calls.push_back("t");
    return left-- > 0 ? SHRINK_FREED : SHRINK_EMPTY;
}

int shrink_stubborn(int) { return stubborn_result; }

TEST(Shrinkers, NewestRegistrationRunsFirst)
{
    shrink_calls.clear();
    register_cache_shrinker(shrink_a, "a");
    register_cache_shrinker(shrink_b, "b");
    EXPECT_EQ(shrink_caches(SHRINK_TO_LIMITS), SHRINK_EMPTY);
    EXPECT_EQ(shrink_calls, (std::vector<std::string>{"b0", "a0"}));

    shrink_calls.clear();
    // Registered last, so it runs first in each pass. It reports freed entries in passes one and
    // two, which causes passes two and three; the third frees nothing and ends the loop.
    register_cache_shrinker(shrink_twice_then_empty, "twice");
    release_all_caches();
    // Passes repeat while anything was freed; the registry is empty afterwards.
    EXPECT_EQ(shrink_calls, (std::vector<std::string>{"t", "b2", "a2", "t", "b2", "a2", "t", "b2",
                                                      "a2"}));
    shrink_calls.clear();
    EXPECT_EQ(shrink_caches(SHRINK_ALL), 0);
    EXPECT_TRUE(shrink_calls.empty());
}

TEST(ShrinkersDeath, CacheThatKeepsEntriesIsNamed)
{
    // The registrations are inside the statement, so they happen in the child process and the
    // registry here stays empty.
    EXPECT_DEATH(
        {
            register_cache_shrinker(shrink_a, "a");
            register_cache_shrinker(shrink_stubborn, "stubborn");
            release_all_caches();
        },
        "INTERNAL ERROR.* could not release entries from caches: stubborn");
}

}  // namespace
