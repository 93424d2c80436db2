// html/handlers.cpp: the element handlers and the attribute readers they share.
#include "html/handlers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/memory.h"
#include "core/options.h"
#include "graphics/drivers.h"
#include "graphics/img.h"
#include "html/color_names.h"
#include "html/frames.h"
#include "net/content.h"
#include "net/sched.h"
#include "net/url.h"

namespace {

// New entries go in at the head of html_stack, so link.next leads from an entry to the older one
// below it, link.prev leads to the newer one above, and the list head itself marks both ends.
html_stack_entry *top() { return html_top_entry(); }
html_stack_entry *root_entry() { return list_item<html_stack_entry>(html_stack.prev); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Returns -1 for anything but a hex digit. Setting bit 0x20 folds upper case letters to lower
// case, so 'B' and 'b' both give 11.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

// The decimal number that fills text, saturated at limit + 1; -1 when text is empty or
// holds anything but digits.
long decimal_saturated(const char *text, long limit)
{
    if (!*text) return -1;
    long value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        // The cap is applied at each digit, so the value cannot overflow however long the text is.
        // With limit 10000, "99999999" stops at 10001. The scan still runs to the end, so a stray
        // character after many digits gives -1 all the same.
        value = std::min(value * 10 + (*p - '0'), limit + 1);
    }
    return value;
}

// Takes ownership of value and frees the string it replaces. Callers build value before the call,
// so it may be derived from the old string.
void replace_string(char **field, char *value)
{
    if (*field) mem_free(*field);
    *field = value;
}

// An absolute URL for link, against the top entry's base.
char *resolve_against_base(const char *link)
{
    // The caller owns the result in both cases and has to free it or hand it to replace_string.
    const char *base = top()->base_url;
    return base ? resolve_relative_url(base, link) : dup_string(link);
}

void put_text(const char *text)
{
    put_text_run(text, int(strlen(text)), parser_put_text);
}

void set_link_color(html_stack_entry *entry)
{
    // While HTML_ATTR_SWAPPED is set, html_invert has exchanged the two colours, so the colour of
    // the link has to go into the background field.
    if (entry->attributes & HTML_ATTR_SWAPPED) entry->background = entry->link_color;
    else entry->foreground = entry->link_color;
}

// Margins are limited to two thirds of the part outside tables.
void limit_left_margin(html_stack_entry *entry)
{
    // A part 80 wide lets the left margin reach 53, so deeply nested lists keep room for text.
    if (!table_depth) entry->paragraph.left_margin = std::min(entry->paragraph.left_margin, entry->paragraph.width * 2 / 3);
}

void hide_content(html_stack_entry *entry)
{
    // Protection makes close_open_elements stop at this entry, so an element opened inside the
    // hidden content cannot close it.
    entry->hidden = 1;
    entry->protection = 1;
}

// The entry's name is compared by length first and then over just that many characters, so "T"
// does not match "TD". A null list and an entry without a name match nothing. The list has to end
// with nullptr.
bool names_contain(const char *const *names, const html_stack_entry *entry)
{
    if (!names || !entry->name) return false;
    for (; *names; names++)
        if (int(strlen(*names)) == entry->name_length && !case_differs_n(entry->name, *names, entry->name_length))
            return true;
    return false;
}

// Names that end the scan in close_open_elements when the caller listed them neither to close nor
// to keep, so that elements in one cell cannot close those outside it.
constexpr const char *cell_names[] = {"TABLE", "TD", "TH", "TR", nullptr};

// In graphics mode a heading is bold text with a larger font: level 1 gets size 7, level 6 size 2.
// In text mode the level shows through alignment and margins instead.
void heading(int level, const char *attributes)
{
    html_stack_entry *e = top();
    if (graphics_active) {
        apply_align_attribute(attributes);
        e->attributes |= HTML_ATTR_BOLD;
        e->font_size = 8 - level;
        return;
    }
    e->paragraph.alignment = ALIGN_PARA_LEFT;
    // In text mode a level 1 heading is centered whatever its align attribute says. The margin
    // computed below would be -2 for it, but the centered case does not use that value.
    if (level == 1) e->paragraph.alignment = ALIGN_PARA_CENTER;
    else apply_align_attribute(attributes);
    // Level 2 gives 0, level 3 gives 2 and level 6 gives 8. The alignment decides which side gets
    // this margin, and justified text gets it on both.
    int m = 2 * level - 4;
    html_paragraph &p = e->paragraph;
    switch (p.alignment) {
    case ALIGN_PARA_LEFT:    p.left_margin = m; p.right_margin = 0; break;
    case ALIGN_PARA_CENTER:  p.left_margin = 0; p.right_margin = 0; break;
    case ALIGN_PARA_RIGHT:   p.left_margin = 0; p.right_margin = m; break;
    case ALIGN_PARA_JUSTIFY: p.left_margin = m; p.right_margin = m; break;
    }
}

// The item marker of an ordered list: a number, a letter or a roman numeral.
void list_number_text(int number, int type, char *buffer)
{
    // The buffer must hold 32 bytes, the size given to snprintf. Types 2 and 3 are lower and upper
    // case letters, 4 and 5 lower and upper case roman numerals, and any other type is decimal.
    switch (type) {
    case 2:
    case 3:
        if (number <= 0) buffer[0] = 0;
        else {
            // The letters wrap around: 1 gives 'a', 26 gives 'z' and 27 gives 'a' again. Zero and
            // negative numbers were handled above and give an empty marker.
            buffer[0] = char((type == 2 ? 'a' : 'A') + (number - 1) % 26);
            buffer[1] = 0;
        }
        return;
    case 4:
    case 5:
        roman_numeral(number, buffer);
        if (type == 5)
            for (char *c = buffer; *c; c++) *c = char(toupper(static_cast<unsigned char>(*c)));
        return;
    default:
        snprintf(buffer, 32, "%d", number);
        return;
    }
}

void unordered_item_marker(html_stack_entry *e)
{
    char marker[] = "*&nbsp;";
    // Bit 8 of list_type is the compact flag of definition lists, so only the low three bits
    // choose the marker.
    int type = e->paragraph.list_type & 7;
    if (type == 2) marker[0] = 'o';
    if (type == 3) marker[0] = '+';
    if (graphics_active) e->paragraph.left_margin += 2;
    put_text(marker);
    // In text mode the margin grows by the marker's two columns only after the marker has been
    // put, so that the marker goes out under the old margin and the item's text under the new one.
    if (!graphics_active) e->paragraph.left_margin += 2;
}

void ordered_item_marker(html_stack_entry *e, const char *attributes)
{
    int number = e->paragraph.list_item_number;
    int value = get_number_attribute(attributes, "value");
    // A value attribute overrides the running number, and the items that follow count on from it.
    if (value >= 0) number = value;
    int type = e->paragraph.list_type & 7;
    if (graphics_active) e->paragraph.left_margin += 4;
    bool roman = type == 4 || type == 5, alphabetic = type == 2 || type == 3;
    // One blank of padding lines up one-digit and two-digit numbers. Roman numerals vary too much
    // in length for this and get none.
    int padding = alphabetic || (!roman && number <= 9) ? 1 : 0;
    if (padding) put_text("&nbsp;");
    char text[32];
    list_number_text(number, type, text);
    put_text(text);
    put_text(".&nbsp;");
    // The 2 stands for the dot and the blank after it. Number 9 takes 1 + 1 + 2 = 4 columns and
    // number 10 takes 2 + 0 + 2 = 4, so their texts start in the same column.
    if (!graphics_active) e->paragraph.left_margin += int(strlen(text)) + padding + 2;
    // The count is kept in the entry just below the item, which has to be the list for the next
    // item to find it. At the bottom of the stack there is no such entry.
    if (html_stack_entry *list = e->link.next != &html_stack ? list_item<html_stack_entry>(e->link.next) : nullptr)
        list->paragraph.list_item_number = number + 1;
    // Zero is what html_list_item takes as the sign of an unnumbered item, so the item's own entry
    // must not keep the number.
    e->paragraph.list_item_number = 0;
}

// Removes everything above the nearest DL, starting with the top entry itself. The DL is
// protected, but the keep list is checked before protection, so it is still found. Callers must
// fetch top() again afterwards.
void close_to_definition_list()
{
    static const char *const keep[] = {"DL", nullptr};
    close_open_elements(0, nullptr, keep);
}

// The last path component of src, cut at '?' and '&', as "[name]".
char *image_name_placeholder(const char *src)
{
    // "a/b/pic.png?x=1" gives "[pic.png]". A slash behind the cut is not seen, and a source that
    // ends in a slash gives "[]". The caller frees the result.
    size_t length = strcspn(src, "?&");
    const char *start = src;
    for (const char *p = src; p < src + length; p++)
        if (*p == '/') start = p + 1;
    char *text = copy_bytes_to_string("[", 1);
    char *name = copy_bytes_to_string(start, int(src + length - start));
    heap_str_append(&text, name);
    heap_str_append(&text, "]");
    mem_free(name);
    return text;
}

// Returns -1 both for a missing and for an unknown align value. The comparison ignores case.
int image_align_code(const char *attributes)
{
    char *align = get_attribute_value(attributes, "align");
    if (!align) return -1;
    static const struct {
        const char *name;
        int code;
    } codes[] = {{"left", 0}, {"center", 1}, {"right", 2}, {"bottom", 5}, {"middle", 6}, {"top", 7}};
    int code = -1;
    for (const auto &c : codes)
        if (!strcasecmp(align, c.name)) code = c.code;
    mem_free(align);
    return code;
}

// An entry for the image whose link has "?0,0" appended: a server-side image map.
html_stack_entry *push_ismap_entry()
{
    // The suffix goes onto a pushed entry, so it is gone again once the caller kills that entry.
    // Without a link nothing is appended.
    html_stack_entry *e = push_html_element();
    if (e->link_url) heap_str_append(&e->link_url, "?0,0");
    return e;
}

// Hands an image description to the parser. Entries are pushed in the order aligned, map and have
// to be killed in reverse. An image aligned left, center or right stands on a line of its own, the
// others in the run of text.
void graphics_image(const char *attributes, int ismap)
{
    int align = image_align_code(attributes);
    html_stack_entry *aligned = nullptr;
    if (align == 0 || align == 1 || align == 2) {
        emit_line_breaks(1, parser_line_break);
        aligned = push_html_element();
        // The code is stored directly as the paragraph alignment, so codes 0 to 2 in
        // image_align_code have to stay in step with the ALIGN_PARA values.
        aligned->paragraph.alignment = align;
    }
    html_stack_entry *map = ismap ? push_ismap_entry() : nullptr;
    if (top()->image_url) {
        image_description d{};
        // The strings in the description belong to this function and are freed right after
        // parser_special returns, so the receiver has to copy whatever it wants to keep.
        d.url = dup_string(top()->image_url);
        d.width = get_length_attribute(attributes, "width", 2);
        // Mode 3 rejects percentages, so height="50%" counts as no height, while mode 2 resolves a
        // percentage for the width.
        d.height = get_length_attribute(attributes, "height", 3);
        d.link_number = -1;
        d.name = get_attribute_value(attributes, "id");
        if (!d.name) d.name = get_attribute_value(attributes, "name");
        d.title = get_attribute_value(attributes, "title");
        if (!d.title) d.title = get_attribute_value(attributes, "alt");
        d.src = get_attribute_value(attributes, "src");
        d.border = get_number_attribute(attributes, "border");
        d.vspace = get_number_attribute(attributes, "vspace");
        d.hspace = get_number_attribute(attributes, "hspace");
        d.align = align;
        d.ismap = ismap;
        d.not_form_control = top()->form_control ? 0 : 1;
        if (char *usemap = get_attribute_value(attributes, "usemap")) {
            d.usemap = resolve_against_base(usemap);
            mem_free(usemap);
        }
        const format_options *o = current_format_options;
        // Scaling to the window applies only when the attributes give neither width nor height,
        // which both read as -1 then.
        if (o->bare_image_autoscale && o->plain == 2 && d.width < 0 && d.height < 0) {
            d.autoscale_width = o->width;
            d.autoscale_height = o->height;
        }
        parser_special(parser_part, SPECIAL_IMAGE, &d);
        for (char *text : {d.url, d.name, d.title, d.src, d.usemap})
            if (text) mem_free(text);
        // The image stands on the line like text: a blank after it is a gap, not the
        // line start's blank that is dropped.
        space_state = 0;
        parser_column++;
    }
    if (map) kill_html_element(map);
    if (aligned) {
        // The line is ended while the aligned entry is still on the stack, so it is finished with
        // the image's alignment and not with that of the text around it.
        emit_line_breaks(1, parser_line_break);
        kill_html_element(aligned);
    }
    breaks_done = 0;
    after_br = 0;
}

void text_image(const char *attributes, int ismap, int usemap_link)
{
    char *text = get_attribute_value(attributes, "alt");
    if (!text) text = get_attribute_value(attributes, "title");
    // An empty alt text is treated like a missing one here, but it keeps title from being tried,
    // since title is read only when alt is absent.
    if (!text || !*text) {
        if (text) mem_free(text);
        text = nullptr;
        char *src = get_attribute_value(attributes, "src");
        // Without a text of its own the image gets a placeholder only if the images option is on
        // or it lies in a link, where something must be there to select. Otherwise nothing is put.
        if (current_format_options->images || top()->link_url) {
            if (current_format_options->image_names && src) text = image_name_placeholder(src);
            else text = dup_string(usemap_link ? "[USEMAP]" : ismap ? "[ISMAP]" : "[IMG]");
        }
        if (src) mem_free(src);
    }
    if (!text) return;
    html_stack_entry *map = ismap ? push_ismap_entry() : nullptr;
    put_text(text);
    if (map) kill_html_element(map);
    mem_free(text);
}

// An IMG, or an OBJECT or EMBED whose content is an image.
void place_image(const char *attributes)
{
    bool displayed = graphics_active && current_format_options->display_images;
    html_stack_entry *map_entry = nullptr;
    if (!displayed) {
        if (char *usemap = get_attribute_value(attributes, "usemap")) {
            map_entry = push_html_element();
            char *resolved = resolve_against_base(usemap);
            char *link = dup_string("MAP@");
            heap_str_append(&link, resolved);
            // A usemap of "#m" is resolved against the base and then prefixed, giving "MAP@"
            // followed by the absolute URL. It replaces the link around the image on this entry
            // only.
            replace_string(&map_entry->link_url, link);
            map_entry->attributes |= HTML_ATTR_BOLD;
            map_entry->form_control = nullptr;
            mem_free(resolved);
            mem_free(usemap);
        }
    }
    html_stack_entry *e = top();
    int ismap = 0;
    // An image counts as a server-side map only inside a link. In text mode a client-side map wins
    // when both are given, since its own link must not get coordinates appended.
    if (e->link_url) ismap = has_attribute(attributes, "ismap") && !(map_entry && !graphics_active);
    // In braille mode an image outside a link gets no image URL. The source is looked for in src,
    // dynsrc and data, in that order.
    if (e->link_url || !current_format_options->braille) {
        char *src = get_attribute_value(attributes, "src");
        if (!src) src = get_attribute_value(attributes, "dynsrc");
        if (!src) src = get_attribute_value(attributes, "data");
        if (src) {
            replace_string(&e->image_url, resolve_against_base(src));
            mem_free(src);
        }
    }
    if (displayed) graphics_image(attributes, ismap);
    else text_image(attributes, ismap, map_entry != nullptr);
    // Cleared once the image is out, so that text which follows on this entry is not taken for
    // part of the image.
    replace_string(&e->image_url, nullptr);
    if (map_entry) kill_html_element(map_entry);
}

// OBJECT and EMBED: an image when the type says so, else a link line.
void embedded_object(const char *attributes, const char *label, bool hide_content_of_image)
{
    html_stack_entry *e = top();
    char *saved_base = nullptr;
    bool based = false;
    if (char *codebase = get_attribute_value(attributes, "codebase")) {
        char *resolved = resolve_against_base(codebase);
        mem_free(codebase);
        // The old base is set aside and not freed. The flag is needed because that base may be
        // null, which could not be told apart from no codebase at the end.
        saved_base = e->base_url;
        e->base_url = resolved;
        based = true;
    }
    char *src = get_attribute_value(attributes, "src");
    if (!src) src = get_attribute_value(attributes, "data");
    char *type = get_attribute_value(attributes, "type");
    // Without a type attribute the extension of the source decides, so "pic.png" can still be
    // shown as an image.
    if (!type && src) type = extension_content_type(src);
    if (type && is_image_type_known(type)) {
        place_image(attributes);
        // Set only after the image has been placed, because the flag would otherwise cover the
        // image as well. What follows inside the element is its fallback and must not appear
        // beside the image. When no image is placed the fallback stays visible.
        if (hide_content_of_image) e->hidden = 1;
    } else if (src) {
        put_link_line("", label, src, "");
    }
    for (char *text : {src, type})
        if (text) mem_free(text);
    if (based) replace_string(&e->base_url, saved_base);
}

// The relations a LINK may have that say nothing to a reader.
bool link_relation_ignored(const char *relation)
{
    static const char *const ignored[] = {"stylesheet", "alternate stylesheet", "made", "icon",
                                          "shortcut icon", "apple-touch-icon", "meta", "pingback",
                                          "File-List", "Edit-Time-Data"};
    for (const char *name : ignored)
        if (!strcasecmp(relation, name)) return true;
    // Only the start is compared here, so "schema.DC" is ignored as well, whereas the names above
    // have to match as a whole.
    return !strncasecmp(relation, "schema", 6);
}

// Prefetches go to the network only: other schemes would start programs, read local
// files or contact hosts that the page names without the user asking.
void prefetch_url(const char *href)
{
    if (dump_mode) return;
    char *url = resolve_against_base(href);
    // The scheme is tested on the resolved URL, not on the attribute, so a relative link in a page
    // loaded over https passes and one in a local file does not.
    if (!strncasecmp(url, "http:", 5) || !strncasecmp(url, "https:", 6))
        start_url_load(url, top()->base_url, nullptr, PRIORITY_PREFETCH, CACHE_MODE_ANY);
    mem_free(url);
}

}  // namespace

