// The text-mode formatter through format-rows: a 10 MB page of paragraphs and a page
// that is one 2 MB word, at -width 80. Beside each run, in the same run of this
// program, a plain baseline reads the same file: cat into the same kind of pipe.
// Printed: both median times of three runs, their ratio and both peak memories.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/program_runs.h"

namespace {

using namespace program_runs;

void FormatBesideCat(benchmark::State &state)
{
    std::string page = page_file(int(state.range(0)));
    std::string format_rows = build_dir() + "/tests/format-rows";
    std::vector<double> ours, baseline;
    long our_peak = 0, baseline_peak = 0;
    for (auto _ : state) {
        for (int i = 0; i < RUNS; i++) {
            program_run a = run_program({format_rows, "-width", "80", page});
            program_run b = run_program({"/bin/cat", page});
            if (!a.ok || !a.bytes) return state.SkipWithError("format-rows failed");
            if (!b.ok) return state.SkipWithError("cat failed");
            ours.push_back(a.seconds);
            baseline.push_back(b.seconds);
            our_peak = std::max(our_peak, a.peak_kb);
            baseline_peak = std::max(baseline_peak, b.peak_kb);
        }
    }
    state.counters["format_rows_s"] = median(ours);
    state.counters["cat_s"] = median(baseline);
    state.counters["ratio"] = median(ours) / median(baseline);
    state.counters["format_rows_peak_MB"] = double(our_peak) / 1024;
    state.counters["cat_peak_MB"] = double(baseline_peak) / 1024;
}

}  // namespace

BENCHMARK(FormatBesideCat)->ArgName("two_mb_word")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
