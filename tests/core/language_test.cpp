// Interface languages: the table's data entries, ui_text with its cache and its English
// fallback, and the checks of set_language.
#include "core/language.h"

#include <csignal>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/options.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "tests/support/norfa_pane.h"
#include "tests/support/routed_peer.h"

// AddressSanitizer would turn SIGSEGV into its own report; internal errors end the
// process by the signal itself.
extern "C" const char *__asan_default_options() { return "handle_segv=0"; }

namespace {

constexpr int CZECH = 7;
constexpr int SLOVAK = 26;
constexpr int SWISS_GERMAN = 29;

class Languages : public testing::Test {
protected:
    void SetUp() override { init_language(); }
    void TearDown() override
    {
        free_translations();
        init_language();
    }
};

TEST_F(Languages, TableRows)
{
    EXPECT_EQ(language_count(), 33);
    EXPECT_STREQ(language_name(0), "English");
    EXPECT_STREQ(language_name(SWISS_GERMAN), "Swiss German");
    EXPECT_STREQ(language_name(32), "Upper Sorbian");
    set_language(SLOVAK);
    EXPECT_STREQ(accept_language(), "sk,cs;q=0.5");
    set_language(3);
    EXPECT_STREQ(accept_language(), "pt-br,pt;q=0.9");

    // Every language's charset is a known codepage and its name is unique.
    std::set<std::string> names;
    for (int i = 0; i < language_count(); i++) {
        SCOPED_TRACE(language_name(i));
        set_language(i);
        EXPECT_EQ(language, i);
        EXPECT_TRUE(names.insert(language_name(i)).second);
        EXPECT_EQ(language_by_name(language_name(i)), i);
    }
}

TEST_F(Languages, EnglishHasEveryText)
{
    for (int id = TEXT_ACCEPT_LANGUAGE + 1; id < TEXT_COUNT; id++) {
        const char *text = ui_text_english(TXT(text_id(id)));
        ASSERT_NE(text, nullptr) << id;
        EXPECT_NE(*text, 0) << id;
    }
    EXPECT_STREQ(ui_text_english(TXT(T_CONFIG_ERROR)), "Config error");
    EXPECT_STREQ(ui_text_english(TXT(T_UNABLE_TO_WRITE_TO_CONFIG_FILE)),
                 "Unable to write to config file");
}

TEST_F(Languages, PlainStringsPassThrough)
{
    const char *url = "http://example.org/";
    EXPECT_EQ(ui_text(url, nullptr), url);
    EXPECT_EQ(ui_text_english(url), url);
    set_language(CZECH);
    EXPECT_EQ(ui_text_in_codepage(url, utf8_cp_index), url);
    EXPECT_EQ(text_id_of(url), -1);
    EXPECT_EQ(text_id_of(TXT(T_OK)), int(T_OK));
}

TEST_F(Languages, EnglishWithoutTerminalIsTheTableText)
{
    const char *first = ui_text(TXT(T_CANCEL), nullptr);
    EXPECT_STREQ(first, "Cancel");
    EXPECT_EQ(first, ui_text_english(TXT(T_CANCEL)));
    EXPECT_EQ(ui_text_in_codepage(TXT(T_CANCEL), utf8_cp_index), first);
}

TEST_F(Languages, CzechOnUtf8IsConvertedOnce)
{
    set_language(CZECH);
    const char *first = ui_text_in_codepage(TXT(T_CANCEL), utf8_cp_index);
    EXPECT_STREQ(first, "Zru\xc5\xa1it");
    EXPECT_EQ(ui_text_in_codepage(TXT(T_CANCEL), utf8_cp_index), first);

    // In its own charset the text needs no conversion.
    EXPECT_STREQ(ui_text_in_codepage(TXT(T_CANCEL), codepage_by_name("iso-8859-2")), "Zru\xb9it");
    // A missing Czech text is the English one, in any charset.
    language_entry &entry = language_table[CZECH][T_SEARCH_STRING_NOT_FOUND];
    const char *saved = entry.text;
    entry.text = nullptr;
    EXPECT_STREQ(ui_text_in_codepage(TXT(T_SEARCH_STRING_NOT_FOUND), utf8_cp_index),
                 "Search string not found");
    EXPECT_STREQ(ui_text(TXT(T_SEARCH_STRING_NOT_FOUND), nullptr), "Search string not found");
    entry.text = saved;

    // Without a terminal the text comes in 7-bit ASCII.
    const char *ascii = ui_text(TXT(T_CLOSE), nullptr);
    for (const char *p = ascii; *p; p++) EXPECT_LT(static_cast<unsigned char>(*p), 128u) << ascii;
}

TEST_F(Languages, TerminalsChooseTheCharset)
{
    set_language(CZECH);
    term_spec utf8_spec = default_term_spec;
    utf8_spec.charset = utf8_cp_index;
    terminal tty{};
    tty.spec = &utf8_spec;
    const char *shown = ui_text(TXT(T_CANCEL), &tty);
    EXPECT_STREQ(shown, "Zru\xc5\xa1it");
    EXPECT_EQ(ui_text_in_codepage(TXT(T_CANCEL), utf8_cp_index), shown);

    // A graphics terminal has no spec of its own and shows UTF-8.
    terminal graphics{};
    EXPECT_EQ(ui_text(TXT(T_CANCEL), &graphics), shown);

    term_spec latin2_spec = default_term_spec;
    latin2_spec.charset = codepage_by_name("iso-8859-2");
    tty.spec = &latin2_spec;
    EXPECT_STREQ(ui_text(TXT(T_CANCEL), &tty), "Zru\xb9it");
}

TEST_F(Languages, SwitchingBackKeepsEachLanguagesTexts)
{
    set_language(14);
    EXPECT_STREQ(ui_text_in_codepage(TXT(T_CLOSE), utf8_cp_index), "Schlie\xc3\x9f" "en");
    set_language(0);
    EXPECT_STREQ(ui_text_in_codepage(TXT(T_CLOSE), utf8_cp_index), "Close");
    set_language(24);
    EXPECT_STREQ(ui_text_in_codepage(TXT(T_CANCEL), utf8_cp_index),
                 "\xd0\x9e\xd1\x82\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb0");
    EXPECT_STREQ(ui_text_in_codepage(TXT(T_CANCEL), codepage_by_name("koi8-r")),
                 "\xef\xd4\xcd\xc5\xce\xc1");
}

TEST_F(Languages, LanguageLineAndOption)
{
    testing::internal::CaptureStderr();
    parse_config_text("lang.cfg", "language \"sWISS gERMAN\"\nlanguage Klingon\n", all_option_tables);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error parsing config file lang.cfg, line 2: Unknown language\n\a");
    EXPECT_EQ(language, SWISS_GERMAN);
}

TEST(LanguagesDeath, MalformedTableIsAnInternalError)
{
    EXPECT_EXIT(
        {
            language_table[5][10].id = 11;
            set_language(5);
        },
        testing::KilledBySignal(SIGSEGV), "Bad table for language Catalan\\. Run script synclang\\.");
}


// norfa in a tmux pane that shows UTF-8, with a configuration file; the terminal spec
// "norfatest" (TERM) may give the charset norfa writes.
class LanguagePane : public tmux_pane {
public:
    LanguagePane(const std::string &config, const std::string &environment, const std::string &arguments)
    {
        mkdir((home.path + "/.norfa").c_str(), 0700);
        FILE *f = fopen((home.path + "/.norfa/norfa.cfg").c_str(), "w");
        fputs(config.c_str(), f);
        fclose(f);
        FILE *script = fopen((dir + "/run.sh").c_str(), "w");
        fputs(("ulimit -c 0\nunset WWW_HOME\nHOME=" + home.path + " ASAN_OPTIONS=detect_leaks=0 " + environment +
               " " + NORFA_BINARY_DIR + "/norfa -no-connect " + arguments + "\necho $? > " + dir +
               "/status\ntouch " + dir + "/done\nsleep 60\n")
                  .c_str(),
              script);
        fclose(script);
        tmux("-u new-session -d -s t -x 80 -y 25 'sh " + dir + "/run.sh'");
    }
    void keys(std::initializer_list<const char *> names) { send_keys_one_by_one(names); }
    bool taken() { return format_is("#{mouse_any_flag}", "1", 10000); }
    int ended()
    {
        if (!file_appears("done", 10000)) return -1;
        return atoi(read_file(dir + "/status").c_str());
    }
    temporary_directory home;
};

constexpr const char *UTF8_TERMINAL = "terminal \"norfatest\" 0 0 0 utf-8\n";

// A host that cannot be found: the box says so in Czech, -dump on standard error in English.
TEST(LanguagesInTmux, CzechConnectionStateInTheMessageBox)
{
    LanguagePane pane(UTF8_TERMINAL, "TERM=norfatest", "-language Czech http://nonexistent.invalid/");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    EXPECT_TRUE(pane.shows("Server nenalezen")) << pane.screen();
    EXPECT_TRUE(pane.shows("Chyba")) << pane.screen();
    EXPECT_FALSE(pane.shows("Host not found", 100)) << pane.screen();

    temporary_directory home;
    mkdir((home.path + "/.norfa").c_str(), 0700);
    program_result dump = run_program("norfa", {"-language", "Czech", "-dump", "http://nonexistent.invalid/"},
                                      {"HOME=" + home.path, "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_NE(dump.err.find("Host not found"), std::string::npos) << dump.err;
}

// On a UTF-8 terminal the German menu bar and the Go to URL box, with their umlauts;
// Russian texts, kept in KOI8-R, come out in Cyrillic, and Greek ones, kept in ISO 8859-7, in Greek.
TEST(LanguagesInTmux, MenusInTheLanguageOnAUtf8Terminal)
{
    struct {
        const char *language;
        std::vector<std::string> bar;
        const char *file_menu_entry;
        const char *box_title;
        const char *box_label;
        const char *go_to_url_key;  // the File menu's own hotkey for Go to URL
    } cases[] = {
        {"German", {"Datei", "Ansicht", "Link", "Downloads", "Einstellungen", "Hilfe"}, "Zurück", "Gehe zu URL",
         "URL eingeben", "g"},
        {"Russian", {"Файл", "Вид", "Ссылка", "Загрузки", "Настройки", "Справка"}, "Назад", "Перейти по адресу",
         "Введите адрес", "п"},
        {"Greek", {"Αρχείο", "Προβολή", "Σύνδεσμος", "Λήψεις", "Ρυθμίσεις", "Βοήθεια"}, "Πίσω", "Μετάβαση σε URL",
         "Εισαγάγετε URL", "μ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        LanguagePane pane(UTF8_TERMINAL, "TERM=norfatest", std::string("-language ") + c.language);
        ASSERT_TRUE(pane.taken()) << pane.screen();
        pane.keys({"Escape"});
        for (const std::string &entry : c.bar) EXPECT_TRUE(pane.shows(entry)) << entry << "\n" << pane.screen();
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.shows(c.file_menu_entry)) << pane.screen();
        pane.tmux(std::string("send-keys -t t -l ") + c.go_to_url_key);
        EXPECT_TRUE(pane.shows(c.box_label)) << pane.screen();
        EXPECT_TRUE(pane.shows(c.box_title)) << pane.screen();
        pane.keys({"Escape"});
        EXPECT_TRUE(pane.hides(c.box_label)) << pane.screen();
        pane.keys({"Q"});
        EXPECT_EQ(pane.ended(), 0) << pane.screen();
    }
}

// With the menu bar open: Setup (fifth in every language), which shows setup_entry, then
// its Language entry by language_key; the list opens at the current language, and the one
// chosen is rows below it (above it when rows is negative).
void choose_language(LanguagePane &pane, const char *setup_entry, const char *language_key, int rows)
{
    pane.keys({"Right", "Right", "Right", "Right", "Enter"});
    ASSERT_TRUE(pane.shows(setup_entry)) << pane.screen();
    pane.keys({language_key});
    ASSERT_TRUE(pane.shows("Bahasa Indonesian")) << pane.screen();
    for (int i = 0; i < (rows < 0 ? -rows : rows); i++) pane.keys({rows < 0 ? "Up" : "Down"});
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.hides("Bahasa Indonesian")) << pane.screen();
}

// Setup > Language lists the own names; choosing one turns the menus into it at once,
// and choosing English turns them back. German is 14 rows below English.
TEST(LanguagesInTmux, LanguageMenuSwitchesAndBack)
{
    LanguagePane pane(UTF8_TERMINAL, "TERM=norfatest", "");
    ASSERT_TRUE(pane.taken()) << pane.screen();
    pane.keys({"Escape"});
    ASSERT_NO_FATAL_FAILURE(choose_language(pane, "Terminal options", "l", 14));
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.shows("Einstellungen")) << pane.screen();
    EXPECT_TRUE(pane.shows("Datei")) << pane.screen();

    ASSERT_NO_FATAL_FAILURE(choose_language(pane, "Terminaloptionen", "s", -14));
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.shows("Setup")) << pane.screen();
    EXPECT_TRUE(pane.shows("File")) << pane.screen();
    pane.keys({"Escape", "Q"});
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

// The Language menu turns a page's view into Danish and back: the menu bar and the status
// line, which describes the selected submit button, follow at once. Danish is 8 rows below
// English.
TEST(LanguagesInTmux, LanguageMenuSwitchesToDanishAndBackWithTheStatusLine)
{
    temporary_directory pages;
    std::string page = pages.path + "/form.html";
    FILE *f = fopen(page.c_str(), "w");
    fputs("<form action=\"http://example.invalid/go\"><input type=submit value=Go></form>\n", f);
    fclose(f);
    LanguagePane pane(UTF8_TERMINAL, "TERM=norfatest", "file://" + page);
    ASSERT_TRUE(pane.taken()) << pane.screen();
    ASSERT_TRUE(pane.shows("Submit form to http://example.invalid/go")) << pane.screen();

    pane.keys({"Escape"});
    ASSERT_NO_FATAL_FAILURE(choose_language(pane, "Terminal options", "l", 8));
    EXPECT_TRUE(pane.shows("Send formular til http://example.invalid/go")) << pane.screen();
    EXPECT_FALSE(pane.shows("Submit form to", 100)) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.shows("Indstillinger")) << pane.screen();
    EXPECT_TRUE(pane.shows("Overførsler")) << pane.screen();

