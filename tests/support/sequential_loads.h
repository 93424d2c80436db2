// tests/support/sequential_loads.h: loads of one URL through the scheduler, each started
// when the one before it ended, for benchmarks that time a run of them.
#pragma once

#include <string>

#include "core/select.h"
#include "net/sched.h"

namespace sequential_loads_detail {

inline std::string url;
inline connection_status status;
inline int loads_left;

void start_next_load();

inline void load_ended(connection_status *s, void *)
{
    if (s->state >= 0) return;
    if (--loads_left == 0)
        leave_event_loop = 1;
    else
        queue_bottom_half([](void *) { start_next_load(); }, nullptr);
}

inline void start_next_load()
{
    status = {};
    status.end = load_ended;
    start_url_load(url.c_str(), nullptr, &status, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD);
}

}  // namespace sequential_loads_detail

// Runs the event loop through count loads of url, one after another; the state the last
// one ended in.
inline int run_sequential_loads(const std::string &url, int count)
{
    namespace d = sequential_loads_detail;
    d::url = url;
    d::loads_left = count;
    leave_event_loop = 0;
    run_event_loop(d::start_next_load);
    return d::status.state;
}
