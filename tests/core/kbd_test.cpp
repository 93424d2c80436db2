// Tests of the tty input side. A child process runs it on a pseudo-terminal as the
// program does, writing events into a pipe; the test types into the pty's master side
// and reads the events, and reads the tty modes with stty. The blocking levels and the
// event queue are tested in-process on pipes.
#include "core/kbd.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/memory.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"

namespace {

struct event {
    int type, x, y, b;
    bool operator==(const event &o) const
    {
        return type == o.type && x == o.x && y == o.y && b == o.b;
    }
};

std::ostream &operator<<(std::ostream &os, const event &e)
{
    return os << "{" << e.type << ", " << e.x << ", " << e.y << ", " << e.b << "}";
}

event key(int code, int modifiers = 0) { return {EVENT_KEY, code, modifiers, 0}; }
event mouse(int x, int y, int b) { return {EVENT_MOUSE, x, y, b}; }

// Everything that can be read from the non-blocking fd now.
std::string read_available(int fd)
{
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
    return got;
}

// What the child process does, set before the fork.
int child_event_fd = -1;

void child_interrupt(void *) { queue_ctrl_c(); }
void child_hangup(void *)
{
    shutdown_tty_side();
    leave_event_loop = 1;
}
void child_fatal(void *) { fatal_out_of_memory("malloc"); }

void child_start()
{
    install_signal_handler(SIGINT, child_interrupt, nullptr, 0);
    install_signal_handler(SIGHUP, child_hangup, nullptr, 0);
    install_signal_handler(SIGUSR1, child_fatal, nullptr, 0);
    install_signal_handler(SIGTTOU, [](void *) {}, nullptr, 0);
    if (handle_tty_input(0, 1, 1, child_event_fd, 0, "data", 4)) leave_event_loop = 1;
}

// A pseudo-terminal whose slave side is the controlling tty of a child that runs the
// tty input side. The test keeps the slave open, so the tty's modes outlive the child.
class PtyChild {
public:
    PtyChild()
    {
        struct winsize ws = {};
        ws.ws_col = 80;
        ws.ws_row = 24;
        EXPECT_EQ(openpty(&master_, &slave_, name_, nullptr, &ws), 0);
        modes_before = stty();
        int events[2];
        EXPECT_EQ(pipe(events), 0);
        fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            close(events[0]);
            close(master_);
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            close(slave_);
            child_event_fd = events[1];
            run_event_loop(child_start);
            _exit(exit_status);
        }
        close(events[1]);
        events_ = events[0];
        fcntl(master_, F_SETFL, O_NONBLOCK);
        start = read_bytes(events_, START_RECORD_HEADER + 4, 5000);
    }
    ~PtyChild()
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(master_);
        close(slave_);
        close(events_);
    }

    // `stty -g` of the pty, as a user would compare the modes.
    std::string stty() const
    {
        std::string command = std::string("stty -g < ") + name_;
        FILE *p = popen(command.c_str(), "r");
        char line[512] = {};
        if (!fgets(line, sizeof line, p)) line[0] = 0;
        pclose(p);
        return line;
    }
    void type(const std::string &bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The next event, or type -1 when none arrives within the time.
    event next_event(int timeout_ms = 20000)
    {
        std::string bytes = read_bytes(events_, EVENT_WIRE_SIZE, timeout_ms);
        if (bytes.size() < EVENT_WIRE_SIZE) return {-1, 0, 0, 0};
        std::int32_t v[4];
        memcpy(v, bytes.data(), sizeof v);
        return {v[0], v[1], v[2], v[3]};
    }
    // Events up to the key 'z' that the test types after each case.
    std::vector<event> events_until_z()
    {
        std::vector<event> got;
        for (event e = next_event(); e.type != -1 && !(e == key('z')); e = next_event())
            got.push_back(e);
        return got;
    }
    // What the child wrote to its tty so far.
    std::string screen() { return read_available(master_); }
    // What the child writes to its tty until it has written want, or twenty seconds pass.
    std::string screen_until(const std::string &want)
    {
        std::string got;
        for (int i = 0; i < 2000 && got.find(want) == std::string::npos; i++) {
            got += screen();
            if (got.find(want) == std::string::npos) usleep(10000);
        }
        return got;
    }
    int wait_exit(int signal_number)
    {
        kill(child_, signal_number);
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        return status;
    }

    std::string modes_before;
    std::string start;

private:
    static std::string read_bytes(int fd, size_t count, int timeout_ms)
    {
        std::string got;
        while (got.size() < count) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) break;
            char buffer[512];
            ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }

    int master_ = -1, slave_ = -1, events_ = -1;
    pid_t child_ = -1;
    char name_[256] = {};
};

