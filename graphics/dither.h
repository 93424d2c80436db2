// graphics/dither.h: colour, gamma and dithering: 48-bit linear-light pixel rows become
// the display's pixel format by error diffusion or rounding, and solid colours become
// the driver's colour values through the same gamma tables.
#pragma once

#include <cstdint>

struct bitmap;

// 48-bit rows: three 16-bit linear channels per pixel (red, green, blue, native byte
// order), 6 x width bytes per row, rows without gaps. The routines write the bitmap's
// data row by row, skip bytes apart, for its x by y pixels.

// Builds the channel tables for a pixel organisation code, selects its dithering and
// rounding routines and fills the colour-to-linear tables. Another code than 33, 65, 122,
// 130, 378, 386, 195, 451, 196, 452 or 708 is an internal error.
void init_dither(int depth);

// A channel table entry (0 red, 1 green, 2 blue) at a 16-bit linear value: the display
// bits of the chosen level in the high half, the intensity it shows in the low half.
std::uint32_t dither_table_entry(int channel, int value);

// The three 16-bit linear values of 0xRRGGBB, each an intensity the display shows.
void split_rgb_to_linear(unsigned short *red, unsigned short *green, unsigned short *blue, int rgb);

// The driver's colour value of 0xRRGGBB under the current gamma options; remembered in
// cached_rgb and cached_display_color.
int get_display_color(int rgb);
// The last colour given to get_display_color (0xfffffffe, no colour, until then and
// after the video options change) and its result.
extern int cached_rgb;
extern int cached_display_color;

// Advanced whenever the video options are applied: bitmaps made under an older value
// are converted again.
extern int display_generation;

// Dithers rows into a bitmap with a new zeroed error buffer, which it returns for later
// strips of the same bitmap; the caller frees it with mem_free. A width whose buffer
// would overflow is the fatal "too large block" exit.
int *dither_start(const unsigned short *rows, const bitmap *bmp);
// Dithers further rows of a bitmap, carrying the errors in the buffer from dither_start.
void dither_rows(const unsigned short *rows, const bitmap *bmp, int *errors);
// Dithers rows with a fresh error buffer and frees it.
void dither_whole(const unsigned short *rows, const bitmap *bmp);
// The current rounding routine: nearest display levels, no error diffusion.
using round_rows_fn = void (*)(const unsigned short *rows, const bitmap *bmp);
extern round_rows_fn round_rows;

// Takes new gamma and aspect options: stores them, recomputes the glyph aspect factor and
// empties the glyph cache, advances display_generation, forgets cached_rgb, rebuilds the
// tables for the driver's pixel organisation and redraws every terminal.
void apply_video_options(double red_gamma, double green_gamma, double blue_gamma, double user,
                         double aspect);

// The clock that the automatic gamma correction measures table building with (now_ms
// unless a test replaces it).
extern int (*dither_clock)();
// What the automatic gamma correction decided: -1 not yet, 0 8-bit, 1 16-bit tables.
// Kept for the rest of the run; tests set it back to -1.
extern int automatic_table_mode;
