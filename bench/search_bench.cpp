// The search index of a 10 MB page formatted at 80 columns (paragraphs and a table
// every few hundred lines). BM_BuildSearchIndex times build_search_index from nothing;
// beside it, in the same run, a plain baseline makes one pass over the same cells that
// upper-cases them into a byte string and looks for a text that occurs nowhere with
// memmem. Printed: both times per page, "ratio" (index over baseline) and the records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/search_index.h"
#include "tests/support/formatted_page.h"

namespace {

using clock_type = std::chrono::steady_clock;

double elapsed_ms(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

formatted_document *ten_megabyte_document()
{
    const std::string paragraph =
        "<p>Searching a page reads its text in the order the formatter placed it, with "
        "blank runs collapsed and every character upper-cased, so that a search string "
        "matches across line wraps and in any case.</p>\n";
    const std::string table = "<table border=1><tr><td>left cell text</td><td valign=bottom>right<br>cell</td></tr></table>\n";
    std::string html;
    for (int i = 0; html.size() < (10u << 20); i++) html += i % 200 == 199 ? table : paragraph;
    return format_page_document(html, formatted_page_options(80));
}

void drop_search_index(formatted_document *document)
{
    if (!document->search_cells) return;
    mem_free(document->search_cells);
    mem_free(document->line_first_search_cell);
    mem_free(document->line_last_search_cell);
    document->search_cells = nullptr;
    document->line_first_search_cell = document->line_last_search_cell = nullptr;
    document->search_cell_count = 0;
}

// One pass over every cell: upper-cased bytes, then a search that finds nothing.
std::size_t plain_pass(const formatted_document *document)
{
    std::string text;
    for (int y = 0; y < document->height; y++) {
        const text_line &line = document->lines[y];
        for (int x = 0; x < line.cell_count; x++)
            text += char(codepage_char_to_upper(line.cells[x].character, document->options.output_codepage));
        text += '\n';
    }
    return memmem(text.data(), text.size(), "ZQXJ", 4) ? 1 : text.size();
}

void BM_BuildSearchIndex(benchmark::State &state)
{
    static formatted_document *document = ten_megabyte_document();
    double index_ms = 0, plain_ms = 0;
    for (auto _ : state) {
        drop_search_index(document);
        auto start = clock_type::now();
        build_search_index(document);
        index_ms += elapsed_ms(start);
        start = clock_type::now();
        benchmark::DoNotOptimize(plain_pass(document));
        plain_ms += elapsed_ms(start);
    }
    double runs = double(state.iterations());
    state.counters["index_ms"] = index_ms / runs;
    state.counters["plain_ms"] = plain_ms / runs;
    state.counters["ratio"] = plain_ms > 0 ? index_ms / plain_ms : 0;
    state.counters["records"] = document->search_cell_count;
    state.counters["lines"] = document->height;
}
BENCHMARK(BM_BuildSearchIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
