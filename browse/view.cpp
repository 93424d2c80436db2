// browse/view.cpp: the view state of history entries and the drawing and key calls of
// session windows.
#include "browse/view.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "browse/loading.h"
#include "browse/session.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "net/content.h"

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

// Form states.

void fix_select_state(form_field *field, form_state *fs);

namespace {

bool select_state_valid(const form_field *field, const form_state *fs)
{
    return fs->value && fs->state >= 0 && fs->state < field->option_count &&
           !strcmp(field->values[fs->state], fs->value);
}

// Looks the value up among the options; false when no option has it.
bool select_state_from_value(const form_field *field, form_state *fs)
{
    if (select_state_valid(field, fs)) return true;
    for (int i = 0; fs->value && i < field->option_count; i++) {
        if (!strcmp(field->values[i], fs->value)) {
            fs->state = i;
            return true;
        }
    }
    return false;
}

void init_form_state_value(form_field *field, form_state *fs)
{
    if (fs->value) mem_free(fs->value);
    fs->value = nullptr;
    switch (field->type) {
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_TEXTAREA:
        fs->value = dup_string(field->default_value ? field->default_value : "");
        fs->state = int(strlen(fs->value));
        fs->scroll_column = 0;
        break;
    case CONTROL_FILE:
        fs->value = dup_string("");
        fs->state = 0;
        fs->scroll_column = 0;
        break;
    case CONTROL_CHECKBOX:
    case CONTROL_RADIO:
        fs->state = field->checked;
        break;
    case CONTROL_SELECT:
        fs->value = dup_string(field->default_value ? field->default_value : "");
        fs->state = field->checked;
        break;
    default:
        break;
    }
}

}  // namespace

void init_form_state(form_field *field, form_state *fs)
{
    init_form_state_value(field, fs);
    if (field->type == CONTROL_SELECT) fix_select_state(field, fs);
}

void fix_select_state(form_field *field, form_state *fs)
{
    if (select_state_from_value(field, fs)) return;
    init_form_state_value(field, fs);
    if (select_state_from_value(field, fs)) return;
    fs->state = 0;
    if (fs->value) mem_free(fs->value);
    fs->value = dup_string(field->option_count ? field->values[0] : "");
}

form_state *find_form_state(frame_view *frame, form_field *field)
{
    view_state *vs = frame->view;
    int index = field->global_number;
    if (index >= vs->form_state_count) {
        if (index > 53687090) too_large_block();
        vs->form_states = static_cast<form_state *>(
            mem_realloc(vs->form_states ? vs->form_states : zero_size_sentinel,
                        array_size(index + 1, sizeof(form_state))));
        memset(vs->form_states + vs->form_state_count, 0,
               sizeof(form_state) * size_t(index + 1 - vs->form_state_count));
        vs->form_state_count = index + 1;
    }
    form_state *fs = &vs->form_states[index];
    if (fs->form_number == field->form_position && fs->control_number == field->control_position &&
        fs->global_number == index && fs->type == field->type)
        return fs;
    if (fs->value) mem_free(fs->value);
    *fs = {};
    fs->form_number = field->form_position;
    fs->control_number = field->control_position;
    fs->global_number = index;
    fs->position = field->position;
    fs->type = field->type;
    init_form_state(field, fs);
    return fs;
}

// Link visibility and the view operations.

namespace {

int page_height(const frame_view *frame)
{
    return frame->document ? frame->document->options.height : frame->height;
}

// The link index entries of a row, -1 where the row has none.
int row_first_link(const formatted_document *d, int row)
{
    if (!d->line_first_link || row < 0 || row >= d->height) return -1;
    return d->line_first_link[row];
}

int row_last_link(const formatted_document *d, int row)
{
    if (!d->line_last_link || row < 0 || row >= d->height) return -1;
    return d->line_last_link[row];
}

bool row_on_page(const frame_view *frame, int row)
{
    int top = frame->view->top_row;
    return row >= top && row < top + frame->height;
}

bool column_in_view(const frame_view *frame, int column)
{
    int left = frame->view->left_column;
    return column >= left && column < left + frame->width;
}

bool link_in_view(const frame_view *frame, const document_link &link)
{
    bool row = false, column = false;
    for (int i = 0; i < link.point_count; i++) {
        row = row || row_on_page(frame, link.points[i].y);
        column = column || column_in_view(frame, link.points[i].x);
    }
    return row && column;
}

bool current_link_in_view(const frame_view *frame)
{
    const view_state *vs = frame->view;
    const formatted_document *d = frame->document;
    return vs->current_link >= 0 && vs->current_link < d->link_count &&
           link_in_view(frame, d->links[vs->current_link]);
}

void set_current_link(frame_view *frame, int link)
{
    frame->view->current_link = link;
    frame->view->wanted_link = link;
}

void set_top_row(frame_view *frame, int top)
{
    frame->view->top_row = top;
    frame->view->wanted_top_row = top;
}

}  // namespace

void show_link_horizontally(frame_view *frame, int link_index)
{
    formatted_document *d = frame->document;
    if (!d || link_index < 0 || link_index >= d->link_count) return;
    const document_link &link = d->links[link_index];
    int smallest = INT_MAX, largest = INT_MIN;
    for (int i = 0; i < link.point_count; i++) {
        if (!row_on_page(frame, link.points[i].y)) continue;
        smallest = std::min(smallest, link.points[i].x);
        largest = std::max(largest, link.points[i].x + 1);
    }
    if (smallest == INT_MAX) return;
    view_state *vs = frame->view;
    if (largest > vs->left_column + frame->width) vs->left_column = largest - frame->width;
    if (smallest < vs->left_column) vs->left_column = smallest;
    vs->wanted_left_column = vs->left_column;
}

