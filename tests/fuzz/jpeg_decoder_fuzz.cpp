// Fuzzes the JPEG decoder: whole and in pieces must decode alike (image_decoder_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "graphics/img.h"
#include "graphics/jpeg.h"
#include "tests/fuzz/image_decoder_fuzz.h"

namespace {

const image_decoder decoder = {
    .start   = jpeg_decoder_start,
    .feed    = jpeg_decoder_feed,
    .finish  = nullptr,
    .destroy = jpeg_decoder_destroy,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_image_decoder(decoder, IMAGE_JPEG, data, size);
}
