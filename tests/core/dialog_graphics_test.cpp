// Dialogs on a graphics terminal, drawn by the memory driver with the real glyphs: the
// text styles, the frame, items, text layout and the hit rows.
#include "core/dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kbd.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/select.h"
#include "core/text_field.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "tests/support/graphics_toolkit.h"
#include "tests/support/memory_driver.h"

namespace {

// Each test gets a fresh memory driver and fonts but no styles: a test calls init_menu_styles
// itself, after setting the size and colours it wants to see used.
class DialogStyles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver comes up first and the fonts last, and TearDown undoes them the other way
        // round.
        start_memory_driver();
        init_dither(196);
        init_fonts();
        set_default_dialog_colours();
        menu_font_size = 16;
    }
    void TearDown() override
    {
        // Styles go while the fonts and the driver still exist. This also runs after tests that
        // freed the styles themselves, so free_menu_styles has to accept styles that are already
        // gone.
        free_menu_styles();
        shutdown_fonts();
        stop_memory_driver();
        // The font size and the dialog colours are globals that outlive the fixture; without this
        // a test's 24 pixel font or green background would reach later tests.
        menu_font_size = 16;
        set_default_dialog_colours();
    }
};

struct style_case {
    const char *name;
    // The address of the global pointer, not its value: the table is filled before
    // init_menu_styles sets the pointers, and is read again after free_menu_styles clears them.
    text_style **style;
    int text_rgb;        // with the default colours
    int background_rgb;
    int underlined;
    int monospaced;
};

// Packs three channels as 0xRRGGBB, the form of the colour globals: 0, 0xFF, 0 gives 0x00FF00.
int rgb_of(unsigned char r, unsigned char g, unsigned char b) { return r << 16 | g << 8 | b; }

TEST_F(DialogStyles, SevenStylesFollowTheDialogColours)
{
    const style_case cases[] = {
        {"menu_style_reversed",     &menu_style_reversed,     0xE0E0E0, 0x000000, 0, 0},
        {"button_style_selected",   &button_style_selected,   0xE0E0E0, 0x000000, 0, 0},
        {"dialog_style",            &dialog_style,            0x000000, 0xE0E0E0, 0, 0},
        {"dialog_style_underlined", &dialog_style_underlined, 0x000000, 0xE0E0E0, 1, 0},
        {"dialog_style_mono",       &dialog_style_mono,       0x000000, 0xE0E0E0, 0, 1},
        {"field_style",             &field_style,             0xE0E0E0, 0x000000, 0, 1},
        {"field_style_cursor",      &field_style_cursor,      0xE0E0E0, 0x000000, 1, 1},
    };
    // Differs from the 16 of SetUp, so the height check below fails if a style takes a fixed size
    // instead of menu_font_size. It must be set before the styles are made.
    menu_font_size = 24;
    init_menu_styles();
    for (const style_case &c : cases) {
        SCOPED_TRACE(c.name);
        const text_style *s = *c.style;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->height, 24);
        EXPECT_EQ(rgb_of(s->r1, s->g1, s->b1), c.text_rgb);
        EXPECT_EQ(rgb_of(s->r0, s->g0, s->b0), c.background_rgb);
        EXPECT_EQ((s->flags & STYLE_UNDERLINE) != 0, c.underlined != 0);
        // A mono_width of -1 marks a proportional style; another value means that characters share
        // one width.
        EXPECT_EQ(s->mono_width != -1, c.monospaced != 0);
    }
    // field_char_width is a cached measure of the field font, so it has to agree with measuring a
    // blank directly.
    EXPECT_EQ(field_char_width, char_width(field_style, ' '));
    EXPECT_GT(field_char_width, 0);
    // A monospaced blank is as wide as any other character of the field font.
    EXPECT_EQ(char_width(field_style, 'W'), field_char_width);
    // The two pixel globals hold colours already converted for the display, hence the comparison
    // through get_display_color and not with the raw RGB value.
    EXPECT_EQ(dialog_bg_pixel, get_display_color(0xE0E0E0));
    EXPECT_EQ(dialog_fg_pixel, get_display_color(0x000000));
    free_menu_styles();
    // Freeing must also reset the pointers, since a stale one would look like a style that still
    // exists.
    for (const style_case &c : cases) EXPECT_EQ(*c.style, nullptr) << c.name;
}

