// core/lru.cpp: a least-recently-used list whose nodes also sit in the caller's hash
// chains.
#include "core/lru.h"

#include "core/memory.h"

// Entries sit in two structures at once: a doubly linked age list from oldest to newest, and a
// hash chain picked by the caller. A lookup relinks only the age list, an add enters both, and a
// drop leaves both. The count and total size change on add and drop alone.
void lru_init(lru_cache *cache, lru_compare_fn compare, int max_size)
{
    *cache = {compare, nullptr, nullptr, 0, max_size, 0};
}

void *lru_find(lru_cache *cache, const void *key, lru_node *chain)
{
    lru_node *node = chain;
    while (node && cache->compare(node->data, key)) node = node->chain_next;
    if (!node) return nullptr;
    if (node == cache->newest) return node->data;
    // It has a newer neighbour, being not the newest: join that to the older one.
    node->newer->older = node->older;
    if (node->older) node->older->newer = node->newer;
    else cache->oldest = node->newer;
    node->newer = nullptr;
    node->older = cache->newest;
    cache->newest->newer = node;
    cache->newest = node;
    return node->data;
}

void lru_add(lru_cache *cache, void *data, lru_node **chain_head, int size)
{
    lru_node *node = alloc_array(lru_node, 1);
    node->data = data;
    node->size = size;
    node->chain_next = *chain_head;
    node->chain_link = chain_head;
    // The former first node is now reached through the new node's chain_next, so its back link
    // moves from the chain head to that field.
    if (*chain_head) (*chain_head)->chain_link = &node->chain_next;
    *chain_head = node;
    node->newer = nullptr;
    node->older = cache->newest;
    if (cache->newest) cache->newest->newer = node;
    else cache->oldest = node;
    cache->newest = node;
    cache->count++;
    cache->total_size += size;
}

void *lru_oldest(lru_cache *cache)
{
    return cache->oldest ? cache->oldest->data : nullptr;
}

void lru_drop_oldest(lru_cache *cache)
{
    // chain_link points at whichever pointer leads to this node, so it can leave its chain without
    // a hash or a walk.
    lru_node *node = cache->oldest;
    if (!node) return;
    cache->oldest = node->newer;
    if (node->newer) node->newer->older = nullptr;
    else cache->newest = nullptr;
    *node->chain_link = node->chain_next;
    if (node->chain_next) node->chain_next->chain_link = node->chain_link;
    cache->count--;
    cache->total_size -= node->size;
    mem_free(node);
}
