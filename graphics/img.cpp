// graphics/img.cpp: image objects and the image pipeline: the type table, the cache
// entry's life from the first byte to the bitmap, sizes, gamma conversion, scaling and
// drawing the object.
#include "graphics/img.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/gif.h"
#include "graphics/imgcache.h"
#include "graphics/jpeg.h"
#include "graphics/png.h"
#include "graphics/xbm.h"

int image_tiff_support;
gr_image_object *current_image_object;
image_cache_entry *current_image_entry;
int decoder_ended;
std::int64_t image_memory_bytes;

namespace {

// ---- Types ------------------------------------------------------------------------------

struct image_type_row {
    const char *content_type;
    unsigned char code;
};

// content type, type code
constexpr image_type_row image_types[] = {
    {"image/png",       IMAGE_PNG},
    {"image/x-png",     IMAGE_PNG},
    {"image/jpeg",      IMAGE_JPEG},
    {"image/jpg",       IMAGE_JPEG},
    {"image/jpe",       IMAGE_JPEG},
    {"image/pjpe",      IMAGE_JPEG},
    {"image/pjpeg",     IMAGE_JPEG},
    {"image/pjpg",      IMAGE_JPEG},
    {"image/gif",       IMAGE_GIF},
    {"image/x-xbitmap", IMAGE_XBM},
    {"image/tiff",      IMAGE_TIFF},
    {"image/tif",       IMAGE_TIFF},
};

// The GIF decoder works on current_image_entry, which the pipeline sets before feeding.
void feed_gif(image_cache_entry *, const unsigned char *bytes, int length)
{
    gif_decoder_feed(bytes, length);
}

const image_decoder png_decoder = {
    .start   = png_decoder_start,
    .feed    = png_decoder_feed,
    .finish  = nullptr,
    .destroy = png_decoder_destroy,
};

const image_decoder jpeg_decoder = {
    .start   = jpeg_decoder_start,
    .feed    = jpeg_decoder_feed,
    .finish  = nullptr,
    .destroy = jpeg_decoder_destroy,
};

const image_decoder gif_decoder = {
    .start   = gif_decoder_start,
    .feed    = feed_gif,
    .finish  = nullptr,
    .destroy = gif_decoder_destroy,
};

const image_decoder xbm_decoder = {
    .start   = xbm_decoder_start,
    .feed    = xbm_decoder_feed,
    .finish  = nullptr,
    .destroy = nullptr,
};

struct decoder_row {
    unsigned char code;
    const image_decoder *decoder;   // NULL: the type shows the finished placeholder
};

// type code, decoder
decoder_row decoders[] = {
    {IMAGE_PNG,  &png_decoder},
    {IMAGE_JPEG, &jpeg_decoder},
    {IMAGE_GIF,  &gif_decoder},
    {IMAGE_XBM,  &xbm_decoder},
    {IMAGE_TIFF, nullptr},          // register_tiff_decoder
};

const image_decoder *decoder_of(int code)
{
    for (const decoder_row &row : decoders)
        if (row.code == code) return row.decoder;
    return nullptr;
}

}  // namespace

void register_tiff_decoder(const image_decoder *decoder)
{
    for (decoder_row &row : decoders)
        if (row.code == IMAGE_TIFF) row.decoder = decoder;
    image_tiff_support = 1;
}

int image_type_of(const char *content_type)
{
    if (!content_type) return IMAGE_UNKNOWN;
    for (const image_type_row &row : image_types)
        if (!strcasecmp(row.content_type, content_type))
            return row.code != IMAGE_TIFF || image_tiff_support ? int(row.code) : int(IMAGE_UNKNOWN);
    return IMAGE_UNKNOWN;
}

int is_image_type_known(const char *content_type)
{
    return image_type_of(content_type) != IMAGE_UNKNOWN;
}

// ---- Sizes ------------------------------------------------------------------------------