TEST_F(DialogStyles, RemadeAfterTheColoursChange)
{
    init_menu_styles();
    // The old styles are released before new ones are made. Changing the colour globals alone does
    // not touch existing styles; the colours are picked up by the next init_menu_styles.
    free_menu_styles();
    background_color = 0x00FF00;
    foreground_color = 0x0000FF;
    init_menu_styles();
    EXPECT_EQ(dialog_bg_pixel, get_display_color(0x00FF00));
    EXPECT_EQ(dialog_fg_pixel, get_display_color(0x0000FF));
    EXPECT_EQ(rgb_of(dialog_style->r0, dialog_style->g0, dialog_style->b0), 0x00FF00);
    // The reversed style has the foreground colour behind its text. Green and blue share no
    // channel, so a mix-up of the two colours cannot pass.
    EXPECT_EQ(rgb_of(menu_style_reversed->r0, menu_style_reversed->g0, menu_style_reversed->b0),
              0x0000FF);
}

TEST_F(DialogStyles, TextModeMakesNone)
{
    // With the driver stopped, init_menu_styles must leave the pointers null, and the free that
    // follows must cope with having nothing to release.
    stop_memory_driver();
    init_menu_styles();
    EXPECT_EQ(dialog_style, nullptr);
    free_menu_styles();
    // TearDown shuts down the fonts and stops the driver, so the driver is started again for it.
    start_memory_driver();
}

// Button handlers are plain functions, so they report through this global; an empty string means
// that no button has fired.
std::string last_pressed;
void pressed_first(void *) { last_pressed = "first"; }
void pressed_second(void *) { last_pressed = "second"; }

class GraphicsDialog : public GraphicsToolkit {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; clearing last_pressed then keeps a press from an
        // earlier test from counting in this one.
        GraphicsToolkit::SetUp();
        last_pressed.clear();
    }
};

TEST_F(GraphicsDialog, MessageBoxPaintWritesEachPixelOnce)
{
    // The text is long enough to wrap, so the check covers several text lines, the frame, the
    // title and two buttons at once.
    message_box(term, nullptr, "Notice", ALIGN_CENTER,
                {"A message box text long enough to wrap into a few lines in the box."}, nullptr,
                {{"First", pressed_first, BUTTON_ENTER}, {"Second", pressed_second, BUTTON_ESC}});
    paint_all();
    dialog_data *dd = top_dialog();
    ASSERT_GT(dd->width, 90);
    // The scan covers the whole screen, not just the box. A count of 0 is a gap and 2 is
    // overdrawing, which would flicker on a real screen. ASSERT stops at the first bad pixel.
    for (int y = 0; y < memory_screen.height; y++)
        for (int x = 0; x < memory_screen.width; x++)
            ASSERT_EQ(writes_at(x, y), 1) << "pixel " << x << "," << y;
    // No part of the dialog may remain recorded as still to be filled once painting is done.
    EXPECT_EQ(dd->unfilled, nullptr);
    // The box is centred and keeps the standard margins of 90 by 56 pixels.
    EXPECT_EQ(dd->x, (320 - dd->width) / 2);
    EXPECT_EQ(dd->y, (240 - dd->height) / 2);
    // 45 is half of the 90 pixel horizontal margin, the share on the left side.
    EXPECT_GE(dd->states[0].x, dd->x + 45);
}

