// browse/associations.cpp: associations, extensions and the scheme programs.
#include "browse/associations.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "browse/list_edit.h"
#include "core/config.h"
#include "core/config_lists.h"
#include "core/input_history.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/terminal.h"

// Holds the ordered lists that decide which program opens a content type, which type a file
// extension means and which command serves a scheme. Rules come from configuration lines, from the
// built-in table or from the list manager windows, which work on the items through the two
// descriptors. Configuration lines and the table add at the front, and get_associations returns
// matches in list order, so a rule read later is offered earlier. Each item owns its heap texts.
// add_default_extensions has to run after the configuration is read, because it fills only an
// empty list.
struct list_item association_list = {LIST_HEAD_INIT(association_list.link), 0, -1, &association_list};
struct list_item extension_list = {LIST_HEAD_INIT(extension_list.link), 0, -1, &extension_list};
// A scheme list holds at most one program_entry per system id: set_program_entry overwrites an
// existing entry before it thinks of adding one.
list_link mailto_programs = LIST_HEAD_INIT(mailto_programs);
list_link telnet_programs = LIST_HEAD_INIT(telnet_programs);
list_link tn3270_programs = LIST_HEAD_INIT(tn3270_programs);
list_link mms_programs = LIST_HEAD_INIT(mms_programs);
list_link magnet_programs = LIST_HEAD_INIT(magnet_programs);