struct key_case {
    const char *name;
    std::string typed;
    std::vector<event> want;
};

TEST(TtyKeys, SequencesDecodeToKeysAndMouse)
{
    const event resize = {EVENT_RESIZE, 80, 24, 0};
    const key_case cases[] = {
        {"cursor up", "\033[A", {key(KEY_UP)}},
        {"application cursor up", "\033OA", {key(KEY_UP)}},
        {"modified arrow, read to its final byte", "\033[1;5C", {key(KEY_RIGHT)}},
        {"unknown modified key", "\033[1;5;7Q", {key(KEY_F2)}},
        {"xterm F1 form is dropped", "\033[11~", {}},
        {"tilde keys", "\033[3~\033[5~\033[24~\033[7~", {key(KEY_DELETE), key(KEY_PAGE_UP),
                                                          key(KEY_F12), key(KEY_HOME)}},
        {"sun keys", "\033[214z\033[249z", {key(KEY_HOME), key(KEY_DELETE)}},
        {"final letters", "\033[H\033[F\033OP\033[G\033[@", {key(KEY_HOME), key(KEY_END),
                                                            key(KEY_F1), key(KEY_PAGE_DOWN),
                                                            key(KEY_INSERT)}},
        {"linux console F-keys", "\033[[A\033[[L", {key(KEY_F1), key(KEY_F12)}},
        {"alt and a letter", "\033x", {key('x', KBD_ALT)}},
        {"alt and ctrl-a", "\033\001", {key('A', KBD_CTRL | KBD_ALT)}},
        {"escape escape", "\033\033", {key(KEY_ESC)}},
        {"escape before a sequence", "\033\033[B", {key(KEY_ESC), key(KEY_DOWN)}},
        {"escape delete", "\033\177", {key(KEY_DELETE)}},
        {"resize request", "\033OR", {resize}},
        {"control characters", "\r\n\t\177\b\001", {key(KEY_ENTER), key(KEY_ENTER), key(KEY_TAB),
                                                      key(KEY_BACKSPACE), key(KEY_BACKSPACE),
                                                      key('A', KBD_CTRL)}},
        {"utf-8 bytes pass one by one", "\xc3\xa9", {key(0xC3), key(0xA9)}},
        {"pc extended keys", std::string("\0;\0\x10\0\x91\0\x04", 8),
         {key(KEY_F1), key('Q', KBD_ALT), key(KEY_DOWN, KBD_CTRL)}},
        {"mouse press and release", "\033[M !!\033[M#!!\033[M\"+%\033[M#+%",
         {mouse(0, 0, 0), mouse(0, 0, B_RELEASE), mouse(10, 4, 2), mouse(10, 4, B_RELEASE | 2)}},
        {"mouse cell bytes below 33 are cell 0", "\033[M  \x05\033[M#\x7f ",
         {mouse(0, 0, 0), mouse(94, 0, B_RELEASE)}},
        {"mouse wheel is dropped", "\033[M`!!\033[Ma!!", {}},
        {"wide mouse reports", "\033[5M!+!#!\033[5M!,!#!\033[5M %!#!",
         {mouse(10, 2, 0), mouse(11, 2, B_DRAG), mouse(4, 2, B_RELEASE)}},
        {"twenty bytes at once", "abcdefghijklmnopqrst",
         {key('a'), key('b'), key('c'), key('d'), key('e'), key('f'), key('g'), key('h'), key('i'),
          key('j'), key('k'), key('l'), key('m'), key('n'), key('o'), key('p'), key('q'), key('r'),
          key('s'), key('t')}},
    };
    PtyChild pty;
    ASSERT_EQ(pty.start.size(), size_t(START_RECORD_HEADER + 4));
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.name);
        pty.type(c.typed + "z");
        EXPECT_EQ(pty.events_until_z(), c.want);
    }
}