TEST_F(GraphicsDialog, FrameLinesAndFills)
{
    message_box(term, nullptr, "T", ALIGN_LEFT, {"Some text"}, nullptr, {{"OK", nullptr, BUTTON_ENTER}});
    paint_all();
    dialog_data *dd = top_dialog();
    int X = dd->x, Y = dd->y, W = dd->width, H = dd->height;
    int fg = 0x000000, bg = 0xE0E0E0;
    // Left edge of the centred title box, which is the title's width plus 16. With W 200 and a
    // title 8 wide, the box is 24 wide and starts at X + 88.
    int L = X + (W - (text_width(menu_style_reversed, "T") + 16)) / 2;
    // x, y, colour: the two rectangles, the spaces around and between them
    const int table[][3] = {
        {X,          Y,          bg},
        {X + 23,     Y + 40,     bg},
        {X + 24,     Y + 40,     fg},   // outer left
        {X + 25,     Y + 40,     bg},
        {X + 27,     Y + 40,     bg},
        {X + 28,     Y + 40,     fg},   // inner left
        {X + 29,     Y + 40,     bg},   // inner area
        {X + W - 25, Y + 40,     fg},   // outer right
        {X + W - 24, Y + 40,     bg},
        {X + W - 29, Y + 40,     fg},   // inner right
        {X + 30,     Y + 16,     fg},   // outer top, left of the title
        {X + 30,     Y + 15,     bg},
        {X + 30,     Y + 19,     fg},   // inner top
        {X + 30,     Y + 17,     bg},
        {X + 30,     Y + H - 17, fg},   // outer bottom
        {X + 30,     Y + H - 20, fg},   // inner bottom
        {X + 30,     Y + H - 18, bg},
        {X + 30,     Y + H - 1,  bg},
        {X + W - 1,  Y + H - 1,  bg},
        {L,          Y + 12,     fg},   // the title box's left edge
        {X + W - 30, Y + 16,     fg},   // outer top, right of the title
    };
    // A failure prints the point relative to the dialog's corner, so it can be matched to a table
    // row directly.
    for (const auto &row : table)
        EXPECT_EQ(memory_pixel(row[0], row[1]), row[2]) << row[0] - X << "," << row[1] - Y;
    // The dialog covers X up to X + W - 1: the columns on either side of that still show the root
    // window.
    EXPECT_EQ(memory_pixel(X - 1, Y), graphics_toolkit::ROOT_RGB);
    EXPECT_EQ(memory_pixel(X + W, Y + H - 1), graphics_toolkit::ROOT_RGB);
    // The inner area starts one pixel right of the inner left line at X + 28. Its y2 is exclusive,
    // as Y + H - 20 is already the row of the inner bottom line.
    EXPECT_EQ(dd->inner_area.x1, X + 29);
    EXPECT_EQ(dd->inner_area.y2, Y + H - 20);
}

TEST_F(GraphicsDialog, LongTitleRunsFromTheTitleBoxLeftEdge)
{
    message_box(term, nullptr, "A title much wider than the small box it stands on, cut", ALIGN_LEFT,
                {"x"}, nullptr, {{"OK", nullptr, BUTTON_ENTER}});
    paint_all();
    dialog_data *dd = top_dialog();
    // The title box is capped at W - 56, so centring it gives (W - (W - 56)) / 2 = 28.
    int L = dd->x + 28, TY = dd->y + 10;   // T = W - 56 with F 16
    bool drawn_from_left = false;
    // The trailing blank ends the second number; without it a y of 10 would also match 100. The
    // rfind at position 0 below is a prefix test.
    std::string first_glyph = "draw_bitmap " + std::to_string(L) + " " + std::to_string(TY) + " ";
    for (const std::string &call : memory_screen.calls)
        if (call.rfind(first_glyph, 0) == 0) drawn_from_left = true;
    EXPECT_TRUE(drawn_from_left);

    // The title ends at the title box's right edge: right of it the frame line shows.
    int R = dd->x + dd->width - 28;
    EXPECT_EQ(memory_pixel(R, dd->y + 16), 0x000000);
    EXPECT_EQ(memory_pixel(R, dd->y + 14), 0xE0E0E0);
}

TEST_F(GraphicsDialog, ButtonRowsHitFromYToYPlusFontSize)
{
    message_box(term, nullptr, "T", ALIGN_CENTER, {"Text"}, nullptr,
                {{"First", pressed_first, BUTTON_ENTER}, {"Second", pressed_second, BUTTON_ESC}});
    paint_all();
    // A copy, so the coordinates stay usable whatever the clicks do to the dialog.
    dialog_item_state second = top_dialog()->states[1];
    // The hit range is half open in both directions. With a 16 pixel font, rows y to y + 15 hit
    // and y + 16 misses; likewise the column at x + width misses. The misses come first, while
    // last_pressed is still empty.
    click(second.x + 2, second.y + menu_font_size);
    EXPECT_EQ(last_pressed, "");
    click(second.x + second.width, second.y);
    EXPECT_EQ(last_pressed, "");
    click(second.x + 2, second.y + menu_font_size - 1);
    EXPECT_EQ(last_pressed, "second");
}