namespace {

int clamp_to_int(std::uint64_t value)
{
    return value > std::uint64_t(INT_MAX) ? INT_MAX : int(value);
}

// Width for a height: the image's proportions at the aspect; 0x7fffffff beyond int.
int width_for_height(int height, int width_of_image, int height_of_image, int aspect)
{
    if (height <= 0) return height;
    float w = float(height) * float(width_of_image) * float(aspect) / (float(height_of_image) * 65536.0f);
    if (!(w < float(INT_MAX))) return INT_MAX;
    return std::max(1, int(w));
}

int height_for_width(int width, int width_of_image, int height_of_image, int aspect)
{
    if (width <= 0) return width;
    float h = float(width) * float(height_of_image) * 65536.0f / (float(aspect) * float(width_of_image));
    if (!(h < float(INT_MAX))) return INT_MAX;
    return std::max(1, int(h));
}

}  // namespace

int scale_image_width(int scale, int width)
{
    if (width <= 0) return width;
    std::uint64_t s = std::uint64_t(std::max(scale, 0));
    std::uint64_t factor = (s * std::uint64_t(std::max(aspect_factor, 65536)) + 128) >> 8;
    return std::max(1, clamp_to_int((std::uint64_t(width) * factor + 12800) / 25600));
}

int scale_image_height(int scale, int height)
{
    if (height <= 0) return height;
    std::uint64_t a = std::uint64_t(std::clamp(aspect_factor, 1, 65536));
    std::uint64_t n = 100 * a + 128, d = n >> 8;
    std::uint64_t s = std::uint64_t(std::max(scale, 0));
    return std::max(1, clamp_to_int((std::uint64_t(height) * s * 256 + (n >> 9)) / d));
}

int image_size_ok(int width, int height)
{
    if (width < 0 || height < 0) return 0;
    return (long long)width * height <= IMAGE_MAX_PIXELS;
}

// ---- Memory -----------------------------------------------------------------------------

namespace {

// What every image buffer and bitmap together may take.
constexpr std::int64_t IMAGE_MEMORY_LIMIT = 256LL << 20;

int display_bytes_per_pixel()
{
    return current_driver ? current_driver->depth & 7 : 4;
}

std::int64_t bitmap_bytes(int width, int height)
{
    return std::int64_t(width) * height * display_bytes_per_pixel();
}

// Takes bytes of the image budget, making room by freeing idle entries: false when
// they do not fit.
bool reserve_image_memory(std::int64_t bytes)
{
    if (image_memory_bytes + bytes > IMAGE_MEMORY_LIMIT && !imgcache_make_room(bytes)) return false;
    image_memory_bytes += bytes;
    return true;
}

void release_image_memory(std::int64_t bytes)
{
    image_memory_bytes -= bytes;
}

void free_bitmap_of(image_cache_entry *entry)
{
    if (!entry->bmp.user) return;
    if (current_driver) current_driver->free_bitmap(&entry->bmp);
    release_image_memory(bitmap_bytes(entry->bmp.x, entry->bmp.y));
    entry->bmp = {};
}

// A new bitmap of the size, writable; false when the budget has no room for it.
bool new_bitmap(image_cache_entry *entry, int width, int height)
{
    free_bitmap_of(entry);
    if (!current_driver || !reserve_image_memory(bitmap_bytes(width, height))) return false;
    entry->bmp = {};
    entry->bmp.x = width;
    entry->bmp.y = height;
    current_driver->create_bitmap(&entry->bmp);
    entry->bmp.user = entry;
    return true;
}

std::int64_t decode_buffer_bytes(const image_cache_entry *entry)
{
    return std::int64_t(entry->decoded_width) * entry->decoded_height * entry->components;
}

void free_decode_buffer(image_cache_entry *entry)
{
    if (!entry->buffer) return;
    mem_free(entry->buffer);
    entry->buffer = nullptr;
    release_image_memory(decode_buffer_bytes(entry));
}

void free_gamma_tables(image_cache_entry *entry)
{
    if (!entry->gamma_tables) return;
    mem_free(entry->gamma_tables);
    entry->gamma_tables = nullptr;
}

void free_errors(image_cache_entry *entry)
{
    if (!entry->errors) return;
    mem_free(entry->errors);
    entry->errors = nullptr;
}

// ---- Gamma ------------------------------------------------------------------------------

int max_sample(const image_cache_entry *entry)
{
    return entry->components >= 6 ? 65535 : 255;
}

bool has_alpha(const image_cache_entry *entry)
{
    return entry->components == 4 || entry->components == 8;
}

float gamma_of(const image_cache_entry *entry, int channel)
{
    float g = channel == 0 ? entry->red_gamma : channel == 1 ? entry->green_gamma : entry->blue_gamma;
    return g > 0 ? g : 1.0f;
}

unsigned short to_linear(const image_cache_entry *entry, int channel, unsigned sample)
{
    int top = max_sample(entry);
    if (entry->gamma_tables) return entry->gamma_tables[size_t(channel) * size_t(top + 1) + sample];
    double v = 65535.0 * std::pow(double(sample) / top, user_gamma / gamma_of(entry, channel));
    return static_cast<unsigned short>(std::lround(std::clamp(v, 0.0, 65535.0)));
}

void make_gamma_tables(image_cache_entry *entry)
{
    long long pixels = (long long)entry->decoded_width * entry->decoded_height;
    bool wide = entry->components >= 6;
    if (pixels < (wide ? 262144 : 1024)) return;
    int size = wide ? 65536 : 256;
    auto *tables = alloc_array(unsigned short, 3LL * size);
    for (int c = 0; c < 3; c++) {
        double exponent = user_gamma / gamma_of(entry, c);
        for (int v = 0; v < size; v++) {
            double value = 65535.0 * std::pow(double(v) / (size - 1), exponent);
            tables[size_t(c) * size_t(size) + size_t(v)] =
                static_cast<unsigned short>(std::lround(std::clamp(value, 0.0, 65535.0)));
        }
    }
    entry->gamma_tables = tables;
}

unsigned sample_at(const unsigned char *pixel, int index, bool wide)
{
    if (!wide) return pixel[index];
    unsigned short v;
    memcpy(&v, pixel + 2 * index, 2);
    return v;
}

}  // namespace

