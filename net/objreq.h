// net/objreq.h: object requests: what a frame, an image or a -source run holds while it
// wants a document. One wraps a connection status, follows redirects, keeps the
// resulting cache entry locked and calls its owner at a measured pace.
#pragma once

#include <cstdint>

#include "core/list.h"
#include "net/sched.h"

struct cache_entry;
struct terminal;

// How far a request got.
enum object_request_state {
    OBJECT_WAITING = 0,                // nothing usable yet
    OBJECT_LOADING = 1,                // a usable document is arriving
    OBJECT_FAILED = -1,                // ended without a usable document
    OBJECT_FINISHED_WITH_ERROR = -2,   // ended with an error after a document arrived
    OBJECT_FINISHED = -3,              // ended well, or an error page is the document
};

struct object_request;
// The owner's callback; it may release the request.
using object_upcall_fn = void (*)(object_request *request, void *data);

// A reference-counted fetch of one URL. The request owns its strings and its lock on
// locked_entry.
struct object_request {
    list_link link;               // neighbours in the list of all requests, newest first
    int refcount;
    int id;
    int terminal_id;              // the terminal that asked, 0 for none
    connection_status status;     // its end is the request's, its data the request
    cache_entry *locked_entry;    // held (locks raised by one) once a document arrives
    char *url;
    char *current_url;            // changes with every redirect
    char *referer;                // or NULL
    char *fragment;               // the '#' fragment cut from the last redirect, or NULL
    int priority;
    int cache_mode;
    object_upcall_fn upcall;      // or NULL
    void *data;
    int redirect_count;
    int state;                    // an object_request_state
    int timer;                    // the pacing timer, -1 when none
    int last_length;              // the low 32 bits of the entry's length at the last tick
    int last_upcall;              // now_ms of the last upcall during transfer
    int upcall_base;              // the creation time minus a second
    object_upcall_fn on_arrival;  // or NULL: called with data, unpaced, at every report
                                  // of the status while the document arrives, for an
                                  // owner that passes the data on at once; it must not
                                  // release the request
};

// Makes a request (refcount 1) for url on behalf of term (NULL for none), stores it in
// *out and starts loading it. The upcall may run before this returns, when the cache
// answers at once.
void object_request_start(terminal *term, const char *url, const char *referer, int priority,
                          int cache_mode, object_upcall_fn upcall, void *data, object_request **out);
// Another reference to the same request, stored in *out.
void object_request_add_ref(object_request *request, object_request **out);
// Clears *request and drops one reference; the last one hands the load over to status
// (or lets it go on in the background when NULL) at priority, and frees the request.
void object_request_release_into(object_request **request, connection_status *status, int priority);
// The same with no status and PRIORITY_DROPPED.
void object_request_release(object_request **request);
// For a request held once: lets a large load drop the data before position, which its
// only reader has consumed. A request without a document is an internal error.
void detach_object_connection(object_request *request, std::uint64_t position);
