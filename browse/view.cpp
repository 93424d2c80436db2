// browse/view.cpp: the view state of history entries and the drawing and key calls of
// session windows.
#include "browse/view.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "browse/form_fields.h"
#include "browse/gr_view.h"
#include "browse/loading.h"
#include "browse/main_menu.h"
#include "browse/search.h"
#include "browse/session.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "net/content.h"

// Holds where a history entry is scrolled, which link is current and what its form fields contain,
// and draws that state into terminal cells. A key call goes through call_in_current_frame, which
// finds the innermost current frame, lets a movement function change its view_state and then
// paints with draw_document. Drawing first fits the position to the document, then puts down rows,
// form controls and the current link's highlight, in that order. The wanted_ fields keep the
// position asked for, so a document that is still growing can return to it. dump_document instead
// writes a formatted document to a file descriptor.
view_state *new_view_state()
{
    auto *vs = static_cast<view_state *>(alloc_zeroed(sizeof(view_state)));
    // The one reference belongs to the caller, who gives it back through destroy_vs.
    vs->refcount = 1;
    // Zero is a valid index, so the zeroed block cannot stand for "none"; -1 does. For
    // current_frame it also ends the descent in current_frame_view.
    vs->current_link = -1;
    vs->wanted_link = -1;
    vs->current_frame = -1;
    vs->plain = -1;
    return vs;
}

// Gives back one reference; the form values, their array and the state itself are freed when the
// last one goes.
void destroy_vs(view_state *vs)
{
    if (--vs->refcount > 0) return;
    // A negative count means the state was released more often than it was held.
    if (vs->refcount < 0) report_internal_error("destroy_vs: view_state refcount underflow");
    // Each form state owns its value string, so the strings go before the array that points to
    // them.
    for (int i = 0; i < vs->form_state_count; i++)
        if (vs->form_states[i].value) mem_free(vs->form_states[i].value);
    if (vs->form_states) mem_free(vs->form_states);
    mem_free(vs);
}

// Walks from the root along each view's current_frame and stops at a frame without sub-frames,
// without a view or with no sub-frame chosen. The result is null when the session has no root.
frame_view *current_frame_view(browser_session *ses)
{
    frame_view *frame = ses->root;
    while (frame && !list_empty(frame->subframes) && frame->view && frame->view->current_frame != -1) {
        int index = frame->view->current_frame;
        list_link *at = frame->subframes.next;
        // The walk ends at the list head, so an index past the end, such as 5 with two sub-frames,
        // falls back to the first sub-frame.
        for (int i = 0; i < index && at != &frame->subframes; i++) at = at->next;
        if (at == &frame->subframes) at = frame->subframes.next;
        frame = list_item<frame_view>(at);
    }
    return frame;
}

namespace {

// What a line-drawing cell 0xB0-0xDF becomes in plain text.
constexpr std::string_view dump_frame_characters =
    "   ||||++||++++++--|-+||++--|-+----++++++++     ";
// dump_cell indexes the table with c - 0xB0, which runs from 0 to 47. For example 0xC4 gives index
// 20, a '-', and 0xC5 gives 21, a '+'.
static_assert(dump_frame_characters.size() == 48);

constexpr int DUMP_BUFFER_SIZE = 65536;

// Collects output in one buffer, written whenever it is full and once at the end.
struct dump_writer {
    int fd;
    char *buffer;
    int used;
    // Once set it stays set: later bytes are dropped and the loops in dump_document end early.
    bool failed;

    // Writes what has been collected; a short write counts as a failure just like an error.
    // Nothing is written after a failure.
    void flush()
    {
        if (failed || !used) return;
        errno = 0;
        if (write_all(fd, buffer, used) != used) failed = true;
        used = 0;
    }
    void put(char byte)
    {
        // The buffer is emptied before the byte is stored, not after, so a full buffer waits for
        // the next byte or for the final flush.
        if (used == DUMP_BUFFER_SIZE) flush();
        if (failed) return;
        buffer[used++] = byte;
    }
    void put(std::string_view text)
    {
        for (char c : text) put(c);
    }
};

// Turns one cell into output bytes. The hard blank is tested first, since its marker is a control
// value that must not reach the output.
void dump_cell(dump_writer &out, const screen_cell &cell, bool utf8)
{
    int c = cell.character;
    if (c == NBSP_MARKER) {
        out.put(' ');
    } else if ((cell.attribute & ATTR_FRAME) && c >= 0xB0 && c <= 0xDF) {
        // Only line drawing is looked up here; the same values without ATTR_FRAME are letters of
        // the code page or code points.
        out.put(dump_frame_characters[std::size_t(c - 0xB0)]);
    } else if (utf8 && c >= 0x80 && !(cell.attribute & ATTR_FRAME)) {
        // On UTF-8 a cell holds a code point, which may need several bytes. Below 0x80 the code
        // point and its one byte are the same, so the last branch serves it.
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

// Writes the target when there is one, else the image address, else words for the form control. A
// link that fits none of these gets an empty description after its number.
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
            // A button that is not tied to an action has no address to show, whatever its type.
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
        // The value tells apart checkboxes and radio buttons that share a name; for other controls
        // the type and name are enough.
        if ((field->type == CONTROL_CHECKBOX || field->type == CONTROL_RADIO) && field->default_value &&
            *field->default_value) {
            out.put(", Value ");
            out.put(field->default_value);
        }
    }
}

}  // namespace

// Writes every row as text, then the link list if links are numbered. Returns 0, or -1 when any
// write failed, in which case part of the text may already be out.
int dump_document(const formatted_document *document, int fd)
{
    dump_writer out{fd, static_cast<char *>(alloc_block(DUMP_BUFFER_SIZE)), 0, false};
    bool utf8 = document->options.output_codepage == utf8_cp_index;
    for (int y = 0; y < document->height && !out.failed; y++) {
        const text_line &line = document->lines[y];
        // Only the cells a row really has are written, so short rows are not padded to the
        // document's width.
        for (int x = 0; x < line.cell_count; x++) dump_cell(out, line.cells[x], utf8);
        out.put('\n');
    }
    if (document->options.numbered_links && document->link_count > 0) {
        out.put("\nLinks:\n");
        for (int i = 0; i < document->link_count && !out.failed; i++) {
            char number[16];
            // Numbers start at 1 while link indexes start at 0. The longest result, ten digits
            // with a dot and a blank, fits the 16 bytes with its end mark.
            snprintf(number, sizeof number, "%d. ", i + 1);
            out.put(number);
            dump_link_description(out, document->links[i]);
            out.put('\n');
        }
    }
    // The rest of the buffer goes out here, and this write can fail too, so the result is taken
    // from failed only afterwards.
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
            // Checked before doubling: below this bound capacity * 2 cannot overflow an int.
            if (capacity >= 0x0fffffbf) too_large_block();
            capacity = capacity ? std::min(capacity * 2, 0x0fffffc0) : 16;
            lines = static_cast<textarea_line *>(
                mem_realloc(lines ? lines : zero_size_sentinel, array_size(capacity, sizeof(textarea_line))));
        }
        lines[count++] = {start, end};
    }
};

}  // namespace

