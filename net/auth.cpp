// net/auth.cpp: the Basic-authentication credentials store and the authorization lines
// of requests.
#include "net/auth.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/memory.h"
#include "core/options.h"
#include "net/http.h"
#include "net/sched.h"
#include "net/url.h"

namespace {

// Holds the credentials of servers and the HTTP proxy in one list, searched from the front.
// auth_add and auth_reuse_for_directory put the entry they touch first, so where several entries
// cover a directory, the one stored or moved last wins. Each entry owns its strings, and
// get_auth_header only borrows the ready-made Base64 text.
list_link auth_entries = LIST_HEAD_INIT(auth_entries);

bool equals_nocase(const char *a, const char *b)
{
    // The extra byte takes in b's terminator, so a longer host that merely starts with b does not
    // match: for "ab" three bytes are compared, and "abc" differs at the third.
    return !case_differs_n(a, b, int(strlen(b)) + 1);
}

bool is_proxy_url(const char *url) { return !case_differs_n(url, "proxy://", 8); }

// Passwords do not linger in freed memory.
void free_secret(char *text)
{
    // Must come before mem_free and needs a terminated, non-null string. Unlike a plain memset,
    // OPENSSL_cleanse is not optimised away.
    OPENSSL_cleanse(text, strlen(text));
    mem_free(text);
}

void free_entry(auth_entry *e)
{
    list_unlink(list_link_of(e));
    mem_free(e->host);
    mem_free(e->realm);
    mem_free(e->user);
    free_secret(e->password);
    if (e->directory) mem_free(e->directory);
    free_secret(e->credentials);
    mem_free(e);
}

// The data part of url up to and including its last '/'; "" when it has none.
char *url_directory(const char *url)
{
    const char *data;
    int length;
    if (split_url_parts(url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, &data, &length, nullptr) || !data)
        return dup_string("");
    while (length > 0 && data[length - 1] != '/') length--;
    // "a/b/c.html" gives "a/b/" and "index.html" gives "". Keeping the slash is what makes the
    // prefix test in find_entry stop at whole path components.
    return copy_bytes_to_string(data, length);
}

bool same_server(const auth_entry *e, int proxy, const char *host, int port)
{
    return e->proxy == proxy && e->port == port && equals_nocase(e->host, host);
}

// The first entry of the server (or proxy) whose directory covers directory.
auth_entry *find_entry(int proxy, const char *host, int port, const char *directory)
{
    for (auth_entry *e : list_elements<auth_entry>(auth_entries)) {
        if (!same_server(e, proxy, host, port)) continue;
        // The proxy test comes first because proxy entries have a NULL directory. For servers this
        // is a prefix test: "docs/" covers "docs/api/" but not "docs2/", and "" covers every
        // directory. The first match in list order is taken, not the longest.
        if (proxy || !strncmp(e->directory, directory, strlen(e->directory))) return e;
    }
    return nullptr;
}

void append_basic_line(char **text, int *length, const char *name, const char *credentials)
{
    gstr_append(text, length, name);
    gstr_append(text, length, "Basic ");
    gstr_append(text, length, credentials);
    gstr_append(text, length, "\r\n");
}

// The realm in a Basic challenge: the text between its first two double quotes, a
// backslash taking the next character as it is. NULL without a double quote.
char *quoted_realm(const char *challenge)
{
    const char *quote = strchr(challenge, '"');
    if (!quote) return nullptr;
    char *realm;
    int length;
    gstr_init(&realm, &length);
    for (const char *p = quote + 1; *p && *p != '"'; p++) {
        // The p[1] check keeps a backslash at the very end from stepping over the terminator. A
        // realm without a closing quote runs to the end of the challenge.
        if (*p == '\\' && p[1]) p++;
        gstr_append_char(&realm, &length, static_cast<unsigned char>(*p));
    }
    return realm;
}

}  // namespace

char *encode_basic_credentials(const char *user, const char *password)
{
    char *plain = dup_string(user);
    heap_str_append(&plain, ":");
    heap_str_append(&plain, password);
    int plain_length = int(strlen(plain));
    // Base64 writes four characters for each started group of three bytes, and EVP_EncodeBlock
    // adds a terminator: "user:pass" has 9 bytes, so 3 groups and 13 bytes.
    int size = array_size((plain_length + 2) / 3, 4) + 1;
    auto *encoded = static_cast<unsigned char *>(alloc_block(size));
    EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char *>(plain), plain_length);
    free_secret(plain);
    return reinterpret_cast<char *>(encoded);
}

