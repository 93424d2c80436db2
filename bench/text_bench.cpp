// Drawing text through the SDL driver on the dummy display at 32 bits per pixel: a text
// of 2,000 characters in 50 lines, at 12, 16 and 24 pixels.
// BM_WarmText: draw_text with every glyph in the cache against draw_bitmap of the same
// glyph bitmaps at the same places (the blit floor); goal "ratio" at most 2.5.
// BM_ColdText: draw_text from an empty cache against FreeType rendering the same
// characters at the same pixel size from the DejaVu file the glyphs come from; goal
// "ratio" at most 20. "distinct_ratio" compares the distinct characters alone, each
// rendered once by either side.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "graphics/sdl.h"
#include "html/charsets.h"

namespace {

constexpr int LINES = 50;
constexpr int LINE_CHARACTERS = 40;
constexpr const char *SERIF_FILE = NORFA_FONT_DIR "/DejaVuSerif.ttf";

using clock_type = std::chrono::steady_clock;

double elapsed_ns(clock_type::time_point start)
{
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
}

struct bench_display {
    graphics_device *dev = nullptr;

    void start()
    {
        if (dev) return;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sdl_forced_bits_per_pixel = 32;
        gamma_correction = 1;
        char *message = init_graphics("sdl", "", "");
        if (message) abort();
        init_dither(current_driver->depth);
        init_fonts();
        dev = current_driver->create_device();
        if (!dev) abort();
    }
    ~bench_display()
    {
        if (!dev) return;
        shutdown_fonts();
        current_driver->destroy_device(dev);
        shutdown_graphics();
        free_option_state();
    }
};
bench_display display;

// 50 lines of 40 characters: letters, digits, punctuation and a few accented letters.
std::vector<std::string> text_lines()
{
    const std::u32string sample = U"Norfa 2.3 draws the quick brown fox, jumping over the lazy dog "
                                  U"(0123456789) \u00C4\u00D6\u00DC \u00E4\u00F6\u00FC; ?!\"#$%&'*+-/:<=>@[]_{|}~ ";
    std::vector<std::string> lines;
    size_t at = 0;
    for (int i = 0; i < LINES; i++) {
        std::string line;
        for (int c = 0; c < LINE_CHARACTERS; c++, at++) line += utf8_encode_char(int(sample[at % sample.size()]));
        lines.push_back(line);
    }
    return lines;
}

std::vector<int> code_points(const std::vector<std::string> &lines)
{
    std::vector<int> all;
    for (const std::string &line : lines)
        for (const char *p = line.c_str(); *p;) all.push_back(utf8_get_char(&p));
    return all;
}

int line_y(int i, int height)
{
    return (i * (height + 2)) % (240 - height);
}

void draw_lines(graphics_driver *driver, const std::vector<std::string> &lines, int height, text_style *style)
{
    for (int i = 0; i < LINES; i++) {
        int width = 0;
        draw_text(driver, display.dev, 0, line_y(i, height), style, lines[size_t(i)].c_str(), &width);
    }
}

// What draw_text hands to the driver, recorded through a copy of the driver record.
struct recorded_blit {
    bitmap *bmp;
    int x;
    int y;
};
std::vector<recorded_blit> blits;
void record_blit(graphics_device *, bitmap *bmp, int x, int y)
{
    blits.push_back({bmp, x, y});
}

void BM_WarmText(benchmark::State &state)
{
    display.start();
    int height = int(state.range(0));
    std::vector<std::string> lines = text_lines();
    text_style *style = make_text_style(0x000000, 0xFFFFFF, height, "", 0);
    graphics_driver recording = *current_driver;
    recording.draw_bitmap = record_blit;
    blits.clear();
    draw_lines(&recording, lines, height, style);   // fills the cache and records

    constexpr int FLOOR_REPEATS = 200;
    auto start = clock_type::now();
    for (int i = 0; i < FLOOR_REPEATS; i++) {
        for (const recorded_blit &b : blits) current_driver->draw_bitmap(display.dev, b.bmp, b.x, b.y);
        benchmark::ClobberMemory();
    }
    double floor_ns = elapsed_ns(start) / FLOOR_REPEATS;

    start = clock_type::now();
    for (auto _ : state) {
        draw_lines(current_driver, lines, height, style);
        benchmark::ClobberMemory();
    }
    double text_ns = elapsed_ns(start) / double(state.iterations());
    state.counters["blit_floor_us"] = floor_ns / 1000;
    state.counters["text_us"] = text_ns / 1000;
    state.counters["ratio"] = text_ns / floor_ns;
    release_style(style);
}
BENCHMARK(BM_WarmText)->Arg(12)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);

// FreeType at the size whose ascender-to-descender span is height pixels, as the glyph
// images are cut.
struct freetype_face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit freetype_face(int height)
    {
        if (FT_Init_FreeType(&library) || FT_New_Face(library, SERIF_FILE, 0, &face)) abort();
        FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(height) * 64, 0, 0};
        if (FT_Request_Size(face, &request)) abort();
    }
    ~freetype_face()
    {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    double render_ns(const std::vector<int> &characters, int repeats) const
    {
        auto start = clock_type::now();
        for (int r = 0; r < repeats; r++)
            for (int c : characters) {
                if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER)) abort();
                benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            }
        return elapsed_ns(start) / repeats;
    }
};

void BM_ColdText(benchmark::State &state)
{
    display.start();
    int height = int(state.range(0));
    std::vector<std::string> lines = text_lines();
    std::vector<int> characters = code_points(lines);
    std::vector<int> distinct = characters;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::string distinct_text;
    for (int c : distinct) distinct_text += utf8_encode_char(c);
    text_style *style = make_text_style(0x000000, 0xFFFFFF, height, "", 0);

    freetype_face freetype(height);
    double freetype_text_ns = freetype.render_ns(characters, 20);
    double freetype_distinct_ns = freetype.render_ns(distinct, 200);

    double distinct_ns = 0;
    constexpr int DISTINCT_REPEATS = 20;
    for (int i = 0; i < DISTINCT_REPEATS; i++) {
        shutdown_fonts();
        auto start = clock_type::now();
        int width = 0;
        draw_text(current_driver, display.dev, 0, 0, style, distinct_text.c_str(), &width);
        distinct_ns += elapsed_ns(start);
    }
    distinct_ns /= DISTINCT_REPEATS;

    double text_ns = 0;
    for (auto _ : state) {
        shutdown_fonts();
        auto start = clock_type::now();
        draw_lines(current_driver, lines, height, style);
        text_ns += elapsed_ns(start);
    }
    text_ns /= double(state.iterations());
    state.counters["freetype_us"] = freetype_text_ns / 1000;
    state.counters["text_us"] = text_ns / 1000;
    state.counters["ratio"] = text_ns / freetype_text_ns;
    state.counters["distinct"] = double(distinct.size());
    state.counters["distinct_ratio"] = distinct_ns / freetype_distinct_ns;
    release_style(style);
}
BENCHMARK(BM_ColdText)->Arg(12)->Arg(16)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace
