// The interface languages' files against the built tables: every language and every
// registered id, the data entries, the round trip through each charset, what layouts
// and printf rely on, and the hotkeys of the real menus and dialogs.
#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/language.h"
#include "core/memory.h"
#include "html/charsets.h"
#include "tools/language_file.h"

namespace {

// own name, charset, Accept-Language, in table order
struct language_row {
    const char *name;
    const char *charset;
    const char *accept_language;
};
// A row's position is the language's number, used with the same index as language_table; row 0 is
// English. The fixed size makes a surplus row a compile error, while a row left out would leave
// null pointers at the end, which the string comparisons report as failures.
constexpr language_row expected_rows[LANGUAGE_COUNT] = {
    {"English",              "us-ascii",     "en"},
    {"Bahasa Indonesian",    "us-ascii",     "id"},
    {"Belarusian",           "koi8-ru",      "be"},
    {"Brazilian Portuguese", "ISO-8859-1",   "pt-br,pt;q=0.9"},
    {"Bulgarian",            "cp1251",       "bg"},
    {"Catalan",              "ISO-8859-1",   "ca"},
    {"Croatian",             "ISO-8859-2",   "hr"},
    {"Czech",                "iso8859-2",    "cs,sk;q=0.5"},
    {"Danish",               "ISO-8859-1",   "da"},
    {"Dutch",                "us-ascii",     "nl"},
    {"Estonian",             "ISO-8859-15",  "et"},
    {"Finnish",              "ISO-8859-1",   "fi"},
    {"French",               "ISO-8859-1",   "fr"},
    {"Galician",             "ISO-8859-1",   "gl"},
    {"German",               "ISO-8859-1",   "de"},
    {"Greek",                "ISO-8859-7",   "el"},
    {"Hungarian",            "ISO-8859-2",   "hu"},
    {"Icelandic",            "ISO-8859-1",   "is"},
    {"Italian",              "it-ascii",     "it"},
    {"Lithuanian",           "Windows-1257", "lt"},
    {"Norwegian",            "ISO-8859-1",   "no"},
    {"Polish",               "ISO-8859-2",   "pl"},
    {"Portuguese",           "ISO-8859-1",   "pt"},
    {"Romanian",             "ISO-8859-16",  "ro"},
    {"Russian",              "koi8-r",       "ru"},
    {"Serbian",              "iso-8859-5",   "sr"},
    {"Slovak",               "iso8859-2",    "sk,cs;q=0.5"},
    {"Spanish",              "ISO-8859-1",   "es"},
    {"Swedish",              "ISO-8859-1",   "sv"},
    {"Swiss German",         "ISO-8859-1",   "de"},
    {"Turkish",              "8859-9",       "tr"},
    {"Ukrainian",            "koi8-u",       "uk"},
    {"Upper Sorbian",        "ISO-8859-2",   "sb"},
};

struct registered_text {
    const char *name;
    const char *english;
};
// One row per entry of NORFA_UI_TEXTS, in the list's order. `#name` turns the id into its
// spelling, so that the names written in the language files and sources can be looked up. Row n
// belongs to id FIRST_TEXT_ID + n, so the list and the ids must keep the same order.
constexpr registered_text registered[] = {
#define NORFA_REGISTERED(name, english) {#name, english},
    NORFA_UI_TEXTS(NORFA_REGISTERED)
#undef NORFA_REGISTERED
};
// The ids up to TEXT_ACCEPT_LANGUAGE are data entries without a row in registered, hence the
// subtraction of FIRST_TEXT_ID wherever a row is looked up by id.
constexpr int FIRST_TEXT_ID = TEXT_ACCEPT_LANGUAGE + 1;

// Searches row by row: a name in the third row gives FIRST_TEXT_ID + 2. A name that is not
// registered gives -1, which is below FIRST_TEXT_ID and so can be told from a real id.
int id_by_name(const std::string &name)
{
    for (int i = 0; i < int(std::size(registered)); i++)
        if (name == registered[i].name) return FIRST_TEXT_ID + i;
    return -1;
}

// Files come in the order readdir gives them, which is unspecified, so users find a language by
// the name inside the file and not by position. A directory that cannot be opened gives an empty
// list; the file count in the first test then fails.
std::vector<language_file> read_all_files()
{
    std::string dir = NORFA_SOURCE_DIR "/core/languages";
    std::vector<language_file> files;
    DIR *d = opendir(dir.c_str());
    if (!d) return files;
    while (dirent *item = readdir(d)) {
        // Copied because the next readdir may overwrite the entry.
        std::string name = item->d_name;
        // The length test comes first: for ".." the subtraction would wrap around and substr would
        // throw.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
        language_file file;
        std::string error;
        // An ASSERT cannot be used in a function that returns a value, so a file that fails to
        // parse is reported and the loop goes on; the file is still added to the list.
        EXPECT_TRUE(read_language_file(dir + "/" + name, file, error)) << error;
        files.push_back(file);
    }
    closedir(d);
    return files;
}

const std::vector<language_file> &all_files()
{
    // Read once, on first use, and shared by the tests after that. Parse errors therefore show up
    // in whichever test asks first.
    static const std::vector<language_file> files = read_all_files();
    return files;
}

// What each language says for each id: the file's UTF-8 texts and hotkeys.
struct translation {
    // Both maps are keyed by text id. An id absent from texts is shown in English; one absent from
    // hotkeys keeps the letter that the menu's source gives.
    std::map<int, std::string> texts;
    std::map<int, std::string> hotkeys;
};

const std::map<int, translation> &translations()
{
    static const std::map<int, translation> by_language = [] {
        std::map<int, translation> out;
        for (const language_file &file : all_files()) {
            // The subscript creates the language's record even if its file translates nothing, so
            // that a later at() finds each language that has a file.
            translation &t = out[language_by_name(file.name.c_str())];
            for (const language_file_entry &entry : file.entries) {
                // Skips the hotkey as well as the text, so such an id counts as untranslated in
                // the tests below.
                if (entry.keeps_english) continue;
                t.texts[id_by_name(entry.id_name)] = entry.text;
                if (!entry.hotkey.empty()) t.hotkeys[id_by_name(entry.id_name)] = entry.hotkey;
            }
        }
        return out;
    }();
    return by_language;
}

std::string to_utf8(const char *text, int codepage)
{
    conversion_table *table = build_conv_table(codepage, utf8_cp_index);
    char *converted = convert_text(table, text, int(strlen(text)), nullptr);
    std::string out = converted;
    // The converted buffer belongs to the caller, so it is released once the string has its copy.
    mem_free(converted);
    return out;
}

// The printf conversions in order, "%%" left out.
std::vector<std::string> conversions(const std::string &text)
{
    // Flags, width, precision, length, then the conversion letter. "%s: %-5ld%%" gives "%s" and
    // "%-5ld". "%%" is matched as a unit so that its second sign cannot start a conversion, as in
    // "%%d". A blank is not accepted as a flag, so "50% done" holds no conversion.
    static const std::regex conversion("%([-+#0]*[0-9*]*(\\.[0-9*]+)?(hh|h|ll|l|L|z|j|t)?[diouxXeEfgGcspn%])");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it)
        if ((*it)[0] != "%%") out.push_back((*it)[0]);
    return out;
}

