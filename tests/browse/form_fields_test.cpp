// Form fields on hand-made documents, without a terminal: the field editor's keys, the
// textarea cursor, clicks, reset, and the URLs that submissions load (GET, POST,
// multipart with uploads and boundaries).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/net/net_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/run_program.h"
#include "tests/support/tmux_pane.h"

namespace {

// A session whose root frame (40 x 20) shows a document without rows; controls are added
// with add, each a link of its own (a row of cells for text controls).
struct form_fixture {
    // The three objects point at one another: ses.root at frame, frame.session at ses, frame.view
    // at vs. A fixture therefore has to stay where it was built and must not be copied.
    browser_session ses{};
    frame_view frame{};
    formatted_document *d;
    view_state *vs;

    // Document and output use the same codepage here, so typed text reaches a submission without
    // conversion. A test that wants a conversion changes d->codepage afterwards.
    explicit form_fixture(int codepage = utf8_cp_index)
    {
        format_options options{};
        options.height = 20;
        options.output_codepage = codepage;
        d = new_formatted_document(&options);
        d->codepage = codepage;
        vs = new_view_state();
        // The list heads need to be initialised before any code walks them, as zeroed memory is
        // not an empty ring list.
        list_init(frame.subframes);
        list_init(ses.locations);
        frame.document = d;
        frame.view = vs;
        frame.width = 40;
        frame.height = 20;
        frame.session = &ses;
        ses.root = &frame;
    }
    // The fields and links made by add hang on the document, so nothing is freed for them one by
    // one.
    ~form_fixture()
    {
        destroy_vs(vs);
        free_formatted_document(d);
    }
    // A control of form 1 at control position position; value is its default (the
    // value attribute, or a textarea's text).
    form_field *add(int type, const char *name, const char *value = nullptr, int position = 0)
    {
        // Zeroed memory leaves members not set below at zero or null: not checked, neither
        // read-only nor disabled, no options, no wrapping.
        auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
        field->type = type;
        field->name = name ? dup_string(name) : nullptr;
        field->default_value = value ? dup_string(value) : nullptr;
        field->form_position = 1;
        // Without a position the controls number themselves 1, 2, 3 in the order they are added. A
        // test passes or sets another number to make the source order differ from the order of the
        // list.
        field->control_position = position ? position : d->link_count + 1;
        // Read before the link is created: link_count is at this moment the index that the new
        // link will get, and link_of depends on it.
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
        // The link may come with points of its own; they are freed before the array for this
        // control replaces them.
        if (link->points) mem_free(link->points);
        // With the sizes above, a textarea covers 10 x 3 = 30 cells and any other control 10.
        int cells = type == CONTROL_TEXTAREA ? field->cols * field->rows : field->size;
        link->points = static_cast<link_point *>(alloc_block(int(sizeof(link_point)) * cells));
        // Controls stand four rows apart, the first on row 0 and the second on row 4. Cells run
        // from column 2 to 11, and in a textarea they go on in the next row: cell 13 of a textarea
        // on row 4 is column 5 of row 5. Tests that click or scroll rely on these places.
        int row = 4 * (d->link_count - 1);
        for (int i = 0; i < cells; i++)
            link->points[i] = {2 + i % field->cols, row + (type == CONTROL_TEXTAREA ? i / field->cols : 0)};
        link->point_count = cells;
        return field;
    }
    // The state in the view, apart from the field itself: value holds the current text, and state
    // the cursor of a text control or the tick of a checkbox.
    form_state *state(form_field *field) { return find_form_state(&frame, field); }
    // Found through the index that add stored, which holds because a field's number is taken just
    // before its link is made.
    document_link *link_of(form_field *field) { return &d->links[field->global_number]; }
    // Gives the URL as a string and frees the original. "(null)" stands for no URL, which is what
    // a reset, a form without action or an unreadable upload leads to.
    std::string submit(form_field *control)
    {
        char *url = form_submission_url(&ses, &frame, control, nullptr);
        std::string got = url ? url : "(null)";
        if (url) mem_free(url);
        return got;
    }
};

// An absent clipboard text reads as "", so cases can compare without a check for null.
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
    // A byte offset into value, not a count of characters: after "\xC3\xA9", one character, the
    // cursor is 2.
    int cursor;
    int maxlength;        // 0: none
    int codepage;         // 0: UTF-8, 1: ISO-8859-1, 2: US-ASCII
    int key;
    int modifiers;
    const char *clipboard_before;
    // What field_key is to return: 1 when the field took the key, even if nothing changed, and 0
    // when the key is left to the caller.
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

// For each row a fresh field gets its text and cursor, takes one key, and is compared in return
// value, text, cursor and, where given, clipboard.
TEST(FieldKey, EditsByTheTable)
{
    for (const key_case &c : key_cases) {
        SCOPED_TRACE(c.what);
        // The codepage column of the table is an index into this array and not a codepage number
        // itself.
        int codepages[] = {utf8_cp_index, latin1(), 0};
        form_fixture f(codepages[c.codepage]);
        form_field *field = f.add(c.type, "f", c.value);
        // With wrapping the lines come from the column count. "abcdef" in 3 columns is "abc" and
        // "def", so End from offset 1 stops at 2, because 3 already belongs to the second line. In
        // 5 columns with hard wrapping, typing f after "abc de" makes 7 characters, and the blank
        // at offset 3 turns into a newline.
        field->wrap = c.wrap;
        field->cols = c.cols;
        // Zero keeps the unlimited length set by add. Typing measures the limit in characters, so
        // "\xC3\xA9" with limit 2 still takes an x. Enter in a textarea measures it in bytes, so
        // "a\xC3\xA9" with limit 3 takes no newline.
        if (c.maxlength) field->maxlength = c.maxlength;
        form_state *fs = f.state(field);
        fs->state = c.cursor;
        // Set for each case, to empty if need be, so that a text cut by an earlier case cannot
        // make a later one pass.
        set_clipboard_text(nullptr, c.clipboard_before ? c.clipboard_before : "");
        terminal_event event{EVENT_KEY, c.key, c.modifiers, 0};
        EXPECT_EQ(field_key(&f.ses, &f.frame, f.link_of(field), &event, 0), c.consumed);
        // Looked up again after the key instead of using the older pointer, and so is the text,
        // which an edit can replace by another block.
        fs = f.state(field);
        EXPECT_EQ(std::string(fs->value), c.want_value);
        EXPECT_EQ(fs->state, c.want_cursor);
        // Left out for cases that do not name a clipboard text, as theirs is of no interest.
        if (c.want_clipboard) {
            EXPECT_EQ(clipboard(), c.want_clipboard);
        }
    }
    // The clipboard is global and outlives the fixtures, so it is released by hand.
    free_clipboard();
}

// Two members are called state here. The one of the form_field says whether the control is
// read-only or disabled; the one of the form_state, reached through f.state, is the cursor.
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
    // Typing, deleting and the two cutting keys below must all leave the text alone, while Home
    // and End still move the cursor.
    for (int code : {int('x'), int(KEY_DELETE), int(KEY_BACKSPACE)}) key(code);
    key('x', KBD_CTRL);
    key('u', KBD_CTRL);
    EXPECT_STREQ(f.state(field)->value, "abc");
    key(KEY_END);
    EXPECT_EQ(f.state(field)->state, 3);
    // Disabled goes further than read-only: even a key that would just move the cursor is refused,
    // and the caller gets it back.
    field->state = FIELD_DISABLED;
    EXPECT_EQ(key(KEY_LEFT), 0) << "a disabled field takes no key";
    free_clipboard();
}

