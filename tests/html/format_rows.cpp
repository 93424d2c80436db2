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
#include "tests/html/page_load.h"

namespace {

bool utf8_cells;
bool frames_asked;

// As -dump formats, with UTF-8 cells and frames when asked for.
format_options row_format_options()
{
    format_options o = dump_format_options(0);
    if (utf8_cells) o.output_codepage = utf8_cp_index;
    if (frames_asked) o.frames = html_frames;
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
    const char *start, *end;
    page_load::page_bytes(rq, &start, &end);
    format_options options = row_format_options();
    formatted_document *document = new_formatted_document(&options);
    format_html_document(rq->locked_entry, start, end, document, 0);
    if (write_rows(document)) {
        fprintf(stderr, "Can't write to stdout.\n");
        exit_status = 1;
    }
    free_formatted_document(document);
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
        page_load::arguments.push_back(argv[i]);
    }
    return page_load::run(argc, argv, format_and_write);
}