// A text of nothing but blanks is returned whole, since npos as a length takes everything.
std::string leading_blanks(const std::string &text) { return text.substr(0, text.find_first_not_of(" \n")); }

// In "Name: " the last other character is at 4, so the result is the one blank from 5 on. Tabs do
// not count as blanks here.
std::string trailing_blanks(const std::string &text)
{
    size_t end = text.find_last_not_of(" \n");
    return end == std::string::npos ? text : text.substr(end + 1);
}

// utf8_get_char moves p past the character it returns, which is what ends the loop. An empty text
// gives an empty vector, so code that takes element 0 needs a text with at least one character.
std::vector<int> code_points(const std::string &utf8)
{
    std::vector<int> out;
    const char *p = utf8.c_str();
    while (*p) out.push_back(utf8_get_char(&p));
    return out;
}

int upper(int character) { return codepage_char_to_upper(character, utf8_cp_index); }

// Only the text is folded to upper case, so letter has to be upper case already: 'F' is found in
// "file", but 'f' is not.
bool contains_letter(const std::string &text, int letter)
{
    for (int c : code_points(text))
        if (upper(c) == letter) return true;
    return false;
}

// The tests switch the global language. TearDown runs even after a failed assertion, so the next
// test does not start in the language where this one stopped.
class LanguageFiles : public testing::Test {
protected:
    void SetUp() override { init_language(); }
    void TearDown() override
    {
        free_translations();
        init_language();
    }
};

