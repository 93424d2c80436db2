// graphics/dip.cpp: text styles, character widths, line breaks, rendering glyphs from
// their compiled-in PNG images, the glyph cache, and the shared image scaler.
#include "graphics/dip.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/lru.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/terminal.h"
#include "fonts/font_data.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "html/charsets.h"

int aspect_factor = 65536;

namespace {

constexpr int GLYPH_CACHE_BYTES = 2000000;
// What a cache entry costs beyond its pixels: its record and its node.
constexpr int ENTRY_OVERHEAD = 84;
// The 48-bit colour buffer of a rendering (6 bytes a pixel) must fit an int.
constexpr long long MAX_COLOUR_PIXELS = 357913941;
// The exponent that turns an sRGB-like colour channel into linear light, and the file
// gamma of a PNG without a gAMA chunk.
constexpr double COLOUR_GAMMA = 0.45455;
constexpr const char *DEFAULT_FONT = "century_school-medium-roman-serif-vari";
constexpr const char *MONOSPACE_FONT = "courier-medium-roman-serif-mono";
constexpr int SOFT_HYPHEN = 0xAD;
constexpr int NO_BREAK_SPACE = 0xA0;
// Formatted text carries U+00A0 as this byte (a space that never breaks).
constexpr int NO_BREAK_MARKER = 1;

lru_cache glyph_cache;

// One coloured rendering of one glyph, chained from the glyph's letter_table row. The
// cache key is a record of the same shape built from a style.
struct glyph_rendering {
    int kind;                       // 0: a coloured glyph
    int bg_red, bg_green, bg_blue;
    int fg_red, fg_green, fg_blue;
    bitmap pixels;                  // x the glyph's width, y the style height
    int mono_width;
    int mono_height;
};

// ---- Font lists --------------------------------------------------------------------

constexpr int NAME_FIELDS = 5;   // family, weight, slant, adstyle, spacing

// Mismatch bits and the six passes that order the fonts: all fields equal first, then
// only the family different, then the weight different with the later fields equal,
// and so on down to a different spacing. Every mismatch value falls in one pass.
constexpr int PASS_XOR[6] = {0, 16, 8, 4, 2, 1};
constexpr int PASS_MASK[6] = {31, 31, 15, 7, 3, 1};

bool split_font_name(std::string_view name, std::string_view fields[NAME_FIELDS])
{
    if (std::count(name.begin(), name.end(), '-') != NAME_FIELDS - 1) return false;
    for (int i = 0; i < NAME_FIELDS - 1; i++) {
        size_t dash = name.find('-');
        fields[i] = name.substr(0, dash);
        name.remove_prefix(dash + 1);
    }
    fields[NAME_FIELDS - 1] = name;
    return true;
}

bool has_alias(std::string_view aliases, std::string_view family)
{
    for (;;) {
        size_t dash = aliases.find('-');
        if (aliases.substr(0, dash) == family) return true;
        if (dash == std::string_view::npos) return false;
        aliases.remove_prefix(dash + 1);
    }
}

int mismatch_of(const font_row &font, const std::string_view fields[NAME_FIELDS])
{
    return (has_alias(font.family, fields[0]) ? 0 : 16) | (fields[1] == font.weight ? 0 : 8) |
           (fields[2] == font.slant ? 0 : 4) | (fields[3] == font.adstyle ? 0 : 2) |
           (fields[4] == font.spacing ? 0 : 1);
}

// Every font but the fallback, best match for the name first; *mono when the name asks
// for monospaced spacing.
int *build_font_list(const char *font_name, bool *mono)
{
    std::string_view name = font_name ? font_name : "";
    if (name == "monospaced" || name == "monospace") name = MONOSPACE_FONT;
    std::string_view fields[NAME_FIELDS];
    if (!split_font_name(name, fields)) split_font_name(DEFAULT_FONT, fields);
    *mono = fields[4] == "mono";

    std::vector<int> mismatch(size_t(std::max(font_count, 1)));
    for (int f = 1; f < font_count; f++) mismatch[size_t(f)] = mismatch_of(font_table[f], fields);
    int *list = alloc_array(int, font_count - 1);
    int listed = 0;
    for (int pass = 0; pass < 6; pass++)
        for (int f = 1; f < font_count; f++)
            if (((mismatch[size_t(f)] ^ PASS_XOR[pass]) & PASS_MASK[pass]) == 0) list[listed++] = f;
    return list;
}

// ---- Widths ------------------------------------------------------------------------

// The width in pixels of a glyph image w x h drawn h_style pixels high.
int scaled_width(int w, int h, int style_height)
{
    if (w <= 0 || h <= 0) return 0;
    std::uint64_t stretch = std::uint64_t(style_height) * std::uint64_t(std::max(aspect_factor, 1));
    std::uint64_t iw = std::uint64_t(w), ih = std::uint64_t(h), width;
    if (stretch < (std::uint64_t(1) << 24))
        width = (ih * 256 / 2 + iw * ((stretch + 128) >> 8)) / (ih * 256);
    else
        width = (ih / 2 + iw * ((stretch + 32768) >> 16)) / ih;
    return int(std::clamp<std::uint64_t>(width, 1, INT_MAX));
}

// The image size that widths and renderings use: a monospaced style's blank for every
// glyph.
void glyph_size(const text_style *style, const letter_row *row, int *w, int *h)
{
    *w = style->mono_width >= 0 ? style->mono_width : row->width;
    *h = style->mono_width >= 0 ? style->mono_height : row->height;
}

int glyph_width(const text_style *style, const letter_row *row)
{
    int w, h;
    glyph_size(style, row, &w, &h);
    return scaled_width(w, h, style->height);
}

// The code point to draw for c: U+00A0 and the no-break byte as a blank, 0 for the
// characters that have neither width nor ink.
int drawn_code_point(int c)
{
    if (c == SOFT_HYPHEN) return 0;
    if (c == NO_BREAK_SPACE || c == NO_BREAK_MARKER) return ' ';
    return c;
}

// ---- Decoding the glyph images -----------------------------------------------------

struct png_input {
    const unsigned char *next;
    size_t left;
};

void read_png_input(png_structp png, png_bytep out, size_t count)
{
    auto *input = static_cast<png_input *>(png_get_io_ptr(png));
    if (count > input->left) png_error(png, "Ran out of input data");
    memcpy(out, input->next, count);
    input->next += count;
    input->left -= count;
}

// The glyph data is part of the program: a PNG that does not decode is a broken build,
// and the callback ends the program instead of returning into libpng.
[[noreturn]] void png_failed(png_structp, png_const_charp message)
{
    error("Error when loading compiled-in font: %s.", message);
    report_internal_error("the compiled-in glyph images do not decode");
}

void png_warning_ignored(png_structp, png_const_charp)
{
}

// Every PNG type becomes 8-bit grey in linear light.
void request_linear_grey(png_structp png, png_infop info)
{
    double file_gamma;
    if (!png_get_gAMA(png, info, &file_gamma)) file_gamma = COLOUR_GAMMA;
    png_set_gamma(png, 1.0, file_gamma);
    int type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand(png);
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray(png, PNG_ERROR_ACTION_NONE, -1, -1);
}

// The glyph's coverage (255 = foreground), *width x *height bytes; a new block.
unsigned char *decode_glyph(const letter_row *row, int *width, int *height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed,
                                             png_warning_ignored);
    if (!png) fatal_out_of_memory("malloc");
    png_infop info = png_create_info_struct(png);
    if (!info) fatal_out_of_memory("malloc");
    png_input input = {font_data + row->png_offset, size_t(row->png_length)};
    png_set_read_fn(png, &input, read_png_input);
    png_read_info(png, info);
    request_linear_grey(png, info);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    int w = int(png_get_image_width(png, info));
    int h = int(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != size_t(w))
        report_internal_error("glyph rows of %d bytes for %d pixels", int(png_get_rowbytes(png, info)), w);
    auto *pixels = static_cast<unsigned char *>(alloc_block(array_size(w, h)));
    png_bytep *rows = alloc_array(png_bytep, h);
    for (int y = 0; y < h; y++) rows[y] = pixels + size_t(y) * size_t(w);
    for (int pass = 0; pass < passes; pass++) png_read_rows(png, rows, nullptr, png_uint_32(h));
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    mem_free(rows);
    *width = w;
    *height = h;
    return pixels;
}

