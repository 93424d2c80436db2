// browse/option_dialogs.cpp: Terminal, Video, Network (with Proxies, HTTP, HTTP header
// and FTP sub-dialogs), Cache, Html, Miscellaneous and Mail and telnet options, with the
// graphics-only dialog and rows.
//
// Numbers are edited as decimal text and converted back after OK. A sub-dialog button
// carries a copy of its whole group of options as its edit buffer: the sub-dialog edits
// that copy, and only confirming the parent stores the group into the options.
#include "browse/option_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browse/associations.h"
#include "browse/bookmarks.h"
#include "browse/gr_view.h"
#include "browse/loading.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/dialog.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/menu.h"
#include "core/options.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "net/sched.h"

namespace {

// The option groups as sub-dialog buttons copy and store them.
struct proxy_group {
    char http_proxy[OPTION_STRING_SIZE];
    char ftp_proxy[OPTION_STRING_SIZE];
    char socks_proxy[OPTION_STRING_SIZE];
    char append_text_to_dns_lookups[OPTION_STRING_SIZE];
    int only_proxies;
};
// Four strings of 1024 bytes and one 4-byte int make 4100, so the check also pins
// OPTION_STRING_SIZE to 1024 and rules out padding. The strings lie inside the struct, so a plain
// byte copy by a button takes the whole group. A new member needs this number, load_proxies and
// store_proxies changed together.
static_assert(sizeof(proxy_group) == 4100);

// Kept as a group of its own inside http_group, because the header sub-dialog is opened from the
// HTTP sub-dialog and needs its own edit copy there.
struct header_group {
    int http_referer;
    char fake_referer[OPTION_STRING_SIZE];
    char fake_useragent[OPTION_STRING_SIZE];
    char extra_header[OPTION_STRING_SIZE];
};
static_assert(sizeof(header_group) == 3076);

struct http_group {
    int http10;
    int allow_blacklist;
    int bug_302_redirect;
    int bug_post_no_keepalive;
    int no_accept_charset;
    int no_compression;
    int retry_internal_errors;
    header_group header;
};
// Seven flags take 28 bytes and the nested header group 3076, together 3104.
static_assert(sizeof(http_group) == 3104);

struct ftp_group {
    char anonymous_password[OPTION_STRING_SIZE];
    int fast;
    int use_passive;
    int set_iptos;
};
static_assert(sizeof(ftp_group) == 1036);

// Both sides must be arrays of OPTION_STRING_SIZE bytes. strncpy writes no ending zero when the
// source fills the limit, so the last byte is set by hand; a longer text is cut to 1023
// characters. A shorter one has the rest of the array filled with zeros.
void copy_string(char *to, const char *from)
{
    strncpy(to, from, OPTION_STRING_SIZE - 1);
    to[OPTION_STRING_SIZE - 1] = 0;
}

void load_proxies(proxy_group *g)
{
    copy_string(g->http_proxy, http_proxy);
    copy_string(g->ftp_proxy, ftp_proxy);
    copy_string(g->socks_proxy, socks_proxy);
    copy_string(g->append_text_to_dns_lookups, append_text_to_dns_lookups);
    g->only_proxies = only_proxies;
}

// Exact reverse of load_proxies. It overwrites all five options, including those the user left
// alone, which is harmless because the group was loaded from them when the Network dialog opened.
void store_proxies(const proxy_group *g)
{
    copy_string(http_proxy, g->http_proxy);
    copy_string(ftp_proxy, g->ftp_proxy);
    copy_string(socks_proxy, g->socks_proxy);
    copy_string(append_text_to_dns_lookups, g->append_text_to_dns_lookups);
    only_proxies = g->only_proxies;
}

// Gathers values from three places, the http_bugs flags, the referer and user-agent globals and
// http.extra_header, so that one button can carry them. http_bugs.aggressive_cache is left out,
// since the Cache dialog edits it directly.
void load_http(http_group *g)
{
    g->http10 = http_bugs.http10;
    g->allow_blacklist = http_bugs.allow_blacklist;
    g->bug_302_redirect = http_bugs.bug_302_redirect;
    g->bug_post_no_keepalive = http_bugs.bug_post_no_keepalive;
    g->no_accept_charset = http_bugs.no_accept_charset;
    g->no_compression = http_bugs.no_compression;
    g->retry_internal_errors = http_bugs.retry_internal_errors;
    g->header.http_referer = http_referer;
    copy_string(g->header.fake_referer, fake_referer);
    copy_string(g->header.fake_useragent, fake_useragent);
    copy_string(g->header.extra_header, http.extra_header);
}

// Must write back the same members that load_http reads; one missing here would make its checkbox
// or field lose the user's change without notice.
void store_http(const http_group *g)
{
    http_bugs.http10 = g->http10;
    http_bugs.allow_blacklist = g->allow_blacklist;
    http_bugs.bug_302_redirect = g->bug_302_redirect;
    http_bugs.bug_post_no_keepalive = g->bug_post_no_keepalive;
    http_bugs.no_accept_charset = g->no_accept_charset;
    http_bugs.no_compression = g->no_compression;
    http_bugs.retry_internal_errors = g->retry_internal_errors;
    http_referer = g->header.http_referer;
    copy_string(fake_referer, g->header.fake_referer);
    copy_string(fake_useragent, g->header.fake_useragent);
    copy_string(http.extra_header, g->header.extra_header);
}

void load_ftp(ftp_group *g)
{
    copy_string(g->anonymous_password, ftp.anonymous_password);
    g->fast = ftp.fast;
    g->use_passive = ftp.use_passive;
    g->set_iptos = ftp.set_iptos;
}

void store_ftp(const ftp_group *g)
{
    copy_string(ftp.anonymous_password, g->anonymous_password);
    ftp.fast = g->fast;
    ftp.use_passive = g->use_passive;
    ftp.set_iptos = g->set_iptos;
}

// Item builders; each fills the next item of a dialog under construction.
struct item_writer {
    // Points at the next unused item of the dialog's array. Nothing here checks the end of the
    // array, so the item count given to new_option_dialog must cover all the items added, OK and
    // Cancel included.
    dialog_item *next;