void image_background_bytes(const image_cache_entry *entry, unsigned char *out)
{
    if (has_alpha(entry)) {
        memset(out, 0, entry->components);
        return;
    }
    unsigned short linear[3];
    split_rgb_to_linear(&linear[0], &linear[1], &linear[2], entry->background);
    bool wide = entry->components == 6;
    for (int c = 0; c < 3; c++) {
        double encoded = std::pow(linear[c] / 65535.0, gamma_of(entry, c) / user_gamma);
        if (wide) {
            auto v = static_cast<unsigned short>(std::lround(std::clamp(65535.0 * encoded, 0.0, 65535.0)));
            memcpy(out + 2 * c, &v, 2);
        } else {
            out[c] = static_cast<unsigned char>(std::lround(std::clamp(255.0 * encoded, 0.0, 255.0)));
        }
    }
}

void convert_rows(unsigned short *out, const image_cache_entry *entry, const unsigned char *rows, int count)
{
    bool wide = entry->components >= 6, alpha = has_alpha(entry);
    unsigned top = unsigned(max_sample(entry));
    unsigned short background[3];
    split_rgb_to_linear(&background[0], &background[1], &background[2], entry->background);
    size_t pixels = size_t(entry->decoded_width) * size_t(count);
    for (size_t p = 0; p < pixels; p++, rows += entry->components, out += 3) {
        unsigned a = alpha ? sample_at(rows, 3, wide) : top;
        for (int c = 0; c < 3; c++) {
            if (a == 0) {
                out[c] = background[c];
                continue;
            }
            unsigned short value = to_linear(entry, c, sample_at(rows, c, wide));
            if (a == top) {
                out[c] = value;
                continue;
            }
            std::uint64_t mixed = std::uint64_t(value) * a + std::uint64_t(background[c]) * (top - a) + top / 2;
            out[c] = static_cast<unsigned short>(mixed / top);
        }
    }
}

// ---- Writing bitmaps --------------------------------------------------------------------

namespace {

constexpr int STRIP_ROWS = 16;

// A record for count rows of bmp from row first whose pixels are at data.
bitmap rows_view(const bitmap &bmp, void *data, int count)
{
    bitmap view = bmp;
    view.data = data;
    view.y = count;
    return view;
}

void write_rows(const unsigned short *rows, const bitmap &view, int *errors)
{
    if (errors) dither_rows(rows, &view, errors);
    else round_rows(rows, &view);
}

}  // namespace

