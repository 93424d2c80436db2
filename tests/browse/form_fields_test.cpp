// Form fields on hand-made documents, without a terminal: the field editor's keys, the
// textarea cursor, clicks, reset, and the URLs that submissions load (GET, POST,
// multipart with uploads and boundaries).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "browse/form_fields.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/kbd.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "tests/support/run_program.h"

namespace {

// A session whose root frame (40 x 20) shows a document without rows; controls are added
// with add, each a link of its own (a row of cells for text controls).
struct form_fixture {
    browser_session ses{};
    frame_view frame{};
    formatted_document *d;
    view_state *vs;

    explicit form_fixture(int codepage = utf8_cp_index)
    {
        format_options options{};
        options.height = 20;
        options.output_codepage = codepage;
        d = new_formatted_document(&options);
        d->codepage = codepage;
        vs = new_view_state();
        list_init(frame.subframes);
        list_init(ses.locations);
        frame.document = d;
        frame.view = vs;
        frame.width = 40;
        frame.height = 20;
        frame.session = &ses;
        ses.root = &frame;
    }
    ~form_fixture()
    {
        destroy_vs(vs);
        free_formatted_document(d);
    }
    // A control of form 1 at control position position; value is its default (the
    // value attribute, or a textarea's text).
    form_field *add(int type, const char *name, const char *value = nullptr, int position = 0)
    {
        auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
        field->type = type;
        field->name = name ? dup_string(name) : nullptr;
        field->default_value = value ? dup_string(value) : nullptr;
        field->form_position = 1;
        field->control_position = position ? position : d->link_count + 1;
        field->global_number = d->link_count;
        field->action = dup_string("http://h.example/s");
        field->maxlength = FIELD_NO_MAXLENGTH;
        field->size = 10;
        field->cols = 10;
        field->rows = 3;
        list_add_last(d->forms, &field->link);
        document_link *link = new_document_link(d);
        link->form_control = field;
        link->kind = form_field_link_kind(field);
        if (link->points) mem_free(link->points);
        int cells = type == CONTROL_TEXTAREA ? field->cols * field->rows : field->size;
        link->points = static_cast<link_point *>(alloc_block(int(sizeof(link_point)) * cells));
        int row = 4 * (d->link_count - 1);
        for (int i = 0; i < cells; i++)
            link->points[i] = {2 + i % field->cols, row + (type == CONTROL_TEXTAREA ? i / field->cols : 0)};
        link->point_count = cells;
        return field;
    }
    form_state *state(form_field *field) { return find_form_state(&frame, field); }
    document_link *link_of(form_field *field) { return &d->links[field->global_number]; }
    std::string submit(form_field *control)
    {
        char *url = form_submission_url(&ses, &frame, control, nullptr);
        std::string got = url ? url : "(null)";
        if (url) mem_free(url);
        return got;
    }
};

std::string clipboard()
{
    char *text = get_clipboard_text();
    std::string got = text ? text : "";
    if (text) mem_free(text);
    return got;
}

int latin1() { return codepage_by_name("iso-8859-1"); }

struct key_case {
    const char *what;
    int type;             // CONTROL_TEXT or CONTROL_TEXTAREA
    int wrap;
    int cols;
    const char *value;
    int cursor;
    int maxlength;        // 0: none
    int codepage;         // 0: UTF-8, 1: ISO-8859-1, 2: US-ASCII
    int key;
    int modifiers;
    const char *clipboard_before;
    int consumed;
    const char *want_value;
    int want_cursor;
    const char *want_clipboard;   // NULL: not looked at
};

// value, cursor, maxlength, codepage, key -> consumed, value, cursor, clipboard.
const key_case key_cases[] = {
    {"typing at the cursor", CONTROL_TEXT, 0, 10, "ac", 1, 0, 0, 'b', 0, nullptr, 1, "abc", 2, nullptr},
    {"full field ignores a key", CONTROL_TEXT, 0, 10, "abc", 3, 3, 0, 'x', 0, nullptr, 1, "abc", 3, nullptr},
    {"maxlength counts characters", CONTROL_TEXT, 0, 10, "\xC3\xA9", 2, 2, 0, 'x', 0, nullptr, 1, "\xC3\xA9x", 3,
     nullptr},
    {"paste that does not fit", CONTROL_TEXT, 0, 10, "abc", 3, 4, 0, KEY_INSERT, KBD_SHIFT, "de", 1, "abc", 3, "de"},
    {"paste that fits", CONTROL_TEXT, 0, 10, "abc", 1, 5, 0, 'v', KBD_CTRL, "de", 1, "adebc", 3, "de"},
    {"Ctrl-U cuts before the cursor", CONTROL_TEXT, 0, 10, "abcdef", 3, 0, 0, 'u', KBD_CTRL, nullptr, 1, "def", 0,
     "abc"},
    {"Ctrl-K cuts to the end", CONTROL_TEXT, 0, 10, "abcdef", 2, 0, 0, 'k', KBD_CTRL, nullptr, 1, "ab", 2, "cdef"},
    {"Ctrl-X cuts all", CONTROL_TEXT, 0, 10, "abc", 2, 0, 0, 'x', KBD_CTRL, nullptr, 1, "", 0, "abc"},
    {"Shift-Delete cuts all", CONTROL_TEXT, 0, 10, "abc", 2, 0, 0, KEY_DELETE, KBD_SHIFT, nullptr, 1, "", 0, "abc"},
    {"Ctrl-Insert copies", CONTROL_TEXT, 0, 10, "abc", 2, 0, 0, KEY_INSERT, KBD_CTRL, nullptr, 1, "abc", 2, "abc"},
    {"Ctrl-Z copies", CONTROL_TEXT, 0, 10, "xyz", 0, 0, 0, 'z', KBD_CTRL, nullptr, 1, "xyz", 0, "xyz"},
    {"Backspace removes a UTF-8 character", CONTROL_TEXT, 0, 10, "a\xC3\xA9", 3, 0, 0, KEY_BACKSPACE, 0, nullptr, 1,
     "a", 1, nullptr},
    {"Delete removes a UTF-8 character", CONTROL_TEXT, 0, 10, "\xC3\xA9z", 0, 0, 0, KEY_DELETE, 0, nullptr, 1, "z", 0,
     nullptr},
    {"Ctrl-D deletes", CONTROL_TEXT, 0, 10, "ab", 0, 0, 0, 'd', KBD_CTRL, nullptr, 1, "b", 0, nullptr},
    {"Left over a UTF-8 character", CONTROL_TEXT, 0, 10, "a\xC3\xA9", 3, 0, 0, KEY_LEFT, 0, nullptr, 1, "a\xC3\xA9", 1,
     nullptr},
    {"Left stops at 0", CONTROL_TEXT, 0, 10, "ab", 0, 0, 0, KEY_LEFT, 0, nullptr, 1, "ab", 0, nullptr},
    {"Right stops at the end", CONTROL_TEXT, 0, 10, "ab", 2, 0, 0, KEY_RIGHT, 0, nullptr, 1, "ab", 2, nullptr},
    {"Home", CONTROL_TEXT, 0, 10, "abc", 2, 0, 0, KEY_HOME, 0, nullptr, 1, "abc", 0, nullptr},
    {"Ctrl-E", CONTROL_TEXT, 0, 10, "abc", 0, 0, 0, 'e', KBD_CTRL, nullptr, 1, "abc", 3, nullptr},
    {"typed e-acute stored UTF-8", CONTROL_TEXT, 0, 10, "", 0, 0, 0, 0xE9, 0, nullptr, 1, "\xC3\xA9", 2, nullptr},
    {"typed e-acute stored as a byte", CONTROL_TEXT, 0, 10, "", 0, 0, 1, 0xE9, 0, nullptr, 1, "\xE9", 1, nullptr},
    {"a byte the codepage lacks", CONTROL_TEXT, 0, 10, "", 0, 0, 2, 0xE9, 0, nullptr, 0, "", 0, nullptr},
    {"Alt with a letter", CONTROL_TEXT, 0, 10, "", 0, 0, 0, 'f', KBD_ALT, nullptr, 0, "", 0, nullptr},
    {"Up in a text field", CONTROL_TEXT, 0, 10, "ab", 1, 0, 0, KEY_UP, 0, nullptr, 0, "ab", 1, nullptr},
    {"Enter in a text field", CONTROL_TEXT, 0, 10, "ab", 1, 0, 0, KEY_ENTER, 0, nullptr, 0, "ab", 1, nullptr},
    {"Tab", CONTROL_TEXT, 0, 10, "ab", 1, 0, 0, KEY_TAB, 0, nullptr, 0, "ab", 1, nullptr},
    {"Enter in a textarea", CONTROL_TEXTAREA, 0, 10, "ab", 1, 0, 0, KEY_ENTER, 0, nullptr, 1, "a\nb", 2, nullptr},
    {"Enter counts bytes", CONTROL_TEXTAREA, 0, 10, "a\xC3\xA9", 3, 3, 0, KEY_ENTER, 0, nullptr, 1, "a\xC3\xA9", 3,
     nullptr},
    {"typing counts characters", CONTROL_TEXTAREA, 0, 10, "a\xC3\xA9", 3, 3, 0, 'b', 0, nullptr, 1, "a\xC3\xA9" "b",
     4, nullptr},
    {"textarea Ctrl-K cuts the line with its newline", CONTROL_TEXTAREA, 0, 10, "ab\ncd\nef", 4, 0, 0, 'k', KBD_CTRL,
     nullptr, 1, "ab\nef", 3, "cd"},
    {"textarea Home", CONTROL_TEXTAREA, 0, 10, "ab\ncd", 5, 0, 0, KEY_HOME, 0, nullptr, 1, "ab\ncd", 3, nullptr},
    {"textarea End", CONTROL_TEXTAREA, 0, 10, "ab\ncd\n", 3, 0, 0, KEY_END, 0, nullptr, 1, "ab\ncd\n", 5, nullptr},
    {"End stops before a wrap point", CONTROL_TEXTAREA, WRAP_SOFT, 3, "abcdef", 1, 0, 0, KEY_END, 0, nullptr, 1,
     "abcdef", 2, nullptr},
    {"End after a wrapped blank", CONTROL_TEXTAREA, WRAP_SOFT, 3, "ab cd", 0, 0, 0, KEY_END, 0, nullptr, 1, "ab cd", 2,
     nullptr},
    {"Down keeps the column", CONTROL_TEXTAREA, 0, 10, "abcd\nefgh", 2, 0, 0, KEY_DOWN, 0, nullptr, 1, "abcd\nefgh",
     7, nullptr},
    {"Down to a shorter line", CONTROL_TEXTAREA, 0, 10, "abcd\nef", 3, 0, 0, KEY_DOWN, 0, nullptr, 1, "abcd\nef", 7,
     nullptr},
    {"Up keeps the column", CONTROL_TEXTAREA, 0, 10, "abcd\nefgh", 8, 0, 0, KEY_UP, 0, nullptr, 1, "abcd\nefgh", 3,
     nullptr},
    {"Up on the first line", CONTROL_TEXTAREA, 0, 10, "ab\ncd", 1, 0, 0, KEY_UP, 0, nullptr, 0, "ab\ncd", 1, nullptr},
    {"Down on the last line", CONTROL_TEXTAREA, 0, 10, "ab\ncd", 4, 0, 0, KEY_DOWN, 0, nullptr, 0, "ab\ncd", 4,
     nullptr},
    {"hard wrap writes a newline", CONTROL_TEXTAREA, WRAP_HARD, 5, "abc de", 6, 0, 0, 'f', 0, nullptr, 1, "abc\ndef",
     7, nullptr},
};

TEST(FieldKey, EditsByTheTable)
{
    for (const key_case &c : key_cases) {
        SCOPED_TRACE(c.what);
        int codepages[] = {utf8_cp_index, latin1(), 0};
        form_fixture f(codepages[c.codepage]);
        form_field *field = f.add(c.type, "f", c.value);
        field->wrap = c.wrap;
        field->cols = c.cols;
        if (c.maxlength) field->maxlength = c.maxlength;
        form_state *fs = f.state(field);
        fs->state = c.cursor;
        set_clipboard_text(nullptr, c.clipboard_before ? c.clipboard_before : "");
        terminal_event event{EVENT_KEY, c.key, c.modifiers, 0};
        EXPECT_EQ(field_key(&f.ses, &f.frame, f.link_of(field), &event, 0), c.consumed);
        fs = f.state(field);
        EXPECT_EQ(std::string(fs->value), c.want_value);
        EXPECT_EQ(fs->state, c.want_cursor);
        if (c.want_clipboard) {
            EXPECT_EQ(clipboard(), c.want_clipboard);
        }
    }
    free_clipboard();
}

TEST(FieldKey, ReadOnlyMovesButNeverChanges)
{
    form_fixture f;
    form_field *field = f.add(CONTROL_TEXT, "f", "abc");
    field->state = FIELD_READ_ONLY;
    auto key = [&](int code, int modifiers = 0) {
        terminal_event event{EVENT_KEY, code, modifiers, 0};
        return field_key(&f.ses, &f.frame, f.link_of(field), &event, 0);
    };
    key(KEY_HOME);
    EXPECT_EQ(f.state(field)->state, 0);
    for (int code : {int('x'), int(KEY_DELETE), int(KEY_BACKSPACE)}) key(code);
    key('x', KBD_CTRL);
    key('u', KBD_CTRL);
    EXPECT_STREQ(f.state(field)->value, "abc");
    key(KEY_END);
    EXPECT_EQ(f.state(field)->state, 3);
    field->state = FIELD_DISABLED;
    EXPECT_EQ(key(KEY_LEFT), 0) << "a disabled field takes no key";
    free_clipboard();
}

TEST(FieldKey, RepeatedUpAndDownGoToTheFirstAndLastLine)
{
    form_fixture f;
    form_field *area = f.add(CONTROL_TEXTAREA, "t", "one\ntwo\nthree\nfour");
    form_state *fs = f.state(area);
    fs->state = 9;   // "three", column 1
    terminal_event up{EVENT_KEY, KEY_UP, 0, 0};
    EXPECT_EQ(field_key(&f.ses, &f.frame, f.link_of(area), &up, 1), 1);
    EXPECT_EQ(f.state(area)->state, 1);
    terminal_event down{EVENT_KEY, KEY_DOWN, 0, 0};
    EXPECT_EQ(field_key(&f.ses, &f.frame, f.link_of(area), &down, 1), 1);
    EXPECT_EQ(f.state(area)->state, 15);
    EXPECT_EQ(f.state(area)->scroll_row, 1) << "the textarea scrolled to the cursor's line";
}

TEST(FieldKey, AnEditScrollsTheTextareaBoxIntoView)
{
    form_fixture f;
    f.add(CONTROL_TEXT, "a");
    form_field *area = f.add(CONTROL_TEXTAREA, "t", "");   // rows 4-6, columns 2-11
    f.frame.height = 5;
    f.frame.width = 11;
    f.vs->top_row = 0;
    terminal_event key{EVENT_KEY, 'x', 0, 0};
    ASSERT_EQ(field_key(&f.ses, &f.frame, f.link_of(area), &key, 0), 1);
    EXPECT_EQ(f.vs->top_row, 2);
    EXPECT_EQ(f.vs->left_column, 1);
    EXPECT_EQ(f.vs->wanted_top_row, 2);
    EXPECT_EQ(f.frame.last_drawn_row, -1) << "the frame is drawn completely";
}

TEST(FieldKey, NoFormControlIsAnInternalError)
{
    form_fixture f;
    document_link *link = new_document_link(f.d);
    link->kind = LINK_KIND_TEXT_FIELD;
    terminal_event event{EVENT_KEY, 'x', 0, 0};
    EXPECT_DEATH(field_key(&f.ses, &f.frame, link, &event, 0), "link has no form control");
}

TEST(TextareaCursor, CellAndScrolling)
{
    form_fixture f;
    form_field *area = f.add(CONTROL_TEXTAREA, "t", "a\nb\nc\nd\nefghijklmnopq");
    area->cols = 4;
    area->rows = 2;
    form_state *fs = f.state(area);
    fs->state = 4;   // "c"
    EXPECT_EQ(textarea_cursor_cell(&f.frame, area, fs), 4) << "row 1 of the box";
    EXPECT_EQ(fs->scroll_row, 1);
    fs->state = 16;   // column 8 of the long line, unwrapped
    EXPECT_EQ(textarea_cursor_cell(&f.frame, area, fs), 3 + 4);
    EXPECT_EQ(fs->scroll_column, 5);
    EXPECT_EQ(fs->scroll_row, 3);
    fs->state = 0;
    EXPECT_EQ(textarea_cursor_cell(&f.frame, area, fs), 0);
    EXPECT_EQ(fs->scroll_column, 0);
    EXPECT_EQ(fs->scroll_row, 0);
}

TEST(PlaceFieldCursor, ClicksMoveTheTextCursor)
{
    form_fixture f;
    form_field *text = f.add(CONTROL_TEXT, "q", "a\xC3\xA9" "bc");   // row 0 from column 2
    form_field *area = f.add(CONTROL_TEXTAREA, "t", "one\nlonger line\n");   // rows 4-6
    auto click = [&](int x, int y, form_field *field) {
        terminal_event event{EVENT_MOUSE, x, y, 0};
        place_field_cursor(&f.frame, f.link_of(field), &event);
        return f.state(field)->state;
    };
    EXPECT_EQ(click(4, 0, text), 3) << "after two characters, one of two bytes";
    EXPECT_EQ(click(30, 0, text), 3) << "outside the field nothing moves";
    EXPECT_EQ(click(9, 4, area), 3) << "limited to the end of the line";
    EXPECT_EQ(click(4, 5, area), 6);
    EXPECT_EQ(click(3, 6, area), 16) << "the empty last line";
}

TEST(ResetForm, ControlsGoBackToTheirDefaults)
{
    form_fixture f;
    form_field *text = f.add(CONTROL_TEXT, "q", "default");
    form_field *box = f.add(CONTROL_CHECKBOX, "c", "on");
    box->checked = 1;
    form_field *reset = f.add(CONTROL_RESET, "r");
    mem_free(f.state(text)->value);
    f.state(text)->value = dup_string("typed");
    f.state(box)->state = 0;
    EXPECT_EQ(f.submit(reset), "(null)");
    EXPECT_STREQ(f.state(text)->value, "default");
    EXPECT_EQ(f.state(box)->state, 1);
}

// A control of a submission case: type, name, value (default value, or the typed value
// of text controls), checked (checkboxes; a select's option values "a|b" go in value,
// checked the chosen index), disabled.
struct control_spec {
    int type;
    const char *name;
    const char *value;
    int checked = 0;
    int disabled = 0;
};

form_field *add_spec(form_fixture &f, const control_spec &c)
{
    bool typed = c.type == CONTROL_TEXT || c.type == CONTROL_PASSWORD || c.type == CONTROL_TEXTAREA ||
                 c.type == CONTROL_FILE;
    form_field *field = f.add(c.type, c.name, c.type == CONTROL_SELECT || typed ? nullptr : c.value);
    field->checked = c.checked;
    if (c.disabled) field->state = FIELD_DISABLED;
    if (c.type == CONTROL_SELECT && c.value) {
        std::vector<std::string> options;
        for (const char *at = c.value;;) {
            const char *bar = strchr(at, '|');
            options.emplace_back(at, bar ? size_t(bar - at) : strlen(at));
            if (!bar) break;
            at = bar + 1;
        }
        field->option_count = int(options.size());
        field->values = alloc_array(char *, field->option_count);
        field->labels = alloc_array(char *, field->option_count);
        for (int i = 0; i < field->option_count; i++) {
            field->values[i] = dup_string(options[size_t(i)].c_str());
            field->labels[i] = dup_string(options[size_t(i)].c_str());
        }
        field->default_value = dup_string(field->values[c.checked]);
    }
    if (typed && c.value) {
        form_state *fs = f.state(field);
        mem_free(fs->value);
        fs->value = dup_string(c.value);
    }
    return field;
}

std::string hex_of(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string boundary(int count)
{
    std::string digits = std::to_string(count);
    return std::string(27, '-') + std::string(29 - digits.size(), '0') + digits;
}

const std::string urlencoded = "\x01" "application/x-www-form-urlencoded\n";

struct url_case {
    const char *what;
    const char *action;
    int method;
    std::vector<control_spec> controls;
    int submitter;   // index into controls
    std::string want;
};

const url_case url_cases[] = {
    {"text, checkbox and select",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_TEXT, "q", "a b&c"},
      {CONTROL_CHECKBOX, "c", "on", 1},
      {CONTROL_CHECKBOX, "unticked", "on", 0},
      {CONTROL_SELECT, "o", "one|two", 1},
      {CONTROL_SUBMIT, "go", "Go"}},
     4,
     "http://h.example/s?q=a+b%26c&c=on&o=two&go=Go"},
    {"what is skipped",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_TEXT, "q", "v"},
      {CONTROL_TEXT, "off", "v", 0, 1},
      {CONTROL_TEXT, nullptr, "v"},
      {CONTROL_TEXT, "", "v"},
      {CONTROL_BUTTON, "b", "B"},
      {CONTROL_SUBMIT, "other", "O"},
      {CONTROL_RESET, "r", "R"},
      {CONTROL_SELECT, "empty", nullptr},
      {CONTROL_HIDDEN, "h", "x"},
      {CONTROL_SUBMIT, "go", "Go"}},
     9,
     "http://h.example/s?q=v&h=x&go=Go"},
    {"the fragment goes last",
     "http://h.example/s?x=1#f",
     FORM_GET,
     {{CONTROL_TEXT, "q", "v"}, {CONTROL_SUBMIT, nullptr, nullptr}},
     1,
     "http://h.example/s?x=1&q=v#f"},
    {"a query ending in '?'",
     "http://h.example/s?",
     FORM_GET,
     {{CONTROL_TEXT, "q", "v"}, {CONTROL_SUBMIT, nullptr, nullptr}},
     1,
     "http://h.example/s?q=v"},
    {"a query ending in '&'",
     "http://h.example/s?a=1&",
     FORM_GET,
     {{CONTROL_TEXT, "q", "v"}, {CONTROL_SUBMIT, nullptr, nullptr}},
     1,
     "http://h.example/s?a=1&q=v"},
    {"two checked boxes of one name, in document order",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_CHECKBOX, "c", "1", 1}, {CONTROL_CHECKBOX, "c", "2", 1}, {CONTROL_SUBMIT, nullptr, nullptr}},
     2,
     "http://h.example/s?c=1&c=2"},
    {"an image button with a value",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_IMAGE, "i", "v"}},
     0,
     "http://h.example/s?i.x=1&i.y=1&i=v"},
    {"an image button without a value",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_IMAGE, "i", nullptr}},
     0,
     "http://h.example/s?i.x=1&i.y=1"},
    {"newlines of textareas and hidden values",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_TEXTAREA, "t", "l1\nl2"}, {CONTROL_HIDDEN, "h", "a\nb"}, {CONTROL_TEXT, "x", "c\nd"}},
     2,
     "http://h.example/s?t=l1%0D%0Al2&h=a%0D%0Ab&x=c%0Ad"},
    {"bytes that are kept",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_TEXT, "q", "a-b_c.d~e/f"}},
     0,
     "http://h.example/s?q=a-b_c.d%7Ee%2Ff"},
    {"a select option with an ampersand",
     "http://h.example/s",
     FORM_GET,
     {{CONTROL_SELECT, "o", "AT&T"}},
     0,
     "http://h.example/s?o=AT%26T"},
    {"POST",
     "http://h.example/p",
     FORM_POST,
     {{CONTROL_TEXT, "q", "a b&c"}, {CONTROL_TEXTAREA, "t", "l1\nl2"}},
     0,
     "http://h.example/p" + urlencoded + hex_of("q=a+b%26c&t=l1%0D%0Al2")},
    {"multipart without a named control",
     "http://h.example/m",
     FORM_POST_MULTIPART,
     {{CONTROL_TEXT, nullptr, "v"}},
     0,
     "http://h.example/m\x01multipart/form-data; boundary=" + boundary(0) + "\n" +
         hex_of("--" + boundary(0) + "--\r\n")},
    {"multipart",
     "http://h.example/m",
     FORM_POST_MULTIPART,
     {{CONTROL_TEXT, "q", "a b"}, {CONTROL_HIDDEN, "a\"b\r\nc", "x"}},
     0,
     "http://h.example/m\x01multipart/form-data; boundary=" + boundary(0) + "\n" +
         hex_of("--" + boundary(0) + "\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\na b\r\n--" + boundary(0) +
                "\r\nContent-Disposition: form-data; name=\"a%22b%0D%0Ac\"\r\n\r\nx\r\n--" + boundary(0) +
                "--\r\n")},
    {"a script action is given as it is",
     "JavaScript:go()",
     FORM_GET,
     {{CONTROL_TEXT, "q", "v"}},
     0,
     "JavaScript:go()"},
    {"no action", nullptr, FORM_GET, {{CONTROL_TEXT, "q", "v"}}, 0, "(null)"},
};

