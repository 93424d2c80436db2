// Table layout through format-rows at -width 80: a 5000-row table, ten nested tables with
// text at each level, one COLSPAN=10000 cell in each of 2000 rows, and a row of 10000
// cells over 2000 short rows. Beside each, in the same run of this program, a plain
// baseline: the same page with its table tags taken out (rows become line breaks, cells
// blanks), formatted by the same program. Printed: the median times of three runs, their
// ratio, both peak memories and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench/program_runs.h"

namespace {

constexpr int RUNS = 3;

// The page of a case, with tables or (baseline) with the table tags replaced.
std::string page_text(int which, bool tables)
{
    std::string table = tables ? "<table border>" : "", end_table = tables ? "</table>" : "";
    std::string row = tables ? "<tr>" : "<br>", cell = tables ? "<td>" : " ";
    std::string page;
    switch (which) {
    case 0:
        page += table;
        for (int i = 0; i < 5000; i++)
            page += row + cell + "row " + std::to_string(i) + cell + "some words in the middle" + cell +
                    "and a last cell";
        page += end_table;
        break;
    case 1:
        for (int i = 0; i < 10; i++) page += table + row + cell + "level " + std::to_string(i) + " text " + cell;
        for (int i = 0; i < 10; i++) page += "after " + std::to_string(i) + end_table;
        break;
    case 2:
        page += tables ? "<table>" : "";
        for (int i = 0; i < 2000; i++) page += row + (tables ? "<td colspan=10000>" : " ") + "row" + std::to_string(i);
        page += end_table;
        break;
    default:
        page += (tables ? "<table>" : "") + row;
        for (int i = 0; i < 10000; i++) page += cell + "c";
        for (int i = 0; i < 2000; i++) page += row + cell + "r" + std::to_string(i);
        page += end_table;
        break;
    }
    return page;
}

void TableBesidePlainPage(benchmark::State &state)
{
    int which = int(state.range(0));
    scratch_file with_tables("table-" + std::to_string(which), page_text(which, true));
    scratch_file plain("plain-" + std::to_string(which), page_text(which, false));
    std::string format_rows = bench_build_dir() + "/tests/format-rows";
    paired_runs runs;
    for (auto _ : state)
        runs = run_beside({format_rows, "-width", "80", with_tables.path}, {format_rows, "-width", "80", plain.path},
                          RUNS);
    if (runs.failure) return state.SkipWithError(runs.failure);
    set_tables_beside_plain_counters(state, runs);
}

}  // namespace

// 0: 5000 rows, 1: ten nested tables, 2: COLSPAN=10000 over 2000 rows, 3: 10000 cells
// in a row over 2000 rows.
BENCHMARK(TableBesidePlainPage)->ArgName("page")->DenseRange(0, 3)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