// Splits value into lines of at most cols characters and returns an array ended by an entry of
// null pointers. The lines point into value, so they are good only while value lives unchanged.
// With cols 5, "ab cd ef" gives "ab cd" and "ef": the blank at a break belongs to neither line.
// Hard wrapping also rewrites blanks and newlines inside value, without changing its length.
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
        // The newline found last still serves while it lies after the new break, so many breaks in
        // one long paragraph share one search.
        if (newline_found && newline_found > position) return newline_found;
        char *from = std::max(newline_scan, position + 1);
        newline_found = from < end ? static_cast<char *>(memchr(from, '\n', size_t(end - from))) : nullptr;
        newline_scan = newline_found ? newline_found : end;
        return newline_found;
    };
    for (char *at = value; at < end; at++) {
        if (*at == '\n') {
            // The newline itself belongs to no line, and the blank seen before it must be
            // forgotten, or a later break could fall back into a finished line.
            list.add(start, at);
            start = at + 1;
            count = 0;
            blank = nullptr;
            continue;
        }
        // UTF-8 continuation bytes (10xxxxxx) neither count as characters nor allow a break, so a
        // character is never split.
        bool character_start = !utf8 || (static_cast<unsigned char>(*at) & 0xC0) != 0x80;
        // Noted before the width test, so a blank that stands exactly at the limit is itself the
        // break.
        if (*at == ' ') blank = at;
        // The test comes before the character is counted: count is the number already on the line,
        // and the character at hand is the one that no longer fits.
        if (wrap != TEXTAREA_WRAP_OFF && character_start && count >= cols) {
            if (blank) {
                list.add(start, blank);
                start = blank + 1;
                // A hard break becomes a real newline in the value, and the single newline that
                // follows later becomes a blank so the rest of the paragraph flows on. With cols
                // 8, "aaaa bbbbb\ncc" turns into "aaaa\nbbbbb cc".
                if (wrap == TEXTAREA_WRAP_HARD) {
                    *blank = '\n';
                    char *newline = next_newline_after(blank);
                    // A newline directly followed by another separates paragraphs and stays.
                    // Looking one byte further is within the string, as its end mark is there at
                    // the latest.
                    if (newline && newline[1] != '\n') {
                        *newline = ' ';
                        // The remembered newline has just been overwritten, so the next search
                        // must start behind it.
                        newline_found = nullptr;
                        newline_scan = newline + 1;
                    }
                }
                blank = nullptr;
                count = 0;
                // Without this the blank would be counted as the first character of the line that
                // starts after it.
                if (start > at) continue;   // the break was at this blank
                // What followed the blank moves to the new line; it holds no blank, so
                // no character is carried twice.
                count = 0;
                for (char *c = start; c < at; c++)
                    if (!utf8 || (static_cast<unsigned char>(*c) & 0xC0) != 0x80) count++;
            } else {
                // A word longer than the line is cut before the current character, which then
                // opens the next line; nothing is dropped.
                list.add(start, at);
                start = at;
                count = 0;
            }
        }
        if (character_start) count++;
    }
    // The last line is added even when empty: "" gives one empty line and "a\n" gives "a" and an
    // empty one, so the cursor has a line to stand on.
    list.add(start, end);
    // The null entry is the end mark that readers such as draw_textarea count up to.
    list.add(nullptr, nullptr);
    return list.lines;
}

// Form states.

void fix_select_state(form_field *field, form_state *fs);

namespace {

// A select state is kept twice, as an option index and as that option's value; it is valid only
// when both agree.
bool select_state_valid(const form_field *field, const form_state *fs)
{
    return fs->value && fs->state >= 0 && fs->state < field->option_count &&
           !strcmp(field->values[fs->state], fs->value);
}

// Looks the value up among the options; false when no option has it.
bool select_state_from_value(const form_field *field, form_state *fs)
{
    // A state that already agrees is left alone. Otherwise, with two options of the same value,
    // the search below would move the choice to the first of them.
    if (select_state_valid(field, fs)) return true;
    for (int i = 0; fs->value && i < field->option_count; i++) {
        if (!strcmp(field->values[i], fs->value)) {
            fs->state = i;
            return true;
        }
    }
    return false;
}

// Puts a control back to what the page gives it and replaces the old value string. For a select
// this can leave index and value disagreeing, which fix_select_state settles.
void init_form_state_value(form_field *field, form_state *fs)
{
    if (fs->value) mem_free(fs->value);
    fs->value = nullptr;
    switch (field->type) {
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_TEXTAREA:
        fs->value = dup_string(field->default_value ? field->default_value : "");
        // In text controls state is the cursor's byte offset, so the cursor starts behind the
        // default text.
        fs->state = int(strlen(fs->value));
        fs->scroll_column = 0;
        break;
    case CONTROL_FILE:
        // A file field starts empty even if the page names a default.
        fs->value = dup_string("");
        fs->state = 0;
        fs->scroll_column = 0;
        break;
    case CONTROL_CHECKBOX:
    case CONTROL_RADIO:
        // These controls have no string: state alone says whether the box is ticked, and value
        // stays null.
        fs->state = field->checked;
        break;
    case CONTROL_SELECT:
        fs->value = dup_string(field->default_value ? field->default_value : "");
        // For a select, checked is the index of the chosen option, not a flag.
        fs->state = field->checked;
        break;
    default:
        break;
    }
}

}  // namespace

// Resets a control fully, with a select's index and value brought into agreement.
void init_form_state(form_field *field, form_state *fs)
{
    init_form_state_value(field, fs);
    if (field->type == CONTROL_SELECT) fix_select_state(field, fs);
}

// Makes a select's index and value agree, trying the present value, then the page's default, then
// the first option. It calls init_form_state_value and not init_form_state, which would call back
// here.
void fix_select_state(form_field *field, form_state *fs)
{
    if (select_state_from_value(field, fs)) return;
    init_form_state_value(field, fs);
    if (select_state_from_value(field, fs)) return;
    fs->state = 0;
    if (fs->value) mem_free(fs->value);
    // With no options the state is index 0 and an empty value, so index 0 alone does not prove
    // that an option exists.
    fs->value = dup_string(field->option_count ? field->values[0] : "");
}

// Returns the state of a field, made on first use and indexed by the field's global number. The
// pointer leads into an array that a later call with a higher number may move, so do not keep it
// across such a call.
form_state *find_form_state(frame_view *frame, form_field *field)
{
    view_state *vs = frame->view;
    int index = field->global_number;
    if (index >= vs->form_state_count) {
        if (index > 53687090) too_large_block();
        vs->form_states = static_cast<form_state *>(
            mem_realloc(vs->form_states ? vs->form_states : zero_size_sentinel,
                        array_size(index + 1, sizeof(form_state))));
        // The new entries are zeroed so that their value pointers are null and can be tested
        // before freeing.
        memset(vs->form_states + vs->form_state_count, 0,
               sizeof(form_state) * size_t(index + 1 - vs->form_state_count));
        vs->form_state_count = index + 1;
    }
    form_state *fs = &vs->form_states[index];
    // Number, form, position and type must all match. If one differs, the entry describes another
    // control, and its text must not show up in this one, so it is started afresh from the page.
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

// The height the document was formatted for, or the frame's own height while there is no document.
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

// The rows shown run from top_row up to, but not including, top_row + height; a frame of height 0
// shows none.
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

// Asks for a point on a shown row and a point in a shown column, which may be two different points
// of the link. A link without points is never in view.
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

// Writes the wanted link as well; if only current_link changed, restore_wanted_position would take
// the change back at the next drawing.
void set_current_link(frame_view *frame, int link)
{
    frame->view->current_link = link;
    frame->view->wanted_link = link;
}

// Sets the shown and the wanted row together, for the same reason as set_current_link.
void set_top_row(frame_view *frame, int top)
{
    frame->view->top_row = top;
    frame->view->wanted_top_row = top;
}

void set_cursor(frame_view *frame, int column, int row)
{
    frame->view->cursor_column = frame->view->wanted_cursor_column = column;
    frame->view->cursor_row = frame->view->wanted_cursor_row = row;
}

// The braille cursor moved into the rows and columns shown, then the link under it.
void cursor_into_page(frame_view *frame)
{
    view_state *vs = frame->view;
    // The lower bound is applied last, so with a frame of no rows the cursor lands on top_row
    // instead of above it.
    vs->cursor_row = std::max(vs->top_row, std::min(vs->cursor_row, vs->top_row + frame->height - 1));
    vs->cursor_column = std::max(vs->left_column, std::min(vs->cursor_column, vs->left_column + frame->width - 1));
    update_braille_link(frame);
}

}  // namespace