    dialog_item *add(int type)
    {
        dialog_item *item = next++;
        item->type = type;
        return item;
    }
    // The dialog stores straight into variable on OK, so it must stay valid as long as the dialog
    // is open. Options edited this way need no line in the after_store function.
    void checkbox(int *variable)
    {
        dialog_item *item = add(ITEM_CHECKBOX);
        item->data_length = int(sizeof(int));
        item->data = variable;
    }
    // A radio button is a checkbox item with a group. Buttons that share a variable and a group
    // number form one choice, and value is what the variable gets when this one is picked. add has
    // already moved next on, so next[-1] is the item just made.
    void radio(int *variable, int group, int value)
    {
        checkbox(variable);
        next[-1].group_id = group;
        next[-1].group_value = value;
    }
    void text_field(char *buffer, int size)
    {
        dialog_item *item = add(ITEM_TEXT_FIELD);
        item->data_length = size;
        item->data = buffer;
    }
    // The two group members, which mean something else for a radio button, carry the allowed range
    // here for the check function. size counts the ending zero, so it has to fit the digits of
    // maximum: 3 bytes for 99, 5 for 9999.
    void number_field(char *buffer, int size, int minimum, int maximum,
                      dialog_item_fn check = check_int_in_range)
    {
        text_field(buffer, size);
        next[-1].group_id = minimum;
        next[-1].group_value = maximum;
        next[-1].handler = check;
    }
    // A button whose edit buffer is a copy of size bytes at data.
    void group_button(const char *label, dialog_item_fn press, void *data, int size)
    {
        dialog_item *item = add(ITEM_BUTTON);
        set_button_item(item, label, 0, press);
        // data and data_length are what make the button hold an edit copy: the press function
        // finds that copy in state->buffer and casts it to the group's type, so size must be the
        // size of that same type.
        item->data = data;
        item->data_length = size;
    }
    // Call it last. The stacked and video layouts take the final two items for these buttons and
    // everything before them for the body.
    void ok_cancel()
    {
        set_button_item(add(ITEM_BUTTON), TXT(T_OK), BUTTON_ENTER, confirm_dialog);
        set_button_item(add(ITEM_BUTTON), TXT(T_CANCEL), BUTTON_ESC, close_dialog);
    }
};

// Builds a dialog of at most item_count items and extra bytes behind them; the labels
// (one per item but the last two buttons, NULL-ended) come after the extra bytes.
dialog *new_option_dialog(int item_count, int extra_size, void **extra, const char ***labels)
{
    // One pointer more than there are items leaves room for the ending NULL: 12 items need 13
    // pointers, 104 bytes where a pointer has 8.
    int label_bytes = (item_count + 1) * int(sizeof(const char *));
    // Rounds the extra bytes up to a multiple of 8 so that the label pointers behind them are
    // aligned. The 20 bytes of cache_texts become (20 + 7) / 8 * 8 = 24, and 0 stays 0.
    int aligned = (extra_size + 7) / 8 * 8;
    void *rest;
    // Items, extra bytes and labels share one block, so freeing the dialog frees the edit texts
    // and the label array too. That is why most callers put nothing but dlg in the free list.
    dialog *dlg = new_dialog_block(item_count, aligned + label_bytes, &rest);
    if (extra) *extra = rest;
    *labels = reinterpret_cast<const char **>(static_cast<char *>(rest) + aligned);
    // The layout function gets nothing but the dialog_data, and finds the labels again through
    // this member.
    dlg->layout_data = *labels;
    return dlg;
}

// Items one under another in their order: a field below its label, a checkbox with its
// label, neighbouring buttons in a row; OK and Cancel centred at the bottom.
void layout_stacked_dialog(dialog_data *dd)
{
    terminal *t = dd->win->term;
    auto labels = static_cast<const char *const *>(dd->dlg->layout_data);
    // Everything but OK and Cancel, whose states begin right after the body.
    int body = dd->item_count - 2;
    dialog_item_state *buttons = dd->states + body;
    unsigned char attribute = term_is_braille(t) ? DIALOG_FIELD_ATTR : DIALOG_ATTR;
    int min = 0, max = 0;
    for (int i = 0; i < body; i++) {
        dialog_item *item = dd->states[i].item;
        if (item->type == ITEM_BUTTON) {
            buttons_min_width(t, &dd->states[i], 1, &min);
            buttons_max_width(t, &dd->states[i], 1, &max);
        } else if (item->type == ITEM_CHECKBOX) {
            // labels is indexed by item number, so an item that draws its own text, such as a
            // button, still needs its slot in the array; otherwise later items would show a
            // neighbour's label.
            checkbox_labels_width(t, &labels[i], 1, &min, text_min_width);
            checkbox_labels_width(t, &labels[i], 1, &max, text_max_width);
        } else {
            text_min_width(t, labels[i], &min, 0);
            text_max_width(t, labels[i], &max, 0);
            // A field asks for a width equal to its buffer length, 1024 for an option string, so a
            // long text makes the dialog as wide as dialog_layout_width lets it be.
            max = std::max(max, item->data_length);
        }
    }
    buttons_min_width(t, buttons, 2, &min);
    buttons_max_width(t, buttons, 2, &max);
    int w = dialog_layout_width(t, min, max, 1);
    int line = dialog_line(t);
    int y = 0, measured = 0;
    // The same code runs twice: the first pass finds the height and frames the dialog with it, the
    // second places the items inside that frame. Both passes must step y in the same way, or the
    // items would not match the measured frame.
    for (int pass = 0; pass < 2; pass++) {
        auto [draw, x, width, widest] = begin_layout_pass(dd, pass, w, &measured, &y);
        int previous = 0;
        for (int i = 0; i < body;) {
            dialog_item_state *state = &dd->states[i];
            int type = state->item->type;
            // An empty line goes in where the kind of item changes, so checkboxes that follow one
            // another stay together as a list.
            if (i && type != previous) y += line;
            previous = type;
            if (type == ITEM_BUTTON) {
                // Counts the neighbouring buttons so that they are laid out as one row. With two
                // codepage buttons in succession run becomes 2 and i skips both.
                int run = 1;
                while (i + run < body && dd->states[i + run].item->type == ITEM_BUTTON) run++;
                layout_button_row(dd, draw, state, run, x, &y, width, widest, ALIGN_LEFT);
                // Takes one line back from y after the row, because the next kind of item, or the
                // OK and Cancel row, adds a line of its own.
                y -= line;
                i += run;
            } else if (type == ITEM_CHECKBOX) {
                layout_checkbox_list(dd, draw, state, 1, x, &y, width, widest, &labels[i]);
                i++;
            } else {
                layout_labelled_field(dd, draw, labels[i], state, x, &y, width, widest, attribute, 0);
                i++;
            }
        }
        y += line;
        layout_button_row(dd, draw, buttons, 2, x, &y, width, widest, ALIGN_CENTER);
        if (!pass) frame_measured_dialog(dd, measured, y);
    }
}

// A character-set button: a menu of every character set, the button's copy of the
// codepage selected; the choice goes into that copy.
void codepage_chosen(terminal *, void *index, void *copy)
{
    *static_cast<int *>(copy) = int(reinterpret_cast<std::intptr_t>(index));
}

// The entries are added in codepage order, so an entry's position is its codepage number and *copy
// can serve directly as the selected line. The number travels as the item's data pointer, and
// codepage_chosen turns it back into an int. The loop ends at the first index without a name.
int open_codepage_menu(dialog_data *dd, dialog_item_state *state)
{
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    for (int i = 0; const char *name = codepage_display_name(i); i++)
        menu_add_item(&menu, name, "", "", codepage_chosen, reinterpret_cast<void *>(std::intptr_t{i}), 0, -1);
    // The menu writes into the button's buffer inside the open dialog, not into the option. Cancel
    // in that dialog therefore drops the choice, and OK stores it like any other item.
    int *copy = reinterpret_cast<int *>(state->buffer);
    open_menu_selected(dd->win->term, menu, copy, *copy);
    return 0;
}

// Terminal options.

void terminal_options_stored(void *)
{
    // By now OK has stored the items into the term_spec. The specs are applied before the redraw,
    // so that the terminals are drawn with the new settings.
    apply_term_specs();
    redraw_all_terminals();
}

// Network options and their sub-dialogs.

struct network_texts {
    // The arrays are sized for the largest number their field accepts plus the ending zero: two
    // digits for up to 99, four for up to 9999.
    char max_connections[3];
    char max_connections_to_host[3];
    char retries[3];
    char receive_timeout[5];
    char unrestartable_receive_timeout[5];
    // The three groups are the targets of the sub-dialog buttons. They sit between the buttons'
    // edit copies and the real options, which change when network_options_stored runs.
    proxy_group proxies;
    http_group http;
    ftp_group ftp;
};

// Kept-alive sockets were opened under the old settings and are dropped so that they are not used
// again. The queue is run from a bottom half, after the current handler, to start waiting
// connections under the new limits.
void new_limits_apply()
{
    drop_all_keepalive_sockets();
    queue_bottom_half(run_connection_queue, nullptr);
}

// Runs after OK, when the fields have passed their range checks, so atoi meets plain numbers.
// async_dns and download_utime are missing here because their checkboxes point straight at the
// options. new_limits_apply comes last, since dropping sockets and running the queue must see the
// new values.
void network_options_stored(void *data)
{
    auto *texts = static_cast<network_texts *>(data);
    max_connections = atoi(texts->max_connections);
    max_connections_to_host = atoi(texts->max_connections_to_host);
    retries = atoi(texts->retries);
    receive_timeout = atoi(texts->receive_timeout);
    unrestartable_receive_timeout = atoi(texts->unrestartable_receive_timeout);
    store_proxies(&texts->proxies);
    store_http(&texts->http);
    store_ftp(&texts->ftp);
    new_limits_apply();
}

// Proxies' OK stores only into the Network dialog's copy; connections already waiting
// are started again all the same.
void proxies_stored(void *) { new_limits_apply(); }

int open_proxies(dialog_data *dd, dialog_item_state *state)
{
    // g lies in the edit buffer of the Network dialog's button, so that dialog has to stay open
    // while this one is in use. OK here changes g; the next OK, in the Network dialog, carries it
    // on to the options.
    auto *g = reinterpret_cast<proxy_group *>(state->buffer);
    const char **labels;
    dialog *dlg = new_option_dialog(7, 0, nullptr, &labels);
    item_writer w{dlg->items};
    w.text_field(g->http_proxy, OPTION_STRING_SIZE);
    w.text_field(g->ftp_proxy, OPTION_STRING_SIZE);
    w.text_field(g->socks_proxy, OPTION_STRING_SIZE);
    w.text_field(g->append_text_to_dns_lookups, OPTION_STRING_SIZE);
    w.checkbox(&g->only_proxies);
    w.ok_cancel();
    const char *names[] = {TXT(T_HTTP_PROXY), TXT(T_FTP_PROXY), TXT(T_SOCKS_PROXY), TXT(T_APPEND_TO_SOCKS_LOOKUPS),
                           TXT(T_ONLY_VIA_PROXIES), nullptr};
    // The local array ends with the function, so the label pointers are copied into the dialog's
    // own block, where the layout reads them each time it runs.
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = TXT(T_PROXIES);
    dlg->layout = layout_stacked_dialog;
    dlg->after_store = proxies_stored;
    open_dialog(dd->win->term, dlg, new_free_list({dlg}));
    return 0;
}

// An edit made here passes through three OKs: this one writes it into the HTTP dialog's button
// copy, the HTTP dialog's into the Network dialog's button copy, and the Network dialog's into its
// texts, from which store_http sets the options. Cancel at a later step drops it.
int open_header_options(dialog_data *dd, dialog_item_state *state)
{
    auto *g = reinterpret_cast<header_group *>(state->buffer);
    const char **labels;
    dialog *dlg = new_option_dialog(10, 0, nullptr, &labels);
    item_writer w{dlg->items};
    constexpr int REFERER_GROUP = 1;
    // The values follow the order of the labels, not of the numbers: 4, the referer sent to the
    // same server alone, is shown before 3, the real referer. Values and labels must be moved
    // together.
    for (int value : {0, 1, 2, 4, 3}) w.radio(&g->http_referer, REFERER_GROUP, value);
    w.text_field(g->fake_referer, OPTION_STRING_SIZE);
    w.text_field(g->fake_useragent, OPTION_STRING_SIZE);
    w.text_field(g->extra_header, OPTION_STRING_SIZE);
    w.ok_cancel();
    const char *names[] = {TXT(T_NO_REFERER), TXT(T_SEND_REQUESTED_URL_AS_REFERER), TXT(T_FIXED_REFERER),
                           TXT(T_REFERER_ONLY_TO_SAME_SERVER), TXT(T_SEND_REAL_REFERER), TXT(T_FIXED_HTTP_REFERER),
                           TXT(T_FAKE_USER_AGENT), TXT(T_EXTRA_HEADER_STRING), nullptr};
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = TXT(T_HTTP_HEADER_OPTIONS);
    dlg->layout = layout_stacked_dialog;
    open_dialog(dd->win->term, dlg, new_free_list({dlg}));
    return 0;
}

int open_http_options(dialog_data *dd, dialog_item_state *state)
{
    auto *g = reinterpret_cast<http_group *>(state->buffer);
    const char **labels;
    dialog *dlg = new_option_dialog(10, 0, nullptr, &labels);
    item_writer w{dlg->items};
    for (int *flag : {&g->http10, &g->allow_blacklist, &g->bug_302_redirect, &g->bug_post_no_keepalive,
                      &g->no_accept_charset, &g->no_compression, &g->retry_internal_errors})
        w.checkbox(flag);
    // The button is the eighth item and has no label of its own in names; the ending nullptr there
    // falls on its slot.
    w.group_button(TXT(T_HEADER_OPTIONS), open_header_options, &g->header, int(sizeof(header_group)));
    w.ok_cancel();
    const char *names[] = {TXT(T_USE_HTTP_10), TXT(T_ALLOW_BLACKLIST), TXT(T_BROKEN_302_REDIRECT),
                           TXT(T_NO_KEEPALIVE_AFTER_POST), TXT(T_NO_ACCEPT_CHARSET), TXT(T_NO_COMPRESSION),
                           TXT(T_RETRY_INTERNAL_ERRORS), nullptr};
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = TXT(T_HTTP_BUG_WORKAROUNDS);
    dlg->layout = layout_checkbox_dialog;
    open_dialog(dd->win->term, dlg, new_free_list({dlg}));
    return 0;
}

int open_ftp_options(dialog_data *dd, dialog_item_state *state)
{
    auto *g = reinterpret_cast<ftp_group *>(state->buffer);
    const char **labels;
    dialog *dlg = new_option_dialog(6, 0, nullptr, &labels);
    item_writer w{dlg->items};
    w.text_field(g->anonymous_password, OPTION_STRING_SIZE);
    // The items follow the order of the labels below, passive before fast, and not that of the
    // members of ftp_group.
    w.checkbox(&g->use_passive);
    w.checkbox(&g->fast);
    w.checkbox(&g->set_iptos);
    w.ok_cancel();
    const char *names[] = {TXT(T_ANONYMOUS_PASSWORD), TXT(T_USE_PASSIVE_FTP), TXT(T_USE_FAST_FTP),
                           TXT(T_SET_IP_TOS), nullptr};
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = TXT(T_FTP_OPTIONS);
    dlg->layout = layout_stacked_dialog;
    open_dialog(dd->win->term, dlg, new_free_list({dlg}));
    return 0;
}

// Cache options.

struct cache_texts {
    // Seven digits and the ending zero, enough for 2097151, the largest size the field accepts.
    char memory_size[8];
    char image_size[8];
    char formatted_count[4];
};

void cache_options_stored(void *data)
{
    auto *texts = static_cast<cache_texts *>(data);
    // The field counts units of 1024 bytes. Its maximum, 2097151, gives 2147482624, which still
    // fits a 32-bit int; one more would give 2147483648 and overflow. Sizes come back as whole
    // units: 1500000 bytes are shown as 1464 and stored as 1499136.
    memory_cache_size = atoi(texts->memory_size) * 1024;
    // Without graphics the dialog has no field for the image cache, so its size is left exactly as
    // it was instead of being rounded to whole units.
    if (graphics_active) image_cache_size = atoi(texts->image_size) * 1024;
    format_cache_size = atoi(texts->formatted_count);
    // Comes after all the limits are set, so that the caches are cut down to the new sizes at
    // once.
    shrink_caches(0);
}

// Html options.

struct html_dialog_data {
    browser_session *ses;
    // A single digit and the ending zero, which is why the margin is limited to 0 to 9.
    char margin[2];
    char font_size[4];
    char image_scale[4];
};

void html_options_stored(void *data)
{
    auto *d = static_cast<html_dialog_data *>(data);
    d->ses->options.html_margin = atoi(d->margin);
    // Both texts are filled in even when the dialog leaves their fields out, so the numbers read
    // here are valid in either case.
    if (graphics_active) {
        d->ses->options.html_font_size = atoi(d->font_size);
        d->ses->options.html_image_scale = atoi(d->image_scale);
    }
    // The checkboxes have already changed the session's options, and documents formatted with the
    // old ones have to be laid out again before they are drawn.
    reformat_frame_tree(d->ses->root);
    redraw_session(d->ses);
}

// Miscellaneous options.

struct misc_dialog_data {
    terminal *term;
    char bookmarks_file[OPTION_STRING_SIZE];
    int bookmarks_codepage;
    char menu_font_size[4];
    // Six hex digits and the ending zero per colour.
    char colours[5][7];   // foreground, background, scroll-bar area, bar and frame
    char *colour_label;   // the first colour's label with the explanation above it
};

// Same order as the rows of misc_dialog_data::colours and the names in menu_misc_options, since
// all three are used with one index.
int *const misc_colour_options[5] = {&foreground_color, &background_color, &scroll_bar_area_color,
                                     &scroll_bar_bar_color, &scroll_bar_frame_color};

// The dialog and menu styles and the view's colours again, after their options changed.
void remake_graphics_styles()
{
    // The old styles are freed first, because init_menu_styles builds them anew from the current
    // font size and colours.
    free_menu_styles();
    init_menu_styles();
    init_view_graphics();
}

void misc_options_stored(void *data)
{
    auto *d = static_cast<misc_dialog_data *>(data);
    if (graphics_active) {
        menu_font_size = atoi(d->menu_font_size);
        // Base 16 matches the way the colours were written: ff8000 becomes 16744448, which is
        // 0xFF8000.
        for (int i = 0; i < 5; i++) *misc_colour_options[i] = int(strtol(d->colours[i], nullptr, 16));
        remake_graphics_styles();
        redraw_all_terminals();
    }
    // An anonymous session gets no bookmark fields in the dialog, so its bookmark settings stay
    // untouched.
    if (!anonymous) change_bookmark_settings(d->term, d->bookmarks_file, d->bookmarks_codepage);
}

// Video options.

struct video_dialog_data {
    browser_session *ses;
    char gammas[5][9];   // red, green, blue display gamma, user gamma, aspect ratio
};

// Indexed like video_dialog_data::gammas. The order also decides which argument of
// apply_video_options each number becomes.
double *const video_float_options[5] = {&display_red_gamma, &display_green_gamma, &display_blue_gamma,
                                        &user_gamma, &bfu_aspect};

// The checkboxes and radio buttons are stored in their variables by now, while the five numbers
// are handed over as arguments. Gamma and aspect affect everything drawn, so the styles are
// remade, the session's documents formatted again and then all graphics terminals repainted. ses
// may be NULL, and then the formatting step is skipped.
void video_options_stored(void *data)
{
    auto *d = static_cast<video_dialog_data *>(data);
    double v[5];
    for (int i = 0; i < 5; i++) v[i] = atof(d->gammas[i]);
    apply_video_options(v[0], v[1], v[2], v[3], v[4]);
    remake_graphics_styles();
    if (d->ses) {
        reformat_frame_tree(d->ses->root);
        redraw_session(d->ses);
    }
    for (terminal *t : list_elements<terminal>(terminals)) {
        // Text terminals have no device and nothing to repaint here.
        if (!t->device) continue;
        rect whole = t->device->size;
        invalidate_terminal_rect(t->device, &whole);
    }
}

// The labelled fields in a row, then checkboxes and radio buttons one per line.
void layout_video_dialog(dialog_data *dd)
{
    terminal *t = dd->win->term;
    auto labels = static_cast<const char *const *>(dd->dlg->layout_data);
    // Must equal the number of fields menu_video_options adds before its first checkbox. With its
    // 16 items, 16 - 5 - 2 leaves 9 checkboxes and radio buttons.
    constexpr int FIELDS = 5;
    int boxes = dd->item_count - FIELDS - 2;
    dialog_item_state *box_states = dd->states + FIELDS, *buttons = dd->states + FIELDS + boxes;
    const char *tip = TXT(T_VIDEO_OPTIONS_TIP);
    unsigned char attribute = DIALOG_ATTR;
    int min = 0, max = 0;
    text_min_width(t, tip, &min, 0);
    text_max_width(t, tip, &max, 0);
    item_group_min_width(t, labels, dd->states, FIELDS, &min);
    item_group_max_width(t, labels, dd->states, FIELDS, &max);
    // The labels run parallel to the items, so those of the boxes begin after the five of the
    // fields.
    checkbox_labels_width(t, labels + FIELDS, boxes, &min, text_min_width);
    checkbox_labels_width(t, labels + FIELDS, boxes, &max, text_max_width);
    buttons_min_width(t, buttons, 2, &min);
    buttons_max_width(t, buttons, 2, &max);
    int w = dialog_layout_width(t, min, max, 1);
    int line = dialog_line(t);
    int y = 0, measured = 0;
    for (int pass = 0; pass < 2; pass++) {
        auto [draw, x, width, widest] = begin_layout_pass(dd, pass, w, &measured, &y);
        layout_text_lines(dd, draw, tip, x, &y, width, widest, attribute, 0);
        layout_item_group(dd, draw, labels, dd->states, FIELDS, x, &y, width, widest);
        layout_checkbox_list(dd, draw, box_states, boxes, x, &y, width, widest, labels + FIELDS);
        y += line;
        layout_button_row(dd, draw, buttons, 2, x, &y, width, widest, ALIGN_CENTER);
        if (!pass) frame_measured_dialog(dd, measured, y);
    }
}

}  // namespace

