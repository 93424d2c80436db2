// The graphics formatter through format-tree (real fonts, 320 pixels wide): a 10 MB page
// of paragraphs and a page that is one 2 MB word. Beside each run, in the same run of
// this program, the baseline formats the same page with the text-mode formatter
// (format-rows at 80 columns), which does the same parsing without fonts or objects.
// Printed: both median times of three runs, their ratio and both peak memories.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/program_runs.h"

namespace {

using namespace program_runs;

void FormatTreeBesideFormatRows(benchmark::State &state)
{
    std::string page = page_file(int(state.range(0)));
    std::string format_tree = build_dir() + "/tests/format-tree";
    std::string format_rows = build_dir() + "/tests/format-rows";
    std::vector<double> ours, baseline;
    long our_peak = 0, baseline_peak = 0;
    for (auto _ : state) {
        for (int i = 0; i < RUNS; i++) {
            program_run a = run_program({format_tree, "-width", "320", "-height", "240", page});
            program_run b = run_program({format_rows, "-width", "80", page});
            if (!a.ok || !a.bytes) return state.SkipWithError("format-tree failed");
            if (!b.ok || !b.bytes) return state.SkipWithError("format-rows failed");
            ours.push_back(a.seconds);
            baseline.push_back(b.seconds);
            our_peak = std::max(our_peak, a.peak_kb);
            baseline_peak = std::max(baseline_peak, b.peak_kb);
        }
    }
    state.counters["format_tree_s"] = median(ours);
    state.counters["format_rows_s"] = median(baseline);
    state.counters["ratio"] = median(ours) / median(baseline);
    state.counters["format_tree_peak_MB"] = double(our_peak) / 1024;
    state.counters["format_rows_peak_MB"] = double(baseline_peak) / 1024;
}

}  // namespace

BENCHMARK(FormatTreeBesideFormatRows)->ArgName("two_mb_word")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
