// net/ssl.cpp: the TLS client context, sessions, the non-blocking handshake and the
// reads and writes through a session.
#include "net/ssl.h"

#include <cerrno>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/memory.h"
#include "core/select.h"
#include "net/connect.h"
#include "net/dns.h"
#include "net/http.h"
#include "net/sched.h"

namespace {

SSL_CTX *client_context;

connection *connection_of(void *data) { return static_cast<connection *>(data); }

SSL *session_of(connection *c)
{
    return c->ssl && c->ssl != TLS_WANTED ? static_cast<SSL *>(c->ssl) : nullptr;
}

SSL_CTX *make_client_context()
{
    RAND_poll();
    if (!OPENSSL_init_ssl(0, nullptr)) return nullptr;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) return nullptr;
    // Servers that close without close_notify are common: the HTTP layer still knows
    // whether a body of known length is complete.
    SSL_CTX_set_options(context, SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write buffer is retried from wherever its unwritten rest begins.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!SSL_CTX_set_default_verify_paths(context)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

// The name the certificate must carry: a DNS name (also sent as SNI) or, for a dotted
// quad, an IP address. False when the session cannot take it.
bool expect_server_name(SSL *ssl, const char *host)
{
    unsigned char address[4];
    if (dns_parse_dotted_quad(host, address))
        return X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), address, 4) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

void handshake_failed(connection *c)
{
    c->tls_failures++;
    restart_with_state(c, CS_SSL_ERROR);
}

void handshake_ready(void *data) { ssl_handshake_step(connection_of(data)); }

void handshake_exception(void *data)
{
    restart_with_state(connection_of(data), CS_SOCKET_EXCEPTION);
}

// Makes the session of a connection that only wants TLS; false after restarting it.
bool start_session(connection *c)
{
    SSL *ssl = new_ssl_connection();
    if (!ssl) {
        c->ssl = nullptr;
        handshake_failed(c);
        return false;
    }
    c->ssl = ssl;
    char *host = url_host_copy(c->url);
    bool named = *host && expect_server_name(ssl, host);
    mem_free(host);
    if (!named || SSL_set_fd(ssl, c->socket) != 1) {
        handshake_failed(c);
        return false;
    }
    return true;
}

// A finished handshake must have checked a certificate; an anonymous session has none.
bool peer_verified(SSL *ssl)
{
    return SSL_get0_peer_certificate(ssl) && SSL_get_verify_result(ssl) == X509_V_OK;
}

// The result of an I/O call in read/write terms.
int io_result(SSL *ssl, int result)
{
    if (result > 0) return result;
    int saved_errno = errno;
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_SYSCALL:
        // The socket failed; a call that left no error number is reported as such.
        errno = saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == EINTR ? 0 : saved_errno;
        return -1;
    }
    return SSL_IO_FAILED;
}

}  // namespace

void https_fetch(connection *c)
{
    c->ssl = TLS_WANTED;
    http_fetch(c);
}

SSL *new_ssl_connection()
{
    if (!client_context) client_context = make_client_context();
    if (!client_context) return nullptr;
    return SSL_new(client_context);
}

void free_ssl_context()
{
    if (client_context) SSL_CTX_free(client_context);
    client_context = nullptr;
}

void free_ssl_connection(connection *c)
{
    if (SSL *ssl = session_of(c)) SSL_free(ssl);
    c->ssl = nullptr;
}

void ssl_handshake_step(connection *c)
{
    set_connection_timeout(c);
    if (c->ssl == TLS_WANTED && !start_session(c)) return;
    SSL *ssl = static_cast<SSL *>(c->ssl);
    if (c->tls_failures) SSL_set_options(ssl, SSL_OP_NO_TLSv1);

    ERR_clear_error();
    int result = SSL_connect(ssl);
    if (result == 1) {
        set_handlers(c->socket, nullptr, nullptr, nullptr, nullptr);
        if (!peer_verified(ssl)) return kill_with_state(c, CS_SSL_ERROR);
        return finish_connect_request(c);
    }
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
        set_handlers(c->socket, handshake_ready, nullptr, handshake_exception, c);
        if (c->state != CS_SSL_NEGOTIATION) set_connection_state(c, CS_SSL_NEGOTIATION);
        return;
    case SSL_ERROR_WANT_WRITE:
        set_handlers(c->socket, nullptr, handshake_ready, handshake_exception, c);
        if (c->state != CS_SSL_NEGOTIATION) set_connection_state(c, CS_SSL_NEGOTIATION);
        return;
    }
    set_handlers(c->socket, nullptr, nullptr, nullptr, nullptr);
    if (SSL_get_verify_result(ssl) != X509_V_OK) return kill_with_state(c, CS_SSL_ERROR);
    handshake_failed(c);
}

int ssl_read(connection *c, void *bytes, int size)
{
    SSL *ssl = session_of(c);
    if (!ssl) return SSL_IO_FAILED;
    ERR_clear_error();
    errno = 0;
    int got = io_result(ssl, SSL_read(ssl, bytes, size));
    // A record may be decrypted but not yet handed over; the socket would not wake us for it.
    while (got > 0 && got < size && SSL_pending(ssl) > 0) {
        int more = SSL_read(ssl, static_cast<unsigned char *>(bytes) + got, size - got);
        if (more <= 0) break;
        got += more;
    }
    return got;
}

int ssl_write(connection *c, const void *bytes, int size)
{
    SSL *ssl = session_of(c);
    if (!ssl) return SSL_IO_FAILED;
    ERR_clear_error();
    errno = 0;
    return io_result(ssl, SSL_write(ssl, bytes, size));
}

char *ssl_cipher_description(connection *c)
{
    SSL *ssl = session_of(c);
    const SSL_CIPHER *cipher = ssl ? SSL_get_current_cipher(ssl) : nullptr;
    if (!cipher) return nullptr;
    char *text;
    int length;
    gstr_init(&text, &length);
    gstr_append_number(&text, &length, SSL_CIPHER_get_bits(cipher, nullptr));
    gstr_append(&text, &length, "-bit ");
    gstr_append(&text, &length, SSL_CIPHER_get_version(cipher));
    gstr_append(&text, &length, " ");
    gstr_append(&text, &length, SSL_CIPHER_get_name(cipher));
    return text;
}