int frame_on_braille(const frame_view *frame)
{
    const browser_session *ses = frame->session;
    return ses && ses->terminal && ses->terminal->spec && ses->terminal->spec->braille;
}

// Returns the first link that covers the exact cell, or -1. The row's entries are only a range of
// indexes and may include links that do not touch this cell, so their points are compared.
int link_at_point(const formatted_document *d, int column, int row)
{
    if (!d->line_first_link || row < 0 || row >= d->height) return -1;
    // The last entry is cut to the link count to keep the index inside the links array.
    int first = d->line_first_link[row], last = std::min(d->line_last_link[row], d->link_count - 1);
    if (first < 0) return -1;
    for (int i = first; i <= last; i++)
        for (int p = 0; p < d->links[i].point_count; p++)
            if (d->links[i].points[p].x == column && d->links[i].points[p].y == row) return i;
    return -1;
}

// Scrolls sideways just far enough to show the part of the link on the rows now visible. Set the
// top row first, since points on other rows are ignored.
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
    // The right end is served first and the left end second, so a link wider than the frame shows
    // its beginning. With width 80 and columns 10 to 109, left becomes 30 and then 10.
    if (largest > vs->left_column + frame->width) vs->left_column = largest - frame->width;
    if (smallest < vs->left_column) vs->left_column = smallest;
    vs->wanted_left_column = vs->left_column;
}

// Searches from start in steps of 1 or -1 among the links of the shown rows for one that passes
// test, and makes it current. Returns 1 when found; otherwise it clears the current link and
// returns 0. on_found may be null.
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
    // When the rows have no links, low is still INT_MAX and high is -1, so no start passes.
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

// Makes the first (direction above 0) or last link of the page current. With place set, that link
// is taken even if it lies off to the side, and the view scrolls to it; without it, the view stays
// and the nearest link in view is taken.
void find_link_on_page(frame_view *frame, int direction, int place)
{
    formatted_document *d = frame->document;
    if (!d) return;
    // On braille the link is the one under the cursor, so it is looked up there instead of chosen
    // from the page.
    if (frame_on_braille(frame)) {
        update_braille_link(frame);
        return;
    }
    view_state *vs = frame->view;
    int found = -1;
    if (direction > 0) {
        for (int row = std::max(vs->top_row, 0); row < vs->top_row + frame->height && row < d->height; row++) {
            int link = row_first_link(d, row);
            // The lowest index is sought over all shown rows, because a link on a later row can
            // have a lower index than one on the first row.
            if (link >= 0 && (found < 0 || link < found)) found = link;
        }
    } else {
        for (int row = std::min(vs->top_row + frame->height - 1, d->height - 1); row >= 0 && row >= vs->top_row;
             row--) {
            int link = row_last_link(d, row);
            if (link > found) found = link;
        }
    }
    // A row's entries may reach past the link count, so the result is cut before it is used as an
    // index.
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

// Leaves a current link that is in view untouched, so that drawing again does not move the user's
// choice.
void keep_link_on_page(frame_view *frame)
{
    if (!frame->document || current_link_in_view(frame)) return;
    find_link_on_page(frame, 1, 0);
}

// Fits the view to the document as it now is: for a frameset the chosen sub-frame, otherwise the
// current link, the scroll position and the braille cursor.
void check_view_state(frame_view *frame)
{
    view_state *vs = frame->view;
    formatted_document *d = frame->document;
    if (!vs || !d) return;
    if (!list_empty(frame->subframes)) {
        int count = 0;
        for (list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next) count++;
        // A choice of -1 becomes the first sub-frame, and one past the end becomes the last.
        vs->current_frame = std::max(0, std::min(vs->current_frame, count - 1));
        return;
    }
    if (graphics_active) {
        // Graphics documents have no rows of links: the view draws what is asked.
        if (vs->current_link >= d->link_count) vs->current_link = d->link_count - 1;
        return;
    }
    // The helpers below write the wanted fields too. These copies are put back at the end, so a
    // limit set by a half-loaded document does not replace what the user asked for.
    int wanted_top = vs->wanted_top_row, wanted_left = vs->wanted_left_column, wanted_link = vs->wanted_link;
    int wanted_cursor_column = vs->wanted_cursor_column, wanted_cursor_row = vs->wanted_cursor_row;
    // Without links this gives -1, which the next test treats as no current link.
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
        // A link without points leaves first and last at their extreme starting values, which must
        // not enter the sum below.
        if (link.point_count > 0) {
            int height = d->options.height;
            // Centres the link on the page: rows 100 and 101 with a height of 20 give 101 - 10, so
            // top is 91. In a document of 105 rows the next step lowers that to 85.
            int top = (first + last + 1) / 2 - height / 2;
            top = std::min(top, d->height - height);
            // In a document shorter than the page the limit above is negative, hence the zero.
            set_top_row(frame, std::max(top, 0));
        }
    }
    bool braille = frame_on_braille(frame);
    if (braille) {
        vs->cursor_column = std::min(vs->cursor_column, d->width - 1);
        vs->cursor_row = std::min(vs->cursor_row, d->height - 1);
        cursor_into_page(frame);
    }
    vs->wanted_top_row = wanted_top;
    vs->wanted_left_column = wanted_left;
    vs->wanted_cursor_column = wanted_cursor_column;
    vs->wanted_cursor_row = wanted_cursor_row;
    // On braille the link follows from the cursor, so the wanted link stays as update_braille_link
    // has just set it.
    if (!braille) vs->wanted_link = wanted_link;
}

// Goes one page down. On the last page nothing scrolls, and the last link there becomes current
// instead.
void page_down(browser_session *, frame_view *frame, int place)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    int height = page_height(frame);
    bool more = vs->top_row + height < d->height;
    if (frame_on_braille(frame)) {
        // The cursor comes along to the new page, or to the last row at the end.
        if (more) set_top_row(frame, vs->top_row + height);
        else vs->cursor_row = d->height - 1;
        // The cursor keeps its row if that lies on the new page; otherwise it moves up to the
        // page's first row or down to it from above, whichever brings it to at least top_row.
        vs->cursor_row = std::max(vs->cursor_row, vs->top_row);
        update_braille_link(frame);
        return;
    }
    if (more) {
        set_top_row(frame, vs->top_row + height);
        find_link_on_page(frame, 1, place);
    } else {
        find_link_on_page(frame, -1, place);
    }
}

void page_up(browser_session *, frame_view *frame, int place)
{
    if (!frame->document) return;
    view_state *vs = frame->view;
    // top_row may be negative for a moment. From row 5 with height 20 it becomes -15, so the link
    // search covers just rows 0 to 4, the ones coming into view; the limit to 0 must wait until
    // after it.
    vs->top_row -= frame->height;
    bool braille = frame_on_braille(frame);
    // Brings the cursor onto the rows above the old page, by the same unlimited top_row.
    if (braille) vs->cursor_row = std::min(vs->cursor_row, vs->top_row + frame->height - 1);
    else find_link_on_page(frame, -1, place);
    set_top_row(frame, std::max(vs->top_row, 0));
    if (!braille) return;
    vs->cursor_row = std::max(vs->cursor_row, vs->top_row);
    update_braille_link(frame);
}

void scroll_lines(browser_session *, frame_view *frame, int count)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    int height = page_height(frame);
    // At the end a downward scroll does nothing; this also keeps a view that is already past the
    // last full page from being pulled back up.
    if (count > 0 && vs->top_row + height >= d->height) return;
    int top = vs->top_row + count;
    // The last scroll down is shortened so that the document's last row ends up at the bottom of
    // the page.
    if (count > 0) top = std::min(top, d->height - height);
    set_top_row(frame, std::max(top, 0));
    if (frame_on_braille(frame)) cursor_into_page(frame);
    else if (!current_link_in_view(frame)) find_link_on_page(frame, count < 0 ? -1 : 1, 0);
}

