// graphics/xbm.h: the X bitmap decoder: C source text with the width and height defines
// and a list of numbers holding the bits, fed in pieces of any size.
#pragma once

struct image_cache_entry;

// Makes the entry's decoder state: sizes unknown, the colours of set and clear bits from
// the entry's background.
void xbm_decoder_start(image_cache_entry *entry);
// Takes the next piece of the text; keeps an unfinished keyword, number or comment for
// the next piece. Ends the image through image_end once every pixel is written or the
// size is unusable.
void xbm_decoder_feed(image_cache_entry *entry, const unsigned char *text, int length);
