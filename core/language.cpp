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

// The same for the languages' own menu hotkeys.
const char **hotkey_translations[LANGUAGE_COUNT][CODEPAGE_COUNT];

const char *english_text(int id)
{
    const char *text = language_table[0][id].text;
    return text ? text : "";
}

int target_codepage(terminal *term)
{
    if (!term) return 0;
    return term->spec ? term->spec->charset : utf8_cp_index;
}

// The current language's text own (NULL when it has none) in the codepage, through the
// cache; fallback is 7-bit text used unconverted. Where no conversion is needed a
// fallback is remembered in *remember, when given, so the next lookup finds it directly.
const char *cached(const char **(&cache)[LANGUAGE_COUNT][CODEPAGE_COUNT], int id, const char *own,
                   const char *fallback, int codepage, const char **remember)
{
    if (codepage < 0 || codepage >= CODEPAGE_COUNT) codepage = 0;
    const char **&slot = cache[language][codepage];
    if (slot && slot[id]) return slot[id];

    if (!slot && (language_codepage == 0 || language_codepage == codepage)) {
        if (own) return own;
        if (remember) *remember = fallback;
        return fallback;
    }

    if (!slot) slot = static_cast<const char **>(alloc_zeroed(array_size(TEXT_COUNT, sizeof *slot)));
    char *converted;
    if (own) {
        conversion_table *table = build_conv_table(language_codepage, codepage);
        converted = convert_text(table, own, int(strlen(own)), nullptr);
    } else {
        converted = dup_string(fallback);
    }
    slot[id] = converted;
    return converted;
}

void free_cache(const char **(&cache)[LANGUAGE_COUNT][CODEPAGE_COUNT])
{
    for (auto &row : cache) {
        for (const char **&slot : row) {
            if (!slot) continue;
            for (int id = 0; id < TEXT_COUNT; id++)
                if (slot[id]) mem_free(const_cast<char *>(slot[id]));
            mem_free(slot);
            slot = nullptr;
        }
    }
}

// The current language's own hotkey for the id, NULL when it has none.
const char *own_hotkey(int id)
{
    const language_entry *list = language_hotkeys[language];
    if (!list) return nullptr;
    for (; list->id != TEXT_NONE; list++)
        if (list->id == id) return list->text;
    return nullptr;
}

}  // namespace

void init_language()
{
    memset(translations, 0, sizeof translations);
    memset(hotkey_translations, 0, sizeof hotkey_translations);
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
    language_entry &entry = language_table[language][id];
    return cached(translations, id, entry.text, english_text(id), codepage, &entry.text);
}

const char *ui_text(const char *text, terminal *term)
{
    if (text_id_of(text) < 0) return text;
    return ui_text_in_codepage(text, target_codepage(term));
}

const char *ui_hotkey(const char *text, const char *hotkey, terminal *term)
{
    int id = text_id_of(text);
    const char *own = id < 0 ? nullptr : own_hotkey(id);
    if (!own) return ui_text(hotkey, term);
    return cached(hotkey_translations, id, own, "", target_codepage(term), nullptr);
}

const char *ui_text_english(const char *text)
{
    int id = text_id_of(text);
    return id < 0 ? text : english_text(id);
}

const char *accept_language() { return language_table[language][TEXT_ACCEPT_LANGUAGE].text; }

void free_translations()
{
    free_cache(translations);
    free_cache(hotkey_translations);
}
