// html/forms.cpp: form controls, the FORM search, the SELECT and TEXTAREA readers and
// the image-map reader.
#include "html/forms.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "core/dialog.h"
#include "core/memory.h"
#include "core/options.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/handlers.h"
#include "html/parser.h"
#include "net/url.h"

// Turns form controls found in a page into form_field records, draws their faces and reads image
// maps into menus. Each control starts in start_control, which looks up the FORM before it through
// find_form_for and copies that form's texts into the new record. The maker then fills in the
// attributes, puts a face on a pushed element marked with the control and passes the record to the
// formatter with hand_over. A single SELECT is collected by select_reader into a menu, a multiple
// one becomes a row of checkboxes, and find_image_map builds its menu outside the control path.
// The FORM search keeps its place between calls, so reset_form_search has to run before a source
// address can be reused.
form_record current_form;

// The three hooks may stay NULL: without the first, option 0 counts as the selected one, and
// without the others choosing an entry does nothing.
select_option_reader_fn get_selected_option_hook;
menu_action_fn set_select_option_hook;
menu_action_fn link_area_goto_hook;

namespace {

// Where the FORM search stands: the source it ran in, how far it looked and the last
// FORM start tag it found there.
const char *search_source;
// Tags starting before this point have been looked at already, so a page with many controls is
// scanned forward once instead of from its start for each control.
const char *searched_to;
// Points into the source text and owns nothing, so it must be dropped together with search_source.
const char *last_form_tag;

// Hotkeys of select entries: empty, the second byte telling where the text came from.
constexpr char hotkey_from_text[2] = {0, 1};
constexpr char hotkey_from_label[2] = {0, 0};

html_stack_entry *top() { return html_top_entry(); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The name is a stretch of the source without a terminator, so the lengths are compared first: "A"
// does not match the first letter of "AREA".
bool tag_is(const char *name, int length, const char *word)
{
    return int(strlen(word)) == length && !case_differs_n(name, word, length);
}

// A well-formed tag of the source.
struct source_tag {
    // The pointers lead into the source and stay valid as long as it does. For an end tag the name
    // begins with '/' and length counts it, as in "/MAP".
    const char *start;
    const char *name;
    int length;
    const char *attributes;
    const char *after;
};

// The next well-formed tag whose '<' lies at or after *p and before limit, comments
// skipped; tags are read up to end. *p is left behind it (or at limit when none is left).
bool next_source_tag(const char **p, const char *limit, const char *end, source_tag *tag)
{
    // Two bounds are needed: limit says where a tag may start, end says how far its text may be
    // read. A tag that starts before limit can therefore finish behind it.
    while (*p < limit) {
        const char *start = static_cast<const char *>(memchr(*p, '<', size_t(limit - *p)));
        if (!start) break;
        if (start + 1 < end && (start[1] == '!' || start[1] == '?')) {
            *p = skip_html_comment(start, end);
            continue;
        }
        *p = start + 1;
        // A '<' that starts no tag is passed by one character, so a real tag right behind it is
        // still found.
        if (parse_tag(start, end, &tag->name, &tag->length, &tag->attributes, &tag->after)) continue;
        tag->start = start;
        *p = tag->after;
        return true;
    }
    *p = std::max(*p, limit);
    return false;
}

// The text is read as page text, so a '&' in it starts a reference; raw values must go through
// face_text first.
void put_text(const char *text, int length) { put_text_run(text, length, parser_put_text); }
void put_text(const char *text) { put_text(text, int(strlen(text))); }

void put_underscores(int count)
{
    // A negative count is raised to 0, as it would turn into a huge size_t otherwise.
    std::string underscores(size_t(std::max(count, 0)), '_');
    put_text(underscores.data(), int(underscores.size()));
}

// None of the callers frees the field afterwards: from here on it belongs to the part of the
// formatter that receives it.
void hand_over(form_field *field) { parser_special(parser_part, SPECIAL_FORM_FIELD, field); }

// References in text decoded into the document's codepage, as attribute values are; the
// text is consumed, the result is new.
char *decode_references(char *text)
{
    // Without a '&' the same block comes back, otherwise a new one and text is freed. Callers must
    // go on with the returned pointer alone.
    if (!strchr(text, '&')) return text;
    format_options options = *current_format_options;
    // With the output set to the document's own codepage and no conversion table, the bytes stay
    // as the page wrote them and references alone change. A submitted value needs that form, not
    // the terminal's.
    options.output_codepage = options.document_codepage;
    // The plain bit would switch off references, which are the whole point of this call.
    options.plain = 0;
    char *decoded = convert_text(nullptr, text, int(strlen(text)), &options);
    mem_free(text);
    return decoded;
}

// Text of the document's codepage for a face shown through put_text, which decodes
// references: every '&' is written as "&amp;" so that the face shows the value itself.
std::string face_text(const char *value)
{
    // A value "&lt;" becomes "&amp;lt;", which put_text decodes back to "&lt;" instead of showing
    // "<".
    std::string face;
    for (const char *p = value; *p; p++) {
        if (*p == '&') face += "&amp;";
        else face += *p;
    }
    return face;
}

// The leading decimal digits of an attribute's value, saturated at limit; -1 when the
// attribute is missing or does not start with a digit.
int leading_number(const char *attributes, const char *name, int limit)
{
    char *value = get_attribute_value(attributes, name);
    if (!value) return -1;
    long number = -1;
    // The inner max turns the starting -1 into 0 at the first digit, and the cap is applied after
    // each digit. With limit 10000, "12abc" gives 12, "99999" gives 10000, and "-5" stops at once
    // and gives -1.
    for (const char *p = value; *p >= '0' && *p <= '9'; p++)
        number = std::min(std::max(number, 0L) * 10 + (*p - '0'), long(limit));
    mem_free(value);
    return int(number);
}

int maxlength_attribute(const char *attributes)
{
    // A missing or non-numeric maxlength means no limit, while an explicit 0 is kept as 0.
    int maxlength = leading_number(attributes, "maxlength", FIELD_NO_MAXLENGTH);
    return maxlength < 0 ? FIELD_NO_MAXLENGTH : maxlength;
}

int state_attribute(const char *attributes)
{
    // The order matters when both attributes are present: disabled wins over readonly.
    if (has_attribute(attributes, "disabled")) return FIELD_DISABLED;
    if (has_attribute(attributes, "readonly")) return FIELD_READ_ONLY;
    return FIELD_NORMAL;
}

// Offset of text in the document's source; 0 when it lies outside (measuring a
// fragment).
int source_offset(const char *text)
{
    // A pointer equal to document_html_end counts as outside too.
    if (!document_html_start || !document_html_end || text < document_html_start || text >= document_html_end)
        return 0;
    return int(text - document_html_start);
}

void free_form_strings(form_record *form)
{
    // Each pointer is cleared after its block is freed, so the record can be emptied twice and
    // filled again at once.
    for (char **text : {&form->action, &form->target, &form->name, &form->onsubmit}) {
        if (*text) mem_free(*text);
        *text = nullptr;
    }
    form->method = FORM_GET;
    form->form_position = 0;
}

// What every control starts with: its form, its positions and the form's texts. The
// name is the caller's.
form_field *start_control(const char *attributes, int type)
{
    // Must come first, since it refills current_form, from which the lines below copy. The search
    // position is the control's attribute text.
    find_form_for(attributes);
    auto *field = static_cast<form_field *>(alloc_zeroed(sizeof(form_field)));
    field->type = type;
    field->position = source_offset(attributes);
    field->form_position = current_form.form_position;
    // The distance from the FORM tag to the control: a control at 500 in a form at 120 gets 380.
    // Without a form, form_position is 0 and this equals position.
    field->control_position = field->position - field->form_position;
    field->method = current_form.method;
    // The strings are copied because the next control clears current_form and frees them.
    field->action = dup_string(current_form.action);
    field->onsubmit = dup_string(current_form.onsubmit);
    field->form_name = dup_string(current_form.name);
    return field;
}

// Width in pixels of "_" in the monospaced font at height pixels.
int underscore_width(int height)
{
    text_style *style = make_text_style(0, 0xFFFFFF, height, "century-medium-roman-serif-mono", 0);
    int width = char_width(style, '_');
    release_style(style);
    return width;
}

// A TEXTAREA fits the page: cells of the options' size in text mode, the pixels left
// inside a 12-pixel frame in graphics mode.
void limit_textarea_size(form_field *field)
{
    const format_options *o = current_format_options;
    if (!graphics_active) {
        // A width or height of 0 or less in the options sets no limit here.
        if (o->width > 0) field->cols = std::min(field->cols, o->width);
        if (o->height > 0) field->rows = std::min(field->rows, o->height);
        return;
    }
    int width = underscore_width(o->font_size);
    // The check before the division makes sure that at least one column remains. With "_" 8 pixels
    // wide and a page of 640, at most (640 - 12) / 8 = 78 columns fit; on a page too narrow for
    // even one, cols stays as it was.
    if (width > 0 && width + 12 <= o->width) field->cols = std::min(field->cols, (o->width - 12) / width);
    if (o->font_size > 0 && o->font_size + 12 <= o->height)
        field->rows = std::min(field->rows, (o->height - 12) / o->font_size);
}

int input_type(const char *attributes)
{
    static constexpr struct {
        const char *name;
        int type;
    } types[] = {
        {"text",     CONTROL_TEXT},
        {"password", CONTROL_PASSWORD},
        {"checkbox", CONTROL_CHECKBOX},
        {"radio",    CONTROL_RADIO},
        {"submit",   CONTROL_SUBMIT},
        {"reset",    CONTROL_RESET},
        {"file",     CONTROL_FILE},
        {"hidden",   CONTROL_HIDDEN},
        {"image",    CONTROL_IMAGE},
        {"button",   CONTROL_BUTTON},
    };
    char *type = get_attribute_value(attributes, "type");
    // An INPUT without a type is a text field unless it carries onclick, which makes it a button.
    if (!type) return has_attribute(attributes, "onclick") ? CONTROL_BUTTON : CONTROL_TEXT;
    // An unknown type name leaves this default in place, so the control becomes a text field.
    int code = CONTROL_TEXT;
    for (const auto &t : types)
        if (!strcasecmp(type, t.name)) code = t.type;
    mem_free(type);
    return code;
}

char *input_value(const char *attributes, int type)
{
    // Text and password values are read as a single line; the other types below may keep line
    // breaks in theirs.
    if (type == CONTROL_TEXT || type == CONTROL_PASSWORD) return get_attribute_value(attributes, "value");
    // The value attribute of a file field is ignored, so html_input gives it an empty default.
    if (type == CONTROL_FILE) return nullptr;
    char *value = get_attribute_value_multiline(attributes, "value");
    // A checkbox without a value stands for "on". The default is set here because html_input would
    // otherwise fill in an empty string.
    if (!value && type == CONTROL_CHECKBOX) value = dup_string("on");
    return value;
}

const char *default_button_value(int type)
{
    // Called for each INPUT that has no value, not just for buttons, so the empty string at the
    // end also serves text and file fields.
    if (type == CONTROL_SUBMIT) return "Submit";
    if (type == CONTROL_RESET) return "Reset";
    return "";
}

void set_face_style(html_stack_entry *entry, form_field *field)
{
    // The form_control mark ties what is put under this element to the control; the caller must
    // push the element first and kill it after the face.
    entry->font_size = 3;
    entry->attributes |= HTML_ATTR_BOLD | HTML_ATTR_FIXED;
    entry->form_control = field;
}

void put_bracketed(const char *label)
{
    // The label is escaped while the blanks stay references for put_text to decode: the label
    // "A&B" is written as "[&nbsp;A&amp;B&nbsp;]" and shown as "[ A&B ]".
    std::string face = "[&nbsp;" + face_text(label) + "&nbsp;]";
    put_text(face.data(), int(face.size()));
}

// The face of an INPUT other than HIDDEN, on an entry that marks it as the control's.
void put_input_face(form_field *field, const char *attributes)
{
    // The face gets an element of its own so that its bold and fixed style, its image and its
    // control mark end with it and do not spill into the text behind.
    html_stack_entry *entry = push_html_element();
    entry->form_control = field;
    switch (field->type) {
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_FILE:
        set_face_style(entry, field);
        put_underscores(field->size);
        break;
    case CONTROL_CHECKBOX:
    case CONTROL_RADIO:
        set_face_style(entry, field);
        put_text("[&nbsp;]");
        break;
    case CONTROL_SUBMIT:
    case CONTROL_RESET:
    case CONTROL_BUTTON:
        set_face_style(entry, field);
        put_bracketed(field->default_value);
        break;
    case CONTROL_IMAGE: {
        if (graphics_active && current_format_options->display_images) {
            // In graphics mode the picture itself is the face. It is placed while the marked
            // element is on top of the stack.
            html_image(attributes);
            break;
        }
        // The image address is recorded even though no picture is drawn here, so the text shown in
        // its place still knows its image.
        char *src = get_attribute_value(attributes, "src");
        if (!src) src = get_attribute_value(attributes, "dynsrc");
        if (src) {
            // The element owns this string, so an earlier one has to be freed before it is
            // replaced.
            if (entry->image_url) mem_free(entry->image_url);
            entry->image_url = entry->base_url ? resolve_relative_url(entry->base_url, src) : dup_string(src);
            mem_free(src);
        }
        entry->attributes |= HTML_ATTR_BOLD | HTML_ATTR_FIXED;
        // The last step of a chain begun in html_input: alt, then title, then name, and "Submit"
        // when none of them is there.
        put_bracketed(field->alt_text ? field->alt_text : "Submit");
        break;
    }
    default:
        // Hidden fields return from html_input before this point, and SELECT and TEXTAREA draw
        // their faces elsewhere, so reaching this means a new type lacks a case.
        report_internal_error("bad control type");
    }
    kill_html_element(entry);
}

// ---- the FORM search ----

void clear_current_form() { free_form_strings(&current_form); }

// ---- single SELECT ----

// One open menu level: the root, or an OPTGROUP's submenu with its entry in the level
// below. Entries collect in a vector: a select of many options would make growing the
// array an entry at a time quadratic.
struct menu_level {
    std::vector<menu_item> items;
    // An index and not a pointer, because the items of the level below may move in memory when
    // their vector grows.
    int parent_entry;    // -1 for the root
    const char *label;   // the group's entry text; owned by that entry
};

// The menu array of items, with its terminator.
menu_item *finish_menu(const std::vector<menu_item> &items)
{
    // The copy is shallow: the entry texts now belong to the menu array. The extra element is the
    // terminator, whose NULL text ends the loops over a menu.
    menu_item *menu = alloc_array_at<menu_item>(static_cast<long long>(items.size()) + 1, __FILE__, __LINE__);
    std::copy(items.begin(), items.end(), menu);
    menu[items.size()] = {nullptr, nullptr, nullptr, nullptr, nullptr, 0, MENU_FREE_NOTHING};
    return menu;
}

// Collects one SELECT as its tags go by. values and labels run in step, indexed by option number,
// and that number also sits in the menu entry's data. make_field moves everything into the
// control; whatever was not moved is freed by the destructor, so the reading may stop at any
// point.
struct select_reader {
    conversion_table *table;
    std::vector<menu_level> levels;
    std::vector<char *> values;   // per option; NULL until known
    std::vector<char *> labels;
    // The first option marked as selected wins; -1 means none was marked, and make_field then
    // takes option 0.
    int selected = -1;
    // The open option.
    bool option_open = false;
    bool item_made = false;       // a "label" attribute made its entry already
    // Two copies of the option's text grow side by side: label is converted for display, raw keeps
    // the page's bytes for use as the value.
    char *label = nullptr;        // growing strings
    int label_length = 0;
    char *raw = nullptr;
    int raw_length = 0;

    explicit select_reader(conversion_table *t) : table(t) { levels.push_back({{}, -1, nullptr}); }
    ~select_reader()
    {
        // Closing the open option first moves its growing strings into values and the menu, where
        // the lines below can free them.
        close_option();
        if (menu_item *menu = take_menu()) free_select_menu(menu);
        for (char *text : values)
            if (text) mem_free(text);
        for (char *text : labels)
            if (text) mem_free(text);
    }

    // The finished menu (groups still open are closed); NULL when it is empty.
    menu_item *take_menu()
    {
        while (levels.size() > 1) close_group();
        // An empty root gives NULL, which also holds after make_field has taken the menu, so the
        // destructor does not free it again.
        if (levels[0].items.empty()) return nullptr;
        menu_item *menu = finish_menu(levels[0].items);
        // The entries now belong to the returned array, and clearing them keeps a second call from
        // handing out the same texts.
        levels[0].items.clear();
        return menu;
    }

    // text (owned) becomes an entry of the innermost level: option index, or -1 for a group.
    void add_item(char *text, int option, int from_text)
    {
        collapse_spaces(text);
        // An entry that would have no text gets a single blank, so options and groups without a
        // label still have a line in the menu.
        if (!*text) {
            mem_free(text);
            text = dup_string(" ");
        }
        if (text[0] == char(NBSP_MARKER)) text[0] = ' ';
        menu_level &level = levels.back();
        if (option < 0) {
            // The data of a group entry stays NULL until close_group puts the finished submenu
            // there.
            level.items.push_back({text, ">", hotkey_from_label, open_select_menu, nullptr, 1, MENU_FREE_NOTHING});
            return;
        }
        // The option number itself travels in the data pointer, and holds_option reads it back. It
        // is not an address and must not be freed or followed.
        level.items.push_back({text, "", from_text ? hotkey_from_text : hotkey_from_label, choose_option,
                               reinterpret_cast<void *>(std::intptr_t(option)), 0, MENU_FREE_NOTHING});
        std::string shown;
        // A label taken from an attribute is prefixed with the labels of its open groups: "Red"
        // inside "Colours" is stored as "Colours Red". Counting starts at 1 because level 0 is the
        // root, whose label is NULL.
        if (!from_text)
            for (size_t i = 1; i < levels.size(); i++) shown += std::string(levels[i].label) + " ";
        shown += text;
        // The slot must exist already, which is why open_option appends to labels before it adds
        // an entry.
        labels[size_t(option)] = dup_string(shown.c_str());
    }

    static void choose_option(terminal *term, void *data, void *menu_data)
    {
        if (set_select_option_hook) set_select_option_hook(term, data, menu_data);
    }

    void open_group(const char *attributes)
    {
        char *label = get_attribute_value(attributes, "label");
        // A group without a label attribute is passed on as empty text, and add_item makes that a
        // blank entry.
        char *text = label ? convert_text(table, label, int(strlen(label)), nullptr) : dup_string("");
        if (label) mem_free(label);
        add_item(text, -1, 0);
        const std::vector<menu_item> &parent = levels.back().items;
        // The new level remembers where its entry sits in the level below and borrows that entry's
        // text. The text block keeps its address even when the vector of entries moves.
        levels.push_back({{}, int(parent.size()) - 1, parent.back().text});
    }

    void close_group()
    {
        // With the root alone on the stack there is nothing to close, so a stray end tag does no
        // harm.
        if (levels.size() < 2) return;
        menu_level &group = levels.back();
        // The submenu is built and the entry index saved before pop_back, since group refers to
        // the level which that call destroys.
        menu_item *submenu = finish_menu(group.items);
        int entry = group.parent_entry;
        levels.pop_back();
        levels.back().items[size_t(entry)].data = submenu;
    }

    void open_option(const char *attributes)
    {
        // The end tag of an OPTION may be missing, so a new option ends the one before it.
        close_option();
        // A disabled option gets neither a number nor an entry, and later options are counted as
        // if it were not there. Its text is dropped because no option is open.
        if (has_attribute(attributes, "disabled")) return;
        int index = int(values.size());
        if (selected < 0 && has_attribute(attributes, "selected")) selected = index;
        values.push_back(get_attribute_value_multiline(attributes, "value"));
        labels.push_back(nullptr);
        item_made = false;
        // With a label attribute the menu entry is made at once, and the text between the tags can
        // then serve only as the value.
        if (char *label_attribute = get_attribute_value(attributes, "label")) {
            add_item(convert_text(table, label_attribute, int(strlen(label_attribute)), nullptr), index, 0);
            mem_free(label_attribute);
            item_made = true;
            // With both label and value given nothing is left to collect, so the option stays
            // closed and add_text ignores its text.
            if (values.back()) return;
        }
        option_open = true;
        gstr_init(&label, &label_length);
        gstr_init(&raw, &raw_length);
    }

    void close_option()
    {
        // Callers may close without checking; a second call finds nothing open and returns.
        if (!option_open) return;
        option_open = false;
        size_t index = values.size() - 1;
        // An option without a value attribute submits its own text, with references decoded.
        // decode_references consumes raw, so it must be freed in the other case alone.
        if (!values[index]) values[index] = decode_references(raw);
        else mem_free(raw);
        raw = nullptr;
        // add_item takes over label; when the attribute already made the entry, the collected text
        // is not needed.
        if (!item_made) add_item(label, int(index), 1);
        else mem_free(label);
        label = nullptr;
    }

    // A run of text between tags.
    void add_text(const char *text, const char *stop)
    {
        // Text between options, or inside a disabled one, belongs to no option and is dropped.
        if (!option_open) return;
        while (text < stop && is_blank(*text)) text++;
        while (stop > text && is_blank(stop[-1])) stop--;
        if (text == stop) return;
        char *converted = convert_text(table, text, int(stop - text), current_format_options);
        gstr_append(&label, &label_length, converted);
        mem_free(converted);
        // The source bytes are stored unconverted, as they may become the value that is sent back.
        gstr_append_bytes(&raw, &raw_length, text, int(stop - text));
    }

    // The control, taking the menu and the option texts.
    form_field *make_field(const char *attributes)
    {
        // At least one option is required, because the default value is read from values without a
        // check. The open option must be closed as well, so that each value is known.
        form_field *field = start_control(attributes, CONTROL_SELECT);
        field->name = get_attribute_value(attributes, "name");
        int count = int(values.size());
        field->checked = selected < 0 ? 0 : selected;
        // A separate copy, since default_value and the values array are freed independently.
        field->default_value = dup_string(values[size_t(field->checked)]);
        field->state = state_attribute(attributes);
        field->option_count = count;
        field->values = alloc_array_at<char *>(count, __FILE__, __LINE__);
        field->labels = alloc_array_at<char *>(count, __FILE__, __LINE__);
        for (int i = 0; i < count; i++) {
            field->values[i] = values[size_t(i)];
            field->labels[i] = labels[size_t(i)];
        }
        // The strings now belong to the field; clearing both vectors keeps the destructor from
        // freeing them.
        values.clear();
        labels.clear();
        field->menu = take_menu();
        return field;
    }
};

void put_select_face(form_field *field)
{
    // Measured in characters of the output codepage rather than bytes, over all options, so that
    // whichever one is chosen fits the reserved space.
    int widest = 0;
    for (int i = 0; i < field->option_count; i++)
        widest = std::max(widest, codepage_strlen(current_format_options->output_codepage, field->labels[i]));
    html_stack_entry *frame = push_html_element();
    frame->attributes |= HTML_ATTR_FIXED;
    frame->font_size = 3;
    put_text("[");
    // A second element inside the first marks only the underscores as the control's; the brackets
    // around them share the font but not the mark.
    html_stack_entry *face = push_html_element();
    set_face_style(face, field);
    put_underscores(widest);
    kill_html_element(face);
    put_text("]");
    kill_html_element(frame);
}

// 1 when entry holds option, directly or inside its submenu.
bool holds_option(const menu_item *entry, int option)
{
    if (entry->submenu) {
        const auto *submenu = static_cast<const menu_item *>(entry->data);
        for (int i = 0; submenu && submenu[i].text; i++)
            if (holds_option(&submenu[i], option)) return true;
        return false;
    }
    // The action is compared first because data is an option number only in entries made for
    // options.
    return entry->action == select_reader::choose_option && std::intptr_t(entry->data) == option;
}

// The conversion table for a map read outside formatting: the page's codepage as its
// reply head and META elements name it.
conversion_table *map_conv_table(const char *head, const char *html, const char *end, int output_codepage,
                                 int assumed_codepage, int hard_assume)
{
    char *full_head;
    int head_length;
    gstr_init(&full_head, &head_length);
    // The reply head goes in first and scan_html_head appends what the page's own head says. The
    // Content-Type lines are tried in order, so a codepage named by the reply comes before one
    // named in the page.
    if (head) gstr_append(&full_head, &head_length, head);
    char *title, *background, *bgcolor;
    scan_html_head(html, end, &full_head, &head_length, &title, &background, &bgcolor);
    conversion_table *table =
        conv_table_from_headers(full_head, output_codepage, assumed_codepage, nullptr, nullptr, hard_assume);
    for (char *text : {full_head, title, background, bgcolor})
        if (text) mem_free(text);
    return table;
}

// ---- multiple SELECT ----

// The text from p up to the next start or end tag named in stops (NULL-ended), other tags
// and comments skipped, blanks dropped when drop_blanks is set.
std::string text_up_to(const char *p, const char *end, const char *const *stops, bool drop_blanks)
{
    std::string text;
    while (p < end) {
        if (*p != '<') {
            // With drop_blanks set, "New York" is gathered as "NewYork".
            if (!drop_blanks || !is_blank(*p)) text += *p;
            p++;
            continue;
        }
        if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
            p = skip_html_comment(p, end);
            continue;
        }
        const char *name, *after;
        int length;
        if (parse_tag(p, end, &name, &length, nullptr, &after)) {
            // A '<' that begins no tag is kept as an ordinary character of the text.
            text += *p++;
            continue;
        }
        // The slash is cut off so that one name in stops covers both forms: "OPTION" ends the text
        // at a start tag and at "/OPTION".
        if (*name == '/') {
            name++;
            length--;
        }
        for (const char *const *stop = stops; *stop; stop++)
            if (tag_is(name, length, *stop)) return text;
        p = after;
    }
    return text;
}

// The text of the OPTION whose attribute text is given, up to the next option or select
// tag, every blank removed, references decoded.
char *option_text(const char *attributes)
{
    static const char *const stops[] = {"OPTION", "SELECT", "OPTGROUP", nullptr};
    // The attribute text may itself start at the '<' that ends the tag.
    const char *tag = attributes - 1;
    while (*tag != '<') tag--;
    const char *after;
    // The tag was parsed once before its handler ran, so a failure here points to a wrong
    // attribute pointer, not to bad HTML.
    if (parse_tag(tag, parser_html_end, nullptr, nullptr, nullptr, &after)) report_internal_error("parse element failed");
    return decode_references(dup_string(text_up_to(after, parser_html_end, stops, true).c_str()));
}

// ---- image maps ----

// Everything an image map allocates, handed to the release list at the end.
struct map_builder {
    // Each allocation is noted here as soon as it is made. If the map turns out to have no end,
    // the destructor frees them all; otherwise finish moves them to the release list.
    std::vector<void *> blocks;
    std::vector<menu_item> items;
    // (href, target, onclick) of the entries kept, for dropping repeats.
    std::unordered_set<std::string> seen;

