// browse/form_fields.cpp: the editor of text fields and textareas (keys, clipboard,
// the text cursor and a textarea's scrolling), resetting forms, and turning a form into
// the URL its submission loads.
#include "browse/form_fields.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browse/download.h"
#include "browse/layout_objects.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "net/content.h"
#include "net/url.h"

namespace {

// Character helpers: a value is counted in characters of its codepage (UTF-8 sequences
// as one), positions are byte offsets.

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The number of characters in [start, end): bytes unless codepage is UTF-8.
int count_chars(const char *start, const char *end, int codepage)
{
    if (codepage != utf8_cp_index) return int(end - start);
    int count = 0;
    for (const char *at = start; at < end; at++) count += !is_continuation(*at);
    return count;
}

// The position n characters after text, never past its end.
const char *char_offset(const char *text, int n, int codepage)
{
    const char *at = text;
    for (; n > 0 && *at; n--) {
        at++;
        if (codepage == utf8_cp_index)
            while (*at && is_continuation(*at)) at++;
    }
    return at;
}

int next_char(const char *value, int at, int codepage)
{
    return int(char_offset(value + at, 1, codepage) - value);
}

int previous_char(const char *value, int at, int codepage)
{
    if (at <= 0) return 0;
    at--;
    if (codepage == utf8_cp_index)
        while (at > 0 && is_continuation(value[at])) at--;
    return at;
}

// A wrapped line of a textarea as byte offsets into its value.
struct line_span {
    int start;
    int end;
};

// The wrapped lines of the textarea's value (hard wrapping writes its breaks into it).
std::vector<line_span> wrapped_lines(const form_field *field, form_state *fs, int codepage)
{
    textarea_line *lines = wrap_textarea_lines(fs->value, std::max(field->cols, 1), field->wrap, codepage);
    std::vector<line_span> spans;
    for (int i = 0; lines[i].start; i++) spans.push_back({int(lines[i].start - fs->value), int(lines[i].end - fs->value)});
    mem_free(lines);
    return spans;
}

// A line broken where a word was too long, without a blank or newline between it and
// the next: a cursor at its end stands on the next line.
bool ends_at_wrap_point(const std::vector<line_span> &lines, size_t i)
{
    return i + 1 < lines.size() && lines[i + 1].start == lines[i].end;
}

// The line holding the cursor, or -1.
int line_of_cursor(const std::vector<line_span> &lines, int cursor)
{
    for (size_t i = 0; i < lines.size(); i++) {
        int limit = ends_at_wrap_point(lines, i) ? lines[i].end : lines[i].end + 1;
        if (lines[i].start <= cursor && cursor < limit) return int(i);
    }
    return -1;
}

// Where the cursor may stand last on line i.
int line_last_position(const char *value, const std::vector<line_span> &lines, size_t i, int codepage)
{
    if (ends_at_wrap_point(lines, i) && lines[i].end > lines[i].start)
        return previous_char(value, lines[i].end, codepage);
    return lines[i].end;
}

// The position column characters into line i, at most its last position.
int position_in_line(const char *value, const std::vector<line_span> &lines, size_t i, int column, int codepage)
{
    int last = line_last_position(value, lines, i, codepage);
    int at = lines[i].start;
    for (; column > 0 && at < last; column--) at = next_char(value, at, codepage);
    return std::min(at, last);
}

// Replaces [from, to) of the state's value with insert.
void splice_value(form_state *fs, int from, int to, std::string_view insert)
{
    size_t length = strlen(fs->value);
    size_t new_length = length - size_t(to - from) + insert.size();
    if (new_length >= size_t(INT_MAX)) too_large_block();
    auto *value = static_cast<char *>(alloc_block(int(new_length + 1)));
    memcpy(value, fs->value, size_t(from));
    if (!insert.empty()) memcpy(value + from, insert.data(), insert.size());
    memcpy(value + from + insert.size(), fs->value + to, length - size_t(to) + 1);
    mem_free(fs->value);
    fs->value = value;
}

void copy_to_clipboard(browser_session *ses, const char *text, int length)
{
    char *copy = copy_bytes_to_string(text, length);
    set_clipboard_text(ses->terminal, copy);
    mem_free(copy);
}

int upper(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

// The codepage typed text arrives in: the terminal's, which in text mode is also the
// codepage the document's text was converted to.
int typing_codepage(browser_session *ses, const frame_view *frame)
{
    if (ses && ses->terminal && ses->terminal->spec) return ses->terminal->spec->charset;
    return frame->document->options.output_codepage;
}

// The bytes a typed character (in the typing codepage) is stored as in a value of
// codepage, or "" when either codepage has no such character.
std::string typed_bytes(int key, int typing, int codepage)
{
    int code_point = typing == utf8_cp_index ? key : key <= 255 ? cp_char_to_unicode(key, typing) : -1;
    if (code_point < 32 || code_point > 0x10FFFF) return {};
    if (codepage == utf8_cp_index) return utf8_encode_char(code_point);
    if (typing != utf8_cp_index) return std::string(1, char(key));
    const char *text = unicode_to_cp_text(code_point, codepage, 0);
    if (!text || strlen(text) != 1) return {};
    return text;
}

// One key in a text field or textarea; the state's value and cursor change in place.
struct field_editor {
    browser_session *ses;
    frame_view *frame;
    form_field *field;
    form_state *fs;
    int codepage;
    bool textarea;
    bool read_only;

    int length() const { return int(strlen(fs->value)); }
    int chars() const { return count_chars(fs->value, fs->value + length(), codepage); }
    std::vector<line_span> lines() const { return wrapped_lines(field, fs, codepage); }

    // Key results: not consumed, consumed, consumed after an edit (the textarea's box
    // is scrolled into view).
    enum result { IGNORED = 0, MOVED = 1, EDITED = 2 };

    result remove(int from, int to)
    {
        if (read_only) return MOVED;
        splice_value(fs, from, to, {});
        fs->state = from;
        return EDITED;
    }

    result insert(std::string_view bytes)
    {
        if (read_only) return MOVED;
        splice_value(fs, fs->state, fs->state, bytes);
        fs->state += int(bytes.size());
        return EDITED;
    }

    result home()
    {
        if (!textarea) {
            fs->state = 0;
            return MOVED;
        }
        std::vector<line_span> spans = lines();
        int line = line_of_cursor(spans, fs->state);
        fs->state = line < 0 ? 0 : spans[size_t(line)].start;
        return MOVED;
    }

    result end()
    {
        if (!textarea) {
            fs->state = length();
            return MOVED;
        }
        std::vector<line_span> spans = lines();
        int line = line_of_cursor(spans, fs->state);
        if (line >= 0) fs->state = line_last_position(fs->value, spans, size_t(line), codepage);
        return MOVED;
    }

    // Up (-1) and Down (+1): the same column of the neighbouring line; with repeat as
    // far as the first or last line.
    result vertical(int direction, bool repeat)
    {
        if (!textarea) return IGNORED;
        // Moving changes no value: the lines are wrapped once, and each step lands on
        // the line it aimed at (a textarea of many lines is crossed in one pass).
        std::vector<line_span> spans = lines();
        int line = line_of_cursor(spans, fs->state);
        bool moved = false;
        for (;;) {
            int target = line + direction;
            if (line < 0 || target < 0 || target >= int(spans.size())) break;
            int column = count_chars(fs->value + spans[size_t(line)].start, fs->value + fs->state, codepage);
            fs->state = position_in_line(fs->value, spans, size_t(target), column, codepage);
            line = target;
            moved = true;
            if (!repeat) break;
        }
        return moved ? MOVED : IGNORED;
    }

    result cut_line()
    {
        if (!textarea) {
            copy_to_clipboard(ses, fs->value + fs->state, length() - fs->state);
            return remove(fs->state, length());
        }
        std::vector<line_span> spans = lines();
        int line = line_of_cursor(spans, fs->state);
        if (line < 0) return MOVED;
        line_span span = spans[size_t(line)];
        copy_to_clipboard(ses, fs->value + span.start, span.end - span.start);
        int to = fs->value[span.end] == '\n' ? span.end + 1 : span.end;
        return remove(span.start, to);
    }

    result paste()
    {
        char *clipboard = get_clipboard_text();
        if (!clipboard) return MOVED;
        std::string text(clipboard);
        mem_free(clipboard);
        if (chars() + count_chars(text.data(), text.data() + text.size(), codepage) > field->maxlength) return MOVED;
        return insert(text);
    }

    result typed(int key)
    {
        std::string bytes = typed_bytes(key, typing_codepage(ses, frame), codepage);
        if (bytes.empty()) return IGNORED;
        if (chars() >= field->maxlength) return MOVED;
        return insert(bytes);
    }

    result key(const terminal_event *event, bool repeat)
    {
        int key = event->x;
        bool ctrl = event->y & KBD_CTRL, alt = event->y & KBD_ALT, shift = event->y & KBD_SHIFT;
        auto ctrl_letter = [&](int letter) { return ctrl && upper(key) == letter; };
        if (key == KEY_LEFT) {
            fs->state = previous_char(fs->value, fs->state, codepage);
            return MOVED;
        }
        if (key == KEY_RIGHT) {
            fs->state = next_char(fs->value, fs->state, codepage);
            return MOVED;
        }
        if (key == KEY_HOME || ctrl_letter('A')) return home();
        if (key == KEY_END || ctrl_letter('E')) return end();
        if (key == KEY_UP) return vertical(-1, repeat);
        if (key == KEY_DOWN) return vertical(1, repeat);
        if (key == KEY_ENTER) {
            if (!textarea) return IGNORED;
            return length() < field->maxlength ? insert("\n") : MOVED;
        }
        if (key == KEY_BACKSPACE) return remove(previous_char(fs->value, fs->state, codepage), fs->state);
        if ((key == KEY_DELETE && !shift) || ctrl_letter('D'))
            return remove(fs->state, next_char(fs->value, fs->state, codepage));
        if ((key == KEY_INSERT && ctrl) || ctrl_letter('Z')) {
            copy_to_clipboard(ses, fs->value, length());
            return MOVED;
        }
        if ((key == KEY_DELETE && shift) || ctrl_letter('X')) {
            copy_to_clipboard(ses, fs->value, length());
            return remove(0, length());
        }
        if ((key == KEY_INSERT && shift) || ctrl_letter('V')) return paste();
        if (ctrl_letter('U')) {
            copy_to_clipboard(ses, fs->value, fs->state);
            return remove(0, fs->state);
        }
        if (ctrl_letter('K')) return cut_line();
        if (key >= ' ' && !ctrl && !alt) return typed(key);
        return IGNORED;
    }
};

// The braille cursor to the cell the terminal cursor stands on.
void braille_cursor_from_terminal(frame_view *frame)
{
    terminal *term = frame->session->terminal;
    view_state *vs = frame->view;
    vs->cursor_column = vs->wanted_cursor_column = term->cursor_x - frame->x + vs->left_column;
    vs->cursor_row = vs->wanted_cursor_row = term->cursor_y - frame->y + vs->top_row;
}

// The text cursor of the field to the cell of the braille cursor, when it is one of the
// field's cells.
void text_cursor_to_braille_cursor(frame_view *frame, document_link *link)
{
    const view_state *vs = frame->view;
    terminal_event at{EVENT_MOUSE, vs->cursor_column - vs->left_column, vs->cursor_row - vs->top_row, 0};
    place_field_cursor(frame, link, &at);
}

// After an edit the whole textarea box is shown where the frame allows.
void show_textarea_box(frame_view *frame, const document_link *link, const form_field *field)
{
    if (!link->point_count) return;
    view_state *vs = frame->view;
    const link_point &corner = link->points[0];
    int left = vs->left_column, top = vs->top_row;
    if (corner.x + field->cols > vs->left_column + frame->width) vs->left_column = corner.x + field->cols - frame->width;
    if (corner.x < vs->left_column) vs->left_column = corner.x;
    if (corner.y + field->rows > vs->top_row + frame->height) vs->top_row = corner.y + field->rows - frame->height;
    if (corner.y < vs->top_row) vs->top_row = corner.y;
    vs->left_column = std::max(vs->left_column, 0);
    vs->top_row = std::max(vs->top_row, 0);
    vs->wanted_left_column = vs->left_column;
    vs->wanted_top_row = vs->top_row;
    if (vs->left_column != left || vs->top_row != top) frame->last_drawn_column = frame->last_drawn_row = -1;
}

}  // namespace

int field_key(browser_session *ses, frame_view *frame, document_link *link, terminal_event *event, int repeat)
{
    form_field *field = link->form_control;
    if (!field) report_internal_error("link has no form control");
    if (field->state == FIELD_DISABLED) return 0;
    view_state *vs = frame->view;
    bool braille = frame_on_braille(frame);
    if (event->type != EVENT_KEY) {
        if (braille) braille_cursor_from_terminal(frame);
        return 0;
    }
    form_state *fs = find_form_state(frame, field);
    if (!fs || !fs->value) return 0;
    // A braille terminal moves its own cursor with the arrows (and follows with Enter)
    // until something is typed into the field.
    int key = event->x;
    if (braille && !vs->editing_field &&
        (key == KEY_LEFT || key == KEY_RIGHT || key == KEY_UP || key == KEY_DOWN || key == KEY_ENTER))
        return 0;
    bool textarea = field->type == CONTROL_TEXTAREA;
    field_editor editor{ses, frame, field, fs, frame->document->options.output_codepage, textarea,
                        field->state == FIELD_READ_ONLY};
    int text_cursor = fs->state;
    // The first key typed acts where the braille cursor stands in the field.
    if (braille && !vs->editing_field) text_cursor_to_braille_cursor(frame, link);
    fs->state = std::clamp(fs->state, 0, editor.length());
    field_editor::result result = editor.key(event, repeat != 0);
    if (result == field_editor::IGNORED) {
        fs->state = text_cursor;
        vs->editing_field = 0;
        return 0;
    }
    if (textarea) {
        textarea_cursor_cell(frame, field, fs);
        if (result == field_editor::EDITED) show_textarea_box(frame, link, field);
    }
    return 1;
}

int textarea_cursor_cell(frame_view *frame, form_field *field, form_state *fs)
{
    if (!fs->value) return 0;
    int codepage = frame->document->options.output_codepage;
    int cols = std::max(field->cols, 1), rows = std::max(field->rows, 1);
    std::vector<line_span> lines = wrapped_lines(field, fs, codepage);
    int line = line_of_cursor(lines, fs->state);
    if (line < 0) return 0;
    int column = count_chars(fs->value + lines[size_t(line)].start, fs->value + fs->state, codepage);
    if (field->wrap != WRAP_OFF) column = std::min(column, cols - 1);
    if (column >= fs->scroll_column + cols) fs->scroll_column = column - cols + 1;
    if (column < fs->scroll_column) fs->scroll_column = column;
    if (line >= fs->scroll_row + rows) fs->scroll_row = line - rows + 1;
    if (line < fs->scroll_row) fs->scroll_row = line;
    return (column - fs->scroll_column) + cols * (line - fs->scroll_row);
}

void place_field_cursor(frame_view *frame, document_link *link, const terminal_event *event)
{
    form_field *field = link->form_control;
    if (!field || !link->point_count) return;
    if (link->kind != LINK_KIND_TEXT_FIELD && link->kind != LINK_KIND_TEXTAREA) return;
    int x = event->x + frame->view->left_column, y = event->y + frame->view->top_row;
    bool hit = false;
    for (int i = 0; i < link->point_count && !hit; i++) hit = link->points[i].x == x && link->points[i].y == y;
    if (!hit) return;
    int dx = x - link->points[0].x, dy = y - link->points[0].y;
    form_state *fs = find_form_state(frame, field);
    if (!fs->value) return;
    int codepage = frame->document->options.output_codepage;
    if (link->kind == LINK_KIND_TEXT_FIELD) {
        int scroll = std::clamp(fs->scroll_column, 0, int(strlen(fs->value)));
        fs->state = int(char_offset(fs->value + scroll, dx, codepage) - fs->value);
        return;
    }
    std::vector<line_span> lines = wrapped_lines(field, fs, codepage);
    size_t line = size_t(std::max(dy + fs->scroll_row, 0));
    if (line >= lines.size()) {
        fs->state = int(strlen(fs->value));
        return;
    }
    fs->state = position_in_line(fs->value, lines, line, dx + fs->scroll_column, codepage);
}

void reset_form(frame_view *frame, int form_number)
{
    formatted_document *d = frame->document;
    if (!d) return;
    for (form_field *f : list_elements<form_field>(d->forms))
        if (f->form_position == form_number) init_form_state(f, find_form_state(frame, f));
}

void url_encode(const char *text, char **string, int *length)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char *at = text; *at; at++) {
        unsigned char c = static_cast<unsigned char>(*at);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-') {
            gstr_append_char(string, length, c);
        } else if (c == ' ') {
            gstr_append_char(string, length, '+');
        } else {
            gstr_append_char(string, length, '%');
            gstr_append_char(string, length, static_cast<unsigned char>(hex[c >> 4]));
            gstr_append_char(string, length, static_cast<unsigned char>(hex[c & 15]));
        }
    }
}

