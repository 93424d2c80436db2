// graphics/jpeg.h: the JPEG decoder: libjpeg in buffered-image mode behind a source
// manager that suspends when the bytes run out, so a progressive image refines as its
// scans arrive.
#pragma once

struct image_cache_entry;
struct image_decoder;

// The decoder's row for the type table.
extern const image_decoder jpeg_decoder;

// Makes the entry's decompressor; a setup failure ends the image at once.
void jpeg_decoder_start(image_cache_entry *entry);
// Decodes as far as the bytes so far allow. Clears decoder_ended first; an error or
// the end of the image ends it through image_end (the state is gone then).
void jpeg_decoder_feed(image_cache_entry *entry, const unsigned char *bytes, int length);
// Frees the decompressor, its error manager and the unread input; the pipeline frees
// the state record itself.
void jpeg_decoder_destroy(image_cache_entry *entry);
