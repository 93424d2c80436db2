// Fuzzes the GIF decoder: whole and in pieces must decode alike (image_decoder_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "graphics/img.h"
#include "graphics/gif.h"
#include "tests/fuzz/image_decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_image_decoder(gif_decoder, IMAGE_GIF, data, size);
}
