// Tests of the gamma tables, the dithering and rounding routines of every pixel
// organisation, the automatic table mode under a replaced clock, the video options, and
// solid colours and a dithered ramp on SDL's 8-bit dummy display.
#include "graphics/dither.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "graphics/drivers.h"
#include "graphics/sdl.h"
#include "tests/support/grey_ramp.h"
#include "tests/support/memory_driver.h"

// AddressSanitizer would turn SIGSEGV into its own report; the internal error must end
// the process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

const int all_codes[] = {33, 65, 122, 130, 378, 386, 195, 451, 196, 452, 708};

int bytes_of(int code)
{
    return code & 7;
}

// Gamma options at their defaults with 16-bit tables and the real clock.
class Dither : public ::testing::Test {
protected:
    void SetUp() override
    {
        display_red_gamma = display_green_gamma = display_blue_gamma = 2.2;
        user_gamma = 1.0;
        bfu_aspect = 1.0;
        gamma_correction = 1;
        automatic_table_mode = -1;
        dither_clock = now_ms;
    }
    void TearDown() override { dither_clock = now_ms; }
};

// A bitmap record over memory of the test's own, rows skip bytes apart.
struct test_bitmap {
    std::vector<unsigned char> memory;
    bitmap b = {};
    test_bitmap(int width, int height, int bytes, int skip = 0)
    {
        b.x = width;
        b.y = height;
        b.skip = skip ? skip : width * bytes;
        memory.assign(size_t(b.skip) * size_t(height) + 1, 0xAA);
        b.data = memory.data();
    }
    // The bitmap's rows from first, count rows long, as a record of their own.
    bitmap strip(int first, int count) const
    {
        bitmap s = b;
        s.y = count;
        s.data = static_cast<unsigned char *>(b.data) + first * b.skip;
        return s;
    }
};

std::vector<unsigned short> noise_rows(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned short> rows(size_t(width) * size_t(height) * 3);
    for (auto &v : rows) v = static_cast<unsigned short>(random());
    return rows;
}

// ---- Tables ------------------------------------------------------------------------

TEST_F(Dither, SixteenBitTablesOf565And555)
{
    struct table_case {
        int code;
        int channel;
        int value;
        std::uint32_t want;   // display bits << 16 | shown intensity
    };
    // Level floor((v / 65535)^(1/2.2) x max + 0.5), shown floor((L / max)^2.2 x 65535 + 0.5):
    // v 32768 is level 23 of 31 showing 33984, level 46 of 63 showing 32809.
    const table_case cases[] = {
        {130, 0, 0,     0},
        {130, 0, 65535, 0xF800u << 16 | 65535},
        {130, 1, 65535, 0x07E0u << 16 | 65535},
        {130, 2, 65535, 0x001Fu << 16 | 65535},
        {130, 0, 32768, (23u << 11) << 16 | 33984},
        {130, 1, 32768, (46u << 5) << 16 | 32809},
        {130, 2, 32768, 23u << 16 | 33984},
        {122, 0, 0,     0},
        {122, 0, 65535, 0x7C00u << 16 | 65535},
        {122, 1, 65535, 0x03E0u << 16 | 65535},
        {122, 0, 32768, (23u << 10) << 16 | 33984},
        {122, 1, 32768, (23u << 5) << 16 | 33984},
        {386, 0, 65535, 0x00F8u << 16 | 65535},
        {386, 2, 65535, 0x1F00u << 16 | 65535},
    };
    for (const table_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " channel " << c.channel << " at " << c.value);
        init_dither(c.code);
        EXPECT_EQ(dither_table_entry(c.channel, c.value), c.want);
    }
}

// true when every run of 256 entries from a multiple of 256 holds one value.
bool runs_of_256(int channel)
{
    for (int i = 0; i < 65536; i++)
        if (dither_table_entry(channel, i) != dither_table_entry(channel, i & ~255)) return false;
    return true;
}

TEST_F(Dither, EightBitTablesRepeatEveryTwoHundredFiftySixth)
{
    gamma_correction = 1;
    init_dither(196);
    std::uint32_t exact_at_512 = dither_table_entry(0, 512);
    EXPECT_FALSE(runs_of_256(0));
    gamma_correction = 0;
    init_dither(196);
    for (int c = 0; c < 3; c++) EXPECT_TRUE(runs_of_256(c)) << c;
    EXPECT_EQ(dither_table_entry(0, 512), exact_at_512);
    EXPECT_EQ(dither_table_entry(0, 767), exact_at_512);
    EXPECT_EQ(automatic_table_mode, -1);   // only the automatic mode decides
}

