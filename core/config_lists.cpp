// core/config_lists.cpp: records of the list-valued configuration lines.
#include "core/config_lists.h"

#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/terminal.h"
#include "html/charsets.h"

list_link config_association_list = LIST_HEAD_INIT(config_association_list);
list_link config_extension_list = LIST_HEAD_INIT(config_extension_list);
list_link config_mailto_list = LIST_HEAD_INIT(config_mailto_list);
list_link config_telnet_list = LIST_HEAD_INIT(config_telnet_list);
list_link config_tn3270_list = LIST_HEAD_INIT(config_tn3270_list);
list_link config_mms_list = LIST_HEAD_INIT(config_mms_list);
list_link config_magnet_list = LIST_HEAD_INIT(config_magnet_list);
list_link config_imageblock_list = LIST_HEAD_INIT(config_imageblock_list);

namespace {

constexpr char BAD_TERMINAL[] = "Error reading terminal specification";
constexpr char BAD_ASSOCIATION[] = "Error reading association specification";
constexpr char BAD_EXTENSION[] = "Error reading extension specification";
constexpr char BAD_PROGRAM[] = "Error reading program specification";
constexpr char BAD_IMAGEBLOCK[] = "Error reading image block specification";

// Program commands live in 1024-byte buffers.
constexpr int PROGRAM_LIMIT = 1023;

// Association flag bits as the configuration line writes them.
enum association_flag {
    ASSOC_CONSOLE = 1,
    ASSOC_XWIN = 2,
    ASSOC_ASK = 4,
    ASSOC_NO_BLOCK = 8,
    ASSOC_BLOCK = 16,
    ASSOC_HTTP = 32,
    ASSOC_FTP = 64,
};

list_link &list_of(const option_row *row) { return *static_cast<list_link *>(row->variable); }

config_list_record *new_record()
{
    return static_cast<config_list_record *>(alloc_zeroed(sizeof(config_list_record)));
}

void free_record(config_list_record *record)
{
    for (char *text : record->text)
        if (text) mem_free(text);
    mem_free(record);
}

// Tokens of one line, freed together.
struct line_tokens {
    char *token[6] = {};
    int count = 0;
    line_tokens(const char *value, int wanted)
    {
        while (count < wanted && (token[count] = get_config_token(&value))) count++;
    }
    line_tokens(const line_tokens &) = delete;
    line_tokens &operator=(const line_tokens &) = delete;
    ~line_tokens()
    {
        for (char *t : token)
            if (t) mem_free(t);
    }
    // Hands token i to the caller.
    char *take(int i)
    {
        char *t = token[i];
        token[i] = nullptr;
        return t;
    }
};

// A flag item: exactly one digit from 0 to max; -1 otherwise or when missing.
int read_digit(const char *token, int max)
{
    if (!token || token[0] < '0' || token[0] > char('0' + max) || token[1]) return -1;
    return token[0] - '0';
}

using record_writer = void (*)(const config_list_record *record, char **string, int *length);

// One line per record that has something to say, from the last record to the first:
// reading puts each record first, so a save read back keeps the order.
void write_last_to_first(const option_row *row, char **string, int *length,
                         record_writer write_items, bool (*skipped)(const config_list_record *))
{
    list_link &list = list_of(row);
    for (list_link *l = list.prev; l != &list; l = l->prev) {
        const config_list_record *record = list_item<config_list_record>(l);
        if (skipped && skipped(record)) continue;
        write_option_name(row, string, length);
        write_items(record, string, length);
    }
}

}  // namespace

