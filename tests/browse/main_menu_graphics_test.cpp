// The main menu, the option dialogs of graphics mode and the exit question in a session
// window on the memory driver: the bar and its menus, the Setup and Help tables, Go to
// URL against a routed peer, Video, Miscellaneous, Cache and Mail options, and "Block
// image".
#include "browse/main_menu.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "browse/block_list.h"
#include "browse/option_dialogs.h"
#include "core/config.h"
#include "core/kbd.h"
#include "html/charsets.h"
#include "browse/view.h"
#include "core/menu.h"
#include "core/message_box.h"
#include "tests/support/graphics_session.h"
#include "tests/support/run_program.h"

namespace {

// Shared ground for the menu tests. A test hands run() a start URL and a list of steps, each an
// action paired with a condition and either of them null; the first step only waits for idle().
// The helpers read the topmost window of term, so what they return changes as menus and dialogs
// open and close. Option values, driver fields and the anonymous switch are globals, so tests that
// alter them save and restore them by hand.
class GraphicsMainMenu : public graphics_session_test {
protected:
    void SetUp() override
    {
        // Runs ahead of the base SetUp, so the default colours are in place before any of its work
        // begins.
        set_default_dialog_colours();
        graphics_session_test::SetUp();
    }
    std::string page = "<title>Menus</title><p>menus and dialogs</p>";
    // Ignores what was requested and answers with the current text of page, so any path made with
    // url() loads. A test that needs other markup assigns page before it calls run().
    bool serve(int fd, const std::string &) override
    {
        return reply(fd, "200 OK", "Content-Type: text/html\r\n", page);
    }
    window *top() { return top_window(term); }
    // The handler tells what kind of window this is, and only then may data be cast. Gives null
    // when something other than a menu is on top, so callers assert on the result before using it.
    menu_window_data *top_menu()
    {
        return top()->handler == menu_window_handler ? static_cast<menu_window_data *>(top()->data) : nullptr;
    }
    dialog_data *top_dialog()
    {
        return top()->handler == dialog_window_handler ? static_cast<dialog_data *>(top()->data) : nullptr;
    }
    // An empty result means that no dialog is on top, which the tests also use to show that a
    // dialog has closed.
    std::string dialog_title()
    {
        dialog_data *dd = top_dialog();
        return dd ? ui_text(dd->dlg->title, term) : "";
    }
    void type(const std::string &text)
    {
        // The cast keeps bytes above 127 from turning into negative key codes where char is
        // signed.
        for (char c : text) key(static_cast<unsigned char>(c));
    }
    // Replaces the text of the selected field of the top dialog.
    void retype(const std::string &text)
    {
        // The cursor must stand behind the last character, because Backspace deletes to the left.
        key(KEY_END);
        // Twenty deletions empty any field of up to twenty characters; a longer one would keep its
        // beginning and the new text would be added to it.
        for (int i = 0; i < 20; i++) key(KEY_BACKSPACE);
        type(text);
    }
    // Moves the focus of the top dialog to item index.
    void focus(int index)
    {
        while (top_dialog()->selected != index) key(KEY_TAB);
    }
    bool idle() { return shows(url("menus.html")); }
    // Reads the top menu without a null check, so a caller has to make sure first that a menu is
    // open.
    std::vector<std::string> menu_texts()
    {
        std::vector<std::string> out;
        for (int i = 0; i < top_menu()->count; i++) out.push_back(ui_text(top_menu()->items[i].text, term));
        return out;
    }
    // Tests for the root window before each key, since Esc pressed on the root window would open
    // the menu bar again.
    void close_all()
    {
        while (top() != root_window(term)) key(KEY_ESC);
    }
    // Colours as 0xRRGGBB: black text on light grey. The bar draws its selected entry with the two
    // swapped.
    int fg = 0x000000, bg = 0xE0E0E0;
};

TEST_F(GraphicsMainMenu, EscShowsTheBarAndDownOpensFile)
{
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 key(KEY_ESC);
                                 // Opening and closing windows can be left to queued bottom
                                 // halves. Running them after a key brings the window stack and
                                 // the picture up to date before anything is checked.
                                 run_bottom_halves();
                                 ASSERT_EQ(top()->handler, menu_bar_window_handler);
                                 EXPECT_EQ(top()->area.y2, menu_font_size);
                                 // The File menu opens at x 16, so x 20 falls inside the first
                                 // entry, while x 8 in the next check is the margin to its left.
                                 EXPECT_EQ(memory_pixel(20, 8), fg);   // "File", reversed
                                 EXPECT_EQ(memory_pixel(8, 8), bg);
                                 key(KEY_DOWN);
                                 run_bottom_halves();
                                 ASSERT_NE(top_menu(), nullptr);
                                 EXPECT_EQ(menu_texts().front(), "Go to URL");
                                 // The menu lines up with its bar entry. The next check bounds y
                                 // by the 240 pixel screen height: with a 16 pixel font, a menu
                                 // 208 high starts at min(16, 32) = 16, and one 230 high would
                                 // move up to 10.
                                 EXPECT_EQ(top_menu()->x, 16);
                                 // As far down as the menu fits: under the bar.
                                 EXPECT_EQ(top_menu()->y, std::min(menu_font_size, 240 - top_menu()->height));
                                 close_all();
                             },
                             nullptr}});
}

