// core/select.h: the event loop: descriptor handlers, timers, bottom halves, signals.
#pragma once

using handler_fn = void (*)(void *data);

// Set by whoever ends the program; the loop returns at the start of its next pass.
extern int leave_event_loop;
// The process's exit status, 0 unless something sets it.
extern int exit_status;

// Runs the program: sets up the signal pipe, calls start and then serves
// descriptors, timers and signals until leave_event_loop is set or nothing is left.
void run_event_loop(void (*start)());

// Sets the read, write and error handlers of fd and their data word. A null handler
// stops that kind of call, in the current pass too. fd >= FD_SETSIZE is internal error.
void set_handlers(int fd, handler_fn read, handler_fn write, handler_fn error, void *data);
enum handler_word { H_READ = 0, H_WRITE = 1, H_ERROR = 2, H_DATA = 3 };
// One word of fd's entry: a handler (as a pointer) or the data.
void *get_handler(int fd, int which);

// Timers count milliseconds from the last timer pass. Ids are never -1: owners keep -1
// when no timer runs. A timer's function runs before the timer is removed, so it never
// cancels its own timer.
using timer_fn = void (*)(void *data);
int start_timer(int milliseconds, timer_fn function, void *data);
void cancel_timer(int id);

// Deferred calls, run oldest first after every callback; a pair queued twice runs once.
int queue_bottom_half(handler_fn function, void *data);
void cancel_bottom_half(handler_fn function, void *data);
void run_bottom_halves();

// A monotonic millisecond clock in a 32-bit int that wraps; subtract to measure.
int now_ms();

// Positive when a zero-timeout select() reports fd ready.
int can_read_now(int fd);
int can_write_now(int fd);

// Signals become ordinary callbacks run by the loop. A critical handler runs inside the
// signal handler itself (only the child reaper is). A null handler ignores the signal.
void install_signal_handler(int signal_number, handler_fn handler, void *data, int critical);
// The signal's default action again, and no handler of the loop.
void restore_default_signal(int signal_number);
// With flag non-zero, system calls fail with EINTR when the signal arrives.
void set_signal_interruptible(int signal_number, int flag);
// Reaps every child on SIGCHLD, so none stays a zombie.
void install_child_reaper();
// SIGPIPE and SIGXFSZ become error returns instead of ending the process.
void ignore_pipe_signals();
// Runs the handlers of the signals that arrived; 1 when there was any.
int check_signals();

// INFO_QUERY_ITEMS: descriptors with a handler; INFO_QUERY_TIMERS: running timers.
int event_loop_info(int query);