TEST(FormSubmissionUrl, UrlsByTheForm)
{
    for (const url_case &c : url_cases) {
        SCOPED_TRACE(c.what);
        form_fixture f;
        std::vector<form_field *> fields;
        for (const control_spec &spec : c.controls) {
            form_field *field = add_spec(f, spec);
            field->method = c.method;
            mem_free(field->action);
            field->action = c.action ? dup_string(c.action) : nullptr;
            fields.push_back(field);
        }
        std::string got = f.submit(fields[size_t(c.submitter)]);
        EXPECT_EQ(got, c.want);
        if (c.method != FORM_GET)
            for (size_t i = 0; i < got.size(); i++)
                if (static_cast<unsigned char>(got[i]) < 0x20) {
                    EXPECT_TRUE(got[i] == '\x01' || got[i] == '\n') << i;
                }
    }
}

TEST(FormSubmissionUrl, PairsFollowTheSourceOrder)
{
    form_fixture f;
    add_spec(f, {CONTROL_HIDDEN, "late", "2"})->control_position = 20;
    add_spec(f, {CONTROL_HIDDEN, "early", "1"})->control_position = 10;
    form_field *other = add_spec(f, {CONTROL_HIDDEN, "other", "0"});
    other->form_position = 7;
    form_field *submit = add_spec(f, {CONTROL_SUBMIT, "s", "S"});
    submit->control_position = 15;
    EXPECT_EQ(f.submit(submit), "http://h.example/s?early=1&s=S&late=2");
}

