// norfa -dump of every HTML page of two installed manuals (Python 3.11 and PostgreSQL
// 15), one process a page: `norfa -dump -width 80 file://page`. Beside each page, in the
// same run, a plain baseline reads the same file: cat into the same kind of pipe. This
// gives the cost of formatting over the cost of starting a process and moving the bytes.
// Printed for all pages and for the ten largest: the page count, both total times, their
// ratio, norfa's mean time per page and both largest peak memories (wait4). A page that
// norfa ends with a status other than 0 fails the run, naming the page.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/program_runs.h"

namespace {

const char *const MANUALS[] = {"/usr/share/doc/python3.11-doc/html", "/usr/share/doc/postgresql-doc-15/html"};

// Installs the manuals when they are missing (the list sits beside the other package lists).
bool install_manuals()
{
    std::string command = std::string(NORFA_SOURCE_DIR) + "/tools/install-packages " + NORFA_SOURCE_DIR +
                          "/tools/dump-bench-packages.txt";
    return system(command.c_str()) == 0;
}

// Every HTML page of both manuals, largest first.
std::vector<std::filesystem::path> manual_pages()
{
    std::vector<std::filesystem::path> pages;
    for (const char *root : MANUALS) {
        if (!std::filesystem::is_directory(root)) continue;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".html") pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end(), [](const auto &a, const auto &b) {
        return std::filesystem::file_size(a) > std::filesystem::file_size(b);
    });
    return pages;
}

// A HOME with a configuration directory (without one each start reports it and waits a
// second), removed at the end.
struct scratch_home {
    char path[32] = "/tmp/norfa-dump-bench-XXXXXX";
    scratch_home()
    {
        if (!mkdtemp(path) || mkdir((std::string(path) + "/.norfa").c_str(), 0700)) path[0] = 0;
    }
    ~scratch_home()
    {
        if (*path) std::filesystem::remove_all(path);
    }
};

struct totals {
    int pages = 0;
    double norfa_seconds = 0;
    double cat_seconds = 0;
    long norfa_peak_kb = 0;
    long cat_peak_kb = 0;
    void add(const program_run &norfa, const program_run &cat)
    {
        pages++;
        norfa_seconds += norfa.seconds;
        cat_seconds += cat.seconds;
        norfa_peak_kb = std::max(norfa_peak_kb, norfa.peak_kb);
        cat_peak_kb = std::max(cat_peak_kb, cat.peak_kb);
    }
    void report(benchmark::State &state, const std::string &prefix) const
    {
        state.counters[prefix + "pages"] = pages;
        state.counters[prefix + "norfa_s"] = norfa_seconds;
        state.counters[prefix + "cat_s"] = cat_seconds;
        state.counters[prefix + "time_ratio"] = cat_seconds > 0 ? norfa_seconds / cat_seconds : 0;
        state.counters[prefix + "norfa_ms_per_page"] = pages ? 1000 * norfa_seconds / pages : 0;
        state.counters[prefix + "norfa_peak_kb"] = double(norfa_peak_kb);
        state.counters[prefix + "cat_peak_kb"] = double(cat_peak_kb);
        state.counters[prefix + "peak_ratio"] = cat_peak_kb ? double(norfa_peak_kb) / double(cat_peak_kb) : 0;
    }
};

void DumpManualsBesideCat(benchmark::State &state)
{
    if (!install_manuals()) {
        state.SkipWithError("the manuals could not be installed");
        return;
    }
    std::vector<std::filesystem::path> pages = manual_pages();
    if (pages.empty()) {
        state.SkipWithError("no manual pages found");
        return;
    }
    const std::string norfa = bench_norfa_path();
    scratch_home scratch;
    const char *home = scratch.path;
    if (!*home) {
        state.SkipWithError("no scratch HOME");
        return;
    }
    for (auto _ : state) {
        totals all, largest;
        for (size_t i = 0; i < pages.size(); i++) {
            const std::string page = pages[i].string();
            program_run dumped = run_into_pipe({norfa, "-dump", "-width", "80", "file://" + page}, home);
            if (!dumped.ok) {
                state.SkipWithError(("norfa -dump failed on " + page).c_str());
                return;
            }
            program_run read = run_into_pipe({"/bin/cat", page});
            all.add(dumped, read);
            if (i < 10) largest.add(dumped, read);
        }
        all.report(state, "all_");
        largest.report(state, "largest10_");
    }
}
BENCHMARK(DumpManualsBesideCat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
