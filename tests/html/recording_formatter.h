// tests/html/recording_formatter.h: a formatter for tests that writes each parser call as a
// line of a trace: `T "two words"`, `BR`, `ANCHOR "top"`, `FIELD type=1 name="q" ...`. A
// text line carries the top entry's state where it differs from the document's root
// entry. Form fields handed over stay with the formatter until it is destroyed.
//
// recording_run sets up what the document formatter does before a parse (the root entry
// from the options, the formatting run's own protection-2 entry, the current options)
// and takes it down again afterwards, checking that the parse left only those entries.
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/memory.h"
#include "graphics/drivers.h"
#include "html/document.h"
#include "html/format_options.h"
#include "html/forms.h"
#include "html/handlers.h"
#include "html/parser.h"

struct recording_formatter {
    std::string trace;
    int graphics = 0;                     // put_text answers characters instead of bytes
    void *conv_table = nullptr;           // the answer to SPECIAL_CONV_TABLE
    int has_document = 1;                 // the answer to SPECIAL_HAS_DOCUMENT
    const html_stack_entry *root = nullptr;
    list_link fields = LIST_HEAD_INIT(fields);   // the form fields handed over, kept till the end

    recording_formatter() = default;
    recording_formatter(const recording_formatter &) = delete;
    // Takes the other's settings and trace; its own fields are freed, the other's stay.
    recording_formatter &operator=(const recording_formatter &other)
    {
        free_fields();
        trace = other.trace;
        graphics = other.graphics;
        conv_table = other.conv_table;
        has_document = other.has_document;
        root = other.root;
        return *this;
    }
    ~recording_formatter() { free_fields(); }

    void free_fields() { free_form_field_list(fields); }
};

