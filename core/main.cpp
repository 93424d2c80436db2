// core/main.cpp: the entry point of each program; the build variant is fixed here.
#include <unistd.h>

#include <cstdio>

#include "core/config.h"
#include "core/language.h"
#include "core/options.h"
#include "core/select.h"

namespace {

void start_program()
{
    leave_event_loop = 1;
}

}  // namespace

int main(int argc, char **argv)
{
    init_language();
    config_dir = find_config_dir(argv[0], &first_run);
    if (!config_dir) {
        fputs("Unable to find or create norfa config directory. Please check, that you have "
              "$HOME variable set correctly and that you have write permission to your home "
              "directory.\n\a",
              stderr);
        sleep(3);
    }
    if (!parse_main_command_line(argc - 1, argv + 1)) return 3;
    load_config_files();
    load_history_file();
    // The command line again, so that it wins over the configuration files.
    if (!parse_main_command_line(argc - 1, argv + 1)) return 3;
    run_event_loop(start_program);
    save_history_file();
    free_history(&url_history);
    free_option_state();
    free_translations();
    return exit_status;
}
