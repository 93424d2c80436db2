// The document cache: lookup, the fragment store with its cut, drop and merge rules,
// the "file" shrinker and cache_info.
#include "net/cache.h"

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "tests/net/cache_invariants.h"

// AddressSanitizer would turn SIGSEGV into its own report; the internal error must end
// the process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

// The fragments of an entry as "offset:bytes" words, e.g. "0:abc 10:xyz".
std::string layout(cache_entry *entry)
{
    std::string text;
    for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments)) {
        if (!text.empty()) text += ' ';
        text += std::to_string(f->offset) + ':';
        text.append(reinterpret_cast<const char *>(f->data), f->length);
    }
    return text;
}

int store(cache_entry *entry, std::uint64_t offset, const std::string &bytes)
{
    return store_cache_fragment(entry, offset, reinterpret_cast<const unsigned char *>(bytes.data()),
                                bytes.size());
}

// Bytes that differ from position to position, so that a misplaced copy shows.
std::string pattern(size_t length, char first = 'a')
{
    std::string text(length, ' ');
    for (size_t i = 0; i < length; i++) text[i] = char(first + i % 23);
    return text;
}

cache_entry *entry_of(const char *url)
{
    cache_entry *entry = nullptr;
    EXPECT_EQ(find_or_create_cache_entry(url, &entry), 0);
    return entry;
}

// Every test starts and ends with an empty cache of the default size.
class CacheTest : public testing::Test {
protected:
    void TearDown() override
    {
        auto *head = reinterpret_cast<list_link *>(cache_info(INFO_QUERY_LIST_HEAD));
        for (cache_entry *e : list_elements<cache_entry>(*head)) e->locks = 0;
        cache_loading_probe = nullptr;
        memory_cache_size = 1048576;
        EXPECT_EQ(cache_shrinker(SHRINK_ALL) & SHRINK_EMPTY, SHRINK_EMPTY);
        EXPECT_EQ(cache_size, 0);
    }

    void expect_consistent() { EXPECT_EQ(cache_inconsistency(), ""); }
};

struct store_step {
    std::uint64_t offset;
    std::string bytes;
    int result;
};

struct store_case {
    const char *name;
    std::vector<store_step> steps;
    std::string layout;
    std::uint64_t length;
};

const std::string long_tail = pattern(4000, 'A');

const std::vector<store_case> store_cases = {
    {"appending grows the fragment in place",
     {{0, "abc", 1}, {3, "def", 1}}, "0:abcdef", 6},
    {"the same bytes again leave the rest in place",
     {{0, "abcdef", 1}, {0, "abc", 0}}, "0:abcdef", 6},
    {"different bytes cut the entry behind them",
     {{0, "abcdef", 1}, {0, "xy", 0}}, "0:xy", 2},
    {"different bytes in the middle cut behind them",
     {{0, "abcdef", 1}, {2, "CD", 0}}, "0:abCD", 4},
    {"a store beyond the end leaves a gap",
     {{0, "abc", 1}, {10, "xyz", 1}}, "0:abc 10:xyz", 13},
    {"filling a gap exactly keeps adjacent fragments apart",
     {{0, "abc", 1}, {10, "xyz", 1}, {3, "defghij", 1}}, "0:abcdefghij 10:xyz", 13},
    {"a store into a following fragment absorbs it",
     {{0, "abc", 1}, {10, "xyz", 1}, {3, "defghijxy", 1}}, "0:abcdefghijxyz", 13},
    {"a store that differs from a following fragment cuts behind it",
     {{0, "abc", 1}, {10, "xyz", 1}, {20, "QQQ", 1}, {3, "defghijXY", 1}}, "0:abcdefghijXY", 12},
    {"a store before a fragment that it touches stays apart",
     {{10, "xyz", 1}, {7, "abc", 1}}, "7:abc 10:xyz", 13},
    {"a store across several fragments joins them",
     {{0, "a", 1}, {2, "c", 1}, {4, "e", 1}, {0, "abcdef", 1}}, "0:abcdef", 6},
    {"a store at a fragment's end that differs from the next cuts",
     {{0, "abc", 1}, {5, "fgh", 1}, {3, "deFG", 1}}, "0:abcdeFG", 7},
    {"past the capacity a new fragment follows",
     {{0, "abc", 1}, {3, long_tail, 1}}, "0:abc 3:" + long_tail, 4003},
    {"rewriting a fragment whole with more than it can hold replaces it",
     {{0, "abc", 1}, {0, "abc" + long_tail, 1}}, "0:abc" + long_tail, 4003},
    {"an empty store changes nothing",
     {{0, "abc", 1}, {1, "", 0}, {9, "", 0}}, "0:abc", 3},
};

