// core/lru.h: a least-recently-used list with a size budget whose nodes also sit in
// hash chains owned by the caller. The cache neither hashes nor evicts: the caller picks
// the chain, adds, and drops from the old end while the total is over the budget.
#pragma once

// Returns 0 when data matches key.
using lru_compare_fn = int (*)(void *data, const void *key);

struct lru_node {
    lru_node *newer;        // NULL for the newest
    lru_node *older;        // NULL for the oldest
    lru_node *chain_next;   // the next node of the hash chain
    lru_node **chain_link;  // the chain head or previous node's chain_next pointing here
    void *data;             // the caller's, never freed by the cache
    int size;
};

struct lru_cache {
    lru_compare_fn compare;
    lru_node *newest;
    lru_node *oldest;
    int total_size;
    int max_size;
    int count;
};

// An empty cache with that budget.
void lru_init(lru_cache *cache, lru_compare_fn compare, int max_size);
// The data of the first node of the chain starting at chain that matches key, which
// becomes the newest; NULL when none matches.
void *lru_find(lru_cache *cache, const void *key, lru_node *chain);
// A new node for data, first in the chain whose head is *chain_head and newest in the
// list. It neither looks for an equal entry nor evicts.
void lru_add(lru_cache *cache, void *data, lru_node **chain_head, int size);
// The oldest node's data, NULL when the cache is empty.
void *lru_oldest(lru_cache *cache);
// Frees the oldest node, taking it out of the list and its chain; the data stays the
// caller's. Nothing on an empty cache.
void lru_drop_oldest(lru_cache *cache);
