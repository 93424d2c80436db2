// core/select.cpp: the select() loop with descriptor handlers, timers, bottom halves
// and signals delivered through a self-pipe.
#include "core/select.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/terminal.h"

// Serves descriptors, timers, deferred calls and signals from one thread around a single select()
// call. Callers register function and data pairs in static tables and lists, and each loop pass
// runs pending signals and due timers, sleeps until the next timer or descriptor event, then
// dispatches the ready descriptors. Bottom halves are drained after these callbacks, so work they
// defer runs before the next one. A signal normally just sets a flag and writes a byte to a pipe
// that select() watches; its callback runs later from the loop. run_event_loop resets the tables
// before calling start, so handlers belong in start or later.
int leave_event_loop;
int exit_status;

namespace {

struct fd_handler {
    handler_fn read;
    handler_fn write;
    handler_fn error;
    void *data;
};

struct timer {
    list_link link;
    // Counted from last_timer_pass rather than from the moment the timer was started; zero or less
    // means due.
    int ms_left;
    timer_fn function;
    void *data;
    int id;
};

struct bottom_half {
    list_link link;
    handler_fn function;
    void *data;
};

struct signal_slot {
    handler_fn handler;
    void *data;
    int critical;
};

constexpr int MAX_TIMER_ID = 0x7FFFFFFE;
// Signal numbers 0 to 31 are accepted; a higher one is an internal error when installed.
constexpr int SIGNAL_SLOTS = 32;

fd_handler handlers[FD_SETSIZE];
fd_set wanted_read, wanted_write, wanted_error;
fd_set ready_read, ready_write, ready_error;
// One more than the highest descriptor that has a handler, 0 when there is none; both select() and
// the dispatch scan stop here.
int fd_bound;

// Kept sorted by ms_left, smallest first, so the head alone decides how long select() may sleep.
list_link timers = LIST_HEAD_INIT(timers);
int next_timer_id;
// Until the id counter first wraps, every id it gives is unused.
bool timer_ids_wrapped;
int last_timer_pass;

// New entries go in at the front and are taken from the back, which gives oldest-first order.
list_link bottom_halves = LIST_HEAD_INIT(bottom_halves);

signal_slot signal_slots[SIGNAL_SLOTS];
// Written inside the signal handler and read by the loop, hence the volatile sig_atomic_t type.
volatile sig_atomic_t signal_pending[SIGNAL_SLOTS];
int signal_pipe[2] = {-1, -1};

bool has_handler(int fd)
{
    return handlers[fd].read || handlers[fd].write || handlers[fd].error;
}

// Clearing the ready bit as well makes a handler removed during dispatch miss its call even if
// select() had already reported the descriptor.
void update_set(fd_set *wanted, fd_set *ready, int fd, handler_fn handler)
{
    if (handler) {
        FD_SET(fd, wanted);
    } else {
        FD_CLR(fd, wanted);
        FD_CLR(fd, ready);
    }
}

// Hands out 0 to MAX_TIMER_ID and then starts again at 0, so an id is never negative. After the
// first wrap a long-lived timer may still hold an id, and start_timer then searches for a free
// one.
int take_timer_id()
{
    int id = next_timer_id;
    if (id == MAX_TIMER_ID) timer_ids_wrapped = true;
    next_timer_id = id == MAX_TIMER_ID ? 0 : id + 1;
    return id;
}

bool timer_id_in_use(int id)
{
    for (timer *t : list_elements<timer>(timers))
        if (t->id == id) return true;
    return false;
}

void check_timers()
{
    // Unsigned subtraction survives the wrap of the clock: from 2147483647 to -2147483647 it gives
    // 2.
    int elapsed = int(unsigned(now_ms()) - unsigned(last_timer_pass));
    if (elapsed < 0) elapsed = 0;
    for (timer *t : list_elements<timer>(timers)) t->ms_left -= elapsed;

    list_link *current = timers.next;
    while (current != &timers && list_item<timer>(current)->ms_left <= 0) {
        timer *t = list_item<timer>(current);
        t->function(t->data);
        run_bottom_halves();
        // Read after the callback and its bottom halves, since they may have inserted or cancelled
        // neighbouring timers. The timer itself is still linked, so its neighbours are current.
        list_link *before = current->prev;
        list_unlink(current);
        mem_free(t);
        current = before->next;
    }
    // Advances by the time already subtracted instead of reading the clock again, so time spent in
    // the callbacks is charged to the next pass.
    last_timer_pass = int(unsigned(last_timer_pass) + unsigned(elapsed));
}

void on_signal(int signal_number)
{
    // The handler can interrupt code between a failed call and its errno test, so errno is put
    // back at the end.
    int saved_errno = errno;
    if (signal_number >= 0 && signal_number < SIGNAL_SLOTS && signal_slots[signal_number].handler) {
        signal_slot &slot = signal_slots[signal_number];
        if (slot.critical)
            slot.handler(slot.data);
        else
            signal_pending[signal_number] = 1;
    }
    // The byte makes select() return at once even if the signal lands after the last check_signals
    // but before the sleep. A full pipe can skip the write, because the bytes already in it wake
    // the loop.
    if (signal_pipe[1] >= 0 && can_write_now(signal_pipe[1]) > 0) {
        ssize_t written = write(signal_pipe[1], "x", 1);
        (void)written;
    }
    errno = saved_errno;
}

void set_sigaction(int signal_number, bool restart)
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(signal_number, &sa, nullptr);
}

