// net/cookies.cpp: the in-memory cookie store: Set-Cookie parsing with the domain, path
// and secure rules, and the Cookie line of requests.
#include "net/cookies.h"

#include <cstring>

#include "core/memory.h"
#include "net/dns.h"
#include "net/http.h"
#include "net/url.h"

namespace {

// One distinct domain of the cookies ever stored; the text is in the same block.
struct known_domain {
    list_link link;
    char domain[1];
};

list_link cookies = LIST_HEAD_INIT(cookies);
list_link known_domains = LIST_HEAD_INIT(known_domains);
int next_cookie_id;

bool equals_nocase(const char *a, const char *b)
{
    return !case_differs_n(a, b, int(strlen(b)) + 1);
}

bool is_dotted_quad(const char *host)
{
    unsigned char address[4];
    return dns_parse_dotted_quad(host, address);
}

void free_cookie(cookie *c)
{
    list_unlink(list_link_of(c));
    mem_free(c->name);
    if (c->value) mem_free(c->value);
    mem_free(c->server);
    mem_free(c->path);
    mem_free(c->domain);
    mem_free(c);
}

void remember_domain(const char *domain)
{
    for (known_domain *d : list_elements<known_domain>(known_domains))
        if (equals_nocase(d->domain, domain)) return;
    int length = int(strlen(domain));
    auto *d = static_cast<known_domain *>(alloc_block(int(offsetof(known_domain, domain)) + length + 1));
    memcpy(d->domain, domain, size_t(length) + 1);
    list_add_first(known_domains, list_link_of(d));
}

// The dots a domain must hold: one under the generic top-level domains or when the label
// before the last dot is longer than three characters, else two, so that a short second
// level under a country code (a "co" domain) is never a cookie domain of its own.
int dots_needed(const char *domain)
{
    static const char *const generic_endings[] = {".com", ".edu", ".net", ".org", ".gov", ".mil", ".int"};
    int length = int(strlen(domain));
    for (const char *ending : generic_endings)
        if (length > 4 && !case_differs_n(domain + length - 4, ending, 4)) return 1;
    const char *last_dot = strrchr(domain, '.');
    if (last_dot) {
        const char *label = last_dot;
        while (label > domain && label[-1] != '.') label--;
        if (last_dot - label > 3) return 1;
    }
    return 2;
}

int count_dots(const char *text)
{
    int dots = 0;
    for (; *text; text++) dots += *text == '.';
    return dots;
}

// The domain the cookie is stored for: the attribute when the rules allow it, else the
// host that set it. A new string.
char *cookie_domain_for(const char *header_value, const char *host)
{
    char *domain = find_header_parameter(header_value, "domain", 0);
    if (!domain) return dup_string(host);
    if (domain[0] == '.') memmove(domain, domain + 1, strlen(domain));
    if (!cookie_domain_matches(domain, host) || count_dots(domain) < dots_needed(domain)) {
        mem_free(domain);
        return dup_string(host);
    }
    return domain;
}

char *cookie_path_of(const char *header_value)
{
    char *path = find_header_parameter(header_value, "path", 0);
    if (!path) return dup_string("/");
    if (path[0] == '/') return path;
    char *rooted = dup_string("/");
    heap_str_append(&rooted, path);
    mem_free(path);
    return rooted;
}

bool starts_https(const char *url)
{
    return !case_differs_n(url, "https://", 8);
}

}  // namespace

void cookie_store_init()
{
}

void cookie_store_free()
{
    for (cookie *c : list_elements<cookie>(cookies)) free_cookie(c);
    for (known_domain *d : list_elements<known_domain>(known_domains)) {
        list_unlink(list_link_of(d));
        mem_free(d);
    }
}

int cookie_domain_matches(const char *domain, const char *host)
{
    if (equals_nocase(host, domain)) return 1;
    if (is_dotted_quad(host)) return 0;
    int host_length = int(strlen(host));
    int domain_length = int(strlen(domain));
    if (host_length <= domain_length) return 0;
    const char *tail = host + host_length - domain_length;
    return tail[-1] == '.' && equals_nocase(tail, domain);
}

int cookie_path_matches(const char *cookie_path, const char *request_path)
{
    int length = int(strlen(cookie_path));
    if (!length) return 1;
    if (strncmp(cookie_path, request_path, size_t(length))) return 0;
    if (cookie_path[length - 1] == '/') return 1;
    char next = request_path[length];
    return !next || next == URL_POST_MARK || next == '/' || next == '?' || next == '&';
}

void set_cookie(const char *url, const char *header_value)
{
    if (!*header_value || *header_value == '=' || *header_value == ';') return;
    const char *pair_end = strchr(header_value, ';');
    if (!pair_end) pair_end = header_value + strlen(header_value);
    const char *equals = static_cast<const char *>(memchr(header_value, '=', size_t(pair_end - header_value)));
    if (equals && equals + 1 == pair_end) return;

    char *host = url_host_copy(url);
    if (!*host) {
        mem_free(host);
        return;
    }
    auto *c = static_cast<cookie *>(alloc_zeroed(sizeof(cookie)));
    const char *name_end = equals ? equals : pair_end;
    c->name = copy_bytes_to_string(header_value, int(name_end - header_value));
    c->value = equals ? copy_bytes_to_string(equals + 1, int(pair_end - equals - 1)) : nullptr;
    c->server = host;
    c->path = cookie_path_of(header_value);
    c->domain = cookie_domain_for(header_value, host);
    char *secure = find_header_parameter(header_value, "secure", 0);
    c->secure = secure != nullptr;
    if (secure) mem_free(secure);
    c->id = next_cookie_id++;
    list_init(c->link);

    for (cookie *old : list_elements<cookie>(cookies))
        if (equals_nocase(old->name, c->name) && equals_nocase(old->domain, c->domain)) free_cookie(old);
    if (c->value && equals_nocase(c->value, "deleted")) {
        free_cookie(c);
        return;
    }
    list_add_first(cookies, list_link_of(c));
    remember_domain(c->domain);
}

void set_cookies_from_head(const char *url, const char *head)
{
    const char *position = head;
    while (char *value = find_header_value(position, "Set-Cookie", &position)) {
        set_cookie(url, value);
        mem_free(value);
    }
}

void append_cookie_header(char **string, int *length, const char *url)
{
    const char *data;
    int data_length;
    if (split_url_parts(url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, &data, &data_length, nullptr))
        return;
    char *host = url_host_copy(url);
    bool known = false;
    for (known_domain *d : list_elements<known_domain>(known_domains))
        if (cookie_domain_matches(d->domain, host)) known = true;
    if (!known) {
        mem_free(host);
        return;
    }
    char *path = dup_string("/");
    if (data) {
        char *rest = copy_bytes_to_string(data, data_length);
        heap_str_append(&path, rest);
        mem_free(rest);
    }
    bool secure_allowed = starts_https(url);
    int sent = 0;
    // Oldest first: the list holds the newest at its front.
    for (list_link *l = cookies.prev; l != &cookies; l = l->prev) {
        cookie *c = list_item<cookie>(l);
        if (!cookie_domain_matches(c->domain, host) || !cookie_path_matches(c->path, path)) continue;
        if (c->secure && !secure_allowed) continue;
        gstr_append(string, length, sent++ ? "; " : "Cookie: ");
        gstr_append(string, length, c->name);
        if (c->value) {
            gstr_append_char(string, length, '=');
            gstr_append(string, length, c->value);
        }
    }
    if (sent) gstr_append(string, length, "\r\n");
    mem_free(host);
    mem_free(path);
}