// ---- Scaling -----------------------------------------------------------------------

// One direction of a scale: for each output line the source lines it is made of, with
// integer weights; line = (sum of weight x source + rounding) / divisor.
struct scale_tap {
    int source;
    int weight;
};
struct scale_plan {
    std::vector<scale_tap> taps;
    std::vector<int> first_tap;   // per output line, and one past the last
    std::uint64_t divisor;
    std::uint64_t rounding;
};

scale_plan plan_scale(int in, int out)
{
    scale_plan plan;
    plan.first_tap.reserve(size_t(out) + 1);
    if (in < out) {
        // Source lines sit at i x (out - 1), output lines at j x (in - 1); each output
        // line is interpolated between the two source lines around it. The last output
        // line meets the last source line exactly, so no line past it is read.
        long long span = out - 1;
        for (long long j = 0; j < out; j++) {
            plan.first_tap.push_back(int(plan.taps.size()));
            long long at = j * (in - 1);
            long long below = at / span, base = below * span;
            plan.taps.push_back({int(below), int(base + span - at)});
            if (at > base) plan.taps.push_back({int(below + 1), int(at - base)});
        }
        plan.divisor = std::uint64_t(span);
    } else {
        // Source lines are out units long, output lines in units; each output line
        // weighs the source lines by their overlap with it.
        for (long long j = 0; j < out; j++) {
            plan.first_tap.push_back(int(plan.taps.size()));
            long long from = j * in, to = from + in;
            for (long long i = from / out; i * out < to; i++) {
                long long overlap = std::min((i + 1) * out, to) - std::max(i * out, from);
                plan.taps.push_back({int(i), int(overlap)});
            }
        }
        plan.divisor = std::uint64_t(in);
    }
    plan.first_tap.push_back(int(plan.taps.size()));
    plan.rounding = plan.divisor / 2;
    return plan;
}

