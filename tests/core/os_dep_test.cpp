// Tests of the operating-system glue with real children, pipes and ptys.
#include "core/os_dep.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/terminal.h"
#include "tests/support/descriptor_table.h"

namespace {

// Everything the descriptor delivers until end of file; waits for it.
std::string read_to_end(int fd)
{
    // start_child_task() returns a non-blocking descriptor. Left so, read() would fail while the
    // child is still working, and the loop would take that for the end.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string all;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            all.append(buffer, size_t(got));
            continue;
        }
        // A signal, such as the one for an ended child, can interrupt the read before any data
        // came; that is not the end of the stream.
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    // The descriptor is used up here, so callers must not close it again.
    close(fd);
    return all;
}

// What sh -c prints for the command, standard output only.
std::string shell_output(const std::string &command)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent's copy of the write end has to go first. While it is open, the read below would
    // never meet the end of file.
    close(fds[1]);
    std::string out = read_to_end(fds[0]);
    // Reaps the shell, so that no zombie is left for each text tested.
    waitpid(pid, nullptr, 0);
    return out;
}

// Copies the result into a string and frees the original, so the tests can compare without owning
// memory.
std::string quoted(const char *text)
{
    char *q = quote_if_unsafe(text);
    std::string result = q;
    mem_free(q);
    return result;
}

// A file that cannot be opened reads as empty text, which the callers' comparisons then report.
std::string file_text(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char buffer[512];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
        fclose(f);
    }
    return text;
}

// Only makes a name, without creating the file; the process number keeps parallel runs apart.
std::string temp_path(const char *stem)
{
    return std::string(testing::TempDir()) + stem + std::to_string(getpid());
}

// A round trip through a real shell: the quoted text becomes one argument of printf, and what
// comes back must equal the original byte for byte. An expansion, a split into words or an
// executed part would change it.
TEST(QuoteIfUnsafe, ShellReadsBackHostileTexts)
{
    const char *texts[] = {
        "two words",        "it's",          "say \"hi\"",       "$(touch /tmp/x)",
        "`id`",             "a; rm -rf b",   "line\nbreak",      "$HOME and ${PATH}",
        "back\\slash",      "'\"'\"'",       "tab\there",        "*?[glob]",
        "magnet:?xt=urn:btih:1&dn=a b",      "|&<>()#!~",        "'",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shell_output("printf %s " + quoted(text)), text);
    }
}

// Quoting is added only when a character calls for it. A single quote cannot stand inside single
// quotes, so it's becomes 'it', an escaped quote and 's'. Bytes above ASCII, as in the UTF-8
// sample, need no quotes.
TEST(QuoteIfUnsafe, UrlSafeTextStaysUnchanged)
{
    struct {
        const char *text, *want;
    } cases[] = {
        {"/usr/bin/norfa",           "/usr/bin/norfa"},
        {"http://h/a-b_c.d,e=f+g@i", "http://h/a-b_c.d,e=f+g@i"},
        {"caf\xc3\xa9",              "caf\xc3\xa9"},
        {"/opt/my norfa",            "'/opt/my norfa'"},
        {"say\"x\"",                 "'say\"x\"'"},
        {"it's",                     "'it'\\''s'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quoted(c.text), c.want);
    }
}

// Two character sets are compared. The one for file names turns each other byte into one
// underscore in place, so the length stays: the colon, the dollar sign and the byte e9 give three.
// The one for URLs also takes slashes and bytes above ASCII, but no space, question mark or
// percent sign.
TEST(ShellSafeText, CharacterClasses)
{
    char name[] = "a;b.txt";
    make_shell_safe(name);
    EXPECT_STREQ(name, "a_b.txt");
    char mixed[] = "x y/z:$\xe9@+=,-";
    make_shell_safe(mixed);
    EXPECT_STREQ(mixed, "x_y_z___@+=,-");

    // 0 means that all characters are allowed, which includes the empty text; -1 means that at
    // least one is not.
    EXPECT_EQ(check_url_chars("http://host/a.b"), 0);
    EXPECT_EQ(check_url_chars("\xc3\xa9t\xc3\xa9"), 0);
    EXPECT_EQ(check_url_chars(""), 0);
    EXPECT_EQ(check_url_chars("a b"), -1);
    EXPECT_EQ(check_url_chars("a?b"), -1);
    EXPECT_EQ(check_url_chars("a%20"), -1);
    EXPECT_FALSE(is_shell_safe_char('/'));
    EXPECT_TRUE(is_url_safe_char('/'));
    EXPECT_FALSE(is_shell_safe_char(0));
}

// The descriptors the child task sees, one number a line, then the closing "x".
void list_own_fds(void *, int write_fd)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    std::string list;
    while (dirent *entry = readdir(dir)) {
        // Leaves out the dot entries and the descriptor that opendir() itself opened for this
        // listing.
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir)) continue;
        list += entry->d_name;
        list += '\n';
    }
    closedir(dir);
    // The closing "x" is not written here; the task's frame adds it after this function returns.
    ssize_t written = write(write_fd, list.data(), list.size());
    (void)written;
}

