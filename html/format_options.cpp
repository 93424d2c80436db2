// html/format_options.cpp: the record the formatter's current options rest on between
// formattings.
#include "html/format_options.h"

format_options idle_format_options;
const format_options *current_format_options = &idle_format_options;

void clear_idle_format_options()
{
    idle_format_options = format_options{};
    current_format_options = &idle_format_options;
}
