// graphics/tiff.cpp: the TIFF decoder. libtiff reads the collected file through client
// callbacks; TIFFReadRGBAImage gives premultiplied RGBA from the bottom row up, which is
// turned into straight RGBA rows from the top.
#include "graphics/tiff.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "graphics/img.h"

namespace {

// The most bytes collected of one file, and the most libtiff may allocate at once.
constexpr long long TIFF_COLLECT_LIMIT = 128LL << 20;
// This bounds each single allocation inside libtiff, not their sum, and is separate from the limit
// on collected input bytes.
constexpr tmsize_t TIFF_ALLOC_LIMIT = 64 << 20;

// One of these hangs off each cache entry's decoder field. The feed fills it, decode_collected
// opens it for the libtiff callbacks, and either closeproc or destroy frees the bytes.
struct tiff_state {
    unsigned char *bytes;   // the collected file, NULL when none or closed
    long long length;
    long long capacity;
    // Read offset for the callbacks. It stays between 0 and length, so readproc can subtract it
    // without going negative.
    long long position;
    // 1 from the start of decode_collected until closeproc runs; check_open tests it in the
    // callbacks that use the state.
    int open;
};

// libtiff passes back the handle given to TIFFClientOpenExt, which is the cache entry and not the
// state, hence the two casts.
tiff_state *decoder_of(thandle_t handle)
{
    return static_cast<tiff_state *>(static_cast<image_cache_entry *>(handle)->decoder);
}

tiff_state *decoder_of(image_cache_entry *entry)
{
    return static_cast<tiff_state *>(entry->decoder);
}

// A callback on a closed file is a fault of the library.
void check_open(tiff_state *d, const char *name)
{
    if (!d->open)
        report_internal_error("BUG IN LIBTIFF: %s called on closed file. Contact the libtiff authors.\n", name);
}

tmsize_t readproc(thandle_t handle, void *buffer, tmsize_t size)
{
    tiff_state *d = decoder_of(handle);
    check_open(d, "readproc");
    // At the end of the data the result is 0; a request that crosses the end gets only the bytes
    // that remain.
    if (size <= 0 || d->position >= d->length) return 0;
    long long count = d->length - d->position;
    if (count > size) count = size;
    memcpy(buffer, d->bytes + d->position, static_cast<size_t>(count));
    d->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeproc(thandle_t, void *, tmsize_t)
{
    // There is no value to return here, so this function relies on report_internal_error not
    // coming back.
    report_internal_error("%s", "BUG IN LIBTIFF: writeproc called on read-only file. Contact the libtiff authors.\n");
}

toff_t seekproc(thandle_t handle, toff_t offset, int whence)
{
    tiff_state *d = decoder_of(handle);
    check_open(d, "seekproc");
    auto length = static_cast<toff_t>(d->length);
    toff_t position;
    // A target past the end stops at length: with 1000 bytes, an absolute seek to 1500 gives 1000.
    // The relative case compares with the bytes left before adding, so the unsigned sum cannot
    // wrap.
    if (whence == SEEK_SET) position = offset < length ? offset : length;
    else if (whence == SEEK_CUR) position = offset < length - static_cast<toff_t>(d->position)
                                                ? static_cast<toff_t>(d->position) + offset : length;
    else position = offset > length ? 0 : length - offset;
    d->position = static_cast<long long>(position);
    return position;
}

int closeproc(thandle_t handle)
{
    tiff_state *d = decoder_of(handle);
    check_open(d, "closeproc");
    if (d->bytes) mem_free(d->bytes);
    // Clearing the pointer keeps tiff_decoder_destroy from freeing the same block again after
    // libtiff has closed the file.
    d->bytes = nullptr;
    d->length = d->capacity = d->position = 0;
    d->open = 0;
    return 0;
}

toff_t sizeproc(thandle_t handle)
{
    tiff_state *d = decoder_of(handle);
    check_open(d, "sizeproc");
    return static_cast<toff_t>(d->length);
}

// Tells where the bytes are but refuses the mapping: libtiff then reads them through
// readproc.
int mapproc(thandle_t handle, void **base, toff_t *size)
{
    tiff_state *d = decoder_of(handle);
    check_open(d, "mapproc");
    *base = d->bytes;
    *size = static_cast<toff_t>(d->length);
    return 0;
}

void unmapproc(thandle_t handle, void *, toff_t)
{
    // mapproc never grants a mapping, so there is nothing to release.
    check_open(decoder_of(handle), "unmapproc");
}

void silent_handler(const char *, const char *, va_list)
{
}

// libtiff's RGBA pixels (red in the low byte) into bytes R, G, B, A with the colour no
// longer multiplied by alpha, and the rows from the top.
void straighten_rows(unsigned char *buffer, int width, int height)
{
    // The product is taken in 64 bits because width times height can exceed an int.
    long long pixels = static_cast<long long>(width) * height;
    for (long long i = 0; i < pixels; i++) {
        uint32_t abgr;
        // The pixel is copied out first because its four bytes are then overwritten in place.
        memcpy(&abgr, buffer + i * 4, 4);
        unsigned a = TIFFGetA(abgr);
        unsigned rgb[3] = {TIFFGetR(abgr), TIFFGetG(abgr), TIFFGetB(abgr)};
        unsigned char *p = buffer + i * 4;
        for (int c = 0; c < 3; c++) {
            // Division by alpha is rounded to nearest: colour 64 with alpha 128 gives (16320 + 64)
            // / 128 = 128. Alpha 0 has no colour to recover and would divide by zero, so it gives
            // black.
            unsigned v = a == 255 ? rgb[c] : a == 0 ? 0 : (rgb[c] * 255 + a / 2) / a;
            // A colour larger than its alpha would pass 255: 200 with alpha 100 gives 510, which
            // is cut to 255 instead of wrapping in the byte.
            p[c] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
        p[3] = static_cast<unsigned char>(a);
    }
    size_t row_bytes = static_cast<size_t>(width) * 4;
    auto *swap = static_cast<unsigned char *>(alloc_block(static_cast<int>(row_bytes)));
    // Rows are exchanged from both ends inwards. With height 5, rows 0 and 4 then 1 and 3 change
    // places, and row 2 stays.
    for (int top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
        unsigned char *a = buffer + top * row_bytes;
        unsigned char *b = buffer + bottom * row_bytes;
        memcpy(swap, a, row_bytes);
        memcpy(a, b, row_bytes);
        memcpy(b, swap, row_bytes);
    }
    mem_free(swap);
}

void decode_collected(image_cache_entry *entry, tiff_state *d)
{
    // This must come before the open call, since libtiff already reads the header through the
    // callbacks there.
    d->open = 1;
    d->position = 0;
    // These handlers are global to libtiff, so messages are silenced for every use of it in the
    // process, not just this image.
    TIFFSetErrorHandler(silent_handler);
    TIFFSetWarningHandler(silent_handler);
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, TIFF_ALLOC_LIMIT);
    TIFF *tif = TIFFClientOpenExt("image.tif", "r", entry, readproc, writeproc, seekproc, closeproc,
                                  sizeproc, mapproc, unmapproc, options);
    TIFFOpenOptionsFree(options);
    // A failed open is not closed: the bytes stay for destroy.
    if (!tif) return;
    uint32_t width = 0, height = 0;
    // Both sizes must be present and fit an int, as the entry stores them signed; otherwise the
    // file is closed with nothing decoded.
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) &&
        width <= 0x7fffffff && height <= 0x7fffffff) {
        entry->decoded_width = static_cast<int>(width);
        entry->decoded_height = static_cast<int>(height);
        // TIFFReadRGBAImage produces four channels whatever the file's own layout is.
        entry->components = 4;
        entry->red_gamma = entry->green_gamma = entry->blue_gamma = 0.45455f;
        entry->streaming = 0;
        // The sizes and components above must be set before this call. Pixels are decoded into
        // entry->buffer only when it returns 0.
        if (!image_size_known(entry)) {
            TIFFReadRGBAImage(tif, width, height, reinterpret_cast<uint32_t *>(entry->buffer), 1);
            // Closing runs closeproc, which frees the collected file. The pixels live in
            // entry->buffer, so they can still be straightened afterwards.
            TIFFClose(tif);
            straighten_rows(entry->buffer, entry->decoded_width, entry->decoded_height);
            entry->bitmap_out_of_date = 1;
            return;
        }
    }
    TIFFClose(tif);
}

}  // namespace