// The last argument of field_key set to 1 repeats the key until the cursor can go no further. The
// lines start at offsets 0, 4, 8 and 14, so from 9, column 1 of "three", Up ends at 1 and Down at
// 14 + 1 = 15.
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

TEST(FieldKey, EnteringALongTextareaCrossesItsLinesInOnePass)
{
    // Down from the link above enters the textarea with a repeated Up: from its last
    // line (the cursor stands at the end of the default text) to its first. 100,000
    // lines, each step wrapping the value anew, would hang the view for hours.
    form_fixture f;
    f.add(CONTROL_TEXT, "above");
    std::string text;
    for (int i = 0; i < 100000; i++) text += "line " + std::to_string(i) + "\n";
    text += "last";
    form_field *area = f.add(CONTROL_TEXTAREA, "t", text.c_str());
    // "last" takes the final four bytes, so two bytes before the end is its column 2.
    f.state(area)->state = int(text.size()) - 2;   // "last", column 2
    // Index 1 is the textarea, the second control added. enter_textarea is given no field and
    // works on the current link.
    f.vs->current_link = f.vs->wanted_link = 1;
    // The direction decides the line: Up goes to the first line and Down to the last. Both keep
    // column 2, so the first call must give offset 2 and the second the starting offset again.
    enter_textarea(&f.ses, &f.frame, KEY_UP);
    EXPECT_EQ(f.state(area)->state, 2) << "the first line, the column kept";
    enter_textarea(&f.ses, &f.frame, KEY_DOWN);
    EXPECT_EQ(f.state(area)->state, int(text.size()) - 2) << "back on the last line";
}

TEST(FieldKey, AnEditScrollsTheTextareaBoxIntoView)
{
    form_fixture f;
    f.add(CONTROL_TEXT, "a");
    form_field *area = f.add(CONTROL_TEXTAREA, "t", "");   // rows 4-6, columns 2-11
    // Five rows from 0 show rows 0 to 4. To show row 6, the last of the box, the top has to become
    // 6 - 5 + 1 = 2. In the same way 11 columns need to start at 1 to show column 11.
    f.frame.height = 5;
    f.frame.width = 11;
    f.vs->top_row = 0;
    terminal_event key{EVENT_KEY, 'x', 0, 0};
    ASSERT_EQ(field_key(&f.ses, &f.frame, f.link_of(area), &key, 0), 1);
    EXPECT_EQ(f.vs->top_row, 2);
    EXPECT_EQ(f.vs->left_column, 1);
    EXPECT_EQ(f.vs->wanted_top_row, 2);
    // Scrolling moves everything in the frame, so drawing just the changed field would not be
    // enough; -1 marks that no row counts as drawn.
    EXPECT_EQ(f.frame.last_drawn_row, -1) << "the frame is drawn completely";
}

TEST(FieldKey, NoFormControlIsAnInternalError)
{
    form_fixture f;
    // The link claims to be a text field but no form_field is attached. The death test runs the
    // call in a child process, so the fixture here is not affected.
    document_link *link = new_document_link(f.d);
    link->kind = LINK_KIND_TEXT_FIELD;
    terminal_event event{EVENT_KEY, 'x', 0, 0};
    EXPECT_DEATH(field_key(&f.ses, &f.frame, link, &event, 0), "link has no form control");
}

TEST(FieldKey, TheViewGivesKeysToTheCurrentFieldFirst)
{
    form_fixture f;
    form_field *field = f.add(CONTROL_TEXT, "q", "");
    // Both the current and the wanted link are set to the field; the view decides by the current
    // link whether a field gets the key first.
    f.vs->current_link = f.vs->wanted_link = 0;
    terminal_event digit{EVENT_KEY, '3', 0, 0};
    // Outside a field a digit would start a repeat count. The field takes it first, so the count
    // stays off and editing_field records that typing has begun.
    EXPECT_EQ(frame_event_handler(&f.ses, &digit), 1);
    EXPECT_STREQ(f.state(field)->value, "3") << "a digit is typed, not counted";
    EXPECT_FALSE(f.ses.count_active);
    EXPECT_EQ(f.vs->editing_field, 1);
    terminal_event f1{EVENT_KEY, KEY_F1, 0, 0};
    // The field has no use for F1 and neither has the view, so 0 comes back. The key also ends the
    // editing.
    EXPECT_EQ(frame_event_handler(&f.ses, &f1), 0);
    EXPECT_EQ(f.vs->editing_field, 0);
}

TEST(FieldKey, BrailleArrowsWaitForTypingWhichStartsAtTheCursor)
{
    // The field's cells are columns 2 to 11 of row 0; the braille cursor on the third.
    form_fixture f;
    // A copy, so that setting braille does not change the default shared by other tests.
    term_spec spec = default_term_spec;
    spec.braille = 1;
    terminal term{};
    term.spec = &spec;
    f.ses.terminal = &term;
    form_field *field = f.add(CONTROL_TEXT, "q", "12345");
    document_link *link = f.link_of(field);
    f.vs->current_link = f.vs->wanted_link = 0;
    // The field begins at column 2, so column 4 is its third cell, which is text offset 2.
    f.vs->cursor_column = 4;
    auto key = [&](int code, int modifiers = 0) {
        terminal_event event{EVENT_KEY, code, modifiers, 0};
        return field_key(&f.ses, &f.frame, link, &event, 0);
    };
    // As long as nothing is typed these keys are not taken, so that the view can move the braille
    // cursor with them.
    for (int arrow : {KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_ENTER}) EXPECT_EQ(key(arrow), 0) << arrow;
    EXPECT_EQ(f.state(field)->state, 5) << "the text cursor stays at the end";
    // A key the field does not take leaves the text cursor too.
    EXPECT_EQ(key('y', KBD_CTRL), 0);
    EXPECT_EQ(f.state(field)->state, 5);
    // The first editing key puts the text cursor at the braille cursor, offset 2, and then acts:
    // Backspace removes the "2" before it, which leaves "1345" with the cursor at 1.
    EXPECT_EQ(key(KEY_BACKSPACE), 1);
    EXPECT_STREQ(f.state(field)->value, "1345");
    EXPECT_EQ(f.state(field)->state, 1);
    // With editing under way the same arrow belongs to the field and moves the text cursor from 1
    // to 2.
    f.vs->editing_field = 1;
    EXPECT_EQ(key(KEY_RIGHT), 1);
    EXPECT_EQ(f.state(field)->state, 2);
    // Another event first puts the braille cursor where the terminal cursor stands.
    term.cursor_x = 7;
    term.cursor_y = 0;
    // The mouse event is not taken by the field, yet it carries the terminal's cursor, 7 and 0,
    // over into the view.
    terminal_event click{EVENT_MOUSE, 7, 0, 0};
    EXPECT_EQ(field_key(&f.ses, &f.frame, link, &click, 0), 0);
    EXPECT_EQ(f.vs->cursor_column, 7);
    EXPECT_EQ(f.vs->cursor_row, 0);
}

TEST(FormSubmissionUrl, AControlOfUnknownTypeIsAnInternalError)
{
    form_fixture f;
    form_field *submit = f.add(CONTROL_SUBMIT, "s", "S");
    // The type is changed after add has built a valid control, so that the submission is the first
    // to meet the bad number.
    f.add(CONTROL_HIDDEN, "h", "x")->type = 13;
    EXPECT_DEATH(f.submit(submit), "bad form control type");
}

