// Fuzzes the X bitmap decoder through the image pipeline.
//
// The input is a piece byte and the text. The text is decoded once as a whole and once
// in pieces whose sizes a generator seeded by the piece byte draws (1 to 64 bytes, or
// up to 8192 with the byte's top bit), then its data ends. Besides what the sanitizers
// catch: both runs end in the same state with the same picture, and an image without a
// picture holds no memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graphics/img.h"
#include "graphics/imgcache.h"
#include "tests/support/image_pipeline.h"

namespace {

[[noreturn]] void broken(const char *what)
{
    fprintf(stderr, "broken: %s\n", what);
    abort();
}

struct outcome {
    int state;
    std::vector<int> pixels;
};

outcome decode(const std::string &text, unsigned piece_byte, bool in_pieces)
{
    test_image = {};
    test_image.bytes = text;
    test_part part;
    gr_image_object *image = make_test_image(part, "http://h/f.xbm");
    std::minstd_rand sizes(piece_byte);
    size_t largest = piece_byte & 0x80 ? 8192 : 64;
    do {
        size_t step = in_pieces ? 1 + sizes() % largest : text.size();
        test_image.available = std::min(text.size(), test_image.available + step);
        refresh_until_idle(image);
    } while (test_image.available < text.size());
    test_image.ended = true;
    refresh_until_idle(image);
    outcome result{image->entry->state, {}};
    if (image->entry->bmp.user) result.pixels = bitmap_pixels(image->entry->bmp);
    else if (image_memory_bytes) broken("memory held without a picture");
    destroy_image_object(&image->head);
    imgcache_shrink(2);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static image_pipeline_setup *setup = new image_pipeline_setup;
    (void)setup;
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    outcome whole = decode(text, data[0], false);
    outcome pieces = decode(text, data[0], true);
    if (whole.state != pieces.state) broken("states differ");
    if (whole.pixels != pieces.pixels) broken("pictures differ");
    if (!(whole.state & IMAGE_FINISHED)) broken("not finished after the data ended");
    return 0;
}
