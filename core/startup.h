// core/startup.h: the program's spine: start-up and its roles (master, relay, dump run),
// job-control signals, the stop sequence, shutdown and the exit status.
#pragma once

#include "core/terminal.h"
#include "html/format_options.h"

struct object_request;

// The arguments of main; program_name is argv[0].
extern int program_argc;
extern char **program_argv;
extern const char *program_name;

// Set when this process read the configuration files, that is when it is the master;
// only then does the shutdown save the history and the bookmarks.
extern int configuration_loaded;
// The master's text mode: the tty input side writes events into [1], the first terminal
// reads them from [0]. -1 when closed.
extern int internal_pipe[2];
// The timer that takes the tty back after a stop, -1 when none runs.
extern int stop_timer;
// The request of a -dump or -source run, or NULL.
extern object_request *dump_request;

// The whole life of a process: keeps the arguments, runs the event loop with
// program_init, then the shutdown; returns the exit status. main calls only this.
int run_program(int argc, char **argv);
// The event loop's start function: picks the role and starts it. A failure sets
// exit_status (0 normal, 1 -dump/-source failed, 3 bad command line, 4 no resources) and
// leaves the event loop, so the ordinary shutdown frees what exists.
void program_init();
// Frees everything in its order after the event loop has returned.
void shutdown_program();

// The master's own tty becomes its first terminal: the tty side reads descriptor 0 and
// writes its events into internal_pipe, which the terminal reads; the screen goes to
// descriptor 1. The job-control signals then serve that terminal. 0, or -1 when the tty
// side could not start (the pipe is then closed).
int open_first_text_terminal(window_handler_fn root_handler, const void *start_data,
                             int start_length);

// A graphics terminal for a session with that start data (a session_init_info); NULL
// when the driver has no device for it (with no other terminal the program then ends).
terminal *open_first_graphics_terminal(const void *start_data, int start_length);

// The root window handler of the graphics terminals that open_first_graphics_terminal
// makes: session_window_handler; a variable so that tests can look at the start data.
extern window_handler_fn graphics_root_window_handler;

// The upcall of dump_request: -source writes the document to standard output as it
// arrives; at the end a failed load prints its state and sets exit status 1.
void dump_end_callback(object_request *request, void *data);
// The options -dump formats with: the dump width and codepage, the document options,
// the text-mode colours, no frame name, frames not loaded (a frameset lists its frames);
// plain: the reply is plain text.
format_options dump_format_options(int plain);

// The cache registrations and styles every start-up path makes, failing ones too, so
// the shutdown always finds the same state.
void init_document_layer();

// SIGHUP ends term (the text-mode master), or the whole run without one; in text mode
// SIGINT becomes a Ctrl-C key, SIGTSTP and SIGTTIN stop the process briefly, SIGCONT
// takes the tty back; SIGTTOU does nothing, so background tty calls fail instead.
void install_job_control_signals(struct terminal *term);
// Ignores SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT (and SIGINT in text mode) and
// cancels stop_timer.
void ignore_job_control_signals();

// Stops the process with SIGSTOP; a helper child continues it within about a second
// unless the shell does so first. The helper ends as soon as this process continues
// or is gone.
void stop_until_continued();
