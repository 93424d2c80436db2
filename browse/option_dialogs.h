// browse/option_dialogs.h: the option dialogs of the Setup and View menus. Each edits
// options in memory; OK stores them and makes them take effect, Cancel drops the edit.
// Nothing here writes a configuration file.
#pragma once

struct terminal;

// Menu actions, called as (terminal, item data, session).
void menu_terminal_options(terminal *term, void *data, void *ses);
// Graphics mode: the gammas, aspect, display optimization and dithering.
void menu_video_options(terminal *term, void *data, void *ses);
void menu_network_options(terminal *term, void *data, void *ses);
void menu_cache_options(terminal *term, void *data, void *ses);
void menu_html_options(terminal *term, void *data, void *ses);
void menu_misc_options(terminal *term, void *data, void *ses);
void menu_mail_telnet(terminal *term, void *data, void *ses);

// A floating-point option as the Video options show it: "%f" without the zeros that
// end it ("2.2", "1."), cut to size bytes with the NUL.
void format_float_option(char *buffer, int size, double value);