TEST_F(GraphicsMainMenu, SetupAndHelpTablesOfGraphicsMode)
{
    // Each row gives a mode, a bar entry and the menu expected there. Height reacts to added or
    // dropped entries, and the last text to a changed end of the table. Anonymous mode cuts Setup
    // down from 208 to 80 pixels.
    struct {
        int anonymous_mode;
        int bar_index;    // Setup 4, Help 5
        int height;
        const char *last;
    } cases[] = {
        {0, 4, 208, "Save options"},
        {1, 4, 80, "Miscellaneous options"},
        {0, 5, 128, "Copying"},
    };
    std::vector<step> steps = {{nullptr, [&] { return idle(); }}};
    // The actions run later, inside run(), when the loop is over, so each lambda takes its own
    // copy of c. All cases share one session and follow one another in table order.
    for (const auto &c : cases)
        steps.push_back({[&, c] {
                             // The heights differ between the rows, so the height alone names the
                             // failing case.
                             SCOPED_TRACE(c.height);
                             // Has to be set before the menu is activated, because the entries are
                             // chosen when the menu is built.
                             anonymous = c.anonymous_mode;
                             activate_bar_menu(session(), c.bar_index);
                             run_bottom_halves();
                             ASSERT_NE(top_menu(), nullptr);
                             EXPECT_EQ(top_menu()->height, c.height);
                             EXPECT_EQ(menu_texts().back(), c.last);
                             std::vector<std::string> texts = menu_texts();
                             bool calibration = std::find(texts.begin(), texts.end(), "Calibration") != texts.end();
                             // Calibration belongs to the Help menu, index 5, and must be missing
                             // from Setup in both modes.
                             EXPECT_EQ(calibration, c.bar_index == 5);
                             close_all();
                             anonymous = 0;
                         },
                         nullptr});
    run(url("menus.html"), steps);
}

TEST_F(GraphicsMainMenu, GoToUrlLoadsWhatWasTyped)
{
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 key('g');
                                 run_bottom_halves();
                                 EXPECT_EQ(dialog_title(), "Go to URL");
                                 // The path differs from the start page, so the wait that follows
                                 // can't be met by the page already on show. The last step then
                                 // checks that it was fetched exactly once.
                                 type(url("typed.html"));
                                 key(KEY_ENTER);
                             },
                             [&] { return shows(url("typed.html")); }},
                            {[&] { EXPECT_EQ(requests_for("/typed.html").size(), 1u); }, nullptr}});
}

