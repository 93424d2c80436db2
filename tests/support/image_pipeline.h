// tests/support/image_pipeline.h: drives the image pipeline without a session or a
// network: image objects made from a description in a formatter part of the test's own,
// their data handed to refresh_image through read_image_source in pieces, their bitmaps
// drawn by the memory driver and read back.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/img.h"
#include "graphics/imgcache.h"
#include "html/format_options.h"
#include "html/gr_format.h"
#include "html/handlers.h"
#include "tests/support/memory_driver.h"

// The data of the image being tested: the first `available` bytes have arrived.
struct test_image_data {
    std::string bytes;
    size_t available = 0;
    int change = 1;
    bool ended = false;         // the transfer ended once every byte is available
    bool present = true;        // false: the request has no data yet
    std::string type = "image/x-xbitmap";
};
inline test_image_data test_image;

inline int read_test_image(gr_image_object *, image_source *source)
{
    if (!test_image.present) return 0;
    source->data = reinterpret_cast<const unsigned char *>(test_image.bytes.data());
    source->data_length = test_image.available;
    source->length = test_image.available;
    source->change = test_image.change;
    source->ended = test_image.ended && test_image.available >= test_image.bytes.size();
    source->content_type = test_image.type.empty() ? nullptr : test_image.type.c_str();
    return 1;
}

// The memory driver at 32 bits a pixel, rounding, gammas that give back the linear
// colours, scale 100 and no aspect; read_image_source reads test_image.
struct image_pipeline_setup {
    format_options options{};
    const format_options *saved_options = nullptr;
    int (*saved_reader)(gr_image_object *, image_source *) = nullptr;

    image_pipeline_setup()
    {
        start_memory_driver(196, 320, 240);
        display_red_gamma = display_green_gamma = display_blue_gamma = 2.2;
        user_gamma = 1.0;
        gamma_correction = 1;
        dither_images = 0;
        display_optimize = 0;
        init_dither(196);
        aspect_factor = 65536;
        options.image_scale = 100;
        saved_options = current_format_options;
        current_format_options = &options;
        saved_reader = read_image_source;
        read_image_source = read_test_image;
        test_image = {};
    }
    ~image_pipeline_setup()
    {
        imgcache_shrink(2);
        read_image_source = saved_reader;
        current_format_options = saved_options;
        stop_memory_driver();
    }
};

// A part with no document whose root has the background colour.
struct test_part {
    gr_background background{0, 0xFFFFFF, nullptr};
    gr_area_object area{};
    gr_format_part part{};
    explicit test_part(int color = 0xFFFFFF)
    {
        background.color = color;
        area.background = &background;
        part.root = &area;
    }
};

// An image object of url with the size attributes (-1 absent) on the part's background.
inline gr_image_object *make_test_image(test_part &part, const char *url, int width = -1, int height = -1,
                                        int align = -1)
{
    image_description d{};
    d.url = const_cast<char *>(url);
    d.width = width;
    d.height = height;
    d.link_number = -1;
    d.border = d.vspace = d.hspace = -1;
    d.align = align;
    d.not_form_control = 1;
    return create_image_object(&part.part, &d);
}

// Refreshes until the data fed so far is used up: the number of refreshes.
inline int refresh_until_idle(gr_image_object *image)
{
    int calls = 1;
    while (refresh_image(image, nullptr)) calls++;
    return calls;
}

// The bitmap pixel as 0xRRGGBB (the memory driver keeps B, G, R, 0 or 565).
inline int bitmap_pixel(const bitmap &bmp, int x, int y)
{
    const auto *row = static_cast<const unsigned char *>(bmp.flags) + size_t(y) * size_t(bmp.skip);
    if (memory_screen.depth == 130) {
        unsigned v = unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8;
        unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
        return int((r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2));
    }
    const unsigned char *p = row + 4 * x;
    return p[2] << 16 | p[1] << 8 | p[0];
}

// Every pixel of the bitmap, row by row.
inline std::vector<int> bitmap_pixels(const bitmap &bmp)
{
    std::vector<int> pixels;
    for (int y = 0; y < bmp.y; y++)
        for (int x = 0; x < bmp.x; x++) pixels.push_back(bitmap_pixel(bmp, x, y));
    return pixels;
}