int next_link_in_view(frame_view *frame, int start, int step, link_test test, link_found on_found)
{
    formatted_document *d = frame->document;
    int top = frame->view->top_row;
    int low = INT_MAX, high = -1;
    for (int row = std::max(top, 0); row < top + frame->height && row < d->height; row++) {
        int first = row_first_link(d, row), last = row_last_link(d, row);
        if (first >= 0) low = std::min(low, first);
        if (last >= 0) high = std::max(high, last);
    }
    high = std::min(high, d->link_count - 1);
    if (start >= low && start <= high) {
        for (int i = start; i >= low && i <= high; i += step) {
            if (!test(frame, d->links[i])) continue;
            set_current_link(frame, i);
            if (on_found) on_found(frame, i);
            return 1;
        }
    }
    set_current_link(frame, -1);
    return 0;
}

int link_is_in_view(const frame_view *frame, const document_link &link)
{
    return link_in_view(frame, link);
}

void find_link_on_page(frame_view *frame, int direction, int place)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    int found = -1;
    if (direction > 0) {
        for (int row = std::max(vs->top_row, 0); row < vs->top_row + frame->height && row < d->height; row++) {
            int link = row_first_link(d, row);
            if (link >= 0 && (found < 0 || link < found)) found = link;
        }
    } else {
        for (int row = std::min(vs->top_row + frame->height - 1, d->height - 1); row >= 0 && row >= vs->top_row;
             row--) {
            int link = row_last_link(d, row);
            if (link > found) found = link;
        }
    }
    if (found >= d->link_count) found = d->link_count - 1;
    if (found < 0) {
        set_current_link(frame, -1);
        return;
    }
    if (place) {
        set_current_link(frame, found);
        show_link_horizontally(frame, found);
        return;
    }
    next_link_in_view(frame, found, direction > 0 ? 1 : -1, link_is_in_view, nullptr);
}

void keep_link_on_page(frame_view *frame)
{
    if (!frame->document || current_link_in_view(frame)) return;
    find_link_on_page(frame, 1, 0);
}

void check_view_state(frame_view *frame)
{
    view_state *vs = frame->view;
    formatted_document *d = frame->document;
    if (!vs || !d) return;
    if (!list_empty(frame->subframes)) {
        int count = 0;
        for (list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next) count++;
        vs->current_frame = std::max(0, std::min(vs->current_frame, count - 1));
        return;
    }
    int wanted_top = vs->wanted_top_row, wanted_left = vs->wanted_left_column, wanted_link = vs->wanted_link;
    if (vs->current_link >= d->link_count) vs->current_link = d->link_count - 1;
    if (vs->current_link < 0) {
        find_link_on_page(frame, 1, 0);
    } else if (!current_link_in_view(frame)) {
        const document_link &link = d->links[vs->current_link];
        show_link_horizontally(frame, vs->current_link);
        int first = INT_MAX, last = INT_MIN;
        for (int i = 0; i < link.point_count; i++) {
            first = std::min(first, link.points[i].y);
            last = std::max(last, link.points[i].y);
        }
        if (link.point_count > 0) {
            int height = d->options.height;
            int top = (first + last + 1) / 2 - height / 2;
            top = std::min(top, d->height - height);
            set_top_row(frame, std::max(top, 0));
        }
    }
    vs->wanted_top_row = wanted_top;
    vs->wanted_left_column = wanted_left;
    vs->wanted_link = wanted_link;
}

void page_down(browser_session *, frame_view *frame, int place)
{
    formatted_document *d = frame->document;
    if (!d) return;
    int height = page_height(frame);
    if (frame->view->top_row + height < d->height) {
        set_top_row(frame, frame->view->top_row + height);
        find_link_on_page(frame, 1, place);
    } else {
        find_link_on_page(frame, -1, place);
    }
}

void page_up(browser_session *, frame_view *frame, int place)
{
    if (!frame->document) return;
    frame->view->top_row -= frame->height;
    find_link_on_page(frame, -1, place);
    set_top_row(frame, std::max(frame->view->top_row, 0));
}

void scroll_lines(browser_session *, frame_view *frame, int count)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    int height = page_height(frame);
    if (count > 0 && vs->top_row + height >= d->height) return;
    int top = vs->top_row + count;
    if (count > 0) top = std::min(top, d->height - height);
    set_top_row(frame, std::max(top, 0));
    if (!current_link_in_view(frame)) find_link_on_page(frame, count < 0 ? -1 : 1, 0);
}

void scroll_columns(browser_session *, frame_view *frame, int count)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    int left = std::min(vs->left_column + count, d->width - 1);
    vs->left_column = std::max(left, 0);
    vs->wanted_left_column = vs->left_column;
    if (!current_link_in_view(frame)) find_link_on_page(frame, 1, 0);
}

void go_top(browser_session *, frame_view *frame, int)
{
    if (!frame->document) return;
    view_state *vs = frame->view;
    vs->top_row = vs->left_column = vs->wanted_top_row = vs->wanted_left_column = 0;
    find_link_on_page(frame, 1, 0);
}

void go_end(browser_session *, frame_view *frame, int)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    vs->left_column = vs->wanted_left_column = 0;
    int last_page = d->height - page_height(frame);
    if (vs->top_row < last_page) vs->top_row = last_page;
    set_top_row(frame, std::max(vs->top_row, 0));
    find_link_on_page(frame, -1, 0);
}
