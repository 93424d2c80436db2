// browse/option_dialogs.h: the option dialogs of the Setup and View menus. Each edits
// options in memory; OK stores them and makes them take effect, Cancel drops the edit.
// Nothing here writes a configuration file.
#pragma once

struct terminal;

// Menu actions, called as (terminal, item data, session).
void menu_terminal_options(terminal *term, void *data, void *ses);
void menu_network_options(terminal *term, void *data, void *ses);
void menu_cache_options(terminal *term, void *data, void *ses);
void menu_html_options(terminal *term, void *data, void *ses);
void menu_misc_options(terminal *term, void *data, void *ses);
void menu_mail_telnet(terminal *term, void *data, void *ses);
