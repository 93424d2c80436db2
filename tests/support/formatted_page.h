// tests/support/formatted_page.h: a page formatted by the real text-mode formatter into
// a formatted document, as a session formats a loaded one.
#pragma once

#include <string_view>

#include "html/charsets.h"
#include "html/document.h"
#include "net/cache.h"

// Text-mode options for a page width cells wide, tables on, in codepage (ISO-8859-1
// when -1), with the default colours.
inline format_options formatted_page_options(int width, int codepage = -1)
{
    format_options o{};
    o.width = width;
    o.height = 25;
    o.tables = 1;
    o.output_codepage = codepage >= 0 ? codepage : codepage_by_name("ISO-8859-1");
    o.assumed_codepage = o.output_codepage;
    o.text_color = {191, 191, 191, 0};
    o.background_color = {0, 0, 0, 0};
    o.link_color = {255, 255, 255, 0};
    o.visited_link_color = {255, 255, 0, 0};
    return o;
}

// A new document of html; freed by the caller with free_formatted_document.
inline formatted_document *format_page_document(std::string_view html, const format_options &options)
{
    cache_entry entry{};
    entry.url = const_cast<char *>("http://example.test/page.html");
    formatted_document *document = new_formatted_document(&options);
    format_html_document(&entry, html.data(), html.data() + html.size(), document, 0);
    return document;
}
