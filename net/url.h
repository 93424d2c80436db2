// net/url.h: URLs as plain strings (split, normalise, join, complete typed text) and
// the protocol table that says how each scheme's URLs are shaped and handled.
//
// A URL is a NUL-terminated string. Splitting yields pointers into the URL itself;
// every other routine returns a new heap string, freed by the caller with mem_free, or
// edits a heap string in place. A URL that carries form data for a POST request has
// the byte 0x01 after its ordinary part, then the content-type line and the body:
// everything from the first 0x01 on is that POST part, never path, query or fragment.
#pragma once

struct connection;
struct browser_session;

// Loads a URL of the scheme into the cache for the connection.
using fetch_handler_fn = void (*)(connection *conn);
// Hands a URL of the scheme to an outside program on behalf of the session.
using external_handler_fn = void (*)(browser_session *ses, const char *url);

// One row of the protocol table.
struct protocol_row {
    const char *scheme;   // lower case, without ':'
    int default_port;     // 0 where the scheme has none
    fetch_handler_fn fetch_handler;
    external_handler_fn external_handler;
    int opaque_data;             // no user, host or port: all after the scheme is data
    int requires_double_slash;   // "//" must follow the colon
    int requires_path_slash;     // the authority must be followed by '/' (or '?')
    int post_allowed;            // the URL may carry POST data
    int skips_socks_proxy;       // cannot go through the SOCKS proxy
};

// The byte that starts the POST part of a URL.
constexpr char URL_POST_MARK = '\1';

// Takes the URL apart. Every out argument may be NULL; every given one is cleared first,
// so an absent part reads as NULL with length 0. The scheme starts at url[0]; data is the
// path without its leading '/', with query and fragment, up to the POST part; post points
// behind the 0x01 byte. 0, or -1 when the URL does not parse (a NULL url included).
int split_url_parts(const char *url, int *scheme_len, const char **user, int *user_len,
                    const char **password, int *password_len, const char **host, int *host_len,
                    const char **port, int *port_len, const char **data, int *data_len,
                    const char **post);

// The data part of url (a pointer into it), or NULL when the URL does not parse.
const char *get_url_data(const char *url);

// New strings with one part of the URL, as written. The scheme: NULL when the URL does
// not parse. User, password: empty when absent, NULL when the URL does not parse.
char *url_scheme_copy(const char *url);
char *url_user_copy(const char *url);
char *url_password_copy(const char *url);
// The host; an empty string (never NULL) when the URL does not parse.
char *url_host_copy(const char *url);
// The port digits; NULL when the URL does not parse or its port is absent or empty.
char *url_port_text_copy(const char *url);
// User, password, host and port as written, from the start of the user (or host) to the
// end of the port (or host): the key of idle keep-alive sockets. NULL when the URL does
// not parse; empty for a URL without authority (a file URL).
char *url_authority_copy(const char *url);
// The port written in the URL when it is a number other than 0 that fits an int, else
// the scheme's default port; -1 when the URL does not parse.
int url_port_number(const char *url);

// The row whose scheme equals scheme ignoring ASCII case: 0 with its values (every out
// argument may be NULL), or -1.
int lookup_protocol_row(const char *scheme, int *default_port, fetch_handler_fn *fetch_handler,
                        external_handler_fn *external_handler, int *post_allowed,
                        int *skips_socks_proxy);
// The scheme's handlers; NULL when the URL does not parse, the row has none, or the URL
// carries POST data that its scheme does not allow.
fetch_handler_fn url_fetch_handler(const char *url);
external_handler_fn url_external_handler(const char *url);
// The row's skips_socks_proxy flag; 1 when the URL does not parse.
int url_skips_socks_proxy(const char *url);

// Removes '#' and the fragment from url in place, keeping any POST part, and returns the
// fragment as a new string; NULL and no change when there is no '#' in the data part
// (the whole URL when it does not parse) before the POST part.
char *cut_url_fragment(char *url);
// Removes "." and ".." segments from the path of the heap string *url and makes the path
// begin with '/'; *url may be reallocated (it grows by at most one byte). Query (for
// http and https), fragment and POST part are left as they are.
void normalize_url_path(char **url);
// Makes a relative "file://" URL in the heap string *url name a file in directory.
void insert_current_directory(char **url, const char *directory);
// Joins link to base and normalises the result; a new string. base must parse: one that
// does not is an internal error.
char *resolve_relative_url(const char *base, const char *link);
// Turns what a user typed into an absolute, normalised URL, relative file names taken in
// current_directory; a new string, or NULL when nothing sensible can be made of the text.
char *complete_typed_url(const char *text, const char *current_directory);
// 1 when length bytes of a URL part hold a byte below 0x20 or DEL, as written or as a
// %XX escape: such a part must not go into a protocol's command line.
int url_text_holds_control(const char *text, int length);
