// Content typing, save names, text escaping, and decoding of gzip and deflate bodies
// made with zlib here, whole, split, padded, corrupt and oversized.
#include "net/content.h"

#include <cstring>
#include <string>
#include <zlib.h>

#include <gtest/gtest.h>

#include "browse/associations.h"
#include "core/memory.h"
#include "core/options.h"
#include "net/cache.h"
#include "net/sched.h"
#include "tests/support/compress_text.h"
#include "tests/support/test_associations.h"

namespace {

// Takes ownership of text: copies it into a std::string and frees the original. A null pointer
// becomes "(null)", so that the tables can state "no result" as an ordinary expected value.
std::string take(char *text)
{
    std::string result = text ? text : "(null)";
    if (text) mem_free(text);
    return result;
}

// One row of a table test. What want means depends on the table: a content type, an encoding or a
// file name, with "(null)" where none is found.
struct type_case {
    const char *head;
    const char *url;
    const char *want;
};

TEST(ContentType, HeadThenUrl)
{
    // head, URL, type
    const type_case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "http://h/page.html", "text/html"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n", "http://h/a.jpg", "image/jpeg"},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "http://h/notes", "text/plain"},
        {"HTTP/1.1 200 OK\r\nContent-Type: \"image/png\" ; x=1\r\n", "http://h/a.html", "image/png"},
        {"HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML; charset=utf-8\r\n", "http://h/a.gif", "TEXT/HTML"},
        {"HTTP/1.1 200 OK\r\n", "http://h/a.GIF", "image/gif"},
        {"HTTP/1.1 200 OK\r\n", "http://h/a.txt", "text/plain"},
        {"HTTP/1.1 200 OK\r\nContent-Type:\r\n", "http://h/x.htm", "text/html"},
        {"", "file:///tmp/a.png", "image/png"},
    };
    // The rows show which source wins. The vague types text/plain and application/octet-stream
    // give way to a known extension, so page.html becomes text/html, while notes has no extension
    // and stays text/plain. A specific type beats the extension: TEXT/HTML stands against a.gif,
    // with its parameters cut off and its case kept.
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(take(deduce_content_type(c.head, c.url)), c.want);
    }
    // With this set, a document whose type neither head nor URL reveals counts as HTML. It is a
    // global and has to be cleared again for the tests that follow.
    force_html = 1;
    EXPECT_EQ(take(deduce_content_type("HTTP/1.1 200 OK\r\n", "http://h/a")), "text/html");
    force_html = 0;
}

TEST(ContentType, ExtensionOfTheLastSegment)
{
    // URL, guessed type ("(null)" for none)
    const type_case cases[] = {
        {"", "http://h/dir.png/index.HTML", "text/html"},
        {"", "http://h/a.jpeg?x=1.gif", "image/jpeg"},
        {"", "http://h/a.cgi;b.gif", "(null)"},
        {"", "ftp://h/a.cgi?b.gif", "image/gif"},
        {"", "http://h/a.tif#top.png", "image/tiff"},
        {"", "http://h/pic.png.gz", "image/png"},
        {"", "http://h/pic.xbm.Z", "image/x-xbitmap"},
        {"", "http://h/noext", "(null)"},
        {"", "http://h/a.tar.gz", "(null)"},
        {"", "not a url.pjpeg", "image/jpeg"},
    };
    // For http, a query or a semicolon ends the name, so a.cgi;b.gif gives nothing; in the ftp row
    // the question mark belongs to the name and b.gif decides. A compression suffix is looked
    // through: pic.png.gz is typed by .png, but a.tar.gz has no rule for .tar here and yields
    // nothing.
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(take(extension_content_type(c.url)), c.want);
    }
}

TEST(ContentType, ExtensionRulesAndAssociations)
{
    // A rule takes a list of extensions separated by commas; blanks around them do not count, as
    // the next rule shows with " ogg ,oga".
    add_extension("tar.gz, tgz", "application/x-tgz");
    add_extension(" ogg ,oga", "audio/ogg");
    add_test_association("Archive", "application/x-tar, application/x-zip");
    // Every dotted tail of a last segment is tried; a path without '/' tries its extension.
    EXPECT_EQ(take(extension_content_type("http://h/x/a.tar.gz")), "application/x-tgz");
    // The match ignores case and reaches the later names of a list too: tgz and OGA are both
    // second in theirs.
    EXPECT_EQ(take(extension_content_type("http://h/a.tgz")), "application/x-tgz");
    EXPECT_EQ(take(extension_content_type("http://h/x/SONG.OGA")), "audio/ogg");
    // No extension rule names tar; it comes from the association's type application/x-tar, with
    // the "x-" removed. The next check shows that a part of such a name, "zi" for zip, is not
    // enough.
    EXPECT_EQ(take(extension_content_type("http://h/b.tar")), "application/x-tar");
    EXPECT_EQ(take(extension_content_type("http://h/b.zi")), "(null)");
    // The same rules work backwards: the type audio/ogg supplies the first extension in its list.
    EXPECT_EQ(take(file_name_for_saving("http://h/track", "HTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\n", 0)),
              "track.ogg");
    free_associations();
}

