// core/config_lists.h: the list-valued configuration lines terminal and terminal2, which
// set term specs, and the token helpers that the readers of other list-valued lines
// (associations, extensions, scheme programs, blocked images) share.
#pragma once

struct option_row;

// The first tokens of one configuration line (at most wanted, up to six), freed
// together when the record goes.
struct config_line_tokens {
    char *token[6] = {};
    int count = 0;
    config_line_tokens(const char *value, int wanted);
    config_line_tokens(const config_line_tokens &) = delete;
    config_line_tokens &operator=(const config_line_tokens &) = delete;
    ~config_line_tokens();
};

// A flag item: exactly one digit from 0 to max; -1 otherwise or when missing.
int read_config_digit(const char *token, int max);

// Readers and the writer of the terminal rows.
const char *read_terminal_line(const option_row *row, const char *value);
const char *read_terminal2_line(const option_row *row, const char *value);
void write_terminal_lines(const option_row *row, char **string, int *length);
