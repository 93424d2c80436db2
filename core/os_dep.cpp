// core/os_dep.cpp: operating-system glue: child tasks, external programs, the terminal
// size, the system name, the clipboard and shell-safe text.
#include "core/os_dep.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include "core/memory.h"

char system_name[1024];

namespace {

char *clipboard;

// The signals that were ignored when the program started: a program it runs inherits
// those as they were, and every other signal at its default.
struct inherited_signals {
    sigset_t ignored;

    inherited_signals()
    {
        sigemptyset(&ignored);
        for (int signal_number = 1; signal_number < NSIG; signal_number++) {
            struct sigaction old = {};
            if (!sigaction(signal_number, nullptr, &old) && old.sa_handler == SIG_IGN)
                sigaddset(&ignored, signal_number);
        }
    }
};
const inherited_signals at_start;

void restore_start_signals()
{
    for (int signal_number = 1; signal_number < NSIG; signal_number++) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        struct sigaction sa = {};
        sa.sa_handler = sigismember(&at_start.ignored, signal_number) ? SIG_IGN : SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(signal_number, &sa, nullptr);   // fails harmlessly for the C library's own
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_from(unsigned first, unsigned last)
{
    if (first > last) return;
    if (!close_range(first, last, 0)) return;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (long fd = first; fd < limit && fd <= long(last); fd++) close(int(fd));
}

// A positive decimal dimension from the environment, else 0.
int environment_dimension(const char *name)
{
    const char *text = getenv(name);
    if (!text) return 0;
    int value = 0;
    auto [end, problem] = std::from_chars(text, text + strlen(text), value);
    (void)end;
    return problem == std::errc{} && value > 0 ? value : 0;
}

bool system_name_from_uname()
{
    struct utsname names;
    if (uname(&names)) return false;
    snprintf(system_name, sizeof system_name, "%s %s %s", names.sysname, names.release,
             names.machine);
    return true;
}

bool system_name_from_command()
{
    FILE *output = popen("uname -srm", "r");
    if (!output) return false;
    bool got = fgets(system_name, sizeof system_name, output) != nullptr;
    pclose(output);
    if (!got) return false;
    for (char *c = system_name; *c; c++) {
        if (static_cast<unsigned char>(*c) < ' ') {
            *c = 0;
            break;
        }
    }
    return system_name[0] != 0;
}

}  // namespace

int environment_bits()
{
    static int display_bits = -1;
    if (display_bits < 0) {
        const char *display = getenv("DISPLAY");
        display_bits = (display && *display ? ENV_XWIN : 0) | (getenv("TWDISPLAY") ? ENV_TWIN : 0);
    }
    return display_bits | (getenv("STY") ? ENV_SCREEN : 0) | platform_environment_bits();
}

int make_pipe(int fds[2])
{
    return pipe2(fds, O_CLOEXEC);
}

void close_inherited_fds(int keep_fd)
{
    if (keep_fd < 3) {
        close_from(3, ~0U);
        return;
    }
    close_from(3, unsigned(keep_fd) - 1);
    close_from(unsigned(keep_fd) + 1, ~0U);
}

int start_child_task(child_task_fn function, void *data)
{
    int fds[2];
    if (make_pipe(fds)) return -1;
    set_nonblocking(fds[0]);
    set_nonblocking(fds[1]);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close_inherited_fds(fds[1]);
        function(data, fds[1]);
        ssize_t written = write(fds[1], "x", 1);
        (void)written;
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    return fds[0];
}

void exec_program(const char *command)
{
    restore_start_signals();
    int status = system(command);
    (void)status;
}

char *make_program_record(int mode, const char *program, const char *file, int *length)
{
    char *record;
    int record_length;
    gstr_init(&record, &record_length);
    gstr_append_char(&record, &record_length, static_cast<unsigned char>(mode));
    gstr_append(&record, &record_length, program);
    gstr_append_char(&record, &record_length, 0);
    gstr_append(&record, &record_length, file);
    gstr_append_char(&record, &record_length, 0);
    if (length) *length = record_length;
    return record;
}

void run_program_child(void *data, int)
{
    const char *record = static_cast<const char *>(data);
    int mode = static_cast<unsigned char>(record[0]);
    const char *program = record + 1;
    const char *file = program + strlen(program) + 1;
    if (mode == 2) setpgid(0, 0);
    exec_program(program);
    if (*file) unlink(file);
}

int get_terminal_size(int, int *columns, int *rows)
{
    if (!columns || !rows) return -1;
    struct winsize size = {};
    if (ioctl(1, TIOCGWINSZ, &size)) size = {};
    *columns = size.ws_col;
    *rows = size.ws_row;
    if (!*columns) *columns = environment_dimension("COLUMNS");
    if (!*columns) *columns = 80;
    if (!*rows) *rows = environment_dimension("LINES");
    if (!*rows) *rows = 24;
    return 0;
}

void handle_resize_signal(handler_fn function, void *data)
{
    install_signal_handler(SIGWINCH, function, data, 0);
}

void ignore_resize_signal()
{
    install_signal_handler(SIGWINCH, nullptr, nullptr, 0);
}

void make_raw(struct termios *modes)
{
    cfmakeraw(modes);
    modes->c_cc[VMIN] = 1;
}

int can_resize_terminal(int environment)
{
    return environment & 36;
}

int can_open_shell()
{
    return 1;
}

int is_shell_safe_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && strchr("+@-.=,_", c));
}

int is_url_safe_char(unsigned char c)
{
    return is_shell_safe_char(c) || c == '/' || c == ':' || c >= 128;
}

void make_shell_safe(char *text)
{
    for (; *text; text++)
        if (!is_shell_safe_char(static_cast<unsigned char>(*text))) *text = '_';
}

int check_url_chars(const char *text)
{
    for (; *text; text++)
        if (!is_url_safe_char(static_cast<unsigned char>(*text))) return -1;
    return 0;
}

char *quote_if_unsafe(const char *text)
{
    if (!check_url_chars(text)) return dup_string(text);
    char *quoted;
    int length;
    gstr_init(&quoted, &length);
    gstr_append_char(&quoted, &length, '\'');
    for (; *text; text++) {
        if (*text == '\'')
            gstr_append(&quoted, &length, "'\\''");
        else
            gstr_append_char(&quoted, &length, static_cast<unsigned char>(*text));
    }
    gstr_append_char(&quoted, &length, '\'');
    return quoted;
}

void find_system_name()
{
    if (system_name_from_uname() || system_name_from_command()) return;
    snprintf(system_name, sizeof system_name, "Unix");
}

void set_clipboard_text(struct terminal *, const char *text)
{
    free_clipboard();
    clipboard = dup_string(text);
}

char *get_clipboard_text()
{
    return dup_string(clipboard);
}

int clipboard_supported()
{
    return 0;
}

void free_clipboard()
{
    if (clipboard) mem_free(clipboard);
    clipboard = nullptr;
}
