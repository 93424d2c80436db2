// Interface languages: the table's data entries, ui_text with its cache and its English
// fallback, and the checks of set_language.
#include "core/language.h"

#include <csignal>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/options.h"
#include "core/terminal.h"
#include "html/charsets.h"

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
    EXPECT_STREQ(ui_text_in_codepage(TXT(T_SEARCH_STRING_NOT_FOUND), utf8_cp_index),
                 "Search string not found");
    EXPECT_STREQ(ui_text(TXT(T_SEARCH_STRING_NOT_FOUND), nullptr), "Search string not found");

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

}  // namespace
