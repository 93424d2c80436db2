// core/language.h: interface languages: text ids, the language table, and ui_text,
// which gives a text in the current language converted to a terminal's charset.
#pragma once

#include <array>

#include "core/ui_texts.h"

struct terminal;

// Text ids. Entries 1-3 of every language are data, not interface texts; the others
// are named in core/ui_texts.h, each with its English words.
enum text_id : int {
    TEXT_NONE = 0,
    TEXT_CHARSET = 1,           // the charset of the language's texts
    TEXT_LANGUAGE_NAME = 2,     // the language's own name
    TEXT_ACCEPT_LANGUAGE = 3,   // the Accept-Language value of HTTP requests
#define NORFA_TEXT_ID(name, english) name,
    NORFA_UI_TEXTS(NORFA_TEXT_ID)
#undef NORFA_TEXT_ID
    TEXT_COUNT
};

// An id travels in a text pointer: the id n is the address of byte n of this block, so
// every toolkit argument may be a plain string or an id.
extern const char text_id_block[TEXT_COUNT];
inline const char *TXT(text_id id) { return &text_id_block[id]; }
// The id a text pointer carries, or -1 for a plain string.
inline int text_id_of(const char *text)
{
    if (text < text_id_block || text >= text_id_block + TEXT_COUNT) return -1;
    return int(text - text_id_block);
}

// One entry of a language's text array: entry n has id n; a NULL text is English.
struct language_entry {
    int id;
    const char *text;
};

// The current language (the `language` option): a language index.
extern int language;

// Clears the translation cache and selects English with 7-bit ASCII texts.
void init_language();
int language_count();
// The language's own name, as the language menu and the `language` option show it.
const char *language_name(int index);
// The index whose own name equals name ignoring case, or -1.
int language_by_name(const char *name);
// Selects the language; a malformed table or an unknown charset is an internal error.
void set_language(int index);
// Text of the current language in the charset of the terminal (7-bit ASCII without a
// terminal, UTF-8 for a graphics terminal). Plain strings come back unchanged. The
// result belongs to the language tables or the translation cache.
const char *ui_text(const char *text, terminal *term);
// The same for a codepage index instead of a terminal.
const char *ui_text_in_codepage(const char *text, int codepage);
// The English text of an id; a plain string unchanged.
const char *ui_text_english(const char *text);
// The letters that choose a menu entry (its hotkey text): the current language's own
// hotkey for the entry's text id where its file gives one, else ui_text of the menu's
// hotkey. In the terminal's charset; owned as ui_text's results are.
const char *ui_hotkey(const char *text, const char *hotkey, terminal *term);
// Entry 3 of the current language.
const char *accept_language();
// At exit: every cached translation and cache array.
void free_translations();

// The language table, one row per language in menu order; each row's array has
// TEXT_COUNT entries. Defined with the texts in core/language_data.cpp.
constexpr int LANGUAGE_COUNT = 33;
extern language_entry *const language_table[LANGUAGE_COUNT];
// Each language's menu hotkeys in its charset, sorted by id and ended by TEXT_NONE;
// nullptr for English, whose hotkeys are the menus' own.
extern const std::array<const language_entry *, LANGUAGE_COUNT> language_hotkeys;