TEST_F(CacheTest, StoreKeepsFragmentsSortedAndJoinsOverlaps)
{
    for (const store_case &c : store_cases) {
        SCOPED_TRACE(c.name);
        cache_entry *entry = entry_of("http://h/store");
        for (const store_step &step : c.steps) {
            SCOPED_TRACE("store at " + std::to_string(step.offset));
            EXPECT_EQ(store(entry, step.offset, step.bytes), step.result);
            expect_consistent();
        }
        EXPECT_EQ(layout(entry), c.layout);
        EXPECT_EQ(entry->length, c.length);
        EXPECT_EQ(entry->incomplete, 1);
        remove_cache_entry(entry);
        expect_consistent();
    }
}

TEST_F(CacheTest, FragmentCapacityFillsAboutAPage)
{
    cache_entry *entry = entry_of("http://h/pages");
    store(entry, 0, pattern(10));
    auto *f = list_item<cache_fragment>(entry->fragments.next);
    EXPECT_EQ(f->capacity, 4096u - 1 - 100);
    store(entry, 10, pattern(3985));   // exactly fills the capacity
    EXPECT_EQ(list_size(entry->fragments), 1);
    store(entry, 3996, pattern(5000));
    ASSERT_EQ(list_size(entry->fragments), 2);
    f = list_item<cache_fragment>(entry->fragments.prev);
    EXPECT_EQ(f->capacity, 8192u - 1 - 100);
    expect_consistent();
}

TEST_F(CacheTest, ChangeNumbersTellAppendsFromRewrites)
{
    cache_entry *entry = entry_of("http://h/changes");
    EXPECT_EQ(entry->change_nonappend, entry->change + 1);
    store(entry, 0, "abc");
    int change = entry->change, nonappend = entry->change_nonappend;

    store(entry, 3, "def");   // continues the last fragment
    EXPECT_NE(entry->change, change);
    EXPECT_EQ(entry->change_nonappend, nonappend);

    change = entry->change;
    store(entry, 0, "abc");   // same bytes, but not an append
    EXPECT_NE(entry->change, change);
    EXPECT_NE(entry->change_nonappend, nonappend);

    change = entry->change;
    nonappend = entry->change_nonappend;
    store(entry, 0, "");
    EXPECT_EQ(entry->change, change);
    EXPECT_EQ(entry->change_nonappend, nonappend);

    cut_cache_entry_at(entry, 100, 0);   // removes nothing
    EXPECT_EQ(entry->change, change);
    cut_cache_entry_at(entry, 4, 0);
    EXPECT_NE(entry->change, change);
    EXPECT_NE(entry->change_nonappend, nonappend);
}

TEST_F(CacheTest, StoringDropsTheDecodedCopy)
{
    cache_entry *entry = entry_of("http://h/decoded");
    store(entry, 0, "abc");
    entry->decoded = static_cast<unsigned char *>(alloc_block(4));
    entry->decoded_length = 4;
    entry->incomplete = 0;
    store(entry, 3, "d");
    EXPECT_EQ(entry->decoded, nullptr);
    EXPECT_EQ(entry->decoded_length, 0);
    EXPECT_EQ(entry->incomplete, 1);
}

