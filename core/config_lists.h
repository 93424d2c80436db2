// core/config_lists.h: the list-valued configuration lines: terminal and terminal2,
// which set term specs, and association, extension, the scheme programs and
// imageblock, read into records that keep every item and written back in the same form.
//
// The record lists are the home of those lines until the modules that use them
// (associations and extensions, the image block list) take them over; the lines keep
// their format either way, so a file written now loads unchanged later.
#pragma once

#include "core/list.h"

struct option_row;

// One line's record. association: label, content types, program; console, xwin, block, ask,
// accept_http, accept_ftp, system id. extension: extensions, content type. Programs:
// command; system id. imageblock: pattern.
struct config_list_record {
    list_link link;
    char *text[3];
    int number[7];
};

extern list_link config_association_list;
extern list_link config_extension_list;
extern list_link config_mailto_list;
extern list_link config_telnet_list;
extern list_link config_tn3270_list;
extern list_link config_mms_list;
extern list_link config_magnet_list;
extern list_link config_imageblock_list;

// Readers and writers of the option rows; each but the terminal rows reads its list
// from row->variable.
const char *read_terminal_line(const option_row *row, const char *value);
const char *read_terminal2_line(const option_row *row, const char *value);
void write_terminal_lines(const option_row *row, char **string, int *length);
const char *read_association_line(const option_row *row, const char *value);
void write_association_lines(const option_row *row, char **string, int *length);
const char *read_extension_line(const option_row *row, const char *value);
void write_extension_lines(const option_row *row, char **string, int *length);
const char *read_program_line(const option_row *row, const char *value);
void write_program_lines(const option_row *row, char **string, int *length);
const char *read_imageblock_line(const option_row *row, const char *value);
void write_imageblock_lines(const option_row *row, char **string, int *length);

// The command of the list's entry for this system (id 1), made empty when there is none.
// The buffer holds OPTION_STRING_SIZE bytes, so that a dialog may edit it in place; the
// list owns it.
char *get_program(list_link *list);

// At exit: every record of every list (the term specs are the terminals' own).
void free_config_lists();
