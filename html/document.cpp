// html/document.cpp: formatted documents: making, comparing and freeing them, their
// links and anchors, the document-level special codes and the codepage choice.
#include "html/document.h"

#include <algorithm>
#include <cstring>

#include "browse/layout_objects.h"
#include "core/error.h"
#include "core/memory.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "html/forms.h"
#include "html/frames.h"
#include "html/gr_format.h"
#include "html/parser.h"
#include "html/text_format.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/http.h"
#include "net/objreq.h"
#include "net/url.h"

// Turns a cache entry's HTML into a formatted_document and later tears it down.
// format_html_document publishes the document, its options, source range, URL and conversion table
// in shared variables, runs the text or graphics formatter, then clears them, so one document is
// formatted at a time. During that run new_document_link and add_document_anchor grow the
// document, while document_special hands out the shared table or records base and refresh URLs.
// order_link_array comes last because its per-row link index needs the final height.
// free_formatted_document releases what the document owns.
formatted_document *current_document;
int form_field_counter;
// Borrowed from build_conv_table, which owns it, so it is reset here but never freed. NULL means
// text is copied unchanged.
conversion_table *current_conv_table;
list_link *pending_anchor;

namespace {

// The URL of the document being formatted.
const char *formatting_url;

// The codepage of the first header line called name whose charset parameter (or, for
// from_start, whose whole value) names a known codepage; -1 when none does.
int codepage_from_header_lines(const char *head, const char *name, int from_start)
{
    const char *position = head;
    // position is both the starting point and the place where the search resumes, so a line
    // without a known charset does not end it and a later line can still name the codepage. value
    // and charset are heap strings, freed on each round before any return.
    while (char *value = find_header_value(position, name, &position)) {
        int codepage = -1;
        if (char *charset = find_header_parameter(value, "charset", from_start)) {
            codepage = codepage_by_name(charset);
            mem_free(charset);
        }
        mem_free(value);
        if (codepage >= 0) return codepage;
    }
    return -1;
}

// The first line called name only, looked up as a whole value.
int codepage_from_header(const char *head, const char *name)
{
    char *value = find_header_value(head, name, nullptr);
    if (!value) return -1;
    int codepage = codepage_by_name(value);
    mem_free(value);
    return codepage;
}

bool same_frame_name(const char *a, const char *b)
{
    // Two missing names are equal, one missing name is not; this also keeps null away from
    // strcasecmp.
    if (!a || !b) return !a && !b;
    return strcasecmp(a, b) == 0;
}

bool same_color(const format_color &a, const format_color &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.unused == b.unused;
}

void free_if_set(char *text)
{
    if (text) mem_free(text);
}

void free_links(formatted_document *document)
{
    for (int i = 0; i < document->link_count; i++) {
        document_link &link = document->links[i];
        free_if_set(link.url);
        free_if_set(link.target);
        free_if_set(link.image_url);
        free_if_set(link.image_title);
        // A link without points holds zero_size_sentinel here, not null, so no test is needed as
        // it is for the strings.
        mem_free(link.points);
        free_script_handlers(&link.scripts);
    }
    mem_free(document->links);
}

template <class T> void free_list(list_link &head)
{
    // Each record is unlinked before it is freed, so the head never points at released memory.
    // Only the record's own block goes: T must not own further heap memory. The head stays, being
    // part of the document.
    while (!list_empty(head)) {
        list_link *first = head.next;
        list_unlink(first);
        mem_free(list_item<T>(first));
    }
}

}  // namespace

// Content-Type lines are tried first, then Content-Charset, then Charset; assumed_codepage fills
// in when none names a known codepage. With 5 named and 3 assumed, the result is 5 with source 0;
// with hard_assume it is 3 with source 2. With nothing named it is 3 with source 1. Both output
// pointers may be null.
conversion_table *conv_table_from_headers(const char *head, int output_codepage, int assumed_codepage,
                                          int *codepage, int *codepage_source, int hard_assume)
{
    int named = codepage_from_header_lines(head, "Content-Type", 0);
    if (named < 0) named = codepage_from_header(head, "Content-Charset");
    if (named < 0) named = codepage_from_header(head, "Charset");
    int source = named < 0 ? 1 : 0;
    int chosen = named;
    if (hard_assume) {
        if (named >= 0) source = 2;
        chosen = assumed_codepage;
    } else if (named < 0) {
        chosen = assumed_codepage;
    }
    if (codepage) *codepage = chosen;
    if (codepage_source) *codepage_source = source;
    // chosen is still -1 when nothing was named and the assumed codepage is -1; the table is then
    // NULL and text is copied as it stands.
    return build_conv_table(chosen, output_codepage);
}

