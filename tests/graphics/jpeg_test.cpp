// The JPEG decoder: netpbm's JPEGs against its own decoder, CMYK, refused component
// counts, progressive refinement, hostile files, every piece size.
#include "graphics/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "graphics/dither.h"
#include "graphics/img.h"
#include "tests/support/decoder_test.h"
#include "tests/support/image_decoding.h"
#include "tests/support/image_pipeline.h"
#include "tests/support/libjpeg_decoding.h"
#include "tests/support/memory_driver.h"

namespace {


// Compresses width x height pixels of components samples in colour space space.
byte_string compress_jpeg(int width, int height, int components, J_COLOR_SPACE space, const byte_string &pixels,
                          bool progressive = false)
{
    // libjpeg wants its calls in this order: error manager, create, destination, image fields,
    // defaults, then overrides. Its standard error manager exits the process on a fatal error, so
    // there is no failure result to hand back.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // A null pointer with size 0 makes jpeg_mem_dest allocate the buffer itself and grow it as
    // needed. The buffer then belongs to this function, which has to free it.
    unsigned char *out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    // jpeg_set_defaults picks a file colour space from the input one, so this override has to come
    // after it. Using the same space on both sides stores the samples without conversion.
    jpeg_set_colorspace(&cinfo, space);
    // The progression script depends on the component count and the file's colour space, so it is
    // built once both are settled.
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is not const, though the compressor only reads the row. For 40 CMYK pixels a
        // row, scanline 3 starts at byte 3 * 40 * 4 = 480.
        JSAMPROW row = const_cast<unsigned char *>(pixels.data()) + size_t(cinfo.next_scanline) * width * components;
        // Writing a row advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Only finishing flushes the last bytes and sets out and out_size. Destroying cinfo leaves the
    // memory buffer alone, so it can still be copied before it is freed.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    byte_string file(out, out + out_size);
    free(out);
    return file;
}

struct jpeg_fixture {
    std::string name;
    byte_string file;
    byte_string reference;   // jpegtopnm as RGB
};

class JpegDecoder : public decoder_test<jpeg_fixture> {
protected:
    // The name becomes the stem of both files and the key for fixture(). The options go into the
    // shell line as they are, and dir must exist before the first call.
    static void make(const std::string &name, const std::string &options, const char *picture = "c.ppm")
    {
        // ppmtoppm turns a grey PGM from jpegtopnm into a PPM, so grey fixtures have three samples
        // per pixel to compare, too.
        std::string line = "pnmtojpeg " + options + " " + picture + " > " + name + ".jpg && jpegtopnm " + name +
                           ".jpg | ppmtoppm > " + name + ".ppm";
        EXPECT_EQ(run_shell(*dir, line), 0) << line;
        fixtures.push_back({name, read_bytes(dir->file(name + ".jpg")),
                            netpbm_as_decoded(read_netpbm(read_bytes(dir->file(name + ".ppm"))))});
    }