TEST_F(GraphicsMainMenu, QAsksExitNorfaCentredAndReturnEnds)
{
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 key('q');
                                 run_bottom_halves();
                                 dialog_data *dd = top_dialog();
                                 ASSERT_NE(dd, nullptr);
                                 EXPECT_EQ(dialog_title(), "Exit Norfa");
                                 // The screen is 320 by 240 and the division is in whole pixels: a
                                 // dialog 101 wide would start at (320 - 101) / 2 = 109.
                                 EXPECT_EQ(dd->x, (320 - dd->width) / 2);
                                 EXPECT_EQ(dd->y, (240 - dd->height) / 2);
                                 // Enter is pressed without moving the focus, so the confirming
                                 // button must be the default. Ending the only terminal empties
                                 // the terminals list, which the condition waits for.
                                 key(KEY_ENTER);
                             },
                             [&] { return list_empty(terminals); }}});
}

TEST_F(GraphicsMainMenu, SecondTerminalAsksToCloseTheWindow)
{
    // Declared outside the steps because one action sets it and later conditions and actions read
    // it.
    terminal *second = nullptr;
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 std::string data = start_data(0, url("menus.html"), "");
                                 second = new_graphics_terminal(session_window_handler, data.data(),
                                                                int(data.size()));
                             },
                             [&] {
                                 // The new window is ready once a session on the second terminal
                                 // has stopped loading and holds a document. Until then the
                                 // condition stays false and the wait goes on.
                                 for (browser_session *s : list_elements<browser_session>(sessions))
                                     if (s->terminal == second && !s->loading && s->root->document) return true;
                                 return false;
                             }},
                            {[&] {
                                 // The key goes straight to the device of the second window, so
                                 // the question must appear there and not on term.
                                 graphics_keyboard_handler(second->device, 'q', 0);
                                 run_bottom_halves();
                                 // top() looks at term, so the top window of the second terminal
                                 // is fetched directly.
                                 window *w = top_window(second);
                                 ASSERT_EQ(w->handler, dialog_window_handler);
                                 auto *dd = static_cast<dialog_data *>(w->data);
                                 auto texts = static_cast<const char *const *>(dd->dlg->layout_data);
                                 // With another terminal still open the question is about closing
                                 // this window, not about exiting the program.
                                 EXPECT_STREQ(ui_text(texts[0], second), "Do you really want to close window?");
                                 graphics_keyboard_handler(second->device, KEY_ENTER, 0);
                             },
                             [&] { return list_elements<terminal>(terminals).begin() != list_elements<terminal>(terminals).end() &&
                                          terminals.next == terminals.prev; }}});
}

TEST_F(GraphicsMainMenu, VideoOptionsGammaAspectAndBadNumbers)
{
    double saved_user = user_gamma, saved_aspect = bfu_aspect;
    // Width of "File" before the aspect change, kept to compare with the width after it.
    int bar_text = 0;
    run(url("menus.html"),
        {{nullptr, [&] { return idle(); }},
         {[&] {
              menu_video_options(term, nullptr, session());
              run_bottom_halves();
              EXPECT_EQ(dialog_title(), "Video options");
              dialog_data *dd = top_dialog();
              EXPECT_STREQ(dd->states[0].buffer, "2.2");
              // The user gamma of 1.0 is shown as "1.", since trailing zeros are dropped but the
              // point stays.
              EXPECT_STREQ(dd->states[3].buffer, "1.");
              // focus() presses Tab until this item is selected, so the index must be one that Tab
              // can reach, or the loop would not end.
              focus(3);
              retype("abc");
              key(KEY_ENTER);
              run_bottom_halves();
              // Text that is no number opens an error box over the dialog. Enter closes only that
              // box, and the dialog is still there with the wrong field selected, ready to be
              // corrected.
              EXPECT_EQ(dialog_title(), "Bad number");
              key(KEY_ENTER);
              run_bottom_halves();
              EXPECT_EQ(dialog_title(), "Video options");
              EXPECT_EQ(top_dialog()->selected, 3);
              // Pixel value under the old gamma. The colour itself stays 0xE0E0E0, so a different
              // value later can only come from the new gamma.
              int before = dialog_bg_pixel;
              retype("2");
              key(KEY_ENTER);
              run_bottom_halves();
              EXPECT_EQ(dialog_title(), "");
              EXPECT_DOUBLE_EQ(user_gamma, 2.0);
              // The stored pixel must have been worked out again: it equals a fresh conversion,
              // and the next check shows that it moved.
              EXPECT_EQ(dialog_bg_pixel, get_display_color(0xE0E0E0));
              EXPECT_NE(dialog_bg_pixel, before);
              bar_text = text_width(dialog_style, "File");
              menu_video_options(term, nullptr, session());
              run_bottom_halves();
              focus(4);
              retype("2");
              key(KEY_ENTER);
              run_bottom_halves();
              EXPECT_DOUBLE_EQ(bfu_aspect, 2.0);
              // Aspect 2 doubles the text width. The tolerance leaves room for rounding: a width
              // of 30 before would accept 56 to 64 now.
              EXPECT_NEAR(text_width(dialog_style, "File"), 2 * bar_text, 4);
          },
          nullptr}});
    user_gamma = saved_user;
    bfu_aspect = saved_aspect;
    // Resetting the variables isn't enough, because pixel values and text widths derived from them
    // stay as they were until the options are applied again.
    apply_video_options(display_red_gamma, display_green_gamma, display_blue_gamma, user_gamma, bfu_aspect);
}

