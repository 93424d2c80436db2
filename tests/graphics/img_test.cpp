// Tests of image objects and the pipeline on the memory driver, fed through the data
// seam: sizes at scales and aspects, the placeholder before data, feeding 8192 bytes a
// draw, sharing entries, resets on new data and new video options, unknown types, alpha
// blending, scaling, the pixel cap and the memory budget.
#include "graphics/img.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "browse/layout_objects.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/memory.h"
#include "graphics/imgcache.h"
#include "html/document.h"
#include "tests/support/image_pipeline.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime calls these hooks on every allocation and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void *, size_t),
                                                         void (*on_free)(const volatile void *));
#define WATCH_ALLOCATIONS 1
#endif

namespace {

constexpr int BLACK = 0x000000;
constexpr int WHITE = 0xFFFFFF;

std::string xbm(int width, int height, const std::string &data)
{
    return "#define t_width " + std::to_string(width) + "\n#define t_height " + std::to_string(height) +
           "\nstatic char t_bits[] = {\n" + data + "};\n";
}

// A bitmap text whose rows alternate black and white bytes, about length bytes long.
std::string striped_xbm(int width, int height)
{
    std::string data;
    int bytes_per_row = (width + 7) / 8;
    for (int y = 0; y < height; y++)
        for (int b = 0; b < bytes_per_row; b++) data += y % 2 ? "0x00," : "0xff,";
    return xbm(width, height, data);
}

class Image : public ::testing::Test {
protected:
    image_pipeline_setup setup;
    graphics_device *dev = nullptr;
    void SetUp() override
    {
        dev = memory_driver.create_device();
        gr_draw_device_of_view = dev;
    }
    void TearDown() override
    {
        gr_draw_device_of_view = nullptr;
        memory_driver.destroy_device(dev);
    }
    void give_all(const std::string &bytes, const char *type = "image/x-xbitmap")
    {
        test_image.bytes = bytes;
        test_image.available = bytes.size();
        test_image.ended = true;
        test_image.type = type;
    }
};

TEST_F(Image, SizeAttributesScaleWithTheImageScaleAndTheAspect)
{
    test_image.present = false;
    setup.options.image_scale = 200;
    struct {
        int aspect;
        int width;
        int height;
    } cases[] = {{65536, 200, 200}, {131072, 400, 200}, {32768, 200, 400}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.aspect);
        aspect_factor = c.aspect;
        test_part part;
        gr_image_object *image = make_test_image(part, "http://h/a.xbm", 100, 100);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->head.width, c.width);
        EXPECT_EQ(image->head.height, c.height);
        destroy_image_object(&image->head);
    }
    // Results beyond int are refused, not wrapped.
    aspect_factor = 65536;
    EXPECT_EQ(scale_image_width(200, 2000000000), INT_MAX);
    EXPECT_EQ(scale_image_height(200, 2000000000), INT_MAX);
    EXPECT_EQ(scale_image_width(100, -1), -1);
    EXPECT_EQ(scale_image_height(100, 0), 0);
}

TEST_F(Image, PixelCapRefusesHugeImages)
{
    EXPECT_EQ(image_size_ok(4096, 4096), 1);
    EXPECT_EQ(image_size_ok(4097, 4096), 0);
    EXPECT_EQ(image_size_ok(65536, 65536), 0);
    EXPECT_EQ(image_size_ok(2147483647, 2147483647), 0);
    test_image.present = false;
    test_part part;
    EXPECT_EQ(make_test_image(part, "http://h/big.xbm", 20000, 17000), nullptr);
    gr_image_object *half = make_test_image(part, "http://h/big.xbm", 20000, -1);
    ASSERT_NE(half, nullptr) << "one size alone is not yet refused";
    destroy_image_object(&half->head);
}