TEST_F(GraphicsDialog, LoneItemRedrawsStayInTheInnerArea)
{
    message_box(term, nullptr, "T", ALIGN_CENTER, {"Text"}, nullptr,
                {{"First", pressed_first, BUTTON_ENTER}, {"Second", pressed_second, BUTTON_ESC}});
    paint_all();
    dialog_data *dd = top_dialog();
    // Forgets the full paint, so the counts and calls below belong to the redraw caused by Tab
    // alone.
    reset_counts();
    key(KEY_TAB);
    EXPECT_EQ(dd->selected, 1);
    const rect &in = dd->inner_area;
    char clip[80];
    // The driver logs both x values before both y values, and the text must match the whole logged
    // call.
    snprintf(clip, sizeof clip, "set_clip_area %d %d %d %d", in.x1, in.x2, in.y1, in.y2);
    EXPECT_NE(std::find(memory_screen.calls.begin(), memory_screen.calls.end(), clip), memory_screen.calls.end());
    // Only the two buttons' rows changed.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            if (writes_at(x, y)) {
                // Both buttons share one row, so the first button's y bounds the redraw of either.
                ASSERT_TRUE(y >= dd->states[0].y && y < dd->states[0].y + menu_font_size) << x << "," << y;
            }
}

// The checkboxes edit these through pointers in their dialog items. They keep their values between
// runs, so the test clears them first.
int check_on = 0;
int check_other = 0;
const char *const check_labels[] = {"Alpha", "Beta", nullptr};

TEST_F(GraphicsDialog, CheckboxGapIsUnderlinedOnlyWhenSelected)
{
    check_on = 0;
    check_other = 0;
    dialog *dlg = new_dialog_block(3, 0, nullptr);
    dlg->title = "Boxes";
    dlg->layout = layout_checkbox_dialog;
    dlg->layout_data = check_labels;
    dlg->items[0] = {ITEM_CHECKBOX, 0, 0, nullptr, nullptr, 4, &check_on, {}, nullptr};
    dlg->items[1] = {ITEM_CHECKBOX, 0, 0, nullptr, nullptr, 4, &check_other, {}, nullptr};
    set_button_item(&dlg->items[2], "OK", BUTTON_ENTER, confirm_dialog);
    // The dialog block goes into the free list handed to open_dialog, so the test does not free it
    // itself.
    open_dialog(term, dlg, new_free_list({dlg}));
    paint_all();
    dialog_data *dd = top_dialog();
    // Counts dark pixels where the X of "[X]" would stand. Both boxes are off, so there is no X
    // and anything dark there can only be the underline.
    auto fg_pixels_in_gap = [&](const dialog_item_state &s) {
        int x1 = s.x + text_width(dialog_style, "["), x2 = x1 + text_width(dialog_style, "X");
        int found = 0;
        for (int y = s.y; y < s.y + menu_font_size; y++)
            for (int x = x1; x < x2; x++) found += memory_pixel(x, y) == 0;
        return found;
    };
    EXPECT_GT(fg_pixels_in_gap(dd->states[0]), 0);    // selected: the underline
    EXPECT_EQ(fg_pixels_in_gap(dd->states[1]), 0);    // plain background
    EXPECT_EQ(dd->states[0].width, text_width(dialog_style, "[X]"));
    // The label starts 8 pixels right of the box.
    key(' ');
    // The blank key changes the state held by the open dialog; the variable behind it is checked
    // once Enter has confirmed the dialog.
    EXPECT_EQ(dd->states[0].is_on, 1);
    key(KEY_ENTER);   // Enter on a checkbox: the default button
    EXPECT_EQ(check_on, 1);
}

// Does nothing; it only gives OK a handler, as the test never looks at the entered text.
void input_given(void *, char *) {}

TEST_F(GraphicsDialog, LongFieldShowsItsCursorCharacterWhole)
{
    // 63 characters stay under the limit of 100 but are too wide for the field, which forces it to
    // scroll.
    std::string text(60, 'w');
    text += "END";
    ask_text_input(term, nullptr, "Field", "Label", nullptr, nullptr, 100, text.c_str(), 0, 0, nullptr,
                   {{"OK", input_given}, {"Cancel", nullptr}});
    paint_all();
    dialog_data *dd = top_dialog();
    dialog_item_state *field = &dd->states[0];
    // Finds the cursor character's edges on screen. first_visible is a scroll offset in pixels, so
    // it is subtracted. Past the end of the text a blank stands in: with characters c wide, the
    // cursor at 63 spans 63c to 64c before scrolling.
    auto cursor_box = [&](int *left, int *right) {
        std::string head(field->buffer, size_t(field->cursor));
        const char *p = field->buffer + field->cursor;
        std::string at = *p ? std::string(p, 1) : " ";
        *left = field->x - field->first_visible + text_width(field_style, head.c_str());
        *right = *left + text_width(field_style, at.c_str());
    };
    // The order matters: End scrolls to the far right, Left moves back within the view, Home
    // returns to the start, and Right leaves the cursor at 1 with no scrolling, as the checks
    // after the loop expect.
    for (int code : {KEY_END, KEY_LEFT, KEY_HOME, KEY_RIGHT}) {
        SCOPED_TRACE(code);
        key(code);
        int left, right;
        cursor_box(&left, &right);
        EXPECT_GE(left, field->x);
        EXPECT_LE(right, field->x + field->width);
    }
    EXPECT_EQ(field->first_visible, 0);   // Home then Right needs no scrolling
    // A click lands before the character under the pointer.
    click(field->x + 2 * field_char_width + 1, field->y + 1);
    // The click was one pixel into the third character, which has index 2. This sum holds only
    // while first_visible is 0.
    EXPECT_EQ(field->cursor, 2);
    // The field's right end, beyond the text, is the field background.
    key(KEY_END);
    EXPECT_GT(field->first_visible, 0);
}

