// tools/gen_languages.cpp: turns the interface languages' UTF-8 source files
// (core/languages/*.txt, format in tools/language_file.h) into the C++ tables that
// core/language_data.cpp includes, each language's texts stored in its own charset by
// the program's codepage tables (html/charset_data.cpp). Also writes a back-translation
// table for reading the translations over: one line per id, the English text, then each
// language's text converted back to UTF-8. The rows follow the languages' own names in
// byte order, after English; every language but English has one file.
//
//   gen_languages --languages DIR --out FILE.inc --table FILE.txt
//
// Fails, naming file, line, language and id, on an unknown id, a text its charset cannot
// hold, an unknown charset or a language missing from the directory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/ui_texts.h"
#include "html/charset_data.h"
#include "tools/language_file.h"

namespace {

struct registered_text {
    const char *name;
    const char *english;
};

// Ids 1-3 are the data entries; the registered texts follow from 4 on.
constexpr int FIRST_TEXT_ID = 4;
constexpr registered_text registered[] = {
#define NORFA_REGISTERED(name, english) {#name, english},
    NORFA_UI_TEXTS(NORFA_REGISTERED)
#undef NORFA_REGISTERED
};

[[noreturn]] void fail(const std::string &message)
{
    fprintf(stderr, "gen_languages: %s\n", message.c_str());
    exit(1);
}

bool contains_ignoring_case(const std::string &haystack, const char *needle)
{
    auto lower = [](unsigned char c) { return char(tolower(c)); };
    std::string h, n(needle);
    std::transform(haystack.begin(), haystack.end(), std::back_inserter(h), lower);
    std::transform(n.begin(), n.end(), n.begin(), lower);
    return h.find(n) != std::string::npos;
}

// The codepage whose longest alias occurs in the name, as the program looks charsets up.
int codepage_of(const std::string &charset)
{
    int best = -1;
    size_t best_length = 0;
    for (int i = 0; i < CODEPAGE_COUNT; i++)
        for (const char *const *alias = codepage_table[i].aliases; *alias; alias++)
            if (strlen(*alias) > best_length && contains_ignoring_case(charset, *alias)) {
                best = i;
                best_length = strlen(*alias);
            }
    return best;
}

// Decodes one UTF-8 character; -1 for a malformed sequence.
int next_code_point(const std::string &text, size_t &at)
{
    unsigned char first = text[at++];
    if (first < 0x80) return first;
    int extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : -1;
    if (extra < 0) return -1;
    int code = first & (0x3F >> extra);
    for (int i = 0; i < extra; i++) {
        if (at >= text.size() || (text[at] & 0xC0) != 0x80) return -1;
        code = code << 6 | (text[at++] & 0x3F);
    }
    return code;
}

void append_utf8(std::string &out, int code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

struct place {
    const language_file *file;
    const language_file_entry *entry;
};

std::string where(const place &at)
{
    std::string line = at.entry ? ":" + std::to_string(at.entry->line) : "";
    std::string id = at.entry ? ", " + at.entry->id_name : "";
    return at.file->path + line + ": " + at.file->name + id;
}

// The text in the codepage's bytes; a character it lacks is a build error.
std::string encode(const std::string &utf8, int codepage, const place &at)
{
    const codepage_char *chars = codepage_table[codepage].chars;
    if (!chars) return utf8;
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        int code = next_code_point(utf8, i);
        if (code < 0) fail(where(at) + ": malformed UTF-8");
        if (code < 0x80) {
            out += char(code);
            continue;
        }
        const codepage_char *c = chars;
        while (c->byte && c->code_point != code) c++;
        if (!c->byte) {
            std::string shown;
            append_utf8(shown, code);
            char hex[16];
            snprintf(hex, sizeof hex, "U+%04X", code);
            fail(where(at) + ": \"" + shown + "\" (" + hex + ") is not in " +
                 at.file->charset);
        }
        out += char(c->byte);
    }
    return out;
}

std::string decode(const std::string &bytes, int codepage)
{
    const codepage_char *chars = codepage_table[codepage].chars;
    if (!chars) return bytes;
    std::string out;
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            out += char(byte);
            continue;
        }
        const codepage_char *c = chars;
        while (c->byte && c->byte != byte) c++;
        append_utf8(out, c->code_point);
    }
    return out;
}