TEST_F(Dither, ColoursSplitIntoIntensitiesTheDisplayShows)
{
    init_dither(130);
    unsigned short r, g, b;
    split_rgb_to_linear(&r, &g, &b, 0xFF0000);
    EXPECT_EQ(r, 65535);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    // Grey 0x80 is 14386 in linear light: level 16 of 31 shows 15295, 32 of 63 shows 14766.
    split_rgb_to_linear(&r, &g, &b, 0x808080);
    EXPECT_EQ(r, 15295);
    EXPECT_EQ(g, 14766);
    EXPECT_EQ(b, 15295);
    // User gamma 0.5 lifts it to 30705, level 22 of 31, which shows 30818.
    user_gamma = 0.5;
    init_dither(130);
    split_rgb_to_linear(&r, &g, &b, 0x808080);
    EXPECT_EQ(r, 30818);
}

// ---- Routines ----------------------------------------------------------------------

TEST_F(Dither, PureRedInEveryLayout)
{
    struct layout_case {
        int code;
        std::vector<unsigned char> want;
    };
    const layout_case cases[] = {
        {33,  {0x08}},
        {65,  {0xE0}},
        {122, {0x00, 0x7C}},
        {130, {0x00, 0xF8}},
        {378, {0x7C, 0x00}},
        {386, {0xF8, 0x00}},
        {195, {0x00, 0x00, 0xFF}},
        {451, {0xFF, 0x00, 0x00}},
        {196, {0x00, 0x00, 0xFF, 0x00}},
        {452, {0x00, 0x00, 0x00, 0xFF}},
        {708, {0x00, 0xFF, 0x00, 0x00}},
    };
    const unsigned short red[3] = {65535, 0, 0};
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.code);
        init_dither(c.code);
        test_bitmap rounded(1, 1, bytes_of(c.code));
        round_rows(red, &rounded.b);
        EXPECT_EQ(std::vector<unsigned char>(rounded.memory.begin(), rounded.memory.end() - 1), c.want);
        test_bitmap dithered(1, 1, bytes_of(c.code));
        dither_whole(red, &dithered.b);
        EXPECT_EQ(dithered.memory, rounded.memory);
    }
}

TEST_F(Dither, UniformColourDithersToItsRounding)
{
    std::mt19937 random(41);
    const int width = 7, height = 3;
    for (int code : all_codes) {
        init_dither(code);
        for (int n = 0; n < 50; n++) {
            int colour = int(random() & 0xFFFFFF);
            SCOPED_TRACE(testing::Message() << code << " colour " << std::hex << colour);
            unsigned short r, g, b;
            split_rgb_to_linear(&r, &g, &b, colour);
            std::vector<unsigned short> rows;
            for (int i = 0; i < width * height; i++) rows.insert(rows.end(), {r, g, b});
            test_bitmap dithered(width, height, bytes_of(code));
            test_bitmap rounded(width, height, bytes_of(code));
            dither_whole(rows.data(), &dithered.b);
            round_rows(rows.data(), &rounded.b);
            ASSERT_EQ(dithered.memory, rounded.memory);
            int bytes = bytes_of(code);
            for (int i = 1; i < width * height; i++)
                ASSERT_EQ(memcmp(&rounded.memory[size_t(i * bytes)], &rounded.memory[0], size_t(bytes)), 0);
        }
    }
}

TEST_F(Dither, StripsDitherAsOneBitmap)
{
    const int width = 9, height = 4;
    std::vector<unsigned short> rows = noise_rows(width, height, 7);
    for (int code : all_codes) {
        SCOPED_TRACE(code);
        init_dither(code);
        // Rows a byte longer than the pixels, so that a stray write shows.
        int skip = width * bytes_of(code) + 1;
        test_bitmap whole(width, height, bytes_of(code), skip);
        dither_whole(rows.data(), &whole.b);
        test_bitmap strips(width, height, bytes_of(code), skip);
        bitmap top = strips.strip(0, 2);
        bitmap bottom = strips.strip(2, 2);
        int *errors = dither_start(rows.data(), &top);
        dither_rows(rows.data() + 2 * width * 3, &bottom, errors);
        mem_free(errors);
        EXPECT_EQ(strips.memory, whole.memory);
        for (int y = 0; y < height; y++) EXPECT_EQ(whole.memory[size_t(y * skip + skip - 1)], 0xAA);
    }
}