namespace {

// The histories outlive the manager windows, which reach them through the descriptors;
// free_associations releases them.
input_history association_search_history = INPUT_HISTORY_INIT(association_search_history);
input_history extension_search_history = INPUT_HISTORY_INIT(extension_search_history);

// The read functions return one of these texts when they refuse a line and a null pointer when
// they accept it.
constexpr char BAD_ASSOCIATION[] = "Error reading association specification";
constexpr char BAD_EXTENSION[] = "Error reading extension specification";
constexpr char BAD_PROGRAM[] = "Error reading program specification";

// Association flag bits as the configuration line writes them.
enum association_flag {
    // These values are stored in saved configurations, so renumbering one would change the meaning
    // of existing lines.
    ASSOC_CONSOLE = 1,
    ASSOC_XWIN = 2,
    ASSOC_ASK = 4,
    // Blocking takes two bits so that a line can also say nothing about it: with neither bit set,
    // read_association_line derives the value from the console and X flags.
    ASSOC_NO_BLOCK = 8,
    ASSOC_BLOCK = 16,
    ASSOC_HTTP = 32,
    // All seven bits together make 127, the upper limit that read_association_line accepts.
    ASSOC_FTP = 64,
};

// A row only points at constant text; add_extension makes heap copies, so the list items can be
// edited and freed like any other.
struct default_extension {
    const char *extensions;
    const char *content_type;
};

// extensions, content type; added each to the front, so the list starts with the last.
constexpr default_extension default_extensions[] = {
    {"aif,aiff,aifc", "audio/x-aiff"},
    {"au,snd",        "audio/basic"},
    {"avi",           "video/x-msvideo"},
    {"deb",           "application/x-debian-package"},
    {"dl",            "video/dl"},
    {"dxf",           "application/dxf"},
    {"dvi",           "application/x-dvi"},
    {"fli",           "video/fli"},
    {"g",             "application/brlcad"},
    {"gbr",           "application/gerber"},
    {"gif",           "image/gif"},
    {"gl",            "video/gl"},
    {"grb",           "application/gerber"},
    {"jpg,jpeg,jpe",  "image/jpeg"},
    {"mid,midi",      "audio/midi"},
    {"mpeg,mpg,mpe",  "video/mpeg"},
    {"pbm",           "image/x-portable-bitmap"},
    {"pcb",           "application/pcb"},
    {"pdf",           "application/pdf"},
    {"pgm",           "image/x-portable-graymap"},
    {"pgp",           "application/pgp-signature"},
    {"png",           "image/png"},
    {"pnm",           "image/x-portable-anymap"},
    {"ppm",           "image/x-portable-pixmap"},
    {"ppt",           "application/powerpoint"},
    {"ps,eps,ai",     "application/postscript"},
    {"qt,mov",        "video/quicktime"},
    {"ra,rm,ram",     "audio/x-pn-realaudio"},
    {"rtf",           "application/rtf"},
    {"sch",           "application/gschem"},
    {"svg",           "image/svg"},
    {"swf",           "application/x-shockwave-flash"},
    {"sxw",           "application/x-openoffice"},
    {"tga",           "image/targa"},
    {"tiff,tif",      "image/tiff"},
    {"wav",           "audio/x-wav"},
    {"xbm",           "image/x-xbitmap"},
    {"xls",           "application/excel"},
    {"xpm",           "image/x-xpixmap"},
};
// Adding or dropping a row stops the build until this count is changed too, which catches an
// accidental loss.
static_assert(std::size(default_extensions) == 39);

// The cast holds only while head is the first member of association, and likewise of extension
// below. It must not be applied to the list head, which is a bare list_item with no texts behind
// it.
association *as_association(struct list_item *item) { return reinterpret_cast<association *>(item); }
extension *as_extension(struct list_item *item) { return reinterpret_cast<extension *>(item); }

// Frees the old text before copying, so value must not point into *text. A null *text is accepted,
// and a null value is stored as an empty string, which keeps later strcmp and dereferences valid.
void replace_text(char **text, const char *value)
{
    if (*text) mem_free(*text);
    *text = dup_string(value ? value : "");
}

// The item must already be linked. It is taken out first, since adding a link that is still in the
// list would corrupt its neighbours.
void move_to_front(struct list_item *head, struct list_item *item)
{
    list_unlink(&item->link);
    list_add_first(head->link, &item->link);
}

// Leaves the item linked to nothing but itself: it belongs to head as its parent but enters the
// list only when a caller adds it.
void init_flat_item(struct list_item *item, struct list_item *head)
{
    list_init(item->link);
    item->flags = 0;
    item->depth = 0;
    item->parent = head;
}

// Same texts (case-sensitive), flags and system.
bool same_association(const association *a, const association *b)
{
    // The system id counts as well, so the same rule for systems 1 and 2 stays two entries. The
    // list link and parent are left out, which lets an unlinked record be compared with a listed
    // item. None of the texts may be null.
    return !strcmp(a->label, b->label) && !strcmp(a->content_types, b->content_types) &&
           !strcmp(a->program, b->program) && a->console == b->console && a->xwin == b->xwin &&
           a->block == b->block && a->ask == b->ask && a->accept_http == b->accept_http &&
           a->accept_ftp == b->accept_ftp && a->system == b->system;
}

// The cast is unchecked: a configuration row served by the program line functions must have a
// list_link as its variable.
list_link &program_list_of(const option_row *row) { return *static_cast<list_link *>(row->variable); }

// List operations of the two managers.

struct list_item *new_association(void *)
{
    // Zeroed memory leaves accept_http and accept_ftp off; the other flags are switched on below
    // as the starting values for an item added in the manager.
    auto *a = static_cast<association *>(alloc_zeroed(sizeof(association)));
    init_flat_item(&a->head, &association_list);
    // Empty heap strings instead of null pointers let the copy, store and delete functions free
    // the texts without a check.
    a->label = dup_string("");
    a->content_types = dup_string("");
    a->program = dup_string("");
    a->console = a->xwin = a->block = a->ask = 1;
    // New items belong to this system, so get_associations can offer them at once. The edit dialog
    // has no field for the id; copy_association is what brings in another one.
    a->system = 1;
    return &a->head;
}

// The item is returned unlinked. add_extension fills in its texts and links it, while the manager
// calls this through extension_descriptor.
struct list_item *new_extension(void *)
{
    auto *e = static_cast<extension *>(alloc_zeroed(sizeof(extension)));
    init_flat_item(&e->head, &extension_list);
    e->extensions = dup_string("");
    e->content_type = dup_string("");
    return &e->head;
}

// Shared by both descriptors, as neither list names a default item.
void *list_default_none(void *) { return nullptr; }

// Unlinks before freeing, so the list never leads to released memory. The item's address is also
// the allocation's address, because head comes first.
void delete_association(struct list_item *item)
{
    association *a = as_association(item);
    list_item_unlink(item);
    mem_free(a->label);
    mem_free(a->content_types);
    mem_free(a->program);
    mem_free(a);
}

void delete_extension(struct list_item *item)
{
    extension *e = as_extension(item);
    list_item_unlink(item);
    mem_free(e->extensions);
    mem_free(e->content_type);
    mem_free(e);
}

// Copies texts, flags and system id but leaves the destination's link and parent alone, so it
// keeps its place in the list. Source and destination must differ, as replace_text frees the old
// text before it copies the new one.
void copy_association(struct list_item *source, struct list_item *destination)
{
    association *from = as_association(source), *to = as_association(destination);
    replace_text(&to->label, from->label);
    replace_text(&to->content_types, from->content_types);
    replace_text(&to->program, from->program);
    to->console = from->console;
    to->xwin = from->xwin;
    to->block = from->block;
    to->ask = from->ask;
    to->accept_http = from->accept_http;
    to->accept_ftp = from->accept_ftp;
    to->system = from->system;
}

void copy_extension(struct list_item *source, struct list_item *destination)
{
    replace_text(&as_extension(destination)->extensions, as_extension(source)->extensions);
    replace_text(&as_extension(destination)->content_type, as_extension(source)->content_type);
}

// Builds a line such as "Pictures: image/png -> view %", and with a nonzero flag leaves out the
// arrow and the program. The result is a new string in every case, including the title for the
// list head.
char *association_text(terminal *term, struct list_item *item, int flag)
{
    // The head has to be handled before the cast, since it has no association fields.
    if (item == &association_list) return dup_string(ui_text(TXT(T_ASSOCIATIONS), term));
    association *a = as_association(item);
    char *text;
    int length;
    gstr_init(&text, &length);
    // The prefix marks rules of other systems, which stay in the list but are skipped by
    // get_associations.
    if (a->system != 1) gstr_append(&text, &length, "XX ");
    gstr_append(&text, &length, a->label);
    if (*a->content_types) {
        gstr_append(&text, &length, ": ");
        gstr_append(&text, &length, a->content_types);
    }
    if (!flag) {
        gstr_append(&text, &length, " -> ");
        gstr_append(&text, &length, a->program);
    }
    // The converted line is a separate string, so the raw text can be freed right after.
    char *shown = list_text_for_terminal(term, text, 0);
    mem_free(text);
    return shown;
}

// Works as association_text does, but ignores the flag: there is no program part to leave out.
char *extension_text(terminal *term, struct list_item *item, int)
{
    if (item == &extension_list) return dup_string(ui_text(TXT(T_FILE_EXTENSIONS), term));
    extension *e = as_extension(item);
    char *text;
    int length;
    gstr_init(&text, &length);
    gstr_append(&text, &length, e->extensions);
    if (*e->content_type) {
        gstr_append(&text, &length, ": ");
        gstr_append(&text, &length, e->content_type);
    }
    char *shown = list_text_for_terminal(term, text, 0);
    mem_free(text);
    return shown;
}

// Searches the label and the content types only; the program is not searched although the line
// shows it.
struct list_item *find_association(struct list_item *item, const char *text, int direction)
{
    return list_find_from(item, &association_list, text, direction, [](struct list_item *at, const char *t) {
        return case_contains(as_association(at)->label, t) || case_contains(as_association(at)->content_types, t);
    });
}

struct list_item *find_extension(struct list_item *item, const char *text, int direction)
{
    return list_find_from(item, &extension_list, text, direction, [](struct list_item *at, const char *t) {
        return case_contains(as_extension(at)->extensions, t) || case_contains(as_extension(at)->content_type, t);
    });
}

// Moves the dialog's values into the item. The order of both arrays must match edit_association
// and association_labels, and the check boxes start with block, unlike the members of the struct.
// A swapped pair would silently store one flag as another.
void store_association(list_edit *edit)
{
    association *a = as_association(edit->item);
    char **texts[] = {&a->label, &a->content_types, &a->program};
    for (int i = 0; i < 3; i++) {
        // The string from list_edit_field becomes the item's own, so the old one is freed first
        // and no copy is made.
        mem_free(*texts[i]);
        *texts[i] = list_edit_field(edit, i);
    }
    int *flags[] = {&a->block, &a->console, &a->xwin, &a->ask, &a->accept_http, &a->accept_ftp};
    // The system id is not among the flags, so editing a rule of another system leaves it with
    // that system.
    for (int i = 0; i < 6; i++) *flags[i] = edit->checks[i];
}

// Field 0 is the extensions and field 1 the content type, in the order in which edit_extension
// passes them.
void store_extension(list_edit *edit)
{
    extension *e = as_extension(edit->item);
    mem_free(e->extensions);
    e->extensions = list_edit_field(edit, 0);
    mem_free(e->content_type);
    e->content_type = list_edit_field(edit, 1);
}

// The three text field labels come first, then the six check box labels, matching field_count and
// checkbox_count below.
const char *const association_labels[] = {
    TXT(T_LABEL),
    TXT(T_CONTENT_TYPES),
    TXT(T_PROGRAM_PERCENT),
    TXT(T_BLOCK_TERMINAL_WHILE_PROGRAM_RUNNING),
    TXT(T_RUN_ON_TERMINAL),
    TXT(T_RUN_IN_XWINDOW),
    TXT(T_ASK_BEFORE_OPENING),
    TXT(T_ACCEPTS_HTTP_URLS),
    TXT(T_ACCEPTS_FTP_URLS),
};
const list_edit_form association_form = {
    .field_count = 3,
    .checkbox_count = 6,
    .labels = association_labels,
    .text_codepage = 0,
    .delete_item = delete_association,
    .store = store_association,
};

const char *const extension_labels[] = {TXT(T_EXTENSIONS_COMMA), TXT(T_CONTENT_TYPE)};
const list_edit_form extension_form = {
    .field_count = 2,
    .checkbox_count = 0,
    .labels = extension_labels,
    .text_codepage = 0,
    .delete_item = delete_extension,
    .store = store_extension,
};

// Passes the current values in the order that store_association reads back. The arrays are local
// and end with this call, while the texts inside them still belong to the item.
void edit_association(dialog_data *dd, struct list_item *item, list_done_fn done, void *done_data, int is_new)
{
    // Index 0 is the title for editing and index 1 the one for adding.
    static const char *const titles[2] = {TXT(T_EDIT_ASSOCIATION), TXT(T_ADD_ASSOCIATION)};
    const char *title = list_edit_title(titles, is_new);
    association *a = as_association(item);
    const char *texts[] = {a->label, a->content_types, a->program};
    const int checks[] = {a->block, a->console, a->xwin, a->ask, a->accept_http, a->accept_ftp};
    open_list_edit_dialog(dd, item, done, done_data, title, &association_form, texts, checks);
}

void edit_extension(dialog_data *dd, struct list_item *item, list_done_fn done, void *done_data, int is_new)
{
    static const char *const titles[2] = {TXT(T_EDIT_EXTENSION), TXT(T_ADD_EXTENSION)};
    const char *title = list_edit_title(titles, is_new);
    extension *e = as_extension(item);
    const char *texts[] = {e->extensions, e->content_type};
    open_list_edit_dialog(dd, item, done, done_data, title, &extension_form, texts, nullptr);
}

}  // namespace