namespace {

// One value a submission sends.
struct submitted_pair {
    int type;
    std::string name;
    std::string value;
    long long position;
};

std::string with_crlf(const char *text)
{
    std::string out;
    for (const char *at = text ? text : ""; *at; at++) {
        if (*at == '\n') out += '\r';
        out += *at;
    }
    return out;
}

bool skipped(const form_field *f, const form_field *control)
{
    if (f->form_position != control->form_position || f->type == CONTROL_BUTTON) return true;
    if ((f->type == CONTROL_SUBMIT || f->type == CONTROL_IMAGE || f->type == CONTROL_RESET) && f != control)
        return true;
    return !f->name || !*f->name || f->state == FIELD_DISABLED;
}

// The pairs of control's form in the order they are sent: by position, pairs of one
// control (an image button's) in the reverse of the order they were made.
std::vector<submitted_pair> collect_pairs(frame_view *frame, form_field *control)
{
    std::vector<submitted_pair> pairs;
    for (form_field *f : list_elements<form_field>(frame->document->forms)) {
        if (skipped(f, control)) continue;
        long long position = (long long)f->form_position + f->control_position;
        auto add = [&](std::string name, std::string value) {
            pairs.push_back({f->type, std::move(name), std::move(value), position});
        };
        form_state *fs;
        switch (f->type) {
        case CONTROL_TEXT:
        case CONTROL_PASSWORD:
        case CONTROL_FILE:
            fs = find_form_state(frame, f);
            add(f->name, fs->value ? fs->value : "");
            break;
        case CONTROL_TEXTAREA:
            add(f->name, with_crlf(find_form_state(frame, f)->value));
            break;
        case CONTROL_SELECT:
            if (!f->option_count) break;
            fs = find_form_state(frame, f);
            fix_select_state(f, fs);
            add(f->name, with_crlf(fs->value));
            break;
        case CONTROL_CHECKBOX:
        case CONTROL_RADIO:
            if (find_form_state(frame, f)->state) add(f->name, with_crlf(f->default_value));
            break;
        case CONTROL_SUBMIT:
        case CONTROL_HIDDEN:
            add(f->name, with_crlf(f->default_value));
            break;
        case CONTROL_IMAGE: {
            // A graphics click on the button gives its point in the image; text mode and
            // keys have none: both coordinates are 1.
            bool clicked = graphics_active && gr_click_x >= 0 && gr_click_y >= 0;
            if (f->default_value && *f->default_value) add(f->name, f->default_value);
            add(std::string(f->name) + ".y", clicked ? std::to_string(gr_click_y) : "1");
            add(std::string(f->name) + ".x", clicked ? std::to_string(gr_click_x) : "1");
            break;
        }
        default:
            report_internal_error("bad form control type");
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const submitted_pair &a, const submitted_pair &b) { return a.position < b.position; });
    return pairs;
}

// Typed values go from the terminal's codepage to the document's.
void convert_typed_values(browser_session *ses, frame_view *frame, std::vector<submitted_pair> &pairs)
{
    int from = typing_codepage(ses, frame), to = frame->document->codepage;
    if (from == to || from < 0 || to < 0) return;
    for (submitted_pair &pair : pairs) {
        if (pair.type != CONTROL_TEXT && pair.type != CONTROL_PASSWORD && pair.type != CONTROL_TEXTAREA) continue;
        char *converted = convert_text(build_conv_table(from, to), pair.value.c_str(), int(pair.value.size()), nullptr);
        pair.value = converted;
        mem_free(converted);
    }
}

void append_urlencoded(const std::vector<submitted_pair> &pairs, char **string, int *length)
{
    for (size_t i = 0; i < pairs.size(); i++) {
        if (i) gstr_append_char(string, length, '&');
        url_encode(pairs[i].name.c_str(), string, length);
        gstr_append_char(string, length, '=');
        url_encode(pairs[i].value.c_str(), string, length);
    }
}

void error_while_posting(browser_session *ses, std::initializer_list<const char *> texts, release_list *list)
{
    if (!ses->terminal) {
        free_free_list(list);
        return;
    }
    message_box(ses->terminal, list, TXT(T_ERROR_WHILE_POSTING_FORM), ALIGN_CENTER, texts, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void could_not_get_file(browser_session *ses, const std::string &path, int error_number)
{
    char *shown_path = dup_string(path.c_str());
    char *reason = dup_string(strerror(error_number));
    release_list *list = new_free_list({shown_path, reason});
    error_while_posting(ses, {TXT(T_COULD_NOT_GET_FILE), " ", shown_path, ": ", reason}, list);
}

// Appends the bytes of the file at path. Only a regular file is read, and it is opened
// without blocking: a FIFO, a device or a directory would stop the program or never end.
// false, after the error box, when it cannot be read.
bool read_upload(browser_session *ses, const std::string &path, std::string &body)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        could_not_get_file(ses, path, errno);
        return false;
    }
    struct stat st;
    int failure = fstat(fd, &st) ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
    char buffer[1024];
    while (!failure) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        // The body travels as two hex digits a byte inside one string.
        if (body.size() > size_t(INT_MAX / 2 - 4096)) too_large_block();
        body.append(buffer, size_t(n));
    }
    close(fd);
    if (failure) could_not_get_file(ses, path, failure);
    return !failure;
}

