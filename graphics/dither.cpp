// graphics/dither.cpp: the gamma tables, the dithering and rounding routines of every
// pixel organisation, and the colour values of solid colours.
#include "graphics/dither.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"

int cached_rgb = int(0xfffffffeu);
int cached_display_color;
int display_generation;
int (*dither_clock)() = now_ms;
int automatic_table_mode = -1;
round_rows_fn round_rows;

namespace {

constexpr int TABLE_SIZE = 65536;
constexpr int EIGHT_BIT_STEP = 256;
// The automatic mode gives up the 16-bit tables when one would take longer than this;
// it projects only after measuring for a while.
constexpr long long SLOW_TABLE_MS = 1666;
constexpr long long MEASURE_MS = 1000;
// The exponent that turns an sRGB-like colour channel into linear light.
constexpr double COLOUR_GAMMA = 0.45455;
constexpr int NO_COLOUR = int(0xfffffffeu);

// Per channel: display bits of a level in the high half, its shown intensity in the low.
std::uint32_t channel_tables[3][TABLE_SIZE];
// Per channel: the shown linear intensity of each 8-bit colour value.
unsigned short colour_to_linear[3][256];

using dither_rows_fn = void (*)(const unsigned short *rows, const bitmap *bmp, int *errors);
dither_rows_fn current_dither;

// Where the channels go in a pixel: packed (the OR of the table bits, stored as a 1- or
// 2-byte little-endian value), or one byte each at the given offsets.
struct pixel_layout {
    int bytes;
    int red_at;   // -1 when packed
    int green_at;
    int blue_at;
};

constexpr pixel_layout PACKED_8 = {1, -1, -1, -1};
constexpr pixel_layout PACKED_16 = {2, -1, -1, -1};
constexpr pixel_layout BGR = {3, 2, 1, 0};
constexpr pixel_layout RGB = {3, 0, 1, 2};
constexpr pixel_layout BGR0 = {4, 2, 1, 0};
constexpr pixel_layout ZERO_BGR = {4, 3, 2, 1};
constexpr pixel_layout ZERO_RGB = {4, 1, 2, 3};

template <pixel_layout L>
inline void store_pixel(unsigned char *p, std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    if constexpr (L.red_at < 0) {
        std::uint32_t value = (red | green | blue) >> 16;
        p[0] = static_cast<unsigned char>(value);
        if constexpr (L.bytes == 2) p[1] = static_cast<unsigned char>(value >> 8);
    } else if constexpr (L.bytes == 4 && std::endian::native == std::endian::little) {
        // One store of the whole pixel, its fourth byte zero.
        std::uint32_t value = (red >> 16 << 8 * L.red_at) | (green >> 16 << 8 * L.green_at) |
                              (blue >> 16 << 8 * L.blue_at);
        memcpy(p, &value, 4);
    } else {
        if constexpr (L.bytes == 4) p[6 - L.red_at - L.green_at - L.blue_at] = 0;
        p[L.red_at] = static_cast<unsigned char>(red >> 16);
        p[L.green_at] = static_cast<unsigned char>(green >> 16);
        p[L.blue_at] = static_cast<unsigned char>(blue >> 16);
    }
}

inline std::uint32_t entry_at(int channel, int wanted)
{
    return channel_tables[channel][std::clamp(wanted, 0, TABLE_SIZE - 1)];
}

template <pixel_layout L>
void round_into(const unsigned short *rows, const bitmap *bmp)
{
    auto *out = static_cast<unsigned char *>(bmp->data);
    // Kept in locals: the stores into the bitmap could otherwise alias the record.
    const int width = bmp->x, height = bmp->y, skip = bmp->skip;
    for (int y = 0; y < height; y++, out += skip) {
        unsigned char *p = out;
        for (int x = 0; x < width; x++, rows += 3, p += L.bytes)
            store_pixel<L>(p, channel_tables[0][rows[0]], channel_tables[1][rows[1]],
                           channel_tables[2][rows[2]]);
    }
}

// A column has no neighbours beside it: each pixel's whole error goes to the one below,
// and nothing is carried beyond the call.
template <pixel_layout L>
void dither_column(const unsigned short *rows, const bitmap *bmp)
{
    auto *out = static_cast<unsigned char *>(bmp->data);
    int carry[3] = {0, 0, 0};
    for (int y = 0; y < bmp->y; y++, out += bmp->skip, rows += 3) {
        std::uint32_t entry[3];
        for (int c = 0; c < 3; c++) {
            int wanted = rows[c] + carry[c];
            entry[c] = entry_at(c, wanted);
            carry[c] = wanted - int(entry[c] & 0xFFFF);
        }
        store_pixel<L>(out, entry[0], entry[1], entry[2]);
    }
}

// Floyd-Steinberg in linear light. errors holds, per pixel of the row, what the row above
// passed down; it is rewritten for the next row as the row is walked: the pixel left of
// the current one is complete once the current one has given its below-left share.
template <pixel_layout L>
void dither_into(const unsigned short *rows, const bitmap *bmp, int *errors)
{
    const int width = bmp->x;
    if (width < 2) {
        if (width == 1) dither_column<L>(rows, bmp);
        return;
    }
    auto *out = static_cast<unsigned char *>(bmp->data);
    for (int y = 0; y < bmp->y; y++, out += bmp->skip) {
        int carry[3] = {0, 0, 0};        // to the right neighbour
        int below[3] = {0, 0, 0};        // for the pixel below this one, so far
        int left_share[3] = {0, 0, 0};   // the left neighbour's below-right share
        unsigned char *p = out;
        int *row_errors = errors;
        for (int x = 0; x < width; x++, rows += 3, row_errors += 3, p += L.bytes) {
            std::uint32_t entry[3];
            for (int c = 0; c < 3; c++) {
                int wanted = rows[c] + row_errors[c] + carry[c];
                entry[c] = entry_at(c, wanted);
                int e = wanted - int(entry[c] & 0xFFFF);
                int e16 = (e + 8) >> 4;
                carry[c] = e - 9 * e16;
                if (x > 0) row_errors[c - 3] = below[c] + 3 * e16;
                below[c] = left_share[c] + 5 * e16;
                left_share[c] = e16;
            }
            store_pixel<L>(p, entry[0], entry[1], entry[2]);
        }
        for (int c = 0; c < 3; c++) row_errors[c - 3] = below[c];
    }
}

struct channel_format {
    int bits;
    int shift;
};

struct pixel_organisation {
    int code;
    channel_format channels[3];   // red, green, blue
    int byte_swapped;             // the 16-bit value is stored big-endian
    round_rows_fn round;
    dither_rows_fn dither;
};

// code, red, green and blue {bits, shift}, byte-swapped, rounding, dithering
constexpr pixel_organisation organisations[] = {
    {33,  {{1, 3},  {2, 1}, {1, 0}}, 0, round_into<PACKED_8>,  dither_into<PACKED_8>},
    {65,  {{3, 5},  {3, 2}, {2, 0}}, 0, round_into<PACKED_8>,  dither_into<PACKED_8>},
    {122, {{5, 10}, {5, 5}, {5, 0}}, 0, round_into<PACKED_16>, dither_into<PACKED_16>},
    {130, {{5, 11}, {6, 5}, {5, 0}}, 0, round_into<PACKED_16>, dither_into<PACKED_16>},
    {378, {{5, 10}, {5, 5}, {5, 0}}, 1, round_into<PACKED_16>, dither_into<PACKED_16>},
    {386, {{5, 11}, {6, 5}, {5, 0}}, 1, round_into<PACKED_16>, dither_into<PACKED_16>},
    {195, {{8, 0},  {8, 0}, {8, 0}}, 0, round_into<BGR>,       dither_into<BGR>},
    {451, {{8, 0},  {8, 0}, {8, 0}}, 0, round_into<RGB>,       dither_into<RGB>},
    {196, {{8, 0},  {8, 0}, {8, 0}}, 0, round_into<BGR0>,      dither_into<BGR0>},
    {452, {{8, 0},  {8, 0}, {8, 0}}, 0, round_into<ZERO_BGR>,  dither_into<ZERO_BGR>},
    {708, {{8, 0},  {8, 0}, {8, 0}}, 0, round_into<ZERO_RGB>,  dither_into<ZERO_RGB>},
};

const pixel_organisation *find_organisation(int code)
{
    for (const pixel_organisation &o : organisations)
        if (o.code == code) return &o;
    return nullptr;
}

std::uint32_t table_entry(int level, int max, channel_format f, int byte_swapped, double gamma)
{
    double shown = std::floor(std::pow(double(level) / max, gamma) * 65535 + 0.5);
    std::uint32_t intensity = std::uint32_t(std::clamp(shown, 0.0, 65535.0));
    std::uint32_t bits = std::uint32_t(level) << f.shift;
    if (byte_swapped) bits = (bits >> 8 & 0xFF) | (bits & 0xFF) << 8;
    return bits << 16 | intensity;
}

// Watches the time that a 16-bit table takes while it is built. The clock is read only
// at index 0 and the powers of two; its first change marks the start, as the first
// reading may fall anywhere inside a clock tick.
struct table_timing {
    int start;
    bool started = false;