TEST_F(Image, BeforeAnyDataAFrameOfThirtyTwoSquareShows)
{
    test_image.present = false;
    test_part part;
    gr_image_object *image = make_test_image(part, "http://h/later.xbm");
    ASSERT_EQ(image->head.width, 32);
    ASSERT_EQ(image->head.height, 32);
    dev->clip = {0, 320, 0, 240};
    memory_driver.fill_area(dev, 0, 0, 320, 240, 0x123456);
    draw_image_object(nullptr, &image->head, 10, 20);
    EXPECT_EQ(memory_pixel(42, 20), 0x123456) << "nothing outside the box";
    // A black frame round a white inside.
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(memory_pixel(10 + i, 20), BLACK);
        EXPECT_EQ(memory_pixel(10 + i, 51), BLACK);
        EXPECT_EQ(memory_pixel(10, 20 + i), BLACK);
        EXPECT_EQ(memory_pixel(41, 20 + i), BLACK);
    }
    EXPECT_EQ(memory_pixel(11, 21), WHITE);
    EXPECT_EQ(memory_pixel(40, 50), WHITE);
    destroy_image_object(&image->head);
}

TEST_F(Image, LargeDataIsFedOverSeveralDraws)
{
    std::string text = striped_xbm(320, 196);
    ASSERT_GT(text.size(), 4 * 8192u);
    ASSERT_LE(text.size(), 5 * 8192u);
    text.resize(40000, ' ');
    give_all(text);
    test_part part;
    gr_image_object *image = make_test_image(part, "http://h/big.xbm");
    // Creating the object feeds until the size is known: the first piece.
    EXPECT_EQ(image->entry->bytes_fed, 8192u);
    EXPECT_EQ(image->head.width, 320);
    dev->clip = {0, 320, 0, 240};
    for (int draw = 2; draw <= 5; draw++) {
        SCOPED_TRACE(draw);
        EXPECT_EQ(image->entry->state & IMAGE_FINISHED, 0) << "the last rows have not come";
        draw_image_object(nullptr, &image->head, 0, 0);
        EXPECT_EQ(image->entry->bytes_fed, std::min<std::uint64_t>(40000, 8192u * draw));
    }
    EXPECT_EQ(image->entry->state, IMAGE_BUFFERS | IMAGE_DECODING | IMAGE_FINISHED);
    draw_image_object(nullptr, &image->head, 0, 0);
    EXPECT_EQ(memory_pixel(5, 0), BLACK);
    EXPECT_EQ(memory_pixel(5, 1), WHITE);
    EXPECT_EQ(memory_pixel(319, 194), BLACK);
    EXPECT_EQ(memory_pixel(319, 195), WHITE);
    destroy_image_object(&image->head);
}

TEST_F(Image, EntriesAreSharedPerBackgroundAndSize)
{
    give_all(xbm(8, 1, "0x0f"));
    test_part white(WHITE), black(BLACK);
    gr_image_object *a = make_test_image(white, "http://h/s.xbm");
    gr_image_object *b = make_test_image(white, "http://h/s.xbm");
    gr_image_object *c = make_test_image(black, "http://h/s.xbm");
    gr_image_object *d = make_test_image(white, "http://h/s.xbm", 16, 2);
    EXPECT_EQ(a->entry, b->entry);
    EXPECT_EQ(a->entry->use_count, 2);
    EXPECT_NE(a->entry, c->entry);
    EXPECT_NE(a->entry, d->entry);
    EXPECT_EQ(imgcache_info(2), 3);
    EXPECT_EQ(imgcache_info(3), 3);
    EXPECT_EQ(bitmap_pixel(a->entry->bmp, 0, 0), BLACK);
    EXPECT_EQ(bitmap_pixel(c->entry->bmp, 0, 0), WHITE);
    EXPECT_EQ(bitmap_pixel(c->entry->bmp, 7, 0), BLACK);
    for (gr_image_object *image : {a, b, c, d}) destroy_image_object(&image->head);
    EXPECT_EQ(imgcache_info(3), 0) << "entries stay, unused";
    EXPECT_EQ(imgcache_info(2), 3);
}