TEST_F(LanguageFiles, EveryLanguageHasOneFileWithItsDataEntries)
{
    // One less than the languages because English has no file; its texts are the registered ones.
    ASSERT_EQ(int(all_files().size()), LANGUAGE_COUNT - 1);
    for (int i = 0; i < LANGUAGE_COUNT; i++) {
        SCOPED_TRACE(expected_rows[i].name);
        EXPECT_STREQ(language_name(i), expected_rows[i].name);
        EXPECT_STREQ(language_table[i][TEXT_CHARSET].text, expected_rows[i].charset);
        EXPECT_STREQ(language_table[i][TEXT_ACCEPT_LANGUAGE].text, expected_rows[i].accept_language);
        // A malformed table ends the whole process here instead of failing one expectation.
        set_language(i);   // the table check and the charset lookup pass
    }
    for (const language_file &file : all_files()) {
        int index = language_by_name(file.name.c_str());
        // Stops before an unusable index reaches expected_rows; 0 would be English, which must not
        // have a file.
        ASSERT_GE(index, 1) << file.path;
        EXPECT_EQ(file.charset, expected_rows[index].charset) << file.path;
        EXPECT_EQ(file.accept_language, expected_rows[index].accept_language) << file.path;
        for (const language_file_entry &entry : file.entries)
            EXPECT_GE(id_by_name(entry.id_name), FIRST_TEXT_ID) << file.path << ":" << entry.line;
    }
}

// Every language x every id: the built text is the file's, back through its charset
// unchanged, or the English one where the file has none.
TEST_F(LanguageFiles, TextsSurviveTheirCharset)
{
    std::ostringstream missing;
    for (int language_index = 1; language_index < LANGUAGE_COUNT; language_index++) {
        SCOPED_TRACE(language_name(language_index));
        // The built texts are stored in the language's own charset, so this codepage is needed to
        // compare them with the UTF-8 of the file.
        int codepage = codepage_by_name(language_table[language_index][TEXT_CHARSET].text);
        const translation &own = translations().at(language_index);
        int untranslated = 0;
        for (int id = FIRST_TEXT_ID; id < TEXT_COUNT; id++) {
            SCOPED_TRACE(registered[id - FIRST_TEXT_ID].name);
            const char *built = language_table[language_index][id].text;
            auto text = own.texts.find(id);
            if (text == own.texts.end()) {
                untranslated++;
                if (built) {
                    // This compares addresses, not characters: an untranslated entry is either
                    // null or the very pointer of the English row. A copy of the English text
                    // would fail.
                    EXPECT_EQ(built, language_table[0][id].text);
                }
                continue;
            }
            // Must stop the test, because to_utf8 takes the length of the text.
            ASSERT_NE(built, nullptr);
            // A letter that the charset cannot hold would come back as something else and differ
            // from the file.
            EXPECT_EQ(to_utf8(built, codepage), text->second);
            auto hotkey = own.hotkeys.find(id);
            if (hotkey != own.hotkeys.end()) {
                // The list has no length; a row with TEXT_NONE closes it. If the search runs to
                // that row, the null check below reports the hotkey as not built in.
                const language_entry *list = language_hotkeys[language_index];
                while (list->id != TEXT_NONE && list->id != id) list++;
                ASSERT_NE(list->text, nullptr);
                EXPECT_EQ(to_utf8(list->text, codepage), hotkey->second);
            }
        }
        // Only counted and printed at the end, so a newly registered text does not fail the test.
        if (untranslated) missing << language_name(language_index) << ": " << untranslated << " ";
    }
    // Texts registered after a language was written are shown in English until it is
    // translated; say how many there are.
    if (!missing.str().empty()) printf("Shown in English: %s\n", missing.str().c_str());
}