    table_timing() : start(dither_clock()) {}
    // true when the whole table is projected to take too long.
    bool too_slow(int index)
    {
        if (index & (index - 1)) return false;
        int now = dither_clock();
        if (!started) {
            if (now != start) {
                start = now;
                started = true;
            }
            return false;
        }
        long long elapsed = int(unsigned(now) - unsigned(start));
        return elapsed > MEASURE_MS && elapsed * TABLE_SIZE / index > SLOW_TABLE_MS;
    }
};

// Fills a table computing every step-th entry and repeating it over the step. With
// timing, stops and answers false as soon as the table is projected to be too slow.
bool fill_table(std::uint32_t *table, channel_format f, int byte_swapped, double gamma, int step,
                table_timing *timing)
{
    const int max = (1 << f.bits) - 1;
    const double exponent = 1.0 / gamma;
    int previous_level = -1;
    std::uint32_t entry = 0;
    for (int i = 0; i < TABLE_SIZE; i += step) {
        if (timing && timing->too_slow(i)) return false;
        // Truncation is the floor here: the value is never negative.
        int level = int(std::pow(i / 65535.0, exponent) * max + 0.5);
        if (level != previous_level) entry = table_entry(level, max, f, byte_swapped, gamma);
        previous_level = level;
        if (step == 1)
            table[i] = entry;
        else
            std::fill_n(table + i, step, entry);
    }
    return true;
}

void build_channel_table(std::uint32_t *table, channel_format f, int byte_swapped, double gamma)
{
    int mode = gamma_correction == 0 || gamma_correction == 1 ? gamma_correction : automatic_table_mode;
    if (mode >= 0) {
        fill_table(table, f, byte_swapped, gamma, mode ? 1 : EIGHT_BIT_STEP, nullptr);
        return;
    }
    table_timing timing;
    if (fill_table(table, f, byte_swapped, gamma, 1, &timing)) {
        automatic_table_mode = 1;
        return;
    }
    fill_table(table, f, byte_swapped, gamma, EIGHT_BIT_STEP, nullptr);
    automatic_table_mode = 0;
}

void fill_colour_to_linear()
{
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) {
            int at = int(std::floor(65535 * std::pow(i / 255.0, user_gamma / COLOUR_GAMMA) + 0.5));
            colour_to_linear[c][i] = static_cast<unsigned short>(channel_tables[c][at] & 0xFFFF);
        }
}

}  // namespace

