// net/dns.h: host names to IPv4 addresses, blocking or in a forked child, through a
// cache that answers for an hour and keeps older answers as a fallback.
#pragma once

struct host_lookup;
// result 0 on success, else non-zero.
using lookup_done_fn = void (*)(void *data, int result);

constexpr int DNS_FRESH_MS = 3600000;

// A dotted quad converted directly, any other name through the system resolver (the
// first address). 0, or -1 when the name does not resolve (an empty one never does),
// with h_errno saying why.
int resolve_host_blocking(const char *name, unsigned char address[4]);
// 1 with the address when name is a dotted quad (four decimal parts of at most 255
// separated by single dots, nothing else), else 0.
int dns_parse_dotted_quad(const char *name, unsigned char address[4]);
// Clears *handle; answers from the cache when a fresh entry holds name (callback first,
// then 0 returned), else as start_host_lookup.
int lookup_host_cached(const char *name, unsigned char address[4], host_lookup **handle,
                       lookup_done_fn callback, void *data);
// A new lookup that skips the cache. With async_dns it runs in a child and 1 is returned,
// *handle then holding it until callback runs; otherwise it is done (callback called)
// when 0 is returned. address is written before callback runs.
int start_host_lookup(const char *name, unsigned char address[4], host_lookup **handle,
                      lookup_done_fn callback, void *data);
// In the child: resolves the name (a NUL-terminated text) and writes the 4 bytes to fd.
void dns_child_lookup(void *name, int fd);
// Forgets the lookup in *handle: its callback never runs; the child finishes unheard.
void cancel_host_lookup(host_lookup **handle);

// The shrinker of the name cache, registered as "dns".
int dns_shrinker(int mode);
void dns_register_shrinker();
