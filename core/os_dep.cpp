// core/os_dep.cpp: operating-system glue: child tasks, external programs, the terminal
// size, the system name, the clipboard and shell-safe text.
#include "core/os_dep.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/instance_link.h"
#include "core/options.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "graphics/drivers.h"

// Starts programs for a terminal, either in a forked child watched through a pipe or by forwarding
// a request, and gathers the platform glue around that. run_on_terminal is the hub: window titles,
// resize requests and new-window commands pass through it, and on a master terminal it packs mode,
// program and file into one record for run_program_child. A foreground run blocks the terminal and
// parks the pipe in program_fd until program_finished undoes both. The signal state captured at
// startup is put back before a command runs through the shell.
char system_name[1024];

namespace {

// Null while nothing is held. The string belongs to this module: setting replaces it, and readers
// get a copy of their own.
char *clipboard;

// The signals that were ignored when the program started: a program it runs inherits
// those as they were, and every other signal at its default.
struct inherited_signals {
    sigset_t ignored;

    // Passing a null new action makes sigaction only report the current one. This runs during
    // static initialisation, before main can install handlers, so it sees what the parent process
    // left behind.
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

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_from(unsigned first, unsigned last)
{
    // An empty range is normal: keeping descriptor 3 makes close_inherited_fds ask for 3 to 2.
    if (first > last) return;
    if (!close_range(first, last, 0)) return;
    // Fallback when close_range fails. The limit can be unknown (-1) or huge, so the loop is
    // capped at 65536 descriptors.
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
    // Trailing text is tolerated, so "132x" gives 132; no leading digits, a negative number or an
    // overflow gives 0.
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
    // fgets keeps the newline, so the name is cut at the first control character. A line that ends
    // up empty counts as failure, which lets find_system_name fall back to its fixed name.
    for (char *c = system_name; *c; c++) {
        if (static_cast<unsigned char>(*c) < ' ') {
            *c = 0;
            break;
        }
    }
    return system_name[0] != 0;
}

constexpr int TITLE_LIMIT = 10000;

// The pipe of a background program: its end of file only needs closing.
void close_background_pipe(void *data)
{
    // The descriptor travels inside the pointer value itself, so there is nothing to free. Its
    // handlers go before the close, because the number may be reused by the next open.
    int fd = int(reinterpret_cast<std::intptr_t>(data));
    set_handlers(fd, nullptr, nullptr, nullptr, nullptr);
    close(fd);
}

// A relay's terminal gets the request as a record on its output stream: NUL, then the
// record that run_program_child reads.
void send_program_record(terminal *term, int mode, const char *program, const char *file)
{
    int length;
    char *record = make_program_record(mode, program, file, &length);
    char nul = 0;
    terminal_write(term, &nul, 1);
    // The length must be passed explicitly, since the record contains NUL bytes of its own.
    terminal_write(term, record, length);
    mem_free(record);
}

}  // namespace

// The first byte selects the request: 1 is followed by a title, 2 by "columns,rows", as in
// "100,40". Another code, an empty string, or a size without a comma does nothing.
void apply_terminal_control(const char *control)
{
    switch (control[0]) {
    case 1:
        set_window_title(control + 1);
        return;
    case 2: {
        const char *size = control + 1;
        const char *comma = strchr(size, ',');
        if (!comma) return;
        // A number that cannot be parsed stays 0 and is passed on as 0.
        int columns = 0, rows = 0;
        std::from_chars(size, comma, columns);
        std::from_chars(comma + 1, comma + strlen(comma), rows);
        resize_window(columns, rows);
        send_resize_event();
        return;
    }
    }
}

namespace {

void delete_file(const char *file)
{
    if (file && *file) unlink(file);
}

// "%s %s %s" of the emulator command, the program and its parameters, run in a process
// group of its own; an empty command leaves only the program and parameters.
void open_window_with(terminal *term, const char *command, const char *program,
                      const char *parameters)
{
    char *line;
    int length;
    gstr_init(&line, &length);
    if (*command) {
        gstr_append(&line, &length, command);
        gstr_append_char(&line, &length, ' ');
    }
    gstr_append(&line, &length, program);
    gstr_append_char(&line, &length, ' ');
    gstr_append(&line, &length, parameters);
    run_on_terminal(term, line, "", 2);
    mem_free(line);
}

const char *environment_or(const char *name, const char *fallback)
{
    // A variable that is set but empty still wins over the fallback; open_window_with then runs
    // the program with no emulator in front.
    const char *value = getenv(name);
    return value ? value : fallback;
}

struct window_method_row {
    int needs;   // environment bits that must all be present
    new_window_method method;
};

// required bits, then menu text, hotkey text and open function
const window_method_row window_methods[] = {
    {ENV_XWIN,   {TXT(T_XTERM),  "X", new_window_in_xterm}},
    {ENV_TWIN,   {TXT(T_TWTERM), "T", new_window_in_twterm}},
    {ENV_SCREEN, {TXT(T_SCREEN), "S", new_window_in_screen}},
    {ENV_GRAPHICS, {TXT(T_WINDOW), "W", new_graphics_window}},
};

bool window_method_applies(const window_method_row &row, int environment)
{
    // A graphics terminal is offered its own row and nothing else, even if DISPLAY is set. A text
    // terminal gets each row whose bits are all present.
    if (environment & ENV_GRAPHICS) return row.needs == ENV_GRAPHICS;
    return (environment & row.needs) == row.needs;
}

// The program runs the driver's way when the graphics driver has a way of its own.
void execute_command(const char *command, int foreground)
{
    if (graphics_active && current_driver->run_program) {
        current_driver->run_program(command, foreground);
        return;
    }
    // This changes the signal state of the calling process, which the shell started by system then
    // inherits.
    restore_start_signals();
    int status = system(command);
    (void)status;
}

// A foreground program of a graphics terminal holds its display until it ends.
bool terminal_blocked(const terminal *term)
{
    // For a graphics terminal, program_fd is the marker: run_on_terminal stores the pipe there and
    // program_finished resets it to -1. Text terminals ask the tty code instead.
    return term->device ? term->program_fd >= 0 : tty_blocked();
}

// 0 when the terminal was blocked for a foreground program, -1 when that was refused.
int block_terminal(terminal *term)
{
    if (!term->device) {
        block_tty(term->input_fd);
        return 0;
    }
    return current_driver->block_device(term->device) ? -1 : 0;
}

void unblock_terminal(terminal *term)
{
    if (!term->device) {
        unblock_tty(term->input_fd);
        return;
    }
    // Process id 0 addresses the whole process group of the caller, this process included.
    if (current_driver->unblock_device(term->device) == -2) kill(0, SIGCONT);
}

}  // namespace

int environment_bits()
{
    // The two display variables are looked up once and cached, with -1 meaning not yet read; STY
    // is read on each call. An empty DISPLAY counts as absent, while TWDISPLAY counts as soon as
    // it exists.
    static int display_bits = -1;
    if (display_bits < 0) {
        const char *display = getenv("DISPLAY");
        display_bits = (display && *display ? ENV_XWIN : 0) | (getenv("TWDISPLAY") ? ENV_TWIN : 0);
    }
    return display_bits | (getenv("STY") ? ENV_SCREEN : 0) | platform_environment_bits();
}

int make_pipe(int fds[2])
{
    // Close-on-exec keeps the pipe out of programs a child starts. Otherwise a program left
    // running in the background would hold the write end and delay the end of file.
    return pipe2(fds, O_CLOEXEC);
}

void restore_start_signals()
{
    for (int signal_number = 1; signal_number < NSIG; signal_number++) {
        // The system does not allow the action of these two to be changed.
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        struct sigaction sa = {};
        sa.sa_handler = sigismember(&at_start.ignored, signal_number) ? SIG_IGN : SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(signal_number, &sa, nullptr);   // fails harmlessly for the C library's own
    }
    // A blocked-signal mask survives exec, so it has to be emptied as well as the actions.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Descriptors 0 to 2 always stay open. With keep_fd 7, the ranges closed are 3 to 6 and 8 upwards.
void close_inherited_fds(int keep_fd)
{
    if (keep_fd < 3) {
        close_from(3, ~0U);
        return;
    }
    close_from(3, unsigned(keep_fd) - 1);
    close_from(unsigned(keep_fd) + 1, ~0U);
}

// Returns the read end of a pipe whose write end the child holds, or -1 with no child left
// running. The child works on its own copy of memory, so the caller may free data as soon as this
// returns.
int start_child_task(child_task_fn function, void *data)
{
    int fds[2];
    if (make_pipe(fds)) return -1;
    if (fds[0] >= FD_SETSIZE) {
        // The caller watches the read end with select(), which cannot take it: fail
        // before any child runs.
        close(fds[0]);
        close(fds[1]);
        errno = EMFILE;
        return -1;
    }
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
        // One byte makes the read end readable when the function is done; the close that follows
        // then gives end of file.
        ssize_t written = write(fds[1], "x", 1);
        (void)written;
        close(fds[1]);
        // _exit skips the exit handlers and does not flush stdio buffers copied from the parent,
        // which would otherwise be written twice.
        _exit(0);
    }
    // The parent must drop its write end, or it would never see end of file after the child is
    // gone.
    close(fds[1]);
    return fds[0];
}

void exec_program(const char *command)
{
    execute_command(command, 1);
}

// Layout: the mode byte, the program, NUL, the file, NUL. Mode 2 with program "ls" and no file
// gives the five bytes 2, 'l', 's', 0, 0. The caller frees the record.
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

// Runs in the child made by start_child_task. Mode 1 is a foreground program, and mode 2 gets a
// process group of its own, set before the command starts so that the command inherits it.
void run_program_child(void *data, int)
{
    const char *record = static_cast<const char *>(data);
    int mode = static_cast<unsigned char>(record[0]);
    const char *program = record + 1;
    const char *file = program + strlen(program) + 1;
    if (mode == 2) setpgid(0, 0);
    execute_command(program, mode == 1);
    // The file is removed here, after the command, because the program may need to read it; an
    // empty name means there is none.
    if (*file) unlink(file);
}

// Each dimension is settled separately: the window size of standard output, then the environment,
// then 80 by 24. If the system reports 0 by 0, COLUMNS is 132 and LINES is unset, the result is
// 132 by 24.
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
    // A read waits for at least one byte. Only the structure changes here; the caller has to apply
    // it to the terminal.
    modes->c_cc[VMIN] = 1;
}