TEST_F(Image, NewDataOrNewVideoOptionsDecodeAgain)
{
    give_all(xbm(4, 1, "0x0f"));
    test_part part;
    gr_image_object *image = make_test_image(part, "http://h/r.xbm");
    image_cache_entry *entry = image->entry;
    ASSERT_EQ(entry->state & IMAGE_FINISHED, IMAGE_FINISHED);
    EXPECT_EQ(bitmap_pixel(entry->bmp, 0, 0), BLACK);
    // A reload stores other bytes under a new change count.
    give_all(xbm(4, 1, "0x00"));
    test_image.change = 2;
    refresh_until_idle(image);
    EXPECT_EQ(entry->state, IMAGE_BUFFERS | IMAGE_DECODING | IMAGE_FINISHED);
    EXPECT_EQ(bitmap_pixel(entry->bmp, 0, 0), WHITE);
    // The same data under new video options is converted again from the first byte.
    give_all(xbm(4, 1, "0x01"));
    refresh_until_idle(image);
    EXPECT_EQ(bitmap_pixel(entry->bmp, 0, 0), WHITE) << "the same change count keeps the picture";
    display_generation++;
    refresh_until_idle(image);
    EXPECT_EQ(entry->display_generation, display_generation);
    EXPECT_EQ(bitmap_pixel(entry->bmp, 0, 0), BLACK);
    destroy_image_object(&image->head);
}

// The finished placeholder: on each edge the outer quarters in the frame colour.
TEST_F(Image, UnknownTypesShowTheCorners)
{
    give_all("BM not decoded here", "image/bmp");
    test_part part;
    gr_image_object *image = make_test_image(part, "http://h/p.bmp", 40, 20);
    EXPECT_EQ(image->entry->state, IMAGE_SIZE_GIVEN | IMAGE_FINISHED);
    dev->clip = {0, 320, 0, 240};
    draw_image_object(nullptr, &image->head, 0, 0);
    for (int x : {0, 9, 30, 39}) EXPECT_EQ(memory_pixel(x, 0), BLACK) << x;
    for (int x : {10, 20, 29}) EXPECT_EQ(memory_pixel(x, 0), WHITE) << x;
    for (int y : {0, 4, 15, 19}) EXPECT_EQ(memory_pixel(39, y), BLACK) << y;
    for (int y : {5, 10, 14}) EXPECT_EQ(memory_pixel(39, y), WHITE) << y;
    EXPECT_EQ(memory_pixel(20, 10), WHITE);
    destroy_image_object(&image->head);
}

// A decoder's view of RGBA rows: transparent shows the background, opaque the sample,
// half alpha the mean.
TEST_F(Image, AlphaBlendsOverTheBackground)
{
    image_cache_entry entry{};
    entry.background = 0x000000;
    entry.components = 4;
    entry.decoded_width = 3;
    entry.red_gamma = entry.green_gamma = entry.blue_gamma = 1.0f;
    const unsigned char rgba[] = {255, 255, 255, 0, 255, 0, 0, 255, 255, 255, 255, 128};
    unsigned short out[9];
    convert_rows(out, &entry, rgba, 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 65535);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[6], (65535u * 128 + 127) / 255);
    // 16-bit samples: the blend does not overflow.
    entry.components = 8;
    entry.background = 0xFFFFFF;
    const unsigned short rgba16[] = {0, 0, 0, 65535, 0, 0, 0, 32768, 0, 0, 0, 1};
    convert_rows(out, &entry, reinterpret_cast<const unsigned char *>(rgba16), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], (65535ull * (65535 - 32768) + 32767) / 65535);
    EXPECT_EQ(out[6], (65535ull * 65534 + 32767) / 65535);
    // A decoder's view of the pre-fill: zero with alpha.
    unsigned char background[8];
    image_background_bytes(&entry, background);
    for (unsigned char byte : background) EXPECT_EQ(byte, 0);
}

TEST_F(Image, DecodedImagesAreScaledToTheDisplaySize)
{
    // Two columns, black and white, shown at four times their size.
    give_all(xbm(2, 2, "0x01, 0x01"));
    test_part part;
    gr_image_object *image = make_test_image(part, "http://h/two.xbm", 8, 8);
    const bitmap &bmp = image->entry->bmp;
    ASSERT_EQ(bmp.x, 8);
    ASSERT_EQ(bmp.y, 8);
    EXPECT_EQ(bitmap_pixel(bmp, 0, 0), BLACK);
    EXPECT_EQ(bitmap_pixel(bmp, 7, 7), WHITE);
    destroy_image_object(&image->head);
    // Only the height given: the width keeps the proportions.
    give_all(xbm(20, 10, ""));
    gr_image_object *wide = make_test_image(part, "http://h/wide.xbm", -1, 20);
    EXPECT_EQ(wide->head.width, 40);
    EXPECT_EQ(wide->head.height, 20);
    destroy_image_object(&wide->head);
}