    ~map_builder()
    {
        for (void *block : blocks) mem_free(block);
    }
    char *keep(char *text)
    {
        // NULL is passed through without being noted, so results of attribute lookups can be
        // wrapped directly.
        if (text) blocks.push_back(text);
        return text;
    }
    // The menu, owned with every block by a new release list.
    menu_item *finish(release_list **release)
    {
        menu_item *menu = finish_menu(items);
        // The menu is itself one of the blocks and must be added before the list is sized and
        // counted.
        blocks.push_back(menu);
        int size = checked_array_size(static_cast<long long>(blocks.size()), sizeof(void *), __FILE__, __LINE__);
        auto *list = static_cast<release_list *>(alloc_block(int(sizeof(release_list)) + size));
        list->count = int(blocks.size());
        std::copy(blocks.begin(), blocks.end(), list->pointers);
        // The release list owns the blocks from here on; without this the destructor would free
        // them under the caller.
        blocks.clear();
        *release = list;
        return menu;
    }
};

void choose_map_area(terminal *term, void *data, void *menu_data)
{
    if (link_area_goto_hook) link_area_goto_hook(term, data, menu_data);
}

const char *first_non_empty(std::initializer_list<const char *> texts)
{
    for (const char *text : texts)
        if (text && *text) return text;
    return nullptr;
}

// The label of an A: its text up to the next A, MAP or AREA tag, converted for the output.
char *anchor_label(const char *p, const char *end, conversion_table *table, const format_options *options)
{
    static const char *const stops[] = {"A", "MAP", "AREA", nullptr};
    // text_up_to also stops at end tags, so "/A" ends the label. Blanks are kept here and
    // collapsed later in add_map_area.
    std::string text = text_up_to(p, end, stops, false);
    return convert_text(table, text.data(), int(text.size()), options);
}

struct map_request {
    const char *base_url;
    const char *default_target;
    conversion_table *table;
    format_options options;   // references decoded into the output codepage
    int keep_all;             // graphics formatting: every area, repeats too
};

// The attribute text of the first MAP named name (any MAP when name is empty), or NULL;
// *inside is behind its tag.
const char *find_map_tag(const char *p, const char *end, const char *name, const char **inside)
{
    source_tag tag;
    while (next_source_tag(&p, end, end, &tag)) {
        if (!tag_is(tag.name, tag.length, "MAP")) continue;
        *inside = tag.after;
        // An empty name accepts the first MAP found.
        if (!*name) return tag.attributes;
        char *map_name = get_attribute_value(tag.attributes, "name");
        // Names match without regard to case, and a MAP without a name is passed over here.
        bool match = map_name && !strcasecmp(map_name, name);
        if (map_name) mem_free(map_name);
        if (match) return tag.attributes;
    }
    return nullptr;
}

// An A or AREA of the map; its label is owned by the caller.
void add_map_area(map_builder &map, const map_request &request, const char *attributes, char *label)
{
    char *href = get_attribute_value_mode1(attributes, "href");
    char *resolved = href && request.base_url ? resolve_relative_url(request.base_url, href) : nullptr;
    if (href) mem_free(href);
    // An area without a HREF, or one met without a base URL, gets no entry.
    if (!resolved) return;
    auto *entry = static_cast<image_map_entry *>(alloc_zeroed(sizeof(image_map_entry)));
    map.blocks.push_back(entry);
    entry->href = map.keep(resolved);
    char *target = get_attribute_value(attributes, "target");
    // The target is filled down to an empty string and so is not NULL, which the building of the
    // key below relies on.
    if (!target) target = dup_string(request.default_target ? request.default_target : "");
    entry->target = map.keep(target);
    if (label) collapse_spaces(label);
    // The label is copied since the caller frees its own; a label with nothing but an empty string
    // counts as none.
    entry->label = label && *label ? map.keep(dup_string(label)) : nullptr;
    static constexpr struct {
        const char *name;
        char *image_map_entry::*field;
    } texts[] = {
        {"shape",       &image_map_entry::shape},
        {"coords",      &image_map_entry::coords},
        {"onclick",     &image_map_entry::onclick},
        {"ondblclick",  &image_map_entry::ondblclick},
        {"onmousedown", &image_map_entry::onmousedown},
        {"onmouseup",   &image_map_entry::onmouseup},
        {"onmouseover", &image_map_entry::onmouseover},
        {"onmouseout",  &image_map_entry::onmouseout},
        {"onmousemove", &image_map_entry::onmousemove},
    };
    for (const auto &t : texts) entry->*t.field = map.keep(get_attribute_value(attributes, t.name));
    // The entry shows its label, or failing that its address, or failing that its onclick text.
    const char *text = first_non_empty({entry->label, entry->href, entry->onclick});
    // When all areas are wanted, one with none of these is still kept if it has some other mouse
    // handler, whose text then names it.
    if (!text && request.keep_all)
        text = first_non_empty({entry->onmousedown, entry->onmouseup, entry->ondblclick, entry->onmouseover,
                                entry->onmouseout, entry->onmousemove});
    if (!text) return;
    if (!request.keep_all) {
        // A missing onclick differs from an empty one.
        std::string key = std::string(entry->href) + '\0' + entry->target + '\0';
        // The zero bytes between the parts keep "ab" and "c" apart from "a" and "bc". The plus
        // sign marks an onclick that is present: an empty one adds "+", a missing one adds
        // nothing.
        if (entry->onclick) key += std::string("+") + entry->onclick;
        // A repeated area gets no menu entry; its blocks are already noted and are freed with the
        // rest.
        if (!map.seen.insert(key).second) return;
    }
    char *item_text = map.keep(dup_string(text));
    map.items.push_back({item_text, "", "", choose_map_area, entry, 0, MENU_FREE_NOTHING});
}

}  // namespace