int can_resize_terminal(int environment)
{
    // The result is the masked bits, so test it for non-zero rather than for 1.
    return environment & 36;
}

int can_open_shell()
{
    return 1;
}

int is_shell_safe_char(unsigned char c)
{
    // strchr also finds the terminating NUL of its string, so without the test of c a zero byte
    // would count as safe.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && strchr("+@-.=,_", c));
}

int is_url_safe_char(unsigned char c)
{
    return is_shell_safe_char(c) || c == '/' || c == ':' || c >= 128;
}

// Works in place, byte by byte, so the length stays the same: "a b/c" becomes "a_b_c", and a
// two-byte UTF-8 character becomes two underscores.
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

// Returns a new string the caller frees. Text of URL-safe characters is copied unquoted, the empty
// string included. Inside single quotes only the quote itself is special, so it closes, adds an
// escaped quote and reopens: it's becomes 'it'\''s'.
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
    // The old text is freed before the new one is copied, so text must not point into the stored
    // string.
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

// A null program means that file carries a control record for the terminal; an empty program does
// nothing. Mode 1 holds the terminal until the program ends, while other modes run beside it.
void run_on_terminal(terminal *term, const char *program, const char *file, int mode)
{
    if (program && !*program) return;
    if (!file) file = "";
    // A relay does its own work, so everything is forwarded, control records included; those
    // travel as mode 0 with an empty program.
    if (!term->master) {
        send_program_record(term, program ? mode : 0, program ? program : "", file);
        return;
    }
    if (!program) {
        // A graphics display has no title or size to set by control records.
        if (!term->device) apply_terminal_control(file);
        return;
    }
    // While a foreground program holds the terminal, only mode 0 may still start. A refused
    // request deletes its file here, since no child will exist to do it.
    if (mode != 0 && terminal_blocked(term)) {
        delete_file(file);
        return;
    }
    // Blocking comes before the fork, so the program finds the terminal already released to it.
    if (mode == 1 && block_terminal(term)) {
        delete_file(file);
        return;
    }
    char *record = make_program_record(mode, program, file, nullptr);
    int fd = start_child_task(run_program_child, record);
    mem_free(record);
    if (fd < 0) {
        // No pipe exists to trigger program_finished, so the block is undone here.
        if (mode == 1) unblock_terminal(term);
        return;
    }
    if (mode != 1) {
        set_handlers(fd, close_background_pipe, nullptr, close_background_pipe,
                     reinterpret_cast<void *>(std::intptr_t{fd}));
        return;
    }
    // No key may reach the program's tty through us; only the end of the terminal's
    // event stream is still noticed.
    term->program_fd = fd;
    set_handlers(fd, program_finished, nullptr, program_finished, term);
    if (term->device) return;
    // Dropping the read handler leaves pending keys to the program, and the existing error handler
    // is put back unchanged.
    set_handlers(term->input_fd, nullptr, nullptr,
                 reinterpret_cast<handler_fn>(get_handler(term->input_fd, H_ERROR)), term);
}

