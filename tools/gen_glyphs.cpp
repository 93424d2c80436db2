// tools/gen_glyphs.cpp: renders the compiled-in glyph sets from the DejaVu fonts at build
// time. It reads fonts/glyph_sets.txt and writes, into the output directory,
// glyphs_full.cpp and glyphs_small.cpp (font_data, letter_table, font_table and
// font_count of each set, declared in fonts/font_data.h) and contact_sheet.png, a picture
// of every glyph of both sets for a person to look at.
//
// Usage: gen_glyphs --inputs fonts/glyph_sets.txt --font-dir DIR --out-dir DIR [--depfile FILE]
//
// The depfile names the font files read, so that the build reruns the generator when one
// changes, or when one is missing: then the generator stops with a message naming the
// packages to install.
//
// Every glyph image is grey coverage as FreeType renders it (linear, 255 = ink), stored as
// a 2-bit grey PNG with gAMA 1.0 so that a decoder takes the samples as linear. Each
// image is as high as its font's cell (ascender to descender) and as wide as the glyph's
// advance; ink beyond the cell is clipped. The output is the same for the same inputs.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

extern char **environ;

namespace {

[[noreturn]] void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("gen_glyphs: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

// ---- The inputs --------------------------------------------------------------------

struct font_file {
    std::string name;
    std::string package;
};

struct font_spec {
    int index = 0;
    std::string file;
    int height = 0;
    std::string family, weight, slant, adstyle, spacing;
    std::vector<unsigned> full, small;
    std::map<unsigned, std::string> drawn_by;   // code point -> another file
};

struct glyph_sets {
    std::vector<font_file> files;
    std::set<unsigned> box;
    std::string fallback_file;
    std::vector<font_spec> fonts;   // fonts 1 ..
};

// "0020-007E" or "20AC" appended to out.
void parse_codes(std::string_view word, std::vector<unsigned> &out, int line)
{
    auto hex = [&](std::string_view text) {
        if (text.empty() || text.size() > 6)
            fail("glyph sets line %d: bad code point \"%.*s\"", line, int(word.size()), word.data());
        unsigned value = 0;
        for (char c : text) {
            int digit = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                fail("glyph sets line %d: bad code point \"%.*s\"", line, int(word.size()), word.data());
            value = value * 16 + unsigned(digit);
        }
        return value;
    };
    size_t dash = word.find('-');
    unsigned first = hex(word.substr(0, dash));
    unsigned last = dash == std::string_view::npos ? first : hex(word.substr(dash + 1));
    if (last < first || last > 0x10FFFF)
        fail("glyph sets line %d: bad range \"%.*s\"", line, int(word.size()), word.data());
    for (unsigned code = first; code <= last; code++)
        out.push_back(code);
}

std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

void check_sorted(const std::vector<unsigned> &codes, int font, const char *set)
{
    for (size_t i = 1; i < codes.size(); i++)
        if (codes[i] <= codes[i - 1])
            fail("font %d, %s set: U+%04X is out of order or listed twice", font, set, codes[i]);
}

glyph_sets read_glyph_sets(const char *path)
{
    std::ifstream in(path);
    if (!in)
        fail("cannot read %s: %s", path, strerror(errno));
    // A line that starts with white space continues the directive above it.
    std::vector<std::pair<int, std::string>> directives;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if ((line[0] == ' ' || line[0] == '\t') && !directives.empty())
            directives.back().second += " " + line;
        else
            directives.emplace_back(number, line);
    }

    glyph_sets sets;
    for (const auto &[line, text] : directives) {
        std::vector<std::string> words = split_words(text);
        const std::string &kind = words[0];
        font_spec *font = sets.fonts.empty() ? nullptr : &sets.fonts.back();
        if (kind == "file" && words.size() == 3) {
            sets.files.push_back({words[1], words[2]});
        } else if (kind == "box") {
            std::vector<unsigned> codes;
            for (size_t i = 1; i < words.size(); i++)
                parse_codes(words[i], codes, line);
            sets.box.insert(codes.begin(), codes.end());
        } else if (kind == "fallback" && words.size() == 2) {
            sets.fallback_file = words[1];
        } else if (kind == "font" && words.size() == 9) {
            font_spec spec;
            spec.index = atoi(words[1].c_str());
            spec.file = words[2];
            spec.height = atoi(words[3].c_str());
            spec.family = words[4];
            spec.weight = words[5];
            spec.slant = words[6];
            spec.adstyle = words[7];
            spec.spacing = words[8];
            if (spec.index != int(sets.fonts.size()) + 1 || spec.height < 1 || spec.height > 1000)
                fail("glyph sets line %d: bad font line", line);
            sets.fonts.push_back(spec);
        } else if ((kind == "full" || kind == "small") && font) {
            std::vector<unsigned> &codes = kind == "full" ? font->full : font->small;
            for (size_t i = 1; i < words.size(); i++)
                parse_codes(words[i], codes, line);
        } else if (kind == "from" && font && words.size() >= 3) {
            std::vector<unsigned> codes;
            for (size_t i = 2; i < words.size(); i++)
                parse_codes(words[i], codes, line);
            for (unsigned code : codes)
                font->drawn_by[code] = words[1];
        } else {
            fail("glyph sets line %d: cannot read \"%s\"", line, text.c_str());
        }
    }
    if (sets.fonts.empty() || sets.fallback_file.empty())
        fail("%s names no fonts or no fallback", path);
    for (const font_spec &font : sets.fonts) {
        check_sorted(font.full, font.index, "full");
        check_sorted(font.small, font.index, "small");
    }
    return sets;
}

const font_file &find_file(const glyph_sets &sets, const std::string &name)
{
    for (const font_file &file : sets.files)
        if (file.name == name)
            return file;
    fail("the glyph sets use %s without a \"file\" line for it", name.c_str());
}

// Stops with one message naming every missing file and the packages that ship them.
void check_font_files(const glyph_sets &sets, const std::string &font_dir)
{
    std::string missing, packages;
    for (const font_file &file : sets.files) {
        std::string path = font_dir + "/" + file.name;
        if (access(path.c_str(), R_OK) == 0)
            continue;
        missing += (missing.empty() ? "" : ", ") + path;
        if (packages.find(file.package) == std::string::npos)
            packages += (packages.empty() ? "" : " ") + file.package;
    }
    if (!missing.empty())
        fail("font file missing: %s; install the Debian package%s %s", missing.c_str(),
             packages.find(' ') == std::string::npos ? "" : "s", packages.c_str());
}

// The installed version of a Debian package, for the generated files' headers.
std::string package_version(const std::string &package)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return "version unknown";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string format = "-f=${Version}";
    std::array<char *, 5> argv = {const_cast<char *>("dpkg-query"), const_cast<char *>("-W"),
                                  format.data(), const_cast<char *>(package.c_str()), nullptr};
    pid_t pid;
    int spawned = posix_spawnp(&pid, "dpkg-query", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    std::string version;
    char buffer[256];
    for (ssize_t got; spawned == 0 && (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        version.append(buffer, size_t(got));
    close(pipe_ends[0]);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || version.empty())
        return "version unknown";
    return version;
}

// ---- Rendering ---------------------------------------------------------------------

struct grey_image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;   // width x height coverage, 255 = ink
};

struct face_closer {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using face_ptr = std::unique_ptr<FT_FaceRec_, face_closer>;

class renderer {
public:
    explicit renderer(std::string font_dir) : dir(std::move(font_dir))
    {
        if (FT_Init_FreeType(&library))
            fail("FreeType does not start");
    }
    ~renderer()
    {
        faces.clear();
        FT_Done_FreeType(library);
    }
    renderer(const renderer &) = delete;
    renderer &operator=(const renderer &) = delete;

