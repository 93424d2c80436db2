// Local files through the scheduler: whole and empty files, errors, the redirect of a
// directory named without '/', and listings with their order, times and escaping.
#include "net/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/options.h"
#include "net/cache.h"
#include "net/sched.h"
#include "tests/net/net_harness.h"

using net_harness::load;
using net_harness::run_loop_until;
using net_harness::scratch_directory;

namespace {

// anonymous is cleared here and not in the test that sets it, so it is reset even when an ASSERT
// leaves that test early. Each test gets its own dir.
class FileFetch : public ::testing::Test {
protected:
    void TearDown() override
    {
        anonymous = 0;
        net_harness::reset_network_state();
    }

    // Loads url and returns its final status.
    void fetch(load &l, const std::string &url)
    {
        // The load is started from inside the running loop. The ASSERT below leaves only this
        // helper: after a timeout the calling test goes on and its own checks see the unfinished
        // status.
        run_loop_until([&] { return l.ended; }, 5000, [&] { l.start(url, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD); });
        ASSERT_TRUE(l.ended);
    }

    // Joins the fragments in list order, with no regard to gaps between them. The cast is needed
    // because list_elements takes a link that is not const.
    static std::string data_of(const cache_entry *entry)
    {
        std::string data;
        for (cache_fragment *f : list_elements<cache_fragment>(const_cast<list_link &>(entry->fragments)))
            data.append(reinterpret_cast<const char *>(f->data), f->length);
        return data;
    }

