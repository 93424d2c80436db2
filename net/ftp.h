// net/ftp.h: "ftp" URLs: login on a control connection (or a kept, logged-in one), a
// file fetched in binary mode over a passive or active data connection, resumed where
// the cache left off, or a directory listing turned into HTML with a link per entry.
#pragma once

struct connection;
struct read_buffer;

// How long an idle, logged-in control connection is kept.
constexpr int FTP_KEEPALIVE_MS = 600000;
// Bytes held for the data connection's reads and for an unfinished listing line.
constexpr int FTP_LINE_BUFFER = 16384;

// The fetch handler of "ftp".
void ftp_fetch(connection *conn);

// The first complete reply at the buffer's front: its code (100..999), 0 when more data
// is needed, -1 when it is malformed. Mode 0 removes and skips 1xx replies, mode 2
// leaves the reply in the buffer, any other mode removes it.
int read_ftp_reply(connection *conn, read_buffer *buffer, int mode);

// Appends the HTML of one listing line (without its line end) to the growing string
// {*html, *html_length}. *name_column is the column remembered from the lines before
// (0 none) and is updated; *parent_linked says whether the ".." link was written.
void ftp_listing_line_html(const char *line, int length, int *name_column, int *parent_linked,
                           char **html, int *html_length);
