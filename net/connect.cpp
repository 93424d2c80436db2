// net/connect.cpp: non-blocking TCP connections, the SOCKS 4a step, buffered writes
// and reads.
#include "net/connect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/dns.h"
#include "net/ssl.h"

struct connect_request {
    continuation_fn continuation;
    sockaddr_in address;
    unsigned char resolved[4];
    int port;
    int *socket_field;
    int socks_port;               // -1 when no SOCKS step is pending
    int socks_count;              // request bytes written, then reply bytes read
    unsigned char socks_reply[8];
};

namespace {

constexpr int SOCKS_DEFAULT_PORT = 1080;
// Beyond this a read buffer could not grow by another step within an int.
constexpr int READ_BUFFER_LIMIT = 2147419387;

struct write_buffer {
    int socket;
    int length;
    int position;
    continuation_fn continuation;
    unsigned char bytes[1];
};

connection *connection_of(void *data) { return static_cast<connection *>(data); }

// The negated error number of the last failed call; a call that left errno at 0 reads
// as an exception on the socket.
int system_error_state()
{
    return errno > 0 && errno < 999 ? -errno : CS_SOCKET_EXCEPTION;
}

bool must_wait(int error_number)
{
    return error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR;
}

void replace_buffer(connection *c, void *buffer)
{
    if (c->buffer && c->buffer != buffer) mem_free(c->buffer);
    c->buffer = buffer;
}

void socket_exception(void *data)
{
    restart_with_state(connection_of(data), CS_SOCKET_EXCEPTION);
}

// A descriptor the event loop cannot watch is closed and reported as EMFILE.
int watchable(int fd)
{
    if (fd < FD_SETSIZE) return fd;
    close(fd);
    errno = EMFILE;
    return -1;
}

void free_connect_request(connection *c)
{
    mem_free(c->connect_request);
    c->connect_request = nullptr;
}

// Parses "[userid@]host[:port]"; false when the port is empty or not all digits.
bool split_socks_proxy(const char *option, char **host, int *port)
{
    const char *at = strchr(option, '@');
    const char *proxy = at ? at + 1 : option;
    const char *colon = strchr(proxy, ':');
    *port = SOCKS_DEFAULT_PORT;
    if (!colon) {
        *host = dup_string(proxy);
        return true;
    }
    if (!colon[1]) return false;
    long value = 0;
    for (const char *p = colon + 1; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 65535) return false;
    }
    *port = int(value);
    *host = copy_bytes_to_string(proxy, int(colon - proxy));
    return true;
}

void connection_established(connection *c);

// The TLS or continuation step after the socket (or the SOCKS grant) is there.
void finish_connecting(connection *c)
{
    if (c->ssl) return ssl_handshake_step(c);
    finish_connect_request(c);
}

// SOCKS 4a: version 4, connect, port, address 0.0.0.1, user id, NUL, host name, NUL.
char *build_socks_request(connection *c, int *length)
{
    const connect_request *request = c->connect_request;
    char *bytes;
    gstr_init(&bytes, length);
    gstr_append_char(&bytes, length, 4);
    gstr_append_char(&bytes, length, 1);
    gstr_append_char(&bytes, length, static_cast<unsigned char>(request->socks_port >> 8));
    gstr_append_char(&bytes, length, static_cast<unsigned char>(request->socks_port));
    gstr_append_bytes(&bytes, length, "\0\0\0\1", 4);
    const char *at = strchr(c->socks_proxy, '@');
    if (at) gstr_append_bytes(&bytes, length, c->socks_proxy, int(at - c->socks_proxy));
    gstr_append_char(&bytes, length, 0);
    char *host = url_host_copy(c->url);
    gstr_append(&bytes, length, host);
    mem_free(host);
    gstr_append(&bytes, length, append_text_to_dns_lookups);
    gstr_append_char(&bytes, length, 0);
    return bytes;
}

void read_socks_reply(void *data)
{
    connection *c = connection_of(data);
    connect_request *request = c->connect_request;
    int fd = *request->socket_field;
    set_connection_timeout(c);
    ssize_t got = read(fd, request->socks_reply + request->socks_count,
                       size_t(8 - request->socks_count));
    if (got < 0 && must_wait(errno)) return;
    if (got < 0) return restart_with_state(c, system_error_state());
    if (got == 0) return restart_with_state(c, CS_ERROR_READING);
    request->socks_count += int(got);
    if (request->socks_count < 8) return;

    set_handlers(fd, nullptr, nullptr, nullptr, nullptr);
    const unsigned char *reply = request->socks_reply;
    if (reply[0] != 0) return kill_with_state(c, CS_BAD_SOCKS_VERSION);
    switch (reply[1]) {
    case 90:
        request->socks_port = -1;
        return finish_connecting(c);
    case 91: return restart_with_state(c, CS_SOCKS_REJECTED);
    case 92: return kill_with_state(c, CS_SOCKS_NO_IDENTD);
    case 93: return kill_with_state(c, CS_SOCKS_BAD_USERID);
    }
    restart_with_state(c, CS_SOCKS_UNKNOWN_ERROR);
}