    scratch_directory dir;
    std::string url(const std::string &name) const { return "file://" + dir.path + "/" + name; }
};

TEST_F(FileFetch, RegularAndEmptyFilesAreCompleteDocuments)
{
    // The file has 3 MB with a changing letter at each 4093rd byte. That step does not divide a
    // power of two, so a piece that is lost, doubled or out of place changes the comparison.
    std::string big(3 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = char('a' + i % 26);
    dir.write("big.txt", big);
    dir.write("empty", "");
    for (const std::string &name : {std::string("big.txt"), std::string("empty")}) {
        SCOPED_TRACE(name);
        load l;
        fetch(l, url(name));
        EXPECT_EQ(l.status.state, CS_OK);
        ASSERT_NE(l.status.cache, nullptr);
        EXPECT_EQ(l.status.cache->incomplete, 0);
        EXPECT_STREQ(l.status.cache->head, "");
        EXPECT_EQ(l.status.cache->length, dir.read(name).size());
        // EXPECT_TRUE on the comparison keeps a failure from printing both 3 MB strings.
        EXPECT_TRUE(data_of(l.status.cache) == dir.read(name));
        // A file larger than one piece is read over several passes of the event loop.
        bool transferred = std::count(l.states.begin(), l.states.end(), int(CS_TRANSFERRING)) > 0;
        EXPECT_EQ(transferred, name == "big.txt");
    }
}

TEST_F(FileFetch, FileThatShrinksWhileReadIsNoCompleteDocument)
{
    dir.write("shrinking", std::string(3 << 20, 'x'));
    // The callback below is a plain function pointer and cannot capture, so the path reaches it
    // through a static.
    static std::string shrink_path;
    shrink_path = dir.path + "/shrinking";
    load l;
    // Once the first piece is in, the file loses all but its first 100 bytes.
    l.status.end = [](connection_status *s, void *data) {
        auto *self = static_cast<load *>(data);
        // The cut comes while the rest is still to be read. Later calls in the same state cut to
        // 100 bytes again, which changes nothing.
        if (s->state == CS_TRANSFERRING) truncate(shrink_path.c_str(), 100);
        self->states.push_back(s->state);
        // Negative states are final. This callback has to set ended itself, or fetch would wait
        // until its time limit.
        if (s->state < 0) self->ended = true;
    };
    fetch(l, url("shrinking"));
    EXPECT_EQ(l.status.state, CS_ERROR_OPENING_FILE);
    ASSERT_NE(l.status.cache, nullptr);
    // What was read stays in the cache, but marked incomplete, so it cannot pass for the whole
    // file.
    EXPECT_EQ(l.status.cache->incomplete, 1);
}

// A file opened beyond select()'s table is refused like any shortage of descriptors,
// never handed to the event loop. Runs in a process of its own, whose table it fills.
TEST_F(FileFetch, FileBeyondTheSelectTableIsRefused)
{
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < FD_SETSIZE + 8)
        GTEST_SKIP() << "descriptors are limited to " << limit.rlim_max;
    dir.write("a.txt", "text");
    EXPECT_EXIT(
        {
            if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < FD_SETSIZE + 8) {
                // The limit has to lie above FD_SETSIZE, so that the open itself succeeds and
                // yields a descriptor select() cannot hold. With a lower limit the open would fail
                // with EMFILE and give the expected state for another reason.
                limit.rlim_cur = FD_SETSIZE + 8;
                if (setrlimit(RLIMIT_NOFILE, &limit)) _exit(9);
            }
            int null_fd = open("/dev/null", O_RDONLY);
            load l;
            // The loop's own pipe is made first; then every descriptor it can watch is taken.
            run_loop_until([&] { return l.ended; }, 5000, [&] {
                // Only free numbers are filled, since dup2 onto a used one would close it, the
                // loop's pipe included. Afterwards the lowest free descriptor is FD_SETSIZE or
                // higher.
                for (int fd = 3; fd < FD_SETSIZE; fd++)
                    if (fcntl(fd, F_GETFD) < 0) dup2(null_fd, fd);
                l.start(url("a.txt"), PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
            });
            _exit(l.ended && l.status.state == -EMFILE ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FileFetch, NamesAreDecodedFromTheUrl)
{
    dir.write("a b#c", "spaced\n");
    load l;
    // "%20" becomes a space, while the '#' is taken as part of the file name and does not start a
    // fragment.
    fetch(l, url("a%20b#c"));
    EXPECT_EQ(l.status.state, CS_OK);
    EXPECT_EQ(data_of(l.status.cache), "spaced\n");
}

TEST_F(FileFetch, ErrorsBecomeStates)
{
    ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
    dir.write("secret", "no\n");
    // Mode 0 stops ordinary users but not root, so the expected state below depends on geteuid().
    chmod((dir.path + "/secret").c_str(), 0);
    struct error_case {
        std::string name;
        int state;
    };
    // name, final state
    const error_case cases[] = {
        {"missing", -ENOENT},
        {"fifo", CS_UNKNOWN_FILE_TYPE},
        {"secret", geteuid() ? -EACCES : CS_OK},
    };
    for (const error_case &c : cases) {
        SCOPED_TRACE(c.name);
        load l;
        fetch(l, url(c.name));
        EXPECT_EQ(l.status.state, c.state);
    }
    anonymous = 1;
    load refused;
    // With anonymous set the same file ends in CS_BAD_URL instead of a file error, and no cache
    // entry is made.
    fetch(refused, url("secret"));
    EXPECT_EQ(refused.status.state, CS_BAD_URL);
    EXPECT_EQ(refused.status.cache, nullptr);
}

TEST_F(FileFetch, DirectoryWithoutSlashRedirects)
{
    mkdir((dir.path + "/sub").c_str(), 0755);
    load l;
    fetch(l, url("sub"));
    EXPECT_EQ(l.status.state, CS_OK);
    ASSERT_NE(l.status.cache, nullptr);
    // The slash matters for the links of a listing, which start with "./": resolved against
    // ".../sub", "./x" would name a file beside the directory and not in it.
    EXPECT_EQ(std::string(l.status.cache->redirect), url("sub/"));
    EXPECT_EQ(l.status.cache->redirect_get, 1);
    EXPECT_EQ(l.status.cache->incomplete, 0);
}

// The listing's lines between <pre> and </pre>.
std::vector<std::string> listing_lines(const std::string &page)
{
    std::vector<std::string> lines;
    // The 5 skips "<pre>" itself. Each entry ends in a newline, so after the last one start equals
    // end and the loop stops.
    size_t start = page.find("<pre>") + 5, end = page.find("</pre>");
    while (start < end) {
        size_t newline = page.find('\n', start);
        lines.push_back(page.substr(start, newline - start));
        start = newline + 1;
    }
    return lines;
}

std::string link_part(const std::string &line) { return line.substr(line.find("<a ")); }

TEST_F(FileFetch, ListingOrderEscapingAndTimes)
{
    mkdir((dir.path + "/list").c_str(), 0755);
    std::string d = dir.path + "/list/";
    mkdir((d + "zdir").c_str(), 0755);
    mkdir((d + "Adir").c_str(), 0700);
    dir.write("list/b<c", "12345");
    dir.write("list/Bfile", "");
    dir.write("list/100%#", "");
    symlink("zdir", (d + "tolink").c_str());
    // The target does not exist, so the listing has to show the link without being able to look
    // behind it.
    symlink("a<b", (d + "dangling").c_str());
    // chmod is not subject to the umask, so the mode is exact. The leading 4 is the set-user-ID
    // bit, shown as 's' in the owner's execute place.
    chmod((d + "Bfile").c_str(), 04755);
    // A year-old file shows its year, a fresh one its time of day.
    timeval old_times[2] = {{std::time(nullptr) - 400 * 86400, 0}, {std::time(nullptr) - 400 * 86400, 0}};
    utimes((d + "Bfile").c_str(), old_times);

    load l;
    fetch(l, url("list/"));
    ASSERT_EQ(l.status.state, CS_OK);
    EXPECT_STREQ(l.status.cache->head, "\r\nContent-Type: text/html\r\n");
    std::string page = data_of(l.status.cache);
    std::string title = dir.path + "/list/";
    EXPECT_EQ(page.substr(0, page.find("<pre>") + 5),
              "<html><head><title>" + title + "</title></head><body><h2>Directory " + title + "</h2><pre>");
    EXPECT_EQ(page.substr(page.find("</pre>")), "</pre></body></html>\n");

    std::vector<std::string> lines = listing_lines(page);
    std::vector<std::string> links;
    for (const std::string &line : lines) links.push_back(link_part(line));
    // ".." comes first, then directories, then the rest by byte value, so "Bfile" precedes "b<c".
    // A link to a directory is sorted among the files, though its href ends in '/'. In an href '%'
    // and '#' become %25 and %23 but stay plain in the text; '<' is written &#60; in both.
    const std::vector<std::string> want = {
        "<a href=\"./../\">..</a>",
        "<a href=\"./Adir/\">Adir</a>",
        "<a href=\"./zdir/\">zdir</a>",
        "<a href=\"./100%25%23\">100%#</a>",
        "<a href=\"./Bfile\">Bfile</a>",
        "<a href=\"./b&#60;c\">b&#60;c</a>",
        "<a href=\"./dangling\">dangling</a> -> a&#60;b",
        "<a href=\"./tolink/\">tolink</a> -> zdir",
    };
    EXPECT_EQ(links, want);
    ASSERT_EQ(lines.size(), want.size());

    // Attributes: type, permissions, links, owner, group, size, time, all aligned.
    EXPECT_EQ(lines[1].substr(0, 11), "drwx------ ");
    EXPECT_EQ(lines[4].substr(0, 11), "-rwsr-xr-x ");
    EXPECT_EQ(lines[6].substr(0, 1), "l");
    for (const std::string &line : lines) EXPECT_EQ(line.find("<a "), lines[0].find("<a ")) << line;
    // The size is right-aligned in 8 characters and followed by a space, so the time begins at
    // column 33 + 9 = 42.
    EXPECT_EQ(lines[5].substr(33, 9), "       5 ");
    char year[8];
    std::time_t then = std::time(nullptr) - 400 * 86400;
    strftime(year, sizeof year, "%Y", localtime(&then));
    // In a time like "Mmm dd  yyyy" the year starts at character 8, and in "Mmm dd hh:mm" the
    // colon is character 9. Both forms are 12 wide, which keeps the names aligned.
    EXPECT_EQ(lines[4].substr(42 + 8, 4), year) << lines[4];
    EXPECT_EQ(lines[5][42 + 9], ':') << lines[5];
}

TEST(ListingParts, PermissionsOrderAndOwners)
{
    char text[10] = "---------";
    // format_permissions reads the owner's three bits, so shifting by 3 and 6 moves the group's
    // and the others' bits there: 0754 << 3 is 07540, whose owner digit 5 gives "r-x". The digits
    // pushed above it do not show.
    format_permissions(0754, text);
    format_permissions(0754 << 3, text + 3);
    format_permissions(0754 << 6, text + 6);
    EXPECT_STREQ(text, "rwxr-xr--");

    // The second field is the attribute text, whose first character is the file type. The
    // comparison uses it to put directories ahead of files and links.
    listing_entry up = {const_cast<char *>(".."), const_cast<char *>("d")};
    listing_entry directory = {const_cast<char *>("zz"), const_cast<char *>("d")};
    listing_entry upper = {const_cast<char *>("B"), const_cast<char *>("-")};
    listing_entry lower = {const_cast<char *>("a"), const_cast<char *>("l")};
    EXPECT_LT(compare_listing_entries(&up, &directory), 0);
    EXPECT_GT(compare_listing_entries(&directory, &up), 0);
    EXPECT_LT(compare_listing_entries(&directory, &upper), 0);
    // Names compare by byte, so 'B' (66) comes before 'a' (97). The types '-' and 'l' make no
    // difference to the order.
    EXPECT_LT(compare_listing_entries(&upper, &lower), 0);
    EXPECT_EQ(compare_listing_entries(&lower, &lower), 0);

    char *out;
    int length;
    gstr_init(&out, &length);
    struct stat st = {};
    st.st_uid = 0;
    st.st_gid = 4000321;   // a group with no name
    append_owner_name(&out, &length, &st, 0);
    append_owner_name(&out, &length, &st, 1);
    // The last argument picks the owner (0) or the group (1), and an id without a name is written
    // as a number. Without a stat the column is still filled with 9 blanks, so the listing stays
    // aligned.
    append_owner_name(&out, &length, nullptr, 0);
    EXPECT_EQ(std::string(out), "root     4000321           ");
    mem_free(out);
}

}  // namespace
