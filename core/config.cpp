// core/config.cpp: the configuration directory, configuration files, atomic saves and
// the URL history file.
#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "graphics/drivers.h"

char *config_dir = nullptr;
int first_run = 0;
input_history url_history = INPUT_HISTORY_INIT(url_history);

namespace {

constexpr char HISTORY_FILE[] = "norfa.his";
// One more line than the history holds, so a miscounted history is still bounded.
constexpr int HISTORY_FILE_LINES = INPUT_HISTORY_LIMIT + 1;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char *concat(const char *a, const char *b)
{
    char *result = dup_string(a);
    heap_str_append(&result, b);
    return result;
}

bool is_directory(const char *path)
{
    struct stat st;
    return !stat(path, &st) && S_ISDIR(st.st_mode);
}

// The directory holds the instance socket and the files that decide what the program
// runs: nobody but its owner may be able to change it.
bool is_private_directory(const char *path)
{
    struct stat st;
    if (lstat(path, &st) || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    return !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// home ending in exactly one '/', or empty when it was only slashes.
char *normalised_home(const char *home)
{
    char *result = dup_string(home);
    size_t length = strlen(result);
    while (length && result[length - 1] == '/') result[--length] = 0;
    if (length) heap_str_append(&result, "/");
    return result;
}

// The directory or the fallback chosen by the rules of find_config_dir, or NULL.
char *choose_config_dir(const char *home, const char *config_env, int *first_run)
{
    char *path;
    if (config_env) {
        path = concat(home, config_env);
        size_t length = strlen(path);
        while (length && path[length - 1] == '/') path[--length] = 0;
        if (!is_directory(path)) {
            fprintf(stderr, "CONFIG_DIR set to %s. But directory %s doesn't exist.\n\a",
                    config_env, path);
            sleep(3);
            mem_free(path);
            path = concat(home, ".norfa");
        } else {
            heap_str_append(&path, "/norfa");
        }
    } else {
        path = concat(home, ".norfa");
    }

    struct stat st;
    if (!stat(path, &st)) {
        if (S_ISDIR(st.st_mode)) {
            *first_run = 0;
            return path;
        }
        if (!mkdir(path, 0777)) return path;
    } else {
        if (!mkdir(path, 0777)) return path;
        if (config_env) {
            mem_free(path);
            return nullptr;
        }
    }

    mem_free(path);
    path = concat(home, "norfa");
    if (is_directory(path)) {
        *first_run = 0;
        return path;
    }
    if (!mkdir(path, 0777)) return path;
    mem_free(path);
    return nullptr;
}

// Next line of *cursor: its length, with *cursor moved past its line end (LF, CR, or
// a CR LF or LF CR pair). -1 at the end of the text.
int next_line(const char **cursor, const char **line)
{
    const char *p = *cursor;
    if (!*p) return -1;
    *line = p;
    while (*p && *p != '\n' && *p != '\r') p++;
    int length = int(p - *line);
    if (*p) {
        char end = *p++;
        if ((*p == '\n' || *p == '\r') && *p != end) p++;
    }
    *cursor = p;
    return length;
}

const option_row *find_config_row(const option_row *const *tables, const char *name)
{
    int length = int(strlen(name));
    for (const option_row *const *table = tables; *table; table++)
        for (const option_row *row = *table; row->in_use; row++)
            if (row->config_name && int(strlen(row->config_name)) == length &&
                !case_differs_n(row->config_name, name, length))
                return row;
    return nullptr;
}

void parse_config_line(const char *file_name, int line_number, const char *line,
                       const option_row *const *tables, int *reported)
{
    while (is_blank(*line)) line++;
    if (!*line || *line == '#') return;
    const char *cursor = line;
    char *name = get_config_token(&cursor);
    const char *value = line;
    while (*value && !is_blank(*value)) value++;
    while (is_blank(*value)) value++;

    const option_row *row = name ? find_config_row(tables, name) : nullptr;
    if (name) mem_free(name);
    if (!row) {
        fprintf(stderr, "Unknown option in config file %s, line %d\n", file_name, line_number);
        *reported = 1;
        return;
    }
    char *copy = dup_string(value);
    const char *failure = row->read_config(row, copy);
    mem_free(copy);
    if (failure && *failure) {
        fprintf(stderr, "Error parsing config file %s, line %d: %s\n", file_name, line_number,
                failure);
        *reported = 1;
    }
}

// The temporary file of a save: in the target's own directory, named after the target
// and this process, made exclusively so that no other save and no planted link is
// written through.
int open_temporary_for(const char *path, char **temporary)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".%ld-%d.tmp", long(getpid()), attempt);
        char *name = concat(path, suffix);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temporary = name;
            return fd;
        }
        int failure = errno;
        mem_free(name);
        if (failure != EEXIST) {
            errno = failure;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int write_all(int fd, const char *text, size_t length)
{
    while (length) {
        ssize_t written = write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return ENOSPC;
        text += written;
        length -= size_t(written);
    }
    return 0;
}

char *history_text()
{
    char *text;
    int length;
    gstr_init(&text, &length);
    int lines = 0;
    list_link &items = url_history.items;
    for (list_link *l = items.prev; l != &items && lines < HISTORY_FILE_LINES; l = l->prev) {
        const char *entry = list_item<history_entry>(l)->text;
        if (!*entry || strpbrk(entry, "\r\n")) continue;
        gstr_append(&text, &length, entry);
        gstr_append_char(&text, &length, '\n');
        lines++;
    }
    return text;
}

}  // namespace

char *find_config_dir(const char *program_path, int *first_run)
{
    const char *config_env = getenv("CONFIG_DIR");
    *first_run = 1;

    char *home;
    if (const char *home_env = getenv("HOME")) {
        home = normalised_home(home_env);
    } else if (program_path) {
        const char *slash = strrchr(program_path, '/');
        char *program_dir = copy_bytes_to_string(program_path, slash ? int(slash - program_path) + 1 : 0);
        home = normalised_home(program_dir);
        mem_free(program_dir);
    } else {
        return nullptr;
    }

    char *path = choose_config_dir(home, config_env, first_run);
    mem_free(home);
    if (!path) return nullptr;

    struct stat st;
    bool usable = !lstat(path, &st) && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (usable) {
        chmod(path, 0700);
        usable = is_private_directory(path);
    }
    if (!usable) {
        fprintf(stderr,
                "The configuration directory %s is not a directory of your own that only you "
                "can write to. It is not used.\n",
                path);
        mem_free(path);
        return nullptr;
    }
    heap_str_append(&path, "/");
    return path;
}

char *read_whole_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    char *text;
    int length;
    gstr_init(&text, &length);
    char piece[1024];
    for (;;) {
        ssize_t got = read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            mem_free(text);
            return nullptr;
        }
        if (got == 0) break;
        for (ssize_t i = 0; i < got; i++)
            if (!piece[i]) piece[i] = ' ';
        gstr_append_bytes(&text, &length, piece, int(got));
    }
    close(fd);
    return text;
}

