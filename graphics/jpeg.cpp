// graphics/jpeg.cpp: the JPEG decoder over libjpeg's 6.2 interface. libjpeg suspends
// whenever the input runs out and goes on in the same phase on the next feed; its
// errors jump back into the feed, which ends the image with the rows shown so far.
#include "graphics/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "core/error.h"
#include "core/memory.h"
#include "graphics/img.h"

namespace {

// libjpeg may hold at most this much for one image (the coefficients of a progressive
// one above all); beyond it the image fails instead of the program running out.
constexpr long JPEG_MEMORY_LIMIT = 128L << 20;
// A progressive image refines once per scan; past this many scans it ends as it is.
constexpr int JPEG_SCAN_LIMIT = 100;

struct jpeg_error_jump {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

enum jpeg_phase {
    JPEG_READ_HEADER  = 0,
    JPEG_START        = 1,
    JPEG_START_OUTPUT = 2,
    JPEG_READ_LINES   = 3,
    JPEG_FINISH_OUTPUT = 4,
    JPEG_FINISH       = 5,
};

struct jpeg_state {
    jpeg_decompress_struct *cinfo;
    jpeg_error_jump *errors;
    int phase;
    long skip;                 // input bytes still to skip
    unsigned char *input;      // the bytes libjpeg has not consumed yet
    jpeg_source_mgr source;
    JSAMPROW rows[16];
};

jpeg_state *current_jpeg;
int unsupported_components_told;

jpeg_state *decoder_of(image_cache_entry *entry)
{
    return static_cast<jpeg_state *>(entry->decoder);
}

[[noreturn]] void on_error_exit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<jpeg_error_jump *>(cinfo->err)->jump, 2);
}

void on_output_message(j_common_ptr)
{
}

void on_init_source(j_decompress_ptr)
{
}

// Suspends: libjpeg returns to the feed and tries again when more bytes came.
boolean on_fill_input(j_decompress_ptr)
{
    return FALSE;
}