TEST_F(LanguageFiles, TranslationsKeepWhatTheProgramReliesOn)
{
    // Finds "&nbsp;" or "&#233;", but lets a bare "&" pass, as in "Save & exit", because no name
    // and semicolon follow it directly.
    static const std::regex entity("&[A-Za-z0-9#]+;");
    for (const auto &[language_index, own] : translations()) {
        SCOPED_TRACE(language_name(language_index));
        for (const auto &[id, text] : own.texts) {
            std::string english = registered[id - FIRST_TEXT_ID].english;
            SCOPED_TRACE(registered[id - FIRST_TEXT_ID].name);
            // The order counts, since the arguments are passed in the English order: "%s of %d"
            // must not become "%d of %s". Numbered arguments such as "%2$s" do not match the
            // pattern and so cannot stand in for "%s".
            EXPECT_EQ(conversions(text), conversions(english));
            EXPECT_EQ(leading_blanks(text), leading_blanks(english));
            EXPECT_EQ(trailing_blanks(text), trailing_blanks(english));
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                      std::count(english.begin(), english.end(), '\n'));
            EXPECT_FALSE(std::regex_search(text, entity)) << text;
            // The dialog test takes the first character of each text, so there has to be one.
            EXPECT_FALSE(text.empty());
        }
    }
    for (const language_file &file : all_files())
        for (const language_file_entry &entry : file.entries)
            if (entry.keeps_english) {
                EXPECT_FALSE(entry.reason.empty()) << file.path << ":" << entry.line;
            }
}

// One menu or dialog as its source defines it: text ids with their English hotkeys.
struct source_group {
    // Path and line of the group's first entry, shown in failure messages.
    std::string where;
    std::vector<std::pair<int, std::string>> entries;
};

// The groups of a source file: the entries between two lines that close a definition
// (a '}' in the first column), each matched by pattern (id name, then hotkey or ""). A
// message_box call is a dialog of its own, apart from the rest of its function.
std::vector<source_group> source_groups(const std::string &path, const std::regex &pattern)
{
    std::ifstream in(NORFA_SOURCE_DIR "/" + path);
    // The last group is always the open one that entries are added to.
    std::vector<source_group> groups(1);
    // Starts a new group only if the open one has entries, so definitions without texts leave no
    // empty groups behind.
    auto close_group = [&] {
        if (!groups.back().entries.empty()) groups.emplace_back();
    };
    std::string line;
    bool in_box = false;
    for (int number = 1; std::getline(in, line); number++) {
        // Tested before the line is matched, so that entries on the line of the call already
        // belong to the box.
        if (line.find("message_box(") != std::string::npos) {
            close_group();
            in_box = true;
        }
        // Matching goes line by line: an entry is seen only if all that its pattern needs stands
        // on one line.
        for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern); it != std::sregex_iterator(); ++it) {
            int id = id_by_name((*it)[1]);
            if (id < 0) continue;
            if (groups.back().entries.empty()) groups.back().where = path + ":" + std::to_string(number);
            groups.back().entries.push_back({id, (*it)[2]});
        }
        // Tested after matching, so buttons on the closing line still join the box, and a call
        // written on one line opens and closes here. The length test keeps the position from
        // wrapping on short lines.
        if (in_box && line.size() >= 2 && line.compare(line.size() - 2, 2, ");") == 0) {
            close_group();
            in_box = false;
        }
        // An indented brace closes nothing, so blocks inside a function do not split its group.
        if (!line.empty() && line[0] == '}') close_group();
    }
    // Leaves only groups with entries, and none at all for a file that could not be opened.
    if (groups.back().entries.empty()) groups.pop_back();
    return groups;
}

// Takes the .cpp files directly in these directories, without descending. The paths stay relative
// because source_groups puts NORFA_SOURCE_DIR in front of them.
std::vector<std::string> sources()
{
    std::vector<std::string> out;
    for (const char *dir : {"core", "browse", "net", "html", "graphics"}) {
        DIR *d = opendir((std::string(NORFA_SOURCE_DIR "/") + dir).c_str());
        if (!d) continue;
        while (dirent *item = readdir(d)) {
            std::string name = item->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".cpp") out.push_back(std::string(dir) + "/" + name);
        }
        closedir(d);
    }
    return out;
}

