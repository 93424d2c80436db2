// browse/download.cpp: downloads into files and temporary files, their progress
// windows, the file-name question and the question about documents of unknown type.
#include "browse/download.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "browse/associations.h"
#include "browse/loading.h"
#include "browse/main_menu.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/input_history.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/http.h"
#include "net/objreq.h"
#include "net/url.h"

// Saves what a URL delivers into files, or into a temporary file for a program, and shows the
// progress. A name question or a choice of program leads to an open descriptor, new_download links
// a record into this list, and the loader then reports each change through download_end. That
// callback writes the bytes that follow the ones already written, follows redirects and passes the
// end to finish_download. A record refers to its session by id, so it can outlive it.
// destroy_download is the one place that frees a record, and after a call that may reach it the
// pointer must not be used.
list_link downloads = LIST_HEAD_INIT(downloads);

namespace {

// The counter is raised before the comparison, so ten redirects are followed and the eleventh ends
// the download with CS_CYCLIC_REDIRECT.
constexpr int MAX_REDIRECTS = 10;
constexpr int CACHED_REDIRECTS = 4;
constexpr int TEMPORARY_NAME_TRIES = 10000;
constexpr int FILE_NAME_SIZE = 4096;

// Clearing the pointer lets the same field be freed again or tested for presence later; several
// callers use a null program as a state of its own.
void free_string(char **text)
{
    if (*text) mem_free(*text);
    *text = nullptr;
}

// The directory temporary files go to: TMPDIR when it names a directory whose name the
// shell reads as it is (the name is put into program command lines), else P_tmpdir.
const char *temporary_directory()
{
    const char *dir = getenv("TMPDIR");
    if (dir && *dir) {
        // One character outside the accepted set rejects the whole directory. Replacing the
        // character would name a different directory, so the fallback is taken instead.
        bool safe = true;
        for (const char *p = dir; *p; p++)
            if (*p != '/' && !is_shell_safe_char(static_cast<unsigned char>(*p))) safe = false;
        struct stat st;
        // stat follows symbolic links, so a link that leads to a directory is accepted too.
        if (safe && !stat(dir, &st) && S_ISDIR(st.st_mode)) return dir;
    }
    return P_tmpdir;
}

// Builds a candidate name and does not check whether it is taken. The exclusive open in
// open_temporary_file decides that and asks for another name on a collision. The caller frees the
// string.
char *random_temporary_name()
{
    static std::mt19937 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char *name = dup_string(temporary_directory());
    if (*name && name[strlen(name) - 1] != '/') heap_str_append(&name, "/");
    heap_str_append(&name, "norfa");
    char tail[7];
    // sizeof counts the terminating zero, so one is taken off: the index runs from 0 to 61 over
    // the 62 letters and digits.
    for (int i = 0; i < 6; i++) tail[i] = letters[generator() % (sizeof letters - 1)];
    tail[6] = 0;
    heap_str_append(&name, tail);
    return name;
}

// The URL as shown: up to its POST part. A new string.
char *shown_url(const char *url)
{
    // What follows the mark is the body of a form, which does not belong in a window or an error
    // box.
    const char *mark = strchr(url, URL_POST_MARK);
    return copy_bytes_to_string(url, mark ? int(mark - url) : int(strlen(url)));
}

// The directory that relative names of the terminal are taken from.
const char *terminal_directory(terminal *term)
{
    // The result belongs to the terminal or is a constant. A download copies it, since it must
    // still find its files after the terminal has changed directory or gone.
    return term && term->cwd[0] ? term->cwd : "/";
}

// A descriptor of directory for the *at calls, or -1 with errno set.
int open_directory(const char *directory)
{
    // O_DIRECTORY makes the open fail for anything but a directory, and O_CLOEXEC keeps the
    // descriptor out of the programs started from here.
    return open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Runs call(directory descriptor, expanded name): the name is reached from directory
// without changing the working directory. -1 with errno set when the directory is gone.
template <class F> int at_directory(const char *directory, const char *name, F call)
{
    char *expanded = expand_home(name);
    // The *at calls ignore the descriptor for an absolute path, so no directory is opened then and
    // a vanished one does not matter. AT_FDCWD just fills the argument and must not be closed.
    int dir_fd = expanded[0] == '/' ? AT_FDCWD : open_directory(directory);
    int result = -1;
    if (dir_fd != -1 || expanded[0] == '/') {
        result = call(dir_fd, expanded);
        // close may change errno, while callers still read the error of their own call:
        // open_download_file tells EEXIST from other failures by it.
        int saved = errno;
        if (dir_fd != AT_FDCWD) close(dir_fd);
        errno = saved;
    }
    mem_free(expanded);
    return result;
}

void show_download_error(terminal *term, const char *first, const char *name, const char *detail)
{
    if (!term) return;
    // The box stays open after this call returns, so it gets its own copies, freed with it. The
    // caller may destroy the download at once, and strerror may reuse its buffer.
    char *shown = dup_string(name);
    char *detail_copy = dup_string(detail);
    message_box(term, new_free_list({shown, detail_copy}), TXT(T_DOWNLOAD_ERROR), TEXT_LIST | ALIGN_CENTER,
                {first, " ", shown, ": ", detail_copy}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

terminal *download_terminal(download *d)
{
    // When the download's own session is closed this is the terminal of another one, so errors
    // still reach a user. It is null once no session is left.
    browser_session *ses = find_download_session(d);
    return ses ? ses->terminal : nullptr;
}

dialog_data *window_dialog(download *d)
{
    return d->window ? static_cast<dialog_data *>(d->window->data) : nullptr;
}

void redraw_download_window(download *d)
{
    if (dialog_data *dd = window_dialog(d)) redraw_dialog(dd);
}

// Calls action on every part file of d, from first_name to file_name.
template <class F> void for_each_part(download *d, F action)
{
    // The part names are not stored; they are made again in the order download_write made them.
    // With first_name "a.iso" and file_name "a.iso.part-3" the action sees "a.iso", "a.iso.part-2"
    // and "a.iso.part-3".
    char *name = dup_string(d->first_name);
    // The walk ends when it reaches file_name, after the action has run on it. The bound stops it
    // should the sequence not lead there.
    for (int guard = 0; guard < 1000000; guard++) {
        action(name);
        if (!strcmp(name, d->file_name)) break;
        next_part_name(&name);
    }
    mem_free(name);
}

// An already closed file counts as success, so destroy_download can call this whatever happened
// before.
bool close_file(download *d)
{
    if (d->fd == -1) return true;
    int result = close(d->fd);
    // The field is cleared after a failed close as well: the number may be given to another file
    // by then, and a second close would hit that one.
    d->fd = -1;
    return result == 0;
}

// A failed close loses data the system had not written yet: the download failed.
bool close_file_or_report(download *d)
{
    if (close_file(d)) return true;
    show_download_error(download_terminal(d), TXT(T_COULD_NOT_CREATE_FILE), d->file_name, strerror(errno));
    return false;
}

// Makes the record and links it into the list. It takes over fd but copies url and name, which
// stay the caller's. No load is started here: the caller opens the window first and then attaches
// a connection to d->status.
download *new_download(browser_session *ses, const char *url, const char *name, int fd)
{
    auto *d = static_cast<download *>(alloc_zeroed(sizeof(download)));
    d->url = dup_string(url);
    d->status.end = download_end;
    d->status.data = d;
    d->status.state = CS_WAITING_IN_QUEUE;
    d->directory = dup_string(terminal_directory(ses->terminal));
    d->first_name = dup_string(name);
    d->file_name = dup_string(name);
    d->fd = fd;
    // An id in place of a pointer: the session may be closed while the download runs, and
    // find_download_session then falls back to another one.
    d->session = ses->id;
    list_add_first(downloads, list_link_of(d));
    return d;
}

// A coding without a file suffix (deflate) is decoded; one with a suffix (gzip) is
// written as received, a file of that type. Data without a coding is written as it
// arrives.
bool needs_decoding(const char *head, const char *url)
{
    // The head and the URL both take part in the decision, and the coding's name is a new string
    // that is freed here.
    char *encoding = deduce_content_encoding(head, url);
    bool decode = encoding && !encoding_file_suffix(encoding);
    if (encoding) mem_free(encoding);
    return decode;
}

// Writes data[from, length) of the data stream that starts at offset 0. false after the
// download was destroyed.
bool write_from(download *d, const unsigned char *data, std::uint64_t length)
{
    while (d->written < length) {
        // One call may write less than it was given, so the loop goes on from d->written, which
        // doubles as the index into data. After a failure the record still exists and the caller
        // destroys it.
        if (download_write(d, data + d->written, length - d->written)) return false;
    }
    return true;
}

// Follows the redirect that the entry holds; false when the download ended.
void follow_redirect(download *d, cache_entry *entry)
{
    // d->status is used again for the next load, so a connection still attached to it is dropped
    // first.
    if (d->status.state >= 0) change_connection(&d->status, nullptr, PRIORITY_DROPPED);
    if (++d->redirects > MAX_REDIRECTS) {
        // Both refusals in this function leave a final state in d->status and start no load.
        // download_end sees that state on return and lets finish_download show the error and
        // destroy the record.
        d->status.state = CS_CYCLIC_REDIRECT;
        return;
    }
    char *target = resolve_relative_url(d->url, entry->redirect);
    // A server may send a download on to another server, but never into local files or
    // programs.
    char *from = url_scheme_copy(d->url);
    char *to = url_scheme_copy(target);
    auto network = [](const char *s) {
        return s && (!strcasecmp(s, "http") || !strcasecmp(s, "https") || !strcasecmp(s, "ftp"));
    };
    // A target is followed when its scheme is http, https or ftp, or the same as the current one.
    // So http to ftp passes and file to file passes, but http to file ends with CS_BAD_URL.
    bool allowed = to && (network(to) || (from && !strcasecmp(from, to)));
    if (from) mem_free(from);
    if (to) mem_free(to);
    if (!allowed) {
        mem_free(target);
        d->status.state = CS_BAD_URL;
        return;
    }
    // The fragment is cut off before the target becomes d->url, because loaders may take it for a
    // part of the name.
    if (char *fragment = cut_url_fragment(target)) mem_free(fragment);
    const char *post = strchr(d->url, URL_POST_MARK);
    // The form's body is sent again to the new address unless the option or the entry asks for a
    // plain GET. The pointer post leads into d->url, so this has to come before that string is
    // freed.
    if (post && !http_bugs.bug_302_redirect && !entry->redirect_get) heap_str_append(&target, post);
    // A redirect to the same URL would be answered by the very entry that holds it, so it is
    // loaded anew. The same goes for the fifth redirect and later ones, where a cached answer is
    // no longer taken.
    int mode = strcmp(target, d->url) && d->redirects <= CACHED_REDIRECTS ? CACHE_MODE_FRESH : CACHE_MODE_RELOAD;
    mem_free(d->url);
    d->url = target;
    // Set before the load starts, so that download_end can tell a redirect being followed from one
    // that was refused.
    d->status.state = CS_WAITING_FOR_REDIRECT;
    redraw_download_window(d);
    start_url_load(d->url, nullptr, &d->status, PRIORITY_DOCUMENT, mode);
}

void show_end_error(download *d, int state)
{
    terminal *term = download_terminal(d);
    if (!term) return;
    // The caller destroys the download right after this, so the box owns its copy of the URL.
    char *url = shown_url(d->url);
    message_box(term, new_free_list({url}), TXT(T_DOWNLOAD_ERROR), TEXT_LIST | ALIGN_CENTER,
                {TXT(T_ERROR_DOWNLOADING), " ", url, ":\n\n", get_state_text(state)}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void set_part_times(download *d)
{
    // The first value is the access time and the second the modification time; both get the
    // server's date. A failure is ignored, since the data itself is complete.
    timespec times[2] = {{d->remote_time, 0}, {d->remote_time, 0}};
    for_each_part(d, [&](const char *name) {
        at_directory(d->directory, name, [&](int dir_fd, const char *path) {
            return utimensat(dir_fd, path, times, 0);
        });
    });
}

// Handles the final state and destroys the record on each path, so callers must return without
// touching d. A finished file for a program is handed to it, another finished file is kept, and
// any other state shows an error box.
void finish_download(download *d)
{
    int state = d->status.state;
    if (state == CS_OK && d->program) {
        // The file is closed before the program starts, so that the program finds all data in it
        // and a late write error stops the hand-over.
        if (!close_file_or_report(d)) {
            destroy_download(d);
            return;
        }
        terminal *term = download_terminal(d);
        // Without a terminal the program cannot run. d->program then stays set, which makes
        // destroy_download remove the temporary file.
        if (term) {
            run_on_terminal(term, d->program, d->first_name, d->program_blocks);
            // The program deletes the file when it ends.
            free_string(&d->program);
            d->delete_files = 0;
        }
        destroy_download(d);
        return;
    }
    if (state == CS_OK) {
        // The times are set after the close, because a write that is completed later would move
        // the modification time again. They are also skipped when the close failed or the server
        // sent no date.
        if (close_file_or_report(d) && d->remote_time && download_utime) set_part_times(d);
        destroy_download(d);
        return;
    }
    show_end_error(d, state);
    destroy_download(d);
}

}  // namespace

// Can be pointed at another source of names. A replacement must return a string that mem_free
// accepts, or null, which makes open_temporary_file give up.
temporary_name_fn make_temporary_name = random_temporary_name;

// Expands a leading "~/" and nothing else: with HOME "/home/me", "~/a" becomes "/home/me/a", while
// "~" alone and "~user/a" come back unchanged. The result is a new string in each case.
char *expand_home(const char *name)
{
    const char *home = getenv("HOME");
    if (name[0] == '~' && name[1] == '/' && home) {
        char *out = dup_string(home);
        heap_str_append(&out, name + 1);
        return out;
    }
    return dup_string(name);
}

// Replaces *name by the name of the following part: "a" gives "a.part-2", "a.part-2" gives
// "a.part-3" and "a.part-9" gives "a.part-10". The old string may be freed, so no other pointer
// into it may be kept. for_each_part relies on the same input giving the same result.
void next_part_name(char **name)
{
    static const char marker[] = ".part-";
    char *last = nullptr;
    // The last marker counts, since the user's own file name may contain one: "x.part-1.b.part-2"
    // goes on to "x.part-1.b.part-3".
    for (char *p = strstr(*name, marker); p; p = strstr(p + 1, marker)) last = p;
    char *digits = last ? last + sizeof marker - 1 : nullptr;
    // A marker with nothing or with other characters after it belongs to the user's name, so
    // "x.part-old" becomes "x.part-old.part-2".
    bool numbered = digits && *digits;
    for (char *p = digits; numbered && *p; p++)
        if (*p < '0' || *p > '9') numbered = false;
    if (!numbered) {
        heap_str_append(name, marker);
        heap_str_append(name, "2");
        return;
    }
    char *p = *name + strlen(*name) - 1;
    // Adds one in decimal from the last digit: a 9 turns to 0 and carries, another digit is raised
    // and ends it. "19" becomes "20" this way.
    for (; p >= digits; p--) {
        if (*p != '9') {
            (*p)++;
            return;
        }
        *p = '0';
    }
    // Every digit carried: one more digit in front.
    int at = int(digits - *name);
    // All digits were nines and are zeros by now, so a 1 goes between the marker and them: "99"
    // became "00" and ends as "100".
    char *grown = copy_bytes_to_string(*name, at);
    heap_str_append(&grown, "1");
    heap_str_append(&grown, *name + at);
    mem_free(*name);
    *name = grown;
}

// Appends the time in the shortest form that holds it: 59 gives "0:59", 3725 gives "1:02:05" and
// 90061 gives "1d 1:01:01".
void format_elapsed_time(char **text, int *length, long seconds)
{
    if (seconds < 0) seconds = 0;
    char buffer[64];
    if (seconds >= 86400) {
        snprintf(buffer, sizeof buffer, "%ldd ", seconds / 86400);
        gstr_append(text, length, buffer);
        seconds %= 86400;
        snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else if (seconds >= 3600) {
        snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        snprintf(buffer, sizeof buffer, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    gstr_append(text, length, buffer);
}

browser_session *find_download_session(download *d)
{
    // The download's own session is preferred. Failing that, the first session in the list stands
    // in, so that a box or a progress window has somewhere to appear.
    for (browser_session *ses : list_elements<browser_session>(sessions))
        if (ses->id == d->session) return ses;
    return list_empty(sessions) ? nullptr : list_item<browser_session>(sessions.next);
}

// Returns a descriptor, -2 when an exclusive open finds the name taken, or -1 for other failures,
// which are shown if a session is given. The -2 case shows nothing, because one caller just tries
// another name and the other words its own message.
int open_download_file(browser_session *ses, const char *directory, const char *name, int exclusive)
{
    // O_TRUNC empties an existing file at once, so the question about overwriting and the ending
    // of downloads into the same file must come before this call.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    // Temporary files and later parts are opened exclusively and are readable by the owner alone.
    // A file the user named gets the usual rights, reduced by the umask.
    mode_t mode = exclusive ? 0600 : 0666;
    int fd = at_directory(directory, name, [&](int dir_fd, const char *path) {
        return openat(dir_fd, path, flags, mode);
    });
    if (fd >= 0) return fd;
    if (exclusive && errno == EEXIST) return -2;
    if (ses) show_download_error(ses->terminal, TXT(T_COULD_NOT_CREATE_FILE), name, strerror(errno));
    return -1;
}

// Writes some of the data and adds the count to d->written, moving on to a new part file when the
// current one is full. 0 may mean that less than length was written, so callers loop. -1 means
// that the download cannot go on; the caller must then destroy it.
int download_write(download *d, const unsigned char *data, std::uint64_t length)
{
    // One call writes at most 2147483647 bytes, and the caller's loop brings the rest.
    std::uint64_t count = std::min<std::uint64_t>(length, 0x7FFFFFFF);
    ssize_t result;
    for (;;) {
        result = write(d->fd, data, size_t(count));
        if (result > 0 || (result == 0 && count == 0)) {
            d->written += std::uint64_t(result);
            return 0;
        }
        // Just a file that has grown too large is handled by a split. A program is given a single
        // file name, so its download fails here instead.
        if (result == 0 || errno != EFBIG || d->program) break;
        // A large write may be refused although a smaller one would still fit, so the count is
        // halved until one byte is refused: 8, 4, 2, 1. Then the file is taken as full.
        if (count > 1) {
            count /= 2;
            continue;
        }
        // file_start is the stream offset at which the current file began. If this file has taken
        // no byte at all, the next one would not either, and the loop would go on making empty
        // files.
        if (d->written == d->file_start) break;
        // The file reached the size limit: the data goes on in the next part file, which
        // must not exist yet (it would be some other file).
        if (!close_file_or_report(d)) return -1;
        // Changed after the close, whose error box names the file that was being closed.
        next_part_name(&d->file_name);
        int fd = open_download_file(find_download_session(d), d->directory, d->file_name, 1);
        if (fd == -2) {
            show_download_error(download_terminal(d), TXT(T_COULD_NOT_CREATE_FILE), d->file_name,
                                strerror(EEXIST));
            return -1;
        }
        if (fd < 0) return -1;
        d->fd = fd;
        // From here on the new file counts as empty, which the test above needs. The count was
        // halved down to one byte and is put back to its full size.
        d->file_start = d->written;
        count = std::min<std::uint64_t>(length, 0x7FFFFFFF);
    }
    terminal *term = download_terminal(d);
    // A write that returns 0 sets no errno, so it gets a text of its own in place of strerror.
    show_download_error(term, TXT(T_COULD_NOT_CREATE_FILE), d->file_name,
                        result ? strerror(errno) : ui_text(TXT(T_ZERO_RETURNED), term));
    return -1;
}

// Called for each change of the connection, not just at its end. Complete data is written as it
// arrives when it needs no decoding; data to be decoded waits in the cache entry until the state
// is CS_OK. States of 0 and above mean the load is still running, negative ones that it is over.
// The record may be gone when this returns.
void download_end(connection_status *status, void *data)
{
    auto *d = static_cast<download *>(data);
    // A document that changed while it was being resumed is fetched again from its
    // first byte, and the entry is emptied or cut where the new bytes differ: what was
    // written no longer belongs to it.
    if (!d->decode && d->written && status->cache && status->cache->length < d->written) {
        // The connection is dropped before the state is overwritten, as the test depends on the
        // old state. The error is shown directly and finish_download is not used.
        if (status->state >= 0) change_connection(status, nullptr, PRIORITY_DROPPED);
        status->state = CS_DATA_MODIFIED;
        show_end_error(d, CS_DATA_MODIFIED);
        destroy_download(d);
        return;
    }
    // Before the transfer starts there is nothing to write, so the window just shows the new
    // state.
    if (status->state >= 0 && status->state < CS_TRANSFERRING) {
        redraw_download_window(d);
        return;
    }
    cache_entry *entry = status->cache;
    // Kept from the first entry that has a date, so a redirect's date would stay as well. A zero
    // stands for no date.
    if (entry && !d->remote_time && entry->last_modified) d->remote_time = parse_http_date(entry->last_modified);
    // Decoding and redirects are settled before the first byte is written. Later the file already
    // holds bytes in one form, and changing to the other would mix them.
    if (entry && !d->written) {
        if (needs_decoding(entry->head, d->url)) d->decode = 1;
        if (entry->redirect) {
            follow_redirect(d, entry);
            // The redirect was refused, so its error is reported now. If it was followed, the new
            // load calls back here by itself.
            if (d->status.state != CS_WAITING_FOR_REDIRECT && d->status.state < 0) finish_download(d);
            return;
        }
    }
    if (entry && !d->decode) {
        for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments)) {
            // A gap lies before this fragment. The file must stay contiguous, so writing stops
            // until a later call finds the missing bytes.
            if (f->offset > d->written) break;
            std::uint64_t end = f->offset + f->length;
            while (d->written < end) {
                // Fragments may begin before the place reached: with 100 bytes written and a
                // fragment of 50 bytes at offset 80, its data is used from byte 20 and 30 bytes
                // are written. A fragment that ends earlier is passed over by the loop's
                // condition.
                if (download_write(d, f->data + (d->written - f->offset), end - d->written)) {
                    connection_detach_consumed(status, d->written);
                    destroy_download(d);
                    return;
                }
            }
        }
        connection_detach_consumed(status, d->written);
    }
    if (status->state >= 0) {
        redraw_download_window(d);
        return;
    }
    // The whole entry is decoded in one go, so a load that ended in an error writes nothing here
    // and goes straight to finish_download.
    if (entry && d->decode && status->state == CS_OK) {
        const unsigned char *start, *end;
        int failed = 0;
        if (!get_decoded_entry_data(download_terminal(d), entry, &start, &end, &failed)) {
            if (failed) {
                destroy_download(d);
                return;
            }
            if (!write_from(d, start, std::uint64_t(end - start))) {
                destroy_download(d);
                return;
            }
        }
    }
    finish_download(d);
}

namespace {
// Declared ahead because destroy_download has to name the same functions that the buttons queue in
// order to cancel them.
void abort_download_later(void *data);
void abort_and_delete_later(void *data);
}  // namespace

// Ends a download in any state and frees it. The window goes while d is still valid, because its
// close hook reads the record. The connection is dropped so that it cannot report into freed
// memory, and the file is closed before it may be deleted.
void destroy_download(download *d)
{
    // A button may have queued one of these calls with d as its data, and something else may
    // destroy the download first. Left in the queue, the call would run on freed memory.
    cancel_bottom_half(abort_download_later, d);
    cancel_bottom_half(abort_and_delete_later, d);
    if (d->window) remove_window(d->window);
    if (d->status.state >= 0 && d->status.connection) change_connection(&d->status, nullptr, PRIORITY_DROPPED);
    close_file(d);
    // A program still set here means that its temporary file was not handed over, so the file goes
    // too. Without a program the parts stay on disk, even incomplete, unless deletion was asked
    // for.
    if (d->program || d->delete_files) {
        for_each_part(d, [&](const char *name) {
            at_directory(d->directory, name, [](int dir_fd, const char *path) { return unlinkat(dir_fd, path, 0); });
        });
    }
    for (char **text : {&d->url, &d->directory, &d->first_name, &d->file_name, &d->program}) free_string(text);
    list_unlink(list_link_of(d));
    mem_free(d);
}

// Starts from the head again after each one, since destroying a download takes it out of the list.
void abort_all_downloads()
{
    while (!list_empty(downloads)) destroy_download(list_item<download>(downloads.next));
}

namespace {

// Makes the absolute path as text, for comparing names: "/home/me" and "a" give "/home/me/a".
// Links and dots are not resolved. The result is a new string.
char *joined_path(const char *directory, const char *name)
{
    char *expanded = expand_home(name);
    if (expanded[0] == '/') return expanded;
    char *path = dup_string(directory);
    if (*path && path[strlen(path) - 1] != '/') heap_str_append(&path, "/");
    heap_str_append(&path, expanded);
    mem_free(expanded);
    return path;
}

}  // namespace

// Returns 1 when a download writes to that file. With kill 0 it just asks, as name_given does
// before the overwrite question; with kill 1 it ends the downloads found, as the functions that
// open the file do first, so that two downloads do not write into one file.
int kill_downloads_to_file(const char *name, const char *directory, int kill)
{
    char *wanted = joined_path(directory, name);
    int found = 0;
    for (list_link *l = downloads.next; l != &downloads;) {
        auto *d = list_item<download>(l);
        // The next link is read before the record can be freed. The loop in
        // destroy_session_downloads does the same.
        l = l->next;
        char *first = joined_path(d->directory, d->first_name);
        char *current = joined_path(d->directory, d->file_name);
        // The first file and the one now being written may have different names once the data was
        // split, so both are compared.
        bool same = !strcmp(first, wanted) || !strcmp(current, wanted);
        mem_free(first);
        mem_free(current);
        if (!same) continue;
        found = 1;
        if (kill) destroy_download(d);
    }
    mem_free(wanted);
    return found;
}

int any_foreground_download()
{
    // A download for a program does not count as one in the foreground.
    for (download *d : list_elements<download>(downloads))
        if (!d->program) return 1;
    return 0;
}

void destroy_session_downloads(browser_session *ses)
{
    for (list_link *l = downloads.next; l != &downloads;) {
        auto *d = list_item<download>(l);
        l = l->next;
        // A download for a program ends with its session, and its temporary file with it. One into
        // a file of the user's goes on and is shown through another session.
        if (d->program && d->session == ses->id) destroy_download(d);
    }
}

namespace {

void append_ui(char **text, int *length, terminal *term, const char *id)
{
    gstr_append(text, length, ui_text(id, term));
}

// The window's text below the URL; *total is the known size (0 unknown) while the
// transfer figures are shown.
char *window_text(terminal *term, download *d, std::uint64_t *received, std::uint64_t *total)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    *total = 0;
    const connection_progress *p = d->status.progress;
    // Figures appear after a tenth of a second of transfer at the earliest. That also keeps
    // elapsed / 100 at 1 or more, which the division for the average needs. Until then *total
    // stays 0, so the layout draws no bar.
    if (d->status.state != CS_TRANSFERRING || !p || !p->valid || p->elapsed < 100) {
        append_ui(&text, &length, term, get_state_text(d->status.state));
        return text;
    }
    *received = p->received;
    // A size with all bits set means that it is not known, and like a size of 0 it leaves out the
    // bar and the time estimate.
    if (p->size != ~std::uint64_t{0} && p->size > 0) *total = p->size;
    append_ui(&text, &length, term, TXT(T_RECEIVED));
    gstr_append_char(&text, &length, ' ');
    format_byte_size(&text, &length, p->received);
    if (*total) {
        gstr_append_char(&text, &length, ' ');
        append_ui(&text, &length, term, TXT(T_OF));
        gstr_append_char(&text, &length, ' ');
        format_byte_size(&text, &length, *total);
        gstr_append_char(&text, &length, ' ');
    }
    gstr_append_char(&text, &length, '\n');
    // The time is in milliseconds, so from 20 seconds on the window tells the average from the
    // current speed; before that it shows a single figure.
    bool long_run = p->elapsed > 19999;
    append_ui(&text, &length, term, long_run ? TXT(T_AVERAGE_SPEED) : TXT(T_SPEED));
    gstr_append_char(&text, &length, ' ');
    // Scaled to whole numbers: 5000 bytes in 2500 ms give 50000 / 25, which is 2000 bytes a
    // second.
    std::uint64_t average = p->received * 10 / std::uint64_t(p->elapsed / 100);
    format_byte_size(&text, &length, average);
    gstr_append(&text, &length, "/s");
    if (long_run) {
        gstr_append(&text, &length, ", ");
        append_ui(&text, &length, term, TXT(T_CURRENT_SPEED));
        gstr_append_char(&text, &length, ' ');
        // Dividing by 10 to get a rate per second treats window_bytes as the bytes of ten seconds.
        format_byte_size(&text, &length, p->window_bytes / 10);
        gstr_append(&text, &length, "/s");
    }
    gstr_append_char(&text, &length, '\n');
    append_ui(&text, &length, term, TXT(T_ELAPSED_TIME));
    gstr_append_char(&text, &length, ' ');
    format_elapsed_time(&text, &length, p->elapsed / 1000);
    // Nothing can be estimated before anything arrived at a measurable speed.
    if (*total && p->received && average) {
        gstr_append(&text, &length, ", ");
        append_ui(&text, &length, term, TXT(T_ESTIMATED_TIME));
        gstr_append_char(&text, &length, ' ');
        // More may arrive than the announced size. The unsigned subtraction would then wrap to a
        // huge number, so the rest is taken as 0.
        std::uint64_t left = *total > p->received ? *total - p->received : 0;
        format_elapsed_time(&text, &length, long(left / average));
    }
    return text;
}

// Draws the bar on a text terminal. The total must not be 0; the layout calls this just when a
// size is known. Cells of the part not yet received are left as they are.
void draw_progress_bar(terminal *term, int x, int y, int width, std::uint64_t received, std::uint64_t total)
{
    bool braille = term_is_braille(term);
    // Six cells are kept for "[" and for "]" with three digits and "%". A width of 40 leaves 34,
    // of which 17 are filled at half of the total.
    int bar = std::max(width - 6, 0);
    if (braille) bar = std::min(bar, 33);
    // Holds the bar and the figure at 100 percent when more than the announced size has come in.
    received = std::min(received, total);
    int filled = int(std::uint64_t(bar) * received / total);
    unsigned char attribute = braille ? DIALOG_FIELD_ATTR : DIALOG_ATTR;
    screen_put_cell(term, x, y, '[', attribute);
    for (int i = 0; i < filled; i++) screen_put_cell(term, x + 1 + i, y, braille ? '*' : ' ', braille ? 0x7F : 0x07);
    char percent[16];
    snprintf(percent, sizeof percent, "]%3d%%", int(received * 100 / total));
    screen_print_text(term, x + 1 + bar, y, int(strlen(percent)), percent, attribute);
}

// The graphics bar: "[" at x, "]%3d%%" ending at x + width, the bar between them with
// its received part in the foreground colour; its area goes into *area.
void draw_graphics_progress_bar(dialog_data *dd, int x, int y, int width, std::uint64_t received,
                                std::uint64_t total, rect *area)
{
    graphics_device *dev = dd->win->term->device;
    received = std::min(received, total);
    char percent[16];
    snprintf(percent, sizeof percent, "]%3d%%", int(received * 100 / total));
    int left = draw_dialog_text(dd, x, y, dialog_style, "[");
    int right = text_width(dialog_style, percent);
    // What is left after both texts were measured in the dialog's font, so the bar and the figure
    // fit the width together. In a very narrow window it is 0.
    int bar = std::max(width - left - right, 0);
    draw_dialog_text(dd, x + left + bar, y, dialog_style, percent);
    int filled = int(std::uint64_t(bar) * received / total);
    int bar_x = x + left, bottom = y + menu_font_size;
    current_driver->fill_area(dev, bar_x, y, bar_x + filled, bottom, dialog_fg_pixel);
    current_driver->fill_area(dev, bar_x + filled, y, bar_x + bar, bottom, dialog_bg_pixel);
    *area = {bar_x, bar_x + bar, y, bottom};
    // The bar has painted this area itself, so it is taken out of the region of the dialog that
    // still has to be filled.
    if (dd->unfilled) rect_set_subtract(&dd->unfilled, *area);
}

// Lays the window out twice: first without a terminal, to measure it and move y, then to draw.
// Both passes have to add the same lines in the same order, or the content will not fit the frame.
// It runs on each redraw and builds the text anew, which is how the figures advance.
void layout_download_window(dialog_data *dd)
{
    terminal *t = dd->win->term;
    auto *d = static_cast<download *>(dd->dlg->user_data);
    // The window does not exist yet when open_download_window prepares the dialog, so its layout
    // records it. Redrawing and closing depend on this field.
    d->window = dd->win;
    char *url = shown_url(d->url);
    std::uint64_t received = 0, total = 0;
    char *text = window_text(t, d, &received, &total);
    bool bar = total != 0;
    bool graphics = term_is_graphics(t);
    int line = dialog_line(t);
    unsigned char attribute = term_is_braille(t) ? DIALOG_FIELD_ATTR : DIALOG_ATTR;
    int min = 0, max = 0;
    for (const char *s : {static_cast<const char *>(url), static_cast<const char *>(text)}) {
        text_min_width(t, s, &min, 0);
        text_max_width(t, s, &max, 0);
    }
    buttons_min_width(t, dd->states, dd->item_count, &min);
    buttons_max_width(t, dd->states, dd->item_count, &max);
    // At most nine tenths of the terminal less the frame: 80 columns give 72 minus the extra
    // width.
    int w = t->width * 9 / 10 - dialog_extra_width(t);
    // Without a bar the window shrinks to its longest text. With one it keeps the full width, so
    // it does not change size as the figures do.
    if (!bar) w = std::min(w, max);
    w = std::max(w, min);
    if (bar) w = std::max(w, 20);
    int y = 0;
    int measured = bar ? w : 0;
    layout_text_lines(dd, nullptr, url, 0, &y, w, &measured, attribute, ALIGN_LEFT);
    if (bar) y += line;
    layout_text_lines(dd, nullptr, text, 0, &y, w, &measured, attribute, ALIGN_LEFT);
    y += line;
    layout_button_row(dd, nullptr, dd->states, dd->item_count, 0, &y, w, &measured, ALIGN_CENTER);
    frame_measured_dialog(dd, measured, y);
    y = dialog_content_top(dd);
    int x = dd->x + dialog_text_left(t);
    layout_text_lines(dd, t, url, x, &y, measured, nullptr, attribute, ALIGN_LEFT);
    if (bar && graphics) draw_graphics_progress_bar(dd, x, y, measured, received, total, &d->bar_area);
    else if (bar) draw_progress_bar(t, x, y, measured, received, total);
    if (bar) y += line;
    layout_text_lines(dd, t, text, x, &y, measured, nullptr, attribute, ALIGN_LEFT);
    y += line;
    layout_button_row(dd, t, dd->states, dd->item_count, x, &y, measured, nullptr, ALIGN_CENTER);
    mem_free(url);
    mem_free(text);
}

void download_window_closed(dialog_data *dd)
{
    auto *d = static_cast<download *>(dd->dlg->user_data);
    // Just the window that the record refers to is forgotten, and the download itself goes on. The
    // Background button relies on that.
    if (d->window == dd->win) d->window = nullptr;
}

void abort_download_later(void *data)
{
    destroy_download(static_cast<download *>(data));
}

void abort_and_delete_later(void *data)
{
    auto *d = static_cast<download *>(data);
    // Makes destroy_download remove each part file, not just the one being written.
    d->delete_files = 1;
    destroy_download(d);
}

// The buttons that destroy the download do it from a bottom half, after the dialog
// code is done with the window.
int press_abort(dialog_data *dd, dialog_item_state *)
{
    queue_bottom_half(abort_download_later, dd->dlg->user_data);
    return 0;
}

int press_abort_and_delete(dialog_data *dd, dialog_item_state *)
{
    queue_bottom_half(abort_and_delete_later, dd->dlg->user_data);
    return 0;
}

}  // namespace

void open_download_window(terminal *term, download *d, browser_session *)
{
    // A download has one window at a time; opening it again replaces the old one, possibly on
    // another terminal.
    if (d->window) remove_window(d->window);
    // The button for deleting the file is left out for a program, whose temporary file is removed
    // on abort anyway. The count has to match the items set below.
    int buttons = d->program ? 2 : 3;
    dialog *dlg = new_dialog_block(buttons, 0, nullptr);
    dlg->title = TXT(T_DOWNLOAD);
    dlg->layout = layout_download_window;
    line_read_layout = layout_download_window;
    dlg->close_hook = download_window_closed;
    dlg->user_data = d;
    // Enter and Esc both just close the window, so leaving it does not stop the transfer.
    set_button_item(&dlg->items[0], TXT(T_BACKGROUND), BUTTON_ENTER | BUTTON_ESC, close_dialog);
    set_button_item(&dlg->items[1], TXT(T_ABORT), 0, press_abort);
    if (!d->program) set_button_item(&dlg->items[2], TXT(T_ABORT_AND_DELETE_FILE), 0, press_abort_and_delete);
    open_dialog(term, dlg, new_free_list({dlg}));
}

namespace {

// What the file-name question and its "File already exists" box carry along.
struct file_query {
    browser_session *ses;
    char *url;
    char *head;   // or NULL
    query_ok_fn ok;
    query_cancel_fn cancel;
    char *name;   // the name given, or NULL
};

// Copies the query with its strings and puts each allocation on the list, so the dialog that owns
// the list frees all of them. The copy must not be used once the list is released.
file_query *copy_query(const file_query &q, const char *name, release_list **list)
{
    auto *copy = static_cast<file_query *>(alloc_zeroed(sizeof(file_query)));
    *copy = q;
    copy->url = dup_string(q.url);
    copy->head = q.head ? dup_string(q.head) : nullptr;
    copy->name = name ? dup_string(name) : nullptr;
    free_list_add(list, {copy, copy->url});
    if (copy->head) free_list_add(list, {copy->head});
    if (copy->name) free_list_add(list, {copy->name});
    return copy;
}

// Remembers the directory for the next question and passes the name on. "dl/a.txt" has its slash
// at 2, so the first 3 characters, "dl/", are kept; a name without a slash empties the setting. A
// directory that does not fit leaves it unchanged.
void accept_name(file_query *q)
{
    const char *slash = strrchr(q->name, '/');
    int directory_length = slash ? int(slash - q->name) + 1 : 0;
    if (directory_length <= OPTION_STRING_SIZE - 1) {
        memcpy(download_dir, q->name, size_t(directory_length));
        download_dir[directory_length] = 0;
    }
    q->ok(q->ses, q->name);
}

void overwrite_chosen(void *data)
{
    accept_name(static_cast<file_query *>(data));
}

void rename_chosen(void *data)
{
    auto *q = static_cast<file_query *>(data);
    // Asks again from the start. query_file copies the strings it is given, so those of this box
    // may be freed afterwards.
    query_file(q->ses, q->url, q->head, q->ok, q->cancel);
}

void exists_cancelled(void *data)
{
    auto *q = static_cast<file_query *>(data);
    if (q->cancel) q->cancel(q->ses);
}

// Accepts a new name at once and asks about one that is in use. An active download is looked for
// before the file on disk, because its file normally exists too and the message should mention the
// download.
void name_given(void *data, char *text)
{
    auto *q = static_cast<file_query *>(data);
    if (!text || !*text) return;
    terminal *term = q->ses->terminal;
    const char *directory = terminal_directory(term);
    const char *what = nullptr;
    if (kill_downloads_to_file(text, directory, 0)) {
        what = TXT(T_ALREADY_EXISTS_AS_ACTIVE_DOWNLOAD);
    } else {
        struct stat st;
        // fstatat returns 0 when the file exists, looked up from the terminal's directory as the
        // later open will do.
        if (!at_directory(directory, text, [&](int dir_fd, const char *path) { return fstatat(dir_fd, path, &st, 0); }))
            what = TXT(T_ALREADY_EXISTS);
    }
    release_list *list = nullptr;
    file_query *next = copy_query(*q, text, &list);
    if (!what) {
        // No box will take over the list, so it is freed here. The name is then passed on in a
        // local copy of the query that borrows the dialog's text, and the ok function must copy
        // what it wants to keep.
        free_free_list(list);
        file_query here = *q;
        here.name = text;
        accept_name(&here);
        return;
    }
    message_box(term, list, TXT(T_FILE_ALREADY_EXISTS), TEXT_LIST | ALIGN_CENTER,
                {TXT(T_FILE), " ", next->name, " ", what, " ", TXT(T_DO_YOU_WISH_TO_OVERWRITE)}, next,
                {{TXT(T_OVERWRITE), overwrite_chosen, BUTTON_ENTER},
                 {TXT(T_CANCEL), exists_cancelled, BUTTON_ESC},
                 {TXT(T_RENAME), rename_chosen, 0}});
}

void name_cancelled(void *data, char *)
{
    auto *q = static_cast<file_query *>(data);
    if (q->cancel) q->cancel(q->ses);
}

}  // namespace

// Asks for a file name, offering the last used directory with a name derived from the URL and the
// head. Both are copied, so the caller may free them on return. A name in use leads to a second
// question before ok is called with the answer.
void query_file(browser_session *ses, const char *url, const char *head, query_ok_fn ok, query_cancel_fn cancel)
{
    char *initial = dup_string(download_dir);
    if (*initial && initial[strlen(initial) - 1] != '/') heap_str_append(&initial, "/");
    char *suggested = file_name_for_saving(url, head, 0);
    heap_str_append(&initial, suggested);
    mem_free(suggested);
    release_list *list = nullptr;
    file_query *q = copy_query({ses, const_cast<char *>(url), const_cast<char *>(head), ok, cancel, nullptr},
                               nullptr, &list);
    free_list_add(&list, {initial});
    ask_text_input(ses->terminal, list, TXT(T_DOWNLOAD), TXT(T_SAVE_TO_FILE), q, &file_name_history,
                   FILE_NAME_SIZE, initial, 0, 0, nullptr,
                   {{TXT(T_OK), name_given}, {TXT(T_CANCEL), name_cancelled}});
}

namespace {

// A temporary file for a program: "<tmp>/norfa…" and the document's extension, made
// shell-safe. -1 (after a box when the names ran out) or the descriptor, the name in
// *name.
int open_temporary_file(browser_session *ses, object_request *request, char **name)
{
    const char *head = request->locked_entry ? request->locked_entry->head : nullptr;
    char *saving = file_name_for_saving(request->current_url, head, 1);
    // The extension starts at the first dot, so "a.tar.gz" keeps ".tar.gz". It becomes part of a
    // command line, which is why it is made shell-safe below.
    const char *dot = strchr(saving, '.');
    char *extension = dup_string(dot ? dot : "");
    mem_free(saving);
    make_shell_safe(extension);
    int fd = -1;
    // A taken name leads to another try. Any other failure ends the loop, since a different name
    // would not cure it, and open_download_file has shown it by then.
    for (int tries = 0; tries < TEMPORARY_NAME_TRIES && fd < 0; tries++) {
        char *candidate = make_temporary_name();
        if (!candidate) break;
        heap_str_append(&candidate, extension);
        fd = open_download_file(ses, "/", candidate, 1);
        if (fd == -1) {
            mem_free(candidate);
            break;
        }
        if (fd == -2) {
            mem_free(candidate);
            if (tries == TEMPORARY_NAME_TRIES - 1)
                message_box(ses->terminal, nullptr, TXT(T_DOWNLOAD_ERROR), TEXT_LIST | ALIGN_CENTER,
                            {TXT(T_COULD_NOT_CREATE_TEMPORARY_FILE)}, nullptr,
                            {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
            continue;
        }
        *name = candidate;
    }
    mem_free(extension);
    // Callers test for a negative value alone; the code for a taken name does not leave this
    // function.
    return fd < 0 ? -1 : fd;
}

void take_question(browser_session *ses)
{
    if (ses->question) object_request_release(&ses->question);
}

}  // namespace

// Carries out the answer to a question. Without a program the document goes into name; with one,
// name is not used and the program gets either the URL or a temporary file. The question is given
// up on each path that starts no download.
void start_download_for_question(browser_session *ses, const char *name)
{
    object_request *request = ses->question;
    if (!request) return;
    // The request is about to be passed on as a whole, so no one else may hold it.
    if (request->refcount != 1) report_internal_error("question request held twice at download");
    int fd;
    char *file = nullptr;
    if (!ses->program) {
        // An older download into the same file is ended before the open below empties that file.
        kill_downloads_to_file(name, terminal_directory(ses->terminal), 1);
        fd = open_download_file(ses, terminal_directory(ses->terminal), name, 0);
        file = dup_string(name);
    } else if (ses->program_takes_url && request->state != OBJECT_FINISHED &&
               !strchr(request->current_url, URL_POST_MARK) && !check_url_chars(request->current_url)) {
        // The program fetches the document itself. This is chosen while the load is unfinished,
        // for a URL without a form's body, which the program could not send, and whose characters
        // pass the check for use on a command line.
        char *command = subst_file_name(ses->program, request->current_url);
        run_on_terminal(ses->terminal, command, "", ses->program_blocks);
        mem_free(command);
        take_question(ses);
        interrupt_background_connections();
        return;
    } else {
        fd = open_temporary_file(ses, request, &file);
    }
    if (fd < 0) {
        if (file) mem_free(file);
        take_question(ses);
        return;
    }
    download *d = new_download(ses, request->current_url, file, fd);
    mem_free(file);
    cache_entry *entry = request->locked_entry;
    if (ses->program) {
        d->program = subst_file_name(ses->program, d->first_name);
        // The command has been built with the file's name, so the session's template is done with.
        // A later question sets its own.
        free_string(&ses->program);
        d->program_blocks = ses->program_blocks;
    }
    // A program gets decoded data even for gzip, which a plain save keeps as received.
    d->decode = (entry && needs_decoding(entry->head, d->url)) || d->program;
    // The window comes first: the hand-over may report the end at once.
    open_download_window(ses->terminal, d, ses);
    // Passes the running load, or its finished result, to the download's status. The download may
    // already be destroyed when this returns, so d is not used after it.
    object_request_release_into(&ses->question, &d->status, PRIORITY_DOCUMENT);
}

void download_link_to_file(browser_session *ses, const char *name)
{
    if (!ses->download_url) return;
    const char *directory = terminal_directory(ses->terminal);
    kill_downloads_to_file(name, directory, 1);
    int fd = open_download_file(ses, directory, name, 0);
    if (fd < 0) return;
    // A fragment names a place in the document, not the document: the file loader,
    // unlike HTTP, would take it for part of the name.
    char *url = dup_string(ses->download_url);
    if (char *fragment = cut_url_fragment(url)) mem_free(fragment);
    download *d = new_download(ses, url, name, fd);
    mem_free(url);
    open_download_window(ses->terminal, d, ses);
    // Comes last for the same reason as the hand-over in start_download_for_question: the load may
    // report its end at once and destroy d.
    start_url_load(d->url, nullptr, &d->status, PRIORITY_DOCUMENT, CACHE_MODE_FRESH);
}

namespace {

void link_query_cancelled(browser_session *) {}

void question_cancelled(browser_session *ses)
{
    take_question(ses);
}

}  // namespace

void query_download_link(browser_session *ses)
{
    if (!ses->download_url) return;
    query_file(ses, ses->download_url, nullptr, download_link_to_file, link_query_cancelled);
}

namespace {

int takes_url(const association *a, const char *url)
{
    // When all traffic has to go through proxies, a program fetching the URL itself would go round
    // them, so it gets a file instead.
    if (only_proxies) return 0;
    char *scheme = url_scheme_copy(url);
    if (!scheme) return 0;
    // Each flag covers one scheme, compared without regard to case. Any other scheme, https among
    // them, leads to a temporary file.
    int result = (a->accept_http && !strcasecmp(scheme, "http")) || (a->accept_ftp && !strcasecmp(scheme, "ftp"));
    mem_free(scheme);
    return result;
}

// Sets the three program fields together, for start_download_for_question to read. The command is
// copied, as the caller's array is freed soon after.
void choose_association(browser_session *ses, const association *a)
{
    free_string(&ses->program);
    ses->program = dup_string(a->program);
    ses->program_blocks = a->block;
    ses->program_takes_url = ses->question ? takes_url(a, ses->question->current_url) : 0;
}

void answer_open(void *data)
{
    start_download_for_question(static_cast<browser_session *>(data), "");
}

void answer_save(void *data)
{
    auto *ses = static_cast<browser_session *>(data);
    if (!ses->question) return;
    // With no program set, start_download_for_question takes the branch that saves under the given
    // name.
    free_string(&ses->program);
    const char *head = ses->question->locked_entry ? ses->question->locked_entry->head : nullptr;
    query_file(ses, ses->question->current_url, head, start_download_for_question, question_cancelled);
}

void answer_display(void *data)
{
    auto *ses = static_cast<browser_session *>(data);
    if (!ses->question) return;
    // The session's present load is stopped before its place is taken by the held request. The
    // upcall that ask_what_to_do removed is then put back, so that the request reports to the
    // session again.
    abort_loading(ses);
    ses->loading = ses->question;
    ses->question = nullptr;
    ses->loading->upcall = session_request_upcall;
    ses->loading->data = ses;
    copy_location(ses, 1, 0);
}

void answer_cancel(void *data)
{
    take_question(static_cast<browser_session *>(data));
}

// The data of the dialog for several associations: the session and the choices.
struct open_with_choice {
    // Lives inside the dialog's own memory block, and the array it refers to is freed with the
    // dialog, so neither can be read after close_dialog.
    browser_session *ses;
    association *choices;
    int count;
};

int press_open_with(dialog_data *dd, dialog_item_state *state)
{
    auto *choice = static_cast<open_with_choice *>(dd->dlg->user_data);
    // The place in the state array is the number of the button, and the buttons for the
    // associations come first in the order of the array.
    int index = int(state - dd->states);
    browser_session *ses = choice->ses;
    // Copies the command into the session while the array still exists, which is why it comes
    // before the closing.
    if (index < choice->count) choose_association(ses, &choice->choices[index]);
    close_dialog(dd);
    // The dialog is gone: choice must not be read from here on.
    if (ses->question) start_download_for_question(ses, "");
    return 0;
}

int press_box_answer(dialog_data *dd, dialog_item_state *state)
{
    auto *choice = static_cast<open_with_choice *>(dd->dlg->user_data);
    browser_session *ses = choice->ses;
    // Taken out before the dialog is closed, because the item that holds it goes with the dialog.
    box_button_fn answer = state->item->button_function.box;
    close_dialog(dd);
    answer(ses);
    return 0;
}

void ask_with_choices(browser_session *ses, const char *type, association *choices, int count)
{
    terminal *term = ses->terminal;
    // Display and Cancel are there for everyone and Save unless the user is anonymous. With two
    // associations that makes five buttons, or four.
    int buttons = count + (anonymous ? 2 : 3);
    void *rest;
    int text_size = array_size(6, sizeof(const char *));
    // The extra space of the block holds the six text pointers and, right behind them, the choice.
    // All of it is released together with the dialog.
    dialog *dlg = new_dialog_block(buttons, text_size + int(sizeof(open_with_choice)), &rest);
    auto *texts = static_cast<const char **>(rest);
    auto *choice = reinterpret_cast<open_with_choice *>(static_cast<char *>(rest) + text_size);
    // The dialog takes over the array of associations, whose entries its buttons refer to until it
    // is closed.
    release_list *list = new_free_list({dlg, choices});
    char *type_copy = dup_string(type);
    free_list_add(&list, {type_copy});
    texts[0] = TXT(T_CONTENT_TYPE_IS);
    texts[1] = " ";
    texts[2] = type_copy;
    texts[3] = ".\n";
    texts[4] = anonymous ? TXT(T_OPEN_OR_DISPLAY_QUESTION) : TXT(T_OPEN_SAVE_OR_DISPLAY_QUESTION);
    // Marks the end of the list of texts for the layout.
    texts[5] = nullptr;
    *choice = {ses, choices, count};
    dlg->title = TXT(T_WHAT_TO_DO);
    dlg->layout = layout_message_box;
    dlg->layout_data = texts;
    dlg->user_data = choice;
    dlg->flags = TEXT_LIST | ALIGN_CENTER;
    int n = 0;
    for (int i = 0; i < count; i++) {
        char *label = dup_string(ui_text(TXT(T_OPEN_WITH), term));
        heap_str_append(&label, " ");
        heap_str_append(&label, choices[i].label);
        free_list_add(&list, {label});
        set_button_item(&dlg->items[n++], label, 0, press_open_with);
    }
    if (!anonymous) {
        set_button_item(&dlg->items[n], TXT(T_SAVE), 0, press_box_answer);
        dlg->items[n++].button_function.box = answer_save;
    }
    set_button_item(&dlg->items[n], TXT(T_DISPLAY), 0, press_box_answer);
    dlg->items[n++].button_function.box = answer_display;
    set_button_item(&dlg->items[n], TXT(T_CANCEL), BUTTON_ESC, press_box_answer);
    dlg->items[n++].button_function.box = answer_cancel;
    open_dialog(term, dlg, list);
}

}  // namespace

// Returns 1 when the document should simply be displayed: its type begins with "text" in any case
// and has no association. Otherwise it returns 0, and the load has been put aside for a question,
// handed to a program or dropped.
int ask_what_to_do(browser_session *ses, const char *type)
{
    int count;
    association *choices = get_associations(ses->terminal, type, &count);
    if (!count && strlen(type) >= 4 && !strncasecmp(type, "text", 4)) return 1;
    // A session holds one question at a time. A second document that would need one is dropped,
    // and the first keeps waiting for its answer.
    if (ses->question) {
        if (choices) mem_free(choices);
        abort_loading(ses);
        return 0;
    }
    // The request is moved out of ses->loading first, so that abort_loading does not end it as
    // well. Without an upcall it does not call the session while the question is open.
    ses->question = ses->loading;
    ses->loading = nullptr;
    ses->question->upcall = nullptr;
    abort_loading(ses);
    free_string(&ses->program);
    terminal *term = ses->terminal;
    if (count >= 2) {
        ask_with_choices(ses, type, choices, count);
        return 0;
    }
    char *type_copy = dup_string(type);
    release_list *list = new_free_list({type_copy});
    if (count == 1) {
        choose_association(ses, &choices[0]);
        char *label = dup_string(choices[0].label);
        int ask = choices[0].ask;
        // The session and the label have their copies, so the array can go before the box opens.
        mem_free(choices);
        free_list_add(&list, {label});
        // The association wants no confirmation. No box takes over the list, so it is freed here
        // and the program's download starts at once.
        if (!ask) {
            free_free_list(list);
            start_download_for_question(ses, "");
            return 0;
        }
        message_box(term, list, TXT(T_WHAT_TO_DO), TEXT_LIST | ALIGN_CENTER,
                    {TXT(T_CONTENT_TYPE_IS), " ", type_copy, ".\n", TXT(T_DO_YOU_WANT_TO_OPEN_FILE_WITH), " ",
                     label, ", ", TXT(T_SAVE_IT_OR_DISPLAY_IT)},
                    ses,
                    {{TXT(T_OPEN), answer_open, BUTTON_ENTER},
                     {anonymous ? nullptr : TXT(T_SAVE), answer_save, 0},
                     {TXT(T_DISPLAY), answer_display, 0},
                     {TXT(T_CANCEL), answer_cancel, BUTTON_ESC}});
        return 0;
    }
    if (choices) mem_free(choices);
    // An anonymous user gets no label for Save, and Enter moves from Save to Display.
    message_box(term, list, TXT(T_UNKNOWN_TYPE), TEXT_LIST | ALIGN_CENTER,
                {TXT(T_CONTENT_TYPE_IS), " ", type_copy, ".\n",
                 TXT(T_SAVE_OR_DISPLAY_QUESTION)},
                ses,
                {{anonymous ? nullptr : TXT(T_SAVE), answer_save, BUTTON_ENTER},
                 {TXT(T_DISPLAY), answer_display, anonymous ? BUTTON_ENTER : 0},
                 {TXT(T_CANCEL), answer_cancel, BUTTON_ESC}});
    return 0;
}

void query_download_url(browser_session *ses, const char *url, const char *head)
{
    if (!url || anonymous) return;
    // Copied before the old string is freed, since the caller may pass ses->download_url itself.
    char *copy = dup_string(url);
    free_string(&ses->download_url);
    ses->download_url = copy;
    query_file(ses, copy, head, download_link_to_file, link_query_cancelled);
}

void save_document_as(browser_session *ses)
{
    frame_view *root = ses->root;
    if (!root || !root->loc || !root->loc->url) return;
    cache_entry *entry;
    const char *head = nullptr;
    // The head from the cache serves to suggest a file name. A document that is no longer cached
    // is named from its URL alone.
    if (!cache_lookup_url(root->loc->url, &entry)) head = entry->head;
    query_download_url(ses, root->loc->url, head);
}

void save_typed_url(browser_session *ses, const char *text)
{
    // The typed text is completed from the terminal's directory, so a relative file name means
    // what it would in the user's shell. The session keeps its own copy, and this one is freed
    // below.
    char *url = complete_typed_url(text, terminal_directory(ses->terminal));
    if (!url) {
        message_box(ses->terminal, nullptr, TXT(T_ERROR), TEXT_LIST | ALIGN_CENTER,
                    {connection_state_message(CS_BAD_URL)}, nullptr,
                    {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
        return;
    }
    query_download_url(ses, url, nullptr);
    mem_free(url);
}

namespace {

void formatted_name_given(browser_session *ses, const char *name)
{
    // Looked up again, because the question was open in the meantime and the frame may show
    // another document or none.
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->document) return;
    kill_downloads_to_file(name, terminal_directory(ses->terminal), 1);
    int fd = open_download_file(ses, terminal_directory(ses->terminal), name, 0);
    if (fd < 0) return;
    int failed = dump_document(frame->document, fd);
    // A failed close loses what the system had not written yet.
    if (close(fd)) failed = -1;
    if (failed)
        message_box(ses->terminal, nullptr, TXT(T_SAVE_ERROR), TEXT_LIST | ALIGN_CENTER,
                    {TXT(T_ERROR_WRITING_TO_FILE)}, nullptr,
                    {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

}  // namespace

// Writes the document as laid out on the screen, not its source. The conditions are tested before
// the question, and formatted_name_given tests the document once more when the answer comes.
void save_formatted_document(browser_session *ses)
{
    frame_view *frame = current_frame_view(ses);
    if (anonymous || !frame || !frame->document || !frame->loc || !frame->loc->url) return;
    query_file(ses, frame->loc->url, nullptr, formatted_name_given, link_query_cancelled);
}