TEST_F(GraphicsMainMenu, MiscOptionsFontSizeAndColours)
{
    int saved_background = background_color;
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 menu_misc_options(term, nullptr, session());
                                 run_bottom_halves();
                                 dialog_data *dd = top_dialog();
                                 EXPECT_STREQ(dd->states[0].buffer, "16");
                                 EXPECT_STREQ(dd->states[2].buffer, "e0e0e0");
                                 // No focus() call is needed, since the font size is the field
                                 // selected when the dialog opens.
                                 retype("24");
                                 focus(2);
                                 retype("00ff00");
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 EXPECT_EQ(menu_font_size, 24);
                                 // The field is read as hexadecimal RRGGBB, so "00ff00" is pure
                                 // green.
                                 EXPECT_EQ(background_color, 0x00ff00);
                                 EXPECT_EQ(dialog_bg_pixel, get_display_color(0x00ff00));
                                 key(KEY_ESC);
                                 run_bottom_halves();
                                 ASSERT_EQ(top()->handler, menu_bar_window_handler);
                                 EXPECT_EQ(top()->area.y2, 24);
                                 // Row 23 is the last row of a bar 24 pixels high and would lie
                                 // below one of 16. The pixel therefore proves both the new height
                                 // and the new colour.
                                 EXPECT_EQ(memory_pixel(5, 23), get_display_color(0x00ff00));
                                 close_all();
                             },
                             nullptr}});
    background_color = saved_background;
}

// Stands in for a driver's program runner. Only its being non-null matters here, so the body is
// empty.
void no_program(const char *, int) {}

TEST_F(GraphicsMainMenu, MailOptionsOfferTheShellOfADriverThatRunsPrograms)
{
    // Must live as long as the driver's param points to it; the pointer is cleared before the test
    // ends.
    char param[GRAPHICS_PARAM_SIZE] = "sh -c %";
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 menu_mail_telnet(term, nullptr, session());
                                 run_bottom_halves();
                                 EXPECT_EQ(dialog_title(), "Mail and telnet programs");
                                 // Seven items without a program runner; the shell field brings it
                                 // to eight further down.
                                 EXPECT_EQ(top_dialog()->item_count, 7);
                                 key(KEY_ESC);
                                 // Set while no dialog is open, because the choice of rows is made
                                 // when the dialog is built. The second call then picks up the
                                 // runner and the shell text.
                                 memory_driver.run_program = no_program;
                                 memory_driver.param = param;
                                 menu_mail_telnet(term, nullptr, session());
                                 run_bottom_halves();
                                 EXPECT_EQ(dialog_title(), "Mail, telnet and shell programs");
                                 ASSERT_EQ(top_dialog()->item_count, 8);
                                 // The shell field takes its starting text from the driver's
                                 // param.
                                 EXPECT_STREQ(top_dialog()->states[5].buffer, "sh -c %");
                                 key(KEY_ESC);
                                 // The driver is shared by the tests, so both pointers go back to
                                 // null.
                                 memory_driver.run_program = nullptr;
                                 memory_driver.param = nullptr;
                             },
                             nullptr}});
}

