// browse/download.h: downloads: documents written into local files while they arrive,
// independently of the windows, the file-name question, temporary files for programs
// that open documents, ".part-" continuation files, the progress window, and the
// size and time formats shown in it.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/list.h"
#include "core/terminal.h"
#include "net/sched.h"

struct browser_session;
struct terminal;
struct window;

// One running download, in the global list of downloads, newest first. Owns its
// strings and its file descriptor.
struct download {
    list_link link;
    char *url;                  // changes on redirects; may carry POST data after 0x01
    connection_status status;   // its end is download_end with the download as data
    unsigned char decode;       // the data is decoded before it is written
    char *directory;            // where relative file names are taken from
    char *first_name;           // the name the user gave, or the temporary name
    char *file_name;            // the file written now: first_name or a ".part-" name
    std::uint64_t written;      // bytes written over all part files
    std::uint64_t file_start;   // written when the current part file was opened
    int fd;                     // -1 when closed
    int redirects;
    char *program;              // the command run on the finished file, or NULL
    int delete_files;           // the part files are deleted when the download goes
    int program_blocks;         // the program runs in the foreground of the terminal
    std::time_t remote_time;    // the server's Last-Modified, 0 when unknown
    int session;                // the id of the session that started it
    ::window *window;           // the download window, or NULL
    rect bar_area;              // graphics: where the window's progress bar was drawn
};

extern list_link downloads;

// Makes a temporary name without extension ("<dir>/norfa" and a few random characters);
// a new string, or NULL when no name can be made. Tests replace it.
using temporary_name_fn = char *(*)();
extern temporary_name_fn make_temporary_name;

using query_ok_fn = void (*)(browser_session *ses, const char *name);
using query_cancel_fn = void (*)(browser_session *ses);
// The file-name question for url (head may be NULL): ok gets the chosen name after the
// "File already exists" box, cancel runs on Cancel. url and head are copied.
void query_file(browser_session *ses, const char *url, const char *head, query_ok_fn ok,
                query_cancel_fn cancel);
// Downloads the session's question request into name, into a temporary file for the
// session's program (name empty), or hands the URL to the program. The request is
// consumed in every case.
void start_download_for_question(browser_session *ses, const char *name);
// Downloads the session's download_url into name; nothing without one.
void download_link_to_file(browser_session *ses, const char *name);
// Opens name ("~/" expanded, relative to directory) for writing: -1 after an error box
// when ses is given, -2 when exclusive is set and the file exists.
int open_download_file(browser_session *ses, const char *directory, const char *name, int exclusive);
// Writes at most length bytes: 0 after writing at least one, -1 after the error box.
int download_write(download *d, const unsigned char *data, std::uint64_t length);
// The status callback of every download.
void download_end(connection_status *status, void *download);

void destroy_download(download *d);
// At exit: every download goes; temporary files are deleted, saved ones stay.
void abort_all_downloads();
// 1 when a download writes name (relative to directory); with kill it is destroyed.
int kill_downloads_to_file(const char *name, const char *directory, int kill);
// 1 when a download without a program runs: what the exit question warns about.
int any_foreground_download();
// The download's session while it exists, else the first session, else NULL.
browser_session *find_download_session(download *d);
// Opens the window of d on term (removing any it has); ses is the one that asks.
void open_download_window(terminal *term, download *d, browser_session *ses);
// Destroys every download of the session that feeds a program (when it goes).
void destroy_session_downloads(browser_session *ses);

// A new string: name with a leading "~/" turned into HOME when it is set, else a copy.
char *expand_home(const char *name);
// Increments the number after the last ".part-" in place, or appends ".part-2".
void next_part_name(char **name);
// Appends seconds as "m:ss", "h:mm:ss" or "Nd h:mm:ss"; a negative value as "0:00".
void format_elapsed_time(char **text, int *length, long seconds);

// The answers of the "What to do?" question of a loaded document of unknown type.
// Asks about the session's loading request of content type type; the request moves
// to the session's question. Returns 0 when the question is open (or the document
// was dropped because another one is), 1 when the caller should show it as text.
int ask_what_to_do(browser_session *ses, const char *type);

// Entry points of the link actions and the File menu; all do nothing in anonymous mode.
// The file-name question for the session's download_url, downloading it on OK.
void query_download_link(browser_session *ses);
// The same for url (copied into download_url; head, which may be NULL, proposes the
// name): "Download link", "Download image", "Submit form and download".
void query_download_url(browser_session *ses, const char *url, const char *head);
// "Save as": the root document's URL, with the head of its cached copy.
void save_document_as(browser_session *ses);
// "Save URL as": the typed text completed to a URL, else the "Error" box.
void save_typed_url(browser_session *ses, const char *text);
// "Save formatted document": the current frame's document written as text into the
// file asked for; "Save error" when writing fails.
void save_formatted_document(browser_session *ses);
