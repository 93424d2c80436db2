// net/file.cpp: local files and directory listings for "file" URLs.
#include "net/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/select.h"
#include "core/options.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/content.h"
#include "net/sched.h"
#include "net/url.h"

namespace {

// Files are read in pieces of this size, one per pass of the event loop.
constexpr int READ_PIECE = 1 << 18;
// Pieces are read to an address aligned to this: the kernel copies from the page cache
// several times more slowly on some processors when the destination lies a few bytes
// past the source's offset in its page, as a block from the heap may.
constexpr int PIECE_ALIGNMENT = 64;
// A document size must fit in 31 bits.
constexpr off_t MAX_FILE_SIZE = 0x7FFFFFFF;
// Times further back than this (180 days) or ahead by more than an hour show the year.
constexpr std::time_t OLD_FILE_SECONDS = 15552000;
constexpr std::time_t FUTURE_FILE_SECONDS = 3600;

const char LISTING_HEAD[] = "\r\nContent-Type: text/html\r\n";

struct dir_closer {
    void operator()(DIR *dir) const { closedir(dir); }
};
using dir_handle = std::unique_ptr<DIR, dir_closer>;

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0) close(fd);
    }
};

void finish(connection *c, int state)
{
    set_connection_state(c, state);
    kill_connection(c);
}

// The local path of the URL: after "file://", up to the POST part, %XX decoded.
char *url_local_path(const char *url)
{
    const char *start = url + strlen("file://");
    const char *end = strchr(start, URL_POST_MARK);
    int length;
    char *path;
    gstr_init(&path, &length);
    append_converted_text(&path, &length, start, end ? int(end - start) : int(strlen(start)), CONVERT_FILE_NAME);
    return path;
}

// The URL's entry, made ready for a new document with head.
cache_entry *entry_for_document(connection *c, const char *head)
{
    cache_entry *entry;
    find_or_create_cache_entry(c->url, &entry);
    c->cache = entry;
    if (entry->head) mem_free(entry->head);
    entry->head = dup_string(head);
    if (entry->redirect) mem_free(entry->redirect);
    entry->redirect = nullptr;
    entry->redirect_get = 0;
    return entry;
}

// A finished document: the entry holds exactly length bytes and is complete.
void complete_entry(connection *c, cache_entry *entry, std::uint64_t length)
{
    cut_cache_entry_at(entry, length, 1);
    entry->length = length;
    entry->incomplete = 0;
    finish(c, CS_OK);
}

void read_file_piece(void *data);

// A regular file is read one piece per pass of the event loop, straight into its entry,
// until its size is read or it ends (one read may give less); so a large file neither
// stalls the program nor needs its whole size in memory while its reader consumes it.
// A size of 0 says nothing (files under /proc show it whatever they hold): such a file
// is read to its end.
void send_file(connection *c, int fd, const struct stat *st)
{
    c->socket = fd;   // closed with the connection, also when it is interrupted
    if (st->st_size > MAX_FILE_SIZE) return finish(c, CS_TOO_LARGE_FILE);
    entry_for_document(c, "");
    c->position = 0;
    c->expected_length = st->st_size ? st->st_size : -1;
    set_handlers(fd, read_file_piece, nullptr, nullptr, c);
}

void read_file_piece(void *data)
{
    auto *c = static_cast<connection *>(data);
    bool sized = c->expected_length >= 0;
    // A file of unknown size may hold one byte more than the limit: then it is too large.
    std::uint64_t size = sized ? std::uint64_t(c->expected_length) : std::uint64_t(MAX_FILE_SIZE) + 1;
    if (c->position >= size) return finish(c, CS_TOO_LARGE_FILE);
    int want = int(std::min<std::uint64_t>(READ_PIECE, size - c->position));
    // One piece buffer serves the whole file, in the connection's buffer slot, which
    // frees it with the connection: a block made and freed per piece would grow and
    // trim the heap at every piece.
    if (!c->buffer) c->buffer = alloc_block(int(std::min<std::uint64_t>(READ_PIECE, size)) + PIECE_ALIGNMENT);
    auto *piece = static_cast<unsigned char *>(c->buffer);
    piece += -reinterpret_cast<std::uintptr_t>(piece) & (PIECE_ALIGNMENT - 1);
    ssize_t got;
    do got = read(c->socket, piece, size_t(want));
    while (got < 0 && errno == EINTR);
    int read_error = errno;
    if (got > 0) {
        store_cache_fragment(c->cache, c->position, piece, std::uint64_t(got));
        c->position += std::uint64_t(got);
        c->received = c->position;
    }
    if (got < 0) return finish(c, -read_error);
    // Every piece is reported, so that a reader can pass it on and drop it at once.
    if (got > 0 && (c->position < size || !sized)) return set_connection_state(c, CS_TRANSFERRING);
    // The file ended before the size it had when opened: what was read is not the file.
    if (sized && c->position < size) return finish(c, CS_ERROR_OPENING_FILE);
    close_connection_socket(&c->socket);
    complete_entry(c, c->cache, c->position);
}

