// graphics/img.cpp: image objects and the image pipeline: the type table, the cache
// entry's life from the first byte to the bitmap, sizes, gamma conversion, scaling and
// drawing the object.
#include "graphics/img.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "browse/gr_view.h"
#include "browse/layout_objects.h"
#include "browse/loading.h"
#include "browse/session.h"
#include "browse/view.h"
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
#include "html/document.h"
#include "html/format_options.h"
#include "html/handlers.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"

// Turns downloaded image bytes into a bitmap and draws it for an image object. create_image_object
// finds or makes a cache entry, and refresh_image feeds it data in pieces. The decoder reports its
// dimensions through image_size_known, which prepares either a bitmap for streamed rows or a
// decode buffer that finish_bitmap later converts and scales. image_end closes decoding in both
// cases. Decoders find their entry through current_image_entry, so it must be set before they run.
// Pixel memory is charged to image_memory_bytes and must be released with the same sizes it was
// reserved with.
int image_tiff_support;
gr_image_object *current_image_object;
image_cache_entry *current_image_entry;
int decoder_ended;
// Sum of the charges for bitmaps, decode buffers, bitmap reserves and the temporary copies made
// while scaling; reserve_image_memory and release_image_memory are the places here that change it.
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

// Both NULL members are tested before use. With no destroy function, destroy_decoder just frees
// the state record itself.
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

// NULL covers two cases: a code without a row, and a type whose decoder is not registered.
// start_decoder treats both as an image that has ended.
const image_decoder *decoder_of(int code)
{
    for (const decoder_row &row : decoders)
        if (row.code == code) return row.decoder;
    return nullptr;
}

}  // namespace

// Until this runs, image_type_of reports the TIFF content types as unknown, so image_tiff_support
// is set together with the decoder.
void register_tiff_decoder(const image_decoder *decoder)
{
    for (decoder_row &row : decoders)
        if (row.code == IMAGE_TIFF) row.decoder = decoder;
    image_tiff_support = 1;
}

// Matching ignores case but takes the whole string, so a content type with parameters after it
// does not match. NULL gives IMAGE_UNKNOWN.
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
    // Zero and negative sizes pass through unchanged, so "not given" stays recognisable. Otherwise
    // 65536 stands for square pixels: height 100 of a 200 by 400 image gives 100 * 200 / 400 = 50.
    if (height <= 0) return height;
    float w = float(height) * float(width_of_image) * float(aspect) / (float(height_of_image) * 65536.0f);
    // Written as a negated comparison so that a NaN also ends here instead of reaching the
    // conversion to int, which is undefined for it.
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

// Scale is in percent. Aspects above 65536 widen the image here; those below it make it taller in
// scale_image_height, so neither dimension is shrunk by the aspect. The result rounds half up:
// scale 50 at aspect 65536 gives factor 12800, and width 33 becomes (33 * 12800 + 12800) / 25600 =
// 17. Zero and negative widths return unchanged, and a positive width yields at least 1.
int scale_image_width(int scale, int width)
{
    if (width <= 0) return width;
    std::uint64_t s = std::uint64_t(std::max(scale, 0));
    std::uint64_t factor = (s * std::uint64_t(std::max(aspect_factor, 65536)) + 128) >> 8;
    return std::max(1, clamp_to_int((std::uint64_t(width) * factor + 12800) / 25600));
}

// The aspect divides here, so a smaller one gives a taller image. At aspect 32768 and scale 100, d
// is 12800, and height 10 becomes (10 * 100 * 256 + 6400) / 12800 = 20. The lower clamp of 1 keeps
// d from being 0.
int scale_image_height(int scale, int height)
{
    if (height <= 0) return height;
    std::uint64_t a = std::uint64_t(std::clamp(aspect_factor, 1, 65536));
    std::uint64_t n = 100 * a + 128, d = n >> 8;
    std::uint64_t s = std::uint64_t(std::max(scale, 0));
    return std::max(1, clamp_to_int((std::uint64_t(height) * s * 256 + (n >> 9)) / d));
}

// Zero sizes pass, negative ones do not. The product is taken in long long because two large ints
// would overflow an int.
int image_size_ok(int width, int height)
{
    if (width < 0 || height < 0) return 0;
    return (long long)width * height <= IMAGE_MAX_PIXELS;
}

// ---- Memory -----------------------------------------------------------------------------

