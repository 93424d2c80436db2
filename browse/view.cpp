// browse/view.cpp: the view state of history entries and the drawing and key calls of
// session windows.
#include "browse/view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "browse/session.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"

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

namespace {

// What a line-drawing cell 0xB0-0xDF becomes in plain text.
constexpr std::string_view dump_frame_characters =
    "   ||||++||++++++--|-+||++--|-+----++++++++     ";
static_assert(dump_frame_characters.size() == 48);

constexpr int DUMP_BUFFER_SIZE = 65536;

// Collects output in one buffer, written whenever it is full and once at the end.
struct dump_writer {
    int fd;
    char *buffer;
    int used;
    bool failed;

    void flush()
    {
        if (failed || !used) return;
        errno = 0;
        if (write_all(fd, buffer, used) != used) failed = true;
        used = 0;
    }
    void put(char byte)
    {
        if (used == DUMP_BUFFER_SIZE) flush();
        if (failed) return;
        buffer[used++] = byte;
    }
    void put(std::string_view text)
    {
        for (char c : text) put(c);
    }
};

void dump_cell(dump_writer &out, const screen_cell &cell, bool utf8)
{
    int c = cell.character;
    if (c == NBSP_MARKER) {
        out.put(' ');
    } else if ((cell.attribute & ATTR_FRAME) && c >= 0xB0 && c <= 0xDF) {
        out.put(dump_frame_characters[std::size_t(c - 0xB0)]);
    } else if (utf8 && c >= 0x80 && !(cell.attribute & ATTR_FRAME)) {
        out.put(utf8_encode_char(c));
    } else {
        out.put(char(c & 0xFF));
    }
}

void dump_link_description(dump_writer &out, const document_link &link)
{
    if (link.url) {
        out.put(link.url);
    } else if (link.image_url) {
        out.put("Image: ");
        out.put(link.image_url);
    }
}

}  // namespace

int dump_document(const formatted_document *document, int fd)
{
    dump_writer out{fd, static_cast<char *>(alloc_block(DUMP_BUFFER_SIZE)), 0, false};
    bool utf8 = document->options.output_codepage == utf8_cp_index;
    for (int y = 0; y < document->height && !out.failed; y++) {
        const text_line &line = document->lines[y];
        for (int x = 0; x < line.cell_count; x++) dump_cell(out, line.cells[x], utf8);
        out.put('\n');
    }
    if (document->options.numbered_links && document->link_count > 0) {
        out.put("\nLinks:\n");
        for (int i = 0; i < document->link_count && !out.failed; i++) {
            char number[16];
            snprintf(number, sizeof number, "%d. ", i + 1);
            out.put(number);
            dump_link_description(out, document->links[i]);
            out.put('\n');
        }
    }
    out.flush();
    mem_free(out.buffer);
    return out.failed ? -1 : 0;
}