formatted_document *new_formatted_document(const format_options *options)
{
    auto *document = static_cast<formatted_document *>(alloc_zeroed(sizeof(formatted_document)));
    copy_format_options(&document->options, options);
    // Empty arrays hold the sentinel instead of the null left by zeroing, so they can go to
    // mem_realloc and mem_free like allocated blocks.
    document->lines = static_cast<text_line *>(zero_size_sentinel);
    document->links = static_cast<document_link *>(zero_size_sentinel);
    document->script_records = static_cast<void **>(zero_size_sentinel);
    for (list_link *head : {&document->nodes, &document->forms, &document->anchors,
                            &document->image_list, &document->redraws})
        list_init(*head);
    for (int &position : document->search_positions) position = -1;
    document->press_x = document->press_y = -1;
    return document;
}

// destination is overwritten without freeing a frame_name it may hold, so it must be fresh
// storage.
void copy_format_options(format_options *destination, const format_options *source)
{
    *destination = *source;
    // The struct copy shares the source's pointer; the duplicate gives each copy its own string,
    // which free_formatted_document frees for a document.
    destination->frame_name = dup_string(source->frame_name);
}

// Returns 0 for equal options and 1 for any difference; there is no ordering. document_codepage is
// left out: format_html_document fills it in as a result, so it would differ between fresh options
// and those of a formatted document.
int compare_format_options(const format_options *a, const format_options *b)
{
    // Fields width to auto_refresh, then font_size to bare_image_autoscale and aspect_on.
    const int first[] = {a->width, a->height, a->x, a->y, a->scrolling, a->colour_mode,
                         a->output_codepage, a->assumed_codepage, a->hard_assume, a->braille,
                         a->tables, a->frames, a->images, a->image_names, a->margin,
                         a->script_sources, a->plain, a->numbered_links, a->table_order,
                         a->auto_refresh, a->font_size, a->display_images, a->image_scale,
                         a->bare_image_autoscale, a->aspect_on};
    // Must list the same fields in the same order as first. The static_assert catches a missing
    // entry, not a swapped pair.
    const int second[] = {b->width, b->height, b->x, b->y, b->scrolling, b->colour_mode,
                          b->output_codepage, b->assumed_codepage, b->hard_assume, b->braille,
                          b->tables, b->frames, b->images, b->image_names, b->margin,
                          b->script_sources, b->plain, b->numbered_links, b->table_order,
                          b->auto_refresh, b->font_size, b->display_images, b->image_scale,
                          b->bare_image_autoscale, b->aspect_on};
    static_assert(sizeof first == sizeof second);
    // Arrays of int have no padding, so comparing bytes is the same as comparing values; comparing
    // the structs directly would also compare the frame_name pointers.
    if (memcmp(first, second, sizeof first)) return 1;
    if (!same_color(a->text_color, b->text_color) || !same_color(a->background_color, b->background_color) ||
        !same_color(a->link_color, b->link_color) || !same_color(a->visited_link_color, b->visited_link_color))
        return 1;
    // The aspect is compared with a tolerance, so 1.0 and 1.00005 count as equal while 1.0 and
    // 1.001 do not.
    double difference = a->aspect - b->aspect;
    if (difference > 0.0001 || difference < -0.0001) return 1;
    return same_frame_name(a->frame_name, b->frame_name) ? 0 : 1;
}

