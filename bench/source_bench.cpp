// norfa -source of large bodies: throughput and the program's peak memory, which should
// not grow with the body. First from a loopback HTTP peer and from a local file into a
// pipe that this program drains; then beside curl in the same run, on one 1 GiB file
// served by nginx and read as a file:// URL, into /dev/null and into a pipe, with the
// ratio of the median times of three runs each. Curl's cases are skipped when nginx or
// curl is not installed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/nginx_big_file.h"
#include "tests/support/build_programs.h"
#include "tests/support/loopback.h"

namespace {

constexpr std::int64_t CURL_CASE_BYTES = 1LL << 30;
constexpr int CURL_CASE_RUNS = 3;
const char CURL_PROGRAM[] = "/usr/bin/curl";

// Serves one request with size bytes, as fast as the reader takes them.
class body_server {
public:
    explicit body_server(std::uint64_t size) : size_(size)
    {
        listen_fd_ = bind_loopback(&port, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~body_server()
    {
        thread_.join();
        close(listen_fd_);
    }
    int port = 0;

private:
    void serve()
    {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        char request[4096];
        if (read(fd, request, sizeof request) <= 0) return void(close(fd));
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) + "\r\n\r\n";
        if (write(fd, head.data(), head.size()) < 0) return void(close(fd));
        std::vector<char> block(1 << 20, 'b');
        for (std::uint64_t sent = 0; sent < size_;) {
            ssize_t n = write(fd, block.data(), size_t(std::min<std::uint64_t>(block.size(), size_ - sent)));
            if (n <= 0) break;
            sent += std::uint64_t(n);
        }
        close(fd);
    }
    std::uint64_t size_;
    int listen_fd_;
    std::thread thread_;
};

// Where a run's standard output goes.
enum class sink { dev_null, pipe };

// What one run of a program gave.
struct program_run {
    double seconds = 0;
    double cpu_seconds = 0;    // the child's user and system time
    long peak_kb = 0;          // the child's largest resident size
    std::uint64_t bytes = 0;   // read from the pipe; 0 into /dev/null
    bool ok = false;           // it exited with status 0
};

// Runs argv with HOME in a fresh directory (so that no user configuration counts), its
// standard output into out, and waits for it.
program_run run_program(const std::vector<std::string> &argv, sink out)
{
    program_run run;
    char home[] = "/tmp/norfa-bench-XXXXXX";
    if (!mkdtemp(home)) return run;
    int pipe_fds[2] = {-1, -1};
    if (out == sink::pipe && pipe(pipe_fds)) return run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home, 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(out == sink::pipe ? pipe_fds[1] : null_fd, 1);
        dup2(null_fd, 2);
        if (out == sink::pipe) close(pipe_fds[0]);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out == sink::pipe) {
        close(pipe_fds[1]);
        std::vector<char> buffer(1 << 20);
        ssize_t got;
        while ((got = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) run.bytes += std::uint64_t(got);
        close(pipe_fds[0]);
    }
    int status = 0;
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_kb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string cleanup = std::string("rm -rf '") + home + "'";
    if (system(cleanup.c_str())) {}
    return run;
}

void report(benchmark::State &state, std::uint64_t bytes, long peak_kb)
{
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["peak_rss_MB"] = double(peak_kb) / 1024;
    state.counters["body_MB"] = double(bytes) / (1 << 20);
}

void SourceFromHttp(benchmark::State &state)
{
    std::uint64_t size = std::uint64_t(state.range(0)) << 20;
    long peak_kb = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        body_server server(size);
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/big";
        program_run run = run_program({bench_norfa_path(), "-source", url}, sink::pipe);
        bytes += run.bytes;
        peak_kb = std::max(peak_kb, run.peak_kb);
    }
    report(state, bytes, peak_kb);
}

void SourceFromFile(benchmark::State &state)
{
    std::uint64_t size = std::uint64_t(state.range(0)) << 20;
    char name[] = "/tmp/norfa-bench-file-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || ftruncate(fd, off_t(size))) return state.SkipWithError("no scratch file");
    close(fd);
    long peak_kb = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        program_run run = run_program({bench_norfa_path(), "-source", std::string("file://") + name}, sink::pipe);
        bytes += run.bytes;
        peak_kb = std::max(peak_kb, run.peak_kb);
    }
    unlink(name);
    report(state, bytes, peak_kb);
}

BENCHMARK(SourceFromHttp)->Arg(64)->Arg(512)->Arg(2048)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SourceFromFile)->Arg(64)->Arg(512)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 1 GiB file of the runs beside curl, written once for all of them.
nginx_big_file &big_file()
{
    static nginx_big_file instance(CURL_CASE_BYTES);
    return instance;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum class source { http, file };

// norfa -source and curl -s on the same URL, in turn, three times each: the median
// times, their ratio (below 1 when norfa is faster) and norfa's peak memory. The median
// processor times show how much of a ratio is the work itself on a busy machine.
void SourceBesideCurl(benchmark::State &state, source from, sink out)
{
    if (big_file().path.empty()) return state.SkipWithError("no scratch file");
    if (from == source::http && big_file().url.empty()) return state.SkipWithError("nginx is not available");
    if (access(CURL_PROGRAM, X_OK)) return state.SkipWithError("curl is not installed");
    std::string url = from == source::http ? big_file().url : "file://" + big_file().path;
    std::vector<std::string> norfa = {bench_norfa_path(), "-source", url};
    std::vector<std::string> curl = {CURL_PROGRAM, "-s", url};
    if (out == sink::dev_null) curl = {CURL_PROGRAM, "-s", "-o", "/dev/null", url};
    std::uint64_t want = out == sink::pipe ? std::uint64_t(CURL_CASE_BYTES) : 0;

    std::vector<double> norfa_seconds, curl_seconds, norfa_cpu, curl_cpu;
    long peak_kb = 0;
    for (auto _ : state) {
        for (int i = 0; i < CURL_CASE_RUNS; i++) {
            // Each goes first in turn, so that neither always finds the other's leftovers.
            program_run ours, theirs;
            if (i % 2) theirs = run_program(curl, out);
            ours = run_program(norfa, out);
            if (!(i % 2)) theirs = run_program(curl, out);
            if (!ours.ok || ours.bytes != want) return state.SkipWithError("norfa failed");
            if (!theirs.ok || theirs.bytes != want) return state.SkipWithError("curl failed");
            norfa_seconds.push_back(ours.seconds);
            curl_seconds.push_back(theirs.seconds);
            norfa_cpu.push_back(ours.cpu_seconds);
            curl_cpu.push_back(theirs.cpu_seconds);
            peak_kb = std::max(peak_kb, ours.peak_kb);
        }
    }
    double norfa_median = median(norfa_seconds), curl_median = median(curl_seconds);
    state.counters["norfa_s"] = norfa_median;
    state.counters["curl_s"] = curl_median;
    state.counters["ratio"] = norfa_median / curl_median;
    state.counters["norfa_cpu_s"] = median(norfa_cpu);
    state.counters["curl_cpu_s"] = median(curl_cpu);
    state.counters["norfa_peak_MB"] = double(peak_kb) / 1024;
}

BENCHMARK_CAPTURE(SourceBesideCurl, http_to_dev_null, source::http, sink::dev_null)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SourceBesideCurl, http_to_pipe, source::http, sink::pipe)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SourceBesideCurl, file_to_dev_null, source::file, sink::dev_null)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SourceBesideCurl, file_to_pipe, source::file, sink::pipe)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