TEST(TtyKeys, StartRecordDescribesTheTty)
{
    setenv("TERM", "xterm-test", 1);
    PtyChild pty;
    const std::string &s = pty.start;
    ASSERT_EQ(s.size(), size_t(START_RECORD_HEADER + 4));
    std::int32_t head[4], length;
    memcpy(head, s.data(), sizeof head);
    memcpy(&length, s.data() + START_LENGTH_OFFSET, 4);
    EXPECT_EQ(head[0], EVENT_START);
    EXPECT_EQ(head[1], 80);
    EXPECT_EQ(head[2], 24);
    EXPECT_STREQ(s.data() + START_TERM_OFFSET, "xterm-test");
    char cwd[512];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_STREQ(s.data() + START_CWD_OFFSET, cwd);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(s.substr(START_RECORD_HEADER), "data");
    EXPECT_EQ(pty.screen_until("\033[?1000h"), "\033)0\0337\033[?1000h");
}

TEST(TtyKeys, LoneEscapeWaitsForTheTimer)
{
    PtyChild pty;
    pty.type("\033");
    EXPECT_EQ(pty.next_event(100).type, -1);   // it may begin a sequence
    EXPECT_EQ(pty.next_event(20000), key(KEY_ESC));
    pty.type("\033[");   // an unfinished sequence: ESC, then the rest as typed
    EXPECT_EQ(pty.next_event(20000), key(KEY_ESC));
    EXPECT_EQ(pty.next_event(20000), key('['));
    // A complete sequence whose mouse bytes never come goes with the ESC.
    for (const char *cut : {"\033[M", "\033[M!", "\033[["}) {
        SCOPED_TRACE(cut + 1);
        pty.type(cut);
        EXPECT_EQ(pty.next_event(20000), key(KEY_ESC));
        pty.type("z");
        std::vector<event> rest = pty.events_until_z();
        if (std::string(cut) == "\033[M!") EXPECT_EQ(rest, std::vector<event>{key('!')});
        else EXPECT_TRUE(rest.empty());
    }
    // A lone NUL waits for a PC extended-key byte; when none comes it was no ESC.
    pty.type(std::string(1, '\0'));
    EXPECT_EQ(pty.next_event(600).type, -1);
    pty.type("z");
    EXPECT_EQ(pty.next_event(20000), key('z'));
}

TEST(TtyKeys, InterruptKeyRaisesTheSignal)
{
    PtyChild pty;
    pty.type("\003");
    EXPECT_EQ(pty.next_event(), key(KEY_CTRL_C));
}

TEST(TtyModes, RawWhileRunningRestoredAtTheEnd)
{
    PtyChild pty;
    std::string raw = pty.stty();
    EXPECT_NE(raw, pty.modes_before);
    pty.screen_until("\033[?1000h");
    int status = pty.wait_exit(SIGHUP);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(pty.stty(), pty.modes_before);
    EXPECT_EQ(pty.screen(), "\033[2J\0338\r \b\033[?1000l\r       \r");
}

TEST(TtyModes, RestoredAfterAFatalExit)
{
    PtyChild pty;
    EXPECT_NE(pty.stty(), pty.modes_before);
    int status = pty.wait_exit(SIGUSR1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(pty.stty(), pty.modes_before);
    EXPECT_NE(pty.screen().find("\033[?1000l"), std::string::npos);   // mouse reports off
}

// The tty side on pipes, without a termios descriptor.
class PipeTtySide : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(keys_), 0);
        ASSERT_EQ(pipe(screen_), 0);
        ASSERT_EQ(pipe(events_), 0);
        for (int fd : {screen_[0], events_[0], events_[1]}) fcntl(fd, F_SETFL, O_NONBLOCK);
        setenv("COLUMNS", "100", 1);
        setenv("LINES", "30", 1);
        ASSERT_EQ(handle_tty_input(keys_[0], screen_[1], screen_[1], events_[1], -1, nullptr, 0), 0);
        EXPECT_EQ(read_events().size(), size_t(START_RECORD_HEADER));
        screen();
    }
    void TearDown() override
    {
        shutdown_tty_side();
        unsetenv("COLUMNS");
        unsetenv("LINES");
        for (int fd : {keys_[0], keys_[1], screen_[0], screen_[1], events_[0], events_[1]}) close(fd);
    }
    void type(const std::string &bytes)
    {
        ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        handler_fn read_keys = reinterpret_cast<handler_fn>(get_handler(keys_[0], H_READ));
        while (read_keys && can_read_now(keys_[0]) > 0) read_keys(nullptr);
    }
    std::string read_events() { return read_available(events_[0]); }
    std::string screen() { return read_available(screen_[0]); }
    bool reading() const { return get_handler(keys_[0], H_READ) != nullptr; }

    int keys_[2], screen_[2], events_[2];
};

