// Tests of the instance link: the built program as master and as relay on real ptys,
// and a relay against a master played by the test, which reads the relay's wire form.
#include "core/instance_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/memory.h"
#include "../support/pty_program.h"
#include "../support/run_program.h"

namespace {

// The erase that starts every full repaint of a terminal.
const std::string ERASE = "\033[2J\033[1;1H";
const std::string MOUSE_ON = "\033[?1000h";
const std::string MOUSE_OFF = "\033[?1000l";

// The move to the start of the last row that painting a rows-high blank screen makes.
std::string last_row(int rows)
{
    return "\033[" + std::to_string(rows) + ";1H";
}

std::int32_t int_at(const std::string &bytes, size_t offset)
{
    std::int32_t value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether the file exists (or, with exists false, is gone) within 10 s.
bool wait_for_file(const std::string &path, bool exists = true)
{
    int deadline = pty_clock_ms() + 10000;
    while (file_exists(path) != exists) {
        if (pty_clock_ms() > deadline) return false;
        usleep(10000);
    }
    return true;
}

// A HOME with its configuration directory, as the program makes it.
struct InstanceLink : testing::Test {
    temporary_directory home;
    std::string config_dir = home.path + "/.norfa";
    std::string socket_path = config_dir + "/socket";

    void SetUp() override { ASSERT_EQ(mkdir(config_dir.c_str(), 0700), 0); }

    int unix_socket(sockaddr_un *address)
    {
        memset(address, 0, sizeof *address);
        address->sun_family = AF_UNIX;
        strcpy(address->sun_path, socket_path.c_str());
        return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }

    // The test as a master: a socket listening at the program's path.
    int listen_as_master()
    {
        sockaddr_un address;
        int fd = unix_socket(&address);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, 10), 0);
        return fd;
    }

