// net/url.cpp: the protocol table and the routines that take URLs apart and put them
// together again.
#include "net/url.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "core/memory.h"
#include "net/external.h"
#include "net/file.h"
#include "net/finger.h"
#include "net/ftp.h"
#include "net/http.h"
#include "net/smb.h"
#include "net/ssl.h"

namespace {

// Lookups run from the first row; the all-zero row ends the table. The fetch and
// external handlers come from the modules of their protocols.
// scheme, default_port, fetch_handler, external_handler, then opaque_data,
// requires_double_slash, requires_path_slash, post_allowed, skips_socks_proxy
const protocol_row protocol_table[] = {
    {"file",      0, file_fetch,   nullptr,         1, 1, 0, 0, 1},
    {"https",   443, https_fetch,  nullptr,         0, 1, 1, 1, 0},
    {"http",     80, http_fetch,   nullptr,         0, 1, 1, 1, 0},
    {"proxy",  3128, proxy_fetch,  nullptr,         0, 1, 1, 1, 0},
    {"ftp",      21, ftp_fetch,    nullptr,         0, 1, 1, 0, 0},
    {"finger",   79, finger_fetch, nullptr,         0, 1, 1, 0, 0},
    {"smb",     139, smb_fetch,    nullptr,         0, 1, 1, 0, 1},
    {"mailto",    0, nullptr,      mailto_external, 0, 0, 0, 0, 0},
    {"telnet",    0, nullptr,      telnet_external, 0, 0, 0, 0, 1},
    {"tn3270",    0, nullptr,      tn3270_external, 0, 0, 0, 0, 1},
    {"mms",       0, nullptr,      mms_external,    1, 0, 1, 0, 1},
    {"magnet",    0, nullptr,      magnet_external, 1, 0, 0, 0, 1},
    {nullptr,     0, nullptr,      nullptr,         0, 0, 0, 0, 0},
};
static_assert(std::size(protocol_table) == 13, "twelve schemes and the end row");

// The parts of a parsed URL: pointers into it, NULL (length 0) when absent.
struct url_parts {
    const protocol_row *row;
    int scheme_len;
    const char *user;
    int user_len;
    const char *password;
    int password_len;
    const char *host;
    int host_len;
    const char *port;
    int port_len;
    const char *data;
    int data_len;
    const char *post;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes the user cannot see at the end of a link or typed text.
bool is_blank_or_control(char c) { return (unsigned char)c <= ' '; }

bool is_typed_blank(char c) { return c == ' ' || c == '\t'; }

bool starts_with_nocase(const char *text, const char *prefix)
{
    return !case_differs_n(text, prefix, int(strlen(prefix)));
}

int length_of(const char *from, const char *to) { return int(to - from); }

// The row whose scheme is the length bytes at scheme, ignoring ASCII case.
const protocol_row *find_row(const char *scheme, size_t length)
{
    for (const protocol_row *row = protocol_table; row->scheme; row++)
        if (strlen(row->scheme) == length && !case_differs_n(row->scheme, scheme, int(length)))
            return row;
    return nullptr;
}

// The parts of url, or NULL when it does not parse (with parts partly set).
const protocol_row *parse_url_fields(const char *url, url_parts *parts)
{
    if (!url) return nullptr;
    const char *colon = strchr(url, ':');
    if (!colon) return nullptr;
    const protocol_row *row = find_row(url, size_t(colon - url));
    if (!row) return nullptr;
    parts->scheme_len = length_of(url, colon);

    const char *authority = colon + 1;
    if (authority[0] == '/' && authority[1] == '/')
        authority += 2;
    else if (row->requires_double_slash)
        return nullptr;

    if (row->opaque_data) {
        parts->data = authority;
        parts->data_len = int(strlen(authority));
        parts->row = row;
        return row;
    }

    const char *first_separator = authority + strcspn(authority, "@/?");
    if (!*first_separator && row->requires_path_slash) return nullptr;
    const char *host = authority;
    if (*first_separator == '@') {
        // The user information may itself hold '@': it ends at the last one before the
        // path or query begins.
        const char *path_start = authority + strcspn(authority, "/?");
        const char *at = first_separator;
        for (const char *p = at; p < path_start; p++)
            if (*p == '@') at = p;
        const char *password_colon = strchr(authority, ':');
        if (password_colon && password_colon < at) {
            parts->user = authority;
            parts->user_len = length_of(authority, password_colon);
            parts->password = password_colon + 1;
            parts->password_len = length_of(password_colon + 1, at);
        } else {
            parts->user = authority;
            parts->user_len = length_of(authority, at);
        }
        host = at + 1;
    }

    const char *p = host + strcspn(host, ":/?");
    if (!*p && row->requires_path_slash) return nullptr;
    parts->host = host;
    parts->host_len = length_of(host, p);
    if (*p == ':') {
        const char *port = p + 1;
        p = port + strcspn(port, "/");
        if (!*p && row->requires_path_slash) return nullptr;
        for (const char *digit = port; digit < p; digit++)
            if (!is_digit(*digit)) return nullptr;
        parts->port = port;
        parts->port_len = length_of(port, p);
    }
    if (*p == '/') p++;

    const char *post_mark = strchr(p, URL_POST_MARK);
    parts->data = p;
    parts->data_len = post_mark ? length_of(p, post_mark) : int(strlen(p));
    parts->post = post_mark ? post_mark + 1 : nullptr;
    parts->row = row;
    return row;
}

// The parts of url, or NULL when it does not parse (with every part absent).
const protocol_row *parse_url(const char *url, url_parts *parts)
{
    *parts = url_parts{};
    const protocol_row *row = parse_url_fields(url, parts);
    if (!row) *parts = url_parts{};
    return row;
}

template <class T> void clear_out(T *out, T value)
{
    if (out) *out = value;
}

char *copy_part(const char *part, int length) { return copy_bytes_to_string(part ? part : "", length); }

// A new string: the first length bytes of text followed by tail.
char *join_text(const char *text, size_t length, const char *tail)
{
    size_t tail_length = strlen(tail);
    if (length + tail_length >= size_t(INT_MAX)) too_large_block();
    char *joined = static_cast<char *>(alloc_block(int(length + tail_length + 1)));
    memcpy(joined, text, length);
    memcpy(joined + length, tail, tail_length + 1);
    return joined;
}

// A new string: text with insert placed before byte at.
char *insert_text(const char *text, size_t at, const char *insert)
{
    size_t text_length = strlen(text);
    size_t insert_length = strlen(insert);
    if (text_length + insert_length >= size_t(INT_MAX)) too_large_block();
    char *joined = static_cast<char *>(alloc_block(int(text_length + insert_length + 1)));
    memcpy(joined, text, at);
    memcpy(joined + at, insert, insert_length);
    memcpy(joined + at + insert_length, text + at, text_length - at + 1);
    return joined;
}

// A '/' before the last '#' when no '/' follows it, else at the end: turns a bare
// "scheme://host" (with or without a fragment) into a URL with a path.
char *add_path_slash(const char *text)
{
    const char *hash = strrchr(text, '#');
    if (hash && !strchr(hash, '/')) return insert_text(text, size_t(hash - text), "/");
    return join_text(text, strlen(text), "/");
}

bool parses(const char *url)
{
    url_parts parts;
    return parse_url(url, &parts) != nullptr;
}

// Where the path of a parsed URL begins: the '/' in front of its data, or the data
// itself when no '/' stands there. A '/' of the "//" before an empty host is no path
// slash: a path that began there could swallow the authority. A local file URL's data
// already begins with the root '/', which is then the path's start, so that ".." and
// "/" links stay below the root instead of ending up relative.
const char *path_start(const char *url, const url_parts &parts)
{
    if (parts.row->opaque_data && parts.data[0] == '/') return parts.data;
    const char *authority_end = url;
    if (parts.port)
        authority_end = parts.port + parts.port_len;
    else if (parts.host)
        authority_end = parts.host + parts.host_len;
    if (parts.data > authority_end && parts.data[-1] == '/') return parts.data - 1;
    return parts.data;
}

// Where the path rewrite stops: the first '#', POST mark or end, and for http and https
// also the first '?' or ';'.
size_t path_length(const char *path, bool http_like)
{
    return strcspn(path, http_like ? "#\1?;" : "#\1");
}

bool is_http_like(const char *url) { return starts_with_nocase(url, "http"); }

// Rewrites the path that starts at buffer[start] (a '/') up to buffer[stop] in place,
// dropping "." segments and resolving ".." ones, and moves the rest behind it.
void remove_dot_segments(char *buffer, size_t start, size_t stop)
{
    size_t read = start;
    size_t write = start;
    bool lone_dot = stop - start == 3 && !memcmp(buffer + start, "/./", 3);
    while (read < stop) {
        const char *at = buffer + read;
        if (at[0] == '/' && at[1] == '.' && at[2] == '/' && !lone_dot) {
            read += 2;
            continue;
        }
        if (at[0] == '/' && at[1] == '.' && at[2] == '.' && (read + 3 == stop || at[3] == '/')) {
            while (write > start && buffer[write - 1] != '/') write--;
            if (write > start) write--;
            read += 3;
            if (read == stop) buffer[write++] = '/';
            continue;
        }
        buffer[write++] = buffer[read++];
    }
    memmove(buffer + write, buffer + stop, strlen(buffer + stop) + 1);
}

// The text with leading blanks skipped and trailing ones cut; a new string.
char *trim_typed_blanks(const char *text)
{
    while (is_typed_blank(*text)) text++;
    size_t length = strlen(text);
    while (length && is_typed_blank(text[length - 1])) length--;
    return join_text(text, length, "");
}

// Top-level names under which a typed "a.b" is taken as a web host.
const char *const web_domains[] = {
    "com",  "edu", "net",  "org",  "gov",  "mil", "int",  "arpa",   "aero", "biz", "coop",
    "info", "museum", "name", "pro", "cat", "jobs", "mobi", "travel", "tel", "onion", "exit",
};
static_assert(std::size(web_domains) == 22);

// Whether the last dot-separated label of the host part of typed text names a web host.
bool label_names_web_host(const char *text)
{
    size_t host_length = strcspn(text, ":/");
    const char *label = text;
    for (size_t i = 0; i < host_length; i++)
        if (text[i] == '.') label = text + i + 1;
    size_t length = size_t(text + host_length - label);
    if (length == 0) return true;
    if (std::all_of(label, label + length, is_digit)) return true;
    if (length == 2) return case_differs_n(label, "gz", 2) != 0;
    for (const char *name : web_domains)
        if (strlen(name) == length && !case_differs_n(label, name, int(length))) return true;
    return false;
}

// Typed "scheme:rest" written as "scheme://rest", with a '/' added when that alone does
// not parse; NULL when neither does.
char *complete_scheme_colon(const char *text, const char *colon)
{
    char *url = insert_text(text, size_t(colon - text) + 1, "//");
    if (parses(url)) return url;
    heap_str_append(&url, "/");
    if (parses(url)) return url;
    mem_free(url);
    return nullptr;
}

// Typed text that is not a URL, with a scheme prefix chosen from its shape; NULL when the
// result does not parse.
char *complete_with_prefix(const char *text)
{
    const char *c = text + strcspn(text, ".:/@");
    const char *slash_or_at = text + strcspn(text, "/@");
    if (*c == ':' && *slash_or_at != '@') return complete_scheme_colon(text, c);

    const char *prefix = "file://";
    if (*c == '.' && c != text && label_names_web_host(text)) prefix = "http://";
    if (*c == ':' || *c == '@' || starts_with_nocase(text, "ftp.")) prefix = "ftp://";

    char *url = join_text(prefix, strlen(prefix), text);
    if (strcmp(prefix, "file://") && !strchr(text, '/')) heap_str_append(&url, "/");
    if (parses(url)) return url;
    mem_free(url);
    return nullptr;
}

// The absolute URL for typed text without surrounding blanks, before the current
// directory and normalisation are applied; NULL when nothing can be made of it.
char *complete_trimmed(const char *text)
{
    if (starts_with_nocase(text, "proxy://")) return nullptr;
    if (parses(text)) return dup_string(text);
    if (strchr(text, URL_POST_MARK)) return nullptr;
    if (strstr(text, "://")) {
        char *url = add_path_slash(text);
        if (parses(url)) return url;
        mem_free(url);
    }
    return complete_with_prefix(text);
}

[[noreturn]] void bad_base_url(const char *base) { report_internal_error("bad base url: %s", base); }

// The joined URL for a link that is relative to the path of base.
char *join_path_link(const char *base, const char *link)
{
    url_parts parts;
    if (!parse_url(base, &parts) || !parts.data) bad_base_url(base);
    const char *path = path_start(base, parts);
    bool http_like = is_http_like(base);
    size_t path_offset = size_t(path - base);

    if (link[0] == URL_POST_MARK || (http_like && (link[0] == ';' || link[0] == '?')))
        return join_text(base, path_offset + path_length(path, http_like), link);
    if (link[0] == '/') return join_text(base, path_offset, link);

    size_t stop = path_length(path, http_like);
    const char *last_slash = nullptr;
    for (size_t i = 0; i < stop; i++)
        if (path[i] == '/') last_slash = path + i;
    if (!last_slash) {
        char *joined = join_text(base, path_offset, "/");
        heap_str_append(&joined, link);
        return joined;
    }
    return join_text(base, size_t(last_slash + 1 - base), link);
}

// The row whose handler takes url: NULL when the URL does not parse or carries POST data
// that its scheme does not allow.
const protocol_row *handling_row(const char *url)
{
    url_parts parts;
    const protocol_row *row = parse_url(url, &parts);
    if (!row || (strchr(url, URL_POST_MARK) && !row->post_allowed)) return nullptr;
    return row;
}

char *normalized(char *url)
{
    normalize_url_path(&url);
    return url;
}

}  // namespace

int split_url_parts(const char *url, int *scheme_len, const char **user, int *user_len,
                    const char **password, int *password_len, const char **host, int *host_len,
                    const char **port, int *port_len, const char **data, int *data_len,
                    const char **post)
{
    url_parts parts;
    const protocol_row *row = parse_url(url, &parts);
    clear_out(scheme_len, parts.scheme_len);
    clear_out(user, parts.user);
    clear_out(user_len, parts.user_len);
    clear_out(password, parts.password);
    clear_out(password_len, parts.password_len);
    clear_out(host, parts.host);
    clear_out(host_len, parts.host_len);
    clear_out(port, parts.port);
    clear_out(port_len, parts.port_len);
    clear_out(data, parts.data);
    clear_out(data_len, parts.data_len);
    clear_out(post, parts.post);
    return row ? 0 : -1;
}

const char *get_url_data(const char *url)
{
    url_parts parts;
    return parse_url(url, &parts) ? parts.data : nullptr;
}

char *url_scheme_copy(const char *url)
{
    url_parts parts;
    return parse_url(url, &parts) ? copy_bytes_to_string(url, parts.scheme_len) : nullptr;
}

char *url_user_copy(const char *url)
{
    url_parts parts;
    return parse_url(url, &parts) ? copy_part(parts.user, parts.user_len) : nullptr;
}

char *url_password_copy(const char *url)
{
    url_parts parts;
    return parse_url(url, &parts) ? copy_part(parts.password, parts.password_len) : nullptr;
}

char *url_host_copy(const char *url)
{
    url_parts parts;
    parse_url(url, &parts);
    return copy_part(parts.host, parts.host_len);
}

char *url_port_text_copy(const char *url)
{
    url_parts parts;
    if (!parse_url(url, &parts) || !parts.port_len) return nullptr;
    return copy_part(parts.port, parts.port_len);
}

char *url_authority_copy(const char *url)
{
    url_parts parts;
    if (!parse_url(url, &parts)) return nullptr;
    if (!parts.host) return copy_part(nullptr, 0);
    const char *start = parts.user ? parts.user : parts.host;
    const char *end = parts.port ? parts.port + parts.port_len : parts.host + parts.host_len;
    return copy_part(start, length_of(start, end));
}

int url_port_number(const char *url)
{
    url_parts parts;
    const protocol_row *row = parse_url(url, &parts);
    if (!row) return -1;
    long long value = 0;
    for (int i = 0; i < parts.port_len; i++) {
        value = value * 10 + (parts.port[i] - '0');
        if (value > INT_MAX) return row->default_port;
    }
    return value ? int(value) : row->default_port;
}

int lookup_protocol_row(const char *scheme, int *default_port, fetch_handler_fn *fetch_handler,
                        external_handler_fn *external_handler, int *post_allowed,
                        int *skips_socks_proxy)
{
    const protocol_row *row = find_row(scheme, strlen(scheme));
    if (!row) return -1;
    clear_out(default_port, row->default_port);
    clear_out(fetch_handler, row->fetch_handler);
    clear_out(external_handler, row->external_handler);
    clear_out(post_allowed, row->post_allowed);
    clear_out(skips_socks_proxy, row->skips_socks_proxy);
    return 0;
}

fetch_handler_fn url_fetch_handler(const char *url)
{
    const protocol_row *row = handling_row(url);
    return row ? row->fetch_handler : nullptr;
}

external_handler_fn url_external_handler(const char *url)
{
    const protocol_row *row = handling_row(url);
    return row ? row->external_handler : nullptr;
}

int url_skips_socks_proxy(const char *url)
{
    url_parts parts;
    const protocol_row *row = parse_url(url, &parts);
    return row ? row->skips_socks_proxy : 1;
}

char *cut_url_fragment(char *url)
{
    url_parts parts;
    char *search = parse_url(url, &parts) ? url + (parts.data - url) : url;
    char *post_mark = search + strcspn(search, "\1");
    char *hash = static_cast<char *>(memchr(search, '#', size_t(post_mark - search)));
    if (!hash) return nullptr;
    char *fragment = copy_bytes_to_string(hash + 1, length_of(hash + 1, post_mark));
    memmove(hash, post_mark, strlen(post_mark) + 1);
    return fragment;
}

void normalize_url_path(char **url)
{
    if (starts_with_nocase(*url, "javascript:") || starts_with_nocase(*url, "magnet:")) return;
    url_parts parts;
    if (!parse_url(*url, &parts) || parts.data == *url) return;

    size_t start = size_t(path_start(*url, parts) - *url);
    if ((*url)[start] != '/') {
        char *with_slash = insert_text(*url, start, "/");
        mem_free(*url);
        *url = with_slash;
    }
    char *path = *url + start;
    remove_dot_segments(*url, start, start + path_length(path, is_http_like(*url)));
}

void insert_current_directory(char **url, const char *directory)
{
    if (!*directory || !starts_with_nocase(*url, "file://") || (*url)[7] == '/') return;
    char *absolute = join_text("file://", 7, directory);
    if (directory[strlen(directory) - 1] != '/') heap_str_append(&absolute, "/");
    heap_str_append(&absolute, *url + 7);
    mem_free(*url);
    *url = absolute;
}

char *resolve_relative_url(const char *base, const char *link)
{
    if (!link[0] || link[0] == '#')
        return normalized(join_text(base, strcspn(base, "#\1"), link));

    if (link[0] == '&' || link[0] == '?') {
        const char *data = get_url_data(base);
        if (!data) bad_base_url(base);
        const char stops[] = {link[0], URL_POST_MARK, 0};
        return normalized(join_text(base, size_t(data - base) + strcspn(data, stops), link));
    }

    if (link[0] == '/' && link[1] == '/') {
        const char *authority = strstr(base, "//");
        size_t keep;
        if (authority) {
            keep = size_t(authority - base);
        } else {
            const char *colon = strchr(base, ':');
            if (!colon) bad_base_url(base);
            keep = size_t(colon + 1 - base);
        }
        // "//host" without a path names the host's root, as "http://host" does.
        char *joined = join_text(base, keep, link);
        if (parses(joined)) return normalized(joined);
        char *with_slash = add_path_slash(joined);
        mem_free(joined);
        if (parses(with_slash)) return normalized(with_slash);
        mem_free(with_slash);
    }

    if (!starts_with_nocase(link, "proxy://")) {
        if (parses(link)) return normalized(dup_string(link));
        size_t length = strlen(link);
        while (length && is_blank_or_control(link[length - 1])) length--;
        char *trimmed = join_text(link, length, "");
        char *with_slash = add_path_slash(trimmed);
        mem_free(trimmed);
        if (parses(with_slash)) return normalized(with_slash);
        mem_free(with_slash);
    }

    return normalized(join_path_link(base, link));
}

char *complete_typed_url(const char *text, const char *current_directory)
{
    // Nothing typed names nothing, not the current directory.
    if (!text[strspn(text, " \t")]) return nullptr;
    if (is_typed_blank(text[0]) || (text[0] && is_typed_blank(text[strlen(text) - 1]))) {
        char *trimmed = trim_typed_blanks(text);
        char *url = complete_typed_url(trimmed, current_directory);
        mem_free(trimmed);
        return url;
    }
    char *url = complete_trimmed(text);
    if (!url) return nullptr;
    insert_current_directory(&url, current_directory);
    normalize_url_path(&url);
    return url;
}

int url_text_holds_control(const char *text, int length)
{
    auto is_control = [](int byte) { return byte < 0x20 || byte == 0x7F; };
    auto hex_value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
        return -1;
    };
    for (int i = 0; i < length; i++) {
        if (is_control(static_cast<unsigned char>(text[i]))) return 1;
        if (text[i] != '%' || i + 2 >= length) continue;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high >= 0 && low >= 0 && is_control(high * 16 + low)) return 1;
    }
    return 0;
}