// Returns 0 and fills color, or returns -1 and leaves color alone. Handlers such as html_font rely
// on that: a bad value keeps the colour in force.
int parse_color(const char *text, html_color *color)
{
    unsigned rgb = 0;
    if (*text != '#') {
        const color_name *end = color_names + COLOR_NAME_COUNT;
        // The binary search needs color_names sorted by name without regard to case. An entry out
        // of order would make names unfindable.
        const color_name *found = std::lower_bound(color_names, end, text, [](const color_name &row, const char *t) {
            return strcasecmp(row.name, t) < 0;
        });
        if (found != end && !strcasecmp(found->name, text)) {
            *color = {static_cast<unsigned char>(found->rgb >> 16), static_cast<unsigned char>(found->rgb >> 8),
                      static_cast<unsigned char>(found->rgb), 0};
            return 0;
        }
    } else {
        text++;
    }
    // Text that is no known name is also tried as hex digits without '#', so "ff8000" gives 255,
    // 128, 0. Exactly six digits are needed, so "#fff" fails.
    if (strlen(text) != 6) return -1;
    for (int i = 0; i < 6; i++) {
        int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        rgb = rgb << 4 | unsigned(digit);
    }
    *color = {static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
              static_cast<unsigned char>(rgb), 0};
    return 0;
}

