// net/auth.h: HTTP Basic authentication: the credentials store for servers and for the
// HTTP proxy, kept in memory only, and the Authorization and Proxy-Authorization lines.
#pragma once

#include "core/list.h"

// One set of credentials; the store owns it and its strings.
struct auth_entry {
    list_link link;       // next, prev: the store, most recently used first
    char *host;           // compared ignoring ASCII case
    int port;
    char *realm;          // compared exactly
    char *user;
    char *password;
    char *directory;      // the data part up to its last '/' ("" for none); NULL for the proxy
    char *credentials;    // Base64 of user ":" password
    int proxy;            // 1 for the HTTP proxy's credentials
};

// The realm of the first Basic challenge with a quoted realm among the WWW-Authenticate
// (with proxy, Proxy-Authenticate) lines of head. Without one: NULL when only other
// schemes were offered, else the default realm (the http_proxy option, or url's host).
// A new string or NULL.
char *get_auth_realm(const char *url, const char *head, int proxy);
// Stores credentials for url's server (with proxy, for the proxy that url goes through),
// replacing those of the same server and realm; server credentials cover url's directory.
void auth_add(const char *url, const char *realm, const char *user, const char *password, int proxy);
// A server entry of url's host and port for realm that covers another directory is moved
// to url's directory: 0. -1 when there is none, or it covers this directory already (the
// server refused it here).
int auth_reuse_for_directory(const char *url, const char *realm);
// "Proxy-Authorization: Basic ...\r\n" for a proxy URL whose proxy has credentials, then
// "Authorization: Basic ...\r\n" from the user and password in the URL, else from the
// store. A new string, or NULL when there is nothing to send.
char *get_auth_header(const char *url);
// Base64 of user ":" password; a new string.
char *encode_basic_credentials(const char *user, const char *password);
// Empties the store (at exit).
void free_auth_entries();
