// browse/bookmarks.cpp: the bookmark tree, its file and its manager.
#include "browse/bookmarks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "browse/list_edit.h"
#include "browse/session.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/input_history.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "html/charsets.h"
#include "html/format_options.h"
#include "html/parser.h"

struct bookmark bookmark_head = {{LIST_HEAD_INIT(bookmark_head.head.link), 0, -1, &bookmark_head.head},
                                 nullptr, nullptr};
int bookmarks_may_save;

namespace {

input_history bookmark_search_history = INPUT_HISTORY_INIT(bookmark_search_history);

constexpr int BOOKMARK_TEXT_LIMIT = 1023;

constexpr char FILE_HEADER[] =
    "<HTML>\n<HEAD>\n<!-- This is an automatically generated file.\nIt will be read and overwritten.\n"
    "Do Not Edit! -->\n<TITLE>Norfa bookmarks</TITLE>\n</HEAD>\n<H1>Norfa bookmarks</H1>\n\n<DL><P>\n";
constexpr char FILE_END[] = "</DL><P>\n</HTML>\n";

struct builtin_bookmark {
    int depth;
    const char *title;   // ISO 8859-2
    const char *url;     // NULL for a folder
};

// depth, title, URL (a folder has none)
constexpr builtin_bookmark builtin_bookmarks[] = {
    {0, "Debian",                  nullptr},
    {1, "Debian home page",        "https://www.debian.org/"},
    {1, "Debian packages",         "https://packages.debian.org/"},
    {1, "Debian manual pages",     "https://manpages.debian.org/"},
    {0, "Reference",               nullptr},
    {1, "Wikipedia",               "https://www.wikipedia.org/"},
    {1, "Linux manual pages",      "https://man7.org/linux/man-pages/"},
    {0, "Standards",               nullptr},
    {1, "HTML Living Standard",    "https://html.spec.whatwg.org/"},
    {1, "RFC Editor",              "https://www.rfc-editor.org/"},
};

struct default_content {
    char *title;
    char *url;
};

bookmark *as_bookmark(struct list_item *item) { return reinterpret_cast<bookmark *>(item); }

bool is_folder(const struct list_item *item) { return item->flags & LIST_FOLDER; }

char *convert_codepage(const char *text, int length, int from, int to, const format_options *options)
{
    char *converted = convert_text(build_conv_table(from, to), text, length, options);
    controls_to_blanks(converted);
    return converted;
}

void free_item(struct list_item *item)
{
    bookmark *b = as_bookmark(item);
    if (b->title) mem_free(b->title);
    if (b->url) mem_free(b->url);
    mem_free(b);
}

// Appends an item at the tree's end; its parent is the nearest earlier item of smaller
// depth.
void append_item(char *title, char *url, int depth, int folder)
{
    auto *b = static_cast<bookmark *>(alloc_zeroed(sizeof(bookmark)));
    b->title = title;
    b->url = url;
    b->head.depth = depth;
    b->head.flags = folder ? LIST_FOLDER : 0;
    struct list_item *parent = list_item<struct list_item>(bookmark_head.head.link.prev);
    while (parent != &bookmark_head.head && parent->depth >= depth) parent = parent->parent;
    b->head.parent = parent;
    list_add_last(bookmark_head.head.link, &b->head.link);
}

void add_builtin_tree()
{
    int latin2 = codepage_by_name("ISO-8859-2");
    for (const builtin_bookmark &row : builtin_bookmarks) {
        char *title = convert_codepage(row.title, int(strlen(row.title)), latin2, utf8_cp_index, nullptr);
        char *url = dup_string(row.url ? row.url : "");
        append_item(title, url, row.depth, !row.url);
    }
    bookmark_descriptor.modified = 1;
}

// Adds one item read from the file: the title's references decoded, the URL's kept.
void add_read_item(const char *title, int title_length, const char *url, int depth)
{
    format_options decode = {};
    decode.output_codepage = utf8_cp_index;
    char *utf8_title = convert_codepage(title, title_length, bookmarks_codepage, utf8_cp_index, &decode);
    char *utf8_url = url ? convert_codepage(url, int(strlen(url)), bookmarks_codepage, utf8_cp_index, nullptr)
                         : dup_string("");
    append_item(utf8_title, utf8_url, depth, !url);
}

bool tag_is(const char *name, int length, const char *wanted)
{
    return int(strlen(wanted)) == length && !case_differs_n(name, wanted, length);
}

enum read_state { BETWEEN_ENTRIES, AFTER_DT, IN_ENTRY_TITLE, IN_FOLDER_TITLE };

// One pass over the file's markup.
void read_bookmark_markup(const char *text, const char *end)
{
    // Attribute values keep their references: the URL is decoded by nobody.
    format_options plain = {};
    plain.plain = 1;
    const format_options *saved_options = current_format_options;
    current_format_options = &plain;

    read_state state = BETWEEN_ENTRIES;
    int depth = 0;
    const char *title = nullptr;
    char *url = nullptr;
    const char *p = text;
    while (p < end) {
        if (*p != '<') {
            p++;
            continue;
        }
        if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
            p = skip_html_comment(p, end);
            continue;
        }
        const char *name, *attributes, *after;
        int name_length;
        if (parse_tag(p, end, &name, &name_length, &attributes, &after)) {
            p++;
            continue;
        }
        // A list's end closes a DT that started no entry or folder too, so that the
        // depths of what follows stay right.
        if ((state == BETWEEN_ENTRIES || state == AFTER_DT) && tag_is(name, name_length, "/DL")) {
            if (!depth) break;
            depth--;
            state = BETWEEN_ENTRIES;
            p = after;
            continue;
        }
        switch (state) {
        case BETWEEN_ENTRIES:
            if (tag_is(name, name_length, "DT")) state = AFTER_DT;
            break;
        case AFTER_DT:
            if (tag_is(name, name_length, "A")) {
                url = get_attribute_value(attributes, "href");
                if (url) {
                    state = IN_ENTRY_TITLE;
                    title = after;
                }
            } else if (name_length == 2 && (name[0] == 'H' || name[0] == 'h')) {
                state = IN_FOLDER_TITLE;
                title = after;
            }
            break;
        case IN_ENTRY_TITLE:
            if (tag_is(name, name_length, "/A")) {
                add_read_item(title, int(p - title), url, depth);
                mem_free(url);
                url = nullptr;
                state = BETWEEN_ENTRIES;
            }
            break;
        case IN_FOLDER_TITLE:
            if (name_length == 3 && name[0] == '/' && (name[1] == 'H' || name[1] == 'h')) {
                add_read_item(title, int(p - title), nullptr, depth);
                depth++;
                state = BETWEEN_ENTRIES;
            }
            break;
        }
        p = after;
    }
    if (url) mem_free(url);
    current_format_options = saved_options;
}

