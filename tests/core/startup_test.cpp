// Tests of start-up, job control and shutdown: the stop helper in real processes, and
// the built program run with arguments.
#include "core/startup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Waits for a change of pid's state (WUNTRACED, WCONTINUED or an end), at most ms.
bool wait_for_state(pid_t pid, int options, int ms, int *status)
{
    int deadline = monotonic_ms() + ms;
    while (monotonic_ms() < deadline) {
        pid_t got = waitpid(pid, status, options | WNOHANG);
        if (got == pid || (pid == -1 && got > 0)) return true;
        usleep(10000);
    }
    return false;
}

TEST(StopSequence, HelperContinuesTheStoppedProcess)
{
    pid_t stopped = fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        stop_until_continued();
        _exit(7);
    }
    int status;
    ASSERT_TRUE(wait_for_state(stopped, WUNTRACED, 5000, &status));
    EXPECT_TRUE(WIFSTOPPED(status));
    int stopped_at = monotonic_ms();
    ASSERT_TRUE(wait_for_state(stopped, 0, 5000, &status));
    EXPECT_LT(monotonic_ms() - stopped_at, 2500);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(StopSequence, HelperEndsWhenItsParentIsGone)
{
    // Orphans come to this process, so the helper's end can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t stopped = fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        stop_until_continued();
        _exit(0);
    }
    int status;
    ASSERT_TRUE(wait_for_state(stopped, WUNTRACED, 5000, &status));
    kill(stopped, SIGKILL);
    ASSERT_TRUE(wait_for_state(stopped, 0, 5000, &status));
    EXPECT_TRUE(WIFSIGNALED(status));

    // The helper, now an orphan, must end at once rather than go on sending SIGCONT.
    int gone_at = monotonic_ms();
    ASSERT_TRUE(wait_for_state(-1, 0, 3000, &status));
    EXPECT_LT(monotonic_ms() - gone_at, 1500);
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
