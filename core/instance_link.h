// core/instance_link.h: the link between program instances. The master listens on the
// Unix socket "socket" in the configuration directory; a second text-mode invocation
// connects, hands its tty over and relays: its keys go to the master as terminal events,
// the master's screen bytes and program records come back.
#pragma once

#include <cstdint>

// The start-up record of a session window, carried as the start data of a terminal:
// these three 32-bit ints, then url_length URL bytes and frame_name_length frame-name
// bytes, without NULs.
struct session_init_info {
    std::int32_t base_session;        // the -base-session value, 0 for none
    std::int32_t url_length;
    std::int32_t frame_name_length;   // 0 for no frame name or "_blank"
};
static_assert(sizeof(session_init_info) == 12);

// A new record for the session, URL and frame name (NULL for none), freed with
// mem_free; NULL when it would be larger than a terminal accepts as start data.
session_init_info *make_session_init_info(int base_session, const char *url,
                                          const char *frame_name);
// The record's size in bytes: 12 plus the URL and frame-name lengths.
int session_init_info_length(const session_init_info *info);

// Connects to the running master and returns the socket: this process becomes a relay.
// Else -1: this process is the master, listening on the socket when it could bind it
// (a stale socket file of a master that died is removed after three failed connects).
// Without a configuration directory there is no link. Only a socket of this user is
// trusted, at either end.
int connect_or_listen_instance();
// At exit: closes the listening socket and removes its file, or closes a relay's socket.
void close_instance_socket();

// The most bytes a program record from the master may hold: a command longer than the
// kernel takes as one argument could not run anyway. A longer one ends the relay.
constexpr int MASTER_RECORD_LIMIT = 1 << 18;

// A relay's read handler of the socket (data: the descriptor): writes the master's screen
// bytes to the tty unless it is blocked, runs the program records, applies the control
// records; the socket's end restores the tty and ends the event loop.
void read_master_output(void *socket);