// Scales each row of a width_in x height image (channels samples a pixel) to width_out.
template <class T>
void scale_rows(const T *in, int width_in, int height, int channels, T *out, int width_out)
{
    scale_plan plan = plan_scale(width_in, width_out);
    for (int y = 0; y < height; y++) {
        const T *src = in + size_t(y) * size_t(width_in) * size_t(channels);
        T *dst = out + size_t(y) * size_t(width_out) * size_t(channels);
        for (int x = 0; x < width_out; x++)
            for (int c = 0; c < channels; c++) {
                std::uint64_t sum = plan.rounding;
                for (int t = plan.first_tap[size_t(x)]; t < plan.first_tap[size_t(x) + 1]; t++) {
                    const scale_tap &tap = plan.taps[size_t(t)];
                    sum += std::uint64_t(tap.weight) * src[size_t(tap.source) * size_t(channels) + size_t(c)];
                }
                dst[size_t(x) * size_t(channels) + size_t(c)] = T(sum / plan.divisor);
            }
    }
}

// Scales the columns of an image whose rows are row_length samples, height_in rows to
// height_out, a whole row at a time.
template <class T>
void scale_columns(const T *in, int row_length, int height_in, T *out, int height_out)
{
    scale_plan plan = plan_scale(height_in, height_out);
    std::vector<std::uint64_t> sums(static_cast<size_t>(row_length));
    for (int y = 0; y < height_out; y++) {
        std::fill(sums.begin(), sums.end(), plan.rounding);
        for (int t = plan.first_tap[size_t(y)]; t < plan.first_tap[size_t(y) + 1]; t++) {
            const scale_tap &tap = plan.taps[size_t(t)];
            const T *src = in + size_t(tap.source) * size_t(row_length);
            std::uint64_t weight = std::uint64_t(tap.weight);
            for (size_t i = 0; i < sums.size(); i++) sums[i] += weight * src[i];
        }
        T *dst = out + size_t(y) * size_t(row_length);
        for (size_t i = 0; i < sums.size(); i++) dst[i] = T(sums[i] / plan.divisor);
    }
}

template <class T>
T *alloc_image(int width, int height, int channels)
{
    return static_cast<T *>(alloc_block(array_size(array_size(width, height), channels * int(sizeof(T)))));
}

