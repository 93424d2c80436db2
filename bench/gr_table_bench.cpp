// Graphics table layout through format-tree at -width 320: a 5000-row table, ten nested
// tables, and a row of 100,000 cells made tall by one cell of 50,000 line breaks. Beside
// each, in the same run, a plain baseline: the same page with its table tags taken out,
// formatted by the same program. Printed: median times of three runs, both peak
// memories and the ratios. Then a 320x240 repaint of the 5000-row table's object through
// the memory driver at row 4900 beside one at row 10.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/program_runs.h"
#include "browse/layout_objects.h"
#include "browse/session.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/gr_table.h"
#include "html/parser.h"
#include "tests/support/memory_driver.h"

namespace {

constexpr int RUNS = 3;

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
    default:
        page += table + row + cell;
        for (int i = 0; i < 50000; i++) page += "<br>";
        for (int i = 0; i < 100000; i++) page += cell + "c";
        page += end_table;
        break;
    }
    return page;
}

void GraphicsTableBesidePlainPage(benchmark::State &state)
{
    int which = int(state.range(0));
    scratch_file with_tables("gr-table-" + std::to_string(which), page_text(which, true));
    scratch_file plain("gr-plain-" + std::to_string(which), page_text(which, false));
    std::string format_tree = bench_build_dir() + "/tests/format-tree";
    paired_runs runs;
    for (auto _ : state)
        runs = run_beside({format_tree, "-width", "320", with_tables.path}, {format_tree, "-width", "320", plain.path},
                          RUNS);
    if (runs.failure) return state.SkipWithError(runs.failure);
    set_tables_beside_plain_counters(state, runs);
}

// Seconds for 200 repaints of the screen at the row's top.
double repaint_seconds(frame_view *view, gr_table_object *table, int row)
{
    html_table *t = table->table;
    const table_cell &cell = t->cells[size_t(row) * size_t(t->column_capacity)];
    rect screen = {0, 320, 0, 240};
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; i++) {
        current_driver->set_clip_area(view->session->terminal->device, &screen);
        memory_screen.calls.clear();
        draw_gr_table(view, &table->head, 0, -cell.box.y1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RepaintDeepInTable(benchmark::State &state)
{
    start_memory_driver();
    init_fonts();
    format_options options{};
    options.width = 320;
    options.height = 240;
    options.colour_mode = 3;
    options.output_codepage = codepage_by_name("UTF-8");
    options.background_color = {192, 192, 192, 0};
    options.font_size = 16;
    options.tables = 1;
    current_format_options = &options;
    html_stack_entry *root = push_document_root("http://h/", &options, 0);
    std::string html = page_text(0, true);
    formatted_document *document = new_formatted_document(&options);
    gr_format_part *part =
        gr_format_html_part(html.data(), html.data() + html.size(), 0, 0, 308, nullptr, 1, nullptr, nullptr, document);
    gr_area_object *page = part->root;
    mem_free(part);
    gr_table_object *table = nullptr;
    for (int i = 0; i < page->line_count && !table; i++)
        if (page->lines[i]->child_count && page->lines[i]->children[0]->destroy == destroy_gr_table_object)
            table = reinterpret_cast<gr_table_object *>(page->lines[i]->children[0]);
    terminal term{};
    browser_session session{};
    frame_view view{};
    term.device = current_driver->create_device();
    session.terminal = &term;
    view.session = &session;
    double near = 0, deep = 0;
    for (auto _ : state) {
        if (!table) break;
        near = repaint_seconds(&view, table, 10);
        deep = repaint_seconds(&view, table, 4900);
    }
    current_driver->destroy_device(term.device);
    area_destroy(&page->head);
    free_formatted_document(document);
    root->protection = 0;
    kill_html_element(root);
    free_gr_measure_cache();
    current_format_options = &idle_format_options;
    shutdown_fonts();
    stop_memory_driver();
    if (!table) return state.SkipWithError("no table object");
    state.counters["row10_ms"] = near * 1000 / 200;
    state.counters["row4900_ms"] = deep * 1000 / 200;
    state.counters["ratio"] = deep / near;
}

}  // namespace

// 0: 5000 rows, 1: ten nested tables, 2: 100,000 cells beside 50,000 line breaks.
BENCHMARK(GraphicsTableBesidePlainPage)->ArgName("page")->DenseRange(0, 2)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RepaintDeepInTable)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