TEST(ContentType, Encodings)
{
    // head, URL, encoding
    const type_case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "http://h/a", "gzip"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/x-gzip\r\n", "http://h/a", "gzip"},
        {"HTTP/1.1 200 OK\r\nContent-Type: Application/X-Bzip2; q\r\n", "http://h/a", "bzip2"},
        {"HTTP/1.1 200 OK\r\n", "http://h/a.tar.GZ", "gzip"},
        {"HTTP/1.1 200 OK\r\n", "http://h/a.tar.bz2", "bzip2"},
        {"HTTP/1.1 404 Not Found\r\n", "http://h/a.tar.gz", "(null)"},
        {"HTTP/1.1 200 OK\r\n", "http://h/a.tar.gz?x", "(null)"},
        {"HTTP/1.1 200 OK\r\n", "http://h/a.tar.gz#x", "(null)"},
        {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"b.tgz.gz\"\r\n", "http://h/get?id=1", "gzip"},
        {"", "file:///tmp/x.gz", "gzip"},
    };
    // An encoding can come from its own header, from the content type, from the name in
    // Content-Disposition or from the end of the URL. The URL does not count for a 404, whose body
    // is an error page and not the archive, nor when a query or fragment follows the suffix.
    for (const type_case &c : cases) {
        // Several rows share a URL, so the trace needs the head as well to tell them apart.
        SCOPED_TRACE(std::string(c.head) + c.url);
        EXPECT_EQ(take(deduce_content_encoding(c.head, c.url)), c.want);
    }
    EXPECT_STREQ(encoding_file_suffix("X-GZIP"), "gz");
    EXPECT_STREQ(encoding_file_suffix("compress"), "Z");
    EXPECT_STREQ(encoding_file_suffix("bzip2"), "bz2");
    // Deflate has no file suffix of its own, so callers must expect a null pointer here.
    EXPECT_EQ(encoding_file_suffix("deflate"), nullptr);
    EXPECT_TRUE(content_type_is_html("Text/HTML"));
    EXPECT_TRUE(content_type_is_html("text/x-server-parsed-html"));
    EXPECT_TRUE(content_type_is_html("application/xhtml+xml"));
    // The comparison covers the whole string, so parameters have to be cut off first, as
    // deduce_content_type does.
    EXPECT_FALSE(content_type_is_html("text/html; charset=x"));
}

TEST(SaveName, FromHeadOrUrl)
{
    // head, URL, name written as it arrives (the decompressed name follows below)
    const type_case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "http://h/dir/index", "index.html"},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "http://h/page.htm", "page.html"},
        {"HTTP/1.1 200 OK\r\nContent-Type: image/pjpeg\r\n", "http://h/photo.JPG", "photo.JPG"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/x-sh\r\n", "http://h/run", "run.sh"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/x-shockwave\r\n", "http://h/run", "run"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/x-tar/\r\nContent-Encoding: gzip\r\n",
         "http://h/a", "a.gz"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/x-/..\r\n", "http://h/run", "run"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/x-tar\r\nContent-Encoding: gzip\r\n",
         "http://h/archive.tar.gz", "archive.tar.gz"},
        {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"../etc/passwd\"\r\n",
         "http://h/x", "..-etc-passwd"},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n", "http://h/x", "notes.txt"},
        {"HTTP/1.1 200 OK\r\n", "http://h/a%2Fb%20c%0A.txt", "a-b c.txt"},
        {nullptr, "http://h/plain.bin", "plain.bin"},
    };
    // A name keeps its extension if that already fits the type (photo.JPG), has it replaced if not
    // quite (page.htm becomes page.html), or gains one (run.sh). Slashes, plain or written %2F,
    // turn into "-", so "../etc/passwd" becomes the single name "..-etc-passwd"; a decoded line
    // feed is dropped. A type ending that holds a slash adds no extension.
    for (const type_case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(take(file_name_for_saving(c.url, c.head, 0)), c.want);
    }
    // The last argument asks for the name of the decompressed file: .gz goes, and .tar stays
    // because it fits the type.
    EXPECT_EQ(take(file_name_for_saving("http://h/archive.tar.gz",
                                        "HTTP/1.1 200 OK\r\nContent-Type: application/x-tar\r\n"
                                        "Content-Encoding: gzip\r\n",
                                        1)),
              "archive.tar");
    // Saved as it arrives, the file is named for its compression: .gz is added, but no extension
    // for text/plain.
    EXPECT_EQ(take(file_name_for_saving("http://h/data",
                                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n",
                                        0)),
              "data.gz");
}

