// core/language.cpp: ui_text and its translation cache, and the language switch.
#include "core/language.h"

#include <strings.h>

#include <cstring>

#include "core/memory.h"
#include "core/terminal.h"
#include "html/charset_data.h"
#include "html/charsets.h"

const char text_id_block[TEXT_COUNT] = {};
int language = 0;

namespace {


// The current language's charset as a codepage index.
int language_codepage = 0;

// translations[language][codepage] is NULL or TEXT_COUNT converted texts, each NULL
// until first asked for. Every text in it is owned by the cache.
const char **translations[LANGUAGE_COUNT][CODEPAGE_COUNT];

const char *english_text(int id)
{
    const char *text = language_table[0][id].text;
    return text ? text : "";
}

}  // namespace

void init_language()
{
    memset(translations, 0, sizeof translations);
    language = 0;
    language_codepage = 0;
}

int language_count() { return LANGUAGE_COUNT; }

const char *language_name(int index) { return language_table[index][TEXT_LANGUAGE_NAME].text; }

int language_by_name(const char *name)
{
    for (int i = 0; i < LANGUAGE_COUNT; i++)
        if (!strcasecmp(language_name(i), name)) return i;
    return -1;
}

void set_language(int index)
{
    const language_entry *texts = language_table[index];
    for (int id = 0; id < TEXT_COUNT; id++)
        if (texts[id].id != id)
            report_internal_error("Bad table for language %s. Run script synclang.",
                                  language_name(index));
    int codepage = codepage_by_name(texts[TEXT_CHARSET].text);
    if (codepage < 0) report_internal_error("Unknown charset for language %s.", language_name(index));
    language = index;
    language_codepage = codepage;
}

const char *ui_text_in_codepage(const char *text, int codepage)
{
    int id = text_id_of(text);
    if (id < 0) return text;
    if (codepage < 0 || codepage >= CODEPAGE_COUNT) codepage = 0;

    const char **&slot = translations[language][codepage];
    if (slot && slot[id]) return slot[id];

    language_entry &entry = language_table[language][id];
    if (!slot && (language_codepage == 0 || language_codepage == codepage)) {
        // English is 7-bit ASCII, so a missing text needs no conversion either.
        if (!entry.text) entry.text = english_text(id);
        return entry.text;
    }

    if (!slot) slot = static_cast<const char **>(alloc_zeroed(array_size(TEXT_COUNT, sizeof *slot)));
    char *converted;
    if (entry.text) {
        conversion_table *table = build_conv_table(language_codepage, codepage);
        converted = convert_text(table, entry.text, int(strlen(entry.text)), nullptr);
    } else {
        converted = dup_string(english_text(id));
    }
    slot[id] = converted;
    return converted;
}

const char *ui_text(const char *text, terminal *term)
{
    if (text_id_of(text) < 0) return text;
    int codepage = 0;
    if (term) codepage = term->spec ? term->spec->charset : utf8_cp_index;
    return ui_text_in_codepage(text, codepage);
}

const char *ui_text_english(const char *text)
{
    int id = text_id_of(text);
    return id < 0 ? text : english_text(id);
}

const char *accept_language() { return language_table[language][TEXT_ACCEPT_LANGUAGE].text; }

void free_translations()
{
    for (auto &row : translations) {
        for (const char **&slot : row) {
            if (!slot) continue;
            for (int id = 0; id < TEXT_COUNT; id++)
                if (slot[id]) mem_free(const_cast<char *>(slot[id]));
            mem_free(slot);
            slot = nullptr;
        }
    }
}