TEST_F(GraphicsMainMenu, CacheOptionsEditTheImageCache)
{
    int saved = image_cache_size;
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 menu_cache_options(term, nullptr, session());
                                 run_bottom_halves();
                                 dialog_data *dd = top_dialog();
                                 auto labels = static_cast<const char *const *>(dd->dlg->layout_data);
                                 // Labels and fields share an index, so label 1 confirms that
                                 // field 1, edited next, is the image cache.
                                 EXPECT_STREQ(ui_text(labels[1], term), "Image cache size (kB)");
                                 focus(1);
                                 retype("300");
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 // Entered in kB and kept in bytes: 300 becomes 307200.
                                 EXPECT_EQ(image_cache_size, 300 * 1024);
                             },
                             nullptr}});
    image_cache_size = saved;
}

TEST_F(GraphicsMainMenu, SaveOptionsWritesVideoAndKeyboardSettings)
{
    temporary_directory home;
    // The directory is given with its closing slash, and norfa.cfg is then expected directly
    // inside it.
    std::string directory = home.path + "/";
    char *saved_dir = config_dir;
    // Points into the buffer of directory, so that string must stay alive and unchanged until
    // config_dir is put back.
    config_dir = const_cast<char *>(directory.c_str());
    char param[GRAPHICS_PARAM_SIZE] = "";
    memory_driver.param = param;
    // Marks the driver as having a keyboard codepage of its own, which this test expects to be
    // offered in the Miscellaneous dialog and saved with the options.
    memory_driver.flags |= DRIVER_KEYBOARD_CODEPAGE;
    double saved_user = user_gamma;
    int latin2 = codepage_by_name("ISO-8859-2");
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 menu_video_options(term, nullptr, session());
                                 run_bottom_halves();
                                 focus(3);
                                 retype("1.5");
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 menu_misc_options(term, nullptr, session());
                                 run_bottom_halves();
                                 dialog_data *dd = top_dialog();
                                 // Counted from the end, because the dialog's closing buttons are
                                 // the last two items and the codepage button stands just before
                                 // them.
                                 int button = dd->item_count - 3;
                                 EXPECT_STREQ(ui_text(dd->states[button].item->text, term), "Keyboard codepage");
                                 focus(button);
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 ASSERT_NE(top_menu(), nullptr);
                                 // Selects the row directly instead of pressing arrow keys. This
                                 // works because the menu lists codepages by index, so the index
                                 // serves as the row number.
                                 top_menu()->selected = latin2;
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 // The codepage menu has closed and the same dialog is on top
                                 // again, so dd is still valid. The item before the last one
                                 // confirms the dialog, and only after that is the driver's
                                 // codepage checked.
                                 focus(dd->item_count - 2);
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 EXPECT_EQ(memory_driver.keyboard_codepage, latin2);
                                 write_options(term);
                             },
                             nullptr}});
    // Read after run() has returned, when write_options() has long finished with the file.
    std::ifstream in(home.path + "/norfa.cfg");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The three checks look for the gamma, the driver's name and the codepage, which is saved by
    // name and not by index. On failure the whole file is printed.
    EXPECT_NE(text.find("user_gamma 1.5"), std::string::npos) << text;
    EXPECT_NE(text.find("memory"), std::string::npos) << text;
    EXPECT_NE(text.find("ISO-8859-2"), std::string::npos) << text;
    config_dir = saved_dir;
    memory_driver.param = nullptr;
    memory_driver.keyboard_codepage = 0;
    user_gamma = saved_user;
    apply_video_options(display_red_gamma, display_green_gamma, display_blue_gamma, user_gamma, bfu_aspect);
}

