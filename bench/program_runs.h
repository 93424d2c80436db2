// bench/program_runs.h: timing a program of this build as a user runs it, its output
// drained from a pipe, with its peak memory; the median of several runs.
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
#include <fstream>
#include <string>
#include <vector>

namespace program_runs {

constexpr int RUNS = 3;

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

// The scratch pages, removed when the program ends.
struct scratch_pages {
    std::string paths[2];
    ~scratch_pages()
    {
        for (const std::string &path : paths)
            if (!path.empty()) unlink(path.c_str());
    }
};

// The page of a case in a scratch file, made once: 0 ten megabytes of paragraphs, 1 a
// paragraph of one 2 MB word.
inline std::string page_file(int which)
{
    static scratch_pages pages;
    std::string *paths = pages.paths;
    if (!paths[which].empty()) return paths[which];
    std::string path = "/tmp/norfa-format-bench-" + std::to_string(getpid()) + (which ? "-word.html" : "-text.html");
    std::ofstream out(path, std::ios::binary);
    if (which) {
        out << "<p>" << std::string(2 << 20, 'w') << "</p>\n";
    } else {
        const std::string paragraph =
            "<p>The text-mode formatter wraps words at blanks, decodes references such as &amp; "
            "and &lt;, and aligns <b>finished</b> lines; this paragraph repeats until the page "
            "holds ten megabytes of such text, broken<br>by a line break now and then.</p>\n";
        for (std::size_t written = 0; written < (10u << 20); written += paragraph.size()) out << paragraph;
    }
    paths[which] = path;
    return path;
}

}  // namespace program_runs
