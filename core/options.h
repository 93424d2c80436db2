// core/options.h: the option tables, the option variables every module reads, and the
// two passes over the command line.
#pragma once

#include "core/list.h"

// One option. A table ends with a row whose in_use is 0.
struct option_row;
// Reads the option from the command line; *argv points behind the option and *argc
// counts what is left. NULL on success, an error text, or "" to end the run.
using option_cmdline_reader = const char *(*)(const option_row *row, char ***argv, int *argc);
// Reads the value part of a configuration line. NULL or "" on success, else an error text.
using option_config_reader = const char *(*)(const option_row *row, const char *value);
// Appends the row's configuration line(s) to a growing string.
using option_config_writer = void (*)(const option_row *row, char **string, int *length);

struct option_row {
    int in_use;
    option_cmdline_reader read_cmdline;
    option_config_reader read_config;
    option_config_writer write_config;
    int min;
    int max;
    void *variable;
    const char *config_name;
    const char *cmdline_name;   // without the leading '-'
};

// The main table (norfa.cfg), the HTML table (html.cfg), and both in search order.
extern const option_row main_options[];
extern const option_row html_options[];
extern const option_row *const all_option_tables[];

// The URL argument, "" when there is none, or NULL when the run is to end: an error was
// printed on standard error, or an option such as -help did its work.
const char *parse_command_line(int argc, char **argv, const option_row *const *tables);
// The same over both tables, for the arguments after the program name.
const char *parse_main_command_line(int argc, char **argv);

// Configuration-line helpers shared with the configuration files.
// Appends a newline, the row's configuration name and one blank.
void write_option_name(const option_row *row, char **string, int *length);

// Settings of one graphics driver, kept across runs by the video_driver line.
struct driver_options {
    list_link link;
    int keyboard_codepage;
    char *mode;        // NULL when none was saved
    char *parameter;
    int never_set;     // 1 while the record holds only defaults
    char name[1];      // stored in the same block
};
// The record of the driver of that name (ignoring case), made with the defaults when
// there is none. Owned by the option module.
driver_options *driver_options_for(const char *name);
extern list_link driver_options_list;

// At exit: the driver records and the configuration directory's name.
void free_option_state();

// Option variables. Strings are buffers of OPTION_STRING_SIZE bytes.
constexpr int OPTION_STRING_SIZE = 1024;

// Command line only.
extern int no_connect;
extern int anonymous;
extern int graphics_requested;                 // -g, cleared by -no-g
extern char graphics_driver_name[OPTION_STRING_SIZE];   // -driver
extern char target_frame[OPTION_STRING_SIZE];           // -target
extern char graphics_mode_name[OPTION_STRING_SIZE];     // -mode
extern char x_display[OPTION_STRING_SIZE];              // -display
extern int base_session;
extern int force_html;
extern int dump_mode;   // 0 none, 1 -dump, 2 -source
extern int dump_width;
extern int dump_codepage;

// Network.
extern int async_dns;
extern int download_utime;
extern int max_connections;
extern int max_connections_to_host;
extern int retries;
extern int receive_timeout;
extern int unrestartable_receive_timeout;
extern int format_cache_size;
extern int memory_cache_size;   // defined by the document cache
extern int image_cache_size;
extern char http_proxy[OPTION_STRING_SIZE];
extern char ftp_proxy[OPTION_STRING_SIZE];
extern char socks_proxy[OPTION_STRING_SIZE];
extern char append_text_to_dns_lookups[OPTION_STRING_SIZE];
extern int only_proxies;
extern char download_dir[OPTION_STRING_SIZE];

struct http_bug_options {
    int http10;
    int allow_blacklist;
    int bug_302_redirect;
    int bug_post_no_keepalive;
    int no_accept_charset;
    int no_compression;
    int retry_internal_errors;
    int aggressive_cache;
};
extern http_bug_options http_bugs;
extern int http_referer;   // 0 none, 1 the URL, 2 fake, 3 real, 4 real to the same server
extern char fake_referer[OPTION_STRING_SIZE];
extern char fake_useragent[OPTION_STRING_SIZE];
struct http_header_options {
    char extra_header[OPTION_STRING_SIZE];
};
extern http_header_options http;
struct ftp_settings {
    char anonymous_password[OPTION_STRING_SIZE];
    int use_passive;
    int fast;
    int set_iptos;
};
extern ftp_settings ftp;

// Graphics and dialogs.
extern int menu_font_size;
extern int background_color;
extern int foreground_color;
extern int scroll_bar_area_color;
extern int scroll_bar_bar_color;
extern int scroll_bar_frame_color;
// The colours above get their defaults from set_default_dialog_colours (core/dialog.h).
extern double display_red_gamma;
extern double display_green_gamma;
extern double display_blue_gamma;
extern double user_gamma;
extern double bfu_aspect;
extern int aspect_on;
extern int dither_letters;
extern int dither_images;
extern int display_optimize;   // 0 CRT, 1 LCD RGB, 2 LCD BGR
extern int gamma_correction;   // 0 8-bit, 1 16-bit, 2 by the speed of the FPU

// Stored and saved; nothing acts on them.
extern int enable_javascript;
extern int verbose_javascript_errors;
extern int verbose_javascript_warnings;
extern int enable_all_conversions;
extern int enable_global_resolution;
extern int javascript_manual_confirmation;
extern int js_recursion_depth;
extern int js_memory_limit;

// Bookmarks.
extern int bookmarks_codepage;
extern char bookmarks_file[OPTION_STRING_SIZE];

// The document settings that every new session copies (the HTML table).
extern int html_hard_assume;
extern int html_assume_codepage;
extern int html_tables;
extern int html_frames;
extern int html_images;
extern int html_image_names;
extern int html_display_images;
extern int html_image_scale;
extern int html_bare_image_autoscale;
extern int html_numbered_links;
extern int html_table_order;
extern int html_auto_refresh;
extern int html_target_in_new_window;
extern int html_margin;
extern int html_font_size;