// Title text for the file: escaped, in the file's character set.
void append_title(char **out, int *length, const char *title)
{
    char *escaped;
    int escaped_length;
    gstr_init(&escaped, &escaped_length);
    for (const char *p = title; *p; p++) {
        switch (*p) {
        case '&': gstr_append(&escaped, &escaped_length, "&amp;"); break;
        case '<': gstr_append(&escaped, &escaped_length, "&lt;"); break;
        case '>': gstr_append(&escaped, &escaped_length, "&gt;"); break;
        case '"': gstr_append(&escaped, &escaped_length, "&quot;"); break;
        case '=': gstr_append(&escaped, &escaped_length, "&equals;"); break;
        default: gstr_append_char(&escaped, &escaped_length, static_cast<unsigned char>(*p));
        }
    }
    char *converted = convert_codepage(escaped, escaped_length, utf8_cp_index, bookmarks_codepage, nullptr);
    gstr_append(out, length, converted);
    mem_free(converted);
    mem_free(escaped);
}

// A URL for the quoted attribute: a '"' would end it on reading and '<' or '>' would
// end the tag, so those three are written %-escaped.
void append_url(char **out, int *length, const char *url)
{
    char *converted = convert_codepage(url, int(strlen(url)), utf8_cp_index, bookmarks_codepage, nullptr);
    for (const char *p = converted; *p; p++) {
        switch (*p) {
        case '"': gstr_append(out, length, "%22"); break;
        case '<': gstr_append(out, length, "%3C"); break;
        case '>': gstr_append(out, length, "%3E"); break;
        default: gstr_append_char(out, length, static_cast<unsigned char>(*p));
        }
    }
    mem_free(converted);
}

