// tests/support/build_programs.h: where the programs of the build are for benchmarks,
// which run from the build tree's bench/ directory.
#pragma once

#include <climits>
#include <string>
#include <unistd.h>

// The norfa program of the same build: bench/ sits beside it.
inline std::string bench_norfa_path()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "norfa";
    std::string path(self, size_t(length));
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/norfa";
}