// A name in a part's header: the quote and line ends escaped, so that the header keeps
// its shape.
std::string header_quoted(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

constexpr int BOUNDARY_DASHES = 27;
constexpr int BOUNDARY_DIGITS = 29;
constexpr int BOUNDARY_LENGTH = BOUNDARY_DASHES + BOUNDARY_DIGITS;

// The counts of the boundaries (27 '-', then 29 digits) written in [from, to) of
// body, as far as they could matter (below 2^63).
void find_boundary_counts(const std::string &body, size_t from, size_t to, std::vector<std::uint64_t> &counts)
{
    for (size_t at = from; at < to;) {
        if (body[at] != '-') {
            at++;
            continue;
        }
        size_t run = at;
        while (at < to && body[at] == '-') at++;
        // Digits are no dashes: a boundary's dashes end where the run ends.
        if (at - run < size_t(BOUNDARY_DASHES) || to - at < size_t(BOUNDARY_DIGITS)) continue;
        bool digits = true, small = true;
        std::uint64_t count = 0;
        for (int i = 0; i < BOUNDARY_DIGITS && digits; i++) {
            char c = body[at + size_t(i)];
            digits = c >= '0' && c <= '9';
            if (i < BOUNDARY_DIGITS - 18) small = small && c == '0';
            else count = count * 10 + std::uint64_t(c - '0');
        }
        if (digits && small) counts.push_back(count);
    }
}

// The smallest boundary that occurs nowhere in the body outside the placeholders, found
// in one pass over it.
std::string choose_boundary(const std::string &body, const std::vector<size_t> &placeholders)
{
    std::vector<std::uint64_t> counts;
    size_t from = 0;
    for (size_t place : placeholders) {
        find_boundary_counts(body, from, place, counts);
        from = place + BOUNDARY_LENGTH;
    }
    find_boundary_counts(body, from, body.size(), counts);
    std::sort(counts.begin(), counts.end());
    std::uint64_t count = 0;
    for (std::uint64_t seen : counts) {
        if (seen > count) break;
        if (seen == count) count++;
    }
    std::string digits = std::to_string(count);
    return std::string(BOUNDARY_DASHES, '-') + std::string(size_t(BOUNDARY_DIGITS) - digits.size(), '0') + digits;
}

void append_placeholder(std::string &body, std::vector<size_t> &placeholders)
{
    body += "--";
    placeholders.push_back(body.size());
    body.append(BOUNDARY_LENGTH, ' ');
}

// The multipart body of the pairs with its boundary; false (after an error box) when an
// upload cannot be read.
bool multipart_body(browser_session *ses, frame_view *frame, const std::vector<submitted_pair> &pairs,
                    std::string &body, std::string &boundary)
{
    std::vector<size_t> placeholders;
    for (const submitted_pair &pair : pairs) {
        append_placeholder(body, placeholders);
        body += "\r\nContent-Disposition: form-data; name=\"" + header_quoted(pair.name) + "\"";
        if (pair.type != CONTROL_FILE) {
            body += "\r\n\r\n" + pair.value + "\r\n";
            continue;
        }
        const std::string &path = pair.value;
        size_t slash = path.rfind('/');
        body += "; filename=\"" + header_quoted(slash == std::string::npos ? path : path.substr(slash + 1)) + "\"";
        if (!path.empty()) {
            if (char *type = deduce_content_type(nullptr, path.c_str())) {
                body += std::string("\r\nContent-Type: ") + type;
                // Graphics mode has no terminal codepage: the assumed one names the files'.
                int codepage = graphics_active && ses ? ses->options.html_assume_codepage : typing_codepage(ses, frame);
                if (!strncasecmp(type, "text", 4))
                    body += std::string("; charset=") + codepage_mime_name(codepage);
                mem_free(type);
            }
        }
        body += "\r\n\r\n";
        if (!path.empty()) {
            if (anonymous) {
                error_while_posting(ses, {TXT(T_READING_FILES_IS_NOT_ALLOWED)}, nullptr);
                return false;
            }
            if (!read_upload(ses, path, body)) return false;
        }
        body += "\r\n";
    }
    append_placeholder(body, placeholders);
    body += "--\r\n";
    boundary = choose_boundary(body, placeholders);
    for (size_t place : placeholders) body.replace(place, BOUNDARY_LENGTH, boundary);
    return true;
}

void append_hex(const std::string &bytes, char **string, int *length)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        gstr_append_char(string, length, static_cast<unsigned char>(hex[byte >> 4]));
        gstr_append_char(string, length, static_cast<unsigned char>(hex[byte & 15]));
    }
}

