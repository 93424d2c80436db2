// html/color_names.h: the colour names of HTML colour attributes (generated table).
#pragma once

struct color_name {
    const char *name;   // lower case
    unsigned rgb;       // 0xRRGGBB
};

constexpr int COLOR_NAME_COUNT = 140;
// Sorted by name (byte order).
extern const color_name color_names[COLOR_NAME_COUNT];