template <class T>
T *scale_image(const T *in, int in_width, int in_height, int channels, int out_width, int out_height)
{
    T *out = alloc_image<T>(out_width, out_height, channels);
    if (!in_width || !in_height) {
        memset(out, 0, size_t(out_width) * size_t(out_height) * size_t(channels) * sizeof(T));
        return out;
    }
    if (in_width == out_width && in_height == out_height) {
        memcpy(out, in, size_t(out_width) * size_t(out_height) * size_t(channels) * sizeof(T));
        return out;
    }
    if (in_width == out_width || in_height == out_height) {
        if (in_height == out_height) scale_rows(in, in_width, in_height, channels, out, out_width);
        else scale_columns(in, in_width * channels, in_height, out, out_height);
        return out;
    }
    // The order whose intermediate image is smaller: out_width x in_height when
    // scaling the rows first, in_width x out_height when the columns go first.
    if ((long long)out_height * in_width >= (long long)out_width * in_height) {
        T *between = alloc_image<T>(out_width, in_height, channels);
        scale_rows(in, in_width, in_height, channels, between, out_width);
        scale_columns(between, out_width * channels, in_height, out, out_height);
        mem_free(between);
    } else {
        T *between = alloc_image<T>(in_width, out_height, channels);
        scale_columns(in, in_width * channels, in_height, between, out_height);
        scale_rows(between, in_width, out_height, channels, out, out_width);
        mem_free(between);
    }
    return out;
}

// ---- Rendering ---------------------------------------------------------------------

// Sharpening of small glyphs by style height 1..32: each pixel c becomes
// b (1 + a) c - (a b / 4) (up + down + left + right).
struct sharpening {
    float a;
    float b;
};
constexpr sharpening sharpening_by_height[] = {
    {0.0f, 3.0f},  {0.1f, 3.0f},  {0.2f, 3.0f},   {0.3f, 2.9f},   // 1-4
    {0.4f, 2.7f},  {0.4f, 2.5f},  {0.4f, 2.0f},   {0.5f, 2.0f},   // 5-8
    {0.4f, 2.0f},  {0.38f, 1.9f}, {0.36f, 1.8f},  {0.33f, 1.7f},  // 9-12
    {0.3f, 1.6f},  {0.25f, 1.5f}, {0.2f, 1.5f},   {0.15f, 1.5f},  // 13-16
    {0.14f, 1.5f}, {0.13f, 1.5f}, {0.12f, 1.5f},  {0.12f, 1.5f},  // 17-20
    {0.12f, 1.5f}, {0.12f, 1.5f}, {0.11f, 1.5f},  {0.1f, 1.4f},   // 21-24
    {0.09f, 1.3f}, {0.08f, 1.3f}, {0.04f, 1.2f},  {0.04f, 1.2f},  // 25-28
    {0.02f, 1.1f}, {0.02f, 1.1f}, {0.01f, 1.0f},  {0.01f, 1.0f},  // 29-32
};
constexpr int SHARPENED_HEIGHTS = int(std::size(sharpening_by_height));
static_assert(SHARPENED_HEIGHTS == 32);

void sharpen(unsigned char *image, int width, int height)
{
    const sharpening &s = sharpening_by_height[height - 1];
    float centre = s.b * (1.0f + s.a);
    float side = s.a * s.b / 4.0f;
    size_t size = size_t(width) * size_t(height);
    std::vector<unsigned char> source(image, image + size);
    auto at = [&](int x, int y) -> float {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0.0f;
        return float(source[size_t(y) * size_t(width) + size_t(x)]);
    };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            float around = at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y);
            float value = centre * at(x, y) - side * around + 0.5f;
            image[size_t(y) * size_t(width) + size_t(x)] =
                static_cast<unsigned char>(std::clamp(value, 0.0f, 255.0f));
        }
}

// 48-bit pixels between the style's background (as the display shows it) and its
// foreground (in linear light, not snapped), by coverage. A new block.
unsigned short *colour_coverage(const unsigned char *coverage, int width, int height,
                                const text_style *style)
{
    unsigned short background[3];
    split_rgb_to_linear(&background[0], &background[1], &background[2],
                        style->r0 << 16 | style->g0 << 8 | style->b0);
    double exponent = user_gamma / COLOUR_GAMMA;
    const unsigned char foreground_bytes[3] = {style->r1, style->g1, style->b1};
    // Per channel, the colour of every coverage value.
    unsigned short mix[3][256];
    for (int ch = 0; ch < 3; ch++) {
        auto fg = unsigned(std::lround(65535.0 * std::pow(foreground_bytes[ch] / 255.0, exponent)));
        unsigned bg = background[ch];
        mix[ch][0] = static_cast<unsigned short>(bg);
        for (unsigned c = 1; c < 255; c++)
            mix[ch][c] = static_cast<unsigned short>((fg * c + bg * (255 - c) + 127) / 255);
        mix[ch][255] = static_cast<unsigned short>(fg);
    }
    size_t pixels = size_t(width) * size_t(height);
    auto *rows = alloc_image<unsigned short>(width, height, 3);
    for (size_t i = 0; i < pixels; i++) {
        unsigned char c = coverage[i];
        rows[3 * i] = mix[0][c];
        rows[3 * i + 1] = mix[1][c];
        rows[3 * i + 2] = mix[2][c];
    }
    return rows;
}

