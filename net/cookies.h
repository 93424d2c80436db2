// net/cookies.h: the cookie store: cookies that servers set with Set-Cookie, kept in
// memory only, and the Cookie line of requests.
#pragma once

#include "core/list.h"

struct cookie_domain;

// A Set-Cookie value (name, value and attributes) longer than this is ignored.
constexpr int COOKIE_MAX_BYTES = 4096;
// The store keeps at most this many cookies of one domain, and in all; past either the
// oldest goes.
constexpr int COOKIES_PER_DOMAIN = 50;
constexpr int COOKIES_IN_ALL = 3000;

// One stored cookie; the store owns it and its strings.
struct cookie {
    list_link link;           // next, prev: the store, newest first
    list_link domain_link;    // the cookies of its domain, newest first
    cookie_domain *home;      // the store's record of its domain
    char *name;
    char *value;              // NULL for a cookie set without '='
    char *server;             // the host of the URL that set it
    char *path;               // begins with '/'
    char *domain;             // never begins with '.'
    int secure;               // only sent to https URLs
    int id;
};

// The store starts empty; cookie_store_free empties it at exit.
void cookie_store_init();
void cookie_store_free();

// Stores the cookie of one Set-Cookie value received for url (the target URL of a
// proxied request). Values the rules refuse, and values over COOKIE_MAX_BYTES, are
// dropped silently.
void set_cookie(const char *url, const char *header_value);
// set_cookie for every Set-Cookie line of a reply head, in order.
void set_cookies_from_head(const char *url, const char *head);
// Appends "Cookie: ...\r\n" with the cookies for a request to url, or nothing.
void append_cookie_header(char **string, int *length, const char *url);

// The host equals the domain, or ends with '.' and the domain (ignoring ASCII case). A
// host that is a dotted quad matches only itself.
int cookie_domain_matches(const char *domain, const char *host);
// An empty cookie path matches; otherwise the request path begins with it, and it ends
// with '/' or the request path goes on with its end, 0x01, '/', '?' or '&'.
int cookie_path_matches(const char *cookie_path, const char *request_path);