char *build_bookmark_file()
{
    char *out;
    int length;
    gstr_init(&out, &length);
    gstr_append(&out, &length, FILE_HEADER);
    int level = 0;
    for (bookmark *b : list_elements<bookmark>(bookmark_head.head.link)) {
        for (; level > b->head.depth; level--) gstr_append(&out, &length, "</DL>\n");
        if (is_folder(&b->head)) {
            gstr_append(&out, &length, "    <DT><H3>");
            append_title(&out, &length, b->title);
            gstr_append(&out, &length, "</H3>\n<DL>\n");
            level = b->head.depth + 1;
        } else {
            gstr_append(&out, &length, "    <DT><A HREF=\"");
            append_url(&out, &length, b->url);
            gstr_append(&out, &length, "\">");
            append_title(&out, &length, b->title);
            gstr_append(&out, &length, "</A>\n");
            level = b->head.depth;
        }
    }
    for (; level > 0; level--) gstr_append(&out, &length, "</DL>\n");
    gstr_append(&out, &length, FILE_END);
    return out;
}

void report_save_error(terminal *term, int error)
{
    if (!term) {
        fprintf(stderr, "%s %s: %s\n", ui_text_english(TXT(T_ERROR_WRITING_TO_FILE)), bookmarks_file,
                strerror(error));
        return;
    }
    char *path = dup_string(bookmarks_file);
    char *message = dup_string(strerror(error));
    message_box(term, new_free_list({path, message}), TXT(T_SAVE_ERROR), ALIGN_CENTER,
                {TXT(T_ERROR_WRITING_TO_FILE), " ", path, ": ", message}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

// List operations of the manager.

struct list_item *new_bookmark(void *content)
{
    auto *b = static_cast<bookmark *>(alloc_zeroed(sizeof(bookmark)));
    list_init(b->head.link);
    b->head.parent = &bookmark_head.head;
    auto *given = static_cast<default_content *>(content);
    b->title = given && given->title ? given->title : dup_string("");
    b->url = given && given->url ? given->url : dup_string("");
    if (given) mem_free(given);
    return &b->head;
}

// The session's page: its texts are in the terminal's set when it shows a document.
void *default_bookmark(void *session)
{
    auto *ses = static_cast<browser_session *>(session);
    if (!ses) return nullptr;
    char url[BOOKMARK_TEXT_LIMIT + 1], title[BOOKMARK_TEXT_LIMIT + 1];
    const char *page_url = get_current_url(ses, url, sizeof url);
    const char *page_title = get_current_title(ses, title, sizeof title);
    int codepage = page_title ? ses->terminal->spec->charset : -1;
    return make_default_bookmark(page_url, page_title, codepage);
}

void delete_bookmark(struct list_item *item)
{
    if (item == &bookmark_head.head) return;
    list_item_unlink(item);
    free_item(item);
}

void copy_bookmark(struct list_item *source, struct list_item *destination)
{
    bookmark *from = as_bookmark(source), *to = as_bookmark(destination);
    if (!to->title || !to->url) report_internal_error("Bookmarks inconsistency.\n");
    destination->flags = source->flags;
    destination->depth = source->depth;
    mem_free(to->title);
    to->title = dup_string(from->title);
    mem_free(to->url);
    to->url = dup_string(from->url);
}

char *bookmark_text(terminal *term, struct list_item *item, int)
{
    if (item == &bookmark_head.head) return dup_string(ui_text(TXT(T_BOOKMARKS), term));
    bookmark *b = as_bookmark(item);
    char *text;
    int length;
    gstr_init(&text, &length);
    gstr_append(&text, &length, b->title);
    if (!is_folder(item)) {
        gstr_append(&text, &length, "   (");
        gstr_append(&text, &length, b->url);
        gstr_append(&text, &length, ")");
    }
    char *shown = list_text_for_terminal(term, text, utf8_cp_index);
    mem_free(text);
    return shown;
}

bool bookmark_matches(struct list_item *item, const char *upper_text)
{
    bookmark *b = as_bookmark(item);
    char *upper_title = utf8_to_upper(b->title);
    bool found = strstr(upper_title, upper_text) || case_contains(b->url, upper_text);
    mem_free(upper_title);
    return found;
}

struct list_item *find_bookmark(struct list_item *item, const char *text, int direction)
{
    return list_find_from(item, &bookmark_head.head, text, direction, bookmark_matches);
}

void store_bookmark(list_edit *edit)
{
    bookmark *b = as_bookmark(edit->item);
    mem_free(b->title);
    b->title = list_edit_field(edit, 0);
    if (edit->form->field_count > 1) {
        mem_free(b->url);
        b->url = list_edit_field(edit, 1);
    }
}

const char *const bookmark_labels[] = {TXT(T_NAME), TXT(T_URL)};
list_edit_form folder_form = {
    .field_count = 1,
    .checkbox_count = 0,
    .labels = bookmark_labels,
    .text_codepage = 0,
    .delete_item = delete_bookmark,
    .store = store_bookmark,
};
list_edit_form entry_form = {
    .field_count = 2,
    .checkbox_count = 0,
    .labels = bookmark_labels,
    .text_codepage = 0,
    .delete_item = delete_bookmark,
    .store = store_bookmark,
};

void edit_bookmark(dialog_data *dd, struct list_item *item, list_done_fn done, void *done_data, int is_new)
{
    static const char *const folder_titles[2] = {TXT(T_EDIT_FOLDER), TXT(T_ADD_FOLDER)};
    static const char *const entry_titles[2] = {TXT(T_EDIT_BOOKMARK), TXT(T_ADD_BOOKMARK)};
    bool folder = is_folder(item);
    const char *title = list_edit_title(folder ? folder_titles : entry_titles, is_new);
    list_edit_form *form = folder ? &folder_form : &entry_form;
    form->text_codepage = bookmark_descriptor.text_codepage;
    const char *texts[] = {as_bookmark(item)->title, as_bookmark(item)->url};
    open_list_edit_dialog(dd, item, done, done_data, title, form, texts, nullptr);
}

// The list manager closes its window after the button.
void goto_bookmark(void *session, struct list_item *item)
{
    if (!session || item == &bookmark_head.head || is_folder(item)) return;
    open_url_in_session_no_referer(static_cast<browser_session *>(session), as_bookmark(item)->url);
}

}  // namespace

list_descriptor bookmark_descriptor = {
    .kind = LIST_TREE,
    .list = &bookmark_head.head,
    .new_item = new_bookmark,
    .edit_item = edit_bookmark,
    .default_item = default_bookmark,
    .delete_item = delete_bookmark,
    .copy_item = copy_bookmark,
    .item_text = bookmark_text,
    .match_item = find_bookmark,
    .search_history = &bookmark_search_history,
    .text_codepage = 0,
    .width = 60,
    .height = 15,
    .item_name = TXT(T_BOOKMARK),
    .already_open_text = TXT(T_BOOKMARKS_ALREADY_IN_USE),
    .window_title = TXT(T_BOOKMARK_MANAGER),
    .delete_title = TXT(T_DELETE_BOOKMARK),
    .button_label = TXT(T_GOTO),
    .button_function = goto_bookmark,
};

void *make_default_bookmark(const char *url, const char *title, int codepage)
{
    auto *content = static_cast<default_content *>(alloc_zeroed(sizeof(default_content)));
    auto take = [codepage](const char *text, int length) {
        char *converted = codepage < 0 ? copy_bytes_to_string(text, length)
                                       : convert_codepage(text, length, codepage, utf8_cp_index, nullptr);
        whitespace_to_spaces(converted);
        controls_to_blanks(converted);
        return converted;
    };
    if (url) {
        int length = int(strcspn(url, "\x01"));
        content->url = take(url, length < BOOKMARK_TEXT_LIMIT ? length : BOOKMARK_TEXT_LIMIT);
    }
    if (title) content->title = take(title, int(strnlen(title, BOOKMARK_TEXT_LIMIT)));
    return content;
}

void init_bookmarks()
{
    if (!bookmarks_file[0] && config_dir)
        snprintf(bookmarks_file, sizeof bookmarks_file, "%sbookmarks.html", config_dir);
    bookmark_descriptor.text_codepage = codepage_by_name("utf-8");
    load_bookmarks();
}

void load_bookmarks()
{
    char *text = bookmarks_file[0] ? read_whole_file(bookmarks_file) : nullptr;
    if (text) {
        bookmarks_may_save = 1;
        read_bookmark_markup(text, text + strlen(text));
        mem_free(text);
        bookmark_descriptor.modified = 0;
        return;
    }
    // An existing file that cannot be read is never overwritten; without a file name
    // (no configuration directory) there is nowhere to save.
    struct stat st;
    bookmarks_may_save = bookmarks_file[0] && stat(bookmarks_file, &st) && errno == ENOENT;
    add_builtin_tree();
}

int save_bookmarks(terminal *term)
{
    if (!bookmark_descriptor.modified || !bookmarks_may_save) return 0;
    char *text = build_bookmark_file();
    int error = save_file_atomically(bookmarks_file, text);
    mem_free(text);
    if (error) {
        report_save_error(term, error);
        return -1;
    }
    bookmark_descriptor.modified = 0;
    return 0;
}

void free_bookmarks()
{
    for (bookmark *b : list_elements<bookmark>(bookmark_head.head.link)) free_item(&b->head);
    list_init(bookmark_head.head.link);
    bookmark_head.head.flags = 0;
    bookmark_head.head.depth = -1;
    free_history(&bookmark_search_history);
}

void reload_bookmarks()
{
    free_bookmarks();
    load_bookmarks();
    list_window_reset(&bookmark_descriptor);
}

void finish_bookmarks()
{
    save_bookmarks(nullptr);
    free_bookmarks();
}

void change_bookmark_settings(terminal *term, const char *file, int codepage)
{
    bool same_file = !strcmp(file, bookmarks_file);
    int old_codepage = bookmarks_codepage;
    if (same_file && codepage == old_codepage) return;
    // With a changed set under the same name the file is rewritten in the new set,
    // which the reload then reads. A failed save keeps the tree and the old settings:
    // reading again would lose the changes.
    if (same_file) {
        bookmarks_codepage = codepage;
        if (bookmarks_may_save) bookmark_descriptor.modified = 1;
    }
    if (save_bookmarks(term)) {
        bookmarks_codepage = old_codepage;
        return;
    }
    if (!same_file) copy_bounded(bookmarks_file, file, BOOKMARK_TEXT_LIMIT + 1);
    bookmarks_codepage = codepage;
    reload_bookmarks();
}

void menu_bookmark_manager(terminal *term, void *, void *session)
{
    open_list_window(&bookmark_descriptor, &bookmark_head.head, term, session);
}

void menu_save_bookmarks(terminal *term, void *, void *)
{
    save_bookmarks(term);
}