// ---- outside the namespace: the interface ----

int form_field_link_kind(const form_field *field)
{
    switch (field->type) {
    case CONTROL_TEXT:
    case CONTROL_PASSWORD:
    case CONTROL_FILE:
        return LINK_KIND_TEXT_FIELD;
    case CONTROL_TEXTAREA:
        return LINK_KIND_TEXTAREA;
    case CONTROL_CHECKBOX:
    case CONTROL_RADIO:
        return LINK_KIND_CHECKBOX;
    case CONTROL_SELECT:
        return LINK_KIND_SELECT;
    // Submit, reset, image and plain buttons end up here, and so would a hidden field, although it
    // has no face.
    default:
        return LINK_KIND_BUTTON;
    }
}

void free_form_field(form_field *field)
{
    for (char *text : {field->action, field->target, field->onsubmit, field->name, field->form_name,
                       field->alt_text, field->default_value})
        if (text) mem_free(text);
    for (char **texts : {field->values, field->labels}) {
        if (!texts) continue;
        // option_count is the length of both arrays, so it must not change while they exist.
        for (int i = 0; i < field->option_count; i++)
            if (texts[i]) mem_free(texts[i]);
        mem_free(texts);
    }
    if (field->menu) free_select_menu(field->menu);
    // Clearing the pointers makes a second call harmless. The record itself is not freed here;
    // that is up to its owner, as in free_form_field_list.
    field->action = field->target = field->onsubmit = field->name = field->form_name = nullptr;
    field->alt_text = field->default_value = nullptr;
    field->values = field->labels = nullptr;
    field->menu = nullptr;
}

