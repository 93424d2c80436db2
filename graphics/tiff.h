// graphics/tiff.h: the TIFF decoder: the file's bytes are collected while they download
// and decoded by libtiff at the end. Only the norfa program links it (its own library,
// outside the shared one) and registers it at start-up.
#pragma once

struct image_cache_entry;
struct image_decoder;

// The decoder's row for the type table (register_tiff_decoder).
extern const image_decoder tiff_decoder;

// Makes the entry's empty collection.
void tiff_decoder_start(image_cache_entry *entry);
// Appends the next length bytes to the collected file; past the size limit the image
// ends without a picture (through image_end; the state is gone then).
void tiff_decoder_feed(image_cache_entry *entry, const unsigned char *bytes, int length);
// At the end of the data: decodes the collected file into the decode buffer and ends
// the image.
void tiff_decoder_finish(image_cache_entry *entry);
// Frees the collected bytes; the pipeline frees the state record itself.
void tiff_decoder_destroy(image_cache_entry *entry);
