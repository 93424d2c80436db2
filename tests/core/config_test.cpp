// Configuration files: the directory, the tokenizer, reading lines through the option
// tables, atomic saves and the URL history file.
#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/terminal.h"
#include "tests/support/run_program.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> directory_entries(const std::string &path)
{
    std::vector<std::string> names;
    std::string command = "ls -A '" + path + "'";
    FILE *listing = popen(command.c_str(), "r");
    char line[4096];
    while (fgets(line, sizeof line, listing)) names.emplace_back(line, strcspn(line, "\n"));
    pclose(listing);
    return names;
}

// Runs parse_config_text and gives what it wrote on standard error.
std::string parse_text(const std::string &text)
{
    testing::internal::CaptureStderr();
    parse_config_text("test.cfg", text.c_str(), all_option_tables);
    return testing::internal::GetCapturedStderr();
}

// Sets an environment variable for one test and puts the old value back.
class scoped_env {
public:
    scoped_env(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name)) old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scoped_env()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    std::string old_;
    bool had_ = false;
};

TEST(ConfigTokens, QuotesBackslashesAndBlanks)
{
    struct {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"plain words\there", {"plain", "words", "here"}},
        {"  \"quoted text\" next", {"quoted text", "next"}},
        {"half\" quoted\"word", {"half quotedword"}},
        {"\"a \\\"quote\\\" inside\"", {"a \"quote\" inside"}},
        {"blank\\ kept", {"blank kept"}},
        {"back\\\\slash", {"back\\slash"}},
        {"\"\" empty", {"", "empty"}},
        {"trailing\\", {"trailing"}},
        {"\"unclosed quote", {"unclosed quote"}},
        {"   ", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        const char *cursor = c.text;
        while (char *token = get_config_token(&cursor)) {
            got.emplace_back(token);
            mem_free(token);
        }
        EXPECT_EQ(got, c.tokens);
    }
}

TEST(ConfigTokens, WrittenTokensReadBack)
{
    for (const char *text : {"", "a b", "\"", "\\", "x\\\"y", "tab\there"}) {
        SCOPED_TRACE(text);
        char *line;
        int length;
        gstr_init(&line, &length);
        append_config_token(&line, &length, text);
        const char *cursor = line;
        char *token = get_config_token(&cursor);
        ASSERT_NE(token, nullptr);
        EXPECT_STREQ(token, text);
        EXPECT_EQ(*cursor, 0);
        mem_free(token);
        mem_free(line);
    }
}

TEST(ConfigText, LinesThroughTheOptionTables)
{
    max_connections = 10;
    EXPECT_EQ(parse_text("max_connections 4\n"), "");
    EXPECT_EQ(max_connections, 4);
    EXPECT_EQ(parse_text("  MAX_CONNECTIONS\t5  "), "");
    EXPECT_EQ(max_connections, 5);

    EXPECT_EQ(parse_text("http_proxy \"proxy:8080\"   # the office proxy\n"), "");
    EXPECT_STREQ(http_proxy, "proxy:8080");
    EXPECT_EQ(parse_text("   # max_connections 7\n\n#\n"), "");
    EXPECT_EQ(max_connections, 5);
    EXPECT_EQ(parse_text("fake_useragent \"say \\\"hi\\\"\"\n"), "");
    EXPECT_STREQ(fake_useragent, "say \"hi\"");
    // A string line without a value leaves the string as it is.
    EXPECT_EQ(parse_text("http_proxy\n"), "");
    EXPECT_STREQ(http_proxy, "proxy:8080");

    // Line ends of every kind count one line each; errors never stop the reading.
    EXPECT_EQ(parse_text("max_connections\r\nmax_connections 4x\n\rno_such_option 1\rretries 17\n"
                         "max_connections 6"),
              "Error parsing config file test.cfg, line 1: Missing argument\n"
              "Error parsing config file test.cfg, line 2: Number expected\n"
              "Unknown option in config file test.cfg, line 3\n"
              "Error parsing config file test.cfg, line 4: Out of range\n\a");
    EXPECT_EQ(max_connections, 6);

    max_connections = 10;
    http_proxy[0] = 0;
    fake_useragent[0] = 0;
}

TEST(ConfigText, BuiltTextHasTheHeaderAndEndsInANewline)
{
    char *text = build_config_text(html_options);
    std::string built = text;
    mem_free(text);
    EXPECT_EQ(built.rfind("# This file is automatically generated by Norfa -- please do not edit.\n"
                          "html_hard_assume 0\nhtml_assume_codepage us-ascii\nhtml_tables 1\n",
                          0),
              0u);
    EXPECT_EQ(built.substr(built.size() - 19), "\nhtml_font_size 18\n");
}