// Opens several kinds of descriptors in the parent and has the child report what it still holds.
// The task is forked without an exec, so close-on-exec flags cannot help, and the descriptors have
// to be closed explicitly.
TEST(ChildTask, ChildSeesOnlyStandardDescriptorsAndItsPipe)
{
    int extra_pipe[2];
    ASSERT_EQ(pipe(extra_pipe), 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    int file = open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);

    int read_fd = start_child_task(list_own_fds, nullptr);
    ASSERT_GE(read_fd, 0);
    // The read end must not block, as the event loop reads it, and must not leak into programs
    // started later.
    EXPECT_TRUE(fcntl(read_fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(read_fd, F_GETFD) & FD_CLOEXEC);
    std::string seen = read_to_end(read_fd);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 'x');
    seen.pop_back();

    std::vector<int> fds;
    // Splits the list at its line breaks; each number ends with one, so find() succeeds in each
    // round.
    for (size_t at = 0; at < seen.size();) {
        size_t end = seen.find('\n', at);
        fds.push_back(atoi(seen.substr(at, end - at).c_str()));
        at = end + 1;
    }
    int beyond_standard = 0;
    // Counts only numbers above 2, because the runner may itself have been started without some of
    // the standard three.
    for (int fd : fds)
        if (fd > 2) beyond_standard++;
    EXPECT_EQ(beyond_standard, 1) << seen;   // only the task's own write end

    for (int fd : {extra_pipe[0], extra_pipe[1], sockets[0], sockets[1], file}) close(fd);
}

// Has the form of a child task but ignores the pipe: the file it creates is the evidence that it
// ran.
void leave_marker(void *path, int)
{
    int fd = open(static_cast<const char *>(path), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
}

// A pipe beyond select()'s table cannot be watched: no child starts and both ends are
// closed again. Runs in a process of its own, whose descriptor table it fills.
TEST(ChildTask, PipeBeyondTheSelectTableIsRefused)
{
    char marker[] = "/tmp/norfa-child-marker-XXXXXX";
    int marker_fd = mkstemp(marker);
    ASSERT_GE(marker_fd, 0);
    close(marker_fd);
    // Only the unique name is wanted. The file must be absent beforehand, since its presence later
    // means that a task ran.
    unlink(marker);

    if (!descriptors_beyond_select_allowed()) GTEST_SKIP() << "too few descriptors allowed";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!take_every_select_descriptor()) _exit(10);
        int probe[2];
        // Makes sure of the setup: a new pipe must now start at FD_SETSIZE or above, otherwise the
        // refusal would not be put to the test.
        if (pipe(probe) || probe[0] < FD_SETSIZE) _exit(11);
        // The system hands out the lowest free number, so getting this one again after the refusal
        // shows that it was released.
        int lowest = probe[0];
        close(probe[0]);
        close(probe[1]);
        // The marker name is valid in the forked process too, which has its own copy of the array.
        if (start_child_task(leave_marker, marker) != -1) _exit(12);
        if (pipe(probe) || probe[0] != lowest) _exit(13);   // both ends were closed
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Gives a task started by mistake time to create the marker before its absence is checked.
    usleep(100000);
    EXPECT_NE(access(marker, F_OK), 0) << "a child task ran";
    unlink(marker);
}