void scroll_columns(browser_session *, frame_view *frame, int count)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    // The view may go right until only the last column is left in it, unlike vertical scrolling,
    // which stops at a full page.
    int left = std::min(vs->left_column + count, d->width - 1);
    vs->left_column = std::max(left, 0);
    vs->wanted_left_column = vs->left_column;
    if (frame_on_braille(frame)) cursor_into_page(frame);
    else if (!current_link_in_view(frame)) find_link_on_page(frame, 1, 0);
}

// Shows the upper left corner and selects the first link in view there, or on braille puts the
// cursor on the first cell.
void go_top(browser_session *, frame_view *frame, int)
{
    if (!frame->document) return;
    view_state *vs = frame->view;
    vs->top_row = vs->left_column = vs->wanted_top_row = vs->wanted_left_column = 0;
    if (frame_on_braille(frame)) {
        set_cursor(frame, 0, 0);
        update_braille_link(frame);
        return;
    }
    find_link_on_page(frame, 1, 0);
}

void go_end(browser_session *, frame_view *frame, int)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    vs->left_column = vs->wanted_left_column = 0;
    int last_page = d->height - page_height(frame);
    // A view already lower than the last full page is not moved up.
    if (vs->top_row < last_page) vs->top_row = last_page;
    set_top_row(frame, std::max(vs->top_row, 0));
    if (frame_on_braille(frame)) {
        // The cursor goes to the start of the last row, or to row 0 in an empty document.
        set_cursor(frame, 0, std::max(d->height - 1, 0));
        update_braille_link(frame);
        return;
    }
    find_link_on_page(frame, -1, 0);
}

// The braille cursor.

void update_braille_link(frame_view *frame)
{
    view_state *vs = frame->view;
    formatted_document *d = frame->document;
    if (!vs || !d) return;
    if (d->width) vs->cursor_column = std::min(vs->cursor_column, d->width - 1);
    if (d->height) vs->cursor_row = std::min(vs->cursor_row, d->height - 1);
    // Comes after the upper limits so that a negative position cannot remain, even for a document
    // without rows or columns.
    vs->cursor_column = std::max(vs->cursor_column, 0);
    vs->cursor_row = std::max(vs->cursor_row, 0);
    // Puts the cursor in the frame's last column: width 40 and cursor column 45 give a left column
    // of 6.
    if (vs->cursor_column >= vs->left_column + frame->width) vs->left_column = vs->cursor_column - frame->width + 1;
    if (vs->cursor_column < vs->left_column) vs->left_column = vs->cursor_column;
    if (vs->cursor_row >= vs->top_row + frame->height) vs->top_row = vs->cursor_row - frame->height + 1;
    if (vs->cursor_row < vs->top_row) vs->top_row = vs->cursor_row;
    // All wanted fields are set to the result, so the next drawing finds nothing to restore and
    // leaves the cursor where it is.
    vs->wanted_top_row = vs->top_row;
    vs->wanted_left_column = vs->left_column;
    vs->wanted_cursor_column = vs->cursor_column;
    vs->wanted_cursor_row = vs->cursor_row;
    // An empty document has no row 0: link_at_point looks only inside the document.
    int link = link_at_point(d, vs->cursor_column, vs->cursor_row);
    // Leaving the field ends typing into it. This compares with the previous link and so has to
    // come before set_current_link.
    if (link < 0 || link != vs->current_link) vs->editing_field = 0;
    set_current_link(frame, link);
}

void cursor_right(browser_session *, frame_view *frame, int)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    // The cursor stops at the last column and does not go on to the next row; the outer limit
    // covers a document of width 0.
    vs->cursor_column = std::max(0, std::min(vs->cursor_column + 1, d->width - 1));
    update_braille_link(frame);
}

void cursor_left(browser_session *, frame_view *frame, int)
{
    if (!frame->document) return;
    view_state *vs = frame->view;
    vs->cursor_column = std::max(vs->cursor_column - 1, 0);
    update_braille_link(frame);
}

namespace {

// A cell that belongs to a word: inside its row's cells, no line drawing, no blank, no
// link marker '~' and no control byte (the hard blank is 1).
bool word_cell(const formatted_document *d, int column, int row)
{
    if (row < 0 || row >= d->height || column < 0) return false;
    const text_line &line = d->lines[row];
    if (column >= line.cell_count) return false;
    const screen_cell &cell = line.cells[column];
    return !(cell.attribute & ATTR_FRAME) && cell.character != ' ' && cell.character != '~' && cell.character > 1;
}

// The columns a row's cursor walks: the document's width, at least the row's cells.
int row_columns(const formatted_document *d, int row)
{
    return std::max(d->width, d->lines[row].cell_count);
}

// Column 0 counts as a start whatever ended the row above, which is what makes a word carried over
// a row's end two words.
bool word_start(const formatted_document *d, int column, int row)
{
    return word_cell(d, column, row) && (column == 0 || !word_cell(d, column - 1, row));
}

}  // namespace

void next_word(browser_session *, frame_view *frame, int)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    // A row's end separates words: a word that fills a row and goes on in the next is
    // two words.
    for (int row = std::max(vs->cursor_row, 0), column = vs->cursor_column + 1; row < d->height; row++, column = 0) {
        for (int width = row_columns(d, row); column < width; column++) {
            if (!word_start(d, column, row)) continue;
            set_cursor(frame, column, row);
            update_braille_link(frame);
            return;
        }
    }
}

void previous_word(browser_session *, frame_view *frame, int)
{
    formatted_document *d = frame->document;
    if (!d) return;
    view_state *vs = frame->view;
    // The first row is searched only left of the cursor; if the cursor lies below the document,
    // the search starts at the end of the last row.
    for (int row = std::min(vs->cursor_row, d->height - 1), column = vs->cursor_column - 1; row >= 0; row--) {
        if (row < vs->cursor_row) column = row_columns(d, row) - 1;
        for (; column >= 0; column--) {
            if (!word_start(d, column, row)) continue;
            set_cursor(frame, column, row);
            update_braille_link(frame);
            return;
        }
    }
}

void line_start(browser_session *, frame_view *frame, int)
{
    if (!frame->document) return;
    frame->view->cursor_column = 0;
    update_braille_link(frame);
}

void line_end(browser_session *, frame_view *frame, int)
{
    if (!frame->document) return;
    // The end is the document's last column, not the last cell of this row.
    frame->view->cursor_column = std::max(frame->document->width - 1, 0);
    update_braille_link(frame);
}

namespace {

// Reading order: the row decides first, the column only within the same row.
bool point_before(const link_point &a, const link_point &b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

// A link the braille link keys may go to: one with a point, with fields_only one with
// a form control, and not the current one.
bool braille_target(const frame_view *frame, int index, bool fields_only)
{
    const document_link &link = frame->document->links[index];
    return index != frame->view->current_link && link.point_count > 0 && (!fields_only || link.form_control);
}

// Moves the cursor to the link's first point, turning the page by whole pages (at
// least a row at a time, so a frame of no rows still ends) until its row is shown.
void cursor_to_link(frame_view *frame, int index)
{
    view_state *vs = frame->view;
    const link_point &p = frame->document->links[index].points[0];
    // A height of 0 would divide by zero below.
    int step = std::max(frame->height, 1);
    int top = vs->top_row;
    // Whole pages keep the page borders the same as with the paging keys. From top 0 with height
    // 20, row 45 gives top 40.
    if (p.y >= top + step) top += (p.y - top) / step * step;
    // Upwards the distance is rounded up, so the row does not stay above the page: from top 40 to
    // row 15 it is (25 + 19) / 20 pages, two, and top becomes 0.
    if (p.y < top) top -= (top - p.y + step - 1) / step * step;
    set_top_row(frame, std::max(top, 0));
    set_cursor(frame, p.x, p.y);
    // Needs the new top row, since it looks only at points on shown rows.
    show_link_horizontally(frame, index);
    // The link becomes current here, through the cursor standing on its first point.
    update_braille_link(frame);
}

// The link whose first point comes nearest after (direction 1) or before (-1) the
// cursor in reading order, -1 for none. A link lies in the link entries of the row of
// its first point, so the rows past the best one found cannot hold a nearer one.
int nearest_braille_link(frame_view *frame, int direction, bool fields_only)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    const link_point cursor{vs->cursor_column, vs->cursor_row};
    // Whether a comes before b in the direction of the search.
    auto ahead = [direction](const link_point &a, const link_point &b) {
        return direction > 0 ? point_before(a, b) : point_before(b, a);
    };
    int best = -1;
    int row = direction > 0 ? std::max(vs->cursor_row, 0) : std::min(vs->cursor_row, d->height - 1);
    for (; row >= 0 && row < d->height; row += direction) {
        if (best >= 0 && (row - d->links[best].points[0].y) * direction > 0) break;
        int first = row_first_link(d, row), last = std::min(row_last_link(d, row), d->link_count - 1);
        if (first < 0) continue;
        // The row's range can include links whose first point is on another row, so the whole
        // range is compared and not just its first entry.
        for (int i = first; i <= last; i++) {
            if (!braille_target(frame, i, fields_only)) continue;
            const link_point &p = d->links[i].points[0];
            // The point must lie strictly beyond the cursor, or repeated keys would stay on the
            // same link.
            if (ahead(cursor, p) && (best < 0 || ahead(p, d->links[best].points[0]))) best = i;
        }
    }
    return best;
}

}  // namespace