void tiff_decoder_start(image_cache_entry *entry)
{
    // Zeroed memory is the valid empty state: no bytes, no capacity, and closed.
    entry->decoder = alloc_zeroed(sizeof(tiff_state));
}

void tiff_decoder_feed(image_cache_entry *entry, const unsigned char *bytes, int length)
{
    decoder_ended = 0;
    tiff_state *d = decoder_of(entry);
    if (length <= 0) return;
    // The check precedes any growth, so a file over the limit ends the image at once, without
    // decoding what was collected.
    if (d->length + length > TIFF_COLLECT_LIMIT) {
        decoder_ended = 1;
        image_end(entry);
        return;
    }
    if (d->length + length > d->capacity) {
        // Capacity doubles from 8192 until the new piece fits, so many small feeds cause few
        // reallocations. A first piece of 20000 bytes gives 32768.
        long long capacity = d->capacity ? d->capacity : 8192;
        while (capacity < d->length + length) capacity *= 2;
        if (capacity > TIFF_COLLECT_LIMIT) capacity = TIFF_COLLECT_LIMIT;
        // Before the first growth there is no block, so zero_size_sentinel is passed in place of a
        // null pointer.
        d->bytes = static_cast<unsigned char *>(mem_realloc(d->bytes ? d->bytes : zero_size_sentinel,
                                                            checked_array_size(capacity, 1, __FILE__, __LINE__)));
        d->capacity = capacity;
    }
    memcpy(d->bytes + d->length, bytes, static_cast<size_t>(length));
    d->length += length;
}

void tiff_decoder_finish(image_cache_entry *entry)
{
    tiff_state *d = decoder_of(entry);
    // Decoding waits until here because libtiff seeks about the file and needs it whole. With
    // nothing collected, the image just ends.
    if (d->length) decode_collected(entry, d);
    decoder_ended = 1;
    image_end(entry);
}

void tiff_decoder_destroy(image_cache_entry *entry)
{
    tiff_state *d = decoder_of(entry);
    // Bytes are still held here if decoding never ran or the open failed. The state may also be
    // null, when start was never called.
    if (d && d->bytes) mem_free(d->bytes);
    if (d) d->bytes = nullptr;
}

const image_decoder tiff_decoder = {
    .start   = tiff_decoder_start,
    .feed    = tiff_decoder_feed,
    .finish  = tiff_decoder_finish,
    .destroy = tiff_decoder_destroy,
};
