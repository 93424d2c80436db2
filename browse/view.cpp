// browse/view.cpp: the view state of history entries and the drawing and key calls of
// session windows.
#include "browse/view.h"

#include <algorithm>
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
#include "html/forms.h"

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

// The Links-list words for a control type, "" for types without one.
std::string_view control_type_text(int type)
{
    switch (type) {
    case CONTROL_TEXT: return "Text field";
    case CONTROL_PASSWORD: return "Password field";
    case CONTROL_FILE: return "File upload";
    case CONTROL_TEXTAREA: return "Text area";
    case CONTROL_CHECKBOX: return "Checkbox";
    case CONTROL_RADIO: return "Radio button";
    case CONTROL_SELECT: return "Select field";
    default: return "";
    }
}

void dump_link_description(dump_writer &out, const document_link &link)
{
    const form_field *field = link.form_control;
    if (link.url) {
        out.put(link.url);
    } else if (link.image_url) {
        out.put("Image: ");
        out.put(link.image_url);
    } else if (link.kind == LINK_KIND_BUTTON && field) {
        if (field->type == CONTROL_RESET) {
            out.put("Reset form");
        } else if (field->type == CONTROL_BUTTON || !field->action) {
            out.put("Button");
        } else {
            out.put(field->method == FORM_GET ? "Submit form: " : "Post form: ");
            out.put(field->action);
        }
    } else if (field && (link.kind == LINK_KIND_CHECKBOX || link.kind == LINK_KIND_SELECT ||
                         link.kind == LINK_KIND_TEXT_FIELD || link.kind == LINK_KIND_TEXTAREA)) {
        out.put(control_type_text(field->type));
        if (field->name && *field->name) {
            out.put(", Name ");
            out.put(field->name);
        }
        if ((field->type == CONTROL_CHECKBOX || field->type == CONTROL_RADIO) && field->default_value &&
            *field->default_value) {
            out.put(", Value ");
            out.put(field->default_value);
        }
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

namespace {

// A growing array of wrapped lines.
struct textarea_line_list {
    textarea_line *lines = nullptr;
    int count = 0;
    int capacity = 0;

    void add(char *start, char *end)
    {
        if (count == capacity) {
            if (capacity >= 0x0fffffbf) too_large_block();
            capacity = capacity ? std::min(capacity * 2, 0x0fffffc0) : 16;
            lines = static_cast<textarea_line *>(
                mem_realloc(lines ? lines : zero_size_sentinel, array_size(capacity, sizeof(textarea_line))));
        }
        lines[count++] = {start, end};
    }
};

}  // namespace

textarea_line *wrap_textarea_lines(char *value, int cols, int wrap, int codepage)
{
    bool utf8 = codepage == utf8_cp_index;
    char *const end = value + strlen(value);
    textarea_line_list list;
    char *start = value;
    char *blank = nullptr;      // the last blank of the current line
    int count = 0;              // characters in [start, at)
    // Hard wrapping looks for the next newline after each break; what lies before
    // newline_scan holds none but newline_found, so the search never goes over the same
    // bytes twice.
    char *newline_scan = value;
    char *newline_found = nullptr;
    auto next_newline_after = [&](char *position) -> char * {
        if (newline_found && newline_found > position) return newline_found;
        char *from = std::max(newline_scan, position + 1);
        newline_found = from < end ? static_cast<char *>(memchr(from, '\n', size_t(end - from))) : nullptr;
        newline_scan = newline_found ? newline_found : end;
        return newline_found;
    };
    for (char *at = value; at < end; at++) {
        if (*at == '\n') {
            list.add(start, at);
            start = at + 1;
            count = 0;
            blank = nullptr;
            continue;
        }
        bool character_start = !utf8 || (static_cast<unsigned char>(*at) & 0xC0) != 0x80;
        if (*at == ' ') blank = at;
        if (wrap != TEXTAREA_WRAP_OFF && character_start && count >= cols) {
            if (blank) {
                list.add(start, blank);
                start = blank + 1;
                if (wrap == TEXTAREA_WRAP_HARD) {
                    *blank = '\n';
                    char *newline = next_newline_after(blank);
                    if (newline && newline[1] != '\n') {
                        *newline = ' ';
                        newline_found = nullptr;
                        newline_scan = newline + 1;
                    }
                }
                blank = nullptr;
                count = 0;
                if (start > at) continue;   // the break was at this blank
                // What followed the blank moves to the new line; it holds no blank, so
                // no character is carried twice.
                count = 0;
                for (char *c = start; c < at; c++)
                    if (!utf8 || (static_cast<unsigned char>(*c) & 0xC0) != 0x80) count++;
            } else {
                list.add(start, at);
                start = at;
                count = 0;
            }
        }
        if (character_start) count++;
    }
    list.add(start, end);
    list.add(nullptr, nullptr);
    return list.lines;
}
