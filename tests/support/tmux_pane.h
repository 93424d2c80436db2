// tests/support/tmux_pane.h: a tmux server of the test's own with one pane running a
// shell script, read back with capture-pane as a user would see it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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
    bool shows(const std::string &text, int ms = 5000)
    {
        for (int waited = 0;; waited += 50) {
            if (screen().find(text) != std::string::npos) return true;
            if (waited >= ms) return false;
            usleep(50000);
        }
    }
    // Waits up to ms for a format to have the value.
    bool format_is(const std::string &name, const std::string &value, int ms = 5000)
    {
        for (int waited = 0;; waited += 50) {
            if (format(name) == value) return true;
            if (waited >= ms) return false;
            usleep(50000);
        }
    }
    // Waits up to ms for dir/name to exist.
    bool file_appears(const std::string &name, int ms = 5000)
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
