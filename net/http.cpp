// net/http.cpp: HTTP requests and replies: the fixed header order, the reply head,
// length-limited, read-until-close and chunked bodies, keep-alive, server workarounds.
#include "net/http.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>

#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "html/charset_data.h"
#include "html/charsets.h"
#include "net/auth.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/cookies.h"
#include "net/sched.h"
#include "net/ssl.h"
#include "net/url.h"

namespace {

// The head given to an HTTP/0.9 reply, which sends none of its own, so that status and header
// parsing run the same way for it. parse_http_status reads version 9 and code 200 from it; as it
// has no Connection line and 9 is below 11, note_connection_reuse marks the socket for closing and
// the body is read until the close.
const char HTTP09_HEAD[] = "HTTP/0.9 200 OK\r\nContent-Type: text/html\r\n\r\n";

// A reply head, or a chunk-size or trailer line, still unfinished at this size is
// taken as bad rather than held in a buffer that grows until memory runs out.
constexpr int MAX_HEAD_BYTES = 1 << 20;

// A row applies when its text occurs anywhere in the Server value, so one server can match several
// rows; apply_blacklist combines their flags.
struct blacklist_row {
    const char *server;
    int flags;
};

// text in the Server header (case-sensitive), workaround flags
constexpr blacklist_row server_blacklist[] = {
    {"mod_czech/3.1.0",     WORKAROUND_HTTP10},
    {"Purveyor",            WORKAROUND_HTTP10},
    {"Netscape-Enterprise", WORKAROUND_HTTP10 | WORKAROUND_NO_ACCEPT_LANGUAGE},
    {"Apache Coyote",       WORKAROUND_HTTP10},
    {"lighttpd",            WORKAROUND_HTTP10},
    {"FORPSI",              WORKAROUND_NO_RANGE},
    {"Sausalito",           WORKAROUND_HTTP10},
};
static_assert(std::size(server_blacklist) == 7);

// State of the request in progress, replaced by send_http_request each time a request is built.
// http_end_request allows for a NULL here; the reply handlers don't, so they must run only after a
// request was sent.
http_request_state *request_state(connection *c)
{
    return static_cast<http_request_state *>(c->protocol_data);
}

bool starts_nocase(const char *text, const char *prefix)
{
    return !case_differs_n(text, prefix, int(strlen(prefix)));
}

// Comparing one byte more than the length of b takes in its terminating NUL, so "host" doesn't
// equal "host2" although it is a prefix of it.
bool equals_nocase(const char *a, const char *b)
{
    return !case_differs_n(a, b, int(strlen(b)) + 1);
}

bool is_proxy_url(const char *url) { return starts_nocase(url, "proxy://"); }

// The URL the request is about: behind the proxy part of a proxy URL.
const char *target_url(connection *c)
{
    if (!is_proxy_url(c->url)) return c->url;
    // The result points into c->url and is not a new string: callers must not free it, and
    // send_http_request depends on this when it compares the positions of the POST mark and the
    // data.
    const char *data = get_url_data(c->url);
    return data ? data : c->url;
}

// The host of the final server, not of the proxy, since workarounds are kept per server. The
// caller frees the string.
char *target_host(connection *c) { return url_host_copy(target_url(c)); }

// Points just behind the mark, or is NULL without one. An empty POST part gives an empty string,
// not NULL, and so still makes the request a POST.
const char *post_data(const char *url)
{
    const char *mark = strchr(url, URL_POST_MARK);
    return mark ? mark + 1 : nullptr;
}

// Text that may stand in a request line or header: no blanks, controls or DEL.
bool is_header_safe(const char *text, int length)
{
    // Bytes from 0x80 up pass, and a length of 0 passes without text being read.
    for (int i = 0; i < length; i++) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x21 || byte == 0x7F) return false;
    }
    return true;
}

// The host goes into the Host line as it stands, unlike the path, which escape_request_url
// rewrites. A line end or blank in it would therefore split the line, so such a URL is refused
// before anything is built, as is one that doesn't split into parts.
bool target_is_safe(const char *url)
{
    const char *user, *password, *host;
    int user_len, password_len, host_len;
    if (split_url_parts(url, nullptr, &user, &user_len, &password, &password_len, &host, &host_len,
                        nullptr, nullptr, nullptr, nullptr, nullptr))
        return false;
    return is_header_safe(user, user_len) && is_header_safe(password, password_len) &&
           is_header_safe(host, host_len);
}

// The URL without its user and password, as a referer is sent.
char *strip_credentials(const char *url)
{
    const char *user, *host;
    int user_len;
    // A URL that can't be split, or that names no user, is copied unchanged; either way the caller
    // gets a new string to free.
    if (split_url_parts(url, nullptr, &user, &user_len, nullptr, nullptr, &host, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr) || !user)
        return dup_string(url);
    char *result = copy_bytes_to_string(url, int(user - url));
    heap_str_append(&result, host);
    return result;
}

// The name must bring its own colon and blank, as in "Referer: ", because nothing is put between
// name and value.
void append_header(char **request, int *length, const char *name, const char *value)
{
    gstr_append(request, length, name);
    gstr_append(request, length, value);
    gstr_append(request, length, "\r\n");
}

void append_referer(char **request, int *length, connection *c, const char *target)
{
    char *referer = nullptr;
    switch (http_referer) {
    case 1: referer = dup_string(target); break;
    case 2: append_header(request, length, "Referer: ", fake_referer); return;
    case 3:
        // The referring page's own user and password must not reach another server, hence the
        // stripped copy.
        if (c->referer) referer = strip_credentials(c->referer);
        break;
    case 4:
        if (c->referer) {
            char *from = url_host_copy(c->referer);
            char *to = url_host_copy(target);
            // Sends the referer only within one host. Two empty host names don't count as the same
            // host.
            if (*from && *to && equals_nocase(from, to)) referer = strip_credentials(c->referer);
            mem_free(from);
            mem_free(to);
        }
        break;
    }
    if (!referer) return;
    gstr_append(request, length, "Referer: ");
    // Escaping also ends the text at a POST mark, so form data held in the referring URL isn't
    // sent along, and blanks or controls can't break the line.
    escape_request_url(request, length, referer);
    gstr_append(request, length, "\r\n");
    mem_free(referer);
}

bool ends_with_nocase(const char *text, int text_length, const char *suffix)
{
    int n = int(strlen(suffix));
    return text_length >= n && !case_differs_n(text + text_length - n, suffix, n);
}

// Files that are compressed already are asked for as they are. The ending is tested on the URL up
// to its POST mark, since the form data behind the mark says nothing about the file's type.
bool wants_compression(const char *target, int workarounds)
{
    if (http_bugs.no_compression || (workarounds & WORKAROUND_NO_COMPRESSION)) return false;
    const char *post = strchr(target, URL_POST_MARK);
    int length = post ? int(post - target) : int(strlen(target));
    return !ends_with_nocase(target, length, ".Z") && !ends_with_nocase(target, length, ".gz") &&
           !ends_with_nocase(target, length, ".bz2");
}

