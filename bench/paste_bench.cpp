// Text pasted into norfa on a pty, 256 KiB and 2 MiB of it, then q: the time from the
// first pasted byte until the program has taken every key and ended, per MiB. Both
// sizes should cost about the same per MiB.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "tests/support/pty_program.h"
#include "tests/support/run_program.h"

namespace {

// Lines of text without a q, which would close the terminal before the paste ends.
std::string paste_text(size_t size)
{
    const std::string line = "the lazy brown fox jumps over 0123456789 dogs and cats\r";
    std::string text;
    while (text.size() < size) text += line;
    text.resize(size);
    return text;
}

// Writes the paste and q as fast as the pty takes them, reading what the program shows
// meanwhile; milliseconds until it ended, or -1.
int paste_and_quit(pty_program &norfa, const std::string &text)
{
    fcntl(norfa.pty, F_SETFL, fcntl(norfa.pty, F_GETFL) | O_NONBLOCK);
    std::string keys = text + "q";
    int started = pty_clock_ms();
    size_t sent = 0;
    while (sent < keys.size()) {
        pollfd p = {norfa.pty, POLLOUT | POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return -1;
        if (p.revents & POLLIN) norfa.read_some(0);
        if (!(p.revents & POLLOUT)) continue;
        ssize_t n = write(norfa.pty, keys.data() + sent, keys.size() - sent);
        if (n > 0) sent += size_t(n);
    }
    if (!norfa.wait_exit(600000)) return -1;
    return pty_clock_ms() - started;
}

void PasteThenQuit(benchmark::State &state)
{
    std::string text = paste_text(size_t(state.range(0)) << 10);
    double total_ms = 0;
    for (auto _ : state) {
        temporary_directory home;
        pty_program norfa(home.path, {"-no-connect"}, 80, 24);
        if (!norfa.wait_for("\033[?1000h")) return state.SkipWithError("norfa did not start");
        int ms = paste_and_quit(norfa, text);
        if (ms < 0 || norfa.status != 0) return state.SkipWithError("the paste did not end");
        state.SetIterationTime(ms / 1000.0);
        total_ms += ms;
    }
    double mib = double(text.size()) / (1 << 20) * double(state.iterations());
    state.counters["ms_per_MiB"] = total_ms / mib;
    state.counters["paste_KiB"] = double(text.size()) / 1024;
}

BENCHMARK(PasteThenQuit)->Arg(256)->Arg(2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
