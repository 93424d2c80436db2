// Formatted documents: option comparison, the codepage choice, links and anchors.
#include "html/document.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "html/charsets.h"

namespace {

// Checks the data side of formatted documents: comparing and copying option sets, choosing a
// codepage from a header block, and adding links and anchors to a document. The option tests start
// from the shared baseline built here and vary it, so a result can be put down to the field that
// changed. The link and anchor tests build a document from the same baseline and release it at the
// end. The anchor test also works through the global pending_anchor, which has to be set after the
// document is made and cleared before it is freed.
format_options base_options()
{
    // The empty braces give fields not set below a definite value; without them the comparisons
    // could depend on leftover memory.
    format_options o{};
    o.width = 80;
    o.height = 25;
    o.margin = 3;
    o.text_color = {191, 191, 191, 0};
    o.aspect = 1.0;
    return o;
}

TEST(CompareFormatOptions, Cases)
{
    struct option_case {
        const char *what;
        void (*change)(format_options &);
        int want;
    };
    // The two small aspect steps must pass as equal in either direction while 0.001 must not, so
    // the tolerance lies between 0.00005 and 0.001. Frame names match without regard to case.
    static const option_case cases[] = {
        {"nothing", [](format_options &) {}, 0},
        {"document codepage", [](format_options &o) { o.document_codepage = 7; }, 0},
        {"aspect by 0.00005", [](format_options &o) { o.aspect += 0.00005; }, 0},
        {"aspect by -0.00005", [](format_options &o) { o.aspect -= 0.00005; }, 0},
        {"aspect by 0.001", [](format_options &o) { o.aspect += 0.001; }, 1},
        {"width", [](format_options &o) { o.width = 81; }, 1},
        {"auto refresh", [](format_options &o) { o.auto_refresh = 1; }, 1},
        {"aspect_on", [](format_options &o) { o.aspect_on = 1; }, 1},
        {"image scale", [](format_options &o) { o.image_scale = 50; }, 1},
        {"link colour", [](format_options &o) { o.link_color.blue = 1; }, 1},
        {"frame name case", [](format_options &o) { o.frame_name = const_cast<char *>("MAIN"); }, 0},
        {"frame name other", [](format_options &o) { o.frame_name = const_cast<char *>("side"); }, 1},
    };
    format_options a = base_options();
    a.frame_name = const_cast<char *>("main");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one change from leaking into the next. It copies the
        // frame_name pointer as well, so the names agree unless the case replaces it.
        format_options b = a;
        c.change(b);
        EXPECT_EQ(compare_format_options(&a, &b), c.want);
        // The operands are swapped because the result must not depend on their order.
        EXPECT_EQ(compare_format_options(&b, &a), c.want);
    }
    // A missing frame name (null) and an empty one count as different, while two missing names are
    // equal.
    format_options none = base_options(), empty = base_options();
    empty.frame_name = const_cast<char *>("");
    EXPECT_EQ(compare_format_options(&none, &empty), 1);
    EXPECT_EQ(compare_format_options(&empty, &none), 1);
    EXPECT_EQ(compare_format_options(&none, &none), 0);
}

TEST(CopyFormatOptions, DuplicatesTheFrameName)
{
    format_options a = base_options();
    char name[] = "main";
    a.frame_name = name;
    format_options b;
    copy_format_options(&b, &a);
    // This has to stop the test on failure: with a shared pointer, the mem_free below would be
    // handed the local array.
    ASSERT_NE(b.frame_name, a.frame_name);
    EXPECT_STREQ(b.frame_name, "main");
    EXPECT_EQ(compare_format_options(&a, &b), 0);
    mem_free(b.frame_name);
}

