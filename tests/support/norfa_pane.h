// tests/support/norfa_pane.h: norfa in a tmux pane of its own, with HOME a fresh
// directory; the tests read the pane and the status norfa ended with.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/tmux_pane.h"

// norfa in a tmux pane of its own, HOME a fresh directory holding .norfa (unless this
// is the first start) with config as its norfa.cfg when that is not empty.
class NorfaPane : public tmux_pane {
public:
    NorfaPane(const std::string &environment, const std::string &arguments, bool first_start = false,
              const std::string &config = "", int columns = 80, int rows = 25)
    {
        if (!first_start) mkdir((home.path + "/.norfa").c_str(), 0700);
        if (!config.empty()) {
            FILE *f = fopen((home.path + "/.norfa/norfa.cfg").c_str(), "w");
            if (f) {
                fputs(config.c_str(), f);
                fclose(f);
            }
        }
        start(columns, rows,
              "ulimit -c 0\n"
              "unset WWW_HOME\n"
              "HOME=" + home.path + " ASAN_OPTIONS=detect_leaks=0 " + environment + " " + NORFA_BINARY_DIR +
                  "/norfa -no-connect " + arguments + "\n"
              "echo $? > " + dir + "/status\n"
              "touch " + dir + "/done\n"
              "sleep 60\n");
    }
    bool taken() { return format_is("#{mouse_any_flag}", "1", 10000); }
    int ended()
    {
        if (!file_appears("done", 10000)) return -1;
        return atoi(read_file(dir + "/status").c_str());
    }
    temporary_directory home;
};