void free_formatted_document(formatted_document *document)
{
    if (document->holder) report_internal_error("trying to free locked formatted data");
    // A graphics document has layout objects instead of rows; its height is in pixels.
    int rows = document->root_object ? 0 : document->height;
    if (document->root_object) document->root_object->destroy(document->root_object);
    if (document->request) object_request_release(&document->request);
    if (document->requests) release_request_set(&document->requests);
    free_if_set(document->title);
    free_frameset_layout(document->frameset);
    free_links(document);
    mem_free(document->script_records);
    // rows is 0 for a graphics document: with a pixel height of 600, this loop would otherwise
    // read 600 rows from an empty array.
    for (int i = 0; i < rows; i++) mem_free(document->lines[i].cells);
    mem_free(document->lines);
    free_if_set(reinterpret_cast<char *>(document->line_first_link));
    free_if_set(reinterpret_cast<char *>(document->line_last_link));
    free_if_set(document->options.frame_name);
    free_form_field_list(document->forms);
    free_list<document_anchor>(document->anchors);
    free_list<format_node>(document->nodes);
    if (document->search_cells) mem_free(document->search_cells);
    free_if_set(reinterpret_cast<char *>(document->line_first_search_cell));
    free_if_set(reinterpret_cast<char *>(document->line_last_search_cell));
    free_list<redraw_record>(document->redraws);
    for (void *array : document->search_arrays)
        if (array) mem_free(array);
    free_if_set(document->refresh_url);
    script_hook_document_freed(document);
    free_if_set(document->base_url);
    free_script_handlers(&document->body_scripts);
    mem_free(document);
}

namespace {

// Trailing rows without cells go; the width is that of the widest row left.
void trim_document_lines(formatted_document *document)
{
    // The decrement selects the row to free and shortens the document in one step. Blank rows
    // between filled ones stay: cell counts 10, 0, 7, 0, 0 leave a height of 3 and a width of 10.
    while (document->height > 0 && document->lines[document->height - 1].cell_count == 0)
        mem_free(document->lines[--document->height].cells);
    // With no rows left the array is replaced by the sentinel, keeping lines valid for the
    // mem_free in free_formatted_document.
    if (!document->height) {
        mem_free(document->lines);
        document->lines = static_cast<text_line *>(zero_size_sentinel);
    }
    document->width = 0;
    for (int i = 0; i < document->height; i++)
        document->width = std::max(document->width, document->lines[i].cell_count);
}

// The scroll bars a document of that size needs in a frame of options' size.
void decide_scroll_bars(formatted_document *document)
{
    const format_options &o = document->options;
    int horizontal = 0, vertical = 0;
    // 1 forces both bars, 2 shows them as needed, and other values show none.
    if (o.scrolling == 1) {
        horizontal = vertical = 1;
    } else if (o.scrolling == 2) {
        horizontal = document->width > o.width;
        // Each bar takes 12 pixels from the other direction, so one can make the other necessary.
        // In a 400 by 300 frame, a 395 by 310 document needs a vertical bar, which leaves 388
        // pixels of width, so the horizontal bar comes on too. One recheck is enough, because
        // vertical is already set by then.
        vertical = document->height > o.height - 12 * horizontal;
        if (vertical && !horizontal) horizontal = document->width > o.width - 12;
    }
    document->horizontal_bar = horizontal;
    document->vertical_bar = vertical;
    // Where both bars show, each stops 12 pixels short to leave the corner free: 388 and 288 in a
    // 400 by 300 frame. The length of an absent bar is not updated.
    if (horizontal) document->horizontal_bar_length = o.width - 12 * vertical;
    if (vertical) document->vertical_bar_length = o.height - 12 * horizontal;
}

// Lays the page out as layout objects, 12 pixels narrower than the frame for the
// scroll bar; the root is stretched to the frame and kept by the document.
void format_graphics_document(formatted_document *document, const char *html, const char *end,
                              const html_stack_entry *root, const char *head, char *background,
                              const char *bgcolor)
{
    const format_options &o = document->options;
    // Measurements are only valid for one document's source.
    free_gr_measure_cache();
    gr_format_part *part = gr_format_html_part(html, end, root->paragraph.alignment, root->paragraph.left_margin,
                                               o.width - 12, head, 1, background, bgcolor, document);
    document->width = part->width;
    gr_area_object *area = part->root;
    // Taken before the root is stretched, so decide_scroll_bars compares the size of the content
    // with the frame, not the frame with itself.
    document->height = area->head.height;
    set_area_size(&area, std::max(area->head.width, o.width), std::max(area->head.height, o.height));
    // area went to set_area_size by address, so the root is taken from it after the call and not
    // from part->root.
    document->root_object = &area->head;
    collect_object_link_boxes(document, document->root_object);
    // Only the wrapper is freed. Its root now belongs to the document and goes through destroy in
    // free_formatted_document.
    mem_free(part);
    free_gr_measure_cache();
    decide_scroll_bars(document);
}

}  // namespace

