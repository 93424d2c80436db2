// graphics/xbm.cpp: the X bitmap decoder: a comment filter, then a parser that finds the
// width and height defines, the "{" of the data, and turns each number's bits, least
// significant first, into pixels.
#include "graphics/xbm.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/img.h"

namespace {

constexpr int TEXT_SIZE = 1024;
// Bytes kept when no keyword is in the text: "height" cut after its fifth letter.
constexpr int KEPT_BYTES = 5;

enum xbm_phase { XBM_SIZES, XBM_BRACE, XBM_DATA };
enum xbm_target { TARGET_NONE, TARGET_WIDTH, TARGET_HEIGHT, TARGET_DATA };
enum xbm_comment { COMMENT_TEXT, COMMENT_SLASH, COMMENT_INSIDE, COMMENT_STAR };

struct xbm_state {
    int width;                      // -1 until found
    int height;
    int value;                      // the number being read
    int digits;
    int base;                       // 10 or 16
    int in_number;                  // a number runs on into the next text
    int awaiting_number;            // a keyword was read: blanks, then its number
    int target;                     // xbm_target of the number
    int phase;                      // xbm_phase
    long long pixels_written;
    long long total_pixels;
    int x;                          // within the row
    unsigned char clear_color[3];   // the background in the image's encoding
    unsigned char set_color[3];     // the contrasting colour
    int comment;                    // xbm_comment
    char text[TEXT_SIZE];
    int fill;
    unsigned char bytes_as_pixels[256][24];   // the eight pixels of each byte value
};

double display_gamma(int channel)
{
    return channel == 0 ? display_red_gamma : channel == 1 ? display_green_gamma : display_blue_gamma;
}

void encode_color(unsigned char *out, int rgb)
{
    unsigned short linear[3];
    split_rgb_to_linear(&linear[0], &linear[1], &linear[2], rgb);
    for (int c = 0; c < 3; c++)
        out[c] = static_cast<unsigned char>(
            std::lround(std::clamp(255.0 * std::pow(linear[c] / 65535.0, display_gamma(c)), 0.0, 255.0)));
}

int contrast_of(int rgb)
{
    int out = 0;
    for (int shift : {16, 8, 0}) out |= (rgb >> shift & 0x80 ? 0 : 255) << shift;
    return out;
}

// Each byte's value as a hexadecimal digit, -1 for none.
constexpr auto hex_digits = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; c++)
        table[size_t(c)] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                           : -1);
    return table;
}();

int digit_value(char c, int base)
{
    int d = hex_digits[static_cast<unsigned char>(c)];
    return d < base ? d : -1;
}

// The number with one more digit, INT_MAX once past it (without a division).
int saturated_digit(int value, int base, int digit)
{
    long long next = (long long)value * base + digit;
    return next > INT_MAX ? INT_MAX : int(next);
}

// Writes the bits of the data number just read into the decode buffer: 1 when every
// pixel is written.
bool put_bits(xbm_state *s, image_cache_entry *entry)
{
    bool wide = s->base == 16 ? s->digits >= 3 : s->value >= 256;
    unsigned value = unsigned(s->value);
    int count = std::min(wide ? 16 : 8, s->width - s->x);
    unsigned char *pixel = entry->buffer + size_t(s->pixels_written) * 3;
    if (count == 8) {
        // The common byte in one copy of a known size.
        memcpy(pixel, s->bytes_as_pixels[value & 255], 24);
    } else {
        for (int done = 0; done < count; done += 8, value >>= 8) {
            int n = std::min(8, count - done);
            memcpy(pixel + 3 * done, s->bytes_as_pixels[value & 255], size_t(3 * n));
        }
    }
    s->x += count;
    s->pixels_written += count;
    entry->bitmap_out_of_date = 1;
    if (s->x >= s->width) s->x = 0;
    return s->pixels_written >= s->total_pixels;
}

