// fonts/font_data.h: the compiled-in glyph images and their letter and font tables.
// The build generates the definitions from fonts/glyph_sets.txt, once for the full and
// once for the small glyph set; each program links exactly one set, so these are not in
// the shared library. A program or test that draws text must link one set (or define
// tables of its own).
#pragma once

struct lru_node;

// One glyph: where its PNG lies in font_data and the size of its image. The PNG is grey
// coverage (255 = ink, gAMA 1.0), except font 0's colour picture.
struct letter_row {
    int png_offset;         // offset of the PNG in font_data
    int png_length;         // bytes of the PNG
    int code_point;         // Unicode
    int width;              // image width in pixels, at least 1
    int height;             // image height in pixels
    // Head of the chain of this glyph's coloured renderings in the glyph cache. Null in
    // the data; the rows are writable so that the cache can keep its chains here.
    lru_node *chain_head;
    void *unused;           // null, not used
};

// One font: its name fields and its rows, consecutive in letter_table and sorted by code
// point without duplicates.
struct font_row {
    const char *family;     // the family aliases joined by "-"; empty for font 0
    const char *weight;
    const char *slant;
    const char *adstyle;
    const char *spacing;
    int first_letter;       // index of the font's first letter_table row
    int letter_count;       // number of its rows
};

// The glyph images, PNG files back to back.
extern const unsigned char font_data[];
// The glyph rows of all fonts, font by font in font_table order.
extern letter_row letter_table[];
// The fonts; font 0 is the fallback font whose single glyph (code point 0, a colour
// picture) stands for any character that no font has.
extern const font_row font_table[];
extern const int font_count;