// The cache record a style's renderings have; bitmap y holds the height.
glyph_rendering rendering_key(const text_style *style)
{
    glyph_rendering key = {};
    key.bg_red = style->r0;
    key.bg_green = style->g0;
    key.bg_blue = style->b0;
    key.fg_red = style->r1;
    key.fg_green = style->g1;
    key.fg_blue = style->b1;
    key.pixels.y = style->height;
    key.mono_width = style->mono_width;
    key.mono_height = style->mono_height;
    return key;
}

int compare_rendering(void *data, const void *key)
{
    const auto *a = static_cast<const glyph_rendering *>(data);
    const auto *b = static_cast<const glyph_rendering *>(key);
    if (a->bg_red != b->bg_red || a->bg_green != b->bg_green || a->bg_blue != b->bg_blue ||
        a->fg_red != b->fg_red || a->fg_green != b->fg_green || a->fg_blue != b->fg_blue ||
        a->pixels.y != b->pixels.y || a->mono_width != b->mono_width)
        return 1;
    return a->mono_width >= 0 && a->mono_height != b->mono_height;
}

// A new coloured rendering of the glyph in the style, width wide (at least 1), its
// bitmap committed.
glyph_rendering *render_glyph(graphics_driver *driver, const letter_row *row, const text_style *style,
                              int width)
{
    int height = style->height;
    int order = display_optimize == 1 || display_optimize == 2 ? display_optimize : 0;
    int wide = order ? 3 * width : width;
    if ((long long)wide * height > MAX_COLOUR_PIXELS) too_large_block();

    int image_width, image_height;
    unsigned char *image = decode_glyph(row, &image_width, &image_height);
    unsigned char *coverage = scale_image(image, image_width, image_height, 1, wide, height);
    mem_free(image);
    if (height <= SHARPENED_HEIGHTS) sharpen(coverage, wide, height);
    unsigned short *rows = colour_coverage(coverage, wide, height, style);
    mem_free(coverage);
    if (order) {
        unsigned short *narrow = filter_subpixels(rows, width, height, order);
        mem_free(rows);
        rows = narrow;
    }

    auto *rendering = alloc_array(glyph_rendering, 1);
    *rendering = rendering_key(style);
    rendering->pixels.x = width;
    driver->create_bitmap(&rendering->pixels);
    if (dither_letters) dither_whole(rows, &rendering->pixels);
    else round_rows(rows, &rendering->pixels);
    driver->commit_bitmap(&rendering->pixels);
    mem_free(rows);
    return rendering;
}

int charged_size(const graphics_driver *driver, const glyph_rendering *rendering)
{
    return rendering->pixels.x * rendering->pixels.y * (driver->depth & 7) + ENTRY_OVERHEAD;
}

void free_rendering(graphics_driver *driver, glyph_rendering *rendering)
{
    driver->free_bitmap(&rendering->pixels);
    mem_free(rendering);
}

// Drops the least recently used renderings while the cache is over its budget, but
// never keep, which is being drawn and may alone be larger than the budget.
void evict_over_budget(graphics_driver *driver, const glyph_rendering *keep)
{
    while (glyph_cache.total_size > glyph_cache.max_size) {
        auto *oldest = static_cast<glyph_rendering *>(lru_oldest(&glyph_cache));
        if (!oldest || oldest == keep) return;
        lru_drop_oldest(&glyph_cache);
        free_rendering(driver, oldest);
    }
}

void empty_glyph_cache()
{
    while (auto *oldest = static_cast<glyph_rendering *>(lru_oldest(&glyph_cache))) {
        lru_drop_oldest(&glyph_cache);
        free_rendering(current_driver, oldest);
    }
}

void update_aspect_factor()
{
    aspect_factor = aspect_on ? int(std::lround(65536.0 * bfu_aspect)) : 65536;
}

// ---- Drawing -----------------------------------------------------------------------

