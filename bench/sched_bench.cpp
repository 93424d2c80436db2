// Short loads through the scheduler from a loopback listener, with and without the
// keep-alive pool: loads per second.
#include <atomic>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/options.h"
#include "core/select.h"
#include "net/connect.h"
#include "net/sched.h"
#include "tests/support/loopback.h"
#include "tests/support/ping_protocol.h"
#include "tests/support/sequential_loads.h"

namespace {

// Sequential loads in one benchmark iteration; the rate counter multiplies by it as well.
constexpr int LOADS = 2000;

// Answers every "ping\n" with "pong\n" on each accepted connection.
class pong_server {
public:
    pong_server()
    {
        // port and listen_fd_ are set before the thread starts, because serve() reads listen_fd_
        // at once.
        listen_fd_ = bind_loopback(&port, 128);
        thread_ = std::thread([this] { serve(); });
    }
    ~pong_server()
    {
        stop_ = true;
        // The join comes before the close, so serve() never polls a closed listener; the wait is
        // about one 20 ms poll timeout at most.
        thread_.join();
        close(listen_fd_);
    }
    int port;

private:
    // One thread polls the listener and every client.
    void serve()
    {
        std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            // Entry 0 is the listener, so clients start at 1. Closed ones are only marked with -1
            // here and erased after the loop, which keeps the indexes valid.
            for (size_t i = 1; i < fds.size(); i++) {
                if (!fds[i].revents) continue;
                char buffer[64];
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    continue;
                }
                ssize_t written = write(fds[i].fd, "pong\n", 5);
                (void)written;
            }
            std::erase_if(fds, [](const pollfd &p) { return p.fd < 0; });
            // Accepting comes last because push_back may move the array; the new client is first
            // polled in the next pass.
            if (fds[0].revents) {
                int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            }
        }
        for (size_t i = 1; i < fds.size(); i++) close(fds[i].fd);
    }
    int listen_fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_ShortLoads(benchmark::State &state)
{
    pong_server server;
    scheduler_fetch_override = ping_fetch;
    async_dns = 0;
    ping_keep_ms = state.range(0) ? 300000 : 0;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    for (auto _ : state) run_sequential_loads(url, LOADS);
    // Pooled sockets lead to this server's port, so they are dropped before the server goes away
    // and the next run binds its own.
    drop_all_keepalive_sockets();
    // kIsRate divides by elapsed time, wall-clock here through UseRealTime: 3 iterations in 1.5 s
    // give 6000 / 1.5 = 4000.
    state.counters["loads_per_second"] =
        benchmark::Counter(double(LOADS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShortLoads)->ArgName("keepalive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