int get_color_attribute(const char *attributes, const char *name, html_color *color)
{
    // Colours from the page count only from colour_mode 1 up or in graphics mode. Backgrounds need
    // mode 2 in get_bgcolor_attribute.
    if (current_format_options->colour_mode < 1 && !graphics_active) return -1;
    char *value = get_attribute_value(attributes, name);
    if (!value) return -1;
    int result = parse_color(value, color);
    mem_free(value);
    return result;
}

int get_bgcolor_attribute(const char *attributes, html_color *color)
{
    if (current_format_options->colour_mode < 2 && !graphics_active) return -1;
    return get_color_attribute(attributes, "bgcolor", color);
}

// Returns -1 for a missing attribute, for anything but plain digits (a sign included) and for
// numbers above 10000, so callers can test for a negative value to apply a default.
int get_number_attribute(const char *attributes, const char *name)
{
    char *value = get_attribute_value(attributes, name);
    if (!value) return -1;
    long number = decimal_saturated(value, 10000);
    mem_free(value);
    return number > 10000 ? -1 : int(number);
}

// Gives a length in pixels in graphics mode and in columns in text mode, or -1 if there is none to
// use. Modes 0 and 3 refuse percentages, and mode 1 limits the result to the available width.
int get_length_attribute(const char *attributes, const char *name, int mode)
{
    char *value = get_attribute_value(attributes, name);
    if (!value) return -1;
    char *start = value;
    while (is_blank(*start)) start++;
    // Only the first item of a comma list counts: " 50% , 20" is cut to "50%", and then the
    // percent sign is taken off.
    char *stop = start + strcspn(start, ",");
    while (stop > start && is_blank(stop[-1])) stop--;
    bool percent = stop > start && stop[-1] == '%';
    if (percent) stop--;
    *stop = 0;
    long number = decimal_saturated(start, 10000);
    mem_free(value);
    if (number < 0 || number > 10000) return -1;
    const html_paragraph &p = top()->paragraph;
    // Margins are counted in characters, so in graphics mode each is taken as 8 pixels. In text
    // mode a width of 80 with margins of 3 on both sides leaves 74, and 50% of that is 37.
    long available = long(p.width) - long(p.left_margin + p.right_margin) * (graphics_active ? 8 : 1);
    long length;
    if (percent) {
        if (mode == 0 || mode == 3) return -1;
        length = available * number / 100;
    } else {
        // In text mode seven pixels make one column, rounded to the nearest: 100 gives 14, 4 gives
        // 1 and 3 gives 0.
        length = graphics_active ? number : (number + 3) / 7;
    }
    if (mode == 1) length = std::min(length, available);
    // Margins wider than the part make the available width negative. The result is then 0, since a
    // negative one would read as a missing attribute.
    return int(std::max(length, 0L));
}