struct edit_case {
    const char *name;
    std::vector<store_step> setup;
    void (*edit)(cache_entry *);
    std::string layout;
    std::uint64_t length;
};

const std::vector<edit_case> edit_cases = {
    {"cut inside a fragment", {{0, "abcdef", 1}},
     [](cache_entry *e) { cut_cache_entry_at(e, 3, 0); }, "0:abc", 3},
    {"cut at zero", {{0, "abcdef", 1}},
     [](cache_entry *e) { cut_cache_entry_at(e, 0, 0); }, "", 0},
    {"cut beyond the data keeps the length", {{0, "abcdef", 1}},
     [](cache_entry *e) { cut_cache_entry_at(e, 10, 1); }, "0:abcdef", 6},
    {"cut in a gap keeps the fragment before it", {{0, "abc", 1}, {10, "xyz", 1}},
     [](cache_entry *e) { cut_cache_entry_at(e, 5, 0); }, "0:abc", 5},
    {"cut in the second fragment", {{0, "abc", 1}, {10, "xyz", 1}},
     [](cache_entry *e) { cut_cache_entry_at(e, 11, 1); }, "0:abc 10:x", 11},
    {"drop inside a fragment moves its rest", {{0, "abcdef", 1}},
     [](cache_entry *e) { drop_cache_data_before(e, 2); }, "2:cdef", 6},
    {"drop at a fragment's end frees it whole", {{0, "abc", 1}, {10, "xyz", 1}},
     [](cache_entry *e) { drop_cache_data_before(e, 3); }, "10:xyz", 13},
    {"drop in a later fragment", {{0, "abc", 1}, {10, "xyz", 1}},
     [](cache_entry *e) { drop_cache_data_before(e, 11); }, "11:yz", 13},
    {"drop everything", {{0, "abc", 1}, {10, "xyz", 1}},
     [](cache_entry *e) { drop_cache_data_before(e, 100); }, "", 13},
    {"merge joins the run from zero only",
     {{0, "abc", 1}, {3, long_tail, 1}, {5000, "xyz", 1}, {5003, long_tail, 1}},
     merge_cache_fragments, "0:abc" + long_tail + " 5000:xyz 5003:" + long_tail, 9003},
    {"merge leaves data after a leading gap", {{5, "abc", 1}, {8, long_tail, 1}},
     merge_cache_fragments, "5:abc 8:" + long_tail, 4008},
    {"clear empties the entry", {{0, "abc", 1}, {10, "xyz", 1}},
     clear_cache_entry_data, "", 0},
};

TEST_F(CacheTest, CutDropMergeAndClear)
{
    for (const edit_case &c : edit_cases) {
        SCOPED_TRACE(c.name);
        cache_entry *entry = entry_of("http://h/edit");
        for (const store_step &step : c.setup) store(entry, step.offset, step.bytes);
        expect_consistent();
        entry->incomplete = 0;
        c.edit(entry);
        expect_consistent();
        EXPECT_EQ(layout(entry), c.layout);
        EXPECT_EQ(entry->length, c.length);
        remove_cache_entry(entry);
    }
}

TEST_F(CacheTest, CutOnlyMarksIncompleteWhenItShortens)
{
    cache_entry *entry = entry_of("http://h/final");
    store(entry, 0, "abcdef");
    entry->incomplete = 0;
    cut_cache_entry_at(entry, 6, 1);
    EXPECT_EQ(entry->incomplete, 0);
    cut_cache_entry_at(entry, 5, 1);
    EXPECT_EQ(entry->incomplete, 1);
}