// The MIME names of every codepage in table order, built once for the process.
const char *accept_charset_value()
{
    static char *value;
    // Later calls return the same string, so callers must not free or change it.
    if (value) return value;
    int length;
    gstr_init(&value, &length);
    for (int i = 0; i < CODEPAGE_COUNT; i++) {
        if (i) gstr_append(&value, &length, ", ");
        gstr_append(&value, &length, codepage_mime_name(i));
    }
    return value;
}

void append_accept_language(char **request, int *length)
{
    char *value;
    int value_length;
    gstr_init(&value, &value_length);
    gstr_append(&value, &value_length, accept_language());
    // The comma is added before the search so that a bare "en" is found as "en,". With "de" the
    // value becomes "de,en;q=0.2,*;q=0.1"; with "en" it becomes "en,*;q=0.1".
    gstr_append(&value, &value_length, ",");
    if (!strstr(value, "en,") && !strstr(value, "en;")) gstr_append(&value, &value_length, "en;q=0.2,");
    gstr_append(&value, &value_length, "*;q=0.1");
    append_header(request, length, "Accept-Language: ", value);
    mem_free(value);
}

// The code of a cached head, or -1 when there is none that parses.
int cached_code(const cache_entry *entry)
{
    int code, version;
    // The status parser returns nonzero when the head doesn't begin with "HTTP" or has no blank
    // after the first word; that counts the same as no entry at all.
    if (!entry || !entry->head || parse_http_status(entry->head, &code, &version)) return -1;
    return code;
}

void append_if_modified_since(char **request, int *length, connection *c)
{
    cache_entry *entry = c->cache;
    // Only a complete copy may be revalidated: a 304 makes http_end_request keep the entry as it
    // is and mark it complete, which would turn a partial document into a finished one.
    if (!entry || entry->incomplete || c->cache_mode > CACHE_MODE_REVALIDATE) return;
    int code = cached_code(entry);
    // A cached error page must not be confirmed by a 304, so the document is asked for without a
    // condition.
    if (code < 0 || code >= 400) return;
    // The best date known is used: the stored modification date, then the cached head's Date, then
    // its Expires. With none of them the request stays unconditional.
    char *since = entry->last_modified ? dup_string(entry->last_modified) : nullptr;
    if (!since) since = find_header_value(entry->head, "Date", nullptr);
    if (!since) since = find_header_value(entry->head, "Expires", nullptr);
    if (!since) return;
    append_header(request, length, "If-Modified-Since: ", since);
    mem_free(since);
}

void append_range(char **request, int *length, connection *c, int workarounds)
{
    cache_entry *entry = c->cache;
    if (entry && entry->head) {
        // Bytes that belong to an error page are no beginning of the wanted document, so there is
        // nothing to continue.
        int code = cached_code(entry);
        if (code < 0 || code >= 400) return;
    }
    if (!c->position || c->cache_mode > CACHE_MODE_FRESH || (workarounds & WORKAROUND_NO_RANGE)) return;
    // When the length is known and the position has reached it, no bytes are left to ask for. An
    // expected length below 0 means unknown and doesn't stop the range.
    if (c->expected_length >= 0 && std::uint64_t(c->expected_length) <= c->position) return;
    bool compression_off = (workarounds & WORKAROUND_NO_COMPRESSION) || http_bugs.no_compression;
    if (compression_off && entry && entry->head) {
        char *coding = find_header_value(entry->head, "Transfer-Encoding", nullptr);
        if (coding) {
            mem_free(coding);
            return;
        }
    }
    // An open-ended range: with 500 bytes at hand the line is "Range: bytes=500-". The server may
    // ignore it and send the whole document; apply_resume sorts that out from the reply.
    gstr_append(request, length, "Range: bytes=");
    gstr_append_number(request, length, std::int64_t(c->position));
    gstr_append(request, length, "-\r\n");
}

// The name of the header line that starts at line, or an empty range.
int header_name_length(const char *line)
{
    const char *colon = strchr(line, ':');
    const char *end = strstr(line, "\r\n");
    // A colon behind the line's end belongs to a later line. The result 0 can't match in
    // apply_extra_header, where the name searched for has at least one character.
    if (!colon || (end && end < colon)) return 0;
    return int(colon - line);
}

// Replaces the value of header name in the request, or appends piece as a new line.
void apply_extra_header(char **request, int *length, const char *piece, int piece_length)
{
    const char *colon = static_cast<const char *>(memchr(piece, ':', size_t(piece_length)));
    // A piece that names no header (it begins with ':') has nothing to replace.
    if (colon && colon != piece && !starts_nocase(piece, "Cookie:")) {
        int name_length = int(colon - piece);
        // The search starts at the first line end, which skips the request line. It needs every
        // header written so far to end in "\r\n", and it must run before the empty line and the
        // body are added. Only the first line with the name is replaced.
        for (char *line = strstr(*request, "\r\n"); line; line = strstr(line + 2, "\r\n")) {
            char *start = line + 2;
            if (header_name_length(start) != name_length || case_differs_n(start, piece, name_length))
                continue;
            const char *value = colon + 1;
            while (value < piece + piece_length && (*value == ' ' || *value == '\t')) value++;
            char *old_value = start + name_length + 1;
            while (*old_value == ' ' || *old_value == '\t') old_value++;
            char *old_end = strstr(old_value, "\r\n");
            int head_length = int(old_value - *request);
            char *rebuilt;
            int rebuilt_length;
            gstr_init(&rebuilt, &rebuilt_length);
            gstr_append_bytes(&rebuilt, &rebuilt_length, *request, head_length);
            gstr_append_bytes(&rebuilt, &rebuilt_length, value, int(piece + piece_length - value));
            gstr_append(&rebuilt, &rebuilt_length, old_end);
            // The string is rebuilt in a new buffer, so pointers into the old request, such as
            // line and old_end, are dead from here on.
            mem_free(*request);
            *request = rebuilt;
            *length = rebuilt_length;
            return;
        }
    }
    // Reached when no line has this name, and for "Cookie:" pieces, which are added beside the
    // stored cookies' line and don't replace it.
    gstr_append_bytes(request, length, piece, piece_length);
    gstr_append(request, length, "\r\n");
}

// The option holds several headers separated by backslashes: "A: 1\B: 2" gives the pieces "A: 1"
// and "B: 2". Empty pieces, as from a doubled or trailing backslash, are skipped.
void append_extra_headers(char **request, int *length)
{
    const char *text = http.extra_header;
    while (*text) {
        const char *end = strchr(text, '\\');
        int piece_length = end ? int(end - text) : int(strlen(text));
        if (piece_length) apply_extra_header(request, length, text, piece_length);
        text += piece_length;
        if (*text) text++;
    }
}

