// net/file.h: "file" URLs: a regular file read into its cache entry, a directory turned
// into an HTML listing in the style of a long directory listing.
#pragma once

#include <sys/stat.h>

struct connection;

// The fetch handler of "file": does all its work within the call and ends the
// connection with its state.
void file_fetch(connection *conn);

// Writes 'r', 'w', 'x' into out[0..2] for the owner permission bits of mode (shift mode
// left by 3 or 6 for group and others); the other places are left as they are.
void format_permissions(unsigned mode, char out[3]);
// One entry of a directory listing while it is built.
struct listing_entry {
    char *name;
    char *attributes;   // the type character, permissions, links, owner, size and time
};
// The listing order for qsort over listing_entry: ".." first, directories before
// everything else, then names byte-wise.
int compare_listing_entries(const void *a, const void *b);
// Appends the user (or, with group, the group) of the file as at most 8 characters
// padded to 8 and a blank, its number when it has no name; 9 blanks without stat.
void append_owner_name(char **string, int *length, const struct stat *st, int group);