void free_form_field_list(list_link &fields)
{
    while (!list_empty(fields)) {
        form_field *field = list_item<form_field>(fields.next);
        // The link lies inside the field's own block, so it has to leave the list before that
        // block is freed.
        list_unlink(&field->link);
        free_form_field(field);
        mem_free(field);
    }
}

void reset_form_search()
{
    clear_current_form();
    // The search knows its source by address alone. A new page placed at the address of a freed
    // one would otherwise inherit the old positions.
    search_source = searched_to = last_form_tag = nullptr;
}

void find_form_for(const char *attributes)
{
    clear_current_form();
    // While measuring, and for text outside the current source, the control is left with an empty
    // form.
    if (!parser_special(parser_part, SPECIAL_HAS_DOCUMENT)) return;
    const char *start = document_html_start, *end = document_html_end;
    if (!start || !end || attributes < start || attributes >= end) return;
    // A control before the last one (the table layout parses text outside cells later)
    // must not take a FORM that follows it.
    if (search_source != start || attributes < searched_to) {
        // Everything is searched again from the start of the source, up to the control now asked
        // for.
        search_source = searched_to = start;
        last_form_tag = nullptr;
    }
    const char *p = searched_to;
    source_tag tag;
    // The limit is the control's attribute text, so a FORM behind it is not seen. Later matches
    // replace earlier ones, and end tags are ignored, so the nearest FORM start tag before the
    // control counts.
    while (next_source_tag(&p, attributes, end, &tag))
        if (tag_is(tag.name, tag.length, "FORM")) last_form_tag = tag.start;
    // The control's own tag starts before its attributes but ends behind them, which carries p too
    // far. Cutting it back lets a repeated call for the same control go on without a restart.
    searched_to = std::min(p, attributes);
    if (!last_form_tag) return;
    const char *form_attributes;
    if (parse_tag(last_form_tag, end, nullptr, nullptr, &form_attributes, nullptr))
        report_internal_error("couldn't parse already parsed tag");
    // The form is identified by the offset of the '<' of its tag, which its controls copy as
    // form_position.
    parse_form_attributes(form_attributes, &current_form, int(last_form_tag - start));
}

