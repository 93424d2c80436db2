// net/dns.cpp: name lookup, blocking or in a forked child, and the name cache.
#include "net/dns.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/select.h>
#include <unistd.h>

#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "net/sched.h"

namespace {

// One cached answer. finish_lookup drops the old entry of a name before it adds a new one, so a
// name, compared without case, has at most one entry.
struct resolved_name {
    list_link link;
    // Set when the entry is made and not renewed by a hit or by use as a fallback, so a name in
    // constant use still gets looked up again after DNS_FRESH_MS.
    int resolved_at;              // now_ms
    unsigned char address[4];
    char name[1];                 // stored in the same block
};

// Most recently used first.
list_link resolved_names = LIST_HEAD_INIT(resolved_names);

}  // namespace

// Allocated with malloc, so that a failure can be reported instead of ending the program.
struct host_lookup {
    lookup_done_fn callback;      // NULL once cancelled
    void *data;
    void (*complete)(host_lookup *lookup, int failed);
    // -1 while no child serves the lookup.
    int pipe_fd;
    // The requester's own variable; finish_lookup writes NULL through it, so it must outlive the
    // lookup unless that is cancelled.
    host_lookup **handle;
    unsigned char *address;       // NULL once cancelled
    char name[1];
};

namespace {

bool same_name(const char *a, const char *b)
{
    // The count takes in the final NUL, so a name does not match a longer one it begins: "ab"
    // against "abc" compares three bytes, the last being NUL against 'c'.
    return !case_differs_n(a, b, int(strlen(a)) + 1);
}

resolved_name *find_resolved(const char *name)
{
    for (resolved_name *entry : list_elements<resolved_name>(resolved_names))
        if (same_name(entry->name, name)) return entry;
    return nullptr;
}

void forget_resolved(resolved_name *entry)
{
    list_unlink(list_link_of(entry));
    mem_free(entry);
}

void remember_resolved(const char *name, const unsigned char address[4])
{
    int length = int(strlen(name));
    // name[1] already has room for the NUL, so adding the bare length is enough: "abc" adds 3 and
    // copies 4 bytes.
    auto *entry = static_cast<resolved_name *>(alloc_block(int(sizeof(resolved_name)) + length));
    entry->resolved_at = now_ms();
    memcpy(entry->address, address, 4);
    memcpy(entry->name, name, size_t(length) + 1);
    list_add_first(resolved_names, list_link_of(entry));
}

// Four decimal parts of at most 255 separated by single dots, and nothing else.
bool parse_dotted_quad(const char *name, unsigned char address[4])
{
    const char *p = name;
    for (int part = 0; part < 4; part++) {
        // The first part has no dot before it; the test of part also keeps p from moving there.
        if (part && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        int value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p++ - '0');
            // Tested after each digit, so value never passes 2559 and a long run of digits cannot
            // overflow it. Leading zeros are accepted and read as decimal: "010" gives 10.
            if (value > 255) return false;
        }
        address[part] = static_cast<unsigned char>(value);
    }
    // Refuses text left over, as in "1.2.3.4.5". By then address has been written, so its content
    // means something only when the result is true.
    return *p == 0;
}

// Completes a lookup: the cache learns the answer (or lends an old one), the handle is
// cleared, the record freed, and the requester told.
void finish_lookup(host_lookup *lookup, int failed)
{
    // A cancelled lookup ends here: its handle and address belong to a requester that may be gone,
    // so neither is touched and the answer is not cached.
    if (!lookup->callback || !lookup->address) {
        free(lookup);
        return;
    }
    resolved_name *old = find_resolved(lookup->name);
    // A failed lookup falls back on the old answer, however old, and reports success. The entry
    // keeps its time, so a stale one is tried again at the next request.
    if (old && failed) {
        memcpy(lookup->address, old->address, 4);
        failed = 0;
    } else if (old) {
        forget_resolved(old);
        old = nullptr;
    }
    if (!failed && !old) remember_resolved(lookup->name, lookup->address);

    // Copied out because the record is freed before the callback runs; with the handle cleared as
    // well, the callback may start another lookup through the same handle.
    lookup_done_fn callback = lookup->callback;
    void *data = lookup->data;
    *lookup->handle = nullptr;
    free(lookup);
    callback(data, failed);
}

void end_child_lookup(host_lookup *lookup, int failed)
{
    // The handlers go before the descriptor is closed, so that the event loop does not watch a
    // closed or reused number.
    set_handlers(lookup->pipe_fd, nullptr, nullptr, nullptr, nullptr);
    close(lookup->pipe_fd);
    lookup->complete(lookup, failed);
}

