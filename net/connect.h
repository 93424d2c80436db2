// net/connect.h: the transport of the protocol handlers: connecting a connection's
// socket directly or through a SOCKS 4a proxy, sending a whole buffer, and reading
// into a growing buffer. Every failure becomes a connection state, then a retry
// (restart_connection) or the end (kill_connection).
#pragma once

#include "net/sched.h"

// Bytes one read may return; the read buffer grows by this much before every read.
constexpr int READ_STEP = 64240;

struct read_buffer;
using continuation_fn = void (*)(connection *conn);
using read_data_fn = void (*)(connection *conn, read_buffer *buffer);

// The input buffer of a connection; one block that grows (its address may change at
// every read: protocols take it from their on_data argument).
struct read_buffer {
    int socket;
    int length;                   // bytes held
    int close_flag;               // 0 end of stream is an error; 1 read until the peer
                                  // closes; 2 the peer closed while it was 1
    read_data_fn on_data;         // after every read, and once at the end when 1
    int capacity;                 // bytes the block has room for
    unsigned char bytes[1];       // length of them
};

// Looks up the host of conn's URL (or its SOCKS proxy), connects *socket_field to port,
// runs the SOCKS step, then calls continuation. Failures end in a state.
void open_connection_socket(connection *conn, int port, int *socket_field,
                            continuation_fn continuation);
// Frees the pending connect request and calls its continuation: the end of a
// successful connect, SOCKS step and TLS handshake.
void finish_connect_request(connection *conn);
// Closes *socket_field when it is not -1, removes its handlers and stores -1.
void close_connection_socket(int *socket_field);
// For active FTP: a listening socket on the control socket's address and a free port;
// out gets the 4 address and 2 port bytes. 0, or -1 after restarting the connection.
int open_listening_socket(connection *conn, int control_socket, int *socket_field,
                          unsigned char out[6]);

// Sends a private copy of the bytes on socket, then calls continuation.
void send_buffer_on_socket(connection *conn, int socket, const void *bytes, int length,
                           continuation_fn continuation);
// A new empty buffer, freed with mem_free (or by the connection that holds it).
read_buffer *alloc_read_buffer();
// Makes buffer the connection's and calls on_data after the next read of socket. Each
// read removes the handlers: on_data calls this again to go on reading.
void begin_socket_read(connection *conn, int socket, read_buffer *buffer, read_data_fn on_data);
// Removes count bytes from the front of buffer.
void kill_buffer_data(read_buffer *buffer, int count);