char *get_target_attribute(const char *attributes) { return get_attribute_value(attributes, "target"); }

// Presence alone counts, which suits attributes such as ismap and compact that are written without
// a value.
int has_attribute(const char *attributes, const char *name)
{
    char *value = get_attribute_value(attributes, name);
    if (!value) return 0;
    mem_free(value);
    return 1;
}

// A missing or unknown value leaves the alignment as it is.
void apply_align_attribute(const char *attributes)
{
    char *align = get_attribute_value(attributes, "align");
    if (!align) return;
    html_paragraph &p = top()->paragraph;
    if (!strcasecmp(align, "left")) p.alignment = ALIGN_PARA_LEFT;
    else if (!strcasecmp(align, "right")) p.alignment = ALIGN_PARA_RIGHT;
    else if (!strcasecmp(align, "justify")) p.alignment = ALIGN_PARA_JUSTIFY;
    else if (!strcasecmp(align, "center")) {
        p.alignment = ALIGN_PARA_CENTER;
        // Centering in text mode outside tables also drops the margins, so callers that set
        // margins first lose them here. html_center does the same.
        if (!table_depth && !graphics_active) p.left_margin = p.right_margin = 0;
    }
    mem_free(align);
}

// Walks down from the top, or from the entry below it when start_below_top is set. A name in close
// ends the walk with that entry as the lowest to go, and a name in keep ends it with the entry
// above as the lowest. A protected entry, a table element or the bottom of the stack ends it with
// nothing removed.
void close_open_elements(int start_below_top, const char *const *close, const char *const *keep)
{
    html_stack_entry *first = top();
    html_stack_entry *keep_top = start_below_top ? first : nullptr;
    html_stack_entry *entry = start_below_top ? (first->link.next == &html_stack ? nullptr
                                                 : list_item<html_stack_entry>(first->link.next))
                                              : first;
    html_stack_entry *last_removed = nullptr;   // the lowest entry to remove
    for (; entry && &entry->link != &html_stack; entry = entry->link.next == &html_stack
                                                     ? nullptr : list_item<html_stack_entry>(entry->link.next)) {
        if (names_contain(close, entry)) {
            // A protected match stops the walk but is not removed, and neither is anything above
            // it.
            if (!entry->protection) last_removed = entry;
            break;
        }
        if (names_contain(keep, entry)) {
            // If nothing lies between the kept entry and the start of the walk there is nothing to
            // remove. This also spares the top entry when it is meant to stay.
            if (entry->link.prev != &html_stack && list_item<html_stack_entry>(entry->link.prev) != keep_top)
                last_removed = list_item<html_stack_entry>(entry->link.prev);
            break;
        }
        // This test has to come after the two lists, so that a caller can name TD or DL and still
        // reach an entry that would otherwise be a barrier.
        if (entry->protection || names_contain(cell_names, entry)) break;
    }
    if (!last_removed) return;
    int breaks = 0;
    // From the lowest removed entry up to the top, skipping the top when it stays.
    for (;;) {
        // The neighbour is looked up before the kill, because the entry is gone afterwards.
        html_stack_entry *above = last_removed->link.prev == &html_stack
                                      ? nullptr : list_item<html_stack_entry>(last_removed->link.prev);
        // Only the largest break count is emitted, once, after all removals: elements asking for 2
        // and 1 breaks give 2, not 3.
        breaks = std::max(breaks, last_removed->line_breaks);
        kill_html_element(last_removed);
        if (!above || above == keep_top) break;
        last_removed = above;
    }
    emit_line_breaks(breaks, parser_line_break);
}

