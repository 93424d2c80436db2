// core/config.h: the configuration directory, reading and writing configuration files,
// whole-file atomic saves, and the URL history file.
#pragma once

#include "core/input_history.h"

struct option_row;
struct terminal;

// The configuration directory with a trailing '/', or NULL when there is none.
extern char *config_dir;
// 1 when find_config_dir made the directory in this run.
extern int first_run;

// Finds or makes the configuration directory under HOME (else the directory of
// program_path, the program's argv[0]) or CONFIG_DIR; a new path ending in '/', freed
// by the caller, or NULL. Refuses a directory that another user could change.
char *find_config_dir(const char *program_path, int *first_run);

// The file's contents as a new string with NUL bytes turned into blanks, or NULL when
// it cannot be opened or read.
char *read_whole_file(const char *path);

// Tokens of configuration lines. The next token from *cursor as a new string (quotes
// and backslashes resolved), or NULL when only blanks are left; *cursor moves behind it.
char *get_config_token(const char **cursor);
// Appends text as one quoted token.
void append_config_token(char **string, int *length, const char *text);

// Applies every line of text through the option tables; malformed lines are reported
// on standard error with file and line, and the reading goes on.
void parse_config_text(const char *file_name, const char *text, const option_row *const *tables);
// directory + name, else directory + "." + name; nothing when neither can be read.
void read_config_file(const char *directory, const char *name);
// /etc/norfa.cfg, then norfa.cfg, html.cfg and user.cfg of config_dir.
void load_config_files();

// The configuration text of a table: a header line and every saved row. New string.
char *build_config_text(const option_row *table);
// Replaces the file at path with text so that a reader sees the whole old or the whole
// new file: 0, or the errno value of the failure (the old file is then untouched).
int save_file_atomically(const char *path, const char *text);
// Saves a table to directory + name: 0, or -1 when there is no directory or the save
// failed (reported in a box on the terminal when one is given).
int write_config_file(const char *directory, const char *name, const option_row *table,
                      terminal *term);
// "Save options": the main table to norfa.cfg. "Save html options": html.cfg.
void write_options(terminal *term);
void write_html_options(terminal *term);
// Opens the message box of a failed save on term: the title (a text id, "Config
// error"), the message (a plain string in the terminal's charset, copied) and the only
// button "Cancel", which Enter and Escape press.
void config_error_box(terminal *term, const char *title, const char *message);

// The URL history of the "Go to URL" dialog and its file norfa.his.
extern input_history url_history;
void load_history_file();
// Writes the file only when its contents would change; errors are ignored.
void save_history_file();