TEST_F(Dither, ThreeByTwoWorkedByHand)
{
    // Display gamma 1 and one bit of red: red shows 0 below 32767.5 of 65535, else 65535.
    display_red_gamma = display_green_gamma = display_blue_gamma = 1.0;
    init_dither(33);
    std::vector<unsigned short> rows;
    for (int i = 0; i < 6; i++) rows.insert(rows.end(), {20000, 0, 0});
    test_bitmap out(3, 2, 1);
    int *errors = dither_start(rows.data(), &out.b);
    // Row 0: 20000, 20000 + 8750, 20000 + 12577 all show 0.
    // Row 1 receives 11641, 16343, 11977: 31641 shows 0 and passes 13839 on; 50182 shows
    // 65535, e = -15353, e16 = -960 (shift, not division), -6713 to the right; 25264 shows 0.
    EXPECT_EQ(out.memory, (std::vector<unsigned char>{0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0xAA}));
    // For a third row: 5 x 1978 + 3 x -960, 1978 + 5 x -960 + 3 x 1579, -960 + 5 x 1579.
    EXPECT_EQ(errors[0], 7010);
    EXPECT_EQ(errors[3], 1915);
    EXPECT_EQ(errors[6], 6935);
    for (int i : {1, 2, 4, 5, 7, 8}) EXPECT_EQ(errors[i], 0) << i;
    mem_free(errors);
}

TEST_F(Dither, OnePixelWidePassesTheWholeErrorDown)
{
    display_red_gamma = display_green_gamma = display_blue_gamma = 1.0;
    init_dither(33);
    std::vector<unsigned short> rows;
    for (int i = 0; i < 4; i++) rows.insert(rows.end(), {20000, 0, 0});
    // 20000 shows 0; 40000 shows 65535; -5535 and 14465 show 0. Bytes between the rows
    // stand for neighbours that do not exist.
    test_bitmap column(1, 4, 1, 3);
    int *errors = dither_start(rows.data(), &column.b);
    const std::vector<unsigned char> want = {0x00, 0xAA, 0xAA, 0x08, 0xAA, 0xAA, 0x00, 0xAA, 0xAA,
                                             0x00, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(column.memory, want);
    EXPECT_EQ(errors[0], 0);
    // Each call starts without error.
    dither_rows(rows.data(), &column.b, errors);
    EXPECT_EQ(column.memory, want);
    mem_free(errors);
}

TEST_F(Dither, EmptyBitmapsWriteNothing)
{
    init_dither(196);
    for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}}) {
        test_bitmap out(w, h, 4, 4);
        dither_whole(nullptr, &out.b);
        round_rows(nullptr, &out.b);
        for (unsigned char byte : out.memory) EXPECT_EQ(byte, 0xAA);
    }
}

TEST_F(Dither, UnknownCodeAndHugeWidthEndTheProgram)
{
    EXPECT_EXIT(init_dither(132), testing::KilledBySignal(SIGSEGV),
                "INTERNAL ERROR.*Graphics driver returned unsupported pixel memory organisation 132");
    init_dither(196);
    EXPECT_EXIT(
        {
            bitmap b = {};
            b.x = 178956971;
            b.y = 1;
            dither_start(nullptr, &b);
        },
        testing::ExitedWithCode(4), "ERROR: attempting to allocate too large block at graphics/dither\\.cpp:");
}

// ---- Automatic table mode ----------------------------------------------------------

int clock_ms;
int clock_step;
int clock_reads;
int stepping_clock()
{
    clock_reads++;
    return clock_ms += clock_step;
}

class DitherAutomatic : public Dither {
protected:
    void SetUp() override
    {
        Dither::SetUp();
        gamma_correction = 2;
        clock_ms = clock_reads = 0;
        dither_clock = stepping_clock;
        start_memory_driver(130);
    }
    void TearDown() override
    {
        stop_memory_driver();
        Dither::TearDown();
    }
};

TEST_F(DitherAutomatic, SlowClockGivesEightBitTablesForTheRun)
{
    // 100 ms a reading: past 1000 ms by index 1024, projected at 70400 ms.
    clock_step = 100;
    init_dither(130);
    EXPECT_EQ(automatic_table_mode, 0);
    EXPECT_EQ(clock_reads, 13);   // the start, indexes 0, 1, 2, ... 1024
    for (int c = 0; c < 3; c++) EXPECT_TRUE(runs_of_256(c)) << c;

    clock_step = 1;
    clock_reads = 0;
    apply_video_options(1.8, 2.0, 2.4, 1.1, 1.5);
    EXPECT_EQ(clock_reads, 0);
    EXPECT_EQ(automatic_table_mode, 0);
    for (int c = 0; c < 3; c++) EXPECT_TRUE(runs_of_256(c)) << c;
}

