// browse/associations.h: associations (which program opens a content type), file-name
// extensions (which type an extension means) and the programs of the mailto, telnet,
// tn3270, mms and magnet schemes: their lists, defaults, configuration lines and the
// two list-manager windows.
#pragma once

#include "core/list_manager.h"

struct option_row;
struct terminal;

struct association {
    struct list_item head;
    char *label;
    char *content_types;   // comma-separated
    char *program;         // '%' stands for the file name
    int console;           // "Run on terminal"
    int xwin;              // "Run in X-Window"
    int block;             // "Block terminal while program running"
    int ask;               // "Ask before opening"
    int accept_http;
    int accept_ftp;
    int system;            // 1 for this system; others are kept and saved, never offered
};

struct extension {
    struct list_item head;
    char *extensions;      // comma-separated, without dots
    char *content_type;
};

constexpr int PROGRAM_COMMAND_SIZE = 1024;

struct program_entry {
    list_link link;
    char *command;         // PROGRAM_COMMAND_SIZE bytes, NUL-terminated
    int system;
};

// The list heads, in list order.
extern struct list_item association_list;
extern struct list_item extension_list;
// One list of program_entry per scheme.
extern list_link mailto_programs;
extern list_link telnet_programs;
extern list_link tn3270_programs;
extern list_link mms_programs;
extern list_link magnet_programs;

extern list_descriptor association_descriptor;
extern list_descriptor extension_descriptor;

// Ignored when either text is empty; an equal rule moves to the front, else a copy of
// the texts goes there.
void add_extension(const char *extensions, const char *content_type);
// The built-in rules, only when no configuration line gave any.
void add_default_extensions();
// Ignored when a text is empty; an equal association moves to the front, else a copy
// of the record (texts copied) goes there.
void add_association(const association *record);
// The associations of this system for the type that run where the terminal is (X when
// its environment has ENV_XWIN, else on the terminal), in list order: a new array of
// shallow copies (the caller frees only the array with mem_free), or NULL with *count 0.
association *get_associations(terminal *term, const char *content_type, int *count);
// 1 when an item of the comma-separated list (characters 1-32 trimmed) equals the
// length bytes of word ignoring ASCII case; a zero length never matches.
int is_in_comma_list(const char *list, const char *word, int length);
// Sets the command of the entry of that system (cut to fit), or adds one at the front.
void set_program_entry(list_link *list, const char *command, int system);
// The command buffer of this system's entry, made empty when there is none.
char *get_program(list_link *list);

// Setup menu actions: the managers' windows.
void menu_associations(terminal *term, void *ignored, void *session);
void menu_extensions(terminal *term, void *ignored, void *session);

// The configuration lines "association", "extension" and the scheme programs (whose
// row's variable is the program list).
const char *read_association_line(const option_row *row, const char *value);
void write_association_lines(const option_row *row, char **string, int *length);
const char *read_extension_line(const option_row *row, const char *value);
void write_extension_lines(const option_row *row, char **string, int *length);
const char *read_program_line(const option_row *row, const char *value);
void write_program_lines(const option_row *row, char **string, int *length);

// At exit: both lists, the program lists and the search histories.
void free_associations();
