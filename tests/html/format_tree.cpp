// format-tree: loads a URL as -dump does, formats it as graphics mode does (pixels, the
// graphics colours, the memory driver in use) and prints the layout tree, one indented
// line per object, then the links, the document size and the scroll bars.
//
//     format-tree [-width PIXELS] [-height PIXELS] [-scrolling 0|1|2] [-stub-metrics]
//                 [-measure] [-rects] [-draw FILE] [options] URL
//
// -stub-metrics measures every character as a 60 x 120 glyph (half the height wide);
// -measure formats without a document and prints the width, maximum and height.
// A table prints its column widths, row heights and cell boxes; -rects adds its border
// and spacing rectangles. -draw FILE also draws the root at the frame's size on the
// memory driver and writes the pixels to FILE as a PPM image.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browse/layout_objects.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/startup.h"
#include "fonts/font_data.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/img.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "html/gr_format.h"
#include "html/gr_table.h"
#include "html/parser.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/url.h"
#include "tests/html/page_load.h"
#include "tests/support/memory_driver.h"

namespace {

// These settings are filled in by main before page_load::run starts and read by the formatting
// callback afterwards. The frame size also sizes the memory driver, so it must be final before
// start_memory_driver. With scrolling 0 no bars appear, with 1 both do even when the page fits,
// and with 2 they depend on the page's size.
int frame_width = 320;
int frame_height = 240;
int scrolling = 2;
bool measure_only;
const char *draw_file;
bool print_rects;
// The whole report gathers here and goes to stdout in one write at the end of format_and_write.
// Nothing clears it, so a second page in the same run would repeat the first one's text.
std::string out;

format_options graphics_format_options()
{
    // The braces zero any field not set below. The html_ values are global options, so this runs
    // inside the load callback, after main has handed the remaining arguments to page_load.
    format_options o{};
    o.width = frame_width;
    o.height = frame_height;
    o.scrolling = scrolling;
    o.colour_mode = 3;
    o.output_codepage = utf8_cp_index;
    o.assumed_codepage = html_assume_codepage;
    o.hard_assume = html_hard_assume;
    o.tables = html_tables;
    o.frames = 0;
    o.images = html_images;
    o.image_names = html_image_names;
    o.margin = html_margin;
    o.numbered_links = html_numbered_links;
    o.table_order = html_table_order;
    o.auto_refresh = html_auto_refresh;
    // Colours are red, green, blue: the background comes out as c0c0c0 and a link as 0000ff in the
    // image of -draw.
    o.text_color = {0, 0, 0, 0};
    o.background_color = {192, 192, 192, 0};
    o.link_color = {0, 0, 255, 0};
    o.visited_link_color = {0, 0, 128, 0};
    o.font_size = html_font_size;
    o.display_images = html_display_images;
    o.image_scale = html_image_scale;
    o.bare_image_autoscale = html_bare_image_autoscale;
    o.aspect = 1;
    return o;
}

// Every glyph of every font is measured as 60 x 120 pixels.
void use_stub_metrics()
{
    for (int f = 0; f < font_count; f++)
        for (int i = 0; i < font_table[f].letter_count; i++) {
            // The fonts share one flat letter table, each owning letter_count rows from
            // first_letter. The rows are overwritten in place, so this must come before text is
            // measured. At a font size of 16 a character becomes 16 * 60 / 120 = 8 pixels wide.
            letter_row &row = letter_table[font_table[f].first_letter + i];
            row.width = 60;
            row.height = 120;
        }
}

void print(const char *format, auto... values)
{
    // One call adds at most 511 characters: snprintf cuts what does not fit and still ends the
    // line with a zero byte.
    char line[512];
    snprintf(line, sizeof line, format, values...);
    out += line;
}

// A space and the number; the tree of a long page has millions of them.
void print_number(int value)
{
    // The longest int, -2147483648, takes 11 characters, so to_chars cannot run out of room. It
    // writes no terminating zero, hence the length taken from the returned pointer.
    char digits[16];
    out += ' ';
    out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
}

// Copies stretches of ordinary bytes whole and escapes what lies between them: a, a quote, b and a
// newline come out as "a\"b\x0a". The text must not be null. Bytes from 0x80 up pass unchanged,
// which keeps UTF-8 readable; without the casts to unsigned char a signed char would make them
// look like control characters.
void print_quoted(const char *text)
{
    out += '"';
    for (const char *p = text; *p; p++) {
        size_t plain = 0;
        while (p[plain] && p[plain] != '"' && p[plain] != '\\' && static_cast<unsigned char>(p[plain]) >= 0x20)
            plain++;
        out.append(p, plain);
        p += plain;
        // The stretch may have ended at the terminating zero; leaving here keeps the loop's p++
        // from stepping past it.
        if (!*p) break;
        if (static_cast<unsigned char>(*p) < 0x20) {
            print("\\x%02x", static_cast<unsigned char>(*p));
            continue;
        }
        out += '\\';
        out += *p;
    }
    out += '"';
}

void print_style(const text_style *style)
{
    // Runs of one style follow each other: its text is made once.
    static const text_style *last;
    // The cache compares the style's address, not its contents. That holds while styles stay
    // allocated and unchanged between calls, as they do here: one document is printed and then
    // freed.
    static std::string text;
    if (style != last) {
        // The style names a list of fonts; the first one stands for it in the output.
        const font_row &font = font_table[style->font_list[0]];
        char line[256];
        snprintf(line, sizeof line, " style=%s-%s-%s/%d fg=%02x%02x%02x bg=%02x%02x%02x%s", font.weight,
                 font.slant, font.spacing, style->height, style->r1, style->g1, style->b1, style->r0, style->g0,
                 style->b0, style->flags & STYLE_UNDERLINE ? " underline" : "");
        text = line;
        last = style;
    }
    out += text;
}

// Nesting level of the object being printed. It is a global because the callback given to
// for_each_child receives nothing but the child; print_object raises and lowers it in pairs.
int depth;

void print_indent(int extra)
{
    // Two blanks a level; an extra of 1 puts a detail line at the depth a child would have.
    out.append(size_t(depth + extra) * 2, ' ');
}

void print_rect_list(const char *name, const std::vector<rect> &rects)
{
    for (const rect &r : rects) {
        print_indent(1);
        print("%s %d %d %d %d\n", name, r.x1, r.x2, r.y1, r.y2);
    }
}

// Column widths, row heights, the cells' boxes (x1 x2 y1 y2) and, with -rects, the
// rectangles.
void print_table(const html_table *table)
{
    // Continues the line print_object began with the kind and position, and ends it. A table
    // therefore closes its own lines, and print_object adds no newline after it.
    print(" columns=%d rows=%d border=%d spacing=%d padding=%d colour=%06x\n", table->columns, table->rows,
          table->border, table->cellspacing, table->cellpadding, table->border_background->color);
    print_indent(1);
    out += "widths";
    for (int c = 0; c < table->columns; c++) print(" %d", table->column_width[c]);
    out += '\n';
    print_indent(1);
    out += "heights";
    for (int r = 0; r < table->rows; r++) print(" %d", table->row_heights[r]);
    out += '\n';
    for (int r = 0; r < table->rows; r++)
        for (int c = 0; c < table->columns; c++) {
            // Rows are column_capacity cells apart, not columns: with a capacity of 8, column 2 of
            // row 3 is cell 3 * 8 + 2 = 26. Widening before the multiplication keeps the index
            // from overflowing an int.
            const table_cell &cell = table->cells[size_t(r) * size_t(table->column_capacity) + size_t(c)];
            // Grid places that are unused, marked as spanned or without an area get no line, so a
            // table may list fewer cells than columns times rows.
            if (!cell.used || cell.spanned || !cell.area) continue;
            print_indent(1);
            print("cell %d %d box %d %d %d %d\n", c, r, cell.box.x1, cell.box.x2, cell.box.y1, cell.box.y2);
        }
    if (!print_rects) return;
    print_rect_list("border", gr_table_rects(table, true));
    print_rect_list("spacing", gr_table_rects(table, false));
}

void print_object(gr_object *object)
{
    out.append(size_t(depth) * 2, ' ');
    // The destroy function serves as the object's type tag, and the casts below depend on it. A
    // kind missing from this chain still prints as "object" with its position and size, and its
    // children are still visited.
    const char *kind = object->destroy == area_destroy        ? "area"
                       : object->destroy == line_destroy      ? "line"
                       : object->destroy == rule_line_destroy ? "rule"
                       : object->destroy == text_destroy      ? "text"
                       : object->destroy == tag_destroy       ? "anchor"
                       : object->destroy == destroy_gr_table_object ? "table"
                       : object->destroy == destroy_image_object ? "image"
                                                              : "object";
    out += kind;
    for (int value : {object->x, object->y, object->width, object->height}) print_number(value);
    if (object->destroy == text_destroy) {
        auto *text = reinterpret_cast<gr_text_object *>(object);
        out += " link=";
        out += std::to_string(text->link_index);
        out += " #";
        out += std::to_string(text->link_object_number);
        out += ' ';
        print_quoted(text->text);
        print_style(text->style);
    } else if (object->destroy == destroy_image_object) {
        auto *image = reinterpret_cast<gr_image_object *>(object);
        print(" link=%d #%d", image->link_index, image->link_object_number);
        if (image->ismap) out += " ismap";
        out += ' ';
        print_quoted(image->url ? image->url : "");
        // Each area starts with a newline because the image's own line is still open; the newline
        // after the branches closes whichever line came last. An image without a map stays on one
        // line.
        for (int i = 0; image->map && i < image->map->count; i++) {
            const gr_image_map_entry &area = image->map->entries[i];
            out += '\n';
            out.append(size_t(depth + 1) * 2, ' ');
            print("area shape=%d link=%d coords", area.shape, area.link_index);
            for (int c = 0; c < area.coordinate_count; c++) print_number(area.coordinates[c]);
        }
    } else if (object->destroy == tag_destroy) {
        out += ' ';
        print_quoted(reinterpret_cast<gr_anchor_object *>(object)->name);
    } else if (object->destroy == rule_line_destroy) {
        print(" colour=%06x", reinterpret_cast<gr_line_object *>(object)->background->color);
    } else if (object->destroy == destroy_gr_table_object) {
        print_table(reinterpret_cast<gr_table_object *>(object)->table);
    }
    if (object->destroy != destroy_gr_table_object) out += '\n';
    // Leaves have no for_each_child. For the others print_object passes itself as the callback, so
    // the tree comes out parent first and uses one level of the call stack per nesting level.
    if (object->for_each_child) {
        depth++;
        object->for_each_child(object, print_object);
        depth--;
    }
}

// Indexed directly by link.kind, so the order must follow the values of that field and a new kind
// needs a name here.
const char *const link_kind_names[] = {"hyperlink", "button", "checkbox", "select", "text-field", "textarea"};

void print_document(const formatted_document *document)
{
    // A document may have no root; the links, size and bars are still printed.
    if (document->root_object) print_object(document->root_object);
    for (int i = 0; i < document->link_count; i++) {
        const document_link &link = document->links[i];
        print("link %d %d %s", i, link.number, link_kind_names[link.kind]);
        if (link.url) {
            out += ' ';
            print_quoted(link.url);
        }
        if (link.target) print(" target=%s", link.target);
        if (link.image_url) {
            out += " image=";
            print_quoted(link.image_url);
        }
        // A link without an object has no box to show. The order here is x1 y1 x2 y2, unlike the
        // tables' x1 x2 y1 y2.
        if (link.object) print(" box %d %d %d %d", link.box.x1, link.box.y1, link.box.x2, link.box.y2);
        out += '\n';
    }
    // The anchors in the order of the page (the list is newest first).
    std::vector<const document_anchor *> anchors;
    // The list is a ring through its head in the document, so the walk stops on coming back to it.
    // Inserting at the front turns 3 2 1 into 1 2 3.
    for (list_link *l = document->anchors.next; l != &document->anchors; l = l->next)
        anchors.insert(anchors.begin(), list_item<document_anchor>(l));
    for (const document_anchor *anchor : anchors) {
        print("anchor %d %d ", anchor->x, anchor->y);
        print_quoted(anchor->name);
        out += '\n';
    }
    // The controls in the order of the page (the list is newest first).
    std::vector<const form_field *> fields;
    for (list_link *l = document->forms.next; l != &document->forms; l = l->next)
        fields.insert(fields.begin(), list_item<form_field>(l));
    for (const form_field *field : fields) {
        print("field %d type %d", field->global_number, field->type);
        if (field->default_value) {
            out += ' ';
            print_quoted(field->default_value);
        }
        out += '\n';
    }
    print("size %d %d\n", document->width, document->height);
    print("bars %d %d", document->horizontal_bar, document->vertical_bar);
    // A length is printed just for a bar that is shown. A page of 320 x 240 in a frame of 319 x
    // 240 gives horizontal=307 and vertical=228, since each bar takes 12 pixels from the other.
    if (document->horizontal_bar) print(" horizontal=%d", document->horizontal_bar_length);
    if (document->vertical_bar) print(" vertical=%d", document->vertical_bar_length);
    out += '\n';
}

// Draws the root on a memory device of the frame's size and writes it as a PPM image.
void draw_document(const formatted_document *document)
{
    graphics_device *dev = current_driver->create_device();
    // The root is drawn with a null first argument, so the device is supplied through this global.
    // It is set for the duration of the draw and cleared before the device is destroyed.
    gr_draw_device_of_view = dev;
    gr_object *root = document->root_object;
    if (root) root->draw(nullptr, root, root->x, root->y);
    gr_draw_device_of_view = nullptr;
    FILE *file = fopen(draw_file, "wb");
    if (!file) {
        fprintf(stderr, "Can't write %s.\n", draw_file);
        exit_status = 1;
    } else {
        fprintf(file, "P6\n%d %d\n255\n", frame_width, frame_height);
        for (int y = 0; y < frame_height; y++)
            for (int x = 0; x < frame_width; x++) {
                // The driver's memory holds blue, green, red and a PPM wants red, green, blue. The
                // pixels are read before destroy_device. A 172 x 100 frame makes a header of 15
                // bytes and 51600 bytes of pixels.
                const unsigned char *p = memory_driver_ops::at(x, y);
                unsigned char rgb[3] = {p[2], p[1], p[0]};
                fwrite(rgb, 1, 3, file);
            }
        // Buffered bytes may reach the disk only now, so a failed write can first show up here.
        if (fclose(file)) exit_status = 1;
    }
    current_driver->destroy_device(dev);
}

// Measures the page without a document as the table layout measures a cell.
void print_measure(cache_entry *entry, const char *start, const char *end, const format_options *options)
{
    format_options o = *options;
    // The global points at this local copy, so it must be set back to idle_format_options before
    // the function returns.
    current_format_options = &o;
    char *head;
    int head_length;
    gstr_init(&head, &head_length);
    // The string starts with the response headers, if there are any, and scan_html_head is then
    // given the same string to extend. The conversion table is chosen from the result, so the scan
    // has to come first.
    if (entry->head) gstr_append(&head, &head_length, entry->head);
    char *title, *background, *bgcolor;
    scan_html_head(start, end, &head, &head_length, &title, &background, &bgcolor);
    current_conv_table = conv_table_from_headers(head, o.output_codepage, o.assumed_codepage, nullptr, nullptr,
                                                 o.hard_assume);
    html_stack_entry *root = push_document_root(entry->url, &o, 0);
    // At width 0 each line breaks wherever it can, so the width is the minimum. "aa bbbb c" at 8
    // pixels a character gives width 32 (bbbb), maximum 72 (all nine characters) and height 48
    // (three lines of 16).
    gr_format_part *part = gr_format_html_part(start, end, root->paragraph.alignment, root->paragraph.left_margin,
                                               o.width, head, 1, nullptr, nullptr, nullptr);
    print("width %d maximum %d height %d\n", part->width, part->maximum, part->height);
    mem_free(part);
    // The root's protection is dropped before kill_html_element is asked to remove it.
    root->protection = 0;
    kill_html_element(root);
    // The title, background and colour may be null. The headers are freed no earlier than this
    // because the formatter was given them too.
    for (char *text : {head, title, background, bgcolor})
        if (text) mem_free(text);
    current_conv_table = nullptr;
    current_format_options = &idle_format_options;
}

void format_and_write(object_request *rq)
{
    const char *start, *end;
    page_load::page_bytes(rq, &start, &end);
    format_options options = graphics_format_options();
    if (measure_only) {
        print_measure(rq->locked_entry, start, end, &options);
    } else {
        formatted_document *document = new_formatted_document(&options);
        format_html_document(rq->locked_entry, start, end, document, 0);
        print_document(document);
        // Drawing uses the document's objects, so it comes between formatting and freeing.
        if (draw_file) draw_document(document);
        free_formatted_document(document);
    }
    // A short count means the output is incomplete; the exit status reports it, and the message
    // goes to stderr to stay out of the tree.
    if (write_all(1, out.data(), int(out.size())) != int(out.size())) {
        fprintf(stderr, "Can't write to stdout.\n");
        exit_status = 1;
    }
}

bool pixel_argument(int argc, char **argv, int *i, const char *name, int *value)
{
    // False means the argument is some other one, or that the name came last with no value after
    // it; main then passes it on to page_load.
    if (strcmp(argv[*i], name) || *i + 1 >= argc) return false;
    char *end;
    long number = strtol(argv[*i + 1], &end, 10);
    // Trailing characters, as in 12px, are refused. A number too large for a long comes back from
    // strtol as its largest value and fails the upper limit, which also makes the conversion to
    // int exact.
    if (*end || number < 0 || number > 1000000) {
        fprintf(stderr, "%s: a number of pixels expected\n", name);
        exit(3);
    }
    *value = int(number);
    (*i)++;
    // The index now stands on the value, and main's loop steps past it.
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    bool stub_metrics = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-stub-metrics")) {
            stub_metrics = true;
            continue;
        }
        if (!strcmp(argv[i], "-measure")) {
            measure_only = true;
            continue;
        }
        // Without a file name after it, -draw is not taken here and goes on to page_load with the
        // other arguments.
        if (!strcmp(argv[i], "-draw") && i + 1 < argc) {
            draw_file = argv[++i];
            continue;
        }
        if (!strcmp(argv[i], "-rects")) {
            print_rects = true;
            continue;
        }
        // The chain stops at the first match, which matters because a match moves i.
        if (pixel_argument(argc, argv, &i, "-width", &frame_width) ||
            pixel_argument(argc, argv, &i, "-height", &frame_height) ||
            pixel_argument(argc, argv, &i, "-scrolling", &scrolling))
            continue;
        // Whatever is not an option of this program, the URL included, is left for page_load.
        page_load::arguments.push_back(argv[i]);
    }
    // The metrics are replaced before init_fonts and before a page is loaded.
    if (stub_metrics) use_stub_metrics();
    // A width or height of 0 is valid for formatting, as in -measure -width 0, but the driver is
    // given at least one pixel each way. The driver and init_dither must be given the same depth
    // number.
    start_memory_driver(196, std::max(frame_width, 1), std::max(frame_height, 1));
    init_dither(196);
    init_fonts();
    // format_and_write runs as the callback for the loaded page. The second callback undoes the
    // setup in reverse: fonts first, then the driver.
    return page_load::run(argc, argv, format_and_write, [] {
        shutdown_fonts();
        stop_memory_driver();
    });
}
