// End-to-end tests of the built programs: arguments, exit statuses and the messages on
// standard error.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/tmux_pane.h"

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
    // An existing configuration directory: no first-run welcome box takes the q.
    mkdir((home.path + "/.norfa").c_str(), 0700);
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
    ASSERT_EQ(write(pty, "Q", 1), 1);
    std::string rest;
    read_pty_until(pty, rest, "never appears");
    int status = 0;
    waitpid(pid, &status, 0);
    close(pty);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}


// norfa in a tmux pane, started by a shell that records the tty's modes before and
// after it and its exit status, as a user's shell would see them.
class NorfaPane : public tmux_pane {
public:
    NorfaPane(const std::string &home, const std::string &arguments, int columns = 80,
              int rows = 24)
    {
        // An existing configuration directory: no first-run welcome box takes the keys.
        mkdir((home + "/.norfa").c_str(), 0700);
        start(columns, rows,
              "ulimit -c 0\n"
              // The shell outlives a Ctrl-\ as an interactive one does; norfa takes the
              // signal itself.
              "trap '' QUIT\n"
              "stty -g > " + dir + "/before\n"
              "echo BEFORE-NORFA\n"
              "HOME=" + home + " ASAN_OPTIONS=detect_leaks=0 " + NORFA_BINARY_DIR + "/norfa " +
                  arguments + "\n"
              "echo $? > " + dir + "/status\n"
              "stty -g > " + dir + "/after\n"
              "touch " + dir + "/done\n"
              "sleep 60\n");
    }
    // norfa has the tty: it turned mouse reporting on.
    bool taken() { return format_is("#{mouse_any_flag}", "1", 10000); }
    // The program the pane's shell runs.
    pid_t norfa_pid()
    {
        std::string shell = format("#{pane_pid}");
        return pid_t(atoi(read_file("/proc/" + shell + "/task/" + shell + "/children").c_str()));
    }
    // Waits for the shell to go on after norfa; its exit status as the shell saw it.
    int ended(int ms = 10000)
    {
        if (!file_appears("done", ms)) return -1;
        return atoi(read_file(dir + "/status").c_str());
    }
    // The tty is as the shell left it, mouse reporting off.
    void expect_tty_given_back()
    {
        EXPECT_FALSE(read_file(dir + "/before").empty());
        EXPECT_EQ(read_file(dir + "/after"), read_file(dir + "/before"));
        EXPECT_EQ(format("#{mouse_any_flag}"), "0");
    }
};

// kill -TERM, and Ctrl-\ (SIGQUIT, which raw mode keeps), end norfa as those signals do,
// but with the tty given back: on the master's own tty and on a relay's.
TEST(ProgramInTmux, EndingSignalsGiveTheTtyBack)
{
    struct {
        const char *name;
        bool relay;
        bool typed;   // Ctrl-\ typed, else SIGTERM sent
        int status;
    } cases[] = {
        {"master, SIGTERM", false, false, 128 + SIGTERM},
        {"master, Ctrl-\\", false, true,  128 + SIGQUIT},
        {"relay, SIGTERM",  true,  false, 128 + SIGTERM},
        {"relay, Ctrl-\\",  true,  true,  128 + SIGQUIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        temporary_directory home;
        NorfaPane master(home.path, c.relay ? "" : "-no-connect");
        ASSERT_TRUE(master.taken()) << master.screen();
        std::unique_ptr<NorfaPane> relay;
        if (c.relay) {
            relay = std::make_unique<NorfaPane>(home.path, "");
            ASSERT_TRUE(relay->taken()) << relay->screen();
        }
        NorfaPane &ending = relay ? *relay : master;
        if (c.typed)
            ending.tmux("send-keys -t t 'C-\\'");
        else
            ASSERT_EQ(kill(ending.norfa_pid(), SIGTERM), 0);
        EXPECT_EQ(ending.ended(), c.status) << ending.screen();
        ending.expect_tty_given_back();
        if (!relay) continue;
        // The master serves its own tty on.
        EXPECT_EQ(master.format("#{mouse_any_flag}"), "1");
        master.tmux("send-keys -t t Q");
        EXPECT_EQ(master.ended(), 0) << master.screen();
    }
}

// 2 MiB pasted at once: every key is taken, and q after them ends norfa normally.
TEST(ProgramInTmux, LongPasteIsTakenAndQQuitsAfterIt)
{
    temporary_directory home;
    NorfaPane pane(home.path, "-no-connect");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    std::string text;
    // No letter of the text is a session key (g, s, z, q), so the paste stays plain input.
    while (text.size() < (2u << 20)) text += "the brown fox hopped over 0123456789 dolly\n";
    std::string file = pane.dir + "/paste";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    pane.tmux("load-buffer -b paste " + file);
    pane.tmux("paste-buffer -b paste -t t");
    pane.tmux("send-keys -t t Q");
    EXPECT_EQ(pane.ended(120000), 0) << pane.screen();
    pane.expect_tty_given_back();
}

// A 2000x1000 pane has more cells than a screen holds: norfa takes it all the same,
// and resizes between 1x1 and that size show nothing but its own drawing.
TEST(ProgramInTmux, HugePaneIsServedWithoutMessages)
{
    temporary_directory home;
    NorfaPane pane(home.path, "-no-connect", 2000, 1000);
    ASSERT_TRUE(pane.taken()) << pane.screen().substr(0, 4000);
    // Its erase wipes what the shell had shown.
    bool erased = false;
    for (int i = 0; i < 200 && !erased; i++, usleep(50000))
        erased = pane.screen().find("BEFORE-NORFA") == std::string::npos;
    EXPECT_TRUE(erased);
    for (const char *size : {"-x 1 -y 1", "-x 2000 -y 1000", "-x 300 -y 4000", "-x 80 -y 24",
                             "-x 2000 -y 1000"}) {
        SCOPED_TRACE(size);
        pane.tmux(std::string("resize-window -t t ") + size);
        usleep(300000);
        std::string shown = pane.screen();
        EXPECT_EQ(shown.find("ERROR"), std::string::npos) << shown.substr(0, 4000);
        EXPECT_EQ(shown.find_first_not_of(" \n"), std::string::npos) << shown.substr(0, 4000);
    }
    pane.tmux("send-keys -t t Q");
    EXPECT_EQ(pane.ended(), 0) << pane.screen().substr(0, 4000);
    pane.expect_tty_given_back();
}

}  // namespace
