// graphics/gif.cpp: the GIF decoder: the file's blocks are parsed a byte at a time and
// the first image's LZW data is decoded into the entry's decode buffer, or for large
// sequential images row by row straight into its bitmap.
#include "graphics/gif.h"

#include <cstring>

#include "core/memory.h"
#include "graphics/img.h"

namespace {

enum gif_parser_state {
    GIF_HEADER            = 0,   // signature and logical screen descriptor, 13 bytes
    GIF_GLOBAL_PALETTE    = 1,
    GIF_BETWEEN_BLOCKS    = 2,
    GIF_DESCRIPTOR        = 3,   // image descriptor, 9 bytes
    GIF_LOCAL_PALETTE     = 4,
    GIF_CODE_SIZE         = 5,
    GIF_DATA              = 6,
    GIF_EXTENSION_LABEL   = 7,
    GIF_EXTENSION         = 8,
    GIF_CONTROL_EXTENSION = 9,
};

constexpr int LZW_CODES = 4096;
// Images of at least this many pixels stream their rows into the bitmap when they are
// not interlaced.
constexpr long long GIF_STREAMING_PIXELS = 65536;
constexpr int GIF_SEQUENTIAL = 1;
constexpr int GIF_FIRST_PASS = 24;   // then 8, 4 and 2: the interlace steps of passes 2-4

struct lzw_entry {
    unsigned char suffix;
    unsigned char work;   // the unwinding stack: a string's bytes, last byte first
    short prefix;         // -1 for a root or an empty entry
};

struct gif_state {
    unsigned char *palette;   // 3 bytes per colour, 2^palette_bits colours; NULL for none
    int state;
    int width;
    int height;
    int palette_bits;
    int code_width;
    int min_code_size;
    lzw_entry table[LZW_CODES];
    int subblock_left;
    unsigned char *row;       // where the current row is written
    int x;
    int y;
    unsigned char collect[13];
    int collected;            // also the data byte count of an extension
    int interlace_step;
    unsigned accumulator;
    int accumulated_bits;
    int previous_code;
    int previous_first;       // first byte of the previous code's string
    int clear_code;
    int end_code;
    int next_free;
    int first_after_clear;
    int filled_until;         // entries below it may have been filled since the last reset
    int transparent_index;    // -1 none
    int image_started;
    unsigned char *stream_row;   // the one row of a streaming image, or NULL
};

gif_state *decoder_of(image_cache_entry *entry)
{
    return static_cast<gif_state *>(entry->decoder);
}

// Ends decoding: the pipeline frees the state in image_end, so nothing may touch it
// after this returns. Always true, for the callers' "ended" results.
bool end_decoding()
{
    decoder_ended = 1;
    image_end(current_image_entry);
    return true;
}

void gif_alloc_palette(gif_state *d, int colours)
{
    if (d->palette) mem_free(d->palette);
    d->palette = static_cast<unsigned char *>(alloc_zeroed(array_size(colours, 3)));
}

void reset_table(gif_state *d)
{
    int roots = 1 << d->min_code_size;
    for (int i = 0; i < roots; i++) d->table[i] = {static_cast<unsigned char>(i), 0, -1};
    // Only what was filled since the last reset is emptied: a stream of clear codes
    // costs no more than its bytes.
    for (int i = roots; i < d->filled_until; i++) d->table[i] = {0, 0, -1};
    d->code_width = d->min_code_size + 1;
    d->clear_code = roots;
    d->end_code = roots + 1;
    d->next_free = roots + 2;
    d->filled_until = roots + 2;
    d->first_after_clear = 1;
}

// A finished row: into the bitmap or one row down, or on to the next interlace pass.
// True when the image has ended.
bool finish_row(gif_state *d)
{
    image_cache_entry *entry = current_image_entry;
    int row_bytes = d->width * 3;
    d->x = 0;
    entry->bitmap_out_of_date = 1;
    if (d->interlace_step == GIF_SEQUENTIAL) {
        if (d->stream_row)
            rows_to_bitmap(entry, d->stream_row, 1, d->y, entry->errors, 1);
        d->y++;
        if (d->y >= d->height) return end_decoding();
        if (!d->stream_row) d->row += row_bytes;
        return false;
    }
    // Passes 1-3 show each row over the rows that later passes fill: 8, 4 and 2 rows.
    int step = d->interlace_step;
    int cover = step == GIF_FIRST_PASS ? 8 : step / 2;
    int advance = step == GIF_FIRST_PASS ? 8 : step;
    for (int i = 1; i < cover && d->y + i < d->height; i++)
        memcpy(d->row + static_cast<long long>(i) * row_bytes, d->row, row_bytes);
    d->y += advance;
    while (d->y >= d->height) {
        if (step == 2) return end_decoding();
        step = step == GIF_FIRST_PASS ? 8 : step / 2;
        d->y = step / 2;   // passes 2, 3 and 4 start at rows 4, 2 and 1
    }
    d->interlace_step = step;
    d->row = entry->buffer + static_cast<long long>(d->y) * row_bytes;
    return false;
}

// Writes the string of code (unwound through the table's work bytes). True when the
// image has ended: a colour outside the palette, an overlong chain, or the last row.
bool output_string(gif_state *d, int code)
{
    int length = 0;
    for (int c = code; c >= 0; c = d->table[c].prefix) {
        if (length == LZW_CODES) return end_decoding();
        d->table[length++].work = d->table[c].suffix;
    }
    d->previous_first = d->table[length - 1].work;
    int colours = 1 << d->palette_bits;
    while (length > 0) {
        int index = d->table[--length].work;
        if (index >= colours) return end_decoding();
        // The row and the last row bound every write, whatever the string's length.
        if (d->y >= d->height || d->x >= d->width) return end_decoding();
        memcpy(d->row + d->x * 3, d->palette + index * 3, 3);
        if (++d->x == d->width && finish_row(d)) return true;
    }
    return false;
}

// Adds {prefix, suffix} at next free. True when the table was full (decoding ends).
bool add_entry(gif_state *d, int prefix, int suffix)
{
    if (d->next_free >= LZW_CODES) return end_decoding();
    d->table[d->next_free] = {static_cast<unsigned char>(suffix), 0, static_cast<short>(prefix)};
    d->next_free++;
    if (d->next_free > d->filled_until) d->filled_until = d->next_free;
    if (d->next_free == 1 << d->code_width && d->code_width < 12) d->code_width++;
    return false;
}

bool decode_code(gif_state *d, int code)
{
    if (code == d->clear_code) {
        reset_table(d);
        return false;
    }
    if (code == d->end_code) return end_decoding();
    if (d->first_after_clear) {
        d->first_after_clear = 0;
        d->previous_code = code;
        return output_string(d, code);
    }
    if (code < d->next_free) {
        if (output_string(d, code)) return true;
        if (add_entry(d, d->previous_code, d->previous_first)) return true;
    } else {
        // The code equal to next free is the previous string plus its own first byte.
        // A code above it, which no valid stream holds, adds the same entry and shows
        // its own (empty: one index) entry.
        if (add_entry(d, d->previous_code, d->previous_first)) return true;
        if (output_string(d, code)) return true;
    }
    d->previous_code = code;
    return false;
}

bool decode_data_byte(gif_state *d, unsigned char byte)
{
    d->accumulator |= static_cast<unsigned>(byte) << d->accumulated_bits;
    d->accumulated_bits += 8;
    while (d->accumulated_bits >= d->code_width) {
        int code = static_cast<int>(d->accumulator & ((1u << d->code_width) - 1));
        d->accumulator >>= d->code_width;
        d->accumulated_bits -= d->code_width;
        if (decode_code(d, code)) return true;
    }
    return false;
}

bool read_header(gif_state *d, unsigned char byte)
{
    d->collect[d->collected++] = byte;
    if (d->collected < 13) return false;
    if (memcmp(d->collect, "GIF87a", 6) && memcmp(d->collect, "GIF89a", 6)) return end_decoding();
    int packed = d->collect[10];
    // Sorted palettes and pixel aspect ratios are refused.
    if (packed & 0x08 || d->collect[12]) return end_decoding();
    d->palette_bits = (packed & 7) + 1;
    d->collected = 0;
    if (packed & 0x80) {
        gif_alloc_palette(d, 1 << d->palette_bits);
        d->state = GIF_GLOBAL_PALETTE;
    } else {
        d->state = GIF_BETWEEN_BLOCKS;
    }
    return false;
}

void start_image_data(gif_state *d)
{
    d->x = d->y = 0;
    d->state = GIF_CODE_SIZE;
}

void read_palette(gif_state *d, unsigned char byte)
{
    d->palette[d->collected++] = byte;
    if (d->collected < 3 << d->palette_bits) return;
    d->collected = 0;
    if (d->state == GIF_GLOBAL_PALETTE) d->state = GIF_BETWEEN_BLOCKS;
    else start_image_data(d);
}

bool read_between_blocks(gif_state *d, unsigned char byte)
{
    if (byte == 0x21) {
        d->state = GIF_EXTENSION_LABEL;
    } else if (byte == 0x2C) {
        if (d->image_started) return end_decoding();
        d->image_started = 1;
        d->collected = 0;
        d->state = GIF_DESCRIPTOR;
    }
    return false;
}

bool read_descriptor(gif_state *d, unsigned char byte)
{
    d->collect[d->collected++] = byte;
    if (d->collected < 9) return false;
    d->collected = 0;
    d->width = d->collect[4] | d->collect[5] << 8;
    d->height = d->collect[6] | d->collect[7] << 8;
    if (!d->width || !d->height) return end_decoding();
    int flags = d->collect[8];
    d->interlace_step = flags & 0x40 ? GIF_FIRST_PASS : GIF_SEQUENTIAL;

    image_cache_entry *entry = current_image_entry;
    entry->decoded_width = d->width;
    entry->decoded_height = d->height;
    entry->components = 3;
    entry->red_gamma = entry->green_gamma = entry->blue_gamma = 0.45455f;
    entry->streaming = d->interlace_step == GIF_SEQUENTIAL &&
                       static_cast<long long>(d->width) * d->height >= GIF_STREAMING_PIXELS;
    if (image_size_known(entry)) return end_decoding();
    if (entry->streaming) {
        d->stream_row = static_cast<unsigned char *>(alloc_zeroed(array_size(d->width, 3)));
        d->row = d->stream_row;
    } else {
        d->row = entry->buffer;
    }
    if (flags & 0x80) {
        d->palette_bits = (flags & 7) + 1;
        gif_alloc_palette(d, 1 << d->palette_bits);
        d->state = GIF_LOCAL_PALETTE;
    } else {
        start_image_data(d);
    }
    return false;
}

bool read_code_size(gif_state *d, unsigned char byte)
{
    if (byte < 2 || byte > 8 || !d->palette) return end_decoding();
    d->min_code_size = byte;
    reset_table(d);
    d->accumulator = 0;
    d->accumulated_bits = 0;
    d->subblock_left = 0;
    d->state = GIF_DATA;
    if (d->transparent_index >= 0 && d->transparent_index < 1 << d->palette_bits) {
        unsigned char *colour = d->palette + d->transparent_index * 3;
        if (d->stream_row) image_background_bytes(current_image_entry, colour);
        else memcpy(colour, current_image_entry->buffer, 3);
    }
    return false;
}

// Image data: sub-blocks of LZW bytes. Takes as many of the bytes as the current
// sub-block holds; *used says how many. True when the image has ended.
bool read_data(gif_state *d, const unsigned char *bytes, int length, int *used)
{
    if (!d->subblock_left) {
        *used = 1;
        if (!bytes[0]) return end_decoding();
        d->subblock_left = bytes[0];
        return false;
    }
    int take = length < d->subblock_left ? length : d->subblock_left;
    for (int i = 0; i < take; i++) {
        if (decode_data_byte(d, bytes[i])) return true;
        d->subblock_left--;
    }
    *used = take;
    return false;
}

void read_extension(gif_state *d, unsigned char byte)
{
    if (!d->subblock_left) {
        if (!byte) d->state = GIF_BETWEEN_BLOCKS;
        d->subblock_left = byte;
        return;
    }
    d->subblock_left--;
    if (d->state != GIF_CONTROL_EXTENSION) return;
    // Graphic control: bit 0 of the first byte flags the transparent index, the fourth.
    int n = d->collected++;
    if (n == 0) d->transparent_index = byte & 1 ? 0 : -1;
    else if (n == 3 && d->transparent_index >= 0) d->transparent_index = byte;
}

// One step of the parser over bytes; *used says how many it took (at least one).
bool parse(gif_state *d, const unsigned char *bytes, int length, int *used)
{
    *used = 1;
    unsigned char byte = bytes[0];
    switch (static_cast<gif_parser_state>(d->state)) {
    case GIF_HEADER:         return read_header(d, byte);
    case GIF_GLOBAL_PALETTE:
    case GIF_LOCAL_PALETTE:  read_palette(d, byte); return false;
    case GIF_BETWEEN_BLOCKS: return read_between_blocks(d, byte);
    case GIF_DESCRIPTOR:     return read_descriptor(d, byte);
    case GIF_CODE_SIZE:      return read_code_size(d, byte);
    case GIF_DATA:           return read_data(d, bytes, length, used);
    case GIF_EXTENSION_LABEL:
        d->state = byte == 0xF9 ? GIF_CONTROL_EXTENSION : GIF_EXTENSION;
        d->collected = 0;
        d->subblock_left = 0;
        return false;
    case GIF_EXTENSION:
    case GIF_CONTROL_EXTENSION: read_extension(d, byte); return false;
    }
    return false;
}

}  // namespace