void program_finished(void *data)
{
    terminal *term = static_cast<terminal *>(data);
    // The handlers are removed while the descriptor is still open, and program_fd returns to -1 so
    // that terminal_blocked stops reporting a graphics terminal as busy.
    set_handlers(term->program_fd, nullptr, nullptr, nullptr, nullptr);
    close(term->program_fd);
    term->program_fd = -1;
    if (term->device) {
        unblock_terminal(term);
        // The whole area is marked for redrawing, not just a part of it.
        rect whole = term->device->size;
        invalidate_terminal_rect(term->device, &whole);
        return;
    }
    set_handlers(term->input_fd, handle_terminal_input, nullptr,
                 reinterpret_cast<handler_fn>(get_handler(term->input_fd, H_ERROR)), term);
    // The tty is taken back before redrawing, so the output lands on a screen this program
    // controls again.
    unblock_tty(term->input_fd);
    redraw_terminal(term);
}

void send_terminal_control(terminal *term, int code, const char *text)
{
    char *record;
    int length;
    gstr_init(&record, &length);
    gstr_append_char(&record, &length, static_cast<unsigned char>(code));
    gstr_append(&record, &length, text);
    run_on_terminal(term, nullptr, record, 0);
    mem_free(record);
}

// Takes ownership of title, which must be a writable heap string: it is edited in place, then
// either stored in the terminal or freed.
void set_terminal_title(terminal *term, char *title)
{
    int length = int(strlen(title));
    if (length > TITLE_LIMIT) {
        // The cut moves back over UTF-8 continuation bytes so that no character is split: a
        // three-byte character starting at 9998 is dropped whole, leaving 9998 bytes.
        length = TITLE_LIMIT;
        while (length > 0 && (static_cast<unsigned char>(title[length]) & 0xC0) == 0x80) length--;
        title[length] = 0;
    }
    // Bytes of value 1 are squeezed out in place; the write position never overtakes the read
    // position.
    char *to = title;
    for (const char *from = title; *from; from++)
        if (*from != 1) *to++ = *from;
    *to = 0;
    // An unchanged title is freed and no request is sent.
    if (term->title && !strcmp(term->title, title)) {
        mem_free(title);
        return;
    }
    if (term->title) mem_free(term->title);
    term->title = title;
    if (!term->device) send_terminal_control(term, 1, title);
    else if (current_driver->set_title) current_driver->set_title(term->device, title);
}