void rows_to_bitmap(image_cache_entry *entry, const unsigned char *rows, int count, int first, int *errors,
                    int lock)
{
    int width = entry->decoded_width;
    if (width > 22369621) too_large_block();
    if (!entry->bmp.user || count <= 0) return;
    auto *strip = alloc_array(unsigned short, 3LL * width * STRIP_ROWS);
    size_t row_bytes = size_t(width) * entry->components;
    bitmap &bmp = entry->bmp;
    for (int done = 0; done < count; done += STRIP_ROWS) {
        int n = std::min(STRIP_ROWS, count - done);
        int row = first + done;
        if (row < 0 || row + n > bmp.y) break;
        convert_rows(strip, entry, rows + size_t(done) * row_bytes, n);
        if (lock) {
            void *data = current_driver->lock_bitmap_rows(&bmp, row, n);
            write_rows(strip, rows_view(bmp, data, n), errors);
            current_driver->unlock_bitmap_rows(&bmp, row, n);
        } else {
            void *data = static_cast<unsigned char *>(bmp.data) + size_t(row) * size_t(bmp.skip);
            write_rows(strip, rows_view(bmp, data, n), errors);
        }
    }
    mem_free(strip);
    if (!lock) current_driver->commit_bitmap(&bmp);
}

unsigned short *scale_rgb48(const unsigned short *in, int in_width, int in_height, int out_width, int out_height)
{
    int order = display_optimize == 1 || display_optimize == 2 ? display_optimize : 0;
    if (!order || in_width < 3LL * out_width || !in_width || !in_height)
        return scale_rgb48_image(in, in_width, in_height, out_width, out_height);
    if (3LL * out_width * out_height > IMAGE_MAX_PIXELS * 3) too_large_block();
    unsigned short *wide = scale_rgb48_image(in, in_width, in_height, 3 * out_width, out_height);
    unsigned short *narrow = filter_subpixels(wide, out_width, out_height, order);
    mem_free(wide);
    return narrow;
}

void finish_bitmap(image_cache_entry *entry)
{
    if (!entry->bitmap_out_of_date) return;
    entry->bitmap_out_of_date = 0;
    if (!entry->buffer || !current_driver) return;
    int w = entry->display_width, h = entry->display_height;
    if (entry->decoded_width == w && entry->decoded_height == h) {
        if (!new_bitmap(entry, w, h)) return;
        int *errors = dither_images ? static_cast<int *>(alloc_zeroed(array_size(3LL * w + 6, sizeof(int))))
                                    : nullptr;
        rows_to_bitmap(entry, entry->buffer, entry->decoded_height, 0, errors, 0);
        if (errors) mem_free(errors);
        return;
    }
    long long decoded = (long long)entry->decoded_width * entry->decoded_height;
    if (decoded > 357913941) too_large_block();
    // The 48-bit copies are brief but large: they count against the budget while they
    // live.
    std::int64_t temporary = (decoded + (long long)w * h) * 6;
    if (!reserve_image_memory(temporary)) return;
    auto *linear = alloc_array(unsigned short, 3 * decoded);
    convert_rows(linear, entry, entry->buffer, entry->decoded_height);
    if (!(entry->state & IMAGE_DECODING) || (entry->state & IMAGE_FINISHED)) free_decode_buffer(entry);
    unsigned short *scaled = scale_rgb48(linear, entry->decoded_width, entry->decoded_height, w, h);
    mem_free(linear);
    if (new_bitmap(entry, w, h)) {
        if (dither_images) dither_whole(scaled, &entry->bmp);
        else round_rows(scaled, &entry->bmp);
        current_driver->commit_bitmap(&entry->bmp);
    }
    mem_free(scaled);
    release_image_memory(temporary);
}

// ---- The entry's life -------------------------------------------------------------------