// A lone image fits its box, keeping its proportions.
TEST_F(Image, BareImageFitsTheWindow)
{
    give_all(xbm(100, 50, ""));
    test_part part;
    image_description d{};
    d.url = const_cast<char *>("http://h/bare.xbm");
    d.width = d.height = -1;
    d.link_number = -1;
    d.align = -1;
    d.autoscale_width = 320;
    d.autoscale_height = 240;
    gr_image_object *image = create_image_object(&part.part, &d);
    EXPECT_EQ(image->fixed_size, 1);
    EXPECT_EQ(image->entry->display_width, 320);
    EXPECT_EQ(image->entry->display_height, 160);
    destroy_image_object(&image->head);
}

// The scaler sums in 64 bits: sides past 65,537 of full-intensity pixels keep their
// value both ways.
TEST_F(Image, ScalerKeepsLongSidesExact)
{
    const int side = 70000;
    std::vector<unsigned short> row(size_t(side) * 3, 65535);
    unsigned short *one = scale_rgb48(row.data(), side, 1, 1, 1);
    EXPECT_EQ(one[0], 65535);
    mem_free(one);
    unsigned short *column = scale_rgb48(row.data(), 1, side, 1, 3);
    for (int i = 0; i < 9; i++) EXPECT_EQ(column[i], 65535);
    mem_free(column);
    unsigned short *wider = scale_rgb48(row.data(), side, 1, side + 3, 1);
    EXPECT_EQ(wider[3 * (side + 2)], 65535);
    mem_free(wider);
}

// Images that together pass 256 MiB: idle entries make room first; with every entry in
// use the rest show corners, and nothing reaches the fatal exits.
TEST_F(Image, AllImagesStayWithinTheMemoryBudget)
{
    give_all(xbm(4096, 4096, "0x01"));
    test_part part;
    std::vector<gr_image_object *> images;
    for (int i = 0; i < 5; i++) {
        std::string url = "http://h/huge" + std::to_string(i) + ".xbm";
        images.push_back(make_test_image(part, url.c_str()));
        EXPECT_LE(image_memory_bytes, IMAGE_MEMORY_LIMIT);
    }
    int with_pictures = 0;
    for (gr_image_object *image : images) {
        EXPECT_EQ(image->entry->state & IMAGE_FINISHED, IMAGE_FINISHED);
        with_pictures += image->entry->bmp.user != nullptr;
    }
    EXPECT_GE(with_pictures, 2);
    EXPECT_LT(with_pictures, 5);
    for (gr_image_object *image : images) destroy_image_object(&image->head);
    // Idle now: a new image frees the oldest for itself.
    gr_image_object *fresh = make_test_image(part, "http://h/fresh.xbm");
    EXPECT_NE(fresh->entry->bmp.user, nullptr);
    EXPECT_LE(image_memory_bytes, IMAGE_MEMORY_LIMIT);
    destroy_image_object(&fresh->head);
    imgcache_shrink(2);
    EXPECT_EQ(image_memory_bytes, 0);
}

}  // namespace

namespace {

additional_object fake_request;

additional_object *answer_request(formatted_document *, const char *)
{
    return &fake_request;
}

}  // namespace

