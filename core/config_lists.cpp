// core/config_lists.cpp: the terminal configuration lines and the token helpers of
// list-valued lines.
#include "core/config_lists.h"

#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/terminal.h"
#include "html/charsets.h"

namespace {

// Reads and writes the configuration lines that describe terminals. A reader splits its line with
// config_line_tokens, looks up the term spec named by the first token and stores the following
// items in it, returning null on success or the error text. The writer packs the same fields back
// into digits, so its bit positions must match the ones that read_terminal_line takes apart.
constexpr char BAD_TERMINAL[] = "Error reading terminal specification";

}  // namespace

// Stops at the first missing token. The slots after it stay null and read_config_digit turns a
// null into -1, so a short line is refused. wanted must not exceed the six slots.
config_line_tokens::config_line_tokens(const char *value, int wanted)
{
    while (count < wanted && (token[count] = get_config_token(&value))) count++;
}

config_line_tokens::~config_line_tokens()
{
    for (char *t : token)
        if (t) mem_free(t);
}

int read_config_digit(const char *token, int max)
{
    // With max 4, "3" gives 3, while "5", "12" and an empty token give -1.
    if (!token || token[0] < '0' || token[0] > char('0' + max) || token[1]) return -1;
    return token[0] - '0';
}

const char *read_terminal_line(const option_row *, const char *value)
{
    config_line_tokens items(value, 5);
    if (!items.count) return BAD_TERMINAL;
    term_spec *spec = find_term_spec(items.token[0]);
    int frame_mode = read_config_digit(items.token[1], 4);
    if (frame_mode < 0) return BAD_TERMINAL;
    // Items are stored as they are accepted, so a bad later item leaves the earlier fields
    // changed.
    spec->frame_mode = frame_mode;
    int flags_a = read_config_digit(items.token[2], 3);
    if (flags_a < 0) return BAD_TERMINAL;
    spec->use_11m = flags_a & 1;
    spec->braille = !!(flags_a & 2);
    int flags_b = read_config_digit(items.token[3], 7);
    if (flags_b < 0) return BAD_TERMINAL;
    // The digit 5 sets colour and block_cursor and clears restrict_852.
    spec->colour = flags_b & 1;
    spec->restrict_852 = !!(flags_b & 2);
    spec->block_cursor = !!(flags_b & 4);
    int charset = items.token[4] ? codepage_by_name(items.token[4]) : -1;
    if (charset < 0) return BAD_TERMINAL;
    spec->charset = charset;
    return nullptr;
}

const char *read_terminal2_line(const option_row *, const char *value)
{
    config_line_tokens items(value, 6);
    if (!items.count) return BAD_TERMINAL;
    term_spec *spec = find_term_spec(items.token[0]);
    // fields and limits run in parallel, in the order of the line. braille and block_cursor have
    // no item here and keep their values.
    int *fields[] = {&spec->frame_mode, &spec->use_11m, &spec->restrict_852, &spec->colour};
    const int limits[] = {3, 1, 1, 1};
    for (int i = 0; i < 4; i++) {
        int digit = read_config_digit(items.token[i + 1], limits[i]);
        if (digit < 0) return BAD_TERMINAL;
        *fields[i] = digit;
    }
    int charset = items.token[5] ? codepage_by_name(items.token[5]) : -1;
    if (charset < 0) return BAD_TERMINAL;
    spec->charset = charset;
    return nullptr;
}

void write_terminal_lines(const option_row *row, char **string, int *length)
{
    for (list_link *l = term_specs.prev; l != &term_specs; l = l->prev) {
        const term_spec *spec = list_item<term_spec>(l);
        write_option_name(row, string, length);
        append_config_token(string, length, spec->name);
        const int numbers[] = {
            spec->frame_mode,
            spec->use_11m | spec->braille << 1,
            spec->colour | spec->restrict_852 << 1 | spec->block_cursor << 2,
        };
        for (int number : numbers) {
            gstr_append_char(string, length, ' ');
            gstr_append_number(string, length, number);
        }
        gstr_append_char(string, length, ' ');
        gstr_append(string, length, codepage_mime_name(spec->charset));
    }
}

