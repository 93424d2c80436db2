// core/input_history.h: histories of text fields: newest-first lists of distinct texts.
#pragma once

#include "core/list.h"

// At most INPUT_HISTORY_LIMIT entries, no two with equal bytes. Owned by its declarer.
struct input_history {
    int count;
    list_link items;   // of history_entry, newest first
};

struct history_entry {
    list_link link;
    char text[1];   // stored in the same block
};

constexpr int INPUT_HISTORY_LIMIT = 4096;

// An empty history, for static ones: `input_history h = INPUT_HISTORY_INIT(h);`.
#define INPUT_HISTORY_INIT(history) {0, LIST_HEAD_INIT(history.items)}

// Puts a copy of text first, dropping an equal older entry and, past the limit, the
// oldest. Nothing for a NULL history, a NULL text or an empty one.
void history_add(input_history *history, const char *text);
// Drops every entry.
void free_history(input_history *history);