namespace {

int display_bytes_per_pixel()
{
    // The low three bits of depth hold the bytes per pixel; without a driver 4 is assumed.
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
    // Room is made only when the new bytes would pass the limit. On false nothing has been
    // charged, so the caller must not release anything.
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
    // bmp.user is the mark that a bitmap exists: new_bitmap sets it and clearing the record
    // removes it. This makes a second call do nothing and keeps the charge from being released
    // twice.
    if (!entry->bmp.user) return;
    if (current_driver) current_driver->free_bitmap(&entry->bmp);
    release_image_memory(bitmap_bytes(entry->bmp.x, entry->bmp.y));
    entry->bmp = {};
}

// A new bitmap of the size, writable; false when the budget has no room for it.
// Gives back the memory kept for the entry's bitmap.
void release_bitmap_reserve(image_cache_entry *entry)
{
    release_image_memory(entry->bitmap_reserve);
    // Zeroed so that the several paths that end an entry can each call this without giving the
    // bytes back twice.
    entry->bitmap_reserve = 0;
}

// The old bitmap and the reserve are given up first, so their bytes count as free for the new one.
// On false the entry therefore has no bitmap at all, not the previous one.
bool new_bitmap(image_cache_entry *entry, int width, int height)
{
    free_bitmap_of(entry);
    release_bitmap_reserve(entry);
    if (!current_driver || !reserve_image_memory(bitmap_bytes(width, height))) return false;
    entry->bmp = {};
    entry->bmp.x = width;
    entry->bmp.y = height;
    current_driver->create_bitmap(&entry->bmp);
    // Set after create_bitmap, which clears the owner's word; the rest of this code takes a
    // non-NULL user as "there is a bitmap".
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
    // The charge is computed again from the decoded size and the component count, so these must
    // not change while the buffer exists.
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
    // Three or four components are 8-bit samples; six or eight are the same channels with 16-bit
    // samples, so components also equals the bytes per pixel.
    return entry->components >= 6 ? 65535 : 255;
}

bool has_alpha(const image_cache_entry *entry)
{
    return entry->components == 4 || entry->components == 8;
}

float gamma_of(const image_cache_entry *entry, int channel)
{
    float g = channel == 0 ? entry->red_gamma : channel == 1 ? entry->green_gamma : entry->blue_gamma;
    // A gamma that is zero or negative counts as 1, which also keeps the callers from dividing by
    // zero.
    return g > 0 ? g : 1.0f;
}

// Gives a 16-bit linear value, from the table when there is one, else by the same formula
// make_gamma_tables uses. With a channel gamma of 0.45455 and user_gamma 1 the exponent is about
// 2.2, so the 8-bit sample 128 becomes roughly 22% of 65535.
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
    // Tables cost one pow per entry: 768 for 8-bit samples, 196608 for 16-bit ones. Smaller images
    // leave gamma_tables NULL, and to_linear then computes each sample.
    if (pixels < (wide ? 262144 : 1024)) return;
    int size = wide ? 65536 : 256;
    auto *tables = alloc_array(unsigned short, 3LL * size);
    for (int c = 0; c < 3; c++) {
        double exponent = user_gamma / gamma_of(entry, c);
        for (int v = 0; v < size; v++) {
            // The three channels lie one after the other, each size entries long. convert_rows and
            // to_linear rely on this layout.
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
    // Copied with memcpy because a 16-bit sample need not be aligned in the row; the bytes are
    // taken in the machine's own order.
    memcpy(&v, pixel + 2 * index, 2);
    return v;
}

}  // namespace

// Writes one pixel of entry->components bytes that convert_rows turns back into about the
// background colour. It applies the inverse exponent of to_linear, gamma divided by user_gamma.
// The entry's components and gammas must be set before the call.
void image_background_bytes(const image_cache_entry *entry, unsigned char *out)
{
    if (has_alpha(entry)) {
        // Zero alpha is enough: convert_rows then puts in the background and ignores the colour
        // samples.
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

// Writes three linear 16-bit values per pixel, so out needs room for 3 * decoded_width * count of
// them. Alpha is resolved here against the entry's background, and what follows handles opaque
// pixels only.
void convert_rows(unsigned short *out, const image_cache_entry *entry, const unsigned char *rows, int count)
{
    size_t pixels = size_t(entry->decoded_width) * size_t(count);
    // With exactly 3 components the tables have 256 entries per channel, which is why green and
    // blue start 256 and 512 entries in.
    if (entry->components == 3 && entry->gamma_tables) {
        // The common case, kept to three table reads a pixel.
        const unsigned short *red = entry->gamma_tables, *green = red + 256, *blue = green + 256;
        for (size_t p = 0; p < pixels; p++, rows += 3, out += 3) {
            out[0] = red[rows[0]];
            out[1] = green[rows[1]];
            out[2] = blue[rows[2]];
        }
        return;
    }
    bool wide = entry->components >= 6, alpha = has_alpha(entry);
    unsigned top = unsigned(max_sample(entry));
    unsigned short background[3];
    split_rgb_to_linear(&background[0], &background[1], &background[2], entry->background);
    for (size_t p = 0; p < pixels; p++, rows += entry->components, out += 3) {
        unsigned a = alpha ? sample_at(rows, 3, wide) : top;
        for (int c = 0; c < 3; c++) {
            // Fully transparent and fully opaque samples skip the mixing, and a transparent one
            // skips the gamma conversion as well.
            if (a == 0) {
                out[c] = background[c];
                continue;
            }
            unsigned short value = to_linear(entry, c, sample_at(rows, c, wide));
            if (a == top) {
                out[c] = value;
                continue;
            }
            // Adding top / 2 rounds the quotient to the nearest value. For 8-bit alpha 128, value
            // 65535 and background 0: (65535 * 128 + 127) / 255 = 32896.
            std::uint64_t mixed = std::uint64_t(value) * a + std::uint64_t(background[c]) * (top - a) + top / 2;
            out[c] = static_cast<unsigned short>(mixed / top);
        }
    }
}

// ---- Writing bitmaps --------------------------------------------------------------------

namespace {

// Rows are converted this many at a time, so the temporary 48-bit copy stays small however tall
// the image is.
constexpr int STRIP_ROWS = 16;

// A record for count rows of bmp from row first whose pixels are at data.
bitmap rows_view(const bitmap &bmp, void *data, int count)
{
    // The copy keeps the width, the row distance and the driver's words, so the dithering and
    // rounding code can write part of a bitmap as if it were a whole one. It owns no pixels and
    // must not be freed.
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

// Converts decoded rows and writes them to the bitmap from row first. With lock set, rows are
// locked strip by strip in a bitmap already committed; with lock 0 the bitmap must still be in its
// first writing, and it is committed at the end. errors carries the dithering remainders from
// strip to strip and call to call, so dithered rows have to arrive from top to bottom. NULL errors
// means rounding.
void rows_to_bitmap(image_cache_entry *entry, const unsigned char *rows, int count, int first, int *errors,
                    int lock)
{
    int width = entry->decoded_width;
    // The widest image whose full strip still fits an int: 16 rows of 3 values of 2 bytes are 96
    // bytes per column, and 96 * 22369621 = 2147483616.
    if (width > 22369621) too_large_block();
    if (!entry->bmp.user || count <= 0) return;
    // Room for the rows given, at most a strip: a streamed row of a wide image is one row.
    auto *strip = alloc_array(unsigned short, 3LL * width * std::min(STRIP_ROWS, count));
    size_t row_bytes = size_t(width) * entry->components;
    bitmap &bmp = entry->bmp;
    for (int done = 0; done < count; done += STRIP_ROWS) {
        // The last strip may be shorter: 40 rows go as 16, 16 and 8.
        int n = std::min(STRIP_ROWS, count - done);
        int row = first + done;
        // A strip that would leave the bitmap ends the loop before anything of it is written; the
        // strips already written stay.
        if (row < 0 || row + n > bmp.y) break;
        const unsigned char *from = rows + size_t(done) * row_bytes;
        unsigned char *data = lock ? static_cast<unsigned char *>(current_driver->lock_bitmap_rows(&bmp, row, n))
                                   : static_cast<unsigned char *>(bmp.data) + size_t(row) * size_t(bmp.skip);
        if (errors) {
            convert_rows(strip, entry, from, n);
            write_rows(strip, rows_view(bmp, data, n), errors);
        } else {
            // Rounding looks at one pixel at a time: row by row, each converted row is
            // still in the cache when it is rounded.
            for (int r = 0; r < n; r++) {
                convert_rows(strip, entry, from + size_t(r) * row_bytes, 1);
                write_rows(strip, rows_view(bmp, data + size_t(r) * size_t(bmp.skip), 1), nullptr);
            }
        }
        if (lock) current_driver->unlock_bitmap_rows(&bmp, row, n);
    }
    mem_free(strip);
    if (!lock) current_driver->commit_bitmap(&bmp);
}

// Returns a new block of 3 * out_width * out_height values that the caller frees with mem_free;
// the input stays with the caller.
unsigned short *scale_rgb48(const unsigned short *in, int in_width, int in_height, int out_width, int out_height)
{
    int order = display_optimize == 1 || display_optimize == 2 ? display_optimize : 0;
    // Subpixel filtering needs three source columns for each output column, so it is used only
    // when shrinking to a third of the width or less: 900 to 300 qualifies, 800 to 300 does not.
    if (!order || in_width < 3LL * out_width || !in_width || !in_height)
        return scale_rgb48_image(in, in_width, in_height, out_width, out_height);
    if (3LL * out_width * out_height > IMAGE_MAX_PIXELS * 3) too_large_block();
    unsigned short *wide = scale_rgb48_image(in, in_width, in_height, 3 * out_width, out_height);
    unsigned short *narrow = filter_subpixels(wide, out_width, out_height, order);
    mem_free(wide);
    return narrow;
}

// Makes the bitmap from the decode buffer, and does nothing if no row has arrived since the last
// time. It can run repeatedly during decoding to show a partial image, and image_end calls it a
// last time.
void finish_bitmap(image_cache_entry *entry)
{
    if (!entry->bitmap_out_of_date) return;
    // Cleared before the work, so when memory is short the attempt is not repeated until new rows
    // set the flag again.
    entry->bitmap_out_of_date = 0;
    if (!entry->buffer || !current_driver) return;
    int w = entry->display_width, h = entry->display_height;
    // At equal sizes no scaling is needed: the rows are converted strip by strip straight into the
    // new bitmap, without 48-bit copies of the whole image.
    if (entry->decoded_width == w && entry->decoded_height == h) {
        if (!new_bitmap(entry, w, h)) return;
        int *errors = dither_images ? static_cast<int *>(alloc_zeroed(array_size(3LL * w + 6, sizeof(int))))
                                    : nullptr;
        rows_to_bitmap(entry, entry->buffer, entry->decoded_height, 0, errors, 0);
        if (errors) mem_free(errors);
        return;
    }
    long long decoded = (long long)entry->decoded_width * entry->decoded_height;
    // The largest pixel count whose 48-bit copy still fits an int: 357913941 * 6 = 2147483646
    // bytes.
    if (decoded > 357913941) too_large_block();
    // The 48-bit copies are brief but large: they count against the budget while they
    // live.
    std::int64_t temporary = (decoded + (long long)w * h) * 6;
    // The reserve is lent to the temporary copies. new_bitmap has to claim the bitmap's bytes
    // anew, while those copies are still charged.
    release_bitmap_reserve(entry);
    if (!reserve_image_memory(temporary)) return;
    auto *linear = alloc_array(unsigned short, 3 * decoded);
    convert_rows(linear, entry, entry->buffer, entry->decoded_height);
    // Once decoding has finished, the linear copy replaces the buffer, so it is freed before
    // scaling to lower the peak. During decoding it must stay, since later rows are still written
    // into it.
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
    // Fixed size means fitting into the requested box with the proportions kept. For a 200 by 100
    // image in a 100 by 100 box at aspect 65536, the height gives width 200, which is too wide, so
    // the width decides: 100 by 50.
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
    // An unusable display size falls back to the decoded size, which has already passed the check
    // above.
    if (w <= 0 || h <= 0 || !image_size_ok(w, h)) {
        w = dw;
        h = dh;
    }
    entry->display_width = w;
    entry->display_height = h;
    // Streamed rows go into the bitmap as they are, so streaming is possible only when no scaling
    // is needed.
    if (w != dw || h != dh) entry->streaming = 0;
    entry->display_generation = display_generation;

    if (entry->streaming) {
        if (!current_driver || !new_bitmap(entry, dw, dh)) return 1;
        // The bitmap is filled with the background first, so the rows not yet decoded show it
        // while the image is loading.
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
        // The remainders of the background fill are dropped, so the first decoded row starts with
        // clean errors. The buffer itself stays for rows_to_bitmap.
        if (entry->errors) memset(entry->errors, 0, size_t(3 * dw) * sizeof(int));
        mem_free(row);
        current_driver->commit_bitmap(&bmp);
    } else {
        std::int64_t bytes = decode_buffer_bytes(entry);
        // The bitmap's share is kept from now on, so that an image that got its buffer
        // also gets its bitmap.
        if (!reserve_image_memory(bytes + bitmap_bytes(w, h))) return 1;
        entry->bitmap_reserve = bitmap_bytes(w, h);
        entry->buffer = static_cast<unsigned char *>(alloc_block(array_size(1, bytes)));
        // Set before any row is decoded, so an image that ends early still gets a bitmap showing
        // the background.
        entry->bitmap_out_of_date = 1;
        if (has_alpha(entry)) {
            memset(entry->buffer, 0, size_t(bytes));
        } else {
            image_background_bytes(entry, entry->buffer);
            // A run of 4096 pixels, each copy doubling it, is then copied on to the end:
            // the copies read from the cache, not from far back in the buffer.
            std::int64_t run = std::min<std::int64_t>(bytes, std::int64_t(entry->components) * 4096);
            for (std::int64_t filled = entry->components; filled < run; filled *= 2)
                memcpy(entry->buffer + filled, entry->buffer, size_t(std::min(filled, run - filled)));
            for (std::int64_t filled = run; filled < bytes; filled += run)
                memcpy(entry->buffer + filled, entry->buffer, size_t(std::min(run, bytes - filled)));
        }
        make_gamma_tables(entry);
    }
    // From here on the display size is final, and create_image_object can stop feeding data.
    // image_end makes a bitmap only when this bit is set.
    entry->state |= IMAGE_BUFFERS;
    return 0;
}

// The type's destroy function releases what the state points to, then the state record is freed
// here. entry->type must still be the one the decoder was started with.
void destroy_decoder(image_cache_entry *entry)
{
    if (!entry->decoder) return;
    const image_decoder *decoder = decoder_of(entry->type);
    if (decoder && decoder->destroy) decoder->destroy(entry);
    mem_free(entry->decoder);
    entry->decoder = nullptr;
}

// Ends decoding, whether the image is complete, broken or refused, and keeps only the bitmap if
// one was made. Decoders call it from inside their feed function, and their state is freed by the
// time it returns. A second call returns at once because of IMAGE_FINISHED.
void image_end(image_cache_entry *entry)
{
    int state = entry->state;
    if (state & IMAGE_FINISHED) return;
    if ((state & (IMAGE_DECODING | IMAGE_BUFFERS)) == (IMAGE_DECODING | IMAGE_BUFFERS)) {
        if (entry->streaming) {
            free_errors(entry);
        } else {
            // Set early because finish_bitmap tests it to decide whether the decode buffer may be
            // freed before scaling.
            entry->state |= IMAGE_FINISHED;   // the decode buffer goes once scaled
            finish_bitmap(entry);
            // Still needed after finish_bitmap, which leaves the buffer in place when the sizes
            // are equal, when the bitmap was up to date or when memory was short.
            free_decode_buffer(entry);
        }
        free_gamma_tables(entry);
    }
    release_bitmap_reserve(entry);
    if (state & IMAGE_DECODING) destroy_decoder(entry);
    entry->state = static_cast<unsigned char>(state | IMAGE_FINISHED);
}

// Releases everything the entry owns without looking at use_count, so no object may still refer to
// it. Each helper accepts a part that is already gone, so this works in any state of the entry.
void free_image_cache_entry(image_cache_entry *entry)
{
    if (current_image_entry == entry) current_image_entry = nullptr;
    destroy_decoder(entry);
    release_bitmap_reserve(entry);
    free_decode_buffer(entry);
    free_errors(entry);
    free_gamma_tables(entry);
    free_bitmap_of(entry);
    mem_free(entry->url);
    mem_free(entry);
}

// ---- Image data -------------------------------------------------------------------------

namespace {

// The content type last handed out by the request reader; kept until the next call.
char *request_content_type;

// Describes what the cache holds of the object's file so far. It returns 0 when the request has no
// locked cache entry yet, and *source is then left untouched. The data and the content type are
// borrowed; the content type lasts only until the next call.
int read_request_source(gr_image_object *object, image_source *source)
{
    object_request *request = object->request ? object->request->request : nullptr;
    if (!request || !request->locked_entry) return 0;
    cache_entry *entry = request->locked_entry;
    const unsigned char *start = nullptr, *end = nullptr;
    // When no data can be had, both ends are NULL, which makes the length 0 and leaves the other
    // fields valid.
    if (object_request_data(request, &start, &end)) start = end = nullptr;
    source->data = start;
    source->data_length = std::uint64_t(end - start);
    source->length = entry->length;
    source->change = entry->change;
    // Ended takes both: the cache entry is no longer loading, and the request or its status is in
    // a negative state.
    source->ended = !cache_entry_is_loading(entry) && (request->state < 0 || request->status.state < 0);
    if (request_content_type) mem_free(request_content_type);
    request_content_type = deduce_content_type(entry->head, request->current_url);
    source->content_type = request_content_type;
    return 1;
}

}  // namespace

// The three hooks are variables and can be replaced. This one is called without a test and must
// not be NULL, while the other two are tested before use.
int (*read_image_source)(gr_image_object *object, image_source *source) = read_request_source;
additional_object *(*request_image_data)(formatted_document *document, const char *url) = request_additional_object;
void (*queue_image_redraw)(frame_view *view, gr_object *object, int countdown) = queue_object_redraw;

// ---- Refreshing -------------------------------------------------------------------------

namespace {

// The most one refresh_image call decodes, so a large image is spread over several redraws.
constexpr int FEED_LIMIT = 8192;

// The display size an entry has before its image's size is known.
void default_display_size(image_cache_entry *entry)
{
    entry->display_width =
        entry->requested_width >= 0 ? entry->requested_width : scale_image_width(entry->scale, 32);
    entry->display_height =
        entry->requested_height >= 0 ? entry->requested_height : scale_image_height(entry->scale, 32);
}

bool decoder_running(const image_cache_entry *entry)
{
    return (entry->state & IMAGE_DECODING) && !(entry->state & IMAGE_FINISHED);
}

// Brings the entry back to its state before the first byte but keeps its place in the cache and
// the requested size. The decoder, buffers and bitmap go, and the source's length and change mark
// are recorded as the new reference.
void reset_entry(image_cache_entry *entry, const image_source &source)
{
    entry->ended = 0;
    entry->seen_length = source.length;
    entry->seen_change = source.change;
    entry->display_generation = display_generation;
    if (decoder_running(entry)) destroy_decoder(entry);
    free_decode_buffer(entry);
    free_errors(entry);
    free_gamma_tables(entry);
    free_bitmap_of(entry);
    release_bitmap_reserve(entry);
    entry->bitmap_out_of_date = 0;
    // A display size derived from the old image no longer holds. One that was given in full stays,
    // so the box does not jump.
    if ((entry->state & (IMAGE_BUFFERS | IMAGE_SIZE_GIVEN)) == IMAGE_BUFFERS) default_display_size(entry);
    // With all other bits gone, refresh_image sees an entry that has not been started and starts a
    // decoder for it.
    entry->state &= IMAGE_SIZE_GIVEN;
}

void start_decoder(image_cache_entry *entry, const image_source &source)
{
    entry->type = static_cast<unsigned char>(
        image_type_of(source.content_type ? source.content_type : "application/octet-stream"));
    const image_decoder *decoder = decoder_of(entry->type);
    // Without a decoder the image ends at once and is drawn as the finished placeholder. A missing
    // content type comes here too, since application/octet-stream is not in the table.
    if (!decoder || !decoder->start) {
        image_end(entry);
        return;
    }
    entry->state |= IMAGE_DECODING;
    // The next refresh_image then feeds from the first byte of the file.
    entry->bytes_fed = 0;
    decoder->start(entry);
}

}  // namespace

// Moves the entry on by at most FEED_LIMIT bytes and returns 1 when more data is already waiting.
// For 20000 bytes, three calls feed 8192, 8192 and 3616; the first two return 1. It returns 0 when
// there is no entry or no source.
int refresh_image(gr_image_object *object, frame_view *view)
{
    image_cache_entry *entry = object->entry;
    image_source source{};
    if (!entry || !read_image_source(object, &source)) return 0;
    // Three things start the image over: another change mark, another length after it had ended,
    // or buffers made for an older display generation. The length is compared only after the end
    // because it may grow during loading.
    bool changed = source.change != entry->seen_change || (source.length != entry->seen_length && entry->ended) ||
                   ((entry->state & IMAGE_BUFFERS) && entry->display_generation != display_generation);
    if (changed) reset_entry(entry, source);
    // Decoders take no entry from their callers in every case and read this variable instead, so
    // it is set before start, feed and finish.
    current_image_entry = entry;
    current_image_object = object;
    if ((entry->state & ~IMAGE_SIZE_GIVEN) == 0) start_decoder(entry, source);
    int result = 0;
    if (decoder_running(entry) && source.data_length > entry->bytes_fed) {
        std::uint64_t waiting = source.data_length - entry->bytes_fed;
        int piece = int(std::min<std::uint64_t>(waiting, FEED_LIMIT));
        const unsigned char *bytes = source.data + entry->bytes_fed;
        // Advanced before the feed, by the whole piece, even when the decoder ends the image
        // partway through it.
        entry->bytes_fed += std::uint64_t(piece);
        decoder_of(entry->type)->feed(entry, bytes, piece);
        if (waiting > FEED_LIMIT) {
            result = 1;
            if (view && queue_image_redraw) queue_image_redraw(view, &object->head, 1);
        }
    }
    if (source.ended) {
        // The source has ended but bytes are still waiting, so finishing is left to the call that
        // feeds the last piece.
        if (result) return result;
        // Reached when the data ran out before the decoder saw its own end: finish may still
        // deliver what it holds, then image_end closes the entry.
        if (decoder_running(entry)) {
            const image_decoder *decoder = decoder_of(entry->type);
            if (decoder && decoder->finish) decoder->finish(entry);
            entry->ended = 1;
            entry->seen_length = source.length;
            image_end(entry);
        }
    }
    // Once the document is loaded, a later redraw is queued with countdown 2000, and
    // draw_image_object then calls this function again and can notice a changed source.
    if (!result && view && view->document && is_document_loaded(view->document) && queue_image_redraw)
        queue_image_redraw(view, &object->head, 2000);
    return result;
}

// ---- Objects ----------------------------------------------------------------------------

namespace {

char *copy_or_null(const char *text)
{
    return text ? dup_string(text) : nullptr;
}

// The url is copied, and the entry starts with a use count of 1 for the object being created.
// aspect_factor is stored because the display size is worked out later, when the image's size is
// known.
image_cache_entry *new_entry(int background, const char *url, int width, int height, int fixed_size, int scale)
{
    auto *entry = static_cast<image_cache_entry *>(alloc_zeroed(int(sizeof(image_cache_entry))));
    entry->use_count = 1;
    entry->background = background;
    entry->url = dup_string(url);
    entry->requested_width = width;
    entry->requested_height = height;
    entry->fixed_size = fixed_size;
    entry->scale = scale;
    entry->aspect = aspect_factor;
    entry->type = IMAGE_UNKNOWN;
    default_display_size(entry);
    // Only when both dimensions are known is the display size final before decoding; reset_entry
    // keeps this bit.
    entry->state = width >= 0 && height >= 0 ? IMAGE_SIZE_GIVEN : 0;
    entry->seen_change = -1;
    entry->seen_length = ~std::uint64_t(0);
    add_image_cache_entry(entry);
    return entry;
}

int part_background(const gr_format_part *part)
{
    // White stands in when the part has no root or no background; the mask keeps just the three
    // colour bytes.
    return part->root && part->root->background ? part->root->background->color & 0xFFFFFF : 0xFFFFFF;
}

}  // namespace

// Builds the object, asks for its data and attaches a cache entry, then decodes what is already
// there so that layout can use the real size if possible. It returns NULL when the scaled size is
// over the pixel limit. The strings are copied, so the description stays the caller's.
gr_image_object *create_image_object(gr_format_part *part, image_description *description)
{
    auto *object = static_cast<gr_image_object *>(alloc_zeroed(int(sizeof(gr_image_object))));
    object->head.on_mouse = text_mouse;
    object->head.draw = draw_image_object;
    object->head.destroy = destroy_image_object;
    object->head.for_each_child = nullptr;
    object->link_index = description->link_number;
    object->link_object_number = description->image_number;
    current_image_object = object;
    if (description->align == 6) object->head.y = IMAGE_ALIGN_MIDDLE_Y;
    if (description->align == 7) object->head.y = IMAGE_ALIGN_TOP_Y;

    formatted_document *document = part->document;
    int scale = document ? document->options.image_scale : current_format_options->image_scale;
    int width, height;
    // With both autoscale values set, they form a box that the image is fitted into, and the scale
    // is not applied to them.
    if (description->autoscale_width && description->autoscale_height) {
        width = description->autoscale_width;
        height = description->autoscale_height;
        object->fixed_size = 1;
    } else {
        width = scale_image_width(scale, description->width);
        height = scale_image_height(scale, description->height);
    }
    if (width >= 0 && height >= 0 && !image_size_ok(width, height)) {
        mem_free(object);
        return nullptr;
    }
    if (document) object->image_id = document->image_count++;
    object->id = copy_or_null(description->name);
    object->title = copy_or_null(description->title);
    object->src = copy_or_null(description->src);
    object->url = copy_or_null(description->url);
    object->vspace = description->vspace;
    object->hspace = description->hspace;
    object->border = description->border;
    object->background = part_background(part);
    // An object with no area or no url gets no entry and no request; draw_image_object handles the
    // missing entry.
    if (width == 0 || height == 0 || !description->url) {
        object->head.width = std::max(width, 0);
        object->head.height = std::max(height, 0);
        return object;
    }
    if (document && request_image_data) {
        object->request = request_image_data(document, description->url);
        // The final size depends on the image itself here, which is marked on the request.
        if (object->request && (width < 0 || height < 0)) object->request->depends2 = 1;
    }
    // The key holds everything that affects the finished bitmap, background and scale included, so
    // objects share an entry only when their pixels would be the same.
    image_cache_entry *entry = find_image_cache_entry(object->background, description->url, width, height,
                                                      object->fixed_size, scale, aspect_factor);
    if (!entry) entry = new_entry(object->background, description->url, width, height, object->fixed_size, scale);
    object->entry = entry;
    current_image_entry = entry;
    // Runs until the size is known or no more data is waiting. The view is NULL, so no redraw is
    // queued for an object that is not laid out yet.
    while (!(entry->state & IMAGE_BUFFERS) && refresh_image(object, nullptr)) {
    }
    object->head.width = entry->display_width;
    object->head.height = entry->display_height;
    additional_object *request = object->request;
    // True when the size was not given, no buffers exist and the image has not ended, so the box
    // still has its default size.
    bool unknown = entry->state == 0 || entry->state == IMAGE_DECODING;
    bool no_data_yet = request && request->depends2 && (!request->request || !request->request->locked_entry);
    if (request && (unknown || no_data_yet) && request->depends1 != -1) request->depends1 = 1;
    if (document && description->not_form_control) list_add_first(document->image_list, &object->image_list);
    return object;
}

void destroy_image_object(gr_object *head)
{
    // The cast relies on head being the first member of gr_image_object.
    auto *object = reinterpret_cast<gr_image_object *>(head);
    for (char *text : {object->id, object->title, object->src, object->url})
        if (text) mem_free(text);
    free_gr_image_map(object->map);
    // The record was allocated zeroed, so a NULL next means that the object was never put on the
    // document's list.
    if (object->image_list.next) list_unlink(&object->image_list);
    // The entry itself stays in the cache for later use; only this object's claim on it is
    // dropped.
    if (object->entry && head->width && head->height) object->entry->use_count--;
    if (current_image_object == object) current_image_object = nullptr;
    mem_free(object);
}

// ---- Drawing ----------------------------------------------------------------------------

namespace {

// Each channel 0 where the background's top bit is set, else 255.
int contrasting_color(int rgb)
{
    int out = 0;
    // For background 0x80FF00 the first two channels have their top bit set and the last has not,
    // which gives 0x0000FF.
    for (int shift : {16, 8, 0}) out |= (rgb >> shift & 0x80 ? 0 : 255) << shift;
    return out;
}

void restrict_clip(graphics_device *dev, rect area)
{
    // Intersecting can only shrink the clip, so the caller must keep the old one and set it back
    // when done.
    rect clip = rect_intersection(dev->clip, area);
    current_driver->set_clip_area(dev, &clip);
}

void draw_frame(graphics_device *dev, int x, int y, int w, int h, int color)
{
    current_driver->draw_hline(dev, x, y, x + w, color);
    current_driver->draw_hline(dev, x, y + h - 1, x + w, color);
    // The vertical lines leave out the first and last row, which the horizontal ones have already
    // drawn.
    current_driver->draw_vline(dev, x, y + 1, y + h - 1, color);
    current_driver->draw_vline(dev, x + w - 1, y + 1, y + h - 1, color);
}

// The placeholder of an image that ended without a picture: the outer quarters of every
// edge in the frame colour, the rest in the background.
void draw_corners(graphics_device *dev, int x, int y, int w, int h, int frame, int background)
{
    graphics_driver *d = current_driver;
    d->fill_area(dev, x, y, x + w, y + h, background);
    // For a width of 40 the quarter is 10, so each horizontal edge is drawn in columns 0 to 9 and
    // 30 to 39.
    int qw = w >> 2, qh = h >> 2;
    for (int edge_y : {y, y + h - 1}) {
        d->draw_hline(dev, x, edge_y, x + qw, frame);
        d->draw_hline(dev, x + w - qw, edge_y, x + w, frame);
    }
    for (int edge_x : {x, x + w - 1}) {
        d->draw_vline(dev, edge_x, y, y + qh, frame);
        d->draw_vline(dev, edge_x, y + h - qh, y + h, frame);
    }
}

bool highlighted(frame_view *view, const gr_image_object *object)
{
    // The test against -1 keeps an object whose link_index is -1 from matching a view with no
    // current link.
    return view && view->active && view->view && view->view->link_highlighted &&
           view->view->current_link != -1 && view->view->current_link == object->link_index;
}

}  // namespace

// Feeds waiting data first, then draws the bitmap or a placeholder. The clip area is narrowed on
// the way, so every return after that point has to put the saved one back.
void draw_image_object(frame_view *view, gr_object *head, int x, int y)
{
    auto *object = reinterpret_cast<gr_image_object *>(head);
    graphics_device *dev = gr_device_of_view(view);
    if (!dev || !current_driver) return;
    image_cache_entry *entry = object->entry;
    int background = get_display_color(entry ? entry->background : 0xC0C0C0);
    int frame = get_display_color(entry ? contrasting_color(entry->background) : 0x000000);
    int w = head->width, h = head->height;
    if (!w || !h) return;
    rect saved = dev->clip;
    // The highlight takes the outer two pixels of the box itself. The clip is then narrowed by two
    // on each side so that the image does not paint over it.
    if (highlighted(view, object)) {
        draw_frame(dev, x, y, w, h, frame);
        draw_frame(dev, x + 1, y + 1, w - 2, h - 2, frame);
        restrict_clip(dev, {x + 2, x + w - 2, y + 2, y + h - 2});
    }
    if (entry) {
        current_image_entry = entry;
        current_image_object = object;
        // More data is waiting and refresh_image has queued another redraw, so drawing is left to
        // that one instead of scaling an image that is about to change.
        if (refresh_image(object, view)) {
            current_driver->set_clip_area(dev, &saved);
            return;
        }
    }
    // Read only now, because refresh_image may just have ended the image.
    bool finished = !entry || (entry->state & IMAGE_FINISHED);
    // Shows the part decoded so far. Streaming images need no such step, as their rows are already
    // in the bitmap.
    if (entry && (entry->state & IMAGE_BUFFERS) && !finished && !entry->streaming && entry->bitmap_out_of_date)
        finish_bitmap(entry);
    if (!entry || !entry->bmp.user) {
        // A full frame means the image is still expected; corners alone mean it ended without a
        // picture.
        if (finished) {
            draw_corners(dev, x, y, w, h, frame, background);
        } else {
            draw_frame(dev, x, y, w, h, frame);
            current_driver->fill_area(dev, x + 1, y + 1, x + w - 1, y + h - 1, background);
        }
        current_driver->set_clip_area(dev, &saved);
        return;
    }
    restrict_clip(dev, {x, x + w, y, y + h});
    current_driver->draw_bitmap(dev, &entry->bmp, x, y);
    // A bitmap smaller than the box (an image of another size in the same place) leaves
    // strips of background.
    int bw = entry->bmp.x, bh = entry->bmp.y;
    // The two strips do not overlap. For a 60 by 50 bitmap in a 100 by 80 box, the right one
    // covers columns 60 to 99 over the full height, and the lower one columns 0 to 59 of rows 50
    // to 79.
    if (bw < w) current_driver->fill_area(dev, x + bw, y, x + w, y + h, background);
    if (bh < h) current_driver->fill_area(dev, x, y + bh, x + std::min(bw, w), y + h, background);
    current_driver->set_clip_area(dev, &saved);
}

void draw_background_image(graphics_device *, const gr_background *, int, int, int, int)
{
}

// Only the image is freed, not the background record. The pointer is cleared, so a second call
// does nothing.
void free_background_image(gr_background *background)
{
    if (background->image) mem_free(background->image);
    background->image = nullptr;
}
