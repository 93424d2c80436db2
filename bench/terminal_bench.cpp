// Bytes and time that redraw_screen spends on a one-cell change and on a change of
// every cell, at 80x25 and 200x60.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/select.h"
#include "core/terminal.h"

namespace {

// A text terminal of the given size on pipes; the screen bytes are counted and dropped.
class BenchTerminal {
public:
    BenchTerminal(int width, int height)
    {
        if (pipe(in_) || pipe(out_)) return;
        // Non-blocking, so that the read loop in redraw() ends once the pipe is empty instead of
        // waiting for more.
        fcntl(out_[0], F_SETFL, O_NONBLOCK);
        // The same thread draws and then drains, so the pipe must hold the output of a whole
        // redraw; 1 MiB is requested for that.
        fcntl(out_[0], F_SETPIPE_SZ, 1 << 20);
        term = new_text_terminal(in_[0], out_[1], [](window *, terminal_event *, int) {});
        // The record is zero-filled to its full length; only the three leading integers are set.
        std::string start(START_RECORD_HEADER, '\0');
        std::int32_t head[3] = {EVENT_START, width, height};
        memcpy(start.data(), head, sizeof head);
        if (write(in_[1], start.data(), start.size()) != ssize_t(start.size())) return;
        while (can_read_now(in_[0]) > 0) handle_terminal_input(term);
        // Drains the output of the start-up, so that the first measured redraw doesn't count it.
        redraw();
    }
    ~BenchTerminal()
    {
        destroy_terminal(term);
        leave_event_loop = 0;
        // Only the ends kept by this class are closed here; in_[0] and out_[1] were handed to the
        // terminal.
        close(in_[1]);
        close(out_[0]);
    }
    long redraw()
    {
        redraw_screen(term);
        long total = 0;
        char buffer[65536];
        ssize_t n;
        while ((n = read(out_[0], buffer, sizeof buffer)) > 0) total += n;
        return total;
    }

    terminal *term = nullptr;

private:
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
};

void OneCellChange(benchmark::State &state)
{
    BenchTerminal bt(int(state.range(0)), int(state.range(1)));
    long bytes = 0;
    int flip = 0;
    for (auto _ : state) {
        // flip alternates 1, 0, 1, so the cell goes 'b', 'a', 'b' and differs from what the last
        // redraw showed.
        screen_put_cell(bt.term, bt.term->width / 2, bt.term->height / 2, 'a' + (flip ^= 1), 7);
        bytes = bt.redraw();
    }
    // The size of the last redraw, not a sum over iterations.
    state.counters["bytes_per_redraw"] = double(bytes);
}

void FullScreenChange(benchmark::State &state)
{
    BenchTerminal bt(int(state.range(0)), int(state.range(1)));
    long bytes = 0;
    int flip = 0;
    for (auto _ : state) {
        // Flipping shifts each letter by one and each colour band of 8 columns by one, so every
        // cell differs from the previous pass: cell (0, 0) alternates between 'b' with attribute 1
        // and 'a' with 0.
        flip ^= 1;
        for (int y = 0; y < bt.term->height; y++)
            for (int x = 0; x < bt.term->width; x++)
                screen_put_cell(bt.term, x, y, 'a' + (x + y + flip) % 26,
                                static_cast<unsigned char>((x / 8 + flip) & 0x3F));
        bytes = bt.redraw();
    }
    state.counters["bytes_per_redraw"] = double(bytes);
}

BENCHMARK(OneCellChange)->Args({80, 25})->Args({200, 60});
BENCHMARK(FullScreenChange)->Args({80, 25})->Args({200, 60});

}  // namespace
