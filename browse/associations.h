// browse/associations.h: the programs of the mailto, telnet, tn3270, mms and magnet
// schemes, as the configuration lines left them in core/config_lists.h.
#pragma once

#include "core/list.h"

// The command of this system's entry (system id 1) in one of the scheme-program lists
// (config_mailto_list, ...), made empty when there is none, so a caller always gets a
// string. Owned by the list.
char *get_program(list_link *list);
