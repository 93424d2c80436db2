// html/forms.h: form controls, selects and client-side image maps, collected while a page
// is parsed: INPUT, BUTTON, TEXTAREA and SELECT become form_field records that the
// parser hands to the formatter with SPECIAL_FORM_FIELD; a MAP becomes a menu of areas.
#pragma once

#include "core/list.h"
#include "core/menu.h"

struct release_list;
struct terminal;

enum control_type {
    CONTROL_TEXT = 1,
    CONTROL_PASSWORD = 2,
    CONTROL_FILE = 3,
    CONTROL_TEXTAREA = 4,
    CONTROL_CHECKBOX = 5,
    CONTROL_RADIO = 6,
    CONTROL_SELECT = 7,
    CONTROL_SUBMIT = 8,
    CONTROL_IMAGE = 9,
    CONTROL_RESET = 10,
    CONTROL_HIDDEN = 11,
    CONTROL_BUTTON = 12,
};

// form_field::method and form_record::method.
enum form_method {
    FORM_GET = 0,
    FORM_POST = 1,
    FORM_POST_MULTIPART = 2,   // POST as multipart/form-data
};

// form_field::state.
enum field_state {
    FIELD_NORMAL = 0,
    FIELD_READ_ONLY = 1,
    FIELD_DISABLED = 2,
};

// form_field::wrap (TEXTAREA).
enum field_wrap {
    WRAP_OFF = 0,
    WRAP_SOFT = 1,
    WRAP_HARD = 2,
};

// maxlength of a control that names none.
constexpr int FIELD_NO_MAXLENGTH = 0x1FFFFFFF;

// One form control. It owns its strings, arrays and menu (freed by free_form_field);
// the record itself is freed by whoever takes it off its list.
struct form_field {
    list_link link;          // in the formatted document's list of controls
    int form_position;       // offset of the FORM start tag in the source, 0 without form
    int control_position;    // offset of the attribute text from the FORM tag
    int global_number;       // set by the formatter
    int position;            // offset of the attribute text in the source
    int method;              // a form_method
    char *action;            // absolute URL, NULL without form
    char *target;            // INPUT controls only
    char *onsubmit;
    int type;                // a control_type
    char *name;
    char *form_name;
    char *alt_text;          // image controls: "alt", else "title", else "name"
    int state;               // a field_state
    char *default_value;
    int checked;             // checkboxes and radio buttons: on; SELECT: the option index
    int size;                // visible width of text controls, in characters
    int cols;
    int rows;
    int wrap;                // a field_wrap
    int maxlength;
    int option_count;        // SELECT
    char **values;           // SELECT: option_count values
    char **labels;           // SELECT: option_count texts shown for the options
    menu_item *menu;         // SELECT: the option menu, submenus for OPTGROUPs
};

// The document_link kind (a link_kind) that stands for the control.
int form_field_link_kind(const form_field *field);
// Frees what field owns (not the record).
void free_form_field(form_field *field);
// Takes every field off the list and frees it with its record.
void free_form_field_list(list_link &fields);

// The FORM the control being read belongs to; the strings are owned here.
struct form_record {
    char *action;
    char *target;
    char *name;
    char *onsubmit;
    int method;
    int form_position;
};
extern form_record current_form;

// Frees current_form's strings and forgets where the FORM search stood; the formatter
// calls it before and after each document.
void reset_form_search();
// Fills current_form for the control whose attribute text is attributes: the last FORM
// start tag before it in the document's source (end tags do not matter).
void find_form_for(const char *attributes);
// Reads a FORM's attributes into *form (its old strings are not freed).
void parse_form_attributes(const char *attributes, form_record *form, int form_position);

// Element handlers: INPUT, BUTTON, OPTION outside a single SELECT, and a SELECT that
// the select reader declined (a multiple one, or any while dumping).
void html_input(const char *attributes);
void html_button(const char *attributes);
void html_option(const char *attributes);
void html_select(const char *attributes);

// The readers that the parser calls for SELECT and TEXTAREA (element_reader_fn).
// read_single_select answers 0 for a SELECT it declines.
int read_single_select(const char *attributes, const char *html, const char *end,
                       const char **after, void *part);
int read_textarea(const char *attributes, const char *html, const char *end,
                  const char **after, void *part);

// Frees a select's option menu: every item text, the submenus, the array.
void free_select_menu(menu_item *menu);
// Opens a select's option menu with the entry holding the control's current option
// selected; link is the control's link in the document, handed to the entries. Also the
// action of OPTGROUP entries.
void open_select_menu(terminal *term, void *menu, void *link);
// The entry of a select's menu that holds option, directly or through its submenu; 0
// when none does.
int select_menu_entry_for(const menu_item *menu, int option);
// The second byte of an option entry's (empty) hotkey: 1 when the entry's text came from
// the option's content, 0 when from a "label" attribute.
inline int select_item_from_text(const menu_item *item) { return item->hotkey[1]; }

// Hooks that the document view sets. The current option of the select whose link is
// given (NULL: the first option is taken); what choosing an option entry does (its data
// is the option index); what choosing an image-map entry does (its data the
// image_map_entry). A NULL action hook makes choosing do nothing.
using select_option_reader_fn = int (*)(void *link);
extern select_option_reader_fn get_selected_option_hook;
extern menu_action_fn set_select_option_hook;
extern menu_action_fn link_area_goto_hook;

// One area of a client-side image map. Every string is owned by the map's release list.
struct image_map_entry {
    char *href;        // absolute
    char *target;
    char *label;       // NULL when empty
    char *shape;
    char *coords;
    char *onclick;
    char *ondblclick;
    char *onmousedown;
    char *onmouseup;
    char *onmouseover;
    char *onmouseout;
    char *onmousemove;
};

// Finds the MAP named map_name (any MAP when empty) in [html, end) and builds its menu
// of areas. head is the reply head, completed here by the page's META lines to choose
// the codepage, unless use_current_table asks for the current conversion table (graphics
// formatting; then every area is kept, repeats too). 0 with *menu and *release (which
// owns the menu, its texts and the entries); -1 with nothing kept.
int find_image_map(const char *head, const char *html, const char *end, const char *map_name,
                   menu_item **menu, release_list **release, const char *base_url,
                   const char *default_target, int output_codepage, int assumed_codepage,
                   int hard_assume, int use_current_table);