    // The face of a file, sized so that its ascender-to-descender span is height pixels.
    FT_Face open(const std::string &file, int height)
    {
        FT_Face face = load(file);
        long span = long(face->ascender) - face->descender;
        if (span <= 0)
            fail("%s has no ascender or descender", file.c_str());
        FT_F26Dot6 em = (FT_F26Dot6(height) * face->units_per_EM * 64 + span / 2) / span;
        set_em(face, file, em);
        return face;
    }

    // The face of a file at the em size of another face, for glyphs it draws for that one.
    FT_Face open_like(const std::string &file, FT_Face like)
    {
        FT_Face face = load(file);
        set_em(face, file, like->size->metrics.y_ppem * 64);
        return face;
    }

private:
    FT_Face load(const std::string &file)
    {
        std::string path = dir + "/" + file;
        FT_Face face;
        if (FT_New_Face(library, path.c_str(), 0, &face))
            fail("FreeType cannot read %s", path.c_str());
        faces.emplace_back(face);
        return face;
    }
    void set_em(FT_Face face, const std::string &file, FT_F26Dot6 em)
    {
        if (FT_Set_Char_Size(face, 0, em, 72, 72))
            fail("FreeType cannot size %s", file.c_str());
    }

    std::string dir;
    FT_Library library = nullptr;
    std::vector<face_ptr> faces;
};

// Where glyphs of one font go in their images.
struct cell_layout {
    int height;        // image height
    int baseline;      // row of the baseline, from the top
    int blank_width;   // width of U+0020, given to glyphs without an advance
};

cell_layout layout_of(FT_Face face, int height)
{
    cell_layout layout{height, 0, 0};
    layout.baseline = int((FT_MulFix(face->ascender, face->size->metrics.y_scale) + 32) >> 6);
    return layout;
}

// Renders glyph index of face into a cell. A glyph without an advance (a combining mark)
// has no base to sit on here: it gets the blank's width, or its ink's when that is wider,
// with the ink centred, so that all of the mark shows.
grey_image render_glyph(FT_Face face, FT_UInt index, const cell_layout &layout, const char *what)
{
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
        fail("FreeType cannot render %s", what);
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap &bitmap = slot->bitmap;
    if (bitmap.rows > 0 && (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.num_grays != 256))
        fail("FreeType rendered %s in an unexpected pixel mode", what);

    int advance = int((slot->advance.x + 32) >> 6);
    grey_image image;
    image.width = advance > 0 ? advance : std::max({layout.blank_width, int(bitmap.width), 1});
    image.height = layout.height;
    image.pixels.assign(size_t(image.width) * size_t(image.height), 0);
    int left = advance > 0 ? slot->bitmap_left : (image.width - int(bitmap.width)) / 2;
    int top = layout.baseline - slot->bitmap_top;
    for (int row = 0; row < int(bitmap.rows); row++) {
        int y = top + row;
        if (y < 0 || y >= image.height)
            continue;
        const unsigned char *source = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
        for (int column = 0; column < int(bitmap.width); column++) {
            int x = left + column;
            if (x >= 0 && x < image.width)
                image.pixels[size_t(y) * size_t(image.width) + size_t(x)] = source[column];
        }
    }
    return image;
}

// ---- PNG ---------------------------------------------------------------------------

[[noreturn]] void png_failed(png_structp, png_const_charp message)
{
    fail("libpng: %s", message);
}

void png_warned(png_structp, png_const_charp) {}

void append_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

// One PNG of the given rows (already packed at bit_depth), with gAMA 1.0.
std::vector<unsigned char> encode_png(int width, int height, int bit_depth, int colour_type,
                                      const std::vector<std::vector<unsigned char>> &rows,
                                      int filters)
{
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        fail("libpng does not start");
    png_set_write_fn(png, &out, append_png_bytes, no_flush);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bit_depth, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_gAMA(png, info, 1.0);
    png_write_info(png, info);
    for (const auto &row : rows)
        png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Coverage in 2-bit grey, the smaller of the unfiltered and the adaptively filtered file.
std::vector<unsigned char> encode_coverage(const grey_image &image)
{
    std::vector<std::vector<unsigned char>> rows(size_t(image.height),
                                                 std::vector<unsigned char>(size_t(image.width + 3) / 4));
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            unsigned level = (image.pixels[size_t(y) * size_t(image.width) + size_t(x)] * 3u + 127) / 255;
            rows[size_t(y)][size_t(x) / 4] |= static_cast<unsigned char>(level << (6 - 2 * (x % 4)));
        }
    std::vector<unsigned char> plain = encode_png(image.width, image.height, 2, PNG_COLOR_TYPE_GRAY, rows, PNG_FILTER_NONE);
    std::vector<unsigned char> filtered = encode_png(image.width, image.height, 2, PNG_COLOR_TYPE_GRAY, rows, PNG_ALL_FILTERS);
    return filtered.size() < plain.size() ? filtered : plain;
}

void read_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *input = static_cast<std::pair<const unsigned char *, size_t> *>(png_get_io_ptr(png));
    if (length > input->second)
        png_error(png, "Ran out of input data");
    memcpy(data, input->first, length);
    input->first += length;
    input->second -= length;
}

// Decodes one of the PNGs made here back to 8-bit grey coverage.
grey_image decode_png(const std::vector<unsigned char> &file)
{
    std::pair<const unsigned char *, size_t> input(file.data(), file.size());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        fail("libpng does not start");
    png_set_read_fn(png, &input, read_png_bytes);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR)
        png_set_rgb_to_gray(png, 1, -1, -1);
    png_read_update_info(png, info);
    grey_image image;
    image.width = int(png_get_image_width(png, info));
    image.height = int(png_get_image_height(png, info));
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    for (int y = 0; y < image.height; y++)
        png_read_row(png, image.pixels.data() + size_t(y) * size_t(image.width), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

// ---- The fallback picture ----------------------------------------------------------

constexpr int fallback_width = 123;
constexpr int fallback_height = 135;

// Font 0's picture: a "?" in a frame, white on black, in RGB.
std::vector<unsigned char> draw_fallback(renderer &fonts, const std::string &file)
{
    constexpr int frame = 8;   // frame thickness; the "?" sits in what it encloses
    grey_image picture;
    picture.width = fallback_width;
    picture.height = fallback_height;
    picture.pixels.assign(size_t(fallback_width) * fallback_height, 0);
    for (int y = 0; y < fallback_height; y++)
        for (int x = 0; x < fallback_width; x++)
            if (x < frame || y < frame || x >= fallback_width - frame || y >= fallback_height - frame)
                picture.pixels[size_t(y) * fallback_width + size_t(x)] = 255;

    FT_Face face = fonts.open(file, 110);
    FT_UInt index = FT_Get_Char_Index(face, '?');
    if (!index || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
        fail("FreeType cannot render \"?\" of %s", file.c_str());
    const FT_Bitmap &bitmap = face->glyph->bitmap;
    int left = (fallback_width - int(bitmap.width)) / 2;
    int top = (fallback_height - int(bitmap.rows)) / 2;
    for (int row = 0; row < int(bitmap.rows); row++)
        for (int column = 0; column < int(bitmap.width); column++) {
            int x = left + column, y = top + row;
            if (x >= frame && y >= frame && x < fallback_width - frame && y < fallback_height - frame)
                picture.pixels[size_t(y) * fallback_width + size_t(x)] =
                    bitmap.buffer[ptrdiff_t(row) * bitmap.pitch + column];
        }

    std::vector<std::vector<unsigned char>> rows;
    for (int y = 0; y < fallback_height; y++) {
        std::vector<unsigned char> row;
        for (int x = 0; x < fallback_width; x++)
            row.insert(row.end(), 3, picture.pixels[size_t(y) * fallback_width + size_t(x)]);
        rows.push_back(std::move(row));
    }
    return encode_png(fallback_width, fallback_height, 8, PNG_COLOR_TYPE_RGB, rows, PNG_ALL_FILTERS);
}

// ---- The sets ----------------------------------------------------------------------

struct glyph {
    unsigned code_point;
    int width;
    int height;
    std::vector<unsigned char> png;
};

struct rendered_font {
    const font_spec *spec;   // null for font 0
    int baseline;            // the row of the baseline in its images; 0 for font 0
    std::map<unsigned, glyph> glyphs;
};

// Every glyph that either set of a font lists.
rendered_font render_font(renderer &fonts, const glyph_sets &sets, const font_spec &spec)
{
    const font_file &file = find_file(sets, spec.file);
    FT_Face face = fonts.open(spec.file, spec.height);
    cell_layout layout = layout_of(face, spec.height);
    std::map<std::string, FT_Face> other_faces;
    for (const auto &[code, other] : spec.drawn_by) {
        find_file(sets, other);
        if (!other_faces.count(other))
            other_faces[other] = fonts.open_like(other, face);
    }

    std::set<unsigned> codes(spec.full.begin(), spec.full.end());
    codes.insert(spec.small.begin(), spec.small.end());
    if (FT_UInt blank = FT_Get_Char_Index(face, ' '))
        layout.blank_width = render_glyph(face, blank, layout, "U+0020").width;

    rendered_font font{&spec, layout.baseline, {}};
    for (unsigned code : codes) {
        char what[96];
        FT_Face source = face;
        const font_file *source_file = &file;
        if (auto other = spec.drawn_by.find(code); other != spec.drawn_by.end()) {
            source = other_faces[other->second];
            source_file = &find_file(sets, other->second);
        }
        snprintf(what, sizeof what, "U+%04X of %s", code, source_file->name.c_str());
        FT_UInt index = 0;   // a control character shows the font's hollow box
        if (!sets.box.count(code)) {
            index = FT_Get_Char_Index(source, code);
            if (!index)
                fail("%s has no glyph for U+%04X, which font %d lists; install or repair the "
                     "Debian package %s", source_file->name.c_str(), code, spec.index,
                     source_file->package.c_str());
        }
        grey_image image = render_glyph(source, index, layout, what);
        font.glyphs[code] = {code, image.width, image.height, encode_coverage(image)};
    }
    if (spec.spacing == "mono") {
        for (const auto &[code, g] : font.glyphs)
            if (g.width != font.glyphs.begin()->second.width)
                fail("font %d is monospaced, but U+%04X is %d pixels wide, not %d", spec.index,
                     code, g.width, font.glyphs.begin()->second.width);
    }
    return font;
}

// One set: the glyphs of each font that the set lists, font 0 first.
struct set_font {
    const rendered_font *font;
    std::vector<const glyph *> glyphs;
};

std::vector<set_font> select_set(const std::vector<rendered_font> &fonts, bool full)
{
    std::vector<set_font> set;
    for (const rendered_font &font : fonts) {
        set_font chosen{&font, {}};
        if (!font.spec) {
            chosen.glyphs.push_back(&font.glyphs.begin()->second);
        } else {
            for (unsigned code : full ? font.spec->full : font.spec->small)
                chosen.glyphs.push_back(&font.glyphs.at(code));
        }
        set.push_back(chosen);
    }
    return set;
}

size_t png_bytes(const std::vector<set_font> &set)
{
    size_t bytes = 0;
    for (const set_font &font : set)
        for (const glyph *g : font.glyphs)
            bytes += g->png.size();
    return bytes;
}

size_t glyph_count(const std::vector<set_font> &set)
{
    size_t count = 0;
    for (const set_font &font : set)
        count += font.glyphs.size();
    return count;
}

// The bytes as one C++ string literal in lines of about 76 columns.
void write_byte_literal(std::ostream &out, const std::vector<set_font> &set)
{
    std::string line = "    \"";
    auto flush_line = [&]() {
        out << line << "\"\n";
        line = "    \"";
    };
    for (const set_font &font : set)
        for (const glyph *g : font.glyphs)
            for (unsigned char byte : g->png) {
                if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '?') {
                    line += char(byte);
                } else {
                    char escape[5];
                    snprintf(escape, sizeof escape, "\\%03o", byte);
                    line += escape;
                }
                if (line.size() >= 76)
                    flush_line();
            }
    if (line.size() > 5)
        flush_line();
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

void write_set(const std::string &path, const std::vector<set_font> &set, const char *name,
               const std::string &header)
{
    std::ostringstream out;
    size_t bytes = png_bytes(set), count = glyph_count(set);
    out << header;
    out << "// The " << name << " glyph set: " << count << " glyphs in " << set.size()
        << " fonts, " << bytes << " bytes of PNG.\n";
    out << "#include \"fonts/font_data.h\"\n\n";
    out << "// One byte more than the PNGs for the literal's terminating NUL.\n";
    out << "const unsigned char font_data[" << bytes + 1 << "] =\n";
    write_byte_literal(out, set);
    out << "    ;\n\n";

    out << "// png_offset, png_length, code_point, width, height, chain_head, unused\n";
    out << "letter_row letter_table[" << count << "] = {\n";
    size_t offset = 0;
    for (size_t f = 0; f < set.size(); f++) {
        out << "    // font " << f << "\n";
        for (const glyph *g : set[f].glyphs) {
            char row[128];
            snprintf(row, sizeof row, "    {%6zu, %4zu, 0x%04X, %3d, %3d, nullptr, nullptr},\n",
                     offset, g->png.size(), g->code_point, g->width, g->height);
            out << row;
            offset += g->png.size();
        }
    }
    out << "};\n\n";

    out << "// family, weight, slant, adstyle, spacing, first_letter, letter_count\n";
    out << "const font_row font_table[] = {\n";
    size_t first = 0;
    for (const set_font &font : set) {
        const font_spec *spec = font.font->spec;
        out << "    {" << quoted(spec ? spec->family : "") << ", " << quoted(spec ? spec->weight : "")
            << ", " << quoted(spec ? spec->slant : "") << ", " << quoted(spec ? spec->adstyle : "")
            << ", " << quoted(spec ? spec->spacing : "") << ", " << first << ", "
            << font.glyphs.size() << "},\n";
        first += font.glyphs.size();
    }
    out << "};\n";
    out << "const int font_count = " << set.size() << ";\n";

    std::string temporary = path + ".new";
    std::ofstream file(temporary, std::ios::binary);
    file << out.str();
    file.close();
    if (!file || rename(temporary.c_str(), path.c_str()) != 0)
        fail("cannot write %s: %s", path.c_str(), strerror(errno));
}

// ---- The contact sheet -------------------------------------------------------------

// A grey canvas; glyphs are laid on it as dark ink (multiplied).
struct canvas {
    int width, height;
    std::vector<unsigned char> pixels;

    canvas(int w, int h, unsigned char fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
    void fill_rect(int x, int y, int w, int h, unsigned char value)
    {
        for (int row = std::max(y, 0); row < std::min(y + h, height); row++)
            for (int column = std::max(x, 0); column < std::min(x + w, width); column++)
                pixels[size_t(row) * size_t(width) + size_t(column)] = value;
    }
    void put_ink(int x, int y, const grey_image &image)
    {
        for (int row = 0; row < image.height; row++)
            for (int column = 0; column < image.width; column++) {
                int cx = x + column, cy = y + row;
                if (cx < 0 || cy < 0 || cx >= width || cy >= height)
                    continue;
                unsigned char &pixel = pixels[size_t(cy) * size_t(width) + size_t(cx)];
                pixel = static_cast<unsigned char>(
                    pixel * (255 - image.pixels[size_t(row) * size_t(image.width) + size_t(column)]) / 255);
            }
    }
    // The rows at half the size, each pixel the mean of four.
    std::vector<std::vector<unsigned char>> halved_rows() const
    {
        std::vector<std::vector<unsigned char>> rows(size_t(height / 2),
                                                     std::vector<unsigned char>(size_t(width / 2), 0));
        auto at = [&](int x, int y) { return unsigned(pixels[size_t(y) * size_t(width) + size_t(x)]); };
        for (int y = 0; y < height / 2; y++)
            for (int x = 0; x < width / 2; x++)
                rows[size_t(y)][size_t(x)] = static_cast<unsigned char>(
                    (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
        return rows;
    }
};

constexpr int sheet_columns = 40;
constexpr int sheet_gap = 8;
constexpr int label_height = 56;

// Writes every glyph of both sets, decoded from the PNGs that go into the programs, font
// by font in rows of sheet_columns: each cell a pale box with its baseline drawn, so that
// widths, clipping and the common baseline show. Halved in size for viewing.
void write_contact_sheet(const std::string &path, renderer &fonts, const glyph_sets &sets,
                         const std::vector<std::pair<const char *, std::vector<set_font>>> &all_sets)
{
    FT_Face label_face = fonts.open(sets.fonts[0].file, label_height - 12);
    cell_layout label_layout = layout_of(label_face, label_height - 12);

    struct placed { int x, y; const glyph *g; int baseline; };
    std::vector<placed> cells;
    std::vector<std::pair<int, std::string>> labels;
    int y = sheet_gap, width = 0;
    for (const auto &[name, set] : all_sets) {
        for (size_t f = 0; f < set.size(); f++) {
            const font_spec *spec = set[f].font->spec;
            std::string label = std::string(name) + " set, font " + std::to_string(f) +
                                (spec ? ": " + spec->weight + " " + spec->spacing + ", " + spec->file
                                      : ": fallback");
            labels.emplace_back(y, label);
            y += label_height;
            int baseline = set[f].font->baseline;
            int x = sheet_gap, row_height = 0;
            for (size_t i = 0; i < set[f].glyphs.size(); i++) {
                const glyph *g = set[f].glyphs[i];
                if (i > 0 && i % sheet_columns == 0) {
                    x = sheet_gap;
                    y += row_height + sheet_gap;
                }
                cells.push_back({x, y, g, baseline});
                x += g->width + sheet_gap;
                width = std::max(width, x);
                row_height = std::max(row_height, g->height);
            }
            y += row_height + 2 * sheet_gap;
        }
    }

    canvas sheet(width, y, 255);
    for (const placed &cell : cells) {
        sheet.fill_rect(cell.x, cell.y, cell.g->width, cell.g->height, 232);
        if (cell.baseline)
            sheet.fill_rect(cell.x, cell.y + cell.baseline, cell.g->width, 2, 170);
        sheet.put_ink(cell.x, cell.y, decode_png(cell.g->png));
    }
    for (const auto &[label_y, text] : labels) {
        int x = sheet_gap;
        for (char c : text) {
            grey_image image = render_glyph(label_face, FT_Get_Char_Index(label_face, FT_ULong(c)),
                                            label_layout, "a label");
            sheet.put_ink(x, label_y, image);
            x += image.width;
        }
    }

    std::vector<std::vector<unsigned char>> rows = sheet.halved_rows();
    std::vector<unsigned char> png = encode_png(sheet.width / 2, sheet.height / 2, 8, PNG_COLOR_TYPE_GRAY,
                                                rows, PNG_ALL_FILTERS);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    if (!file)
        fail("cannot write %s: %s", path.c_str(), strerror(errno));
}

std::string depfile_path(const std::string &path)
{
    std::string escaped;
    for (char c : path) {
        if (c == ' ' || c == '\\' || c == '#')
            escaped += '\\';
        if (c == '$')
            escaped += '$';
        escaped += c;
    }
    return escaped;
}

// The outputs, then every file they are made from, in the form of a make rule.
void write_depfile(const char *path, const std::vector<std::string> &outputs,
                   const std::vector<std::string> &inputs)
{
    std::string rule;
    for (const std::string &output : outputs)
        rule += (rule.empty() ? "" : " ") + depfile_path(output);
    rule += ":";
    for (const std::string &input : inputs)
        rule += " \\\n  " + depfile_path(input);
    rule += "\n";
    std::ofstream file(path, std::ios::binary);
    file << rule;
    if (!file)
        fail("cannot write %s: %s", path, strerror(errno));
}

struct arguments {
    const char *inputs = nullptr;
    const char *font_dir = nullptr;
    const char *out_dir = nullptr;
    const char *depfile = nullptr;
};

arguments read_arguments(int argc, char **argv)
{
    arguments args;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        if (name == "--inputs")
            args.inputs = argv[i + 1];
        else if (name == "--font-dir")
            args.font_dir = argv[i + 1];
        else if (name == "--out-dir")
            args.out_dir = argv[i + 1];
        else if (name == "--depfile")
            args.depfile = argv[i + 1];
        else
            fail("unknown argument %s", argv[i]);
    }
    if (!args.inputs || !args.font_dir || !args.out_dir || argc % 2 == 0)
        fail("usage: gen_glyphs --inputs fonts/glyph_sets.txt --font-dir DIR --out-dir DIR [--depfile FILE]");
    return args;
}

}   // namespace

int main(int argc, char **argv)
{
    arguments args = read_arguments(argc, argv);
    glyph_sets sets = read_glyph_sets(args.inputs);
    std::string out_dir = args.out_dir;
    std::vector<std::string> outputs = {out_dir + "/glyphs_full.cpp", out_dir + "/glyphs_small.cpp",
                                        out_dir + "/contact_sheet.png"};
    if (args.depfile) {
        // Written first: a missing font file stops the run below, and the build must run
        // it again once the file is there.
        std::vector<std::string> inputs = {std::filesystem::absolute(args.inputs).string()};
        for (const font_file &file : sets.files)
            inputs.push_back(std::string(args.font_dir) + "/" + file.name);
        std::filesystem::create_directories(out_dir);
        write_depfile(args.depfile, outputs, inputs);
    }
    check_font_files(sets, args.font_dir);

    std::string header = "// Generated by tools/gen_glyphs.cpp; do not edit: change the generator or its inputs.\n"
                         "// Inputs:\n//   " + std::string(args.inputs) + "\n";
    for (const font_file &file : sets.files)
        header += "//   " + std::string(args.font_dir) + "/" + file.name + " (" + file.package + " " +
                  package_version(file.package) + ")\n";
    header += "// Regenerate: the build runs gen_glyphs --inputs " + std::string(args.inputs) +
              " --font-dir " + args.font_dir + " --out-dir <build>/fonts\n";

    renderer fonts(args.font_dir);
    std::vector<rendered_font> rendered;
    rendered.push_back({nullptr, 0, {}});
    rendered[0].glyphs[0] = {0, fallback_width, fallback_height, draw_fallback(fonts, sets.fallback_file)};
    for (const font_spec &spec : sets.fonts)
        rendered.push_back(render_font(fonts, sets, spec));

    std::filesystem::create_directories(out_dir);
    std::vector<std::pair<const char *, std::vector<set_font>>> all_sets = {
        {"full", select_set(rendered, true)},
        {"small", select_set(rendered, false)},
    };
    for (size_t i = 0; i < all_sets.size(); i++) {
        const auto &[name, set] = all_sets[i];
        write_set(outputs[i], set, name, header);
        printf("gen_glyphs: %s set: %zu glyphs, %zu bytes of PNG\n", name, glyph_count(set), png_bytes(set));
    }
    write_contact_sheet(outputs[2], fonts, sets, all_sets);
    return 0;
}