// The value of a hexadecimal digit, -1 for any other character.
int hex_digit(char digit)
{
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// A POST body character: one that is no hexadecimal digit counts as 0.
int post_hex_value(char digit) { return std::max(hex_digit(digit), 0); }

void append_request_line(char **request, int *length, const char *target, const char *post, bool proxy,
                         int http10)
{
    // The fragment names a place in the document, not a resource: the server never sees it.
    char *sent = dup_string(target);
    // The cut works on a private copy, as the connection's URL must keep its fragment.
    if (char *fragment = cut_url_fragment(sent)) mem_free(fragment);
    gstr_append(request, length, post ? "POST " : "GET ");
    if (proxy) {
        // Proxies log request lines: the credentials travel only in the Authorization line.
        char *bare = strip_credentials(sent);
        // A proxy needs the whole URL to know which server to ask.
        escape_request_url(request, length, bare);
        mem_free(bare);
    } else {
        // The data part comes without its leading slash, so one is written here. Escaping stops at
        // the POST mark, which keeps the form data out of the request line.
        gstr_append(request, length, "/");
        escape_request_url(request, length, get_url_data(sent));
    }
    mem_free(sent);
    gstr_append(request, length, http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
}

void append_host(char **request, int *length, const char *target, const char *host)
{
    gstr_append(request, length, "Host: ");
    gstr_append(request, length, host);
    // The port is written only when the URL spells one out; otherwise the server takes the
    // scheme's default.
    char *port = url_port_text_copy(target);
    if (port) {
        gstr_append(request, length, ":");
        gstr_append(request, length, port);
        mem_free(port);
    }
    gstr_append(request, length, "\r\n");
}

void append_user_agent(char **request, int *length)
{
    // A configured name replaces the whole built-in text.
    if (fake_useragent[0]) return append_header(request, length, "User-Agent: ", fake_useragent);
    if (!system_name[0]) find_system_name();
    // The mode: the graphics driver's name, "text" while a terminal exists, else "dump"
    // (-dump and -source).
    gstr_append(request, length, "User-Agent: Norfa (2.3; ");
    gstr_append(request, length, system_name);
    if (graphics_active && current_driver) {
        gstr_append(request, length, "; ");
        gstr_append(request, length, current_driver->name);
        gstr_append(request, length, ")\r\n");
        return;
    }
    gstr_append(request, length, list_empty(terminals) ? "; dump)\r\n" : "; text)\r\n");
}

// Content-Type (the POST part's first line) and Content-Length; returns the body's hex text.
const char *append_post_headers(char **request, int *length, const char *post)
{
    // Without a newline the whole POST part is taken as the hex body and no Content-Type is sent.
    const char *body = post;
    const char *newline = strchr(post, '\n');
    if (newline) {
        gstr_append(request, length, "Content-Type: ");
        gstr_append_bytes(request, length, post, int(newline - post));
        gstr_append(request, length, "\r\n");
        body = newline + 1;
    }
    gstr_append(request, length, "Content-Length: ");
    // Two hex digits make one byte, so "414243" announces 3. An odd last digit is dropped by the
    // division, just as append_post_body leaves it out, which keeps the announced and the sent
    // length equal.
    gstr_append_number(request, length, std::int64_t(strlen(body) / 2));
    gstr_append(request, length, "\r\n");
    return body;
}

void append_post_body(char **request, int *length, const char *hex)
{
    // "41" becomes the byte 0x41. The pair "00" puts a NUL into the request, so from here on only
    // the tracked length tells where the request ends.
    for (; hex[0] && hex[1]; hex += 2)
        gstr_append_char(request, length,
                         static_cast<unsigned char>(post_hex_value(hex[0]) * 16 + post_hex_value(hex[1])));
}

void request_sent(connection *c)
{
    set_connection_timeout(c);
    read_buffer *buffer = alloc_read_buffer();
    // A value of 1 lets the server's close reach the handler, which then sees 2. http_reply_head
    // needs that to tell a server that hung up without a full head from one that is only slow.
    buffer->close_flag = 1;
    begin_socket_read(c, c->socket, buffer, http_reply_head);
}

// ---- Replies ----

// Where the head ends (behind its empty line): > 0; 0 while incomplete; -1 when bad.
// The search starts at from: every byte before it was searched and found no end.
int find_head_end(const unsigned char *bytes, int length, int from)
{
    for (int i = from; i < length; i++) {
        unsigned char byte = bytes[i];
        if (byte == 0) return -1;
        if (byte == '\r') {
            // The next byte decides whether this is a line end, so the answer waits for it.
            if (i + 1 == length) return 0;
            if (bytes[i + 1] != '\n') return -1;
            continue;
        }
        if (byte != '\n') continue;
        if (i + 1 == length) return 0;
        // Bare "\n" line ends are accepted too. For "HTTP/1.0 200\r\n\r\n" the first '\n' is at
        // index 13 and "\r\n" follows, so the case below returns 16, the number of bytes the head
        // takes.
        if (bytes[i + 1] == '\n') return i + 2;
        if (bytes[i + 1] == '\r') {
            if (i + 2 == length) return 0;
            if (bytes[i + 2] != '\n') return -1;
            return i + 3;
        }
    }
    return 0;
}

// Learns workarounds from the Server header; true when the connection was restarted.
bool apply_blacklist(connection *c, const char *head)
{
    char *server = find_header_value(head, "Server", nullptr);
    if (!server) return false;
    int flags = 0;
    for (const blacklist_row &row : server_blacklist)
        if (strstr(server, row.server)) flags |= row.flags;
    mem_free(server);
    if (!flags) return false;
    char *host = target_host(c);
    // Stored by host, so later requests to it start with the flags set and needn't learn them
    // again.
    add_server_workarounds(host, flags);
    mem_free(host);
    // A missing range feature doesn't spoil the reply at hand, so it alone causes no restart. For
    // the other flags the request is sent again, unless no retry is left, in which case this reply
    // is used.
    if (!(flags & ~WORKAROUND_NO_RANGE) || !can_retry(c)) return false;
    restart_with_state(c, CS_MUST_RESTART);
    return true;
}

void set_expiry(cache_entry *entry, const char *head)
{
    char *value = find_header_value(head, "Expires", nullptr);
    // The value 1 means expired and is final: neither a date nor a max-age may lift it again.
    // parse_http_date returns 0 for text it can't read, and the maximum turns that into 1.
    if (value) {
        // An Expires that is no date ("0", "-1") means already expired.
        if (entry->expires != 1) entry->expires = std::max<std::time_t>(parse_http_date(value), 1);
        mem_free(value);
    }
    value = find_header_value(head, "Pragma", nullptr);
    if (value) {
        if (starts_nocase(value, "no-cache")) entry->expires = 1;
        mem_free(value);
    }
    value = find_header_value(head, "Cache-Control", nullptr);
    if (!value) return;
    // Walks the comma-separated directives. The order doesn't matter for the outcome: in
    // "max-age=60, no-cache" the later word overwrites the time, and in "no-cache, max-age=60" the
    // 1 already set blocks it.
    for (const char *directive = value; *directive;) {
        while (*directive == ',' || *directive == ' ' || *directive == '\t') directive++;
        if (starts_nocase(directive, "no-cache") || starts_nocase(directive, "must-revalidate")) {
            entry->expires = 1;
        } else if (starts_nocase(directive, "max-age=") && entry->expires != 1) {
            // Digits are taken until the count reaches 1000000000, so an absurdly long number
            // stops growing. A max-age replaces a date that came from Expires.
            long seconds = 0;
            for (const char *d = directive + 8; *d >= '0' && *d <= '9' && seconds < 1000000000L; d++)
                seconds = seconds * 10 + (*d - '0');
            entry->expires = time(nullptr) + seconds;
        }
        while (*directive && *directive != ',') directive++;
    }
    mem_free(value);
}

// A same-server redirect keeps the user and password of the current URL.
char *redirect_target(connection *c, const char *location)
{
    const char *current = target_url(c);
    const char *user, *host;
    int user_len, host_len;
    // A location that names its own user, or that can't be split, is taken as it is.
    if (split_url_parts(location, nullptr, &user, &user_len, nullptr, nullptr, &host, &host_len, nullptr,
                        nullptr, nullptr, nullptr, nullptr) || user)
        return dup_string(location);
    char *current_user = url_user_copy(current);
    char *current_host = url_host_copy(current);
    char *location_host = url_host_copy(location);
    char *result;
    if (current_user && *current_user && equals_nocase(location_host, current_host) &&
        url_port_number(location) == url_port_number(current)) {
        char *password = url_password_copy(current);
        result = copy_bytes_to_string(location, int(host - location));
        heap_str_append(&result, current_user);
        heap_str_append(&result, ":");
        heap_str_append(&result, password ? password : "");
        heap_str_append(&result, "@");
        heap_str_append(&result, host);
        if (password) mem_free(password);
    } else {
        result = dup_string(location);
    }
    if (current_user) mem_free(current_user);
    mem_free(current_host);
    mem_free(location_host);
    return result;
}

void store_redirect(connection *c, cache_entry *entry, int code, const char *head)
{
    // The entry may be left from an earlier reply, so its old target goes first, even if the new
    // code is no redirect.
    if (entry->redirect) mem_free(entry->redirect);
    entry->redirect = nullptr;
    entry->redirect_get = 0;
    if (code != 301 && code != 302 && code != 303 && code != 307) return;
    // Only a 301 is permanent. The others expire at once unless the server gave a lifetime of its
    // own, which is why set_expiry must run before this.
    if (code != 301 && !entry->expires) entry->expires = 1;
    char *location = find_header_value(head, "Location", nullptr);
    if (!location) return;
    entry->redirect = redirect_target(c, location);
    // A 303 asks for the new address to be fetched with GET, whatever the first request was.
    entry->redirect_get = code == 303;
    mem_free(location);
}

// Reads a whole non-negative decimal number; false for anything else or overflow.
bool parse_length(const char *text, std::int64_t *value)
{
    if (!*text) return false;
    std::int64_t n = 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9') return false;
        // Tested before the multiplication, with room for the largest digit, so that n * 10 + 9
        // can't overflow.
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (*text - '0');
    }
    *value = n;
    return true;
}

// The Content-Length value in *value (new, or NULL without one); false when two of its
// lines disagree, which leaves the end of the body in doubt.
bool read_content_length(const char *head, char **value)
{
    const char *position;
    *value = find_header_value(head, "Content-Length", &position);
    if (!*value) return true;
    // Each search goes on behind the value found last. Equal repeats are accepted: "5" and "5"
    // pass, "5" and "6" fail. The texts are compared, so "05" also disagrees with "5".
    while (char *next = find_header_value(position, "Content-Length", &position)) {
        bool same = !strcmp(next, *value);
        mem_free(next);
        if (same) continue;
        // On failure the string is freed and the pointer cleared, so the caller has nothing to
        // release.
        mem_free(*value);
        *value = nullptr;
        return false;
    }
    return true;
}

// Applies Content-Range; false when the reply starts somewhere it must not.
bool apply_resume(connection *c, const char *head, int code)
{
    std::uint64_t offset = c->position;
    std::uint64_t position = 0;
    char *range = find_header_value(head, "Content-Range", nullptr);
    if (range) {
        // Six characters cover "bytes" and one separator, so the first digit is at index 6: "bytes
        // 500-999/1000" gives position 500.
        if (strlen(range) > 6 && !case_differs_n(range, "bytes", 5) && range[6] >= '0' && range[6] <= '9') {
            for (const char *d = range + 6; *d >= '0' && *d <= '9'; d++) {
                if (position > (UINT64_MAX - 9) / 10) {
                    mem_free(range);
                    return false;
                }
                position = position * 10 + std::uint64_t(*d - '0');
            }
        }
        mem_free(range);
    } else if (code == 206) {
        // A partial reply that doesn't say where it starts is taken to start where the request
        // asked.
        position = offset;
    }
    // A start behind the position asked for would leave a hole in the cached document. An earlier
    // start is fine: the bytes overlap and are stored again. Without Content-Range and 206 the
    // position is 0, meaning the whole document comes anew.
    if (position > offset || position > std::uint64_t(INT64_MAX)) return false;
    c->position = position;
    // The server ignored the range, so the connection is noted as one that can't be resumed. The
    // test keeps a 2, set for a POST, from being lowered to 1.
    if (offset && !position && !c->unrestartable) c->unrestartable = 1;
    return true;
}

// Learns whether the document changed since the cached copy; false when the load was
// restarted from the start because of it.
bool check_last_modified(connection *c, cache_entry *entry, const char *head)
{
    char *modified = find_header_value(head, "Last-Modified", nullptr);
    if (modified && entry->last_modified && !equals_nocase(modified, entry->last_modified)) {
        clear_cache_entry_data(entry);
        // A resumed reply holds just the later part of the changed document, and the earlier part
        // was dropped with the old data, so the load starts again at 0. A reply that begins at 0
        // is complete in itself and goes on.
        if (c->position) {
            mem_free(modified);
            c->position = 0;
            restart_with_state(c, CS_DATA_MODIFIED);
            return false;
        }
    }
    if (modified && !entry->last_modified) {
        // Ownership of the string passes to the entry; clearing the local pointer keeps it from
        // being freed below.
        entry->last_modified = modified;
        modified = nullptr;
    }
    if (modified) mem_free(modified);
    // Without a modification date the reply's Date serves as the one to send in a later
    // If-Modified-Since.
    if (!entry->last_modified) entry->last_modified = find_header_value(head, "Date", nullptr);
    return true;
}

bool header_equals(const char *head, const char *name, const char *value)
{
    char *found = find_header_value(head, name, nullptr);
    bool equal = found && equals_nocase(found, value);
    if (found) mem_free(found);
    return equal;
}

bool has_header(const char *head, const char *name)
{
    char *found = find_header_value(head, name, nullptr);
    if (!found) return false;
    mem_free(found);
    return true;
}

// What the head says of the connection: the version, and whether it closes after the
// reply (also for 204 and 304, so that a socket the server closes is never parked).
void note_connection_reuse(http_request_state *st, const char *head, int version)
{
    st->version = version;
    // An explicit header decides first, then the proxy form of it, then the version: replies
    // before HTTP/1.1 close by default. A 1.0 reply with "Connection: keep-alive" thus stays open.
    st->close = 0;
    if (has_header(head, "Connection"))
        st->close = header_equals(head, "Connection", "close");
    else if (has_header(head, "Proxy-Connection"))
        st->close = header_equals(head, "Proxy-Connection", "close");
    else if (version < 11)
        st->close = 1;
}

// Stores the head of a reply that carries a document, then reads its body.
void store_reply(connection *c, read_buffer *buffer, const char *head, int code)
{
    cache_entry *entry;
    find_or_create_cache_entry(c->url, &entry);
    // From here on body bytes and the final cut go to this entry, which replaces the one looked up
    // when the request was built.
    c->cache = entry;
    entry->http_code = code;
    if (entry->head) mem_free(entry->head);
    entry->head = dup_string(head);
    set_expiry(entry, head);
    if (c->ssl) {
        if (entry->ssl_info) mem_free(entry->ssl_info);
        entry->ssl_info = ssl_cipher_description(c);
    }
    store_redirect(c, entry, code, head);
    // The answer to a POST isn't reused later unless the server gave it a lifetime.
    if (post_data(c->url) && !entry->expires) entry->expires = 1;

    http_request_state *st = request_state(c);
    // The values mean: -1 read until the close, -2 chunked, 0 or more the bytes still due. The
    // steps below narrow it down in that order.
    st->remaining = -1;
    if (!apply_resume(c, head, code)) return kill_with_state(c, CS_BAD_HTTP_RESPONSE);

    // The length this reply announces, if any; an earlier attempt's says nothing of it.
    c->expected_length = -1;
    char *value;
    if (!read_content_length(head, &value)) return kill_with_state(c, CS_BAD_HTTP_RESPONSE);
    std::int64_t length;
    // The test on the position keeps the end of the document within a signed 64-bit number. A
    // length that is no plain number is ignored, and the body is then read until the close.
    if (value && parse_length(value, &length) && length <= INT64_MAX - std::int64_t(c->position)) {
        // For a closing reply up to HTTP/1.0 the length isn't used to end the body, only to check
        // it: expected_length still catches a short one. After a resume at 400, a length of 600
        // gives 1000, since it counts just this reply's bytes.
        if (!st->close || st->version > 10) st->remaining = length;
        c->expected_length = std::int64_t(c->position) + length;
    }
    if (value) mem_free(value);

    value = find_header_value(head, "Accept-Ranges", nullptr);
    char *host = target_host(c);
    // A server that says "none", or that says nothing on a load from the start, is taken as unable
    // to resume. Silence during a resumed load proves nothing, as the range was evidently
    // honoured.
    if (((value && equals_nocase(value, "none")) || (!value && !c->position) ||
         (get_server_workarounds(host) & WORKAROUND_NO_RANGE)) &&
        !c->unrestartable)
        c->unrestartable = 1;
    mem_free(host);
    if (value) mem_free(value);

    // A chunked body wins over any Content-Length.
    if (header_equals(head, "Transfer-Encoding", "chunked")) {
        st->remaining = -2;
        st->chunk_remaining = -1;
    }
    // With neither a length nor chunks only the close can end the body, so the socket can't be
    // kept whatever the headers said.
    if (!st->close && st->remaining == -1) st->close = 1;

    // On false the connection has been restarted, so neither it nor the buffer may be touched any
    // more.
    if (!check_last_modified(c, entry, head)) return;

    // Lets the close arrive as a normal end of the body, seen by http_reply_body as close_flag 2.
    if (st->remaining == -1 || (st->version <= 10 && st->close)) buffer->close_flag = 1;
    buffer->on_data = http_reply_body;
    // Bytes that came in the same read as the head are still in the buffer, so the body handler
    // runs at once and doesn't wait for more.
    http_reply_body(c, buffer);
}

// Stores count bytes of the buffer's front at the connection's position; false after
// the connection was ended.
bool take_body_bytes(connection *c, read_buffer *buffer, int count)
{
    // Positions must stay within a signed 64-bit file offset.
    if (c->position + std::uint64_t(count) > std::uint64_t(INT64_MAX)) {
        kill_with_state(c, CS_TOO_LARGE_FILE);
        return false;
    }
    c->received += std::uint64_t(count);
    // A nonzero result from storing resets the count of tries, so a long transfer that keeps
    // advancing isn't given up after scattered failures.
    if (store_cache_fragment(c->cache, c->position, buffer->bytes, std::uint64_t(count))) c->tries = 0;
    c->position += std::uint64_t(count);
    kill_buffer_data(buffer, count);
    return true;
}

// A line that ends in "\n" or "\r\n": its length without the end, in *line_length, and
// the bytes to drop with it; 0 while incomplete, -1 when it holds another control.
// *scanned bytes were searched before; it is kept for the next call while incomplete.
int take_line(const read_buffer *buffer, int *scanned, int *line_length)
{
    for (int i = *scanned; i < buffer->length; i++) {
        unsigned char byte = buffer->bytes[i];
        if (byte == '\n') {
            *line_length = i;
            *scanned = 0;
            return i + 1;
        }
        if (byte == '\r') {
            // The '\n' may still be on its way; the saved scan position makes the next call look
            // at this '\r' again.
            if (i + 1 == buffer->length) break;
            if (buffer->bytes[i + 1] != '\n') return -1;
            *line_length = i;
            *scanned = 0;
            return i + 2;
        }
        if (byte < 32 && byte != '\t') return -1;
    }
    // The last byte may be a '\r' whose '\n' is still to come.
    *scanned = std::max(buffer->length - 1, 0);
    return 0;
}

// A chunk-size line: hexadecimal digits, then extensions after ';' or blanks.
bool parse_chunk_size(const unsigned char *line, int length, int *size)
{
    // "1A;name=x" gives 26: reading stops at the first character that is no hex digit. The limit
    // makes the size fit the int it is stored in, and a line without digits is refused.
    long value = 0;
    int digits = 0;
    for (int i = 0; i < length; i++) {
        int digit = hex_digit(char(line[i]));
        if (digit < 0) break;
        value = value * 16 + digit;
        if (value > 0x7FFFFFFF) return false;
        digits++;
    }
    if (!digits) return false;
    *size = int(value);
    return true;
}

// The server closed before a reply head. On a first try that may be the Accept-Charset
// line it chokes on: the workaround is toggled, and adding it costs no try.
void closed_before_reply(connection *c)
{
    // Only the first try toggles the flag; on later tries it stays, and the restart just repeats
    // the request. The flag is stored by host, so it outlives this connection.
    if (c->tries == 0) {
        char *host = target_host(c);
        if (get_server_workarounds(host) & WORKAROUND_NO_ACCEPT_CHARSET) {
            clear_server_workarounds(host, WORKAROUND_NO_ACCEPT_CHARSET);
        } else {
            add_server_workarounds(host, WORKAROUND_NO_ACCEPT_CHARSET);
            c->tries = -1;
        }
        mem_free(host);
    }
    restart_with_state(c, CS_ERROR_READING);
}

enum head_step { HEAD_READY, HEAD_WAIT, HEAD_BAD };

// Takes a complete head from the buffer's front into *head (new); without "HTTP" in
// front the reply is HTTP/0.9 and every byte is body.
head_step take_head(read_buffer *buffer, int *scanned, char **head)
{
    int compared = std::min(buffer->length, 4);
    // Only the bytes at hand are compared. "HT" may still become a head and waits, while "<h"
    // can't and is treated as HTTP/0.9 at once. An empty buffer waits too. In the 0.9 case nothing
    // is removed, since the bytes are the document.
    if (memcmp(buffer->bytes, "HTTP", size_t(compared))) {
        *head = dup_string(HTTP09_HEAD);
        return HEAD_READY;
    }
    if (buffer->length < 4) return HEAD_WAIT;
    int end = find_head_end(buffer->bytes, buffer->length, *scanned);
    if (end < 0) return HEAD_BAD;
    if (!end) {
        // The last two bytes may begin an end whose rest is still to come.
        *scanned = std::max(buffer->length - 2, 0);
        return buffer->length > MAX_HEAD_BYTES ? HEAD_BAD : HEAD_WAIT;
    }
    *scanned = 0;
    *head = copy_bytes_to_string(reinterpret_cast<char *>(buffer->bytes), end);
    kill_buffer_data(buffer, end);
    return HEAD_READY;
}

bool is_server_error(int code) { return code == 500 || code == 502 || code == 503 || code == 504; }

// What the code of a final reply head makes of the connection.
void answer_reply(connection *c, read_buffer *buffer, const char *head, int code, int version)
{
    if (code < 200) return kill_with_state(c, CS_BAD_HTTP_RESPONSE);
    // Must come before the 204 and 304 cases: http_end_request reads the close mark to decide
    // whether to keep the socket.
    note_connection_reuse(request_state(c), head, version);
    if (code == 204) {
        set_connection_state(c, CS_NO_CONTENT);
        return http_end_request(c, 0);
    }
    if (code == 304) {
        set_connection_state(c, CS_OK);
        // The cached copy is still valid, so the entry is kept whole and not cut at this request's
        // position.
        return http_end_request(c, 1);
    }
    if (is_server_error(code) && http_bugs.retry_internal_errors && can_retry(c))
        return restart_with_state(c, CS_MUST_RESTART);
    store_reply(c, buffer, head, code);
}

// Where reading a chunked body stands after the bytes at hand.
enum chunk_step {
    CHUNK_WAIT,   // more bytes are needed
    CHUNK_END,    // the trailer's empty line arrived
    CHUNK_BAD,    // the stream is malformed
    CHUNK_GONE,   // the connection was ended while storing
};

// Takes as much as the buffer holds and keeps its place in chunk_remaining: -1 expects a size
// line, -2 trailer lines, above 0 counts data bytes, 0 expects the line end after the data. For
// "5\r\nhello\r\n0\r\n\r\n" it goes -1, 5, 0, -1, -2 and then returns CHUNK_END, in one call or
// over many.
chunk_step read_chunked(connection *c, read_buffer *buffer)
{
    http_request_state *st = request_state(c);
    for (;;) {
        if (st->chunk_remaining == -1 || st->chunk_remaining == -2) {
            int line_length;
            int used = take_line(buffer, &st->scanned, &line_length);
            if (used < 0) return CHUNK_BAD;
            if (!used) return buffer->length > MAX_HEAD_BYTES ? CHUNK_BAD : CHUNK_WAIT;
            if (st->chunk_remaining == -2) {
                kill_buffer_data(buffer, used);
                if (!line_length) return CHUNK_END;
                continue;
            }
            int size;
            if (!parse_chunk_size(buffer->bytes, line_length, &size)) return CHUNK_BAD;
            kill_buffer_data(buffer, used);
            // A size of 0 is the last chunk; what follows are trailer lines up to an empty one.
            // They are dropped unread.
            st->chunk_remaining = size ? size : -2;
            continue;
        }
        if (st->chunk_remaining > 0) {
            int count = std::min(st->chunk_remaining, buffer->length);
            if (!count) return CHUNK_WAIT;
            if (!take_body_bytes(c, buffer, count)) return CHUNK_GONE;
            st->chunk_remaining -= count;
            // The buffer ran out inside the chunk, so the rest must come with a later read.
            if (st->chunk_remaining) return CHUNK_WAIT;
        }
        // The chunk is done: its line end must follow.
        if (!buffer->length) {
            st->chunk_remaining = 0;
            return CHUNK_WAIT;
        }
        if (buffer->bytes[0] == '\n') {
            kill_buffer_data(buffer, 1);
        } else if (buffer->bytes[0] == '\r') {
            if (buffer->length < 2) {
                // A lone '\r' is left in the buffer, and the 0 makes the next call check the line
                // end again without expecting data.
                st->chunk_remaining = 0;
                return CHUNK_WAIT;
            }
            if (buffer->bytes[1] != '\n') return CHUNK_BAD;
            kill_buffer_data(buffer, 2);
        } else {
            return CHUNK_BAD;
        }
        st->chunk_remaining = -1;
    }
}

// Every read is reported: requesters follow the data as it arrives (a download writes
// it out and drops it from the cache).
void read_body_again(connection *c, read_buffer *buffer)
{
    // The id is copied first because reporting the state can end the connection. After that c
    // can't be used to find out, and no new read may be started on it.
    int id = c->id;
    set_connection_state(c, CS_TRANSFERRING);
    if (!connection_exists(id)) return;
    begin_socket_read(c, c->socket, buffer, http_reply_body);
}

// A cursor over the text of a date, with the pieces its forms are made of.
struct date_reader {
    // Moves forward as pieces are read. The terminating NUL is no digit, so digits() stops there
    // and never reads past the text; when it fails, the cursor stays where it was.
    const char *at;
    bool digits(int count, int *value)
    {
        int n = 0;
        for (int i = 0; i < count; i++) {
            if (at[i] < '0' || at[i] > '9') return false;
            n = n * 10 + (at[i] - '0');
        }
        at += count;
        *value = n;
        return true;
    }
    bool month(int *value)
    {
        static const char names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        for (int i = 0; i < 12; i++) {
            if (!case_differs_n(at, names + 3 * i, 3)) {
                // Gives 0 for January to 11 for December, as tm_mon expects.
                at += 3;
                *value = i;
                return true;
            }
        }
        return false;
    }
    bool expect(char c)
    {
        if (*at != c) return false;
        at++;
        return true;
    }
    bool time_of_day(tm *t)
    {
        return digits(2, &t->tm_hour) && expect(':') && digits(2, &t->tm_min) && expect(':') &&
               digits(2, &t->tm_sec);
    }
    bool ends() const { return !*at || *at == ' '; }
};

}  // namespace