TEST_F(CacheTest, ShrinkingCutAndMergeFitTheAllocation)
{
    cache_entry *entry = entry_of("http://h/fit");
    store(entry, 0, "abcdef");
    cut_cache_entry_at(entry, 6, 1);   // a finished load at its final length
    EXPECT_EQ(list_item<cache_fragment>(entry->fragments.next)->capacity, 6u);
    cut_cache_entry_at(entry, 4, 1);
    EXPECT_EQ(list_item<cache_fragment>(entry->fragments.next)->capacity, 4u);

    store(entry, 4, "ef");   // the entry's only fragment was full: a second one
    ASSERT_EQ(list_size(entry->fragments), 2);
    merge_cache_fragments(entry);
    ASSERT_EQ(list_size(entry->fragments), 1);
    EXPECT_EQ(list_item<cache_fragment>(entry->fragments.next)->capacity, 6u);
    EXPECT_EQ(layout(entry), "0:abcdef");

    cache_entry *single = entry_of("http://h/single");
    store(single, 0, "abc");
    merge_cache_fragments(single);
    EXPECT_EQ(list_item<cache_fragment>(single->fragments.next)->capacity, 3u);
    expect_consistent();
}

TEST_F(CacheTest, ClearFreesEverythingButTheReplyFacts)
{
    cache_entry *entry = entry_of("http://h/clear");
    store(entry, 0, "abc");
    entry->last_modified = dup_string("Sat, 26 Dec 2026 10:00:00 GMT");
    entry->head = dup_string("HTTP/1.0 200 OK\r\n");
    entry->decoded = static_cast<unsigned char *>(alloc_block(3));
    entry->decoded_length = 3;
    entry->incomplete = 0;
    int change = entry->change;
    clear_cache_entry_data(entry);
    EXPECT_EQ(entry->last_modified, nullptr);
    EXPECT_EQ(entry->decoded, nullptr);
    EXPECT_STREQ(entry->head, "HTTP/1.0 200 OK\r\n");
    EXPECT_EQ(entry->bytes, 0u);
    EXPECT_EQ(entry->incomplete, 1);
    EXPECT_NE(entry->change, change);
    EXPECT_EQ(cache_size, 0);
}

TEST_F(CacheTest, LookupFindsTheEntryUnderItsOwnUrl)
{
    cache_entry *entry = entry_of("proxy://p:3128/http://h/page");
    EXPECT_STREQ(entry->url, "http://h/page");
    EXPECT_EQ(entry->http_code, -1);
    EXPECT_EQ(entry->incomplete, 1);
    cache_entry *found = nullptr;
    EXPECT_EQ(cache_lookup_url("http://h/page", &found), 0);
    EXPECT_EQ(found, entry);
    EXPECT_EQ(cache_lookup_url("PROXY://other:80/http://h/page", &found), 0);
    EXPECT_EQ(found, entry);
    EXPECT_EQ(cache_lookup_url("http://H/page", &found), -1);
    EXPECT_EQ(entry_of("http://h/page"), entry);
    EXPECT_EQ(cache_info(INFO_QUERY_ITEMS), 1);
}

TEST_F(CacheTest, LookupMovesTheEntryToTheFront)
{
    cache_entry *older = entry_of("http://h/older");
    cache_entry *newer = entry_of("http://h/newer");
    auto *head = reinterpret_cast<list_link *>(cache_info(INFO_QUERY_LIST_HEAD));
    EXPECT_EQ(head->next, list_link_of(newer));
    cache_entry *found;
    cache_lookup_url("http://h/older", &found);
    EXPECT_EQ(head->next, list_link_of(older));
    EXPECT_EQ(head->prev, list_link_of(newer));
}

TEST(CacheProxyPrefix, StripsOnlyAWholeProxyPrefix)
{
    const struct {
        const char *url, *own;
    } cases[] = {
        {"proxy://p:3128/http://h/x", "http://h/x"},
        {"PROXY://p/ftp://h/", "ftp://h/"},
        {"proxy://p:3128", "proxy://p:3128"},
        {"proxy://", "proxy://"},
        {"proxy://x", "proxy://x"},
        {"proxy:/", "proxy:/"},
        {"http://h/proxy://p/x", "http://h/proxy://p/x"},
    };
    for (const auto &c : cases) EXPECT_STREQ(strip_proxy_prefix(c.url), c.own) << c.url;
}

