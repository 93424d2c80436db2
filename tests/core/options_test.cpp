// The option tables: command-line parsing, each reader's rules and messages, writing
// every option and reading it back, and the programs' -help, -version and -lookup.
#include "core/options.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/config_lists.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "tests/support/run_program.h"

namespace {

// Feeds command lines and config text to the option tables and compares the variables, messages
// and written lines with what is expected. Most checks go through parse, which runs the
// command-line parser with stderr captured, or through row_named and written, which find a table
// row and call its writer. The options live in global variables shared by the whole process, so
// tests put back values that later ones rely on. The list options are read and written as whole
// config texts, and the last test starts the built programs.
struct parse_outcome {
    const char *url;   // NULL when the run is to end
    std::string err;
};

parse_outcome parse(std::vector<std::string> args)
{
    std::vector<char *> argv;
    // The parser gets pointers into the strings of args, so args must stay unchanged until it
    // returns. There is no program name in front: the first element is already an option.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const char *url = parse_main_command_line(int(args.size()), argv.data());
    std::string err = testing::internal::GetCapturedStderr();
    // The URL points into args, which dies here; keep only whether there was one.
    static std::string kept;
    // The copy is static, so a returned URL holds only until the next call that yields one. An
    // empty string means the run goes on without a URL, while NULL means it ends.
    if (url) {
        kept = url;
        url = kept.c_str();
    }
    return {url, err};
}

const option_row *row_named(const char *config_name)
{
    // The array of tables ends with a null pointer and a table ends with a row not in use. Rows
    // can lack a config name, which is checked before the comparison.
    for (const option_row *const *table = all_option_tables; *table; table++)
        for (const option_row *row = *table; row->in_use; row++)
            if (row->config_name && !strcmp(row->config_name, config_name)) return row;
    // Callers use the result without a check, so a misspelt name in a test ends in a null pointer
    // access, not in a failed expectation.
    return nullptr;
}

std::string written(const option_row *row)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    // The writer appends to the string and supplies the line break itself, in front of the name:
    // "\nmax_connections 10". The row must have a writer.
    row->write_config(row, &text, &length);
    std::string result(text, size_t(length));
    mem_free(text);
    return result;
}

class Options : public testing::Test {
protected:
    // Several tests compare message texts or change the language, so each starts from a fresh
    // language setup.
    void SetUp() override { init_language(); }
};

TEST_F(Options, NumbersFromTheCommandLine)
{
    dump_width = 80;
    // Hexadecimal is accepted: 0x20 is 32.
    EXPECT_STREQ(parse({"-width", "0x20"}).url, "");
    EXPECT_EQ(dump_width, 32);
    EXPECT_STREQ(parse({"-memory-cache-size", "2M", "http://a/"}).url, "http://a/");
    EXPECT_EQ(memory_cache_size, 2097152);
    // Back to 1M, the value WrittenForms expects.
    memory_cache_size = 1048576;

    parse_outcome too_narrow = parse({"-width", "9"});
    EXPECT_EQ(too_narrow.url, nullptr);
    EXPECT_EQ(too_narrow.err, "Error parsing option -width: Out of range\n");
    // Still the 32 set above, as the refused 9 must not be stored.
    EXPECT_EQ(dump_width, 32);
}

