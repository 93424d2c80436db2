// core/instance_link.cpp: the link between program instances: the master's listening
// socket, a relay's connection, and the relay's reading of the master's output.
#include "core/instance_link.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "browse/session.h"
#include "core/config.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/startup.h"
#include "core/terminal.h"

namespace {

constexpr int LISTEN_BACKLOG = 100;
constexpr int CONNECT_RETRY_MS = 100;
constexpr int CONNECT_ATTEMPTS = 3;
constexpr int RELAY_READ_SIZE = 16384;

// The master's listening socket and the path of its file, which it removes at exit.
int listen_fd = -1;
char *socket_path;
// A relay's connection to the master.
int relay_fd = -1;

unsigned char relay_buffer[RELAY_READ_SIZE];

void forget_socket_path()
{
    if (socket_path) mem_free(socket_path);
    socket_path = nullptr;
}

// A stream socket the event loop can watch, close-on-exec; -1 on failure.
int new_socket()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (fd >= FD_SETSIZE) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return prepare_new_fd(fd);
}

// The address of socket_path and its length: the family, the path and its NUL.
socklen_t socket_address(sockaddr_un *address)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    size_t length = strlen(socket_path);
    memcpy(address->sun_path, socket_path, length);
    return socklen_t(offsetof(sockaddr_un, sun_path) + length + 1);
}

// Whether the process at the other end of fd runs as this user.
bool peer_is_same_user(int fd)
{
    ucred peer = {};
    socklen_t length = sizeof peer;
    return !getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) && peer.uid == geteuid();
}

// The socket file gets no permissions beyond the user's, whatever the umask says.
bool bind_socket(int fd)
{
    sockaddr_un address;
    socklen_t length = socket_address(&address);
    mode_t saved = umask(077);
    int result = bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    umask(saved);
    return result == 0;
}

// Connects only to a socket file of this user (a link is not followed) behind which a
// process of this user listens.
bool connect_to_master(int fd)
{
    struct stat st;
    if (lstat(socket_path, &st) || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return false;
    sockaddr_un address;
    socklen_t length = socket_address(&address);
    int result;
    do result = connect(fd, reinterpret_cast<sockaddr *>(&address), length);
    while (result && errno == EINTR);
    return result == 0 && peer_is_same_user(fd);
}

// What a master that died leaves behind is a socket file; anything else under that
// name is not ours to delete.
void remove_stale_socket()
{
    struct stat st;
    if (lstat(socket_path, &st)) return;
    if (S_ISSOCK(st.st_mode) || S_ISLNK(st.st_mode)) unlink(socket_path);
}

// A relay of this user becomes a text terminal whose events and screen share the socket;
// its root window learns its size from the start record. Anyone else is hung up on.
void accept_instance_connection(void *)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (fd >= FD_SETSIZE || !peer_is_same_user(fd)) {
        close(fd);
        return;
    }
    new_text_terminal(prepare_new_fd(fd), fd, session_window_handler);
}

// The master: listens, or runs without a link when listen fails.
void start_listening(int fd)
{
    if (listen(fd, LISTEN_BACKLOG)) {
        error("ERROR: listen failed: %d", errno);
        close(fd);
        forget_socket_path();
        return;
    }
    listen_fd = fd;
    set_handlers(fd, accept_instance_connection, nullptr, nullptr, nullptr);
}

// A program record from the master that began at a NUL and is still arriving: its
// bytes so far (the mode byte first) and how many of its two NUL-ended fields are whole.
struct pending_record {
    char *bytes;   // a growing string, or NULL when no record is open
    int length;
    int fields;
};
pending_record pending;

void drop_pending_record()
{
    if (pending.bytes) mem_free(pending.bytes);
    pending = {};
}

// Takes bytes of the open record from [at, end): how many it took, or -1 when the
// record grew beyond MASTER_RECORD_LIMIT. The record is whole when both fields are.
int take_record_bytes(const unsigned char *at, const unsigned char *end)
{
    const unsigned char *from = at;
    while (at < end && pending.fields < 2) {
        unsigned char byte = *at++;
        // The mode byte may be 0; only later NULs end a field.
        if (pending.length > 0 && byte == 0) pending.fields++;
        if (pending.length >= MASTER_RECORD_LIMIT) return -1;
        gstr_append_char(&pending.bytes, &pending.length, byte);
    }
    return int(at - from);
}

void end_relay()
{
    drop_pending_record();
    shutdown_tty_side();
    leave_event_loop = 1;
}

// The end of a program the relay ran; data is its pipe, shifted left by one, with bit 0
// set when it ran in the foreground and the tty is to be taken back.
void close_program_pipe(void *data)
{
    std::intptr_t word = reinterpret_cast<std::intptr_t>(data);
    int fd = int(word >> 1);
    set_handlers(fd, nullptr, nullptr, nullptr, nullptr);
    close(fd);
    if (word & 1) unblock_tty(0);
}