char *get_config_token(const char **cursor)
{
    const char *p = *cursor;
    while (is_blank(*p)) p++;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char *token;
    int length;
    gstr_init(&token, &length);
    bool quoted = false;
    while (*p && (quoted || !is_blank(*p))) {
        if (*p == '"') {
            quoted = !quoted;
            p++;
        } else if (*p == '\\') {
            if (!*++p) break;
            gstr_append_char(&token, &length, static_cast<unsigned char>(*p++));
        } else {
            gstr_append_char(&token, &length, static_cast<unsigned char>(*p++));
        }
    }
    *cursor = p;
    return token;
}

void append_config_token(char **string, int *length, const char *text)
{
    gstr_append_char(string, length, '"');
    for (const char *p = text; *p; p++) {
        if (*p == '\\' || *p == '"') gstr_append_char(string, length, '\\');
        gstr_append_char(string, length, static_cast<unsigned char>(*p));
    }
    gstr_append_char(string, length, '"');
}

void parse_config_text(const char *file_name, const char *text, const option_row *const *tables)
{
    int reported = 0;
    const char *cursor = text;
    const char *line;
    int length;
    for (int line_number = 1; (length = next_line(&cursor, &line)) >= 0; line_number++) {
        char *copy = copy_bytes_to_string(line, length);
        parse_config_line(file_name, line_number, copy, tables, &reported);
        mem_free(copy);
    }
    if (reported) {
        fputc('\a', stderr);
        sleep(1);
    }
}