TEST(ConvTableFromHeaders, ChoosesTheCodepage)
{
    int latin1 = codepage_by_name("ISO-8859-1");
    int latin2 = codepage_by_name("ISO-8859-2");
    int koi8 = codepage_by_name("KOI8-R");
    // The expected values in the table are built from these indexes, so a failed lookup ends the
    // test here.
    ASSERT_GE(latin2, 0);
    ASSERT_GE(koi8, 0);
    // In these rows source is 0 when a charset named in the headers is used, 1 when none is named
    // and the assumed one fills in, and 2 when hard_assume overrides a named one. With empty
    // headers, hard_assume therefore still gives 1.
    struct charset_case {
        const char *head;
        int hard_assume;
        int codepage;
        int source;
    };
    // The assumed codepage is KOI8-R throughout.
    const charset_case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", 0, koi8, 1},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=iso-8859-2\r\n", 0, latin2, 0},
        // META lines follow the reply head: the META's charset is taken when HTTP names none.
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\nContent-Type: text/html; charset=ISO-8859-2\r\n", 0, latin2, 0},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\nContent-Type: text/html; charset=ISO-8859-2\r\n", 1, koi8, 2},
        // HTTP wins over META.
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n\nCharset: iso-8859-2\r\n", 0, latin1, 0},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=no-such-set\r\nContent-Charset: iso-8859-2\r\n", 0, latin2, 0},
        {"\nCharset: iso-8859-2\r\n", 0, latin2, 0},
        {"", 0, koi8, 1},
        {"", 1, koi8, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        // No row expects -5, so an out-value that is never written shows up as a failure.
        int codepage = -5, source = -5;
        conv_table_from_headers(c.head, utf8_cp_index, koi8, &codepage, &source, c.hard_assume);
        EXPECT_EQ(codepage, c.codepage);
        EXPECT_EQ(source, c.source);
    }
    // The out-pointers are optional, and the table converts.
    conversion_table *table = conv_table_from_headers("\nCharset: iso-8859-2\r\n", utf8_cp_index, koi8,
                                                      nullptr, nullptr, 0);
    ASSERT_NE(table, nullptr);
    // The text of a row is read only once it is known not to be a subtable.
    ASSERT_FALSE(table->rows[0xB1].is_subtable);
    EXPECT_STREQ(table->rows[0xB1].text, "\xC4\x85");   // a with ogonek
}

TEST(DocumentLinks, GrowBySixtyFour)
{
    format_options o = base_options();
    formatted_document *document = new_formatted_document(&o);
    EXPECT_EQ(new_document_link(nullptr), nullptr);
    document_link *first = new_document_link(document);
    // With x1 and y1 at the largest int, any point merged in by minimum replaces them.
    EXPECT_EQ(first->box.x1, 2147483647);
    EXPECT_EQ(first->box.y1, 2147483647);
    EXPECT_EQ(first->box.x2, 0);
    // One link exists already, so 64 more make 65, one past the first block. The growth may move
    // the array, so first must not be used after this loop.
    for (int i = 1; i < 65; i++) new_document_link(document)->url = dup_string("http://a/");
    EXPECT_EQ(document->link_count, 65);
    // Index 64 is the first entry after the growth. The loop sets only its url, so the other
    // values must come from new_document_link.
    EXPECT_EQ(document->links[64].kind, LINK_KIND_HYPERLINK);
    EXPECT_EQ(document->links[64].point_count, 0);
    free_formatted_document(document);
}

TEST(DocumentAnchors, PercentDecodedNewestFirstAndPendingMoves)
{
    format_options o = base_options();
    EXPECT_EQ(add_document_anchor(nullptr, "x", 0, 0), 1);
    formatted_document *document = new_formatted_document(&o);
    // The list head serves as the starting position, which is the case in which adding an anchor
    // moves the pointer.
    pending_anchor = &document->anchors;
    EXPECT_EQ(add_document_anchor(document, "a%20b<c>", 4, 2), 0);
    auto *first = list_item<document_anchor>(document->anchors.next);
    EXPECT_STREQ(first->name, "a b<c>");
    EXPECT_EQ(first->x, 4);
    EXPECT_EQ(first->y, 2);
    // The pending pointer stood at the head, so it now names the new anchor; a second one
    // leaves it where it is.
    EXPECT_EQ(pending_anchor, &first->link);
    add_document_anchor(document, "second", 0, 3);
    EXPECT_EQ(pending_anchor, &first->link);
    EXPECT_STREQ(list_item<document_anchor>(document->anchors.next)->name, "second");
    // The pointer refers to a link inside the document's anchor, so it is cleared before that
    // memory is freed.
    pending_anchor = nullptr;
    free_formatted_document(document);
}

}  // namespace
