// SMB URLs: norfa -source against smbd from samba through the real smbclient, and the
// smbc paths, refusals, client fallback and stopping against stand-in clients on a PATH
// that the test controls, which record their arguments and PASSWD.
#include "net/smb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/options.h"
#include "net/cache.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/run_program.h"

using net_harness::load;
using net_harness::run_loop_until;
using net_harness::scratch_directory;

namespace {

const std::string NO_CLIENT = "No smb client program installed (supported is smbclient or smbc)";

std::string fixture_path(const std::string &name) { return std::string(NORFA_FIXTURES) + "/smb/" + name; }

// A directory of stand-in programs. Each records "CALL", one "arg ..." line per argument
// ($0 as its base name), "PASSWD ..." when that is set and "STDIN" with what its standard
// input is, into the file "record", then runs its body.
struct stand_ins {
    scratch_directory dir;

    void add(const std::string &name, const std::string &body) const
    {
        dir.write(name, "#!/bin/sh\n"
                        "{ echo CALL; printf 'arg %s\\n' \"${0##*/}\" \"$@\";"
                        "  [ -n \"${PASSWD+x}\" ] && echo \"PASSWD $PASSWD\";"
                        "  echo \"STDIN $(/bin/readlink /proc/$$/fd/0)\"; } >> " +
                            dir.path + "/record\n" + body + "\n");
        chmod((dir.path + "/" + name).c_str(), 0755);
    }
    std::string record() const { return dir.read("record"); }
    void clear_record() const { unlink((dir.path + "/record").c_str()); }
    // The arguments of every call, one vector per call.
    std::vector<std::vector<std::string>> calls() const
    {
        std::vector<std::vector<std::string>> calls;
        std::istringstream text(record());
        for (std::string line; std::getline(text, line);) {
            if (line == "CALL")
                calls.emplace_back();
            else if (line.rfind("arg ", 0) == 0 && !calls.empty())
                calls.back().push_back(line.substr(4));
        }
        return calls;
    }
};

// norfa -source url with only the directories of path on PATH.
program_result source(const std::string &url, const std::string &path, const scratch_directory &home,
                      const std::vector<std::string> &options = {})
{
    std::vector<std::string> args = options;
    args.push_back("-source");
    args.push_back(url);
    return run_program("norfa", args, {"HOME=" + home.path, "CONFIG_DIR", "PASSWD", "PATH=" + path});
}

// smbd from samba on a free port of 127.0.0.1, with every directory it writes in its own
// scratch directory: a guest share "pub" and a share "private" for the user "u" with the
// password "pw" (mapped to the system account daemon, which smbd needs behind a user).
struct smb_server {
    scratch_directory dir;
    net_harness::server_process process;
    int port = net_harness::closed_port();

    // smbd starts samba-dcerpcd and its rpcd_ workers on demand; they leave the session
    // and outlive smbd, so they are found again by the configuration file they were given.
    ~smb_server()
    {
        std::string helpers = "pkill -f -- '--configfile=" + dir.path + "/smb.conf'";
        if (std::system(helpers.c_str()) < 0) perror("pkill");
    }