    static void SetUpTestSuite()
    {
        dir = new scratch_directory;
        // The seeds are fixed so that runs work on the same pictures. 123 x 77 is no multiple of 8
        // or 16 either way, so the right and bottom edges fall inside a block.
        run_shell(*dir, "pgmnoise -randomseed=5 123 77 > n.pgm && pgmramp -lr 123 77 > r.pgm && "
                        "pgmramp -tb 123 77 > t.pgm && rgb3toppm n.pgm r.pgm t.pgm > c.ppm && "
                        "pgmnoise -randomseed=6 400 300 > n4.pgm && pgmramp -lr 400 300 > r4.pgm && "
                        "rgb3toppm r4.pgm n4.pgm r4.pgm > big.ppm");
        make("baseline", "");
        make("progressive", "-progressive");
        make("grey", "-greyscale");
        make("grey-progressive", "-greyscale -progressive");
        make("restarts", "-restart=2");
        // A 3000-byte comment, which libjpeg skips: the skip runs across pieces.
        make("comment", "-comment=" + std::string(3000, 'c'));
        // The larger, noisy picture is for the tests that need a file of many pieces; the others
        // stay small enough to be tried at every piece size.
        make("big-progressive", "-progressive -quality=95", "big.ppm");
    }


};

TEST_F(JpegDecoder, BuffersEqualJpegtopnm)
{
    for (const jpeg_fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        // An empty reference would match a decoder that produced nothing, so a failed fixture has
        // to stop the test here.
        ASSERT_FALSE(f.reference.empty());
        decoded_image got = decode_whole(jpeg_decoder, IMAGE_JPEG, f.file);
        EXPECT_TRUE(got.finished);
        // Grey files count too: their buffers hold three equal samples per pixel.
        EXPECT_EQ(got.components, 3);
        EXPECT_FLOAT_EQ(got.gamma, 0.45455f);
        EXPECT_TRUE(got.pixels == f.reference);
    }
}

TEST_F(JpegDecoder, CmykBecomesRgbWithFullAlpha)
{
    byte_string cmyk;
    // Four different ramps make swapped channels show up. All stay within a byte: the largest
    // values are 39 * 6 = 234, 23 * 10 = 230, 62 * 4 = 248 and 255.
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 40; x++)
            for (int c : {x * 6, y * 10, (x + y) * 4, 255 - x * 3}) cmyk.push_back(static_cast<unsigned char>(c));
    byte_string file = compress_jpeg(40, 24, 4, JCS_CMYK, cmyk);
    int components = 0;
    // Plain libjpeg output gives the four samples after JPEG loss, so the check below is of the
    // CMYK conversion alone and can be exact.
    byte_string plain = libjpeg_decode(file, &components);
    ASSERT_EQ(components, 4);
    decoded_image got = decode_whole(jpeg_decoder, IMAGE_JPEG, file);
    ASSERT_EQ(got.components, 4);
    ASSERT_EQ(got.pixels.size(), plain.size());
    for (size_t p = 0; p < plain.size(); p += 4) {
        // K scales each colour, rounded to nearest: k = 200 and a sample of 100 give (20000 + 127)
        // / 255 = 78. With k = 255 the sample is unchanged, with k = 0 it is black.
        int k = plain[p + 3];
        for (int c = 0; c < 3; c++) ASSERT_EQ(got.pixels[p + size_t(c)], (k * plain[p + size_t(c)] + 127) / 255);
        ASSERT_EQ(got.pixels[p + 3], 255);
    }
}

TEST_F(JpegDecoder, TwoComponentJpegsEndWithOneLine)
{
    byte_string two(16 * 16 * 2, 0x80);
    // JCS_UNKNOWN lets libjpeg store any number of components without giving them a colour
    // meaning.
    byte_string file = compress_jpeg(16, 16, 2, JCS_UNKNOWN, two);
    // Both decodes run inside one capture, so a message repeated by the second would show in err.
    testing::internal::CaptureStderr();
    decoded_image first = decode_whole(jpeg_decoder, IMAGE_JPEG, file);
    decoded_image second = decode_whole(jpeg_decoder, IMAGE_JPEG, file);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.finished);
    EXPECT_FALSE(first.size_known);
    EXPECT_FALSE(second.size_known);
    // Told once per run; no other test of this program decodes such a file.
    EXPECT_EQ(err, "Unsupported JPEG output components number: 2.\n");
}

TEST_F(JpegDecoder, RefusedFilesEndWithoutAPicture)
{
    byte_string bad = fixture("baseline").file;
    bad[1] = 0x00;   // no SOI marker
    decoded_image got = decode_whole(jpeg_decoder, IMAGE_JPEG, bad);
    EXPECT_TRUE(got.finished);
    EXPECT_FALSE(got.size_known);
}

TEST_F(JpegDecoder, ProgressiveImageRefinesInPasses)
{
    const jpeg_fixture &f = fixture("big-progressive");
    // More than 8192 bytes means at least nine feeds of 1 KB, enough to see the passes apart.
    ASSERT_GT(f.file.size(), 8192u);
    // Watches the first row after every 1 KB feed: each new picture of it is a pass.
    static std::vector<byte_string> first_rows;
    // The list is static so that the lambda can reach it without a capture. It therefore outlives
    // the test and must be emptied in case the test runs again in this process.
    first_rows.clear();
    // Only the copy's feed is replaced; jpeg_decoder itself stays as the other tests expect it.
    static image_decoder watching = jpeg_decoder;
    watching.feed = [](image_cache_entry *entry, const unsigned char *bytes, int length) {
        jpeg_decoder_feed(entry, bytes, length);
        // Until the header has been read there is no buffer to look at.
        if (!(entry->state & IMAGE_BUFFERS) || !entry->buffer) return;
        byte_string row(entry->buffer, entry->buffer + 400 * 3);
        // A row equal to the last one recorded is skipped, so feeds that change nothing in the
        // first row do not count as passes.
        if (first_rows.empty() || first_rows.back() != row) first_rows.push_back(row);
    };
    decoded_image got = decode_image(watching, IMAGE_JPEG, f.file, pieces_of(1024));
    EXPECT_TRUE(got.finished);
    EXPECT_TRUE(got.pixels == f.reference);
    EXPECT_GE(first_rows.size(), 3u);   // the background, a coarse pass, the final one
}

