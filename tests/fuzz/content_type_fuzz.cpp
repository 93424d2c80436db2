// Fuzzes content typing: the type, encoding and save name of a document from its reply
// head and URL, and the text escaping of listings.
//
// The input is a head and a URL separated by a NUL (the rest after a second NUL is text
// to escape; without it the URL is). Besides what the sanitizers catch: the type is
// never empty, a save name or a server's suggested name holds no '/' nor control
// character, and the escaped text holds nothing that could open markup or end an
// attribute.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browse/associations.h"
#include "core/memory.h"
#include "net/content.h"
#include "tests/support/test_associations.h"

namespace {

[[noreturn]] void broken(const std::string &what, const std::string &text)
{
    fprintf(stderr, "broken: %s: \"%s\"\n", what.c_str(), text.c_str());
    abort();
}

void check_file_name(const char *name, const char *what)
{
    for (const char *p = name; *p; p++)
        if (*p == '/' || static_cast<unsigned char>(*p) < 32)
            broken(std::string(what) + " leaves the directory or holds a control", name);
}

void check_escaped(const std::string &text, int mode)
{
    char *out;
    int length;
    gstr_init(&out, &length);
    append_converted_text(&out, &length, text.data(), int(text.size()), mode);
    std::string escaped(out, size_t(length));
    mem_free(out);
    for (size_t i = 0; i < escaped.size(); i++) {
        unsigned char byte = static_cast<unsigned char>(escaped[i]);
        if (byte < 32) broken("control in escaped text", escaped);
        if (mode != CONVERT_FILE_NAME && strchr("<>\"'", byte)) broken("markup in escaped text", escaped);
        // Entities ("&#60;") are the only place for a '#' in an escaped URL.
        if (mode == CONVERT_URL_HTML && byte == '#' && (i == 0 || escaped[i - 1] != '&'))
            broken("'#' in an escaped URL", escaped);
        if (mode == CONVERT_URL_HTML && byte == '%' && escaped.compare(i, 3, "%25") && escaped.compare(i, 3, "%23"))
            broken("'%' that escapes nothing in an escaped URL", escaped);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // An extension rule and an association, so that the configured guesses run too.
    add_extension(" tar , tgz", "application/x-tar");
    add_extension("txt", "text/plain");
    add_test_association("viewer", "application/x-foo, image/x-bar");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t first = input.find('\0');
    std::string head = input.substr(0, first);
    std::string url = first == std::string::npos ? "http://fuzz.example/a.html" : input.substr(first + 1);
    size_t second = url.find('\0');
    std::string text = second == std::string::npos ? url : url.substr(second + 1);
    url = url.substr(0, second);

    char *type = deduce_content_type(head.c_str(), url.c_str());
    if (!*type) broken("empty content type", head);
    (void)content_type_is_html(type);
    mem_free(type);
    if (char *guess = extension_content_type(url.c_str())) mem_free(guess);
    if (char *encoding = deduce_content_encoding(head.c_str(), url.c_str())) {
        (void)encoding_file_suffix(encoding);
        mem_free(encoding);
    }
    if (char *suggested = content_disposition_name(head.c_str())) {
        check_file_name(suggested, "the suggested name");
        mem_free(suggested);
    }
    for (int decompressed = 0; decompressed < 2; decompressed++) {
        char *name = file_name_for_saving(url.c_str(), head.c_str(), decompressed);
        check_file_name(name, "the save name");
        mem_free(name);
    }
    char *name = file_name_for_saving(url.c_str(), nullptr, 0);
    check_file_name(name, "the save name without a head");
    mem_free(name);
    for (int mode : {CONVERT_FILE_NAME, CONVERT_URL_DECODED_HTML, CONVERT_HTML, CONVERT_URL_HTML})
        check_escaped(text, mode);
    return 0;
}