// Pushes the entry that supplies the page's starting font, colours, margins and base URL. The
// caller must take it off html_stack again after formatting, as format_html_document does.
html_stack_entry *push_document_root(const char *url, const format_options *options, int is_frame)
{
    auto *root = static_cast<html_stack_entry *>(alloc_zeroed(sizeof(html_stack_entry)));
    const format_options &o = *options;
    // Only bit 0 selects plain text, which gets a fixed font, preformatted alignment and no
    // margin.
    int plain = o.plain & 1;
    root->font_size = 3;
    root->attributes = plain ? HTML_ATTR_FIXED : 0;
    root->foreground = o.text_color;
    root->background = o.background_color;
    root->link_color = o.link_color;
    root->visited_link_color = o.visited_link_color;
    root->paragraph.background = o.background_color;
    root->base_url = dup_string(url);
    root->base_target = dup_string(o.frame_name);
    root->paragraph.alignment = plain ? ALIGN_PARA_PRE : ALIGN_PARA_LEFT;
    int margin = plain ? 0 : o.margin;
    // Frames shrink any margin to 1, but a margin of 0 stays 0.
    if (is_frame && margin) margin = 1;
    root->paragraph.left_margin = root->paragraph.right_margin = margin;
    root->paragraph.width = o.width;
    root->line_breaks = 1;
    root->protection = 1;
    list_add_first(html_stack, &root->link);
    return root;
}

void format_html_document(cache_entry *entry, const char *html, const char *end,
                          formatted_document *document, int is_frame)
{
    current_document = document;
    free_text_part_cache();
    document->change = entry->change;
    document_html_start = html;
    document_html_end = end;
    formatting_url = entry->url;
    format_options &o = document->options;
    // This points into the document itself, so it must go back to idle_format_options before
    // returning, or it would dangle once the document is freed.
    current_format_options = &o;

    char *head;
    int head_length;
    gstr_init(&head, &head_length);
    // The entry's headers go in before scan_html_head receives the same string, so a charset they
    // name in Content-Type is found ahead of one appended by the scan.
    if (entry->head) gstr_append(&head, &head_length, entry->head);
    char *title, *background, *bgcolor;
    scan_html_head(html, end, &head, &head_length, &title, &background, &bgcolor);
    // Needed before the title is converted and the body is formatted, since both depend on the
    // codepage chosen here.
    current_conv_table = conv_table_from_headers(head, o.output_codepage, o.assumed_codepage,
                                                 &document->codepage, &document->codepage_source,
                                                 o.hard_assume);
    o.document_codepage = document->codepage;
    format_options title_options = o;
    // convert_text leaves character references alone for plain-text options. Clearing the bit in a
    // copy decodes them in the title anyway, so &amp; becomes &. The copy shares frame_name with
    // the document and must not free it.
    title_options.plain &= ~1;
    document->title = convert_text(current_conv_table, title, int(strlen(title)), &title_options);
    mem_free(title);

    if (!list_empty(html_stack)) report_internal_error("something on html stack");
    reset_form_search();
    html_stack_entry *root = push_document_root(entry->url, &o, is_frame);
    table_depth = 0;
    form_field_counter = 0;
    if (graphics_active) {
        format_graphics_document(document, html, end, root, head, background, bgcolor);
    } else {
        text_format_part *part = format_html_part(html, end, root->paragraph.alignment,
                                                  root->paragraph.left_margin, o.width, document, 0, 0,
                                                  head, 1);
        free_text_format_part(part);
    }
    mem_free(head);
    if (background) mem_free(background);
    if (bgcolor) mem_free(bgcolor);
    // A graphics height counts pixels and its lines array is empty, so trimming would index rows
    // that do not exist.
    if (!graphics_active) trim_document_lines(document);

    reset_form_search();
    // The root stays protected for the whole run and is released only here, just before it is
    // removed.
    root->protection = 0;
    kill_html_element(root);
    if (!list_empty(html_stack)) report_internal_error("html stack not empty after operation");
    document->separator_attribute = 7;
    // Must follow trimming, because the row index is allocated for the final height.
    order_link_array(document);
    current_document = nullptr;
    current_conv_table = nullptr;
    // Without a URL, set_document_refresh ignores calls made outside formatting.
    formatting_url = nullptr;
    document_html_start = document_html_end = nullptr;
    current_format_options = &idle_format_options;
}

