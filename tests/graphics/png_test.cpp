// The PNG decoder: netpbm's PNGs of every kind against its own decoder, gamma, refused
// and hostile files, every piece size.
#include "graphics/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/img.h"
#include "tests/support/decoder_test.h"
#include "tests/support/image_decoding.h"
#include "tests/support/image_pipeline.h"
#include "tests/support/memory_driver.h"

namespace {


struct png_fixture {
    std::string name;
    // This is also the number of bytes per pixel: 3 or 4 for 8-bit RGB or RGBA, 6 or 8 for the
    // same at 16 bits per sample.
    int components;   // what the decode buffer holds
    byte_string file;
    netpbm_picture reference;   // pngtopam -alphapam
};

// The gAMA chunk's value as the file stores it (times 100000), or 0.
double stored_gamma(const byte_string &file)
{
    // Chunks follow the 8-byte signature, each with 4 bytes of length, 4 of type, the data and 4
    // of CRC. Requiring 12 bytes keeps the length and type reads inside the file.
    for (size_t at = 8; at + 12 <= file.size();) {
        size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
        // The value is a big-endian integer, so stored bytes worth 70000 give 0.7. The loop's
        // bound already covers the four data bytes up to at + 11.
        if (!memcmp(&file[at + 4], "gAMA", 4) && length == 4)
            return double(file[at + 8] << 24 | file[at + 9] << 16 | file[at + 10] << 8 | file[at + 11]) / 100000;
        // The length field counts the data only, so the other 12 bytes of the chunk are added to
        // reach the next one.
        at += 12 + length;
    }
    return 0;
}

// The reference in the decoder's layout: alpha kept only when the decoder has it.
byte_string reference_pixels(const netpbm_picture &picture, int components)
{
    netpbm_picture p = picture;
    bool has_alpha = components == 4 || components == 8;
    // Two or four channels mean that the last one is alpha. The decoder's layout without alpha has
    // no place for it, so it is removed before the comparison.
    if (!has_alpha && (p.channels == 2 || p.channels == 4)) {
        int bytes = p.bytes_per_sample();
        byte_string colour;
        long long pixels = (long long)p.width * p.height;
        // Each pixel is copied without its last sample. With 8-bit RGBA, pixel 5 takes bytes 20 to
        // 22 and leaves out 23; at 16 bits every offset doubles.
        for (long long i = 0; i < pixels; i++)
            colour.insert(colour.end(), p.samples.begin() + long(i * p.channels * bytes),
                          p.samples.begin() + long((i * p.channels + p.channels - 1) * bytes));
        p.samples = colour;
        // The channel count has to follow the samples, since netpbm_as_decoded gets the picture in
        // its new shape.
        p.channels--;
    }
    return netpbm_as_decoded(p);
}

class PngDecoder : public decoder_test<png_fixture> {
protected:
    // The command writes its PNG to standard output, and pngtopam then decodes that same file, so
    // both decoders start from identical bytes. The component count is the test's own expectation
    // and is not read from the file.
    static void make(const std::string &name, int components, const std::string &command)
    {
        std::string line = command + " > " + name + ".png && pngtopam -alphapam " + name + ".png > " + name + ".pam";
        EXPECT_EQ(run_shell(*dir, line), 0) << line;
        fixtures.push_back({name, components, read_bytes(dir->file(name + ".png")),
                            read_netpbm(read_bytes(dir->file(name + ".pam")))});
    }