void write_socks_request(void *data)
{
    connection *c = connection_of(data);
    connect_request *request = c->connect_request;
    int fd = *request->socket_field;
    int length;
    char *bytes = build_socks_request(c, &length);
    ssize_t written = write(fd, bytes + request->socks_count, size_t(length - request->socks_count));
    int saved_errno = errno;
    mem_free(bytes);
    if (written < 0 && must_wait(saved_errno)) {
        set_handlers(fd, nullptr, write_socks_request, socket_exception, c);
        return;
    }
    errno = saved_errno;
    if (written < 0) return restart_with_state(c, system_error_state());
    if (written == 0) return restart_with_state(c, CS_ERROR_WRITING);
    request->socks_count += int(written);
    if (request->socks_count < length) {
        set_handlers(fd, nullptr, write_socks_request, socket_exception, c);
        return;
    }
    request->socks_count = 0;
    set_handlers(fd, read_socks_reply, nullptr, socket_exception, c);
}

void connection_established(connection *c)
{
    connect_request *request = c->connect_request;
    int fd = *request->socket_field;
    int pending = 0;
    socklen_t size = sizeof pending;
    errno = 0;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size)) {
        return restart_with_state(c, errno ? system_error_state() : CS_CANT_GET_SOCKET_STATE);
    }
    if (pending) return restart_with_state(c, pending < 999 ? -pending : CS_SOCKET_EXCEPTION);

    set_handlers(fd, nullptr, nullptr, nullptr, nullptr);
    set_connection_timeout(c);
    if (request->socks_port != -1) {
        set_connection_state(c, CS_MAKING_SOCKS_CONNECTION);
        request->socks_count = 0;
        return write_socks_request(c);
    }
    finish_connecting(c);
}

void socket_writable(void *data)
{
    connection_established(connection_of(data));
}

void host_resolved(void *data, int result)
{
    connection *c = connection_of(data);
    if (result) return kill_with_state(c, CS_HOST_NOT_FOUND);
    connect_request *request = c->connect_request;

    int fd = watchable(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd < 0) return restart_with_state(c, system_error_state());
    *request->socket_field = fd;

    request->address = {};
    request->address.sin_family = AF_INET;
    request->address.sin_port = htons(static_cast<std::uint16_t>(request->port));
    memcpy(&request->address.sin_addr, request->resolved, 4);
    if (!connect(fd, reinterpret_cast<sockaddr *>(&request->address), sizeof request->address))
        return connection_established(c);
    if (errno == EINPROGRESS || errno == EALREADY) {
        set_handlers(fd, nullptr, socket_writable, socket_exception, c);
        set_connection_state(c, CS_MAKING_CONNECTION);
        return;
    }
    restart_with_state(c, system_error_state());
}

void write_more(void *data)
{
    connection *c = connection_of(data);
    auto *buffer = static_cast<write_buffer *>(c->buffer);
    if (!buffer) report_internal_error("write socket has no buffer");
    set_connection_timeout(c);
    ssize_t written = c->ssl ? ssl_write(c, buffer->bytes + buffer->position, buffer->length - buffer->position)
                             : write(buffer->socket, buffer->bytes + buffer->position,
                                     size_t(buffer->length - buffer->position));
    if (written == SSL_IO_FAILED) return kill_with_state(c, CS_SSL_ERROR);
    if (written < 0 && must_wait(errno)) return;
    if (written < 0) return restart_with_state(c, system_error_state());
    if (written == 0) return restart_with_state(c, CS_ERROR_WRITING);
    buffer->position += int(written);
    if (buffer->position < buffer->length) return;

    continuation_fn continuation = buffer->continuation;
    c->buffer = nullptr;
    set_handlers(buffer->socket, nullptr, nullptr, nullptr, nullptr);
    mem_free(buffer);
    continuation(c);
}

bool url_is_http(const char *url)
{
    return !case_differs_n(url, "http:", 5);
}