void next_braille_link(browser_session *, frame_view *frame, int fields_only)
{
    if (!frame->document) return;
    int link = nearest_braille_link(frame, 1, fields_only);
    if (link >= 0) cursor_to_link(frame, link);
}

void previous_braille_link(browser_session *, frame_view *frame, int)
{
    if (!frame->document) return;
    int link = nearest_braille_link(frame, -1, false);
    if (link >= 0) cursor_to_link(frame, link);
}

// Drawing.

namespace {

bool frameset_frame(const frame_view *frame)
{
    return !list_empty(frame->subframes);
}

// Characters of text from byte position at, UTF-8 aware; the byte offset after count
// characters (at most the end).
int advance_characters(const char *text, int at, int count, bool utf8)
{
    int length = int(strlen(text));
    while (count-- > 0 && at < length) {
        // One byte is always passed, then the continuation bytes that belong to it, so the offset
        // ends on the start of a character or at the end of the text.
        at++;
        if (utf8)
            while (at < length && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at++;
    }
    return at;
}

// The byte offset of the character before at; 0 stays 0.
int back_one_character(const char *text, int at, bool utf8)
{
    if (at <= 0) return 0;
    at--;
    if (utf8)
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) at--;
    return at;
}

// Counts characters in the bytes from up to but not including to, by leaving out UTF-8
// continuation bytes.
int count_characters(const char *text, int from, int to, bool utf8)
{
    int count = 0;
    for (int i = from; i < to; i++)
        if (!utf8 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) count++;
    return count;
}

// The character at *at (a code point on UTF-8, else the byte), moving *at past it.
int take_character(const char *text, int *at, bool utf8)
{
    if (!utf8) return static_cast<unsigned char>(text[(*at)++]);
    const char *cursor = text + *at;
    int c = utf8_decode_next(&cursor);
    *at = int(cursor - text);
    return c;
}

struct control_painter {
    terminal *term;
    frame_view *frame;
    const document_link &link;

