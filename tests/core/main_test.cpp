// End-to-end tests of the built programs: arguments, exit statuses and the messages on
// standard error.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

// Runs a built program with HOME in a fresh directory of its own.
program_result run_norfa(const std::vector<std::string> &args, const char *program = "norfa",
                         int open_files = 0)
{
    temporary_directory home;
    return run_program(program, args, {"HOME=" + home.path, "CONFIG_DIR"}, open_files);
}

TEST(ProgramRun, CommandLineStatusesAndMessages)
{
    struct {
        std::vector<std::string> args;
        int status;
        const char *err;   // standard error exactly
    } cases[] = {
        {{"-dump"},               3, "URL expected after -dump\n."},
        {{"-source"},             3, "URL expected after -source\n."},
        {{"-width", "40", "-dump"}, 3, "URL expected after -dump\n."},
        {{"-dump", "a", "-source"}, 3,
         "Error parsing option -source: Can't use both -dump and -source\n"},
        {{"-version"},            3, ""},
        {{"-no-such-option"},     3, "Unknown option -no-such-option\n"},
        {{"a", "b"},              3, "Unknown option b\n"},
        {{"-width"},              3, "Error parsing option -width: Parameter expected\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        program_result r = run_norfa(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ProgramRun, VersionAndHelpGoToStandardOutput)
{
    program_result version = run_norfa({"-version"});
    EXPECT_EQ(version.out, "Norfa 2.3\n");
    program_result help = run_norfa({"-help"});
    EXPECT_EQ(help.status, 3);
    EXPECT_EQ(help.out.rfind("norfa [options] URL\n", 0), 0u);
}

TEST(ProgramRun, GraphicsDriverFailures)
{
    struct {
        std::vector<std::string> args;
        const char *video_driver;
        const char *err_start;   // standard error starts so
        bool exact;
    } cases[] = {
        {{"-g", "-driver", "foo"}, "dummy",
         "Unknown graphics driver foo.\nThe following graphics drivers are supported:\nsdl\n", true},
        {{"-g"}, "bogus", "Could not initialize any graphics driver. Tried the following drivers:\nsdl:\n", false},
        {{"-mode", "320x240"}, "bogus",
         "Could not initialize any graphics driver. Tried the following drivers:\nsdl:\n", false},
        {{"-driver", "SDL"}, "bogus", "Could not initialize graphics driver sdl:\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.video_driver);
        temporary_directory home;
        program_result r = run_program("norfa", c.args,
                                       {"HOME=" + home.path, "CONFIG_DIR", "DISPLAY",
                                        std::string("SDL_VIDEODRIVER=") + c.video_driver});
        EXPECT_EQ(r.status, 3);
        if (c.exact) {
            EXPECT_EQ(r.err, c.err_start);
        } else {
            EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
            EXPECT_GT(r.err.size(), strlen(c.err_start)) << "SDL's own error follows";
        }
    }
    // -dump switches graphics mode off again.
    program_result dump = run_norfa({"-g", "-dump"});
    EXPECT_EQ(dump.status, 3);
    EXPECT_EQ(dump.err, "URL expected after -dump\n.");
}

TEST(ProgramRun, DumpThatLoadsNothingFails)
{
    for (const char *option : {"-dump", "-source"}) {
        SCOPED_TRACE(option);
        program_result r = run_norfa({option, "http://127.0.0.1:1/"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

TEST(ProgramRun, NoDescriptorForInternalPipe)
{
    // Standard input, output and error, the signal pipe and one more descriptor fit (the
    // leak checker needs it at exit); the internal pipe does not.
    program_result r = run_norfa({"-no-connect"}, "norfa", 6);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "\aERROR: can't create pipe for internal communication\n");
}

TEST(ProgramRun, EndsWithStatusZeroWithoutArguments)
{
    for (const char *program : {"norfa", "norfa-notiff", "norfa-small"}) {
        SCOPED_TRACE(program);
        program_result r = run_norfa({"-no-connect"}, program);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Reads the pty until want has appeared (true) or the program closed it or 10 s passed.
bool read_pty_until(int pty, std::string &seen, const std::string &want)
{
    while (seen.find(want) == std::string::npos) {
        pollfd p = {pty, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char buffer[4096];
        ssize_t got = read(pty, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, size_t(got));
    }
    return true;
}

// On a real terminal the master takes the screen, clears it, and gives it back when the
// user quits.
TEST(ProgramRun, FirstTerminalTakesTheScreenUntilQuit)
{
    temporary_directory home;
    std::string path = std::string(NORFA_BINARY_DIR) + "/norfa";
    winsize size = {24, 80, 0, 0};
    int pty;
    pid_t pid = forkpty(&pty, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HOME", home.path.c_str(), 1);
        setenv("TERM", "xterm", 1);
        execl(path.c_str(), path.c_str(), "-no-connect", static_cast<char *>(nullptr));
        _exit(126);
    }
    std::string seen;
    EXPECT_TRUE(read_pty_until(pty, seen, "\33[2J")) << seen;
    EXPECT_TRUE(read_pty_until(pty, seen, "\33[24;1H")) << "the whole screen is painted";
    ASSERT_EQ(write(pty, "q", 1), 1);
    std::string rest;
    read_pty_until(pty, rest, "never appears");
    int status = 0;
    waitpid(pid, &status, 0);
    close(pty);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