TEST_F(DitherAutomatic, FastClockGivesSixteenBitTablesForTheRun)
{
    clock_step = 1;
    init_dither(130);
    EXPECT_EQ(automatic_table_mode, 1);
    EXPECT_EQ(clock_reads, 18);   // the start, index 0 and the sixteen powers of two
    EXPECT_FALSE(runs_of_256(0));

    clock_step = 1000;
    clock_reads = 0;
    apply_video_options(2.2, 2.2, 2.2, 1.0, 1.0);
    EXPECT_EQ(clock_reads, 0);
    EXPECT_FALSE(runs_of_256(0));
}

TEST_F(DitherAutomatic, MeasuringStartsAtTheFirstTick)
{
    // The clock stands still until index 1024, then moves 200 ms a reading: measured from
    // that first change, 2048 is 200 ms in, 32768 is 1000 ms in (not more), so 16-bit.
    dither_clock = [] {
        clock_reads++;
        return clock_reads <= 12 ? 0 : (clock_reads - 12) * 200;
    };
    init_dither(130);
    EXPECT_EQ(automatic_table_mode, 1);
}

TEST_F(DitherAutomatic, ApplyingTheVideoOptions)
{
    clock_step = 1;
    init_dither(130);
    int generation = display_generation;
    get_display_color(0x123456);
    EXPECT_EQ(cached_rgb, 0x123456);
    apply_video_options(1.0, 1.0, 1.0, 1.0, 2.5);
    EXPECT_EQ(display_red_gamma, 1.0);
    EXPECT_EQ(display_green_gamma, 1.0);
    EXPECT_EQ(display_blue_gamma, 1.0);
    EXPECT_EQ(user_gamma, 1.0);
    EXPECT_EQ(bfu_aspect, 2.5);
    EXPECT_EQ(display_generation, generation + 1);
    EXPECT_EQ(cached_rgb, int(0xfffffffeu));
    // The tables follow the new display gamma: with gamma 1, v 32768 is level 16 of 31.
    EXPECT_EQ(dither_table_entry(0, 32768) >> 16, 16u << 11);
}

// ---- SDL's dummy display at 8 bits per pixel ----------------------------------------

class DitherOnDummySdl : public Dither {
protected:
    void SetUp() override
    {
        Dither::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sdl_forced_bits_per_pixel = 8;
        char *message = init_graphics("sdl", "", "");
        ASSERT_EQ(message, nullptr) << message;
        ASSERT_EQ(current_driver->depth, 65);
        init_dither(current_driver->depth);
        dev = current_driver->create_device();
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override
    {
        if (dev) current_driver->destroy_device(dev);
        shutdown_graphics();
        free_option_state();
        sdl_forced_bits_per_pixel = 0;
        Dither::TearDown();
    }
    // The colour of a screen pixel through the screen's palette.
    static int screen_colour(int x, int y)
    {
        SDL_Surface *s = SDL_GetVideoSurface();
        Uint8 index = static_cast<const Uint8 *>(s->pixels)[y * s->pitch + x];
        const SDL_Color &c = s->format->palette->colors[index];
        return c.r << 16 | c.g << 8 | c.b;
    }
    graphics_device *dev = nullptr;
};

TEST_F(DitherOnDummySdl, SolidColoursTakeTheNearestPaletteEntry)
{
    struct colour_case {
        int rgb;
        int want;   // palette index RRRGGGBB
    };
    // Grey 0x80 is level 4 of 7 (146 on the palette) and level 2 of 3 (170); 0x40 is level
    // 2 of 7 (73); 0xC0 is level 2 of 3.
    const colour_case cases[] = {
        {0x000000, 0x00},
        {0xFFFFFF, 0xFF},
        {0xFF0000, 0xE0},
        {0x808080, 0x92},
        {0x4080C0, 0x52},
    };
    for (const colour_case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rgb);
        EXPECT_EQ(get_display_color(c.rgb), c.want);
        EXPECT_EQ(cached_rgb, c.rgb);
        EXPECT_EQ(cached_display_color, c.want);
    }
    // The display gammas are read on each call: at red gamma 1 the same intensity is red
    // 74 on the screen, nearest to level 2 (73).
    display_red_gamma = 1.0;
    EXPECT_EQ(get_display_color(0x808080), 0x52);
}

TEST_F(DitherOnDummySdl, GreyRampKeepsItsBandIntensities)
{
    const int top = 100, rows = 64;
    draw_grey_ramp(dev, 32, top, rows);
    EXPECT_LE(worst_grey_band_error(screen_colour, 32, top, rows), 0.03);
}

}  // namespace