    // Writes c at the link's point i when the point is shown.
    void put(int i, int c) const
    {
        if (i >= link.point_count) return;
        const link_point &p = link.points[i];
        const view_state *vs = frame->view;
        if (!row_on_page(frame, p.y) || !column_in_view(frame, p.x)) return;
        // Screen cell = the frame's corner + the document position - the scroll position. The
        // cell's colour stays, so the link's look is not lost.
        screen_put_char_keep_colour(term, frame->x + p.x - vs->left_column, frame->y + p.y - vs->top_row, c, 0);
    }
};

// Draws a one-line field into the link's cells and scrolls it so the cursor is visible. state and
// scroll_column are byte offsets, while the field's size counts characters.
void draw_text_field(const control_painter &paint, form_field *field, form_state *fs, bool utf8)
{
    const char *value = fs->value ? fs->value : "";
    int length = int(strlen(value));
    // The value may have become shorter since the offsets were stored, so both are cut to its
    // length before they index it.
    fs->state = std::max(0, std::min(fs->state, length));
    fs->scroll_column = std::max(0, std::min(fs->scroll_column, length));
    // Scrolls until fewer than size characters lie between the left edge and the cursor. With size
    // 10 and the cursor behind 15 characters, scrolling ends at 6, which leaves the cursor in the
    // tenth cell.
    while (fs->scroll_column < fs->state &&
           count_characters(value, fs->scroll_column, fs->state, utf8) >= std::max(field->size, 1))
        fs->scroll_column = advance_characters(value, fs->scroll_column, 1, utf8);
    while (fs->scroll_column > fs->state) fs->scroll_column = back_one_character(value, fs->scroll_column, utf8);
    int at = fs->scroll_column;
    for (int i = 0; i < paint.link.point_count; i++) {
        if (at < length) {
            // The character is taken even when its cell is not shown, so the following cells still
            // get the right ones.
            int c = take_character(value, &at, utf8);
            paint.put(i, field->type == CONTROL_PASSWORD ? '*' : c);
        } else {
            paint.put(i, '_');
        }
    }
}

void draw_textarea(const control_painter &paint, form_field *field, form_state *fs, bool utf8, int codepage)
{
    // Wrapping needs a string it may write to, so a shared empty literal would not do.
    if (!fs->value) fs->value = dup_string("");
    // With hard wrapping this changes the stored value itself, not just its picture.
    textarea_line *lines = wrap_textarea_lines(fs->value, field->cols, field->wrap, codepage);
    int line_count = 0;
    while (lines[line_count].start) line_count++;
    for (int row = 0; row < field->rows; row++) {
        // Rows past the last line have no start and are drawn as '_' throughout.
        int line = fs->scroll_row + row;
        const char *start = line < line_count ? lines[line].start : nullptr;
        int length = start ? int(lines[line].end - start) : 0;
        // A line is a piece of the value without an end mark of its own; the copy gives
        // advance_characters a text that stops where the line does.
        std::string text = start ? std::string(start, size_t(length)) : std::string();
        int at = start ? advance_characters(text.c_str(), 0, fs->scroll_column, utf8) : 0;
        for (int column = 0; column < field->cols; column++) {
            int c = at < int(text.size()) ? take_character(text.c_str(), &at, utf8) : '_';
            // The link's points run row by row with cols points in each, so this index must match
            // how the document laid them out.
            paint.put(row * field->cols + column, c);
        }
    }
    mem_free(lines);
}

void draw_form_control(terminal *term, frame_view *frame, int index)
{
    formatted_document *d = frame->document;
    const document_link &link = d->links[index];
    form_field *field = link.form_control;
    if (!field) report_internal_error("link %d has no form", index);
    // Creates the state on first drawing, so the page's defaults appear without any key having
    // been pressed.
    form_state *fs = find_form_state(frame, field);
    control_painter paint{term, frame, link};
    int codepage = d->options.output_codepage;
    bool utf8 = codepage == utf8_cp_index;
    switch (field->type) {
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_FILE:
        draw_text_field(paint, field, fs, utf8);
        break;
    case CONTROL_TEXTAREA:
        // The current textarea scrolls to its cursor before it is drawn.
        if (frame->active && index == frame->view->current_link) textarea_cursor_cell(frame, field, fs);
        draw_textarea(paint, field, fs, utf8, codepage);
        break;
    case CONTROL_CHECKBOX:
    case CONTROL_RADIO:
        // The second cell carries the mark; the cells around it are part of the row and stay as
        // they are.
        if (link.point_count >= 2) paint.put(1, fs->state ? 'X' : ' ');
        break;
    case CONTROL_SELECT: {
        fix_select_state(field, fs);
        // A select without options has index 0 but no label, so the index is checked against the
        // option count.
        const char *label = fs->state >= 0 && fs->state < field->option_count ? field->labels[fs->state] : "";
        int at = 0, length = int(strlen(label));
        for (int i = 0; i < link.point_count; i++)
            paint.put(i, at < length ? take_character(label, &at, utf8) : '_');
        break;
    }
    default:
        break;
    }
}

// The first and last link entries of the rows shown; false when the rows have none.
bool links_of_shown_rows(const frame_view *frame, int *first, int *last)
{
    const formatted_document *d = frame->document;
    int top = frame->view->top_row;
    *first = INT_MAX;
    *last = -1;
    for (int row = std::max(top, 0); row < top + frame->height && row < d->height; row++) {
        int f = row_first_link(d, row), l = row_last_link(d, row);
        // A row has either both entries or neither; one alone means the row tables are damaged.
        if ((f < 0) != (l < 0))
            report_internal_error("get_first_link == %d, get_last_link == %d", f, l);
        if (f >= 0) *first = std::min(*first, f);
        if (l >= 0) *last = std::max(*last, l);
    }
    *last = std::min(*last, d->link_count - 1);
    // Without links this compares INT_MAX with -1 and gives false.
    return *first <= *last;
}

void draw_form_controls(terminal *term, frame_view *frame)
{
    int first, last;
    if (!links_of_shown_rows(frame, &first, &last)) return;
    for (int i = first; i <= last; i++)
        if (frame->document->links[i].kind != LINK_KIND_HYPERLINK) draw_form_control(term, frame, i);
}

// The cell index of the text cursor inside a text field or textarea link.
int field_cursor_point(frame_view *frame, const document_link &link)
{
    form_field *field = link.form_control;
    if (!field) return 0;
    form_state *fs = find_form_state(frame, field);
    if (link.kind == LINK_KIND_TEXTAREA) return textarea_cursor_cell(frame, field, fs);
    bool utf8 = frame->document->options.output_codepage == utf8_cp_index;
    // Characters between the left edge and the cursor. draw_text_field must have adjusted
    // scroll_column first, which is why the controls are drawn before the current link.
    return count_characters(fs->value ? fs->value : "", fs->scroll_column, fs->state, utf8);
}

// Colours the current link's shown cells, remembers their old attributes for
// restore_highlight_cells and puts the terminal cursor on the link.
void draw_current_link(terminal *term, frame_view *frame)
{
    // Leftover cells would be overwritten and their old attributes lost, so they must have been
    // restored or dropped before.
    if (frame->highlight_cell_count) report_internal_error("link background not empty");
    view_state *vs = frame->view;
    formatted_document *d = frame->document;
    if (vs->current_link < 0 || vs->current_link >= d->link_count) return;
    const document_link &link = d->links[vs->current_link];
    if (link.kind < LINK_KIND_HYPERLINK || link.kind > LINK_KIND_TEXTAREA) report_internal_error("bad link type");
    if (link.point_count > 178956970) too_large_block();
    // restore_highlight_cells empties the count but keeps the array, so the old one is freed here.
    if (frame->highlight_cells) mem_free(frame->highlight_cells);
    frame->highlight_cells = alloc_array(highlight_cell, link.point_count);
    frame->highlight_cell_count = link.point_count;
    int cursor_x = -1, cursor_y = -1;
    bool cursor_set = false;
    auto screen_of = [&](int i, int *x, int *y) {
        const link_point &p = link.points[i];
        if (!row_on_page(frame, p.y) || !column_in_view(frame, p.x)) return false;
        *x = frame->x + p.x - vs->left_column;
        *y = frame->y + p.y - vs->top_row;
        return true;
    };
    for (int i = 0; i < link.point_count; i++) {
        int x, y;
        highlight_cell &saved = frame->highlight_cells[i];
        if (!screen_of(i, &x, &y)) {
            // Hidden points keep an entry with x = -1, which tells restore_highlight_cells to skip
            // it.
            saved = {-1, -1, 0xFF};
            continue;
        }
        // The attribute has to be read before the next step overwrites it.
        saved = {x, y, screen_cell_at(term, x, y).attribute};
        screen_set_attr(term, x, y, link.selected_attribute);
        // The first shown cell is the cursor's place unless the link's kind names a better one
        // below.
        if (!cursor_set) {
            cursor_x = x;
            cursor_y = y;
            cursor_set = true;
        }
    }
    int special = -1;
    if (link.kind == LINK_KIND_CHECKBOX) special = 1;
    else if (link.kind == LINK_KIND_BUTTON) special = 2;
    else if (link.kind == LINK_KIND_TEXT_FIELD || link.kind == LINK_KIND_TEXTAREA) special = field_cursor_point(frame, link);
    int x, y;
    // If the special cell is hidden or lies past the link's last point, the cursor stays on the
    // first shown cell.
    if (special >= 0 && special < link.point_count && screen_of(special, &x, &y)) {
        cursor_x = x;
        cursor_y = y;
        cursor_set = true;
    }
    // A braille terminal reads at its own cursor; the link's cell takes it only while
    // keys go into the field.
    if (!cursor_set || (frame_on_braille(frame) && !vs->editing_field)) return;
    // Bits 0x38 are the background. Where the cell's background does not match that of the
    // selected link, the frame's lower right corner is passed as the other cursor place.
    bool same_cell = link.kind == LINK_KIND_TEXT_FIELD || link.kind == LINK_KIND_TEXTAREA ||
                     (screen_cell_at(term, cursor_x, cursor_y).attribute & 0x38) == (link.selected_attribute & 0x38);
    int alt_x = same_cell ? cursor_x : frame->x + frame->width - 1;
    int alt_y = same_cell ? cursor_y : frame->y + frame->height - 1;
    set_cursor_pos(term, cursor_x, cursor_y, alt_x, alt_y);
    set_window_position(frame->session->window, cursor_x, cursor_y);
}

void restore_highlight_cells(terminal *term, frame_view *frame)
{
    // Goes backwards because a cell can occur twice among the points: its second entry saved the
    // highlight, its first the true attribute, which must be written last.
    for (int i = frame->highlight_cell_count - 1; i >= 0; i--) {
        const highlight_cell &saved = frame->highlight_cells[i];
        if (saved.x >= 0) screen_set_attr(term, saved.x, saved.y, saved.attribute);
    }
    frame->highlight_cell_count = 0;
}

// Forgets the saved attributes without writing them, for use when the rows are about to be drawn
// anew.
void drop_highlight_cells(frame_view *frame)
{
    if (frame->highlight_cells) mem_free(frame->highlight_cells);
    frame->highlight_cells = nullptr;
    frame->highlight_cell_count = 0;
}

// A separator cell: a junction where it meets a line of an enclosing frameset.
void put_separator_end(terminal *term, int x, int y, int direction)
{
    if (x < 0 || y < 0 || x >= term->width || y >= term->height) return;
    screen_cell cell = screen_cell_at(term, x, y);
    // Only line drawing may be changed; a character of the page with the same number must stay.
    if (!(cell.attribute & ATTR_FRAME)) return;
    // For each direction, the plain line that may be met and what it becomes: 179, a vertical
    // line, turns into 195 when the separator starts on its right side, and into 180 when it ends
    // on its left.
    static constexpr int line_becomes[4][2] = {{179, 195}, {179, 180}, {196, 194}, {196, 193}};
    // A junction that already has an arm on the other side becomes a full crossing, 197.
    static constexpr int junction_to_cross[4] = {180, 195, 193, 194};
    if (cell.character == line_becomes[direction][0])
        screen_put_cell(term, x, y, line_becomes[direction][1], ATTR_FRAME);
    else if (cell.character == junction_to_cross[direction])
        screen_put_cell(term, x, y, 197, ATTR_FRAME);
}

// Lines between the sub-frames: a vertical one right of every frame that does not end
// at the frameset's right edge, a horizontal one below every frame that does not end at
// its bottom, a crossing where they meet.
void draw_frame_separators(terminal *term, frame_view *frame)
{
    int right = frame->x + frame->width, bottom = frame->y + frame->height;
    for (list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next) {
        frame_view *sub = list_item<frame_view>(at);
        int sx = sub->x + sub->width, sy = sub->y + sub->height;
        if (sx < right) {
            for (int y = sub->y; y < sub->y + sub->height; y++) screen_put_cell(term, sx, y, 179, ATTR_FRAME);
        }
        if (sy < bottom) {
            for (int x = sub->x; x < sub->x + sub->width; x++) screen_put_cell(term, x, sy, 196, ATTR_FRAME);
        }
        if (sx < right && sy < bottom) screen_put_cell(term, sx, sy, 197, ATTR_FRAME);
    }
    // A second pass, because the junctions depend on which lines are already there; joined in the
    // first pass, they could be overwritten by a later sub-frame's line.
    for (list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next) {
        frame_view *sub = list_item<frame_view>(at);
        int sx = sub->x + sub->width, sy = sub->y + sub->height;
        if (sx < right) {
            put_separator_end(term, sx, sub->y - 1, 2);
            put_separator_end(term, sx, sub->y + sub->height, 3);
        }
        if (sy < bottom) {
            put_separator_end(term, sub->x - 1, sy, 0);
            put_separator_end(term, sub->x + sub->width, sy, 1);
        }
    }
}

unsigned char separator_attribute(const formatted_document *d)
{
    return d->height ? d->separator_attribute : 0;
}

// Scrolls to the frame's fragment once its anchor has been formatted.
void scroll_to_fragment(frame_view *frame)
{
    formatted_document *d = frame->document;
    char *name;
    int length;
    gstr_init(&name, &length);
    append_converted_text(&name, &length, frame->fragment, int(strlen(frame->fragment)), CONVERT_FILE_NAME);
    const char *wanted = name;
    for (list_link *at = d->anchors.next; at != &d->anchors; at = at->next) {
        document_anchor *anchor = list_item<document_anchor>(at);
        // Upper and lower case are taken as equal, and an anchor stored with a leading '#' matches
        // too.
        bool matches = !strcasecmp(anchor->name, wanted) || (anchor->name[0] == '#' && !strcasecmp(anchor->name + 1, wanted));
        // A row of -1 means the anchor has no place in the document yet.
        if (!matches || anchor->y == -1) continue;
        int row = std::max(0, std::min(anchor->y, d->height - 1));
        set_top_row(frame, row);
        frame->view->left_column = frame->view->wanted_left_column = 0;
        if (frame_on_braille(frame)) {
            set_cursor(frame, 0, row);
            update_braille_link(frame);
        } else if (!graphics_active) {
            keep_link_on_page(frame);
        }
        if (frame->last_fragment) mem_free(frame->last_fragment);
        // The string changes owner and is not copied; clearing fragment keeps later drawings from
        // jumping back here after the user has moved on.
        frame->last_fragment = frame->fragment;
        frame->fragment = nullptr;
        break;
    }
    mem_free(name);
}

// The position the user asked for, as far as the document now allows.
void restore_wanted_position(frame_view *frame)
{
    view_state *vs = frame->view;
    formatted_document *d = frame->document;
    bool braille = frame_on_braille(frame);
    bool cursor_moved = braille && (vs->cursor_column != vs->wanted_cursor_column ||
                                    vs->cursor_row != vs->wanted_cursor_row);
    // Nothing is to be done when shown and wanted agree, which is the case after a plain key
    // movement.
    if (vs->top_row == vs->wanted_top_row && vs->left_column == vs->wanted_left_column &&
        vs->current_link == vs->wanted_link && !cursor_moved)
        return;
    vs->top_row = vs->wanted_top_row;
    vs->left_column = vs->wanted_left_column;
    // A wanted link the document does not have yet leaves the current one alone, and the wish
    // stays for a later drawing.
    if (vs->wanted_link < d->link_count) vs->current_link = vs->wanted_link;
    // Graphics mode limits the position when it draws.
    if (graphics_active) {
        check_view_state(frame);
        return;
    }
    if (braille) {
        vs->cursor_column = vs->wanted_cursor_column;
        vs->cursor_row = vs->wanted_cursor_row;
    }
    // At least 1, or the loop that pages back would not end for a frame of no rows. With height 20
    // and 50 rows, a wanted top of 100 goes to 80, 60 and then 40.
    int step = frame->height ? frame->height : 1;
    while (vs->top_row >= d->height && vs->top_row > 0) vs->top_row -= step;
    vs->top_row = std::max(vs->top_row, 0);
    if (!braille) keep_link_on_page(frame);
    check_view_state(frame);
    // The link here comes from the cursor; a different wanted link would make every later drawing
    // restore again.
    if (braille) vs->wanted_link = vs->current_link;
}

// The terminal cursor and the window position on the braille cursor's cell.
void place_braille_cursor(terminal *term, frame_view *frame)
{
    const view_state *vs = frame->view;
    int x = frame->x + vs->cursor_column - vs->left_column, y = frame->y + vs->cursor_row - vs->top_row;
    set_cursor_pos(term, x, y, x, y);
    set_window_position(frame->session->window, x, y);
}

// The occurrences of the search string on the frame, foreground and background swapped.
void draw_search_hits(terminal *term, frame_view *frame)
{
    int count;
    link_point *hits = visible_hits(frame, &count);
    if (!hits) return;
    view_state *vs = frame->view;
    for (int i = 0; i < count; i++) {
        int x = frame->x + hits[i].x - vs->left_column, y = frame->y + hits[i].y - vs->top_row;
        screen_cell cell = screen_cell_at(term, x, y);
        // Swaps the two groups of three colour bits and keeps the bits above them: 0x07 becomes
        // 0x38.
        unsigned char swapped = (cell.attribute & ~0x3F) | ((cell.attribute & 7) << 3) | ((cell.attribute >> 3) & 7);
        screen_put_cell(term, x, y, cell.character, swapped);
    }
    mem_free(hits);
}

// Draws the frame's text from scratch and records the position, so that the next drawing at the
// same place can keep the rows.
void draw_rows(terminal *term, frame_view *frame)
{
    view_state *vs = frame->view;
    formatted_document *d = frame->document;
    // The saved attributes belong to cells that are about to be replaced; restoring them later
    // would colour the wrong text.
    drop_highlight_cells(frame);
    frame->last_drawn_column = vs->left_column;
    frame->last_drawn_row = vs->top_row;
    // Blanks the whole frame first, since the rows below cover only the cells they have.
    screen_fill(term, frame->x, frame->y, frame->width, frame->height, ' ', separator_attribute(d));
    int step = frame->height ? frame->height : 1;
    int top = vs->top_row;
    while (vs->top_row >= d->height && vs->top_row > 0) vs->top_row -= step;
    vs->top_row = std::max(vs->top_row, 0);
    if (vs->top_row != top) check_view_state(frame);
    for (int row = 0; row < frame->height && vs->top_row + row < d->height; row++) {
        const text_line &line = d->lines[vs->top_row + row];
        // Zero or negative when the view is scrolled right past the end of this row, which then
        // stays blank.
        int count = std::min(line.cell_count - vs->left_column, frame->width);
        if (count > 0) screen_put_cells(term, frame->x, frame->y + row, count, line.cells + vs->left_column);
    }
}

}  // namespace