TEST_F(GraphicsMainMenu, BlockImageFromTheLinkMenu)
{
    // Set before run(), so the first request already gets it. The image sits inside a link, so the
    // link's address and the image's address differ.
    page = "<p><a href=\"/target.html\"><img src=\"/pic.gif\" alt=\"picture\" width=20 height=20></a></p>";
    std::string picture = url("pic.gif");
    // Builds the link menu without opening it. The item with a null text ends the array, and the
    // texts are copied into strings before the menu is freed.
    auto link_menu_texts = [&] {
        menu_item *menu = link_menu_items(session());
        std::vector<std::string> texts;
        for (menu_item *item = menu; item->text; item++) texts.push_back(ui_text(item->text, term));
        menu_free(menu);
        return texts;
    };
    auto has = [](const std::vector<std::string> &texts, const char *text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 // Moves the selection onto the link, so that the link menu has an
                                 // image to offer for blocking.
                                 key(KEY_DOWN);
                                 run_bottom_halves();
                                 ASSERT_TRUE(has(link_menu_texts(), "Block image"));
                                 anonymous = 1;
                                 // Anonymous mode takes the entry away although the same image is
                                 // still selected.
                                 EXPECT_FALSE(has(link_menu_texts(), "Block image"));
                                 anonymous = 0;
                                 block_image_action(term, nullptr, session());
                                 run_bottom_halves();
                                 EXPECT_EQ(dialog_title(), "Block image");
                                 // The dialog starts with the full address of the image, not with
                                 // the link's /target.html.
                                 EXPECT_EQ(std::string(top_dialog()->states[0].buffer), picture);
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 // Accepting the address unchanged adds a pattern that matches
                                 // exactly this image.
                                 EXPECT_TRUE(is_url_blocked(picture.c_str()));
                                 menu_block_manager(term, nullptr, session());
                                 run_bottom_halves();
                                 EXPECT_EQ(dialog_title(), "Image blocking manager");
                                 key(KEY_ESC);
                             },
                             nullptr}});
    // The block patterns are global and would otherwise stay in force for later tests.
    free_block_patterns();
}

TEST_F(GraphicsMainMenu, HtmlOptionsHaveTheGraphicsRows)
{
    run(url("menus.html"), {{nullptr, [&] { return idle(); }},
                            {[&] {
                                 menu_html_options(term, nullptr, session());
                                 run_bottom_halves();
                                 dialog_data *dd = top_dialog();
                                 auto labels = static_cast<const char *const *>(dd->dlg->layout_data);
                                 std::vector<std::string> shown;
                                 // The last two items are buttons and have no row label, so they
                                 // are left out. A row whose label is null is recorded as an empty
                                 // string, which keeps the positions in step with the item
                                 // indexes.
                                 for (int i = 0; i < dd->item_count - 2; i++)
                                     shown.push_back(labels[i] ? ui_text(labels[i], term) : "");
                                 const std::vector<std::string> want = {
                                     "Display tables", "Display frames", "Display links to images",
                                     "Display image filenames", "Display images", "Auto refresh",
                                     "Allow opening links in new window (target=\"_blank\")", "Text margin", "",
                                     "Ignore charset info sent by server", "User font size",
                                     "Scale all images by (%)", "Autoscale single images"};
                                 // Comparing the whole list pins the order too, and the indexes
                                 // used below depend on it.
                                 EXPECT_EQ(shown, want);
                                 // Counting from zero, row 10 is "User font size"; one Tab leads
                                 // on to row 11, the image scale.
                                 focus(10);
                                 retype("20");
                                 key(KEY_TAB);
                                 retype("50");
                                 key(KEY_ENTER);
                                 run_bottom_halves();
                                 EXPECT_EQ(session()->options.html_font_size, 20);
                                 EXPECT_EQ(session()->options.html_image_scale, 50);
                             },
                             nullptr}});
}

TEST(VideoOptionNumbers, TrailingZerosGo)
{
    // Trailing zeros go but the decimal point stays, so 1.0 gives "1." and 100 gives "100.", while
    // 0.88 has nothing to drop.
    struct {
        double value;
        const char *shown;
    } cases[] = {{2.2, "2.2"}, {1.0, "1."}, {0.88, "0.88"}, {100, "100."}, {1.33, "1.33"}};
    for (const auto &c : cases) {
        // Room for eight characters and the terminating zero; the size is passed along so that the
        // formatter knows the limit.
        char buffer[9];
        format_float_option(buffer, int(sizeof buffer), c.value);
        EXPECT_STREQ(buffer, c.shown);
    }
}

}  // namespace