// Every group that one of the patterns finds in the sources.
std::vector<source_group> groups_in_sources(std::initializer_list<const std::regex *> patterns)
{
    // Each pattern gets a pass of its own over a file, so entries found by different patterns are
    // in separate groups and are never compared with each other, even within one function.
    std::vector<source_group> out;
    for (const std::string &path : sources())
        for (const std::regex *pattern : patterns)
            for (source_group &group : source_groups(path, *pattern)) out.push_back(group);
    return out;
}

// The hotkey has to be a string literal with at least one character; other entries are left out.
// `{TXT(T_FILE), "", "F", ...` gives T_FILE with "F".
std::vector<source_group> menus()
{
    // {TXT(T_X), "right", "HOTKEY", ...} rows and menu_add_item(menu, TXT(T_X), right, "HOTKEY", ...)
    static const std::regex row("\\{TXT\\((T_\\w+)\\), *\"[^\"]*\", *\"([^\"]+)\"");
    static const std::regex added("menu_add_item\\(&?\\w+, *TXT\\((T_\\w+)\\), *[^,]+, *\"([^\"]+)\"");
    return groups_in_sources({&row, &added});
}

std::vector<source_group> dialogs()
{
    // set_button_item(item, TXT(T_X), ...) and {TXT(T_X), function, flags} buttons
    static const std::regex set("set_button_item\\([^,]+, *TXT\\((T_\\w+)\\)()");
    // The empty parentheses supply the second capture that source_groups reads as the hotkey, here
    // "". Menu rows do not match, because their second field is a quoted string where this wants a
    // plain word.
    static const std::regex listed("\\{TXT\\((T_\\w+)\\)(), *\\w+, *(?:BUTTON_|0\\})");
    return groups_in_sources({&set, &listed});
}

// Gives UTF-8 from the file, not the built text, and falls back to English in the same way as the
// table does.
std::string text_in(int language_index, int id)
{
    if (language_index) {
        const translation &own = translations().at(language_index);
        auto text = own.texts.find(id);
        if (text != own.texts.end()) return text->second;
    }
    return registered[id - FIRST_TEXT_ID].english;
}

// English counts as translated, so its own menus and dialogs go through the same loops.
bool translated(int language_index, int id)
{
    return !language_index || translations().at(language_index).texts.count(id);
}

// A translated text without a hotkey of its own keeps the English letter, which must then occur in
// the translation too.
std::string hotkey_in(int language_index, int id, const std::string &english)
{
    if (language_index) {
        const translation &own = translations().at(language_index);
        auto hotkey = own.hotkeys.find(id);
        if (hotkey != own.hotkeys.end()) return hotkey->second;
    }
    return english;
}

bool share_letter(const std::vector<int> &a, const std::vector<int> &b)
{
    for (int c : a)
        if (std::find(b.begin(), b.end(), c) != b.end()) return true;
    return false;
}

TEST_F(LanguageFiles, MenuHotkeysOccurInTheirEntriesAndStayApart)
{
    // If the sources were rewritten so that the patterns match nothing, the loops below would have
    // nothing to check and pass; the minimum count prevents that.
    std::vector<source_group> groups = menus();
    // The menu bar and the File, View and Setup menus at least.
    ASSERT_GE(groups.size(), 4u);
    for (int language_index = 0; language_index < LANGUAGE_COUNT; language_index++) {
        SCOPED_TRACE(language_name(language_index));
        for (const source_group &group : groups) {
            SCOPED_TRACE(group.where);
            std::vector<std::vector<int>> letters, english_letters;
            for (const auto &[id, english_hotkey] : group.entries) {
                SCOPED_TRACE(registered[id - FIRST_TEXT_ID].name);
                std::vector<int> keys = code_points(hotkey_in(language_index, id, english_hotkey));
                for (int key : keys) {
                    // contains_letter depends on this, as it does not fold the key.
                    EXPECT_EQ(upper(key), key) << "a hotkey is upper case";
                    EXPECT_TRUE(contains_letter(text_in(language_index, id), key))
                        << "hotkey " << hotkey_in(language_index, id, english_hotkey) << " in \""
                        << text_in(language_index, id) << "\"";
                }
                // Both lists grow in step with group.entries, so index i means the same entry in
                // all three.
                letters.push_back(keys);
                english_letters.push_back(code_points(english_hotkey));
            }
            for (size_t i = 0; i < letters.size(); i++)
                for (size_t j = i + 1; j < letters.size(); j++) {
                    int a = group.entries[i].first, b = group.entries[j].first;
                    // The same id can occur twice in a group, and an English fallback next to a
                    // translated entry is not held against the language.
                    if (a == b || !translated(language_index, a) || !translated(language_index, b)) continue;
                    // Where the English letters already clash, a translation may clash as well.
                    // For English itself this skips every clashing pair, so there only the case
                    // and occurrence checks above can fail.
                    if (share_letter(english_letters[i], english_letters[j])) continue;
                    EXPECT_FALSE(share_letter(letters[i], letters[j]))
                        << registered[a - FIRST_TEXT_ID].name << " and " << registered[b - FIRST_TEXT_ID].name;
                }
        }
    }
}