// Discards all wake-up bytes together. No signal is lost, since the pending flags and not the
// bytes record which ones arrived.
void drain_signal_pipe(void *)
{
    char byte;
    while (can_read_now(signal_pipe[0]) > 0)
        if (read(signal_pipe[0], &byte, 1) <= 0) break;
}

void reap_children(void *)
{
    // Several children may end behind one SIGCHLD, so it loops until no finished child is left;
    // WNOHANG keeps it from waiting for running ones.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

int select_now(int fd, bool for_write)
{
    // FD_SET on a descriptor outside this range would write beyond the set.
    if (fd < 0 || fd >= FD_SETSIZE) return 0;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval zero = {0, 0};
    return select(fd + 1, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, &zero);
}

void reset_loop_state()
{
    for (int i = 0; i < SIGNAL_SLOTS; i++) {
        signal_slots[i] = {};
        signal_pending[i] = 0;
    }
    for (fd_handler &h : handlers) h = {};
    FD_ZERO(&wanted_read);
    FD_ZERO(&wanted_write);
    FD_ZERO(&wanted_error);
    fd_bound = 0;
}

// One pass of the loop; false when the loop ends.
bool run_pass()
{
    if (leave_event_loop) return false;
    check_signals();
    // Callbacks can start timers that are already due or sort before the current one; repeated
    // passes catch such timers before the loop sleeps.
    for (int i = 0; i < 4; i++) check_timers();
    send_all_screens();

    timeval timeout;
    timeval *wait = nullptr;
    if (!list_empty(timers)) {
        // With 1500 ms left this waits 1501 ms, split into 1 s and 501000 us. With no timers, wait
        // stays null and select() sleeps until a descriptor is ready or a signal arrives.
        int ms = list_item<timer>(timers.next)->ms_left + 1;
        if (ms < 0) ms = 0;
        timeout.tv_sec = ms / 1000;
        timeout.tv_usec = (ms % 1000) * 1000;
        wait = &timeout;
    }
    // select() overwrites the sets it is given, so it gets copies.
    ready_read = wanted_read;
    ready_write = wanted_write;
    ready_error = wanted_error;

    if (leave_event_loop || (fd_bound == 0 && list_empty(timers))) return false;
    // A signal callback may have changed timers or handlers, which makes the timeout and sets
    // computed above stale; the pass starts over.
    if (check_signals()) return true;

    int remaining = select(fd_bound, &ready_read, &ready_write, &ready_error, wait);
    if (remaining < 0) {
        if (errno != EINTR) error("ERROR: select failed: %d", errno);
        return true;
    }
    check_signals();
    check_timers();
    if (remaining == 0 || fd_bound <= 0) return true;

    // remaining counts ready bits but drops once per descriptor. One descriptor ready to read and
    // write gives 2 and lowers it to 1, so the scan may run on to fd_bound but does not stop
    // early.
    for (int fd = 0; remaining > 0 && fd < fd_bound; fd++) {
        bool any = false;
        if (FD_ISSET(fd, &ready_read)) {
            any = true;
            if (handlers[fd].read) handlers[fd].read(handlers[fd].data);
            run_bottom_halves();
        }
        if (FD_ISSET(fd, &ready_write)) {
            any = true;
            if (handlers[fd].write) handlers[fd].write(handlers[fd].data);
            run_bottom_halves();
        }
        if (FD_ISSET(fd, &ready_error)) {
            any = true;
            if (handlers[fd].error) handlers[fd].error(handlers[fd].data);
            run_bottom_halves();
        }
        if (any) remaining--;
    }
    return true;
}

}  // namespace