// Takes the largest fitting numeral again and again. The table holds short forms such as "im" and
// "xm", so 1994 becomes "mxmiv". Below 4000 the longest result is 3888 with 15 letters, so the
// buffer needs at least 16 bytes.
void roman_numeral(int number, char *buffer)
{
    if (number >= 4000) {
        strcpy(buffer, "---");
        return;
    }
    if (number <= 0) {
        strcpy(buffer, "o");
        return;
    }
    static const struct {
        int value;
        const char *text;
    } numerals[] = {{1000, "m"}, {999, "im"}, {990, "xm"}, {900, "cm"}, {500, "d"}, {499, "id"}, {490, "xd"},
                    {400, "cd"}, {100, "c"},  {99, "ic"},  {90, "xc"},  {50, "l"},  {49, "il"},  {40, "xl"},
                    {10, "x"},   {9, "ix"},   {5, "v"},    {4, "iv"},   {1, "i"}};
    buffer[0] = 0;
    for (const auto &n : numerals)
        while (number >= n.value) {
            strcat(buffer, n.text);
            number -= n.value;
        }
}

void html_bold(const char *) { top()->attributes |= HTML_ATTR_BOLD; }
void html_italic(const char *) { top()->attributes |= HTML_ATTR_ITALIC; }
void html_underline(const char *) { top()->attributes |= HTML_ATTR_UNDERLINE; }
void html_fixed(const char *) { top()->attributes |= HTML_ATTR_FIXED; }

void html_subscript(const char *)
{
    top()->font_size = 1;
    top()->baseline_shift = -1;
}

void html_superscript(const char *)
{
    top()->font_size = 1;
    // A larger shift already in force is kept, and a subscript's -1 is raised to 1.
    top()->baseline_shift = std::max(top()->baseline_shift, 1);
}

void html_font(const char *attributes)
{
    html_stack_entry *e = top();
    if (char *size = get_attribute_value(attributes, "size")) {
        const char *digits = size;
        int sign = 0;
        // With a sign the size is relative to the current one: at size 3, "+2" gives 5 and "-1"
        // gives 2. Without a sign it is absolute.
        if (*digits == '+' || *digits == '-') sign = *digits++ == '+' ? 1 : -1;
        long n = decimal_saturated(digits, 6);
        if (n >= 0) {
            // Digits saturate at 7 and the result is clamped to 1 to 7, so "0" gives 1 and "+50"
            // gives 7. Text that is no number leaves the size alone.
            int value = n > 6 ? 7 : int(n);
            int result = sign ? e->font_size + sign * value : value;
            e->font_size = std::clamp(result, 1, 7);
        }
        mem_free(size);
    }
    get_color_attribute(attributes, "color", &e->foreground);
}

void html_invert(const char *)
{
    html_stack_entry *e = top();
    std::swap(e->foreground, e->background);
    // Toggled and not set, so that an inversion inside another restores both the colours and the
    // flag that set_link_color reads.
    e->attributes ^= HTML_ATTR_SWAPPED;
}