// In a document: the request is asked for, the layout is marked as following it while
// the size is unknown, the objects take ids in order and stand in the image list.
TEST_F(Image, DocumentImagesAskForTheirDataAndJoinTheImageList)
{
    test_image.present = false;
    format_options options{};
    options.image_scale = 100;
    formatted_document *document = new_formatted_document(&options);
    auto *saved_request = request_image_data;
    request_image_data = answer_request;
    test_part part;
    part.part.document = document;
    struct {
        int width, height, depends1_before;
        int depends1, depends2;
    } cases[] = {
        {-1, -1, 0, 1, 1},
        {10, -1, 0, 1, 1},
        {10, 20, 0, 0, 0},
        {-1, -1, -1, -1, 1},
    };
    std::vector<gr_image_object *> images;
    for (const auto &c : cases) {
        fake_request = {};
        fake_request.depends1 = c.depends1_before;
        gr_image_object *image = make_test_image(part, "http://h/d.xbm", c.width, c.height);
        EXPECT_EQ(image->request, &fake_request);
        EXPECT_EQ(fake_request.depends1, c.depends1) << c.width << "x" << c.height;
        EXPECT_EQ(fake_request.depends2, c.depends2) << c.width << "x" << c.height;
        images.push_back(image);
    }
    EXPECT_EQ(images[0]->image_id, 0);
    EXPECT_EQ(images[3]->image_id, 3);
    EXPECT_EQ(list_size(document->image_list), 4);
    EXPECT_EQ(document->image_list.next, &images[3]->image_list) << "newest first";
    for (gr_image_object *image : images) destroy_image_object(&image->head);
    EXPECT_TRUE(list_empty(document->image_list));
    request_image_data = saved_request;
    free_formatted_document(document);
}

// A streaming decoder's view: the bitmap exists at once in the background, rows go
// into it through the strip writer while it is committed, the end keeps it. A display
// size other than the decoded one turns streaming off.
TEST_F(Image, StreamingRowsGoStraightIntoTheBitmap)
{
    for (int dither : {0, 1}) {
        SCOPED_TRACE(dither);
        dither_images = dither;
        image_cache_entry entry{};
        entry.background = 0x0000FF;
        entry.requested_width = entry.requested_height = -1;
        entry.scale = 100;
        entry.aspect = 65536;
        entry.decoded_width = 20;
        entry.decoded_height = 20;
        entry.components = 3;
        entry.red_gamma = entry.green_gamma = entry.blue_gamma = float(1 / 2.2);
        entry.streaming = 1;
        entry.state = IMAGE_DECODING;
        ASSERT_EQ(image_size_known(&entry), 0);
        ASSERT_NE(entry.bmp.user, nullptr);
        EXPECT_EQ(entry.buffer, nullptr);
        EXPECT_EQ(bitmap_pixel(entry.bmp, 19, 19), 0x0000FF);
        std::vector<unsigned char> row(20 * 3, 0);
        for (int x = 0; x < 20; x++) row[size_t(x) * 3] = 255;
        rows_to_bitmap(&entry, row.data(), 1, 5, entry.errors, 1);
        image_end(&entry);
        EXPECT_EQ(entry.state, IMAGE_DECODING | IMAGE_BUFFERS | IMAGE_FINISHED);
        EXPECT_EQ(entry.errors, nullptr);
        EXPECT_EQ(bitmap_pixel(entry.bmp, 0, 5), 0xFF0000);
        EXPECT_EQ(bitmap_pixel(entry.bmp, 19, 5), 0xFF0000);
        EXPECT_EQ(bitmap_pixel(entry.bmp, 0, 4), 0x0000FF);
        EXPECT_EQ(bitmap_pixel(entry.bmp, 0, 6), 0x0000FF);
        image_end(&entry);   // harmless once ended
        memory_driver.free_bitmap(&entry.bmp);
        image_memory_bytes = 0;
    }
    dither_images = 0;
    image_cache_entry scaled{};
    scaled.requested_width = 10;
    scaled.requested_height = 10;
    scaled.decoded_width = scaled.decoded_height = 20;
    scaled.components = 3;
    scaled.streaming = 1;
    ASSERT_EQ(image_size_known(&scaled), 0);
    EXPECT_EQ(scaled.streaming, 0);
    EXPECT_NE(scaled.buffer, nullptr);
    scaled.state |= IMAGE_DECODING;
    image_end(&scaled);
    EXPECT_EQ(scaled.buffer, nullptr);
    EXPECT_EQ(scaled.bmp.x, 10);
    memory_driver.free_bitmap(&scaled.bmp);
    image_memory_bytes = 0;
}

#if WATCH_ALLOCATIONS
size_t largest_allocation;
bool watching_allocations;

