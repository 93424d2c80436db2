// The user-visible error message and the fatal exits.
#include "core/error.h"

#include <csignal>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/select.h"

// AddressSanitizer would turn SIGSEGV into its own report and exit status 1; the internal
// error must end the process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

TEST(ErrorReport, WritesBellMessageAndNewline)
{
    // Capture has to start before the call, because GetCapturedStderr returns only what was
    // written since then and ends the capture.
    testing::internal::CaptureStderr();
    error("cannot open %s", "x.cfg");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\acannot open x.cfg\n");
}

// Each EXPECT_EXIT runs its statement in a child process, so one fatal signal does not stop the
// checks after it. The pattern need only match part of the child's stderr.
TEST(ErrorReportDeath, InternalErrorDumpsCoreWithItsPlace)
{
    // The line number is left open, so edits above do not break the match, but the file's path is
    // fixed.
    EXPECT_EXIT(report_internal_error("bad %s %d", "thing", 7), testing::KilledBySignal(SIGSEGV),
                "\33\\[1mINTERNAL ERROR\33\\[0m at tests/core/error_test\\.cpp:[0-9]+: bad thing 7"
                "\n\n\33\\[1mForcing core dump\33\\[0m");
    // The place reported is in core/memory.cpp, where the check fails, not in this calling file.
    EXPECT_EXIT(mem_free(nullptr), testing::KilledBySignal(SIGSEGV),
                "at core/memory\\.cpp:[0-9]+: mem_free\\(NULL\\)");
    EXPECT_EXIT(mem_realloc(nullptr, 12), testing::KilledBySignal(SIGSEGV),
                "mem_realloc\\(NULL, 12\\)");
    // Handles count from 0, so 1024 is the first one past an fd_set of 1024.
    EXPECT_EXIT(set_handlers(1024, nullptr, nullptr, nullptr, nullptr),
                testing::KilledBySignal(SIGSEGV), "set_handlers: handle 1024 >= FD_SETSIZE 1024");
    EXPECT_EXIT(get_handler(3, 4), testing::KilledBySignal(SIGSEGV), "get_handler: bad type 4");
    EXPECT_EXIT(cancel_timer(12345), testing::KilledBySignal(SIGSEGV),
                "trying to kill nonexisting timer");
    EXPECT_EXIT(install_signal_handler(32, nullptr, nullptr, 0), testing::KilledBySignal(SIGSEGV),
                "bad signal number: 32");
    EXPECT_EXIT(event_loop_info(1), testing::KilledBySignal(SIGSEGV), "cache_info: bad request");
}

TEST(ErrorReportDeath, OutOfMemoryExitsWithStatusFour)
{
    // The argument only names the failed allocator in the message; no allocation has to fail here.
    EXPECT_EXIT(fatal_out_of_memory("calloc"), testing::ExitedWithCode(4),
                "ERROR: out of memory \\(calloc returned NULL\\)");
}

}  // namespace
