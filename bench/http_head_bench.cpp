// A reply head of 1 MiB read by the HTTP reader: sent in 64-byte pieces, each read on
// its own, beside the same head sent at once. The time is the CPU time of the thread
// that runs the event loop (the peer runs on another) per head; user_ms is the part of
// it spent outside the kernel, where the reader's own searching shows.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <ctime>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/http.h"
#include "net/sched.h"

namespace {

constexpr int HEAD_BYTES = 1 << 20;

// A head of exactly HEAD_BYTES: the status line, filler lines, an empty body.
const std::string &reply_head()
{
    static const std::string head = [] {
        const std::string start = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n";
        const std::string end = "\r\n";
        std::string text = start;
        for (int i = 0; text.size() + 100 + end.size() <= size_t(HEAD_BYTES); i++)
            text += "X-Filler-" + std::to_string(100000 + i) + ": " + std::string(80, 'f') + "\r\n";
        size_t left = size_t(HEAD_BYTES) - text.size() - end.size();
        text += "X-Last: " + std::string(left - 10, 'l') + "\r\n";
        return text + end;
    }();
    return head;
}

int piece_bytes;        // 0: the whole head in one write
std::thread peer;

// Writes the reply; with pieces, each one only after the reader took the one before,
// so that every read returns one piece.
void serve(int fd)
{
    char request[4096];
    ssize_t got = read(fd, request, sizeof request);
    (void)got;
    const std::string &head = reply_head();
    size_t step = piece_bytes ? size_t(piece_bytes) : head.size();
    for (size_t done = 0; done < head.size();) {
        ssize_t n = write(fd, head.data() + done, std::min(step, head.size() - done));
        if (n <= 0) break;
        done += size_t(n);
        if (!piece_bytes) continue;
        int unread = 1;
        while (!ioctl(fd, SIOCOUTQ, &unread) && unread) usleep(5);
    }
    shutdown(fd, SHUT_WR);
    char rest[256];
    while (read(fd, rest, sizeof rest) > 0) {
    }
    close(fd);
}

// The fetch handler: the connection's socket is one end of a socket pair, the peer the other.
void pair_fetch(connection *c)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)) return kill_with_state(c, CS_INTERNAL_ERROR);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    c->socket = fds[0];
    peer = std::thread(serve, fds[1]);
    send_http_request(c);
}

connection_status status;

double thread_cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double thread_user_seconds()
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

void read_head(benchmark::State &state, int pieces)
{
    piece_bytes = pieces;
    scheduler_fetch_override = pair_fetch;
    double user = 0;
    for (auto _ : state) {
        status = {};
        status.end = [](connection_status *s, void *) {
            if (s->state < 0) leave_event_loop = 1;
        };
        leave_event_loop = 0;
        double start = thread_cpu_seconds();
        double user_start = thread_user_seconds();
        run_event_loop([] {
            start_url_load("http://bench.invalid/head", nullptr, &status, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
        });
        state.SetIterationTime(thread_cpu_seconds() - start);
        user += thread_user_seconds() - user_start;
        peer.join();
        if (status.state != CS_OK) return state.SkipWithError(connection_state_text(status.state));
        shrink_caches(SHRINK_ALL);
    }
    scheduler_fetch_override = nullptr;
    state.counters["user_ms"] = 1000 * user / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * HEAD_BYTES);
}

void BM_HeadIn64BytePieces(benchmark::State &state) { read_head(state, 64); }
BENCHMARK(BM_HeadIn64BytePieces)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HeadAtOnce(benchmark::State &state) { read_head(state, 0); }
BENCHMARK(BM_HeadAtOnce)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
