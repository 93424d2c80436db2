// Tests of associations, extensions and the scheme programs: the lists and their
// configuration lines, the two managers on a pipe terminal, and typing by extension in
// the real program.
#include "browse/associations.h"

#include <sys/stat.h>

#include "core/os_dep.h"
#include "net/content.h"
#include "tests/net/net_harness.h"
#include "tests/support/dialog_harness.h"

namespace {

std::vector<std::string> extension_rows()
{
    std::vector<std::string> out;
    for (struct extension *e : list_elements<struct extension>(extension_list.link))
        out.push_back(std::string(e->extensions) + " " + e->content_type);
    return out;
}

std::vector<std::string> association_labels()
{
    std::vector<std::string> out;
    for (association *a : list_elements<association>(association_list.link)) out.push_back(a->label);
    return out;
}

std::string config_text()
{
    char *text = build_config_text(main_options);
    std::string out = text;
    mem_free(text);
    return out;
}

class Associations : public DialogTest {
protected:
    void TearDown() override
    {
        free_associations();
        association_descriptor.current = association_descriptor.top = nullptr;
        extension_descriptor.current = extension_descriptor.top = nullptr;
        DialogTest::TearDown();
    }
};

TEST(CommaList, ItemsTrimmedAndCaseless)
{
    struct comma_case {
        const char *list;
        const char *word;
        int want;
    };
    // list, word, found
    const comma_case cases[] = {
        {" image/png , image/gif", "IMAGE/PNG", 1},
        {" image/png , image/gif", "image/gif", 1},
        {" image/png , image/gif", "image/pn",  0},
        {"text/plain,\ttext/html\n", "text/html", 1},
        {"a,,b", "b", 1},
        {"a,,b", "", 0},
        {"", "a", 0},
        {"tar.gz", "TAR.GZ", 1},
    };
    for (const comma_case &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.word);
        EXPECT_EQ(is_in_comma_list(c.list, c.word, int(strlen(c.word))), c.want);
    }
}

TEST_F(Associations, DefaultExtensionsOnlyWithoutLines)
{
    add_default_extensions();
    std::vector<std::string> rows = extension_rows();
    ASSERT_EQ(rows.size(), 39u);
    EXPECT_EQ(rows.front(), "xpm image/x-xpixmap");
    EXPECT_EQ(rows[1], "xls application/excel");
    EXPECT_EQ(rows.back(), "aif,aiff,aifc audio/x-aiff");
    free_associations();

    parse_config_text("x.cfg", "extension \"txt2\" \"text/html\"\n", all_option_tables);
    add_default_extensions();
    EXPECT_EQ(extension_rows(), std::vector<std::string>{"txt2 text/html"});
    // An equal rule moves to the front instead of being added twice; empty texts are
    // ignored.
    add_extension("a", "x/a");
    add_extension("txt2", "text/html");
    add_extension("", "x/b");
    EXPECT_EQ(extension_rows(), (std::vector<std::string>{"txt2 text/html", "a x/a"}));
}

TEST_F(Associations, LinesListsAndLookup)
{
    parse_config_text("a.cfg",
                      "association \"Both\" \"text/plain , text/html\" \"both %\" 19 1\n"
                      "association \"Console\" \"text/html\" \"less %\" 17 1\n"
                      "association \"X only\" \"text/html\" \"xview %\" 10 1\n"
                      "association \"Other\" \"text/html\" \"other %\" 19 2\n"
                      "association \"Both\" \"text/plain , text/html\" \"both %\" 19 1\n",
                      all_option_tables);
    // The repeated line moved "Both" to the front.
    EXPECT_EQ(association_labels(), (std::vector<std::string>{"Both", "Other", "X only", "Console"}));

    PipeTerminal t(80, 25);
    auto labels_for = [&](int environment, const char *type) {
        t.term->environment = environment;
        int count = -1;
        association *found = get_associations(t.term, type, &count);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++) out.push_back(found[i].label);
        if (found) mem_free(found);
        else EXPECT_EQ(count, 0);
        return out;
    };
    EXPECT_EQ(labels_for(ENV_XWIN, "text/html"), (std::vector<std::string>{"Both", "X only"}));
    EXPECT_EQ(labels_for(0, "TEXT/HTML"), (std::vector<std::string>{"Both", "Console"}));
    EXPECT_EQ(labels_for(0, "image/png"), std::vector<std::string>{});

    // Another system's entry shows with "XX " and keeps its line.
    open_list_window(&association_descriptor, &association_list, t.term, nullptr);
    EXPECT_NE(t.screen().find("XX Other: text/html"), std::string::npos) << t.screen();
    t.key(KEY_ESC);
    EXPECT_NE(config_text().find("association \"Other\" \"text/html\" \"other %\" 19 2"), std::string::npos);
}

