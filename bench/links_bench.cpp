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
    run_beside_baseline(state, RUNS, {format_rows, "-width", "80", "-html-numbered-links", "1", links}, "links",
                        {format_rows, "-width", "80", plain}, "plain");
}

}  // namespace

BENCHMARK(NumberedLinksBesidePlainPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