void read_more(void *data)
{
    connection *c = connection_of(data);
    auto *buffer = static_cast<read_buffer *>(c->buffer);
    if (!buffer) report_internal_error("read socket has no buffer");
    int fd = buffer->socket;
    set_handlers(fd, nullptr, nullptr, nullptr, nullptr);

    if (buffer->length > READ_BUFFER_LIMIT) too_large_block();
    if (buffer->capacity - buffer->length < READ_STEP) {
        int capacity = buffer->length + READ_STEP;
        buffer = static_cast<read_buffer *>(
            mem_realloc(buffer, int(offsetof(read_buffer, bytes)) + capacity));
        buffer->capacity = capacity;
        c->buffer = buffer;
    }
    ssize_t got = c->ssl ? ssl_read(c, buffer->bytes + buffer->length, READ_STEP)
                         : read(fd, buffer->bytes + buffer->length, READ_STEP);
    if (got == SSL_IO_FAILED) return kill_with_state(c, CS_SSL_ERROR);
    if (got > 0) {
        buffer->length += int(got);
        return buffer->on_data(c, buffer);
    }
    if (got < 0 && must_wait(errno)) {
        set_handlers(fd, read_more, nullptr, socket_exception, c);
        return;
    }
    if (got < 0) return restart_with_state(c, system_error_state());
    if (buffer->close_flag == 1) {
        buffer->close_flag = 2;
        return buffer->on_data(c, buffer);
    }
    if (next_try_is_last(c) && url_is_http(c->url)) {
        char *host = url_host_copy(c->url);
        add_server_workarounds(host, WORKAROUND_NO_COMPRESSION);
        mem_free(host);
    }
    restart_with_state(c, CS_ERROR_READING);
}

}  // namespace

void open_connection_socket(connection *c, int port, int *socket_field, continuation_fn continuation)
{
    char *host;
    int socks_port = -1;
    // A TCP port has 16 bits: a larger number would wrap round to another port.
    if (port > 65535) return kill_with_state(c, CS_BAD_URL);
    if (c->socks_proxy[0]) {
        int proxy_port;
        if (!split_socks_proxy(c->socks_proxy, &host, &proxy_port)) return kill_with_state(c, CS_BAD_URL);
        socks_port = port;
        port = proxy_port;
    } else {
        host = url_host_copy(c->url);
        if (!*host) {
            mem_free(host);
            return kill_with_state(c, CS_INTERNAL_ERROR);
        }
    }
    if (c->connect_request) report_internal_error("already making a connection");

    auto *request = static_cast<connect_request *>(alloc_zeroed(sizeof(connect_request)));
    request->continuation = continuation;
    request->port = port;
    request->socket_field = socket_field;
    request->socks_port = socks_port;
    c->connect_request = request;

    auto lookup = c->cache_mode < CACHE_MODE_RELOAD ? lookup_host_cached : start_host_lookup;
    int pending = lookup(host, request->resolved, &c->lookup_handle, host_resolved, c);
    mem_free(host);
    if (pending) set_connection_state(c, CS_LOOKING_UP_HOST);
}

void finish_connect_request(connection *c)
{
    continuation_fn continuation = c->connect_request->continuation;
    free_connect_request(c);
    continuation(c);
}

void close_connection_socket(int *socket_field)
{
    if (*socket_field == -1) return;
    set_handlers(*socket_field, nullptr, nullptr, nullptr, nullptr);
    close(*socket_field);
    *socket_field = -1;
}

int open_listening_socket(connection *c, int control_socket, int *socket_field, unsigned char out[6])
{
    sockaddr_in address = {};
    socklen_t size = sizeof address;
    int fd = -1;
    if (getsockname(control_socket, reinterpret_cast<sockaddr *>(&address), &size)) goto failed;
    fd = watchable(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd < 0) goto failed;
    *socket_field = fd;
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) goto failed;
    size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size)) goto failed;
    if (listen(fd, 1)) goto failed;
    memcpy(out, &address.sin_addr, 4);
    memcpy(out + 4, &address.sin_port, 2);
    return 0;
failed:
    set_connection_state(c, system_error_state());
    restart_connection(c);
    return -1;
}

void send_buffer_on_socket(connection *c, int socket, const void *bytes, int length,
                           continuation_fn continuation)
{
    auto *buffer = static_cast<write_buffer *>(
        alloc_block(int(offsetof(write_buffer, bytes)) + length));
    buffer->socket = socket;
    buffer->length = length;
    buffer->position = 0;
    buffer->continuation = continuation;
    memcpy(buffer->bytes, bytes, size_t(length));
    replace_buffer(c, buffer);
    set_handlers(socket, nullptr, write_more, socket_exception, c);
}

read_buffer *alloc_read_buffer()
{
    auto *buffer = static_cast<read_buffer *>(
        alloc_block(int(offsetof(read_buffer, bytes)) + READ_STEP));
    buffer->socket = -1;
    buffer->length = 0;
    buffer->close_flag = 0;
    buffer->on_data = nullptr;
    buffer->capacity = READ_STEP;
    return buffer;
}

void begin_socket_read(connection *c, int socket, read_buffer *buffer, read_data_fn on_data)
{
    replace_buffer(c, buffer);
    buffer->socket = socket;
    buffer->on_data = on_data;
    set_handlers(socket, read_more, nullptr, socket_exception, c);
}

void kill_buffer_data(read_buffer *buffer, int count)
{
    if (count < 0 || count > buffer->length)
        report_internal_error("called kill_buffer_data with bad value");
    memmove(buffer->bytes, buffer->bytes + count, size_t(buffer->length - count));
    buffer->length -= count;
}
