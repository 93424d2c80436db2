// tests/support/test_associations.h: an association added as a configuration line
// would add it, for tests of what the associations change.
#pragma once

#include "browse/associations.h"

// An association of this system that runs on the terminal.
inline void add_test_association(const char *label, const char *types)
{
    association record = {};
    record.label = const_cast<char *>(label);
    record.content_types = const_cast<char *>(types);
    record.program = const_cast<char *>("view %");
    record.console = 1;
    record.system = 1;
    add_association(&record);
}
