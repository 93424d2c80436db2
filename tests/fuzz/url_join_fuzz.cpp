// Fuzzes joining, normalising, splitting and typed-text completion of URLs.
//
// The input is up to three NUL-separated texts: a base URL, a link and typed text (a
// missing one is taken from the one before). Besides what the sanitizers catch it
// checks that split parts lie inside the URL, that a normalised URL of a scheme with an
// authority stays as it is when normalised again, and that typed text completes to such
// a URL that parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "core/memory.h"
#include "net/url.h"

namespace {

void require(bool condition, const char *what, const std::string &url)
{
    if (condition) return;
    fprintf(stderr, "broken: %s: \"%s\"\n", what, url.c_str());
    abort();
}

bool inside(const char *part, int length, const char *url)
{
    size_t url_length = strlen(url);
    return !part || (part >= url && length >= 0 && size_t(part - url) + size_t(length) <= url_length);
}

// Splits url and checks each part lies in it; true when it parses.
bool check_split(const char *url)
{
    int scheme_len, user_len, password_len, host_len, port_len, data_len;
    const char *user, *password, *host, *port, *data, *post;
    if (split_url_parts(url, &scheme_len, &user, &user_len, &password, &password_len, &host,
                        &host_len, &port, &port_len, &data, &data_len, &post))
        return false;
    require(inside(user, user_len, url) && inside(password, password_len, url) &&
                inside(host, host_len, url) && inside(port, port_len, url) &&
                inside(data, data_len, url) && data,
            "part outside the URL", url);
    require(!post || post[-1] == URL_POST_MARK, "post not behind the mark", url);
    return true;
}

void use_getters(const char *url)
{
    for (char *(*copy)(const char *) : {url_scheme_copy, url_user_copy, url_password_copy,
                                        url_host_copy, url_port_text_copy, url_authority_copy}) {
        char *part = copy(url);
        if (part) mem_free(part);
    }
    (void)url_port_number(url);
    (void)url_skips_socks_proxy(url);
    (void)url_fetch_handler(url);
    char *copy = dup_string(url);
    char *fragment = cut_url_fragment(copy);
    if (fragment) mem_free(fragment);
    mem_free(copy);
}

// Schemes whose URLs must have "//" after the colon keep their authority through
// normalising. (Without the slashes a ".." can climb into the authority's place:
// "mailto:/a/..//h" becomes "mailto://h", which parses anew.)
bool has_authority_slashes(const char *url)
{
    char *scheme = url_scheme_copy(url);
    if (!scheme) return false;
    bool slashes = false;
    for (const char *name : {"file", "https", "http", "proxy", "ftp", "finger", "smb"})
        slashes |= !strcasecmp(scheme, name);
    mem_free(scheme);
    return slashes;
}

void check_normalized_is_stable(const char *url)
{
    char *again = dup_string(url);
    normalize_url_path(&again);
    require(!strcmp(again, url), "normalising twice changes the URL", url);
    mem_free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, size_t size)
{
    std::string input(reinterpret_cast<const char *>(bytes), size);
    std::string texts[3];
    size_t start = 0;
    for (int i = 0; i < 3; i++) {
        size_t end = input.find('\0', start);
        texts[i] = start <= input.size() ? input.substr(start, end - start) : texts[i - 1];
        start = end == std::string::npos ? input.size() + 1 : end + 1;
    }
    const char *base = texts[0].c_str();
    const char *link = texts[1].c_str();
    const char *typed = texts[2].c_str();

    use_getters(base);
    use_getters(link);

    char *normalized = dup_string(base);
    normalize_url_path(&normalized);
    if (check_split(normalized) && has_authority_slashes(normalized))
        check_normalized_is_stable(normalized);
    mem_free(normalized);

    if (check_split(base)) {
        char *joined = resolve_relative_url(base, link);
        if (check_split(joined) && has_authority_slashes(joined)) check_normalized_is_stable(joined);
        use_getters(joined);
        mem_free(joined);
    }

    char *completed = complete_typed_url(typed, "/home/user");
    if (completed) {
        if (has_authority_slashes(completed)) {
            require(check_split(completed), "completed text does not parse", completed);
            check_normalized_is_stable(completed);
        }
        mem_free(completed);
    }
    return 0;
}