// The directory's own URL ends with '/', so that its relative links resolve inside it.
void redirect_to_slash(connection *c)
{
    c->cache = cache_redirect_to_slash(c->url);
    finish(c, CS_OK);
}

// The user and the group name last looked up, kept for the entries of one listing.
struct owner_memo {
    int valid;
    unsigned id;
    char name[9];
};
owner_memo last_owner[2];

char file_type_char(mode_t mode)
{
    if (S_ISDIR(mode)) return 'd';
    if (S_ISREG(mode)) return '-';
    if (S_ISLNK(mode)) return 'l';
    if (S_ISFIFO(mode)) return 'p';
    if (S_ISCHR(mode)) return 'c';
    if (S_ISBLK(mode)) return 'b';
    if (S_ISSOCK(mode)) return 's';
    return '?';
}

// Nine permission characters with the set-id and sticky bits in the execute places.
void permission_text(mode_t mode, char out[9])
{
    memset(out, '-', 9);
    format_permissions(mode, out);
    format_permissions(unsigned(mode) << 3, out + 3);
    format_permissions(unsigned(mode) << 6, out + 6);
    if (mode & S_ISUID) out[2] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID) out[5] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX) out[8] = (mode & S_IXOTH) ? 't' : 'T';
}

void append_padded(char **string, int *length, const char *text, int width)
{
    int used = int(strlen(text));
    gstr_append(string, length, text);
    for (; used < width; used++) gstr_append_char(string, length, ' ');
}

void append_time(char **string, int *length, std::time_t modified)
{
    std::time_t now = std::time(nullptr);
    const char *format =
        modified < now - OLD_FILE_SECONDS || modified > now + FUTURE_FILE_SECONDS ? "%b %e  %Y" : "%b %e %H:%M";
    char text[64] = "";
    struct tm when;
    if (localtime_r(&modified, &when)) strftime(text, sizeof text, format, &when);
    append_padded(string, length, text, 12);
    gstr_append_char(string, length, ' ');
}

char *attribute_text(const char *path)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    struct stat st;
    if (lstat(path, &st)) {
        gstr_append(&text, &length, "?--------- ");
        append_padded(&text, &length, "", 4 + 9 + 9 + 9 + 13);
        return text;
    }
    char permissions[9];
    permission_text(st.st_mode, permissions);
    gstr_append_char(&text, &length, static_cast<unsigned char>(file_type_char(st.st_mode)));
    gstr_append_bytes(&text, &length, permissions, 9);
    gstr_append_char(&text, &length, ' ');
    char number[32];
    snprintf(number, sizeof number, "%3d ", int(st.st_nlink));
    gstr_append(&text, &length, number);
    append_owner_name(&text, &length, &st, 0);
    append_owner_name(&text, &length, &st, 1);
    if (std::uint64_t(st.st_size) <= 0xFFFFFFFFu) {
        snprintf(number, sizeof number, "%8lu ", static_cast<unsigned long>(st.st_size));
        gstr_append(&text, &length, number);
    } else {
        append_padded(&text, &length, "", 9);
    }
    append_time(&text, &length, st.st_mtime);
    return text;
}

// The target of a symbolic link, read with a buffer grown until it is not filled.
char *link_target(const char *path)
{
    int size = 64;
    for (;;) {
        auto *buffer = static_cast<char *>(alloc_block(size));
        ssize_t got = readlink(path, buffer, size_t(size));
        if (got < 0) {
            mem_free(buffer);
            return nullptr;
        }
        if (got < size) {
            char *target = copy_bytes_to_string(buffer, int(got));
            mem_free(buffer);
            return target;
        }
        mem_free(buffer);
        size = array_size(size / 64 + 1, 64);
    }
}

void append_entry_line(char **html, int *length, const char *dir_path, const listing_entry *entry)
{
    char *path = dup_string(dir_path);
    heap_str_append(&path, entry->name);
    int name_length = int(strlen(entry->name));
    gstr_append(html, length, entry->attributes);
    gstr_append(html, length, "<a href=\"./");
    append_converted_text(html, length, entry->name, name_length, CONVERT_URL_HTML);
    char *target = nullptr;
    bool directory = entry->attributes[0] == 'd';
    if (entry->attributes[0] == 'l') {
        target = link_target(path);
        struct stat st;
        directory = !stat(path, &st) && S_ISDIR(st.st_mode);
    }
    if (directory) gstr_append_char(html, length, '/');
    gstr_append(html, length, "\">");
    append_converted_text(html, length, entry->name, name_length, CONVERT_HTML);
    gstr_append(html, length, "</a>");
    if (target) {
        gstr_append(html, length, " -> ");
        append_converted_text(html, length, target, int(strlen(target)), CONVERT_HTML);
        mem_free(target);
    }
    gstr_append_char(html, length, '\n');
    mem_free(path);
}

