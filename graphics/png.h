// graphics/png.h: the PNG decoder: libpng's progressive reader fed the file in pieces,
// rows combined into the entry's decode buffer as they come.
#pragma once

struct image_cache_entry;
struct image_decoder;

// The decoder's row for the type table.
extern const image_decoder png_decoder;

// Makes the entry's libpng reader; a setup failure ends the image at once.
void png_decoder_start(image_cache_entry *entry);
// Hands the next length bytes to libpng. Clears decoder_ended first; an error or the
// end of the image ends it through image_end (the state is gone then).
void png_decoder_feed(image_cache_entry *entry, const unsigned char *bytes, int length);
// Frees libpng's structures; the pipeline frees the state record itself.
void png_decoder_destroy(image_cache_entry *entry);
