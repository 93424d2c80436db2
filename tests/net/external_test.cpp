// The external-program schemes: links of each scheme handed to a recording script that
// is configured as the scheme's program and runs in the foreground of a text terminal
// on pipes, as the master's own terminal runs it (through the shell); the boxes of
// refused URLs and of a scheme without a program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browse/session.h"
#include "browse/associations.h"
#include "net/external.h"
#include "net/url.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/run_program.h"
#include "tests/support/session_window.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A recording script in a fresh directory, configured as the programs of schemes as a
// norfa.cfg line would: each run appends "run" and its arguments in brackets, one a line.
// The directory is the working directory meanwhile, where an injected "touch p" would
// leave its file.
struct recording_program {
    temporary_directory dir;
    char *original_cwd = current_directory();
    recording_program()
    {
        EXPECT_EQ(chdir(dir.path.c_str()), 0);
        std::string script = dir.path + "/rec.sh";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "{ echo run; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '"
                              << record_path() << "'\n";
        chmod(script.c_str(), 0755);
    }
    ~recording_program()
    {
        change_directory(original_cwd);
        mem_free(original_cwd);
        free_associations();
    }
    void configure(const std::vector<std::string> &schemes)
    {
        std::string text;
        for (const std::string &scheme : schemes) text += scheme + " \"" + dir.path + "/rec.sh %\" 1\n";
        parse_config_text("norfa.cfg", text.c_str(), all_option_tables);
    }
    std::string record_path() const { return dir.path + "/argv"; }
    std::string recorded() const { return read_file(record_path()); }
    bool injected_file_made() const { return exists(dir.path + "/p"); }
};

class ExternalTest : public DialogTest {
protected:
    void configure(const std::vector<std::string> &schemes) { recorder->configure(schemes); }
    std::string record_path() { return recorder->record_path(); }

    // Follows url as the session does, on the master's own terminal, and waits until a
    // program it started has ended. The screen after that, whether the terminal was
    // blocked for a program, and what the script recorded (a "run" line per run, then
    // the arguments in brackets).
    struct outcome {
        std::string screen;
        bool blocked;
        std::string recorded;
    };
    outcome follow(const std::string &url)
    {
        static ExternalTest *self;
        static std::string link;
        static outcome result;
        static std::unique_ptr<PipeTerminal> pipe_term;
        static int waited_ms;
        self = this;
        link = url;
        result = {};
        waited_ms = 0;
        unlink(record_path().c_str());
        leave_event_loop = 0;
        run_event_loop([] {
            pipe_term = std::make_unique<PipeTerminal>(80, 25);
            pipe_term->term->master = 1;
            browser_session ses{};
            ses.terminal = pipe_term->term;
            external_handler_fn handler = url_external_handler(link.c_str());
            ASSERT_NE(handler, nullptr);
            handler(&ses, link.c_str());
            result.blocked = pipe_term->term->program_fd >= 0;
            static timer_fn poll = [](void *) {
                waited_ms += 10;
                if (pipe_term->term->program_fd >= 0 && waited_ms < 10000) {
                    start_timer(10, poll, nullptr);
                    return;
                }
                leave_event_loop = 1;
            };
            start_timer(0, poll, nullptr);
        });
        leave_event_loop = 0;
        EXPECT_EQ(pipe_term->term->program_fd, -1) << "the program did not end";
        result.screen = pipe_term->screen();
        pipe_term.reset();
        result.recorded = self->recorder->recorded();
        return result;
    }

    std::unique_ptr<recording_program> recorder = std::make_unique<recording_program>();
};

