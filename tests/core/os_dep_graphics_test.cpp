// Tests of programs, titles and new windows on graphics terminals, on the memory driver:
// a foreground program blocks the display and a full repaint follows its end.
#include "core/os_dep.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/instance_link.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "tests/support/descriptor_table.h"
#include "tests/support/memory_driver.h"

namespace {

// Matches whole log entries, so a call logged with an argument is counted by its full text, as in
// "set_title Norfa - page". A test that swaps in its own driver operation must log the call itself
// to be counted here.
int count_calls(const char *call)
{
    return int(std::count(memory_screen.calls.begin(), memory_screen.calls.end(), call));
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// mkstemp() fills in the X's in place and creates the file. The tests rely on that: the file
// exists when a request names it, so finding it gone later shows that it was deleted.
std::string temporary_file(const char *stem)
{
    std::string path = std::string("/tmp/") + stem + "XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    close(fd);
    return path;
}

void quiet_window(window *, terminal_event *, int) {}

class GraphicsPrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_memory_driver();
        leave_event_loop = 0;
    }
    void TearDown() override
    {
        // The tests overwrite entries of the shared driver table. The entries go back before the
        // terminals are destroyed, so the teardown runs on the stock operations and the next test
        // starts with them.
        memory_driver.block_device = memory_driver_ops::block_device;
        memory_driver.unblock_device = memory_driver_ops::unblock_device;
        memory_driver.run_program = nullptr;
        destroy_all_terminals();
        // Work that destroying the terminals leaves queued runs while the driver is still started.
        run_bottom_halves();
        stop_memory_driver();
        leave_event_loop = 0;
    }
};

// A foreground sleep on a graphics terminal, a second foreground request while it runs,
// and its end.
struct foreground_run {
    terminal *term = nullptr;
    std::string second_file;    // the file of the refused second request
    std::string second_marker;  // what the refused program would have made
    std::string background_marker;
    bool blocked_while_running = false;
    // Taken after all three requests, so 1 means that neither the refused nor the background one
    // blocked the display.
    int block_calls = 0;
    int waited_ms = 0;
    rect redraw_clip = {};   // the clip of the root's last EVENT_REDRAW
} run_state;

// Looks at the terminal every 10 ms and ends the event loop once program_fd is negative again.
// After 10000 ms of counted ticks it gives up, so a program that hangs fails the checks instead of
// stalling the run.
void watch_foreground(void *)
{
    foreground_run &r = run_state;
    r.waited_ms += 10;
    if (r.term->program_fd >= 0 && r.waited_ms < 10000) {
        start_timer(10, watch_foreground, nullptr);
        return;
    }
    leave_event_loop = 1;
}

// The device's clip is set for the redraw in progress, so it has to be copied while the event is
// being handled. A later redraw overwrites an earlier one.
void note_redraw(window *w, terminal_event *event, int)
{
    if (event->type == EVENT_REDRAW) run_state.redraw_clip = w->term->device->clip;
}

// Called by run_event_loop() as its start function. It makes the three requests back to back,
// before any timer can fire, so the sleep still holds the terminal when the second and third
// arrive.
void start_foreground_sleep()
{
    foreground_run &r = run_state;
    r.term = new_graphics_terminal(note_redraw, "", 0);
    run_on_terminal(r.term, "sleep 0.2", "", 1);
    r.blocked_while_running = r.term->program_fd >= 0;
    // Forgets the redraws from opening the terminal, so the clip checked at the end comes from one
    // that followed the start of the program.
    r.redraw_clip = {};
    std::string second = "touch " + r.second_marker;
    // Refused because program_fd is in use. The command must not run, yet the file handed over
    // with it must still be deleted.
    run_on_terminal(r.term, second.c_str(), r.second_file.c_str(), 1);
    // A background program still runs meanwhile.
    std::string background = "touch " + r.background_marker;
    run_on_terminal(r.term, background.c_str(), "", 0);
    r.block_calls = count_calls("block_device");
    start_timer(10, watch_foreground, nullptr);
}

// The order of events is one block, a refused second request, a background program let through,
// then one unblock and a repaint of the 320 by 240 device.
TEST_F(GraphicsPrograms, ForegroundProgramBlocksTheDisplayUntilItEnds)
{
    foreground_run &r = run_state;
    r.second_file = temporary_file("norfa-second-");
    r.second_marker = r.second_file + ".ran";
    r.background_marker = r.second_file + ".background";
    run_event_loop(start_foreground_sleep);
    leave_event_loop = 0;
    EXPECT_TRUE(r.blocked_while_running);
    EXPECT_EQ(r.block_calls, 1);
    // The terminal outlives the event loop and can still be read here; TearDown destroys it.
    EXPECT_EQ(r.term->program_fd, -1);
    EXPECT_EQ(count_calls("unblock_device"), 1);
    // The whole device is to be repainted.
    EXPECT_EQ(r.redraw_clip.x2, 320);
    EXPECT_EQ(r.redraw_clip.y2, 240);
    EXPECT_FALSE(exists(r.second_file));
    EXPECT_FALSE(exists(r.second_marker));
    // Nothing reports the end of a background program to this test, so it polls for the marker, at
    // most 1000 times 20 ms, about 20 seconds.
    for (int i = 0; i < 1000 && !exists(r.background_marker); i++) usleep(20000);
    EXPECT_TRUE(exists(r.background_marker));
    unlink(r.background_marker.c_str());
}