void parse_form_attributes(const char *attributes, form_record *form, int form_position)
{
    // The record must come in empty, because its pointers are overwritten without being freed.
    form->method = FORM_GET;
    if (char *method = get_attribute_value(attributes, "method")) {
        if (!strcasecmp(method, "post")) {
            form->method = FORM_POST;
            // The enctype is looked at for POST alone and changes the method only when it names
            // multipart/form-data.
            char *enctype = get_attribute_value(attributes, "enctype");
            if (enctype && !strcasecmp(enctype, "multipart/form-data")) form->method = FORM_POST_MULTIPART;
            if (enctype) mem_free(enctype);
        }
        mem_free(method);
    }
    const html_stack_entry *entry = top();
    form->action = nullptr;
    if (char *action = get_attribute_value_mode1(attributes, "action")) {
        form->action = entry->base_url ? resolve_relative_url(entry->base_url, action) : dup_string(action);
        mem_free(action);
    } else if (entry->base_url) {
        form->action = dup_string(entry->base_url);
        // Without an action the form goes back to the base URL, cut at a byte 1 and, for GET, at
        // the question mark too: "page?x=1" becomes "page" for GET and stays whole for POST.
        form->action[strcspn(form->action, form->method == FORM_GET ? "\1?" : "\1")] = 0;
    }
    form->target = get_target_attribute(attributes);
    // A form without a target of its own takes the page's base target.
    if (!form->target) form->target = dup_string(entry->base_target);
    form->name = get_attribute_value(attributes, "name");
    form->onsubmit = get_attribute_value(attributes, "onsubmit");
    form->form_position = form_position;
}