// An inherited write end would stay open in a long-running program and keep the reader from seeing
// the end of file.
TEST(ChildTask, PipeEndsAreCloseOnExec)
{
    int fds[2];
    ASSERT_EQ(make_pipe(fds), 0);
    EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
    close(fds[0]);
    close(fds[1]);
}

// Runs the program with a state the event loop leaves behind: SIGPIPE ignored, a signal
// blocked, handlers installed; the program's standard output is the task's pipe.
void run_status_reader(void *command, int write_fd)
{
    // Ignored signals and the blocked mask survive an exec, so without a reset in exec_program()
    // the program would start with all of this.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGWINCH, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    dup2(write_fd, 1);
    // Comes back when the command has ended, so the task's closing "x" still follows the output.
    exec_program(static_cast<const char *>(command));
}

// Reads the hexadecimal mask behind a field name of /proc/self/status, where signal n is bit n -
// 1. A missing field gives all bits set, so the checks for clear bits fail instead of passing by
// accident.
unsigned long long status_mask(const std::string &status, const char *field)
{
    size_t at = status.find(field);
    if (at == std::string::npos) return ~0ULL;
    return strtoull(status.c_str() + at + strlen(field), nullptr, 16);
}

TEST(ExecProgram, ProgramGetsDefaultSignalsAndEmptyMask)
{
    struct sigaction pipe_at_start = {};
    sigaction(SIGPIPE, nullptr, &pipe_at_start);
    // An ignored signal is inherited, so a runner that ignores SIGPIPE had set that state before
    // this program did anything.
    if (pipe_at_start.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGPIPE ignored by the runner";

    char command[] = "cat /proc/self/status";
    // The command is an array because the task's argument is a plain void pointer without const.
    std::string status = read_to_end(start_child_task(run_status_reader, command));
    unsigned long long ignored = status_mask(status, "SigIgn:");
    unsigned long long blocked = status_mask(status, "SigBlk:");
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << status;
    EXPECT_EQ(ignored & (1ULL << (SIGTSTP - 1)), 0u);
    EXPECT_EQ(ignored & (1ULL << (SIGWINCH - 1)), 0u);
    EXPECT_EQ(blocked, 0u) << status;
}

TEST(ExecProgram, ViewerPipelineEndsOnBrokenPipeSignal)
{
    // The writer of a pipeline whose reader is gone dies of SIGPIPE (status 141); with
    // SIGPIPE ignored it would get write errors instead.
    char command[] = "exec 3>&1; { yes; echo $? >&3; } | head -c 1 >/dev/null";
    EXPECT_EQ(read_to_end(start_child_task(run_status_reader, command)), "141\nx");
}

// Mode 0 keeps the program in the group of the test, while mode 2 makes the task the leader of a
// new one. In both, the file named in the record is gone afterwards.
TEST(RunProgramChild, OwnProcessGroupAndFileDeleted)
{
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        std::string out = temp_path("norfa-pgid-");
        std::string doomed = temp_path("norfa-doomed-");
        // Creates the file empty, so that its later absence means something.
        fclose(fopen(doomed.c_str(), "w"));
        // Fields 4 and 5 of the shell's stat: its parent (the task) and its group.
        std::string program = "cut -d' ' -f4,5 /proc/$$/stat > " + out;
        int length;
        char *record = make_program_record(mode, program.c_str(), doomed.c_str(), &length);
        // One byte for the mode, then the program and the file name, each with its closing zero
        // byte.
        EXPECT_EQ(length, int(1 + program.size() + 1 + doomed.size() + 1));
        int fd = start_child_task(run_program_child, record);
        // The forked child has its own copy of the record, so the parent may free it at once.
        mem_free(record);
        ASSERT_GE(fd, 0);
        // The program writes to a file, so only the closing "x" arrives. Reading to the end also
        // waits for the task, and only then are the file's contents and the deletion checked.
        EXPECT_EQ(read_to_end(fd), "x");

        std::string ids = file_text(out);
        int task = 0, group = 0;
        ASSERT_EQ(sscanf(ids.c_str(), "%d %d", &task, &group), 2) << ids;
        if (mode == 2)
            EXPECT_EQ(group, task);
        else
            EXPECT_EQ(group, getpgrp());
        EXPECT_NE(access(doomed.c_str(), F_OK), 0);
        unlink(out.c_str());
    }
}