// GET: the action without its fragment, '?' or '&' unless the query already ends in
// one, the pairs, then the fragment.
char *get_url(const char *action, const std::vector<submitted_pair> &pairs)
{
    char *base = dup_string(action);
    char *fragment = cut_url_fragment(base);
    const char *data = get_url_data(base);
    if (!data) data = base;
    size_t data_length = strlen(data);
    char *url;
    int length;
    gstr_init(&url, &length);
    gstr_append(&url, &length, base);
    if (!data_length || (data[data_length - 1] != '?' && data[data_length - 1] != '&'))
        gstr_append_char(&url, &length, strchr(data, '?') ? '&' : '?');
    append_urlencoded(pairs, &url, &length);
    if (fragment) {
        gstr_append_char(&url, &length, '#');
        gstr_append(&url, &length, fragment);
        mem_free(fragment);
    }
    mem_free(base);
    return url;
}

// The URL of a submission; with read_files false a multipart form gives its action and
// no file is opened.
char *submission_url(browser_session *ses, frame_view *frame, form_field *control, bool read_files)
{
    if (!control->action || !frame->document) return nullptr;
    if (!strncasecmp(control->action, "javascript:", 11)) return dup_string(control->action);
    if (control->method == FORM_POST_MULTIPART && !read_files) return dup_string(control->action);
    std::vector<submitted_pair> pairs = collect_pairs(frame, control);
    convert_typed_values(ses, frame, pairs);
    if (control->method == FORM_GET) return get_url(control->action, pairs);
    char *url;
    int length;
    gstr_init(&url, &length);
    gstr_append(&url, &length, control->action);
    gstr_append_char(&url, &length, URL_POST_MARK);
    if (control->method == FORM_POST) {
        gstr_append(&url, &length, "application/x-www-form-urlencoded\n");
        char *body;
        int body_length;
        gstr_init(&body, &body_length);
        append_urlencoded(pairs, &body, &body_length);
        append_hex(std::string(body, size_t(body_length)), &url, &length);
        mem_free(body);
        return url;
    }
    std::string body, boundary;
    if (!multipart_body(ses, frame, pairs, body, boundary)) {
        mem_free(url);
        return nullptr;
    }
    gstr_append(&url, &length, "multipart/form-data; boundary=");
    gstr_append(&url, &length, boundary.c_str());
    gstr_append_char(&url, &length, '\n');
    append_hex(body, &url, &length);
    return url;
}

}  // namespace

