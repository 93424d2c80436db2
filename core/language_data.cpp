// core/language_data.cpp: the text arrays of the 33 interface languages.
//
// English comes from the registry in core/ui_texts.h and has every text. The other
// languages list their translations by id, each stored in the charset that entry 1
// names; a text they leave out is shown in English.
#include <array>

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

// A language's array from its three data entries and the translations it has.
template <std::size_t N>
constexpr text_array translated(const char *charset, const char *name, const char *accept,
                                const language_entry (&given)[N])
{
    text_array texts{};
    for (int id = 0; id < TEXT_COUNT; id++) texts[id] = {id, nullptr};
    texts[TEXT_CHARSET].text = charset;
    texts[TEXT_LANGUAGE_NAME].text = name;
    texts[TEXT_ACCEPT_LANGUAGE].text = accept;
    for (const language_entry &entry : given) texts[entry.id].text = entry.text;
    return texts;
}

constexpr text_array untranslated(const char *charset, const char *name, const char *accept)
{
    const language_entry none[] = {{TEXT_NONE, nullptr}};
    return translated(charset, name, accept, none);
}

// Czech and Slovak in ISO 8859-2.
constexpr language_entry czech[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Zru\xb9it"},
    {T_YES, "Ano"},
    {T_NO, "Ne"},
    {T_CLOSE, "Zav\xf8\xedt"},
    {T_CONFIG_ERROR, "Chyba konfigurace"},
};
constexpr language_entry slovak[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Zru\xb9i\xbb"},
    {T_YES, "\xc1no"},
    {T_NO, "Nie"},
    {T_CLOSE, "Zavrie\xbb"},
};
// ISO 8859-1.
constexpr language_entry german[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Abbrechen"},
    {T_YES, "Ja"},
    {T_NO, "Nein"},
    {T_CLOSE, "Schlie\xdf" "en"},
    {T_CONFIG_ERROR, "Konfigurationsfehler"},
};
constexpr language_entry french[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Annuler"},
    {T_YES, "Oui"},
    {T_NO, "Non"},
    {T_CLOSE, "Fermer"},
};
constexpr language_entry spanish[] = {
    {T_OK, "Aceptar"},
    {T_CANCEL, "Cancelar"},
    {T_YES, "S\xed"},
    {T_NO, "No"},
    {T_CLOSE, "Cerrar"},
};
constexpr language_entry italian[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Annulla"},
    {T_YES, "Si'"},
    {T_NO, "No"},
    {T_CLOSE, "Chiudi"},
};
constexpr language_entry dutch[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Annuleren"},
    {T_YES, "Ja"},
    {T_NO, "Nee"},
    {T_CLOSE, "Sluiten"},
};
constexpr language_entry swedish[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Avbryt"},
    {T_YES, "Ja"},
    {T_NO, "Nej"},
    {T_CLOSE, "St\xe4ng"},
};
constexpr language_entry polish[] = {
    {T_OK, "OK"},
    {T_CANCEL, "Anuluj"},
    {T_YES, "Tak"},
    {T_NO, "Nie"},
    {T_CLOSE, "Zamknij"},
};
// KOI8-R.
constexpr language_entry russian[] = {
    {T_OK, "OK"},
    {T_CANCEL, "\xef\xd4\xcd\xc5\xce\xc1"},
    {T_YES, "\xe4\xc1"},
    {T_NO, "\xee\xc5\xd4"},
};

text_array tables[LANGUAGE_COUNT] = {
    english_texts(),
    untranslated("us-ascii", "Bahasa Indonesian", "id"),
    untranslated("koi8-ru", "Belarusian", "be"),
    untranslated("ISO-8859-1", "Brazilian Portuguese", "pt-br,pt;q=0.9"),
    untranslated("cp1251", "Bulgarian", "bg"),
    untranslated("ISO-8859-1", "Catalan", "ca"),
    untranslated("ISO-8859-2", "Croatian", "hr"),
    translated("iso8859-2", "Czech", "cs,sk;q=0.5", czech),
    untranslated("ISO-8859-1", "Danish", "da"),
    translated("us-ascii", "Dutch", "nl", dutch),
    untranslated("ISO-8859-15", "Estonian", "et"),
    untranslated("ISO-8859-1", "Finnish", "fi"),
    translated("ISO-8859-1", "French", "fr", french),
    untranslated("ISO-8859-1", "Galician", "gl"),
    translated("ISO-8859-1", "German", "de", german),
    untranslated("ISO-8859-7", "Greek", "el"),
    untranslated("ISO-8859-2", "Hungarian", "hu"),
    untranslated("ISO-8859-1", "Icelandic", "is"),
    translated("it-ascii", "Italian", "it", italian),
    untranslated("Windows-1257", "Lithuanian", "lt"),
    untranslated("ISO-8859-1", "Norwegian", "no"),
    translated("ISO-8859-2", "Polish", "pl", polish),
    untranslated("ISO-8859-1", "Portuguese", "pt"),
    untranslated("ISO-8859-16", "Romanian", "ro"),
    translated("koi8-r", "Russian", "ru", russian),
    untranslated("iso-8859-5", "Serbian", "sr"),
    translated("iso8859-2", "Slovak", "sk,cs;q=0.5", slovak),
    translated("ISO-8859-1", "Spanish", "es", spanish),
    translated("ISO-8859-1", "Swedish", "sv", swedish),
    untranslated("ISO-8859-1", "Swiss German", "de"),
    untranslated("8859-9", "Turkish", "tr"),
    untranslated("koi8-u", "Ukrainian", "uk"),
    untranslated("ISO-8859-2", "Upper Sorbian", "sb"),
};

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