TEST_F(Options, CommandLineErrors)
{
    // Each case is a command line that must end the run with exactly this one message. Parsing
    // stops at the first error, so "-help" after an unknown option adds nothing to stderr. Sizes
    // beyond an int, such as 3000000000 or 4096M, have to be refused, not stored as the largest
    // int. For gamma, "nan" is not a number, but "inf" is one that is out of range.
    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-codepage", "utf-8"}, "Error parsing option -codepage: UTF-8 can't be here\n"},
        {{"-codepage", "no-such-set"}, "Error parsing option -codepage: Unknown codepage\n"},
        {{"-http-proxy"}, "Error parsing option -http-proxy: Parameter expected\n"},
        {{"-driver"}, "Error parsing option -driver: Parameter expected\n"},
        {{"-lookup"}, "Error parsing option -lookup: Parameter expected\n"},
        {{"-lookup", "localhost", "x"}, "Error parsing option -lookup: Too many parameters\n"},
        {{"http://a/", "http://b/"}, "Unknown option http://b/\n"},
        {{"-no-such-option", "-help"}, "Unknown option -no-such-option\n"},
        {{"-dump", "-source"}, "Error parsing option -source: Can't use both -dump and -source\n"},
        {{"-language", "Klingon"}, "Error parsing option -language: Unknown language\n"},
        {{"-max-connections", "4x"}, "Error parsing option -max-connections: Number expected\n"},
        {{"-max-connections", ""}, "Error parsing option -max-connections: Number expected\n"},
        {{"-max-connections", "0"}, "Error parsing option -max-connections: Out of range\n"},
        {{"-memory-cache-size", "3000000000"},
         "Error parsing option -memory-cache-size: Out of range\n"},
        {{"-memory-cache-size", "4096M"}, "Error parsing option -memory-cache-size: Out of range\n"},
        {{"-user-gamma", "0.005"}, "Error parsing option -user-gamma: Out of range\n"},
        {{"-user-gamma", "nan"}, "Error parsing option -user-gamma: Number expected\n"},
        {{"-user-gamma", "inf"}, "Error parsing option -user-gamma: Out of range\n"},
        {{"-bfu-aspect", "4.01"}, "Error parsing option -bfu-aspect: Out of range\n"},
        {{"-http.fake-referer", std::string(1024, 'x')},
         "Error parsing option -http.fake-referer: String too long\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The case with both -dump and -source leaves a mode behind, and the conflict check
        // depends on it, so each case starts from 0.
        dump_mode = 0;
        parse_outcome outcome = parse(c.args);
        EXPECT_EQ(outcome.url, nullptr);
        EXPECT_EQ(outcome.err, c.err);
    }
    dump_mode = 0;
}

TEST_F(Options, RejectedValuesLeaveTheVariable)
{
    // Set to a known value, so that the check after the two refused ones shows that neither was
    // stored.
    user_gamma = 1.0;
    parse({"-user-gamma", "nan"});
    parse({"-user-gamma", "0.005"});
    EXPECT_EQ(user_gamma, 1.0);
    // The limits themselves are accepted: 0.01 for gamma and 4 for the aspect, while 0.005 and
    // 4.01 are refused in the test above.
    EXPECT_STREQ(parse({"-user-gamma", "0.01", "-bfu-aspect", "4"}).url, "");
    EXPECT_EQ(user_gamma, 0.01);
    EXPECT_EQ(bfu_aspect, 4.0);
    user_gamma = 1.0;
    bfu_aspect = 1.0;
}

TEST_F(Options, StringsAndFlags)
{
    // Filled first, so that the empty argument has something to erase; an empty value is valid for
    // a string option.
    strcpy(http_proxy, "old:1");
    EXPECT_STREQ(parse({"-http-proxy", ""}).url, "");
    EXPECT_STREQ(http_proxy, "");
    // A command-line value is one token, blanks and quotes included.
    EXPECT_STREQ(parse({"-http.fake-user-agent", "Agent \"X\" 1.0"}).url, "");
    EXPECT_STREQ(fake_useragent, "Agent \"X\" 1.0");
    fake_useragent[0] = 0;

    EXPECT_STREQ(parse({"-g", "-anonymous", "-force-html", "-target", "top"}).url, "");
    EXPECT_EQ(graphics_requested, 1);
    EXPECT_EQ(anonymous, 1);
    EXPECT_EQ(force_html, 1);
    EXPECT_STREQ(target_frame, "top");
    // The same option with "no-" in front clears the flag that -g set.
    EXPECT_STREQ(parse({"-no-g"}).url, "");
    EXPECT_EQ(graphics_requested, 0);
    anonymous = force_html = 0;
    target_frame[0] = 0;

    // Cleared first, since a mode left over from another test could set off the conflict between
    // -dump and -source.
    no_connect = dump_mode = 0;
    // Repeating -source is no conflict, only mixing it with -dump is. It also sets no_connect.
    EXPECT_STREQ(parse({"-source", "-source", "file:///x"}).url, "file:///x");
    EXPECT_EQ(dump_mode, 2);
    EXPECT_EQ(no_connect, 1);
    no_connect = dump_mode = 0;

    EXPECT_STREQ(parse({"-codepage", "iso-8859-2"}).url, "");
    EXPECT_EQ(dump_codepage, codepage_by_name("iso-8859-2"));
    dump_codepage = -1;
}

TEST_F(Options, LanguageNamesIgnoreCase)
{
    EXPECT_STREQ(parse({"-language", "swiss GERMAN"}).url, "");
    // The value is the language's number. The writer turns it back into the name in its own
    // spelling, whatever case was typed.
    EXPECT_EQ(language, 29);
    EXPECT_EQ(written(row_named("language")), "\nlanguage \"Swiss German\"");
    // Undoes the choice, so that later messages are not looked up in Swiss German.
    init_language();
}

