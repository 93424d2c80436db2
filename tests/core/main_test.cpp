// End-to-end tests of the built programs: arguments, exit statuses and the messages on
// standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct run_result {
    int status;   // the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;
};

// Runs a built program with HOME in a fresh directory and standard input /dev/null.
// open_files, when not 0, limits the descriptors the program may have.
run_result run_norfa(const std::vector<std::string> &args, const char *program = "norfa",
                     int open_files = 0)
{
    std::string home = std::string(testing::TempDir()) + "norfa-home-XXXXXX";
    EXPECT_NE(mkdtemp(home.data()), nullptr);
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    std::string path = std::string(NORFA_BINARY_DIR) + "/" + program;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd > 2) close(fd);
        closefrom(3);
        setenv("HOME", home.c_str(), 1);
        unsetenv("CONFIG_DIR");
        if (open_files) {
            rlimit limit = {rlim_t(open_files), rlim_t(open_files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char *> argv{path.data()};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(126);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result{};
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_ends = 2;
    while (open_ends > 0) {
        if (poll(fds, 2, 20000) <= 0) break;
        for (pollfd &p : fds) {
            if (p.fd < 0 || !p.revents) continue;
            char buffer[4096];
            ssize_t got = read(p.fd, buffer, sizeof buffer);
            if (got > 0) {
                (p.fd == out_pipe[0] ? result.out : result.err).append(buffer, size_t(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            close(p.fd);
            p.fd = -1;
            open_ends--;
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string remove = "rm -rf '" + home + "'";
    EXPECT_EQ(system(remove.c_str()), 0);
    return result;
}

TEST(ProgramRun, CommandLineStatusesAndMessages)
{
    struct {
        std::vector<std::string> args;
        int status;
        const char *err;   // standard error exactly, BEL included
    } cases[] = {
        {{"-dump"},               3, "\aURL expected after -dump\n.\n"},
        {{"-source"},             3, "\aURL expected after -source\n.\n"},
        {{"-width", "40", "-dump"}, 3, "\aURL expected after -dump\n.\n"},
        {{"-dump", "a", "-source"}, 3,
         "Error parsing option -source: Can't use both -dump and -source\n"},
        {{"-version"},            3, ""},
        {{"-no-such-option"},     3, "Unknown option -no-such-option\n"},
        {{"a", "b"},              3, "Unknown option b\n"},
        {{"-width"},              3, "Error parsing option -width: Parameter expected\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        run_result r = run_norfa(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ProgramRun, VersionAndHelpGoToStandardOutput)
{
    run_result version = run_norfa({"-version"});
    EXPECT_EQ(version.out, "Norfa 2.3\n");
    run_result help = run_norfa({"-help"});
    EXPECT_EQ(help.status, 3);
    EXPECT_EQ(help.out.rfind("norfa [options] URL\n", 0), 0u);
}

TEST(ProgramRun, GraphicsModeWithoutDriverFails)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"-g"}, {"-driver", "sdl"},
                                          {"-mode", "320x240"}}) {
        SCOPED_TRACE(args[0]);
        run_result r = run_norfa(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err, "");
    }
    // -dump switches graphics mode off again.
    run_result dump = run_norfa({"-g", "-dump"});
    EXPECT_EQ(dump.status, 3);
    EXPECT_EQ(dump.err, "\aURL expected after -dump\n.\n");
}

TEST(ProgramRun, DumpThatLoadsNothingFails)
{
    for (const char *option : {"-dump", "-source"}) {
        SCOPED_TRACE(option);
        run_result r = run_norfa({option, "http://127.0.0.1:1/"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

TEST(ProgramRun, NoDescriptorForInternalPipe)
{
    // Standard input, output and error, the signal pipe and one more descriptor fit (the
    // leak checker needs it at exit); the internal pipe does not.
    run_result r = run_norfa({"-no-connect"}, "norfa", 6);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "\aERROR: can't create pipe for internal communication\n");
}

TEST(ProgramRun, EndsWithStatusZeroWithoutArguments)
{
    for (const char *program : {"norfa", "norfa-notiff", "norfa-small"}) {
        SCOPED_TRACE(program);
        run_result r = run_norfa({"-no-connect"}, program);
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
    std::string home = std::string(testing::TempDir()) + "norfa-home-XXXXXX";
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    std::string path = std::string(NORFA_BINARY_DIR) + "/norfa";
    winsize size = {24, 80, 0, 0};
    int pty;
    pid_t pid = forkpty(&pty, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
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
    std::string remove = "rm -rf '" + home + "'";
    EXPECT_EQ(system(remove.c_str()), 0);
}

}  // namespace