TEST_F(JpegDecoder, EveryPieceSizeGivesTheSameBuffer)
{
    for (const char *name : {"baseline", "progressive", "restarts", "comment"}) {
        SCOPED_TRACE(name);
        const jpeg_fixture &f = fixture(name);
        // The loop below decodes the file once for each size up to its length, so the fixture has
        // to stay small for the test to end in reasonable time.
        ASSERT_LT(f.file.size(), 8192u);
        for (int size = 1; size <= int(f.file.size()); size++) {
            decoded_image got = decode_image(jpeg_decoder, IMAGE_JPEG, f.file, pieces_of(size));
            ASSERT_TRUE(got.pixels == f.reference) << "pieces of " << size;
        }
        for (unsigned seed = 1; seed <= 10; seed++)
            ASSERT_TRUE(decode_image(jpeg_decoder, IMAGE_JPEG, f.file, random_pieces(seed, 700)).pixels == f.reference);
    }
}

// Writes width and height into the file's frame header.
void set_frame_size(byte_string *file, int width, int height)
{
    byte_string &f = *file;
    // The search starts after the two SOI bytes and takes the first baseline (C0) or progressive
    // (C2) frame marker. The bound keeps i + 8 inside the file; without a match the file is left
    // unchanged.
    for (size_t i = 2; i + 9 < f.size(); i++)
        if (f[i] == 0xFF && (f[i + 1] == 0xC0 || f[i + 1] == 0xC2)) {
            // Marker, length and precision take five bytes, then come height and width, high byte
            // first: 8000 is stored as 0x1F, 0x40.
            f[i + 5] = static_cast<unsigned char>(height >> 8);
            f[i + 6] = static_cast<unsigned char>(height);
            f[i + 7] = static_cast<unsigned char>(width >> 8);
            f[i + 8] = static_cast<unsigned char>(width);
            return;
        }
}

// The offsets of the file's SOS markers, and of its EOI.
std::vector<size_t> scan_starts(const byte_string &file, size_t *eoi)
{
    std::vector<size_t> starts;
    // Inside compressed data a 0xFF is followed by a stuffed zero or a restart marker, so scan
    // data does not yield false matches. The last EOI found wins, and *eoi is untouched if there
    // is none, so callers set it first.
    for (size_t i = 2; i + 1 < file.size(); i++) {
        if (file[i] != 0xFF) continue;
        if (file[i + 1] == 0xDA) starts.push_back(i);
        if (file[i + 1] == 0xD9) *eoi = i;
    }
    return starts;
}

