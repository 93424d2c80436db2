// bench/graphics_page.h: a session window on a page file for the graphics benchmarks,
// opened on a terminal of the driver in use; the event loop runs until the page arrived.
#pragma once

#include <string>

#include "browse/gr_view.h"
#include "browse/session.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/instance_link.h"
#include "core/language.h"
#include "core/select.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"

// Graphics start-up once the driver runs: languages, colours, glyphs, text styles and
// the view's colours; no welcome box.
inline void start_graphics_pages()
{
    init_language();
    first_run = 0;
    init_dither(current_driver->depth);
    init_document_layer();
    init_view_graphics();
}

// Starts graphics (start_graphics_pages) and returns the session showing the file at
// path, or NULL when it did not arrive.
inline browser_session *open_graphics_page(const std::string &path)
{
    start_graphics_pages();
    static std::string start;
    static browser_session *opened;
    std::string url = "file://" + path;
    session_init_info info = {0, int(url.size()), 0};
    start = std::string(reinterpret_cast<const char *>(&info), sizeof info) + url;
    opened = nullptr;
    leave_event_loop = 0;
    run_event_loop([] {
        if (!open_first_graphics_terminal(start.data(), int(start.size()))) {
            leave_event_loop = 1;
            return;
        }
        static timer_fn poll = [](void *) {
            browser_session *ses = list_empty(sessions) ? nullptr : list_item<browser_session>(sessions.next);
            if (!ses || (!ses->loading && ses->root->loaded && ses->root->document)) {
                opened = ses;
                leave_event_loop = 1;
                return;
            }
            start_timer(10, poll, nullptr);
        };
        start_timer(0, poll, nullptr);
    });
    return opened;
}

// Closes the windows and releases the text styles and glyphs that start-up made.
inline void close_graphics_pages()
{
    destroy_all_terminals();
    run_bottom_halves();
    free_menu_styles();
    shutdown_fonts();
}
