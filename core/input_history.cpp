// core/input_history.cpp: adding to and emptying input histories.
#include "core/input_history.h"

#include <cstring>

#include "core/memory.h"

void history_add(input_history *history, const char *text)
{
    if (!history || !text || !*text) return;
    for (history_entry *entry : list_elements<history_entry>(history->items)) {
        if (strcmp(entry->text, text)) continue;
        list_unlink(&entry->link);
        mem_free(entry);
        history->count--;
    }
    size_t length = strlen(text);
    // The text[1] inside sizeof already has room for the NUL: "abc" adds 3 bytes and the copy
    // writes 4.
    auto *entry = static_cast<history_entry *>(
        alloc_block(array_size(1, sizeof(history_entry) + length)));
    memcpy(entry->text, text, length + 1);
    list_add_first(history->items, &entry->link);
    history->count++;
    while (history->count > INPUT_HISTORY_LIMIT) {
        if (list_empty(history->items)) report_internal_error("history is empty");
        // New entries go in first, so the head's prev is the oldest.
        list_link *oldest = history->items.prev;
        list_unlink(oldest);
        // link is the first member, so its address is also that of the block.
        mem_free(oldest);
        history->count--;
    }
}

void free_history(input_history *history)
{
    for (history_entry *entry : list_elements<history_entry>(history->items)) mem_free(entry);
    // The entries were freed without unlinking, so the head points at freed memory until this
    // reset.
    list_init(history->items);
    history->count = 0;
}
