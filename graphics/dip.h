// graphics/dip.h: text in graphics mode: text styles, character widths and line breaks,
// and drawing text from the compiled-in glyphs through a cache of coloured renderings;
// also the image scaler that glyphs and pictures share.
#pragma once

struct bitmap;
struct graphics_device;
struct graphics_driver;
struct letter_row;

// Style flag bits.
enum text_style_flag {
    STYLE_UNDERLINE = 1,
};

// A font, size and colour choice, reference-counted. Made with make_text_style or
// make_inverse_style; every holder retains it and releases it when done.
struct text_style {
    int refcount;
    unsigned char r0, g0, b0;   // background
    unsigned char r1, g1, b1;   // foreground
    int height;                 // pixel height of every glyph, at least 1
    int flags;                  // text_style_flag bits
    int underline_color;        // display colour of the foreground; set when underlined
    int *font_list;             // font_count - 1 font indices, best match first
    int mono_width;             // -1 for proportional spacing, else the blank's image width
    int mono_height;            // the blank's image height (with mono_width not -1)
};

// A new style (refcount 1) in the named font ("family-weight-slant-adstyle-spacing",
// "monospace" or "monospaced"; anything else gives the default serif font). Colours
// are 0xRRGGBB; a height below 1 becomes 1.
text_style *make_text_style(int foreground, int background, int height, const char *font_name,
                            int flags);
// A new style (refcount 1) like style with foreground and background exchanged.
text_style *make_inverse_style(const text_style *style);
void retain_style(text_style *style);
// Drops one reference; the last frees the style.
void release_style(text_style *style);

// The glyph of the first font of the list (font_count - 1 entries) that has the code
// point, else the fallback glyph of font 0.
letter_row *find_letter(const int *font_list, int code_point);
// Width in pixels of one character; 0 for code points 0 and U+00AD, U+00A0 and 1 are
// measured as a blank.
int char_width(const text_style *style, int code_point);
// Sum of the character widths of a UTF-8 text.
int text_width(const text_style *style, const char *text);

// The caller's record of a line being wrapped by find_line_break.
struct line_break_state {
    text_style *style;
    const char *cursor;         // position in the UTF-8 text, advanced by the call
    int width;                  // width so far
    int limit;                  // width limit
    void *marker;               // kept current by the caller for the piece being measured
    void *break_marker;         // the marker at the last recorded break
    const char *break_at;       // the last recorded break, NULL when none
};
// Measures on from the cursor: 1 when the rest of the text fits, 0 when it must be
// broken at the recorded break (at a blank, or after a soft hyphen with room for "-").
int find_line_break(line_break_state *state);

// Draws a UTF-8 text with the top left corner of its first glyph at (x, y). With a width
// pointer the width of the whole text is added to it; without one drawing stops at the
// first glyph that starts at or right of the clip's right edge.
void draw_text(graphics_driver *driver, graphics_device *dev, int x, int y, text_style *style,
               const char *text, int *width);

// Horizontal stretch of glyphs and images, 16.16 fixed point: 65536 with aspect_on 0,
// else 65536 x bfu_aspect.
extern int aspect_factor;

// Computes aspect_factor and makes the empty glyph cache; graphics mode, at start-up.
void init_fonts();
// Empties the glyph cache, giving each bitmap back to the driver; at exit.
void shutdown_fonts();
// After the video options changed: aspect_factor again, and no rendering of the old
// gamma or aspect is kept.
void fonts_apply_video_options();

// What the glyph cache holds, for the resource box.
struct glyph_cache_usage {
    int bytes;
    int max_bytes;
    int letters;
};
glyph_cache_usage glyph_cache_numbers();

// Scales an image of in_width x in_height to out_width x out_height (each at least 1),
// each direction by linear interpolation when enlarging and a box filter when shrinking,
// the direction first that keeps the intermediate image smaller. An empty source gives
// an all-zero image. The result is new, freed by the caller with mem_free; sizes that
// overflow are the fatal "too large block" exit.
unsigned char *scale_grey_image(const unsigned char *in, int in_width, int in_height,
                                int out_width, int out_height);
// The same for 48-bit pixels (three 16-bit channels each).
unsigned short *scale_rgb48_image(const unsigned short *in, int in_width, int in_height,
                                  int out_width, int out_height);
// Sub-pixel rendering for LCDs: rows of 3 x width 48-bit samples become width pixels,
// each channel the mean of the three samples around its own stripe (order 1 RGB, 2
// BGR). New, freed by the caller with mem_free.
unsigned short *filter_subpixels(const unsigned short *wide, int width, int height, int order);
