// Tests of the image cache: the two key rules, moving found entries to the front, the
// shrink modes freeing the oldest idle entries and never one in use, and the figures.
#include "graphics/imgcache.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "core/memory.h"
#include "core/options.h"
#include "graphics/img.h"

// AddressSanitizer would turn SIGSEGV into its own report; the internal error must end
// the process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

// A decoding entry (state 12) whose buffer makes it count bytes in all.
image_cache_entry *add_entry(const char *url, std::int64_t bytes, int background = 0xFFFFFF, int width = -1,
                             int height = -1, int fixed_size = 0, int scale = 100, int aspect = 65536)
{
    auto *entry = static_cast<image_cache_entry *>(alloc_zeroed(sizeof(image_cache_entry)));
    entry->background = background;
    entry->url = dup_string(url);
    entry->requested_width = width;
    entry->requested_height = height;
    entry->fixed_size = fixed_size;
    entry->scale = scale;
    entry->aspect = aspect;
    entry->state = 12;
    entry->components = 1;
    entry->decoded_width = int(bytes - 100);
    entry->decoded_height = 1;
    entry->buffer = static_cast<unsigned char *>(alloc_block(int(bytes - 100)));
    image_memory_bytes += bytes - 100;
    add_image_cache_entry(entry);
    return entry;
}

class ImageCache : public ::testing::Test {
protected:
    int saved_limit = image_cache_size;
    void TearDown() override
    {
        imgcache_shrink(SHRINK_ALL);
        image_cache_size = saved_limit;
    }
};

TEST_F(ImageCache, KeysWithAnUnknownSizeCompareAllSevenWords)
{
    image_cache_entry *e = add_entry("http://h/a", 200);
    e->use_count = 1;
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/a", -1, -1, 0, 100, 65536), e);
    EXPECT_EQ(e->use_count, 2);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/a", -1, -1, 0, 200, 65536), nullptr);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/a", -1, -1, 0, 100, 131072), nullptr);
    EXPECT_EQ(find_image_cache_entry(0x000000, "http://h/a", -1, -1, 0, 100, 65536), nullptr);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/b", -1, -1, 0, 100, 65536), nullptr);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/a", -1, -1, 1, 100, 65536), nullptr);
    e->use_count = 0;
}

TEST_F(ImageCache, KeysWithBothSizesIgnoreScaleAndAspect)
{
    image_cache_entry *sized = add_entry("http://h/a", 200, 0xFFFFFF, 10, 20, 0, 100, 65536);
    image_cache_entry *boxed = add_entry("http://h/b", 200, 0xFFFFFF, 10, 20, 1, 100, 65536);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/a", 10, 20, 0, 300, 32768), sized);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/a", 10, 21, 0, 100, 65536), nullptr);
    // A fixed box is never taken for plain sizes, but found by its own full key.
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/b", 10, 20, 0, 100, 65536), nullptr);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/b", 10, 20, 1, 100, 65536), boxed);
    EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/b", 10, 20, 1, 200, 65536), nullptr);
    sized->use_count = boxed->use_count = 0;
}

// Idle entries totalling exactly the limit: the oldest goes until they are below it. A
// found entry is the newest.
TEST_F(ImageCache, ModeZeroFreesTheOldestUntilBelowTheLimit)
{
    image_cache_size = 1000;
    add_entry("http://h/1", 250);
    add_entry("http://h/2", 250);
    add_entry("http://h/3", 250);
    add_entry("http://h/4", 250);
    image_cache_entry *oldest_found = find_image_cache_entry(0xFFFFFF, "http://h/1", -1, -1, 0, 100, 65536);
    ASSERT_NE(oldest_found, nullptr);
    oldest_found->use_count = 0;
    EXPECT_EQ(imgcache_info(1), 1000);
    EXPECT_EQ(imgcache_shrink(SHRINK_TO_LIMITS), SHRINK_FREED);
    EXPECT_EQ(imgcache_info(2), 3);
    EXPECT_EQ(imgcache_info(1), 750);
    for (const char *url : {"http://h/1", "http://h/3", "http://h/4"}) {
        image_cache_entry *e = find_image_cache_entry(0xFFFFFF, url, -1, -1, 0, 100, 65536);
        EXPECT_NE(e, nullptr) << url;
        if (e) e->use_count = 0;
    }
    // Below the limit nothing goes.
    EXPECT_EQ(imgcache_shrink(SHRINK_TO_LIMITS), 0);
    EXPECT_EQ(imgcache_info(2), 3);
}

// 4 MB idle: more than a quarter of it goes, whatever the limit.
TEST_F(ImageCache, ModeOneFreesAQuarterOfTheIdleBytes)
{
    for (int limit : {1, 1048576, 100000000}) {
        SCOPED_TRACE(limit);
        image_cache_size = limit;
        for (int i = 0; i < 4; i++) add_entry(("http://h/" + std::to_string(i)).c_str(), 1 << 20);
        EXPECT_EQ(imgcache_shrink(SHRINK_SOME), SHRINK_FREED);
        EXPECT_EQ(imgcache_info(2), 2);
        EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/0", -1, -1, 0, 100, 65536), nullptr);
        EXPECT_EQ(find_image_cache_entry(0xFFFFFF, "http://h/1", -1, -1, 0, 100, 65536), nullptr);
        imgcache_shrink(SHRINK_ALL);
    }
}

TEST_F(ImageCache, EntriesInUseAreNeverFreed)
{
    image_cache_size = 1;
    image_cache_entry *used = add_entry("http://h/used", 5000);
    used->use_count = 1;
    add_entry("http://h/idle", 5000);
    EXPECT_EQ(imgcache_info(3), 1);
    for (int mode : {SHRINK_TO_LIMITS, SHRINK_SOME, SHRINK_ALL}) {
        SCOPED_TRACE(mode);
        imgcache_shrink(mode);
        EXPECT_EQ(imgcache_info(2), 1);
        EXPECT_EQ(imgcache_info(3), 1);
    }
    EXPECT_EQ(imgcache_shrink(SHRINK_ALL), 0) << "not empty";
    used->use_count = 0;
    EXPECT_EQ(imgcache_shrink(SHRINK_ALL), SHRINK_FREED | SHRINK_EMPTY);
    EXPECT_EQ(imgcache_shrink(SHRINK_ALL), SHRINK_EMPTY);
    EXPECT_EQ(image_memory_bytes, 0);
}

TEST_F(ImageCache, OtherQueriesAreInternalErrors)
{
    EXPECT_EXIT(imgcache_info(4), testing::KilledBySignal(SIGSEGV), "imgcache_info: query 4");
}

}  // namespace
