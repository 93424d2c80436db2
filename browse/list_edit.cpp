// browse/list_edit.cpp: the shared edit dialog of the managed lists.
#include "browse/list_edit.h"

#include <cstring>

#include "core/dialog.h"
#include "core/error.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"

namespace {

list_edit *edit_of(dialog_data *dd) { return static_cast<list_edit *>(dd->dlg->user_data); }

// Returns a new string that the caller frees with mem_free. Control characters, line breaks among
// them, become blanks, so the result fits a one-line field.
char *convert_between(const char *text, int from, int to)
{
    conversion_table *table = build_conv_table(from, to);
    char *converted = convert_text(table, text, int(strlen(text)), nullptr);
    controls_to_blanks(converted);
    return converted;
}

void edit_accepted(void *arg)
{
    auto *edit = static_cast<list_edit *>(arg);
    // From here the item is the list's: the close that follows must not free it.
    edit->accepted = 1;
    edit->form->store(edit);
    // done_data serves twice, as the callback's data and as the list descriptor, so whoever opens
    // the dialog must pass a pointer that is valid as both. The fields are stored in the item
    // first, so done sees the new values.
    edit->done(edit->list_window, edit->done_data, edit->item,
               static_cast<list_descriptor *>(edit->done_data));
}

// Runs when the dialog closes, accepted or not. Without acceptance the item still belongs to the
// dialog and is deleted here.
void edit_closed(dialog_data *dd)
{
    list_edit *edit = edit_of(dd);
    if (!edit->accepted) edit->form->delete_item(edit->item);
}

}  // namespace

void controls_to_blanks(char *text)
{
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; p++)
        if (*p < ' ') *p = ' ';
}

// An item whose link points to itself is in no list. Linking it to itself again after removal
// makes a second call do nothing.
void list_item_unlink(struct list_item *item)
{
    if (item->link.next != &item->link) list_unlink(&item->link);
    list_init(item->link);
}

char *list_text_for_terminal(terminal *term, const char *text, int text_codepage)
{
    return convert_between(text, text_codepage, term->spec->charset);
}

// The reverse of list_text_for_terminal: what was typed goes from the terminal's charset back to
// the form's codepage. The caller frees the result.
char *list_edit_field(const list_edit *edit, int i)
{
    return convert_between(edit->fields[i], edit->term->spec->charset, edit->form->text_codepage);
}

const char *list_edit_title(const char *const titles[2], int is_new)
{
    if (is_new != 0 && is_new != 1) report_internal_error("Unsupported dialog title.\n");
    return titles[is_new];
}

// Takes over the item until edit_accepted hands it to the list or edit_closed deletes it. Texts
// and checks are copied, but form is kept by pointer and must outlive the dialog.
void open_list_edit_dialog(dialog_data *list_window, struct list_item *item, list_done_fn done,
                           void *done_data, const char *title, const list_edit_form *form,
                           const char *const *texts, const int *checks)
{
    terminal *term = list_window->win->term;
    // The 2 are the OK and Cancel buttons; the items are filled in order as fields, checkboxes,
    // then buttons.
    int count = form->field_count + form->checkbox_count + 2;
    void *extra = nullptr;
    // The edit record is the extra space of the dialog's block, so the free list at the end names
    // dlg alone.
    dialog *dlg = new_dialog_block(count, int(sizeof(list_edit)), &extra);
    auto *edit = static_cast<list_edit *>(extra);
    edit->item = item;
    edit->done = done;
    edit->done_data = done_data;
    edit->list_window = list_window;
    edit->form = form;
    edit->term = term;

    dialog_item *it = dlg->items;
    for (int i = 0; i < form->field_count; i++, it++) {
        if (texts[i]) {
            char *shown = list_text_for_terminal(term, texts[i], form->text_codepage);
            copy_bounded(edit->fields[i], shown, LIST_EDIT_FIELD_SIZE);
            mem_free(shown);
        }
        it->type = ITEM_TEXT_FIELD;
        it->handler = check_not_blank;
        it->data_length = LIST_EDIT_FIELD_SIZE;
        it->data = edit->fields[i];
    }
    for (int i = 0; i < form->checkbox_count; i++, it++) {
        edit->checks[i] = checks ? !!checks[i] : 0;
        it->type = ITEM_CHECKBOX;
        it->data_length = 4;
        it->data = &edit->checks[i];
    }
    set_button_item(it++, TXT(T_OK), BUTTON_ENTER, confirm_dialog);
    set_button_item(it++, TXT(T_CANCEL), BUTTON_ESC, close_dialog);

    dlg->title = title;
    dlg->layout = layout_field_dialog;
    dlg->close_hook = edit_closed;
    dlg->layout_data = form->labels;
    dlg->user_data = edit;
    dlg->after_store = edit_accepted;
    dlg->after_store_arg = edit;
    open_dialog(term, dlg, new_free_list({dlg}));
}

// Searches a circular list from the neighbour of item, skips head and tries item itself last. In
// A, B, C, going forward from B tries C, A, B. A direction of 0 or less goes backwards.
struct list_item *list_find_from(struct list_item *item, struct list_item *head, const char *text,
                                 int direction, bool (*matches)(struct list_item *, const char *))
{
    struct list_item *at = item;
    do {
        at = list_item<struct list_item>(direction > 0 ? at->link.next : at->link.prev);
        if (at != head && matches(at, text)) return at;
    } while (at != item);
    return nullptr;
}
