// Fuzzes the cookie store: Set-Cookie values for changing URLs, and the Cookie line of
// every URL named.
//
// The input is NUL-separated records. A record that begins with "http" is a URL: later
// values are set for it, and its Cookie line is built at once. A record that begins with
// '#' sets many cookies: 64 times its second byte (modulo 64) of them, spread over 1 +
// its third byte (modulo 64) hosts under the current one, each named by its number in
// front of the rest of the record. Any other record is a Set-Cookie value for the
// current URL, up to its first control character (as a reply head delivers it).
//
// Besides what the sanitizers catch, every Cookie line must be well formed, hold no
// cookie longer than the store takes, and no more cookies than the limits allow for the
// domains the host can match.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "net/cookies.h"
#include "net/url.h"

namespace {

[[noreturn]] void broken(const std::string &what, const std::string &url, const std::string &line)
{
    fprintf(stderr, "broken: %s\nURL: %s\nline: %s\n", what.c_str(), url.c_str(), line.c_str());
    abort();
}

void check_cookie_line(const std::string &url)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    append_cookie_header(&text, &length, url.c_str());
    std::string line(text, size_t(length));
    mem_free(text);
    if (line.empty()) return;
    if (line.compare(0, 8, "Cookie: ") || line.size() < 11 || line.compare(line.size() - 2, 2, "\r\n"))
        broken("not a Cookie line", url, line);
    std::string cookies = line.substr(8, line.size() - 10);
    for (unsigned char byte : cookies)
        if (byte < 32) broken("control character in the line", url, line);

    char *host = url_host_copy(url.c_str());
    size_t domains = 1;
    for (const char *p = host; *p; p++) domains += *p == '.';
    mem_free(host);
    size_t count = 0;
    for (size_t start = 0;; count++) {
        size_t end = cookies.find("; ", start);
        size_t piece = (end == std::string::npos ? cookies.size() : end) - start;
        if (piece > size_t(COOKIE_MAX_BYTES)) broken("a cookie over the size limit", url, line);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    count++;
    // Names and values end at the first ';': "; " only separates cookies. The host
    // matches itself and the text behind each of its dots.
    if (count > domains * COOKIES_PER_DOMAIN || count > size_t(COOKIES_IN_ALL))
        broken("more cookies than the limits allow", url, line);
}

// The current URL with a host "h<index>." in front of its host.
std::string url_under_host(const std::string &url, int index)
{
    size_t host = url.find("://");
    if (host == std::string::npos) return url;
    return url.substr(0, host + 3) + "h" + std::to_string(index) + "." + url.substr(host + 3);
}

// A Set-Cookie value as a reply head delivers it: up to its first control character.
std::string header_value(const std::string &text)
{
    size_t end = 0;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 32) end++;
    return text.substr(0, end);
}

void set_many(const std::string &url, const std::string &record)
{
    int count = 64 * (static_cast<unsigned char>(record[1]) % 64);
    int hosts = 1 + static_cast<unsigned char>(record[2]) % 64;
    std::string rest = header_value(record.substr(3));
    for (int i = 0; i < count; i++)
        set_cookie(url_under_host(url, i % hosts).c_str(), (std::to_string(i) + rest).c_str());
    check_cookie_line(url_under_host(url, 0));
    check_cookie_line(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string url = "http://www.fuzz.example/a/b";
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        std::string record = input.substr(start, end - start);
        start = end + 1;
        if (!record.compare(0, 4, "http")) {
            url = record;
            check_cookie_line(url);
        } else if (record.size() >= 3 && record[0] == '#') {
            set_many(url, record);
        } else {
            set_cookie(url.c_str(), header_value(record).c_str());
        }
    }
    check_cookie_line(url);
    cookie_store_free();
    return 0;
}
