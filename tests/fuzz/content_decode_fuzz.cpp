// Fuzzes gzip and deflate decoding of cached documents.
//
// The input is a mode byte, a split byte and a payload. The mode's low two bits pick the
// encoding (gzip, x-gzip, deflate with the zlib header, deflate without it); with bit 2
// the payload is compressed first, in two streams when bit 3 is set (cut where the
// split byte says), and with bit 4 one byte of the compressed data is then changed;
// without bit 2 the payload itself is the body. The body is stored in the entry in
// pieces the split byte draws, out of order. Besides what the sanitizers catch: an
// intact compressed body decodes to its payload (for deflate only its first stream,
// for gzip every member), without a reported failure, and so does a second call, which
// returns the kept copy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <zlib.h>

#include "core/memory.h"
#include "net/cache.h"
#include "net/content.h"
#include "tests/net/cache_invariants.h"

namespace {

constexpr int MODE_COMPRESS = 4;
constexpr int MODE_TWO_STREAMS = 8;
constexpr int MODE_CORRUPT = 16;

struct encoding_row {
    const char *name;
    int window_bits;   // how the fuzzer compresses for it
};

// Content-Encoding value, window bits
constexpr encoding_row encodings[] = {
    {"gzip",    31},
    {"x-gzip",  31},
    {"deflate", 15},
    {"deflate", -15},
};

[[noreturn]] void broken(const std::string &what)
{
    fprintf(stderr, "broken: %s\n", what.c_str());
    abort();
}

std::string compress_stream(const std::string &payload, int window_bits)
{
    z_stream z = {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        broken("deflateInit2");
    std::string out(deflateBound(&z, uLong(payload.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload.data()));
    z.avail_in = uInt(payload.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) broken("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Stores body in pieces, the later ones first.
void store_in_pieces(cache_entry *entry, const std::string &body, unsigned split)
{
    std::vector<std::pair<size_t, size_t>> pieces;
    unsigned draw = split;
    for (size_t at = 0; at < body.size();) {
        draw = draw * 1103515245u + 12345u;
        size_t length = std::min(body.size() - at, size_t(1 + (draw >> 8) % (split % 64 + 1) * 37));
        pieces.emplace_back(at, length);
        at += length;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(body.data());
    for (size_t i = pieces.size(); i-- > 0;)
        store_cache_fragment(entry, pieces[i].first, bytes + pieces[i].first, pieces[i].second);
}

std::string decoded(cache_entry *entry, int *failed)
{
    const unsigned char *start, *end;
    if (get_decoded_entry_data(nullptr, entry, &start, &end, failed)) return "<none>";
    return std::string(reinterpret_cast<const char *>(start), size_t(end - start));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cache_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    int mode = data[0];
    unsigned split = data[1];
    std::string payload(reinterpret_cast<const char *>(data) + 2, size - 2);
    const encoding_row &encoding = encodings[mode & 3];

    std::string body = payload;
    std::string want;
    if (mode & MODE_COMPRESS) {
        size_t cut = (mode & MODE_TWO_STREAMS) && !payload.empty() ? split % payload.size() : payload.size();
        std::string first = payload.substr(0, cut), second = payload.substr(cut);
        body = compress_stream(first, encoding.window_bits);
        want = first;
        if (mode & MODE_TWO_STREAMS) {
            body += compress_stream(second, encoding.window_bits);
            if (encoding.window_bits == 31) want += second;
        }
        if (mode & MODE_CORRUPT) body[split % body.size()] ^= char(1 + (split >> 3));
    }

    cache_entry *entry;
    find_or_create_cache_entry("http://fuzz.example/document", &entry);
    std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + encoding.name + "\r\n\r\n";
    entry->head = dup_string(head.c_str());
    store_in_pieces(entry, body, split);
    std::string inconsistent = cache_inconsistency();
    if (!inconsistent.empty()) broken(inconsistent);

    int failed;
    std::string got = decoded(entry, &failed);
    std::string again = decoded(entry, nullptr);
    if (again != got) broken("the second call gives other bytes");
    if ((mode & MODE_COMPRESS) && !(mode & MODE_CORRUPT)) {
        // With nothing to decode, the raw body stands in.
        const std::string &expected = want.empty() ? body : want;
        if (failed) broken("an intact body reported as failed");
        if (got != expected)
            broken("decoded " + std::to_string(got.size()) + " bytes, want " + std::to_string(expected.size()));
    }
    cache_shrinker(SHRINK_ALL);
    return 0;
}
