// net/cookies.cpp: the in-memory cookie store: Set-Cookie parsing with the domain, path
// and secure rules, and the Cookie line of requests.
#include "net/cookies.h"

#include <cstring>

#include "core/memory.h"
#include "net/dns.h"
#include "net/http.h"
#include "net/url.h"

// The cookies of one domain (named in the header, laid out here). Each distinct domain
// (ignoring case) of the stored cookies has one, found through a hash table by its
// lower-case key, so that neither storing nor sending walks the whole store. A record
// goes when its last cookie does.
struct cookie_domain {
    cookie_domain *next_in_bucket;
    list_link cookies;        // through cookie::domain_link, newest first
    int count;
    unsigned hash;
    char key[1];              // the domain in lower case, in the same block
};

namespace {

// More buckets than the store can hold domains: chains stay short.
constexpr unsigned DOMAIN_BUCKETS = 4096;
static_assert(DOMAIN_BUCKETS > unsigned(COOKIES_IN_ALL));

list_link cookies = LIST_HEAD_INIT(cookies);
cookie_domain *domain_buckets[DOMAIN_BUCKETS];
int cookie_count;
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

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// FNV-1a of the text in lower case.
unsigned hash_nocase(const char *text)
{
    unsigned hash = 2166136261u;
    for (; *text; text++) hash = (hash ^ static_cast<unsigned char>(lower_ascii(*text))) * 16777619u;
    return hash;
}

cookie_domain *find_domain(const char *domain)
{
    unsigned hash = hash_nocase(domain);
    for (cookie_domain *d = domain_buckets[hash % DOMAIN_BUCKETS]; d; d = d->next_in_bucket)
        if (d->hash == hash && equals_nocase(d->key, domain)) return d;
    return nullptr;
}

cookie_domain *find_or_add_domain(const char *domain)
{
    if (cookie_domain *d = find_domain(domain)) return d;
    int length = int(strlen(domain));
    auto *d = static_cast<cookie_domain *>(alloc_block(int(offsetof(cookie_domain, key)) + length + 1));
    for (int i = 0; i <= length; i++) d->key[i] = lower_ascii(domain[i]);
    list_init(d->cookies);
    d->count = 0;
    d->hash = hash_nocase(domain);
    cookie_domain **bucket = &domain_buckets[d->hash % DOMAIN_BUCKETS];
    d->next_in_bucket = *bucket;
    *bucket = d;
    return d;
}

void remove_domain(cookie_domain *d)
{
    cookie_domain **at = &domain_buckets[d->hash % DOMAIN_BUCKETS];
    while (*at != d) at = &(*at)->next_in_bucket;
    *at = d->next_in_bucket;
    mem_free(d);
}

cookie *cookie_of_domain_link(list_link *l)
{
    return reinterpret_cast<cookie *>(reinterpret_cast<char *>(l) - offsetof(cookie, domain_link));
}

// Takes a stored cookie out of the store and frees it.
void free_cookie(cookie *c)
{
    list_unlink(list_link_of(c));
    list_unlink(&c->domain_link);
    cookie_count--;
    if (!--c->home->count) remove_domain(c->home);
    mem_free(c->name);
    if (c->value) mem_free(c->value);
    mem_free(c->server);
    mem_free(c->path);
    mem_free(c->domain);
    mem_free(c);
}

// Puts a new cookie at the front of the store and of its domain.
void add_cookie(cookie *c, cookie_domain *d)
{
    c->home = d;
    list_add_first(cookies, list_link_of(c));
    list_add_first(d->cookies, &c->domain_link);
    d->count++;
    cookie_count++;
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
    if (strnlen(header_value, COOKIE_MAX_BYTES + 1) > size_t(COOKIE_MAX_BYTES)) return;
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

    // The new cookie goes in first, so that its domain keeps its record while the one of
    // the same name (ignoring case) that it replaces goes.
    cookie_domain *d = find_or_add_domain(c->domain);
    add_cookie(c, d);
    for (list_link *l = c->domain_link.next; l != &d->cookies; l = l->next) {
        cookie *old = cookie_of_domain_link(l);
        if (!equals_nocase(old->name, c->name)) continue;
        free_cookie(old);
        break;
    }
    if (c->value && equals_nocase(c->value, "deleted")) return free_cookie(c);
    if (d->count > COOKIES_PER_DOMAIN) free_cookie(cookie_of_domain_link(d->cookies.prev));
    if (cookie_count > COOKIES_IN_ALL) free_cookie(list_item<cookie>(cookies.prev));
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
    // The domains that match the host: the host itself and, unless it is a dotted quad,
    // every text behind one of its dots. For each, the next of its cookies to send.
    bool quad = is_dotted_quad(host);
    int candidates = quad ? 1 : count_dots(host) + 1;
    auto *domains = alloc_array(cookie_domain *, candidates);
    auto *next_oldest = alloc_array(list_link *, candidates);
    int domain_count = 0;
    for (const char *suffix = host; suffix;) {
        if (cookie_domain *d = find_domain(suffix)) {
            domains[domain_count] = d;
            next_oldest[domain_count++] = d->cookies.prev;
        }
        suffix = quad ? nullptr : strchr(suffix, '.');
        if (suffix) suffix++;
    }
    if (!domain_count) {
        mem_free(domains);
        mem_free(next_oldest);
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
    // Oldest first over all the matching domains: each domain's list holds its newest
    // at the front, and ids grow with age.
    for (;;) {
        int oldest = -1;
        for (int i = 0; i < domain_count; i++) {
            if (next_oldest[i] == &domains[i]->cookies) continue;
            if (oldest < 0 ||
                cookie_of_domain_link(next_oldest[i])->id < cookie_of_domain_link(next_oldest[oldest])->id)
                oldest = i;
        }
        if (oldest < 0) break;
        cookie *c = cookie_of_domain_link(next_oldest[oldest]);
        next_oldest[oldest] = next_oldest[oldest]->prev;
        if (!cookie_path_matches(c->path, path)) continue;
        if (c->secure && !secure_allowed) continue;
        gstr_append(string, length, sent++ ? "; " : "Cookie: ");
        gstr_append(string, length, c->name);
        if (c->value) {
            gstr_append_char(string, length, '=');
            gstr_append(string, length, c->value);
        }
    }
    if (sent) gstr_append(string, length, "\r\n");
    mem_free(domains);
    mem_free(next_oldest);
    mem_free(host);
    mem_free(path);
}
