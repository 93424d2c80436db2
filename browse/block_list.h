// browse/block_list.h: the image block list: URL patterns with '*' and '?' that the
// connection layer refuses to fetch, their configuration lines and the list manager's
// "Image blocking manager" window.
#pragma once

#include "core/list_manager.h"

struct option_row;
struct terminal;

struct block_pattern {
    struct list_item head;
    char *pattern;   // 7-bit ASCII
};

extern struct list_item block_list;
extern list_descriptor block_descriptor;

// 1 when a pattern matches the whole URL (byte-wise, case-sensitive; '?' one byte, '*'
// any run). A proxy prefix is stripped first, so a proxy does not switch the list off.
int is_url_blocked(const char *url);
// Whether the pattern matches the whole of text.
int block_pattern_matches(const char *pattern, const char *text);
// A copy of the text becomes the first pattern of the list: 0.
int add_block_pattern(void *ignored, const char *text);
// The "Block image" question for the image's URL: OK adds the pattern. The link menu's
// action calls it with the URL of the current link's image.
void open_block_image_dialog(terminal *term, const char *image_url, void *session);
// The manager's window.
void menu_block_manager(terminal *term, void *ignored, void *session);

// The "imageblock" configuration lines, one pattern each, written last to first.
const char *read_imageblock_line(const option_row *row, const char *value);
void write_imageblock_lines(const option_row *row, char **string, int *length);

// At exit: every pattern and the search history.
void free_block_patterns();
