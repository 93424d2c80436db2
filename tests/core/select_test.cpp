// The event loop on real pipes, socketpairs, children and signals.
#include "core/select.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "tests/support/descriptor_table.h"

namespace {

std::string trace;
int fallback_timer = -1;

void leave(void *) { leave_event_loop = 1; }

void fallback_leave(void *)
{
    fallback_timer = -1;
    leave_event_loop = 1;
}

// Runs the loop with start; a fallback timer ends it after limit_ms if nothing else does.
void run_loop(void (*start)(), int limit_ms = 2000)
{
    static void (*current_start)();
    static int current_limit;
    current_start = start;
    current_limit = limit_ms;
    leave_event_loop = 0;
    run_event_loop([] {
        fallback_timer = start_timer(current_limit, fallback_leave, nullptr);
        current_start();
    });
    if (fallback_timer != -1) cancel_timer(fallback_timer);
    fallback_timer = -1;
}

// A pipe whose ends close at the end of the test.
struct test_pipe {
    int fds[2];
    test_pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~test_pipe()
    {
        set_handlers(fds[0], nullptr, nullptr, nullptr, nullptr);
        set_handlers(fds[1], nullptr, nullptr, nullptr, nullptr);
        close(fds[0]);
        close(fds[1]);
    }
    void fill() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

void note(void *text) { trace += static_cast<const char *>(text); }

TEST(EventLoopTimers, TimerRunsOnceWhenDue)
{
    static int calls;
    static int started, fired;
    calls = 0;
    run_loop([] {
        started = now_ms();
        start_timer(50, [](void *) {
            calls++;
            fired = now_ms();
        }, nullptr);
        start_timer(200, leave, nullptr);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_GE(fired - started, 50);
    EXPECT_EQ(event_loop_info(INFO_QUERY_TIMERS), 0);
}

TEST(EventLoopTimers, EqualTimesRunNewestFirst)
{
    trace.clear();
    run_loop([] {
        start_timer(10, note, const_cast<char *>("1"));
        start_timer(10, note, const_cast<char *>("2"));
        start_timer(5, note, const_cast<char *>("0"));
        start_timer(30, leave, nullptr);
    });
    EXPECT_EQ(trace, "021");
}

// A 0 ms timer started by a timer function runs in the same pass, before the descriptor
// handlers that select() finds ready in that pass.
TEST(EventLoopTimers, ZeroTimerFromTimerRunsInTheSamePass)
{
    static test_pipe *p;
    test_pipe ready;
    p = &ready;
    ready.fill();
    trace.clear();
    run_loop([] {
        set_handlers(p->fds[0], [](void *) {
            trace += "fd";
            set_handlers(p->fds[0], nullptr, nullptr, nullptr, nullptr);
            leave_event_loop = 1;
        }, nullptr, nullptr, nullptr);
        start_timer(0, [](void *) {
            trace += "t1";
            start_timer(0, [](void *) { trace += "t2"; }, nullptr);
        }, nullptr);
    });
    EXPECT_EQ(trace, "t1t2fd");
}

TEST(EventLoopTimers, CancelledTimerNeverRuns)
{
    static int calls;
    calls = 0;
    run_loop([] {
        int id = start_timer(10, [](void *) { calls++; }, nullptr);
        start_timer(5, [](void *id) { cancel_timer(int(reinterpret_cast<intptr_t>(id))); },
                    reinterpret_cast<void *>(intptr_t(id)));
        start_timer(40, leave, nullptr);
    });
    EXPECT_EQ(calls, 0);
}

TEST(EventLoopBottomHalves, PairQueuedTwiceRunsOnceOldestFirst)
{
    trace.clear();
    run_loop([] {
        queue_bottom_half(note, const_cast<char *>("a"));
        queue_bottom_half(note, const_cast<char *>("b"));
        queue_bottom_half(note, const_cast<char *>("a"));
        queue_bottom_half(note, const_cast<char *>("c"));
        cancel_bottom_half(note, const_cast<char *>("c"));
        queue_bottom_half(leave, nullptr);
    });
    EXPECT_EQ(trace, "ab");
}

TEST(EventLoopDescriptors, RemovedHandlersAreNotCalledInTheSamePass)
{
    static int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    trace.clear();
    run_loop([] {
        // a[0] is readable and writable: its read handler removes its own write handler
        // and every handler of b[0], which is ready too.
        set_handlers(a[0], [](void *) {
            trace += "ar";
            set_handlers(a[0], nullptr, nullptr, nullptr, nullptr);
            set_handlers(b[0], nullptr, nullptr, nullptr, nullptr);
            start_timer(20, leave, nullptr);
        }, [](void *) { trace += "aw"; }, nullptr, nullptr);
        set_handlers(b[0], [](void *) { trace += "br"; }, nullptr, nullptr, nullptr);
        EXPECT_EQ(event_loop_info(INFO_QUERY_ITEMS), 3);   // with the signal pipe
    });
    EXPECT_EQ(trace, "ar");
    EXPECT_EQ(event_loop_info(INFO_QUERY_ITEMS), 1);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

TEST(EventLoopDescriptors, GetHandlerReadsTheEntry)
{
    static int marker;
    handler_fn reader = [](void *) {};
    set_handlers(7, reader, nullptr, nullptr, &marker);
    EXPECT_EQ(get_handler(7, H_READ), reinterpret_cast<void *>(reader));
    EXPECT_EQ(get_handler(7, H_WRITE), nullptr);
    EXPECT_EQ(get_handler(7, H_DATA), &marker);
    set_handlers(7, nullptr, nullptr, nullptr, nullptr);
}

// Leaves the loop once no child is left, reaped or not; a zombie counts as a child, so
// without the reaper the loop runs until its fallback timer.
void leave_when_childless(void *)
{
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD)
        leave_event_loop = 1;
    else
        start_timer(10, leave_when_childless, nullptr);
}

TEST(EventLoopSignals, ChildReaperLeavesNoZombie)
{
    run_loop([] {
        install_child_reaper();
        for (int i = 0; i < 50; i++) {
            pid_t pid = fork();
            if (pid == 0) _exit(0);
            ASSERT_GT(pid, 0);
        }
        start_timer(10, leave_when_childless, nullptr);
    }, 10000);
    // Every child has been reaped already: none is left to wait for.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    install_signal_handler(SIGCHLD, nullptr, nullptr, 0);
    signal(SIGCHLD, SIG_DFL);
}

// With nothing but the signal pipe and a far fallback timer, the loop sleeps in select();
// a signal from a child wakes it and its handler runs in that pass.
TEST(EventLoopSignals, SignalDuringSelectRunsItsHandler)
{
    static int handled;
    static pid_t child;
    handled = 0;
    int started = now_ms();
    run_loop([] {
        install_signal_handler(SIGUSR1, [](void *) {
            handled++;
            leave_event_loop = 1;
        }, nullptr, 0);
        child = fork();
        if (child == 0) {
            usleep(50000);
            kill(getppid(), SIGUSR1);
            _exit(0);
        }
    }, 10000);
    EXPECT_EQ(handled, 1);
    EXPECT_LT(now_ms() - started, 10000);   // the fallback timer did not end it
    waitpid(child, nullptr, 0);
    install_signal_handler(SIGUSR1, nullptr, nullptr, 0);
}

// Takes every descriptor that select() can watch, then starts the loop.
[[noreturn]] void start_with_every_select_descriptor_taken()
{
    if (!take_every_select_descriptor()) _exit(10);
    exit_status = 0;
    run_event_loop([] { _exit(11); });
    _exit(exit_status);
}

// A signal pipe beyond select()'s table fails like a pipe that cannot be made: the
// message, status 4, and the program is not started.
TEST(EventLoopSignalsDeath, SignalPipeBeyondTheSelectTableEndsTheStart)
{
    if (!descriptors_beyond_select_allowed()) GTEST_SKIP() << "too few descriptors allowed";
    // A fresh process: no signal pipe of an earlier test is open in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_with_every_select_descriptor_taken(), testing::ExitedWithCode(4),
                "^\aERROR: can't create pipe for signal handling\n$");
}

TEST(EventLoopSignals, PipeSignalsAreIgnored)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    ignore_pipe_signals();
    EXPECT_EQ(write(fds[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[0]);
}

TEST(EventLoopClock, NeverRunsBackwards)
{
    int first = now_ms();
    usleep(2000);
    EXPECT_GE(now_ms() - first, 2);
}

}  // namespace