TEST(FormSubmissionUrl, ManyHiddenFieldsAreSortedQuickly)
{
    // Two hundred thousand hidden fields listed against their source order.
    form_fixture f;
    constexpr int count = 200000;
    for (int i = count; i >= 1; i--) {
        auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
        field->type = CONTROL_HIDDEN;
        field->name = dup_string("h");
        field->default_value = dup_string(std::to_string(i).c_str());
        field->form_position = 1;
        field->control_position = i;
        list_add_last(f.d->forms, &field->link);
    }
    form_field *submit = add_spec(f, {CONTROL_SUBMIT, "s", "S"});
    submit->control_position = count + 1;
    std::string got = f.submit(submit);
    std::string want = "http://h.example/s?";
    for (int i = 1; i <= count; i++) want += "h=" + std::to_string(i) + "&";
    EXPECT_TRUE(got == want + "s=S") << got.substr(got.size() - 200);
}

TEST(FormSubmissionUrl, TypedTextGoesToTheDocumentCodepage)
{
    form_fixture f;
    f.d->codepage = latin1();
    add_spec(f, {CONTROL_TEXT, "q", "\xC3\xA9"});
    form_field *hidden = add_spec(f, {CONTROL_HIDDEN, "h", "\xC3\xA9"});
    EXPECT_EQ(f.submit(hidden), "http://h.example/s?q=%E9&h=%C3%A9");
}

