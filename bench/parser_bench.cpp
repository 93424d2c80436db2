// The HTML parser on a generated 10 MB page through a formatter that only counts, beside
// xmllint's HTML parser on the same page (from a file, with --noout), and on a word
// followed by a chain of start tags at 1 MB and 8 MB, whose time per megabyte should not
// grow with the chain. Figures: bytes per second, and the ratios as counters.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "html/parser.h"
#include "tests/html/recording_formatter.h"

namespace {

constexpr int PAGE_BYTES = 10 * 1024 * 1024;

// Paragraphs of linked, emphasised text with lists, comments, references and the odd
// malformed tag, as pages have them.
std::string generated_page()
{
    const std::string piece =
        "<p class=\"text\">Lorem ipsum <b>dolor</b> sit amet, <a href=\"/wiki/Page_12\" "
        "title=\"Page\">consectetur</a> adipiscing elit &amp; sed do <i>eiusmod</i> tempor.\n"
        "<!-- a comment --><ul><li>One <code>item</code><li>Two &#8211; <span id=s>three</span>"
        "</ul><div style=\"color: red\">Incididunt  ut labore</div> et dolore < magna\n"
        "<table><tr><td>cell</td><td align=right>1&nbsp;2</td></tr></table><br>\n";
    std::string page = "<html><head><title>Bench</title></head><body>\n";
    while (int(page.size()) < PAGE_BYTES) page += piece;
    page += "</body></html>\n";
    return page;
}

std::string tag_chain(int bytes)
{
    std::string page = "word";
    while (int(page.size()) < bytes) page += "<x>";
    return page + "y";
}

int count_text(void *part, const char *, int length)
{
    *static_cast<long long *>(part) += length;
    return length;
}
void count_break(void *part) { *static_cast<long long *>(part) += 1; }
void *no_special(void *, int, ...) { return nullptr; }

void parse_page(const std::string &page)
{
    recording_setup setup;
    format_options options = setup.options;
    current_format_options = &options;
    html_stack_entry *root = push_recording_entries(setup);
    long long counted = 0;
    run_html_parser(page.data(), page.data() + page.size(), count_text, count_break, no_special, &counted,
                    nullptr);
    benchmark::DoNotOptimize(counted);
    pop_recording_entries(root);
}

// Figures of the runs above, for the ratios.
double norfa_rate, xmllint_rate, chain_seconds_per_mb[2];

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NorfaParser(benchmark::State &state)
{
    std::string page = generated_page();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) parse_page(page);
    norfa_rate = double(state.iterations()) * double(page.size()) / seconds_since(start);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.size()));
}
BENCHMARK(BM_NorfaParser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_XmllintHtml(benchmark::State &state)
{
    if (access("/usr/bin/xmllint", X_OK)) return state.SkipWithError("xmllint is not installed");
    char path[] = "/tmp/norfa-parser-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return state.SkipWithError("no temporary file");
    std::string page = generated_page();
    bool written = write(fd, page.data(), page.size()) == ssize_t(page.size());
    close(fd);
    std::string command = std::string("/usr/bin/xmllint --html --noout ") + path + " 2>/dev/null";
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!written) break;
        int status = system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
    xmllint_rate = double(state.iterations()) * double(page.size()) / seconds_since(start);
    unlink(path);
    if (!written) return state.SkipWithError("could not write the page");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.size()));
}
BENCHMARK(BM_XmllintHtml)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TagChain(benchmark::State &state)
{
    int megabytes = int(state.range(0));
    std::string page = tag_chain(megabytes * 1024 * 1024);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) parse_page(page);
    chain_seconds_per_mb[megabytes > 1] = seconds_since(start) / double(state.iterations()) / megabytes;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(page.size()));
}
BENCHMARK(BM_TagChain)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Goals: Norfa at least twice xmllint's rate; the 8 MB chain at most 1.5 times the 1 MB
// chain's time per megabyte.
void BM_ParserRatios(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(norfa_rate);
    if (xmllint_rate > 0) state.counters["norfa_per_xmllint"] = norfa_rate / xmllint_rate;
    if (chain_seconds_per_mb[0] > 0)
        state.counters["chain_8mb_per_1mb"] = chain_seconds_per_mb[1] / chain_seconds_per_mb[0];
}
BENCHMARK(BM_ParserRatios)->Iterations(1);

}  // namespace
