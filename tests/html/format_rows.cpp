// format-rows: loads a URL as -dump does, formats it with the text-mode formatter and
// writes its rows to standard output, one byte per cell (the hard blank as a blank, frame
// characters as their ASCII stand-ins). Takes norfa's options (-width, -codepage,
// -html-margin, -html-...) and -utf8 for UTF-8 cells written as UTF-8.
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

int write_rows(const formatted_document *document)
{
    std::string out;
    for (int y = 0; y < document->height; y++) {
        const text_line &line = document->lines[y];
        for (int x = 0; x < line.cell_count; x++) append_cell(out, line.cells[x]);
        out += '\n';
    }
    return write_all(1, out.data(), int(out.size())) == int(out.size()) ? 0 : -1;
}

void format_and_write(object_request *rq)
{
    const unsigned char *start, *end;
    if (!rq->locked_entry || object_request_data(rq, &start, &end)) {
        start = end = reinterpret_cast<const unsigned char *>("");
    }
    format_options options = row_format_options();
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