void run_event_loop(void (*start)())
{
    struct stat st;
    const char *home = getenv("HOME");
    if (stat(".", &st) && home) {
        int changed = chdir(home);
        (void)changed;
    }
    // Must precede ignore_pipe_signals and the set_handlers call below, whose entries it would
    // wipe. Timers and bottom halves are left alone.
    reset_loop_state();
    last_timer_pass = now_ms();
    ignore_pipe_signals();

    for (int &end : signal_pipe) {
        if (end >= 0) close(end);
        end = -1;
    }
    int failed = pipe(signal_pipe);
    if (!failed && (signal_pipe[0] >= FD_SETSIZE || signal_pipe[1] >= FD_SETSIZE)) {
        // Beyond what select() takes: the pipe could neither be watched nor written.
        close(signal_pipe[0]);
        close(signal_pipe[1]);
        failed = -1;
    }
    if (failed) {
        signal_pipe[0] = signal_pipe[1] = -1;
        error("ERROR: can't create pipe for signal handling");
        exit_status = 4;
        return;
    }
    for (int end : signal_pipe) {
        // Non-blocking, so the write in on_signal cannot hang; close-on-exec keeps the pipe out of
        // programs run later.
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    set_handlers(signal_pipe[0], drain_signal_pipe, nullptr, nullptr, nullptr);

    start();
    // Without this, calls queued by start could wait through the first sleep.
    run_bottom_halves();
    while (run_pass()) {
    }
}

void set_handlers(int fd, handler_fn read, handler_fn write, handler_fn error, void *data)
{
    if (fd < 0) report_internal_error("set_handlers: handle %d < 0", fd);
    if (fd >= FD_SETSIZE)
        report_internal_error("set_handlers: handle %d >= FD_SETSIZE %d", fd, FD_SETSIZE);
    handlers[fd] = {read, write, error, data};
    update_set(&wanted_read, &ready_read, fd, read);
    update_set(&wanted_write, &ready_write, fd, write);
    update_set(&wanted_error, &ready_error, fd, error);
    // With handlers on 3 and 7 the bound is 8; clearing 7 walks it down to 4.
    if (has_handler(fd)) {
        if (fd >= fd_bound) fd_bound = fd + 1;
    } else if (fd == fd_bound - 1) {
        while (fd_bound > 0 && !has_handler(fd_bound - 1)) fd_bound--;
    }
}

void *get_handler(int fd, int which)
{
    if (fd < 0 || fd >= FD_SETSIZE)
        report_internal_error("get_handler: handle %d >= FD_SETSIZE %d", fd, FD_SETSIZE);
    switch (which) {
    case H_READ: return reinterpret_cast<void *>(handlers[fd].read);
    case H_WRITE: return reinterpret_cast<void *>(handlers[fd].write);
    case H_ERROR: return reinterpret_cast<void *>(handlers[fd].error);
    case H_DATA: return handlers[fd].data;
    }
    report_internal_error("get_handler: bad type %d", which);
}

int start_timer(int milliseconds, timer_fn function, void *data)
{
    timer *t = alloc_array(timer, 1);
    t->ms_left = milliseconds;
    t->function = function;
    t->data = data;
    t->id = take_timer_id();
    while (timer_ids_wrapped && timer_id_in_use(t->id)) t->id = take_timer_id();

    // Before the first timer with as much time left or more. Timers are mostly started
    // with the longest time yet, so the end of the list is tried first.
    list_link *at = &timers;
    // With 10 and 50 in the list, a new 80 goes straight to the end, while a new 50 is placed
    // before the old 50.
    if (list_empty(timers) || list_item<timer>(timers.prev)->ms_left >= milliseconds) {
        at = timers.next;
        while (at != &timers && list_item<timer>(at)->ms_left < milliseconds) at = at->next;
    }
    list_insert_before(at, list_link_of(t));
    return t->id;
}

// An unknown id is an internal error, so an owner must forget the id once its timer has fired.
void cancel_timer(int id)
{
    timer *found = nullptr;
    for (timer *t : list_elements<timer>(timers)) {
        if (t->id != id) continue;
        if (found) report_internal_error("more timers with same id");
        found = t;
    }
    if (!found) report_internal_error("trying to kill nonexisting timer");
    list_unlink(list_link_of(found));
    mem_free(found);
}

int queue_bottom_half(handler_fn function, void *data)
{
    for (bottom_half *bh : list_elements<bottom_half>(bottom_halves))
        if (bh->function == function && bh->data == data) return 0;
    bottom_half *bh = alloc_array(bottom_half, 1);
    bh->function = function;
    bh->data = data;
    list_add_first(bottom_halves, list_link_of(bh));
    return 0;
}

void cancel_bottom_half(handler_fn function, void *data)
{
    for (bottom_half *bh : list_elements<bottom_half>(bottom_halves)) {
        if (bh->function != function || bh->data != data) continue;
        list_unlink(list_link_of(bh));
        mem_free(bh);
        return;
    }
}

void run_bottom_halves()
{
    while (!list_empty(bottom_halves)) {
        bottom_half *oldest = list_item<bottom_half>(bottom_halves.prev);
        handler_fn function = oldest->function;
        void *data = oldest->data;
        // Unlinked and freed before the call, so the function may queue the same pair again; that
        // new entry also runs before this loop ends.
        list_unlink(bottom_halves.prev);
        mem_free(oldest);
        function(data);
    }
}

int now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000;
    return int(std::uint32_t(ms));
}