TEST(ConfigFiles, ReadWholeFileTurnsNulsIntoBlanks)
{
    temporary_directory dir;
    std::string path = dir.path + "/nul.cfg";
    write_file(path, std::string("a\0b", 3) + std::string(3000, 'x'));
    char *text = read_whole_file(path.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "a b" + std::string(3000, 'x'));
    mem_free(text);
    EXPECT_EQ(read_whole_file((dir.path + "/missing").c_str()), nullptr);
    EXPECT_EQ(read_whole_file(dir.path.c_str()), nullptr);
}

TEST(ConfigFiles, DottedNameIsTheFallbackAndLaterFilesWin)
{
    temporary_directory dir;
    write_file(dir.path + "/.norfa.cfg", "retries 5\nmax_connections 7\n");
    write_file(dir.path + "/user.cfg", "retries 9\n");
    char *saved_dir = config_dir;
    config_dir = dup_string((dir.path + "/").c_str());
    load_config_files();
    EXPECT_EQ(retries, 9);
    EXPECT_EQ(max_connections, 7);

    // The command line, applied again after the files, wins.
    char arg0[] = "-max-connections", arg1[] = "3";
    char *argv[] = {arg0, arg1, nullptr};
    EXPECT_STREQ(parse_main_command_line(2, argv), "");
    EXPECT_EQ(max_connections, 3);

    mem_free(config_dir);
    config_dir = saved_dir;
    retries = 3;
    max_connections = 10;
}

TEST(ConfigSave, ReplacesTheWholeFile)
{
    temporary_directory dir;
    std::string path = dir.path + "/norfa.cfg";
    write_file(path, "old contents that are longer than the new ones\n");
    EXPECT_EQ(save_file_atomically(path.c_str(), "new\n"), 0);
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{"norfa.cfg"});

    // A link planted where an older version put its temporary file is left alone.
    std::string victim = dir.path + "/victim";
    write_file(victim, "keep\n");
    ASSERT_EQ(symlink(victim.c_str(), (dir.path + "/norfa.tmp").c_str()), 0);
    EXPECT_EQ(save_file_atomically(path.c_str(), "newer\n"), 0);
    EXPECT_EQ(read_file(path), "newer\n");
    EXPECT_EQ(read_file(victim), "keep\n");
}

TEST(ConfigSave, FailuresLeaveTheOldFileAndAreReported)
{
    temporary_directory dir;
    // A non-empty directory stands where the file must go; root cannot rename over it.
    std::string target = dir.path + "/norfa.cfg";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    write_file(target + "/inside", "untouched\n");
    int failure = save_file_atomically(target.c_str(), "text\n");
    EXPECT_NE(failure, 0);
    EXPECT_EQ(read_file(target + "/inside"), "untouched\n");
    std::vector<std::string> left{"norfa.cfg"};
    EXPECT_EQ(directory_entries(dir.path), left);

    EXPECT_EQ(save_file_atomically((dir.path + "/no/such/dir/file").c_str(), "x"), ENOENT);

    // Without a terminal the failure is only the result; the box it opens on a terminal
    // is tested with the message boxes.
    std::string directory = dir.path + "/";
    EXPECT_EQ(write_config_file(directory.c_str(), "norfa.cfg", main_options, nullptr), -1);
    EXPECT_EQ(write_config_file(nullptr, "norfa.cfg", main_options, nullptr), -1);
    EXPECT_EQ(directory_entries(dir.path), left);
}

// Saving the options and reading them back reproduces every one.
TEST(ConfigSave, OptionsRoundTrip)
{
    temporary_directory dir;
    char *saved_dir = config_dir;
    config_dir = dup_string((dir.path + "/").c_str());
    init_language();

    max_connections = 33;
    memory_cache_size = 4 << 20;
    display_blue_gamma = 1.75;
    strcpy(http_proxy, "a \"b\" c");
    html_margin = 7;
    set_language(12);
    char *main_text = build_config_text(main_options);
    char *html_text = build_config_text(html_options);
    write_options(nullptr);
    write_html_options(nullptr);
    EXPECT_EQ(read_file(dir.path + "/norfa.cfg"), main_text);
    EXPECT_EQ(read_file(dir.path + "/html.cfg"), html_text);

    max_connections = 10;
    memory_cache_size = 1 << 20;
    display_blue_gamma = 2.2;
    http_proxy[0] = 0;
    html_margin = 3;
    init_language();
    testing::internal::CaptureStderr();
    load_config_files();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(max_connections, 33);
    EXPECT_EQ(memory_cache_size, 4 << 20);
    EXPECT_EQ(display_blue_gamma, 1.75);
    EXPECT_STREQ(http_proxy, "a \"b\" c");
    EXPECT_EQ(html_margin, 7);
    EXPECT_EQ(language, 12);
    char *again = build_config_text(main_options);
    EXPECT_STREQ(again, main_text);
    mem_free(again);
    mem_free(main_text);
    mem_free(html_text);

    max_connections = 10;
    memory_cache_size = 1 << 20;
    display_blue_gamma = 2.2;
    http_proxy[0] = 0;
    html_margin = 3;
    init_language();
    mem_free(config_dir);
    config_dir = saved_dir;
}