void draw_glyphs(graphics_driver *driver, graphics_device *dev, int x, int y, const text_style *style,
                 const char *text, int *width)
{
    glyph_rendering key = rendering_key(style);
    while (*text) {
        if (!width && x >= dev->clip.x2) return;
        int c = drawn_code_point(utf8_get_char(&text));
        if (!c) continue;
        letter_row *row = find_letter(style->font_list, c);
        auto *rendering = static_cast<glyph_rendering *>(lru_find(&glyph_cache, &key, row->chain_head));
        if (!rendering) {
            int glyph_pixels = glyph_width(style, row);
            if (!glyph_pixels) continue;
            rendering = render_glyph(driver, row, style, glyph_pixels);
            lru_add(&glyph_cache, rendering, &row->chain_head, charged_size(driver, rendering));
        }
        driver->draw_bitmap(dev, &rendering->pixels, x, y);
        int advance = rendering->pixels.x;
        evict_over_budget(driver, rendering);
        x += advance;
        if (width) *width += advance;
    }
}

// Underlined text: the glyphs above the line, the line, and when the line is thinner
// than the glyphs' bottom band the glyphs again below it, so that descenders cross the
// band with a gap around the line.
void draw_underlined(graphics_driver *driver, graphics_device *dev, int x, int y, text_style *style,
                     const char *text, int *width)
{
    int drawn = width ? *width : 0;
    int start = drawn;
    int height = style->height;
    int thickness = std::max(1, height / 7);
    int gap = (height + 15) / 16;
    int line_y = y + height - thickness;
    int line_rows = std::min(thickness, gap);
    style->flags &= ~STYLE_UNDERLINE;

    rect saved;
    restrict_clip_area(dev, &saved, dev->clip.x1, dev->clip.y1, dev->clip.x2, line_y);
    draw_text(driver, dev, x, y, style, text, &drawn);
    driver->set_clip_area(dev, &saved);

    int line_end = x + (drawn - start);
    if (line_rows == 1) driver->draw_hline(dev, x, line_y, line_end, style->underline_color);
    else driver->fill_area(dev, x, line_y, line_end, line_y + line_rows, style->underline_color);

    if (gap < thickness) {
        drawn = start;
        restrict_clip_area(dev, &saved, dev->clip.x1, line_y + line_rows, dev->clip.x2, dev->size.y2);
        draw_text(driver, dev, x, y, style, text, &drawn);
        driver->set_clip_area(dev, &saved);
    }
    style->flags |= STYLE_UNDERLINE;
    if (width) *width = drawn;
}

}  // namespace

// Sub-pixel rendering for LCDs: rows of 3 x width samples become width pixels, each
// channel the mean of three samples centred on the channel's own stripe (red on the
// first for RGB order 1, blue on the first for BGR order 2). Past the row's ends the
// edge sample stands in.
unsigned short *filter_subpixels(const unsigned short *wide, int width, int height, int order)
{
    const int centre_of[2][3] = {{0, 1, 2}, {2, 1, 0}};   // red, green, blue
    const int *centre = centre_of[order == 2];
    int samples = 3 * width;
    auto *out = alloc_image<unsigned short>(width, height, 3);
    for (int y = 0; y < height; y++) {
        const unsigned short *row = wide + size_t(y) * size_t(samples) * 3;
        unsigned short *dst = out + size_t(y) * size_t(width) * 3;
        for (int p = 0; p < width; p++)
            for (int ch = 0; ch < 3; ch++) {
                int mid = 3 * p + centre[ch];
                int left = std::max(mid - 1, 0), right = std::min(mid + 1, samples - 1);
                unsigned sum = unsigned(row[3 * left + ch]) + row[3 * mid + ch] + row[3 * right + ch];
                dst[3 * p + ch] = static_cast<unsigned short>(sum / 3);
            }
    }
    return out;
}

// ---- Styles ------------------------------------------------------------------------

text_style *make_text_style(int foreground, int background, int height, const char *font_name, int flags)
{
    auto *style = alloc_array(text_style, 1);
    style->refcount = 1;
    style->r0 = static_cast<unsigned char>(background >> 16);
    style->g0 = static_cast<unsigned char>(background >> 8);
    style->b0 = static_cast<unsigned char>(background);
    style->r1 = static_cast<unsigned char>(foreground >> 16);
    style->g1 = static_cast<unsigned char>(foreground >> 8);
    style->b1 = static_cast<unsigned char>(foreground);
    style->height = std::max(height, 1);
    style->flags = flags;
    style->underline_color = flags & STYLE_UNDERLINE ? get_display_color(foreground & 0xFFFFFF) : 0;
    bool mono;
    style->font_list = build_font_list(font_name, &mono);
    style->mono_width = -1;
    style->mono_height = 0;
    if (mono) {
        const letter_row *blank = find_letter(style->font_list, ' ');
        style->mono_width = blank->width;
        style->mono_height = blank->height;
    }
    return style;
}

