// tests/support/grey_ramp.h: a 256-column grey ramp in linear light, dithered into a
// bitmap of the running driver and drawn, and the check of what the screen then shows:
// the mean intensity of each 16-column band against the ramp's own.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "graphics/dither.h"
#include "graphics/drivers.h"

constexpr int GREY_RAMP_WIDTH = 256;
constexpr int GREY_RAMP_BAND = 16;

// The linear intensity (0..1) of grey value x (0..255) as a colour.
inline double grey_ramp_intensity(int x)
{
    return std::pow(x / 255.0, 1 / 0.45455);
}

// Dithers the ramp, rows tall, into a bitmap of the current driver and draws it at
// (left, top) on dev.
inline void draw_grey_ramp(graphics_device *dev, int left, int top, int rows)
{
    std::vector<unsigned short> pixels(size_t(GREY_RAMP_WIDTH) * size_t(rows) * 3);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < GREY_RAMP_WIDTH; x++)
            for (int c = 0; c < 3; c++)
                pixels[(size_t(y) * GREY_RAMP_WIDTH + size_t(x)) * 3 + size_t(c)] =
                    static_cast<unsigned short>(std::lround(grey_ramp_intensity(x) * 65535));
    bitmap b = {};
    b.x = GREY_RAMP_WIDTH;
    b.y = rows;
    current_driver->create_bitmap(&b);
    dither_whole(pixels.data(), &b);
    current_driver->commit_bitmap(&b);
    current_driver->draw_bitmap(dev, &b, left, top);
    current_driver->free_bitmap(&b);
}

// The largest difference, as a fraction of full scale, between the mean linear intensity
// of a channel over a 16-column band as shown (screen gives 0xRRGGBB at a screen
// position; the display's gamma is 2.2) and the ramp's mean over that band.
inline double worst_grey_band_error(const std::function<int(int x, int y)> &screen, int left, int top,
                                    int rows)
{
    double worst = 0;
    for (int band = 0; band < GREY_RAMP_WIDTH; band += GREY_RAMP_BAND) {
        double want = 0;
        for (int x = band; x < band + GREY_RAMP_BAND; x++) want += grey_ramp_intensity(x);
        want /= GREY_RAMP_BAND;
        for (int shift : {16, 8, 0}) {
            double shown = 0;
            for (int y = 0; y < rows; y++)
                for (int x = band; x < band + GREY_RAMP_BAND; x++)
                    shown += std::pow((screen(left + x, top + y) >> shift & 255) / 255.0, 2.2);
            shown /= GREY_RAMP_BAND * rows;
            worst = std::max(worst, std::fabs(shown - want));
        }
    }
    return worst;
}