char *get_auth_realm(const char *url, const char *head, int proxy)
{
    const char *name = proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    bool basic_seen = false, other_seen = false;
    const char *position = head;
    while (char *challenge = find_header_value(position, name, &position)) {
        if (case_differs_n(challenge, "Basic", 5)) {
            other_seen = true;
            mem_free(challenge);
            continue;
        }
        basic_seen = true;
        char *realm = quoted_realm(challenge);
        mem_free(challenge);
        if (realm) return realm;
    }
    // Reached only when no quoted realm was found. A Basic challenge without one, or no challenge
    // at all, falls through to the default realm.
    if (other_seen && !basic_seen) return nullptr;
    if (proxy) return dup_string(http_proxy);
    return url_host_copy(url);
}

void auth_add(const char *url, const char *realm, const char *user, const char *password, int proxy)
{
    char *server_url = proxy ? proxied_url(url) : dup_string(url);
    char *host = url_host_copy(server_url);
    int port = url_port_number(server_url);
    mem_free(server_url);
    // Old entries are freed before the arguments are copied below, so realm, user and password
    // must not point into a stored entry.
    for (auth_entry *e : list_elements<auth_entry>(auth_entries))
        if (same_server(e, proxy, host, port) && !strcmp(e->realm, realm)) free_entry(e);

    auto *e = static_cast<auth_entry *>(alloc_zeroed(sizeof(auth_entry)));
    // The entry takes over host, which is why it is not freed here.
    e->host = host;
    e->port = port;
    e->realm = dup_string(realm);
    e->user = dup_string(user);
    e->password = dup_string(password);
    e->directory = proxy ? nullptr : url_directory(url);
    e->credentials = encode_basic_credentials(user, password);
    e->proxy = proxy;
    list_add_first(auth_entries, list_link_of(e));
}

int auth_reuse_for_directory(const char *url, const char *realm)
{
    char *host = url_host_copy(url);
    int port = url_port_number(url);
    char *directory = url_directory(url);
    int result = -1;
    for (auth_entry *e : list_elements<auth_entry>(auth_entries)) {
        if (!same_server(e, 0, host, port) || strcmp(e->realm, realm)) continue;
        // An equal directory leaves the result at -1, so the caller can tell that these
        // credentials were already in use here. Otherwise the new directory replaces the old one,
        // which stays covered only if it lies below the new one.
        if (strcmp(e->directory, directory)) {
            mem_free(e->directory);
            e->directory = directory;
            // The entry owns the string now; clearing the pointer keeps the cleanup below from
            // freeing it.
            directory = nullptr;
            list_unlink(list_link_of(e));
            list_add_first(auth_entries, list_link_of(e));
            result = 0;
        }
        // One match is enough, since auth_add keeps a single entry per server and realm.
        break;
    }
    mem_free(host);
    if (directory) mem_free(directory);
    return result;
}

char *get_auth_header(const char *url)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    if (is_proxy_url(url)) {
        char *proxy_host = url_host_copy(url);
        auth_entry *e = find_entry(1, proxy_host, url_port_number(url), "");
        if (e) append_basic_line(&text, &length, "Proxy-Authorization: ", e->credentials);
        mem_free(proxy_host);
        const char *target = get_url_data(url);
        // From here on url is the address behind the proxy prefix, pointing into the caller's
        // string, so the server's credentials are looked up for the target and not for the proxy.
        url = target ? target : "";
    }

    char *user = url_user_copy(url);
    if (user && *user) {
        char *password = url_password_copy(url);
        char *credentials = encode_basic_credentials(user, password);
        append_basic_line(&text, &length, "Authorization: ", credentials);
        free_secret(credentials);
        free_secret(password);
    } else if (user) {
        // An empty user name leads to the store; a NULL one skips it, and no Authorization line is
        // added.
        char *host = url_host_copy(url);
        char *directory = url_directory(url);
        auth_entry *e = find_entry(0, host, url_port_number(url), directory);
        if (e) append_basic_line(&text, &length, "Authorization: ", e->credentials);
        mem_free(host);
        mem_free(directory);
    }
    if (user) mem_free(user);
    if (length) return text;
    mem_free(text);
    return nullptr;
}

void free_auth_entries()
{
    for (auth_entry *e : list_elements<auth_entry>(auth_entries)) free_entry(e);
}
