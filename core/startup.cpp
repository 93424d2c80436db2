// core/startup.cpp: start-up and its roles, job-control signals, the stop sequence and
// the shutdown.
#include "core/startup.h"

#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <unistd.h>

#include "browse/associations.h"
#include "browse/block_list.h"
#include "browse/bookmarks.h"
#include "browse/download.h"
#include "browse/gr_view.h"
#include "browse/loading.h"
#include "browse/main_menu.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/config.h"
#include "core/dialog.h"
#include "core/error.h"
#include "core/instance_link.h"
#include "core/kbd.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "core/terminal.h"
#include "graphics/dip.h"
#include "graphics/dither.h"
#include "graphics/drivers.h"
#include "graphics/imgcache.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/format_options.h"
#include "net/auth.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/cookies.h"
#include "net/dns.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/ssl.h"
#include "net/url.h"

int program_argc;
char **program_argv;
const char *program_name = "";
int configuration_loaded;
int internal_pipe[2] = {-1, -1};
int stop_timer = -1;
object_request *dump_request;

namespace {

// Bytes of the -source document already written to standard output.
std::uint64_t dump_position;
// Set once the dump run ended, so that late calls write nothing more.
int dump_finished;

// How often a process that was stopped tries to take the tty back.
constexpr int REGRAB_TTY_MS = 500;

void close_internal_pipe()
{
    for (int &end : internal_pipe) {
        if (end >= 0) close(end);
        end = -1;
    }
}

// Every failing start-up path ends so: the status, the shared registrations, and out.
void fail_start(int status)
{
    exit_status = status;
    init_document_layer();
    leave_event_loop = 1;
}

void cancel_stop_timer()
{
    if (stop_timer == -1) return;
    cancel_timer(stop_timer);
    stop_timer = -1;
}

// The helper of a stop: continues its parent every second while the parent lives.
[[noreturn]] void keep_continuing(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_inherited_fds(-1);
    for (;;) {
        if (getppid() != parent) _exit(0);
        sleep(1);
        if (getppid() != parent) _exit(0);
        kill(parent, SIGCONT);
    }
}

void regrab_tty_timer(void *term);

void start_regrab_timer(void *term)
{
    cancel_stop_timer();
    stop_timer = start_timer(REGRAB_TTY_MS, regrab_tty_timer, term);
}

// Raw mode cannot be set from the background, so this keeps trying until the shell
// gives the tty back. A foreground program holding the tty at another level may be
// stopped with us: the whole process group is continued.
void regrab_tty_timer(void *term)
{
    stop_timer = -1;
    switch (unblock_tty(1)) {
    case -1: start_regrab_timer(term); break;
    case -2: kill(0, SIGCONT); break;
    }
}

// SIGTSTP and SIGTTIN: the tty goes back to the shell, the process stops for at most
// about a second and then runs on in the background.
void stop_sequence(void *term)
{
    block_tty(1);
    stop_until_continued();
    start_regrab_timer(term);
}

void continued(void *)
{
    unblock_tty(1);
}

void interrupted(void *)
{
    queue_ctrl_c();
}

bool terminal_exists(const terminal *term)
{
    for (terminal *t : list_elements<terminal>(terminals))
        if (t == term) return true;
    return false;
}

void hung_up(void *data)
{
    terminal *term = static_cast<terminal *>(data);
    ignore_job_control_signals();
    if (term && terminal_exists(term))
        destroy_terminal(term);
    else
        leave_event_loop = 1;
}

// Background tty calls fail with EINTR instead of stopping the process.
void tty_output_in_background(void *)
{
}

void find_configuration_directory()
{
    config_dir = find_config_dir(program_name, &first_run);
    if (config_dir) return;
    fputs("Unable to find or create norfa config directory. Please check, that you have "
          "$HOME variable set correctly and that you have write permission to your home "
          "directory.\n\a",
          stderr);
    sleep(3);
}

void early_init()
{
    init_language();
    install_child_reaper();
    find_system_name();
    find_configuration_directory();
    dns_register_shrinker();
    cache_startup();
    set_default_dialog_colours();
    clear_idle_format_options();
    utf8_cp_index = codepage_by_name("UTF-8");
}

void end_dump_run(int status)
{
    if (status) exit_status = status;
    dump_finished = 1;
    leave_event_loop = 1;
}

// The fragment that holds the byte at position, or NULL. The writer follows the data as
// it arrives and what it wrote is dropped, so the search from the end is short.
cache_fragment *fragment_at(cache_entry *entry, std::uint64_t position)
{
    list_link *head = &entry->fragments;
    for (list_link *at = head->prev; at != head; at = at->prev) {
        cache_fragment *f = list_item<cache_fragment>(at);
        if (f->offset <= position) return position < f->offset + f->length ? f : nullptr;
    }
    return nullptr;
}

// Writes what arrived behind dump_position, fragment by fragment; each complete write
// lets the connection drop the bytes written, so memory stays flat for any length.
// false when standard output failed and the run ended.
bool write_source_data(object_request *rq)
{
    if (dump_finished) return false;
    cache_entry *entry = rq->locked_entry;
    if (!entry) return true;
    while (cache_fragment *f = fragment_at(entry, dump_position)) {
        std::uint64_t skip = dump_position - f->offset;
        int count = int(f->length - skip);
        int written = write_all(1, f->data + skip, count);
        if (written != count) {
            if (written < 0)
                fprintf(stderr, "Error writing to stdout: %s.\n", strerror(errno));
            else
                fputs("Can't write to stdout.\n", stderr);
            end_dump_run(1);
            return false;
        }
        dump_position += std::uint64_t(count);
        detach_object_connection(rq, dump_position);
    }
    return true;
}

// Every store into the document is written out at once: nothing piles up in memory
// between the paced upcalls.
void write_source_arrival(object_request *rq, void *)
{
    write_source_data(rq);
}


}  // namespace