TEST_F(ExternalTest, LinksBecomeTheArgumentsOfTheirPrograms)
{
    configure({"mailto", "telnet", "tn3270", "mms", "magnet"});
    const struct {
        const char *url;
        const char *recorded;   // "" when nothing may run
        const char *box;        // the text of the box, or NULL
    } cases[] = {
        {"mailto:joe@h", "run\n[joe@h]\n", nullptr},
        {"mailto:joe@h?subject=hi", "run\n[joe@h]\n", nullptr},
        {"mailto:joe@h$(id)", "run\n[joe@h__id_]\n", nullptr},
        {"mailto:-fx@h", "", "Bad mailto url"},
        {"mailto:", "", "Bad mailto url"},
        {"telnet://h:23", "run\n[h]\n[23]\n", nullptr},
        {"telnet://h", "run\n[h]\n", nullptr},
        {"telnet://h;touch${IFS}p/", "run\n[h_touch__IFS_p]\n", nullptr},
        {"telnet://-n.profile", "", "Bad telnet url"},
        {"telnet://", "", "Bad telnet url"},
        {"tn3270://h:2023/", "run\n[h]\n[2023]\n", nullptr},
        {"tn3270://-x", "", "Bad tn3270 url"},
        {"mms://h/stream.asf", "run\n[mms://h/stream.asf]\n", nullptr},
        {"mms://h/a b", "", "MMS url contains inacceptable characters"},
        {"mms://h/a\"b", "", "MMS url contains inacceptable characters"},
        {"magnet:?xt=urn:btih:ab&dn=x", "run\n[magnet:?xt=urn:btih:ab&dn=x]\n", nullptr},
        {"magnet:?xt=x\";touch${IFS}p;\"", "run\n[magnet:?xt=x\";touch${IFS}p;\"]\n", nullptr},
        {"magnet:?dn=$(touch p)", "run\n[magnet:?dn=$(touch p)]\n", nullptr},
        {"magnet:?dn=`touch p`'s|x", "run\n[magnet:?dn=`touch p`'s|x]\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        outcome got = follow(c.url);
        EXPECT_EQ(got.recorded, c.recorded);
        EXPECT_EQ(got.blocked, *c.recorded != 0) << "a program runs in the foreground";
        if (c.box) {
            EXPECT_NE(got.screen.find("Bad URL syntax"), std::string::npos) << got.screen;
            EXPECT_NE(got.screen.find(c.box), std::string::npos) << got.screen;
        } else {
            EXPECT_EQ(got.screen.find("Bad URL syntax"), std::string::npos) << got.screen;
        }
        EXPECT_FALSE(recorder->injected_file_made()) << "a link ran a command of its own";
    }
}

TEST_F(ExternalTest, SchemeWithoutProgramSaysSo)
{
    configure({"mailto"});
    const struct {
        const char *url;
        const char *line;
    } cases[] = {
        {"telnet://h:23", "No program specified for telnet."},
        {"tn3270://h", "No program specified for tn3270."},
        {"mms://h/s", "No program specified for mms."},
        {"magnet:?xt=a", "No program specified for magnet."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        outcome got = follow(c.url);
        EXPECT_EQ(got.recorded, "");
        EXPECT_FALSE(got.blocked);
        EXPECT_NE(got.screen.find(" No program "), std::string::npos) << got.screen;
        EXPECT_NE(got.screen.find(c.line), std::string::npos) << got.screen;
        EXPECT_NE(got.screen.find("[ Cancel ]"), std::string::npos) << got.screen;
    }
    // A configured command runs; one emptied again counts as none.
    EXPECT_EQ(follow("mailto:a@b").recorded, "run\n[a@b]\n");
    parse_config_text("norfa.cfg", "mailto \"\" 1\n", all_option_tables);
    EXPECT_NE(follow("mailto:a@b").screen.find("No program specified for mail."), std::string::npos);
}

TEST_F(ExternalTest, OnlyThisSystemsCommandIsUsed)
{
    // An entry of another system (id 2) stays in the list but never runs.
    parse_config_text("norfa.cfg", ("telnet \"" + recorder->dir.path + "/rec.sh other %\" 2\n").c_str(),
                      all_option_tables);
    EXPECT_EQ(follow("telnet://h").recorded, "");
    configure({"telnet"});
    EXPECT_EQ(follow("telnet://h").recorded, "run\n[h]\n");
}

// Through a session window, as a followed link or a typed URL goes: the program runs in
// the foreground of the master's own terminal; with only_proxies set the scheme, which
// cannot go through a proxy, is refused with a box and runs nothing.
class ExternalSessionTest : public session_window_test {
protected:
    recording_program recorder;
};

TEST_F(ExternalSessionTest, SessionHandsTheUrlToItsProgram)
{
    recorder.configure({"telnet"});
    bool blocked = false;
    std::string refused_screen;
    run({
        {[&] {
             term->master = 1;
             open_url_in_session(session(), "telnet://h:23");
             blocked = term->program_fd >= 0;
         },
         [&] { return term->program_fd < 0; }},
        {[&] {
             only_proxies = 1;
             open_url_in_session(session(), "telnet://other:24");
             only_proxies = 0;
         },
         [&] { return top_window(term) != root_window(term); }},
        {[&] { refused_screen = screen(); }, nullptr},
    });
    EXPECT_TRUE(blocked);
    EXPECT_EQ(recorder.recorded(), "run\n[h]\n[23]\n");
    EXPECT_NE(refused_screen.find("No proxy for this connection"), std::string::npos) << refused_screen;
}

}  // namespace
