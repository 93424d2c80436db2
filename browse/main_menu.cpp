// browse/main_menu.cpp: the main menu bar and its menus, the URL and Save URL boxes, the
// connection and cache commands, the refreshing Resources box, the Help boxes, closing
// windows and the global histories.
#include "browse/main_menu.h"

#include <cctype>
#include <cstdint>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browse/associations.h"
#include "browse/block_list.h"
#include "browse/bookmarks.h"
#include "browse/download.h"
#include "browse/loading.h"
#include "browse/option_dialogs.h"
#include "browse/search.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/menu.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"
#include "graphics/imgcache.h"
#include "html/charsets.h"
#include "net/cache.h"
#include "net/sched.h"
#include "net/url.h"

// This history and the next belong to this module, while url_history is defined elsewhere. All
// three are released together in destroy_global_histories.
input_history file_name_history = INPUT_HISTORY_INIT(file_name_history);
input_history search_history = INPUT_HISTORY_INIT(search_history);

namespace {

constexpr int URL_BOX_LENGTH = 4096;
// Each refresh opens a new box that starts its own timer, so an open box is rebuilt about ten
// times a second.
constexpr int RESOURCE_REFRESH_MS = 100;

// Menu and dialog callbacks receive the session as an untyped pointer. It is the value given to
// open_menu, open_menu_bar or the box, so these calls must pass a browser_session there and
// nothing else.
browser_session *session_of(void *ses) { return static_cast<browser_session *>(ses); }

// Packs a small number into an entry's data pointer, so there is nothing to allocate or free.
// Index 0 becomes a null pointer, which is why the handlers that unpack it with data_index must
// not treat null as "no data".
void *index_data(int index) { return reinterpret_cast<void *>(std::intptr_t{index}); }
int data_index(void *data) { return int(reinterpret_cast<std::intptr_t>(data)); }

// The command of an entry that this system never offers: choosing it only closes the menu.
constexpr menu_action_fn never_offered = nullptr;

// For menus built at run time; the static tables spell out the same row. The text is empty rather
// than NULL, because a NULL text marks the end of a table.
void menu_separator(menu_item **menu)
{
    menu_add_item(menu, "", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
}

// The last argument is the search direction: 1 forward, -1 backward.
void menu_search(terminal *, void *, void *ses) { open_search_box(session_of(ses), 1); }
void menu_search_backward(terminal *, void *, void *ses) { open_search_box(session_of(ses), -1); }
void menu_find_next(terminal *, void *, void *ses) { call_in_current_frame(session_of(ses), find_next, 0); }
void menu_find_previous(terminal *, void *, void *ses)
{
    call_in_current_frame(session_of(ses), find_previous, 0);
}

void menu_document_info(terminal *, void *, void *ses) { document_info(session_of(ses)); }
void menu_header_info(terminal *, void *, void *ses) { header_info(session_of(ses)); }
void menu_frame_full_screen(terminal *, void *, void *ses) { frame_at_full_screen(session_of(ses)); }

// text, right_text, hotkey, action, data, submenu, free_mode
menu_item view_menu[] = {
    {TXT(T_SEARCH), "/", "S", menu_search, nullptr, 0, 0},
    {TXT(T_SEARCH_BACKWARD), "?", "B", menu_search_backward, nullptr, 0, 0},
    {TXT(T_FIND_NEXT), "n", "N", menu_find_next, nullptr, 0, 0},
    {TXT(T_FIND_PREVIOUS), "N", "P", menu_find_previous, nullptr, 0, 0},
    {"", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, 0},
    {TXT(T_TOGGLE_HTML_PLAIN), "\\", "H", menu_toggle_html, nullptr, 0, 0},
    {TXT(T_DOCUMENT_INFO), "=", "I", menu_document_info, nullptr, 0, 0},
    {TXT(T_HEADER_INFO), "|", "E", menu_header_info, nullptr, 0, 0},
    {TXT(T_FRAME_AT_FULL_SCREEN), "f", "F", menu_frame_full_screen, nullptr, 0, 0},
    {"", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, 0},
    {TXT(T_HTML_OPTIONS), "", "O", menu_html_options, nullptr, 0, 0},
    {TXT(T_SAVE_HTML_OPTIONS), "", "A", menu_save_html_options, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// As in the other tables, the row with a NULL text ends the menu and must stay last. Rows with
// submenu 1 show ">" and their action opens another menu instead of running a command.
menu_item setup_menu[] = {
    {TXT(T_LANGUAGE), ">", "L", menu_language, nullptr, 1, 0},
    {TXT(T_CHARACTER_SET), ">", "H", menu_charset, nullptr, 1, 0},
    {TXT(T_TERMINAL_OPTIONS), "", "T", menu_terminal_options, nullptr, 0, 0},
    {TXT(T_NETWORK_OPTIONS), "", "N", menu_network_options, nullptr, 0, 0},
    {TXT(T_MISCELLANEOUS_OPTIONS), "", "O", menu_misc_options, nullptr, 0, 0},
    {TXT(T_CACHE), "", "C", menu_cache_options, nullptr, 0, 0},
    {TXT(T_MAIL_AND_TELNET), "", "M", menu_mail_telnet, nullptr, 0, 0},
    {TXT(T_ASSOCIATIONS), "", "A", menu_associations, nullptr, 0, 0},
    {TXT(T_FILE_EXTENSIONS), "", "E", menu_extensions, nullptr, 0, 0},
    {"", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, 0},
    {TXT(T_SAVE_OPTIONS), "", "S", menu_save_options, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// Anonymous mode keeps only language, character set and terminal settings in text mode: no
// network, cache, mail, association or extension settings, and no saving of options.
menu_item anonymous_setup_menu[] = {
    {TXT(T_LANGUAGE), ">", "L", menu_language, nullptr, 1, 0},
    {TXT(T_CHARACTER_SET), ">", "H", menu_charset, nullptr, 1, 0},
    {TXT(T_TERMINAL_OPTIONS), "", "T", menu_terminal_options, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// Graphics terminals get video options in place of the character set and terminal entries, and
// also the manager of blocked images.
menu_item graphics_setup_menu[] = {
    {TXT(T_LANGUAGE), ">", "L", menu_language, nullptr, 1, 0},
    {TXT(T_VIDEO_OPTIONS), "", "V", menu_video_options, nullptr, 0, 0},
    {TXT(T_NETWORK_OPTIONS), "", "N", menu_network_options, nullptr, 0, 0},
    {TXT(T_MISCELLANEOUS_OPTIONS), "", "O", menu_misc_options, nullptr, 0, 0},
    {TXT(T_CACHE), "", "C", menu_cache_options, nullptr, 0, 0},
    {TXT(T_MAIL_TELNET_AND_SHELL), "", "M", menu_mail_telnet, nullptr, 0, 0},
    {TXT(T_ASSOCIATIONS), "", "A", menu_associations, nullptr, 0, 0},
    {TXT(T_FILE_EXTENSIONS), "", "E", menu_extensions, nullptr, 0, 0},
    {TXT(T_BLOCKED_IMAGES), "", "B", menu_block_manager, nullptr, 0, 0},
    {"", "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, 0},
    {TXT(T_SAVE_OPTIONS), "", "S", menu_save_options, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// Unlike its text mode counterpart, this one keeps the miscellaneous options.
menu_item anonymous_graphics_setup_menu[] = {
    {TXT(T_LANGUAGE), ">", "L", menu_language, nullptr, 1, 0},
    {TXT(T_VIDEO_OPTIONS), "", "V", menu_video_options, nullptr, 0, 0},
    {TXT(T_MISCELLANEOUS_OPTIONS), "", "O", menu_misc_options, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

menu_item help_menu[] = {
    {TXT(T_ABOUT), "", "A", menu_about, nullptr, 0, 0},
    {TXT(T_KEYS), "F1", "K", menu_keys, nullptr, 0, 0},
    {TXT(T_USERS_MANUAL), "", "M", menu_manual, nullptr, 0, 0},
    {TXT(T_HOME_PAGE), "", "H", menu_homepage, nullptr, 0, 0},
    {TXT(T_COPYING), "", "C", menu_copying, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// The text mode help menu plus the calibration page.
menu_item graphics_help_menu[] = {
    {TXT(T_ABOUT), "", "A", menu_about, nullptr, 0, 0},
    {TXT(T_KEYS), "F1", "K", menu_keys, nullptr, 0, 0},
    {TXT(T_USERS_MANUAL), "", "M", menu_manual, nullptr, 0, 0},
    {TXT(T_HOME_PAGE), "", "H", menu_homepage, nullptr, 0, 0},
    {TXT(T_CALIBRATION), "", "L", menu_calibration, nullptr, 0, 0},
    {TXT(T_COPYING), "", "C", menu_copying, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// The order matters: activate_bar_menu takes a position in this table, 0 for File up to 5 for
// Help, and activate_bar_menu_by_key searches it by hotkey. Each action opens its menu when the
// bar entry is chosen.
menu_item main_bar[] = {
    {TXT(T_FILE), "", "F", menu_file, nullptr, 1, 0},
    {TXT(T_VIEW), "", "V", menu_view, nullptr, 1, 0},
    {TXT(T_LINK), "", "L", link_menu, nullptr, 1, 0},
    {TXT(T_DOWNLOADS), "", "D", menu_downloads, nullptr, 1, 0},
    {TXT(T_SETUP), "", "S", menu_setup, nullptr, 1, 0},
    {TXT(T_HELP), "", "H", menu_help, nullptr, 1, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// The maker's pages, Czech for the interface languages that read it.
constexpr const char *MANUAL_PAGE_EN = "http://norfa.invalid/manual/en/";
constexpr const char *MANUAL_PAGE_CZ = "http://norfa.invalid/manual/cz/";
constexpr const char *HOME_PAGE_EN = "http://norfa.invalid/en/";
constexpr const char *HOME_PAGE_CZ = "http://norfa.invalid/cz/";
constexpr const char *CALIBRATION_PAGE_EN = "http://norfa.invalid/calibration/en/";
constexpr const char *CALIBRATION_PAGE_CZ = "http://norfa.invalid/calibration/cz/";

// Slovak counts too, so both languages get the Czech pages. The comparison ignores case and relies
// on language_name giving the English name of the language.
bool czech_interface()
{
    const char *name = language_name(language);
    return !strcasecmp(name, "Czech") || !strcasecmp(name, "Slovak");
}

// A typed address was not reached through a link of the current document, hence the variant
// without a referer.
void open_url_box_text(void *ses, char *text)
{
    open_url_in_session_no_referer(session_of(ses), text);
}

// The view's save-URL action takes the text from here once it exists.
void save_url_box_text(void *ses, char *text)
{
    if (text) save_typed_url(session_of(ses), text);
}

void save_as_chosen(terminal *, void *, void *ses)
{
    save_document_as(session_of(ses));
}

void save_formatted_chosen(terminal *, void *, void *ses)
{
    save_formatted_document(session_of(ses));
}

// The entry carries a position, as numbered by menu_history, and not a pointer to the location. No
// pointer can go stale while the menu is open.
void history_entry_chosen(terminal *term, void *data, void *ses)
{
    history_goto(term, data_index(data), session_of(ses));
}

void language_chosen(terminal *, void *data, void *)
{
    // The language is one setting for the whole program, so every terminal has to be redrawn and
    // not just the one whose menu was used.
    set_language(data_index(data));
    redraw_all_terminals();
}

void charset_chosen(terminal *term, void *data, void *)
{
    // The character set is stored in the spec found by the terminal's type name, not in the
    // terminal itself. The specs must be applied before the redraw, or the screens would be drawn
    // with the old setting.
    find_term_spec(term->type_name)->charset = data_index(data);
    apply_term_specs();
    redraw_all_terminals();
}

// A location's URL up to its POST part; a new string.
char *shown_url(const char *url)
{
    // The mark itself is left out: with the mark at offset 20, the first 20 bytes are copied. Both
    // branches return a new string, so a menu with MENU_FREE_TEXT can free it either way.
    const char *post = strchr(url, URL_POST_MARK);
    return post ? copy_bytes_to_string(url, int(post - url)) : dup_string(url);
}

// The Resources box.

// What one open box remembers; in the box's release list.
struct resource_box {
    int timer;            // the refresh, -1 once it ran or the box closed
    // Filled in after message_box has opened the window; refresh_resource_box needs it to remove
    // exactly this box and not its replacement.
    window *win;
    browser_session *ses;
};

void open_resource_box(browser_session *ses);

// Runs as the dialog's close hook. The box is released with its window, so a timer still pending
// has to be cancelled here, or it would later call refresh_resource_box with freed memory.
void resource_box_closed(dialog_data *dd)
{
    auto *box = static_cast<resource_box *>(dd->dlg->user_data);
    if (box->timer != -1) cancel_timer(box->timer);
    box->timer = -1;
}

// A fresh box goes over the old one, which then goes.
void refresh_resource_box(void *data)
{
    auto *box = static_cast<resource_box *>(data);
    // The timer has just fired and its id is no longer valid. Clearing it first keeps
    // resource_box_closed from cancelling it when the old window goes.
    box->timer = -1;
    open_resource_box(box->ses);
    // This must be the last step: box is in the release list of this window, so it may not be
    // touched afterwards. The session was read from it above for that reason.
    remove_window(box->win);
}

// One number of a line with the word that follows it. The word is a text id, translated for the
// terminal when the line is put together.
struct resource_figure {
    long value;
    text_id word;
};

// "Title: N word, N word.\n"; the last line ends with "." alone.
void append_resource_line(char **text, terminal *term, text_id title,
                          std::initializer_list<resource_figure> figures, bool last)
{
    heap_str_append(text, ui_text(TXT(title), term));
    heap_str_append(text, ": ");
    bool first = true;
    for (const resource_figure &figure : figures) {
        // A 64-bit long takes at most 20 characters with its sign; with the space and the
        // terminator that makes 22, so 24 bytes are enough.
        char number[24];
        snprintf(number, sizeof number, "%ld ", figure.value);
        if (!first) heap_str_append(text, ", ");
        first = false;
        heap_str_append(text, number);
        heap_str_append(text, ui_text(TXT(figure.word), term));
    }
    heap_str_append(text, last ? "." : ".\n");
}

// Collects the current figures into one new string, which the caller owns; open_resource_box hands
// it to the box's release list.
char *resource_text(terminal *term)
{
    char *text = dup_string("");
    append_resource_line(&text, term, T_RESOURCES,
                         {{event_loop_info(INFO_QUERY_ITEMS), T_HANDLES},
                          {event_loop_info(INFO_QUERY_TIMERS), T_TIMERS}},
                         false);
    append_resource_line(&text, term, T_CONNECTIONS,
                         {{scheduler_info(INFO_QUERY_ITEMS), T_CONNECTIONS_LOWER},
                          {scheduler_info(INFO_QUERY_CONNECTING), T_CONNECTING},
                          {scheduler_info(INFO_QUERY_TRANSFERRING), T_TRANSFERRING_LOWER},
                          {scheduler_info(INFO_QUERY_KEEPALIVE), T_KEEPALIVE}},
                         false);
    append_resource_line(&text, term, T_MEMORY_CACHE,
                         {{cache_info(INFO_QUERY_BYTES), T_BYTES},
                          {cache_info(INFO_QUERY_ITEMS), T_FILES},
                          {cache_info(INFO_QUERY_LOCKED), T_LOCKED},
                          {cache_info(INFO_QUERY_LOADING), T_LOADING}},
                         false);
    // The image and font caches are listed only in graphics mode.
    if (graphics_active) {
        append_resource_line(&text, term, T_IMAGE_CACHE,
                             {{imgcache_info(1), T_BYTES},
                              {imgcache_info(2), T_IMAGES},
                              {imgcache_info(3), T_LOCKED}},
                             false);
        // Read once, so that the three font cache figures belong to the same moment.
        glyph_cache_usage glyphs = glyph_cache_numbers();
        append_resource_line(&text, term, T_FONT_CACHE,
                             {{glyphs.bytes, T_BYTES},
                              {glyphs.max_bytes, T_BYTES_MAX},
                              {glyphs.letters, T_LETTERS}},
                             false);
    }
    // This line appears in both modes and comes last, so it is the one without a newline. A line
    // added after it would have to take over the true.
    append_resource_line(&text, term, T_FORMATTED_DOCUMENT_CACHE,
                         {{formatted_info(2), T_DOCUMENTS},
                          {formatted_info(3), T_LOCKED}},
                         true);
    return text;
}

// Opens one box and arms a single refresh for it. The cycle goes on because refresh_resource_box
// calls this function again, and it stops when closing the box cancels the timer.
void open_resource_box(browser_session *ses)
{
    terminal *term = ses->terminal;
    auto *box = static_cast<resource_box *>(alloc_zeroed(sizeof(resource_box)));
    box->ses = ses;
    char *text = resource_text(term);
    // The free list gives the box record and its text to the window, which releases them when it
    // goes. The record is also the dialog's user data, where resource_box_closed finds it.
    message_box(term, new_free_list({box, text}), TXT(T_RESOURCES), TEXT_LIST | ALIGN_LEFT, {text}, box,
                {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
    // The new window is taken from the top of the terminal's windows, so nothing may open another
    // window between message_box and this line.
    box->win = top_window(term);
    static_cast<dialog_data *>(box->win->data)->dlg->close_hook = resource_box_closed;
    // Started last, when the record has its window and the close hook is in place, since both are
    // needed once the timer exists.
    box->timer = start_timer(RESOURCE_REFRESH_MS, refresh_resource_box, box);
}

// Closing a window.

void close_session_terminal(void *id)
{
    // The terminal is looked up again by its id, because it may have gone between the request and
    // this call; then nothing happens.
    if (terminal *term = terminal_by_id(int(reinterpret_cast<std::intptr_t>(id)))) destroy_terminal(term);
}

// Closing is requested from menu and dialog callbacks that still run on this terminal, so its
// destruction is queued instead of done on the spot. The queue carries the id, not a pointer that
// could go stale.
void queue_close(terminal *term)
{
    queue_bottom_half(close_session_terminal, reinterpret_cast<void *>(std::intptr_t{term->id}));
}

void exit_confirmed(void *ses) { close_window(session_of(ses)); }
// Clearing the flag makes the next exit command ask again; while it is set, exit_session closes
// the window without a question.
void exit_declined(void *ses) { session_of(ses)->exit_asked = 0; }

// The list is circular: when the head's next and previous links are both this terminal, there is
// no other. In an empty list the head points to itself, so the result is false.
bool only_terminal(terminal *term)
{
    return terminals.next == list_link_of(term) && terminals.prev == list_link_of(term);
}

// The columns are aligned with spaces, so menu_keys has to show this text with TEXT_MONOSPACE.
const char *const keys_text =
    "ESC       display menu\n"
    "^C, q, Q  quit\n"
    "^P, ^N    scroll up, down\n"
    "[, ]      scroll left, right\n"
    "up, down  select link\n"
    "->        follow link\n"
    "<-        go back\n"
    "g         go to url\n"
    "G         go to url based on current url\n"
    "^G        go to url based on current link\n"
    "*         toggle image displaying\n"
    "^W        complete URL or search string\n"
    "^Z,^X,^V,^K copy, cut, paste, cut line to/from clipboard\n"
    "Alt-1 .. Alt-9 switch virtual screens (svgalib and fb)\n"
    "a, w      cursor to status line or title (braille only)\n"
    "{, }      cursor to start/end of a line (braille only)\n"
    "^Y,^T,y,t,^O go to next/previous link/word/form entry (braille only)";

}  // namespace

// The session given here reaches the action of the chosen bar entry as its ses argument.
void activate_bar_menu(browser_session *ses, int index)
{
    open_menu_bar(ses->terminal, main_bar, ses, index);
}

void activate_bar_menu_by_key(browser_session *ses, int key)
{
    // Only 1 to 127 can match a hotkey; other key codes are dropped before toupper, which is
    // defined only for EOF and unsigned char values.
    if (key <= 0 || key >= 128) return;
    for (int i = 0; main_bar[i].text; i++) {
        // The hotkey is looked up for this terminal and only its first character counts, in either
        // case: with "F", both f and F open the File menu. An empty hotkey gives 0, which no
        // accepted key equals. The first match wins.
        const char *hotkey = ui_text(main_bar[i].hotkey, ses->terminal);
        if (toupper(key) == toupper(static_cast<unsigned char>(hotkey[0]))) {
            activate_bar_menu(ses, i);
            return;
        }
    }
}

// Built anew each time, because its entries depend on anonymous mode, graphics mode and what the
// terminal can do. Only the array is freed with the menu; the texts are ids and literals.
void menu_file(terminal *term, void *, void *ses)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    menu_add_item(&menu, TXT(T_GO_TO_URL), "g", "G", menu_goto_url, nullptr, 0, -1);
    menu_add_item(&menu, TXT(T_GO_BACK), "z", "B", menu_go_back, nullptr, 0, -1);
    menu_add_item(&menu, TXT(T_HISTORY), ">", "H", menu_history, nullptr, 1, -1);
    menu_add_item(&menu, TXT(T_RELOAD), "Ctrl-R", "R", menu_reload, nullptr, 0, -1);
    if (!anonymous) {
        menu_add_item(&menu, TXT(T_BOOKMARKS), "s", "S", menu_bookmark_manager, nullptr, 0, -1);
        menu_add_item(&menu, TXT(T_SAVE_BOOKMARKS), "", "A", menu_save_bookmarks, nullptr, 0, -1);
    }
    // With no way to open a window the entry is left out, with one it acts at once, and with two
    // or more it becomes a submenu marked ">". The data is the function that opens the session in
    // the new window.
    if (int ways = new_window_count(term))
        menu_add_item(&menu, TXT(T_NEW_WINDOW), ways > 1 ? ">" : "", "N", open_in_new_window,
                      reinterpret_cast<void *>(open_session_in_new_window), ways > 1, -1);
    if (!anonymous) {
        menu_separator(&menu);
        menu_add_item(&menu, TXT(T_SAVE_AS), "", "V", save_as_chosen, nullptr, 0, -1);
        menu_add_item(&menu, TXT(T_SAVE_URL_AS), "", "U", menu_save_url_as, nullptr, 0, -1);
        if (!graphics_active)
            menu_add_item(&menu, TXT(T_SAVE_FORMATTED_DOCUMENT), "", "D", save_formatted_chosen, nullptr, 0, -1);
        // Only a clipboard shared with other programs makes the entry worth having.
        if (graphics_active && clipboard_supported())
            menu_add_item(&menu, TXT(T_COPY_CURRENT_URL), "", "C", copy_current_url, nullptr, 0, -1);
    }
    menu_separator(&menu);
    menu_add_item(&menu, TXT(T_KILL_BACKGROUND_CONNECTIONS), "", "K", menu_kill_background_connections,
                  nullptr, 0, -1);
    menu_add_item(&menu, TXT(T_KILL_ALL_CONNECTIONS), "Ctrl-S", "T", menu_kill_all_connections, nullptr, 0, -1);
    menu_add_item(&menu, TXT(T_FLUSH_ALL_CACHES), "", "F", menu_flush_caches, nullptr, 0, -1);
    menu_add_item(&menu, TXT(T_RESOURCE_INFO), "", "I", menu_resource_info, nullptr, 0, -1);
    menu_separator(&menu);
    // A shell needs both a normal, not anonymous, run and a system that can open one.
    bool shell = !anonymous && can_open_shell();
    bool resize = can_resize_terminal(term->environment);
    if (shell) menu_add_item(&menu, TXT(T_OS_SHELL), "", "O", menu_shell, nullptr, 0, -1);
    // Resizing asks the terminal through a control request, which no terminal of this
    // system honours: can_resize_terminal keeps the entry out.
    if (resize) menu_add_item(&menu, TXT(T_RESIZE_TERMINAL), "", "T", never_offered, nullptr, 0, -1);
    // Added only when at least one of the two entries is there; otherwise two separators would
    // stand next to each other.
    if (shell || resize) menu_separator(&menu);
    menu_add_item(&menu, TXT(T_EXIT), "q", "X", menu_exit, nullptr, 0, -1);
    open_menu(term, menu, ses);
}

// Anonymous mode leaves out what reveals or writes files: the header info and the
// saving of the html options.
void menu_view(terminal *term, void *, void *ses)
{
    if (!anonymous) {
        open_menu(term, view_menu, ses);
        return;
    }
    // The shared table must stay whole for normal mode, so the allowed rows are copied into a new
    // array. The copies borrow their strings, hence no MENU_FREE_TEXT.
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    for (const menu_item *item = view_menu; item->text; item++) {
        // This compares pointers, not characters. It works because the table's texts come from the
        // same TXT ids.
        if (item->text == TXT(T_HEADER_INFO) || item->text == TXT(T_SAVE_HTML_OPTIONS)) continue;
        menu_add_item(&menu, item->text, item->right_text, item->hotkey, item->action, item->data, item->submenu, -1);
    }
    open_menu(term, menu, ses);
}

void menu_setup(terminal *term, void *, void *ses)
{
    // The choice follows the terminal the menu opens on, then anonymous mode picks the shorter
    // table of the pair.
    if (term_is_graphics(term))
        open_menu(term, anonymous ? anonymous_graphics_setup_menu : graphics_setup_menu, ses);
    else
        open_menu(term, anonymous ? anonymous_setup_menu : setup_menu, ses);
}

void menu_help(terminal *term, void *, void *ses)
{
    open_menu(term, term_is_graphics(term) ? graphics_help_menu : help_menu, ses);
}

namespace {

// A Downloads menu entry: the download it names, unless it ended meanwhile.
void download_chosen(terminal *term, void *data, void *ses)
{
    // The data pointer is only compared with the downloads still in the list and never followed,
    // so an entry whose download has been freed simply matches nothing.
    for (download *d : list_elements<download>(downloads))
        if (d == data) open_download_window(term, d, session_of(ses));
}

}  // namespace

void menu_downloads(terminal *term, void *, void *ses)
{
    // With MENU_FREE_TEXT the menu frees every entry's text, so each one must be a heap string.
    // That is why even the "no downloads" line is duplicated.
    menu_item *menu = menu_new(MENU_FREE_ARRAY | MENU_FREE_TEXT);
    // Oldest first: the list keeps the newest first.
    for (list_link *l = downloads.prev; l != &downloads; l = l->prev) {
        auto *d = list_item<download>(l);
        const char *mark = strchr(d->url, URL_POST_MARK);
        // The URL is shown without its POST part, as shown_url does for the history.
        char *text = copy_bytes_to_string(d->url, mark ? int(mark - d->url) : int(strlen(d->url)));
        menu_add_item(&menu, text, "", "", download_chosen, d, 0, -1);
    }
    if (list_empty(downloads))
        menu_add_item(&menu, dup_string(ui_text(TXT(T_NO_DOWNLOADS), term)), "", "", nullptr, nullptr, 0, -1);
    open_menu(term, menu, ses);
}

void menu_history(terminal *term, void *, void *ses)
{
    browser_session *session = session_of(ses);
    menu_item *menu = menu_new(MENU_FREE_ARRAY | MENU_FREE_TEXT);
    int position = 0;
    for (location *loc : list_elements<location>(session->locations)) {
        // The first location gets no entry but still counts: the second one carries index 1, the
        // third index 2. history_goto receives these numbers, so the count and the skip have to
        // stay in step.
        if (position++ == 0) continue;
        menu_add_item(&menu, shown_url(loc->url), "", "", history_entry_chosen, index_data(position - 1), 0, -1);
    }
    // Position is 0 for an empty list and 1 when only the skipped location exists; both show the
    // placeholder, which has no action.
    if (position <= 1) menu_add_item(&menu, dup_string(ui_text(TXT(T_NO_HISTORY), term)), "", "", nullptr,
                                     nullptr, 0, -1);
    open_menu(term, menu, ses);
}

void menu_goto_url(terminal *, void *, void *ses)
{
    url_input_dialog(session_of(ses), nullptr);
}

void menu_go_back(terminal *, void *, void *ses)
{
    go_back(session_of(ses));
}

void menu_reload(terminal *, void *, void *ses)
{
    reload_session(session_of(ses), -1);
}

void menu_kill_all_connections(terminal *, void *, void *)
{
    interrupt_all_connections();
}

void menu_kill_background_connections(terminal *, void *, void *)
{
    interrupt_background_connections();
}

void menu_flush_caches(terminal *, void *, void *)
{
    shrink_caches(2);
}

void menu_resource_info(terminal *, void *, void *ses)
{
    open_resource_box(session_of(ses));
}

// Shares the URL history and length limit with the go-to box. OK passes the typed text to
// save_url_box_text, and Cancel has no handler.
void menu_save_url_as(terminal *term, void *, void *ses)
{
    ask_text_input(term, nullptr, TXT(T_SAVE_URL), TXT(T_ENTER_URL), ses, &url_history, URL_BOX_LENGTH, "", 0, 0,
                   nullptr, {{TXT(T_OK), save_url_box_text}, {TXT(T_CANCEL), nullptr}});
}

void menu_toggle_html(terminal *, void *, void *ses)
{
    browser_session *session = session_of(ses);
    frame_view *root = session->root;
    // Nothing is toggled without a root frame and its view, nor when plain is neither 0 nor 1.
    // Flipping the low bit would turn such values into others without meaning here, -1 into -2 or
    // 2 into 3.
    if (!root || !root->view || root->view->plain < 0 || root->view->plain > 1) return;
    root->view->plain ^= 1;
    // The tree is formatted again under the new setting before the redraw, which would otherwise
    // show the old layout.
    reformat_frame_tree(root);
    redraw_session(session);
}

// Copies this session's document options into the program-wide ones and then writes them. The copy
// has to come first, since write_html_options is given only the terminal. An option missing from
// this list would be written with its global value, not the session's.
void menu_save_html_options(terminal *term, void *, void *ses)
{
    const session_document_options &o = session_of(ses)->options;
    html_assume_codepage = o.html_assume_codepage;
    html_hard_assume = o.html_hard_assume;
    html_tables = o.html_tables;
    html_frames = o.html_frames;
    html_images = o.html_images;
    html_image_names = o.html_image_names;
    html_margin = o.html_margin;
    html_numbered_links = o.html_numbered_links;
    html_table_order = o.html_table_order;
    html_auto_refresh = o.html_auto_refresh;
    html_font_size = o.html_font_size;
    html_display_images = o.html_display_images;
    html_image_scale = o.html_image_scale;
    html_bare_image_autoscale = o.html_bare_image_autoscale;
    html_target_in_new_window = o.html_target_in_new_window;
    write_html_options(term);
}

void menu_language(terminal *term, void *, void *ses)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    for (int i = 0; i < language_count(); i++)
        menu_add_item(&menu, language_name(i), "", "", language_chosen, index_data(i), 0, -1);
    // Row numbers equal language indexes, so the current language serves directly as the
    // preselected row.
    open_menu_selected(term, menu, ses, language);
}

void menu_charset(terminal *term, void *, void *ses)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    // The list ends at the first index without a name. Row i stands for codepage i, which lets the
    // terminal's charset select its own row below.
    for (int i = 0; const char *name = codepage_display_name(i); i++)
        menu_add_item(&menu, name, "", "", charset_chosen, index_data(i), 0, -1);
    open_menu_selected(term, menu, ses, term->spec->charset);
}

void menu_about(terminal *term, void *, void *)
{
    message_box(term, nullptr, TXT(T_ABOUT), ALIGN_CENTER, {TXT(T_ABOUT_TEXT)}, nullptr,
                {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void menu_keys(terminal *term, void *, void *)
{
    message_box(term, nullptr, TXT(T_KEYS), TEXT_MONOSPACE, {keys_text}, nullptr,
                {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void menu_copying(terminal *term, void *, void *)
{
    message_box(term, nullptr, TXT(T_COPYING), ALIGN_CENTER, {TXT(T_COPYING_TEXT)}, nullptr,
                {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void menu_manual(terminal *, void *, void *ses)
{
    open_url_in_session_no_referer(session_of(ses), czech_interface() ? MANUAL_PAGE_CZ : MANUAL_PAGE_EN);
}

void menu_homepage(terminal *, void *, void *ses)
{
    open_url_in_session_no_referer(session_of(ses), czech_interface() ? HOME_PAGE_CZ : HOME_PAGE_EN);
}

void menu_calibration(terminal *, void *, void *ses)
{
    open_url_in_session_no_referer(session_of(ses),
                                   czech_interface() ? CALIBRATION_PAGE_CZ : CALIBRATION_PAGE_EN);
}

void menu_shell(terminal *term, void *, void *)
{
    const char *shell = getenv("SHELL");
    // An unset SHELL and an empty one are treated alike: both fall back to /bin/sh.
    run_on_terminal(term, shell && *shell ? shell : "/bin/sh", "", 0);
}

void menu_save_options(terminal *term, void *, void *)
{
    write_options(term);
}

void menu_exit(terminal *term, void *, void *ses)
{
    // The 0 means that the question may be asked; exit_session still skips it when one was asked
    // before and not declined.
    exit_session(term, 0, session_of(ses));
}

// The typed text goes to open_url_box_text on OK, with the session as its data. The initial text
// comes from the caller and is NULL when the File menu opens the box.
void url_input_dialog(browser_session *ses, const char *initial)
{
    ask_text_input(ses->terminal, nullptr, TXT(T_GO_TO_URL), TXT(T_ENTER_URL), ses, &url_history, URL_BOX_LENGTH,
                   initial, 0, 0, nullptr, {{TXT(T_OK), open_url_box_text}, {TXT(T_CANCEL), nullptr}});
}

void session_keys_box(browser_session *ses)
{
    menu_keys(ses->terminal, nullptr, ses);
}

void exit_session(terminal *term, int no_question, browser_session *ses)
{
    // A terminal without a session has nothing to ask about and no place to keep exit_asked, so it
    // is closed directly.
    if (!ses) {
        queue_close(term);
        return;
    }
    // A second exit command while the question is open counts as a yes. With no_question the
    // window closes at once, except when it is the only terminal and a foreground download is
    // running: then the question is still asked.
    if (ses->exit_asked || (no_question && (!only_terminal(term) || !any_foreground_download()))) {
        close_window(ses);
        return;
    }
    really_exit_dialog(ses);
}

void really_exit_dialog(browser_session *ses)
{
    terminal *term = ses->terminal;
    // Set before the box opens and cleared only by No, so that a repeated exit command closes the
    // window instead of stacking another question.
    ses->exit_asked = 1;
    // The warning about ending downloads takes precedence. The "close window" wording is used only
    // in graphics mode with other terminals open; text mode keeps the plain question even then.
    text_id question = T_REALLY_EXIT;
    if (only_terminal(term) && any_foreground_download()) question = T_REALLY_EXIT_AND_TERMINATE;
    else if (graphics_active && !only_terminal(term)) question = T_REALLY_CLOSE_WINDOW;
    message_box(term, nullptr, TXT(T_EXIT_NORFA), ALIGN_CENTER, {TXT(question)}, ses,
                {{TXT(T_YES), exit_confirmed, BUTTON_ENTER}, {TXT(T_NO), exit_declined, BUTTON_ESC}});
}

// This only queues the closing, so the callbacks that call it can still return through the session
// and its terminal.
void close_window(browser_session *ses)
{
    queue_close(ses->terminal);
}

// Input boxes hold pointers to these histories, so this must run only when no such box is in use.
void destroy_global_histories()
{
    free_history(&url_history);
    free_history(&file_name_history);
    free_history(&search_history);
}
