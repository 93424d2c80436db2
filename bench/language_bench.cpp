// Cost of ui_text per label, as menus and dialogs ask it on every redraw, and of
// reading a configuration file through the option tables.
#include <string>

#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "html/charsets.h"

namespace {

// Every text once per iteration, in a language and a target charset.
void run_texts(benchmark::State &state, int language_index, int codepage)
{
    init_language();
    set_language(language_index);
    for (int id = 1; id < TEXT_COUNT; id++) ui_text_in_codepage(TXT(text_id(id)), codepage);
    for (auto _ : state)
        for (int id = 1; id < TEXT_COUNT; id++)
            benchmark::DoNotOptimize(ui_text_in_codepage(TXT(text_id(id)), codepage));
    state.SetItemsProcessed(state.iterations() * (TEXT_COUNT - 1));
    free_translations();
    init_language();
}

void BM_UiTextSameCharset(benchmark::State &state) { run_texts(state, 0, 0); }
BENCHMARK(BM_UiTextSameCharset);

// Czech on a UTF-8 terminal: converted once, then answered from the cache.
void BM_UiTextConvertedCached(benchmark::State &state)
{
    run_texts(state, 7, codepage_by_name("utf-8"));
}
BENCHMARK(BM_UiTextConvertedCached);

void BM_ParseConfigText(benchmark::State &state)
{
    char *text = build_config_text(main_options);
    for (auto _ : state) parse_config_text("bench.cfg", text, all_option_tables);
    state.SetBytesProcessed(state.iterations() * int64_t(std::string(text).size()));
    mem_free(text);
}
BENCHMARK(BM_ParseConfigText);

}  // namespace