struct conversion_case {
    const char *text;
    int mode;
    const char *want;
};

TEST(ConvertedText, Modes)
{
    // text, mode, result
    const conversion_case cases[] = {
        {"a<b c", CONVERT_HTML, "a&#60;b&nbsp;c"},
        {"\"'&>", CONVERT_HTML, "&#34;&#39;&#38;&#62;"},
        {"100% #1 a b", CONVERT_URL_HTML, "100%25 %231 a b"},
        {"x%3Cy%20z", CONVERT_URL_DECODED_HTML, "x&#60;y&nbsp;z"},
        {"a%0Ab%41", CONVERT_FILE_NAME, "abA"},
        {"a%4", CONVERT_FILE_NAME, "a%4"},
        {"%4g!", CONVERT_FILE_NAME, "@!"},
        {"%zz<", CONVERT_FILE_NAME, "%zz<"},
        {"tab\there\x01", CONVERT_HTML, "tabhere"},
        {"\xc3\xa9", CONVERT_HTML, "\xc3\xa9"},
    };
    // Decoding takes two hexadecimal digits: %41 is "A", and %0A is a control character and
    // vanishes. "a%4" is too short and "%zz" has no digit, so both stay as they are. In "%4g" the
    // g counts as zero, which gives 4 * 16 = 64, the "@". Bytes above 127 pass unchanged, so UTF-8
    // text survives.
    for (const conversion_case &c : cases) {
        SCOPED_TRACE(c.text);
        char *out;
        int length;
        gstr_init(&out, &length);
        append_converted_text(&out, &length, c.text, int(strlen(c.text)), c.mode);
        // Compares by the length that was counted along, so a wrong count fails the test even if
        // the text is right.
        EXPECT_EQ(std::string(out, size_t(length)), c.want);
        mem_free(out);
    }
}

// Builds cache entries by hand and reads them back decoded, without a network. Entries and the
// marks on servers outlive a test, and several tests share the host h, one of them expecting it to
// be unmarked; TearDown therefore empties the caches and the server list.
class Decoding : public ::testing::Test {
protected:
    void TearDown() override
    {
        shrink_caches(SHRINK_ALL);
        cache_shrinker(SHRINK_ALL);
        free_server_workaround_list();
    }

    // A complete entry of url with head whose body is stored in pieces of piece bytes.
    cache_entry *entry_with(const std::string &url, const std::string &head, const std::string &body,
                            size_t piece = 1 << 20)
    {
        cache_entry *entry;
        find_or_create_cache_entry(url.c_str(), &entry);
        entry->head = dup_string(head.c_str());
        // Stores each piece at its own offset. An empty body stores nothing, which is how the
        // entry without data comes about.
        for (size_t at = 0; at < body.size(); at += piece) {
            std::string part = body.substr(at, piece);
            store_cache_fragment(entry, at, reinterpret_cast<const unsigned char *>(part.data()), part.size());
        }
        entry->incomplete = 0;
        return entry;
    }

    std::string decoded(cache_entry *entry, int *failed)
    {
        const unsigned char *start, *end;
        // A nonzero return means there is nothing to read and start and end must not be used;
        // "(none)" stands for that. Otherwise end points just behind the last byte.
        if (get_decoded_entry_data(nullptr, entry, &start, &end, failed)) return "(none)";
        return std::string(reinterpret_cast<const char *>(start), size_t(end - start));
    }
};

const char GZIP_HEAD[] = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
const char DEFLATE_HEAD[] = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n";

TEST_F(Decoding, GzipMembersAndPadding)
{
    std::string first(100000, 'a'), second = "second member\n";
    // In zlib's window bits 31 means 15 plus 16, the largest window in a gzip wrapper. Two members
    // set end to end form a valid gzip file whose content is both texts joined.
    std::string body = compress_text(first, 31) + compress_text(second, 31);
    // Starts at a value that is neither result, so the check for 0 proves that the call set it.
    int failed = -1;
    EXPECT_EQ(decoded(entry_with("http://h/two", GZIP_HEAD, body, 777), &failed), first + second);
    EXPECT_EQ(failed, 0);

    // Zero bytes behind the last member are padding, not a broken member.
    std::string padded = compress_text("padded\n", 31) + std::string(16, '\0');
    EXPECT_EQ(decoded(entry_with("http://h/padded", GZIP_HEAD, padded), &failed), "padded\n");
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(get_server_workarounds("h"), 0);
}

