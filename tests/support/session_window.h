// tests/support/session_window.h: a session window on a real text terminal over pipes,
// driven through the event loop step by step against a routed peer on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "browse/loading.h"
#include "browse/session.h"
#include "core/config.h"
#include "core/instance_link.h"
#include "core/language.h"
#include "core/select.h"
#include "core/terminal.h"
#include "tests/net/net_harness.h"
#include "tests/support/routed_peer.h"

// One step of a scenario: act runs once, then the scenario waits until done holds.
struct step {
    std::function<void()> act;
    std::function<bool()> done;
};

inline std::string start_data(int base, const std::string &url, const std::string &name)
{
    session_init_info info = {base, int(url.size()), int(name.size())};
    std::string out(reinterpret_cast<const char *>(&info), sizeof info);
    return out + url + name;
}

// The bytes a terminal reads before its root window starts: the event, TERM, the
// working directory, the environment and the start data.
inline std::string start_record(int width, int height, const std::string &data)
{
    std::string out;
    for (int value : {int(EVENT_START), width, height, 0}) out.append(reinterpret_cast<const char *>(&value), 4);
    out += std::string(START_TERM_SIZE, '\0');
    out += std::string(START_CWD_SIZE, '\0');
    for (int value : {0, int(data.size())}) out.append(reinterpret_cast<const char *>(&value), 4);
    return out + data;
}

// Walks a scenario's steps as far as they are done: each act runs once, then the walk
// waits for its done. advance is called again and again from a timer; true once the
// scenario is over: every step done, or one that did not end within 10 s (a failure).
struct step_walker {
    std::vector<step> *script = nullptr;
    size_t at = 0;
    bool acted = false;
    int started_ms = 0;

    void begin(std::vector<step> *steps, int now)
    {
        script = steps;
        at = 0;
        acted = false;
        started_ms = now;
    }
    bool advance(int now)
    {
        while (at < script->size()) {
            step &s = (*script)[at];
            if (!acted) {
                acted = true;
                started_ms = now;
                if (s.act) s.act();
            }
            if (s.done && !s.done()) break;
            at++;
            acted = false;
        }
        if (at == script->size()) return true;
        if (now - started_ms <= 10000) return false;
        ADD_FAILURE() << "step " << at << " did not end";
        return true;
    }
};

class session_window_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_language();
        first_run = 0;
        unsetenv("WWW_HOME");
    }
    void TearDown() override
    {
        net_harness::reset_network_state();
        free_error_texts();
    }

    std::string url(const std::string &path) { return peer.url(path); }
    // The requests of the peer for path.
    std::vector<std::string> requests_for(const std::string &path)
    {
        std::vector<std::string> found;
        for (const std::string &r : peer.requests_seen())
            if (path_of(r) == path) found.push_back(r);
        return found;
    }
    browser_session *session() { return list_empty(sessions) ? nullptr : list_item<browser_session>(sessions.next); }
    std::vector<std::string> history()
    {
        std::vector<std::string> urls;
        for (location *l : list_elements<location>(session()->locations)) urls.push_back(l->url ? l->url : "");
        return urls;
    }
    std::string shown()
    {
        frame_view *root = session()->root;
        return root->loc && root->loc->url ? root->loc->url : "";
    }
    // The session is idle and its root shows url completely loaded.
    bool shows(const std::string &u)
    {
        browser_session *ses = session();
        return !ses->loading && shown() == u && ses->root->loaded;
    }
    bool idle() { return !session()->loading; }
    // Closes the box on top of the session window.
    void close_box()
    {
        ASSERT_NE(top_window(term), root_window(term));
        remove_window(top_window(term));
    }
    std::string screen()
    {
        std::string out;
        for (int y = 0; y < term->height; y++) {
            for (int x = 0; x < term->width; x++) out += char(screen_cell_at(term, x, y).character);
            out += '\n';
        }
        return out;
    }

    // Runs the steps in one pass of the event loop, on a 80x25 session window started
    // with data; the terminal is destroyed at the end. Fails a step that does not end
    // within 10 s.
    void run(const std::string &data, std::vector<step> steps)
    {
        static session_window_test *self;
        static std::vector<step> *script;
        static step_walker walker;
        self = this;
        script = &steps;
        start_data_ = data;
        leave_event_loop = 0;
        run_event_loop([] {
            ASSERT_EQ(pipe(self->in_), 0);
            ASSERT_EQ(pipe(self->out_), 0);
            fcntl(self->out_[0], F_SETFL, O_NONBLOCK);
            self->term = new_text_terminal(self->in_[0], self->out_[1], session_window_handler);
            std::string record = start_record(80, 25, self->start_data_);
            ASSERT_EQ(write(self->in_[1], record.data(), record.size()), ssize_t(record.size()));
            walker.begin(script, now_ms());
            static timer_fn poll = [](void *) {
                char sink[4096];
                while (read(self->out_[0], sink, sizeof sink) > 0) {}
                // The steps wait until the terminal has its screen and session.
                bool ready = self->term->screen && self->session();
                if (ready ? walker.advance(now_ms()) : now_ms() - walker.started_ms > 10000) {
                    if (!ready) ADD_FAILURE() << "the session window did not start";
                    destroy_terminal(self->term);
                    leave_event_loop = 1;
                    return;
                }
                start_timer(5, poll, nullptr);
            };
            start_timer(0, poll, nullptr);
        });
        close(in_[1]);
        close(out_[0]);
        EXPECT_TRUE(list_empty(sessions));
    }
    void run(std::vector<step> steps) { run(start_data(0, "", ""), std::move(steps)); }

    // The peer's answer to one request; false closes the connection.
    virtual bool serve(int, const std::string &) { return false; }
    // The terminal's size changes as a resize of the tty reports it.
    void send_resize(int width, int height)
    {
        int event[4] = {int(EVENT_RESIZE), width, height, 0};
        ASSERT_EQ(write(in_[1], event, sizeof event), ssize_t(sizeof event));
    }

    routed_peer peer{[this](int fd, const std::string &request) { return serve(fd, request); }};
    terminal *term = nullptr;

private:
    std::string start_data_;
    int in_[2];
    int out_[2];
};
