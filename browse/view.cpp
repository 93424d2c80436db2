// browse/view.cpp: the view state of history entries and the drawing and key calls of
// session windows.
#include "browse/view.h"

#include "browse/session.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/terminal.h"

view_state *new_view_state()
{
    auto *vs = static_cast<view_state *>(alloc_zeroed(sizeof(view_state)));
    vs->refcount = 1;
    vs->current_link = -1;
    vs->wanted_link = -1;
    vs->current_frame = -1;
    vs->plain = -1;
    return vs;
}

void destroy_vs(view_state *vs)
{
    if (--vs->refcount > 0) return;
    if (vs->refcount < 0) report_internal_error("destroy_vs: view_state refcount underflow");
    for (int i = 0; i < vs->form_state_count; i++)
        if (vs->form_states[i].value) mem_free(vs->form_states[i].value);
    if (vs->form_states) mem_free(vs->form_states);
    mem_free(vs);
}

frame_view *current_frame_view(browser_session *ses)
{
    frame_view *frame = ses->root;
    while (frame && !list_empty(frame->subframes) && frame->view && frame->view->current_frame != -1) {
        int index = frame->view->current_frame;
        list_link *at = frame->subframes.next;
        for (int i = 0; i < index && at != &frame->subframes; i++) at = at->next;
        if (at == &frame->subframes) at = frame->subframes.next;
        frame = list_item<frame_view>(at);
    }
    return frame;
}

namespace {

void blank_window(terminal *term, void *)
{
    screen_fill(term, 0, 0, term->width, term->height, ' ', 0);
}

}  // namespace

void redraw_session(browser_session *ses)
{
    paint_window(ses->window, blank_window, ses);
}

void draw_formatted_frame(frame_view *) {}

void send_session_event(browser_session *ses, terminal_event *event)
{
    if (event->type != EVENT_KEY) return;
    if (event->x == KEY_CTRL_C || event->x == 'q') queue_terminal_close(ses->terminal);
}