void html_anchor(const char *attributes)
{
    html_stack_entry *e = top();
    if (char *name = get_attribute_value(attributes, "name")) {
        // The anchor is reported before href is looked at, because an element with only a name is
        // a jump target and not a link.
        parser_special(parser_part, SPECIAL_ANCHOR, name);
        mem_free(name);
    }
    char *href = get_attribute_value_mode1(attributes, "href");
    if (!href) {
        // Without href the element has no styling to carry, so its entry is removed at once. It
        // must not be touched after this.
        kill_html_element(e);
        return;
    }
    replace_string(&e->link_url, resolve_against_base(href));
    mem_free(href);
    char *target = get_target_attribute(attributes);
    // A link without its own target takes the one set by BASE. It gets a copy, since the entry
    // frees its link_target when that is replaced.
    replace_string(&e->link_target, target ? target : dup_string(e->base_target));
    set_link_color(e);
}

void html_image(const char *attributes) { place_image(attributes); }
void html_object(const char *attributes) { embedded_object(attributes, "[OBJ]", true); }
void html_embed(const char *attributes) { embedded_object(attributes, "[EMBED]", false); }

void html_base(const char *attributes)
{
    html_stack_entry *e = top();
    if (char *href = get_attribute_value(attributes, "href")) {
        // Resolved against the bottom entry's base and not the current one, so a second BASE does
        // not build on the first. The new URL is complete before the old one is freed, which
        // matters when both are the same entry.
        const char *root_base = root_entry()->base_url;
        replace_string(&e->base_url, root_base ? resolve_relative_url(root_base, href) : dup_string(href));
        mem_free(href);
        parser_special(parser_part, SPECIAL_BASE);
    }
    if (char *target = get_target_attribute(attributes)) replace_string(&e->base_target, target);
}

void html_body(const char *attributes)
{
    html_stack_entry *e = top();
    get_color_attribute(attributes, "text", &e->foreground);
    get_color_attribute(attributes, "link", &e->link_color);
    get_color_attribute(attributes, "vlink", &e->visited_link_color);
    if (has_attribute(attributes, "onload")) parser_special(parser_part, SPECIAL_SCRIPT, static_cast<const char *>(nullptr));
}

void html_hide(const char *) { hide_content(top()); }

void html_script(const char *attributes)
{
    char *src = get_attribute_value(attributes, "src");
    // The script is reported before its content is hidden. An inline script has no src and is
    // reported with a null pointer.
    parser_special(parser_part, SPECIAL_SCRIPT, static_cast<const char *>(src));
    if (src) mem_free(src);
    hide_content(top());
}

void html_noscript(const char *)
{
    if (current_format_options->script_sources) hide_content(top());
}

void html_br(const char *attributes)
{
    apply_align_attribute(attributes);
    // A single BR only sets after_br here. One that finds the flag still set asks for two breaks,
    // so that consecutive BRs open up space.
    if (after_br) emit_line_breaks(2, parser_line_break);
    after_br = 1;
}

void html_div(const char *attributes) { apply_align_attribute(attributes); }

void html_center(const char *)
{
    html_paragraph &p = top()->paragraph;
    p.alignment = ALIGN_PARA_CENTER;
    if (!table_depth && !graphics_active) p.left_margin = p.right_margin = 0;
}

void html_paragraph_start(const char *attributes)
{
    html_paragraph &p = top()->paragraph;
    // Raises the margins to the document margin but keeps deeper ones, such as those of a list.
    // This comes before the align attribute, because centering may set the margins to zero again.
    p.left_margin = std::max(p.left_margin, document_margin);
    p.right_margin = std::max(p.right_margin, document_margin);
    apply_align_attribute(attributes);
}

void html_rule(const char *attributes)
{
    int size = get_number_attribute(attributes, "size");
    // The rule gets an entry of its own, so that its alignment, margins and missing link end with
    // it.
    html_stack_entry *e = push_html_element();
    e->paragraph.alignment = ALIGN_PARA_CENTER;
    replace_string(&e->link_url, nullptr);
    replace_string(&e->link_target, nullptr);
    e->form_control = nullptr;
    // Margins and alignment have to be settled before the width is read, because
    // get_length_attribute measures percentages against the top entry's margins.
    e->paragraph.left_margin = e->paragraph.right_margin = document_margin;
    apply_align_attribute(attributes);
    if (e->paragraph.alignment == ALIGN_PARA_JUSTIFY) e->paragraph.alignment = ALIGN_PARA_CENTER;
    int width = get_length_attribute(attributes, "width", 1);
    if (!graphics_active) {
        // With a part 80 wide and a document margin of 3 the default rule is 80 - 6 - 4 = 70
        // columns.
        if (width < 0) width = e->paragraph.width - 2 * document_margin - 4;
        e->attributes = HTML_ATTR_FRAME;
        // A part too narrow for the rule gets none.
        if (width > 0) {
            parser_special(parser_part, SPECIAL_NOWRAP, 1);
            char *line = static_cast<char *>(alloc_block(width));
            // Sizes 0 and 1 draw with one character, all others with the second, including a
            // missing size, which reads as -1.
            memset(line, size == 0 || size == 1 ? 0xC4 : 0xCD, size_t(width));
            put_text_run(line, width, parser_put_text);
            mem_free(line);
            parser_special(parser_part, SPECIAL_NOWRAP, 0);
        }
    } else {
        if (size < 0) size = 2;
        // The same default in pixels at 8 per character, with the margin on both sides. If it
        // would be negative the width stays -1 and no rule is drawn.
        if (width < 0 && e->paragraph.width - 16 * document_margin - 48 >= 0)
            width = e->paragraph.width - 16 * document_margin - 48;
        if (width >= 0) {
            rule_description rule{size, width};
            parser_special(parser_part, SPECIAL_RULE, &rule);
        }
    }
    emit_line_breaks(2, parser_line_break);
    kill_html_element(e);
}

