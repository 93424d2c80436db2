// format-rows: loads a URL as -dump does, formats it with the text-mode formatter and
// writes its rows to standard output, one byte per cell (the hard blank as a blank, frame
// characters as their ASCII stand-ins). Takes norfa's options (-width, -codepage,
// -html-margin, -html-...) and -utf8 for UTF-8 cells written as UTF-8.
//
// When the document has links, a line "--- links" follows the rows, then a line per link:
// number, kind, URL (or the control's name), the first point as column,row ("-" without
// points). A frameset document adds "--- frameset" and its layout, nested ones indented.
//
//     format-rows [-utf8] [options] URL
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/options.h"
#include "core/select.h"
#include "core/startup.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/forms.h"
#include "html/frames.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/url.h"

namespace {

std::vector<char *> arguments;
const char *url_argument;
bool utf8_cells;
bool frames_asked;
object_request *request;

format_options dump_format_options()
{
    format_options o{};
    o.width = dump_width;
    o.height = 25;
    o.x = 0;
    o.y = 1;
    o.output_codepage = utf8_cells ? utf8_cp_index : dump_codepage < 0 ? 0 : dump_codepage;
    o.assumed_codepage = html_assume_codepage;
    o.hard_assume = html_hard_assume;
    o.tables = html_tables;
    o.frames = frames_asked ? html_frames : 0;
    o.images = html_images;
    o.image_names = html_image_names;
    o.margin = html_margin;
    o.numbered_links = html_numbered_links;
    o.table_order = html_table_order;
    o.auto_refresh = html_auto_refresh;
    o.text_color = {191, 191, 191, 0};
    o.background_color = {0, 0, 0, 0};
    o.link_color = {255, 255, 255, 0};
    o.visited_link_color = {255, 255, 0, 0};
    o.font_size = html_font_size;
    o.display_images = html_display_images;
    o.image_scale = html_image_scale;
    o.bare_image_autoscale = html_bare_image_autoscale;
    return o;
}

void append_cell(std::string &out, const screen_cell &cell)
{
    int c = cell.character;
    if (c == NBSP_MARKER) c = ' ';
    else if (cell.attribute & ATTR_FRAME) c = terminal_frame_fallback(c) & 0xFF;
    if (utf8_cells && c >= 0x80 && !(cell.attribute & ATTR_FRAME)) out += utf8_encode_char(c);
    else out += char(c & 0xFF);
}

const char *const link_kind_names[] = {"hyperlink", "button", "checkbox", "select", "text", "textarea"};

void append_links(std::string &out, const formatted_document *document)
{
    if (!document->link_count) return;
    out += "--- links\n";
    char line[64];
    for (int i = 0; i < document->link_count; i++) {
        const document_link &link = document->links[i];
        snprintf(line, sizeof line, "%d %s ", link.number, link_kind_names[link.kind]);
        out += line;
        const char *name = link.form_control ? link.form_control->name : link.url;
        out += name ? name : "-";
        if (link.point_count) snprintf(line, sizeof line, " %d,%d\n", link.points[0].x, link.points[0].y);
        else snprintf(line, sizeof line, " -\n");
        out += line;
    }
}

// Each slot as a line: "col,row WxH name url margins scrolling", a nested layout
// indented under its slot. Walked with a list of its own, as layouts nest deeply.
void append_layout(std::string &out, const frameset_layout *top)
{
    out += "--- frameset\n";
    struct pending {
        const frameset_layout *layout;
        int depth;
        int slot;   // in the enclosing layout, -1 at the top
    };
    std::vector<pending> work{{top, 0, -1}};
    char line[128];
    while (!work.empty()) {
        auto [layout, depth, in_slot] = work.back();
        work.pop_back();
        snprintf(line, sizeof line, "%*slayout %dx%d", 2 * depth, "", layout->columns, layout->rows);
        out += line;
        if (in_slot >= 0) out += " in slot " + std::to_string(in_slot);
        out += '\n';
        // Pushed last first, so nested layouts come out in slot order.
        for (int i = layout->frame_count - 1; i >= 0; i--)
            if (const frameset_layout *sub = layout->slots[i].sub_layout) work.push_back({sub, depth + 1, i});
        for (int i = 0; i < layout->frame_count; i++) {
            const frame_slot &slot = layout->slots[i];
            snprintf(line, sizeof line, "%*s%d,%d %dx%d margins %d,%d scrolling %d ", 2 * depth + 1, "",
                     i % layout->columns, i / layout->columns, slot.width, slot.height, slot.margin_width,
                     slot.margin_height, slot.scrolling);
            out += line;
            out += slot.sub_layout ? "frameset" : slot.name ? slot.name : "-";
            out += ' ';
            out += slot.url ? slot.url : "-";
            out += '\n';
        }
    }
}

int write_rows(const formatted_document *document)
{
    std::string out;
    for (int y = 0; y < document->height; y++) {
        const text_line &line = document->lines[y];
        for (int x = 0; x < line.cell_count; x++) append_cell(out, line.cells[x]);
        out += '\n';
    }
    append_links(out, document);
    if (document->frameset) append_layout(out, document->frameset);
    return write_all(1, out.data(), int(out.size())) == int(out.size()) ? 0 : -1;
}

void format_and_write(object_request *rq)
{
    const unsigned char *start, *end;
    if (!rq->locked_entry || object_request_data(rq, &start, &end)) {
        start = end = reinterpret_cast<const unsigned char *>("");
    }
    format_options options = dump_format_options();
    formatted_document *document = new_formatted_document(&options);
    format_html_document(rq->locked_entry, reinterpret_cast<const char *>(start),
                         reinterpret_cast<const char *>(end), document, 0);
    if (write_rows(document)) {
        fprintf(stderr, "Can't write to stdout.\n");
        exit_status = 1;
    }
    free_formatted_document(document);
}

void request_ended(object_request *rq, void *)
{
    if (rq->state == OBJECT_WAITING || rq->state == OBJECT_LOADING) return;
    if (rq->locked_entry) format_and_write(rq);
    if (rq->state != OBJECT_FINISHED) {
        fprintf(stderr, "%s\n", connection_state_text(rq->status.state));
        exit_status = 1;
    }
    leave_event_loop = 1;
}

void start()
{
    cache_startup();
    utf8_cp_index = codepage_by_name("UTF-8");
    int latin1 = codepage_by_name("ISO-8859-1");
    html_assume_codepage = latin1 < 0 ? 0 : latin1;
    url_argument = parse_main_command_line(int(arguments.size()), arguments.data());
    if (!url_argument || !*url_argument) {
        if (url_argument) fprintf(stderr, "URL expected\n");
        exit_status = 3;
        leave_event_loop = 1;
        return;
    }
    char *directory = current_directory();
    char *target = complete_typed_url(url_argument, directory ? directory : "");
    if (directory) mem_free(directory);
    object_request_start(nullptr, target ? target : url_argument, nullptr, PRIORITY_DOCUMENT,
                         CACHE_MODE_RELOAD, request_ended, nullptr, &request);
    if (target) mem_free(target);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-utf8")) {
            utf8_cells = true;
            continue;
        }
        if (!strcmp(argv[i], "-html-frames") && i + 1 < argc && !strcmp(argv[i + 1], "1")) frames_asked = true;
        arguments.push_back(argv[i]);
    }
    program_argc = argc;
    program_argv = argv;
    program_name = argv[0];
    run_event_loop(start);
    if (request) object_request_release(&request);
    shutdown_program();
    return exit_status;
}
