// The document cache's fragment store: a body arriving in network-sized pieces, stored
// and read back. Prints MB/s and the time per fragment, which stays flat as the body
// grows when storing costs the same for every fragment.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/cache.h"

namespace {

// The most a connection reads from its socket in one go.
constexpr size_t PIECE = 64240;

void store_and_read_back(benchmark::State &state)
{
    const auto body_size = std::uint64_t(state.range(0)) << 20;
    std::vector<unsigned char> piece(PIECE);
    for (size_t i = 0; i < PIECE; i++) piece[i] = (unsigned char)(i * 31);
    std::vector<unsigned char> sink(PIECE);
    std::int64_t fragments = 0;

    for (auto _ : state) {
        cache_entry *entry;
        find_or_create_cache_entry("http://bench/body", &entry);
        for (std::uint64_t offset = 0; offset < body_size; offset += PIECE) {
            std::uint64_t length = std::min<std::uint64_t>(PIECE, body_size - offset);
            store_cache_fragment(entry, offset, piece.data(), length);
        }
        cut_cache_entry_at(entry, body_size, 1);

        fragments = 0;
        for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments)) {
            memcpy(sink.data(), f->data, std::min<std::uint64_t>(f->length, PIECE));
            benchmark::DoNotOptimize(sink.data());
            fragments++;
        }
        remove_cache_entry(entry);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(body_size));
    state.counters["fragments"] = double(fragments);
    state.counters["per_fragment"] = benchmark::Counter(
        double(fragments), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Body sizes in MiB, up to 1 GiB.
BENCHMARK(store_and_read_back)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