// Puts fd on standard output and the given environment in place for one measurement.
struct size_probe {
    int fd;
    const char *columns;
    const char *lines;

    // The size is looked up on standard output, so the method swaps descriptor 1 and the two
    // variables, measures, and puts them back before anything is printed.
    std::pair<int, int> measure() const
    {
        int saved_out = dup(1);
        // Kept as copies, because a pointer from getenv() may not survive the setenv() calls
        // below; an empty optional means the variable was not set.
        std::optional<std::string> old_columns, old_lines;
        if (const char *v = getenv("COLUMNS")) old_columns = v;
        if (const char *v = getenv("LINES")) old_lines = v;
        set("COLUMNS", columns);
        set("LINES", lines);
        // Text still in the buffer would otherwise be written to the probed descriptor after the
        // switch.
        fflush(stdout);
        dup2(fd, 1);
        int c = -1, r = -1;
        get_terminal_size(0, &c, &r);
        dup2(saved_out, 1);
        close(saved_out);
        set("COLUMNS", old_columns ? old_columns->c_str() : nullptr);
        set("LINES", old_lines ? old_lines->c_str() : nullptr);
        return {c, r};
    }

    // A null value removes the variable, so an unset one can be told from one with a useless
    // value.
    static void set(const char *name, const char *value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
};

TEST(TerminalSize, EnvironmentWhenNoTty)
{
    std::string path = temp_path("norfa-size-");
    // A plain file on standard output has no window size, which leaves the environment and the
    // defaults to decide.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // Each dimension is settled by itself, with 80 columns and 24 rows as defaults. Zero,
    // negative, non-numeric and overflowing values count as absent: 9999999999 with 40 gives 80 by
    // 40.
    struct {
        const char *columns, *lines;
        int want_columns, want_rows;
    } cases[] = {
        {"100",     "30",    100, 30},
        {"100",     nullptr, 100, 24},
        {nullptr,   "50",    80,  50},
        {nullptr,   nullptr, 80,  24},
        {"0",       "0",     80,  24},
        {"-5",      "junk",  80,  24},
        {"9999999999", "40", 80,  40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.columns ? c.columns : "-") + "x" + (c.lines ? c.lines : "-"));
        auto [columns, rows] = size_probe{file, c.columns, c.lines}.measure();
        EXPECT_EQ(columns, c.want_columns);
        EXPECT_EQ(rows, c.want_rows);
    }
    close(file);
    unlink(path.c_str());

    int columns;
    // Both results are required; leaving out either pointer fails the call.
    EXPECT_EQ(get_terminal_size(1, &columns, nullptr), -1);
    EXPECT_EQ(get_terminal_size(1, nullptr, &columns), -1);
}

// The variables say 100 by 30 while the terminal says 132 by 43, so the result shows which source
// goes first.
TEST(TerminalSize, TtyWindowSizeWins)
{
    int master, slave;
    struct winsize size = {};
    size.ws_col = 132;
    size.ws_row = 43;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    auto [columns, rows] = size_probe{slave, "100", "30"}.measure();
    EXPECT_EQ(columns, 132);
    EXPECT_EQ(rows, 43);

    // A pty that reports a zero size falls back per dimension.
    size.ws_col = 0;
    size.ws_row = 50;
    // Set through the master side and seen on the slave. Columns are 0, so COLUMNS supplies 100,
    // while the terminal's own 50 rows stand.
    ioctl(master, TIOCSWINSZ, &size);
    std::tie(columns, rows) = size_probe{slave, "100", nullptr}.measure();
    EXPECT_EQ(columns, 100);
    EXPECT_EQ(rows, 50);
    close(slave);
    close(master);
}