text_style *make_inverse_style(const text_style *style)
{
    auto *inverse = alloc_array(text_style, 1);
    *inverse = *style;
    inverse->refcount = 1;
    inverse->r0 = style->r1;
    inverse->g0 = style->g1;
    inverse->b0 = style->b1;
    inverse->r1 = style->r0;
    inverse->g1 = style->g0;
    inverse->b1 = style->b0;
    inverse->underline_color =
        style->flags & STYLE_UNDERLINE ? get_display_color(style->r0 << 16 | style->g0 << 8 | style->b0) : 0;
    inverse->font_list = alloc_array(int, font_count - 1);
    if (font_count > 1) memcpy(inverse->font_list, style->font_list, sizeof(int) * size_t(font_count - 1));
    return inverse;
}

void retain_style(text_style *style)
{
    style->refcount++;
}

void release_style(text_style *style)
{
    if (--style->refcount > 0) return;
    if (style->refcount < 0) report_internal_error("text style released once too often");
    mem_free(style->font_list);
    mem_free(style);
}

// ---- Letters and widths ------------------------------------------------------------

letter_row *find_letter(const int *font_list, int code_point)
{
    for (int i = 0; i < font_count - 1; i++) {
        const font_row &font = font_table[font_list[i]];
        letter_row *first = letter_table + font.first_letter;
        letter_row *end = first + font.letter_count;
        letter_row *at = std::lower_bound(first, end, code_point,
                                          [](const letter_row &row, int c) { return row.code_point < c; });
        if (at != end && at->code_point == code_point) return at;
    }
    return letter_table + font_table[0].first_letter;
}

int char_width(const text_style *style, int code_point)
{
    int c = drawn_code_point(code_point);
    if (!c) return 0;
    return glyph_width(style, find_letter(style->font_list, c));
}

int text_width(const text_style *style, const char *text)
{
    int width = 0;
    while (*text) width += char_width(style, utf8_get_char(&text));
    return width;
}

int find_line_break(line_break_state *state)
{
    auto record_break = [state](const char *at) {
        state->break_at = at;
        state->break_marker = state->marker;
    };
    auto has_break = [state] { return state->break_at || state->break_marker; };
    for (;;) {
        if (!*state->cursor) return 1;
        if (*state->cursor == ' ') record_break(state->cursor);
        int c = utf8_get_char(&state->cursor);
        state->width += char_width(state->style, c);
        if (state->width > state->limit && has_break()) return 0;
        if (c != SOFT_HYPHEN || *state->cursor == ' ') continue;
        if (state->width + char_width(state->style, '-') > state->limit && has_break()) return 0;
        record_break(state->cursor);
    }
}

// ---- Drawing -----------------------------------------------------------------------

void draw_text(graphics_driver *driver, graphics_device *dev, int x, int y, text_style *style,
               const char *text, int *width)
{
    if (y + style->height <= dev->clip.y1 || y >= dev->clip.y2) {
        if (width) *width += text_width(style, text);
        return;
    }
    if (style->flags & STYLE_UNDERLINE) draw_underlined(driver, dev, x, y, style, text, width);
    else draw_glyphs(driver, dev, x, y, style, text, width);
}

// ---- Cache -------------------------------------------------------------------------

void init_fonts()
{
    update_aspect_factor();
    lru_init(&glyph_cache, compare_rendering, GLYPH_CACHE_BYTES);
}

void shutdown_fonts()
{
    empty_glyph_cache();
}

void fonts_apply_video_options()
{
    update_aspect_factor();
    empty_glyph_cache();
}

glyph_cache_usage glyph_cache_numbers()
{
    return {glyph_cache.total_size, glyph_cache.max_size, glyph_cache.count};
}

// ---- The shared scaler -------------------------------------------------------------

unsigned char *scale_grey_image(const unsigned char *in, int in_width, int in_height, int out_width,
                                int out_height)
{
    return scale_image(in, in_width, in_height, 1, out_width, out_height);
}

unsigned short *scale_rgb48_image(const unsigned short *in, int in_width, int in_height, int out_width,
                                  int out_height)
{
    return scale_image(in, in_width, in_height, 3, out_width, out_height);
}