// The result is the index of a cell in the visible box, row times columns plus column. Finding it
// also scrolls the box as far as needed to show the cursor.
TEST(TextareaCursor, CellAndScrolling)
{
    form_fixture f;
    form_field *area = f.add(CONTROL_TEXTAREA, "t", "a\nb\nc\nd\nefghijklmnopq");
    // A box of 4 x 2 cells, smaller than the text both ways, so that it has to scroll down as well
    // as sideways.
    area->cols = 4;
    area->rows = 2;
    form_state *fs = f.state(area);
    fs->state = 4;   // "c"
    EXPECT_EQ(textarea_cursor_cell(&f.frame, area, fs), 4) << "row 1 of the box";
    EXPECT_EQ(fs->scroll_row, 1);
    // The long line starts at offset 8, so 16 is its column 8. The box scrolls sideways by 8 - 4 +
    // 1 = 5, which puts the cursor in column 3 of row 1, cell 7.
    fs->state = 16;   // column 8 of the long line, unwrapped
    EXPECT_EQ(textarea_cursor_cell(&f.frame, area, fs), 3 + 4);
    EXPECT_EQ(fs->scroll_column, 5);
    EXPECT_EQ(fs->scroll_row, 3);
    // Going back to the start undoes both kinds of scrolling.
    fs->state = 0;
    EXPECT_EQ(textarea_cursor_cell(&f.frame, area, fs), 0);
    EXPECT_EQ(fs->scroll_column, 0);
    EXPECT_EQ(fs->scroll_row, 0);
}

TEST(PlaceFieldCursor, ClicksMoveTheTextCursor)
{
    form_fixture f;
    // The literal is split because b and c are hex digits, which the compiler would otherwise read
    // as part of the escape before them.
    form_field *text = f.add(CONTROL_TEXT, "q", "a\xC3\xA9" "bc");   // row 0 from column 2
    form_field *area = f.add(CONTROL_TEXTAREA, "t", "one\nlonger line\n");   // rows 4-6
    auto click = [&](int x, int y, form_field *field) {
        terminal_event event{EVENT_MOUSE, x, y, 0};
        place_field_cursor(&f.frame, f.link_of(field), &event);
        return f.state(field)->state;
    };
    // Column 4 is the third cell, the place after "a" and the accented letter. These take 1 + 2
    // bytes, so the cursor goes to 3.
    EXPECT_EQ(click(4, 0, text), 3) << "after two characters, one of two bytes";
    // Column 30 is past the field's last cell at column 11, so the cursor stays at 3.
    EXPECT_EQ(click(30, 0, text), 3) << "outside the field nothing moves";
    // Column 9 would be the eighth character of "one", which has three, so the cursor stops before
    // the newline at offset 3.
    EXPECT_EQ(click(9, 4, area), 3) << "limited to the end of the line";
    // The second line starts at offset 4 and column 4 is its third cell: 4 + 2 = 6. "longer line"
    // then ends at 15 with its newline, which puts the empty line clicked next at 16.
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
    // The state owns its value, so the old text is freed before a heap copy replaces it. Text and
    // tick are now both different from the defaults of their controls.
    mem_free(f.state(text)->value);
    f.state(text)->value = dup_string("typed");
    f.state(box)->state = 0;
    // Submitting through a reset button loads nothing. It works through its effect on the states,
    // which the next lines check.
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

// Puts a control into the fixture's form. What a user would type goes into the view's state, what
// the page would give goes into the field's default, and the two must not be mixed up, as the file
// field tests depend on the difference.
form_field *add_spec(form_fixture &f, const control_spec &c)
{
    bool typed = c.type == CONTROL_TEXT || c.type == CONTROL_PASSWORD || c.type == CONTROL_TEXTAREA ||
                 c.type == CONTROL_FILE;
    // Selects also start without a default, because theirs is the value of the chosen option and
    // is set once the options are known.
    form_field *field = f.add(c.type, c.name, c.type == CONTROL_SELECT || typed ? nullptr : c.value);
    field->checked = c.checked;
    if (c.disabled) field->state = FIELD_DISABLED;
    if (c.type == CONTROL_SELECT && c.value) {
        std::vector<std::string> options;
        // Splits at the bars: "one|two" gives two options, and a value without a bar gives one. An
        // empty piece would count as an option too.
        for (const char *at = c.value;;) {
            const char *bar = strchr(at, '|');
            options.emplace_back(at, bar ? size_t(bar - at) : strlen(at));
            if (!bar) break;
            at = bar + 1;
        }
        // Values and labels are separate heap copies of the same texts, since the field owns both
        // arrays along with each string in them.
        field->option_count = int(options.size());
        field->values = alloc_array(char *, field->option_count);
        field->labels = alloc_array(char *, field->option_count);
        for (int i = 0; i < field->option_count; i++) {
            field->values[i] = dup_string(options[size_t(i)].c_str());
            field->labels[i] = dup_string(options[size_t(i)].c_str());
        }
        // checked is used as an index here and has to be below the number of options. With
        // "one|two" and 1 the field sends "two".
        field->default_value = dup_string(field->values[c.checked]);
    }
    if (typed && c.value) {
        // Replaces the text in the view's state and leaves default_value null, just as if the user
        // had typed into an empty control.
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
    // The unsigned char matters: with a signed char, bytes from 0x80 on would be negative and
    // index in front of the digits.
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Always 56 characters: 27 dashes and a count padded to 29 digits. For 20000 these are 24 zeros
// and the five digits.
std::string boundary(int count)
{
    std::string digits = std::to_string(count);
    return std::string(27, '-') + std::string(29 - digits.size(), '0') + digits;
}

// A submission with a body is written as one string: the URL, the byte 1, the content type, a
// newline and the body in hex. The literal is split because the "a" of "application" would
// otherwise be read as a hex digit of the escape.
const std::string urlencoded = "\x01" "application/x-www-form-urlencoded\n";

struct url_case {
    const char *what;
    const char *action;
    int method;
    std::vector<control_spec> controls;
    int submitter;   // index into controls
    // For GET the URL with the pairs as its query; for the two POST kinds the URL, the type and
    // the hex body in one string.
    std::string want;
};

// Built when the program starts, from urlencoded above, so that constant has to stay in front of
// it in this file. A submit button adds its pair only when it is the submitter: in the case on
// skipped controls "other" is left out and "go=Go" sent. Two controls of one name both count, and
// newlines become %0D%0A in textareas and hidden values but %0A in a text field.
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
            // add_spec gives the control the fixture's usual action, which is then freed and
            // replaced by that of the case, or by null to stand for a form without one.
            form_field *field = add_spec(f, spec);
            field->method = c.method;
            mem_free(field->action);
            field->action = c.action ? dup_string(c.action) : nullptr;
            fields.push_back(field);
        }
        // The submitter is picked by its index in the list of controls, so putting a control in
        // front of it means changing the index too.
        std::string got = f.submit(fields[size_t(c.submitter)]);
        EXPECT_EQ(got, c.want);
        // In a body kept as hex no newline of the data can appear raw. The only control characters
        // left are the two separators, and a further one would break the splitting at the first
        // newline.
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
    // The list order is late, early, other, submit, but the positions are 20, 10, 3 and 15. The
    // query therefore reads early, s, late, with the button's pair in the middle. "other" belongs
    // to form 7 and is left out.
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
    // Counting down puts position 200000 first in the list and 1 last, the full reverse of the
    // order that is wanted. The fields are made by hand, without links, because add would also lay
    // out cells for each.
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
    // After the last hidden field, so that the button's pair ends the query.
    submit->control_position = count + 1;
    std::string got = f.submit(submit);
    std::string want = "http://h.example/s?";
    for (int i = 1; i <= count; i++) want += "h=" + std::to_string(i) + "&";
    // Compared as a whole but reported by its last 200 characters, since the query is millions of
    // bytes long.
    EXPECT_TRUE(got == want + "s=S") << got.substr(got.size() - 200);
}

TEST(FormSubmissionUrl, TypedTextGoesToTheDocumentCodepage)
{
    form_fixture f;
    // The document alone gets the other codepage; the output, and with it the typed text, stays
    // UTF-8.
    f.d->codepage = latin1();
    add_spec(f, {CONTROL_TEXT, "q", "\xC3\xA9"});
    form_field *hidden = add_spec(f, {CONTROL_HIDDEN, "h", "\xC3\xA9"});
    // The typed letter is converted and sent as the single byte E9. The hidden value is taken as
    // bytes of the page already and goes out unchanged, as C3 A9.
    EXPECT_EQ(f.submit(hidden), "http://h.example/s?q=%E9&h=%C3%A9");
}

// The body of a multipart submission URL, decoded; "" when url is none.
std::string multipart_body(const std::string &url, std::string *content_type = nullptr)
{
    // Both separators have to be there; "(null)" has neither and gives an empty body. The first
    // newline is the right one, because the type in front of it has none and the hex after it
    // cannot.
    size_t mark = url.find('\x01'), newline = url.find('\n');
    if (mark == std::string::npos || newline == std::string::npos) return "";
    if (content_type) *content_type = url.substr(mark + 1, newline - mark - 1);
    std::string body;
    // Two digits make a byte, so "2d2d" is "--".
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
    // Holds every boundary from 0 to 19999, so 20000 is the smallest that is free. Trying the
    // counts one after another, each with a search of the whole value, would mean 20,000 passes
    // over more than a megabyte.
    std::string successive;
    for (int i = 0; i < 20000; i++) successive += boundary(i);
    // A count is taken only if its complete boundary occurs. Boundary 1 alone leaves 0 free, and
    // so does boundary 0 without its last digit, as 55 of 56 characters do not collide. Four more
    // dashes in front do not help, since the whole boundary is still found behind them.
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
        // The 58 characters are the two dashes that open a part and the 56 of the boundary.
        EXPECT_EQ(body.substr(0, 58), "--" + boundary(c.want));
        // The value must follow the blank line unchanged, with the closing delimiter right behind
        // it.
        EXPECT_NE(body.find("\r\n\r\n" + c.value + "\r\n--" + boundary(c.want) + "--\r\n"), std::string::npos);
    }
}