// A non-zero result tells the caller that the display was not given up. The call is logged here
// because the stock operation, which does the logging, is replaced.
int refuse_block(graphics_device *)
{
    memory_driver_ops::log("%s", "block_device");
    return 1;
}

// With the display refused, the request ends there: no program starts, its file is deleted, and
// unblock_device is not called because nothing was blocked.
TEST_F(GraphicsPrograms, RefusedBlockRunsNothing)
{
    memory_driver.block_device = refuse_block;
    terminal *t = new_graphics_terminal(quiet_window, "", 0);
    std::string file = temporary_file("norfa-refused-");
    std::string marker = file + ".ran";
    std::string command = "touch " + marker;
    run_on_terminal(t, command.c_str(), file.c_str(), 1);
    EXPECT_EQ(t->program_fd, -1);
    EXPECT_EQ(count_calls("block_device"), 1);
    EXPECT_EQ(count_calls("unblock_device"), 0);
    EXPECT_FALSE(exists(file));
    // A program started by mistake would need a moment to leave its marker; checking at once could
    // pass too early.
    usleep(200000);
    EXPECT_FALSE(exists(marker));
}

// When no child can be started, the display is given back at once. Runs in a process of
// its own, whose descriptor table it fills so that no pipe can be watched.
TEST_F(GraphicsPrograms, FailedStartUnblocksTheDisplay)
{
    if (!descriptors_beyond_select_allowed()) GTEST_SKIP() << "too few descriptors allowed";
    terminal *t = new_graphics_terminal(quiet_window, "", 0);
    // The child inherits a copy of the terminal and of the driver's call log, so it does the
    // checks itself and reports by exit status: 10 for the setup, 11 for program_fd, 12 for the
    // calls.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!take_every_select_descriptor()) _exit(10);
        run_on_terminal(t, "true", "", 1);
        if (t->program_fd != -1) _exit(11);
        if (count_calls("block_device") != 1 || count_calls("unblock_device") != 1) _exit(12);
        // _exit() keeps the child from returning into the test runner and running the remaining
        // tests a second time.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Written in a signal handler and read by the test, hence the type that the language allows for
// this.
volatile sig_atomic_t continues;

void count_continue(int)
{
    continues = continues + 1;
}

// Logs like the stock operation but returns -2, the result after which the test expects a SIGCONT.
int unblock_and_continue(graphics_device *)
{
    memory_driver_ops::log("%s", "unblock_device");
    return -2;
}

// Gets the terminal through the timer's data pointer and hands it on at each new start, so no
// shared state is needed.
void finish_when_done(void *data)
{
    terminal *t = static_cast<terminal *>(data);
    if (t->program_fd >= 0) {
        start_timer(10, finish_when_done, t);
        return;
    }
    leave_event_loop = 1;
}

void start_program_that_needs_continuing()
{
    terminal *t = new_graphics_terminal(quiet_window, "", 0);
    run_on_terminal(t, "true", "", 1);
    start_timer(10, finish_when_done, t);
}

TEST_F(GraphicsPrograms, UnblockingMayContinueTheProcessGroup)
{
    memory_driver.unblock_device = unblock_and_continue;
    struct sigaction action = {}, old = {};
    action.sa_handler = count_continue;
    // The handler must be in place before the loop starts, since SIGCONT leaves no trace in a
    // running process that does not catch it.
    sigaction(SIGCONT, &action, &old);
    continues = 0;
    run_event_loop(start_program_that_needs_continuing);
    leave_event_loop = 0;
    sigaction(SIGCONT, &old, nullptr);
    EXPECT_EQ(count_calls("unblock_device"), 1);
    EXPECT_EQ(continues, 1);
}

TEST_F(GraphicsPrograms, TitleReachesTheDriverOnceAndControlRecordsAreIgnored)
{
    terminal *t = new_graphics_terminal(quiet_window, "", 0);
    set_terminal_title(t, dup_string("Norfa - page"));
    // The same text again is not passed on, which is why the count stays at 1.
    set_terminal_title(t, dup_string("Norfa - page"));
    EXPECT_EQ(count_calls("set_title Norfa - page"), 1);
    // On a relayed terminal these calls would send records; here, not even type 1, which carries
    // titles there, may reach set_title.
    send_terminal_control(t, 2, "100,30");
    send_terminal_control(t, 1, "other");
    EXPECT_EQ(count_calls("set_title other"), 0);
    // A driver without the operation just keeps the title.
    memory_driver.set_title = nullptr;
    set_terminal_title(t, dup_string("third"));
    // TearDown does not restore this entry, so it is put back here.
    memory_driver.set_title = memory_driver_ops::set_title;
    EXPECT_STREQ(t->title, "third");
}

std::vector<std::string> driver_runs;

// Stands in for the driver's own way to run programs: it notes the command and how it was asked
// for, and starts nothing.
void record_run(const char *command, int foreground)
{
    driver_runs.push_back(std::string(command) + (foreground ? " foreground" : " background"));
}

TEST_F(GraphicsPrograms, DriverRunsProgramsItsWay)
{
    memory_driver.run_program = record_run;
    driver_runs.clear();
    for (int mode : {0, 1}) {
        char *record = make_program_record(mode, "viewer x", "", nullptr);
        // Called directly instead of in a child task, since the hook returns at once; -1 takes the
        // place of the task's pipe. Mode 0 is recorded as background and mode 1 as foreground,
        // while exec_program() below counts as foreground.
        run_program_child(record, -1);
        mem_free(record);
    }
    exec_program("shell");
    EXPECT_EQ(driver_runs, (std::vector<std::string>{"viewer x background", "viewer x foreground",
                                                     "shell foreground"}));
}

// What a new graphics window's session gets: base session, URL and frame name.
struct opened_session {
    int base_session;
    std::string url;
    std::string frame;
};

// A root window that keeps its start block, {int length, bytes}, as its data.
void keep_start_block(window *win, terminal_event *event, int)
{
    // The event carries the block's address as an integer; other events and an empty address are
    // passed over.
    if (event->type != EVENT_START || !event->b) return;
    int length;
    // The length counts the bytes after the integer itself, so the copy takes sizeof(int) more.
    // The block has to be copied here, as the test reads it after the event is over.
    memcpy(&length, reinterpret_cast<const void *>(event->b), sizeof length);
    win->data = copy_bytes_to_string(reinterpret_cast<const char *>(event->b), int(sizeof length) + length);
}

opened_session session_of(terminal *t)
{
    const char *block = static_cast<const char *>(root_window(t)->data);
    session_init_info info;
    memcpy(&info, block + sizeof(int), sizeof info);
    const char *bytes = block + sizeof(int) + sizeof info;
    return {info.base_session, std::string(bytes, size_t(info.url_length)),
            std::string(bytes + info.url_length, size_t(info.frame_name_length))};
}

TEST_F(GraphicsPrograms, NewWindowOpensAnotherTerminalWithItsSession)
{
    // Options match in either case and may be left out, which gives 0 or an empty text.
    // 99999999999 does not fit an int and counts as no base session.
    struct {
        const char *parameters;
        int base_session;
        const char *url;
        const char *frame;
    } cases[] = {
        {"-target main http://x/",          0, "http://x/", "main"},
        {"-base-session 3",                 3, "",          ""},
        {"-TARGET f -Base-Session 7",       7, "",          "f"},
        {"http://y/",                       0, "http://y/", ""},
        {"-base-session 99999999999",       0, "",          ""},
    };
    window_handler_fn saved_handler = graphics_root_window_handler;
    // The handler is global and is picked up by terminals opened from here on, so it is set before
    // the first one and restored at the end.
    graphics_root_window_handler = keep_start_block;
    terminal *first = open_first_graphics_terminal("", 0);
    ASSERT_NE(first, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.parameters);
        new_graphics_window(first, "norfa", c.parameters);
        // New terminals go to the head of the list. Destroying each one at the end of its round
        // leaves the head free for the next.
        terminal *t = list_item<terminal>(terminals.next);
        ASSERT_NE(t, first);
        EXPECT_EQ(t->environment, ENV_GRAPHICS);
        opened_session s = session_of(t);
        EXPECT_EQ(s.base_session, c.base_session);
        EXPECT_EQ(s.url, c.url);
        EXPECT_EQ(s.frame, c.frame);
        destroy_terminal(t);
    }
    graphics_root_window_handler = saved_handler;
}

TEST_F(GraphicsPrograms, GraphicsTerminalsOfferOnlyTheirOwnWindows)
{
    // The second value adds text-terminal bits, which must not bring their methods into the list.
    for (int environment : {int(ENV_GRAPHICS), ENV_GRAPHICS | ENV_XWIN | ENV_SCREEN}) {
        new_window_method *methods = list_new_window_methods(environment);
        ASSERT_NE(methods, nullptr);
        EXPECT_EQ(methods[0].text, TXT(T_WINDOW));
        EXPECT_STREQ(methods[0].hotkey, "W");
        EXPECT_EQ(methods[0].open, new_graphics_window);
        // An entry without an open function ends the list.
        EXPECT_EQ(methods[1].open, nullptr);
        mem_free(methods);
    }
    // A global switch under which no new windows are offered; it is reset so that later tests are
    // not affected.
    anonymous = 1;
    EXPECT_EQ(list_new_window_methods(ENV_GRAPHICS), nullptr);
    anonymous = 0;
}

}  // namespace