void format_float_option(char *buffer, int size, double value)
{
    // %f gives six decimals, so 1.5 first becomes 1.500000 and then 1.5. The point itself is kept:
    // 1 is shown as "1." in the field.
    char text[64];
    snprintf(text, sizeof text, "%f", value);
    // Zeros are cut only behind a decimal point; without this test a text such as 100 would shrink
    // to 1. The loop stops at the point or at the first other digit.
    if (strchr(text, '.'))
        for (size_t end = strlen(text); end > 0 && text[end - 1] == '0'; end--) text[end - 1] = 0;
    copy_bounded(buffer, text, size);
}

namespace {

// size includes the ending zero. snprintf cuts a number that is too long to its first digits, so
// 12 written into 2 bytes would read 1; buffer sizes and value ranges have to agree.
void write_number(char *buffer, int size, int value)
{
    snprintf(buffer, size_t(size), "%d", value);
}

}  // namespace

void menu_terminal_options(terminal *term, void *, void *)
{
    // The spec is found by the terminal's type name and the items point into it, so OK changes the
    // spec itself. Terminals of the same type share it, hence the redraw of all terminals
    // afterwards.
    term_spec *spec = find_term_spec(term->type_name);
    const char **labels;
    dialog *dlg = new_option_dialog(12, 0, nullptr, &labels);
    item_writer w{dlg->items};
    constexpr int FRAME_GROUP = 1;
    // The frame modes 0 to 4 match the first five labels in order.
    for (int mode = 0; mode <= 4; mode++) w.radio(&spec->frame_mode, FRAME_GROUP, mode);
    for (int *flag : {&spec->use_11m, &spec->restrict_852, &spec->block_cursor, &spec->colour, &spec->braille})
        w.checkbox(flag);
    w.ok_cancel();
    const char *names[] = {TXT(T_NO_FRAMES), TXT(T_VT100_FRAMES), TXT(T_LINUX_FRAMES), TXT(T_KOI8R_FRAMES),
                           TXT(T_FREEBSD_FRAMES), TXT(T_USE_11M), TXT(T_RESTRICT_FRAMES_IN_CP850_852),
                           TXT(T_BLOCK_CURSOR), TXT(T_COLOR), TXT(T_BRAILLE_TERMINAL), nullptr};
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = TXT(T_TERMINAL_OPTIONS);
    dlg->layout = layout_checkbox_dialog;
    dlg->after_store = terminal_options_stored;
    open_dialog(term, dlg, new_free_list({dlg}));
}

