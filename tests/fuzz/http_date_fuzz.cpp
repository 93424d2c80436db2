// Fuzzes the HTTP date parser with any text.
//
// Besides what the sanitizers catch, a text that parses must give a time that parses
// back to itself when written in each of the three forms the parser reads (RFC 1123,
// RFC 850 for the years its two digits can name, asctime).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "net/http.h"

namespace {

void check_form(const char *format, std::time_t t, const std::string &text)
{
    tm parts;
    if (!gmtime_r(&t, &parts)) return;
    char written[64];
    if (!strftime(written, sizeof written, format, &parts)) return;
    std::time_t again = parse_http_date(written);
    if (again == t) return;
    fprintf(stderr, "broken: \"%s\" gives %lld, written \"%s\" gives %lld\n", text.c_str(), (long long)t, written,
            (long long)again);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::time_t t = parse_http_date(text.c_str());
    if (!t) return 0;
    tm parts;
    if (!gmtime_r(&t, &parts)) return 0;
    int year = parts.tm_year + 1900;
    // strftime pads the day of asctime's form with a blank, as the form has it.
    if (year >= 1000 && year <= 9999) {
        check_form("%a, %d %b %Y %H:%M:%S GMT", t, text);
        check_form("%a %b %e %H:%M:%S %Y", t, text);
    }
    if (year >= 1970 && year <= 2069) check_form("%A, %d-%b-%y %H:%M:%S GMT", t, text);
    return 0;
}
