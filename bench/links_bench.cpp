// Numbered links through format-rows at -width 80: a 5 MB page of 100000 links formatted
// with -html-numbered-links 1. Beside it, in the same run of this program, a plain
// baseline: the same page with the link tags left out (same words), formatted by the same
// program. Printed: the median times of three runs, their ratio, both peak memories and
// their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/program_runs.h"

namespace {

constexpr int RUNS = 3;
constexpr int LINKS = 100000;

// The page with links or (baseline) the same text without the A tags.
std::string page_text(bool links)
{
    const std::string words = " words ";
    std::string page;
    for (int i = 0; i < LINKS; i++) {
        std::string number = std::to_string(i);
        if (links) page += "<a href=\"p" + number + ".html\">";
        page += "link <b>" + number + "</b>";
        if (links) page += "</a>";
        page += words;
        if (i % 10 == 9) page += "<br>\n";
    }
    return page;
}

void NumberedLinksBesidePlainPage(benchmark::State &state)
{
    scratch_file links("links", page_text(true));
    scratch_file plain("links-plain", page_text(false));
    std::string format_rows = bench_build_dir() + "/tests/format-rows";
    paired_runs runs;
    for (auto _ : state)
        runs = run_beside({format_rows, "-width", "80", "-html-numbered-links", "1", links.path},
                          {format_rows, "-width", "80", plain.path}, RUNS);
    if (runs.failure) return state.SkipWithError(runs.failure);
    state.counters["links_s"] = runs.first_seconds;
    state.counters["plain_s"] = runs.second_seconds;
    state.counters["time_ratio"] = runs.first_seconds / runs.second_seconds;
    state.counters["links_peak_MB"] = double(runs.first_peak_kb) / 1024;
    state.counters["plain_peak_MB"] = double(runs.second_peak_kb) / 1024;
    state.counters["memory_ratio"] = double(runs.first_peak_kb) / double(std::max(runs.second_peak_kb, 1L));
}

}  // namespace

BENCHMARK(NumberedLinksBesidePlainPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
