// tests/support/run_program.h: runs a built program as a user would and collects what
// it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct program_result {
    std::string out;
    std::string err;
    int status = -1;   // the exit status, or -1 when it did not exit
};

// Runs the program of the build with the arguments; env lists NAME=value settings, a
// bare NAME unsets it. Standard input is /dev/null and the program inherits no other
// descriptor. open_files, when not 0, limits the descriptors it may have.
inline program_result run_program(const std::string &program, const std::vector<std::string> &args,
                                  const std::vector<std::string> &env = {}, int open_files = 0)
{
    std::string path = std::string(NORFA_BINARY_DIR) + "/" + program;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &setting : env) {
            auto eq = setting.find('=');
            if (eq == std::string::npos)
                unsetenv(setting.c_str());
            else
                setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        closefrom(3);
        if (open_files) {
            rlimit limit = {rlim_t(open_files), rlim_t(open_files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    program_result result;
    // Both pipes are read as they fill, so a program writing much to either never blocks.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *texts[2] = {&result.out, &result.err};
    int open_ends = 2;
    while (open_ends > 0 && poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_ends--;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    int status;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// A fresh directory under /tmp, removed with everything in it when the object goes.
struct temporary_directory {
    std::string path;
    temporary_directory()
    {
        char name[] = "/tmp/norfa-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~temporary_directory()
    {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str())) {}
    }
};
