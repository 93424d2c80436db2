// Tests of graphics-mode start-up on SDL's dummy display: how norfa -g ends, which
// signals it handles, and that it neither listens for nor becomes a relay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "tests/support/memory_driver.h"
#include "tests/support/pty_program.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_state.h"

namespace {

std::vector<std::string> dummy_display()
{
    return {"SDL_VIDEODRIVER=dummy"};
}

// Waits until the graphics master runs: SDL's SIGINT handler and the SIGHUP handler of
// start-up are both in place.
bool graphics_master_ready(pid_t pid)
{
    return wait_until_catching(pid, SIGINT) && wait_until_catching(pid, SIGHUP);
}

TEST(GraphicsStart, EndsWithStatusZero)
{
    struct {
        const char *name;
        int signal_number;   // 0: Ctrl-C typed on the terminal it was started from
    } ways[] = {
        {"Ctrl-C on the terminal", 0},
        {"SIGINT", SIGINT},
        {"SIGTERM", SIGTERM},
        {"SIGHUP", SIGHUP},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        temporary_directory home;
        pty_program norfa(home.path, {"-g"}, 80, 24, dummy_display());
        ASSERT_TRUE(graphics_master_ready(norfa.pid));
        if (way.signal_number)
            kill(norfa.pid, way.signal_number);
        else
            ASSERT_TRUE(norfa.type("\x03"));
        ASSERT_TRUE(norfa.wait_exit());
        EXPECT_EQ(norfa.status, 0) << norfa.screen;
    }
}

TEST(GraphicsStart, HandlesOnlyHangupAndBackgroundOutput)
{
    temporary_directory home;
    pty_program norfa(home.path, {"-g"}, 80, 24, dummy_display());
    ASSERT_TRUE(graphics_master_ready(norfa.pid));
    std::uint64_t caught = signal_set(norfa.pid, "SigCgt");
    std::uint64_t ignored = signal_set(norfa.pid, "SigIgn");
    for (int s : {SIGHUP, SIGTTOU, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(s));
        EXPECT_TRUE(signal_in(caught, s));
    }
    for (int s : {SIGTSTP, SIGTTIN, SIGCONT}) {
        SCOPED_TRACE(strsignal(s));
        EXPECT_FALSE(signal_in(caught, s));
        EXPECT_FALSE(signal_in(ignored, s));
    }
    EXPECT_FALSE(signal_in(ignored, SIGINT));
    // Graphics mode leaves the instance link to text-mode masters.
    struct stat st;
    EXPECT_NE(stat((home.path + "/.norfa/socket").c_str(), &st), 0);
    kill(norfa.pid, SIGTERM);
    ASSERT_TRUE(norfa.wait_exit());
    EXPECT_EQ(norfa.status, 0);
}

TEST(GraphicsStart, IsNeverARelay)
{
    temporary_directory home;
    pty_program master(home.path, {}, 80, 24);
    struct stat st;
    for (int deadline = pty_clock_ms() + 10000;
         stat((home.path + "/.norfa/socket").c_str(), &st) && pty_clock_ms() < deadline;)
        master.read_some(20);
    ASSERT_EQ(stat((home.path + "/.norfa/socket").c_str(), &st), 0);

    pty_program graphics(home.path, {"-g"}, 80, 24, dummy_display());
    ASSERT_TRUE(graphics_master_ready(graphics.pid));
    kill(graphics.pid, SIGTERM);
    ASSERT_TRUE(graphics.wait_exit());
    EXPECT_EQ(graphics.status, 0);
    EXPECT_TRUE(master.running());
}

// An internal error ends the program by SIGSEGV with a core dump: the display library
// must leave the fatal signals at their defaults. The sanitizer's own handlers are off,
// as in a build without it.
TEST(GraphicsStart, FatalSignalsKeepTheirDefaults)
{
    rlimit no_core = {0, 0}, saved;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
    no_core.rlim_max = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGQUIT}) {
        SCOPED_TRACE(strsignal(s));
        temporary_directory home;
        std::vector<std::string> env = dummy_display();
        env.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
        pty_program norfa(home.path, {"-g"}, 80, 24, env);
        ASSERT_TRUE(graphics_master_ready(norfa.pid));
        std::uint64_t caught = signal_set(norfa.pid, "SigCgt");
        EXPECT_FALSE(signal_in(caught, s));
        kill(norfa.pid, s);
        ASSERT_TRUE(norfa.wait_exit());
        EXPECT_EQ(norfa.status, 128 + s);
    }
    setrlimit(RLIMIT_CORE, &saved);
}

graphics_device *no_device()
{
    memory_driver_ops::log("%s", "create_device");
    return nullptr;
}

// A driver that starts but gives no device: no first terminal, status 4. Runs the whole
// start-up in a child process, on the memory driver.
TEST(GraphicsStart, NoDeviceEndsWithStatusFour)
{
    temporary_directory home;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("HOME", home.path.c_str(), 1);
        unsetenv("CONFIG_DIR");
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        memory_driver.create_device = no_device;
        static graphics_driver *const only_memory[] = {&memory_driver, nullptr};
        graphics_drivers = only_memory;
        char name[] = "norfa", driver[] = "-driver", memory[] = "memory";
        char *argv[] = {name, driver, memory, nullptr};
        int status = run_program(3, argv);
        bool asked = std::count(memory_screen.calls.begin(), memory_screen.calls.end(),
                                "create_device") == 1;
        _exit(status == 4 && asked && list_empty(terminals) ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
