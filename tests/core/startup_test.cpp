// Tests of start-up, job control and shutdown: the stop helper in real processes, and
// the built program run with arguments.
#include "core/startup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/config.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "tests/support/run_program.h"

namespace {

int monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Waits for a change of pid's state (WUNTRACED, WCONTINUED or an end), at most ms.
bool wait_for_state(pid_t pid, int options, int ms, int *status)
{
    int deadline = monotonic_ms() + ms;
    while (monotonic_ms() < deadline) {
        pid_t got = waitpid(pid, status, options | WNOHANG);
        if (got == pid || (pid == -1 && got > 0)) return true;
        usleep(10000);
    }
    return false;
}

TEST(StopSequence, HelperContinuesTheStoppedProcess)
{
    pid_t stopped = fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        stop_until_continued();
        _exit(7);
    }
    int status;
    ASSERT_TRUE(wait_for_state(stopped, WUNTRACED, 5000, &status));
    EXPECT_TRUE(WIFSTOPPED(status));
    // The helper continues it within a second; a loaded machine may take longer.
    ASSERT_TRUE(wait_for_state(stopped, 0, 30000, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(StopSequence, HelperEndsWhenItsParentIsGone)
{
    // Orphans come to this process, so the helper's end can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t stopped = fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        stop_until_continued();
        _exit(0);
    }
    int status;
    ASSERT_TRUE(wait_for_state(stopped, WUNTRACED, 5000, &status));
    kill(stopped, SIGKILL);
    ASSERT_TRUE(wait_for_state(stopped, 0, 5000, &status));
    EXPECT_TRUE(WIFSIGNALED(status));

    // The helper, now an orphan, must end rather than go on sending SIGCONT forever.
    ASSERT_TRUE(wait_for_state(-1, 0, 30000, &status));
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The colours the early start-up sets are what "Save options" writes when no
// configuration file changed them.
TEST(EarlyStartup, SavedOptionsHoldTheDefaultDialogColours)
{
    temporary_directory home;
    std::string saved = home.path + "/saved/";
    ASSERT_EQ(mkdir(saved.c_str(), 0700), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("HOME", home.path.c_str(), 1);
        unsetenv("CONFIG_DIR");
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        // -version ends the run after the early start-up and the first command-line pass.
        char name[] = "norfa", version[] = "-version";
        char *argv[] = {name, version, nullptr};
        int status = run_program(2, argv);
        _exit(status == 3 && write_config_file(saved.c_str(), "norfa.cfg", main_options, nullptr) == 0
                  ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char *text = read_whole_file((saved + "norfa.cfg").c_str());
    ASSERT_NE(text, nullptr);
    std::string file = text;
    mem_free(text);
    struct {
        const char *name;
        int value;
    } colours[] = {
        {"background_color",       0xE0E0E0},
        {"foreground_color",       0},
        {"scroll_bar_area_color",  0xC0C0C0},
        {"scroll_bar_bar_color",   0},
        {"scroll_bar_frame_color", 0},
    };
    for (const auto &c : colours) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(file.find("\n" + std::string(c.name) + " " + std::to_string(c.value) + "\n"),
                  std::string::npos) << file;
    }
}

constexpr const char *STARTED = "<root window started>";

// What the root window of the first terminal saw, in a child on a pty.
struct root_events {
    int starts;
    int resizes;
    int interrupts;
    int closes;
} seen;
int results_fd = -1;

void close_terminal_later(void *term)
{
    destroy_terminal(static_cast<terminal *>(term));
}

void record_root_event(window *win, terminal_event *event, int)
{
    switch (event->type) {
    case EVENT_START: {
        seen.starts++;
        // Tells the test that the terminal and its signal handlers are in place.
        ssize_t written = write(1, STARTED, strlen(STARTED));
        (void)written;
        break;
    }
    case EVENT_RESIZE: seen.resizes++; break;
    case EVENT_CLOSE: seen.closes++; break;
    case EVENT_KEY:
        if (event->x == KEY_CTRL_C) seen.interrupts++;
        if (event->x == 'q') queue_bottom_half(close_terminal_later, win->term);
        break;
    }
}

void start_first_terminal()
{
    if (make_pipe(internal_pipe) || open_first_text_terminal(record_root_event, "", 0))
        leave_event_loop = 1;
}

// The master's first terminal on a pty that is the child's controlling tty, so the
// keys typed there raise the job-control signals.
struct FirstTextTerminal : testing::Test {
    pid_t child = -1;
    int pty = -1;
    int results[2] = {-1, -1};
    std::string screen;

    void SetUp() override
    {
        ASSERT_EQ(pipe(results), 0);
        struct winsize size = {};
        size.ws_col = 80;
        size.ws_row = 25;
        child = forkpty(&pty, nullptr, nullptr, &size);
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(results[0]);
            results_fd = results[1];
            leave_event_loop = 0;
            run_event_loop(start_first_terminal);
            shutdown_tty_side();
            ssize_t written = write(results_fd, &seen, sizeof seen);
            _exit(written == sizeof seen ? 0 : 1);
        }
        close(results[1]);
    }

    void TearDown() override
    {
        if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(pty);
        close(results[0]);
    }

    // Reads the child's screen output until text has appeared count times in all.
    bool wait_for_output(const char *text, int count, int ms = 20000)
    {
        int deadline = monotonic_ms() + ms;
        for (;;) {
            int found = 0;
            for (size_t at = screen.find(text); at != std::string::npos;
                 at = screen.find(text, at + 1))
                found++;
            if (found >= count) return true;
            int left = deadline - monotonic_ms();
            if (left <= 0) return false;
            pollfd p = {pty, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buffer[4096];
            ssize_t got = read(pty, buffer, sizeof buffer);
            if (got <= 0) return false;
            screen.append(buffer, size_t(got));
        }
    }

    void type(const char *keys)
    {
        ASSERT_EQ(write(pty, keys, strlen(keys)), ssize_t(strlen(keys)));
    }

    // The child's report once it has ended.
    root_events finish()
    {
        root_events got = {-1, -1, -1, -1};
        int status = -1;
        EXPECT_TRUE(wait_for_state(child, 0, 5000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        child = -1;
        EXPECT_EQ(read(results[0], &got, sizeof got), ssize_t(sizeof got));
        return got;
    }
};

constexpr const char *MOUSE_ON = "\033[?1000h";
constexpr const char *MOUSE_OFF = "\033[?1000l";

TEST_F(FirstTextTerminal, CtrlCIsAKeyAndCtrlZStopsBriefly)
{
    ASSERT_TRUE(wait_for_output(STARTED, 1)) << screen;
    type("\003");
    type("\032");
    // The tty is given back, the process stops, its helper continues it, and the tty is
    // taken again in raw mode.
    ASSERT_TRUE(wait_for_output(MOUSE_OFF, 1)) << screen;
    int status;
    ASSERT_TRUE(wait_for_state(child, WUNTRACED, 20000, &status));
    EXPECT_TRUE(WIFSTOPPED(status));
    ASSERT_TRUE(wait_for_output(MOUSE_ON, 2)) << screen;
    type("q");
    root_events got = finish();
    EXPECT_EQ(got.starts, 1);
    EXPECT_EQ(got.interrupts, 1);
    EXPECT_GE(got.resizes, 1);
    EXPECT_EQ(got.closes, 1);
}

TEST_F(FirstTextTerminal, HangupEndsTheTerminal)
{
    ASSERT_TRUE(wait_for_output(STARTED, 1)) << screen;
    kill(child, SIGHUP);
    root_events got = finish();
    EXPECT_EQ(got.starts, 1);
    EXPECT_EQ(got.closes, 1);
}

}  // namespace