void order_link_array(formatted_document *document)
{
    if (graphics_active) return;
    auto by_number = [](const document_link &a, const document_link &b) { return a.number < b.number; };
    // Links come in number order unless tables placed them out of it.
    if (!std::is_sorted(document->links, document->links + document->link_count, by_number))
        std::stable_sort(document->links, document->links + document->link_count, by_number);
    if (!document->options.numbered_links) {
        int kept = 0;
        for (int i = 0; i < document->link_count; i++) {
            document_link &link = document->links[i];
            // A link that got no points has no place on the page and is dropped, with everything
            // it owns, unless links are numbered.
            if (!link.point_count) {
                for (char *text : {link.url, link.target, link.image_url, link.image_title}) free_if_set(text);
                mem_free(link.points);
                free_script_handlers(&link.scripts);
                continue;
            }
            // A plain struct copy that moves ownership of the strings and points. Slots from kept
            // onwards may still hold old pointers, but the reduced link_count keeps them out of
            // reach of free_links.
            document->links[kept++] = link;
        }
        document->link_count = kept;
    }
    int height = document->height;
    // Keeps the byte size of the int arrays within a signed int: 0x1fffffff rows of 4 bytes make
    // 2147483644.
    if (height > 0x1fffffff) too_large_block();
    // Any earlier index is released first, so this can run again on the same document.
    free_if_set(reinterpret_cast<char *>(document->line_first_link));
    free_if_set(reinterpret_cast<char *>(document->line_last_link));
    document->line_first_link = alloc_array(int, height);
    document->line_last_link = alloc_array(int, height);
    std::fill_n(document->line_first_link, height, -1);
    std::fill_n(document->line_last_link, height, -1);
    for (int i = 0; i < document->link_count; i++) {
        const document_link &link = document->links[i];
        if (!link.point_count) continue;
        // The link is entered on the whole span from its topmost to its lowest point, including
        // rows between that hold none of it: points on rows 4 and 7 mark rows 4 to 7.
        int first = link.points[0].y, last = first;
        for (int j = 1; j < link.point_count; j++) {
            first = std::min(first, link.points[j].y);
            last = std::max(last, link.points[j].y);
        }
        if (first < 0 || last >= height) report_internal_error("link out of screen");
        for (int row = first; row <= last; row++) {
            // i only rises, so the first write fixes the first link and the last write leaves the
            // last one. Links 2 and 5 on row 10 give 2 and 5; links 3 and 4 need not be on that
            // row. Rows without links keep -1.
            if (document->line_first_link[row] < 0) document->line_first_link[row] = i;
            document->line_last_link[row] = i;
        }
    }
}

void release_request_set(request_set **set)
{
    request_set *s = *set;
    *set = nullptr;
    // The caller's pointer is already cleared, whether or not others still hold the set. Only the
    // last holder goes on to release the requests and the memory.
    if (!s || --s->refcount > 0) return;
    while (!list_empty(s->objects)) {
        list_link *first = s->objects.next;
        list_unlink(first);
        auto *object = list_item<additional_object>(first);
        if (object->request) object_request_release(&object->request);
        mem_free(object);
    }
    mem_free(s);
}

