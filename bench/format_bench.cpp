// The text-mode formatter through format-rows: a 10 MB page of paragraphs and a page
// that is one 2 MB word, at -width 80. Beside each run, in the same run of this
// program, a plain baseline reads the same file: cat into the same kind of pipe.
// Printed: both median times of three runs, their ratio and both peak memories.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/program_runs.h"

namespace {

constexpr int RUNS = 3;

// The scratch pages, removed when the program ends.
struct scratch_pages {
    std::string paths[2];
    ~scratch_pages()
    {
        for (const std::string &path : paths)
            if (!path.empty()) unlink(path.c_str());
    }
};

// The page of the case in a scratch file, made once.
std::string page_file(int which)
{
    static scratch_pages pages;
    std::string *paths = pages.paths;
    if (!paths[which].empty()) return paths[which];
    std::string path = "/tmp/norfa-format-bench-" + std::to_string(getpid()) + (which ? "-word.html" : "-text.html");
    std::ofstream out(path, std::ios::binary);
    if (which) {
        out << "<p>" << std::string(2 << 20, 'w') << "</p>\n";
    } else {
        const std::string paragraph =
            "<p>The text-mode formatter wraps words at blanks, decodes references such as &amp; "
            "and &lt;, and aligns <b>finished</b> lines; this paragraph repeats until the page "
            "holds ten megabytes of such text, broken<br>by a line break now and then.</p>\n";
        for (std::size_t written = 0; written < (10u << 20); written += paragraph.size()) out << paragraph;
    }
    paths[which] = path;
    return path;
}

void FormatBesideCat(benchmark::State &state)
{
    std::string page = page_file(int(state.range(0)));
    std::string format_rows = bench_build_dir() + "/tests/format-rows";
    paired_runs runs;
    for (auto _ : state) runs = run_beside({format_rows, "-width", "80", page}, {"/bin/cat", page}, RUNS);
    if (runs.failure) return state.SkipWithError(runs.failure);
    state.counters["format_rows_s"] = runs.first_seconds;
    state.counters["cat_s"] = runs.second_seconds;
    state.counters["ratio"] = runs.first_seconds / runs.second_seconds;
    state.counters["format_rows_peak_MB"] = double(runs.first_peak_kb) / 1024;
    state.counters["cat_peak_MB"] = double(runs.second_peak_kb) / 1024;
}

}  // namespace

BENCHMARK(FormatBesideCat)->ArgName("two_mb_word")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