    bool start()
    {
        const std::string &d = dir.path;
        chmod(d.c_str(), 0755);   // the share users must reach the shares
        for (const char *sub : {"pub", "pub/sub", "private", "lock", "state", "cache", "private_dir", "pid", "log",
                                "ncalrpc"})
            mkdir((d + "/" + sub).c_str(), 0755);
        dir.write("pub/readme.txt", "hello from the guest share\n");
        dir.write("pub/sub/inner.txt", "inner\n");
        dir.write("private/f", "for u only\n");
        dir.write("users.map", "daemon = u\n");
        dir.write("smb.conf", "[global]\n"
                              "workgroup = TESTGROUP\n"
                              "netbios name = NORFATEST\n"
                              "server role = standalone server\n"
                              "smb ports = " + std::to_string(port) + "\n"
                              "interfaces = 127.0.0.1\n"
                              "bind interfaces only = yes\n"
                              "lock directory = " + d + "/lock\n"
                              "state directory = " + d + "/state\n"
                              "cache directory = " + d + "/cache\n"
                              "private dir = " + d + "/private_dir\n"
                              "pid directory = " + d + "/pid\n"
                              "ncalrpc dir = " + d + "/ncalrpc\n"
                              "log file = " + d + "/log/log.%m\n"
                              "passdb backend = tdbsam:" + d + "/private_dir/passdb.tdb\n"
                              "username map = " + d + "/users.map\n"
                              "map to guest = Bad User\n"
                              "guest account = nobody\n"
                              "load printers = no\n"
                              "printcap name = /dev/null\n"
                              "disable spoolss = yes\n"
                              "[pub]\npath = " + d + "/pub\nguest ok = yes\nread only = yes\n"
                              "[private]\npath = " + d + "/private\nvalid users = daemon\nread only = yes\n");
        std::string add_user = "printf 'pw\\npw\\n' | pdbedit -s " + d + "/smb.conf -a -u daemon -t >" + d +
                               "/pdbedit.log 2>&1";
        if (std::system(add_user.c_str())) return false;
        // smbd signals its whole process group when it stops: a session of its own keeps
        // the test out of it.
        return process.start({"/usr/bin/setsid", "/usr/sbin/smbd", "--foreground", "--no-process-group", "-s", d + "/smb.conf",
                              "--debuglevel=0"},
                             port);
    }
    std::string url(const std::string &path, const std::string &user = "") const
    {
        return "smb://" + user + "127.0.0.1:" + std::to_string(port) + "/" + path;
    }
};

class SmbServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid()) GTEST_SKIP() << "smbd runs as root here and in CI";
        ASSERT_TRUE(server.start()) << server.dir.read("pdbedit.log");
        // The real client behind a recording stand-in of the same name.
        clients.add("smbclient", "exec /usr/bin/smbclient \"$@\"");
    }
    std::string path() const { return clients.dir.path + ":/usr/bin:/bin"; }

    smb_server server;
    stand_ins clients;
    scratch_directory home;
};

TEST_F(SmbServer, SourceWritesTheFileAsStored)
{
    program_result r = source(server.url("pub/readme.txt"), path(), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, server.dir.read("pub/readme.txt"));
    std::vector<std::string> want{"smbclient", "//127.0.0.1/pub", "-N", "-E", "-p", std::to_string(server.port),
                                  "-c", "get \"readme.txt\" -"};
    ASSERT_EQ(clients.calls().size(), 1u);
    EXPECT_EQ(clients.calls()[0], want);

    r = source(server.url("pub/sub/inner.txt"), path(), home);
    EXPECT_EQ(r.out, "inner\n");
    EXPECT_EQ(clients.calls().back().back(), "get \"sub\\inner.txt\" -");
}

TEST_F(SmbServer, ShareAndDirectoriesAreListedWithLinks)
{
    // The share named without '/' is redirected to its slash form, then listed.
    program_result r = source(server.url("pub"), path(), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<title>" + server.url("pub/") + "</title>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<a href=\"./readme.txt\">readme.txt</a>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<a href=\"./sub/\">sub</a>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("blocks&nbsp;of&nbsp;size"), std::string::npos) << r.out;

    // A file that is a directory is redirected to the directory with '/'.
    clients.clear_record();
    r = source(server.url("pub/sub"), path(), home);
    EXPECT_NE(r.out.find("<title>" + server.url("pub/sub/") + "</title>"), std::string::npos) << r.out;
    auto calls = clients.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls[1].end() - 4, calls[1].end()),
              (std::vector<std::string>{"-D", "sub/", "-c", "ls"}));
}