// Draws a frame and, for a frameset, its sub-frames. The caller sets frame->active; the sub-frames
// get theirs here.
void draw_document(terminal *term, frame_view *frame)
{
    view_state *vs = frame->view;
    formatted_document *d = frame->document;
    window *win = frame->session->window;
    if (!vs || !d) {
        if (graphics_active) {
            draw_empty_graphics_frame(term, frame);
            return;
        }
        if (frame->active) {
            // A frame without a parent parks the cursor in the terminal's corner, a sub-frame in
            // its own.
            int x = frame->parent ? frame->x : 0, y = frame->parent ? frame->y : 0;
            set_cursor_pos(term, x, y, x, y);
            set_window_position(win, x, y);
        }
        screen_fill(term, frame->x, frame->y, frame->width, frame->height, ' ', 0);
        return;
    }
    bool braille = frame_on_braille(frame);
    if (frame->active && braille) {
        place_braille_cursor(term, frame);
    } else if (frame->active && !graphics_active) {
        // The cursor waits in the lower right corner; draw_current_link moves it if a link is
        // shown.
        int x = frame->x + frame->width - 1, y = frame->y + frame->height - 1;
        set_cursor_pos(term, x, y, x, y);
        set_window_position(win, frame->x, frame->y);
    }
    check_view_state(frame);
    if (frameset_frame(frame)) {
        // Graphics frames touch each other: there is nothing between them to draw.
        if (!graphics_active) {
            screen_fill(term, frame->x, frame->y, frame->width, frame->height, ' ', separator_attribute(d));
            draw_frame_separators(term, frame);
        }
        int index = 0;
        for (list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next, index++) {
            frame_view *sub = list_item<frame_view>(at);
            // A sub-frame is active only if its whole line of parents is, so a single frame ends
            // up with the cursor and the highlight.
            sub->active = frame->active && index == vs->current_frame;
            draw_document(term, sub);
        }
        return;
    }
    // Comes before the wanted position is restored, as it sets that position itself; the other way
    // round the old place would be prepared first and then left.
    if (frame->fragment) scroll_to_fragment(frame);
    restore_wanted_position(frame);
    if (graphics_active) {
        draw_graphical_document(term, frame, frame->active);
        return;
    }
    bool searching = frame->session->search_word != nullptr;
    // With the same position the rows on screen are still right, and only the highlight has to be
    // taken off. During a search the rows are drawn again, since the swapped colours of hits are
    // not saved anywhere.
    if (frame->last_drawn_column == vs->left_column && frame->last_drawn_row == vs->top_row && !searching) {
        restore_highlight_cells(term, frame);
    } else {
        draw_rows(term, frame);
    }
    // The position may have been adjusted since the cursor was first placed, so it is placed
    // again.
    if (frame->active && braille) place_braille_cursor(term, frame);
    draw_form_controls(term, frame);
    if (frame->active) draw_current_link(term, frame);
    if (searching && frame->active) draw_search_hits(term, frame);
    // -1 matches no real position, so the next drawing is a full one and removes the swapped
    // colours even if the search has ended.
    if (searching) frame->last_drawn_column = frame->last_drawn_row = -1;
}

