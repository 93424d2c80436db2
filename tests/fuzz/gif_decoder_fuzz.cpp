// Fuzzes the GIF decoder: whole and in pieces must decode alike (image_decoder_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "graphics/gif.h"
#include "graphics/img.h"
#include "tests/fuzz/image_decoder_fuzz.h"

namespace {

void feed_current(image_cache_entry *, const unsigned char *bytes, int length)
{
    gif_decoder_feed(bytes, length);
}

const image_decoder gif = {
    .start   = gif_decoder_start,
    .feed    = feed_current,
    .finish  = nullptr,
    .destroy = gif_decoder_destroy,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_image_decoder(gif, IMAGE_GIF, data, size);
}
