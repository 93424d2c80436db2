// Conversion speed: 10 MB of text with character references through one conversion table
// built once. Figures are bytes of source per second.
#include <string>

#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "html/charsets.h"
#include "html/format_options.h"

namespace {

constexpr int LATIN2 = 2;
constexpr int ASCII = 0;
constexpr int TEXT_BYTES = 10 * 1024 * 1024;

// Czech prose in Latin-2 with a reference every few words.
std::string latin2_text()
{
    // The literal is split after \xE1 and \xF3 because a hex escape takes in every hex digit that
    // follows: joined up, the "be" of "belsk" and the "d" of "dy" would become part of the
    // escapes.
    const std::string piece = "P\xF8\xEDli\xB9 \xBEluou\xE8k\xFD k\xF9\xF2 &amp; \xFA"
                              "p\xECl &#x2013; \xEF\xE1" "belsk\xE9 \xF3" "dy &nbsp;&#269;e\xB9tina. ";
    std::string text;
    // The loop stops at the first size at or above TEXT_BYTES, so it overshoots by less than one
    // piece and the text never reallocates.
    text.reserve(TEXT_BYTES + piece.size());
    while (int(text.size()) < TEXT_BYTES) text += piece;
    return text;
}

// The same text in UTF-8.
std::string utf8_text()
{
    std::string latin2 = latin2_text();
    char *converted = convert_text(build_conv_table(LATIN2, utf8_cp_index), latin2.data(),
                                   int(latin2.size()), nullptr);
    // Copies up to the terminating zero, so the converter's buffer can be released with mem_free
    // before returning.
    std::string text(converted);
    mem_free(converted);
    return text;
}

// Builds the table before the timed loop, so only the conversion and the release of its result are
// measured.
void run(benchmark::State &state, int from, int to, const std::string &text)
{
    format_options options{};
    options.output_codepage = to;
    conversion_table *table = build_conv_table(from, to);
    for (auto _ : state) {
        char *out = convert_text(table, text.data(), int(text.size()), &options);
        benchmark::DoNotOptimize(out);
        mem_free(out);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

void BM_Latin2ToUtf8(benchmark::State &state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; the text is then built only once.
    static const std::string text = latin2_text();
    run(state, LATIN2, utf8_cp_index, text);
}
BENCHMARK(BM_Latin2ToUtf8)->Unit(benchmark::kMillisecond);

void BM_Utf8ToLatin2(benchmark::State &state)
{
    static const std::string text = utf8_text();
    run(state, utf8_cp_index, LATIN2, text);
}
BENCHMARK(BM_Utf8ToLatin2)->Unit(benchmark::kMillisecond);

void BM_Latin2ToAscii(benchmark::State &state)
{
    static const std::string text = latin2_text();
    run(state, LATIN2, ASCII, text);
}
BENCHMARK(BM_Latin2ToAscii)->Unit(benchmark::kMillisecond);

void BM_Utf8ToUtf8(benchmark::State &state)
{
    static const std::string text = utf8_text();
    run(state, utf8_cp_index, utf8_cp_index, text);
}
BENCHMARK(BM_Utf8ToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
