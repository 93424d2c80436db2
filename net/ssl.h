// net/ssl.h: TLS for https: the one client context, a session per connection, the
// handshake inside the event loop, reads and writes through the session, and the cipher
// text stored with documents fetched over TLS.
#pragma once

#include <cstdint>

struct connection;
typedef struct ssl_st SSL;

// What a connection's ssl field holds between https_fetch and the handshake: TLS is
// wanted but no session exists yet. Never dereferenced.
inline void *const TLS_WANTED = reinterpret_cast<void *>(std::uintptr_t{1});

// The fetch handler of "https": marks the connection as wanting TLS and runs HTTP.
void https_fetch(connection *conn);

// A new session of the shared client context (made on first use: peer verification
// against the default trust locations, SSL_OP_ALL, a close without close_notify taken as
// the end of the stream), or NULL. Freed with SSL_free.
SSL *new_ssl_connection();
// Frees the shared context when it exists; sessions still alive keep their own reference.
void free_ssl_context();
// Frees the connection's session, or clears the TLS-wanted marker.
void free_ssl_connection(connection *conn);

// One step of the handshake on conn->socket, run once the TCP (and SOCKS) connection is
// up and again from the event loop while it waits. Success calls finish_connect_request;
// a certificate that fails verification (chain, dates, host name) kills the connection
// with CS_SSL_ERROR; any other failure counts a TLS failure and restarts it, so that the
// next attempt leaves TLS 1.0 out.
void ssl_handshake_step(connection *conn);

// What ssl_read and ssl_write answer when the session failed: the caller ends the
// connection with CS_SSL_ERROR.
constexpr int SSL_IO_FAILED = -2;
// Moves bytes through the connection's session as read and write do: a count, 0 at the
// end of the stream (a close_notify or a plain close), -1 with errno set (EAGAIN: wait for
// the socket again), or SSL_IO_FAILED.
int ssl_read(connection *conn, void *bytes, int size);
int ssl_write(connection *conn, const void *bytes, int size);

// "<bits>-bit <version> <cipher>" of the session's current cipher: a new string, or NULL
// when the connection has no established session.
char *ssl_cipher_description(connection *conn);
