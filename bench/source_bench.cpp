// norfa -source of large bodies, from a loopback HTTP peer and from a local file, into
// a pipe that this program drains: throughput and the program's peak memory, which
// should not grow with the body.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/build_programs.h"
#include "tests/support/loopback.h"
#include "tests/support/process_memory.h"

namespace {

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

// Runs norfa -source url, drains its output; the bytes read and the peak memory seen.
std::uint64_t run_source(const std::string &url, long *peak_kb)
{
    std::string program = bench_norfa_path();
    char home[] = "/tmp/norfa-bench-XXXXXX";
    if (!mkdtemp(home)) return 0;
    int out[2];
    if (pipe(out)) return 0;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home, 1);
        dup2(out[1], 1);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 2);
        execl(program.c_str(), program.c_str(), "-source", url.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    *peak_kb = 0;
    ssize_t got;
    while ((got = read(out[0], buffer.data(), buffer.size())) > 0) {
        total += std::uint64_t(got);
        if ((total >> 16) % 64 == 0) *peak_kb = std::max(*peak_kb, peak_rss_kb(pid));
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    std::string cleanup = std::string("rm -rf '") + home + "'";
    if (system(cleanup.c_str())) {}
    return total;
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
        bytes += run_source("http://127.0.0.1:" + std::to_string(server.port) + "/big", &peak_kb);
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
    for (auto _ : state) bytes += run_source(std::string("file://") + name, &peak_kb);
    unlink(name);
    report(state, bytes, peak_kb);
}

BENCHMARK(SourceFromHttp)->Arg(64)->Arg(512)->Arg(2048)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SourceFromFile)->Arg(64)->Arg(512)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