// Connects the generic list manager to this list: every function here takes the bare list_item and
// casts it back. A flat list has no folders, so each item has the head as its parent.
list_descriptor association_descriptor = {
    .kind = LIST_FLAT,
    .list = &association_list,
    .new_item = new_association,
    .edit_item = edit_association,
    .default_item = list_default_none,
    .delete_item = delete_association,
    .copy_item = copy_association,
    .item_text = association_text,
    .match_item = find_association,
    .search_history = &association_search_history,
    .text_codepage = 0,
    .width = 50,
    .height = 10,
    .item_name = TXT(T_ASSOCIATION),
    .already_open_text = TXT(T_ASSOCIATIONS_ALREADY_IN_USE),
    .window_title = TXT(T_ASSOCIATIONS_MANAGER),
    .delete_title = TXT(T_DELETE_ASSOCIATION),
    .button_label = nullptr,
    .button_function = nullptr,
};

list_descriptor extension_descriptor = {
    .kind = LIST_FLAT,
    .list = &extension_list,
    .new_item = new_extension,
    .edit_item = edit_extension,
    .default_item = list_default_none,
    .delete_item = delete_extension,
    .copy_item = copy_extension,
    .item_text = extension_text,
    .match_item = find_extension,
    .search_history = &extension_search_history,
    .text_codepage = 0,
    .width = 40,
    .height = 8,
    .item_name = TXT(T_EXTENSION),
    .already_open_text = TXT(T_EXTENSIONS_ALREADY_IN_USE),
    .window_title = TXT(T_EXTENSIONS_MANAGER),
    .delete_title = TXT(T_DELETE_EXTENSION),
    .button_label = nullptr,
    .button_function = nullptr,
};

