// The graphics formatter through format-tree (real fonts, 320 pixels wide): a 10 MB page
// of paragraphs and a page that is one 2 MB word. Beside each run, in the same run of
// this program, the baseline formats the same page with the text-mode formatter
// (format-rows at 80 columns), which does the same parsing without fonts or objects.
// Printed: both median times of three runs, their ratio and both peak memories.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/program_runs.h"

namespace {

constexpr int RUNS = 3;

std::string page_text(int which)
{
    if (which) return "<p>" + std::string(2 << 20, 'w') + "</p>\n";
    const std::string paragraph =
        "<p>The graphics formatter measures words in pixels, decodes references such as &amp; "
        "and &lt;, and aligns <b>finished</b> lines; this paragraph repeats until the page "
        "holds ten megabytes of such text, broken<br>by a line break now and then.</p>\n";
    std::string text;
    while (text.size() < (10u << 20)) text += paragraph;
    return text;
}

void FormatTreeBesideFormatRows(benchmark::State &state)
{
    int which = int(state.range(0));
    scratch_file page(which ? "gr-word" : "gr-text", page_text(which));
    std::string format_tree = bench_build_dir() + "/tests/format-tree";
    std::string format_rows = bench_build_dir() + "/tests/format-rows";
    paired_runs runs;
    for (auto _ : state)
        runs = run_beside({format_tree, "-width", "320", "-height", "240", page.path},
                          {format_rows, "-width", "80", page.path}, RUNS);
    if (runs.failure) return state.SkipWithError(runs.failure);
    state.counters["format_tree_s"] = runs.first_seconds;
    state.counters["format_rows_s"] = runs.second_seconds;
    state.counters["ratio"] = runs.first_seconds / runs.second_seconds;
    state.counters["format_tree_peak_MB"] = double(runs.first_peak_kb) / 1024;
    state.counters["format_rows_peak_MB"] = double(runs.second_peak_kb) / 1024;
}

}  // namespace

BENCHMARK(FormatTreeBesideFormatRows)->ArgName("two_mb_word")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
