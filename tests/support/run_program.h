// tests/support/run_program.h: runs a built program as a user would and collects what
// it wrote and how it ended.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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
// bare NAME unsets it. Standard input is /dev/null.
inline program_result run_program(const std::string &program, const std::vector<std::string> &args,
                                  const std::vector<std::string> &env = {})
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
        freopen("/dev/null", "r", stdin);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    program_result result;
    // Both pipes are drained in turn; the outputs here are small enough for the pipe
    // buffers, so reading one to its end first cannot block the child.
    for (auto [fd, text] : {std::pair{out_pipe[0], &result.out}, std::pair{err_pipe[0], &result.err}}) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, size_t(got));
        close(fd);
    }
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