TEST_F(JpegDecoder, HostileFilesEndQuietly)
{
    // 8000 x 8000 in the frame header (within libjpeg's own limit), 10 bytes of data:
    // refused by its size before libjpeg sizes its buffers.
    byte_string huge = fixture("progressive").file;
    set_frame_size(&huge, 8000, 8000);
    size_t eoi = 0;
    std::vector<size_t> starts = scan_starts(huge, &eoi);
    ASSERT_FALSE(starts.empty());
    // The SOS length counts itself but not the marker. A three-component scan has length 12, so
    // its data starts 14 bytes after the marker and the cut falls at 24.
    size_t scan_header = size_t(huge[starts[0] + 2]) << 8 | huge[starts[0] + 3];
    huge.resize(starts[0] + 2 + scan_header + 10);
    decoded_image got = decode_whole(jpeg_decoder, IMAGE_JPEG, huge);
    EXPECT_TRUE(got.finished);
    EXPECT_FALSE(got.size_known);

    // One scan repeated 10,000 times: the image ends after 100 scans, showing them.
    const byte_string &progressive = fixture("progressive").file;
    starts = scan_starts(progressive, &eoi);
    ASSERT_GE(starts.size(), 3u);
    // The prefix holds the first two scans whole, and the piece repeated after it is the second
    // scan with whatever precedes the third marker. The result stays a well-ordered file of 10,002
    // scans.
    byte_string repeated(progressive.begin(), progressive.begin() + long(starts[2]));
    byte_string scan(progressive.begin() + long(starts[1]), progressive.begin() + long(starts[2]));
    for (int i = 0; i < 10000; i++) repeated.insert(repeated.end(), scan.begin(), scan.end());
    repeated.push_back(0xFF);
    repeated.push_back(0xD9);
    decoded_image many = decode_image(jpeg_decoder, IMAGE_JPEG, repeated, pieces_of(8192));
    EXPECT_TRUE(many.finished);
    EXPECT_TRUE(many.size_known);
    // It ended at the limit, long before the file's end.
    EXPECT_LT(many.end_offset, static_cast<long long>(progressive.size() + 110 * scan.size() + 8192));

    // Cut at every byte: no crash, the rows so far.
    const byte_string &baseline = fixture("baseline").file;
    for (size_t length = 0; length < baseline.size(); length++) {
        byte_string cut(baseline.begin(), baseline.begin() + long(length));
        decoded_image part = decode_whole(jpeg_decoder, IMAGE_JPEG, cut);
        // Cuts before the frame header give no size. After it the buffer has its full 123 * 77 * 3
        // bytes, however few rows were decoded.
        if (part.size_known) {
            ASSERT_EQ(part.pixels.size(), size_t(123 * 77 * 3));
        }
    }
}

TEST_F(JpegDecoder, LibjpegMemoryIsBounded)
{
    // A progressive CMYK header of 4096 x 4096 (the most pixels an image may have):
    // its coefficients would take 128 MiB, beyond what libjpeg may hold, so the image
    // ends at the start of decompression instead of waiting for its data.
    byte_string file = compress_jpeg(16, 16, 4, JCS_CMYK, byte_string(16 * 16 * 4, 0x40), true);
    set_frame_size(&file, 4096, 4096);
    size_t eoi = 0;
    std::vector<size_t> starts = scan_starts(file, &eoi);
    ASSERT_FALSE(starts.empty());
    // This keeps the headers and only the beginning of the first scan, so the decoder cannot
    // finish by reaching the end of the picture.
    file.resize(starts[0] + 40);
    decoded_image got = decode_whole(jpeg_decoder, IMAGE_JPEG, file);
    // The size is accepted here, unlike the 8000 x 8000 file's, so the end comes from the memory
    // limit and not from the pixel limit.
    EXPECT_TRUE(got.size_known);
    EXPECT_TRUE(got.finished);
}

TEST_F(JpegDecoder, TrickledAndBrokenJpegsThroughThePipeline)
{
    image_pipeline_setup setup;
    const byte_string &big = fixture("big-progressive").file;
    byte_string broken = big;
    for (size_t i = big.size() / 2; i < big.size() / 2 + 64; i++) broken[i] = 0xFF;   // markers in the data
    byte_string cut(big.begin(), big.begin() + long(big.size() / 3));
    for (const byte_string *file : std::initializer_list<const byte_string *>{&big, &broken, &cut}) {
        // test_image is shared by the rounds, so the counters and flags of the previous file are
        // cleared before the new bytes go in.
        test_image = {};
        test_image.bytes.assign(file->begin(), file->end());
        test_image.type = "image/jpeg";
        test_part part;
        gr_image_object *image = make_test_image(part, "http://h/x.jpg");
        while (test_image.available < file->size()) {
            // The data arrives 1 KB at a time, and the pipeline settles after each step, so the
            // image is drawn from many partial states. The minimum keeps the last step within the
            // file.
            test_image.available = std::min(file->size(), test_image.available + 1024);
            refresh_until_idle(image);
        }
        // Only now is the data declared complete. For the cut file this is the one sign that no
        // more will come.
        test_image.ended = true;
        refresh_until_idle(image);
        image_cache_entry *entry = image->entry;
        EXPECT_EQ(entry->state & IMAGE_FINISHED, IMAGE_FINISHED);
        ASSERT_TRUE(entry->bmp.user);
        EXPECT_EQ(entry->bmp.x, 400);
        // A finished entry must have let go of its decoder, for broken and cut files as well.
        EXPECT_EQ(entry->decoder, nullptr);
        destroy_image_object(&image->head);
        // The three files use the same URL, so the object is released and the cache shrunk before
        // the next round loads different bytes under it.
        imgcache_shrink(2);
    }
}

}  // namespace