void new_window_in_xterm(terminal *term, const char *program, const char *parameters)
{
    open_window_with(term, environment_or("NORFA_XTERM", "xterm -e"), program, parameters);
}

void new_window_in_twterm(terminal *term, const char *program, const char *parameters)
{
    open_window_with(term, environment_or("NORFA_TWTERM", "twterm -e"), program, parameters);
}

void new_window_in_screen(terminal *term, const char *program, const char *parameters)
{
    open_window_with(term, "screen", program, parameters);
}

// Reads the optional "-target NAME " first, then either "-base-session N" or a URL. "-target f
// -base-session 12" gives frame "f", base session 12 and an empty URL; the option names match in
// any letter case.
void new_graphics_window(terminal *, const char *, const char *parameters)
{
    char *frame = nullptr;
    const char *rest = parameters;
    static const char target[] = "-target ";
    static const char base[] = "-base-session ";
    if (!strncasecmp(rest, target, sizeof target - 1)) {
        rest += sizeof target - 1;
        const char *blank = strchr(rest, ' ');
        int length = blank ? int(blank - rest) : int(strlen(rest));
        frame = copy_bytes_to_string(rest, length);
        // Skips the blank as well, if there was one, so the next option starts exactly at rest.
        rest += blank ? length + 1 : length;
    }
    int base_session = 0;
    const char *url = rest;
    if (!strncasecmp(rest, base, sizeof base - 1)) {
        // The leading digits, as atoi reads them; 0 when none or out of range.
        const char *number = rest + sizeof base - 1;
        if (std::from_chars(number, number + strlen(number), base_session).ec != std::errc{})
            base_session = 0;
        url = "";
    }
    session_init_info *info = make_session_init_info(base_session, url, frame);
    if (frame) mem_free(frame);
    if (!info) return;
    open_first_graphics_terminal(info, session_init_info_length(info));
    mem_free(info);
}

new_window_method *list_new_window_methods(int environment)
{
    if (anonymous) return nullptr;
    int count = 0;
    for (const window_method_row &row : window_methods)
        if (window_method_applies(row, environment)) count++;
    if (!count) return nullptr;
    // The extra element is the zeroed row that ends the list. Both passes must apply the same
    // test, or the count would not match the rows stored.
    new_window_method *list = alloc_array(new_window_method, count + 1);
    int at = 0;
    for (const window_method_row &row : window_methods)
        if (window_method_applies(row, environment)) list[at++] = row.method;
    list[at] = {};
    return list;
}