void menu_network_options(terminal *term, void *, void *)
{
    void *extra;
    const char **labels;
    dialog *dlg = new_option_dialog(12, int(sizeof(network_texts)), &extra, &labels);
    auto *texts = static_cast<network_texts *>(extra);
    write_number(texts->max_connections, 3, max_connections);
    write_number(texts->max_connections_to_host, 3, max_connections_to_host);
    write_number(texts->retries, 3, retries);
    write_number(texts->receive_timeout, 5, receive_timeout);
    write_number(texts->unrestartable_receive_timeout, 5, unrestartable_receive_timeout);
    load_proxies(&texts->proxies);
    load_http(&texts->http);
    load_ftp(&texts->ftp);
    item_writer w{dlg->items};
    w.number_field(texts->max_connections, 3, 1, 99);
    w.number_field(texts->max_connections_to_host, 3, 1, 99);
    w.number_field(texts->retries, 3, 0, 16);
    w.number_field(texts->receive_timeout, 5, 1, 9999);
    w.number_field(texts->unrestartable_receive_timeout, 5, 1, 9999);
    w.checkbox(&async_dns);
    w.checkbox(&download_utime);
    // Each button is given the size of the group its press function casts to. The button's copy is
    // made from texts, so the load functions must have run before the dialog opens.
    w.group_button(TXT(T_PROXIES), open_proxies, &texts->proxies, int(sizeof(proxy_group)));
    w.group_button(TXT(T_HTTP_OPTIONS), open_http_options, &texts->http, int(sizeof(http_group)));
    w.group_button(TXT(T_FTP_OPTIONS), open_ftp_options, &texts->ftp, int(sizeof(ftp_group)));
    w.ok_cancel();
    const char *names[] = {TXT(T_MAX_CONNECTIONS), TXT(T_MAX_CONNECTIONS_TO_ONE_HOST), TXT(T_RETRIES),
                           TXT(T_RECEIVE_TIMEOUT_SEC), TXT(T_TIMEOUT_WHEN_UNRESTARTABLE), TXT(T_ASYNC_DNS_LOOKUP),
                           TXT(T_SET_TIME_OF_DOWNLOADED_FILES), nullptr, nullptr, nullptr, nullptr};
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = TXT(T_NETWORK_OPTIONS);
    dlg->layout = layout_field_dialog;
    dlg->after_store = network_options_stored;
    // texts lies in the dialog's own block and is freed along with it, so network_options_stored
    // must not keep the pointer.
    dlg->after_store_arg = texts;
    open_dialog(term, dlg, new_free_list({dlg}));
}

