// Numbered links through format-rows: a 5 MB page of 100000 links formatted with
// -html-numbered-links 1, beside a plain baseline in the same run of this program: the
// same page with the link tags left out (same words, same size within the tags), formatted
// by the same program. Printed: both median times of three runs, their ratio and both
// peak memories.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/program_run.h"

namespace {

constexpr int RUNS = 3;
constexpr int LINKS = 100000;

// The scratch pages, removed when the program ends.
struct scratch_pages {
    std::string paths[2];
    ~scratch_pages()
    {
        for (const std::string &path : paths)
            if (!path.empty()) unlink(path.c_str());
    }
};

// which 0: the page of links; 1: the same text without the A tags. Each link's text
// and the text around it make the page about 5 MB.
std::string page_file(int which)
{
    static scratch_pages pages;
    std::string &path = pages.paths[which];
    if (!path.empty()) return path;
    path = "/tmp/norfa-links-bench-" + std::to_string(getpid()) + (which ? "-plain.html" : "-links.html");
    std::ofstream out(path, std::ios::binary);
    const std::string words = " between the links some ordinary words wrap like any paragraph ";
    for (int i = 0; i < LINKS; i++) {
        std::string number = std::to_string(i);
        if (which) out << "link <b>text</b> number " << number << words;
        else out << "<a href=\"page" << number << ".html\">link <b>text</b> number " << number << "</a>" << words;
        if (i % 10 == 9) out << "<br>\n";
    }
    return path;
}

void NumberedLinksBesidePlainPage(benchmark::State &state)
{
    std::string format_rows = build_dir() + "/tests/format-rows";
    std::string links = page_file(0), plain = page_file(1);
    std::vector<double> ours, baseline;
    long our_peak = 0, baseline_peak = 0;
    for (auto _ : state) {
        for (int i = 0; i < RUNS; i++) {
            program_run a = run_program({format_rows, "-width", "80", "-html-numbered-links", "1", links});
            program_run b = run_program({format_rows, "-width", "80", plain});
            if (!a.ok || !a.bytes || !b.ok || !b.bytes) return state.SkipWithError("format-rows failed");
            ours.push_back(a.seconds);
            baseline.push_back(b.seconds);
            our_peak = std::max(our_peak, a.peak_kb);
            baseline_peak = std::max(baseline_peak, b.peak_kb);
        }
    }
    state.counters["links_s"] = median(ours);
    state.counters["plain_s"] = median(baseline);
    state.counters["ratio"] = median(ours) / median(baseline);
    state.counters["links_peak_MB"] = double(our_peak) / 1024;
    state.counters["plain_peak_MB"] = double(baseline_peak) / 1024;
}

}  // namespace

BENCHMARK(NumberedLinksBesidePlainPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
