// Fuzzes the fragment store of a cache entry against a flat array of bytes.
//
// The input picks a page size and then a run of operations: stores (of new bytes or of
// bytes the entry already holds), cuts, drops, merges, clears and full flushes. After
// each one the entry must hold exactly the bytes of the model, with the same length,
// and the cache's invariants must hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "net/cache.h"
#include "tests/net/cache_invariants.h"

// The model's byte loops carry no coverage probes: they would cost most of the run
// and tell the fuzzer nothing about the cache.
#define MODEL_CODE __attribute__((no_sanitize("coverage")))

namespace {

constexpr std::uint64_t MAX_OFFSET = 5000;
constexpr std::uint64_t MAX_LENGTH = 3000;

constexpr size_t MODEL_SIZE = MAX_OFFSET + MAX_LENGTH;

// The document as the entry should hold it: -1 where no byte is held. Plain arrays, so
// that no instrumented library code runs over them.
struct model {
    int bytes[MODEL_SIZE];
    std::uint64_t length;
};

MODEL_CODE void reset(model &m)
{
    for (int &b : m.bytes) b = -1;
    m.length = 0;
}

[[noreturn]] void broken(const std::string &what)
{
    fprintf(stderr, "broken: %s\n", what.c_str());
    abort();
}

MODEL_CODE void compare(cache_entry *entry, const model &m)
{
    std::string inconsistent = cache_inconsistency();
    if (!inconsistent.empty()) broken(inconsistent);
    if (entry->length != m.length)
        broken("length " + std::to_string(entry->length) + ", model " + std::to_string(m.length));
    static int held[MODEL_SIZE];
    for (int &b : held) b = -1;
    for (cache_fragment *f : list_elements<cache_fragment>(entry->fragments))
        for (std::uint64_t i = 0; i < f->length; i++) held[f->offset + i] = f->data[i];
    for (size_t i = 0; i < MODEL_SIZE; i++)
        if (held[i] != m.bytes[i]) broken("byte " + std::to_string(i) + " differs");
}

MODEL_CODE void model_store(model &m, std::uint64_t offset, const std::vector<unsigned char> &bytes,
                 int result)
{
    std::uint64_t end = offset + bytes.size();
    bool changed = false, grew = false;
    for (size_t i = 0; i < bytes.size(); i++) {
        int &held = m.bytes[offset + i];
        if (held < 0) grew = true;
        else if (held != bytes[i]) changed = true;
        held = bytes[i];
    }
    if (!bytes.empty() && end > m.length) m.length = end;
    if (changed) {
        for (std::uint64_t i = end; i < MODEL_SIZE; i++) m.bytes[i] = -1;
        m.length = end;
    }
    if (bytes.empty() && result != 0) broken("empty store reported growth");
    if (grew && result != 1) broken("new bytes stored but no growth reported");
}

MODEL_CODE void model_cut(model &m, std::uint64_t position)
{
    for (std::uint64_t i = position; i < MODEL_SIZE; i++) m.bytes[i] = -1;
    if (position < m.length) m.length = position;
}

MODEL_CODE void model_drop(model &m, std::uint64_t position)
{
    for (std::uint64_t i = 0; i < position && i < MODEL_SIZE; i++) m.bytes[i] = -1;
}

MODEL_CODE void check_merged(cache_entry *entry, const model &m)
{
    if (m.bytes[0] < 0) return;
    std::uint64_t run = 0;
    while (run < MODEL_SIZE && m.bytes[run] >= 0) run++;
    auto *first = list_item<cache_fragment>(entry->fragments.next);
    if (first->offset != 0 || first->length != run || first->capacity != run)
        broken("merge did not make one exact fragment of the run from 0");
}

// New bytes: a pattern that overlapping stores of one seed agree on.
MODEL_CODE std::vector<unsigned char> pattern(std::uint64_t offset, std::uint64_t length, unsigned seed)
{
    std::vector<unsigned char> bytes(length);
    for (std::uint64_t i = 0; i < length; i++) bytes[i] = (unsigned char)(seed + (offset + i) * 7);
    return bytes;
}

// The bytes the model holds from offset on, made-up ones where it holds none.
MODEL_CODE std::vector<unsigned char> held_bytes(const model &m, std::uint64_t offset, std::uint64_t length)
{
    std::vector<unsigned char> bytes(length);
    for (std::uint64_t i = 0; i < length; i++) {
        int held = m.bytes[offset + i];
        bytes[i] = (unsigned char)(held >= 0 ? held : int(i));
    }
    return bytes;
}

cache_entry *new_entry()
{
    cache_entry *entry;
    find_or_create_cache_entry("http://fuzz/", &entry);
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    cache_page_size = 1 << input.ConsumeIntegralInRange(4, 13);
    cache_entry *entry = new_entry();
    static model m;
    reset(m);

    while (input.remaining_bytes()) {
        switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1: {
            std::uint64_t offset = input.ConsumeIntegralInRange<std::uint64_t>(0, MAX_OFFSET);
            std::uint64_t length = input.ConsumeIntegralInRange<std::uint64_t>(0, MAX_LENGTH);
            std::vector<unsigned char> bytes = pattern(offset, length, input.ConsumeIntegral<unsigned char>());
            int result = store_cache_fragment(entry, offset, bytes.data(), length);
            model_store(m, offset, bytes, result);
            break;
        }
        case 2: {   // bytes the entry holds already, where it holds them
            std::uint64_t offset = input.ConsumeIntegralInRange<std::uint64_t>(0, MAX_OFFSET);
            std::uint64_t length = input.ConsumeIntegralInRange<std::uint64_t>(0, MAX_LENGTH);
            std::vector<unsigned char> bytes = held_bytes(m, offset, length);
            int result = store_cache_fragment(entry, offset, bytes.data(), length);
            model_store(m, offset, bytes, result);
            break;
        }
        case 3: {
            std::uint64_t position = input.ConsumeIntegralInRange<std::uint64_t>(0, MAX_OFFSET + MAX_LENGTH);
            cut_cache_entry_at(entry, position, input.ConsumeBool());
            model_cut(m, position);
            break;
        }
        case 4: {
            std::uint64_t position = input.ConsumeIntegralInRange<std::uint64_t>(0, MAX_OFFSET + MAX_LENGTH);
            drop_cache_data_before(entry, position);
            model_drop(m, position);
            break;
        }
        case 5:
            merge_cache_fragments(entry);
            check_merged(entry, m);
            break;
        case 6:
            clear_cache_entry_data(entry);
            reset(m);
            break;
        case 7:
            cache_shrinker(SHRINK_ALL);
            entry = new_entry();
            reset(m);
            break;
        }
        compare(entry, m);
    }
    cache_shrinker(SHRINK_ALL);
    return 0;
}