// Equality is case-sensitive and covers the whole text, so "jpg,jpeg" and "jpeg,jpg" are two rules
// even with the same type.
void add_extension(const char *extensions, const char *content_type)
{
    if (!*extensions || !*content_type) return;
    for (extension *old : list_elements<extension>(extension_list.link)) {
        if (strcmp(old->extensions, extensions) || strcmp(old->content_type, content_type)) continue;
        // Relinking changes the list under the loop, so the function returns at once instead of
        // continuing.
        move_to_front(&extension_list, &old->head);
        return;
    }
    extension *e = as_extension(new_extension(nullptr));
    replace_text(&e->extensions, extensions);
    replace_text(&e->content_type, content_type);
    list_add_first(extension_list.link, &e->head.link);
}

// Goes through add_extension row by row, so the last row, "xpm", ends up first. A single
// configured extension is enough to keep the whole table out.
void add_default_extensions()
{
    if (!list_empty(extension_list.link)) return;
    for (const default_extension &d : default_extensions) add_extension(d.extensions, d.content_type);
}

// The record is only read and its texts are copied, so it may live on the stack and borrow its
// strings, as in read_association_line.
void add_association(const association *record)
{
    if (!*record->label || !*record->content_types || !*record->program) return;
    for (association *old : list_elements<association>(association_list.link)) {
        if (!same_association(old, record)) continue;
        move_to_front(&association_list, &old->head);
        return;
    }
    association *a = as_association(new_association(nullptr));
    // The cast drops const only to fit the descriptor's function type; copy_association does not
    // write to its source. It also overwrites the defaults set by new_association, including the
    // system id.
    copy_association(const_cast<struct list_item *>(&record->head), &a->head);
    list_add_first(association_list.link, &a->head.link);
}

