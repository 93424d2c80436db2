// tests/support/signal_state.h: what a running process does with each signal, read from
// /proc, so that a test signals a program only once its handler is in place.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/pty_program.h"

// The signal mask of a /proc/<pid>/status line ("SigCgt", "SigIgn", "SigBlk"); 0 when
// the process is gone.
inline std::uint64_t signal_set(pid_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
    return 0;
}

inline bool signal_in(std::uint64_t set, int signal_number)
{
    return set >> (signal_number - 1) & 1;
}

// Waits at most ms until the process has a handler for the signal.
inline bool wait_until_catching(pid_t pid, int signal_number, int ms = 15000)
{
    for (int deadline = pty_clock_ms() + ms; pty_clock_ms() < deadline; usleep(10000))
        if (signal_in(signal_set(pid, "SigCgt"), signal_number)) return true;
    return false;
}
