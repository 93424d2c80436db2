// browse/view_keys.cpp: the text view's keys and mouse, the actions on the current link
// (follow, menus, new windows, go to a link by number), the information boxes, the URL
// box and closing a session window.
#include "browse/view.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browse/block_list.h"
#include "browse/bookmarks.h"
#include "browse/download.h"
#include "browse/form_fields.h"
#include "browse/gr_view.h"
#include "browse/layout_objects.h"
#include "browse/loading.h"
#include "browse/main_menu.h"
#include "browse/search.h"
#include "browse/session.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/menu.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "graphics/img.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "net/cache.h"
#include "net/sched.h"

namespace {

// Cap for a typed count prefix. Holding the count here keeps the next digit's step well inside an
// int: 65536 * 10 + 9 is 655369.
constexpr int COUNT_LIMIT = 65536;

// Folds ASCII a to z and returns other codes unchanged, special keys included, so one comparison
// with a capital covers both cases of a letter.
int upper(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

// In a key event y carries the modifier bits. In a mouse event it is a row, so this test has a
// meaning for keys alone.
bool has(const terminal_event *event, int modifier) { return (event->y & modifier) != 0; }

// A TXT() value is a text id in pointer form, so it has to pass through here before it is joined
// into a std::string. Menus and message boxes are given the TXT() value directly.
const char *text_of(const char *text, browser_session *ses) { return ui_text(text, ses->terminal); }

// The subframes form a circular list whose head sits in the frame itself, so the walk ends on
// coming back to the head and an empty list gives 0.
int subframe_count(const frame_view *frame)
{
    int count = 0;
    for (const list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next) count++;
    return count;
}

// Index -1, which next_frame uses for "no subframe chosen", matches nothing and gives nullptr, and
// so does an index past the end.
frame_view *subframe_at(frame_view *frame, int index)
{
    int i = 0;
    for (list_link *at = frame->subframes.next; at != &frame->subframes; at = at->next, i++)
        if (i == index) return list_item<frame_view>(at);
    return nullptr;
}

// A frame whose document is not there yet counts as no frameset.
bool is_frameset(const frame_view *frame) { return frame->document && frame->document->frameset; }

void paint_whole_frame(terminal *term, void *frame)
{
    draw_frame_view(term, static_cast<frame_view *>(frame));
}

// Resets the remembered draw position to -1, which is no real column or row, here and by recursion
// in the subframes. A null frame is accepted, so a session's root can be passed unchecked.
void forget_last_draws(frame_view *frame)
{
    if (!frame) return;
    frame->last_drawn_column = frame->last_drawn_row = -1;
    for (frame_view *sub : list_elements<frame_view>(frame->subframes)) forget_last_draws(sub);
}

// The redraw of a handled key: the frame active, painted, then the status and title.
void redraw_frame(browser_session *ses, frame_view *frame)
{
    if (!ses->window || !frame) return;
    // Set before the paint, so that the drawing code already finds the frame active.
    frame->active = 1;
    paint_window(ses->window, paint_whole_frame, frame);
    print_status_text(ses);
    draw_title_and_status(ses);
}

// Painter for redraw_moved_frame. It calls draw_document, where paint_whole_frame goes through
// draw_frame_view.
void paint_frame_moved(terminal *term, void *frame)
{
    draw_document(term, static_cast<frame_view *>(frame));
}

// The redraw of a graphics frame that moved: what stays on the screen is scrolled.
void redraw_moved_frame(browser_session *ses, frame_view *frame)
{
    if (!ses->window || !frame) return;
    // The flag is worked out here, while redraw_frame sets it outright: a frame that moved need
    // not be the current one.
    frame->active = is_current_frame(ses, frame);
    paint_window(ses->window, paint_frame_moved, frame);
    print_status_text(ses);
    draw_title_and_status(ses);
}

// What a frame's result asks for: 1 a complete redraw, 3 a redraw that may scroll.
void redraw_after(browser_session *ses, frame_view *frame, int result)
{
    // Results 0 and 2 draw nothing: 0 says the event was not taken, 2 that the action has done or
    // started its own drawing.
    if (result == 1) redraw_frame(ses, frame);
    else if (result == 3) redraw_moved_frame(ses, frame);
}

// The session showing the document that holds link, through its current frame.
browser_session *session_of_link(const void *link)
{
    for (list_link *at = sessions.next; at != &sessions; at = at->next) {
        auto *ses = list_item<browser_session>(at);
        frame_view *frame = current_frame_view(ses);
        formatted_document *d = frame ? frame->document : nullptr;
        // The pointer is compared by address and not read through. With three links, links to
        // links + 2 match; a pointer into a document that is no longer shown matches nothing, and
        // the callers then drop the request.
        if (d && link >= d->links && link < d->links + d->link_count) return ses;
    }
    return nullptr;
}

// The prefix, in either case, marks a client-side image map. Callers skip its 4 bytes to reach the
// map's own URL. A null URL is no map.
bool starts_with_map(const char *url) { return url && !strncasecmp(url, "MAP@", 4); }

// Byte 0x01 separates a URL from the POST data stored behind it. The part before it is what gets
// shown or copied; a URL without that byte comes back whole.
std::string cut_at_post_data(const char *url)
{
    const char *cut = strchr(url, 0x01);
    return cut ? std::string(url, size_t(cut - url)) : std::string(url);
}

// The document keeps the controls of its forms on one list, and controls with the same
// form_position make up one form. A submit or image button counts here whatever its state.
bool form_has_submit(formatted_document *d, const form_field *field)
{
    bool on_list = false;
    for (list_link *at = d->forms.next; at != &d->forms; at = at->next) {
        auto *f = list_item<form_field>(at);
        if (f->form_position != field->form_position) continue;
        on_list = true;
        if (f->type == CONTROL_SUBMIT || f->type == CONTROL_IMAGE) return true;
    }
    // The field is itself a control of its form, so a walk that meets none of that form's controls
    // means the field and the document do not belong together.
    if (!on_list) report_internal_error("form is not on list");
    return false;
}

// Two missing names are equal, but a missing name and an empty one are not. Radio buttons without
// a name therefore share a group with each other and not with those named "".
bool same_name(const char *a, const char *b)
{
    if (!a || !b) return !a && !b;
    return !strcmp(a, b);
}

// A checkbox flips; a radio button clears its group (form and name) and is set.
// Flips a checkbox or sets a radio button; true when another radio button was cleared.
bool toggle_checkbox_link(frame_view *frame, form_field *field)
{
    if (field->type != CONTROL_RADIO) {
        form_state *fs = find_form_state(frame, field);
        fs->state = !fs->state;
        return false;
    }
    formatted_document *d = frame->document;
    bool cleared = false;
    for (list_link *at = d->forms.next; at != &d->forms; at = at->next) {
        auto *f = list_item<form_field>(at);
        // The chosen button is skipped, so choosing a radio button that is already set leaves
        // cleared false.
        if (f == field || f->type != CONTROL_RADIO || f->form_position != field->form_position ||
            !same_name(f->name, field->name))
            continue;
        form_state *fs = find_form_state(frame, f);
        // The old state is collected before the next line zeroes it; swapped, the result would be
        // false every time.
        cleared = cleared || fs->state;
        fs->state = 0;
    }
    // Looked up last: finding another control's state may move the states.
    find_form_state(frame, field)->state = 1;
    return cleared;
}

// A copy of a select's option menu with its submenus, every block on blocks.
menu_item *copy_option_menu(const menu_item *menu, std::vector<void *> &blocks)
{
    int count = 0;
    while (menu[count].text) count++;
    // One entry more than counted, for the terminator with null text. The last pass of the loop
    // copies it and stops there.
    menu_item *copy = alloc_array(menu_item, count + 1);
    blocks.push_back(copy);
    for (int i = 0; i <= count; i++) {
        copy[i] = menu[i];
        // The copied blocks are freed through the blocks list, so the menu code must not free them
        // as well.
        copy[i].free_mode = MENU_FREE_NOTHING;
        if (!menu[i].text) break;
        auto own = [&blocks](const char *text) -> const char * {
            // A text id is no heap string and is kept as it is, like a null text. Real strings are
            // duplicated so that the copy does not lean on the document's menu.
            if (!text || text_id_of(text) >= 0) return text;
            char *dup = dup_string(text);
            blocks.push_back(dup);
            return dup;
        };
        copy[i].text = own(menu[i].text);
        copy[i].right_text = own(menu[i].right_text);
        // SEPARATOR_HOTKEY is recognised by its address, so that pointer has to stay the same one.
        // Other hotkeys that are not empty also stay shared with the source menu.
        if (menu[i].hotkey != SEPARATOR_HOTKEY && menu[i].hotkey && !menu[i].hotkey[0]) {
            // The option entries' empty hotkey carries a flag in its second byte.
            auto *hotkey = static_cast<char *>(alloc_block(2));
            hotkey[0] = 0;
            hotkey[1] = menu[i].hotkey[1];
            blocks.push_back(hotkey);
            copy[i].hotkey = hotkey;
        }
        // A row that opens a submenu holds the submenu's items in data. They are copied too, onto
        // the same blocks list, so one list releases the whole tree.
        if (menu[i].action == open_select_menu)
            copy[i].data = copy_option_menu(static_cast<const menu_item *>(menu[i].data), blocks);
    }
    return copy;
}

void free_release_list(void *list) { free_free_list(static_cast<release_list *>(list)); }

// Shows a copy of the control's menu. The link travels as the menu's data, and
// choose_select_option later finds the session from it.
void open_option_menu(terminal *term, document_link *link)
{
    std::vector<void *> blocks;
    menu_item *copy = copy_option_menu(link->form_control->menu, blocks);
    release_list *list = nullptr;
    for (void *block : blocks) free_list_add(&list, {block});
    // This window goes on before the menu and so lies below it. Its callback frees the copied
    // blocks, which have to stay alive while the menu above is open.
    push_callback_window(term, free_release_list, list);
    open_select_menu(term, copy, link);
}

// The slot takes over value, which must be a heap string other than the one already in the slot:
// the old string is freed first.
void replace_string(char **slot, char *value)
{
    if (*slot) mem_free(*slot);
    *slot = value;
}

// What a new window opens for the link: a hyperlink's URL, a form control's submission.
char *new_window_url(browser_session *ses, frame_view *frame, document_link *link)
{
    if (link->kind != LINK_KIND_HYPERLINK && link->form_control)
        return form_submission_url(ses, frame, link->form_control, nullptr);
    return get_link_url(ses, frame, link, nullptr);
}

// The URL a dialog offers for the link: a form's submission is computed without
// reading the files it would upload, and without resetting a form.
char *link_url_for_dialog(browser_session *ses, frame_view *frame, document_link *link)
{
    // Checkboxes, selects and textareas go on to get_link_url, which has no URL for them, so the
    // dialog starts empty.
    if ((link->kind == LINK_KIND_BUTTON || link->kind == LINK_KIND_TEXT_FIELD) && link->form_control)
        return shown_submission_url(ses, frame, link->form_control);
    return get_link_url(ses, frame, link, nullptr);
}

// The menu action that runs the chosen open function with the current link's URL,
// "-target NAME" first while a target is pending.
void open_link_in_new_window(terminal *term, void *open, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    frame_view *frame = current_frame_view(ses);
    document_link *link = frame && frame->document ? current_document_link(frame) : nullptr;
    char *url = link ? new_window_url(ses, frame, link) : nullptr;
    char *target = ses->window_target;
    // The pending target leaves the session at once, so neither the early return below nor a later
    // new window finds it still waiting.
    ses->window_target = nullptr;
    if (!url) {
        if (target) mem_free(target);
        return;
    }
    // The session owns url from here on, which is why it is used below but not freed in this
    // function.
    replace_string(&ses->download_url, url);
    char *encoded = encode_start_url(url);
    std::string parameters;
    if (target) {
        // The name becomes part of a command line, so it is treated before it is joined. A target
        // "side" gives "-target side " in front of the encoded URL.
        make_shell_safe(target);
        parameters = std::string("-target ") + target + " ";
        mem_free(target);
    }
    parameters += encoded;
    mem_free(encoded);
    char *program = quote_if_unsafe(program_name ? program_name : "norfa");
    // The open function came through the menu as a void pointer and is cast back to its own type
    // for the call.
    reinterpret_cast<new_window_fn>(open)(term, program, parameters.c_str());
    mem_free(program);
}

void follow_link_action(terminal *, void *, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    frame_view *frame = current_frame_view(ses);
    // A menu action does not pass through redraw_after, so result 1 is dealt with here. The other
    // result, 2, needs no redraw.
    if (frame && follow_link(ses, frame, 0) == 1) redraw_frame(ses, frame);
}

// The URL that 'd' and "Download link" save: a hyperlink's or a submit button's, never
// a map's. Asking a reset button for its URL would reset the form.
char *download_link_url(browser_session *ses, frame_view *frame, document_link *link)
{
    if (link->kind == LINK_KIND_BUTTON) {
        // Button links include resets and plain buttons; the check lets through just the two types
        // that submit.
        const form_field *field = link->form_control;
        if (!field || (field->type != CONTROL_SUBMIT && field->type != CONTROL_IMAGE)) return nullptr;
    } else if (link->kind != LINK_KIND_HYPERLINK) {
        return nullptr;
    }
    char *url = get_link_url(ses, frame, link, nullptr);
    if (url && starts_with_map(url)) {
        mem_free(url);
        return nullptr;
    }
    return url;
}

void download_link_action(terminal *, void *, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    frame_view *frame = current_frame_view(ses);
    document_link *link = frame && frame->document ? current_document_link(frame) : nullptr;
    char *url = link ? download_link_url(ses, frame, link) : nullptr;
    if (!url) return;
    // The query gets the URL to work with, but the string stays this function's own and is freed
    // after the call.
    query_download_url(ses, url, nullptr);
    mem_free(url);
}

void download_image_action(terminal *, void *, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    frame_view *frame = current_frame_view(ses);
    document_link *link = frame && frame->document ? current_document_link(frame) : nullptr;
    // image_url belongs to the link, so unlike in download_link_action there is nothing to free
    // afterwards.
    if (!link || !link->image_url || starts_with_map(link->image_url)) return;
    query_download_url(ses, link->image_url, nullptr);
}

}  // namespace

void block_image_action(terminal *term, void *, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    frame_view *frame = current_frame_view(ses);
    document_link *link = frame && frame->document ? current_document_link(frame) : nullptr;
    if (!link || !link->image_url) return;
    open_block_image_dialog(term, link->image_url, ses);
}

// Opens the picture itself in the session, whatever the link around it points to. Nothing happens
// when the current link has no image.
void view_image_action(terminal *, void *, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    frame_view *frame = current_frame_view(ses);
    document_link *link = frame && frame->document ? current_document_link(frame) : nullptr;
    if (!link || !link->image_url) return;
    open_url_in_session(ses, link->image_url);
}

namespace {

// The OK button's callback: the text typed is parsed and checked again in go_to_link_number.
void go_to_link_confirmed(void *session, char *text)
{
    if (text) go_to_link_number(static_cast<browser_session *>(session), text);
}

// Counts by dividing: 9 gives 1, 10 gives 2, 125 goes 12, 1 and gives 3. Zero gives 1.
int decimal_digits(int n)
{
    int digits = 1;
    while (n >= 10) n /= 10, digits++;
    return digits;
}

// Opens the number dialog with the digit just pressed already in its field, so typing goes on from
// there. A document without links opens nothing.
void ask_link_number(browser_session *ses, frame_view *frame, int digit)
{
    int count = frame->document->link_count;
    if (!count) return;
    char initial[2] = {char(digit), 0};
    // The field size is one more than the digits of the highest number: 125 links give 4, and the
    // accepted range is 1 to 125.
    ask_text_input(ses->terminal, nullptr, TXT(T_GO_TO_LINK), TXT(T_ENTER_LINK_NUMBER), ses, nullptr,
                   decimal_digits(count) + 1, initial, 1, count, check_int_in_range,
                   {{TXT(T_OK), go_to_link_confirmed}, {TXT(T_CANCEL), nullptr}});
}

void show_info_box(browser_session *ses, const char *title, std::string text)
{
    // The text given ends with this function, while the box stays open. The heap copy goes on the
    // box's free list and lives as long as the box needs it.
    char *copy = dup_string(text.c_str());
    message_box(ses->terminal, new_free_list({copy}), title, ALIGN_LEFT, {copy}, nullptr,
                {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void nowhere_box(browser_session *ses, const char *title)
{
    message_box(ses->terminal, nullptr, title, ALIGN_CENTER, {TXT(T_YOU_ARE_NOWHERE)}, nullptr,
                {{TXT(T_OK), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

std::string caption(browser_session *ses, text_id id) { return std::string(text_of(TXT(id), ses)) + ": "; }

// A reply head's value for name (ignoring case), or "".
std::string head_value(const char *head, std::string_view name)
{
    if (!head) return {};
    for (const char *line = head; *line;) {
        const char *end = line + strcspn(line, "\r\n");
        // The length test comes first, so that reading the character after the name stays inside
        // the line. The colon must follow the name directly, which keeps "Date" from matching a
        // longer name that starts the same way. For "Server: x" and "Server", line[6] is the colon
        // and the value is "x".
        if (size_t(end - line) > name.size() && line[name.size()] == ':' &&
            !strncasecmp(line, name.data(), name.size())) {
            const char *value = line + name.size() + 1;
            while (value < end && (*value == ' ' || *value == '\t')) value++;
            return std::string(value, size_t(end - value));
        }
        // The whole run of line ends is skipped, so blank lines do not stop the search. The
        // terminating zero does.
        line = end;
        while (*line == '\r' || *line == '\n') line++;
    }
    return {};
}

// The title is held in the document's codepage and is converted to the output codepage before it
// is shown. A link without a title gives an empty string.
std::string image_title_text(const formatted_document *d, const document_link &link)
{
    if (!link.image_title) return {};
    char *converted = convert_text(build_conv_table(d->codepage, d->options.output_codepage), link.image_title,
                                   int(strlen(link.image_title)), nullptr);
    std::string text(converted);
    mem_free(converted);
    return text;
}

std::string map_text(browser_session *ses, const char *url)
{
    // Callers check starts_with_map first, so a URL that gets past this line starts with the 4
    // bytes "MAP@", which the next line leaves out after its label.
    if (strlen(url) <= 3) return url;
    return std::string(text_of(TXT(T_USEMAP), ses)) + " " + (url + 4);
}

// Names the controls that are no buttons. For buttons and unknown types it gives nullptr;
// control_link_text has dealt with buttons before it asks.
const char *control_kind_text(int type)
{
    switch (type) {
    case CONTROL_TEXT: return TXT(T_TEXT_FIELD);
    case CONTROL_PASSWORD: return TXT(T_PASSWORD_FIELD);
    case CONTROL_FILE: return TXT(T_FILE_UPLOAD);
    case CONTROL_TEXTAREA: return TXT(T_TEXT_AREA);
    case CONTROL_CHECKBOX: return TXT(T_CHECKBOX);
    case CONTROL_RADIO: return TXT(T_RADIO_BUTTON);
    case CONTROL_SELECT: return TXT(T_SELECT_FIELD);
    default: return nullptr;
    }
}

// link_text for a link whose text does not depend on the caller: buttons and controls.
bool control_link_text(browser_session *ses, formatted_document *d, const document_link &link,
                       std::string *text)
{
    form_field *field = link.form_control;
    if (!field) return false;
    if (link.kind == LINK_KIND_BUTTON) {
        // The two types that submit nothing are named first, so a missing action matters just for
        // the rest: without one there is no text and the result is false.
        if (field->type == CONTROL_BUTTON) *text = text_of(TXT(T_BUTTON), ses);
        else if (field->type == CONTROL_RESET) *text = text_of(TXT(T_RESET_FORM), ses);
        else if (!field->action) return false;
        else
            *text = std::string(text_of(TXT(field->method == FORM_GET ? T_SUBMIT_FORM_TO : T_POST_FORM_TO), ses)) +
                    " " + field->action;
        return true;
    }
    const char *kind = control_kind_text(field->type);
    if (!kind) return false;
    *text = text_of(kind, ses);
    if (field->name && *field->name) *text += std::string(", ") + text_of(TXT(T_FIELD_NAME), ses) + " " + field->name;
    // Buttons of one radio group share a name, so the value is what tells them apart.
    if ((field->type == CONTROL_CHECKBOX || field->type == CONTROL_RADIO) && field->default_value &&
        *field->default_value)
        *text += std::string(", ") + text_of(TXT(T_FIELD_VALUE), ses) + " " + field->default_value;
    // This hint matches follow_link: Enter in a text field submits when the form has no submit
    // button, and otherwise moves on to the next link.
    if (link.kind == LINK_KIND_TEXT_FIELD && field->action && !form_has_submit(d, field))
        *text += std::string(", ") + text_of(TXT(T_HIT_ENTER_TO), ses) + " " +
                 text_of(TXT(field->method == FORM_GET ? T_SUBMIT_TO : T_POST_TO), ses) + " " + field->action;
    return true;
}

// Gives the current frame and, in *link, its current link. A link that is not null implies a frame
// with a document and a view. A frameset or an unfinished frame is still returned, but with a null
// link, so callers have to test the link and not the frame.
frame_view *link_frame(browser_session *ses, document_link **link)
{
    *link = nullptr;
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->document || !frame->view || frame->document->frameset) return frame;
    *link = current_document_link(frame);
    return frame;
}

void document_info_text(browser_session *ses, frame_view *frame, std::string &text)
{
    formatted_document *d = frame->document;
    text = caption(ses, T_URL) + cut_at_post_data(frame->loc->url);
    cache_entry *entry = nullptr;
    // The lookup uses the full URL, POST data included, while the line above shows it without that
    // data.
    find_or_create_cache_entry(frame->loc->url, &entry);
    if (entry) {
        text += "\n" + caption(ses, T_SIZE) + std::to_string(entry->length);
        if (entry->incomplete) text += std::string(" (") + text_of(TXT(T_INCOMPLETE), ses) + ")";
        text += "\n" + caption(ses, T_CODEPAGE) + codepage_display_name(d->codepage);
        if (d->codepage_source == 1) text += std::string(" (") + text_of(TXT(T_ASSUMED), ses) + ")";
        if (d->codepage_source == 2) text += std::string(" (") + text_of(TXT(T_IGNORING_SERVER_SETTING), ses) + ")";
        // Labels come from the translated texts, but the header names are compared as they stand
        // in the reply. A header that is missing or empty gets no row.
        static constexpr std::pair<text_id, std::string_view> head_lines[] = {
            {T_CONTENT_TYPE, "Content-Type"}, {T_SERVER, "Server"}, {T_DATE, "Date"}};
        for (const auto &[id, name] : head_lines) {
            std::string value = head_value(entry->head, name);
            if (!value.empty()) text += "\n" + caption(ses, id) + value;
        }
        if (entry->last_modified) text += "\n" + caption(ses, T_LAST_MODIFIED) + entry->last_modified;
        if (entry->ssl_info) text += "\n" + caption(ses, T_SSL_CIPHER) + entry->ssl_info;
    }
    document_link *link;
    link_frame(ses, &link);
    // Framesets and pages without a current link end here, with the document's part of the text
    // complete.
    if (!link) return;
    std::string description;
    if (link->kind == LINK_KIND_HYPERLINK) {
        if (link->url) description = starts_with_map(link->url) ? map_text(ses, link->url) : link->url;
        if (link->image_url) {
            description += "\n" + std::string(text_of(TXT(T_IMAGE), ses)) + ": src='" + link->image_url + "'";
            if (link->image_title) description += " alt='" + image_title_text(d, *link) + "'";
            // An image starts a link of its own, so it is the link's object.
            const gr_object *image = link->object;
            // The draw function is what tells an image object from others. Sizes are given just in
            // graphics mode, where width and height belong to a drawn picture.
            if (graphics_active && image && image->draw == draw_image_object)
                description += " size='" + std::to_string(image->width) + "x" + std::to_string(image->height) + "'";
        }
    } else {
        control_link_text(ses, d, *link, &description);
    }
    text += "\n\n" + caption(ses, T_LINK) + description;
}

}  // namespace

// Opens the current subframe's page as the session's document. A root frame has no parent and is
// left alone, as it fills the window already.
void frame_at_full_screen(browser_session *ses)
{
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->parent || !frame->loc || !frame->loc->url) return;
    // The URL belongs to the frame's location, and opening a page can replace the frame tree, so
    // the call works on a copy.
    char *url = dup_string(frame->loc->url);
    open_url_in_session(ses, url);
    mem_free(url);
}

namespace {

void toggle_plain(browser_session *ses)
{
    frame_view *frame = ses->root;
    if (!frame || !frame->view) return;
    // The value -1 stands for no choice made yet and becomes 1. After that the setting flips
    // between 0 and 1.
    frame->view->plain = frame->view->plain == -1 ? 1 : !frame->view->plain;
    // Plain and formatted text differ in layout, so the tree is formatted again before the session
    // is redrawn.
    reformat_frame_tree(frame);
    redraw_session(ses);
}

// Enter in a text field of a form that has a submit button, on a braille terminal: the
// cursor goes to the first cell of the next link that has one; after the last nothing
// moves.
void braille_cursor_to_next_link(frame_view *frame)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    for (int i = vs->current_link + 1; i < d->link_count; i++) {
        // Links without points have no cell for the cursor and are passed over.
        if (!d->links[i].point_count) continue;
        // The wanted link moves along with the current one, and the cursor then goes to the link's
        // first point before update_braille_link looks at where it stands.
        vs->current_link = vs->wanted_link = i;
        vs->cursor_column = d->links[i].points[0].x;
        vs->cursor_row = d->links[i].points[0].y;
        update_braille_link(frame);
        return;
    }
}

// Right and bottom edges are outside: a frame at x 10 with width 5 takes 10 to 14. Neighbouring
// frames therefore do not both claim a cell.
bool point_in_frame(const frame_view *frame, int x, int y)
{
    return x >= frame->x && x < frame->x + frame->width && y >= frame->y && y < frame->y + frame->height;
}

// Text mode's mouse handling. The event's position is already relative to the frame, session_mouse
// having subtracted its origin. Misses still return 1, so the frame is redrawn and the event
// counts as taken.
int frame_mouse(browser_session *ses, frame_view *frame, const terminal_event *event)
{
    formatted_document *d = frame->document;
    if (!d->link_count || event->x < 0 || event->y < 0 || event->x >= frame->width || event->y >= frame->height)
        return 1;
    view_state *vs = frame->view;
    // Adding the scroll position turns a place in the window into one in the document: x 3 with
    // left_column 8 is column 11.
    int hit = link_at_point(d, event->x + vs->left_column, event->y + vs->top_row);
    if (hit < 0) return 1;
    vs->current_link = vs->wanted_link = hit;
    if (frame_on_braille(frame)) {
        // The braille cursor carries the current link: it goes to the clicked cell, or
        // the next draw would make the link under the old cursor current again.
        vs->cursor_column = event->x + vs->left_column;
        vs->cursor_row = event->y + vs->top_row;
        update_braille_link(frame);
    }
    const document_link &link = d->links[hit];
    bool clickable = link.kind == LINK_KIND_HYPERLINK || link.kind == LINK_KIND_BUTTON ||
                     link.kind == LINK_KIND_CHECKBOX || link.kind == LINK_KIND_SELECT;
    // The press has already made the link current; the action waits for the release. Text fields
    // and textareas are not in the list above and get their cursor placed instead.
    if (clickable && (event->b & B_ACTION) == B_RELEASE) {
        // Drawn here because result 2 makes the caller skip its redraw, and the newly current link
        // should show before a menu or a new page comes up.
        redraw_frame(ses, frame);
        if ((event->b & B_BUTTON) != B_LEFT) {
            link_menu(ses->terminal, nullptr, ses);
            return 2;
        }
        return follow_link(ses, frame, 0);
    }
    place_field_cursor(frame, &d->links[hit], event);
    return 1;
}

// Count digits: a digit that extends the count prefix; false when the key is no count digit.
bool count_digit(browser_session *ses, const formatted_document *d, const terminal_event *event)
{
    int key = event->x;
    // Zero counts just as a later digit: "10" is a count, a lone 0 is not. A count in force is
    // therefore at least 1.
    if (key < (ses->count_active ? '0' : '1') || key > '9') return false;
    // In a document with numbered links, plain digits are left for choosing a link, and a count
    // has to be typed with Ctrl or Alt.
    if (d->options.numbered_links && !has(event, KBD_CTRL) && !has(event, KBD_ALT)) return false;
    if (!ses->count_active) ses->count = 0;
    // Typing 1 and then 2 gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. Larger numbers stop at the
    // limit: 9999 followed by 9 would be 99999 and becomes 65536.
    ses->count = std::min(COUNT_LIMIT, ses->count * 10 + (key - '0'));
    ses->count_active = 1;
    return true;
}

using frame_function = void (*)(browser_session *, frame_view *, int);

// Maps a key to an action on the frame: 0 leaves it to session_key, other results go to
// redraw_after. The tests overlap, so their order decides. Combinations with Ctrl have to stand
// before the tests on the same key that ignore or exclude it, and the braille block before the
// general arrow and Tab keys.
int frame_key(browser_session *ses, frame_view *frame, const terminal_event *event)
{
    int key = event->x;
    int letter = upper(key);
    bool ctrl = has(event, KBD_CTRL), alt = has(event, KBD_ALT), shift = has(event, KBD_SHIFT);
    bool counted = ses->count_active != 0;
    // Runs a movement as many times as the count prefix says and reports a redraw.
    auto run = [&](frame_function function, int argument) {
        repeat_in_frame(ses, frame, function, argument);
        return 1;
    };
    if (key == KEY_PAGE_DOWN || (letter == 'F' && ctrl)) return run(page_down, 0);
    if (key == KEY_PAGE_UP || (letter == 'B' && !alt)) return run(page_up, 0);
    if (key == KEY_DOWN) return run(next_link, 0);
    if (key == KEY_UP) return run(previous_link, 0);
    if (frame_on_braille(frame)) {
        bool plain_letter = !ctrl && !alt;
        // In a subframe Tab falls through to the general link keys further down. In the root frame
        // it walks the braille links, backwards when a modifier is held.
        bool root_tab = key == KEY_TAB && !frame->parent;
        if (key == KEY_LEFT) return run(cursor_left, 0);
        if (key == KEY_RIGHT) return run(cursor_right, 0);
        if (key == '{') return run(line_start, 0);
        if (key == '}') return run(line_end, 0);
        if (letter == 'Y' && plain_letter) return run(next_word, 0);
        if (letter == 'T' && plain_letter) return run(previous_word, 0);
        if ((root_tab && !event->y) || (letter == 'Y' && ctrl)) return run(next_braille_link, 0);
        if ((root_tab && event->y) || (letter == 'T' && ctrl)) return run(previous_braille_link, 0);
        if (letter == 'O' && ctrl) return run(next_braille_link, 1);
    }
    // This test has to precede the plain Insert key below, which scrolls. The key is taken even
    // when the current link has no text to copy.
    if ((key == KEY_INSERT && ctrl) || (letter == 'C' && ctrl)) {
        char *text = link_text(ses);
        if (text) {
            set_clipboard_text(ses->terminal, text);
            mem_free(text);
        }
        return 1;
    }
    // With a count each step is one line, so a count of 5 moves exactly 5 lines. Without one, a
    // single step of 2 lines is made. The columns below work the same way with 1 and 8.
    if (key == KEY_INSERT || (letter == 'P' && ctrl)) return run(scroll_lines, counted ? -1 : -2);
    if (key == KEY_DELETE || (letter == 'N' && ctrl) || (key == ' ' && !alt))
        return run(scroll_lines, counted ? 1 : 2);
    if (key == KEY_TAB) return run(shift ? previous_link : next_link, 0);
    if (key == ',' || key == '[' || key == '<') return run(scroll_columns, counted ? -1 : -8);
    if (key == '.' || key == ']' || key == '>') return run(scroll_columns, counted ? 1 : 8);
    if (key == KEY_HOME || (letter == 'A' && ctrl)) return run(go_top, 0);
    if (key == KEY_END || (letter == 'E' && ctrl)) return run(go_end, 0);
    // On a braille terminal Right has been taken above for the cursor, so there just Enter gets
    // this far.
    if (key == KEY_RIGHT || key == KEY_ENTER) return follow_link(ses, frame, 0);
    if (key == '*') {
        ses->options.html_images = !ses->options.html_images;
        // Showing or hiding images changes the layout in the whole tree, not just in this frame.
        // The session is redrawn right here, hence the result 2.
        reformat_frame_tree(ses->root);
        redraw_session(ses);
        return 2;
    }
    if (key == 'i' && !alt) {
        document_link *link = current_document_link(frame);
        if (link && (link->kind == LINK_KIND_HYPERLINK || link->kind == LINK_KIND_BUTTON))
            view_image_action(ses->terminal, nullptr, ses);
        return 1;
    }
    if (key == 'I' && !alt && !anonymous) {
        document_link *link = current_document_link(frame);
        if (link && (link->kind == LINK_KIND_HYPERLINK || link->kind == LINK_KIND_BUTTON))
            download_image_action(ses->terminal, nullptr, ses);
        return 1;
    }
    if (letter == 'D' && !alt && !anonymous) {
        download_link_action(ses->terminal, nullptr, ses);
        return 1;
    }
    if (key == '/' || key == '?') {
        open_search_box(ses, key == '/' ? 1 : -1);
        return 1;
    }
    // Ctrl+N has gone to scrolling above, so what arrives here is the plain letter: small for the
    // next match, capital for the previous one.
    if ((key == 'n' || key == 'N') && !alt) {
        (key == 'n' ? find_next : find_previous)(ses, frame, 0);
        return 1;
    }
    if (letter == 'F' && !ctrl && !alt) {
        frame_at_full_screen(ses);
        return 1;
    }
    // Reached in documents with numbered links: elsewhere count_digit has taken the plain digit
    // before frame_key was called.
    if (key >= '1' && key <= '9' && !ctrl && !alt) {
        ask_link_number(ses, frame, key);
        return 1;
    }
    return 0;
}

// Session-level keys after the frame declined the key: true when one was handled.
bool session_key(browser_session *ses, const terminal_event *event)
{
    int key = event->x;
    int letter = upper(key);
    bool ctrl = has(event, KBD_CTRL), alt = has(event, KBD_ALT);
    bool braille = ses->terminal->spec && ses->terminal->spec->braille;
    if (alt && key != KEY_TAB) {
        // A bar entry's hotkey opens its menu; any other key goes on through the table.
        window *before = top_window(ses->terminal);
        activate_bar_menu_by_key(ses, key);
        // Whether the letter opened a menu is seen from the window on top: if it is still the same
        // one, the key goes on through the tests below.
        if (top_window(ses->terminal) != before) return true;
    }
    if (key == KEY_F1) {
        session_keys_box(ses);
        return true;
    }
    if (key == KEY_F9 || key == KEY_ESC) {
        activate_bar_menu(ses, -1);
        return true;
    }
    if (key == KEY_F10) {
        activate_bar_menu(ses, 0);
        return true;
    }
    if (key == KEY_TAB) {
        next_frame(ses, event->y ? -1 : 1);
        redraw_session(ses);
        return false;
    }
    // On a braille terminal Left belongs to the cursor, so Z is the way back there.
    if ((key == KEY_LEFT && !braille) || (letter == 'Z' && !ctrl && !alt)) {
        go_back(ses);
        return true;
    }
    if (letter == 'A' && braille) {
        // The request stays set until the next key, when send_session_event clears it and draws
        // the title and status again.
        ses->braille_cursor_request = 2;
        draw_title_and_status(ses);
        return true;
    }
    if (letter == 'W' && braille) {
        ses->braille_cursor_request = 1;
        draw_title_and_status(ses);
        return true;
    }
    if (letter == 'R' && ctrl) {
        reload_session(ses, -1);
        return true;
    }
    if (letter == 'S' && ctrl) {
        interrupt_all_connections();
        return true;
    }
    // Three ways into the URL box: small g opens it empty, capital G with the current URL, and
    // Ctrl+G with the current link's.
    if (key == 'g' && !ctrl && !alt) {
        url_input_dialog(ses, "");
        return true;
    }
    if (key == 'G' && !ctrl && !alt) {
        char buffer[4096];
        const char *url = get_current_url(ses, buffer, int(sizeof buffer));
        url_input_dialog(ses, url ? url : "");
        return true;
    }
    if (letter == 'G' && ctrl) {
        document_link *link;
        frame_view *frame = link_frame(ses, &link);
        char *url = link ? link_url_for_dialog(ses, frame, link) : nullptr;
        // The URL is cut and copied into a string first, so the heap block can be freed before the
        // dialog opens.
        std::string text = url ? cut_at_post_data(url) : std::string();
        if (url) mem_free(url);
        url_input_dialog(ses, text.c_str());
        return true;
    }
    if (letter == 'S' && !ctrl && !anonymous) {
        menu_bookmark_manager(ses->terminal, nullptr, ses);
        return true;
    }
    if (letter == 'Q' && !ctrl && !alt) {
        exit_session(ses->terminal, key == 'Q', ses);
        return true;
    }
    // Passes the same argument as capital Q, while small q passes 0.
    if (key == KEY_CTRL_C) {
        exit_session(ses->terminal, 1, ses);
        return true;
    }
    if (graphics_active && key == KEY_BACKSPACE) {
        go_back(ses);
        return true;
    }
    if (key == -513) {
        queue_terminal_close(ses->terminal);
        return true;
    }
    if (key == '=') {
        document_info(ses);
        return true;
    }
    if (key == '|') {
        header_info(ses);
        return true;
    }
    if (key == '\\') {
        toggle_plain(ses);
        return true;
    }
    return false;
}

// Tries the possible targets in order: the button for going back, a locked field, the title bar or
// title line, and last the frame under the pointer. The order matters, since releasing the lock
// has to come before the event is handed on.
void session_mouse(browser_session *ses, const terminal_event *event)
{
    if (event->b == 3) {
        go_back(ses);
        return;
    }
    if (ses->field_lock) {
        // While a field holds the keys, plain movement is ignored. Another mouse event releases
        // the field, has the session drawn anew and is then handled as usual.
        if ((event->b & B_ACTION) == B_MOVE) return;
        ses->field_lock = 0;
        forget_last_draws(ses->root);
        redraw_session(ses);
    }
    // Wheel notches over the title bar are no presses on it.
    if (graphics_active && event->y < menu_font_size && (event->b & B_ACTION) == 0 && (event->b & B_BUTTON) < 8 &&
        !ses->mouse_capture) {
        // The left end of the title bar is the area for going back; the rest opens the menu bar.
        if (event->x < ses->back_area_width) {
            go_back(ses);
            return;
        }
        activate_bar_menu(ses, -1);
        window *bar = top_window(ses->terminal);
        terminal_event press = *event;
        // If no bar opened, the window on top is still the session's own, and the press must not
        // be sent back to it. The bar gets a copy, as the event received here is const.
        if (bar && bar != ses->window) bar->handler(bar, &press, 0);
        return;
    }
    if (!graphics_active && event->y == 0 && (event->b & B_ACTION) == 0) {
        // A press on the title line opens the bar, which takes the press itself.
        activate_bar_menu(ses, -1);
        window *bar = top_window(ses->terminal);
        terminal_event press = *event;
        if (bar && bar != ses->window) bar->handler(bar, &press, 0);
        return;
    }
    frame_view *start = current_frame_view(ses);
    if (!start) return;
    frame_view *frame = start;
    // Bounded in case the cycle of frames does not pass the start again.
    for (int tries = 0; !point_in_frame(frame, event->x, event->y) && !ses->mouse_capture; tries++) {
        next_frame(ses, 1);
        frame = current_frame_view(ses);
        if (frame == start || tries > 10000) return;
        // The current frame has changed, so the session is drawn again before the new frame
        // handles the event.
        if (point_in_frame(frame, event->x, event->y)) redraw_session(ses);
    }
    // The handlers below count from the frame's own corner: row 12 in a frame starting at row 10
    // becomes 2. The caller's event stays as it was.
    terminal_event inside = *event;
    inside.x -= frame->x;
    inside.y -= frame->y;
    redraw_after(ses, frame, frame_event_handler(ses, &inside));
}

// Graphics: a highlighted text field or textarea of the new current frame takes the keys.
void lock_highlighted_field(browser_session *ses)
{
    if (!graphics_active) return;
    frame_view *frame = current_frame_view(ses);
    document_link *link = frame ? current_document_link(frame) : nullptr;
    // A link that is not null implies a frame with a view and a document, so both can be used from
    // here on without another check.
    if (!link || !frame->view->link_highlighted || !link->object) return;
    if (link->kind != LINK_KIND_TEXT_FIELD && link->kind != LINK_KIND_TEXTAREA) return;
    // The focused object says which field gets the keys and field_lock that the session is in that
    // state, so the two are set together.
    frame->document->focused_object = link->object;
    ses->field_lock = 1;
}

}  // namespace

// The common guard for reading the current link: no document, no view, or an index out of range
// such as -1 all give nullptr. The result points into the document's own array and must not be
// kept beyond the document.
document_link *current_document_link(frame_view *frame)
{
    formatted_document *d = frame->document;
    if (!d || !frame->view) return nullptr;
    int index = frame->view->current_link;
    if (index < 0 || index >= d->link_count) return nullptr;
    return &d->links[index];
}

void repeat_in_frame(browser_session *ses, frame_view *frame, void (*function)(browser_session *, frame_view *, int),
                     int argument)
{
    // The number of rounds is fixed before the loop, so a function that changes the session's
    // count does not alter it.
    int times = ses->count_active ? ses->count : 1;
    for (int i = 0; i < times; i++) function(ses, frame, argument);
}

// Hands a made-up key to the textarea that has just become current, so the field sees from which
// direction it was entered. Other links are left alone. The last argument is 1 here, where a real
// key press passes 0.
void enter_textarea(browser_session *ses, frame_view *frame, int key)
{
    document_link *link = current_document_link(frame);
    if (!link || link->kind != LINK_KIND_TEXTAREA) return;
    terminal_event event{EVENT_KEY, key, 0, 0};
    field_key(ses, frame, link, &event, 1);
}

void next_link(browser_session *ses, frame_view *frame, int)
{
    formatted_document *d = frame->document;
    if (!d) return;
    // Kept for the test at the end, which has to know whether another link became current. With
    // -1, no current link, the search from before + 1 is skipped and the page turns.
    int before = frame->view->current_link;
    if (frame_on_braille(frame)) {
        // A row down; leaving the page turns it.
        view_state *vs = frame->view;
        // Held to the document's last row. The inner limit keeps an empty document at row 0
        // instead of -1.
        vs->cursor_row = std::min(vs->cursor_row + 1, std::max(d->height - 1, 0));
        // With top_row 10 and height 24 the rows 10 to 33 are visible, so reaching row 34 turns
        // the page.
        if (vs->cursor_row >= vs->top_row + frame->height) page_down(ses, frame, 1);
        else update_braille_link(frame);
    } else if (before < 0 || !next_link_in_view(frame, before + 1, 1, link_is_in_view, show_link_horizontally))
        page_down(ses, frame, 1);
    // Without a change of link, the textarea that is still current would receive the key once
    // more.
    if (frame->view->current_link != before) enter_textarea(ses, frame, KEY_UP);
}

// The mirror of next_link: a row up on braille, otherwise the nearest earlier link in view, or a
// page up when there is none.
void previous_link(browser_session *ses, frame_view *frame, int)
{
    formatted_document *d = frame->document;
    if (!d) return;
    int before = frame->view->current_link;
    if (frame_on_braille(frame)) {
        view_state *vs = frame->view;
        vs->cursor_row = std::max(vs->cursor_row - 1, 0);
        if (vs->cursor_row < vs->top_row) page_up(ses, frame, 1);
        else update_braille_link(frame);
    } else if (before < 0 || !next_link_in_view(frame, before - 1, -1, link_is_in_view, show_link_horizontally))
        page_up(ses, frame, 1);
    if (frame->view->current_link != before) enter_textarea(ses, frame, KEY_DOWN);
}

// Moves to the next or previous frame in two phases. It climbs from the current frame's parent,
// stepping current_frame and going on to the next parent when the step wraps, and then descends
// from the chosen subframe to the first or last frame inside. A lock on a field is dropped at the
// start and may be set again for the new frame.
void next_frame(browser_session *ses, int direction)
{
    ses->field_lock = 0;
    frame_view *current = current_frame_view(ses);
    if (!current) return;
    frame_view *at = current->parent;
    while (at && at->view) {
        view_state *vs = at->view;
        // A frameset shows nothing of its own, so its choice starts at 0. Other documents can be
        // current themselves, which is what -1 stands for.
        int lower = is_frameset(at) ? 0 : -1, count = subframe_count(at);
        vs->current_frame += direction;
        // Wrapping in a frameset of 3: from 2 forward gives 3 and becomes 0, from 0 backward gives
        // -1 and becomes 2. After a wrap the parent is stepped too; a step without one ends the
        // climb.
        if (vs->current_frame < lower) vs->current_frame = count - 1;
        else if (vs->current_frame >= count) vs->current_frame = lower;
        else break;
        if (!at->parent) break;
        at = at->parent;
    }
    if (!at) at = ses->root;
    if (!at || !at->view) return;
    frame_view *selected = subframe_at(at, at->view->current_frame);
    // Goes down while the chosen frame has subframes, since old choices inside it could otherwise
    // leave a frame in the middle current.
    while (selected && selected->view && !list_empty(selected->subframes)) {
        int count = subframe_count(selected);
        selected->view->current_frame = direction > 0 ? 0 : count - 1;
        frame_view *child = subframe_at(selected, selected->view->current_frame);
        if (!child || !child->view) break;
        // First the child itself is chosen. Going forward, the descent stops there unless the
        // child is a frameset.
        child->view->current_frame = -1;
        if (!child->document || (direction > 0 && !child->document->frameset)) break;
        // Going backward, the last frame inside comes first. A child without subframes gets 0 - 1
        // = -1 and so stays chosen itself.
        child->view->current_frame = direction > 0 ? 0 : subframe_count(child) - 1;
        selected = child;
    }
    lock_highlighted_field(ses);
}

// Sends an event to the current frame. The result is 0 for an event not taken, 1 for a full
// redraw, 2 for nothing more to draw and 3 for a redraw that may scroll; graphics mode has its own
// handler.
int frame_event_handler(browser_session *ses, terminal_event *event)
{
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->view || !frame->document) {
        if (event->type == EVENT_KEY) ses->count_active = 0;
        return 0;
    }
    if (graphics_active) return gr_frame_event_handler(ses, frame, event);
    if (event->type == EVENT_MOUSE) return frame_mouse(ses, frame, event);
    if (event->type != EVENT_KEY) return 0;
    document_link *link = current_document_link(frame);
    // A field sees the key before the count and the commands do, so digits and letters typed into
    // it are text. Keys it declines go on below.
    if (link && (link->kind == LINK_KIND_TEXT_FIELD || link->kind == LINK_KIND_TEXTAREA) &&
        field_key(ses, frame, link, event, 0)) {
        frame->view->editing_field = 1;
        return 1;
    }
    // Returns before the count is cleared, so the prefix lives on to the next key. Any key that
    // reaches frame_key ends it.
    if (count_digit(ses, frame->document, event)) return 1;
    int result = frame_key(ses, frame, event);
    ses->count_active = 0;
    return result;
}

// Entry point for a session's events. Keys go to the current frame first, and session_key gets
// those for which the frame returned 0.
void send_session_event(browser_session *ses, terminal_event *event)
{
    if (event->type == EVENT_MOUSE) {
        session_mouse(ses, event);
        return;
    }
    if (event->type != EVENT_KEY) return;
    if (ses->braille_cursor_request) {
        ses->braille_cursor_request = 0;
        draw_title_and_status(ses);
    }
    frame_view *frame = current_frame_view(ses);
    int result = frame_event_handler(ses, event);
    redraw_after(ses, frame, result);
    // A result other than 0 means the frame has taken the key, and the session's own keys must not
    // act on it as well.
    if (result) return;
    if (session_key(ses, event)) ses->count_active = 0;
}

namespace {

// A copy of url; while a click on a server-side image map is followed, a "?0,0" ending
// becomes the click's "?x,y".
char *server_map_url(const char *url)
{
    size_t length = strlen(url);
    // The ending is replaced just while a graphics click on such a map is being followed.
    // Otherwise, and for URLs too short to hold it, the copy is unchanged.
    if (!graphics_active || !gr_click_ismap || length < 4 || strcmp(url + length - 4, "?0,0"))
        return dup_string(url);
    // Dropping 3 characters keeps the question mark: "a?0,0" becomes "a?", and a click at 12,34
    // makes it "a?12,34".
    char *copy = copy_bytes_to_string(url, int(length - 3));
    char point[32];
    snprintf(point, sizeof point, "%d,%d", gr_click_x, gr_click_y);
    heap_str_append(&copy, point);
    return copy;
}

}  // namespace

// The result is a heap string for the caller to free, or nullptr when the link has no URL. For a
// form control the URL is computed from the form's submission. *onsubmit is cleared first, so it
// is defined on each path.
char *get_link_url(browser_session *ses, frame_view *frame, document_link *link, char **onsubmit)
{
    if (onsubmit) *onsubmit = nullptr;
    switch (link->kind) {
    case LINK_KIND_BUTTON:
    case LINK_KIND_TEXT_FIELD:
        return link->form_control ? form_submission_url(ses, frame, link->form_control, onsubmit) : nullptr;
    case LINK_KIND_HYPERLINK:
        if (link->url) return server_map_url(link->url);
        // A hyperlink without a URL of its own stands for its image, so the image's URL is used.
        if (!link->image_url) return nullptr;
        if (graphics_active && frame->view && frame->view->plain == 2) return nullptr;
        return dup_string(link->image_url);
    default:
        return nullptr;
    }
}

// Acts on the current link according to its kind. Result 1 asks for a redraw of the frame; 2 says
// that a page, a menu or a field lock has taken over. The flag is nonzero for a click in graphics
// mode.
int follow_link(browser_session *ses, frame_view *frame, int flag)
{
    document_link *link = current_document_link(frame);
    if (!link) return 1;
    form_field *field = link->form_control;
    switch (link->kind) {
    case LINK_KIND_CHECKBOX:
        // A disabled control is left alone like a read-only one: it is never submitted.
        // In graphics mode the other buttons of a radio group show their new state too.
        if (field && field->state == FIELD_NORMAL && toggle_checkbox_link(frame, field) && graphics_active)
            draw_formatted_frame(frame);
        return 1;
    case LINK_KIND_SELECT:
        // The menu is left closed for a control that is not in its normal state. The choice
        // arrives later through choose_select_option.
        if (field && field->state == FIELD_NORMAL && field->menu) open_option_menu(ses->terminal, link);
        return 1;
    case LINK_KIND_TEXT_FIELD:
    case LINK_KIND_TEXTAREA:
        // A click on a field in graphics mode gives it the keys.
        if (graphics_active && flag) {
            ses->field_lock = 1;
            return 2;
        }
        // With a submit button in the form, Enter moves on to the next link. Without one, the
        // break below leads to the code that submits the form.
        if (field && form_has_submit(frame->document, field)) {
            if (graphics_active) next_gr_link(frame, 1);
            else if (frame_on_braille(frame)) braille_cursor_to_next_link(frame);
            else next_link(ses, frame, 0);
            return 1;
        }
        break;
    case LINK_KIND_BUTTON:
        // A plain button submits nothing, so just a redraw follows. A reset button goes on, and
        // get_link_url does the resetting.
        if (!field || field->type == CONTROL_BUTTON) return 1;
        break;
    case LINK_KIND_HYPERLINK:
        break;
    default:
        report_internal_error("bad link type %d", link->kind);
        return 1;
    }
    char *url = get_link_url(ses, frame, link, nullptr);
    if (!url) return 1;
    if (starts_with_map(url)) {
        // The 4 bytes of "MAP@" are skipped, and a link without a target passes an empty one.
        goto_imagemap(ses, url + 4, url + 4, link->target ? link->target : "");
        mem_free(url);
        return 2;
    }
    // A new window is used when the option is set, the link names a target, no frame has that name
    // and the terminal offers some way to open one. If one of these fails, the page opens in this
    // session.
    if (ses->options.html_target_in_new_window && link->target && *link->target &&
        !find_target_frame(ses, link->target, frame) && new_window_count(ses->terminal)) {
        // Set before the call, because with a single way to open a window the action runs at once
        // and takes the target from the session.
        replace_string(&ses->window_target, dup_string(link->target));
        mem_free(url);
        open_in_new_window(ses->terminal, reinterpret_cast<void *>(open_link_in_new_window), ses);
        return 2;
    }
    start_url_in_session(ses, nullptr, url, link->target, frame, -1, 0, 0, 0);
    mem_free(url);
    return 2;
}

int new_window_count(terminal *term)
{
    // The array ends with an entry whose open is null, and it is the caller's to free.
    new_window_method *methods = list_new_window_methods(term->environment);
    if (!methods) return 0;
    int count = 0;
    while (methods[count].open) count++;
    mem_free(methods);
    // Callers need to tell apart none, one and several: none means no menu row, several means a
    // submenu to choose from.
    return std::min(count, 2);
}

// With one way to open a window, action runs right away; with several, a menu asks first and runs
// it with the chosen open function. The action is a menu_action_fn passed as a void pointer.
void open_in_new_window(terminal *term, void *action, void *ses)
{
    auto run = reinterpret_cast<menu_action_fn>(action);
    new_window_method *methods = list_new_window_methods(term->environment);
    if (!methods) return;
    int count = 0;
    while (methods[count].open) count++;
    if (count == 1) {
        // Read out before the array is freed, since the call below still needs it.
        new_window_fn open = methods[0].open;
        mem_free(methods);
        run(term, reinterpret_cast<void *>(open), ses);
        return;
    }
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    for (int i = 0; i < count; i++)
        menu_add_item(&menu, methods[i].text, "", methods[i].hotkey, run,
                      reinterpret_cast<void *>(methods[i].open), 0, -1);
    mem_free(methods);
    // An empty menu is not shown, so nothing would release it later; it is freed here.
    if (count) open_menu(term, menu, ses);
    else menu_free(menu);
}

namespace {

// The link menu's rows for a form control or button.
void add_form_rows(menu_item **menu, browser_session *ses, const document_link *link)
{
    // The caller has checked that the link has a control.
    const form_field *field = link->form_control;
    int ways = ses->terminal ? new_window_count(ses->terminal) : 0;
    auto add_new_window_row = [&] {
        // A POST form gets no row for a new window, nor does a terminal without a way to open one.
        if (ways && field->method == FORM_GET)
            menu_add_item(menu, TXT(T_SUBMIT_FORM_AND_OPEN_IN_NEW_WINDOW), ways > 1 ? ">" : "", "W",
                          open_in_new_window, reinterpret_cast<void *>(open_link_in_new_window), ways > 1, -1);
    };
    // Fields use actions made for the form around them. A button is itself the link that submits
    // or resets, so its rows simply follow it.
    if (link->kind != LINK_KIND_BUTTON) {
        menu_add_item(menu, TXT(T_SUBMIT_FORM), "", "S", submit_form_action, nullptr, 0, -1);
        add_new_window_row();
        menu_add_item(menu, TXT(T_RESET_FORM), "", "R", reset_form_action, nullptr, 0, -1);
    } else if (field->type == CONTROL_RESET) {
        menu_add_item(menu, TXT(T_RESET_FORM), "", "R", follow_link_action, nullptr, 0, -1);
    } else if (field->type == CONTROL_SUBMIT || field->type == CONTROL_IMAGE) {
        menu_add_item(menu, TXT(T_SUBMIT_FORM), "", "S", follow_link_action, nullptr, 0, -1);
        add_new_window_row();
        if (!anonymous)
            menu_add_item(menu, TXT(T_SUBMIT_FORM_AND_DOWNLOAD), "d", "D", submit_form_and_download_action, nullptr,
                          0, -1);
    }
}

}  // namespace

// Builds the menu for the current link from up to three groups: the hyperlink, the form control
// and the image. A link can fill more than one. In anonymous mode the rows that download or block
// are left out.
menu_item *link_menu_items(browser_session *ses)
{
    terminal *term = ses->terminal;
    menu_item *menu = menu_new(MENU_FREE_ARRAY);
    document_link *link;
    frame_view *frame = link_frame(ses, &link);
    if (link && link->kind == LINK_KIND_HYPERLINK) {
        char *url = get_link_url(ses, frame, link, nullptr);
        // A map gets neither the new window nor the download row, since its URL just names a map
        // within a page.
        if (url && starts_with_map(url) && strlen(url) > 3) {
            // A click follows links in graphics mode: the menu offers only what else
            // can be done.
            if (!graphics_active)
                menu_add_item(&menu, TXT(T_DISPLAY_USEMAP), ">", "U", follow_link_action, nullptr, 1, -1);
        } else if (url) {
            if (!graphics_active)
                menu_add_item(&menu, TXT(T_FOLLOW_LINK), "", "F", follow_link_action, nullptr, 0, -1);
            int ways = term ? new_window_count(term) : 0;
            if (ways)
                menu_add_item(&menu, TXT(T_OPEN_IN_NEW_WINDOW), ways > 1 ? ">" : "", "W", open_in_new_window,
                              reinterpret_cast<void *>(open_link_in_new_window), ways > 1, -1);
            if (!anonymous)
                menu_add_item(&menu, TXT(T_DOWNLOAD_LINK), "d", "D", download_link_action, nullptr, 0, -1);
        }
        if (url) mem_free(url);
    }
    if (link && link->form_control) add_form_rows(&menu, ses, link);
    if (link && link->image_url && !(graphics_active && frame->view->plain == 2))
        menu_add_item(&menu, TXT(T_VIEW_IMAGE), "i", "I", view_image_action, nullptr, 0, -1);
    if (link && link->image_url && !anonymous)
        menu_add_item(&menu, TXT(T_DOWNLOAD_IMAGE), "I", "G", download_image_action, nullptr, 0, -1);
    if (link && link->image_url && graphics_active && !anonymous)
        menu_add_item(&menu, TXT(T_BLOCK_IMAGE), "", "B", block_image_action, nullptr, 0, -1);
    // The terminator's null text in the first place shows that no row was added. The filler row
    // has no action.
    if (!menu[0].text) menu_add_item(&menu, TXT(T_NO_LINK_SELECTED), "", SEPARATOR_HOTKEY, nullptr, nullptr, 0, -1);
    return menu;
}

void link_menu(terminal *term, void *, void *session)
{
    open_menu(term, link_menu_items(static_cast<browser_session *>(session)), session);
}

// The text shown or copied for the current link, as a heap string for the caller to free. nullptr
// means no link, or a control that has no text.
char *link_text(browser_session *ses)
{
    document_link *link;
    frame_view *frame = link_frame(ses, &link);
    if (!link) return nullptr;
    std::string text;
    if (link->kind == LINK_KIND_HYPERLINK) {
        // The link's own URL comes first, then the image's title, and the image's URL last. With
        // none of them the text is empty.
        if (link->url) text = starts_with_map(link->url) ? map_text(ses, link->url) : link->url;
        else if (link->image_url && link->image_title) text = image_title_text(frame->document, *link);
        else if (link->image_url) text = std::string(text_of(TXT(T_IMAGE), ses)) + " " + link->image_url;
    } else if (!control_link_text(ses, frame->document, *link, &text)) {
        return nullptr;
    }
    return dup_string(text.c_str());
}

void go_to_link_number(browser_session *ses, const char *text)
{
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->document || !frame->view) return;
    // Text that does not start with a number, or one too large for an int, leaves n at -1 and is
    // rejected below.
    int n = -1;
    std::from_chars(text, text + strlen(text), n);
    if (n < 0 || n > frame->document->link_count) return;
    view_state *vs = frame->view;
    // Links are numbered from 1 but indexed from 0: number 5 selects index 4. Number 0 passes the
    // check and leaves no link current.
    vs->current_link = vs->wanted_link = n - 1;
    document_link *target = current_document_link(frame);
    // A link kept without points in a numbered document has no cell to go to.
    if (target && target->point_count && frame_on_braille(frame)) {
        vs->cursor_column = vs->wanted_cursor_column = target->points[0].x;
        vs->cursor_row = vs->wanted_cursor_row = target->points[0].y;
    }
    // Brings the chosen link into view. The wanted positions are then taken from the result, so
    // they agree with where the view ended up.
    check_view_state(frame);
    vs->wanted_top_row = vs->top_row;
    vs->wanted_left_column = vs->left_column;
    // The braille cursor decides the current link; the link asked for is the one acted on.
    if (target) vs->current_link = vs->wanted_link = n - 1;
    document_link *link = current_document_link(frame);
    // Fields are just selected, so that they can be typed into; other links are followed at once.
    // A result other than 1 needs no redraw here.
    if (link && link->kind != LINK_KIND_TEXT_FIELD && link->kind != LINK_KIND_TEXTAREA &&
        follow_link(ses, frame, 0) != 1)
        return;
    redraw_frame(ses, frame);
}

void document_info(browser_session *ses)
{
    frame_view *frame = current_frame_view(ses);
    if (!frame || !frame->loc || !frame->document) {
        nowhere_box(ses, TXT(T_INFO));
        return;
    }
    // Needs a location and a document; before a page is loaded there is just the box saying so.
    std::string text;
    document_info_text(ses, frame, text);
    show_info_box(ses, TXT(T_INFO), text);
}

void header_info(browser_session *ses)
{
    if (list_empty(ses->locations)) {
        nowhere_box(ses, TXT(T_HEADER_INFO));
        return;
    }
    // The first entry of the locations list is the page asked about. If the cache has no entry for
    // it, no box opens; an entry without a head gives an empty one.
    cache_entry *entry = nullptr;
    if (cache_lookup_url(list_item<location>(ses->locations.next)->url, &entry)) return;
    std::string head = entry->head ? entry->head : "";
    std::string text;
    // Drops the CR of each CR LF pair and keeps a CR that stands alone. Line ends at the close of
    // the head are removed after the loop.
    for (size_t i = 0; i < head.size(); i++)
        if (!(head[i] == '\r' && i + 1 < head.size() && head[i + 1] == '\n')) text += head[i];
    while (!text.empty() && text.back() == '\n') text.pop_back();
    show_info_box(ses, TXT(T_HEADER_INFO), text);
}

// Starts another program window that refers to this session by number: id 7 gives "-base-session
// 7".
void open_session_in_new_window(terminal *term, void *open, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    std::string parameters = "-base-session " + std::to_string(ses->id);
    char *program = quote_if_unsafe(program_name ? program_name : "norfa");
    reinterpret_cast<new_window_fn>(open)(term, program, parameters.c_str());
    mem_free(program);
}

void copy_current_url(terminal *term, void *, void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    if (list_empty(ses->locations)) return;
    // POST data is cut off, so the clipboard gets the bare URL.
    std::string url = cut_at_post_data(list_item<location>(ses->locations.next)->url);
    set_clipboard_text(term, url.c_str());
}

// Gives the chosen option's index, or -1 when the current link is no select.
int get_selected_option(browser_session *ses)
{
    document_link *link;
    frame_view *frame = link_frame(ses, &link);
    if (!link || link->kind != LINK_KIND_SELECT || !link->form_control) return -1;
    return find_form_state(frame, link->form_control)->state;
}

void set_select_option(terminal *, int option, browser_session *ses)
{
    document_link *link;
    frame_view *frame = link_frame(ses, &link);
    if (!link || link->kind != LINK_KIND_SELECT || !link->form_control) return;
    form_field *field = link->form_control;
    form_state *fs = find_form_state(frame, field);
    // An index outside the list changes nothing here. fix_select_state still runs afterwards for
    // both cases.
    if (option >= 0 && option < field->option_count) {
        fs->state = option;
        // State and value describe the same choice and change together. The value is a copy owned
        // by the form state.
        replace_string(&fs->value, dup_string(field->values[option]));
    }
    fix_select_state(field, fs);
    redraw_frame(ses, frame);
}

namespace {

// The menu needs a row to start on, so -1 for no session or no select becomes the first row, 0.
int selected_option_of_link(void *link)
{
    browser_session *ses = session_of_link(link);
    int option = ses ? get_selected_option(ses) : -1;
    return option < 0 ? 0 : option;
}

void choose_select_option(terminal *term, void *option, void *link)
{
    browser_session *ses = session_of_link(link);
    // The option's index travelled through the menu as a pointer value and is turned back into a
    // number. A link that no session shows any more is ignored.
    if (ses) set_select_option(term, int(reinterpret_cast<std::intptr_t>(option)), ses);
}

void choose_map_area(terminal *term, void *area, void *ses)
{
    link_area_goto(term, static_cast<image_map_entry *>(area), static_cast<browser_session *>(ses));
}

// A click on a graphics link object, which has made the link current already.
int follow_clicked_link(frame_view *view, int)
{
    // Passes flag 1, which makes follow_link lock a clicked field instead of treating the click
    // like Enter.
    return view->session ? follow_link(view->session, view, 1) : 0;
}

void open_clicked_link_menu(frame_view *view, int)
{
    if (view->session) link_menu(view->session->terminal, nullptr, view->session);
}

}  // namespace

// Connects the menu, image map and graphics code to this one through function pointers. It has to
// run before such a menu or link is used, or the hooks do not lead here.
void set_view_form_hooks()
{
    get_selected_option_hook = selected_option_of_link;
    set_select_option_hook = choose_select_option;
    link_area_goto_hook = choose_map_area;
    gr_follow_link_hook = follow_clicked_link;
    gr_link_menu_hook = open_clicked_link_menu;
}