TEST_F(Options, HelpEndsTheRunWhateverFollows)
{
    testing::internal::CaptureStdout();
    // Two dashes and capitals work as well. The unknown option behind it must not be reported,
    // because the run has already ended.
    parse_outcome outcome = parse({"--HELP", "-no-such-option"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.url, nullptr);
    EXPECT_EQ(outcome.err, "");
    // With a start of 0, rfind can match only at the beginning, so this tests how the help text
    // starts without fixing the rest.
    EXPECT_EQ(out.rfind("norfa [options] URL\nOptions are:\n\n -g\n", 0), 0u);
}

// The values that the writers save in a special form.
TEST_F(Options, WrittenForms)
{
    // These lines show the default values, so the test relies on the earlier ones having restored
    // what they changed. Strings are quoted even when empty, gammas get four decimals, and a
    // codepage is a bare name.
    struct {
        const char *name;
        const char *line;
    } cases[] = {
        {"memory_cache_size", "\nmemory_cache_size 1M"},
        {"http_proxy", "\nhttp_proxy \"\""},
        {"display_red_gamma", "\ndisplay_red_gamma 2.2000"},
        {"max_connections", "\nmax_connections 10"},
        {"-append_text_to_dns_lookups", "\n-append_text_to_dns_lookups \"\""},
        {"html_assume_codepage", "\nhtml_assume_codepage us-ascii"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(row_named(c.name)), c.line);
    }
    // 65536 is 64 * 1024 and not a whole number of megabytes, so it is saved with a k.
    image_cache_size = 65536;
    EXPECT_EQ(written(row_named("image_cache_size")), "\nimage_cache_size 64k");
    image_cache_size = 1048576;
    strcpy(download_dir, "/a \"b\" \\c");
    // The writer puts a backslash before each quote and backslash inside the value, so that the
    // reader can find the closing quote.
    EXPECT_EQ(written(row_named("download_dir")), "\ndownload_dir \"/a \\\"b\\\" \\\\c\"");
    download_dir[0] = 0;
}

// Every saved option, set away from its default, survives its writer and its reader.
TEST_F(Options, EveryOptionReadsBackWhatItsWriterWrote)
{
    for (const option_row *const *table = all_option_tables; *table; table++) {
        // Rows without a writer are never saved, and the language has its own test above. For the
        // rest, the reader function tells the type of the variable: integer, floating point,
        // string or, in the last branch, codepage. A row with a new kind of reader would land in
        // that last branch and needs one of its own.
        for (const option_row *row = *table; row->in_use; row++) {
            // The list lines have no command-line form; they are tested below.
            if (!row->write_config || row->variable == &language || !row->cmdline_name) continue;
            SCOPED_TRACE(row->config_name);
            std::string line;
            if (row->read_config == row_named("max_connections")->read_config) {
                int &value = *static_cast<int *>(row->variable);
                int saved = value;
                // Picks a legal value away from the current one: the upper limit, or for a flag
                // the opposite. A flag that is 1 is saved as 0.
                value = row->max == 1 ? 1 - saved : row->max;
                int want = value;
                line = written(row);
                // Moves the variable off the wanted value, so that only the reader can bring it
                // back. If the flag's wanted 0 is also its minimum, it becomes 1.
                value = row->min == want ? row->min + 1 : row->min;
                // Cuts off the line break, the name and the blank, which leaves the reader the
                // value alone. For "\nmax_connections 10" that is 1 + 15 + 1 characters, leaving
                // "10".
                std::string rest = line.substr(strlen(row->config_name) + 2);
                EXPECT_EQ(row->read_config(row, rest.c_str()), nullptr);
                EXPECT_EQ(value, want);
                value = saved;
            } else if (row->read_config == row_named("user_gamma")->read_config) {
                double &value = *static_cast<double *>(row->variable);
                double saved = value;
                // Four decimals, as many as the writer keeps, so the exact comparison below holds.
                // A value with more digits would come back rounded.
                value = 1.2345;
                line = written(row);
                value = 0;
                EXPECT_EQ(row->read_config(row, line.substr(strlen(row->config_name) + 2).c_str()),
                          nullptr);
                EXPECT_EQ(value, 1.2345);
                value = saved;
            } else if (row->read_config == row_named("http_proxy")->read_config) {
                char *value = static_cast<char *>(row->variable);
                std::string saved = value;
                // Quotes, a backslash, a double blank and a blank at the end are what careless
                // quoting would lose.
                strcpy(value, "with \"quotes\", a \\ and  blanks ");
                line = written(row);
                value[0] = 0;
                EXPECT_EQ(row->read_config(row, line.substr(strlen(row->config_name) + 2).c_str()),
                          nullptr);
                EXPECT_STREQ(value, "with \"quotes\", a \\ and  blanks ");
                strcpy(value, saved.c_str());
            } else {
                int &value = *static_cast<int *>(row->variable);
                int saved = value;
                // The variable holds the codepage's number, while the config line holds its name.
                // The name is written without quotes, which the next check confirms.
                value = codepage_by_name("koi8-r");
                line = written(row);
                EXPECT_EQ(line.find('"'), std::string::npos);
                value = 0;
                EXPECT_EQ(row->read_config(row, line.substr(strlen(row->config_name) + 2).c_str()),
                          nullptr);
                EXPECT_EQ(value, codepage_by_name("koi8-r"));
                value = saved;
            }
        }
    }
}

// The list lines: reading the written text back gives the same text, in the same order.
TEST_F(Options, ListLinesKeepTheirRecordsAndOrder)
{
    // Quoted and bare words are mixed on purpose, as the reader takes both and the writer always
    // quotes names. The terminal2 line has one more number than a terminal line, and the mailto
    // line with an empty command must not be saved.
    const char *lines =
        "terminal \"xterm\" 2 1 5 iso-8859-2\n"
        "terminal linux 1 0 1 koi8-r\n"
        "terminal2 vt100 1 1 0 1 us-ascii\n"
        "association \"Pictures\" \"image/png, image/gif\" \"view %\" 3 1\n"
        "association Mail message/rfc822 \"mutt -f %\" 2 2\n"
        "association Old text/x-old old 8 1\n"
        "extension \"png\" \"image/png\"\n"
        "extension \"jpg,jpeg\" \"image/jpeg\"\n"
        "mailto \"mutt %\" 1\n"
        "mailto \"\" 2\n"
        "telnet \"telnet %\" 1\n"
        "imageblock \"http://ads.*\"\n"
        "imageblock \"*/banner?.gif\"\n"
        "video_driver sdl 320x240 \"\" utf-8\n";
    testing::internal::CaptureStderr();
    parse_config_text("lists.cfg", lines, all_option_tables);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The written text differs from the input, since it is brought to one form. So the written
    // text is read and written again, and the two results are compared.
    char *first = build_config_text(main_options);
    // A copy, because the buffer is freed once it has been read back.
    std::string once = first;
    // Dropped between the two reads, so that the second result comes from the written text and not
    // from records left by the first read.
    free_option_state();
    parse_config_text("again.cfg", first, all_option_tables);
    mem_free(first);
    char *second = build_config_text(main_options);
    EXPECT_EQ(second, once);
    mem_free(second);

    // Each piece that spans several lines also checks their order, since it must occur unbroken.
    // Association flags are rewritten: 3 is saved as 19, with 16 added for blocking, 2 as 10, with
    // 8 added for not blocking, and 8 stays 8. The numbers 1 1 0 1 of terminal2 come out as 1 1 1
    // on a terminal line. The mailto, telnet and imageblock lines follow one another directly, so
    // the empty mailto left no trace.
    for (const char *want : {
             "\nterminal \"xterm\" 2 1 5 ISO-8859-2\nterminal \"linux\" 1 0 1 koi8-r"
             "\nterminal \"vt100\" 1 1 1 us-ascii",
             // Flags 3 (console and X) block the terminal, flags 2 (X only) do not; 8 is
             // an explicit "no".
             "\nassociation \"Pictures\" \"image/png, image/gif\" \"view %\" 19 1"
             "\nassociation \"Mail\" \"message/rfc822\" \"mutt -f %\" 10 2"
             "\nassociation \"Old\" \"text/x-old\" \"old\" 8 1",
             "\nextension \"png\" \"image/png\"\nextension \"jpg,jpeg\" \"image/jpeg\"",
             "\nmailto \"mutt %\" 1\ntelnet \"telnet %\" 1\nimageblock",
             "\nimageblock \"http://ads.*\"\nimageblock \"*/banner?.gif\"",
             "\nvideo_driver \"sdl\" \"320x240\" \"\" utf-8",
         }) {
        EXPECT_NE(once.find(want), std::string::npos) << want << "\nin:\n" << once;
    }
    EXPECT_EQ(once.find("mailto \"\""), std::string::npos);
    // The longer form is only read; saving always uses the terminal keyword.
    EXPECT_EQ(once.find("terminal2"), std::string::npos);
    // Terminal names are found regardless of case.
    EXPECT_EQ(find_term_spec("XTERM")->frame_mode, 2);
    EXPECT_EQ(find_term_spec("xterm")->braille, 0);
    EXPECT_EQ(find_term_spec("xterm")->block_cursor, 1);
    // The records would otherwise stay for the tests that follow.
    free_option_state();
    free_term_specs();
}

TEST_F(Options, MalformedListLines)
{
    // The lines have a number out of range, too few fields, a word where a number belongs, or an
    // unknown codepage. The message names the kind of record, not the field that failed.
    struct {
        const char *line;
        const char *err;
    } cases[] = {
        {"terminal xterm 5 0 0 us-ascii", "Error reading terminal specification"},
        {"terminal xterm 1 0 0", "Error reading terminal specification"},
        {"terminal2 xterm 4 0 0 0 us-ascii", "Error reading terminal specification"},
        {"association a b c 128 1", "Error reading association specification"},
        {"association a b c 3", "Error reading association specification"},
        {"extension png", "Error reading extension specification"},
        {"mms \"mplayer %\" x", "Error reading program specification"},
        {"imageblock", "Error reading image block specification"},
        {"video_driver sdl 320x240 \"\" no-such-set", "Error reading driver mode specification"},
    };
    // One file, so the pause after the messages comes once.
    std::string text, want;
    int line = 0;
    for (const auto &c : cases) {
        text += std::string(c.line) + "\n";
        // Lines count from 1, and a bad line does not stop the reading: the text must yield a
        // message for each case, in order.
        want += "Error parsing config file bad.cfg, line " + std::to_string(++line) + ": " + c.err + "\n";
    }
    testing::internal::CaptureStderr();
    parse_config_text("bad.cfg", text.c_str(), all_option_tables);
    // The bell comes once, after the last message, however many there were.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want + "\a");
    free_option_state();
    free_term_specs();
}

std::string read_file(const std::string &path)
{
    // A file that can't be opened gives an empty string and no error, so callers have to check for
    // that.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The three programs, run as a user would.
TEST(OptionsProgram, VersionHelpAndErrorsInEveryBuild)
{
    // An empty home directory keeps the config of whoever runs the tests out of the results. It
    // has to exist until the last program has run.
    temporary_directory home;
    std::vector<std::string> env{"HOME=" + home.path, "CONFIG_DIR"};
    // The full help text is compared byte for byte, so a change to an option's help needs the same
    // change in this fixture.
    std::string help = read_file(std::string(NORFA_FIXTURES) + "/options/help.txt");
    ASSERT_FALSE(help.empty());
    for (const char *program : {"norfa", "norfa-notiff", "norfa-small"}) {
        SCOPED_TRACE(program);
        program_result version = run_program(program, {"-version"}, env);
        EXPECT_EQ(version.out, "Norfa 2.3\n");
        // The status is 3 whenever the command line ends the run, whether it printed what was
        // asked for or an error. Only the output tells the two apart.
        EXPECT_EQ(version.status, 3);

        for (const char *spelling : {"-help", "-HELP", "--help", "-h", "-?"}) {
            program_result shown = run_program(program, {spelling}, env);
            EXPECT_EQ(shown.out, help) << spelling;
            EXPECT_EQ(shown.status, 3);
        }

        program_result narrow = run_program(program, {"-width", "9"}, env);
        EXPECT_EQ(narrow.err, "Error parsing option -width: Out of range\n");
        EXPECT_EQ(narrow.status, 3);

        // This needs a machine where localhost resolves to the IPv4 loopback address.
        program_result lookup = run_program(program, {"-lookup", "localhost"}, env);
        EXPECT_EQ(lookup.out, "127.0.0.1\n");
        EXPECT_EQ(lookup.status, 3);

        // An address in dotted form is printed back as it is.
        program_result dotted = run_program(program, {"-lookup", "10.1.2.3"}, env);
        EXPECT_EQ(dotted.out, "10.1.2.3\n");

        // An empty name is a failed lookup, not a missing parameter: the message goes to stderr
        // and stdout stays empty.
        program_result unnamed = run_program(program, {"-lookup", ""}, env);
        EXPECT_EQ(unnamed.out, "");
        EXPECT_EQ(unnamed.err, "error: Unknown host\n");
        EXPECT_EQ(unnamed.status, 3);

        // The -version at the end stops the program before it opens a terminal, and the empty
        // stderr shows that the language name was accepted in mixed case.
        program_result swiss = run_program(program, {"-language", "SWISS german", "-version"}, env);
        EXPECT_EQ(swiss.err, "");
        EXPECT_EQ(swiss.status, 3);
    }
}

}  // namespace