char *form_submission_url(browser_session *ses, frame_view *frame, form_field *control, char **onsubmit)
{
    if (onsubmit) *onsubmit = nullptr;
    if (control->type == CONTROL_RESET) {
        reset_form(frame, control->form_position);
        // A click repaints only the button: the whole form shows its defaults again.
        if (graphics_active) draw_formatted_frame(frame);
        return nullptr;
    }
    return submission_url(ses, frame, control, true);
}

char *shown_submission_url(browser_session *ses, frame_view *frame, form_field *control)
{
    if (control->type == CONTROL_RESET) return nullptr;
    return submission_url(ses, frame, control, false);
}

namespace {

form_field *current_control(frame_view *frame)
{
    document_link *link = frame->document ? current_document_link(frame) : nullptr;
    return link ? link->form_control : nullptr;
}

void submit_in_frame(browser_session *ses, frame_view *frame, int)
{
    form_field *control = current_control(frame);
    char *url = control ? form_submission_url(ses, frame, control, nullptr) : nullptr;
    if (!url) return;
    start_url_in_session(ses, nullptr, url, nullptr, frame, -1, 0, 0, 0);
    mem_free(url);
}

void reset_in_frame(browser_session *, frame_view *frame, int)
{
    if (form_field *control = current_control(frame)) reset_form(frame, control->form_position);
}

}  // namespace

void submit_form_action(terminal *, void *, void *ses)
{
    call_in_current_frame(static_cast<browser_session *>(ses), submit_in_frame, 0);
}

void reset_form_action(terminal *, void *, void *ses)
{
    call_in_current_frame(static_cast<browser_session *>(ses), reset_in_frame, 0);
}

void submit_form_and_download_action(terminal *, void *, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    frame_view *frame = current_frame_view(ses);
    document_link *link = frame && frame->document ? current_document_link(frame) : nullptr;
    char *url = link ? get_link_url(ses, frame, link, nullptr) : nullptr;
    if (!url) return;
    query_download_url(ses, url, nullptr);
    mem_free(url);
}