// A scratch directory with a file of every byte, one with a quote in its name, a FIFO
// and a directory.
struct upload_files {
    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    temporary_directory dir;
    std::string all_bytes = dir.path + "/up.bin";
    std::string quoted = dir.path + "/a\"b.txt";
    std::string fifo = dir.path + "/fifo";
    std::string directory = dir.path + "/sub";
    std::string bytes;

    upload_files()
    {
        // Contains a zero byte, line ends and 0xFF. Boundary 0 at the end forces an upload of this
        // file to use boundary 1, so the boundary in a request also tells whether the file was
        // searched.
        for (int i = 0; i < 256; i++) bytes += char(i);
        bytes += boundary(0);
        write(all_bytes, bytes);
        write(quoted, "hi");
        // Opening a FIFO for reading waits for a writer, and none ever comes here, so code that
        // simply opened it would hang the test.
        mkfifo(fifo.c_str(), 0600);
        mkdir(directory.c_str(), 0700);
    }
    // Writes by size and not up to a zero byte, which the file of all bytes needs. The tmux tests
    // use it for their configuration and scripts as well.
    static void write(const std::string &path, const std::string &data)
    {
        FILE *file = fopen(path.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), file);
        fclose(file);
    }
};

// The path counts as typed by the user, the one way in which a file field may name a file.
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
    // Boundary 0 occurs in the file, so the next count is used.
    std::string b = boundary(1);
    // Head and tail are compared separately. What may stand between them, such as a header with
    // the type of the file, is left open.
    std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"up.bin\"\r\n";
    std::string tail = "\r\n\r\n" + files.bytes + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(body.substr(0, head.size()), head);
    // Without this the subtraction below would wrap around for a short body and substr would
    // throw.
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    // A second fixture, because in the first one the form would still have the field for the other
    // file. The quote in the name is sent as %22, since a bare one would end the filename
    // parameter.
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
    // Each would do harm if simply read: the FIFO blocks, /dev/zero never ends, and a directory or
    // a missing file has no bytes to give. No URL at all comes back, so nothing is sent.
    for (const std::string &path : {files.fifo, files.directory, std::string("/dev/zero"), std::string("/no/such")}) {
        SCOPED_TRACE(path);
        form_fixture f;
        EXPECT_EQ(upload(f, path), "(null)");
    }
    // The same file uploads in the test above, so it is the flag that stops it here. The flag is
    // global and is cleared again for the tests that follow.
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
    // add stores the path as the default, the place where a value attribute goes, and the user has
    // typed nothing.
    form_field *file = f.add(CONTROL_FILE, "up", files.all_bytes.c_str());
    file->method = FORM_POST_MULTIPART;
    std::string body = multipart_body(f.submit(file));
    EXPECT_NE(body.find("name=\"up\"; filename=\"\"\r\n\r\n\r\n"), std::string::npos) << body;
    // 0xFF is one of the file's bytes and occurs nowhere in the headers, so finding it would mean
    // that the file was read.
    EXPECT_EQ(body.find("\xff"), std::string::npos);
}

TEST(Multipart, APathTypedIntoAnotherKindOfControlIsNotSent)
{
    upload_files files;
    form_fixture f;
    form_field *field = add_spec(f, {CONTROL_TEXT, "up", files.all_bytes.c_str()});
    field->method = FORM_POST_MULTIPART;
    // The typed text stays in the view's state while the control changes its kind under it. A path
    // entered for another purpose must not turn into a file to send.
    field->type = CONTROL_FILE;   // the page came back with a file field there
    std::string body = multipart_body(f.submit(field));
    EXPECT_NE(body.find("filename=\"\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\xff"), std::string::npos);
}

TEST(ShownSubmissionUrl, ReadsNoFileAndResetsNothing)
{
    upload_files files;
    form_fixture f;
    // The field names the FIFO, so an attempt to read the file for display would hang here.
    form_field *field = add_spec(f, {CONTROL_FILE, "up", files.fifo.c_str()});
    field->method = FORM_POST_MULTIPART;
    char *url = shown_submission_url(&f.ses, &f.frame, field);
    // For a form with a body the URL shown is the bare action, without type or data.
    EXPECT_STREQ(url, "http://h.example/s");
    mem_free(url);
    form_field *text = add_spec(f, {CONTROL_TEXT, "q", "typed"});
    form_field *reset = add_spec(f, {CONTROL_RESET, "r", "R"});
    // No URL for a reset button, as with a real submission, but here the typed text has to
    // survive.
    EXPECT_EQ(shown_submission_url(&f.ses, &f.frame, reset), nullptr);
    EXPECT_STREQ(f.state(text)->value, "typed");
}

