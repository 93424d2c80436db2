// Images in a graphics session on the memory driver: the information box gives a linked
// image's shown size, an image opened by its own URL offers nothing for that image but
// its download, and "Flush all caches" lowers the figures of an open Resources box.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browse/main_menu.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/menu.h"
#include "graphics/img.h"
#include "graphics/imgcache.h"
#include "net/cache.h"
#include "tests/support/graphics_session.h"

namespace {

// 32 x 16, every bit set.
std::string solid_xbm()
{
    std::string text = "#define s_width 32\n#define s_height 16\nstatic char s_bits[] = {\n";
    for (int i = 0; i < 64; i++) text += "0xff,";
    return text + "};\n";
}

class GraphicsImages : public graphics_session_test {
protected:
    void SetUp() override
    {
        graphics_session_test::SetUp();
        // The caches' shrinkers as the program registers them at start-up (once a process:
        // the registry lives until exit).
        static bool registered = false;
        if (!registered) {
            cache_startup();
            register_imgcache_shrinker();
            register_format_shrinker();
            registered = true;
        }
    }
    std::string linked = "<p><a href=\"b.html\"><img src=\"pic.xbm\" alt=\"Pic\" width=40 height=20></a>"
                         " <a href=\"c.html\"><img src=\"other.xbm\"> and text</a></p>";
    std::string bare = "<p><img src=\"pic.xbm\"></p>";
    std::string gallery = "<p><img src=\"g1.xbm\"><img src=\"g2.xbm\"><img src=\"g3.xbm\"></p>";
    std::string plain_page = "<p>no pictures here</p>";
    bool serve(int fd, const std::string &request) override
    {
        std::string path = path_of(request);
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".xbm") == 0)
            return reply(fd, "200 OK", "Content-Type: image/x-xbitmap\r\n", solid_xbm());
        const std::string *body = path == "/linked.html" ? &linked : path == "/bare.html" ? &bare
                                : path == "/gallery.html" ? &gallery : &plain_page;
        return reply(fd, "200 OK", "Content-Type: text/html\r\n", *body);
    }

    // The image object of the link, from the document's list of images.
    const gr_image_object *image_of(int link)
    {
        formatted_document *d = document();
        if (!d) return nullptr;
        for (list_link *at = d->image_list.next; at && at != &d->image_list; at = at->next) {
            auto *image = reinterpret_cast<const gr_image_object *>(reinterpret_cast<const char *>(at) -
                                                                     offsetof(gr_image_object, image_list));
            if (image->link_index == link) return image;
        }
        return nullptr;
    }
    // The link's image has the size asked for (its data gave it, when it has no size
    // attributes).
    bool image_sized(int link, int width, int height)
    {
        const gr_image_object *image = image_of(link);
        return image && image->head.width == width && image->head.height == height;
    }
    // Every image of the page (each is a link of its own) has its bits.
    bool images_done()
    {
        formatted_document *d = document();
        if (!d || !d->link_count) return false;
        for (int i = 0; i < d->link_count; i++) {
            const gr_image_object *image = image_of(i);
            if (!image || !image->entry || !(image->entry->state & IMAGE_FINISHED) || !image_sized(i, 32, 16))
                return false;
        }
        return true;
    }
    // The whole text of the message box on top.
    std::string box_text()
    {
        window *top = top_window(term);
        auto *dd = static_cast<dialog_data *>(top->data);
        std::string text;
        for (auto texts = static_cast<const char *const *>(dd->dlg->layout_data); texts && *texts; texts++)
            text += *texts;
        return text;
    }
    std::string info_for(int link)
    {
        view()->current_link = link;
        document_info(session());
        std::string text = box_text();
        remove_window(top_window(term));
        return text;
    }
    std::vector<std::string> link_menu_texts()
    {
        std::vector<std::string> out;
        menu_item *menu = link_menu_items(session());
        for (menu_item *m = menu; m->text; m++) out.push_back(ui_text(m->text, term));
        menu_free(menu);
        return out;
    }
    static bool has(const std::vector<std::string> &texts, const char *text)
    {
        for (const std::string &t : texts)
            if (t == text) return true;
        return false;
    }
};

// The box names the image and gives the size it is shown at: the asked size, or the
// image's own once its data came.
TEST_F(GraphicsImages, InfoBoxGivesTheShownSizeOfALinkedImage)
{
    std::string page = url("linked.html");
    run(page, {{nullptr, [&] { return shows(page) && image_sized(1, 32, 16); }},
               {[&] {
                    std::string first = info_for(0);
                    EXPECT_NE(first.find("Link: " + url("b.html") + "\nImage: src='" + url("pic.xbm") +
                                         "' alt='Pic' size='40x20'"),
                              std::string::npos)
                        << first;
                    std::string second = info_for(1);
                    EXPECT_NE(second.find("Image: src='" + url("other.xbm") + "' size='32x16'"), std::string::npos)
                        << second;
                },
                nullptr}});
}