// The body of a multipart submission URL, decoded; "" when url is none.
std::string multipart_body(const std::string &url, std::string *content_type = nullptr)
{
    size_t mark = url.find('\x01'), newline = url.find('\n');
    if (mark == std::string::npos || newline == std::string::npos) return "";
    if (content_type) *content_type = url.substr(mark + 1, newline - mark - 1);
    std::string body;
    for (size_t i = newline + 1; i + 1 < url.size(); i += 2) body += char(std::stoi(url.substr(i, 2), nullptr, 16));
    return body;
}

TEST(Multipart, TheBoundaryIsTheSmallestThatOccursNowhere)
{
    struct boundary_case {
        const char *what;
        std::string value;
        int want;
    };
    std::string successive;
    for (int i = 0; i < 20000; i++) successive += boundary(i);
    const boundary_case cases[] = {
        {"the first two in a value", "x" + boundary(1) + boundary(0) + "y", 2},
        {"one that is not the first", boundary(1), 0},
        {"more dashes before it", "----" + boundary(0), 1},
        {"a huge count", std::string(27, '-') + std::string(29, '9'), 0},
        {"too few digits", boundary(0).substr(0, 55), 0},
        {"twenty thousand in a row", successive, 20000},
    };
    for (const boundary_case &c : cases) {
        SCOPED_TRACE(c.what);
        form_fixture f;
        form_field *field = add_spec(f, {CONTROL_HIDDEN, "h", c.value.c_str()});
        field->method = FORM_POST_MULTIPART;
        std::string type;
        std::string body = multipart_body(f.submit(field), &type);
        EXPECT_EQ(type, "multipart/form-data; boundary=" + boundary(c.want));
        EXPECT_EQ(body.substr(0, 58), "--" + boundary(c.want));
        EXPECT_NE(body.find("\r\n\r\n" + c.value + "\r\n--" + boundary(c.want) + "--\r\n"), std::string::npos);
    }
}