TEST_F(SmbServer, ServerListLinksDiskSharesOnly)
{
    program_result r = source(server.url(""), path(), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<a href=\"/pub/\">pub</a>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<a href=\"/private/\">private</a>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("IPC$</a>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IPC$"), std::string::npos) << r.out;
    std::vector<std::string> want{"smbclient", "-L", "127.0.0.1", "-N", "-E", "-p", std::to_string(server.port)};
    EXPECT_EQ(clients.calls().at(0), want);
}

TEST_F(SmbServer, PasswordGoesThroughTheEnvironmentOnly)
{
    program_result r = source(server.url("private/f", "u:pw@"), path(), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "for u only\n");
    std::vector<std::string> want{"smbclient", "//127.0.0.1/private", "-E", "-p", std::to_string(server.port),
                                  "-U", "u", "-c", "get \"f\" -"};
    ASSERT_EQ(clients.calls().size(), 1u);
    EXPECT_EQ(clients.calls()[0], want);
    EXPECT_NE(clients.record().find("PASSWD pw\n"), std::string::npos);

    // A wrong password fails, and the guest cannot read the share.
    for (const std::string &user : {std::string("u:wrong@"), std::string()}) {
        SCOPED_TRACE(user);
        r = source(server.url("private/f", user), path(), home);
        EXPECT_EQ(r.out.find("for u only"), std::string::npos);
    }
}

// The stand-ins below are no SMB client: they answer from fixtures. Their PATH holds
// nothing else (the system's directories hold the real smbclient), so they name the
// programs they run in full.
class SmbStandIn : public ::testing::Test {
protected:
    std::string path() const { return clients.dir.path; }
    stand_ins clients;
    scratch_directory home;
};

TEST_F(SmbStandIn, UnsafePathsAreRefusedWithoutRunningAClient)
{
    clients.add("smbclient", "exit 0");
    clients.add("smbc", "exit 0");
    const char *urls[] = {
        "smb://h/pub/a;b", "smb://h/pub/%3Bb", "smb://h/pub/a%22b", "smb://h/pub/a%0Ab", "smb://h/pub/a%01b",
        "smb://h/;pub/x",
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        program_result r = source(url, path(), home);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Bad URL syntax"), std::string::npos) << r.err;
    }
    EXPECT_EQ(clients.record(), "");
}

TEST_F(SmbStandIn, WithoutAnyClientTheMessageShows)
{
    program_result r = source("smb://127.0.0.1/pub/x", path(), home);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(NO_CLIENT), std::string::npos) << r.err;
}

TEST_F(SmbStandIn, SmbcRunsWhenSmbclientIsMissing)
{
    // A file through smbc: its target, the escaped path, and the password in PASSWD only.
    clients.add("smbc", "printf 'file body'; /bin/cat " + fixture_path("smbc-progress.txt") + " >&2");
    program_result r = source("smb://joe:secret@files:1445/pub/my%20notes%27*%3F%5C.txt", path(), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "file body");
    std::vector<std::string> want{"smbc", "joe@files:1445/pub", "-c", "pipe cat my\\ notes\\'\\*\\?\\\\.txt"};
    ASSERT_EQ(clients.calls().size(), 1u);
    EXPECT_EQ(clients.calls()[0], want);
    EXPECT_NE(clients.record().find("PASSWD secret\n"), std::string::npos);
    for (const std::string &arg : want) EXPECT_EQ(arg.find("secret"), std::string::npos) << arg;

    // smbc takes the target as a bare argument: a user (or host) that reads as an option
    // is refused.
    for (const char *url : {"smb://-x@files/pub/f", "smb://-x/pub/f", "smb://-x/"}) {
        SCOPED_TRACE(url);
        clients.clear_record();
        r = source(url, path(), home);
        EXPECT_NE(r.err.find("Bad URL syntax"), std::string::npos) << r.err;
        EXPECT_EQ(clients.record(), "");
    }
}