TEST_F(LanguageFiles, ButtonsOfADialogStartWithDifferentLetters)
{
    std::vector<source_group> groups = dialogs();
    // Guards against patterns that no longer find the dialogs, as in the menu test.
    ASSERT_GE(groups.size(), 3u);
    for (int language_index = 0; language_index < LANGUAGE_COUNT; language_index++) {
        SCOPED_TRACE(language_name(language_index));
        for (const source_group &group : groups) {
            SCOPED_TRACE(group.where);
            for (size_t i = 0; i < group.entries.size(); i++)
                for (size_t j = i + 1; j < group.entries.size(); j++) {
                    int a = group.entries[i].first, b = group.entries[j].first;
                    if (a == b || !translated(language_index, a) || !translated(language_index, b)) continue;
                    int english_a = upper(code_points(text_in(0, a))[0]);
                    int english_b = upper(code_points(text_in(0, b))[0]);
                    // Only pairs that English keeps apart are checked: "Yes" and "No" must differ
                    // in translation too, while "Save" and "Skip" need not.
                    if (english_a == english_b) continue;
                    EXPECT_NE(upper(code_points(text_in(language_index, a))[0]),
                              upper(code_points(text_in(language_index, b))[0]))
                        << text_in(language_index, a) << " and " << text_in(language_index, b);
                }
        }
    }
}

// A menu entry with its own hotkey in the language: ui_hotkey gives it in the target
// charset and from the cache the second time; the menu's letters stay for plain
// strings and for English.
TEST_F(LanguageFiles, OwnHotkeysReachTheMenus)
{
    // Languages without hotkeys of their own are skipped, so the count at the end makes sure that
    // at least one was really tested.
    int checked = 0;
    for (int language_index = 1; language_index < LANGUAGE_COUNT; language_index++) {
        const language_entry *list = language_hotkeys[language_index];
        if (list->id == TEXT_NONE) continue;
        SCOPED_TRACE(language_name(language_index));
        set_language(language_index);
        // "Q" is the menu's letter, returned if the language has none. Without a terminal the
        // result is expected in codepage 0, hence the table to 0 below.
        const char *got = ui_hotkey(TXT(text_id(list->id)), "Q", nullptr);
        conversion_table *table = build_conv_table(codepage_by_name(language_table[language_index][TEXT_CHARSET].text), 0);
        char *expected = convert_text(table, list->text, int(strlen(list->text)), nullptr);
        EXPECT_STREQ(got, expected);
        mem_free(expected);
        // Compares pointers: the second call has to return the same string, not an equal one.
        EXPECT_EQ(ui_hotkey(TXT(text_id(list->id)), "Q", nullptr), got);
        // A plain string carries no text id, so no hotkey can be looked up for it, even while
        // another language is set.
        EXPECT_STREQ(ui_hotkey("plain", "Q", nullptr), "Q");
        checked++;
    }
    set_language(0);
    EXPECT_STREQ(ui_hotkey(TXT(T_FILE), "F", nullptr), "F");
    EXPECT_GT(checked, 0);
}

}  // namespace