// A scratch directory with a file of every byte, one with a quote in its name, a FIFO
// and a directory.
struct upload_files {
    temporary_directory dir;
    std::string all_bytes = dir.path + "/up.bin";
    std::string quoted = dir.path + "/a\"b.txt";
    std::string fifo = dir.path + "/fifo";
    std::string directory = dir.path + "/sub";
    std::string bytes;

    upload_files()
    {
        for (int i = 0; i < 256; i++) bytes += char(i);
        bytes += boundary(0);
        write(all_bytes, bytes);
        write(quoted, "hi");
        mkfifo(fifo.c_str(), 0600);
        mkdir(directory.c_str(), 0700);
    }
    static void write(const std::string &path, const std::string &data)
    {
        FILE *file = fopen(path.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), file);
        fclose(file);
    }
};

std::string upload(form_fixture &f, const std::string &path)
{
    form_field *field = add_spec(f, {CONTROL_FILE, "up", path.c_str()});
    field->method = FORM_POST_MULTIPART;
    return f.submit(field);
}

TEST(Multipart, UploadsAFileWhole)
{
    upload_files files;
    form_fixture f;
    std::string body = multipart_body(upload(f, files.all_bytes));
    std::string b = boundary(1);
    std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"up.bin\"\r\n";
    std::string tail = "\r\n\r\n" + files.bytes + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(body.substr(0, head.size()), head);
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    form_fixture g;
    body = multipart_body(upload(g, files.quoted));
    EXPECT_NE(body.find("; filename=\"a%22b.txt\"\r\nContent-Type: text/plain; charset=" +
                        std::string(codepage_mime_name(utf8_cp_index)) + "\r\n\r\nhi\r\n"),
              std::string::npos)
        << body;
}