// How -dump formats: the dump width and codepage, the document options, the text-mode
// colours, no frame name; frames are not loaded, so a frameset lists its frames.
format_options dump_format_options(int plain)
{
    format_options o{};
    o.width = dump_width;
    o.height = 25;
    o.x = 0;
    o.y = 1;
    o.output_codepage = dump_codepage < 0 ? 0 : dump_codepage;
    o.assumed_codepage = html_assume_codepage;
    o.hard_assume = html_hard_assume;
    o.tables = html_tables;
    o.frames = 0;
    o.images = html_images;
    o.image_names = html_image_names;
    o.margin = html_margin;
    o.plain = plain;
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


namespace {

// 1 when the reply is plain text as a session would show it: text/plain, a .txt file,
// or a text type that is not HTML.
int dump_is_plain_text(object_request *rq)
{
    char *type;
    int kind = classify_document(nullptr, rq, &type);
    if (kind < 0 && type && strlen(type) >= 4 && !case_differs_n(type, "text", 4)) kind = 1;
    if (type) mem_free(type);
    return kind == 1;
}

// Formats what arrived and writes it to standard output; false when the write failed
// (the message is printed).
bool write_formatted_dump(object_request *rq)
{
    const unsigned char *start, *end;
    if (object_request_data(rq, &start, &end)) start = end = reinterpret_cast<const unsigned char *>("");
    format_options options = dump_format_options(dump_is_plain_text(rq));
    formatted_document *document = new_formatted_document(&options);
    format_html_document(rq->locked_entry, reinterpret_cast<const char *>(start),
                         reinterpret_cast<const char *>(end), document, 0);
    int failed = dump_document(document, 1);
    int error_number = errno;
    free_formatted_document(document);
    if (!failed) return true;
    if (error_number)
        fprintf(stderr, "Error writing to stdout: %s.\n", strerror(error_number));
    else
        fputs("Can't write to stdout.\n", stderr);
    end_dump_run(1);
    return false;
}

}  // namespace

void dump_end_callback(object_request *rq, void *)
{
    if (dump_finished || rq->state == OBJECT_WAITING) return;
    if (dump_mode == 2 && !write_source_data(rq)) return;
    if (rq->state == OBJECT_LOADING) return;
    if (dump_mode == 1 && rq->locked_entry && !write_formatted_dump(rq)) return;
    if (rq->state != OBJECT_FINISHED) {
        fprintf(stderr, "%s\n", connection_state_text(rq->status.state));
        end_dump_run(1);
        return;
    }
    end_dump_run(0);
}

namespace {

// -dump and -source: no terminal, one request for the URL.
void start_dump(const char *url)
{
    init_document_layer();
    close_internal_pipe();
    const char *option = dump_mode == 1 ? "-dump" : "-source";
    if (!*url) {
        fprintf(stderr, "URL expected after %s\n.", option);
        exit_status = 3;
        leave_event_loop = 1;
        return;
    }
    char *directory = current_directory();
    char *target = complete_typed_url(url, directory ? directory : "");
    if (directory) mem_free(directory);
    object_request_start(nullptr, target ? target : url, nullptr, PRIORITY_DOCUMENT, CACHE_MODE_RELOAD,
                         dump_end_callback, nullptr, &dump_request);
    if (dump_request && dump_mode == 2) dump_request->on_arrival = write_source_arrival;
    if (target) mem_free(target);
}

// The graphics master: the driver, then its first terminal.
void start_graphics(const char *url)
{
    char *message = init_graphics(graphics_driver_name, graphics_mode_name, x_display);
    if (message) {
        fputs(message, stderr);
        mem_free(message);
        fail_start(3);
        return;
    }
    install_job_control_signals(nullptr);
    init_dither(current_driver->depth);
    init_document_layer();
    init_view_graphics();
    session_init_info *info = make_session_init_info(base_session, url, target_frame);
    if (!info || !open_first_graphics_terminal(info, session_init_info_length(info))) {
        exit_status = 4;
        leave_event_loop = 1;
    }
    if (info) mem_free(info);
}

// The master reads the configuration, then the command line again so that it wins.
void start_master(const char *url)
{
    int latin1 = codepage_by_name("ISO-8859-1");
    html_assume_codepage = latin1 < 0 ? 0 : latin1;
    load_config_files();
    configuration_loaded = 1;
    init_bookmarks();
    add_default_extensions();
    load_history_file();
    cookie_store_init();
    if (!parse_main_command_line(program_argc - 1, program_argv + 1)) {
        fail_start(3);
        return;
    }
    if (dump_mode) {
        start_dump(url);
        return;
    }
    if (graphics_requested) {
        start_graphics(url);
        return;
    }
    init_document_layer();
    session_init_info *info = make_session_init_info(base_session, url, target_frame);
    if (!info) {
        exit_status = 4;
        leave_event_loop = 1;
        return;
    }
    if (open_first_text_terminal(session_window_handler, info, session_init_info_length(info))) {
        exit_status = 4;
        leave_event_loop = 1;
    }
    mem_free(info);
}

// A relay hands its tty to the master behind socket: the tty side sends the start record
// and the keys there and writes what comes back. It reads no configuration.
void start_relay(int socket, const char *url)
{
    close_internal_pipe();
    session_init_info *info = make_session_init_info(base_session, url, target_frame);
    if (!info) {
        close_instance_socket();
        fail_start(4);
        return;
    }
    init_document_layer();
    if (handle_tty_input(first_terminal_input_fd(), first_terminal_output_fd(), socket, socket,
                         first_terminal_control_fd(), info, session_init_info_length(info))) {
        close_instance_socket();
        exit_status = 4;
        leave_event_loop = 1;
    } else {
        install_job_control_signals(nullptr);
    }
    mem_free(info);
}

}  // namespace

int run_program(int argc, char **argv)
{
    program_argc = argc;
    program_argv = argv;
    program_name = argc > 0 && argv[0] ? argv[0] : "";
    run_event_loop(program_init);
    shutdown_program();
    platform_exit_hook();
    return exit_status;
}

void program_init()
{
    early_init();
    if (make_pipe(internal_pipe)) {
        internal_pipe[0] = internal_pipe[1] = -1;
        error("ERROR: can't create pipe for internal communication");
        fail_start(4);
        return;
    }
    const char *url = parse_main_command_line(program_argc - 1, program_argv + 1);
    if (!url) {
        fail_start(3);
        return;
    }
    if (*graphics_driver_name || *graphics_mode_name) graphics_requested = 1;
    if (dump_mode) {
        graphics_requested = 0;
        no_connect = 1;
    }
    if (!graphics_requested && !no_connect) {
        int socket = connect_or_listen_instance();
        if (socket >= 0) {
            start_relay(socket, url);
            return;
        }
    }
    start_master(url);
}

int open_first_text_terminal(window_handler_fn root_handler, const void *start_data,
                             int start_length)
{
    for (int end : internal_pipe) fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    if (handle_tty_input(first_terminal_input_fd(), first_terminal_output_fd(),
                         first_terminal_output_fd(), internal_pipe[1],
                         first_terminal_control_fd(), start_data, start_length)) {
        close_internal_pipe();
        return -1;
    }
    terminal *term = new_text_terminal(internal_pipe[0], first_terminal_output_fd(), root_handler);
    internal_pipe[0] = -1;   // the terminal closes it
    install_job_control_signals(term);
    return 0;
}

window_handler_fn graphics_root_window_handler = session_window_handler;

terminal *open_first_graphics_terminal(const void *start_data, int start_length)
{
    return new_graphics_terminal(graphics_root_window_handler, start_data, start_length);
}

void init_document_layer()
{
    if (graphics_active) {
        init_fonts();
        init_menu_styles();
        register_imgcache_shrinker();
    }
    register_format_shrinker();
}

void stop_until_continued()
{
    pid_t self = getpid();
    pid_t helper = fork();
    if (helper == 0) keep_continuing(self);
    raise(SIGSTOP);
    if (helper > 0) kill(helper, SIGKILL);
}

void ignore_job_control_signals()
{
    for (int signal_number : {SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT})
        install_signal_handler(signal_number, nullptr, nullptr, 0);
    // In graphics mode SDL turns SIGINT into a close request of the window.
    if (!graphics_active) install_signal_handler(SIGINT, nullptr, nullptr, 0);
    cancel_stop_timer();
}

void install_job_control_signals(struct terminal *term)
{
    install_signal_handler(SIGHUP, hung_up, term, 0);
    install_signal_handler(SIGTTOU, tty_output_in_background, term, 0);
    // Graphics mode has no tty to stop or give back, and SDL turns SIGINT and SIGTERM
    // into a close request of the window.
    if (graphics_active) return;
    install_signal_handler(SIGINT, interrupted, term, 0);
    install_signal_handler(SIGTSTP, stop_sequence, term, 0);
    install_signal_handler(SIGTTIN, stop_sequence, term, 0);
    install_signal_handler(SIGCONT, continued, term, 0);
}

void shutdown_program()
{
    // No relay may attach while the rest goes; then whatever the loop left queued runs,
    // the terminals go, the master's own tty last, and the tty is restored before the
    // caches are released.
    close_instance_socket();
    run_bottom_halves();
    abort_all_downloads();
    free_ssl_context();
    run_bottom_halves();
    destroy_all_terminals();
    run_bottom_halves();
    if (graphics_active) {
        free_menu_styles();
        shutdown_fonts();
    }
    shutdown_tty_side();
    if (dump_request) object_request_release(&dump_request);
    interrupt_all_connections();
    release_all_caches();
    free_error_texts();
    // Only the master read the history, so only it writes it back.
    if (configuration_loaded) save_history_file();
    destroy_global_histories();
    free_term_specs();
    free_associations();
    free_block_patterns();
    // Only the master loaded the bookmarks; an unsaved change is written now.
    if (configuration_loaded) finish_bookmarks();
    free_conv_tables();
    free_server_workaround_list();
    // The cookie store was started only where the configuration was read.
    if (configuration_loaded) cookie_store_free();
    free_auth_entries();
    run_bottom_halves();
    free_option_state();
    free_translations();
    shutdown_graphics();
    free_clipboard();
    cancel_stop_timer();
    close_internal_pipe();
}
