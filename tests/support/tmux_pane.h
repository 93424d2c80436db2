// tests/support/tmux_pane.h: a tmux server of the test's own with one pane running a
// shell script, read back with capture-pane as a user would see it; and the test
// program's side: its own path, and its tty served as the master serves its own.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/kbd.h"
#include "core/select.h"
#include "core/terminal.h"

// The running test program's own path, to start one of its entry points in a pane.
inline std::string test_program_path()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : "";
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

inline std::string run_command(const std::string &command)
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

inline std::string read_file(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return "";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

class tmux_pane {
public:
    // A scratch directory (dir) for the script and what it records; nothing runs yet.
    tmux_pane()
    {
        char pattern[] = "/tmp/norfa-tmux-XXXXXX";
        dir = mkdtemp(pattern);
        socket_ = "norfa-test-" + std::to_string(getpid()) + "-" + std::to_string(++count());
    }
    ~tmux_pane()
    {
        tmux("kill-server");
        run_command("rm -rf '" + dir + "'");
    }
    tmux_pane(const tmux_pane &) = delete;
    tmux_pane &operator=(const tmux_pane &) = delete;

    // Starts the session "t" with a columns x rows pane running script under sh.
    void start(int columns, int rows, const std::string &script)
    {
        std::string path = dir + "/run.sh";
        FILE *f = fopen(path.c_str(), "w");
        fputs(script.c_str(), f);
        fclose(f);
        tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
             " 'sh " + path + "'");
    }
    std::string tmux(const std::string &arguments)
    {
        return run_command("tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>&1");
    }
    std::string screen() { return tmux("capture-pane -p -t t"); }
    // A pane format such as #{mouse_any_flag}, without its newline.
    std::string format(const std::string &name)
    {
        std::string value = tmux("display-message -p -t t '" + name + "'");
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }
    // Waits up to ms for the pane to show text.
    bool shows(const std::string &text, int ms = 20000)
    {
        for (int waited = 0;; waited += 50) {
            if (screen().find(text) != std::string::npos) return true;
            if (waited >= ms) return false;
            usleep(50000);
        }
    }
    // Waits up to ms for the pane to show text no more.
    bool hides(const std::string &text, int ms = 20000)
    {
        for (int waited = 0;; waited += 50) {
            if (screen().find(text) == std::string::npos) return true;
            if (waited >= ms) return false;
            usleep(50000);
        }
    }
    // Waits up to ms for a format to have the value.
    bool format_is(const std::string &name, const std::string &value, int ms = 20000)
    {
        for (int waited = 0;; waited += 50) {
            if (format(name) == value) return true;
            if (waited >= ms) return false;
            usleep(50000);
        }
    }
    // A press and release of button (0 left, 2 right) as X10 mouse bytes on the cell where
    // text first shows; false when the screen does not show it.
    bool click_on(const std::string &text, int button = 0) { return mouse_reports_on(text, {32 + button, 35}); }
    // X10 mouse reports (code 32 + button for a press, 35 for a release), sent at once on
    // the cell where text first shows; false when the screen does not show it.
    bool mouse_reports_on(const std::string &text, std::initializer_list<int> codes)
    {
        std::string shown = screen();
        size_t at = shown.find(text);
        if (at == std::string::npos) return false;
        size_t line_start = shown.rfind('\n', at);
        int row = 0;
        for (size_t i = 0; i < at; i++) row += shown[i] == '\n';
        int column = int(at - (line_start == std::string::npos ? 0 : line_start + 1));
        std::string bytes;
        for (int code : codes) {
            char report[32];
            snprintf(report, sizeof report, " 1b 5b 4d %02x %02x %02x", code, 33 + column, 33 + row);
            bytes += report;
        }
        tmux("send-keys -t t -H" + bytes);
        return true;
    }
    // Sends tmux key names one by one. An Escape is a key of its own only when the program
    // reads it alone, so the next key waits until the screen has answered it (a loaded
    // machine can take longer than the lone-Escape timeout to get round to reading it).
    void send_keys_one_by_one(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            bool escape = std::string(name) == "Escape";
            std::string before = escape ? screen() : std::string();
            tmux("send-keys -t t " + std::string(name));
            usleep(escape ? 250000 : 60000);
            for (int waited = 0; escape && waited < 5000 && screen() == before; waited += 50) usleep(50000);
        }
    }
    // Waits up to ms for dir/name to exist.
    bool file_appears(const std::string &name, int ms = 20000)
    {
        for (int waited = 0;; waited += 50) {
            if (access((dir + "/" + name).c_str(), F_OK) == 0) return true;
            if (waited >= ms) return false;
            usleep(50000);
        }
    }

    std::string dir;

private:
    static int &count()
    {
        static int made;
        return made;
    }
    std::string socket_;
};
