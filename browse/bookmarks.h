// browse/bookmarks.h: the bookmark tree (folders and title/URL entries in UTF-8), its
// file in the common exported-bookmarks HTML layout, and the "Bookmark manager".
#pragma once

#include "core/list_manager.h"

struct terminal;

struct bookmark {
    struct list_item head;
    char *title;   // UTF-8
    char *url;     // UTF-8; empty for a folder
};

// The tree's head (depth -1) and its descriptor.
extern struct bookmark bookmark_head;
extern list_descriptor bookmark_descriptor;
// 1 when the file may be written: it loaded, or it did not exist.
extern int bookmarks_may_save;

// Start-up: the file name (bookmarks.html of the configuration directory when none is
// set), the text codepage, then load_bookmarks.
void init_bookmarks();
// Reads bookmarks_file into the tree; without a readable file the built-in tree.
void load_bookmarks();
// Writes the tree when it changed and may be saved: 0, or -1 after a failed save,
// which keeps the change and is reported in a box on term, on stderr when term is NULL.
int save_bookmarks(terminal *term);
// Frees the tree, loads the file again and puts the manager's cursor on the head.
void reload_bookmarks();
// At exit: save_bookmarks (errors on stderr), then free_bookmarks.
void finish_bookmarks();
void free_bookmarks();
// The options dialog's new file name and character set: when either changed, the tree
// is saved to the old file (with a changed set under the same name, in the new set, so
// the file reads back as it was written), then read from the new one.
void change_bookmark_settings(terminal *term, const char *file, int codepage);

// The new item Add edits: the page's URL cut at the form-data marker and 1023 bytes,
// its title at 1023 bytes, both converted from the codepage (-1: unchanged) to UTF-8
// with control characters as blanks. An argument of new_item.
void *make_default_bookmark(const char *url, const char *title, int codepage);

// File "Bookmarks" and the document's 's' key: the manager's window.
void menu_bookmark_manager(terminal *term, void *ignored, void *session);
// File "Save bookmarks".
void menu_save_bookmarks(terminal *term, void *ignored, void *session);
