// bench/program_run.h: running the build's programs from a benchmark: where the build
// is, one timed run with its output drained from a pipe, and the median of runs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

struct program_run {
    double seconds = 0;
    long peak_kb = 0;
    std::uint64_t bytes = 0;
    bool ok = false;
};

inline std::string build_dir()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return ".";
    std::string path(self, size_t(length));
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/'));
}

// Runs argv with its output into a pipe that this program drains.
inline program_run run_program(const std::vector<std::string> &argv)
{
    program_run run;
    int fds[2];
    if (pipe(fds)) return run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", "/nonexistent", 1);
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

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Scratch files of a benchmark, removed when the program ends.
struct scratch_pages {
    std::string paths[2];
    ~scratch_pages()
    {
        for (const std::string &path : paths)
            if (!path.empty()) unlink(path.c_str());
    }
};

// Runs ours and then the baseline, runs times each, in the same run of the benchmark,
// and sets the counters <our_name>_s, <baseline_name>_s (median seconds), ratio and both
// peak memories. Ours must write something; both must succeed.
inline void run_beside_baseline(benchmark::State &state, int runs, const std::vector<std::string> &ours,
                                const char *our_name, const std::vector<std::string> &baseline,
                                const char *baseline_name)
{
    std::vector<double> our_times, baseline_times;
    long our_peak = 0, baseline_peak = 0;
    for (auto _ : state) {
        for (int i = 0; i < runs; i++) {
            program_run a = run_program(ours);
            program_run b = run_program(baseline);
            if (!a.ok || !a.bytes) return state.SkipWithError((std::string(our_name) + " failed").c_str());
            if (!b.ok) return state.SkipWithError((std::string(baseline_name) + " failed").c_str());
            our_times.push_back(a.seconds);
            baseline_times.push_back(b.seconds);
            our_peak = std::max(our_peak, a.peak_kb);
            baseline_peak = std::max(baseline_peak, b.peak_kb);
        }
    }
    std::string ours_text = our_name, baseline_text = baseline_name;
    state.counters[ours_text + "_s"] = median(our_times);
    state.counters[baseline_text + "_s"] = median(baseline_times);
    state.counters["ratio"] = median(our_times) / median(baseline_times);
    state.counters[ours_text + "_peak_MB"] = double(our_peak) / 1024;
    state.counters[baseline_text + "_peak_MB"] = double(baseline_peak) / 1024;
}