TEST_F(Decoding, DeflateWithAndWithoutZlibHeader)
{
    int failed;
    std::string text = "deflated text, deflated text, deflated text\n";
    // Servers send two forms under the name deflate: with the zlib header, made here with 15, and
    // the bare stream, made below with -15. The decoder has to accept both.
    EXPECT_EQ(decoded(entry_with("http://h/zlib", DEFLATE_HEAD, compress_text(text, 15)), &failed), text);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(decoded(entry_with("http://h/raw", DEFLATE_HEAD, compress_text(text, -15)), &failed), text);
    EXPECT_EQ(failed, 0);
}

TEST_F(Decoding, CorruptBodyKeepsWhatDecodedAndMarksTheServer)
{
    std::string text(50000, 'x');
    for (size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
    std::string body = compress_text(text, 31);
    // A gzip member ends in eight bytes, four of CRC and four of length, so the sixth from the end
    // lies in the CRC. The compressed data stays intact: the full text comes out and just the
    // final check fails.
    body[body.size() - 6] ^= 0x20;   // the check value in the trailer
    cache_entry *entry = entry_with("http://broken.example/a", GZIP_HEAD, body);
    int failed = 0;
    std::string got = decoded(entry, &failed);
    EXPECT_EQ(failed, 1);
    // Compared as a truth value so that a failure prints the size and not 50000 characters.
    EXPECT_TRUE(got == text) << got.size();
    EXPECT_EQ(get_server_workarounds("broken.example") & WORKAROUND_NO_COMPRESSION, WORKAROUND_NO_COMPRESSION);

    // The decoded copy stays with the entry.
    const unsigned char *start, *end;
    // The failure pointer is optional. Getting the entry's own buffer back shows that the earlier
    // result was kept, even though its check had failed.
    ASSERT_EQ(get_decoded_entry_data(nullptr, entry, &start, &end, nullptr), 0);
    EXPECT_EQ(start, entry->decoded);
}

TEST_F(Decoding, GarbageGivesTheRawBytes)
{
    int failed = 0;
    // Here not one byte decodes, so the stored body is handed out unchanged, with failed set to
    // tell it from a real result.
    EXPECT_EQ(decoded(entry_with("http://h/garbage", GZIP_HEAD, "not gzip at all"), &failed), "not gzip at all");
    EXPECT_EQ(failed, 1);
    // Encodings without a decoder and plain documents come as stored.
    EXPECT_EQ(decoded(entry_with("http://h/b", "HTTP/1.1 200 OK\r\nContent-Encoding: bzip2\r\n", "BZh9"), &failed),
              "BZh9");
    EXPECT_EQ(failed, 0);
    // Stored as two fragments of one byte, which have to come back joined.
    EXPECT_EQ(decoded(entry_with("http://h/c", "HTTP/1.1 200 OK\r\n", "ab", 1), &failed), "ab");
    EXPECT_EQ(decoded(entry_with("http://h/empty", "HTTP/1.1 200 OK\r\n", ""), &failed), "(none)");
    EXPECT_EQ(decoded(nullptr, &failed), "(none)");
}

TEST_F(Decoding, InflatingStopsAtTheLimit)
{
    // 300 MB of zeros compress to about 300 kB; the decoder keeps a bounded part.
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0'), body, buffer(1 << 16, '\0');
    for (int i = 0; i < 300; i++) {
        bool last = i == 299;
        z.next_in = reinterpret_cast<Bytef *>(zeros.data());
        z.avail_in = uInt(zeros.size());
        int result;
        // Repeats while the output buffer comes back full, since deflate may hold more. In the
        // last round it goes on until the stream end is reported, otherwise the trailer could be
        // cut off.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            body.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&z);
    // Keeps the later lower bound meaningful: an output above 1 MiB cannot be the raw body handed
    // back.
    ASSERT_LT(body.size(), 1u << 20);

    int failed = 0;
    std::string got = decoded(entry_with("http://bomb.example/z", GZIP_HEAD, body), &failed);
    // The stream itself is valid; failed also reports a body cut short at the limit. The bounds
    // leave the exact limit open, but 256 MiB is below the full 300, so a decoder without a limit
    // would not pass.
    EXPECT_EQ(failed, 1);
    EXPECT_GT(got.size(), 1u << 20);
    EXPECT_LE(got.size(), 256u << 20);
    EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