void note_allocation(const volatile void *, size_t size)
{
    if (watching_allocations && size > largest_allocation) largest_allocation = size;
}

void note_free(const volatile void *)
{
}
#endif

// Converting rows takes room for the rows given, not for a whole strip of 16: one row of
// a million pixels (a 1,000,000 x 1 image) needs 6 MB of 48-bit pixels, not 96.
TEST_F(Image, ConvertingAFewWideRowsTakesRoomForThoseRowsOnly)
{
#if WATCH_ALLOCATIONS
    static const int installed = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free);
    ASSERT_TRUE(installed);
    constexpr int width = 1000000;
    image_cache_entry entry{};
    entry.background = 0x0000FF;
    entry.requested_width = entry.requested_height = -1;
    entry.scale = 100;
    entry.aspect = 65536;
    entry.decoded_width = width;
    entry.decoded_height = 2;
    entry.components = 3;
    entry.red_gamma = entry.green_gamma = entry.blue_gamma = float(1 / 2.2);
    entry.streaming = 1;
    entry.state = IMAGE_DECODING;
    ASSERT_EQ(image_size_known(&entry), 0);
    std::vector<unsigned char> row(size_t(width) * 3, 255);
    largest_allocation = 0;
    watching_allocations = true;
    rows_to_bitmap(&entry, row.data(), 1, 1, entry.errors, 1);
    watching_allocations = false;
    EXPECT_LE(largest_allocation, size_t(width) * 6);
    EXPECT_EQ(bitmap_pixel(entry.bmp, width - 1, 1), 0xFFFFFF);
    EXPECT_EQ(bitmap_pixel(entry.bmp, width - 1, 0), 0x0000FF);
    image_end(&entry);
    memory_driver.free_bitmap(&entry.bmp);
    image_memory_bytes = 0;
#else
    GTEST_SKIP() << "allocations are watched through the address sanitizer";
#endif
}

// The current link of the active frame, highlighted: a two-pixel frame round the image,
// which draws inside it.
TEST_F(Image, HighlightedLinkFramesTheImage)
{
    give_all(xbm(8, 8, "0,0,0,0,0,0,0,0"));
    test_part part(BLACK);
    gr_image_object *image = make_test_image(part, "http://h/linked.xbm");
    image->link_index = 4;
    frame_view frame{};
    frame.view = new_view_state();
    frame.view->current_link = 4;
    frame.view->link_highlighted = 1;
    for (int active : {0, 1}) {
        SCOPED_TRACE(active);
        frame.active = active;
        dev->clip = {0, 320, 0, 240};
        memory_driver.fill_area(dev, 0, 0, 320, 240, 0x123456);
        draw_image_object(&frame, &image->head, 0, 0);
        EXPECT_EQ(memory_pixel(0, 0), active ? WHITE : BLACK);
        EXPECT_EQ(memory_pixel(1, 1), active ? WHITE : BLACK);
        EXPECT_EQ(memory_pixel(2, 2), BLACK);
        EXPECT_EQ(memory_pixel(7, 7), active ? WHITE : BLACK);
        EXPECT_EQ(memory_pixel(8, 8), 0x123456);
        EXPECT_EQ(dev->clip.x2, 320) << "the clip is given back";
    }
    destroy_vs(frame.view);
    destroy_image_object(&image->head);
}

// An entry left idle halfway through its data is freed with its decoder and buffers.
TEST_F(Image, IdleEntriesGoWithTheirDecoders)
{
    std::string text = striped_xbm(320, 196);
    test_image.bytes = text;
    test_image.available = 10000;
    test_part part;
    gr_image_object *image = make_test_image(part, "http://h/half.xbm");
    refresh_until_idle(image);
    ASSERT_EQ(image->entry->state, IMAGE_DECODING | IMAGE_BUFFERS);
    ASSERT_NE(image->entry->decoder, nullptr);
    destroy_image_object(&image->head);
    EXPECT_EQ(imgcache_shrink(SHRINK_ALL), SHRINK_FREED | SHRINK_EMPTY);
    EXPECT_EQ(image_memory_bytes, 0);
    EXPECT_EQ(current_image_entry, nullptr);
}
