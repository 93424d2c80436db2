// net/ftp.cpp: FTP over a control and a data connection: login (or a kept, logged-in
// control socket), the command sequence one line at a time or all at once, passive and
// active data connections, resumed files and listings turned into HTML.
#include "net/ftp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/content.h"
#include "net/sched.h"
#include "net/url.h"

namespace {

// A reply still unfinished at this size is taken as malformed rather than held in a
// buffer that grows until memory runs out.
constexpr int MAX_REPLY_BYTES = 1 << 20;

// Reads of the data connection taken at one readiness, each of at most the buffer:
// together about what one read of an HTTP body takes.
constexpr int DATA_READS_PER_EVENT = 4;

const char LISTING_HEAD_LINE[] = "Content-Type: text/html\r\n";

// Which reply the control connection waits for.
enum ftp_phase {
    FTP_GREETING,
    FTP_USER_REPLY,
    FTP_PASS_REPLY,
    FTP_PASS_REPLY_UNCHECKED,   // with ftp.fast after a 2xx to USER: read, not judged
    FTP_COMMAND_REPLIES,        // TYPE, PASV or PORT, CWD or REST
    FTP_TRANSFER_REPLY,         // the first reply to RETR or LIST, looked at in place
    FTP_FINAL_REPLY,
};

// The connection's protocol_data; the command text follows it in the same block.
struct ftp_request_state {
    int replies_pending;          // replies still due for the commands before the final
    int commands_total;           // those commands plus the final one
    int passive;
    int listing;
    int rest_sent;
    int transfer_done;            // 1 the final reply came first, 2 the data ended first
    int data_connected;
    int name_column;              // where listing names start, 0 unknown
    int buffered;                 // bytes of an unfinished listing line in lines
    int parent_linked;            // the listing's ".." link is written
    int stored;                   // this attempt stored data
    int phase;                    // an ftp_phase
    int fast;                     // ftp.fast when the request started
    int attempt;                  // tells a restarted connection from this attempt
    int next_command;             // offset in commands of the line still to be sent
    int commands_length;
    unsigned char lines[FTP_LINE_BUFFER];
    char commands[1];             // commands_length bytes and a NUL
};

// The outcome of one step of the control connection's reader.
enum reply_step {
    STEP_WAIT,    // more bytes are needed
    STEP_NEXT,    // a reply was handled; look at the buffer again
    STEP_DONE,    // the connection ended, or a send or the data connection goes on
};

int attempts_started;

ftp_request_state *state_of(connection *c) { return static_cast<ftp_request_state *>(c->protocol_data); }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// User and password may go into USER and PASS without starting another command.
bool credentials_are_safe(const char *url)
{
    const char *user, *password;
    int user_len, password_len;
    if (split_url_parts(url, nullptr, &user, &user_len, &password, &password_len, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr))
        return false;
    return !url_text_holds_control(user, user_len) && !url_text_holds_control(password, password_len);
}

// ---- Replies ----

// The length of the first complete reply at the buffer's front, with its code; 0 while
// it is incomplete, -1 when it is malformed.
int measure_reply(const read_buffer *buffer, int *code)
{
    const unsigned char *bytes = buffer->bytes;
    int length = buffer->length;
    const auto *newline = static_cast<const unsigned char *>(memchr(bytes, '\n', size_t(length)));
    if (!newline) return length > MAX_REPLY_BYTES ? -1 : 0;
    if (newline - bytes < 3 || !is_digit(bytes[0]) || !is_digit(bytes[1]) || !is_digit(bytes[2]) ||
        is_digit(bytes[3]))
        return -1;
    *code = (bytes[0] - '0') * 100 + (bytes[1] - '0') * 10 + (bytes[2] - '0');
    if (*code < 100) return -1;
    if (bytes[3] != '-') return int(newline - bytes) + 1;
    // A multi-line reply ends with a line of the same code and a blank.
    for (const unsigned char *line = newline + 1; line < bytes + length;) {
        const auto *end = static_cast<const unsigned char *>(memchr(line, '\n', size_t(bytes + length - line)));
        if (!end) break;
        if (end - line >= 4 && !memcmp(line, bytes, 3) && line[3] == ' ') return int(end - bytes) + 1;
        line = end + 1;
    }
    return length > MAX_REPLY_BYTES ? -1 : 0;
}

// The final reply's code after skipping 1xx replies, as read_ftp_reply in mode 0; with
// text, *text gets a copy of the reply.
int take_reply(read_buffer *buffer, char **text)
{
    for (;;) {
        int code = 0;
        int length = measure_reply(buffer, &code);
        if (length <= 0) return length;
        if (code >= 200 && text) *text = copy_bytes_to_string(reinterpret_cast<char *>(buffer->bytes), length);
        kill_buffer_data(buffer, length);
        if (code >= 200) return code;
    }
}

// The data port of a PASV reply: the last two of six numbers, or the only two; 0 when
// the numbers are of another count or one is above 255. The address is never used:
// the data connection goes to the control connection's host.
int passive_port(const char *reply)
{
    const char *p = reply + 3;
    while (*p && !is_digit(static_cast<unsigned char>(*p))) p++;
    int numbers[6];
    int count = 0;
    for (;;) {
        int value = 0;
        int digits = 0;
        while (is_digit(static_cast<unsigned char>(*p))) {
            value = value * 10 + (*p++ - '0');
            if (value > 255) return 0;
            digits++;
        }
        if (!digits) return 0;
        if (count == 6) return 0;
        numbers[count++] = value;
        if (*p != ',' || !is_digit(static_cast<unsigned char>(p[1]))) break;
        p++;
    }
    if (count == 6) return numbers[4] * 256 + numbers[5];
    if (count == 2) return numbers[0] * 256 + numbers[1];
    return 0;
}

// The size that a 1xx reply line announces as "(N bytes)", or -1.
std::int64_t announced_size(const unsigned char *line, int length)
{
    for (int i = 0; i < length; i++) {
        if (line[i] != '(') continue;
        int p = i + 1;
        std::int64_t value = 0;
        int digits = 0;
        while (p < length && is_digit(line[p])) {
            if (value > (INT64_MAX - 9) / 10) return -1;
            value = value * 10 + (line[p++] - '0');
            digits++;
        }
        while (p < length && line[p] == ' ') p++;
        if (digits && p + 4 <= length && !case_differs_n(reinterpret_cast<const char *>(line + p), "byte", 4))
            return value;
    }
    return -1;
}

// ---- The command sequence ----

void control_data(connection *c, read_buffer *buffer);

void command_sent(connection *c)
{
    set_connection_timeout(c);
    begin_socket_read(c, c->socket, alloc_read_buffer(), control_data);
}

void send_text(connection *c, const char *text, int length)
{
    send_buffer_on_socket(c, c->socket, text, length, command_sent);
}

// Sends the next line of the command sequence.
void send_next_command(connection *c)
{
    ftp_request_state *st = state_of(c);
    const char *line = st->commands + st->next_command;
    const char *end = strchr(line, '\n');
    int length = end ? int(end - line) + 1 : int(strlen(line));
    st->next_command += length;
    send_text(c, line, length);
}

// "USER " + the user + "\r\n", "PASS " + the password + "\r\n": anonymous with the
// configured password when the URL names no user or password.
void append_login(char **text, int *length, const char *url)
{
    char *user = url_user_copy(url);
    char *password = url_password_copy(url);
    gstr_append(text, length, "USER ");
    gstr_append(text, length, user && *user ? user : "anonymous");
    gstr_append(text, length, "\r\nPASS ");
    gstr_append(text, length, password && *password ? password : ftp.anonymous_password);
    gstr_append(text, length, "\r\n");
    if (user) mem_free(user);
    if (password) mem_free(password);
}

// "USER ...\r\n" (pass 0) or "PASS ...\r\n" (pass 1) alone.
void send_login_line(connection *c, int pass)
{
    char *text;
    int length;
    gstr_init(&text, &length);
    append_login(&text, &length, c->url);
    const char *second = strstr(text, "\r\n") + 2;
    if (pass)
        send_text(c, second, int(text + length - second));
    else
        send_text(c, text, int(second - text));
    mem_free(text);
}

void accept_data(void *data);

void data_exception(void *data)
{
    restart_with_state(static_cast<connection *>(data), CS_SOCKET_EXCEPTION);
}

void set_type_of_service(int fd)
{
    if (!ftp.set_iptos) return;
    int tos = IPTOS_THROUGHPUT;
    setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

// The PASV or PORT line; false when the listening socket of active mode could not be
// opened (the connection was restarted).
bool append_data_command(connection *c, char **text, int *length)
{
    ftp_request_state *st = state_of(c);
    if (st->passive) {
        gstr_append(text, length, "PASV\r\n");
        return true;
    }
    unsigned char address[6];
    if (open_listening_socket(c, c->socket, &c->data_socket, address)) return false;
    set_type_of_service(c->data_socket);
    // The server may connect as soon as it has the PORT command, and some answer PORT
    // only once connected, after the reply to RETR: the connection is taken whenever
    // it comes, or a server blocked on a full socket would wait for us forever.
    set_handlers(c->data_socket, accept_data, nullptr, data_exception, c);
    gstr_append(text, length, "PORT ");
    for (int i = 0; i < 6; i++) {
        if (i) gstr_append_char(text, length, ',');
        gstr_append_number(text, length, address[i]);
    }
    gstr_append(text, length, "\r\n");
    return true;
}

// The URL's path (its data part up to any POST part) converted in mode; a new string
// of *length bytes.
char *url_path_text(connection *c, int mode, int *length)
{
    const char *data = get_url_data(c->url);
    if (!data) report_internal_error("get_url_data failed");
    const char *post = strchr(data, URL_POST_MARK);
    char *path;
    gstr_init(&path, length);
    append_converted_text(&path, length, data, post ? int(post - data) : int(strlen(data)), mode);
    return path;
}

// Builds the command sequence into the state (which moves); false when the connection
// was restarted.
bool build_commands(connection *c)
{
    int path_length;
    char *path = url_path_text(c, CONVERT_FILE_NAME, &path_length);

    ftp_request_state *st = state_of(c);
    st->passive = ftp.use_passive || c->socks_proxy[0];
    st->listing = !path_length || path[path_length - 1] == '/';
    char *text;
    int length;
    gstr_init(&text, &length);
    gstr_append(&text, &length, st->listing ? "TYPE A\r\n" : "TYPE I\r\n");
    if (!append_data_command(c, &text, &length)) {
        mem_free(text);
        mem_free(path);
        return false;
    }
    if (st->listing) {
        gstr_append(&text, &length, "CWD /");
        gstr_append(&text, &length, path);
        gstr_append(&text, &length, "\r\nLIST\r\n");
        c->position = 0;
        st->commands_total = 4;
    } else {
        st->commands_total = 3;
        if (c->position && c->cache_mode < CACHE_MODE_REVALIDATE) {
            gstr_append(&text, &length, "REST ");
            gstr_append_number(&text, &length, std::int64_t(c->position));
            gstr_append(&text, &length, "\r\n");
            st->rest_sent = 1;
            st->commands_total = 4;
        } else {
            c->position = 0;
        }
        gstr_append(&text, &length, "RETR /");
        gstr_append(&text, &length, path);
        gstr_append(&text, &length, "\r\n");
    }
    mem_free(path);
    st->replies_pending = st->commands_total - 1;

    st = static_cast<ftp_request_state *>(
        mem_realloc(st, int(offsetof(ftp_request_state, commands)) + length + 1));
    c->protocol_data = st;
    memcpy(st->commands, text, size_t(length) + 1);
    st->commands_length = length;
    st->next_command = 0;
    mem_free(text);
    return true;
}

// Without ftp.fast, the first command goes out; with it the whole sequence was sent
// with the login, or goes out now on a kept socket. state is reported once it is sent.
reply_step begin_commands(connection *c, bool sent, int state = CS_GETTING_HEADERS)
{
    ftp_request_state *st = state_of(c);
    st->phase = FTP_COMMAND_REPLIES;
    if (sent) return STEP_NEXT;
    if (!build_commands(c)) return STEP_DONE;
    st = state_of(c);
    if (st->fast) {
        st->next_command = st->commands_length;
        send_text(c, st->commands, st->commands_length);
    } else {
        send_next_command(c);
    }
    set_connection_state(c, state);
    return STEP_DONE;
}

// ---- The data connection ----

void finish_request(connection *c)
{
    if (!c->cache) find_or_create_cache_entry(c->url, &c->cache);
    // A file that ended short of the size its transfer reply announced was cut off on the
    // way, even when the server calls the transfer done: it must not pass for the file.
    if (!state_of(c)->listing && c->expected_length >= 0 && c->position < std::uint64_t(c->expected_length))
        return kill_with_state(c, CS_ERROR_READING);
    set_connection_state(c, CS_OK);
    cut_cache_entry_at(c->cache, c->position, 1);
    c->cache->incomplete = 0;
    add_keepalive_socket(c, FTP_KEEPALIVE_MS);
}

// Stores bytes at the position; false when the connection was ended.
bool store_bytes(connection *c, const unsigned char *bytes, int length)
{
    if (c->position + std::uint64_t(length) > std::uint64_t(INT64_MAX)) {
        kill_with_state(c, CS_TOO_LARGE_FILE);
        return false;
    }
    if (store_cache_fragment(c->cache, c->position, bytes, std::uint64_t(length))) c->tries = 0;
    c->position += std::uint64_t(length);
    if (length) state_of(c)->stored = 1;
    return true;
}

void store_listing_head(connection *c)
{
    cache_entry *entry = c->cache;
    if (!entry->head) entry->head = dup_string("\r\n");
    if (!strstr(entry->head, LISTING_HEAD_LINE)) heap_str_append(&entry->head, LISTING_HEAD_LINE);

    // The path is decoded once: a "%2541" in the URL names "%41", as in CWD.
    int path_length;
    char *path = url_path_text(c, CONVERT_URL_DECODED_HTML, &path_length);
    char *html;
    int length;
    gstr_init(&html, &length);
    gstr_append(&html, &length, "<html><head><title>/");
    gstr_append(&html, &length, path);
    gstr_append(&html, &length, "</title></head><body><h2>Directory /");
    gstr_append(&html, &length, path);
    gstr_append(&html, &length, "</h2><pre>");
    mem_free(path);
    store_bytes(c, reinterpret_cast<unsigned char *>(html), length);
    mem_free(html);
}

// Converts the complete lines of the listing buffer (all of it at the end of the data,
// or when it is full without a line end); false when the connection was ended.
bool convert_listing(connection *c, bool at_end)
{
    ftp_request_state *st = state_of(c);
    char *html;
    int length;
    gstr_init(&html, &length);
    int start = 0;
    for (;;) {
        const unsigned char *from = st->lines + start;
        const auto *newline = static_cast<const unsigned char *>(memchr(from, '\n', size_t(st->buffered - start)));
        int line_length;
        int used;
        if (newline) {
            line_length = int(newline - from);
            used = line_length + 1;
            if (line_length && from[line_length - 1] == '\r') line_length--;
        } else if (st->buffered > start && (at_end || (!start && st->buffered == FTP_LINE_BUFFER))) {
            line_length = used = st->buffered - start;
        } else {
            break;
        }
        ftp_listing_line_html(reinterpret_cast<const char *>(from), line_length, &st->name_column,
                              &st->parent_linked, &html, &length);
        start += used;
    }
    memmove(st->lines, st->lines + start, size_t(st->buffered - start));
    st->buffered -= start;
    bool alive = store_bytes(c, reinterpret_cast<unsigned char *>(html), length);
    mem_free(html);
    return alive;
}

void data_ended(connection *c)
{
    ftp_request_state *st = state_of(c);
    if (st->listing && !convert_listing(c, true)) return;
    close_connection_socket(&c->data_socket);
    if (st->transfer_done == 1) return finish_request(c);
    st->transfer_done = 2;
}

// One read of the data connection: 1 when bytes were taken, 0 when none are there yet,
// -1 when the data ended or the connection was ended or restarted.
int read_data_once(connection *c)
{
    ftp_request_state *st = state_of(c);
    int offset = st->listing ? st->buffered : 0;
    ssize_t got = read(c->data_socket, st->lines + offset, size_t(FTP_LINE_BUFFER - offset));
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        // A server may reset the data connection of an empty file instead of closing it.
        if (!st->transfer_done && !st->listing && !st->stored) return data_ended(c), -1;
        return restart_with_state(c, errno < 999 ? -errno : CS_ERROR_READING), -1;
    }
    if (!got) return data_ended(c), -1;
    c->received += std::uint64_t(got);
    if (st->listing) {
        st->buffered += int(got);
        return convert_listing(c, false) ? 1 : -1;
    }
    return store_bytes(c, st->lines, int(got)) ? 1 : -1;
}

// A fast server fills the socket with more than the buffer holds between two passes of
// the event loop: a few reads are taken at once, and the requesters hear of them once.
void data_readable(void *data)
{
    auto *c = static_cast<connection *>(data);
    set_connection_timeout(c);
    int taken = 0;
    for (int i = 0; i < DATA_READS_PER_EVENT; i++) {
        int step = read_data_once(c);
        if (step < 0) return;
        if (!step) break;
        taken++;
    }
    if (taken) set_connection_state(c, CS_TRANSFERRING);
}

void data_started(connection *c)
{
    ftp_request_state *st = state_of(c);
    st->data_connected = 1;
    find_or_create_cache_entry(c->url, &c->cache);
    if (st->listing && !c->position) store_listing_head(c);
    set_connection_timeout(c);
    set_handlers(c->data_socket, data_readable, nullptr, data_exception, c);
}

void data_connected(connection *c)
{
    set_type_of_service(c->data_socket);
    data_started(c);
}

// Whether the data connection comes from the host at the other end of the control one.
bool from_control_peer(connection *c, const sockaddr_in &peer)
{
    sockaddr_in control = {};
    socklen_t size = sizeof control;
    if (getpeername(c->socket, reinterpret_cast<sockaddr *>(&control), &size)) return false;
    return control.sin_family == AF_INET && peer.sin_family == AF_INET &&
           control.sin_addr.s_addr == peer.sin_addr.s_addr;
}

// Active mode: the server connects to the listening socket. A connection from any other
// host is closed and the wait goes on.
void accept_data(void *data)
{
    auto *c = static_cast<connection *>(data);
    set_connection_timeout(c);
    sockaddr_in peer = {};
    socklen_t size = sizeof peer;
    int fd = accept4(c->data_socket, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
        return restart_with_state(c, errno < 999 ? -errno : CS_SOCKET_EXCEPTION);
    }
    if (fd >= FD_SETSIZE) {
        close(fd);
        return restart_with_state(c, -EMFILE);
    }
    if (!from_control_peer(c, peer)) {
        close(fd);
        return;
    }
    close_connection_socket(&c->data_socket);
    c->data_socket = fd;
    set_type_of_service(fd);
    data_started(c);
}

// ---- The control connection's replies ----

reply_step greeting_reply(connection *c, read_buffer *buffer)
{
    ftp_request_state *st = state_of(c);
    int code = read_ftp_reply(c, buffer, 0);
    if (!code) return STEP_WAIT;
    if (code < 0) return kill_with_state(c, CS_BAD_FTP_RESPONSE), STEP_DONE;
    if (code >= 400) return restart_with_state(c, CS_FTP_UNAVAILABLE), STEP_DONE;
    st->phase = FTP_USER_REPLY;
    if (st->fast) return STEP_NEXT;
    send_login_line(c, 0);
    return STEP_DONE;
}

reply_step user_reply(connection *c, read_buffer *buffer)
{
    ftp_request_state *st = state_of(c);
    int code = read_ftp_reply(c, buffer, 0);
    if (!code) return STEP_WAIT;
    if (code < 0) return kill_with_state(c, CS_BAD_FTP_RESPONSE), STEP_DONE;
    if (code >= 530 && code <= 539) return restart_with_state(c, CS_BAD_FTP_LOGIN), STEP_DONE;
    if (code >= 400) return restart_with_state(c, CS_FTP_UNAVAILABLE), STEP_DONE;
    if (code >= 200 && code <= 299) {
        if (!st->fast) return begin_commands(c, false);
        st->phase = FTP_PASS_REPLY_UNCHECKED;
        return STEP_NEXT;
    }
    st->phase = FTP_PASS_REPLY;
    if (st->fast) return STEP_NEXT;
    send_login_line(c, 1);
    set_connection_state(c, CS_LOGGING_IN);
    return STEP_DONE;
}

reply_step pass_reply(connection *c, read_buffer *buffer, bool judged)
{
    ftp_request_state *st = state_of(c);
    int code = read_ftp_reply(c, buffer, 0);
    if (!code) return STEP_WAIT;
    if (code < 0) return kill_with_state(c, CS_BAD_FTP_RESPONSE), STEP_DONE;
    if (judged && code >= 530 && code <= 539) return kill_with_state(c, CS_BAD_FTP_LOGIN), STEP_DONE;
    if (judged && code >= 400) return kill_with_state(c, CS_FTP_UNAVAILABLE), STEP_DONE;
    return begin_commands(c, st->fast);
}

// Opens the passive data connection; false when that ended or restarted the attempt.
bool open_passive_data(connection *c, int port)
{
    int id = c->id;
    int attempt = state_of(c)->attempt;
    open_connection_socket(c, port, &c->data_socket, data_connected);
    return connection_exists(id) && c->running && c->protocol_data && state_of(c)->attempt == attempt;
}

reply_step command_reply(connection *c, read_buffer *buffer)
{
    ftp_request_state *st = state_of(c);
    char *text = nullptr;
    int code = take_reply(buffer, &text);
    if (!code) return STEP_WAIT;
    if (code < 0) return kill_with_state(c, CS_BAD_FTP_RESPONSE), STEP_DONE;
    int index = st->commands_total - 1 - st->replies_pending;
    int port = -1;
    if (index == 1) {
        if (code >= 400) {
            mem_free(text);
            return kill_with_state(c, CS_FTP_PORT_FAILED), STEP_DONE;
        }
        if (st->passive) port = passive_port(text);
    } else if (index == 2 && st->listing) {
        if (code >= 400) {
            mem_free(text);
            return kill_with_state(c, CS_FILE_NOT_FOUND), STEP_DONE;
        }
    } else if (index == 2 && st->rest_sent) {
        if (code >= 400) c->position = 0;
    } else if (index != 0) {
        report_internal_error("WHAT???");
    }
    mem_free(text);
    st->replies_pending--;
    if (!st->replies_pending) st->phase = FTP_TRANSFER_REPLY;
    if (port >= 0 && !open_passive_data(c, port)) return STEP_DONE;
    st = state_of(c);
    if (!st->fast) {
        send_next_command(c);
        return STEP_DONE;
    }
    return STEP_NEXT;
}

// The first reply to RETR or LIST stays in the buffer for the final reader; a 1xx
// one may announce the size.
reply_step transfer_reply(connection *c, read_buffer *buffer)
{
    int code = read_ftp_reply(c, buffer, 2);
    if (!code) return STEP_WAIT;
    if (code >= 100 && code < 200 && !c->position) {
        const auto *newline = static_cast<const unsigned char *>(memchr(buffer->bytes, '\n', size_t(buffer->length)));
        std::int64_t size = announced_size(buffer->bytes, int(newline - buffer->bytes));
        if (size >= 0) c->expected_length = size;
    }
    state_of(c)->phase = FTP_FINAL_REPLY;
    return STEP_NEXT;
}

bool url_ends_with_slash(const char *url)
{
    size_t length = strlen(url);
    return length && url[length - 1] == '/';
}

bool asks_for_directory(int code)
{
    return code == 425 || code == 450 || code == 500 || code == 501 || code == 550;
}

// The reply that ends RETR or LIST.
void ftp_final_reply(connection *c, int code)
{
    if (code < 0) return kill_with_state(c, CS_BAD_FTP_RESPONSE);
    if (asks_for_directory(code) && !url_ends_with_slash(c->url)) {
        // Most likely a directory named without its '/': the request for it follows.
        c->cache = cache_redirect_to_slash(c->url);
        set_connection_state(c, CS_OK);
        // The control connection has answered everything and is still logged in.
        return add_keepalive_socket(c, FTP_KEEPALIVE_MS);
    }
    if (code >= 400) return kill_with_state(c, CS_FTP_FILE_ERROR);
    ftp_request_state *st = state_of(c);
    if (st->transfer_done == 2) return finish_request(c);
    st->transfer_done = 1;
}

reply_step final_reply(connection *c, read_buffer *buffer)
{
    int code = read_ftp_reply(c, buffer, 0);
    if (!code) return STEP_WAIT;
    ftp_final_reply(c, code);
    return STEP_DONE;
}

reply_step control_step(connection *c, read_buffer *buffer)
{
    switch (static_cast<ftp_phase>(state_of(c)->phase)) {
    case FTP_GREETING:             return greeting_reply(c, buffer);
    case FTP_USER_REPLY:           return user_reply(c, buffer);
    case FTP_PASS_REPLY:           return pass_reply(c, buffer, true);
    case FTP_PASS_REPLY_UNCHECKED: return pass_reply(c, buffer, false);
    case FTP_COMMAND_REPLIES:      return command_reply(c, buffer);
    case FTP_TRANSFER_REPLY:       return transfer_reply(c, buffer);
    case FTP_FINAL_REPLY:          return final_reply(c, buffer);
    }
    return STEP_DONE;
}

void control_data(connection *c, read_buffer *buffer)
{
    set_connection_timeout(c);
    for (;;) {
        switch (control_step(c, buffer)) {
        case STEP_WAIT: return begin_socket_read(c, c->socket, buffer, control_data);
        case STEP_NEXT: continue;
        case STEP_DONE: return;
        }
    }
}

void new_request_state(connection *c)
{
    auto *st = static_cast<ftp_request_state *>(alloc_zeroed(int(sizeof(ftp_request_state))));
    st->fast = ftp.fast;
    st->attempt = ++attempts_started;
    if (c->protocol_data) mem_free(c->protocol_data);
    c->protocol_data = st;
}

// The control connection is up: without ftp.fast the greeting is awaited, with it the
// login and the whole command sequence leave at once.
void control_connected(connection *c)
{
    set_connection_timeout(c);
    ftp_request_state *st = state_of(c);
    st->phase = FTP_GREETING;
    if (!st->fast) {
        begin_socket_read(c, c->socket, alloc_read_buffer(), control_data);
        return set_connection_state(c, CS_REQUEST_SENT);
    }
    if (!build_commands(c)) return;
    st = state_of(c);
    char *text;
    int length;
    gstr_init(&text, &length);
    append_login(&text, &length, c->url);
    gstr_append_bytes(&text, &length, st->commands, st->commands_length);
    st->next_command = st->commands_length;
    send_text(c, text, length);
    mem_free(text);
    set_connection_state(c, CS_REQUEST_SENT);
}

// ---- Listing lines ----

bool time_ends_at(const char *line, int i)
{
    auto at = [line, i](int back) { return static_cast<unsigned char>(line[i - back]); };
    return at(6) == ' ' && (at(5) == ' ' || at(5) == '0' || at(5) == '1' || at(5) == '2') && is_digit(at(4)) &&
           at(3) == ':' && at(2) >= '0' && at(2) <= '5' && is_digit(at(1));
}

// A year of 19xx or 20xx ends at i, after the seconds of a time or after a day that
// follows the month's name.
bool year_ends_at(const char *line, int i)
{
    auto at = [line](int k) { return static_cast<unsigned char>(line[k]); };
    int blank = i - 5;
    if (at(blank) != ' ' || !is_digit(at(i - 4)) || !is_digit(at(i - 3)) || !is_digit(at(i - 2)) ||
        !is_digit(at(i - 1)))
        return false;
    if (!((at(i - 4) == '1' && at(i - 3) == '9') || (at(i - 4) == '2' && at(i - 3) == '0'))) return false;
    int k = blank - 1;
    if (at(k) == ' ') k--;
    if (k < 3) return false;
    if (is_digit(at(k)) && is_digit(at(k - 1)) && at(k - 2) == ':') return true;
    if (is_digit(at(k)) && is_digit(at(k - 1)) && at(k - 2) == ' ' && is_letter(at(k - 3))) return true;
    if (at(k) < '1' || at(k) > '9' || at(k - 1) != ' ') return false;
    return is_letter(at(k - 2)) || (at(k - 2) == ' ' && is_letter(at(k - 3)));
}

// The column after the date of a long listing, or -1.
int date_column(const char *line, int length)
{
    int e = length;
    while (e > 0 && is_white(static_cast<unsigned char>(line[e - 1]))) e--;
    if (e == length) e = length - 1;
    if (e < 10) return -1;
    for (int i = 10; i <= e; i++) {
        if (!is_white(static_cast<unsigned char>(line[i]))) continue;
        if (time_ends_at(line, i)) return i + 1;
        if (!year_ends_at(line, i)) continue;
        if (i + 2 < length && line[i + 1] == ' ' && line[i + 2] != ' ') return i + 2;
        return i + 1;
    }
    return -1;
}

int skip_white(const char *line, int length, int p)
{
    while (p < length && is_white(static_cast<unsigned char>(line[p]))) p++;
    return p;
}

// The column after the first "<DIR>" and its white space, or -1.
int dir_column(const char *line, int length)
{
    if (length <= 4) return -1;
    for (int i = 0; i + 5 <= length; i++) {
        if (case_differs_n(line + i, "<DIR>", 5)) continue;
        int p = skip_white(line, length, i + 5);
        return p < length ? p : -1;
    }
    return -1;
}

// The column after the longest all-digit word that does not end the line, or -1.
int size_column(const char *line, int length)
{
    int best_end = -1;
    int best_length = 0;
    for (int p = skip_white(line, length, 0); p < length; p = skip_white(line, length, p)) {
        int start = p;
        bool digits = true;
        while (p < length && !is_white(static_cast<unsigned char>(line[p]))) {
            if (!is_digit(static_cast<unsigned char>(line[p]))) digits = false;
            p++;
        }
        if (digits && p < length && p - start > best_length) {
            best_length = p - start;
            best_end = p;
        }
    }
    if (best_end < 0) return -1;
    int p = skip_white(line, length, best_end);
    return p < length ? p : -1;
}

bool is_arrow_blank(const char *line, int length, int q)
{
    if (line[q] != ' ') return false;
    if (q + 3 < length && line[q + 1] == '-' && line[q + 2] == '>' && line[q + 3] == ' ') return true;
    return q >= 3 && line[q - 3] == ' ' && line[q - 2] == '-' && line[q - 1] == '>';
}

// The start of the last word; " -> " joins a link and its target into one.
int last_word_column(const char *line, int length)
{
    int p = length;
    while (p > 0 && is_white(static_cast<unsigned char>(line[p - 1]))) p--;
    while (p > 0 && !(is_white(static_cast<unsigned char>(line[p - 1])) && !is_arrow_blank(line, length, p - 1)))
        p--;
    return p;
}

bool is_total_or_blank(const char *line, int length)
{
    if (length >= 6 && !case_differs_n(line, "total", 5)) return true;
    for (int i = 0; i < length; i++)
        if (!is_white(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

int find_arrow(const char *line, int length, int from)
{
    for (int p = from; p + 4 <= length; p++)
        if (!memcmp(line + p, " -> ", 4)) return p;
    return length;
}

bool holds_dir_mark(const char *text, int length)
{
    for (int i = 0; i + 5 <= length; i++)
        if (!memcmp(text + i, "<DIR>", 5)) return true;
    return false;
}

}  // namespace

int read_ftp_reply(connection *, read_buffer *buffer, int mode)
{
    if (mode == 0) return take_reply(buffer, nullptr);
    int code = 0;
    int length = measure_reply(buffer, &code);
    if (length <= 0) return length;
    if (mode != 2) kill_buffer_data(buffer, length);
    return code;
}

void ftp_listing_line_html(const char *line, int length, int *name_column, int *parent_linked, char **html,
                           int *html_length)
{
    int remembered = *name_column;
    int column;
    if (remembered && remembered < length && is_white(static_cast<unsigned char>(line[remembered - 1]))) {
        column = remembered;
    } else if (is_total_or_blank(line, length)) {
        append_converted_text(html, html_length, line, length, CONVERT_HTML);
        gstr_append(html, html_length, "\n");
        return;
    } else {
        column = date_column(line, length);
        if (column < 0) column = dir_column(line, length);
        if (column < 0) column = size_column(line, length);
        if (column < 0) column = last_word_column(line, length);
        *name_column = column;
    }
    int name_end = find_arrow(line, length, column);
    const char *name = line + column;
    int name_length = name_end - column;
    bool dots = (name_length == 1 && name[0] == '.') || (name_length == 2 && name[0] == '.' && name[1] == '.');
    // A listing whose lines give no column (bare names) gets its ".." link only once.
    if (!remembered && !dots && !*parent_linked) {
        for (int i = 0; i < column; i++) gstr_append_char(html, html_length, ' ');
        gstr_append(html, html_length, "<a href=\"../\">..</a>\n");
    }
    if (!remembered && !dots) *parent_linked = 1;
    append_converted_text(html, html_length, line, column, CONVERT_HTML);
    gstr_append(html, html_length, "<a href=\"./");
    append_converted_text(html, html_length, name, name_length, CONVERT_URL_HTML);
    if (line[0] == 'd' || holds_dir_mark(line, column)) gstr_append_char(html, html_length, '/');
    gstr_append(html, html_length, "\">");
    append_converted_text(html, html_length, name, name_length, CONVERT_HTML);
    gstr_append(html, html_length, "</a>");
    append_converted_text(html, html_length, name + name_length, length - name_end, CONVERT_HTML);
    gstr_append(html, html_length, "\n");
}

void ftp_fetch(connection *c)
{
    if (!credentials_are_safe(c->url)) return kill_with_state(c, CS_BAD_URL);
    new_request_state(c);
    if (!take_keepalive_socket(c)) {
        set_connection_timeout(c);
        begin_commands(c, false, CS_REQUEST_SENT);
        return;
    }
    int port = url_port_number(c->url);
    if (port <= 0) return kill_with_state(c, CS_INTERNAL_ERROR);
    open_connection_socket(c, port, &c->socket, control_connected);
}