void make_byte_pixels(xbm_state *s)
{
    for (int value = 0; value < 256; value++)
        for (int bit = 0; bit < 8; bit++)
            memcpy(s->bytes_as_pixels[value] + 3 * bit, value >> bit & 1 ? s->set_color : s->clear_color, 3);
}

// Reads on in the number from at; returns where reading stopped, with in_number still
// set when the text ran out first.
int read_number(xbm_state *s, int at)
{
    if (s->awaiting_number) {
        while (at < s->fill && (s->text[at] == ' ' || s->text[at] == '\t')) at++;
        if (at == s->fill) return at;
        s->awaiting_number = 0;
        s->in_number = 1;
        s->value = s->digits = 0;
        s->base = 10;
    }
    for (; at < s->fill; at++) {
        char c = s->text[at];
        if (s->base == 10 && s->digits == 1 && s->value == 0 && (c | 0x20) == 'x') {
            s->base = 16;
            s->digits = 0;
            continue;
        }
        int d = digit_value(c, s->base);
        if (d < 0) {
            s->in_number = 0;
            return at;
        }
        s->value = saturated_digit(s->value, s->base, d);
        s->digits++;
    }
    return at;
}

// The data begins: the entry learns the size. false when the image ended.
bool start_data(xbm_state *s, image_cache_entry *entry)
{
    entry->decoded_width = s->width;
    entry->decoded_height = s->height;
    entry->components = 3;
    entry->red_gamma = float(display_red_gamma);
    entry->green_gamma = float(display_green_gamma);
    entry->blue_gamma = float(display_blue_gamma);
    entry->streaming = 0;
    if (image_size_known(entry)) {
        image_end(entry);
        return false;
    }
    s->total_pixels = (long long)s->width * s->height;
    make_byte_pixels(s);
    s->phase = XBM_DATA;
    return true;
}

const char *find_text(const xbm_state *s, int at, const char *word)
{
    const char *end = s->text + s->fill;
    size_t length = strlen(word);
    for (const char *p = s->text + at; p + length <= end; p++)
        if (!memcmp(p, word, length)) return p;
    return nullptr;
}

// Looks for the next size keyword from at: where its number starts, or -1 after keeping
// the last bytes that may begin one.
int find_keyword(xbm_state *s, int at)
{
    const char *width = find_text(s, at, "width"), *height = find_text(s, at, "height");
    if (!width && !height) {
        int keep = std::min(KEPT_BYTES, s->fill - at);
        memmove(s->text, s->text + s->fill - keep, size_t(keep));
        s->fill = keep;
        return -1;
    }
    bool is_width = width && (!height || width < height);
    const char *found = is_width ? width : height;
    s->target = is_width ? TARGET_WIDTH : TARGET_HEIGHT;
    s->awaiting_number = 1;
    return int(found - s->text) + (is_width ? 5 : 6);
}

// Reads the data numbers from at that end inside the text buffer, as read_number would:
// where the first number that runs to the buffer's end starts (or the end), -1 once the
// image has ended.
int read_whole_numbers(xbm_state *s, image_cache_entry *entry, int at)
{
    const char *p = s->text + at, *end = s->text + s->fill;
    for (;;) {
        while (p < end && (*p < '0' || *p > '9')) p++;
        if (p == end) return s->fill;
        const char *q = p;
        int base = 10;
        if (*q == '0' && q + 1 < end && (q[1] | 0x20) == 'x') {
            base = 16;
            q += 2;
        }
        int value = 0, digits = 0, d;
        for (; q < end && (d = digit_value(*q, base)) >= 0; q++, digits++)
            value = saturated_digit(value, base, d);
        if (q == end) return int(p - s->text);
        s->value = value;
        s->digits = digits;
        s->base = base;
        if (put_bits(s, entry)) {
            image_end(entry);
            return -1;
        }
        p = q;
    }
}

