// tests/support/process_memory.h: how much memory a running process has used.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// The peak resident size of process pid so far (VmHWM), in KiB; 0 once it is gone.
inline long peak_rss_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
