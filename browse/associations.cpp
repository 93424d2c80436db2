// browse/associations.cpp: this system's entry of a scheme-program list.
#include "browse/associations.h"

#include "core/config_lists.h"
#include "core/memory.h"

char *get_program(list_link *list)
{
    for (config_list_record *entry : list_elements<config_list_record>(*list))
        if (entry->number[0] == 1) return entry->text[0];
    auto *entry = static_cast<config_list_record *>(alloc_zeroed(sizeof(config_list_record)));
    entry->text[0] = dup_string("");
    entry->number[0] = 1;
    list_add_first(*list, &entry->link);
    return entry->text[0];
}