namespace {

// Makes the next drawing of this frame and all frames below it a full one.
void forget_last_draw(frame_view *frame)
{
    frame->last_drawn_column = frame->last_drawn_row = -1;
    for (list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next)
        forget_last_draw(list_item<frame_view>(at));
}

void paint_frame(terminal *term, void *frame)
{
    draw_frame_view(term, static_cast<frame_view *>(frame));
}

// Keeps the record of the last drawing, so that an unmoved frame has just its highlight and
// controls redrawn; paint_frame throws it away first.
void paint_frame_part(terminal *term, void *frame)
{
    draw_document(term, static_cast<frame_view *>(frame));
}

void blank_window(terminal *term, void *)
{
    screen_fill(term, 0, 0, term->width, term->height, ' ', 0);
}

}  // namespace

// Draws everything again, for when the screen's present contents cannot be relied on.
void draw_frame_view(terminal *term, frame_view *frame)
{
    forget_last_draw(frame);
    if (graphics_active && !frame->parent) draw_title_back_area(frame);
    draw_document(term, frame);
}

// True for the current frame and also for each frameset around it, since the walk goes up through
// the parents.
int is_current_frame(browser_session *ses, frame_view *frame)
{
    for (frame_view *f = current_frame_view(ses); f; f = f->parent)
        if (f == frame) return 1;
    return 0;
}

void draw_formatted_frame(frame_view *frame)
{
    browser_session *ses = frame->session;
    int start = session_clock();
    frame->active = is_current_frame(ses, frame);
    // The document was formatted anew (more of the page, a new width): its rows are
    // drawn whole, not only the link layer of the last drawing.
    forget_last_draw(frame);
    paint_window(ses->window, paint_frame_part, frame);
    print_status_text(ses);
    draw_title_and_status(ses);
    int spent = session_clock() - start;
    // Time is added up over the drawings of the document, not replaced.
    if (frame->document && spent > 0) frame->document->draw_time += spent;
}

void redraw_session(browser_session *ses)
{
    if (!ses->root) {
        paint_window(ses->window, blank_window, ses);
        return;
    }
    // The root is active by definition; draw_document passes this down to the current frame.
    ses->root->active = 1;
    paint_window(ses->window, paint_frame, ses->root);
    print_status_text(ses);
    draw_title_and_status(ses);
}

// Runs a movement function on the current frame and then shows the result; does nothing without a
// frame. Outside graphics mode the functions change only the view state and rely on this painting.
void call_in_current_frame(browser_session *ses, void (*function)(browser_session *, frame_view *, int), int argument)
{
    frame_view *frame = current_frame_view(ses);
    if (!frame) return;
    function(ses, frame, argument);
    if (graphics_active) return;
    // draw_document is entered at this frame and not at the root, so the mark it would have
    // inherited is set here.
    frame->active = 1;
    paint_window(ses->window, paint_frame_part, frame);
    print_status_text(ses);
    draw_title_and_status(ses);
}

// Builds the title line with the page number, cut to the terminal's width, as a new string that
// the caller frees. Without a document it is empty.
char *page_title_text(browser_session *ses)
{
    frame_view *frame = current_frame_view(ses);
    formatted_document *d = frame ? frame->document : nullptr;
    if (!d) return dup_string("");
    terminal *term = ses->terminal;
    bool utf8 = term && term->spec && term->spec->charset == utf8_cp_index;
    int width = term ? term->width : 80;
    const char *title = d->title && *d->title ? d->title : nullptr;
    std::string indicator;
    int height = frame->height;
    // The page number is left out when the whole document fits the frame.
    if (height < d->height) {
        int pages = 1, page = 1;
        if (height > 0) {
            // Rounded up: 50 rows at height 20 are 69 / 20, three pages.
            pages = (height + d->height - 1) / height;
            page = std::min(pages, (frame->view->top_row + height / 2) / height + 1);
            // Rounding alone can miss the last page: 41 rows at height 20 have three pages, but
            // the lowest top row, 21, gives 31 / 20 + 1, page 2.
            if (frame->view->top_row + height >= d->height) page = pages;
        }
        indicator = std::string(ui_text(TXT(T_PAGE_P), term)) + std::to_string(page) + ui_text(TXT(T_PAGE_OF), term) +
                    std::to_string(pages) + ui_text(TXT(T_PAGE_CLOSE), term);
    }
    if (!title) return dup_string(indicator.c_str());
    // A braille line is read from its start: the page first, then the title.
    if (frame_on_braille(frame) && !indicator.empty()) return dup_string((indicator + " " + title).c_str());
    int title_length = count_characters(title, 0, int(strlen(title)), utf8);
    int indicator_length = int(indicator.size());
    // One column at the right stays free and one more goes to the blank before the indicator:
    // width 80 with an indicator of 12 leaves 66 for the title.
    int room = indicator.empty() ? width - 1 : width - (indicator_length + 1) - 1;
    bool fits = indicator.empty() ? title_length <= width - 1 : title_length + 1 + indicator_length <= width - 1;
    // The cut is made between characters, and the title is dropped entirely when the indicator
    // leaves no room. Only the title is shortened, never the page number.
    std::string text(title, size_t(fits ? int(strlen(title)) : advance_characters(title, 0, std::max(room, 0), utf8)));
    if (!indicator.empty()) text += " " + indicator;
    return dup_string(text.c_str());
}