// An empty content type finds nothing, because is_in_comma_list refuses a zero length. The copied
// text pointers still belong to the list items, so the result must not be used after those items
// are edited or deleted.
association *get_associations(terminal *term, const char *content_type, int *count)
{
    *count = 0;
    bool xwin = term->environment & ENV_XWIN;
    int length = int(strlen(content_type));
    association *found = nullptr;
    for (association *a : list_elements<association>(association_list.link)) {
        // A rule with only xwin set is offered on an X terminal and skipped on a text one; a rule
        // with both flags is offered on either.
        if (a->system != 1 || !(xwin ? a->xwin : a->console)) continue;
        if (!is_in_comma_list(a->content_types, content_type, length)) continue;
        // The array grows by one element per match: the first match allocates room for one, the
        // third resizes to three. With no match nothing is allocated and the result stays null.
        int size = int(sizeof(association)) * (*count + 1);
        found = static_cast<association *>(found ? mem_realloc(found, size) : alloc_block(size));
        found[(*count)++] = *a;
    }
    return found;
}

// Takes "text/html, image/png" and "image/png" with length 9: the first item also has 9 bytes but
// differs, then the blank after the comma is skipped and the second item matches. word needs no
// terminator, since only length bytes are compared.
int is_in_comma_list(const char *list, const char *word, int length)
{
    // Without this test an empty item, as in "a,,b", would equal an empty word.
    if (length <= 0) return 0;
    while (*list) {
        const char *item = list;
        while (*item && *item != ',' && static_cast<unsigned char>(*item) <= 32) item++;
        const char *item_end = item;
        while (*item_end && *item_end != ',') item_end++;
        // The next start is fixed before trailing blanks are trimmed, because trimming moves
        // item_end away from the comma. At the end of the list it stays on the terminator, which
        // ends the loop.
        const char *next = *item_end ? item_end + 1 : item_end;
        while (item_end > item && static_cast<unsigned char>(item_end[-1]) <= 32) item_end--;
        if (item_end - item == length && !case_differs_n(item, word, length)) return 1;
        list = next;
    }
    return 0;
}

