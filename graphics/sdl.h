// graphics/sdl.h: the SDL 1.2 driver: a 320x240 surface, the event poll, and the
// translation of a small keyboard's keys (Alt layer and accent keys) into key codes.
#pragma once

#include "graphics/drivers.h"

extern graphics_driver sdl_driver;

// The pixel organisation code of a display format given by bytes per pixel and the red,
// green and blue masks, or 0 when no conversion draws that format (the driver then asks
// SDL for 16 bits per pixel).
int sdl_depth_of_format(int bytes_per_pixel, unsigned red, unsigned green, unsigned blue);

// What one key press gives. accent is the pending accent key afterwards: 0 or one of
// 'A', 'C', 'D', 'F', 'G', 'T'.
struct sdl_key_result {
    int deliver;   // 1 when the keyboard callback gets code and flags
    int code;
    int flags;     // KBD_SHIFT, KBD_CTRL, KBD_ALT
    int accent;
};
// Translates an SDL key symbol with SDL's modifier state and the key's Unicode value (0
// when it has none), given the accent pending before the key.
sdl_key_result sdl_translate_key(int symbol, int modifiers, int unicode, int accent);

// Takes at most three waiting SDL events and hands them to the receiving device, as the
// poll timer does every 20 ms.
void sdl_handle_events();

// When not 0, the driver takes this many bits per pixel (8, 16, 24 or 32, with SDL's
// standard masks) instead of the display's: for tests on SDL's dummy display, which
// always reports 8.
extern int sdl_forced_bits_per_pixel;