void menu_cache_options(terminal *term, void *, void *)
{
    void *extra;
    const char **labels;
    dialog *dlg = new_option_dialog(6, int(sizeof(cache_texts)), &extra, &labels);
    auto *texts = static_cast<cache_texts *>(extra);
    write_number(texts->memory_size, 8, memory_cache_size / 1024);
    write_number(texts->image_size, 8, image_cache_size / 1024);
    write_number(texts->formatted_count, 4, format_cache_size);
    item_writer w{dlg->items};
    // Items and labels are added in pairs, so leaving out the image cache field does not shift the
    // labels after it. The 6 items asked for cover the graphics case; a text terminal uses 5.
    const char **label = labels;
    w.number_field(texts->memory_size, 8, 0, 2097151);
    *label++ = TXT(T_MEMORY_CACHE_SIZE);
    if (graphics_active) {
        w.number_field(texts->image_size, 8, 0, 2097151);
        *label++ = TXT(T_IMAGE_CACHE_SIZE);
    }
    w.number_field(texts->formatted_count, 4, 0, 999);
    *label++ = TXT(T_NUMBER_OF_FORMATTED_DOCUMENTS);
    // Stored directly into http_bugs on OK, so cache_options_stored has no line for it.
    w.checkbox(&http_bugs.aggressive_cache);
    *label++ = TXT(T_AGGRESSIVE_CACHE);
    *label = nullptr;
    w.ok_cancel();
    dlg->title = TXT(T_CACHE_OPTIONS);
    dlg->layout = layout_field_dialog;
    dlg->after_store = cache_options_stored;
    dlg->after_store_arg = texts;
    open_dialog(term, dlg, new_free_list({dlg}));
}