// Grows by the value behind the data pointer, so a count of 1 proves both the number of calls and
// that the registered pointer arrived.
int resize_calls;
void count_resize(void *data)
{
    resize_calls += *static_cast<int *>(data);
}

TEST(ResizeSignal, DeliveredThroughEventLoopUntilIgnored)
{
    int step = 1;
    resize_calls = 0;
    handle_resize_signal(count_resize, &step);
    raise(SIGWINCH);
    // Checks for signals directly, as no event loop runs in this test.
    check_signals();
    EXPECT_EQ(resize_calls, 1);
    ignore_resize_signal();
    // With the handler withdrawn, the same two steps must leave the count at 1.
    raise(SIGWINCH);
    check_signals();
    EXPECT_EQ(resize_calls, 1);
}

// The structure starts zeroed, so the minimum of 1 must come from make_raw(). With it a read
// returns as soon as one byte is there, and without ICANON it does not wait for a full line.
TEST(RawModes, ByteAtATime)
{
    struct termios modes = {};
    modes.c_lflag = ICANON | ECHO;
    make_raw(&modes);
    EXPECT_EQ(modes.c_cc[VMIN], 1);
    EXPECT_FALSE(modes.c_lflag & (ICANON | ECHO));
}

TEST(SystemName, NamesKernelReleaseAndMachine)
{
    // Fills the global system_name, which is then compared with what uname() reports, joined by
    // single spaces.
    find_system_name();
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(std::string(system_name),
              std::string(names.sysname) + " " + names.release + " " + names.machine);
}

TEST(Clipboard, KeepsItsOwnCopy)
{
    // No system clipboard is reported, yet setting and getting still work on a text kept inside
    // the program.
    EXPECT_EQ(clipboard_supported(), 0);
    free_clipboard();
    EXPECT_EQ(get_clipboard_text(), nullptr);
    char text[] = "copied";
    set_clipboard_text(nullptr, text);
    // Changing the source after the call shows that the text was copied; a kept pointer would now
    // read "Xopied".
    text[0] = 'X';
    char *got = get_clipboard_text();
    EXPECT_STREQ(got, "copied");
    // Each call hands out a string that the caller frees, and the kept text is unaffected by that.
    mem_free(got);
    set_clipboard_text(nullptr, "second");
    got = get_clipboard_text();
    EXPECT_STREQ(got, "second");
    mem_free(got);
    free_clipboard();
    EXPECT_EQ(get_clipboard_text(), nullptr);
}

}  // namespace

namespace {

// A terminal served through the instance link: what is run on it arrives as records on
// its output stream, read here from the other end of a pipe.
struct relay_terminal {
    terminal term = {};
    int stream[2] = {-1, -1};