TEST_F(SmbStandIn, SmbcListingsAreRearrangedAndLinked)
{
    clients.add("smbc", "if [ \"$1\" = -L ]; then /bin/cat " + fixture_path("smbc-list.txt") + "; else /bin/cat " +
                            fixture_path("smbc-dir.txt") + "; fi");
    program_result r = source("smb://files/", path(), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clients.calls().at(0), (std::vector<std::string>{"smbc", "-L", "files"}));
    EXPECT_EQ(r.out.find("ServerName"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<a href=\"/pub/\">pub</a>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<a href=\"/my docs/\">my&nbsp;docs</a>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("IPC$</a>"), std::string::npos) << r.out;
    // The headings stand before their lists again, so the names become links.
    size_t servers = r.out.find("Server&nbsp;");
    size_t files = r.out.find("<a href=\"smb://FILES/\">FILES</a>&nbsp;");
    size_t prints = r.out.find("<a href=\"smb://PRINTS/\">PRINTS</a>");
    size_t workgroups = r.out.find("Workgroup&nbsp;");
    size_t master = r.out.find("OFFICE&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
                               "<a href=\"smb://FILES/\">FILES</a>");
    ASSERT_NE(servers, std::string::npos) << r.out;
    ASSERT_NE(files, std::string::npos) << r.out;
    EXPECT_NE(prints, std::string::npos) << r.out;
    EXPECT_LT(servers, files);
    EXPECT_LT(files, workgroups);
    EXPECT_LT(workgroups, master) << r.out;

    r = source("smb://files/pub/", path(), home);
    EXPECT_EQ(clients.calls().at(1), (std::vector<std::string>{"smbc", "files/pub/", "-c", "ls"}));
    EXPECT_NE(r.out.find("2026&nbsp;<a href=\"./sub dir/\">sub&nbsp;dir</a>\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<a href=\"./notes.txt\">notes.txt</a>\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(">old</a>"), std::string::npos) << r.out;   // 1899 is no year here
}

TEST_F(SmbStandIn, SmbcErrorOnAFileListsItAsDirectory)
{
    clients.add("smbc", "if [ \"$3\" = ls ]; then /bin/cat " + fixture_path("smbc-dir.txt") +
                            "; else echo 'ServerName   = FILES' >&2; echo 'Logged as guest' >&2; "
                            "echo 'ERRbadfile: no such file' >&2; fi");
    program_result r = source("smb://files/pub/sub", path(), home);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<title>smb://files/pub/sub/</title>"), std::string::npos) << r.out;
    auto calls = clients.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"smbc", "files/pub/sub/", "-c", "ls"}));
}

// Stopping a load ends the client with SIGINT, then SIGTERM (then SIGKILL, which no
// program could record): strace follows norfa while the receive timeout stops a client
// that never answers.
TEST_F(SmbStandIn, StoppingTheLoadSignalsTheClient)
{
    if (access("/usr/bin/strace", X_OK)) GTEST_SKIP() << "strace is not installed";
    if (std::system("/usr/bin/strace -qq -o /dev/null /bin/true >/dev/null 2>&1"))
        GTEST_SKIP() << "this host does not let strace trace a program";
    clients.add("smbclient", "exec /bin/sleep 30");
    std::string log = home.path + "/strace.log";
    std::string command = "HOME=" + home.path + " PATH=" + path() +
                          " ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -e trace=kill -e signal=none -o " +
                          log + " " + NORFA_BINARY_DIR + "/norfa -receive-timeout 1 -retries 1 -source smb://h/pub/f"
                          " >/dev/null 2>&1 </dev/null";
    int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    std::string trace = home.read("strace.log");
    size_t sigint = trace.find(", SIGINT)");
    size_t sigterm = trace.find(", SIGTERM)");
    size_t sigkill = trace.find(", SIGKILL)");
    ASSERT_NE(sigint, std::string::npos) << trace;
    ASSERT_NE(sigterm, std::string::npos) << trace;
    EXPECT_LT(sigint, sigterm);
    EXPECT_LT(sigterm, sigkill);
}

// In the process itself: the preferred client moves on and comes back.
class SmbClientChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", clients.dir.path.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        preferred_smb_client = 0;
        net_harness::reset_network_state();
    }
    int fetch(const std::string &url)
    {
        load l;
        run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD); });
        EXPECT_TRUE(l.ended);
        return l.states.empty() ? 0 : l.states.back();
    }

    std::string saved_path;
    stand_ins clients;
};

