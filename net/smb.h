// net/smb.h: "smb" URLs through an outside SMB client program ("smbclient", else "smbc")
// run in a child process: files are stored as the client writes them, share, server and
// directory listings are turned into HTML pages with a link per entry.
#pragma once

#include <cstdint>

struct connection;

// The fetch handler of "smb". The client runs as the connection's child_pid; its
// standard output and error are read through the connection's socket and data_socket.
void smb_fetch(connection *conn);

// The client a request starts with: 0 "smbclient", 1 "smbc". A request that finds its
// client missing moves this on to the next one, and back to 0 after the last.
extern int preferred_smb_client;

// Reads the complete progress lines of smbc in text[0..length) (a line start, a
// blank-padded percentage, '%', a blank, a bar in brackets, then "size / size"). For
// each one, the second size, or position when that is larger, goes to *expected_length.
// Returns how many bytes of text the lines took, to be dropped; a line cut off at the
// end of text is left for the next call.
int smb_read_progress_lines(const char *text, int length, std::uint64_t position,
                            std::int64_t *expected_length);
