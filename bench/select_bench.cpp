// Cost of the event loop per timer and per ready descriptor.
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "core/select.h"

namespace {

int timers_left;

void count_timer(void *)
{
    if (--timers_left == 0) leave_event_loop = 1;
}

// Starts n timers due at once and runs the loop until all have fired. (The timer list is
// kept sorted, so timers with many different due times cost a walk of it each.)
void BM_Timers(benchmark::State &state)
{
    static int count;
    count = int(state.range(0));
    for (auto _ : state) {
        timers_left = count;
        leave_event_loop = 0;
        run_event_loop([] {
            for (int i = 0; i < count; i++) start_timer(0, count_timer, nullptr);
        });
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Timers)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000);

struct pair_state {
    int fds[2];
};

std::vector<pair_state> pairs;
long reads_left;

// Reads the byte and sends it back through the peer, so the descriptor is ready again
// in the next pass.
void echo_byte(void *data)
{
    auto *p = static_cast<pair_state *>(data);
    char byte;
    if (read(p->fds[0], &byte, 1) == 1 && write(p->fds[1], &byte, 1) != 1) leave_event_loop = 1;
    if (--reads_left <= 0) leave_event_loop = 1;
}

// n socketpairs, every one ready in every pass; 100 passes per iteration. The table holds
// 1024 descriptors, so 500 pairs (1000 descriptors) is the most that fits.
void BM_ReadyDescriptors(benchmark::State &state)
{
    int n = int(state.range(0));
    pairs.assign(size_t(n), {});
    for (auto &p : pairs) socketpair(AF_UNIX, SOCK_STREAM, 0, p.fds);
    for (auto _ : state) {
        for (auto &p : pairs) {
            char byte = 'x';
            if (write(p.fds[1], &byte, 1) != 1) state.SkipWithError("write failed");
        }
        reads_left = 100L * n;
        leave_event_loop = 0;
        run_event_loop([] {
            for (auto &p : pairs) set_handlers(p.fds[0], echo_byte, nullptr, nullptr, &p);
        });
        for (auto &p : pairs) {
            set_handlers(p.fds[0], nullptr, nullptr, nullptr, nullptr);
            char byte;
            while (can_read_now(p.fds[0]) > 0 && read(p.fds[0], &byte, 1) == 1) {
            }
        }
    }
    for (auto &p : pairs) {
        close(p.fds[0]);
        close(p.fds[1]);
    }
    state.SetItemsProcessed(state.iterations() * 100 * n);
}
BENCHMARK(BM_ReadyDescriptors)->Arg(50)->Arg(125)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
