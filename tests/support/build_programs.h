// tests/support/build_programs.h: where the programs of the build are for benchmarks,
// which run from the build tree's bench/ directory.
#pragma once

#include <climits>
#include <string>
#include <unistd.h>

// The build tree: the parent of the benchmark's bench/ directory ("." when unknown).
inline std::string bench_build_dir()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return ".";
    std::string path(self, size_t(length));
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/'));
}

// The norfa program of the same build: bench/ sits beside it.
inline std::string bench_norfa_path()
{
    return bench_build_dir() + "/norfa";
}