void on_skip_input(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr *src = cinfo->src;
    if (static_cast<size_t>(count) > src->bytes_in_buffer) {
        current_jpeg->skip += count - static_cast<long>(src->bytes_in_buffer);
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
    } else {
        src->next_input_byte += count;
        src->bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void on_term_source(j_decompress_ptr)
{
}

// Keeps what libjpeg has not consumed and appends the new bytes behind it.
void append_input(jpeg_state *d, const unsigned char *bytes, int length)
{
    jpeg_source_mgr *src = &d->source;
    int kept = static_cast<int>(src->bytes_in_buffer);
    int total = checked_array_size(static_cast<long long>(kept) + length, 1, __FILE__, __LINE__);
    auto *input = static_cast<unsigned char *>(alloc_block(total));
    if (kept) memcpy(input, src->next_input_byte, static_cast<size_t>(kept));
    memcpy(input + kept, bytes, static_cast<size_t>(length));
    if (d->input) mem_free(d->input);
    d->input = input;
    src->next_input_byte = input;
    src->bytes_in_buffer = static_cast<size_t>(total);
}

// The output form and the size, known from the header: the size passes the pipeline
// before libjpeg sizes its buffers for it. False when the image cannot be shown.
bool prepare_output(jpeg_decompress_struct *cinfo)
{
    jpeg_calc_output_dimensions(cinfo);
    int components = cinfo->out_color_components;
    if (components == 3) {
        cinfo->out_color_space = JCS_RGB;
    } else if (components == 4) {
        cinfo->out_color_space = JCS_CMYK;
    } else if (components != 1) {
        if (!unsupported_components_told) {
            unsupported_components_told = 1;
            fprintf(stderr, "Unsupported JPEG output components number: %d.\n", components);
        }
        return false;
    }
    jpeg_calc_output_dimensions(cinfo);
    image_cache_entry *entry = current_image_entry;
    entry->decoded_width = static_cast<int>(cinfo->output_width);
    entry->decoded_height = static_cast<int>(cinfo->output_height);
    entry->components = components == 4 ? 4 : 3;
    entry->red_gamma = entry->green_gamma = entry->blue_gamma = 0.45455f;
    entry->streaming = 0;
    return !image_size_known(entry);
}

// A scan line as written by libjpeg becomes a line of the decode buffer: CMYK to
// RGBA, grey widened in place to RGB (from the end, as it grows).
void convert_line(jpeg_decompress_struct *cinfo, unsigned char *line)
{
    int width = static_cast<int>(cinfo->output_width);
    switch (cinfo->output_components) {
    case 3:
        return;
    case 4:
        for (int x = 0; x < width; x++) {
            unsigned char *p = line + x * 4;
            int k = p[3];
            for (int c = 0; c < 3; c++) p[c] = static_cast<unsigned char>((k * p[c] + 127) / 255);
            p[3] = 255;
        }
        return;
    case 1:
        for (int x = width - 1; x >= 0; x--) line[x * 3] = line[x * 3 + 1] = line[x * 3 + 2] = line[x];
        return;
    }
    report_internal_error("%s", "Invalid output_components");
}

// Runs the phases until libjpeg suspends (false) or the image is complete (true).
bool run_phases(jpeg_state *d)
{
    jpeg_decompress_struct *cinfo = d->cinfo;
    image_cache_entry *entry = current_image_entry;
    for (;;) {
        switch (static_cast<jpeg_phase>(d->phase)) {
        case JPEG_READ_HEADER:
            if (jpeg_read_header(cinfo, TRUE) == JPEG_SUSPENDED) return false;
            cinfo->buffered_image = TRUE;
            if (!prepare_output(cinfo)) return true;
            d->phase = JPEG_START;
            break;
        case JPEG_START:
            if (!jpeg_start_decompress(cinfo)) return false;
            d->phase = JPEG_START_OUTPUT;
            break;
        case JPEG_START_OUTPUT:
            if (cinfo->input_scan_number > JPEG_SCAN_LIMIT) return true;
            if (!jpeg_start_output(cinfo, cinfo->input_scan_number)) return false;
            d->phase = JPEG_READ_LINES;
            break;
        case JPEG_READ_LINES: {
            size_t row_bytes = static_cast<size_t>(entry->decoded_width) * entry->components;
            while (cinfo->output_scanline < cinfo->output_height) {
                unsigned char *line = entry->buffer + cinfo->output_scanline * row_bytes;
                d->rows[0] = line;
                if (jpeg_read_scanlines(cinfo, d->rows, 1) != 1) return false;
                convert_line(cinfo, line);
                entry->bitmap_out_of_date = 1;
            }
            d->phase = JPEG_FINISH_OUTPUT;
            break;
        }
        case JPEG_FINISH_OUTPUT:
            if (!jpeg_finish_output(cinfo)) return false;
            d->phase = jpeg_input_complete(cinfo) ? JPEG_FINISH : JPEG_START_OUTPUT;
            break;
        case JPEG_FINISH:
            return jpeg_finish_decompress(cinfo) != FALSE;
        }
    }
}

}  // namespace

void jpeg_decoder_start(image_cache_entry *entry)
{
    auto *d = static_cast<jpeg_state *>(alloc_zeroed(sizeof(jpeg_state)));
    entry->decoder = d;
    d->cinfo = static_cast<jpeg_decompress_struct *>(alloc_zeroed(sizeof(jpeg_decompress_struct)));
    d->errors = static_cast<jpeg_error_jump *>(alloc_zeroed(sizeof(jpeg_error_jump)));
    d->cinfo->err = jpeg_std_error(&d->errors->manager);
    d->errors->manager.error_exit = on_error_exit;
    d->errors->manager.output_message = on_output_message;
    if (setjmp(d->errors->jump)) {
        // The pipeline's destroy frees what was made.
        image_end(entry);
        return;
    }
    jpeg_create_decompress(d->cinfo);
    d->cinfo->mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
    d->source.init_source = on_init_source;
    d->source.fill_input_buffer = on_fill_input;
    d->source.skip_input_data = on_skip_input;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = on_term_source;
    d->cinfo->src = &d->source;
}

void jpeg_decoder_feed(image_cache_entry *entry, const unsigned char *bytes, int length)
{
    decoder_ended = 0;
    jpeg_state *d = decoder_of(entry);
    current_jpeg = d;
    if (d->skip) {
        if (length <= d->skip) {
            d->skip -= length;
            return;
        }
        bytes += d->skip;
        length -= static_cast<int>(d->skip);
        d->skip = 0;
    }
    append_input(d, bytes, length);
    // Nothing with a destructor lives in this frame: libjpeg's errors jump back here.
    if (setjmp(d->errors->jump)) {
        decoder_ended = 1;
        image_end(entry);
        return;
    }
    if (run_phases(d)) {
        decoder_ended = 1;
        image_end(entry);
    }
}

void jpeg_decoder_destroy(image_cache_entry *entry)
{
    jpeg_state *d = decoder_of(entry);
    if (!d) return;
    if (current_jpeg == d) current_jpeg = nullptr;
    if (d->cinfo) {
        if (d->cinfo->mem) jpeg_destroy_decompress(d->cinfo);
        mem_free(d->cinfo);
        d->cinfo = nullptr;
    }
    if (d->errors) mem_free(d->errors);
    if (d->input) mem_free(d->input);
    d->errors = nullptr;
    d->input = nullptr;
}

const image_decoder jpeg_decoder = {
    .start   = jpeg_decoder_start,
    .feed    = jpeg_decoder_feed,
    .finish  = nullptr,
    .destroy = jpeg_decoder_destroy,
};
