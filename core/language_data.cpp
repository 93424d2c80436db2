// core/language_data.cpp: the text arrays of the 33 interface languages.
//
// English comes from the registry in core/ui_texts.h and has every text. The other
// languages come from their files in core/languages/, converted at build time into the
// charset that entry 1 names; a text a language leaves out is shown in English.
#include <array>
#include <utility>

#include "core/language.h"

namespace {

using text_array = std::array<language_entry, TEXT_COUNT>;

constexpr text_array english_texts()
{
    text_array texts{};
    const char *english[] = {
        "", "us-ascii", "English", "en",
#define NORFA_ENGLISH_TEXT(name, english) english,
        NORFA_UI_TEXTS(NORFA_ENGLISH_TEXT)
#undef NORFA_ENGLISH_TEXT
    };
    static_assert(sizeof english / sizeof *english == TEXT_COUNT);
    for (int id = 0; id < TEXT_COUNT; id++) texts[id] = {id, english[id]};
    return texts;
}

// One language as tools/gen_languages.cpp writes it from core/languages/*.txt: its data
// entries, then its translations and menu hotkeys by id, each list ended by TEXT_NONE.
struct generated_language {
    const char *charset;
    const char *name;
    const char *accept_language;
    const language_entry *texts;
    const language_entry *hotkeys;
};

#include "language_texts.inc"

static_assert(std::size(generated_languages) == LANGUAGE_COUNT - 1,
              "core/languages/ needs one file for every language but English");

constexpr text_array translated(const generated_language &given)
{
    text_array texts{};
    for (int id = 0; id < TEXT_COUNT; id++) texts[id] = {id, nullptr};
    texts[TEXT_CHARSET].text = given.charset;
    texts[TEXT_LANGUAGE_NAME].text = given.name;
    texts[TEXT_ACCEPT_LANGUAGE].text = given.accept_language;
    for (const language_entry *entry = given.texts; entry->id != TEXT_NONE; entry++)
        texts[entry->id].text = entry->text;
    return texts;
}

template <std::size_t... rows>
constexpr std::array<text_array, LANGUAGE_COUNT> all_tables(std::index_sequence<rows...>)
{
    return {english_texts(), translated(generated_languages[rows])...};
}

std::array<text_array, LANGUAGE_COUNT> tables = all_tables(std::make_index_sequence<LANGUAGE_COUNT - 1>());

template <std::size_t... rows>
constexpr std::array<const language_entry *, LANGUAGE_COUNT> hotkey_rows(std::index_sequence<rows...>)
{
    return {nullptr, generated_languages[rows].hotkeys...};
}

}  // namespace

language_entry *const language_table[LANGUAGE_COUNT] = {
    tables[0].data(),  tables[1].data(),  tables[2].data(),  tables[3].data(),
    tables[4].data(),  tables[5].data(),  tables[6].data(),  tables[7].data(),
    tables[8].data(),  tables[9].data(),  tables[10].data(), tables[11].data(),
    tables[12].data(), tables[13].data(), tables[14].data(), tables[15].data(),
    tables[16].data(), tables[17].data(), tables[18].data(), tables[19].data(),
    tables[20].data(), tables[21].data(), tables[22].data(), tables[23].data(),
    tables[24].data(), tables[25].data(), tables[26].data(), tables[27].data(),
    tables[28].data(), tables[29].data(), tables[30].data(), tables[31].data(),
    tables[32].data(),
};

const std::array<const language_entry *, LANGUAGE_COUNT> language_hotkeys =
    hotkey_rows(std::make_index_sequence<LANGUAGE_COUNT - 1>());