// tests/support/form_recorder.py on 127.0.0.1: serves the pages written with page() and
// records every request whole.
struct form_recorder {
    // Declared before process, so it is destroyed after it and the server never outlives the
    // directory it serves from.
    net_harness::scratch_directory dir;
    net_harness::server_process process;
    // Chosen when the recorder is made, so that url can be used in the text of pages.
    int port = free_loopback_port();

    bool start()
    {
        // The directory has to exist before the server starts and before page writes into it, so
        // start comes first in each test.
        mkdir((dir.path + "/www").c_str(), 0700);
        return process.start({"/usr/bin/python3", std::string(NORFA_SOURCE_DIR) + "/tests/support/form_recorder.py",
                              std::to_string(port), dir.path + "/www", dir.path + "/log"},
                             port);
    }
    // Pages are plain files, so writing the same name again changes what the next request gets.
    // The test that swaps a page relies on it.
    void page(const std::string &name, const std::string &html) const { dir.write("www/" + name, html); }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }
    // Every request so far, in the order they came.
    std::vector<std::string> requests() const
    {
        // The log is a row of records, each "=== ", a length, a newline and that many bytes.
        // Because of the length a request may hold newlines or even "=== " itself.
        std::string log = dir.read("log");
        std::vector<std::string> out;
        for (size_t at = 0; at < log.size();) {
            size_t newline = log.find('\n', at);
            // Stops at a record whose first line is not complete yet, which can happen while the
            // server is writing. A later call reads the log afresh.
            if (log.compare(at, 4, "=== ") || newline == std::string::npos) break;
            size_t length = std::stoul(log.substr(at + 4, newline - at - 4));
            out.push_back(log.substr(newline + 1, length));
            at = newline + 1 + length;
        }
        return out;
    }
    // The requests other than for the pages.
    std::vector<std::string> submissions() const
    {
        // A GET for a name ending in .html loads a page and is dropped. Anything else counts, so
        // the forms in these tests use actions without that ending.
        std::vector<std::string> out;
        for (const std::string &request : requests())
            if (request.compare(0, 4, "GET ") || request.find(".html ") == std::string::npos) out.push_back(request);
        return out;
    }
    // Waits up to ms for the count'th submission; "" when it does not come.
    std::string submission(size_t count = 1, int ms = 20000) const
    {
        // The log is read again every 50 ms. The count starts at 1 and covers the whole life of
        // the server, so the second submission of a test is number 2.
        for (int waited = 0;; waited += 50) {
            std::vector<std::string> got = submissions();
            if (got.size() >= count) return got[count - 1];
            if (waited >= ms) return "";
            usleep(50000);
        }
    }
};

// An empty request, the result of a wait that timed out, gives an empty line, and the comparison
// then fails with a readable message.
std::string request_line(const std::string &request) { return request.substr(0, request.find("\r\n")); }
// Needs a request with the blank line after its headers, so the request has to have arrived before
// this is called.
std::string request_body(const std::string &request) { return request.substr(request.find("\r\n\r\n") + 4); }

// norfa in an 80 x 25 tmux pane showing url, HOME a fresh directory whose norfa.cfg holds
// config; environment and arguments go before and after the program.
class FormPane : public tmux_pane {
public:
    FormPane(const std::string &url, const std::string &config = "", const std::string &environment = "",
             const std::string &arguments = "")
    {
        // The directory and the settings are written before tmux starts the script, as the program
        // reads them at its start.
        mkdir((home.path + "/.norfa").c_str(), 0700);
        upload_files::write(home.path + "/.norfa/norfa.cfg", config);
        // The script clears what could change the result from outside: HOME is the fresh directory
        // and WWW_HOME is unset. The environment stands in front of the program on the same line,
        // so it applies to the program alone. The sleep keeps the pane open after the program
        // ends, so its last screen can still be read. The shell sees the url unquoted, so it must
        // hold no characters special to the shell.
        upload_files::write(dir + "/run.sh", "ulimit -c 0\nunset WWW_HOME\nHOME=" + home.path +
                                                 " ASAN_OPTIONS=detect_leaks=0 " + environment + " " +
                                                 NORFA_BINARY_DIR + "/norfa -no-connect " + arguments + " " + url +
                                                 "\necho $? > " + dir + "/status\nsleep 60\n");
        tmux("-u new-session -d -s t -x 80 -y 25 'sh " + dir + "/run.sh'");
    }
    // Takes tmux key names separated by blanks, such as "Down Enter" or "C-u". Text that could be
    // mistaken for a key name goes through type.
    void keys(const std::string &keys) { tmux("send-keys -t t " + keys); }
    // Sent letter by letter because of -l. The text stands in single quotes for the shell and so
    // cannot contain one itself.
    void type(const std::string &text) { tmux("send-keys -t t -l '" + text + "'"); }
    // A click of button (0 left, 2 right) on the cell where text starts on the screen.
    void click(const std::string &text, int button = 0) { ASSERT_TRUE(click_on(text, button)) << screen(); }
    temporary_directory home;
};

// Walks through one form with keys alone, and waits for each change to appear before the next key,
// because keys sent too early would go to the old state of the screen.
TEST(FormsInTmux, GetSubmitsTypedValuesBackShowsThemResetRestores)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    peer.page("get.html", "<form action=\"/s\" method=\"get\"><input name=\"q\"><br>"
                          "<input type=\"checkbox\" name=\"c\"><br>"
                          "<select name=\"o\"><option>one<option>two</select><br>"
                          "<input type=\"submit\" value=\"Send\"></form>"
                          "<form action=\"/t\"><select name=\"o\"><option>AT&amp;T</select>"
                          "<input type=submit value=Other></form>");
    FormPane pane(peer.url("get.html"));
    ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
    pane.type("a b&c");
    // The underscore behind the text is an unfilled cell of the field, so the wait ends only when
    // the field itself shows the text.
    ASSERT_TRUE(pane.shows("a b&c_")) << pane.screen();
    pane.keys("Down Enter");
    ASSERT_TRUE(pane.shows("[X]")) << pane.screen();
    ASSERT_TRUE(pane.shows("[one]")) << pane.screen();
    // Enter on a select opens a menu of its options. The next Down and Enter choose "two" there,
    // and the closed control then shows it.
    pane.keys("Down Enter");
    ASSERT_TRUE(pane.shows("two")) << pane.screen();
    pane.keys("Down Enter");
    ASSERT_TRUE(pane.shows("[two]")) << pane.screen();
    pane.keys("Down Enter");
    EXPECT_EQ(request_line(peer.submission()), "GET /s?q=a+b%26c&c=on&o=two HTTP/1.1");
    ASSERT_TRUE(pane.shows("recorded 1")) << pane.screen();
    // Back: the typed values are shown; the menu's "Reset form" restores the defaults.
    pane.keys("z");
    ASSERT_TRUE(pane.shows("a b&c_")) << pane.screen();
    EXPECT_TRUE(pane.shows("[X]")) << pane.screen();
    pane.click("[X]", 2);
    ASSERT_TRUE(pane.shows("Reset form")) << pane.screen();
    EXPECT_TRUE(pane.shows("Submit form")) << pane.screen();
    pane.keys("r");
    EXPECT_TRUE(pane.hides("a b&c")) << pane.screen();
    EXPECT_TRUE(pane.hides("[X]")) << pane.screen();
    // The other form sends its option's text, the entity decoded.
    pane.keys("Down Down Down Down Down Enter");
    // The page wrote the ampersand as an entity. It is sent as %26, since a bare one would
    // separate two pairs.
    EXPECT_EQ(request_line(peer.submission(2)), "GET /t?o=AT%26T HTTP/1.1");
    pane.keys("Q");
}