void escape_request_url(char **string, int *length, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (; *text && *text != URL_POST_MARK; text++) {
        unsigned char byte = static_cast<unsigned char>(*text);
        // Backslashes become slashes, and bytes below '!' become %XX: a blank is sent as "%20", a
        // newline as "%0A". This keeps a URL from ending the request line early. Text that is
        // escaped already passes unchanged, as '%' isn't touched.
        if (byte == '\\') {
            gstr_append_char(string, length, '/');
        } else if (byte < '!') {
            gstr_append_char(string, length, '%');
            gstr_append_char(string, length, static_cast<unsigned char>(hex[byte >> 4]));
            gstr_append_char(string, length, static_cast<unsigned char>(hex[byte & 15]));
        } else {
            gstr_append_char(string, length, byte);
        }
    }
}

void http_fetch(connection *c)
{
    // A result of 0 means a kept connection was taken over, so the request goes out at once.
    // Otherwise a new socket is opened and send_http_request runs when it is ready.
    if (!take_keepalive_socket(c)) return send_http_request(c);
    // Taken from c->url, not from the target: for a proxy URL the connection goes to the proxy's
    // port.
    int port = url_port_number(c->url);
    if (port <= 0) return kill_with_state(c, CS_INTERNAL_ERROR);
    open_connection_socket(c, port, &c->socket, send_http_request);
}

