// End-to-end tests of the built programs: arguments, exit statuses and the messages on
// standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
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
// out_fd replaces the standard output pipe when it is not -1.
run_result run_norfa(const std::vector<std::string> &args, const char *program = "norfa",
                     int out_fd = -1)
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
        dup2(out_fd >= 0 ? out_fd : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], out_fd})
            if (fd > 2) close(fd);
        setenv("HOME", home.c_str(), 1);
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

TEST(ProgramRun, EndsWithStatusZeroWithoutArguments)
{
    for (const char *program : {"norfa", "norfa-notiff", "norfa-small"}) {
        SCOPED_TRACE(program);
        run_result r = run_norfa({"-no-connect"}, program);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