// Overwrites in the existing buffer, so a pointer handed out earlier by get_program stays valid
// and shows the new command. The buffer has a fixed 1024 bytes, leaving room for at most 1023
// characters.
void set_program_entry(list_link *list, const char *command, int system)
{
    for (program_entry *entry : list_elements<program_entry>(*list)) {
        if (entry->system != system) continue;
        copy_bounded(entry->command, command, PROGRAM_COMMAND_SIZE);
        return;
    }
    auto *entry = static_cast<program_entry *>(alloc_zeroed(sizeof(program_entry)));
    entry->command = static_cast<char *>(alloc_zeroed(PROGRAM_COMMAND_SIZE));
    copy_bounded(entry->command, command, PROGRAM_COMMAND_SIZE);
    entry->system = system;
    list_add_first(*list, &entry->link);
}

// The pointer leads to the entry's own buffer, so the caller must not free it.
char *get_program(list_link *list)
{
    for (program_entry *entry : list_elements<program_entry>(*list))
        if (entry->system == 1) return entry->command;
    set_program_entry(list, "", 1);
    // No entry had system 1, so the call above added one at the front, and list->next is that new
    // entry.
    return list_item<program_entry>(list->next)->command;
}

void menu_associations(terminal *term, void *, void *session)
{
    open_list_window(&association_descriptor, &association_list, term, session);
}

void menu_extensions(terminal *term, void *, void *session)
{
    open_list_window(&extension_descriptor, &extension_list, term, session);
}

// label, content types, program, flags 0-127, system id. Older files have no block bit
// (neither 8 nor 16): those blocked the terminal unless the program ran in X only.
const char *read_association_line(const option_row *, const char *value)
{
    config_line_tokens items(value, 5);
    // The count is tested before any token is used, so a short line is refused without touching
    // the list.
    if (items.count < 5) return BAD_ASSOCIATION;
    char *end;
    long flags = strtol(items.token[3], &end, 10);
    // Refuses a token without digits, one with trailing characters such as "17x", and values
    // outside the seven known bits. An overflowing number is clamped by strtol and fails the range
    // test.
    if (end == items.token[3] || *end || flags < 0 || flags > 127) return BAD_ASSOCIATION;
    int system = read_config_digit(items.token[4], 9);
    // A negative result means the token was not an acceptable system id.
    if (system < 0) return BAD_ASSOCIATION;

    association record = {};
    // The record borrows the tokens; that suffices because add_association copies them before
    // items goes out of scope.
    record.label = items.token[0];
    record.content_types = items.token[1];
    record.program = items.token[2];
    record.console = !!(flags & ASSOC_CONSOLE);
    record.xwin = !!(flags & ASSOC_XWIN);
    // If either bit is present, bit 16 alone decides, so 17 blocks and 9 does not. With neither, 2
    // (X only) gives no blocking, while 1 or 3 gives blocking.
    if (flags & (ASSOC_NO_BLOCK | ASSOC_BLOCK))
        record.block = !!(flags & ASSOC_BLOCK);
    else
        record.block = !(record.xwin && !record.console);
    record.ask = !!(flags & ASSOC_ASK);
    record.accept_http = !!(flags & ASSOC_HTTP);
    record.accept_ftp = !!(flags & ASSOC_FTP);
    record.system = system;
    add_association(&record);
    return nullptr;
}