TEST_F(SmbClientChoice, MissingClientsAreTriedInTurnAndSmbclientAgainAfterBoth)
{
    retries = 1;   // moving on to the next client is not counted as a retry
    EXPECT_EQ(fetch("smb://h/pub/x"), CS_NO_SMB_CLIENT);
    EXPECT_EQ(preferred_smb_client, 0);

    clients.add("smbc", "printf 'from smbc'");
    EXPECT_EQ(fetch("smb://h/pub/x"), CS_OK);
    EXPECT_EQ(preferred_smb_client, 1);
    EXPECT_EQ(clients.calls().size(), 1u);

    // The next request starts with smbc; once smbclient exists and smbc is gone, the
    // request that finds smbc missing leaves smbclient to the one after it.
    clients.add("smbclient", "printf 'from smbclient'");
    unlink((clients.dir.path + "/smbc").c_str());
    EXPECT_EQ(fetch("smb://h/pub/y"), CS_NO_SMB_CLIENT);
    EXPECT_EQ(preferred_smb_client, 0);
    EXPECT_EQ(fetch("smb://h/pub/y"), CS_OK);
    EXPECT_EQ(clients.calls().back().at(0), "smbclient");
}

TEST_F(SmbClientChoice, SmbcProgressSetsTheExpectedLength)
{
    preferred_smb_client = 1;
    clients.add("smbc", "printf 'some data'; /bin/cat " + fixture_path("smbc-progress.txt") + " >&2; /bin/sleep 0.3");
    load l;
    std::int64_t expected = -1;
    run_loop_until(
        [&] {
            if (l.status.connection) expected = l.status.connection->expected_length;
            return l.ended;
        },
        5000, [&] { l.start("smb://h/pub/x", PRIORITY_DOCUMENT, CACHE_MODE_RELOAD); });
    ASSERT_TRUE(l.ended);
    EXPECT_EQ(l.states.back(), CS_OK);
    EXPECT_EQ(expected, 1536);
}

TEST_F(SmbClientChoice, TheClientReadsNothingOfOurs)
{
    // A stand-in that would wait for input: its standard input must be /dev/null even
    // when ours is a pipe that never ends.
    clients.add("smbclient", "/bin/cat");
    int saved_stdin = dup(0);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    dup2(input[0], 0);
    close(input[0]);
    int state = fetch("smb://h/pub/");
    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(input[1]);
    EXPECT_EQ(state, CS_OK);
    EXPECT_NE(clients.record().find("STDIN /dev/null\n"), std::string::npos) << clients.record();
}

TEST(SmbProgress, ProgressLinesGiveTheExpectedLength)
{
    struct progress_case {
        const char *text;
        std::uint64_t position;
        std::int64_t expected;   // -1: unchanged
        int used;                // bytes taken; -1: all of text
    } cases[] = {
        {"\r 50% [=====     ] 512B / 1.5K", 100, 1536, -1},
        {"\n  5% [>         ] 1K/2M", 0, 2097152, -1},
        {"\r100% [==========] 1g / 1G\r", 0, 1073741824, 26},
        {"\r 10% [=         ] 1b / .5k", 0, 512, -1},
        {"\r 10% [=         ] 1b / 1.0000009G", 0, 1073741824, -1},   // the seventh digit is ignored
        {"\r 10% [=         ] 1b / 1K", 4096, 4096, -1},        // the position when larger
        {"\r 10% [=         ] 1b / 1.5", 0, -1, 0},             // cut off: wait for more
        {"\r 10% [=      ", 0, -1, 0},
        {"\r10% [=         ] 1b / 1K", 0, -1, 0},               // two places of percentage
        {"\r 1 % [=         ] 1b / 1K", 0, -1, 0},
        {"\r 10% [==\n=     ] 1b / 1K", 0, -1, 0},              // a bar across a line end
        {"\r 10% [=         ] 1b / 1X", 0, -1, 0},
        {"\r 10% [=] 1b / 1K\r 20% [=] 1b / 3K", 0, 3072, -1},
    };
    for (const progress_case &c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t expected = -1;
        int length = int(strlen(c.text));
        int used = smb_read_progress_lines(c.text, length, c.position, &expected);
        EXPECT_EQ(expected, c.expected);
        EXPECT_EQ(used, c.used < 0 ? length : c.used);
    }
}

}  // namespace
