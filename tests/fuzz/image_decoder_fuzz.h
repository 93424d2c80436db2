// tests/fuzz/image_decoder_fuzz.h: the body of the image decoder fuzzers. The input is a
// seed byte and a file: the file is decoded whole, then in pieces of sizes the seed
// draws, and the fuzzer aborts when the two decode to different results. A library
// decoder gives intact, which says whether the library reads the file without an error
// or warning: on a broken file the library meets the fault earlier or later depending
// on how much data it has (a progressive JPEG shows its first scans when they come
// before the broken part), so there only the sanitizers judge.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/options.h"
#include "graphics/dither.h"
#include "tests/support/image_decoding.h"
#include "tests/support/memory_driver.h"

inline int fuzz_image_decoder(const image_decoder &decoder, int type, const uint8_t *data, size_t size,
                              bool (*intact)(const byte_string &file) = nullptr)
{
    static bool ready = [] {
        start_memory_driver();
        init_dither(196);
        dither_images = 0;
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 1 << 20) return 0;
    unsigned seed = data[0];
    byte_string file(data + 1, data + size);
    decoded_image whole = decode_image(decoder, type, file, pieces_of(1 << 30));
    // Large declared sizes cost the pipeline's buffers more than the decoder's work:
    // they are decoded once, for the sanitizers.
    if (static_cast<long long>(whole.width) * whole.height > 1 << 20) return 0;
    // Pieces of 1 to 64 bytes, or up to 8192 for odd seeds.
    decoded_image split = decode_image(decoder, type, file, random_pieces(seed, seed & 1 ? 8192 : 64));
    if (intact && !intact(file)) return 0;
    if (whole.size_known != split.size_known || whole.width != split.width || whole.height != split.height ||
        whole.components != split.components || whole.streaming != split.streaming || whole.pixels != split.pixels) {
        fprintf(stderr, "whole and split decodes differ (seed %u)\n", seed);
        abort();
    }
    return 0;
}
