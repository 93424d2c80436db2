// tests/html/page_load.h: the loading half of the formatter printers: the URL of the
// command line is loaded as -dump loads it, and the loaded page is handed to a function
// of the printer.
#pragma once

#include <cstdio>
#include <vector>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/startup.h"
#include "html/charsets.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/url.h"

namespace page_load {

// Called with the request once its entry is there (also for an error page).
inline void (*page_loaded)(object_request *rq);
inline std::vector<char *> arguments;
inline object_request *request;

inline void request_ended(object_request *rq, void *)
{
    if (rq->state == OBJECT_WAITING || rq->state == OBJECT_LOADING) return;
    if (rq->locked_entry) page_loaded(rq);
    if (rq->state != OBJECT_FINISHED) {
        fprintf(stderr, "%s\n", connection_state_text(rq->status.state));
        exit_status = 1;
    }
    leave_event_loop = 1;
}

inline void start()
{
    cache_startup();
    utf8_cp_index = codepage_by_name("UTF-8");
    int latin1 = codepage_by_name("ISO-8859-1");
    html_assume_codepage = latin1 < 0 ? 0 : latin1;
    const char *url = parse_main_command_line(int(arguments.size()), arguments.data());
    if (!url || !*url) {
        if (url) fprintf(stderr, "URL expected\n");
        exit_status = 3;
        leave_event_loop = 1;
        return;
    }
    char *directory = current_directory();
    char *target = complete_typed_url(url, directory ? directory : "");
    if (directory) mem_free(directory);
    object_request_start(nullptr, target ? target : url, nullptr, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD,
                         request_ended, nullptr, &request);
    if (target) mem_free(target);
}

// Runs the load with norfa's options in arguments (the program's own taken out) and
// returns the exit status; finish, when given, runs before the program shuts down.
inline int run(int argc, char **argv, void (*loaded)(object_request *rq), void (*finish)() = nullptr)
{
    page_loaded = loaded;
    program_argc = argc;
    program_argv = argv;
    program_name = argv[0];
    run_event_loop(start);
    if (request) object_request_release(&request);
    if (finish) finish();
    shutdown_program();
    return exit_status;
}

// The page's bytes: [*start, *end), empty when the request holds none.
inline void page_bytes(object_request *rq, const char **start, const char **end)
{
    const unsigned char *s, *e;
    if (!rq->locked_entry || object_request_data(rq, &s, &e)) s = e = reinterpret_cast<const unsigned char *>("");
    *start = reinterpret_cast<const char *>(s);
    *end = reinterpret_cast<const char *>(e);
}

}  // namespace page_load