void html_input(const char *attributes)
{
    int type = input_type(attributes);
    form_field *field = start_control(attributes, type);
    field->target = dup_string(current_form.target);
    field->name = get_attribute_value(attributes, "name");
    char *value = input_value(attributes, type);
    int size = leading_number(attributes, "size", 10000);
    // One cell more than asked for: size 10 gives 11, and a missing or zero size gives 21. On a
    // page 80 cells wide a size of 200 becomes 201 and is then cut to 80.
    field->size = (size < 1 ? 20 : size) + 1;
    if (current_format_options->width > 0) field->size = std::min(field->size, current_format_options->width);
    field->maxlength = maxlength_attribute(attributes);
    if (type == CONTROL_CHECKBOX || type == CONTROL_RADIO) field->checked = has_attribute(attributes, "checked");
    field->state = state_attribute(attributes);
    if (type == CONTROL_IMAGE) {
        field->alt_text = get_attribute_value(attributes, "alt");
        if (!field->alt_text) field->alt_text = get_attribute_value(attributes, "title");
        if (!field->alt_text) field->alt_text = get_attribute_value(attributes, "name");
    }
    // The field takes over value itself; the default is copied, so default_value is an owned block
    // in both cases.
    field->default_value = value ? value : dup_string(default_button_value(type));
    // A hidden control is part of the form but puts no text on the page.
    if (type == CONTROL_HIDDEN) {
        hand_over(field);
        return;
    }
    put_text(" ");
    put_input_face(field, attributes);
    put_text(" ");
    hand_over(field);
}