TEST(FormsInTmux, EnterInAFieldWithoutSubmitButtonSubmitsAClickPlacesTheCursor)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    peer.page("one.html", "<form action=\"/s?x=1#f\"><input name=\"q\" value=\"abcd\"></form>");
    FormPane pane(peer.url("one.html"));
    ASSERT_TRUE(pane.shows("abcd_")) << pane.screen();
    // The click on "cd" puts the cursor before the c, so the X lands in the middle; without the
    // click it would follow the d.
    pane.click("cd");
    pane.type("X");
    ASSERT_TRUE(pane.shows("abXcd_")) << pane.screen();
    pane.keys("Enter");
    // The query of the action is kept and added to, while its fragment is not part of what goes to
    // the server.
    EXPECT_EQ(request_line(peer.submission()), "GET /s?x=1&q=abXcd HTTP/1.1");
    pane.keys("Q");
}

TEST(FormsInTmux, PostSendsTheUrlencodedBody)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    peer.page("post.html", "<form action=\"/p\" method=\"post\"><input name=\"q\"><br>"
                           "<textarea name=\"t\" rows=\"3\"></textarea><br>"
                           "<textarea name=\"w\" cols=\"10\" rows=\"3\" wrap=\"hard\">aaaa bbbb cccc dddd</textarea>"
                           "<br><input type=\"submit\" value=\"Send\"></form>");
    FormPane pane(peer.url("post.html"));
    ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
    pane.type("a b&c");
    pane.keys("Down");
    pane.type("l1");
    // Within a textarea Enter is a line end and submits nothing.
    pane.keys("Enter");
    pane.type("l2");
    ASSERT_TRUE(pane.shows("l2___")) << pane.screen();
    // Tab leaves a textarea at once, where Down would first go through its lines. The first Tab
    // reaches the second textarea and the next one the button.
    pane.keys("Tab Tab Enter");
    std::string request = peer.submission();
    EXPECT_EQ(request_line(request), "POST /p HTTP/1.1");
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << request;
    // The second textarea is sent with hard line ends although nobody edited it: in 10 columns
    // "aaaa bbbb" fills the first line and the blank behind it becomes %0D%0A. The length header
    // must count the encoded body.
    std::string body = "q=a+b%26c&t=l1%0D%0Al2&w=aaaa+bbbb%0D%0Acccc+dddd";
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos)
        << request;
    EXPECT_EQ(request_body(request), body);
    pane.keys("Q");
}

const char upload_page[] = "<form action=\"/u\" method=\"post\" enctype=\"multipart/form-data\">"
                           "<input type=\"file\" name=\"f\"><br><input type=\"submit\" value=\"Send\"></form>";

// The same file and boundary as in the test without a terminal, but here the bytes have gone
// through the network. The comparison at the end starts behind the part's headers and covers
// everything to the last byte.
TEST(FormsInTmux, MultipartUploadsTheTypedFile)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    peer.page("up.html", upload_page);
    upload_files files;
    FormPane pane(peer.url("up.html"));
    ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
    pane.type(files.all_bytes);
    pane.keys("Down Enter");
    std::string request = peer.submission();
    EXPECT_EQ(request_line(request), "POST /u HTTP/1.1");
    std::string b = boundary(1);
    EXPECT_NE(request.find("\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"), std::string::npos)
        << request;
    std::string body = request_body(request);
    std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"up.bin\"\r\n";
    EXPECT_EQ(body.substr(0, head.size()), head);
    EXPECT_EQ(body.substr(body.find("\r\n\r\n") + 4), files.bytes + "\r\n--" + b + "--\r\n");
    pane.keys("Q");
}

TEST(FormsInTmux, AFileFieldNeverSendsWhatThePageNames)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    upload_files files;
    // The path is given twice. In the file field it must be ignored; in the hidden field it is
    // ordinary text and is sent as such, the name without the contents.
    peer.page("hostile.html", "<form action=\"/h\" method=\"post\" enctype=\"multipart/form-data\">"
                              "<input type=\"file\" name=\"f\" value=\"" + files.all_bytes + "\">"
                              "<input type=\"hidden\" name=\"p\" value=\"" + files.all_bytes + "\">"
                              "<input type=\"submit\" value=\"Send\"></form>");
    // A field where a path was typed, and the page then coming back with a file field there.
    std::string text_field = "<form action=\"/h\" method=\"post\" enctype=\"multipart/form-data\">"
                             "<input name=\"f\"                ><input type=\"submit\" value=\"Send\"></form>";
    peer.page("swap.html", text_field);
    FormPane pane(peer.url("hostile.html"));
    ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
    pane.keys("Down Enter");
    std::string request = peer.submission();
    std::string body = request_body(request);
    EXPECT_NE(body.find("name=\"f\"; filename=\"\"\r\n\r\n\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"p\"\r\n\r\n" + files.all_bytes + "\r\n"), std::string::npos) << body;
    EXPECT_EQ(body.find('\xff'), std::string::npos) << "the file's bytes were sent";
    // The file holds boundary 0, so a program that had read it would have had to choose 1.
    EXPECT_NE(request.find("boundary=" + boundary(0) + "\r\n"), std::string::npos) << request;
    ASSERT_TRUE(pane.shows("recorded 1")) << pane.screen();
    pane.keys("g");
    ASSERT_TRUE(pane.shows("Go to URL")) << pane.screen();
    pane.type(peer.url("swap.html"));
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
    pane.type("/tmp/x");
    ASSERT_TRUE(pane.shows("/tmp/x")) << pane.screen();
    std::string file_field = text_field;
    file_field.replace(file_field.find("name=\"f\"                "), 25, "type=\"file\" name=\"f\"     ");
    // The replacement is as long as what it replaces, so the rest of the form keeps its place in
    // the source when the page is loaded again.
    ASSERT_EQ(file_field.size(), text_field.size());
    peer.page("swap.html", file_field);
    // The program is told to load the page anew, and the field at the same place is now a file
    // field. The wait below makes sure that the new page is on the screen before the form is sent.
    pane.keys("C-r");
    ASSERT_TRUE(pane.hides("/tmp/x")) << pane.screen();
    pane.keys("Down Enter");
    body = request_body(peer.submission(2));
    // The typed path must not have passed into the new field, neither as the name of a file nor as
    // text.
    EXPECT_NE(body.find("name=\"f\"; filename=\"\"\r\n\r\n\r\n"), std::string::npos) << body;
    EXPECT_EQ(body.find("/tmp/x"), std::string::npos) << body;
    pane.keys("Q");
}