void menu_html_options(terminal *term, void *, void *ses)
{
    auto *session = static_cast<browser_session *>(ses);
    session_document_options &o = session->options;
    void *extra;
    const char **labels;
    // 16 is an upper limit: graphics mode adds 15 items and text mode 13, OK and Cancel included.
    dialog *dlg = new_option_dialog(16, int(sizeof(html_dialog_data)), &extra, &labels);
    auto *d = static_cast<html_dialog_data *>(extra);
    d->ses = session;
    // Limiting the value before it is written keeps it within the text's size and the field's
    // range: a margin of 12 is shown as 9, not cut to 1.
    write_number(d->margin, 2, std::clamp(o.html_margin, 0, 9));
    write_number(d->font_size, 4, std::clamp(o.html_font_size, 1, 500));
    write_number(d->image_scale, 4, std::clamp(o.html_image_scale, 1, 500));
    bool graphics = term_is_graphics(term);
    item_writer w{dlg->items};
    const char **label = labels;
    // Adds an item and its label in one step, which keeps the two arrays parallel while the set of
    // items depends on the display.
    auto checkbox = [&](int *flag, const char *text) {
        w.checkbox(flag);
        *label++ = text;
    };
    checkbox(&o.html_tables, TXT(T_DISPLAY_TABLES));
    checkbox(&o.html_frames, TXT(T_DISPLAY_FRAMES));
    checkbox(&o.html_images, TXT(T_DISPLAY_LINKS_TO_IMAGES));
    checkbox(&o.html_image_names, TXT(T_DISPLAY_IMAGE_FILENAMES));
    if (graphics) {
        checkbox(&o.html_display_images, TXT(T_DISPLAY_IMAGES));
    } else {
        checkbox(&o.html_table_order, TXT(T_MOVE_BY_COLUMNS_IN_TABLE));
        checkbox(&o.html_numbered_links, TXT(T_LINKS_ARE_NUMBERED));
    }
    checkbox(&o.html_auto_refresh, TXT(T_AUTO_REFRESH));
    checkbox(&o.html_target_in_new_window, TXT(T_TARGET_IN_NEW_WINDOW));
    w.number_field(d->margin, 2, 0, 9);
    *label++ = TXT(T_TEXT_MARGIN);
    // The button draws its own text, but a NULL still takes its place among the labels so that the
    // following checkbox finds its own. A NULL in the labels is therefore not a sure sign of their
    // end.
    w.group_button(TXT(T_DEFAULT_CODEPAGE), open_codepage_menu, &o.html_assume_codepage, int(sizeof(int)));
    *label++ = nullptr;
    checkbox(&o.html_hard_assume, TXT(T_IGNORE_CHARSET_INFO));
    if (graphics) {
        w.number_field(d->font_size, 4, 1, 500);
        *label++ = TXT(T_USER_FONT_SIZE);
        w.number_field(d->image_scale, 4, 1, 500);
        *label++ = TXT(T_SCALE_ALL_IMAGES_BY);
        checkbox(&o.html_bare_image_autoscale, TXT(T_AUTOSCALE_SINGLE_IMAGES));
    }
    *label = nullptr;
    w.ok_cancel();
    dlg->title = TXT(T_HTML_OPTIONS);
    dlg->layout = layout_field_dialog;
    dlg->after_store = html_options_stored;
    dlg->after_store_arg = d;
    open_dialog(term, dlg, new_free_list({dlg}));
}