void html_h1(const char *attributes) { heading(1, attributes); }
void html_h2(const char *attributes) { heading(2, attributes); }
void html_h3(const char *attributes) { heading(3, attributes); }
void html_h4(const char *attributes) { heading(4, attributes); }
void html_h5(const char *attributes) { heading(5, attributes); }
void html_h6(const char *attributes) { heading(6, attributes); }

void html_blockquote(const char *)
{
    top()->paragraph.alignment = ALIGN_PARA_LEFT;
    top()->paragraph.left_margin += 2;
}

void html_address(const char *)
{
    top()->paragraph.alignment = ALIGN_PARA_LEFT;
    top()->paragraph.left_margin += 1;
}

void html_pre(const char *)
{
    html_stack_entry *e = top();
    e->attributes |= HTML_ATTR_FIXED;
    e->paragraph.alignment = ALIGN_PARA_PRE;
    e->paragraph.right_margin = 0;
    // Preformatted text needs the width for itself, so a left margin above 1 shrinks to 1 and a
    // smaller one to 0.
    e->paragraph.left_margin = e->paragraph.left_margin > 1 ? 1 : 0;
}

void html_unordered_list(const char *attributes)
{
    html_stack_entry *e = top();
    html_paragraph &p = e->paragraph;
    p.list_type = 1;
    if (char *type = get_attribute_value(attributes, "type")) {
        if (!strcasecmp(type, "disc") || !strcasecmp(type, "circle")) p.list_type = 2;
        else if (!strcasecmp(type, "square")) p.list_type = 3;
        mem_free(type);
    }
    p.list_depth++;
    // Zero marks the list as unordered: html_list_item chooses the marker by this number, not by
    // the list type.
    p.list_item_number = 0;
    p.left_margin += p.list_depth == 1 ? 2 : 3;
    limit_left_margin(e);
    // Keeps close_open_elements from reaching past this list when an element inside it closes
    // others.
    e->protection = 1;
    p.alignment = ALIGN_PARA_LEFT;
}

void html_ordered_list(const char *attributes)
{
    html_stack_entry *e = top();
    html_paragraph &p = e->paragraph;
    p.list_depth++;
    int start = get_number_attribute(attributes, "start");
    p.list_item_number = start >= 0 ? start : 1;
    p.list_type = 1;
    if (char *type = get_attribute_value(attributes, "type")) {
        static const struct {
            const char *name;
            int type;
        } types[] = {{"1", 1}, {"a", 2}, {"A", 3}, {"i", 4}, {"r", 4}, {"I", 5}, {"R", 5}};
        // Compared with regard to case, unlike the types of unordered lists, because "a" and "A"
        // mean different numbering.
        for (const auto &t : types)
            if (!strcmp(type, t.name)) p.list_type = t.type;
        mem_free(type);
    }
    // In graphics mode the whole indent of an ordered list comes from the item marker, which adds
    // 4.
    if (!graphics_active) {
        if (p.list_depth > 1) p.left_margin += 1;
        limit_left_margin(e);
    }
    e->protection = 1;
    p.alignment = ALIGN_PARA_LEFT;
}

void html_list_item(const char *attributes)
{
    html_stack_entry *e = top();
    if (!e->paragraph.list_item_number) unordered_item_marker(e);
    else ordered_item_marker(e, attributes);
    e->paragraph.alignment = ALIGN_PARA_LEFT;
    // Puts the state back to that of a fresh line after the marker has gone out: blanks are
    // dropped and two breaks count as done, so the item's content can follow its marker. It has to
    // come after the marker is put.
    space_state = -1;
    breaks_done = 2;
}

void html_definition_list(const char *attributes)
{
    html_stack_entry *e = top();
    html_paragraph &p = e->paragraph;
    bool compact = has_attribute(attributes, "compact");
    // The compact flag shares list_type with the marker type, which uses the low three bits.
    // html_definition_term reads it from there.
    if (compact) p.list_type |= 8;
    else p.list_type &= ~8;
    if (p.list_depth > 0) p.left_margin += 5;
    p.alignment = ALIGN_PARA_LEFT;
    e->protection = 1;
    p.list_item_number = 0;
    p.list_depth++;
    // Terms go back to this margin and definitions are indented from it, so it is stored after the
    // nesting indent has been added.
    p.dl_margin = p.left_margin;
    if (!compact) {
        emit_line_breaks(2, parser_line_break);
        // Also kept on the entry, so that the same gap is emitted when close_open_elements removes
        // the list.
        e->line_breaks = 2;
    }
}

void html_definition_term(const char *attributes)
{
    // The walk starts with the top entry, so the margins below are set on whatever is on top after
    // it, normally the DL itself.
    close_to_definition_list();
    html_paragraph &p = top()->paragraph;
    p.alignment = ALIGN_PARA_LEFT;
    p.left_margin = p.dl_margin;
    if (!(p.list_type & 8) && !has_attribute(attributes, "compact")) emit_line_breaks(2, parser_line_break);
}

void html_definition_data(const char *)
{
    close_to_definition_list();
    html_stack_entry *e = top();
    // From a list margin of 0 the definition starts in column 8, or in column 3 within a table,
    // where room is scarce.
    e->paragraph.left_margin = e->paragraph.dl_margin + (table_depth ? 3 : 8);
    limit_left_margin(e);
    e->paragraph.alignment = ALIGN_PARA_LEFT;
}

void html_table_fallback(const char *attributes)
{
    html_stack_entry *e = top();
    e->paragraph.left_margin = e->paragraph.right_margin = document_margin;
    e->paragraph.alignment = ALIGN_PARA_LEFT;
    apply_align_attribute(attributes);
    // Drops bold, italic and the like that were in force around the table.
    e->attributes = 0;
}