TEST(Multipart, OnlyRegularFilesAreRead)
{
    upload_files files;
    for (const std::string &path : {files.fifo, files.directory, std::string("/dev/zero"), std::string("/no/such")}) {
        SCOPED_TRACE(path);
        form_fixture f;
        EXPECT_EQ(upload(f, path), "(null)");
    }
    anonymous = 1;
    form_fixture f;
    EXPECT_EQ(upload(f, files.all_bytes), "(null)") << "no file is read in anonymous mode";
    anonymous = 0;
}

TEST(Multipart, AnEmptyFileFieldSendsAnEmptyPart)
{
    // The value attribute of a file field never names the file to send.
    upload_files files;
    form_fixture f;
    form_field *file = f.add(CONTROL_FILE, "up", files.all_bytes.c_str());
    file->method = FORM_POST_MULTIPART;
    std::string body = multipart_body(f.submit(file));
    EXPECT_NE(body.find("name=\"up\"; filename=\"\"\r\n\r\n\r\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("\xff"), std::string::npos);
}

TEST(Multipart, APathTypedIntoAnotherKindOfControlIsNotSent)
{
    upload_files files;
    form_fixture f;
    form_field *field = add_spec(f, {CONTROL_TEXT, "up", files.all_bytes.c_str()});
    field->method = FORM_POST_MULTIPART;
    field->type = CONTROL_FILE;   // the page came back with a file field there
    std::string body = multipart_body(f.submit(field));
    EXPECT_NE(body.find("filename=\"\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\xff"), std::string::npos);
}

TEST(ShownSubmissionUrl, ReadsNoFileAndResetsNothing)
{
    upload_files files;
    form_fixture f;
    form_field *field = add_spec(f, {CONTROL_FILE, "up", files.fifo.c_str()});
    field->method = FORM_POST_MULTIPART;
    char *url = shown_submission_url(&f.ses, &f.frame, field);
    EXPECT_STREQ(url, "http://h.example/s");
    mem_free(url);
    form_field *text = add_spec(f, {CONTROL_TEXT, "q", "typed"});
    form_field *reset = add_spec(f, {CONTROL_RESET, "r", "R"});
    EXPECT_EQ(shown_submission_url(&f.ses, &f.frame, reset), nullptr);
    EXPECT_STREQ(f.state(text)->value, "typed");
}

}  // namespace
