// graphics/png.cpp: the PNG decoder over libpng's progressive reader. Errors in libpng
// jump back into the feed, which ends the image; the rows decoded so far stay.
#include "graphics/png.h"

#include <png.h>

#include <bit>

#include "core/memory.h"
#include "graphics/img.h"

namespace {

// Decodes a PNG as its bytes arrive. The start function creates the libpng reader and registers
// the callbacks; each feed then pushes bytes in, and libpng calls on_info once the header is
// known, on_row for rows and on_end at the end. The callbacks find their target through
// current_image_entry, which must be the entry being fed, and report the end through
// decoder_ended.
struct png_state {
    png_structp png;
    png_infop info;
};

png_state *decoder_of(image_cache_entry *entry)
{
    return static_cast<png_state *>(entry->decoder);
}

// libpng requires that its error handler not return, so this jumps to the setjmp armed by the
// current feed.
[[noreturn]] void on_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp)
{
}

void on_info(png_structp png, png_infop info)
{
    image_cache_entry *entry = current_image_entry;
    int colour_type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand(png);
    // Counts bytes per pixel, not channels: 16-bit RGBA goes from 3 to 6 and then to 8.
    int components = 3;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_expand(png);
        components = 4;
    }
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (depth == 16) {
        // Samples in the host's order; libpng gives them big-endian.
        if constexpr (std::endian::native == std::endian::little) png_set_swap(png);
        components *= 2;
    }
    // With this libpng delivers full-width rows in every interlace pass, which on_row merges into
    // the buffer.
    png_set_interlace_handling(png);
    // Runs after the doubling, hence the test for 6 as well as 3; a count already raised for tRNS
    // is left alone.
    if (colour_type & PNG_COLOR_MASK_ALPHA && (components == 3 || components == 6)) components = components / 3 * 4;

    // The pipeline converts with the file's gamma; libpng is asked for none.
    double gamma = 0.45455;
    double file_gamma;
    // An sRGB chunk overrides gAMA, and a gamma of zero or less keeps the default.
    if (!png_get_valid(png, info, PNG_INFO_sRGB) && png_get_gAMA(png, info, &file_gamma) && file_gamma > 0)
        gamma = file_gamma;
    // Must follow all the transformation calls, since the row size checked below reflects them
    // only after this update.
    png_read_update_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    // A row libpng would write must be exactly a row of the decode buffer.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * components) png_error(png, "bad row size");
    if (width > 0x7fffffff || height > 0x7fffffff) png_error(png, "bad image size");
    entry->decoded_width = static_cast<int>(width);
    entry->decoded_height = static_cast<int>(height);
    entry->components = static_cast<unsigned char>(components);
    entry->red_gamma = entry->green_gamma = entry->blue_gamma = static_cast<float>(gamma);
    entry->streaming = 0;
    if (image_size_known(entry)) png_error(png, "bad image size");
}

void on_row(png_structp png, png_bytep new_row, png_uint_32 row_number, int)
{
    image_cache_entry *entry = current_image_entry;
    // Checked before the row number becomes an offset into the buffer.
    if (row_number >= static_cast<png_uint_32>(entry->decoded_height)) png_error(png, "bad row number");
    size_t row_bytes = static_cast<size_t>(entry->decoded_width) * entry->components;
    // Merges only the pixels this pass supplies, keeping those of earlier passes.
    png_progressive_combine_row(png, entry->buffer + row_number * row_bytes, new_row);
    entry->bitmap_out_of_date = 1;
}

void on_end(png_structp, png_infop)
{
    // Only sets a flag: libpng is still running here, and image_end would take its reader away.
    // The feed calls it after png_process_data returns.
    decoder_ended = 1;
}

}  // namespace

void png_decoder_start(image_cache_entry *entry)
{
    auto *d = static_cast<png_state *>(alloc_zeroed(sizeof(png_state)));
    entry->decoder = d;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (d->png) d->info = png_create_info_struct(d->png);
    if (!d->png || !d->info) {
        // Also resets the pointers it frees to NULL, so a later png_decoder_destroy does not free
        // them twice.
        png_destroy_read_struct(&d->png, &d->info, nullptr);
        image_end(entry);
        return;
    }
    png_set_progressive_read_fn(d->png, nullptr, on_info, on_row, on_end);
}

void png_decoder_feed(image_cache_entry *entry, const unsigned char *bytes, int length)
{
    decoder_ended = 0;
    png_state *d = decoder_of(entry);
    // Nothing with a destructor lives in this frame: libpng's errors jump back here.
    if (setjmp(png_jmpbuf(d->png))) {
        decoder_ended = 1;
        image_end(entry);
        return;
    }
    png_process_data(d->png, d->info, const_cast<png_bytep>(bytes), static_cast<size_t>(length));
    // After image_end the decoder state is gone, so nothing may use d past this point.
    if (decoder_ended) image_end(entry);
}

void png_decoder_destroy(image_cache_entry *entry)
{
    png_state *d = decoder_of(entry);
    if (d && d->png) png_destroy_read_struct(&d->png, &d->info, nullptr);
}

const image_decoder png_decoder = {
    .start   = png_decoder_start,
    .feed    = png_decoder_feed,
    .finish  = nullptr,
    .destroy = png_decoder_destroy,
};
