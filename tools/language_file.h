// tools/language_file.h: reads one interface language's source file (core/languages/*.txt),
// for the build's generator and for the test that checks every translation.
//
// A language file is UTF-8 text, one item per line; blank lines and lines starting with
// '#' are comments. Every value is a double-quoted string with C's escapes for a
// newline, a tab, a quote and a backslash (\n, \t, \" and two backslashes), so leading
// and trailing blanks stay visible.
//
//   language "German"                 the language's own name (the language menu, the
//                                     `language` option)
//   charset "ISO-8859-1"              the charset the build stores its texts in
//   accept-language "de"              what HTTP requests send as Accept-Language
//   T_SAVE_AS "Speichern unter"       a translation, keyed by the id's name in
//                                     core/ui_texts.h; the order of lines does not matter
//   T_SEARCH "Suchen" hotkey "S"      a menu entry's translation with the upper-case
//                                     letters that choose it (else the English ones)
//   T_URL english "reason"            the English text is kept on purpose, and why
//
// An id the file does not name is shown in English: that is how texts registered after
// the file was written appear until someone translates them.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

struct language_file_entry {
    std::string id_name;
    std::string text;        // UTF-8; empty for an English fallback
    std::string hotkey;      // UTF-8 upper-case letters; empty for the English ones
    std::string reason;      // why the English text is kept; empty for a translation
    bool keeps_english;
    int line;
};

struct language_file {
    std::string path;
    std::string name;
    std::string charset;
    std::string accept_language;
    std::vector<language_file_entry> entries;
};

namespace language_file_detail {

inline void skip_blanks(std::string_view &rest)
{
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
}

inline std::string_view take_word(std::string_view &rest)
{
    skip_blanks(rest);
    size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') end++;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// A quoted string with its escapes; false with error set when it is malformed.
inline bool take_string(std::string_view &rest, std::string &out, std::string &error)
{
    skip_blanks(rest);
    if (rest.empty() || rest.front() != '"') {
        error = "a quoted string expected";
        return false;
    }
    rest.remove_prefix(1);
    out.clear();
    while (!rest.empty() && rest.front() != '"') {
        char c = rest.front();
        rest.remove_prefix(1);
        if (c != '\\') {
            out += c;
            continue;
        }
        if (rest.empty()) break;
        char escaped = rest.front();
        rest.remove_prefix(1);
        switch (escaped) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default:
            error = std::string("unknown escape \\") + escaped;
            return false;
        }
    }
    if (rest.empty()) {
        error = "unterminated string";
        return false;
    }
    rest.remove_prefix(1);
    return true;
}

}  // namespace language_file_detail

// Reads the file; on failure returns false and sets error to "path:line: what".
inline bool read_language_file(const std::string &path, language_file &file, std::string &error)
{
    using namespace language_file_detail;
    file = {};
    file.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::string_view rest = line;
        skip_blanks(rest);
        if (rest.empty() || rest.front() == '#') continue;
        auto fail = [&](const std::string &what) {
            error = path + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        std::string word(take_word(rest));
        if (word.rfind("T_", 0) == 0) {
            language_file_entry entry{word, "", "", "", false, number};
            skip_blanks(rest);
            if (rest.substr(0, 7) == "english") {
                rest.remove_prefix(7);
                entry.keeps_english = true;
                if (!take_string(rest, entry.reason, error)) return fail(error);
                if (entry.reason.empty()) return fail(word + ": a kept English text needs a reason");
            } else {
                if (!take_string(rest, entry.text, error)) return fail(error);
                std::string_view option = take_word(rest);
                if (option == "hotkey") {
                    if (!take_string(rest, entry.hotkey, error)) return fail(error);
                    if (entry.hotkey.empty()) return fail(word + ": an empty hotkey");
                } else if (!option.empty()) {
                    return fail("unexpected \"" + std::string(option) + "\"");
                }
            }
            for (const language_file_entry &seen : file.entries)
                if (seen.id_name == word) return fail(word + " given twice");
            file.entries.push_back(entry);
        } else if (word == "language" || word == "charset" || word == "accept-language") {
            std::string &field = word == "language" ? file.name
                               : word == "charset"  ? file.charset
                                                    : file.accept_language;
            if (!field.empty()) return fail(word + " given twice");
            if (!take_string(rest, field, error)) return fail(error);
        } else {
            return fail("unknown line \"" + word + "\"");
        }
        skip_blanks(rest);
        if (!rest.empty()) return fail("unexpected text at the end of the line");
    }
    if (file.name.empty() || file.charset.empty() || file.accept_language.empty()) {
        error = path + ": the language, charset and accept-language lines are required";
        return false;
    }
    return true;
}
