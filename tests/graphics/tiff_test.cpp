// The TIFF decoder: netpbm's TIFFs against its own decoder, an RGBA TIFF against its
// PNG, nothing before the data ends, refused and hostile files, which programs link it.
#include "graphics/tiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/img.h"
#include "graphics/png.h"
#include "tests/support/decoder_test.h"
#include "tests/support/image_decoding.h"
#include "tests/support/image_pipeline.h"
#include "tests/support/memory_driver.h"
#include "tests/support/run_program.h"

namespace {


// One encoded picture with the pixels expected from it. The reference has four bytes per pixel,
// the RGB from tifftopnm plus an alpha of 255, so it can be compared with the decoder's buffer
// directly.
struct tiff_fixture {
    std::string name;
    byte_string file;
    byte_string reference;   // tifftopnm as RGB
};

// RGB rows widened with opaque alpha, as the TIFF decoder writes them.
byte_string with_opaque_alpha(const byte_string &rgb)
{
    byte_string out;
    // The length must be a multiple of 3, or the last step would read past the end. Six bytes in
    // give eight out.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        out.insert(out.end(), rgb.begin() + long(i), rgb.begin() + long(i + 3));
        out.push_back(255);
    }
    return out;
}

class TiffDecoder : public decoder_test<tiff_fixture> {
protected:
    // Encodes the shared c.ppm with the given pamtotiff options, then has tifftopnm decode the
    // result as an independent reference. A failed command does not stop the suite; it shows up
    // again where a test finds an empty file.
    static void make(const std::string &name, const std::string &options)
    {
        std::string line = "pamtotiff " + options + " c.ppm > " + name + ".tif && tifftopnm " + name +
                           ".tif | ppmtoppm > " + name + ".ppm";
        EXPECT_EQ(run_shell(*dir, line), 0) << line;
        fixtures.push_back({name, read_bytes(dir->file(name + ".tif")),
                            with_opaque_alpha(netpbm_as_decoded(read_netpbm(read_bytes(dir->file(name + ".ppm")))))});
    }

    static void SetUpTestSuite()
    {
        dir = new scratch_directory;
        // Noise and two ramps become the red, green and blue channels, so swapped channels or
        // mirrored rows change the result. The fixed seed gives the same picture on each run.
        run_shell(*dir, "pgmnoise -randomseed=7 61 47 > n.pgm && pgmramp -lr 61 47 > r.pgm && "
                        "pgmramp -tb 61 47 > t.pgm && rgb3toppm n.pgm r.pgm t.pgm > c.ppm");
        make("rgb", "-truecolor");
        make("lzw", "-truecolor -lzw");
        make("deflate", "-truecolor -flate");
        // 47 rows at five per strip make ten strips, the last with only two rows.
        make("strips", "-truecolor -rowsperstrip=5");
        make("palette", "");
    }


    void SetUp() override
    {
        register_tiff_decoder(&tiff_decoder);
        decoder_test::SetUp();
    }
};

TEST_F(TiffDecoder, BuffersEqualTifftopnm)
{
    for (const tiff_fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.file.empty());
        decoded_image got = decode_whole(tiff_decoder, IMAGE_TIFF, f.file);
        EXPECT_EQ(got.components, 4);
        EXPECT_EQ(got.width, 61);
        EXPECT_EQ(got.height, 47);
        // About 1 / 2.2, the value expected for files that go through this decoder without a gamma
        // of their own.
        EXPECT_FLOAT_EQ(got.gamma, 0.45455f);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two buffers of 61 * 47 * 4
        // = 11468 bytes.
        EXPECT_TRUE(got.pixels == f.reference);
    }
}

// An RGBA TIFF with unassociated alpha written by libtiff.
byte_string write_rgba_tiff(const std::string &path, int width, int height, const byte_string &rgba)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Says that the fourth sample is alpha and that the colours are not multiplied by it. libtiff
    // reads this list as 16-bit values, hence the type.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    // rgba must hold width * height * 4 bytes. The const_cast is there because libtiff takes a
    // non-const pointer even for writing.
    for (int y = 0; y < height; y++)
        TIFFWriteScanline(tif, const_cast<unsigned char *>(rgba.data()) + size_t(y) * width * 4, uint32_t(y), 0);
    // Closing writes out the directory, so the file is complete only after this and must not be
    // read earlier.
    TIFFClose(tif);
    return read_bytes(path);
}