TEST(FormsInTmux, UploadsThatCannotBeReadGiveABoxAndSendNothing)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    peer.page("up.html", upload_page);
    upload_files files;
    {
        // In its own block, so that this pane is gone before the next one starts. The path is that
        // of a readable file, so the refusal comes from anonymous mode.
        FormPane pane(peer.url("up.html"), "", "", "-anonymous");
        ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
        pane.type(files.all_bytes);
        pane.keys("Down Enter");
        EXPECT_TRUE(pane.shows("Error while posting form")) << pane.screen();
        EXPECT_TRUE(pane.shows("Reading files is not allowed")) << pane.screen();
        pane.keys("Q");
    }
    FormPane pane(peer.url("up.html"));
    ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
    struct bad_file {
        std::string path;
        std::string reason;
    };
    // Each round empties the field, types a path and presses the button. The Enter after the box
    // closes it, and Up returns from the button to the field, where the next round starts.
    for (const bad_file &bad : {bad_file{"/no/such", "No such file or directory"},
                                bad_file{files.fifo, "Invalid argument"},
                                bad_file{files.directory, "Is a directory"}}) {
        SCOPED_TRACE(bad.path);
        pane.keys("C-u");
        pane.type(bad.path);
        pane.keys("Down Enter");
        // The box may break the reason onto a line of its own.
        EXPECT_TRUE(pane.shows("Could not get file " + bad.path + ":", 5000)) << pane.screen();
        std::string shown = pane.screen();
        // Looks for the last word of the reason alone, such as "directory" or "argument", because
        // a line break could fall between any two words.
        EXPECT_NE(shown.find(bad.reason.substr(bad.reason.rfind(' ') + 1)), std::string::npos) << shown;
        pane.keys("Enter");
        EXPECT_TRUE(pane.hides("Could not get file")) << pane.screen();
        pane.keys("Up");
    }
    // Ctrl-G offers the form's action without opening the file.
    pane.keys("C-u");
    pane.type(files.fifo);
    pane.keys("Down C-g");
    EXPECT_TRUE(pane.shows("Go to URL", 5000)) << pane.screen();
    EXPECT_TRUE(pane.shows(peer.url("u"))) << pane.screen();
    pane.keys("Escape");
    // Covers both panes, as they used the same server.
    EXPECT_TRUE(peer.submissions().empty());
    pane.keys("Q");
}

TEST(FormsInTmux, BigFormsArriveWholeAndInOrder)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    // A 4 MB paragraph in a hard-wrapped textarea and 100,000 hidden fields.
    std::string paragraph;
    // A word takes nine characters with its blank, so 4 MB need about 466,000 of them. They fit
    // the seven digits, so all words are of equal length and differ from one another.
    for (int i = 0; paragraph.size() < (4u << 20); i++) {
        char word[16];
        snprintf(word, sizeof word, "%sw%07d", i ? " " : "", i);
        paragraph += word;
    }
    std::string page = "<form action=\"/b\" method=\"post\"><textarea name=\"t\" cols=\"60\" wrap=\"hard\">" +
                       paragraph + "</textarea>";
    std::string hidden;
    for (int i = 1; i <= 100000; i++) {
        page += "<input type=\"hidden\" name=\"h\" value=\"" + std::to_string(i) + "\">";
        hidden += "&h=" + std::to_string(i);
    }
    peer.page("big.html", page + "<br><input type=\"submit\" value=\"Send\"></form>");
    // Twenty thousand successive boundaries in one value.
    std::string successive;
    for (int i = 0; i < 20000; i++) successive += boundary(i);
    peer.page("boundaries.html", "<form action=\"/m\" method=\"post\" enctype=\"multipart/form-data\">"
                                 "<input type=\"hidden\" name=\"b\" value=\"" + successive + "\">"
                                 "<input type=\"submit\" value=\"Send\"></form>");
    FormPane pane(peer.url("big.html"));
    ASSERT_TRUE(pane.shows("[ Send ]", 60000)) << pane.screen();
    // One letter typed at the end of the paragraph forces the whole text to be wrapped again by an
    // edit, before it is wrapped for sending.
    pane.type("x");
    pane.keys("Tab Enter");
    std::string request = peer.submission(1, 60000);
    ASSERT_EQ(request_line(request), "POST /b HTTP/1.1");
    std::string body = request_body(request);
    ASSERT_EQ(body.compare(0, 2, "t="), 0);
    // Ampersands in a value would be encoded, so the first "&h=" is the real end of the textarea's
    // value.
    size_t value_end = body.find("&h=");
    ASSERT_NE(value_end, std::string::npos);
    EXPECT_EQ(body.substr(value_end), hidden) << "every hidden field, in order";
    // The wrapped lines at most 61 characters, the breaks where blanks were.
    std::string value = body.substr(2, value_end - 2), unwrapped;
    size_t longest = 0;
    // Measures each line and at the same time undoes the wrapping. The loop runs one step past the
    // last character, so the final line, which has no break behind it, is measured too.
    for (size_t at = 0, line_start = 0; at <= value.size(); at++) {
        if (at == value.size() || !value.compare(at, 6, "%0D%0A")) {
            longest = std::max(longest, at - line_start);
            if (at == value.size()) break;
            unwrapped += "+";
            // A break is six characters long: five are skipped here and the sixth by the loop.
            at += 5;
            line_start = at + 1;
        } else {
            unwrapped += value[at];
        }
    }
    EXPECT_LE(longest, 61u);
    // What was sent, with a "+" in place of each break, must be the paragraph with its blanks
    // encoded and the typed x at the end: no word lost, doubled or split.
    std::string spaced = paragraph + "x";
    std::replace(spaced.begin(), spaced.end(), ' ', '+');
    EXPECT_TRUE(unwrapped == spaced) << unwrapped.substr(0, 200);
    ASSERT_TRUE(pane.shows("recorded 1", 60000)) << pane.screen();
    pane.keys("g");
    ASSERT_TRUE(pane.shows("Go to URL")) << pane.screen();
    pane.type(peer.url("boundaries.html"));
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("[ Send ]", 60000)) << pane.screen();
    // The page has one link, the button, so it is current without any further key.
    pane.keys("Enter");
    request = peer.submission(2, 60000);
    // The hidden value uses up the counts 0 to 19999. The wait of a minute is far too short for a
    // search that starts over with each count.
    EXPECT_NE(request.find("boundary=" + boundary(20000) + "\r\n"), std::string::npos) << request.substr(0, 300);
    pane.keys("Q");
}

TEST(FormsInTmux, TypedTextReachesThePageInItsCodepage)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    // The same form twice, differing in the charset it declares and in the action, which shows up
    // in the request line.
    for (const char *charset : {"iso-8859-1", "utf-8"})
        peer.page(std::string(charset) + ".html",
                  std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") + charset +
                      "\"><form action=\"/" + charset + "\"><input name=\"q\"></form>");
    // The setting describes a UTF-8 terminal under a name of its own, and TERM selects that entry.
    // The letter typed below therefore arrives as two bytes in both pages.
    FormPane pane(peer.url("iso-8859-1.html"), "terminal \"norfatest\" 0 0 0 utf-8\n", "TERM=norfatest");
    ASSERT_TRUE(pane.shows("_____")) << pane.screen();
    // Backspace takes the whole character away.
    pane.type("\xC3\xA9");
    ASSERT_TRUE(pane.shows("\xC3\xA9_")) << pane.screen();
    // A single key: if it removed one byte, half a character would be left in the field.
    pane.keys("BSpace");
    ASSERT_TRUE(pane.hides("\xC3\xA9")) << pane.screen();
    pane.type("a\xC3\xA9");
    ASSERT_TRUE(pane.shows("a\xC3\xA9_")) << pane.screen();
    pane.keys("Enter");
    // One typed letter, two results: the byte E9 for the first page and C3 A9 for the second, each
    // in the charset the page declared.
    EXPECT_EQ(request_line(peer.submission()), "GET /iso-8859-1?q=a%E9 HTTP/1.1");
    ASSERT_TRUE(pane.shows("recorded 1")) << pane.screen();
    pane.keys("g");
    ASSERT_TRUE(pane.shows("Go to URL")) << pane.screen();
    pane.type(peer.url("utf-8.html"));
    pane.keys("Enter");
    ASSERT_TRUE(pane.shows("_____")) << pane.screen();
    pane.type("\xC3\xA9");
    ASSERT_TRUE(pane.shows("\xC3\xA9_")) << pane.screen();
    pane.keys("Enter");
    EXPECT_EQ(request_line(peer.submission(2)), "GET /utf-8?q=%C3%A9 HTTP/1.1");
    pane.keys("Q");
}