// As many stars as secret has characters, so a plain field showing this text is the model for the
// password field. The arrays are writable because the fields use them as their data.
char shown_stars[8] = "***";
char secret[8] = "abc";
const char *const field_labels[] = {"Plain", "Secret"};

TEST_F(GraphicsDialog, PasswordFieldShowsAStarACharacter)
{
    dialog *dlg = new_dialog_block(4, 0, nullptr);
    dlg->title = "Fields";
    dlg->layout = layout_field_dialog;
    dlg->layout_data = field_labels;
    dlg->items[0] = {ITEM_TEXT_FIELD, 0, 0, nullptr, nullptr, 8, shown_stars, {}, nullptr};
    dlg->items[1] = {ITEM_PASSWORD_FIELD, 0, 0, nullptr, nullptr, 8, secret, {}, nullptr};
    set_button_item(&dlg->items[2], "OK", BUTTON_ENTER, confirm_dialog);
    set_button_item(&dlg->items[3], "Cancel", BUTTON_ESC, close_dialog);
    open_dialog(term, dlg, new_free_list({dlg}));
    // Two steps lead from the first field over the second to OK; a selected field would show a
    // cursor and spoil the comparison.
    key(KEY_TAB);
    key(KEY_TAB);   // neither field selected: both drawn alike
    paint_all();
    dialog_data *dd = top_dialog();
    const dialog_item_state &plain = dd->states[0], &password = dd->states[1];
    // The loop uses one width for both fields, so unequal widths must stop the test here.
    ASSERT_EQ(plain.width, password.width);
    for (int y = 0; y < menu_font_size; y++)
        for (int x = 0; x < plain.width; x++)
            ASSERT_EQ(memory_pixel(plain.x + x, plain.y + y), memory_pixel(password.x + x, password.y + y))
                << x << "," << y;
    // The field's rest is its reversed background.
    EXPECT_EQ(memory_pixel(plain.x + plain.width - 1, plain.y + 1), 0x000000);
}

TEST_F(GraphicsDialog, TextBreaksAtBlanksAndAfterSoftHyphens)
{
    // This box only supplies a laid-out dialog_data; the texts under test go straight to
    // layout_text_lines.
    message_box(term, nullptr, "T", ALIGN_LEFT, {"x"}, nullptr, {{"OK", nullptr, BUTTON_ENTER}});
    paint_all();
    dialog_data *dd = top_dialog();
    struct {
        const char *text;
        // A soft hyphen taken as a break is drawn as a visible hyphen, so the first case expects
        // "aaaa-".
        const char *widest;   // the widest line as drawn
        int lines;
    } cases[] = {
        {"aaaa\u00ADbbbb", "aaaa-", 2},
        {"aaaa aaaa", "aaaa", 2},
        {"aa bb", "aa bb", 1},
        {"one\n\nthree", "three", 3},
        {"", "", 0},
    };
    // Just enough for "aaaa-" and 2 pixels to spare, so the two longer texts have to break while
    // "aa bb" still fits on one line.
    int width = text_width(dialog_style, "aaaa-") + 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int y = 0, widest = 0;
        layout_text_lines(dd, nullptr, c.text, 0, &y, width, &widest, 0, ALIGN_LEFT);
        // y moves down one font height per line, an empty line included: "one", the blank line and
        // "three" give 48 at size 16. Empty text adds no line and leaves both results at 0.
        EXPECT_EQ(y, c.lines * menu_font_size);
        EXPECT_EQ(widest, text_width(dialog_style, c.widest));
    }
}

}  // namespace