TEST_F(TiffDecoder, RgbaOverWhiteEqualsItsPngWithinOneLevel)
{
    // The factors keep the colours within a byte: 47 * 5 = 235, 31 * 8 = 248 and 255 - 47 * 4 =
    // 67. Alpha starts at 0 and wraps at 256, giving many levels of transparency.
    byte_string rgba;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 48; x++)
            for (int c : {x * 5, y * 8, 255 - x * 4, (x * 7 + y * 3) % 256})
                rgba.push_back(static_cast<unsigned char>(c));
    byte_string tif = write_rgba_tiff(dir->file("rgba.tif"), 48, 32, rgba);
    // The same pixels as a PNG, through netpbm.
    {
        std::string pam = "P7\nWIDTH 48\nHEIGHT 32\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        byte_string file(pam.begin(), pam.end());
        file.insert(file.end(), rgba.begin(), rgba.end());
        write_bytes(dir->file("rgba.pam"), file);
    }
    ASSERT_EQ(run_shell(*dir, "pamrgbatopng rgba.pam > rgba.png"), 0);
    decoded_image from_tiff = decode_whole(tiff_decoder, IMAGE_TIFF, tif);
    decoded_image from_png = decode_whole(png_decoder, IMAGE_PNG, read_bytes(dir->file("rgba.png")));
    ASSERT_EQ(from_tiff.pixels.size(), from_png.pixels.size());
    ASSERT_EQ(from_png.components, 4);
    for (size_t p = 0; p < from_png.pixels.size(); p += 4) {
        int a_tiff = from_tiff.pixels[p + 3], a_png = from_png.pixels[p + 3];
        ASSERT_EQ(a_tiff, a_png);
        for (int c = 0; c < 3; c++) {
            // Compares what would be seen on white, with rounding. At alpha 0 the result is 255
            // for any v, so colour differences hidden by transparency do not count; the alpha
            // itself has to match exactly.
            auto over_white = [&](int v, int a) { return (v * a + 255 * (255 - a) + 127) / 255; };
            ASSERT_NEAR(over_white(from_tiff.pixels[p + size_t(c)], a_tiff),
                        over_white(from_png.pixels[p + size_t(c)], a_png), 1)
                << "pixel " << p / 4;
        }
    }
}

TEST_F(TiffDecoder, NothingBeforeTheDataEnds)
{
    const tiff_fixture &f = fixture("lzw");
    image_cache_entry *entry = new_test_entry(IMAGE_TIFF, 0xffffff);
    // The entry is driven by hand here, so the test sets the global the decoder works with, and
    // clears it before the entry is freed.
    current_image_entry = entry;
    tiff_decoder.start(entry);
    for (size_t at = 0; at < f.file.size(); at += 100) {
        tiff_decoder.feed(entry, f.file.data() + at, int(std::min<size_t>(100, f.file.size() - at)));
        // Checked after each piece, even the last: having all the bytes is not enough, only
        // finish() may produce the picture.
        ASSERT_FALSE(entry->state & (IMAGE_BUFFERS | IMAGE_FINISHED));
    }
    tiff_decoder.finish(entry);
    EXPECT_TRUE(entry->state & IMAGE_BUFFERS);
    EXPECT_TRUE(entry->state & IMAGE_FINISHED);
    current_image_entry = nullptr;
    free_image_cache_entry(entry);
}

TEST_F(TiffDecoder, EveryPieceSizeGivesTheSameBuffer)
{
    const tiff_fixture &f = fixture("deflate");
    // One full decode per piece size, from single bytes up to 8192 or the file's length, whichever
    // is smaller. That puts piece borders at many different places in the file.
    for (int size = 1; size <= 8192 && size <= int(f.file.size()); size++)
        ASSERT_TRUE(decode_image(tiff_decoder, IMAGE_TIFF, f.file, pieces_of(size)).pixels == f.reference) << size;
}

