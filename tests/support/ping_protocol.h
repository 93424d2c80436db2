// tests/support/ping_protocol.h: the smallest protocol a connection can run, for the
// scheduler's tests and benchmarks: it sends "ping\n" and ends when "pong\n" came back,
// parking its socket in the keep-alive pool when ping_keep_ms is not 0.
#pragma once

#include "net/connect.h"
#include "net/sched.h"

inline int ping_keep_ms;          // 0 closes the socket after each load
inline int ping_launches;         // launches of the protocol
inline int ping_reused_sockets;   // launches that took an idle socket

inline void ping_got_pong(connection *c, read_buffer *buffer)
{
    if (buffer->length < 5) return begin_socket_read(c, c->socket, buffer, ping_got_pong);
    set_connection_state(c, CS_OK);
    if (ping_keep_ms)
        add_keepalive_socket(c, ping_keep_ms);
    else
        kill_connection(c);
}

inline void ping_wait_for_pong(connection *c)
{
    set_connection_timeout(c);
    begin_socket_read(c, c->socket, alloc_read_buffer(), ping_got_pong);
}

inline void ping_send(connection *c)
{
    set_connection_state(c, CS_REQUEST_SENT);
    send_buffer_on_socket(c, c->socket, "ping\n", 5, ping_wait_for_pong);
}

// The fetch handler: an idle socket of the server when there is one, else a new one.
inline void ping_fetch(connection *c)
{
    ping_launches++;
    if (!take_keepalive_socket(c)) {
        ping_reused_sockets++;
        return ping_send(c);
    }
    open_connection_socket(c, url_port_number(c->url), &c->socket, ping_send);
}
