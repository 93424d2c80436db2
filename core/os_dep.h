// core/os_dep.h: operating-system glue: child tasks, external programs, the terminal
// size, the system name, the clipboard, shell-safe text and the platform hooks.
#pragma once

#include "core/select.h"

struct terminal;
struct termios;

// Environment bits of a terminal, sent by its tty side at start.
enum terminal_environment {
    ENV_XWIN = 1,          // DISPLAY is set and not empty
    ENV_SCREEN = 2,        // running inside screen (STY is set)
    ENV_TWIN = 16,         // TWDISPLAY is set
    ENV_GRAPHICS = 0x8000, // a graphics terminal of a windowed driver
};
// The bits of this process's environment; DISPLAY and TWDISPLAY are examined once.
int environment_bits();

// Child tasks. The function runs in a forked child that has closed every inherited
// descriptor but the standard ones and the pipe's write end, which it gets as argument.
// Returns the pipe's read end (non-blocking, close-on-exec), or -1 when no pipe or child
// could be made; end of file on it means the task is over.
using child_task_fn = void (*)(void *data, int write_fd);
int start_child_task(child_task_fn function, void *data);
// In a freshly forked child: closes every descriptor above 2 except keep_fd (-1 keeps
// none), so no socket, file, pipe or tty of the master stays open in the child. Move
// what the child keeps onto 0-2 first.
void close_inherited_fds(int keep_fd);
// In a child about to run another program: every signal back at its disposition when
// the program started (caught ones at their default) and an empty signal mask.
void restore_start_signals();
// pipe(2) with both ends close-on-exec; the result of pipe.
int make_pipe(int fds[2]);

// Runs command with the shell, as a child task does it: every signal back at its
// disposition when the program started (caught ones at their default), an empty signal
// mask, then system(). A graphics driver with a way of its own runs it that way.
void exec_program(const char *command);
// The child-task body of a program run for a terminal. data is the record {mode byte,
// program, NUL, file to delete afterwards or "", NUL}; mode 2 runs it in a process group
// of its own.
void run_program_child(void *data, int write_fd);
// The record that run_program_child reads; new, freed by the caller with mem_free.
char *make_program_record(int mode, const char *program, const char *file, int *length);

// Programs on a terminal. mode 0 runs program in the background, 1 in the foreground
// (the terminal is blocked until it ends), 2 in the background in a process group of
// its own; file, when not "", is deleted after the program. A relay's terminal gets the
// request as a record and runs it there. On a blocked terminal only mode 0 runs (the
// file of a dropped request is deleted). An empty program does nothing; a NULL one makes
// file a control record {code, text} (see send_terminal_control).
void run_on_terminal(struct terminal *term, const char *program, const char *file, int mode);
// The end of a foreground program: takes the tty (or the graphics display) back and
// redraws the terminal.
void program_finished(void *term);
// Code 1 sets the window title to text; code 2 asks for the size "columns,rows".
void send_terminal_control(struct terminal *term, int code, const char *text);
// Applies a control record {code, text} to this process's own tty, as send_terminal_control
// describes; a size request is answered with the tty's real size as EVENT_RESIZE.
void apply_terminal_control(const char *control);
// Takes ownership of title: cut after 10000 bytes, bytes 1 removed; sent as code 1
// unless it equals the title last set.
void set_terminal_title(struct terminal *term, char *title);

// New windows through terminal emulators. Each runs "command program parameters" in a
// process group of its own; parameters must be shell-safe. The command is NORFA_XTERM
// (default "xterm -e"), NORFA_TWTERM (default "twterm -e"), or "screen".
using new_window_fn = void (*)(struct terminal *term, const char *program,
                               const char *parameters);
void new_window_in_xterm(struct terminal *term, const char *program, const char *parameters);
void new_window_in_twterm(struct terminal *term, const char *program, const char *parameters);
void new_window_in_screen(struct terminal *term, const char *program, const char *parameters);
// Another graphics terminal of this process. parameters: "-target NAME URL" (either
// word in any case) or "-base-session N", the target optional before either.
void new_graphics_window(struct terminal *term, const char *program, const char *parameters);
struct new_window_method {
    const char *text;     // the menu entry, a text id
    const char *hotkey;
    new_window_fn open;
};
// The methods a terminal with these environment bits offers, ended by an all-zero row;
// new, freed with mem_free; NULL when none applies, and always in anonymous mode.
new_window_method *list_new_window_methods(int environment);

// The size of standard output's tty (the descriptor is not consulted: the tty side
// always writes there). Without one, COLUMNS and LINES, else 80x24. 0, or -1 when a
// pointer is NULL.
int get_terminal_size(int fd, int *columns, int *rows);
// SIGWINCH calls function(data) from the event loop; ignore_resize_signal ignores it.
void handle_resize_signal(handler_fn function, void *data);
void ignore_resize_signal();
// Raw modes: cfmakeraw, then reads return after one byte.
void make_raw(struct termios *modes);
// Whether a terminal with these environment bits can be resized: never here.
int can_resize_terminal(int environment);
// The "OS shell" menu entry is offered.
int can_open_shell();

// Shell-safe: a-z, A-Z, 0-9 and + @ - . = , _. URL-safe: those, '/', ':' and every byte
// of 128 or more.
int is_shell_safe_char(unsigned char c);
int is_url_safe_char(unsigned char c);
// Replaces every character that is not shell-safe by '_', in place.
void make_shell_safe(char *text);
// 0 when every character of text is URL-safe, else -1.
int check_url_chars(const char *text);
// A new string that the shell reads back as text: the text itself when every character
// is URL-safe, else the text in single quotes with each ' written as '\''.
char *quote_if_unsafe(const char *text);

// The text the User-Agent reports: sysname, release and machine, "Unix" when unknown.
extern char system_name[1024];
void find_system_name();

// The program's own clipboard (there is no system clipboard here). set keeps a copy;
// get returns a new copy or NULL; free_clipboard drops it at exit.
void set_clipboard_text(struct terminal *term, const char *text);
char *get_clipboard_text();
int clipboard_supported();
void free_clipboard();

// Platform hooks: the places where another platform would act. Here they do nothing
// and return their argument or the value shown.
inline int prepare_new_fd(int fd) { return fd; }
inline int first_terminal_input_fd() { return 0; }
inline int first_terminal_output_fd() { return 1; }
inline int first_terminal_control_fd() { return 0; }
// Called with "Norfa" when the tty side starts and with the saved title, NULL, at its end.
inline const char *set_window_title(const char *title) { return title; }
inline char *get_window_title() { return nullptr; }
inline int resize_window(int, int) { return -1; }
inline void before_tty_escape() {}
inline void after_tty_escape() {}
inline void on_tty_blocked() {}
inline void on_tty_unblocked() {}
inline int platform_environment_bits() { return 0; }
inline void platform_exit_hook() {}