void menu_misc_options(terminal *term, void *, void *)
{
    bool graphics = term_is_graphics(term);
    // The fields here need either graphics or a session that is not anonymous; with neither, the
    // dialog would hold nothing but OK and Cancel.
    if (anonymous && !graphics) return;
    void *extra;
    const char **labels;
    dialog *dlg = new_option_dialog(11, int(sizeof(misc_dialog_data)), &extra, &labels);
    auto *d = static_cast<misc_dialog_data *>(extra);
    d->term = term;
    copy_string(d->bookmarks_file, bookmarks_file);
    d->bookmarks_codepage = bookmarks_codepage;
    item_writer w{dlg->items};
    const char **label = labels;
    if (graphics) {
        write_number(d->menu_font_size, 4, menu_font_size);
        w.number_field(d->menu_font_size, 4, 1, 500);
        *label++ = TXT(T_MENU_FONT_SIZE);
        const char *names[] = {TXT(T_FOREGROUND_COLOR), TXT(T_BACKGROUND_COLOR), TXT(T_SCROLL_BAR_AREA_COLOR),
                               TXT(T_SCROLL_BAR_BAR_COLOR), TXT(T_SCROLL_BAR_FRAME_COLOR)};
        for (int i = 0; i < 5; i++) {
            // The mask limits the number to six hex digits, so it fits the 7 bytes; small values
            // are padded, 255 becoming 0000ff.
            snprintf(d->colours[i], sizeof d->colours[i], "%06x", *misc_colour_options[i] & 0xFFFFFF);
            w.number_field(d->colours[i], int(sizeof d->colours[i]), 0, 0xFFFFFF, check_hex_in_range);
            *label++ = names[i];
        }
        // The colours' explanation stands above the first of them.
        d->colour_label = dup_string(ui_text(TXT(T_ENTER_COLORS_AS_RGB), term));
        heap_str_append(&d->colour_label, "\n");
        heap_str_append(&d->colour_label, ui_text(TXT(T_FOREGROUND_COLOR), term));
        // Slot 0 is the menu font size, so slot 1 is the foreground colour, whose plain label is
        // replaced here. The joined text is on the heap and must live as long as the dialog, so it
        // goes into the free list along with dlg.
        labels[1] = d->colour_label;
    }
    if (!anonymous) {
        w.text_field(d->bookmarks_file, OPTION_STRING_SIZE);
        *label++ = TXT(T_BOOKMARKS_FILE);
        w.group_button(TXT(T_BOOKMARKS_ENCODING), open_codepage_menu, &d->bookmarks_codepage, int(sizeof(int)));
        *label++ = nullptr;
    }
    if (graphics && (current_driver->flags & DRIVER_KEYBOARD_CODEPAGE)) {
        // Points at the driver's own setting, which OK stores directly; misc_options_stored does
        // not handle it. The test for graphics comes first so that the driver's flags are read in
        // graphics mode alone.
        w.group_button(TXT(T_KEYBOARD_CODEPAGE), open_codepage_menu, &current_driver->keyboard_codepage,
                       int(sizeof(int)));
        *label++ = nullptr;
    }
    *label = nullptr;
    w.ok_cancel();
    dlg->title = TXT(T_MISCELLANEOUS_OPTIONS);
    dlg->layout = layout_stacked_dialog;
    dlg->after_store = misc_options_stored;
    dlg->after_store_arg = d;
    open_dialog(term, dlg, new_free_list({dlg, d->colour_label}));
}