// Opened by its own URL the image is the document: a click, Enter and 'i' load nothing
// and the link menu offers no "View image"; on a page the same image can be viewed.
TEST_F(GraphicsImages, ImageDocumentsOwnImageHasNoLinkActions)
{
    std::string picture = url("pic.xbm"), page = url("bare.html");
    run(picture,
        {{nullptr, [&] { return shows(picture) && image_sized(0, 32, 16); }},
         {[&] {
              EXPECT_EQ(view()->plain, 2);
              ASSERT_EQ(document()->link_count, 1);
              document_link *own = &document()->links[0];
              EXPECT_STREQ(own->image_url, picture.c_str());
              EXPECT_EQ(get_link_url(session(), root(), own, nullptr), nullptr);
              view()->current_link = 0;
              std::vector<std::string> menu = link_menu_texts();
              EXPECT_FALSE(has(menu, "View image"));
              EXPECT_TRUE(has(menu, "Download image"));
              EXPECT_NE(info_for(0).find("size='32x16'"), std::string::npos);
              const link_box &box = own->box;
              int x = root()->x + (box.x1 + box.x2) / 2, y = root()->y + (box.y1 + box.y2) / 2;
              mouse(x, y, B_LEFT);
              mouse(x, y, B_LEFT | B_RELEASE);
              view()->current_link = 0;
              key(KEY_ENTER);
              key('i');
              EXPECT_EQ(session()->loading, nullptr);
              EXPECT_EQ(shown(), picture);
              EXPECT_EQ(requests_for("/pic.xbm").size(), 1u);
              open_url_in_session(session(), page.c_str());
          },
          nullptr},
         {nullptr, [&] { return shows(page); }},
         {[&] {
              ASSERT_EQ(document()->link_count, 1);
              char *got = get_link_url(session(), root(), &document()->links[0], nullptr);
              EXPECT_STREQ(got, picture.c_str());
              if (got) mem_free(got);
              view()->current_link = 0;
              EXPECT_TRUE(has(link_menu_texts(), "View image"));
          },
          nullptr}});
}

// The figures of one line of the Resources text ("Title: N word, N word."), in order.
std::vector<long> figures_of(const std::string &text, const std::string &title)
{
    std::vector<long> out;
    size_t at = text.find(title + ": ");
    if (at == std::string::npos) return out;
    std::string line = text.substr(at + title.size() + 2, text.find('\n', at) - at - title.size() - 2);
    for (const char *p = line.c_str(); *p;) {
        char *end;
        long n = strtol(p, &end, 10);
        if (end == p) {
            p++;
            continue;
        }
        out.push_back(n);
        p = end;
        p += strcspn(p, ",");
    }
    return out;
}

// After leaving a page of pictures their bitmaps and data stay cached; with the
// Resources box open, "Flush all caches" drops them and the box shows lower figures.
TEST_F(GraphicsImages, FlushingCachesLowersTheResourceFigures)
{
    std::string page = url("gallery.html"), other = url("plain.html");
    std::string before;
    run(page, {{nullptr, [&] { return shows(page) && images_done(); }},
               {[&] { open_url_in_session(session(), other.c_str()); }, nullptr},
               {nullptr, [&] { return shows(other); }},
               {[&] {
                    menu_resource_info(term, nullptr, session());
                    before = box_text();
                    std::vector<long> images = figures_of(before, "Image cache");
                    ASSERT_EQ(images.size(), 3u) << before;
                    EXPECT_GT(images[0], 0) << before;
                    EXPECT_EQ(images[1], 3) << before;
                    EXPECT_GT(figures_of(before, "Memory cache").at(0), 0) << before;
                    menu_flush_caches(term, nullptr, session());
                },
                nullptr},
               // The open box reads the figures again on its timer.
               {nullptr, [&] { return box_text() != before; }},
               {[&] {
                    std::string after = box_text();
                    std::vector<long> images = figures_of(after, "Image cache");
                    ASSERT_EQ(images.size(), 3u) << after;
                    EXPECT_EQ(images[0], 0) << after;
                    EXPECT_EQ(images[1], 0) << after;
                    EXPECT_LT(figures_of(after, "Memory cache").at(0), figures_of(before, "Memory cache").at(0))
                        << before << "\n---\n" << after;
                    EXPECT_LT(figures_of(after, "Formatted document cache").at(0),
                              figures_of(before, "Formatted document cache").at(0))
                        << before << "\n---\n" << after;
                },
                nullptr}});
}

}  // namespace