// The file with the IFD entry of tag 257 (image length) renamed to 256.
byte_string without_length_tag(byte_string file)
{
    // A TIFF starts with II for little-endian or MM for big-endian, and every number read or
    // written below follows that order. The file comes in by value, so the shared fixture is not
    // changed.
    bool little = file[0] == 'I';
    auto u16 = [&](size_t at) { return little ? file[at] | file[at + 1] << 8 : file[at] << 8 | file[at + 1]; };
    auto u32 = [&](size_t at) {
        return little ? unsigned(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | unsigned(file[at + 3]) << 24)
                      : unsigned(unsigned(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
    };
    size_t ifd = u32(4);
    int entries = u16(ifd);
    for (int i = 0; i < entries; i++) {
        // A directory is a two-byte count followed by entries of twelve bytes, each beginning with
        // its tag.
        size_t at = ifd + 2 + size_t(i) * 12;
        if (u16(at) == 257) {
            // 256 is 0x0100: bytes 0, 1 in little-endian order and 1, 0 in big-endian.
            file[at] = little ? 0 : 1;
            file[at + 1] = little ? 1 : 0;
        }
    }
    return file;
}

TEST_F(TiffDecoder, RefusedAndHostileFilesEndWithoutAPicture)
{
    const tiff_fixture &f = fixture("rgb");
    byte_string wrong = f.file;
    wrong[0] = 'X';
    byte_string no_length = without_length_tag(f.file);
    // A broken byte order mark, a picture without a height, and raw pixels with no TIFF header at
    // all. None may get as far as a known size.
    for (const byte_string *file : std::initializer_list<const byte_string *>{&wrong, &no_length, &f.reference}) {
        decoded_image got = decode_whole(tiff_decoder, IMAGE_TIFF, *file);
        EXPECT_FALSE(got.size_known);
    }
    EXPECT_FALSE(decode_whole(tiff_decoder, IMAGE_TIFF, {}).size_known);

    // 65535 x 65535 declared with the data of a small picture.
    TIFF *tif = TIFFOpen(dir->file("huge.tif").c_str(), "w");
    // As RGBA this would need 65535 * 65535 * 4 bytes, about 17 GB, so it has to be refused from
    // the declared size. Only the first row is written.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 65535);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 65535);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    byte_string row(65535, 7);
    TIFFWriteScanline(tif, row.data(), 0, 0);
    TIFFClose(tif);
    decoded_image huge = decode_whole(tiff_decoder, IMAGE_TIFF, read_bytes(dir->file("huge.tif")));
    EXPECT_FALSE(huge.size_known);

    // Cut at every byte: no crash.
    for (size_t length = 0; length < f.file.size(); length += 1 + length / 40) {
        byte_string cut(f.file.begin(), f.file.begin() + long(length));
        decoded_image part = decode_whole(tiff_decoder, IMAGE_TIFF, cut);
        if (part.size_known) {
            // A cut file may still give a picture, but then its buffer must have the full size,
            // not just the rows that were there.
            ASSERT_EQ(part.pixels.size(), size_t(61 * 47 * 4));
        }
    }
}

TEST_F(TiffDecoder, CollectsAtMost128MiB)
{
    image_cache_entry *entry = new_test_entry(IMAGE_TIFF, 0xffffff);
    current_image_entry = entry;
    tiff_decoder.start(entry);
    byte_string piece(1 << 20, 0);
    piece[0] = 'I';
    piece[1] = 'I';
    int pieces = 0;
    // The bound of 200 ends the loop even if the decoder never finishes by itself.
    while (!(entry->state & IMAGE_FINISHED) && pieces < 200) {
        tiff_decoder.feed(entry, piece.data(), int(piece.size()));
        pieces++;
    }
    EXPECT_TRUE(entry->state & IMAGE_FINISHED);
    // Pieces are 1 MiB, so 128 of them reach the limit exactly and are accepted; the 129th goes
    // over it and ends the decoding.
    EXPECT_EQ(pieces, 129);
    current_image_entry = nullptr;
    free_image_cache_entry(entry);
}

TEST_F(TiffDecoder, WholePictureAtTheEndOfDataAndCornersWithoutTiffSupport)
{
    const tiff_fixture &f = fixture("lzw");
    image_pipeline_setup setup;
    // The same file with support on and then off. Without it there is no bitmap, but the entry
    // must still reach the finished state, or the image would wait forever.
    for (int support : {1, 0}) {
        SCOPED_TRACE(support);
        image_tiff_support = support;
        test_image = {};
        test_image.bytes.assign(f.file.begin(), f.file.end());
        test_image.type = "image/tiff";
        test_part part;
        gr_image_object *image = make_test_image(part, "http://h/x.tif");
        test_image.available = f.file.size();
        refresh_until_idle(image);
        // All bytes are in, but until the transfer ends nothing is decoded.
        EXPECT_FALSE(image->entry->bmp.user);
        test_image.ended = true;
        refresh_until_idle(image);
        EXPECT_EQ(image->entry->bmp.user != nullptr, support == 1);
        EXPECT_EQ(image->entry->state & IMAGE_FINISHED, IMAGE_FINISHED);
        // Both rounds use the same address, so the image object and what the cache holds are
        // cleared away before the next one.
        destroy_image_object(&image->head);
        imgcache_shrink(2);
    }
    // The setting is global, so it is put back for the tests that follow.
    image_tiff_support = 1;
}

TEST(TiffPrograms, OnlyNorfaLinksLibtiff)
{
    for (const char *program : {"norfa", "norfa-notiff", "norfa-small"}) {
        SCOPED_TRACE(program);
        std::string command = std::string("ldd ") + NORFA_BINARY_DIR + "/" + program;
        FILE *out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, got);
        // A non-zero status means ldd failed, for instance on a missing program, and its text
        // would prove nothing.
        EXPECT_EQ(pclose(out), 0);
        EXPECT_EQ(text.find("libtiff") != std::string::npos, std::string(program) == "norfa");
        // All three programs link libjpeg, which shows that the list was really read; otherwise an
        // empty text would pass as having no libtiff.
        EXPECT_NE(text.find("libjpeg"), std::string::npos);
    }
}

}  // namespace