// The listing of the directory at path (which ends with '/') as an HTML page.
char *listing_page(DIR *dir, const char *path, int *page_length)
{
    char *html;
    int length;
    gstr_init(&html, &length);
    int path_length = int(strlen(path));
    gstr_append(&html, &length, "<html><head><title>");
    append_converted_text(&html, &length, path, path_length, CONVERT_URL_DECODED_HTML);
    gstr_append(&html, &length, "</title></head><body><h2>Directory ");
    append_converted_text(&html, &length, path, path_length, CONVERT_URL_DECODED_HTML);
    gstr_append(&html, &length, "</h2><pre>");

    last_owner[0].valid = last_owner[1].valid = 0;
    auto *entries = static_cast<listing_entry *>(zero_size_sentinel);
    int count = 0;
    int capacity = 0;
    while (dirent *d = readdir(dir)) {
        if (!strcmp(d->d_name, ".")) continue;
        if (count == capacity) {
            capacity = capacity ? array_size(capacity, 2) : 16;
            entries = static_cast<listing_entry *>(
                mem_realloc(entries, array_size(capacity, sizeof(listing_entry))));
        }
        char *entry_path = dup_string(path);
        heap_str_append(&entry_path, d->d_name);
        entries[count].name = dup_string(d->d_name);
        entries[count].attributes = attribute_text(entry_path);
        mem_free(entry_path);
        count++;
    }
    if (count) qsort(entries, size_t(count), sizeof(listing_entry), compare_listing_entries);
    for (int i = 0; i < count; i++) {
        append_entry_line(&html, &length, path, &entries[i]);
        mem_free(entries[i].name);
        mem_free(entries[i].attributes);
    }
    mem_free(entries);
    gstr_append(&html, &length, "</pre></body></html>\n");
    *page_length = length;
    return html;
}

void send_listing(connection *c, DIR *dir, const char *path)
{
    int length;
    char *page = listing_page(dir, path, &length);
    cache_entry *entry = entry_for_document(c, LISTING_HEAD);
    store_cache_fragment(entry, 0, reinterpret_cast<unsigned char *>(page), std::uint64_t(length));
    mem_free(page);
    c->received = std::uint64_t(length);
    complete_entry(c, entry, std::uint64_t(length));
}

void fetch_path(connection *c, const char *path)
{
    struct stat st;
    if (stat(path, &st)) return finish(c, -errno);
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return finish(c, CS_UNKNOWN_FILE_TYPE);
    // Non-blocking, so that a file swapped for a FIFO since the stat cannot hang us; the
    // type is taken again from the open file.
    fd_closer file{open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    int open_error = errno;
    if (file.fd >= 0 && fstat(file.fd, &st)) return finish(c, -errno);
    if (file.fd < 0 && !S_ISDIR(st.st_mode)) return finish(c, -open_error);
    if (S_ISREG(st.st_mode)) {
        // The event loop watches descriptors below FD_SETSIZE only.
        if (file.fd >= FD_SETSIZE) return finish(c, -EMFILE);
        int fd = file.fd;
        file.fd = -1;
        return send_file(c, fd, &st);
    }
    if (!S_ISDIR(st.st_mode)) return finish(c, CS_UNKNOWN_FILE_TYPE);
    int path_length = int(strlen(path));
    if (path_length && path[path_length - 1] != '/') return redirect_to_slash(c);
    dir_handle dir(opendir(path));
    if (!dir) return finish(c, file.fd < 0 ? -open_error : -errno);
    send_listing(c, dir.get(), path);
}

}  // namespace

void format_permissions(unsigned mode, char out[3])
{
    if (mode & 0400) out[0] = 'r';
    if (mode & 0200) out[1] = 'w';
    if (mode & 0100) out[2] = 'x';
}

int compare_listing_entries(const void *a, const void *b)
{
    auto *x = static_cast<const listing_entry *>(a);
    auto *y = static_cast<const listing_entry *>(b);
    bool x_up = !strcmp(x->name, "..");
    bool y_up = !strcmp(y->name, "..");
    if (x_up || y_up) return int(y_up) - int(x_up);
    bool x_dir = x->attributes[0] == 'd';
    bool y_dir = y->attributes[0] == 'd';
    if (x_dir != y_dir) return x_dir ? -1 : 1;
    return strcmp(x->name, y->name);
}

void append_owner_name(char **string, int *length, const struct stat *st, int group)
{
    if (!st) {
        append_padded(string, length, "", 9);
        return;
    }
    unsigned id = group ? unsigned(st->st_gid) : unsigned(st->st_uid);
    owner_memo &memo = last_owner[group ? 1 : 0];
    if (!memo.valid || memo.id != id) {
        const char *name = nullptr;
        if (group) {
            if (const struct group *g = getgrgid(st->st_gid)) name = g->gr_name;
        } else {
            if (const struct passwd *p = getpwuid(st->st_uid)) name = p->pw_name;
        }
        if (name)
            snprintf(memo.name, sizeof memo.name, "%.8s", name);
        else
            snprintf(memo.name, sizeof memo.name, "%d", int(id));
        memo.valid = 1;
        memo.id = id;
    }
    append_padded(string, length, memo.name, 8);
    gstr_append_char(string, length, ' ');
}

void file_fetch(connection *c)
{
    if (anonymous) return finish(c, CS_BAD_URL);
    char *path = url_local_path(c->url);
    fetch_path(c, path);
    mem_free(path);
}