const char *read_terminal_line(const option_row *, const char *value)
{
    line_tokens items(value, 5);
    if (!items.count) return BAD_TERMINAL;
    term_spec *spec = find_term_spec(items.token[0]);
    int frame_mode = read_digit(items.token[1], 4);
    if (frame_mode < 0) return BAD_TERMINAL;
    spec->frame_mode = frame_mode;
    int flags_a = read_digit(items.token[2], 3);
    if (flags_a < 0) return BAD_TERMINAL;
    spec->use_11m = flags_a & 1;
    spec->braille = !!(flags_a & 2);
    int flags_b = read_digit(items.token[3], 7);
    if (flags_b < 0) return BAD_TERMINAL;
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
    line_tokens items(value, 6);
    if (!items.count) return BAD_TERMINAL;
    term_spec *spec = find_term_spec(items.token[0]);
    int *fields[] = {&spec->frame_mode, &spec->use_11m, &spec->restrict_852, &spec->colour};
    const int limits[] = {3, 1, 1, 1};
    for (int i = 0; i < 4; i++) {
        int digit = read_digit(items.token[i + 1], limits[i]);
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

// label, content types, program, flags 0-127, system id. Older files have no block bit
// (neither 8 nor 16): those blocked the terminal unless the program ran in X only.
const char *read_association_line(const option_row *row, const char *value)
{
    line_tokens items(value, 5);
    if (items.count < 5) return BAD_ASSOCIATION;
    char *end;
    long flags = strtol(items.token[3], &end, 10);
    if (end == items.token[3] || *end || flags < 0 || flags > 127) return BAD_ASSOCIATION;
    int system = read_digit(items.token[4], 9);
    if (system < 0) return BAD_ASSOCIATION;
    if (!*items.token[0] || !*items.token[1] || !*items.token[2]) return nullptr;

    int number[7];
    number[0] = !!(flags & ASSOC_CONSOLE);
    number[1] = !!(flags & ASSOC_XWIN);
    if (flags & (ASSOC_NO_BLOCK | ASSOC_BLOCK))
        number[2] = !!(flags & ASSOC_BLOCK);
    else
        number[2] = !(number[1] && !number[0]);
    number[3] = !!(flags & ASSOC_ASK);
    number[4] = !!(flags & ASSOC_HTTP);
    number[5] = !!(flags & ASSOC_FTP);
    number[6] = system;

    list_link &list = list_of(row);
    for (config_list_record *old : list_elements<config_list_record>(list)) {
        if (strcmp(old->text[0], items.token[0]) || strcmp(old->text[1], items.token[1]) ||
            strcmp(old->text[2], items.token[2]) || memcmp(old->number, number, sizeof number))
            continue;
        list_unlink(&old->link);
        list_add_first(list, &old->link);
        return nullptr;
    }
    config_list_record *record = new_record();
    for (int i = 0; i < 3; i++) record->text[i] = items.take(i);
    memcpy(record->number, number, sizeof number);
    list_add_first(list, &record->link);
    return nullptr;
}

void write_association_lines(const option_row *row, char **string, int *length)
{
    write_last_to_first(row, string, length, [](const config_list_record *a, char **s, int *l) {
        for (int i = 0; i < 3; i++) {
            append_config_token(s, l, a->text[i]);
            gstr_append_char(s, l, ' ');
        }
        int flags = (a->number[0] ? ASSOC_CONSOLE : 0) | (a->number[1] ? ASSOC_XWIN : 0) |
                    (a->number[3] ? ASSOC_ASK : 0) | (a->number[2] ? ASSOC_BLOCK : ASSOC_NO_BLOCK) |
                    (a->number[4] ? ASSOC_HTTP : 0) | (a->number[5] ? ASSOC_FTP : 0);
        gstr_append_number(s, l, flags);
        gstr_append_char(s, l, ' ');
        gstr_append_number(s, l, a->number[6]);
    }, nullptr);
}

const char *read_extension_line(const option_row *row, const char *value)
{
    line_tokens items(value, 2);
    if (items.count < 2) return BAD_EXTENSION;
    if (!*items.token[0] || !*items.token[1]) return nullptr;
    list_link &list = list_of(row);
    for (config_list_record *old : list_elements<config_list_record>(list)) {
        if (strcmp(old->text[0], items.token[0]) || strcmp(old->text[1], items.token[1])) continue;
        list_unlink(&old->link);
        list_add_first(list, &old->link);
        return nullptr;
    }
    config_list_record *record = new_record();
    record->text[0] = items.take(0);
    record->text[1] = items.take(1);
    list_add_first(list, &record->link);
    return nullptr;
}

void write_extension_lines(const option_row *row, char **string, int *length)
{
    write_last_to_first(row, string, length, [](const config_list_record *e, char **s, int *l) {
        append_config_token(s, l, e->text[0]);
        gstr_append_char(s, l, ' ');
        append_config_token(s, l, e->text[1]);
    }, nullptr);
}

// command, system id: one entry per system id, the newest command replacing the older.
const char *read_program_line(const option_row *row, const char *value)
{
    line_tokens items(value, 2);
    int system = items.count == 2 ? read_digit(items.token[1], 9) : -1;
    if (system < 0) return BAD_PROGRAM;
    char *command = copy_bytes_to_string(items.token[0], int(strnlen(items.token[0], PROGRAM_LIMIT)));
    list_link &list = list_of(row);
    for (config_list_record *old : list_elements<config_list_record>(list)) {
        if (old->number[0] != system) continue;
        mem_free(old->text[0]);
        old->text[0] = command;
        old->number[1] = 0;   // no longer get_program's editable buffer
        return nullptr;
    }
    config_list_record *record = new_record();
    record->text[0] = command;
    record->number[0] = system;
    list_add_first(list, &record->link);
    return nullptr;
}

void write_program_lines(const option_row *row, char **string, int *length)
{
    write_last_to_first(row, string, length, [](const config_list_record *p, char **s, int *l) {
        append_config_token(s, l, p->text[0]);
        gstr_append_char(s, l, ' ');
        gstr_append_number(s, l, p->number[0]);
    }, [](const config_list_record *p) { return !*p->text[0]; });
}

const char *read_imageblock_line(const option_row *row, const char *value)
{
    line_tokens items(value, 1);
    if (!items.count) return BAD_IMAGEBLOCK;
    config_list_record *record = new_record();
    record->text[0] = items.take(0);
    list_add_first(list_of(row), &record->link);
    return nullptr;
}

void write_imageblock_lines(const option_row *row, char **string, int *length)
{
    write_last_to_first(row, string, length, [](const config_list_record *b, char **s, int *l) {
        append_config_token(s, l, b->text[0]);
    }, nullptr);
}

void free_config_lists()
{
    list_link *lists[] = {&config_association_list, &config_extension_list, &config_mailto_list,
                          &config_telnet_list,      &config_tn3270_list,    &config_mms_list,
                          &config_magnet_list,      &config_imageblock_list};
    for (list_link *list : lists) {
        for (config_list_record *record : list_elements<config_list_record>(*list))
            free_record(record);
        list_init(*list);
    }
}

char *get_program(list_link *list)
{
    constexpr int THIS_SYSTEM = 1;
    config_list_record *found = nullptr;
    for (config_list_record *record : list_elements<config_list_record>(*list))
        if (record->number[0] == THIS_SYSTEM) {
            found = record;
            break;
        }
    if (!found) {
        found = new_record();
        found->text[0] = dup_string("");
        found->number[0] = THIS_SYSTEM;
        list_add_first(*list, &found->link);
    }
    // Widened once to an editable buffer; number[1] marks it.
    if (found->number[1] != OPTION_STRING_SIZE) {
        auto *buffer = static_cast<char *>(alloc_zeroed(OPTION_STRING_SIZE));
        strncpy(buffer, found->text[0], OPTION_STRING_SIZE - 1);
        mem_free(found->text[0]);
        found->text[0] = buffer;
        found->number[1] = OPTION_STRING_SIZE;
    }
    return found->text[0];
}