// A program record from the master: {mode, program, NUL, file, NUL}. An empty program
// is a control record whose file field holds the code and its text.
void run_master_record(const char *record)
{
    int mode = static_cast<unsigned char>(record[0]);
    const char *program = record + 1;
    const char *file = program + strlen(program) + 1;
    if (!*program) {
        apply_terminal_control(file);
        return;
    }
    if (tty_blocked() && mode != 0) {
        if (*file) unlink(file);
        return;
    }
    bool foreground = mode == 1;
    if (foreground) block_tty(0);
    int fd = start_child_task(run_program_child, const_cast<char *>(record));
    if (fd < 0) {
        if (foreground) unblock_tty(0);
        return;
    }
    void *word = reinterpret_cast<void *>((std::intptr_t{fd} << 1) | (foreground ? 1 : 0));
    set_handlers(fd, close_program_pipe, nullptr, close_program_pipe, word);
}

}  // namespace

session_init_info *make_session_init_info(int base_session, const char *url,
                                          const char *frame_name)
{
    if (!url) url = "";
    if (!frame_name || !strcmp(frame_name, "_blank")) frame_name = "";
    size_t url_length = strlen(url), frame_length = strlen(frame_name);
    size_t total = sizeof(session_init_info) + url_length + frame_length;
    if (url_length > START_DATA_LIMIT || frame_length > START_DATA_LIMIT || total > START_DATA_LIMIT)
        return nullptr;
    auto *info = static_cast<session_init_info *>(alloc_block(int(total)));
    info->base_session = base_session;
    info->url_length = std::int32_t(url_length);
    info->frame_name_length = std::int32_t(frame_length);
    unsigned char *bytes = reinterpret_cast<unsigned char *>(info + 1);
    memcpy(bytes, url, url_length);
    memcpy(bytes + url_length, frame_name, frame_length);
    return info;
}

int session_init_info_length(const session_init_info *info)
{
    return int(sizeof(session_init_info)) + info->url_length + info->frame_name_length;
}

int connect_or_listen_instance()
{
    if (!config_dir) return -1;
    char *path = dup_string(config_dir);
    heap_str_append(&path, "socket");
    if (strlen(path) >= sizeof(sockaddr_un::sun_path)) {
        mem_free(path);
        return -1;
    }
    socket_path = path;
    int failures = 0;
    bool removed = false;
    for (;;) {
        int fd = new_socket();
        if (fd < 0) break;
        if (bind_socket(fd)) {
            start_listening(fd);
            return -1;
        }
        close(fd);
        fd = new_socket();
        if (fd < 0) break;
        if (connect_to_master(fd)) {
            forget_socket_path();
            relay_fd = fd;
            return fd;
        }
        close(fd);
        if (++failures < CONNECT_ATTEMPTS) {
            poll(nullptr, 0, CONNECT_RETRY_MS);
            continue;
        }
        if (removed) break;
        remove_stale_socket();
        removed = true;
    }
    forget_socket_path();
    return -1;
}

void close_instance_socket()
{
    if (listen_fd >= 0) {
        set_handlers(listen_fd, nullptr, nullptr, nullptr, nullptr);
        close(listen_fd);
        listen_fd = -1;
    }
    if (socket_path) unlink(socket_path);
    forget_socket_path();
    drop_pending_record();
    if (relay_fd >= 0) {
        set_handlers(relay_fd, nullptr, nullptr, nullptr, nullptr);
        close(relay_fd);
        relay_fd = -1;
    }
}

void read_master_output(void *data)
{
    int socket = int(reinterpret_cast<std::intptr_t>(data));
    ssize_t got = read(socket, relay_buffer, sizeof relay_buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
        end_relay();
        return;
    }
    // A record may end in a later read: what came of it waits in pending, and the tty
    // is served meanwhile.
    const unsigned char *at = relay_buffer;
    const unsigned char *end = relay_buffer + got;
    while (at < end) {
        if (pending.bytes) {
            int taken = take_record_bytes(at, end);
            if (taken < 0) {
                end_relay();
                return;
            }
            at += taken;
            if (pending.fields < 2) return;
            char *record = pending.bytes;
            pending = {};
            run_master_record(record);
            mem_free(record);
            continue;
        }
        const unsigned char *nul = static_cast<const unsigned char *>(memchr(at, 0, size_t(end - at)));
        const unsigned char *screen_end = nul ? nul : end;
        // While a program has the tty these are dropped; the redraw after it repaints.
        if (screen_end > at && !tty_blocked())
            write_all(first_terminal_output_fd(), at, int(screen_end - at));
        if (!nul) return;
        at = nul + 1;
        gstr_init(&pending.bytes, &pending.length);
    }
}