std::string wire(int type, int x, int y, int b)
{
    std::int32_t v[4] = {type, x, y, b};
    return std::string(reinterpret_cast<const char *>(v), sizeof v);
}

TEST_F(PipeTtySide, BlockingLevels)
{
    EXPECT_EQ(tty_blocked(), 0);
    EXPECT_EQ(block_tty(1), 0);
    EXPECT_EQ(tty_blocked(), 1);
    EXPECT_FALSE(reading());
    EXPECT_EQ(screen(), "\033[2J\0338\r \b\033[?1000l\r       \r");
    EXPECT_EQ(block_tty(5), 6);   // already blocked: nothing changes
    queue_ctrl_c();
    EXPECT_EQ(read_events(), "");
    EXPECT_EQ(unblock_tty(5), -2);
    EXPECT_EQ(tty_blocked(), 1);
    EXPECT_EQ(unblock_tty(1), 0);
    EXPECT_EQ(tty_blocked(), 0);
    EXPECT_TRUE(reading());
    EXPECT_EQ(screen(), "\033)0\0337\033[?1000h");
    int columns, rows;
    get_terminal_size(1, &columns, &rows);
    EXPECT_EQ(read_events(), wire(EVENT_RESIZE, columns, rows, 0));
    EXPECT_EQ(unblock_tty(1), -2);
    queue_ctrl_c();
    EXPECT_EQ(read_events(), wire(EVENT_KEY, KEY_CTRL_C, 0, 0));
}

// Standard input on a pipe: there are no modes to take, so taking the tty back after a
// foreground program cannot fail for want of raw mode.
TEST_F(PipeTtySide, TermiosDescriptorThatIsNoTtyUnblocks)
{
    shutdown_tty_side();
    screen();
    ASSERT_EQ(handle_tty_input(keys_[0], screen_[1], screen_[1], events_[1], keys_[0], nullptr, 0), 0);
    read_events();
    EXPECT_EQ(block_tty(1), 0);
    EXPECT_EQ(unblock_tty(1), 0);
    EXPECT_EQ(tty_blocked(), 0);
    EXPECT_TRUE(reading());
}

TEST_F(PipeTtySide, BlockedMasterScreenWaits)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    terminal *t = new_text_terminal(in[0], out[1], [](window *, terminal_event *, int) {});
    std::string start = wire(EVENT_START, 10, 3, 0) + std::string(START_RECORD_HEADER - 16, '\0');
    ASSERT_EQ(write(in[1], start.data(), start.size()), ssize_t(start.size()));
    while (can_read_now(in[0]) > 0) handle_terminal_input(t);
    t->master = 1;   // as the terminal on this process's own tty
    block_tty(1);
    screen_put_cell(t, 0, 0, 'x', 7);
    redraw_screen(t);
    char buffer[256];
    EXPECT_EQ(read(out[0], buffer, sizeof buffer), ssize_t(strlen("\033[2J\033[1;1H")));
    EXPECT_EQ(read(out[0], buffer, sizeof buffer), -1);   // nothing while blocked
    unblock_tty(1);
    redraw_screen(t);
    EXPECT_GT(read(out[0], buffer, sizeof buffer), 0);
    destroy_terminal(t);
    leave_event_loop = 0;
    close(in[1]);
    close(out[0]);
}

TEST_F(PipeTtySide, EndOfInputSendsClose)
{
    close(keys_[1]);
    keys_[1] = -1;
    handler_fn read_keys = reinterpret_cast<handler_fn>(get_handler(keys_[0], H_READ));
    read_keys(nullptr);
    EXPECT_EQ(read_events(), wire(EVENT_CLOSE, 0, 0, 0));
    EXPECT_FALSE(reading());
}

