// bench/program_runs.h: running a built program as a benchmark case: its output drained
// from a pipe, its time and peak memory, and scratch pages removed afterwards.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/build_programs.h"

struct program_run {
    double seconds = 0;
    long peak_kb = 0;
    std::uint64_t bytes = 0;
    bool ok = false;
};

// Runs argv (HOME a missing directory unless home is given) with its output into a pipe
// that this program drains; ok when it exited 0.
inline program_run run_into_pipe(const std::vector<std::string> &argv, const char *home = "/nonexistent")
{
    program_run run;
    int fds[2];
    if (pipe(fds)) return run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home, 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(fds[1], 1);
        dup2(null_fd, 2);
        close(fds[0]);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::vector<char> buffer(1 << 20);
    ssize_t got;
    while ((got = read(fds[0], buffer.data(), buffer.size())) > 0) run.bytes += std::uint64_t(got);
    close(fds[0]);
    int status = 0;
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Two programs run one after the other, runs times each: their median times and peak
// memories. failure names the side that failed (the first must also write something).
struct paired_runs {
    double first_seconds = 0;
    double second_seconds = 0;
    long first_peak_kb = 0;
    long second_peak_kb = 0;
    const char *failure = nullptr;
};

inline paired_runs run_beside(const std::vector<std::string> &first, const std::vector<std::string> &second,
                              int runs)
{
    paired_runs result;
    std::vector<double> first_times, second_times;
    for (int i = 0; i < runs; i++) {
        program_run a = run_into_pipe(first);
        program_run b = run_into_pipe(second);
        if (!a.ok || !a.bytes) result.failure = "the measured program failed";
        else if (!b.ok) result.failure = "the baseline program failed";
        if (result.failure) return result;
        first_times.push_back(a.seconds);
        second_times.push_back(b.seconds);
        result.first_peak_kb = std::max(result.first_peak_kb, a.peak_kb);
        result.second_peak_kb = std::max(result.second_peak_kb, b.peak_kb);
    }
    result.first_seconds = median_of(first_times);
    result.second_seconds = median_of(second_times);
    return result;
}

// A page written to /tmp for the life of the record.
struct scratch_file {
    std::string path;
    scratch_file(const std::string &name, const std::string &text)
        : path("/tmp/norfa-bench-" + std::to_string(getpid()) + "-" + name + ".html")
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    ~scratch_file() { unlink(path.c_str()); }
    scratch_file(const scratch_file &) = delete;
    scratch_file &operator=(const scratch_file &) = delete;
};

// The counters of a table page beside its plain page: both median times, both peak
// memories and the two ratios.
inline void set_tables_beside_plain_counters(benchmark::State &state, const paired_runs &runs)
{
    state.counters["tables_s"] = runs.first_seconds;
    state.counters["plain_s"] = runs.second_seconds;
    state.counters["time_ratio"] = runs.first_seconds / runs.second_seconds;
    state.counters["tables_peak_MB"] = double(runs.first_peak_kb) / 1024;
    state.counters["plain_peak_MB"] = double(runs.second_peak_kb) / 1024;
    state.counters["memory_ratio"] = double(runs.first_peak_kb) / double(std::max(runs.second_peak_kb, 1L));
}