void gif_decoder_start(image_cache_entry *entry)
{
    auto *d = static_cast<gif_state *>(alloc_zeroed(sizeof(gif_state)));
    for (lzw_entry &e : d->table) e.prefix = -1;
    d->transparent_index = -1;
    d->interlace_step = GIF_SEQUENTIAL;
    entry->decoder = d;
}

void gif_decoder_feed(const unsigned char *bytes, int length)
{
    decoder_ended = 0;
    gif_state *d = decoder_of(current_image_entry);
    while (length > 0) {
        int used;
        if (parse(d, bytes, length, &used)) return;
        bytes += used;
        length -= used;
    }
}

void gif_decoder_destroy(image_cache_entry *entry)
{
    gif_state *d = decoder_of(entry);
    if (!d) return;
    if (d->palette) mem_free(d->palette);
    if (d->stream_row) mem_free(d->stream_row);
    d->palette = nullptr;
    d->stream_row = nullptr;
}

// The type table's feed takes the entry; the GIF decoder works on current_image_entry,
// which the pipeline has set to it.
static void feed_current(image_cache_entry *, const unsigned char *bytes, int length)
{
    gif_decoder_feed(bytes, length);
}

const image_decoder gif_decoder = {
    .start   = gif_decoder_start,
    .feed    = feed_current,
    .finish  = nullptr,
    .destroy = gif_decoder_destroy,
};