void html_button(const char *attributes)
{
    char *type_text = get_attribute_value(attributes, "type");
    int type = 0;
    // A missing type means submit, as HTML defines it. An unknown one leaves 0, and the element
    // then makes no control.
    if (!type_text || !strcasecmp(type_text, "submit")) type = CONTROL_SUBMIT;
    else if (!strcasecmp(type_text, "reset")) type = CONTROL_RESET;
    else if (!strcasecmp(type_text, "button")) type = CONTROL_BUTTON;
    if (type_text) mem_free(type_text);
    if (!type) return;
    form_field *field = start_control(attributes, type);
    field->name = get_attribute_value(attributes, "name");
    field->default_value = get_attribute_value_multiline(attributes, "value");
    if (!field->default_value)
        field->default_value = dup_string(type == CONTROL_BUTTON ? "BUTTON" : default_button_value(type));
    field->state = state_attribute(attributes);
    hand_over(field);
    html_stack_entry *entry = top();
    entry->attributes |= HTML_ATTR_BOLD | HTML_ATTR_FIXED;
    // No face is put here: the marks go on the element on top of the stack, so the content
    // formatted under it becomes the button's face.
    entry->form_control = field;
}

void html_select(const char *attributes)
{
    html_stack_entry *entry = top();
    if (entry->select_name) mem_free(entry->select_name);
    // Stored on the element so that each html_option beneath it can read the name and state.
    // Without a name those options make no controls.
    entry->select_name = get_attribute_value(attributes, "name");
    if (entry->select_name) entry->protection = 1;
    entry->select_state = has_attribute(attributes, "disabled") ? FIELD_DISABLED : FIELD_NORMAL;
}

void html_option(const char *attributes)
{
    const html_stack_entry *select = top();
    if (!select->select_name) return;
    form_field *field = start_control(attributes, CONTROL_CHECKBOX);
    field->name = dup_string(select->select_name);
    field->default_value = get_attribute_value_multiline(attributes, "value");
    if (!field->default_value) field->default_value = option_text(attributes);
    field->checked = has_attribute(attributes, "selected");
    // An option's own disabled attribute comes first; otherwise it follows the state of the whole
    // SELECT.
    field->state = has_attribute(attributes, "disabled") ? FIELD_DISABLED : select->select_state;
    put_text(" ");
    html_stack_entry *entry = push_html_element();
    set_face_style(entry, field);
    put_text("[ ]");
    kill_html_element(entry);
    put_text(" ");
    hand_over(field);
}

int read_textarea(const char *attributes, const char *html, const char *end, const char **after, void *)
{
    const char *content = html;
    while (content < end && (*content == '\r' || *content == '\n')) content++;
    const char *close = nullptr;
    for (const char *p = content; p < end; p++) {
        p = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
        if (!p) break;
        const char *name;
        int length;
        // Other tags inside the field are part of its text and are stepped over. The parse that
        // succeeds on the end tag also leaves *after behind it, which is where formatting goes on.
        if (!parse_tag(p, end, &name, &length, nullptr, after) && tag_is(name, length, "/TEXTAREA")) {
            close = p;
            break;
        }
    }
    // Without an end tag the rest of the source is swallowed and no control is made.
    if (!close) {
        *after = end;
        return 1;
    }
    form_field *field = start_control(attributes, CONTROL_TEXTAREA);
    field->name = get_attribute_value(attributes, "name");
    field->default_value = copy_bytes_to_string(content, int(close - content));
    field->state = state_attribute(attributes);
    int cols = leading_number(attributes, "cols", 10000);
    // One column more than asked for: 40 gives 41, and a missing value or one below 6 also gives
    // 41.
    field->cols = cols < 6 ? 41 : cols + 1;
    int rows = leading_number(attributes, "rows", 10000);
    field->rows = rows < 1 ? 7 : rows;
    // Has to follow the defaults, since these may be larger than the page as well, and precede the
    // face, which is drawn from the final sizes.
    limit_textarea_size(field);
    field->wrap = WRAP_SOFT;
    if (char *wrap = get_attribute_value(attributes, "wrap")) {
        if (!strcasecmp(wrap, "hard") || !strcasecmp(wrap, "physical")) field->wrap = WRAP_HARD;
        else if (!strcasecmp(wrap, "off")) field->wrap = WRAP_OFF;
        mem_free(wrap);
    }
    field->maxlength = maxlength_attribute(attributes);

    auto separate = [field] {
        // A field of one row stays in the line of text with a blank on each side; a taller one
        // gets line breaks before and after.
        if (field->rows < 2) put_text(" ");
        else emit_line_breaks(1, parser_line_break);
    };
    separate();
    html_stack_entry *entry = push_html_element();
    entry->attributes = graphics_active ? HTML_ATTR_FIXED : HTML_ATTR_BOLD | HTML_ATTR_FIXED;
    entry->font_size = 3;
    entry->form_control = field;
    for (int row = 0; row < field->rows; row++) {
        // The break comes before each row but the first, so no empty line is left under the field.
        if (row) emit_line_breaks(1, parser_line_break);
        put_underscores(field->cols);
    }
    kill_html_element(entry);
    separate();
    hand_over(field);
    return 1;
}