    static void SetUpTestSuite()
    {
        dir = new scratch_directory;
        // These sources must exist before the make calls that name them. q.ppm is cut down to 16
        // colours so that it fits a palette, and the fixed seeds keep the noise the same between
        // runs.
        run_shell(*dir, "pgmnoise -randomseed=4 90 70 > n.pgm && pgmramp -lr 90 70 > r.pgm && "
                        "pgmramp -tb 90 70 > t.pgm && rgb3toppm n.pgm r.pgm t.pgm > c.ppm && "
                        "pnmquant 16 c.ppm > q.ppm && "
                        // Noise at 16 bits, which pnmtopng cannot write in 8.
                        "pgmnoise -maxval=65535 -randomseed=9 90 70 > r16.pgm && "
                        "pgmnoise -maxval=65535 -randomseed=10 90 70 > a16.pgm && "
                        "pgmnoise -maxval=65535 -randomseed=11 90 70 > b16.pgm && "
                        "rgb3toppm r16.pgm a16.pgm b16.pgm > c16.ppm");
        // A transparent colour adds alpha to the expected buffer, so this palette file has 4
        // components and the next one, without it, has 3.
        make("palette-trns", 4, "pnmtopng -transparent=black q.ppm");
        make("palette", 3, "pnmtopng q.ppm");
        // Grey at 1, 2, 4 and 8 bits is expected as 8-bit RGB; pamdepth's maxvals of 3 and 15 are
        // what give the 2-bit and 4-bit files.
        make("grey1", 3, "pgmramp -lr 90 70 | pgmtopbm -threshold | pnmtopng");
        make("grey2", 3, "pamdepth 3 r.pgm | pnmtopng");
        make("grey4", 3, "pamdepth 15 r.pgm | pnmtopng");
        make("grey8", 3, "pnmtopng r.pgm");
        // Grey with a transparent value at 16 bits becomes four samples of two bytes, hence 8.
        make("grey16-trns", 8, "pnmtopng -transparent=black r16.pgm");
        make("rgba16", 8, "pnmtopng -alpha=a16.pgm c16.ppm");
        make("rgba8", 4, "pnmtopng -alpha=t.pgm c.ppm");
        make("rgb16", 6, "pnmtopng c16.ppm");
        // Interlaced rows arrive over seven passes, so the decoder has to merge them into one
        // buffer; the second file does this with alpha.
        make("adam7", 3, "pnmtopng -interlace c.ppm");
        make("adam7-alpha", 4, "pnmtopng -interlace -alpha=t.pgm c.ppm");
        make("gamma", 3, "pnmtopng -gamma 0.7 c.ppm");
        make("srgb", 3, "pnmtopng -srgbintent=perceptual c.ppm");
        make("plain", 3, "pnmtopng c.ppm");
    }


};

TEST_F(PngDecoder, BuffersEqualPngtopam)
{
    for (const png_fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        // A fixture whose command failed has no samples, and comparing against it would prove
        // nothing.
        ASSERT_FALSE(f.reference.samples.empty());
        decoded_image got = decode_whole(png_decoder, IMAGE_PNG, f.file);
        EXPECT_TRUE(got.finished);
        EXPECT_FALSE(got.streaming);
        EXPECT_EQ(got.components, f.components);
        EXPECT_EQ(got.width, 90);
        EXPECT_EQ(got.height, 70);
        EXPECT_TRUE(got.pixels == reference_pixels(f.reference, f.components));
    }
}

TEST_F(PngDecoder, ImageGammaFromSrgbElseGamaElseDefault)
{
    double stored = stored_gamma(fixture("gamma").file);
    // stored_gamma returns 0 when the chunk is missing, so this makes sure the fixture really
    // carries a gamma to compare with.
    ASSERT_GT(stored, 0);
    // The tolerance is one unit of the stored integer, which counts in steps of 1/100000.
    EXPECT_NEAR(decode_whole(png_decoder, IMAGE_PNG, fixture("gamma").file).gamma, stored, 1e-5);
    EXPECT_FLOAT_EQ(decode_whole(png_decoder, IMAGE_PNG, fixture("srgb").file).gamma, 0.45455f);
    // Without this check the default gamma expected below could have come from a chunk in the
    // file.
    EXPECT_EQ(stored_gamma(fixture("plain").file), 0);
    EXPECT_FLOAT_EQ(decode_whole(png_decoder, IMAGE_PNG, fixture("plain").file).gamma, 0.45455f);
}

TEST_F(PngDecoder, RefusedFilesEndWithoutAPicture)
{
    const byte_string &good = fixture("plain").file;
    byte_string signature = good;
    signature[1] = 'Q';
    byte_string crc = good;
    // The signature takes 8 bytes, length and type another 8 and the IHDR data 13, so the CRC
    // starts at byte 29. Flipping bits there leaves the header's fields valid and only the
    // checksum wrong.
    crc[8 + 8 + 13] ^= 0x55;   // the IHDR chunk's CRC
    byte_string empty_ihdr(good.begin(), good.begin() + 8);
    for (const byte_string *file : {&signature, &crc}) {
        decoded_image got = decode_whole(png_decoder, IMAGE_PNG, *file);
        EXPECT_TRUE(got.finished);
        EXPECT_FALSE(got.size_known);
    }
    // A signature alone waits for more; the end of data ends it without a picture.
    decoded_image waiting = decode_whole(png_decoder, IMAGE_PNG, empty_ihdr);
    EXPECT_FALSE(waiting.finished);
    EXPECT_FALSE(waiting.size_known);
}

TEST_F(PngDecoder, TruncatedFileShowsItsTopRows)
{
    for (const char *name : {"plain", "adam7", "rgba16"}) {
        SCOPED_TRACE(name);
        const png_fixture &f = fixture(name);
        byte_string want = reference_pixels(f.reference, f.components);
        size_t last_same = 0;
        // The step grows with the length: 1 byte at the start, 11 at length 320. Cuts are thus
        // dense around the signature and header and sparser in the image data.
        for (size_t length = 0; length < f.file.size(); length += 1 + length / 32) {
            byte_string cut(f.file.begin(), f.file.begin() + long(length));
            decoded_image got = decode_whole(png_decoder, IMAGE_PNG, cut);
            // A cut before the end of the header gives no size, so there is no buffer to check.
            if (!got.size_known) continue;
            ASSERT_EQ(got.pixels.size(), want.size());
            // Only the plain file fills its rows from top to bottom in final form. For the
            // interlaced and 16-bit files the buffer's full size is all that is checked.
            if (std::string(name) != "plain") continue;
            // The rows decoded so far are the picture's own.
            size_t row = size_t(90) * size_t(f.components);
            // This counts how many rows from the top equal the reference, stopping at the first
            // that differs.
            size_t same = 0;
            while (same < want.size() / row &&
                   std::equal(want.begin() + long(same * row), want.begin() + long((same + 1) * row),
                              got.pixels.begin() + long(same * row)))
                same++;
            // A longer cut must not show fewer correct rows than a shorter one.
            EXPECT_GE(same, last_same);
            last_same = same;
        }
        if (std::string(name) == "plain") {
            // The last cuts come close to the end of the file, so most of the 70 rows must be
            // there. This also fails if no cut gave any rows at all.
            EXPECT_GT(last_same, 50u);
        }
    }
}

TEST_F(PngDecoder, EveryPieceSizeGivesTheSameBuffer)
{
    for (const char *name : {"adam7-alpha", "grey16-trns", "palette-trns"}) {
        SCOPED_TRACE(name);
        const png_fixture &f = fixture(name);
        // The whole-file decode serves as the reference, so this test is about piece boundaries
        // only; BuffersEqualPngtopam compares the same fixtures with netpbm.
        decoded_image whole = decode_whole(png_decoder, IMAGE_PNG, f.file);
        bool every = f.file.size() < 8192;
        // Files under 8192 bytes are tried at every size. Larger ones get every size below 64 and
        // then growing steps: from 64 the step is 29 + 8 = 37, so the next size is 101.
        for (int size = 1; size <= 8192 && size <= int(f.file.size()); size += every || size < 64 ? 1 : 29 + size / 8) {
            decoded_image got = decode_image(png_decoder, IMAGE_PNG, f.file, pieces_of(size));
            ASSERT_TRUE(got.pixels == whole.pixels) << "pieces of " << size;
        }
        for (unsigned seed = 1; seed <= 10; seed++)
            ASSERT_TRUE(decode_image(png_decoder, IMAGE_PNG, f.file, random_pieces(seed, 500)).pixels == whole.pixels);
    }
}

// A PNG of the given header with a few bytes of IDAT (CRCs made right).
byte_string png_with_header(unsigned width, unsigned height, int depth, int colour, const byte_string &idat)
{
    auto chunk = [](const char *type, const byte_string &data) {
        // The length is that of the data alone, high byte first.
        byte_string out = {static_cast<unsigned char>(data.size() >> 24), static_cast<unsigned char>(data.size() >> 16),
                           static_cast<unsigned char>(data.size() >> 8), static_cast<unsigned char>(data.size())};
        byte_string body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        // The CRC covers the type and the data but not the length, which is why body is built
        // apart from out.
        unsigned long crc = crc32(0, body.data(), unsigned(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(crc >> shift));
        return out;
    };
    byte_string file = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    // The 13 bytes are width, height, depth, colour type and three zeros: standard compression,
    // standard filtering, no interlacing.
    byte_string ihdr = {static_cast<unsigned char>(width >> 24), static_cast<unsigned char>(width >> 16),
                        static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
                        static_cast<unsigned char>(height >> 24), static_cast<unsigned char>(height >> 16),
                        static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                        static_cast<unsigned char>(depth), static_cast<unsigned char>(colour), 0, 0, 0};
    byte_string out = file;
    // The IDAT bytes go in as given, without being compressed, and no IEND follows. Since the CRCs
    // are right, a decoder gets past the chunk checks and meets the bad contents themselves.
    for (const byte_string &c : {chunk("IHDR", ihdr), chunk("IDAT", idat)}) out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST_F(PngDecoder, HostileFilesEndQuietly)
{
    // 65535 x 65535 with 10 bytes of data: refused by its size.
    decoded_image huge = decode_whole(png_decoder, IMAGE_PNG, png_with_header(65535, 65535, 8, 2, byte_string(10, 0)));
    EXPECT_TRUE(huge.finished);
    EXPECT_FALSE(huge.size_known);
    // 16000 x 16000 of zeros in well under 300 KB.
    ASSERT_EQ(run_shell(*dir, "pbmmake -white 16000 16000 | pnmtopng > zeros.png"), 0);
    byte_string zeros = read_bytes(dir->file("zeros.png"));
    // 16000 x 16000 is 256 million pixels, or 32 MB even at one bit each, so a small file here
    // stands for a huge expansion.
    EXPECT_LT(zeros.size(), 300000u);
    decoded_image big = decode_whole(png_decoder, IMAGE_PNG, zeros);
    EXPECT_TRUE(big.finished);
    EXPECT_FALSE(big.size_known);
    // Garbage as the compressed data of a valid header: the size is known, the picture
    // keeps its background.
    byte_string broken = png_with_header(20, 20, 8, 2, byte_string(300, 0xAB));
    decoded_image garbage = decode_whole(png_decoder, IMAGE_PNG, broken);
    EXPECT_TRUE(garbage.size_known);
    // All 1200 bytes stay at 255, the white the buffer had before any row was decoded.
    EXPECT_EQ(garbage.pixels, byte_string(20 * 20 * 3, 255));
}

TEST_F(PngDecoder, TruncatedPngShowsItsTopRowsThroughThePipeline)
{
    image_pipeline_setup setup;
    // A picture of white rows over a black half, cut in the black half.
    ASSERT_EQ(run_shell(*dir, "pbmmake -white 40 20 > w.pbm && pbmmake -black 40 20 > b.pbm && "
                              "pnmcat -tb w.pbm b.pbm | pnmtopng -compression=0 > half.png"),
              0);
    // With -compression=0 every row takes about the same space in the file, so keeping three
    // quarters of the bytes ends the picture inside its lower half. Compressed, these uniform rows
    // would shrink too far for such a cut to be predictable.
    byte_string file = read_bytes(dir->file("half.png"));
    test_image = {};
    test_image.bytes.assign(file.begin(), file.begin() + long(file.size() * 3 / 4));
    test_image.type = "image/png";
    test_image.available = test_image.bytes.size();
    // All the bytes are there and the data has ended before the image is made, so one refresh has
    // to carry the cut file through to its finished state.
    test_image.ended = true;
    // The green background differs from both halves of the picture, so a row that was not decoded
    // cannot pass for a white or black one.
    test_part part(0x00FF00);
    gr_image_object *image = make_test_image(part, "http://h/x.png");
    refresh_until_idle(image);
    image_cache_entry *entry = image->entry;
    // The pixel checks below read this bitmap, so the test stops here if none was made.
    ASSERT_TRUE(entry->bmp.user);
    EXPECT_EQ(entry->state & IMAGE_FINISHED, IMAGE_FINISHED);
    EXPECT_EQ(bitmap_pixel(entry->bmp, 5, 0), 0xFFFFFF);
    EXPECT_EQ(bitmap_pixel(entry->bmp, 5, 19), 0xFFFFFF);
    EXPECT_EQ(bitmap_pixel(entry->bmp, 5, 21), 0x000000);
    // The rows that never came keep the background of the place.
    EXPECT_EQ(bitmap_pixel(entry->bmp, 5, 39), 0x00FF00);
    destroy_image_object(&image->head);
}

}  // namespace