int image_size_known(image_cache_entry *entry)
{
    int dw = entry->decoded_width, dh = entry->decoded_height;
    if (dw <= 0 || dh <= 0 || !image_size_ok(dw, dh)) return 1;
    int rw = entry->requested_width, rh = entry->requested_height, aspect = entry->aspect;
    int w, h;
    if (entry->fixed_size) {
        w = width_for_height(rh, dw, dh, aspect);
        h = rh;
        if (w > rw) {
            w = rw;
            h = height_for_width(rw, dw, dh, aspect);
        }
    } else if (rw < 0 && rh < 0) {
        w = scale_image_width(entry->scale, dw);
        h = scale_image_height(entry->scale, dh);
    } else if (rw < 0) {
        w = width_for_height(rh, dw, dh, aspect);
        h = rh;
    } else if (rh < 0) {
        w = rw;
        h = height_for_width(rw, dw, dh, aspect);
    } else {
        w = rw;
        h = rh;
    }
    if (w <= 0 || h <= 0 || !image_size_ok(w, h)) {
        w = dw;
        h = dh;
    }
    entry->display_width = w;
    entry->display_height = h;
    if (w != dw || h != dh) entry->streaming = 0;
    entry->display_generation = display_generation;

    if (entry->streaming) {
        if (!current_driver || !new_bitmap(entry, dw, dh)) return 1;
        auto *row = alloc_array(unsigned short, 3LL * dw);
        unsigned short bg[3];
        split_rgb_to_linear(&bg[0], &bg[1], &bg[2], entry->background);
        for (int x = 0; x < dw; x++) std::copy(bg, bg + 3, row + 3 * x);
        bitmap &bmp = entry->bmp;
        for (int y = 0; y < dh; y++) {
            bitmap view = rows_view(bmp, static_cast<unsigned char *>(bmp.data) + size_t(y) * size_t(bmp.skip), 1);
            if (!dither_images) round_rows(row, &view);
            else if (!entry->errors) entry->errors = dither_start(row, &view);
            else dither_rows(row, &view, entry->errors);
        }
        if (entry->errors) memset(entry->errors, 0, size_t(3 * dw) * sizeof(int));
        mem_free(row);
        current_driver->commit_bitmap(&bmp);
    } else {
        std::int64_t bytes = decode_buffer_bytes(entry);
        if (!reserve_image_memory(bytes + bitmap_bytes(w, h))) return 1;
        release_image_memory(bitmap_bytes(w, h));   // taken again when the bitmap is made
        entry->buffer = static_cast<unsigned char *>(alloc_block(array_size(1, bytes)));
        entry->bitmap_out_of_date = 1;
        if (has_alpha(entry)) {
            memset(entry->buffer, 0, size_t(bytes));
        } else {
            unsigned char pixel[6];
            image_background_bytes(entry, pixel);
            for (std::int64_t at = 0; at < bytes; at += entry->components)
                memcpy(entry->buffer + at, pixel, entry->components);
        }
        make_gamma_tables(entry);
    }
    entry->state |= IMAGE_BUFFERS;
    return 0;
}

void destroy_decoder(image_cache_entry *entry)
{
    if (!entry->decoder) return;
    const image_decoder *decoder = decoder_of(entry->type);
    if (decoder && decoder->destroy) decoder->destroy(entry);
    mem_free(entry->decoder);
    entry->decoder = nullptr;
}

void image_end(image_cache_entry *entry)
{
    int state = entry->state;
    if (state & IMAGE_FINISHED) return;
    if ((state & (IMAGE_DECODING | IMAGE_BUFFERS)) == (IMAGE_DECODING | IMAGE_BUFFERS)) {
        if (entry->streaming) {
            free_errors(entry);
        } else {
            entry->state |= IMAGE_FINISHED;   // the decode buffer goes once scaled
            finish_bitmap(entry);
            free_decode_buffer(entry);
        }
        free_gamma_tables(entry);
    }
    if (state & IMAGE_DECODING) destroy_decoder(entry);
    entry->state = static_cast<unsigned char>(state | IMAGE_FINISHED);
}

void free_image_cache_entry(image_cache_entry *entry)
{
    destroy_decoder(entry);
    free_decode_buffer(entry);
    free_errors(entry);
    free_gamma_tables(entry);
    free_bitmap_of(entry);
    mem_free(entry->url);
    mem_free(entry);
}
