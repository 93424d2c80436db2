// tests/net/net_harness.h: what the network tests share: scripted TCP peers on
// 127.0.0.1, a requester that records what its status saw, and the event loop run
// until a condition holds.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/dns.h"
#include "net/sched.h"
#include "tests/support/loopback.h"

namespace net_harness {

// A listening socket on 127.0.0.1 and a free port; every accepted connection is served
// by serve(fd) on a thread of its own. The destructor shuts every connection down.
class loopback_peer {
public:
    // On a free port, or on port when it is given; listening() tells whether it could.
    explicit loopback_peer(std::function<void(int fd)> serve, int port = 0)
        : serve_(std::move(serve)), port_(port)
    {
        listen_fd_ = bind_loopback(&port_, 64);
        if (!port) {
            EXPECT_GE(listen_fd_, 0);
        }
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~loopback_peer()
    {
        stop_ = true;
        acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : clients_) shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : workers_) t.join();
        for (int fd : clients_) close(fd);
        if (listen_fd_ >= 0) close(listen_fd_);
    }
    int port() const { return port_; }
    bool listening() const { return listen_fd_ >= 0; }
    int accepts() const { return accepts_; }
    std::string url(const std::string &path = "") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }

private:
    void accept_loop()
    {
        while (!stop_ && listen_fd_ >= 0) {
            pollfd p = {listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            accepts_++;
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.push_back(fd);
            workers_.emplace_back([this, fd] { serve_(fd); });
        }
    }

    std::function<void(int)> serve_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepts_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
};

// Reads until the peer closes or what was read holds `until`.
inline std::string read_until(int fd, const std::string &until)
{
    std::string got;
    char buffer[4096];
    while (got.find(until) == std::string::npos) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// One request: its head and, when it names a Content-Length, its body. Empty when the
// connection ended first.
inline std::string read_request(int fd)
{
    std::string request = read_until(fd, "\r\n\r\n");
    if (request.empty()) return request;
    size_t at = request.find("Content-Length: ");
    if (at == std::string::npos) return request;
    size_t want = std::stoul(request.substr(at + 16));
    while (request.size() - (request.find("\r\n\r\n") + 4) < want) {
        char byte;
        if (read(fd, &byte, 1) != 1) break;
        request.push_back(byte);
    }
    return request;
}

inline void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// A port on 127.0.0.1 where nothing listens.
inline int closed_port() { return free_loopback_port(); }

// A server program started by a test and stopped (SIGTERM, then SIGKILL) with it.
class server_process {
public:
    // Starts argv[0] with argv and waits until port on 127.0.0.1 accepts; false when the
    // program is not installed or never listened.
    bool start(const std::vector<std::string> &argv, int port)
    {
        if (access(argv[0].c_str(), X_OK)) return false;
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            execv(args[0], args.data());
            _exit(127);
        }
        for (int i = 0; i < 2000; i++) {
            if (loopback_port_accepts(port)) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            usleep(10000);
        }
        return false;
    }
    ~server_process()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class scratch_directory {
public:
    scratch_directory()
    {
        char pattern[] = "/tmp/norfa-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~scratch_directory()
    {
        std::string command = "rm -rf '" + path + "'";
        int status = system(command.c_str());
        (void)status;
    }
    void write(const std::string &name, const std::string &text) const
    {
        std::ofstream(path + "/" + name) << text;
    }
    std::string read(const std::string &name) const
    {
        std::ifstream in(path + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string path;
};

// A requester: records every state its status reports.
struct load {
    connection_status status = {};
    std::vector<int> states;
    bool ended = false;

    load()
    {
        status.end = [](connection_status *s, void *data) {
            auto *self = static_cast<load *>(data);
            self->states.push_back(s->state);
            if (s->state < 0) self->ended = true;
        };
        status.data = this;
    }
    // A requester that goes away leaves its load to the background, as real ones do.
    ~load()
    {
        if (status.connection && status.state >= 0) change_connection(&status, nullptr, PRIORITY_DROPPED);
    }
    load(const load &) = delete;
    load &operator=(const load &) = delete;
    void start(const std::string &url, int priority = PRIORITY_DOCUMENT, int cache_mode = CACHE_MODE_FRESH)
    {
        start_url_load(url.c_str(), nullptr, &status, priority, cache_mode);
    }
};

// Runs the event loop until done() holds (checked every 2 ms) or limit_ms pass. start
// runs inside the loop first: the loop drops descriptor handlers set before it runs.
inline void run_loop_until(std::function<bool()> done, int limit_ms = 30000,
                           std::function<void()> start = nullptr)
{
    static std::function<bool()> current;
    static std::function<void()> first;
    static int limit;
    static int started;
    current = std::move(done);
    first = std::move(start);
    limit = limit_ms;
    leave_event_loop = 0;
    run_event_loop([] {
        started = now_ms();
        static timer_fn poll_done = [](void *) {
            if (current() || now_ms() - started > limit)
                leave_event_loop = 1;
            else
                start_timer(2, poll_done, nullptr);
        };
        start_timer(0, poll_done, nullptr);
        if (first) first();
    });
}

// Leaves the scheduler, the caches and the options as a test found them.
inline void reset_network_state()
{
    interrupt_all_connections();
    run_bottom_halves();
    free_server_workaround_list();
    dns_shrinker(SHRINK_ALL);
    shrink_caches(SHRINK_ALL);
    cache_shrinker(SHRINK_ALL);
    scheduler_fetch_override = nullptr;
    max_connections = 10;
    max_connections_to_host = 8;
    retries = 3;
    receive_timeout = 120;
    async_dns = 1;
    socks_proxy[0] = 0;
    append_text_to_dns_lookups[0] = 0;
    http_proxy[0] = 0;
    only_proxies = 0;
}

}  // namespace net_harness
