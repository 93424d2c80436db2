// The option dialogs on a terminal on pipes: what OK stores and what takes effect at
// once, against routed peers on 127.0.0.1.
#include <string>

#include <gtest/gtest.h>

#include "browse/option_dialogs.h"
#include "core/memory.h"
#include "net/cache.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/routed_peer.h"

using net_harness::run_loop_until;

namespace {

// Each test opens its dialog directly on a PipeTerminal and then checks the global option
// variables. Those outlive a test, so a test sets the ones it depends on.
class OptionDialogs : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        async_dns = 0;
    }
    void TearDown() override
    {
        // The network state is reset first, while what the base fixture set up still stands.
        net_harness::reset_network_state();
        DialogTest::TearDown();
    }
    // Replaces the text of the focused field.
    static void retype(PipeTerminal &pipe, const char *text)
    {
        // Eight backspaces empty a field of up to eight characters, enough for the seven digits of
        // the largest size used here. The field must have the focus.
        for (int i = 0; i < 8; i++) pipe.key(KEY_BACKSPACE);
        pipe.keys(text);
    }
};

// Raising the limit while loads wait for a connection starts them at once.
TEST_F(OptionDialogs, MaxConnectionsStartsWaitingLoads)
{
    // The answer is held back for 1.5 seconds. That is longer than the 200 ms pause and the 1000
    // ms wait below together, so the first load still occupies its connection when the others
    // start.
    routed_peer peer([](int fd, const std::string &) {
        usleep(1500000);
        return reply(fd, "200 OK", "Content-Type: text/plain\r\n", "slow\n");
    });
    max_connections = 1;
    PipeTerminal pipe(80, 25);
    net_harness::load loads[3];
    // The loads are started from inside the loop, which runs until the first request arrives or 5
    // seconds pass.
    run_loop_until([&] { return peer.requests_seen().size() >= 1; }, 5000, [&] {
        for (int i = 0; i < 3; i++) loads[i].start(peer.url("frame" + std::to_string(i)));
    });
    ASSERT_EQ(peer.requests_seen().size(), 1u);
    // A second request sent in spite of the limit gets time to reach the peer.
    usleep(200000);
    EXPECT_EQ(peer.requests_seen().size(), 1u) << "one connection at a time";

    menu_network_options(pipe.term, nullptr, nullptr);
    ASSERT_NE(pipe.screen().find("Max connections"), std::string::npos) << pipe.screen();
    retype(pipe, "4");
    pipe.key(KEY_ENTER);
    // One window is what remains once the dialog has closed.
    EXPECT_EQ(pipe.windows(), 1) << pipe.screen();
    EXPECT_EQ(max_connections, 4);
    run_loop_until([&] { return peer.requests_seen().size() >= 3; }, 1000);
    EXPECT_EQ(peer.requests_seen().size(), 3u) << "the waiting loads started before the first ended";
    // If the first load had ended, its freed connection could explain the later requests.
    EXPECT_FALSE(loads[0].ended);
}

TEST_F(OptionDialogs, BadNumbersKeepTheDialogAndTheOption)
{
    PipeTerminal pipe(80, 25);
    for (const char *bad : {"0", "abc", "-1"}) {
        SCOPED_TRACE(bad);
        // Set again for each value, so a change made by one bad value cannot hide in the next
        // round.
        max_connections = 10;
        menu_network_options(pipe.term, nullptr, nullptr);
        retype(pipe, bad);
        pipe.key(KEY_ENTER);
        EXPECT_NE(pipe.screen().find("Bad number"), std::string::npos) << pipe.screen();
        // The three are the window beneath, the dialog and the message box; Enter and Escape then
        // take the upper two away.
        EXPECT_EQ(pipe.windows(), 3);
        pipe.key(KEY_ENTER);
        pipe.key(KEY_ESC);
        EXPECT_EQ(pipe.windows(), 1);
        EXPECT_EQ(max_connections, 10);
    }
}

// The sub-dialogs edit copies: only the Network dialog's OK stores them.
TEST_F(OptionDialogs, SubDialogEditsWaitForTheNetworkDialog)
{
    PipeTerminal pipe(100, 40);
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        // Both options are emptied in each round, so the checks see only what that round stored.
        http_proxy[0] = 0;
        ftp.anonymous_password[0] = 0;
        menu_network_options(pipe.term, nullptr, nullptr);
        for (int i = 0; i < 7; i++) pipe.key(KEY_TAB);
        pipe.key(KEY_ENTER);   // Proxies
        ASSERT_NE(pipe.screen().find("Socks4A proxy"), std::string::npos) << pipe.screen();
        pipe.keys("127.0.0.1:3128");
        pipe.key(KEY_ENTER);
        // The Proxies dialog was confirmed, yet the option is still empty: the text is only in the
        // copy.
        EXPECT_STREQ(http_proxy, "");
        // From the Proxies button two Tabs reach FTP options, and one more reaches OK.
        pipe.key(KEY_TAB);
        pipe.key(KEY_TAB);
        pipe.key(KEY_ENTER);   // FTP options
        ASSERT_NE(pipe.screen().find("Password for anonymous login"), std::string::npos) << pipe.screen();
        pipe.keys("me@here");
        pipe.key(KEY_ENTER);
        EXPECT_STREQ(ftp.anonymous_password, "");
        if (confirm) {
            pipe.key(KEY_TAB);
            pipe.key(KEY_ENTER);
        } else {
            pipe.key(KEY_ESC);
        }
        EXPECT_EQ(pipe.windows(), 1);
        EXPECT_STREQ(http_proxy, confirm ? "127.0.0.1:3128" : "");
        EXPECT_STREQ(ftp.anonymous_password, confirm ? "me@here" : "");
    }
    // The options are global, and a proxy left in place would redirect the loads of later tests.
    http_proxy[0] = 0;
    ftp.anonymous_password[0] = 0;
}

TEST_F(OptionDialogs, CacheSizesAreKilobytes)
{
    PipeTerminal pipe(80, 25);
    int saved_memory = memory_cache_size;
    int saved_format = format_cache_size;
    // These 6120 bytes are 5 kB and 1000 bytes; the field drops the rest and shows 5. The blank
    // after the 5 in the searched text rules out a longer number.
    memory_cache_size = 5 * 1024 + 1000;
    menu_cache_options(pipe.term, nullptr, nullptr);
    EXPECT_NE(pipe.screen().find("Memory cache size (kB) 5 "), std::string::npos) << pipe.screen();
    // 2097151 kB is 2147482624 bytes, the largest whole number of kB that fits a 32-bit int; one
    // more would be 2147483648 and overflow.
    retype(pipe, "2097151");
    pipe.key(KEY_TAB);
    retype(pipe, "7");
    pipe.key(KEY_ENTER);
    EXPECT_EQ(pipe.windows(), 1) << pipe.screen();
    EXPECT_EQ(memory_cache_size, 2097151 * 1024);
    // Unlike the memory size, this one is stored as typed, without the factor 1024.
    EXPECT_EQ(format_cache_size, 7);
    memory_cache_size = saved_memory;
    format_cache_size = saved_format;
}

}  // namespace
