// graphics/gif.h: the GIF decoder: a parser that takes the file a byte at a time, so it
// can stop at any byte and go on with the next piece, and its own LZW decoder. Only the
// first image of a file is decoded.
#pragma once

struct image_cache_entry;
struct image_decoder;

// The decoder's row for the type table.
extern const image_decoder gif_decoder;

// Makes the entry's decoder state (no transparent colour yet).
void gif_decoder_start(image_cache_entry *entry);
// Decodes the next length bytes of the file of current_image_entry. Clears decoder_ended
// first; once the image ends (its end, an error, something refused) it sets it, calls
// image_end and returns at once: the state is gone by then.
void gif_decoder_feed(const unsigned char *bytes, int length);
// Frees what the state holds (the palette, a streaming row); the pipeline frees the
// state record itself.
void gif_decoder_destroy(image_cache_entry *entry);
