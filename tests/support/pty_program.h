// tests/support/pty_program.h: a built program run on a pseudo-terminal of its own, as a
// user at a terminal would run it: what it shows is read back, keys are typed to it.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

inline int pty_clock_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

struct pty_program {
    pid_t pid = -1;
    int pty = -1;
    std::string screen;   // everything the program wrote to its tty so far
    int status = -1;      // the exit status once it ended, 128 + signal when killed

    // Starts NORFA_BINARY_DIR/program with args on a rows x columns pty, with HOME set
    // to home and TERM to xterm; env adds NAME=value settings.
    pty_program(const std::string &home, const std::vector<std::string> &args, int columns = 80,
                int rows = 24, const std::vector<std::string> &env = {},
                const std::string &program = "norfa")
    {
        std::string path = std::string(NORFA_BINARY_DIR) + "/" + program;
        winsize size = {};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        pid = forkpty(&pty, nullptr, nullptr, &size);
        if (pid != 0) return;
        setenv("HOME", home.c_str(), 1);
        setenv("TERM", "xterm", 1);
        for (const char *name : {"CONFIG_DIR", "DISPLAY", "STY", "TWDISPLAY", "COLUMNS", "LINES"})
            unsetenv(name);
        for (const std::string &setting : env) {
            auto eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        if (chdir(home.c_str())) _exit(126);
        std::vector<char *> argv{path.data()};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(126);
    }
    pty_program(const pty_program &) = delete;
    pty_program &operator=(const pty_program &) = delete;

    ~pty_program()
    {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (pty >= 0) close(pty);
    }

    // Reads until want has appeared count times in all that was shown (true), or the
    // tty closed or ms passed.
    bool wait_for(const std::string &want, int count = 1, int ms = 10000)
    {
        int deadline = pty_clock_ms() + ms;
        for (;;) {
            if (occurrences(want) >= count) return true;
            int left = deadline - pty_clock_ms();
            if (left <= 0 || !read_some(left)) return false;
        }
    }

    int occurrences(const std::string &text) const
    {
        int found = 0;
        for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
            found++;
        return found;
    }

    // Reads what arrives within ms; false when the tty closed.
    bool read_some(int ms)
    {
        pollfd p = {pty, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t got = read(pty, buffer, sizeof buffer);
        if (got <= 0) return false;
        screen.append(buffer, size_t(got));
        return true;
    }

    bool type(const std::string &keys)
    {
        return write(pty, keys.data(), keys.size()) == ssize_t(keys.size());
    }

    void resize(int columns, int rows)
    {
        winsize size = {};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(pty, TIOCSWINSZ, &size);
    }

    // Waits at most ms for the end, reading the tty meanwhile; true when it ended.
    bool wait_exit(int ms = 10000)
    {
        int deadline = pty_clock_ms() + ms;
        while (pty_clock_ms() < deadline) {
            int raw;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                while (!drained() && read_some(0)) {
                }
                return true;
            }
            read_some(20);
        }
        return false;
    }

    bool running() { return status < 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    // The tty's modes as the program left them.
    termios modes() const
    {
        termios t = {};
        tcgetattr(pty, &t);
        return t;
    }

private:
    bool drained()
    {
        pollfd p = {pty, POLLIN, 0};
        return poll(&p, 1, 0) <= 0;
    }
};