void read_config_file(const char *directory, const char *name)
{
    char *path = concat(directory, name);
    char *text = read_whole_file(path);
    if (!text) {
        mem_free(path);
        char *dotted = concat(".", name);
        path = concat(directory, dotted);
        mem_free(dotted);
        text = read_whole_file(path);
    }
    if (text) {
        parse_config_text(path, text, all_option_tables);
        mem_free(text);
    }
    mem_free(path);
}

void load_config_files()
{
    read_config_file("/etc/", "norfa.cfg");
    if (!config_dir) return;
    read_config_file(config_dir, "norfa.cfg");
    read_config_file(config_dir, "html.cfg");
    read_config_file(config_dir, "user.cfg");
}

char *build_config_text(const option_row *table)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    gstr_append(&text, &length, "# This file is automatically generated by Norfa -- please do not edit.");
    for (const option_row *row = table; row->in_use; row++)
        if (row->write_config) row->write_config(row, &text, &length);
    gstr_append_char(&text, &length, '\n');
    return text;
}

int save_file_atomically(const char *path, const char *text)
{
    char *temporary;
    int fd = open_temporary_for(path, &temporary);
    if (fd < 0) return errno;
    int failure = write_all(fd, text, strlen(text));
    if (!failure && fsync(fd)) failure = errno;
    if (close(fd) && !failure) failure = errno;
    if (!failure && rename(temporary, path)) failure = errno;
    if (failure) unlink(temporary);
    mem_free(temporary);
    return failure;
}

void config_error_box(terminal *term, const char *title, const char *message)
{
    char *copy = dup_string(message);
    message_box(term, new_free_list({copy}), title, ALIGN_CENTER, {copy}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

int write_config_file(const char *directory, const char *name, const option_row *table,
                      terminal *term)
{
    if (!directory) return -1;
    char *text = build_config_text(table);
    char *path = concat(directory, name);
    int failure = save_file_atomically(path, text);
    mem_free(path);
    mem_free(text);
    if (!failure) return 0;
    if (term) {
        char *message = dup_string(ui_text(TXT(T_UNABLE_TO_WRITE_TO_CONFIG_FILE), term));
        heap_str_append(&message, ": ");
        heap_str_append(&message, strerror(failure));
        config_error_box(term, TXT(T_CONFIG_ERROR), message);
        mem_free(message);
    }
    return -1;
}

void write_options(terminal *term)
{
    // The driver's mode, parameter and keyboard codepage live in the main file too.
    save_graphics_driver_settings();
    write_config_file(config_dir, "norfa.cfg", main_options, term);
}

void write_html_options(terminal *term)
{
    write_config_file(config_dir, "html.cfg", html_options, term);
}

void load_history_file()
{
    if (anonymous || !config_dir) return;
    char *path = concat(config_dir, HISTORY_FILE);
    char *text = read_whole_file(path);
    mem_free(path);
    if (!text) return;
    for (char *line = strtok(text, "\r\n"); line; line = strtok(nullptr, "\r\n"))
        history_add(&url_history, line);
    mem_free(text);
}

void save_history_file()
{
    if (anonymous || !config_dir) return;
    char *path = concat(config_dir, HISTORY_FILE);
    char *text = history_text();
    char *old = read_whole_file(path);
    if (!old || strcmp(old, text)) save_file_atomically(path, text);
    if (old) mem_free(old);
    mem_free(text);
    mem_free(path);
}