TEST_F(Associations, ProgramsOnePerSystem)
{
    char *mail = get_program(&mailto_programs);
    EXPECT_STREQ(mail, "");
    EXPECT_EQ(get_program(&mailto_programs), mail);   // the same buffer, not a second entry
    set_program_entry(&mailto_programs, "mutt %", 1);
    set_program_entry(&mailto_programs, "elm %", 2);
    set_program_entry(&mailto_programs, std::string(2000, 'm').c_str(), 2);
    EXPECT_STREQ(get_program(&mailto_programs), "mutt %");
    EXPECT_EQ(list_size(mailto_programs), 2);
    EXPECT_EQ(strlen(list_item<program_entry>(mailto_programs.next)->command), 1023u);
}

// Add in the manager: three texts, the six checkboxes, OK; then the line that Save
// options writes. Checkboxes are in the order block, console, X, ask, HTTP, FTP.
TEST_F(Associations, ManagerAddsAndRefusesBlanks)
{
    PipeTerminal t(100, 30);
    ASSERT_EQ(open_list_window(&association_descriptor, &association_list, t.term, nullptr), 0);
    EXPECT_NE(t.screen().find("Associations manager"), std::string::npos);
    t.keys("a");
    EXPECT_NE(t.screen().find("Add association"), std::string::npos);
    EXPECT_NE(t.screen().find("Program ('%' is replaced with file name)"), std::string::npos);
    t.keys("Viewer");
    t.key(KEY_TAB);
    t.keys("application/x-test, text/x-foo");
    t.key(KEY_ENTER);   // the program is still blank: refused
    EXPECT_NE(t.screen().find("Empty string not allowed"), std::string::npos);
    t.key(KEY_ENTER);
    EXPECT_TRUE(association_labels().empty());
    t.keys("cat %");
    // X off (block, console, X: the third box), FTP on.
    for (int i = 0; i < 3; i++) t.key(KEY_TAB);
    t.keys(" ");
    for (int i = 0; i < 3; i++) t.key(KEY_TAB);
    t.keys(" ");
    t.key(KEY_ENTER);
    ASSERT_EQ(association_labels(), std::vector<std::string>{"Viewer"});
    association *a = list_item<association>(association_list.link.next);
    EXPECT_EQ(a->console, 1);
    EXPECT_EQ(a->xwin, 0);
    EXPECT_EQ(a->accept_ftp, 1);
    EXPECT_NE(t.screen().find("Viewer: application/x-test, text/x-foo"), std::string::npos);
    t.key(KEY_ESC);
    // console 1 + ask 4 + block 16 + FTP 64.
    EXPECT_NE(config_text().find("association \"Viewer\" \"application/x-test, text/x-foo\" \"cat %\" 85 1"),
              std::string::npos)
        << config_text();
}

TEST_F(Associations, ExtensionManagerEditsInPlace)
{
    add_extension("txt2", "text/html");
    PipeTerminal t(80, 25);
    open_list_window(&extension_descriptor, &extension_list, t.term, nullptr);
    EXPECT_NE(t.screen().find("File extensions"), std::string::npos);
    EXPECT_NE(t.screen().find("txt2: text/html"), std::string::npos);
    t.key(KEY_DOWN);
    t.keys("e");
    EXPECT_NE(t.screen().find("Edit extension"), std::string::npos);
    t.keys(",t2");
    t.key(KEY_ENTER);
    EXPECT_EQ(extension_rows(), std::vector<std::string>{"txt2,t2 text/html"});
    t.keys("a");
    t.keys("x");
    t.key(KEY_ESC);
    EXPECT_EQ(extension_rows(), std::vector<std::string>{"txt2,t2 text/html"});
    t.key(KEY_ESC);
}

// Texts typed on a UTF-8 terminal are kept in 7-bit ASCII, as their transliteration.
TEST_F(Associations, TypedTextsAreStoredAsAscii)
{
    PipeTerminal t(80, 25, UTF8);
    open_list_window(&extension_descriptor, &extension_list, t.term, nullptr);
    t.keys("a");
    t.keys("caf");
    t.key(0xE9);   // e-acute, as a UTF-8 terminal delivers it
    t.key(KEY_TAB);
    t.keys("x/y");
    t.key(KEY_ENTER);
    EXPECT_EQ(extension_rows(), std::vector<std::string>{"cafe x/y"});
    t.key(KEY_ESC);
}

// A configured rule types files by their extension, in place of the defaults.
TEST_F(Associations, ConfiguredRuleTypesFiles)
{
    parse_config_text("x.cfg", "extension \"txt2\" \"text/html\"\n", all_option_tables);
    add_default_extensions();
    char *type = extension_content_type("file:///tmp/a.txt2");
    EXPECT_STREQ(type, "text/html");
    if (type) mem_free(type);
    type = extension_content_type("file:///tmp/a.xpm");
    EXPECT_EQ(type, nullptr);
    if (type) mem_free(type);
}

}  // namespace