    relay_terminal()
    {
        EXPECT_EQ(pipe(stream), 0);
        // Lets records() stop when the pipe is empty, instead of waiting for more.
        fcntl(stream[0], F_SETFL, O_NONBLOCK);
        // Not being the master is what makes run_on_terminal() send a record instead of starting
        // the program itself.
        term.master = 0;
        term.input_fd = -1;
        term.output_fd = stream[1];
        term.program_fd = -1;
    }
    ~relay_terminal()
    {
        // The terminal is a plain member and not made by the usual constructors, so its title has
        // to be freed by hand.
        if (term.title) mem_free(term.title);
        close(stream[0]);
        close(stream[1]);
    }
    // Empties the pipe, so each call returns just what was sent since the one before.
    std::string records()
    {
        std::string all;
        char buffer[4096];
        ssize_t got;
        while ((got = read(stream[0], buffer, sizeof buffer)) > 0) all.append(buffer, size_t(got));
        return all;
    }
};

// The explicit length keeps zero bytes inside a record; building the string from the pointer alone
// would stop at the first.
std::string bytes(const char *text, size_t length)
{
    return std::string(text, length);
}

// A record is a zero byte, the mode, the program and the file, the last two zero-terminated: 2 +
// 17 + 1 + 10 + 1 = 31 bytes. A control record has an empty program, and its type leads the file
// field. That is why an ordinary request with an empty program sends nothing.
TEST(RunOnTerminal, RelayGetsProgramAndControlRecords)
{
    relay_terminal relay;
    run_on_terminal(&relay.term, "viewer /tmp/a.pdf", "/tmp/a.pdf", 1);
    EXPECT_EQ(relay.records(), bytes("\0\1viewer /tmp/a.pdf\0/tmp/a.pdf\0", 31));
    run_on_terminal(&relay.term, "mail", nullptr, 0);
    EXPECT_EQ(relay.records(), bytes("\0\0mail\0\0", 8));
    run_on_terminal(&relay.term, "", "/tmp/x", 1);
    EXPECT_EQ(relay.records(), "");
    send_terminal_control(&relay.term, 2, "100,30");
    EXPECT_EQ(relay.records(), bytes("\0\0\0\2" "100,30\0", 11));
}

// Control characters are dropped before the comparison with the current title, so the clean form
// sent afterwards counts as the same and produces no record.
TEST(TerminalTitle, SentOnceCutAndCleaned)
{
    relay_terminal relay;
    set_terminal_title(&relay.term, dup_string("Norfa - \1page"));
    EXPECT_EQ(relay.records(), bytes("\0\0\0\1Norfa - page\0", 17));
    set_terminal_title(&relay.term, dup_string("Norfa - page"));
    EXPECT_EQ(relay.records(), "");

    // The limit falls inside the two-byte character at offsets 9999 and 10000. Keeping half of it
    // would send broken UTF-8, so the cut moves back and 9999 bytes remain.
    std::string long_title(10005, 'a');
    long_title[9999] = '\xc3';   // a two-byte character across the limit goes whole
    long_title[10000] = '\xa9';
    set_terminal_title(&relay.term, dup_string(long_title.c_str()));
    std::string sent = relay.records();
    EXPECT_EQ(sent, bytes("\0\0\0\1", 4) + std::string(9999, 'a') + bytes("\0", 1));
    EXPECT_EQ(strlen(relay.term.title), 9999u);
}

// The variable replaces the whole emulator command. Unset means the default, while an empty value
// drops the prefix, so the program is started directly. Screen's command does not depend on it.
TEST(NewWindow, EmulatorCommandsFromEnvironment)
{
    struct {
        new_window_fn open;
        const char *variable, *value, *want;
    } cases[] = {
        {new_window_in_xterm,  "NORFA_XTERM",  "urxvt -e", "urxvt -e norfa -base-session 3"},
        {new_window_in_xterm,  "NORFA_XTERM",  nullptr,    "xterm -e norfa -base-session 3"},
        {new_window_in_xterm,  "NORFA_XTERM",  "",         "norfa -base-session 3"},
        {new_window_in_twterm, "NORFA_TWTERM", nullptr,    "twterm -e norfa -base-session 3"},
        {new_window_in_twterm, "NORFA_TWTERM", "tw -x",    "tw -x norfa -base-session 3"},
        {new_window_in_screen, "NORFA_XTERM",  "ignored",  "screen norfa -base-session 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        relay_terminal relay;
        if (c.value)
            setenv(c.variable, c.value, 1);
        else
            unsetenv(c.variable);
        c.open(&relay.term, "norfa", "-base-session 3");
        // Removed before the checks, so that the setting does not reach the next case.
        unsetenv(c.variable);
        // Mode 2 puts the emulator into a process group of its own, and the file field is empty.
        EXPECT_EQ(relay.records(), bytes("\0\2", 2) + c.want + bytes("\0\0", 2));
    }
}

// The entries keep the order Xterm, Twterm, Screen whichever bits are set, and ENV_GRAPHICS shuts
// out the others. With nothing to offer the result is a null pointer, not an empty list.
TEST(NewWindow, MethodsOfferedByEnvironment)
{
    struct {
        int environment;
        std::vector<std::string> want;
    } cases[] = {
        {0,                               {}},
        {ENV_XWIN,                        {"Xterm"}},
        {ENV_XWIN | ENV_SCREEN,           {"Xterm", "Screen"}},
        {ENV_TWIN | ENV_SCREEN | ENV_XWIN, {"Xterm", "Twterm", "Screen"}},
        {ENV_SCREEN,                      {"Screen"}},
        {ENV_GRAPHICS | ENV_XWIN,         {"Window"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.environment);
        new_window_method *methods = list_new_window_methods(c.environment);
        std::vector<std::string> got;
        // Handles both a null list and the entry without a text that ends one.
        for (new_window_method *m = methods; m && m->text; m++) {
            EXPECT_NE(m->open, nullptr);
            EXPECT_GE(text_id_of(m->text), 0) << "menu texts are translated: " << m->text;
            got.push_back(ui_text_english(m->text));
        }
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(methods == nullptr, c.want.empty());
        if (methods) mem_free(methods);
    }
    anonymous = 1;
    EXPECT_EQ(list_new_window_methods(ENV_XWIN | ENV_SCREEN), nullptr);
    anonymous = 0;
}

// The master's own terminal while a foreground program runs and after it ends.
struct foreground_run {
    terminal *term = nullptr;
    int events[2] = {-1, -1};
    int output = -1;
    std::string marker;
    // Sampled just after the start: the read handler must be gone, so that keystrokes go to the
    // program and not to the event loop.
    bool input_muted = false;
    // The error handler must stay, unlike the read handler.
    bool error_kept = false;
    bool input_back = false;
    int waited_ms = 0;
} run_state;

void ignore_window_event(window *, terminal_event *, int) {}

// Polls every 10 ms until the program has ended, or gives up after 10000 ms of ticks. The input
// handler is looked up only then, because it is restored at the program's end.
void watch_program(void *)
{
    foreground_run &r = run_state;
    r.waited_ms += 10;
    if (r.term->program_fd >= 0 && r.waited_ms < 10000) {
        start_timer(10, watch_program, nullptr);
        return;
    }
    r.input_back = get_handler(r.term->input_fd, H_READ) ==
                   reinterpret_cast<void *>(handle_terminal_input);
    leave_event_loop = 1;
}

void start_foreground_program()
{
    foreground_run &r = run_state;
    r.term = new_text_terminal(r.events[0], r.output, ignore_window_event);
    // Makes this the process's own terminal, so the program is run here and not sent on as a
    // record; it has to be set before the request.
    r.term->master = 1;
    std::string program = "echo done > " + r.marker;
    run_on_terminal(r.term, program.c_str(), "", 1);
    r.input_muted = r.term->program_fd >= 0 && !get_handler(r.term->input_fd, H_READ);
    r.error_kept = get_handler(r.term->input_fd, H_ERROR) != nullptr;
    start_timer(10, watch_program, nullptr);
}

TEST(RunOnTerminal, ForegroundProgramHoldsTheTerminalUntilItEnds)
{
    foreground_run &r = run_state;
    // The terminal reads from one end of the pipe. The other stays open until the end of the test,
    // so the input does not report an end of file meanwhile.
    ASSERT_EQ(pipe(r.events), 0);
    r.output = open("/dev/null", O_WRONLY);
    r.marker = temp_path("norfa-foreground-");
    // Cleared before the loop, which would otherwise stop at once, and again after it for the
    // tests that follow.
    leave_event_loop = 0;
    run_event_loop(start_foreground_program);
    leave_event_loop = 0;
    EXPECT_TRUE(r.input_muted);
    EXPECT_TRUE(r.error_kept);
    EXPECT_TRUE(r.input_back);
    EXPECT_EQ(r.term->program_fd, -1);
    // The marker's contents show that the program really ran, and not just that the terminal was
    // held and released.
    EXPECT_EQ(file_text(r.marker), "done\n");
    destroy_terminal(r.term);
    close(r.events[1]);
    unlink(r.marker.c_str());
}

}  // namespace