TEST_F(PipeTtySide, StalledEventsQueueAndDrainInChunks)
{
    fcntl(events_[1], F_SETPIPE_SZ, 4096);
    std::string junk(4096, 'j');
    while (write(events_[1], junk.data(), junk.size()) > 0) {
    }
    std::string typed;
    for (int i = 0; i < 10; i++) typed += "abcdefghijklmnop";
    type(typed);
    handler_fn drain = reinterpret_cast<handler_fn>(get_handler(events_[1], H_WRITE));
    ASSERT_NE(drain, nullptr);
    std::string skipped = read_events();
    EXPECT_EQ(skipped.find_first_not_of('j'), std::string::npos);

    std::string got;
    while (get_handler(events_[1], H_WRITE)) {
        drain(nullptr);
        std::string chunk = read_events();
        EXPECT_LE(chunk.size(), 128u);
        got += chunk;
    }
    ASSERT_EQ(got.size(), typed.size() * EVENT_WIRE_SIZE);
    for (size_t i = 0; i < typed.size(); i++)
        ASSERT_EQ(got.substr(i * EVENT_WIRE_SIZE, EVENT_WIRE_SIZE),
                  wire(EVENT_KEY, typed[i], 0, 0)) << i;
}

// A paste far larger than the queue may hold waits in the tty: reading stops while the
// event output is stalled and goes on as it drains, and every key arrives in order.
TEST_F(PipeTtySide, LongPasteWaitsInTheTty)
{
    // The whole paste fits in the tty's pipe, as a tty would hold it for the reader.
    ASSERT_GE(fcntl(keys_[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
    fcntl(events_[1], F_SETPIPE_SZ, 4096);
    std::string junk(4096, 'j');
    while (write(events_[1], junk.data(), junk.size()) > 0) {
    }
    std::string typed;
    while (typed.size() < 300000) typed += "abcdefghijklmnoprstuvwxyz0123456789";
    ASSERT_EQ(write(keys_[1], typed.data(), typed.size()), ssize_t(typed.size()));
    for (int calls = 0; reading() && calls < 100000; calls++) {
        handler_fn read_keys = reinterpret_cast<handler_fn>(get_handler(keys_[0], H_READ));
        read_keys(nullptr);
    }
    EXPECT_FALSE(reading()) << "the tty is read while the events stall";
    EXPECT_GT(can_read_now(keys_[0]), 0) << "the whole paste went into memory";
    read_events();   // the junk makes room

    std::string got;
    while (got.size() < typed.size() * EVENT_WIRE_SIZE) {
        handler_fn drain = reinterpret_cast<handler_fn>(get_handler(events_[1], H_WRITE));
        handler_fn read_keys = reinterpret_cast<handler_fn>(get_handler(keys_[0], H_READ));
        ASSERT_TRUE(drain || read_keys) << "stuck after " << got.size() << " bytes";
        if (read_keys && can_read_now(keys_[0]) > 0) read_keys(nullptr);
        if (drain) drain(nullptr);
        got += read_events();
    }
    ASSERT_EQ(got.size(), typed.size() * EVENT_WIRE_SIZE);
    for (size_t i = 0; i < typed.size(); i++)
        ASSERT_EQ(got.substr(i * EVENT_WIRE_SIZE, EVENT_WIRE_SIZE),
                  wire(EVENT_KEY, typed[i], 0, 0)) << i;
}

// An event output that takes nothing while events keep coming ends the run once a few
// MiB wait, as a failed write would.
TEST_F(PipeTtySide, StalledQueuePastItsLimitEndsTheRun)
{
    fcntl(events_[1], F_SETPIPE_SZ, 4096);
    std::string junk(4096, 'j');
    while (write(events_[1], junk.data(), junk.size()) > 0) {
    }
    leave_event_loop = 0;
    for (int i = 0; i < (8 << 20) / EVENT_WIRE_SIZE && !leave_event_loop; i++) {
        queue_ctrl_c();
        run_bottom_halves();
    }
    EXPECT_EQ(leave_event_loop, 1);
    EXPECT_FALSE(reading());
    EXPECT_EQ(unblock_tty(0), -1) << "the tty side is gone";
    leave_event_loop = 0;
}

TEST_F(PipeTtySide, ClosedEventOutputEndsTheSide)
{
    ignore_pipe_signals();
    close(events_[0]);
    events_[0] = -1;
    type("a");
    run_bottom_halves();
    EXPECT_EQ(tty_blocked(), 0);
    EXPECT_EQ(block_tty(3), 3);   // no tty side any more
    EXPECT_EQ(unblock_tty(3), -1);
}

}  // namespace
