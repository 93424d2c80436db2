// Fuzzes the PNG decoder: whole and in pieces must decode alike (image_decoder_fuzz.h)
// when libpng reads the file cleanly.
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/img.h"
#include "graphics/png.h"
#include "tests/fuzz/image_decoder_fuzz.h"

namespace {

// Reads the file from memory with libpng to tell the shared fuzz body whether its two decodes may
// be compared. The read and warning callbacks reach one memory_file through the io pointer: the
// first moves its position, the second sets its flag. A fatal error jumps to the branch that frees
// everything and returns false.
struct memory_file {
    const byte_string *bytes;
    size_t at;
    bool warned;
};

bool read_cleanly(const byte_string &file)
{
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp p, png_const_charp) { static_cast<memory_file *>(png_get_io_ptr(p))->warned = true; });
    png_infop info = png_create_info_struct(png);
    memory_file in{&file, 0, false};
    // Set after the setjmp, read after a jump.
    png_bytep volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(rows);
        free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &in, [](png_structp p, png_bytep out, size_t n) {
        auto *f = static_cast<memory_file *>(png_get_io_ptr(p));
        // Fails before the copy, so the position never passes the end: with 10 bytes and at 8, a
        // request for 4 stops here.
        if (f->at + n > f->bytes->size()) png_error(p, "short");
        memcpy(out, f->bytes->data() + f->at, n);
        f->at += n;
    });
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // The cast keeps 65536 x 65536 from wrapping to 0 in 32 bits. The error jumps to the cleanup
    // while both buffers are still null.
    if (uint64_t(width) * height > 1 << 22) png_error(png, "large");
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t row_bytes = png_get_rowbytes(png, info);
    pixels = static_cast<png_bytep>(malloc(row_bytes * height + 1));
    rows = static_cast<png_bytep *>(malloc(sizeof(png_bytep) * height + 1));
    for (png_uint_32 y = 0; y < height; y++) rows[y] = pixels + y * row_bytes;
    png_read_image(png, rows);
    // Reads on to the end chunk, so faults behind the pixel data count too.
    png_read_end(png, nullptr);
    free(rows);
    free(pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    return !in.warned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_image_decoder(png_decoder, IMAGE_PNG, data, size, read_cleanly);
}
