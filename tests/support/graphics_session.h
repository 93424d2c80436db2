// tests/support/graphics_session.h: a session window on a graphics terminal of the
// memory driver (320x240 unless the test says otherwise), driven through the event loop
// step by step against a routed peer on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "browse/gr_view.h"
#include "browse/loading.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/options.h"
#include "core/select.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "html/document.h"
#include "tests/support/memory_driver.h"
#include "tests/support/session_window.h"

class graphics_session_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_language();
        first_run = 0;
        unsetenv("WWW_HOME");
        saved_font_size = menu_font_size;
        start(320, 240);
    }
    void start(int width, int height)
    {
        start_memory_driver(196, width, height);
        memory_driver.flags = DRIVER_NOT_AUTOMATIC;
        init_dither(196);
        init_fonts();
        init_menu_styles();
        init_view_graphics();
    }
    void TearDown() override
    {
        net_harness::reset_network_state();
        free_error_texts();
        free_menu_styles();
        shutdown_fonts();
        stop_memory_driver();
        memory_driver.flags = DRIVER_NOT_AUTOMATIC;
        menu_font_size = saved_font_size;
    }

    std::string url(const std::string &path) { return peer.url(path); }
    std::vector<std::string> requests_for(const std::string &path)
    {
        std::vector<std::string> found;
        for (const std::string &r : peer.requests_seen())
            if (path_of(r) == path) found.push_back(r);
        return found;
    }
    browser_session *session() { return list_empty(sessions) ? nullptr : list_item<browser_session>(sessions.next); }
    frame_view *root() { return session()->root; }
    view_state *view() { return root()->view; }
    formatted_document *document() { return root()->document; }
    std::string shown()
    {
        frame_view *r = root();
        return r->loc && r->loc->url ? r->loc->url : "";
    }
    // The session is idle and its root shows url completely loaded.
    bool shows(const std::string &u)
    {
        browser_session *ses = session();
        return ses && !ses->loading && shown() == u && ses->root->loaded && ses->root->document;
    }
    void key(int code, int flags = 0) { graphics_keyboard_handler(term->device, code, flags); }
    void mouse(int x, int y, int buttons) { graphics_mouse_handler(term->device, x, y, buttons); }
    // A whole repaint as Ctrl-L asks for it, run at once.
    void repaint_all()
    {
        key('l', KBD_CTRL);
        run_bottom_halves();
    }
    std::vector<int> pixels()
    {
        std::vector<int> out;
        for (int y = 0; y < memory_screen.height; y++)
            for (int x = 0; x < memory_screen.width; x++) out.push_back(memory_pixel(x, y));
        return out;
    }

    // Runs the steps in one pass of the event loop on a session window started with the
    // URL; the terminal is destroyed at the end. Fails a step that does not end in 10 s.
    void run(const std::string &start_url, std::vector<step> steps)
    {
        static graphics_session_test *self;
        static std::vector<step> *script;
        static step_walker walker;
        self = this;
        script = &steps;
        start_url_ = start_url;
        leave_event_loop = 0;
        run_event_loop([] {
            std::string data = start_data(0, self->start_url_, "");
            self->term = open_first_graphics_terminal(data.data(), int(data.size()));
            ASSERT_NE(self->term, nullptr);
            walker.begin(script, now_ms());
            static timer_fn poll = [](void *) {
                if (walker.advance(now_ms())) {
                    if (!list_empty(terminals)) destroy_terminal(self->term);
                    leave_event_loop = 1;
                    return;
                }
                start_timer(5, poll, nullptr);
            };
            start_timer(0, poll, nullptr);
        });
        EXPECT_TRUE(list_empty(sessions));
    }

    // The peer's answer to one request; false closes the connection.
    virtual bool serve(int, const std::string &) { return false; }

    routed_peer peer{[this](int fd, const std::string &request) { return serve(fd, request); }};
    terminal *term = nullptr;
    int saved_font_size = 16;

private:
    std::string start_url_;
};