// A C string literal; every byte outside printable ASCII as a three-digit octal escape,
// which never runs into the next character.
std::string literal(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '?') {
            out += "\\?";   // no trigraphs
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char octal[8];
            snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

struct language_output {
    language_file file;
    int codepage;
    std::map<int, std::string> texts;     // id -> bytes in the codepage
    std::map<int, std::string> hotkeys;   // id -> bytes in the codepage
};

language_output convert(language_file file)
{
    language_output out{std::move(file), -1, {}, {}};
    const language_file &f = out.file;
    out.codepage = codepage_of(f.charset);
    if (out.codepage < 0) fail(where({&f, nullptr}) + ": unknown charset " + f.charset);
    encode(f.name, out.codepage, {&f, nullptr});
    std::map<std::string, int> ids;
    for (int i = 0; i < int(std::size(registered)); i++) ids[registered[i].name] = FIRST_TEXT_ID + i;
    for (const language_file_entry &entry : f.entries) {
        auto id = ids.find(entry.id_name);
        if (id == ids.end()) fail(where({&f, &entry}) + ": no such id in core/ui_texts.h");
        if (entry.keeps_english) continue;
        out.texts[id->second] = encode(entry.text, out.codepage, {&f, &entry});
        if (!entry.hotkey.empty())
            out.hotkeys[id->second] = encode(entry.hotkey, out.codepage, {&f, &entry});
    }
    return out;
}

void write_tables(const std::string &path, const std::vector<language_output> &languages)
{
    std::ofstream w(path, std::ios::binary);
    w << "// Generated by tools/gen_languages.cpp from core/languages/*.txt. Do not edit.\n"
         "// Included by core/language_data.cpp: each language's translations and menu\n"
         "// hotkeys in its own charset, ended by a TEXT_NONE entry, then the rows in\n"
         "// table order (English, row 0, comes from core/ui_texts.h).\n\n";
    for (size_t i = 0; i < languages.size(); i++) {
        const language_output &l = languages[i];
        w << "// " << l.file.name << ", " << l.file.charset << "\n";
        w << "constexpr language_entry texts_" << i + 1 << "[] = {\n";
        for (const auto &[id, text] : l.texts)
            w << "    {" << registered[id - FIRST_TEXT_ID].name << ", " << literal(text) << "},\n";
        w << "    {TEXT_NONE, nullptr},\n};\n";
        w << "constexpr language_entry hotkeys_" << i + 1 << "[] = {\n";
        for (const auto &[id, hotkey] : l.hotkeys)
            w << "    {" << registered[id - FIRST_TEXT_ID].name << ", " << literal(hotkey) << "},\n";
        w << "    {TEXT_NONE, nullptr},\n};\n\n";
    }
    w << "// charset, own name, Accept-Language, texts, hotkeys\n";
    w << "constexpr generated_language generated_languages[] = {\n";
    for (size_t i = 0; i < languages.size(); i++) {
        const language_file &f = languages[i].file;
        w << "    {" << literal(f.charset) << ", "
          << literal(encode(f.name, languages[i].codepage, {&f, nullptr})) << ", "
          << literal(f.accept_language) << ", texts_" << i + 1 << ", hotkeys_" << i + 1 << "},\n";
    }
    w << "};\n";
}

void write_back_translation(const std::string &path, const std::vector<language_output> &languages)
{
    std::ofstream w(path, std::ios::binary);
    auto shown = [](std::string text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return "\"" + out + "\"";
    };
    w << "# One line per id: its name, the English text, then each language's text converted\n"
         "# back from its charset to UTF-8 (\"-\" where it is shown in English), a menu\n"
         "# hotkey in brackets. Columns: id | English";
    for (const language_output &l : languages) w << " | " << l.file.name;
    w << "\n";
    for (int i = 0; i < int(std::size(registered)); i++) {
        int id = FIRST_TEXT_ID + i;
        w << registered[i].name << " | " << shown(registered[i].english);
        for (const language_output &l : languages) {
            auto text = l.texts.find(id);
            w << " | " << (text == l.texts.end() ? "-" : shown(decode(text->second, l.codepage)));
            auto hotkey = l.hotkeys.find(id);
            if (hotkey != l.hotkeys.end()) w << " [" << decode(hotkey->second, l.codepage) << "]";
        }
        w << "\n";
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dir, out, table;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--languages") dir = argv[i + 1];
        else if (option == "--out") out = argv[i + 1];
        else if (option == "--table") table = argv[i + 1];
        else fail("unknown option " + option);
    }
    if (dir.empty() || out.empty() || table.empty())
        fail("usage: gen_languages --languages DIR --out FILE --table FILE");

    std::vector<std::string> paths;
    for (const auto &item : std::filesystem::directory_iterator(dir))
        if (item.path().extension() == ".txt") paths.push_back(item.path().string());
    std::sort(paths.begin(), paths.end());

    std::vector<language_output> languages;
    for (const std::string &path : paths) {
        language_file file;
        std::string error;
        if (!read_language_file(path, file, error)) fail(error);
        languages.push_back(convert(std::move(file)));
    }
    // The rows go in the order of the languages' own names, after English.
    std::sort(languages.begin(), languages.end(),
              [](const language_output &a, const language_output &b) { return a.file.name < b.file.name; });
    for (size_t i = 1; i < languages.size(); i++)
        if (languages[i].file.name == languages[i - 1].file.name)
            fail(languages[i].file.path + ": " + languages[i].file.name + " is also in " +
                 languages[i - 1].file.path);
    write_tables(out, languages);
    write_back_translation(table, languages);

    return 0;
}
