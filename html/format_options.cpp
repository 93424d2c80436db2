// html/format_options.cpp: the options that formatting reads while a document is formatted.
#include "html/format_options.h"

namespace {
format_options no_format_options{};
}

format_options *current_format_options = &no_format_options;
