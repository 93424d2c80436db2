// Fuzzes the TIFF decoder: whole and in pieces must decode alike (image_decoder_fuzz.h).
#include <cstddef>
#include <cstdint>

#include "graphics/img.h"
#include "graphics/tiff.h"
#include "tests/fuzz/image_decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the norfa program does: the type table then frees what the decoder collected.
    static bool registered = (register_tiff_decoder(&tiff_decoder), true);
    (void)registered;
    return fuzz_image_decoder(tiff_decoder, IMAGE_TIFF, data, size);
}