    int connect_to_socket()
    {
        sockaddr_un address;
        int fd = unix_socket(&address);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // A socket file with nobody behind it, as a master that was killed leaves it.
    void leave_stale_socket()
    {
        sockaddr_un address;
        int fd = unix_socket(&address);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(fd);
    }
};

int accept_within(int listener, int ms)
{
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return accept(listener, nullptr, nullptr);
}

bool pending_connection(int listener)
{
    pollfd p = {listener, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Exactly count bytes from fd, or what came before it ended or ms passed.
std::string read_bytes(int fd, size_t count, int ms = 10000)
{
    std::string got;
    int deadline = pty_clock_ms() + ms;
    while (got.size() < count) {
        int left = deadline - pty_clock_ms();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buffer[4096];
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// The link of a relay started without a URL, once the test (as its master) has read its
// start record and the relay has taken its screen; -1 (after saying why) when any of
// that did not happen.
int accept_plain_relay(int listener, pty_program &relay)
{
    int link = accept_within(listener, 10000);
    if (link < 0) return -1;
    bool started = read_bytes(link, 312 + 12).size() == 312u + 12;
    EXPECT_TRUE(started) << "the start record is 312 + 12 bytes";
    bool painted = started && relay.wait_for(MOUSE_ON);
    EXPECT_TRUE(painted) << relay.screen;
    if (painted) return link;
    close(link);
    return -1;
}

void send_bytes(int fd, const std::string &bytes)
{
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// A program record of the master's output stream.
std::string program_record(int mode, const std::string &program, const std::string &file)
{
    return std::string(1, '\0') + char(mode) + program + '\0' + file + '\0';
}

std::string control_record(int code, const std::string &text)
{
    return program_record(0, "", std::string(1, char(code)) + text);
}

// The 16 bytes of an event as the relay writes them.
std::string event_bytes(int type, int x, int y, int b)
{
    std::int32_t fields[4] = {type, x, y, b};
    return std::string(reinterpret_cast<const char *>(fields), sizeof fields);
}

// A blank screen of that many rows was painted on the program's tty.
bool painted(pty_program &program, int rows)
{
    return program.wait_for(last_row(rows));
}

// Q closes the terminal without asking; the program ends with status 0.
void quit(pty_program &program)
{
    program.type("Q");
    ASSERT_TRUE(program.wait_exit());
    EXPECT_EQ(program.status, 0);
}

// The master still serves its own tty (Ctrl-L repaints it), then quits.
void expect_master_goes_on(pty_program &master)
{
    ASSERT_TRUE(master.running());
    int erased = master.occurrences(ERASE);
    master.type("\014");
    EXPECT_TRUE(master.wait_for(ERASE, erased + 1)) << master.screen;
    quit(master);
}

// The relay gave the tty back as it found it.
void expect_tty_restored(pty_program &relay)
{
    termios modes = relay.modes();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_GE(relay.occurrences(MOUSE_OFF), 1);
}

TEST(SessionInitInfo, WireForm)
{
    struct {
        int base;
        const char *url;
        const char *frame;
        const char *bytes_after_header;
        int frame_length;
    } cases[] = {
        {0, "http://a.example/", "main", "http://a.example/main", 4},
        {0, "x.html",            "_blank", "x.html",              0},
        {7, "",                  nullptr,  "",                    0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        session_init_info *info = make_session_init_info(c.base, c.url, c.frame);
        ASSERT_NE(info, nullptr);
        int length = session_init_info_length(info);
        EXPECT_EQ(length, 12 + int(strlen(c.bytes_after_header)));
        EXPECT_EQ(info->base_session, c.base);
        EXPECT_EQ(info->url_length, int(strlen(c.url)));
        EXPECT_EQ(info->frame_name_length, c.frame_length);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(info + 1), size_t(length - 12)),
                  c.bytes_after_header);
        mem_free(info);
    }
}

TEST_F(InstanceLink, RelaySendsTheStartRecordBeforeAnyKey)
{
    const std::string long_term(40, 't');
    struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int base;
        std::string url;
        std::string frame;
        std::string term_field;   // the 32 bytes of TERM
        int environment;
    } cases[] = {
        {{"http://a.example/page", "-target", "main"}, {}, 0, "http://a.example/page", "main",
         std::string("xterm") + std::string(27, '\0'), 0},
        {{"-target", "_blank", "x.html"}, {"STY=1.pts", "DISPLAY=:5"}, 0, "x.html", "",
         std::string("xterm") + std::string(27, '\0'), 3},
        {{"-base-session", "7"}, {"TERM=" + long_term}, 7, "", "", long_term.substr(0, 32), 0},
    };
    char cwd[PATH_MAX];
    ASSERT_NE(realpath(home.path.c_str(), cwd), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        int listener = listen_as_master();
        pty_program relay(home.path, c.args, 100, 30, c.env);
        int link = accept_within(listener, 10000);
        ASSERT_GE(link, 0);
        std::string head = read_bytes(link, 312);
        ASSERT_EQ(head.size(), 312u);
        EXPECT_EQ(int_at(head, 0), 0);
        EXPECT_EQ(int_at(head, 4), 100);
        EXPECT_EQ(int_at(head, 8), 30);
        EXPECT_EQ(int_at(head, 12), 0);
        EXPECT_EQ(head.substr(16, 32), c.term_field);
        EXPECT_EQ(head.substr(48, 256), std::string(cwd) + std::string(256 - strlen(cwd), '\0'));
        EXPECT_EQ(int_at(head, 304), c.environment);
        std::int32_t length = int_at(head, 308);
        EXPECT_EQ(length, std::int32_t(12 + c.url.size() + c.frame.size()));
        std::string data = read_bytes(link, size_t(length));
        ASSERT_EQ(data.size(), size_t(length));
        EXPECT_EQ(int_at(data, 0), c.base);
        EXPECT_EQ(int_at(data, 4), int(c.url.size()));
        EXPECT_EQ(int_at(data, 8), int(c.frame.size()));
        EXPECT_EQ(data.substr(12), c.url + c.frame);

        // Nothing else precedes the first key.
        ASSERT_TRUE(relay.wait_for(MOUSE_ON)) << relay.screen;
        relay.type("x");
        EXPECT_EQ(read_bytes(link, 16), event_bytes(1, 'x', 0, 0));

        close(link);
        ASSERT_TRUE(relay.wait_exit());
        EXPECT_EQ(relay.status, 0);
        expect_tty_restored(relay);
        close(listener);
        unlink(socket_path.c_str());
    }
}

TEST_F(InstanceLink, RelayShowsScreenBytesRunsProgramsAndAppliesControls)
{
    int listener = listen_as_master();
    pty_program relay(home.path, {}, 80, 24);
    int link = accept_plain_relay(listener, relay);
    ASSERT_GE(link, 0);

    send_bytes(link, "HELLO-RELAY");
    EXPECT_TRUE(relay.wait_for("HELLO-RELAY")) << relay.screen;

    // A background program; then a title, which shows nothing, and a size request,
    // answered with the tty's real size.
    send_bytes(link, program_record(0, "touch background-ran", "") + control_record(1, "Title") +
                         control_record(2, "100,30") + control_record(2, "no comma"));
    EXPECT_EQ(read_bytes(link, 16), event_bytes(4, 80, 24, 0));
    EXPECT_TRUE(wait_for_file(home.path + "/background-ran"));

    // A foreground program has the tty: screen bytes meanwhile are dropped, and a second
    // foreground request only deletes its file. Its end takes the tty back and asks the
    // master for a redraw.
    std::string doomed = home.path + "/delete-me";
    ASSERT_EQ(system(("touch '" + doomed + "'").c_str()), 0);
    send_bytes(link, program_record(1, "sleep 1; touch foreground-ran", "") + "DROPPED-BYTES" +
                         program_record(1, "touch second-ran", doomed));
    EXPECT_TRUE(relay.wait_for(MOUSE_OFF)) << relay.screen;
    EXPECT_EQ(read_bytes(link, 16), event_bytes(4, 80, 24, 0));
    EXPECT_TRUE(file_exists(home.path + "/foreground-ran"));
    EXPECT_TRUE(relay.wait_for(MOUSE_ON, 2)) << relay.screen;
    EXPECT_FALSE(file_exists(doomed));
    EXPECT_FALSE(file_exists(home.path + "/second-ran"));
    EXPECT_EQ(relay.occurrences("DROPPED-BYTES"), 0);

    // A record split across reads is read on from the socket.
    send_bytes(link, std::string("\0\0touch split", 13));
    usleep(100000);
    send_bytes(link, std::string("-ran\0\0AFTER", 11));
    EXPECT_TRUE(wait_for_file(home.path + "/split-ran"));
    EXPECT_TRUE(relay.wait_for("AFTER")) << relay.screen;

    close(link);
    ASSERT_TRUE(relay.wait_exit());
    EXPECT_EQ(relay.status, 0);
    expect_tty_restored(relay);
    close(listener);
}

// A record from the master that never ends grows no further than any record can: the
// relay gives up on the link, though the master keeps it open.
TEST_F(InstanceLink, RelayEndsOnAnEndlessProgramRecord)
{
    int listener = listen_as_master();
    pty_program relay(home.path, {}, 80, 24);
    int link = accept_plain_relay(listener, relay);
    ASSERT_GE(link, 0);
    std::string endless = std::string(2, '\0') + std::string(MASTER_RECORD_LIMIT + 100, 'a');
    ASSERT_EQ(send(link, endless.data(), endless.size(), MSG_NOSIGNAL), ssize_t(endless.size()));
    ASSERT_TRUE(relay.wait_exit());
    EXPECT_EQ(relay.status, 0);
    expect_tty_restored(relay);
    close(link);
    close(listener);
}

// A master that takes no more events, though its stream stays open: the relay's next
// key cannot be written, and the relay ends instead of waiting for ever.
TEST_F(InstanceLink, RelayEndsWhenItsEventsCannotBeWritten)
{
    int listener = listen_as_master();
    pty_program relay(home.path, {}, 80, 24);
    int link = accept_plain_relay(listener, relay);
    ASSERT_GE(link, 0);
    ASSERT_EQ(shutdown(link, SHUT_RD), 0);
    relay.type("x");
    ASSERT_TRUE(relay.wait_exit());
    EXPECT_EQ(relay.status, 0);
    expect_tty_restored(relay);
    close(link);
    close(listener);
}

// A master that stops in the middle of a program record: the relay goes on sending its
// keys and sizes meanwhile, runs nothing, and ends when the master goes.
TEST_F(InstanceLink, RelayServesItsTtyWhileARecordIsUnfinished)
{
    int listener = listen_as_master();
    pty_program relay(home.path, {}, 80, 24);
    int link = accept_plain_relay(listener, relay);
    ASSERT_GE(link, 0);
    send_bytes(link, "BEFORE" + std::string("\0\0touch never-r", 16));
    EXPECT_TRUE(relay.wait_for("BEFORE")) << relay.screen;
    for (char key : {'a', 'b'}) {
        relay.type(std::string(1, key));
        EXPECT_EQ(read_bytes(link, 16), event_bytes(1, key, 0, 0));
    }
    relay.resize(90, 30);
    EXPECT_EQ(read_bytes(link, 16), event_bytes(4, 90, 30, 0));

    close(link);
    ASSERT_TRUE(relay.wait_exit());
    EXPECT_EQ(relay.status, 0);
    expect_tty_restored(relay);
    EXPECT_FALSE(file_exists(home.path + "/never-ran"));
    close(listener);
}

TEST_F(InstanceLink, SecondInvocationRelaysToTheMaster)
{
    // Only the master reads the configuration, and says so of this line.
    ASSERT_EQ(system(("echo 'no_such_option 1' > '" + config_dir + "/norfa.cfg'").c_str()), 0);
    const std::string complaint = "Unknown option in config file";
    pty_program master(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(master, 24)) << master.screen;
    EXPECT_EQ(master.occurrences(complaint), 1) << master.screen;
    struct stat st;
    ASSERT_EQ(lstat(socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    // The master paints the relay's screen at the relay's size.
    pty_program relay(home.path, {}, 100, 30);
    ASSERT_TRUE(painted(relay, 30)) << relay.screen;
    EXPECT_EQ(relay.occurrences(ERASE), 1);
    EXPECT_EQ(relay.occurrences(complaint), 0) << "the relay read the configuration";

    // Keys typed there reach the master: Ctrl-L repaints; a new size is painted too.
    relay.type("\014");
    EXPECT_TRUE(relay.wait_for(ERASE, 2)) << relay.screen;
    relay.resize(90, 40);
    EXPECT_TRUE(painted(relay, 40)) << relay.screen;

    // q closes only the relay's terminal.
    quit(relay);
    expect_tty_restored(relay);
    EXPECT_EQ(master.occurrences(last_row(30)), 0) << "the relay's screen went to the master's tty";

    expect_master_goes_on(master);
    EXPECT_FALSE(file_exists(socket_path));
}

// The descriptors that process pid has open.
int open_descriptors(pid_t pid)
{
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    int count = 0;
    while (readdir(dir)) count++;
    closedir(dir);
    return count - 2;
}

// A relay that stops reading while the master has much to show it: the master's own tty
// and the other relay are served on, and the stopped one is closed once its queue
// passes the bound.
TEST_F(InstanceLink, StoppedRelayIsClosedWithoutStallingTheOthers)
{
    pty_program master(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(master, 24)) << master.screen;
    pty_program relay(home.path, {}, 80, 25);
    ASSERT_TRUE(painted(relay, 25)) << relay.screen;
    int before = open_descriptors(master.pid);

    // A relay with a screen of 2^20 cells asks for 120 repaints, each about a MiB of
    // output, and stops. Once continued it reads its stream to the end and reports
    // whether the end came and how much came before it.
    constexpr int REPAINTS = 120;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t stopped = fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        close(report[0]);
        int link = connect_to_socket();
        std::string events = event_bytes(0, 1024, 1024, 0) + std::string(296, '\0');
        for (int i = 0; i < REPAINTS; i++) events += event_bytes(1, 'L', 2, 0);
        if (link < 0 || write(link, events.data(), events.size()) != ssize_t(events.size())) _exit(2);
        raise(SIGSTOP);
        long long total = 0;
        bool ended = false;
        int deadline = pty_clock_ms() + 30000;
        char buffer[65536];
        while (!ended && pty_clock_ms() < deadline) {
            pollfd p = {link, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            ssize_t got = read(link, buffer, sizeof buffer);
            if (got <= 0) ended = true;
            else total += got;
        }
        long long result[2] = {ended, total};
        _exit(write(report[1], result, sizeof result) == sizeof result ? 0 : 3);
    }
    close(report[1]);
    int status;
    ASSERT_EQ(waitpid(stopped, &status, WUNTRACED), stopped);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;

    for (int i = 1; i <= 3; i++) {
        relay.type("\014");
        EXPECT_TRUE(relay.wait_for(ERASE, 1 + i)) << "the other relay stalled";
    }
    int erased = master.occurrences(ERASE);
    master.type("\014");
    EXPECT_TRUE(master.wait_for(ERASE, erased + 1)) << "the master's tty stalled";

    // The stopped relay's connection goes while it is still stopped.
    int deadline = pty_clock_ms() + 60000;
    while (open_descriptors(master.pid) > before && pty_clock_ms() < deadline) usleep(50000);
    EXPECT_LE(open_descriptors(master.pid), before) << "the stopped relay is still served";

    kill(stopped, SIGCONT);
    ASSERT_EQ(waitpid(stopped, &status, 0), stopped);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    long long result[2] = {0, 0};
    EXPECT_EQ(read(report[0], result, sizeof result), ssize_t(sizeof result));
    close(report[0]);
    EXPECT_EQ(result[0], 1) << "its stream never ended";
    EXPECT_LT(result[1], (long long)REPAINTS << 20) << "it was sent everything";

    quit(relay);
    expect_master_goes_on(master);
}

// Quitting the master's own terminal gives the shell its prompt back at once, while the
// master goes on serving the relay in the background.
TEST_F(InstanceLink, MasterDetachesWhileARelayIsAttached)
{
    pty_program master(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(master, 24)) << master.screen;
    pty_program relay(home.path, {}, 80, 25);
    ASSERT_TRUE(painted(relay, 25)) << relay.screen;

    quit(master);
    relay.type("\014");
    EXPECT_TRUE(relay.wait_for(ERASE, 2)) << relay.screen;
    EXPECT_TRUE(file_exists(socket_path));

    // Ctrl-C on the relay's tty is the interrupt key, which closes its terminal; the
    // detached master then ends and removes its socket.
    relay.type("\003");
    ASSERT_TRUE(relay.wait_exit());
    EXPECT_EQ(relay.status, 0);
    expect_tty_restored(relay);
    EXPECT_TRUE(wait_for_file(socket_path, false));
}

TEST_F(InstanceLink, MasterOutlivesAKilledRelay)
{
    pty_program master(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(master, 24)) << master.screen;
    {
        pty_program relay(home.path, {}, 80, 25);
        ASSERT_TRUE(painted(relay, 25)) << relay.screen;
        kill(relay.pid, SIGKILL);
        ASSERT_TRUE(relay.wait_exit());
    }
    pty_program second(home.path, {}, 80, 26);
    ASSERT_TRUE(painted(second, 26)) << "a new relay is served: " << second.screen;
    quit(second);

    expect_master_goes_on(master);
}

TEST_F(InstanceLink, RelayEndsWhenTheMasterDiesAndItsSocketIsReplaced)
{
    pty_program master(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(master, 24)) << master.screen;
    pty_program relay(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(relay, 24)) << relay.screen;

    kill(master.pid, SIGKILL);
    ASSERT_TRUE(master.wait_exit());
    ASSERT_TRUE(relay.wait_exit());
    EXPECT_EQ(relay.status, 0);
    expect_tty_restored(relay);

    // The killed master left its socket file; the next invocation becomes the master.
    ASSERT_TRUE(file_exists(socket_path));
    EXPECT_LT(connect_to_socket(), 0);
    pty_program next(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(next, 24)) << next.screen;
    int link = connect_to_socket();
    EXPECT_GE(link, 0) << "the new master listens";
    if (link >= 0) close(link);
    quit(next);
}

TEST_F(InstanceLink, StaleSocketFileIsReplaced)
{
    leave_stale_socket();
    pty_program master(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(master, 24)) << master.screen;
    int link = connect_to_socket();
    ASSERT_GE(link, 0);
    close(link);
    quit(master);
}

TEST_F(InstanceLink, NoConnectDumpAndSourceNeverConnect)
{
    std::string page = home.path + "/page.txt";
    ASSERT_EQ(system(("echo text > '" + page + "'").c_str()), 0);
    int listener = listen_as_master();
    struct {
        std::vector<std::string> args;
        bool interactive;
    } cases[] = {
        {{"-no-connect"}, true},
        {{"-source", page}, false},
        {{"-dump", page}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        pty_program run(home.path, c.args, 80, 24);
        if (c.interactive) {
            ASSERT_TRUE(painted(run, 24)) << run.screen;
            run.type("Q");
        }
        ASSERT_TRUE(run.wait_exit());
        EXPECT_FALSE(pending_connection(listener));
        EXPECT_TRUE(file_exists(socket_path)) << "another master's socket was removed";
    }
    close(listener);
}

// A socket path longer than a socket address holds: no link, each run is its own master.
TEST(InstanceLinkPath, TooLongForASocketMeansNoLink)
{
    temporary_directory top;
    std::string home = top.path + "/" + std::string(100, 'h');
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // An existing configuration directory: no first-run welcome box takes the q.
    ASSERT_EQ(mkdir((home + "/.norfa").c_str(), 0700), 0);
    pty_program first(home, {}, 80, 24);
    ASSERT_TRUE(painted(first, 24)) << first.screen;
    pty_program second(home, {}, 80, 25);
    ASSERT_TRUE(painted(second, 25)) << second.screen;
    EXPECT_FALSE(file_exists(home + "/.norfa/socket"));
    quit(second);
    quit(first);
}

// The socket is reachable by another user once its directory is opened up; the master
// still serves only its own user.
TEST_F(InstanceLink, MasterRefusesAnotherUser)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    pty_program master(home.path, {}, 80, 24);
    ASSERT_TRUE(painted(master, 24)) << master.screen;
    ASSERT_EQ(chmod(home.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(config_dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(socket_path.c_str(), 0777), 0);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        // 1: connected and then closed by the master; 2: could not even connect.
        char verdict = '2';
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            int link = connect_to_socket();
            if (link >= 0) {
                std::string start = event_bytes(0, 80, 24, 0) + std::string(296, '\0');
                // The master may have closed the connection already.
                send(link, start.data(), start.size(), MSG_NOSIGNAL);
                verdict = read_bytes(link, 1, 5000).empty() ? '1' : '0';
            }
        }
        if (write(result[1], &verdict, 1)) {}
        _exit(0);
    }
    close(result[1]);
    char verdict = 0;
    EXPECT_EQ(read(result[0], &verdict, 1), 1);
    close(result[0]);
    waitpid(stranger, nullptr, 0);
    EXPECT_EQ(verdict, '1') << "2: no connection at all; 0: the stranger got a terminal";
    quit(master);
}

}  // namespace
