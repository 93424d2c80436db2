// core/startup.cpp: start-up and its roles, job-control signals, the stop sequence and
// the shutdown.
#include "core/startup.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/error.h"
#include "core/memory.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "net/auth.h"
#include "net/cookies.h"
#include "net/ssl.h"

int program_argc;
char **program_argv;
const char *program_name = "";
int configuration_loaded;
int internal_pipe[2] = {-1, -1};
int stop_timer = -1;

namespace {

// How long the stopped process waits for the shell before its helper continues it, and
// how often it then tries to take the tty back.
constexpr int REGRAB_TTY_MS = 500;

void close_internal_pipe()
{
    for (int &end : internal_pipe) {
        if (end >= 0) close(end);
        end = -1;
    }
}

// Every failing start-up path ends so: the status, the shared registrations, and out.
void fail_start(int status)
{
    exit_status = status;
    init_document_layer();
    leave_event_loop = 1;
}

void cancel_stop_timer()
{
    if (stop_timer == -1) return;
    cancel_timer(stop_timer);
    stop_timer = -1;
}

// The helper of a stop: continues its parent every second while the parent lives.
[[noreturn]] void keep_continuing(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_inherited_fds(-1);
    for (;;) {
        if (getppid() != parent) _exit(0);
        sleep(1);
        if (getppid() != parent) _exit(0);
        kill(parent, SIGCONT);
    }
}

void early_init()
{
    install_child_reaper();
    find_system_name();
}

}  // namespace

int run_program(int argc, char **argv)
{
    program_argc = argc;
    program_argv = argv;
    program_name = argc > 0 && argv[0] ? argv[0] : "";
    run_event_loop(program_init);
    shutdown_program();
    platform_exit_hook();
    return exit_status;
}

void program_init()
{
    early_init();
    if (make_pipe(internal_pipe)) {
        internal_pipe[0] = internal_pipe[1] = -1;
        error("ERROR: can't create pipe for internal communication");
        fail_start(4);
        return;
    }
    close_internal_pipe();
    init_document_layer();
    leave_event_loop = 1;
}

void init_document_layer()
{
}

void stop_until_continued()
{
    pid_t self = getpid();
    pid_t helper = fork();
    if (helper == 0) keep_continuing(self);
    raise(SIGSTOP);
    if (helper > 0) kill(helper, SIGKILL);
}

void ignore_job_control_signals()
{
    for (int signal_number : {SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGINT})
        install_signal_handler(signal_number, nullptr, nullptr, 0);
    cancel_stop_timer();
}

void install_job_control_signals(struct terminal *)
{
}

void shutdown_program()
{
    free_ssl_context();
    run_bottom_halves();
    run_bottom_halves();
    run_bottom_halves();
    release_all_caches();
    run_bottom_halves();
    free_auth_entries();
    cookie_store_free();
    free_clipboard();
    cancel_stop_timer();
    close_internal_pipe();
}
