// Fuzzes the HTML parser: run_html_parser in text and graphics mode (with a table layout
// stand-in that parses each table's content as a nested cell) and its form controls,
// scan_html_head, find_image_map, and the tag scanner and attribute reader at the first
// tags.
//
// The first input byte chooses: bit 0 graphics mode, bit 1 plain text, bit 2 auto-refresh,
// bit 3 tables laid out, bit 4 a reply head (the text up to the first NUL after the flags),
// bit 5 single SELECTs read as outside -dump.
// The rest is the page, copied into a buffer of its exact size. Besides what the
// sanitizers catch it checks that every text handed to the formatter lies in the page or
// in a text of the parser's own, and that the parse leaves the formatter's entries as
// they were. It runs as -dump does, so that LINK prefetches start no loads.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/dialog.h"
#include "core/memory.h"
#include "core/options.h"
#include "html/forms.h"
#include "html/parser.h"
#include "tests/html/recording_formatter.h"

namespace {

const char *page_start;
const char *page_end;
std::uint64_t bytes_seen;

void require(bool condition, const char *what)
{
    if (condition) return;
    fprintf(stderr, "broken: %s\n", what);
    abort();
}

// Reads every byte, so that the sanitizers see a range that leaves its block.
int checked_put_text(void *part, const char *text, int length)
{
    require(length > 0, "empty or negative text");
    bool overlaps = text < page_end && text + length > page_start;
    if (overlaps) require(text >= page_start && text + length <= page_end, "text crosses the page's end");
    else require(strnlen(text, size_t(length)) == size_t(length), "text of the parser's own with a NUL");
    for (int i = 0; i < length; i++) bytes_seen += static_cast<unsigned char>(text[i]);
    recording_formatter *rec = static_cast<recording_formatter *>(part);
    return rec->graphics ? (length + 1) / 2 : length;
}

void ignore_line_break(void *) {}

// The form fields handed over during one parse, freed after it as a document frees them.
list_link fields = LIST_HEAD_INIT(fields);

void *checked_special(void *part, int code, ...)
{
    require(code >= SPECIAL_ANCHOR && code <= SPECIAL_RULE, "unknown special code");
    if (code == SPECIAL_HAS_DOCUMENT) return part;
    if (code == SPECIAL_FORM_FIELD) {
        va_list args;
        va_start(args, code);
        auto *field = va_arg(args, form_field *);
        va_end(args);
        require(field->type >= CONTROL_TEXT && field->type <= CONTROL_BUTTON, "bad control type");
        require(field->default_value != nullptr, "control without a value");
        for (int i = 0; i < field->option_count; i++)
            require(field->values[i] && field->labels[i], "option without value or label");
        list_add_last(fields, &field->link);
    }
    return nullptr;
}

// The select reader as it runs outside -dump; LINK prefetches stay off, since nothing
// but the reader runs while dump_mode is 0.
int select_outside_dump(const char *attributes, const char *html, const char *end, const char **after, void *part)
{
    dump_mode = 0;
    int read = read_single_select(attributes, html, end, after, part);
    dump_mode = 1;
    return read;
}

void nested_table(const char *, const char *html, const char *end, const char **after, void *part)
{
    require(html >= page_start && end <= page_end && html <= end, "table outside the page");
    const char *stop = skip_to_end_tag(html, end, "table", 1);
    require(stop >= html && stop <= end, "end tag outside the range");
    table_depth++;
    html_stack_entry *cell = push_html_element();
    cell->protection = 1;
    run_html_parser(html, stop, checked_put_text, ignore_line_break, checked_special, part, nullptr);
    while (html_top_entry() != cell) {
        require(html_top_entry()->protection != 2, "cell parse left a protected entry");
        kill_html_element(html_top_entry());
    }
    cell->protection = 0;
    kill_html_element(cell);
    table_depth--;
    *after = stop;
}

void parse(const char *page, size_t size, int flags, const char *head)
{
    recording_setup setup;
    setup.graphics = flags & 1;
    setup.options.plain = (flags >> 1) & 1;
    setup.options.auto_refresh = (flags >> 2) & 1;
    setup.alignment = setup.options.plain ? ALIGN_PARA_PRE : 0;
    layout_html_table = (flags & 8) ? nested_table : nullptr;
    read_select_element = (flags & 32) ? select_outside_dump : read_single_select;
    document_html_start = page;
    document_html_end = page + size;
    format_options options = setup.options;
    current_format_options = &options;
    graphics_active = setup.graphics;
    recording_formatter rec;
    rec.graphics = setup.graphics;
    html_stack_entry *root = push_recording_entries(setup);
    run_html_parser(page, page + size, checked_put_text, ignore_line_break, checked_special, &rec, head);
    require(pop_recording_entries(root), "the formatter's entries were removed or moved");
    require(list_empty(html_stack), "entries left on the stack");
    require(table_depth == 0, "table depth not restored");
    free_form_field_list(fields);
    reset_form_search();
    graphics_active = 0;
    current_format_options = &idle_format_options;
    layout_html_table = nullptr;
}

void scan_head(const char *page, size_t size)
{
    char *head;
    int head_length;
    gstr_init(&head, &head_length);
    char *title, *background, *bgcolor;
    scan_html_head(page, page + size, &head, &head_length, &title, &background, &bgcolor);
    require(int(strlen(head)) == head_length, "head length out of step");
    for (char *text : {head, title, background, bgcolor})
        if (text) mem_free(text);
}

void read_image_map(const char *page, size_t size, const char *head, int flags)
{
    for (const char *name : {"", "m"}) {
        menu_item *menu = nullptr;
        release_list *release = nullptr;
        if (find_image_map(head, page, page + size, name, &menu, &release, "http://fuzz.test/dir/", nullptr,
                           0, 0, (flags >> 2) & 1, flags & 1))
            continue;
        for (int i = 0; menu[i].text; i++) {
            const auto *entry = static_cast<const image_map_entry *>(menu[i].data);
            require(entry && entry->href && entry->target, "map entry without href or target");
            bytes_seen += strlen(menu[i].text);
        }
        free_free_list(release);
    }
}

void scan_tags(const char *page, size_t size)
{
    const char *end = page + size;
    const char *p = page;
    for (int tags = 0; tags < 64 && p < end; tags++) {
        p = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
        if (!p) break;
        const char *after_comment = skip_html_comment(p, end);
        require(after_comment > p && after_comment <= end, "comment end outside the page");
        const char *name, *attributes, *after;
        int length;
        if (!parse_tag(p, end, &name, &length, &attributes, &after)) {
            require(name == p + 1 && length >= 0 && name + length <= end, "name outside the page");
            require(attributes > p && attributes < end && after > p && after <= end, "tag outside the page");
            for (const char *attribute : {"id", "style", "href"}) {
                for (char *(*reader)(const char *, const char *) :
                     {get_attribute_value, get_attribute_value_mode1, get_attribute_value_multiline}) {
                    if (char *value = reader(attributes, attribute)) mem_free(value);
                }
            }
        }
        p++;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, size_t size)
{
    if (!size) return 0;
    dump_mode = 1;
    int flags = bytes[0];
    const char *rest = reinterpret_cast<const char *>(bytes + 1);
    size_t rest_size = size - 1;
    std::string head;
    if (flags & 16) {
        const char *nul = static_cast<const char *>(memchr(rest, 0, rest_size));
        size_t head_size = nul ? size_t(nul - rest) : rest_size;
        head.assign(rest, head_size);
        rest += nul ? head_size + 1 : head_size;
        rest_size -= nul ? head_size + 1 : head_size;
    }
    std::unique_ptr<char[]> page(new char[rest_size ? rest_size : 1]);
    memcpy(page.get(), rest, rest_size);
    page_start = page.get();
    page_end = page.get() + rest_size;

    parse(page.get(), rest_size, flags, (flags & 16) ? head.c_str() : nullptr);
    parse(page.get(), rest_size, flags ^ 1, nullptr);
    scan_head(page.get(), rest_size);
    read_image_map(page.get(), rest_size, (flags & 16) ? head.c_str() : "", flags);
    scan_tags(page.get(), rest_size);
    return 0;
}