int can_read_now(int fd) { return select_now(fd, false); }
int can_write_now(int fd) { return select_now(fd, true); }

// A critical handler interrupts arbitrary code, so it may use only async-signal-safe calls. Others
// run from check_signals without that limit.
void install_signal_handler(int signal_number, handler_fn handler, void *data, int critical)
{
    if (signal_number < 0 || signal_number >= SIGNAL_SLOTS)
        report_internal_error("bad signal number: %d", signal_number);
    if (handler) {
        set_sigaction(signal_number, true);
    } else {
        struct sigaction sa = {};
        sa.sa_handler = SIG_IGN;
        sigaction(signal_number, &sa, nullptr);
    }
    signal_slots[signal_number] = {handler, data, critical};
}

void restore_default_signal(int signal_number)
{
    if (signal_number < 0 || signal_number >= SIGNAL_SLOTS)
        report_internal_error("bad signal number: %d", signal_number);
    signal_slots[signal_number] = {};
    signal_pending[signal_number] = 0;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigaction(signal_number, &sa, nullptr);
}

// Reinstalls on_signal with or without SA_RESTART; a signal that has no handler here is left
// unchanged.
void set_signal_interruptible(int signal_number, int flag)
{
    if (signal_number < 0 || signal_number >= SIGNAL_SLOTS)
        report_internal_error("bad signal number: %d", signal_number);
    if (signal_slots[signal_number].handler) set_sigaction(signal_number, !flag);
}

void install_child_reaper()
{
    install_signal_handler(SIGCHLD, reap_children, nullptr, 1);
}

void ignore_pipe_signals()
{
    install_signal_handler(SIGPIPE, nullptr, nullptr, 0);
    install_signal_handler(SIGXFSZ, nullptr, nullptr, 0);
}

int check_signals()
{
    int any = 0;
    for (int i = 0; i < SIGNAL_SLOTS; i++) {
        if (!signal_pending[i]) continue;
        // Cleared before the handler runs, so an arrival during it is kept for a later check.
        // Repeated arrivals before this point count as one.
        signal_pending[i] = 0;
        any = 1;
        if (signal_slots[i].handler) signal_slots[i].handler(signal_slots[i].data);
        run_bottom_halves();
    }
    return any;
}

int event_loop_info(int query)
{
    switch (query) {
    case INFO_QUERY_ITEMS: {
        int count = 0;
        // The signal pipe's read end is registered like any other descriptor and is counted too.
        for (int fd = 0; fd < fd_bound; fd++) count += has_handler(fd);
        return count;
    }
    case INFO_QUERY_TIMERS: return list_size(timers);
    }
    report_internal_error("cache_info: bad request");
}
