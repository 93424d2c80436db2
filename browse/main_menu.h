// browse/main_menu.h: the main menu bar of session windows, its pull-down menus (static
// tables and menus built when opened), the document commands behind them, the Help
// boxes, closing a window and the global input histories.
#pragma once

#include "core/input_history.h"

struct browser_session;
struct terminal;

// Opens the bar of the session's terminal with entry index open, -1 for none.
void activate_bar_menu(browser_session *ses, int index);
// Opens the bar with the entry whose hotkey is key (any case); nothing for no entry.
void activate_bar_menu_by_key(browser_session *ses, int key);

// Menu actions, called as (terminal, item data, session).
void menu_file(terminal *term, void *data, void *ses);
void menu_view(terminal *term, void *data, void *ses);
void menu_setup(terminal *term, void *data, void *ses);
void menu_help(terminal *term, void *data, void *ses);
void menu_downloads(terminal *term, void *data, void *ses);
void menu_history(terminal *term, void *data, void *ses);
void menu_goto_url(terminal *term, void *data, void *ses);
void menu_go_back(terminal *term, void *data, void *ses);
void menu_reload(terminal *term, void *data, void *ses);
void menu_kill_all_connections(terminal *term, void *data, void *ses);
void menu_kill_background_connections(terminal *term, void *data, void *ses);
void menu_flush_caches(terminal *term, void *data, void *ses);
void menu_resource_info(terminal *term, void *data, void *ses);
void menu_save_url_as(terminal *term, void *data, void *ses);
void menu_toggle_html(terminal *term, void *data, void *ses);
void menu_save_html_options(terminal *term, void *data, void *ses);
void menu_language(terminal *term, void *data, void *ses);
void menu_charset(terminal *term, void *data, void *ses);
void menu_about(terminal *term, void *data, void *ses);
void menu_keys(terminal *term, void *data, void *ses);
void menu_copying(terminal *term, void *data, void *ses);
void menu_manual(terminal *term, void *data, void *ses);
void menu_homepage(terminal *term, void *data, void *ses);
// Graphics mode: the maker's page for calibrating the display's gamma.
void menu_calibration(terminal *term, void *data, void *ses);
void menu_shell(terminal *term, void *data, void *ses);
void menu_save_options(terminal *term, void *data, void *ses);
void menu_exit(terminal *term, void *data, void *ses);

// The "Go to URL" box holding initial (NULL for none); OK opens the text without referer.
void url_input_dialog(browser_session *ses, const char *initial);
// The Keys box on the session's terminal (key F1).
void session_keys_box(browser_session *ses);

// Closes the session's window, first asking when downloads would end with it.
// Without a session the terminal goes at once.
void exit_session(terminal *term, int no_question, browser_session *ses);
// The "Exit Norfa" question: Yes closes the window.
void really_exit_dialog(browser_session *ses);
// Destroys the session's terminal from a bottom half.
void close_window(browser_session *ses);

// The histories of the file-name question and of the search boxes (the URL history is
// core/config.h's url_history).
extern input_history file_name_history;
extern input_history search_history;
// At exit: empties the URL, file-name and search histories.
void destroy_global_histories();