int read_single_select(const char *attributes, const char *html, const char *end, const char **after, void *)
{
    // Returning 0 declines the element; html_select and html_option show such a SELECT as
    // checkboxes instead.
    if (dump_mode || has_attribute(attributes, "multiple")) return 0;
    select_reader reader(static_cast<conversion_table *>(parser_special(parser_part, SPECIAL_CONV_TABLE)));
    *after = html;
    const char *p = html;
    while (p < end) {
        if (*p != '<') {
            const char *stop = static_cast<const char *>(memchr(p, '<', size_t(end - p)));
            if (!stop) stop = end;
            reader.add_text(p, stop);
            p = stop;
            continue;
        }
        if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
            p = skip_html_comment(p, end);
            continue;
        }
        const char *name, *tag_attributes, *tag_after;
        int length;
        if (parse_tag(p, end, &name, &length, &tag_attributes, &tag_after)) {
            // A lone '<' is dropped, and the text behind it is read as the next run.
            p++;
            continue;
        }
        // *after moves with each tag read, so that an unterminated SELECT resumes behind the last
        // one.
        p = *after = tag_after;
        if (tag_is(name, length, "OPTION")) {
            reader.open_option(tag_attributes);
        } else if (tag_is(name, length, "/OPTION")) {
            reader.close_option();
        } else if (tag_is(name, length, "OPTGROUP") || tag_is(name, length, "/OPTGROUP")) {
            reader.close_option();
            // A new OPTGROUP ends the one before it, so groups do not nest: the stack holds the
            // root and at most one group.
            reader.close_group();
            if (*name != '/') reader.open_group(tag_attributes);
        } else if (tag_is(name, length, "/SELECT")) {
            reader.close_option();
            while (reader.levels.size() > 1) reader.close_group();
            // A SELECT without a usable option makes no control, and make_field relies on this
            // check.
            if (reader.values.empty()) return 1;
            form_field *field = reader.make_field(attributes);
            put_select_face(field);
            hand_over(field);
            return 1;
        }
    }
    // Unterminated: no control; what follows the last tag read is ordinary text.
    return 1;
}

void free_select_menu(menu_item *menu)
{
    for (menu_item *item = menu; item->text; item++) {
        // data is followed only when the entry is marked as a submenu, because in an option's
        // entry it holds a number. It may still be NULL if the group was not closed.
        if (item->submenu && item->data) free_select_menu(static_cast<menu_item *>(item->data));
        mem_free(const_cast<char *>(item->text));
    }
    mem_free(menu);
}

int select_menu_entry_for(const menu_item *menu, int option)
{
    for (int i = 0; menu[i].text; i++)
        if (holds_option(&menu[i], option)) return i;
    return 0;
}

void open_select_menu(terminal *term, void *menu, void *link)
{
    auto *items = static_cast<menu_item *>(menu);
    // Serves the submenus of groups too: the selected option is then looked up in that submenu,
    // and the first entry is used if it lies elsewhere.
    int option = get_selected_option_hook ? get_selected_option_hook(link) : 0;
    open_menu_selected(term, items, link, select_menu_entry_for(items, option));
}

int find_image_map(const char *head, const char *html, const char *end, const char *map_name,
                   menu_item **menu, release_list **release, const char *base_url,
                   const char *default_target, int output_codepage, int assumed_codepage,
                   int hard_assume, int use_current_table)
{
    // use_current_table tells that the map is read during formatting, and it also asks for every
    // area to be kept, repeats included.
    map_request request{base_url, default_target, nullptr, *current_format_options, use_current_table};
    request.table = use_current_table
                        ? current_conv_table
                        : map_conv_table(head, html, end, output_codepage, assumed_codepage, hard_assume);
    request.options.output_codepage = output_codepage;
    request.options.plain = 0;
    const char *p;
    // The search leaves p behind the MAP tag, and the loop below goes on from there. *menu and
    // *release are left untouched whenever -1 is returned.
    if (!find_map_tag(html, end, map_name ? map_name : "", &p)) return -1;
    map_builder map;
    source_tag tag;
    while (next_source_tag(&p, end, end, &tag)) {
        const char *name = tag.name, *attributes = tag.attributes, *after = tag.after;
        int length = tag.length;
        if (tag_is(name, length, "/MAP")) {
            *menu = map.finish(release);
            return 0;
        }
        char *label;
        if (tag_is(name, length, "A")) {
            label = anchor_label(after, end, request.table, &request.options);
        } else if (tag_is(name, length, "AREA")) {
            label = get_attribute_value(attributes, "alt");
            // Outside formatting the text is still in the page's codepage and is converted here;
            // during formatting it is used as it was read.
            if (label && !use_current_table) {
                char *converted = convert_text(request.table, label, int(strlen(label)), nullptr);
                mem_free(label);
                label = converted;
            }
        } else {
            continue;
        }
        add_map_area(map, request, attributes, label);
        if (label) mem_free(label);
    }
    // The source ended before the end tag of the map. Nothing is handed out, and the builder frees
    // the areas gathered so far.
    return -1;
}
