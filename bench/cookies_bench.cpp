// Cookies set through real HTTP replies from a loopback peer, each run followed by the
// request that carries the Cookie line: 40,000 in one head beside 4,000 in one head and
// 40,000 spread over 10 heads. Then the store alone with cookies for 4,000 and 40,000
// distinct hosts. When the cost grows linearly with the number of cookies, the cookies
// per CPU second (items_per_second) stay about the same in each group.
#include <atomic>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/cookies.h"
#include "net/sched.h"
#include "tests/support/loopback.h"
#include "tests/support/sequential_loads.h"

namespace {

constexpr int COOKIES = 40000;

// Answers the requests of one connection at a time with the scripted replies in turn.
class reply_server {
public:
    explicit reply_server(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        listen_fd_ = bind_loopback(&port, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~reply_server()
    {
        stop_ = true;
        thread_.join();
        close(listen_fd_);
    }
    int port = 0;

private:
    void serve()
    {
        while (!stop_) {
            pollfd p = {listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            answer(fd);
            close(fd);
        }
    }
    void answer(int fd)
    {
        std::string request;
        char buffer[4096];
        while (!stop_) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, size_t(n));
            size_t end = request.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            request.erase(0, end + 4);
            const std::string &reply = replies_[next_++ % replies_.size()];
            for (size_t done = 0; done < reply.size();) {
                ssize_t written = write(fd, reply.data() + done, reply.size() - done);
                if (written <= 0) return;
                done += size_t(written);
            }
        }
    }
    std::vector<std::string> replies_;
    size_t next_ = 0;
    int listen_fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// heads replies that set cookies cookies between them, then one that sets none.
std::vector<std::string> cookie_replies(int cookies, int heads)
{
    std::vector<std::string> replies;
    int per_head = cookies / heads;
    for (int h = 0; h < heads; h++) {
        std::string reply = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < per_head; i++) reply += "Set-Cookie: c" + std::to_string(h * per_head + i) + "=v\r\n";
        reply += "Content-Length: 0\r\n\r\n";
        replies.push_back(reply);
    }
    replies.push_back("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    return replies;
}

void BM_CookiesOverHttp(benchmark::State &state)
{
    int cookies = int(state.range(0));
    int heads = int(state.range(1));
    reply_server server(cookie_replies(cookies, heads));
    async_dns = 0;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    for (auto _ : state) {
        int last_state = run_sequential_loads(url, heads + 1);
        if (last_state != CS_OK) return state.SkipWithError(connection_state_text(last_state));
        state.PauseTiming();
        cookie_store_free();
        shrink_caches(SHRINK_ALL);
        state.ResumeTiming();
    }
    drop_all_keepalive_sockets();
    state.SetItemsProcessed(std::int64_t(state.iterations()) * cookies);
}
BENCHMARK(BM_CookiesOverHttp)
    ->ArgNames({"cookies", "heads"})
    ->Args({COOKIES / 10, 1})
    ->Args({COOKIES, 1})
    ->Args({COOKIES, 10})
    ->Unit(benchmark::kMillisecond);

// One cookie for each of hosts distinct hosts, and the Cookie line of each.
void BM_CookiesPerHost(benchmark::State &state)
{
    int hosts = int(state.range(0));
    std::vector<std::string> urls;
    for (int h = 0; h < hosts; h++) urls.push_back("http://h" + std::to_string(h) + ".example.com/");
    for (auto _ : state) {
        for (const std::string &u : urls) {
            set_cookie(u.c_str(), "id=1; domain=example.com");
            set_cookie(u.c_str(), "own=1");
            char *line;
            int length;
            gstr_init(&line, &length);
            append_cookie_header(&line, &length, u.c_str());
            benchmark::DoNotOptimize(line);
            mem_free(line);
        }
        state.PauseTiming();
        cookie_store_free();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * hosts);
}
BENCHMARK(BM_CookiesPerHost)->ArgName("hosts")->Arg(COOKIES / 10)->Arg(COOKIES)->Unit(benchmark::kMillisecond);

}  // namespace