void menu_mail_telnet(terminal *term, void *, void *)
{
    const char **labels;
    dialog *dlg = new_option_dialog(8, 0, nullptr, &labels);
    item_writer w{dlg->items};
    // The fields point at the program strings themselves, so OK is enough to store them and the
    // dialog needs no after_store function. The order of the lists must match the labels.
    for (list_link *list : {&mailto_programs, &telnet_programs, &tn3270_programs, &mms_programs, &magnet_programs})
        w.text_field(get_program(list), OPTION_STRING_SIZE);
    const char *names[] = {TXT(T_MAIL_PROGRAM), TXT(T_TELNET_PROGRAM), TXT(T_TN3270_PROGRAM), TXT(T_MMS_PROGRAM),
                           TXT(T_MAGNET_PROGRAM), nullptr, nullptr};
    // A driver that runs commands itself keeps its shell in its parameter.
    bool shell = term_is_graphics(term) && current_driver->run_program && current_driver->param;
    if (shell) {
        w.text_field(current_driver->param, GRAPHICS_PARAM_SIZE);
        // Fills the first of the two NULLs at the end of names; the second then ends the list.
        // Without a shell field both stay NULL.
        names[5] = TXT(T_SHELL_PROGRAM);
    }
    w.ok_cancel();
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = shell ? TXT(T_MAIL_TELNET_AND_SHELL_PROGRAMS) : TXT(T_MAIL_AND_TELNET_PROGRAMS);
    dlg->layout = layout_stacked_dialog;
    open_dialog(term, dlg, new_free_list({dlg}));
}

void menu_video_options(terminal *term, void *, void *ses)
{
    void *extra;
    const char **labels;
    dialog *dlg = new_option_dialog(16, int(sizeof(video_dialog_data)), &extra, &labels);
    auto *d = static_cast<video_dialog_data *>(extra);
    d->ses = static_cast<browser_session *>(ses);
    item_writer w{dlg->items};
    for (int i = 0; i < 5; i++) {
        // The texts are made from the current options through the same index that
        // video_options_stored reads them back with.
        format_float_option(d->gammas[i], int(sizeof d->gammas[i]), *video_float_options[i]);
        bool aspect = i == 4;
        // The aspect ratio, the last of the five, has a narrower range than the four gammas.
        w.number_field(d->gammas[i], int(sizeof d->gammas[i]), aspect ? 25 : 1, aspect ? 400 : 10000,
                       check_float_in_range);
    }
    constexpr int OPTIMIZE_GROUP = 1, GAMMA_GROUP = 2;
    w.checkbox(&aspect_on);
    // The three values follow the labels in order: 0 for CRT, 1 for LCD RGB and 2 for LCD BGR. The
    // group numbers keep this choice apart from the gamma correction choice in the same dialog.
    for (int value = 0; value < 3; value++) w.radio(&display_optimize, OPTIMIZE_GROUP, value);
    w.checkbox(&dither_letters);
    w.checkbox(&dither_images);
    for (int value = 0; value < 3; value++) w.radio(&gamma_correction, GAMMA_GROUP, value);
    w.ok_cancel();
    const char *names[] = {TXT(T_RED_DISPLAY_GAMMA), TXT(T_GREEN_DISPLAY_GAMMA), TXT(T_BLUE_DISPLAY_GAMMA),
                           TXT(T_USER_GAMMA), TXT(T_ASPECT_RATIO), TXT(T_ASPECT_CORRECTION_ON),
                           TXT(T_DISPLAY_OPTIMIZATION_CRT), TXT(T_DISPLAY_OPTIMIZATION_LCD_RGB),
                           TXT(T_DISPLAY_OPTIMIZATION_LCD_BGR), TXT(T_DITHER_LETTERS), TXT(T_DITHER_IMAGES),
                           TXT(T_8_BIT_GAMMA_CORRECTION), TXT(T_16_BIT_GAMMA_CORRECTION),
                           TXT(T_AUTO_GAMMA_CORRECTION), nullptr};
    std::copy(std::begin(names), std::end(names), labels);
    dlg->title = TXT(T_VIDEO_OPTIONS);
    dlg->layout = layout_video_dialog;
    dlg->after_store = video_options_stored;
    dlg->after_store_arg = d;
    open_dialog(term, dlg, new_free_list({dlg}));
}