// One line per item from the last to the first: reading puts each first, so a save
// read back keeps the order.
void write_association_lines(const option_row *row, char **string, int *length)
{
    for (list_link *l = association_list.link.prev; l != &association_list.link; l = l->prev) {
        const association *a = list_item<association>(l);
        write_option_name(row, string, length);
        for (const char *text : {a->label, a->content_types, a->program}) {
            append_config_token(string, length, text);
            gstr_append_char(string, length, ' ');
        }
        // One of the two block bits is always written, so reading the line back never falls to the
        // rule for older files. A blocking console rule that asks first gives 1 + 4 + 16 = 21.
        int flags = (a->console ? ASSOC_CONSOLE : 0) | (a->xwin ? ASSOC_XWIN : 0) | (a->ask ? ASSOC_ASK : 0) |
                    (a->block ? ASSOC_BLOCK : ASSOC_NO_BLOCK) | (a->accept_http ? ASSOC_HTTP : 0) |
                    (a->accept_ftp ? ASSOC_FTP : 0);
        gstr_append_number(string, length, flags);
        gstr_append_char(string, length, ' ');
        gstr_append_number(string, length, a->system);
    }
}

// Both tokens are copied by add_extension, which also silently ignores a line with an empty text;
// such a line is not reported as an error.
const char *read_extension_line(const option_row *, const char *value)
{
    config_line_tokens items(value, 2);
    if (items.count < 2) return BAD_EXTENSION;
    add_extension(items.token[0], items.token[1]);
    return nullptr;
}

// Walks backward for the same reason as write_association_lines: a list A, B is written as B, A,
// and front insertion restores A, B.
void write_extension_lines(const option_row *row, char **string, int *length)
{
    for (list_link *l = extension_list.link.prev; l != &extension_list.link; l = l->prev) {
        const extension *e = list_item<extension>(l);
        write_option_name(row, string, length);
        append_config_token(string, length, e->extensions);
        gstr_append_char(string, length, ' ');
        append_config_token(string, length, e->content_type);
    }
}

// command, system id: one entry per system id, the newest command replacing the older.
const char *read_program_line(const option_row *row, const char *value)
{
    config_line_tokens items(value, 2);
    // A missing token and a bad system id both end as -1, so one test refuses either; the second
    // token is read only when it exists.
    int system = items.count == 2 ? read_config_digit(items.token[1], 9) : -1;
    if (system < 0) return BAD_PROGRAM;
    set_program_entry(&program_list_of(row), items.token[0], system);
    return nullptr;
}

void write_program_lines(const option_row *row, char **string, int *length)
{
    list_link &list = program_list_of(row);
    for (list_link *l = list.prev; l != &list; l = l->prev) {
        const program_entry *entry = list_item<program_entry>(l);
        // get_program creates an empty entry merely by being asked, so entries without a command
        // are not saved.
        if (!*entry->command) continue;
        write_option_name(row, string, length);
        append_config_token(string, length, entry->command);
        gstr_append_char(string, length, ' ');
        gstr_append_number(string, length, entry->system);
    }
}

// Deleting an item unlinks it, so the two item lists end up empty. The loops free the element they
// stand on and therefore need the following one to be fetched beforehand.
void free_associations()
{
    for (association *a : list_elements<association>(association_list.link)) delete_association(&a->head);
    for (extension *e : list_elements<extension>(extension_list.link)) delete_extension(&e->head);
    for (list_link *list : {&mailto_programs, &telnet_programs, &tn3270_programs, &mms_programs, &magnet_programs}) {
        for (program_entry *entry : list_elements<program_entry>(*list)) {
            mem_free(entry->command);
            mem_free(entry);
        }
        // The entries were freed without being unlinked, so the head must be reset or it would
        // still point at released memory.
        list_init(*list);
    }
    free_history(&association_search_history);
    free_history(&extension_search_history);
}