TEST(FormsInTmux, TheLinkMenuOpensAGetSubmissionInANewWindow)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    peer.page("box.html", "<form action=\"/s\"><input type=\"checkbox\" name=\"c\" checked>"
                          "<input name=\"q\" value=\"a b\"></form>");
    temporary_directory scratch;
    std::string recorder = scratch.path + "/xterm";
    upload_files::write(recorder, "#!/bin/sh\necho \"$@\" > " + scratch.path + "/args\n");
    chmod(recorder.c_str(), 0700);
    // DISPLAY is set so that the program believes it can open windows, and NORFA_XTERM names the
    // script to run for one.
    FormPane pane(peer.url("box.html"), "", "DISPLAY=:0 NORFA_XTERM=" + recorder);
    ASSERT_TRUE(pane.shows("[X]")) << pane.screen();
    pane.click("[X]", 2);
    ASSERT_TRUE(pane.shows("Submit form and open in new window")) << pane.screen();
    pane.keys("w");
    std::string args;
    // The script runs on its own time, so its file is polled for up to 20 s. An absent file reads
    // as empty and keeps the loop going.
    for (int waited = 0; waited < 20000 && args.empty(); waited += 50) {
        usleep(50000);
        args = read_file(scratch.path + "/args");
    }
    // The URL is passed on with "+" and two hex digits for special characters: +3A is a colon, +2F
    // a slash, +3F a question mark and +26 an ampersand. The blank of "a b" was already a "+" in
    // the query, which makes it +2B here.
    EXPECT_NE(args.find(" +++http+3A+2F+2F127.0.0.1+3A" + std::to_string(peer.port) + "+2Fs+3Fc=on+26q=a+2Bb"),
              std::string::npos)
        << args;
    EXPECT_TRUE(peer.submissions().empty()) << "the new window loads it, not this one";
    pane.keys("Q");
}

TEST(FormsInTmux, SubmitFormAndDownloadSavesTheResult)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    peer.page("post.html", "<form action=\"/p\" method=\"post\"><input name=\"q\" value=\"v\">"
                           "<input type=\"submit\" value=\"Send\"></form>");
    temporary_directory scratch;
    FormPane pane(peer.url("post.html"));
    ASSERT_TRUE(pane.shows("[ Send ]")) << pane.screen();
    pane.click("[ Send ]", 2);
    ASSERT_TRUE(pane.shows("Submit form and download")) << pane.screen();
    pane.keys("d");
    ASSERT_TRUE(pane.shows("Save to file")) << pane.screen();
    // The field comes with a suggested name, which has to go before the full path is typed.
    pane.keys("C-u");
    pane.type(scratch.path + "/result.html");
    pane.keys("Enter");
    std::string saved;
    // Waits until the file has some content, as it can exist for a moment before the answer is
    // written.
    for (int waited = 0; waited < 20000 && saved.empty(); waited += 50) {
        usleep(50000);
        saved = read_file(scratch.path + "/result.html");
    }
    EXPECT_EQ(saved, "<p>recorded 1</p>");
    std::string request = peer.submission();
    EXPECT_EQ(request_line(request), "POST /p HTTP/1.1");
    // The saved page alone would not show how it was asked for. The request proves that the form's
    // data went along as a POST body.
    EXPECT_EQ(request_body(request), "q=v");
    pane.keys("Q");
}

TEST(FormsInTmux, BrailleTypingStartsAtTheCursorArrowsMoveItUntilThen)
{
    form_recorder peer;
    ASSERT_TRUE(peer.start());
    // Row 1 the field after its '>', row 2 the textarea's '>', rows 3 and 4 the
    // textarea, row 5 the button.
    peer.page("braille.html", "<form action=\"/s\"><input name=\"q\" value=\"12345\"><br>"
                              "<textarea name=\"t\" rows=2 cols=10>ab\ncd</textarea><br>"
                              "<input type=submit value=Send></form>");
    FormPane pane(peer.url("braille.html"), "terminal \"norfatest\" 0 2 0 us-ascii\n", "TERM=norfatest");
    ASSERT_TRUE(pane.shows(">12345")) << pane.screen();
    // Asks tmux for the position of the pane's cursor, column first, and waits up to 10 s for it,
    // since each key takes a while to show.
    auto cursor_at = [&](const std::string &where) { return pane.format_is("#{cursor_x},#{cursor_y}", where, 10000); };
    // The third cell of "12345": the typed letter goes there, then the arrows move the
    // text cursor.
    pane.keys("C-o Right Right");
    ASSERT_TRUE(cursor_at("6,1")) << pane.format("#{cursor_x},#{cursor_y}");
    pane.keys("X");
    // The X goes in at offset 2, where the braille cursor stood. The text cursor is now behind it
    // at offset 3, which is column 7.
    EXPECT_TRUE(pane.shows(">12X345_")) << pane.screen();
    EXPECT_TRUE(cursor_at("7,1")) << pane.format("#{cursor_x},#{cursor_y}");
    pane.keys("Left");
    EXPECT_TRUE(cursor_at("6,1")) << pane.format("#{cursor_x},#{cursor_y}");
    // Enter in a form with a button goes to the next link, submitting nothing.
    pane.keys("Enter");
    EXPECT_TRUE(cursor_at("3,3")) << pane.format("#{cursor_x},#{cursor_y}");
    // Down moves the braille cursor until something is typed, then the text cursor.
    pane.keys("Down");
    EXPECT_TRUE(cursor_at("3,4")) << pane.format("#{cursor_x},#{cursor_y}");
    // Up returns to the start of the first line and the Z is typed there, which hands the arrows
    // over to the text cursor. It stands behind the Z in column 4, and the next Down keeps that
    // column on the line "cd".
    pane.keys("Up Z");
    EXPECT_TRUE(pane.shows("Zab_")) << pane.screen();
    pane.keys("Down");
    EXPECT_TRUE(cursor_at("4,4")) << pane.format("#{cursor_x},#{cursor_y}");
    // Ctrl-Y ends the typing and goes on to the button.
    pane.keys("C-y");
    EXPECT_TRUE(cursor_at("4,5")) << pane.format("#{cursor_x},#{cursor_y}");
    // Enter in the field and Ctrl-Y in the textarea have just moved on, so nothing may have been
    // sent until the button is pressed.
    EXPECT_TRUE(peer.submissions().empty());
    pane.keys("Enter");
    // Both edits arrive where they were typed, and the line end of the textarea is sent as %0D%0A.
    EXPECT_EQ(request_line(peer.submission()), "GET /s?q=12X345&t=Zab%0D%0Acd HTTP/1.1");
    ASSERT_TRUE(pane.shows("recorded 1")) << pane.screen();
    pane.keys("Q");
}

}  // namespace