    // Danish Setup menu: Sprog has the hotkey P.
    ASSERT_NO_FATAL_FAILURE(choose_language(pane, "Terminalindstillinger", "p", -8));
    EXPECT_TRUE(pane.shows("Submit form to http://example.invalid/go")) << pane.screen();
    EXPECT_FALSE(pane.shows("Send formular til", 100)) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.shows("Setup")) << pane.screen();
    EXPECT_TRUE(pane.shows("Downloads")) << pane.screen();
    pane.keys({"Escape", "Q"});
    EXPECT_EQ(pane.ended(), 0) << pane.screen();
}

// Every language's Accept-Language value is what its requests send.
TEST(LanguagesOnTheWire, AcceptLanguageReachesThePeer)
{
    routed_peer peer([](int fd, const std::string &) {
        return reply(fd, "200 OK", "Content-Type: text/plain\r\n", "ok\n");
    });
    temporary_directory home;
    mkdir((home.path + "/.norfa").c_str(), 0700);
    for (int i = 0; i < language_count(); i++) {
        SCOPED_TRACE(language_name(i));
        size_t seen = peer.requests_seen().size();
        program_result dump = run_program("norfa", {"-language", language_name(i), "-dump", peer.url("page")},
                                          {"HOME=" + home.path, "ASAN_OPTIONS=detect_leaks=0"});
        EXPECT_EQ(dump.status, 0) << dump.err;
        std::vector<std::string> requests = peer.requests_seen();
        ASSERT_EQ(requests.size(), seen + 1);
        // The header starts with the language's value; English as a fallback may follow.
        std::string header = std::string("\r\nAccept-Language: ") + language_table[i][TEXT_ACCEPT_LANGUAGE].text;
        size_t at = requests.back().find(header);
        ASSERT_NE(at, std::string::npos) << requests.back();
        char next = requests.back()[at + header.size()];
        EXPECT_TRUE(next == ',' || next == '\r') << requests.back();
    }
    EXPECT_NE(peer.requests_seen()[26].find("\r\nAccept-Language: sk,cs;q=0.5,"), std::string::npos);
}

}  // namespace