// An entry of the URL with the given number of data bytes, made now (most recent).
cache_entry *filled(const char *url, size_t bytes)
{
    cache_entry *entry = entry_of(url);
    store(entry, 0, pattern(bytes));
    return entry;
}

std::vector<std::string> cached_urls()
{
    std::vector<std::string> urls;
    auto *head = reinterpret_cast<list_link *>(cache_info(INFO_QUERY_LIST_HEAD));
    for (cache_entry *e : list_elements<cache_entry>(*head)) urls.push_back(e->url);
    return urls;
}

const cache_entry *loading_entry;
int is_loading_entry(const cache_entry *entry) { return entry == loading_entry; }

TEST_F(CacheTest, ShrinkerRemovesLeastRecentlyUsedFirst)
{
    memory_cache_size = 1000;
    filled("a", 300);
    filled("b", 300);
    filled("c", 300);
    filled("d", 300);
    EXPECT_EQ(cache_shrinker(SHRINK_SOME), 0);
    EXPECT_EQ(cache_shrinker(SHRINK_TO_LIMITS), SHRINK_FREED);
    EXPECT_EQ(cached_urls(), (std::vector<std::string>{"d", "c", "b"}));
    EXPECT_EQ(cache_size, 900);
    EXPECT_EQ(cache_shrinker(SHRINK_TO_LIMITS), 0);   // within the limit now
    expect_consistent();
}

TEST_F(CacheTest, ShrinkerKeepsSmallerEntriesWhenALargeOneSuffices)
{
    memory_cache_size = 1000;
    filled("a", 100);
    filled("b", 100);
    filled("c", 800);
    filled("d", 300);
    EXPECT_EQ(cache_shrinker(SHRINK_TO_LIMITS), SHRINK_FREED);
    EXPECT_EQ(cached_urls(), (std::vector<std::string>{"d", "b", "a"}));
    EXPECT_EQ(cache_size, 500);
}

TEST_F(CacheTest, ShrinkerSkipsLockedAndLoadingEntries)
{
    memory_cache_size = 1000;
    filled("a", 200)->locks = 1;
    loading_entry = filled("b", 200);
    cache_loading_probe = is_loading_entry;
    filled("c", 600);
    filled("d", 600);
    EXPECT_EQ(cache_info(INFO_QUERY_LOCKED), 1);
    EXPECT_EQ(cache_info(INFO_QUERY_LOADING), 1);
    EXPECT_EQ(cache_shrinker(SHRINK_TO_LIMITS), SHRINK_FREED);
    EXPECT_EQ(cached_urls(), (std::vector<std::string>{"d", "b", "a"}));

    memory_cache_size = 500;
    EXPECT_EQ(cache_shrinker(SHRINK_TO_LIMITS), SHRINK_FREED);
    EXPECT_EQ(cached_urls(), (std::vector<std::string>{"b", "a"}));

    // Held entries alone above the limit are no reason to remove anything.
    memory_cache_size = 300;
    EXPECT_EQ(cache_shrinker(SHRINK_TO_LIMITS), 0);
    EXPECT_EQ(cache_shrinker(SHRINK_ALL), 0);
    EXPECT_EQ(cached_urls().size(), 2u);
}

TEST_F(CacheTest, ZeroSizeRemovesEveryFreeEntry)
{
    memory_cache_size = 0;
    filled("a", 10);
    filled("b", 10)->locks = 2;
    filled("c", 10);
    entry_of("d");
    EXPECT_EQ(cache_shrinker(SHRINK_TO_LIMITS), SHRINK_FREED);
    // An entry without data is worth nothing to trimming; it goes with the full flush.
    EXPECT_EQ(cached_urls(), (std::vector<std::string>{"d", "b"}));
}

