// Tests of dithering on a real X server at 16 bits per pixel: a grey ramp drawn through
// the SDL driver keeps its intensities on the screen that X shows.
#include "graphics/dither.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "core/options.h"
#include "core/select.h"
#include "graphics/drivers.h"
#include "graphics/sdl.h"
#include "tests/support/grey_ramp.h"
#include "tests/support/pty_program.h"
#include "tests/support/xvfb_server.h"

// libX11 keeps a few strings of its locale set-up for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libX11.so\n";
}

namespace {

TEST(DitherOnXvfb, GreyRampKeepsItsBandIntensitiesAt16Bits)
{
    xvfb_server x;
    ASSERT_TRUE(x.start("640x480x16"));
    x.use_for_sdl();
    char *message = init_graphics("sdl", "", "");
    ASSERT_EQ(message, nullptr) << message;
    ASSERT_EQ(current_driver->depth, 130);
    gamma_correction = 1;
    init_dither(current_driver->depth);
    graphics_device *dev = current_driver->create_device();
    ASSERT_NE(dev, nullptr);
    current_driver->fill_area(dev, 0, 0, 320, 240, 0);

    const int left = 32, top = 100, rows = 64;
    draw_grey_ramp(dev, left, top, rows);
    run_bottom_halves();   // the driver's flush to the display
    // The right end of the ramp is white once X shows the frame.
    xvfb_server::screenshot shot;
    for (int deadline = pty_clock_ms() + 15000; pty_clock_ms() < deadline; usleep(50000)) {
        shot = x.shoot();
        if (shot.width >= 320 && shot.pixel(left + 255, top + rows - 1) == 0xFFFFFF) break;
    }
    ASSERT_GE(shot.width, 320);
    auto screen = [&](int px, int py) { return shot.pixel(px, py); };
    EXPECT_LE(worst_grey_band_error(screen, left, top, rows), 0.01);

    current_driver->destroy_device(dev);
    shutdown_graphics();
    free_option_state();
}

}  // namespace