// Works through the text buffer: false once the image has ended (the state is gone).
bool parse_text(xbm_state *s, image_cache_entry *entry)
{
    int at = 0;
    for (;;) {
        if (s->awaiting_number || s->in_number) {
            at = read_number(s, at);
            if (s->awaiting_number || s->in_number) {
                s->fill = 0;
                return true;
            }
            if (s->target == TARGET_WIDTH) s->width = s->value;
            else if (s->target == TARGET_HEIGHT) s->height = s->value;
            else if (put_bits(s, entry)) {
                image_end(entry);
                return false;
            }
            s->target = TARGET_NONE;
        }
        switch (s->phase) {
        case XBM_SIZES:
            if (s->width >= 0 && s->height >= 0) {
                s->phase = XBM_BRACE;
                break;
            }
            at = find_keyword(s, at);
            if (at < 0) return true;
            break;
        case XBM_BRACE: {
            const char *brace = static_cast<const char *>(memchr(s->text + at, '{', size_t(s->fill - at)));
            if (!brace) {
                s->fill = 0;
                return true;
            }
            at = int(brace - s->text) + 1;
            if (!start_data(s, entry)) return false;
            break;
        }
        case XBM_DATA:
            at = read_whole_numbers(s, entry, at);
            if (at < 0) return false;
            if (at == s->fill) {
                s->fill = 0;
                return true;
            }
            s->target = TARGET_DATA;
            s->awaiting_number = 1;
            break;
        }
    }
}

// Appends comment-free text to the buffer, parsing whenever it is full: false once the
// image has ended.
bool parse(xbm_state *s, image_cache_entry *entry, const char *text, int length)
{
    while (length > 0) {
        int n = std::min(length, TEXT_SIZE - s->fill);
        memcpy(s->text + s->fill, text, size_t(n));
        s->fill += n;
        text += n;
        length -= n;
        if (!parse_text(s, entry)) return false;
    }
    return true;
}

}  // namespace

void xbm_decoder_start(image_cache_entry *entry)
{
    auto *s = static_cast<xbm_state *>(alloc_zeroed(int(sizeof(xbm_state))));
    s->width = s->height = -1;
    s->base = 10;
    encode_color(s->clear_color, entry->background);
    encode_color(s->set_color, contrast_of(entry->background));
    entry->decoder = s;
}

void xbm_decoder_feed(image_cache_entry *entry, const unsigned char *bytes, int length)
{
    auto *s = static_cast<xbm_state *>(entry->decoder);
    const char *text = reinterpret_cast<const char *>(bytes), *end = text + length;
    while (text < end) {
        char c = *text;
        switch (s->comment) {
        case COMMENT_TEXT: {
            // Text up to the next "/" goes to the parser in one run.
            const char *slash = static_cast<const char *>(memchr(text, '/', size_t(end - text)));
            const char *run_end = slash ? slash : end;
            if (run_end > text && !parse(s, entry, text, int(run_end - text))) return;
            text = run_end;
            if (slash) {
                s->comment = COMMENT_SLASH;
                text++;
            }
            continue;
        }
        case COMMENT_SLASH:
            if (c == '*') {
                s->comment = COMMENT_INSIDE;
                text++;
                continue;
            }
            // Not a comment: the "/" is text, and this byte is looked at as text.
            s->comment = COMMENT_TEXT;
            if (!parse(s, entry, "/", 1)) return;
            continue;
        case COMMENT_INSIDE: {
            const char *star = static_cast<const char *>(memchr(text, '*', size_t(end - text)));
            if (!star) return;
            s->comment = COMMENT_STAR;
            text = star + 1;
            continue;
        }
        case COMMENT_STAR:
            // A further "*" may still be the one before the closing "/".
            s->comment = c == '/' ? COMMENT_TEXT : c == '*' ? COMMENT_STAR : COMMENT_INSIDE;
            break;
        }
        text++;
    }
}