void child_answer_arrived(void *data)
{
    auto *lookup = static_cast<host_lookup *>(data);
    unsigned char answer[4];
    ssize_t got;
    // The child sends all 4 bytes in one write, or nothing when the name did not resolve. End of
    // file then gives 0 here, which counts as a failure.
    do got = read(lookup->pipe_fd, answer, 4);
    while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN) return;
    if (got == 4 && lookup->address) memcpy(lookup->address, answer, 4);
    end_child_lookup(lookup, got != 4);
}

void child_pipe_failed(void *data)
{
    end_child_lookup(static_cast<host_lookup *>(data), 1);
}

}  // namespace

int resolve_host_blocking(const char *name, unsigned char address[4])
{
    if (!*name) {
        h_errno = HOST_NOT_FOUND;
        return -1;
    }
    if (parse_dotted_quad(name, address)) return 0;
    hostent *answer = gethostbyname(name);
    if (!answer) return -1;
    // Only a 4-byte IPv4 address fits the caller's buffer.
    if (answer->h_addrtype != AF_INET || answer->h_length != 4 || !answer->h_addr_list[0]) {
        h_errno = NO_ADDRESS;
        return -1;
    }
    // The resolver's answer lies in static storage that its next call may overwrite.
    memcpy(address, answer->h_addr_list[0], 4);
    return 0;
}

int lookup_host_cached(const char *name, unsigned char address[4], host_lookup **handle,
                       lookup_done_fn callback, void *data)
{
    *handle = nullptr;
    resolved_name *entry = find_resolved(name);
    if (entry && now_ms() - entry->resolved_at <= DNS_FRESH_MS) {
        // Moving a used entry to the front leaves the least recently used at the tail, where
        // dns_shrinker takes it. A stale entry stays in place as the fallback of finish_lookup.
        list_unlink(list_link_of(entry));
        list_add_first(resolved_names, list_link_of(entry));
        memcpy(address, entry->address, 4);
        callback(data, 0);
        return 0;
    }
    return start_host_lookup(name, address, handle, callback, data);
}

int start_host_lookup(const char *name, unsigned char address[4], host_lookup **handle,
                      lookup_done_fn callback, void *data)
{
    size_t length = strlen(name);
    auto *lookup = static_cast<host_lookup *>(malloc(sizeof(host_lookup) + length));
    if (!lookup) {
        callback(data, -1);
        return 0;
    }
    lookup->callback = callback;
    lookup->data = data;
    lookup->complete = finish_lookup;
    lookup->pipe_fd = -1;
    lookup->handle = handle;
    lookup->address = address;
    memcpy(lookup->name, name, length + 1);
    *handle = lookup;

    if (async_dns) {
        int fd = start_child_task(dns_child_lookup, lookup->name);
        // select cannot watch such a descriptor, so the lookup falls through to the blocking way,
        // as it does when no child could be started.
        if (fd >= FD_SETSIZE) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            lookup->pipe_fd = fd;
            set_handlers(fd, child_answer_arrived, nullptr, child_pipe_failed, lookup);
            return 1;
        }
    }
    int failed = resolve_host_blocking(lookup->name, address) != 0;
    // Called directly and not through end_child_lookup, since there is no pipe to close. The
    // record is freed when this returns.
    lookup->complete(lookup, failed);
    return 0;
}

void dns_child_lookup(void *name, int fd)
{
    unsigned char address[4];
    // Writing nothing is how the child reports failure.
    if (resolve_host_blocking(static_cast<const char *>(name), address)) return;
    ssize_t written = write(fd, address, 4);
    (void)written;
}

void cancel_host_lookup(host_lookup **handle)
{
    host_lookup *lookup = *handle;
    *handle = nullptr;
    if (!lookup) return;
    // The record is not freed here, because the pipe's handlers still point to it; finish_lookup
    // frees it when the child answers or its pipe closes.
    lookup->callback = nullptr;
    lookup->address = nullptr;
}

int dns_shrinker(int mode)
{
    int freed = 0;
    // Gives up a single entry, the least recently used.
    if (mode == SHRINK_SOME) {
        if (!list_empty(resolved_names)) {
            forget_resolved(list_item<resolved_name>(resolved_names.prev));
            freed = SHRINK_FREED;
        }
    } else {
        int now = now_ms();
        for (resolved_name *entry : list_elements<resolved_name>(resolved_names)) {
            // SHRINK_TO_LIMITS spares fresh entries; any other mode that gets here empties the
            // cache.
            if (mode == SHRINK_TO_LIMITS && now - entry->resolved_at <= DNS_FRESH_MS) continue;
            forget_resolved(entry);
            freed = SHRINK_FREED;
        }
    }
    return freed | (list_empty(resolved_names) ? SHRINK_EMPTY : 0);
}

void dns_register_shrinker()
{
    register_cache_shrinker(dns_shrinker, "dns");
}

int dns_parse_dotted_quad(const char *name, unsigned char address[4])
{
    return parse_dotted_quad(name, address);
}