void init_dither(int depth)
{
    const pixel_organisation *o = find_organisation(depth);
    if (!o) report_internal_error("Graphics driver returned unsupported pixel memory organisation %d", depth);
    const double gammas[3] = {display_red_gamma, display_green_gamma, display_blue_gamma};
    for (int c = 0; c < 3; c++) build_channel_table(channel_tables[c], o->channels[c], o->byte_swapped, gammas[c]);
    round_rows = o->round;
    current_dither = o->dither;
    fill_colour_to_linear();
}

std::uint32_t dither_table_entry(int channel, int value)
{
    return channel_tables[channel][value];
}

void split_rgb_to_linear(unsigned short *red, unsigned short *green, unsigned short *blue, int rgb)
{
    *red = colour_to_linear[0][rgb >> 16 & 0xFF];
    *green = colour_to_linear[1][rgb >> 8 & 0xFF];
    *blue = colour_to_linear[2][rgb & 0xFF];
}

int get_display_color(int rgb)
{
    unsigned short linear[3];
    split_rgb_to_linear(&linear[0], &linear[1], &linear[2], rgb);
    const double gammas[3] = {display_red_gamma, display_green_gamma, display_blue_gamma};
    int display = 0;
    for (int c = 0; c < 3; c++) {
        int value = int(std::floor(255 * std::pow(linear[c] / 65535.0, 1.0 / gammas[c]) + 0.5));
        display = display << 8 | value;
    }
    cached_rgb = rgb;
    cached_display_color = current_driver->get_color(display);
    return cached_display_color;
}

int *dither_start(const unsigned short *rows, const bitmap *bmp)
{
    auto *errors = static_cast<int *>(alloc_zeroed(array_size(3LL * bmp->x, sizeof(int))));
    current_dither(rows, bmp, errors);
    return errors;
}

void dither_rows(const unsigned short *rows, const bitmap *bmp, int *errors)
{
    current_dither(rows, bmp, errors);
}

void dither_whole(const unsigned short *rows, const bitmap *bmp)
{
    mem_free(dither_start(rows, bmp));
}

void apply_video_options(double red_gamma, double green_gamma, double blue_gamma, double user, double aspect)
{
    display_red_gamma = red_gamma;
    display_green_gamma = green_gamma;
    display_blue_gamma = blue_gamma;
    user_gamma = user;
    bfu_aspect = aspect;
    fonts_apply_video_options();
    display_generation++;
    cached_rgb = NO_COLOUR;
    init_dither(current_driver->depth);
    redraw_all_terminals();
}