class ConfigDirectory : public testing::Test {
protected:
    temporary_directory home;
    scoped_env config_env{"CONFIG_DIR", nullptr};

    std::string find(const char *program = "/nowhere/norfa", int *made = nullptr)
    {
        int first = -1;
        testing::internal::CaptureStderr();
        char *path = find_config_dir(program, &first);
        err = testing::internal::GetCapturedStderr();
        if (made) *made = first;
        std::string result = path ? path : "(none)";
        if (path) mem_free(path);
        return result;
    }
    std::string err;
};

TEST_F(ConfigDirectory, MadeUnderHomeWithPrivateMode)
{
    scoped_env home_env("HOME", (home.path + "///").c_str());
    int made;
    EXPECT_EQ(find("/nowhere/norfa", &made), home.path + "/.norfa/");
    EXPECT_EQ(made, 1);
    struct stat st;
    ASSERT_EQ(stat((home.path + "/.norfa").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The second run finds it; a mode that others could write to is put right.
    chmod((home.path + "/.norfa").c_str(), 0777);
    EXPECT_EQ(find("/nowhere/norfa", &made), home.path + "/.norfa/");
    EXPECT_EQ(made, 0);
    ASSERT_EQ(stat((home.path + "/.norfa").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(ConfigDirectory, WithoutHomeTheProgramsDirectory)
{
    scoped_env home_env("HOME", nullptr);
    mkdir((home.path + "/bin").c_str(), 0755);
    EXPECT_EQ(find((home.path + "/bin/norfa").c_str()), home.path + "/bin/.norfa/");

    // Where .norfa cannot be made and "norfa" is the program file itself, there is none.
    temporary_directory other;
    write_file(other.path + "/.norfa", "");
    write_file(other.path + "/norfa", "#!/bin/sh\n");
    EXPECT_EQ(find((other.path + "/norfa").c_str()), "(none)");
    // Without HOME and without a program name there is nowhere to look.
    EXPECT_EQ(find(nullptr), "(none)");
}

TEST_F(ConfigDirectory, AFileInTheWayGivesTheAlternative)
{
    scoped_env home_env("HOME", home.path.c_str());
    write_file(home.path + "/.norfa", "not a directory");
    int made;
    EXPECT_EQ(find("/nowhere/norfa", &made), home.path + "/norfa/");
    EXPECT_EQ(made, 1);
}

TEST_F(ConfigDirectory, ConfigDirInsideHome)
{
    scoped_env home_env("HOME", home.path.c_str());
    mkdir((home.path + "/.config").c_str(), 0700);
    {
        scoped_env dir_env("CONFIG_DIR", ".config//");
        EXPECT_EQ(find(), home.path + "/.config/norfa/");
    }
    scoped_env dir_env("CONFIG_DIR", "missing");
    EXPECT_EQ(find(), home.path + "/.norfa/");
    EXPECT_EQ(err, "CONFIG_DIR set to missing. But directory " + home.path +
                       "/missing doesn't exist.\n\a");
}

TEST_F(ConfigDirectory, DirectoriesOthersControlAreRefused)
{
    scoped_env home_env("HOME", home.path.c_str());
    temporary_directory elsewhere;
    ASSERT_EQ(symlink(elsewhere.path.c_str(), (home.path + "/.norfa").c_str()), 0);
    EXPECT_EQ(find(), "(none)");
    EXPECT_NE(err.find("not a directory of your own"), std::string::npos);
    unlink((home.path + "/.norfa").c_str());

    if (geteuid() == 0) {
        mkdir((home.path + "/.norfa").c_str(), 0700);
        ASSERT_EQ(chown((home.path + "/.norfa").c_str(), 65534, 65534), 0);
        EXPECT_EQ(find(), "(none)");
    }
}

// The program at its first run, with a throw-away HOME.
TEST(ConfigProgram, FirstRunAndFileMessages)
{
    temporary_directory home;
    std::vector<std::string> env{"HOME=" + home.path, "CONFIG_DIR"};
    program_result version = run_program("norfa", {"-version"}, env);
    EXPECT_EQ(version.status, 3);
    struct stat st;
    ASSERT_EQ(stat((home.path + "/.norfa").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::string cfg = home.path + "/.norfa/norfa.cfg";
    write_file(cfg, "max_connections 4x\nno_such_thing 1\n");
    program_result run = run_program("norfa", {}, env);
    EXPECT_EQ(run.err, "Error parsing config file " + cfg + ", line 1: Number expected\n"
                       "Unknown option in config file " + cfg + ", line 2\n\a");
    EXPECT_EQ(run.status, 0);
}

class UrlHistory : public testing::Test {
protected:
    temporary_directory dir;
    char *saved_dir = nullptr;
    void SetUp() override
    {
        saved_dir = config_dir;
        config_dir = dup_string((dir.path + "/").c_str());
    }
    void TearDown() override
    {
        free_history(&url_history);
        mem_free(config_dir);
        config_dir = saved_dir;
        anonymous = 0;
    }
    std::string file() const { return dir.path + "/norfa.his"; }
    std::vector<std::string> entries_newest_first() const
    {
        std::vector<std::string> texts;
        for (history_entry *e : list_elements<history_entry>(url_history.items))
            texts.emplace_back(e->text);
        return texts;
    }
};

TEST_F(UrlHistory, LoadsOneEntryPerLine)
{
    write_file(file(), "http://a/\r\n\r\nhttp://b/\r\n\n\nhttp://a/\rhttp://c/");
    load_history_file();
    EXPECT_EQ(entries_newest_first(), (std::vector<std::string>{"http://c/", "http://a/", "http://b/"}));
    EXPECT_EQ(url_history.count, 3);

    save_history_file();
    EXPECT_EQ(read_file(file()), "http://b/\nhttp://a/\nhttp://c/\n");
}

TEST_F(UrlHistory, SavesAtMostTheLimitAndNothingUnchanged)
{
    for (int i = 0; i < INPUT_HISTORY_LIMIT + 5; i++)
        history_add(&url_history, ("http://h/" + std::to_string(i)).c_str());
    EXPECT_EQ(url_history.count, INPUT_HISTORY_LIMIT);
    save_history_file();
    std::string saved = read_file(file());
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), INPUT_HISTORY_LIMIT);
    EXPECT_EQ(saved.rfind("http://h/5\nhttp://h/6\n", 0), 0u);

    // An unchanged history is not written again.
    struct stat before, after;
    ASSERT_EQ(stat(file().c_str(), &before), 0);
    save_history_file();
    ASSERT_EQ(stat(file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(UrlHistory, EntriesWithLineEndsAreNotSaved)
{
    history_add(&url_history, "http://ok/");
    history_add(&url_history, "http://bad/\nsecond line");
    save_history_file();
    EXPECT_EQ(read_file(file()), "http://ok/\n");
}

TEST_F(UrlHistory, AnonymousRunsNeitherReadNorWrite)
{
    write_file(file(), "http://a/\n");
    anonymous = 1;
    load_history_file();
    EXPECT_EQ(url_history.count, 0);
    history_add(&url_history, "http://b/");
    save_history_file();
    EXPECT_EQ(read_file(file()), "http://a/\n");
}

TEST(InputHistory, DuplicatesMoveToTheFrontAndTheOldestGoes)
{
    input_history h = INPUT_HISTORY_INIT(h);
    history_add(&h, "one");
    history_add(&h, "two");
    history_add(&h, "one");
    history_add(&h, "");
    history_add(&h, nullptr);
    history_add(nullptr, "x");
    ASSERT_EQ(h.count, 2);
    EXPECT_STREQ(list_item<history_entry>(h.items.next)->text, "one");
    EXPECT_STREQ(list_item<history_entry>(h.items.prev)->text, "two");

    for (int i = 0; i < INPUT_HISTORY_LIMIT - 1; i++) history_add(&h, std::to_string(i).c_str());
    EXPECT_EQ(h.count, INPUT_HISTORY_LIMIT);
    EXPECT_STREQ(list_item<history_entry>(h.items.prev)->text, "one");
    history_add(&h, "newest");
    EXPECT_EQ(h.count, INPUT_HISTORY_LIMIT);
    EXPECT_STREQ(list_item<history_entry>(h.items.prev)->text, "0");
    free_history(&h);
    EXPECT_EQ(h.count, 0);
    EXPECT_TRUE(list_empty(h.items));
}

}  // namespace