TEST_F(CacheTest, CreatingAnEntryTrimsTheCachesFirst)
{
    register_cache_shrinker(cache_shrinker, "file");
    memory_cache_size = 0;
    filled("a", 10);
    filled("b", 10);
    EXPECT_EQ(cached_urls(), (std::vector<std::string>{"b"}));
    entry_of("b");   // found: nothing is trimmed
    EXPECT_EQ(cached_urls(), (std::vector<std::string>{"b"}));
}

TEST_F(CacheTest, ShrinkAllEmptiesTheCache)
{
    filled("a", 10);
    filled("b", 10);
    EXPECT_EQ(cache_shrinker(SHRINK_ALL), SHRINK_FREED | SHRINK_EMPTY);
    EXPECT_EQ(cache_shrinker(SHRINK_ALL), SHRINK_EMPTY);
    EXPECT_EQ(cache_info(INFO_QUERY_ITEMS), 0);
    EXPECT_EQ(cache_info(INFO_QUERY_BYTES), 0);
    EXPECT_EQ(cache_info(INFO_QUERY_LOCKED), 0);
    EXPECT_EQ(cache_info(INFO_QUERY_LOADING), 0);
}

TEST_F(CacheTest, InfoCountsBytesAndItems)
{
    filled("a", 10);
    filled("b", 32)->locks = 1;
    EXPECT_EQ(cache_info(INFO_QUERY_BYTES), 42);
    EXPECT_EQ(cache_info(INFO_QUERY_ITEMS), 2);
    EXPECT_EQ(cache_info(INFO_QUERY_LOCKED), 1);
    EXPECT_EQ(cache_info(INFO_QUERY_LOADING), 0);
}

TEST(CacheStartup, TakesAPowerOfTwoPageSize)
{
    cache_startup();
    EXPECT_GE(cache_page_size, 1);
    EXPECT_LE(cache_page_size, 65535);
    EXPECT_EQ(cache_page_size & (cache_page_size - 1), 0);
    cache_entry *entry;
    find_or_create_cache_entry("http://h/registered", &entry);
    EXPECT_EQ(shrink_caches(SHRINK_ALL) & SHRINK_EMPTY, SHRINK_EMPTY);
    EXPECT_EQ(cache_info(INFO_QUERY_ITEMS), 0);
}

TEST(CacheDeath, BrokenRulesAreInternalErrors)
{
    EXPECT_EXIT(cache_info(5), testing::KilledBySignal(SIGSEGV), "cache_info: bad request");
    EXPECT_EXIT(
        {
            cache_entry *entry;
            find_or_create_cache_entry("http://h/locked", &entry);
            entry->locks = 1;
            remove_cache_entry(entry);
        },
        testing::KilledBySignal(SIGSEGV), "deleteing locked cache entry");
    EXPECT_EXIT(
        {
            cache_entry *entry;
            find_or_create_cache_entry("http://h/overlay", &entry);
            store(entry, 0, "abc");
            store(entry, 5, "def");
            list_item<cache_fragment>(entry->fragments.prev)->offset = 2;
            merge_cache_fragments(entry);
        },
        testing::KilledBySignal(SIGSEGV), "fragments overlay");
    EXPECT_EXIT(
        {
            cache_entry *entry;
            find_or_create_cache_entry("http://h/miscounted", &entry);
            store(entry, 0, "abc");
            cache_size += 5;
            cache_shrinker(SHRINK_ALL);
        },
        testing::KilledBySignal(SIGSEGV), "cache size badly computed: 8 != 3");
}

TEST(CacheDeath, OffsetsBeyondSigned64BitsAreFatal)
{
    EXPECT_EXIT(
        {
            cache_entry *entry;
            find_or_create_cache_entry("http://h/huge", &entry);
            store(entry, std::uint64_t(INT64_MAX) - 1, "abc");
        },
        testing::ExitedWithCode(4), "ERROR: attempting to allocate too large block at net/cache\\.cpp");
}

}  // namespace