document_link *new_document_link(formatted_document *document)
{
    if (!document) return nullptr;
    // The array grows in steps of 64, when the count is 0, 64, 128 and so on. Growing may move it,
    // so a returned pointer holds only until the next call.
    if (document->link_count % 64 == 0) {
        // 64LL makes the sum 64 bits wide, so it cannot overflow before array_size sees it.
        int size = array_size(document->link_count + 64LL, sizeof(document_link));
        document->links = static_cast<document_link *>(mem_realloc(document->links, size));
    }
    document_link *link = &document->links[document->link_count++];
    memset(static_cast<void *>(link), 0, sizeof *link);
    link->points = static_cast<link_point *>(zero_size_sentinel);
    // The largest int, so a minimum taken with any real coordinate replaces it; a zero would stick
    // as the left or top edge.
    link->box.x1 = link->box.y1 = 2147483647;
    return link;
}

// Returns 1 when there is no document to record in, 0 once the anchor is added.
int add_document_anchor(formatted_document *document, const char *name, int x, int y)
{
    if (!document) return 1;
    char *decoded;
    int length;
    gstr_init(&decoded, &length);
    append_converted_text(&decoded, &length, name, int(strlen(name)), CONVERT_FILE_NAME);
    // The name lives in the anchor's own block, so the single mem_free in free_list releases both.
    auto *anchor = static_cast<document_anchor *>(
        alloc_block(array_size(1, int(sizeof(document_anchor)) + length)));
    anchor->x = x;
    anchor->y = y;
    memcpy(anchor->name, decoded, size_t(length) + 1);
    mem_free(decoded);
    bool pending_at_head = pending_anchor == &document->anchors;
    list_add_first(document->anchors, &anchor->link);
    // A pending_anchor that stood at the list head moves on to the new first anchor; one already
    // resting on an anchor stays there.
    if (pending_at_head) pending_anchor = &anchor->link;
    return 0;
}

void record_document_base(formatted_document *document)
{
    // The first base recorded wins; later calls leave it alone.
    if (!document || document->base_url) return;
    document->base_url = dup_string(html_top_entry()->base_url);
}

void set_document_refresh(formatted_document *document, const char *url, int seconds)
{
    // The first refresh that resolves wins. One that fails leaves refresh_url null, so a later one
    // can still be taken.
    if (!document || document->refresh_url) return;
    const char *own = formatting_url;
    // A null url means the page refreshes itself, which needs its own address; a given url is
    // resolved against that address.
    if (!own) return;
    // A target that does not resolve is no refresh (not a reload of this page).
    document->refresh_url = url ? resolve_relative_url(own, url) : dup_string(own);
    if (document->refresh_url) document->refresh_seconds = seconds;
}

void note_script_source(formatted_document *document, const char *url)
{
    // Script sources are never fetched (the options always say so), so only the base
    // URL is affected.
    if (url) record_document_base(document);
}

// Returns 1 for a code handled here and 0 for others; a handled code can still leave *result null.
// Only the script and refresh codes read args, and the caller must have passed a const char * or a
// refresh_request * respectively.
int document_special(formatted_document *document, int code, va_list args, void **result)
{
    *result = nullptr;
    switch (code) {
    case SPECIAL_CONV_TABLE:
        *result = current_conv_table;
        return 1;
    case SPECIAL_HAS_DOCUMENT:
        *result = document;
        return 1;
    case SPECIAL_SCRIPT: {
        const char *url = va_arg(args, const char *);
        if (document) note_script_source(document, url);
        return 1;
    }
    case SPECIAL_REFRESH: {
        auto *request = va_arg(args, refresh_request *);
        set_document_refresh(document, request->url, request->seconds);
        return 1;
    }
    case SPECIAL_BASE:
        if (document) record_document_base(document);
        return 1;
    default:
        return 0;
    }
}

// These handler functions do nothing: any two handler sets compare as equal and none counts as
// present, so callers can use them without conditions.
void free_script_handlers(script_handlers **) {}
void copy_script_handlers(script_handlers **, const script_handlers *) {}
int compare_script_handlers(const script_handlers *, const script_handlers *) { return 0; }
int has_script_handlers(const script_handlers *) { return 0; }
void script_hook_document_freed(formatted_document *) {}