void html_table_row(const char *attributes) { apply_align_attribute(attributes); }

namespace {

void table_cell(bool header)
{
    static const char *const close[] = {"TD", "TH", nullptr};
    static const char *const keep[] = {"TR", "TABLE", nullptr};
    // Ends a cell left open in the same row, with all that is open inside it. The top entry, the
    // new cell, stays. From the top down, TD, B, TD, TR becomes TD, TR.
    close_open_elements(1, close, keep);
    if (header) top()->attributes |= HTML_ATTR_BOLD;
    else top()->attributes &= ~HTML_ATTR_BOLD;
    // One blank sets the cell's text apart from that of the cell before it.
    put_text_run(" ", 1, parser_put_text);
}

}  // namespace

void html_table_cell(const char *) { table_cell(false); }
void html_table_header(const char *) { table_cell(true); }

void html_link(const char *attributes)
{
    char *type = get_attribute_value(attributes, "type");
    bool shown_type = !type || !strcasecmp(type, "text/html");
    if (type) mem_free(type);
    if (!shown_type) return;
    char *href = get_attribute_value(attributes, "href");
    if (!href) return;
    char *relation = get_attribute_value(attributes, "rel");
    if (!relation) relation = get_attribute_value(attributes, "rev");
    if (!relation) relation = get_attribute_value(attributes, "ref");
    // Without rel, rev or ref the address itself serves as the text of the link line. The string
    // is owned here and may move when the title is appended, hence the pointer to it.
    if (!relation) relation = dup_string(href);
    if (!strcasecmp(relation, "prefetch") || !strcasecmp(relation, "dns-prefetch")) {
        prefetch_url(href);
    } else if (!link_relation_ignored(relation)) {
        if (char *title = get_attribute_value(attributes, "title")) {
            heap_str_append(&relation, ": ");
            heap_str_append(&relation, title);
            mem_free(title);
        }
        put_link_line("Link: ", relation, href, top()->base_target);
    }
    mem_free(relation);
    mem_free(href);
}

void html_iframe(const char *attributes)
{
    char *src = get_attribute_value(attributes, "src");
    // A missing or empty source puts nothing at all.
    if (src && *src) {
        char *name = get_attribute_value(attributes, "name");
        if (name && *name) put_link_line("IFrame: ", name, src, current_format_options->frame_name);
        else put_link_line("", "IFrame", src, current_format_options->frame_name);
        if (name) mem_free(name);
    }
    if (src) mem_free(src);
}

void html_frame(const char *attributes)
{
    char *src = get_attribute_value(attributes, "src");
    char *url = src ? resolve_against_base(src) : dup_string("");
    char *name = get_attribute_value(attributes, "name");
    // Points into name or url, so both must live until the frame or the link line has been handed
    // over.
    const char *shown_name = name && *name ? name : url;
    frameset_layout *layout = top()->frameset;
    // Frames become link lines when they are turned off or when no frameset laid out a place for
    // this one.
    if (!current_format_options->frames || !layout) {
        put_link_line("Frame: ", shown_name, url, "");
    } else if (parser_special(parser_part, SPECIAL_HAS_DOCUMENT)) {
        char *scrolling = get_attribute_value(attributes, "scrolling");
        // The last value is the scrolling mode: 2 unless the attribute says "no" for 0 or "yes"
        // for 1.
        frame_attrs frame{layout, shown_name, url, get_number_attribute(attributes, "marginwidth"),
                          get_number_attribute(attributes, "marginheight"), 2};
        if (scrolling && !strcasecmp(scrolling, "no")) frame.scrolling = 0;
        else if (scrolling && !strcasecmp(scrolling, "yes")) frame.scrolling = 1;
        if (scrolling) mem_free(scrolling);
        parser_special(parser_part, SPECIAL_FRAME, &frame);
    }
    for (char *text : {src, url, name})
        if (text) mem_free(text);
}

void html_frameset(const char *attributes)
{
    if (!current_format_options->frames || !parser_special(parser_part, SPECIAL_HAS_DOCUMENT)) return;
    html_stack_entry *e = top();
    frameset_layout *parent = e->frameset;
    // A parent whose rows are all filled has no slot left, so a further nested frameset is
    // ignored.
    if (parent && parent->fill_row >= parent->rows) return;
    int width = current_format_options->width, height = current_format_options->height;
    if (parent) {
        // Slots are stored row by row: in a layout of 3 columns, column 1 of row 2 is slot 7. A
        // nested frameset divides the size of that slot instead of the whole window.
        const frame_slot &slot = parent->slots[parent->fill_column + parent->fill_row * parent->columns];
        width = slot.width;
        height = slot.height;
    }
    char *cols = get_attribute_value(attributes, "cols");
    char *rows = get_attribute_value(attributes, "rows");
    int *widths, *heights, column_count, row_count;
    // A missing cols or rows means one full-size part. The two arrays are allocated by the parser
    // of sizes and freed below whether or not a frameset results.
    parse_frameset_sizes(cols ? cols : "100%", width, graphics_active ? 1 : 10, &widths, &column_count);
    parse_frameset_sizes(rows ? rows : "100%", height, graphics_active ? 1 : 16, &heights, &row_count);
    if (column_count > 0 && row_count > 0) {
        frameset_attrs frameset{parent, column_count, row_count, widths, heights};
        // Kept on the entry, where html_frame and nested framesets look it up through the top of
        // the stack.
        e->frameset = static_cast<frameset_layout *>(parser_special(parser_part, SPECIAL_FRAMESET, &frameset));
    }
    mem_free(widths);
    mem_free(heights);
    if (cols) mem_free(cols);
    if (rows) mem_free(rows);
}

void html_noframes(const char *)
{
    if (current_format_options->frames) hide_content(top());
}
