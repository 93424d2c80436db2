// tests/support/tmux_pane.h: terminal tests in tmux: a test program that serves its own
// tty as the program's master does, and a tmux server of its own that runs such a
// program in one pane, types at it and reads the pane.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "core/kbd.h"
#include "core/select.h"
#include "core/terminal.h"

// The running test program's own path, to start one of its entry points again.
inline std::string test_program_path()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : "";
}

// Runs a shell command and gives what it wrote to standard output.
inline std::string run_shell(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Inside the event loop: the tty on descriptors 0 and 1 becomes a text terminal, its
// events passing through an internal pipe as the master's do; SIGHUP destroys it. NULL
// (and the loop told to end) when no pipe can be had.
inline terminal *serve_own_tty(window_handler_fn root_handler)
{
    static int internal[2];
    static terminal *served;
    if (pipe(internal)) {
        leave_event_loop = 1;
        return nullptr;
    }
    for (int end : internal) fcntl(end, F_SETFL, O_NONBLOCK);
    handle_tty_input(0, 1, 1, internal[1], 0, "", 0);
    served = new_text_terminal(internal[0], 1, root_handler);
    install_signal_handler(SIGHUP, [](void *) { destroy_terminal(served); }, nullptr, 0);
    return served;
}

// A tmux server on a socket of its own (no configuration file), killed with the object.
class tmux_server {
public:
    explicit tmux_server(const std::string &name)
        : socket_(name + "-" + std::to_string(getpid()) + "-" + std::to_string(serial_++))
    {
    }
    ~tmux_server() { tmux("kill-server"); }
    tmux_server(const tmux_server &) = delete;
    tmux_server &operator=(const tmux_server &) = delete;

    std::string tmux(const std::string &arguments)
    {
        return run_shell("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>&1");
    }
    // A detached session "t" of one pane of the size, running command.
    void start(const std::string &command, int width = 80, int height = 25)
    {
        tmux("new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) +
             " '" + command + "'");
    }
    std::string screen() { return tmux("capture-pane -p -t t"); }
    // Waits up to five seconds for the pane to show text (or, with present false, to
    // show it no more).
    bool shows(const std::string &text, bool present = true)
    {
        for (int i = 0; i < 100; i++) {
            if ((screen().find(text) != std::string::npos) == present) return true;
            usleep(50000);
        }
        return false;
    }

private:
    static inline int serial_ = 0;
    std::string socket_;
};