inline void record_quoted(std::string &out, const char *text, int length)
{
    out += '"';
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

inline void record_quoted(std::string &out, const char *text)
{
    if (!text) out += '-';
    else record_quoted(out, text, int(strlen(text)));
}

inline bool same_color(const html_color &a, const html_color &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

inline void record_color(std::string &out, const char *name, const html_color &c)
{
    char text[32];
    snprintf(text, sizeof text, " %s=#%02x%02x%02x", name, c.red, c.green, c.blue);
    out += text;
}

inline bool same_text(const char *a, const char *b)
{
    return (!a && !b) || (a && b && !strcmp(a, b));
}

// A form field as "FIELD type=5 name=..." with the fields that are set; a select's options
// as value=label pairs, and its menu with ">" for groups and "*" for entries whose text
// came from the option's content.
inline void record_menu(std::string &out, const menu_item *menu)
{
    out += '{';
    for (int i = 0; menu[i].text; i++) {
        if (i) out += ' ';
        record_quoted(out, menu[i].text);
        if (menu[i].submenu) {
            out += '>';
            record_menu(out, static_cast<const menu_item *>(menu[i].data));
        } else {
            if (select_item_from_text(&menu[i])) out += '*';
            out += '#' + std::to_string(reinterpret_cast<std::intptr_t>(menu[i].data));
        }
    }
    out += '}';
}

inline void record_form_field(std::string &out, const form_field *f)
{
    out += "FIELD type=" + std::to_string(f->type);
    auto text = [&out](const char *label, const char *value) {
        if (!value) return;
        out += ' ';
        out += label;
        out += '=';
        record_quoted(out, value);
    };
    auto number = [&out](const char *label, int value) {
        if (value) out += std::string(" ") + label + "=" + std::to_string(value);
    };
    text("name", f->name);
    text("value", f->default_value);
    number("checked", f->checked);
    number("state", f->state);
    number("size", f->size);
    number("cols", f->cols);
    number("rows", f->rows);
    if (f->type == CONTROL_TEXTAREA) out += " wrap=" + std::to_string(f->wrap);
    if (f->maxlength != FIELD_NO_MAXLENGTH) number("maxlength", f->maxlength);
    text("alt", f->alt_text);
    number("method", f->method);
    text("action", f->action);
    text("target", f->target);
    text("form", f->form_name);
    text("onsubmit", f->onsubmit);
    number("at", f->form_position);
    for (int i = 0; i < f->option_count; i++) {
        out += ' ';
        record_quoted(out, f->values[i]);
        out += '=';
        record_quoted(out, f->labels[i]);
    }
    if (f->menu) {
        out += ' ';
        record_menu(out, f->menu);
    }
    out += '\n';
}

// The top entry's state where it differs from the root entry, then the names of the
// open elements from the top down (in=P<B).
inline void record_state(std::string &out, const html_stack_entry *root)
{
    const html_stack_entry *top = html_top_entry();
    char number[48];
    std::string open;
    for (const html_stack_entry *e : list_elements<html_stack_entry>(html_stack)) {
        if (!e->name) continue;
        if (!open.empty()) open += '<';
        for (int i = 0; i < e->name_length; i++) open += char(toupper(static_cast<unsigned char>(e->name[i])));
    }
    if (top->attributes != root->attributes) {
        snprintf(number, sizeof number, " attr=0x%02x", unsigned(top->attributes));
        out += number;
    }
    if (top->font_size != root->font_size) out += " size=" + std::to_string(top->font_size);
    if (top->baseline_shift != root->baseline_shift) out += " shift=" + std::to_string(top->baseline_shift);
    if (!same_color(top->foreground, root->foreground)) record_color(out, "fg", top->foreground);
    if (!same_color(top->background, root->background)) record_color(out, "bg", top->background);
    if (!same_text(top->link_url, root->link_url)) {
        out += " link=";
        record_quoted(out, top->link_url);
    }
    if (!same_text(top->link_target, root->link_target)) {
        out += " target=";
        record_quoted(out, top->link_target);
    }
    if (top->form_control) out += " form";
    const html_paragraph &p = top->paragraph, &r = root->paragraph;
    if (p.alignment != r.alignment) out += " align=" + std::to_string(p.alignment);
    if (p.left_margin != r.left_margin) out += " lm=" + std::to_string(p.left_margin);
    if (p.right_margin != r.right_margin) out += " rm=" + std::to_string(p.right_margin);
    if (!open.empty()) out += " in=" + open;
}

inline int recording_put_text(void *part, const char *text, int length)
{
    auto *rec = static_cast<recording_formatter *>(part);
    rec->trace += "T ";
    record_quoted(rec->trace, text, length);
    record_state(rec->trace, rec->root);
    rec->trace += '\n';
    if (!rec->graphics) return length;
    int characters = 0;
    for (int i = 0; i < length; i++)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) characters++;
    return characters;
}

inline void recording_line_break(void *part)
{
    static_cast<recording_formatter *>(part)->trace += "BR\n";
}

inline void *recording_special(void *part, int code, ...)
{
    auto *rec = static_cast<recording_formatter *>(part);
    va_list args;
    va_start(args, code);
    void *result = nullptr;
    std::string &out = rec->trace;
    switch (code) {
    case SPECIAL_ANCHOR:
        out += "ANCHOR ";
        record_quoted(out, va_arg(args, const char *));
        out += '\n';
        break;
    case SPECIAL_FORM_FIELD: {
        auto *field = va_arg(args, form_field *);
        record_form_field(out, field);
        list_add_last(rec->fields, &field->link);
        break;
    }
    case SPECIAL_CONV_TABLE:
        result = rec->conv_table;
        break;
    case SPECIAL_HAS_DOCUMENT:
        result = rec->has_document ? rec : nullptr;
        break;
    case SPECIAL_SCRIPT:
        out += "SCRIPT ";
        record_quoted(out, va_arg(args, const char *));
        out += '\n';
        break;
    case SPECIAL_NOWRAP:
        out += "NOWRAP " + std::to_string(va_arg(args, int)) + "\n";
        break;
    case SPECIAL_REFRESH: {
        auto *request = va_arg(args, refresh_request *);
        out += "REFRESH ";
        record_quoted(out, request->url);
        out += " " + std::to_string(request->seconds) + "\n";
        break;
    }
    case SPECIAL_IMAGE: {
        auto *d = va_arg(args, image_description *);
        out += "IMAGE ";
        record_quoted(out, d->url);
        out += " " + std::to_string(d->width) + "x" + std::to_string(d->height) + " align=" +
               std::to_string(d->align) + " ismap=" + std::to_string(d->ismap) + " title=";
        record_quoted(out, d->title);
        if (d->usemap) {
            out += " usemap=";
            record_quoted(out, d->usemap);
        }
        record_state(out, rec->root);
        out += '\n';
        break;
    }
    case SPECIAL_RULE: {
        auto *rule = va_arg(args, rule_description *);
        out += "RULE " + std::to_string(rule->size) + " " + std::to_string(rule->width) + "\n";
        break;
    }
    case SPECIAL_BASE:
        out += "BASE ";
        record_quoted(out, html_top_entry()->base_url);
        out += '\n';
        break;
    default:
        out += "SPECIAL " + std::to_string(code) + "\n";
        break;
    }
    va_end(args);
    return result;
}

// How a recorded parse is set up.
struct recording_setup {
    int graphics = 0;            // graphics_active during the parse
    format_options options{};    // width 80, margin 0 and the colours below unless changed
    int alignment = 0;           // of the run's own entry (4: preformatted)
    const char *head = nullptr;  // reply head handed to the parser
    const char *base_url = "http://example.test/dir/page.html";

    recording_setup()
    {
        options.width = 80;
        options.tables = 1;
        options.text_color = {191, 191, 191, 0};
        options.background_color = {0, 0, 0, 0};
        options.link_color = {255, 255, 255, 0};
        options.visited_link_color = {255, 255, 0, 0};
    }
};

// Pushes the root entry as the document formatter does, and the run's own entry.
inline html_stack_entry *push_recording_entries(const recording_setup &setup)
{
    html_stack_entry *root = push_document_root(setup.base_url, &setup.options, 0);

    html_stack_entry *run = push_html_element();
    run->protection = 2;
    run->paragraph.alignment = setup.alignment;
    run->paragraph.list_depth = run->paragraph.list_item_number = run->paragraph.list_type = 0;
    return root;
}

// Pops what the parse left open, then the run's entry and the root, as the formatters
// do; false when the run's entry or the root are gone or moved.
inline bool pop_recording_entries(html_stack_entry *root)
{
    while (!list_empty(html_stack) && html_top_entry()->protection != 2) {
        if (html_top_entry() == root) return false;
        kill_html_element(html_top_entry());
    }
    if (list_empty(html_stack) || html_top_entry()->link.next != &root->link || root->link.next != &html_stack)
        return false;
    html_top_entry()->protection = 0;
    kill_html_element(html_top_entry());
    root->protection = 0;
    kill_html_element(root);
    return true;
}

// The trace of a parse of html; "STACK TRASHED" is appended when the parse removed or
// displaced the formatter's entries.
inline std::string record_parse(std::string_view html, const recording_setup &setup = {},
                                recording_formatter *formatter = nullptr)
{
    recording_formatter local;
    recording_formatter &rec = formatter ? *formatter : local;
    rec.graphics = setup.graphics;
    format_options options = setup.options;
    const format_options *saved_options = current_format_options;
    int saved_graphics = graphics_active;
    int saved_margin = document_margin;
    current_format_options = &options;
    graphics_active = setup.graphics;
    document_margin = options.margin;
    const char *saved_start = document_html_start, *saved_end = document_html_end;
    document_html_start = html.data();
    document_html_end = html.data() + html.size();
    reset_form_search();
    html_stack_entry *root = push_recording_entries(setup);
    rec.root = root;
    run_html_parser(html.data(), html.data() + html.size(), recording_put_text, recording_line_break,
                    recording_special, &rec, setup.head);
    if (!pop_recording_entries(root)) rec.trace += "STACK TRASHED\n";
    reset_form_search();
    document_html_start = saved_start;
    document_html_end = saved_end;
    graphics_active = saved_graphics;
    document_margin = saved_margin;
    current_format_options = saved_options;
    return rec.trace;
}
