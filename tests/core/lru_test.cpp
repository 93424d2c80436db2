// Tests of the LRU list: finds move a node to the newest end, drops take the oldest out
// of the list and of its hash chain.
#include "core/lru.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Zero means a match, as with strcmp. The data side is the name given to lru_add, the key side the
// string given to lru_find.
int compare_names(void *data, const void *key)
{
    return strcmp(static_cast<const char *>(data), static_cast<const char *>(key));
}

// Steps, blank-separated: "a0" adds "a" (size 10) to chain 0, "?a0" finds "a" in chain 0
// (its result noted as the name or "-"), "x" drops the oldest.
struct lru_case {
    const char *name;
    const char *steps;
    const char *found;      // the results of the finds, in order
    // One letter per node, so the length of this string is also the expected node count.
    const char *newest_first;
    const char *chain0;     // names in chain 0, front first
    const char *chain1;
    const char *oldest;     // lru_oldest, "-" for NULL
};

// The middle-of-chain row, newest first: the adds give "dcba", ?a0 "adcb", ?b1 "badc"; x drops c,
// leaving "bad", then ?d0 and ?a0 end at "adb". Chain 0 goes from "dca" to "da": finds reorder the
// list but not the chain.
const lru_case lru_cases[] = {
    {"empty cache",             "",                  "",     "",    "",   "",   "-"},
    {"dropping from empty",     "x",                 "",     "",    "",   "",   "-"},
    {"find makes a newest",     "a0 b1 c0 ?a0",      "a",    "acb", "ca", "b",  "b"},
    {"dropped b misses",        "a0 b1 c0 ?a0 x ?b1", "a-",  "ac",  "ca", "",   "c"},
    {"dropping the only node",  "a0 x",              "",     "",    "",   "",   "-"},
    {"same chain: second first", "a0 b0",            "",     "ba",  "ba", "",   "a"},
    {"dropping the older keeps the chain", "a0 b0 x ?b0", "b", "b", "b",  "",   "b"},
    {"dropping a chain's middle", "a0 b1 c0 d0 ?a0 ?b1 x ?d0 ?a0", "abda", "adb", "da", "b", "b"},
    {"newest found stays",      "a0 b0 ?b0",         "b",    "ba",  "ba", "",   "a"},
    {"oldest found",            "a0 b1 ?a0 ?b1 x x", "ab",   "",    "",   "",   "-"},
    {"miss in the wrong chain", "a0 ?a1",            "-",    "a",   "a",  "",   "a"},
};

// Collects the names from the front of a chain and checks that each chain_link holds the address
// of the pointer leading to its node: the head for the first, the predecessor's chain_next after
// that. lru_drop_oldest is given no chain, so unlinking depends on these back links.
std::string chain_names(lru_node **head)
{
    std::string names;
    lru_node **link = head;
    for (lru_node *n = *head; n; n = n->chain_next) {
        EXPECT_EQ(n->chain_link, link) << "back link of " << static_cast<const char *>(n->data);
        link = &n->chain_next;
        names += static_cast<const char *>(n->data);
    }
    return names;
}

TEST(Lru, CasesOfFindAddAndDrop)
{
    static const char *const names[] = {"a", "b", "c", "d"};
    for (const lru_case &c : lru_cases) {
        SCOPED_TRACE(c.name);
        lru_cache cache;
        // No row adds more than four nodes of size 10, so the total stays at 40 or less, under
        // this limit, and x alone decides when a node goes.
        lru_init(&cache, compare_names, 100);
        lru_node *chains[2] = {nullptr, nullptr};
        std::string found;
        // The loop's own step passes one character; the branches add the rest, 2 for "?a0" and 1
        // for "a0".
        for (const char *at = c.steps; *at; at++) {
            if (*at == ' ') continue;
            if (*at == 'x') {
                lru_drop_oldest(&cache);
            } else if (*at == '?') {
                // The key is a separate buffer, so a hit has to come from comparing the text, not
                // the pointers.
                char key[2] = {at[1], 0};
                void *data = lru_find(&cache, key, chains[at[2] - '0']);
                found += data ? static_cast<const char *>(data) : "-";
                at += 2;
            } else {
                // Adding takes the address of the chain head because the new node becomes the
                // front; names must lie between a and d to index the table.
                lru_add(&cache, const_cast<char *>(names[*at - 'a']), &chains[at[1] - '0'], 10);
                at += 1;
            }
        }
        EXPECT_EQ(found, c.found);
        std::string newest_first, oldest_first;
        for (lru_node *n = cache.newest; n; n = n->older) {
            newest_first += static_cast<const char *>(n->data);
            if (n->older) {
                EXPECT_EQ(n->older->newer, n);
            }
        }
        // Walks the newer links from the other end and prepends, so both directions must yield the
        // same string.
        for (lru_node *n = cache.oldest; n; n = n->newer) oldest_first.insert(0, static_cast<const char *>(n->data));
        EXPECT_EQ(newest_first, c.newest_first);
        EXPECT_EQ(oldest_first, c.newest_first);
        EXPECT_EQ(cache.count, int(strlen(c.newest_first)));
        EXPECT_EQ(cache.total_size, 10 * cache.count);
        EXPECT_EQ(chain_names(&chains[0]), c.chain0);
        EXPECT_EQ(chain_names(&chains[1]), c.chain1);
        void *oldest = lru_oldest(&cache);
        EXPECT_STREQ(oldest ? static_cast<const char *>(oldest) : "-", c.oldest);
        while (cache.count) lru_drop_oldest(&cache);
        EXPECT_EQ(cache.newest, nullptr);
        EXPECT_EQ(cache.oldest, nullptr);
        EXPECT_EQ(cache.total_size, 0);
        // The chain heads must be cleared by the drops too, not just the list ends.
        EXPECT_EQ(chains[0], nullptr);
        EXPECT_EQ(chains[1], nullptr);
    }
}

// The caller's pattern: add, then drop the oldest while over the budget.
TEST(Lru, CallerKeepsTheBudget)
{
    lru_cache cache;
    lru_init(&cache, compare_names, 25);
    lru_node *chain = nullptr;
    static const char *const names[] = {"a", "b", "c", "d"};
    for (const char *name : names) {
        lru_add(&cache, const_cast<char *>(name), &chain, 10);
        while (cache.total_size > cache.max_size) lru_drop_oldest(&cache);
    }
    // Two nodes of 10 fit in 25. Adding c makes 30 and drops a, adding d drops b, so c and d
    // remain.
    EXPECT_EQ(cache.count, 2);
    EXPECT_EQ(chain_names(&chain), "dc");
    EXPECT_STREQ(static_cast<const char *>(lru_oldest(&cache)), "c");
    while (cache.count) lru_drop_oldest(&cache);
}

}  // namespace
