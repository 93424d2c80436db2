// net/finger.cpp: the finger query "/W user" and the answer read until the server
// closes; finger sockets are never kept alive.
#include "net/finger.h"

#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/sched.h"
#include "net/url.h"

namespace {

void answer_arrived(connection *c, read_buffer *buffer)
{
    set_connection_timeout(c);
    // Found once per answer: a long answer's entry is detached from its URL while it
    // arrives, and a lookup by URL then would start a new, empty one.
    if (!c->position) find_or_create_cache_entry(c->url, &c->cache);
    if (c->position + std::uint64_t(buffer->length) > std::uint64_t(INT64_MAX))
        return kill_with_state(c, CS_TOO_LARGE_FILE);
    if (store_cache_fragment(c->cache, c->position, buffer->bytes, std::uint64_t(buffer->length))) c->tries = 0;
    c->received += std::uint64_t(buffer->length);
    c->position += std::uint64_t(buffer->length);
    kill_buffer_data(buffer, buffer->length);
    if (buffer->close_flag == 2) {
        set_connection_state(c, CS_OK);
        cut_cache_entry_at(c->cache, c->position, 1);
        c->cache->incomplete = 0;
        return kill_connection(c);
    }
    int id = c->id;
    set_connection_state(c, CS_TRANSFERRING);
    if (connection_exists(id)) begin_socket_read(c, c->socket, buffer, answer_arrived);
}

void query_sent(connection *c)
{
    set_connection_timeout(c);
    read_buffer *buffer = alloc_read_buffer();
    buffer->close_flag = 1;
    begin_socket_read(c, c->socket, buffer, answer_arrived);
}

void send_query(connection *c)
{
    char *user = url_user_copy(c->url);
    char *query;
    int length;
    gstr_init(&query, &length);
    gstr_append(&query, &length, "/W ");
    gstr_append(&query, &length, user ? user : "");
    gstr_append(&query, &length, "\r\n");
    if (user) mem_free(user);
    send_buffer_on_socket(c, c->socket, query, length, query_sent);
    mem_free(query);
    set_connection_state(c, CS_REQUEST_SENT);
}

}  // namespace

void finger_fetch(connection *c)
{
    // A user that would end the query line early or start another one is refused.
    const char *user;
    int user_len;
    if (split_url_parts(c->url, nullptr, &user, &user_len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr) ||
        url_text_holds_control(user, user_len))
        return kill_with_state(c, CS_BAD_URL);
    int port = url_port_number(c->url);
    if (port <= 0) return kill_with_state(c, CS_INTERNAL_ERROR);
    c->position = 0;
    open_connection_socket(c, port, &c->socket, send_query);
}