void proxy_fetch(connection *c) { http_fetch(c); }

void send_http_request(connection *c)
{
    bool proxy = is_proxy_url(c->url);
    const char *target = target_url(c);
    if (cache_lookup_url(c->url, &c->cache)) c->cache = nullptr;
    set_connection_timeout(c);

    // Each request starts from zeroed state, so a restarted load inherits no scan position or
    // chunk count. The old state is freed here.
    auto *st = static_cast<http_request_state *>(alloc_zeroed(sizeof(http_request_state)));
    if (c->protocol_data) mem_free(c->protocol_data);
    c->protocol_data = st;
    st->remaining = -1;
    st->chunk_remaining = -1;
    char *host = url_host_copy(target);
    st->workarounds = get_server_workarounds(host);
    st->http10 = (st->workarounds & WORKAROUND_HTTP10) || http_bugs.http10;

    const char *post = post_data(c->url);
    // The value 2 marks a POST; apply_resume and store_reply set 1 only where nothing was set, and
    // so leave it alone.
    if (post) c->unrestartable = 2;
    const char *data = get_url_data(target);
    // A POST mark before the data part means that the URL was cut apart in the wrong place. Ending
    // here is possible because the state is already in place, which http_end_request reads.
    if (!data || (post && post <= data) || !target_is_safe(target)) {
        mem_free(host);
        set_connection_state(c, CS_BAD_URL);
        return http_end_request(c, 0);
    }

    char *request;
    int length;
    gstr_init(&request, &length);
    append_request_line(&request, &length, target, post, proxy, st->http10);
    append_host(&request, &length, target, host);
    mem_free(host);
    append_user_agent(&request, &length);
    append_referer(&request, &length, c, target);
    gstr_append(&request, &length, "Accept: */*\r\n");
    if (wants_compression(target, st->workarounds)) gstr_append(&request, &length, "Accept-Encoding: gzip,deflate\r\n");
    if (!(st->workarounds & WORKAROUND_NO_ACCEPT_CHARSET) && !http_bugs.no_accept_charset)
        append_header(&request, &length, "Accept-Charset: ", accept_charset_value());
    if (!(st->workarounds & WORKAROUND_NO_ACCEPT_LANGUAGE)) append_accept_language(&request, &length);
    if (!st->http10) {
        gstr_append(&request, &length, proxy ? "Proxy-Connection: " : "Connection: ");
        gstr_append(&request, &length,
                    post && http_bugs.bug_post_no_keepalive ? "close\r\n" : "keep-alive\r\n");
    }
    append_if_modified_since(&request, &length, c);
    append_range(&request, &length, c, st->workarounds);
    if (c->cache_mode >= CACHE_MODE_FORCE_RELOAD)
        gstr_append(&request, &length, "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
    if (char *authorization = get_auth_header(c->url)) {
        gstr_append(&request, &length, authorization);
        mem_free(authorization);
    }
    const char *body = post ? append_post_headers(&request, &length, post) : nullptr;
    append_cookie_header(&request, &length, target);
    // Comes after all other headers so that the user's lines can replace them, and before the
    // empty line, which would put them into the body.
    append_extra_headers(&request, &length);
    gstr_append(&request, &length, "\r\n");
    // The body may hold NUL bytes, so nothing that searches the request as a string may follow.
    if (body) append_post_body(&request, &length, body);
    send_buffer_on_socket(c, c->socket, request, length, request_sent);
    mem_free(request);
    set_connection_state(c, CS_REQUEST_SENT);
}

char *find_header_value(const char *head, const char *name, const char **position)
{
    int name_length = int(strlen(name));
    // Starting at the first '\n' skips the status line. It also lets a caller continue from a
    // value found before: the search then resumes on the next line, which is how repeated headers
    // are walked.
    for (const char *line = strchr(head, '\n'); line; line = strchr(line, '\n')) {
        line++;
        if (case_differs_n(line, name, name_length) || line[name_length] != ':') continue;
        const char *value = line + name_length + 1;
        while (*value == ' ' || *value == '\t') value++;
        const char *end = value;
        while (static_cast<unsigned char>(*end) >= 32) end++;
        while (end > value && (end[-1] == ' ' || end[-1] == '\t')) end--;
        // Set only when something is found; otherwise the caller's pointer keeps its old value.
        if (position) *position = value;
        return copy_bytes_to_string(value, int(end - value));
    }
    return nullptr;
}

char *find_header_parameter(const char *value, const char *name, int from_start)
{
    // For "text/html; charset=utf-8" the search normally begins at the semicolon, so the main
    // value isn't mistaken for a parameter. from_start is for values that begin with parameters
    // right away.
    const char *p = from_start ? value : strchr(value, ';');
    if (!p) return nullptr;
    int name_length = int(strlen(name));
    while (*p) {
        if (*p == ';') p++;
        while (*p == ' ' || *p == '\t') p++;
        if (!case_differs_n(p, name, name_length)) {
            p += name_length;
            while (*p == '=' || *p == ' ' || *p == '\t') p++;
            const char *start = p;
            const char *end;
            // In quotes a semicolon belongs to the value. A quote that is never closed ends at the
            // next control character or the end of the text.
            if (*p == '"' || *p == '\'') {
                char quote = *p++;
                start = p;
                while (*p && *p != quote && static_cast<unsigned char>(*p) >= 32) p++;
                end = p;
            } else {
                while (*p && *p != ';' && static_cast<unsigned char>(*p) >= 32) p++;
                end = p;
            }
            return copy_bytes_to_string(start, int(end - start));
        }
        while (*p && *p != ';') p++;
    }
    return nullptr;
}

int parse_http_status(const char *head, int *code, int *version)
{
    while (*head == ' ' || *head == '\t') head++;
    if (case_differs_n(head, "HTTP", 4)) return -1;
    const char *p = head + 4;
    *version = 0;
    // "HTTP/1.1" gives 11 and "HTTP/1.0" gives 10. Any other form leaves 0, which later counts as
    // older than 1.1.
    if (p[0] == '/' && p[1] >= '0' && p[1] <= '9' && p[2] == '.' && p[3] >= '0' && p[3] <= '9' &&
        static_cast<unsigned char>(p[4]) <= ' ')
        *version = (p[1] - '0') * 10 + (p[3] - '0');
    while (static_cast<unsigned char>(*p) > ' ') p++;
    if (*p != ' ') return -1;
    p++;
    // A first word followed by a blank but no three-digit code is read as 200, so such a reply is
    // still shown.
    if (p[0] >= '1' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' && p[2] <= '9')
        *code = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    else
        *code = 200;
    return 0;
}

void http_reply_head(connection *c, read_buffer *buffer)
{
    set_connection_timeout(c);
    if (buffer->close_flag == 2) return closed_before_reply(c);
    buffer->close_flag = 0;
    http_request_state *st = request_state(c);
    // The state remembers across reads that a 100 reply was seen, so waiting for the real head
    // keeps reporting that the server is processing.
    bool continued = c->state == CS_SERVER_PROCESSING;
    for (;;) {
        char *head = nullptr;
        switch (take_head(buffer, &st->scanned, &head)) {
        case HEAD_WAIT:
            set_connection_state(c, continued ? CS_SERVER_PROCESSING : CS_GETTING_HEADERS);
            return begin_socket_read(c, c->socket, buffer, http_reply_head);
        case HEAD_BAD: return kill_with_state(c, CS_BAD_HTTP_RESPONSE);
        case HEAD_READY: break;
        }
        int code, version;
        if (parse_http_status(head, &code, &version) || code == 101) {
            mem_free(head);
            return kill_with_state(c, CS_BAD_HTTP_RESPONSE);
        }
        // Runs before cookies are stored and the reply is used, since a restart throws this reply
        // away. Requests already sent as HTTP/1.0 skip it, which also stops a matched server from
        // causing one restart after another.
        if (http_bugs.allow_blacklist && !st->http10 && apply_blacklist(c, head)) {
            mem_free(head);
            return;
        }
        set_cookies_from_head(target_url(c), head);
        if (code != 100) {
            answer_reply(c, buffer, head, code, version);
            // The head belongs to this function alone, so it can be freed even if answer_reply has
            // ended the connection.
            mem_free(head);
            return;
        }
        // A 100 reply only says that the real one follows.
        mem_free(head);
        continued = true;
    }
}

void http_reply_body(connection *c, read_buffer *buffer)
{
    set_connection_timeout(c);
    http_request_state *st = request_state(c);
    if (st->remaining == -2) {
        switch (read_chunked(c, buffer)) {
        case CHUNK_WAIT:
            // The last chunk never came, so the document is incomplete and the load is tried
            // again.
            if (buffer->close_flag == 2) return restart_with_state(c, CS_ERROR_READING);
            return read_body_again(c, buffer);
        case CHUNK_END:
            set_connection_state(c, CS_OK);
            return http_end_request(c, 0);
        case CHUNK_BAD: return kill_with_state(c, CS_BAD_HTTP_RESPONSE);
        case CHUNK_GONE: return;
        }
    }
    if (buffer->length) {
        int count = buffer->length;
        // Bytes beyond the announced length aren't part of this document: with 100 due and 150 in
        // the buffer, 100 are stored.
        if (st->remaining >= 0 && count > st->remaining) count = int(st->remaining);
        if (!take_body_bytes(c, buffer, count)) return;
        if (st->remaining >= 0) st->remaining -= count;
    }
    // A body read until the close whose length was announced must have all of it.
    if (buffer->close_flag == 2 && c->expected_length >= 0 && c->position < std::uint64_t(c->expected_length))
        return restart_with_state(c, CS_ERROR_READING);
    // The body is finished either by the close or, on a connection that isn't read until its
    // close, by the last announced byte. An empty body with length 0 ends here on the first call.
    if (buffer->close_flag == 2 || (st->remaining == 0 && buffer->close_flag == 0)) {
        set_connection_state(c, CS_OK);
        return http_end_request(c, 0);
    }
    read_body_again(c, buffer);
}

void http_end_request(connection *c, int keep_entry)
{
    // The caller must set the state first: only CS_OK completes the entry. Cutting at the position
    // drops what an older, longer copy had behind the new end.
    if (c->state == CS_OK && c->cache) {
        if (!keep_entry) cut_cache_entry_at(c->cache, c->position, 1);
        c->cache->incomplete = 0;
    }
    http_request_state *st = request_state(c);
    // The socket is kept only if the next request can use it. SSL connections are closed here in
    // every case, as is a socket already gone.
    bool close_socket = !st || st->close || c->ssl || c->socket == -1 ||
                        (post_data(c->url) && http_bugs.bug_post_no_keepalive);
    if (close_socket)
        kill_connection(c);
    else
        add_keepalive_socket(c, HTTP_KEEPALIVE_MS);
}

std::time_t parse_http_date(const char *text)
{
    const char *blank = strchr(text, ' ');
    if (!blank) return 0;
    // The weekday is skipped unread by starting behind the first blank. A digit there means the
    // day comes first; a letter means the month does.
    date_reader r{blank + 1};
    tm t = {};
    int year;
    if (*r.at < '0' || *r.at > '9') {
        // asctime: "Sun Nov  6 08:49:37 1994"
        if (!r.month(&t.tm_mon)) return 0;
        if (*r.at != ' ') return 0;
        while (*r.at == ' ') r.at++;
        int day = 0;
        if (!r.digits(1, &day)) return 0;
        // The day may have one or two digits, as asctime pads with a blank: "Nov  6" and "Nov 16"
        // both work.
        if (*r.at >= '0' && *r.at <= '9') day = day * 10 + (*r.at++ - '0');
        t.tm_mday = day;
        if (!r.expect(' ') || !r.time_of_day(&t) || !r.expect(' ') || !r.digits(4, &year)) return 0;
    } else {
        // RFC 1123 "06 Nov 1994 08:49:37 GMT" or RFC 850 "06-Nov-94 08:49:37 GMT"
        if (!r.digits(2, &t.tm_mday)) return 0;
        if (*r.at != ' ' && *r.at != '-') return 0;
        r.at++;
        if (!r.month(&t.tm_mon)) return 0;
        if (r.expect(' ')) {
            if (!r.digits(4, &year)) return 0;
        } else if (r.expect('-')) {
            if (!r.digits(2, &year)) return 0;
            // Two-digit years turn at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
            year += year < 70 ? 2000 : 1900;
        } else {
            return 0;
        }
        if (!r.expect(' ') || !r.time_of_day(&t)) return 0;
    }
    // Text glued to the time or year makes the date invalid, while anything behind a blank, such
    // as "GMT", is ignored.
    if (!r.ends()) return 0;
    t.tm_year = year - 1900;
    t.tm_isdst = 0;
    // timegm reads the fields as UTC, so the local time zone has no effect. Its failure value -1
    // is turned into 0, the one value callers take as no date.
    std::time_t result = timegm(&t);
    return result == -1 ? 0 : result;
}
