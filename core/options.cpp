// core/options.cpp: the option tables with their variables, the readers and writers of
// each kind of option, and the command-line passes with -help, -version and -lookup.
#include "core/options.h"

#include <netdb.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "browse/associations.h"
#include "browse/block_list.h"
#include "core/config_lists.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/terminal.h"
#include "html/charsets.h"
#include "net/dns.h"

// Command line only.
int no_connect = 0;
int anonymous = 0;
// -g stores 1 and -no-g stores 0 in this same variable, so the later of the two on the command
// line wins.
int graphics_requested = 0;
// This buffer and the other strings of the command-line group have OPTION_STRING_SIZE bytes, the
// size their rows pass as max. opt_read_command_string writes a NUL at index max - 1, so shrinking
// one without its row would overrun it.
char graphics_driver_name[OPTION_STRING_SIZE] = "";
char target_frame[OPTION_STRING_SIZE] = "";
char graphics_mode_name[OPTION_STRING_SIZE] = "";
char x_display[OPTION_STRING_SIZE] = "";
// Its row has no configuration name, so the value comes from the command line alone.
int base_session = 0;
int force_html = 0;
// 0 means no dump, 1 comes from -dump and 2 from -source; the numbers are the min values of those
// two rows.
int dump_mode = 0;
// Can be read from the configuration as dump_width, but its row has no writer, so a width given
// for one dump is not saved.
int dump_width = 80;
// -1 means that none was chosen; read_codepage_option stores only indexes of 0 or more.
int dump_codepage = -1;

// Network.
int async_dns = 1;
int download_utime = 0;
// The total limit and the per-host limit below are each checked against 1 to 99 on their own; no
// reader compares the two.
int max_connections = 10;
int max_connections_to_host = 8;
int retries = 3;
// In seconds, like the timeout below, which applies to transfers that can't be restarted.
int receive_timeout = 120;
int unrestartable_receive_timeout = 600;
int format_cache_size = 5;
// In bytes: 1048576 is 1024 * 1024. The format cache above counts documents instead.
int image_cache_size = 1048576;
// An empty string means no proxy. The rows for this and the other strings take OPTION_STRING_SIZE
// as the limit, so the arrays must keep that size.
char http_proxy[OPTION_STRING_SIZE] = "";
char ftp_proxy[OPTION_STRING_SIZE] = "";
char socks_proxy[OPTION_STRING_SIZE] = "";
char append_text_to_dns_lookups[OPTION_STRING_SIZE] = "";
int only_proxies = 0;
char download_dir[OPTION_STRING_SIZE] = "";
http_bug_options http_bugs = {
    .http10 = 0,
    .allow_blacklist = 1,
    .bug_302_redirect = 1,
    .bug_post_no_keepalive = 0,
    .no_accept_charset = 0,
    .no_compression = 0,
    .retry_internal_errors = 0,
    .aggressive_cache = 1,
};
// Ranges from 0 to 4: none, the requested URL, the fake referer, the real one, or the real one for
// the same server only. fake_referer matters for value 2.
int http_referer = 0;
char fake_referer[OPTION_STRING_SIZE] = "";
char fake_useragent[OPTION_STRING_SIZE] = "";
http_header_options http = {.extra_header = ""};
ftp_settings ftp = {
    .anonymous_password = "somebody@example.net",
    .use_passive = 0,
    .fast = 0,
    .set_iptos = 1,
};

// Graphics and dialogs. The colours get their values from set_default_dialog_colours
// (core/dialog.h) in the early start-up.
int menu_font_size = 16;
int background_color = 0;
int foreground_color = 0;
int scroll_bar_area_color = 0;
int scroll_bar_bar_color = 0;
int scroll_bar_frame_color = 0;
double display_red_gamma = 2.2;
double display_green_gamma = 2.2;
double display_blue_gamma = 2.2;
double user_gamma = 1.0;
// Limited to 25 to 400 hundredths, that is 0.25 to 4.
double bfu_aspect = 1.0;
int aspect_on = 1;
int dither_letters = 1;
int dither_images = 1;
// 0 is for CRT, 1 for LCD with RGB order and 2 for LCD with BGR order.
int display_optimize = 0;
// 0 picks 8-bit correction, 1 picks 16-bit and 2 decides by the speed of the FPU.
int gamma_correction = 2;

int enable_javascript = 1;
int verbose_javascript_errors = 0;
int verbose_javascript_warnings = 0;
int enable_all_conversions = 1;
int enable_global_resolution = 1;
int javascript_manual_confirmation = 1;
int js_recursion_depth = 100;
// The row accepts 1024 to 30720, so 0 can't be used to switch the limit off.
int js_memory_limit = 5120;

int bookmarks_codepage = 0;
char bookmarks_file[OPTION_STRING_SIZE] = "";

int html_hard_assume = 0;
// Two rows set this variable: assume_codepage in main_options, which is read but not written, and
// html_assume_codepage in html_options, which is also written. Saving thus puts it out once, under
// the second name.
int html_assume_codepage = 0;
int html_tables = 1;
int html_frames = 1;
int html_images = 0;
int html_image_names = 0;
int html_display_images = 1;
// A percentage from 1 to 500; 100 keeps the original size.
int html_image_scale = 100;
int html_bare_image_autoscale = 0;
int html_numbered_links = 0;
int html_table_order = 0;
int html_auto_refresh = 0;
int html_target_in_new_window = 0;
int html_margin = 3;
int html_font_size = 18;

// Holds one driver_options record per driver name, newest first. driver_options_for adds the
// records and free_option_state frees them.
list_link driver_options_list = LIST_HEAD_INIT(driver_options_list);

namespace {

// A reader returns nullptr when it accepted the value and a text like these when it refused. The
// texts are static, so they may be returned after the token is freed.
constexpr char NUMBER_EXPECTED[] = "Number expected";
constexpr char MISSING_ARGUMENT[] = "Missing argument";
constexpr char OUT_OF_RANGE[] = "Out of range";
constexpr char PARAMETER_EXPECTED[] = "Parameter expected";

// Frees a token when the reader returns.
struct token_holder {
    char *text;
    explicit token_holder(char *t) : text(t) {}
    // Two holders of one pointer would free it twice, so copying is ruled out.
    token_holder(const token_holder &) = delete;
    token_holder &operator=(const token_holder &) = delete;
    ~token_holder()
    {
        // Null when there was no token, or when the reader cleared the member because something
        // else now owns the text.
        if (text) mem_free(text);
    }
};

// The row stores its variable as void *, so the type is known only by convention: a row must pair
// each reader and writer with a pointer of the type they cast to here.
int &int_variable(const option_row *row) { return *static_cast<int *>(row->variable); }
double &double_variable(const option_row *row) { return *static_cast<double *>(row->variable); }
char *string_variable(const option_row *row) { return static_cast<char *>(row->variable); }

// parse_size_number saturates at the int range; a number written beyond it must still
// be out of range rather than become the largest int.
bool beyond_int_range(const char *token, int value)
{
    // Only a result at the edge of the range can have been clamped; any other value is taken as
    // parsed and the second conversion is skipped.
    if (value != INT_MAX && value != -INT_MAX && value != INT_MIN) return false;
    const char *digits = token;
    int base = 10;
    // The prefix counts only when something follows it, so "0x" alone goes the decimal way.
    if (token[0] == '0' && (token[1] == 'x' || token[1] == 'X') && token[2]) {
        digits = token + 2;
        base = 16;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    char *end;
    long long wide = strtoll(digits, &end, base);
    if (errno == ERANGE) return true;
    // Applies the size suffix in the wide type: "2097152k" becomes 2147483648, one more than
    // INT_MAX, and is refused, while a plain "2147483647" passes.
    if (*end == 'k' || *end == 'K') wide *= 1024;
    if (*end == 'm' || *end == 'M') wide *= 1048576;
    return wide > INT_MAX || wide < INT_MIN;
}

// Configuration readers and writers.

const char *read_number_option(const option_row *row, const char *value)
{
    token_holder token(get_config_token(&value));
    if (!token.text) return MISSING_ARGUMENT;
    char *end;
    int number = parse_size_number(token.text, &end);
    // The first test catches a token with no number at its start, the second one with something
    // left behind it.
    if (end == token.text || *end) return NUMBER_EXPECTED;
    // Both limits are inclusive: dump_width takes 10 and 512 but refuses 9 and 513.
    if (beyond_int_range(token.text, number) || number < row->min || number > row->max)
        return OUT_OF_RANGE;
    int_variable(row) = number;
    return nullptr;
}

void write_number_option(const option_row *row, char **string, int *length)
{
    write_option_name(row, string, length);
    gstr_append_size(string, length, int_variable(row));
}

// Compares the value in hundredths, since the row's limits are ints. For user_gamma, 1.5 becomes
// 150, which lies within 1 to 10000, and the unscaled 1.5 is stored.
const char *read_double_option(const option_row *row, const char *value)
{
    token_holder token(get_config_token(&value));
    if (!token.text) return MISSING_ARGUMENT;
    char *end;
    double number = strtod(token.text, &end);
    // strtod also accepts "nan" and "inf". NaN is refused here as no number; infinity goes on and
    // fails the upper limit below.
    if (end == token.text || *end || std::isnan(number)) return NUMBER_EXPECTED;
    double hundredths = number * 100;
    if (!(hundredths >= row->min && hundredths <= row->max)) return OUT_OF_RANGE;
    double_variable(row) = number;
    return nullptr;
}

// Keeps four decimals: 2.2 is written as 2.2000, and 1.23456 comes back as 1.2346 after a save and
// reload.
void write_double_option(const option_row *row, char **string, int *length)
{
    char number[64];
    snprintf(number, sizeof number, "%.4f", double_variable(row));
    write_option_name(row, string, length);
    gstr_append(string, length, number);
}

// A missing token is no error here, unlike in the number readers: the variable keeps its value. To
// clear a string, the line needs an explicit empty token.
const char *read_string_option(const option_row *row, const char *value)
{
    token_holder token(get_config_token(&value));
    if (!token.text) return nullptr;
    // row->max is the buffer size with the NUL, so the longest accepted text has max - 1 bytes. A
    // longer one is refused rather than cut, which is what lets strcpy below go without a bound.
    if (strlen(token.text) >= size_t(row->max)) return "String too long";
    strcpy(string_variable(row), token.text);
    return nullptr;
}

// Bounds the scan to max - 1 bytes, so a buffer without a NUL is not read past its end. The
// temporary copy gives append_config_token a terminated string and is freed here.
void write_string_option(const option_row *row, char **string, int *length)
{
    char *text = copy_bytes_to_string(string_variable(row),
                                      int(strnlen(string_variable(row), size_t(row->max - 1))));
    write_option_name(row, string, length);
    append_config_token(string, length, text);
    mem_free(text);
}

// Stores the index of the codepage, not its name. There is no range check; row->min works as a
// switch instead.
const char *read_codepage_option(const option_row *row, const char *value)
{
    token_holder token(get_config_token(&value));
    if (!token.text) return MISSING_ARGUMENT;
    int codepage = codepage_by_name(token.text);
    if (codepage < 0) return "Unknown codepage";
    // A row with min 1 bars UTF-8. dump_codepage is such a row; the bookmark and html rows pass 0
    // and accept it.
    if (row->min == 1 && codepage == codepage_by_name("utf-8")) return "UTF-8 can't be here";
    int_variable(row) = codepage;
    return nullptr;
}

// Writes the MIME name rather than the index, so the line stays valid if the codepage table is
// reordered.
void write_codepage_option(const option_row *row, char **string, int *length)
{
    write_option_name(row, string, length);
    gstr_append(string, length, codepage_mime_name(int_variable(row)));
}

// Goes through set_language instead of storing into the row's variable, so the row's pointer is
// not used here.
const char *read_language_option(const option_row *, const char *value)
{
    token_holder token(get_config_token(&value));
    if (!token.text) return MISSING_ARGUMENT;
    int index = language_by_name(token.text);
    if (index < 0) return "Unknown language";
    set_language(index);
    return nullptr;
}

// Takes the current language from the global, as the reader does not use the row's variable
// either.
void write_language_option(const option_row *row, char **string, int *length)
{
    write_option_name(row, string, length);
    append_config_token(string, length, language_name(language));
}

// The video_driver line: driver name, mode, parameter, keyboard codepage.
const char *read_driver_option(const option_row *, const char *value)
{
    static constexpr char BAD_DRIVER[] = "Error reading driver mode specification";
    // The four tokens must be read in this order, since each call moves value on to the next
    // field.
    token_holder name(get_config_token(&value));
    token_holder mode(get_config_token(&value));
    token_holder parameter(get_config_token(&value));
    token_holder codepage_name(get_config_token(&value));
    // Both refusals come before the record is looked up, so a bad line neither creates a record
    // nor changes an existing one.
    if (!codepage_name.text) return BAD_DRIVER;
    int codepage = codepage_by_name(codepage_name.text);
    if (codepage < 0) return BAD_DRIVER;
    // Finds or creates the record, so a second line for the same driver replaces the first one's
    // settings. The record keeps its own copy of the name; the token is still freed by its holder.
    driver_options *record = driver_options_for(name.text);
    mem_free(record->parameter);
    if (record->mode) mem_free(record->mode);
    // An empty mode is stored as nullptr. In that case the holder keeps the token and frees it;
    // otherwise the record takes it over and the holder is cleared, or the text would be freed on
    // return while still in use.
    record->mode = *mode.text ? mode.text : nullptr;
    if (record->mode) mode.text = nullptr;
    // The parameter passes to the record even when empty, so record->parameter is not null and can
    // be freed and dereferenced without a test.
    record->parameter = parameter.text;
    parameter.text = nullptr;
    record->keyboard_codepage = codepage;
    // From now on write_driver_options may save this record.
    record->never_set = 0;
    return nullptr;
}

// Writes one line per driver in the order that read_driver_option expects: name, mode, parameter,
// codepage.
void write_driver_options(const option_row *row, char **string, int *length)
{
    // Walks backwards because new records go to the front. Lines for A and then B give the list B,
    // A, and this loop writes A, B again, so the order survives repeated saving.
    for (list_link *l = driver_options_list.prev; l != &driver_options_list; l = l->prev) {
        const driver_options *record = list_item<driver_options>(l);
        // A record that was only looked up, with no configuration line behind it, is left out of
        // the file.
        if (record->never_set) continue;
        // Also leaves out a record with no mode, codepage index 0 and an empty parameter.
        if (!record->mode && !record->keyboard_codepage && !*record->parameter) continue;
        write_option_name(row, string, length);
        append_config_token(string, length, record->name);
        gstr_append_char(string, length, ' ');
        // An absent mode goes out as an empty token, which the reader turns back into nullptr.
        append_config_token(string, length, record->mode ? record->mode : "");
        gstr_append_char(string, length, ' ');
        append_config_token(string, length, record->parameter);
        gstr_append_char(string, length, ' ');
        gstr_append(string, length, codepage_mime_name(record->keyboard_codepage));
    }
}

// Command-line readers.

const char *opt_set_one(const option_row *row, char ***, int *)
{
    // A command-line reader returns nullptr to let parsing go on. This one takes no argument, so
    // argv and argc stay as they are.
    int_variable(row) = 1;
    return nullptr;
}

const char *opt_set_zero(const option_row *row, char ***, int *)
{
    int_variable(row) = 0;
    return nullptr;
}

// Sets the global directly; the variable named in the row is not used.
const char *opt_force_html(const option_row *, char ***, int *)
{
    force_html = 1;
    return nullptr;
}

// One reader serves both options, and the row's min says which: 1 for -dump, 2 for -source. The
// URL is no argument of either; parse_command_line picks it up as the ordinary one.
const char *opt_dump_mode(const option_row *row, char ***, int *)
{
    // Repeating the same option passes, but mixing the two is refused in either order.
    if (dump_mode && dump_mode != row->min) return "Can't use both -dump and -source";
    dump_mode = row->min;
    // A dump also implies -no-connect, so it runs in this process instead of going to an existing
    // instance.
    no_connect = 1;
    return nullptr;
}

// Copies straight into the buffer without the configuration reader, for options that have no
// configuration form. row->max must be the true size of the buffer and at least 1, because the
// last byte is written in any case.
const char *opt_read_command_string(const option_row *row, char ***argv, int *argc)
{
    if (!*argc) return PARAMETER_EXPECTED;
    copy_bounded(string_variable(row), **argv, row->max);
    string_variable(row)[row->max - 1] = 0;
    // Steps past the argument so that parse_command_line does not take it for an option or the
    // URL.
    ++*argv;
    --*argc;
    return nullptr;
}

// Hands the next argument to the configuration reader as one token, so a value on the
// command line obeys the rules of a configuration line.
const char *read_option_argument(const option_row *row, char ***argv, int *argc)
{
    // argc no longer counts the option itself, so 0 means that nothing follows it.
    if (!*argc) return PARAMETER_EXPECTED;
    char *token;
    int token_length;
    gstr_init(&token, &token_length);
    // Encodes the argument as a configuration token first, so that one with spaces, such as a user
    // agent, is read as a whole and not only up to the first space.
    append_config_token(&token, &token_length, **argv);
    // The token is freed before the message is used, so a configuration reader must not return a
    // pointer into the value it was given.
    const char *failure = row->read_config(row, token);
    mem_free(token);
    // An empty message counts as success here, while parse_command_line takes an empty message
    // from a command-line reader as a quiet stop. On a real failure the argument is not consumed.
    if (failure && *failure) return failure;
    ++*argv;
    --*argc;
    return nullptr;
}

// Declared ahead because main_options refers to it, while the body stands after the help text at
// the end.
const char *opt_print_help(const option_row *, char ***, int *);

// Returns an empty message: parse_command_line then stops and returns nullptr, but prints no
// error.
const char *opt_print_version(const option_row *, char ***, int *)
{
    fputs("Norfa 2.3\n", stdout);
    fflush(stdout);
    return "";
}

// Takes the rest of the command line as its one host name, so -lookup has to be the last option.
// Whether the lookup works or not, it ends parsing with the empty message.
const char *opt_lookup_host(const option_row *, char ***argv, int *argc)
{
    if (!*argc) return PARAMETER_EXPECTED;
    // The count still includes the host name, so 1 is the only value that gets through.
    if (*argc > 1) return "Too many parameters";
    unsigned char address[4];
    if (resolve_host_blocking(**argv, address)) {
        // herror writes its text to stderr, so stdout carries nothing but a found address.
        herror("error");
        return "";
    }
    // The bytes are printed in array order: {127, 0, 0, 1} gives 127.0.0.1.
    printf("%d.%d.%d.%d\n", address[0], address[1], address[2], address[3]);
    fflush(stdout);
    return "";
}

// Row shapes, one per kind.
constexpr option_row cmdline_only(option_cmdline_reader reader, void *variable,
                                  const char *name, int min = 0, int max = 0)
{
    // The leading 1 marks the row as in use; a 0 there ends the table. With no configuration name,
    // reader or writer, such an option can be neither read from nor saved to the file.
    return {1, reader, nullptr, nullptr, min, max, variable, nullptr, name};
}
constexpr option_row number_row(int *variable, int min, int max, const char *config,
                                const char *cmdline, bool saved = true)
{
    // With saved false the row loses only its writer; the value can still be read from the file if
    // config is given. min and max hold for both sources, as the command line goes through the
    // same reader.
    return {1, read_option_argument, read_number_option, saved ? write_number_option : nullptr,
            min, max, variable, config, cmdline};
}
// min and max are in hundredths of the value: 25 and 400 allow 0.25 to 4.
constexpr option_row double_row(double *variable, int min, int max, const char *config,
                                const char *cmdline)
{
    return {1, read_option_argument, read_double_option, write_double_option, min, max,
            variable, config, cmdline};
}
// Takes no size, so variable must point to a buffer of OPTION_STRING_SIZE bytes; a smaller one
// would be overrun by read_string_option.
constexpr option_row string_row(char *variable, const char *config, const char *cmdline)
{
    return {1, read_option_argument, read_string_option, write_string_option, 0,
            OPTION_STRING_SIZE, variable, config, cmdline};
}
// min is no limit here but a switch: 1 refuses UTF-8. max is not used by the codepage reader.
constexpr option_row codepage_row(int *variable, int min, const char *config,
                                  const char *cmdline, bool saved = true)
{
    return {1, read_option_argument, read_codepage_option,
            saved ? write_codepage_option : nullptr, min, 0, variable, config, cmdline};
}
// For options that may take several lines. The null command-line reader makes parse_command_line
// pass over the row, and a null writer, as for terminal2, gives a form that is still read but no
// longer written.
constexpr option_row config_list_row(option_config_reader reader, option_config_writer writer,
                                     void *variable, const char *config)
{
    return {1, nullptr, reader, writer, 0, 0, variable, config, nullptr};
}

}  // namespace

// Names are compared after one dash is dropped, so the entry "-help" is what makes "--help" work.
// The first match wins. Command-line and configuration names are separate strings and can differ
// in more than punctuation, as with http_bugs.aggressive_cache and aggressive-cache. The last row,
// with in_use 0, must stay last, because the search stops there.
const option_row main_options[] = {
    cmdline_only(opt_print_help, nullptr, "?"),
    cmdline_only(opt_print_help, nullptr, "h"),
    cmdline_only(opt_print_help, nullptr, "help"),
    cmdline_only(opt_print_help, nullptr, "-help"),
    cmdline_only(opt_lookup_host, nullptr, "lookup"),
    cmdline_only(opt_print_version, nullptr, "version"),
    cmdline_only(opt_set_one, &no_connect, "no-connect"),
    cmdline_only(opt_set_one, &anonymous, "anonymous"),
    cmdline_only(opt_set_one, &graphics_requested, "g"),
    cmdline_only(opt_set_zero, &graphics_requested, "no-g"),
    cmdline_only(opt_read_command_string, graphics_driver_name, "driver", 0, OPTION_STRING_SIZE),
    cmdline_only(opt_read_command_string, target_frame, "target", 0, OPTION_STRING_SIZE),
    cmdline_only(opt_read_command_string, graphics_mode_name, "mode", 0, OPTION_STRING_SIZE),
    cmdline_only(opt_read_command_string, x_display, "display", 0, OPTION_STRING_SIZE),
    number_row(&base_session, 0, INT_MAX, nullptr, "base-session", false),
    cmdline_only(opt_force_html, &force_html, "force-html"),
    cmdline_only(opt_dump_mode, nullptr, "source", 2, 2),
    cmdline_only(opt_dump_mode, nullptr, "dump", 1, 1),
    number_row(&dump_width, 10, 512, "dump_width", "width", false),
    codepage_row(&dump_codepage, 1, "dump_codepage", "codepage", false),
    number_row(&async_dns, 0, 1, "async_dns", "async-dns"),
    number_row(&download_utime, 0, 1, "download_utime", "download-utime"),
    number_row(&max_connections, 1, 99, "max_connections", "max-connections"),
    number_row(&max_connections_to_host, 1, 99, "max_connections_to_host", "max-connections-to-host"),
    number_row(&retries, 0, 16, "retries", "retries"),
    number_row(&receive_timeout, 1, 9999, "receive_timeout", "receive-timeout"),
    number_row(&unrestartable_receive_timeout, 1, 9999, "unrestartable_receive_timeout",
               "unrestartable-receive-timeout"),
    number_row(&format_cache_size, 0, 999, "format_cache_size", "format-cache-size"),
    number_row(&memory_cache_size, 0, INT_MAX, "memory_cache_size", "memory-cache-size"),
    number_row(&image_cache_size, 0, INT_MAX, "image_cache_size", "image-cache-size"),
    string_row(http_proxy, "http_proxy", "http-proxy"),
    string_row(ftp_proxy, "ftp_proxy", "ftp-proxy"),
    string_row(socks_proxy, "socks_proxy", "socks-proxy"),
    string_row(append_text_to_dns_lookups, "-append_text_to_dns_lookups", "append-text-to-dns-lookups"),
    number_row(&only_proxies, 0, 1, "only_proxies", "only-proxies"),
    string_row(download_dir, "download_dir", "download-dir"),
    {1, read_option_argument, read_language_option, write_language_option, 0, 0, &language,
     "language", "language"},
    number_row(&http_bugs.http10, 0, 1, "http_bugs.http10", "http-bugs.http10"),
    number_row(&http_bugs.allow_blacklist, 0, 1, "http_bugs.allow_blacklist", "http-bugs.allow-blacklist"),
    number_row(&http_bugs.bug_302_redirect, 0, 1, "http_bugs.bug_302_redirect", "http-bugs.bug-302-redirect"),
    number_row(&http_bugs.bug_post_no_keepalive, 0, 1, "http_bugs.bug_post_no_keepalive",
               "http-bugs.bug-post-no-keepalive"),
    number_row(&http_bugs.no_accept_charset, 0, 1, "http_bugs.no_accept_charset",
               "http-bugs.bug-no-accept-charset"),
    number_row(&http_bugs.no_compression, 0, 1, "http_bugs.no_compression", "http-bugs.no-compression"),
    number_row(&http_bugs.retry_internal_errors, 0, 1, "http_bugs.retry_internal_errors",
               "http-bugs.retry-internal-errors"),
    number_row(&http_bugs.aggressive_cache, 0, 1, "http_bugs.aggressive_cache", "aggressive-cache"),
    number_row(&http_referer, 0, 4, "http_referer", "http.referer"),
    string_row(fake_referer, "fake_referer", "http.fake-referer"),
    string_row(fake_useragent, "fake_useragent", "http.fake-user-agent"),
    string_row(http.extra_header, "http.extra_header", "http.extra-header"),
    string_row(ftp.anonymous_password, "ftp.anonymous_password", "ftp.anonymous-password"),
    number_row(&ftp.use_passive, 0, 1, "ftp.use_passive", "ftp.use-passive"),
    number_row(&ftp.fast, 0, 1, "ftp.fast", "ftp.fast"),
    number_row(&ftp.set_iptos, 0, 1, "ftp.set_iptos", "ftp.set-iptos"),
    number_row(&menu_font_size, 1, 500, "menu_font_size", "menu-font-size"),
    number_row(&background_color, 0, 0xFFFFFF, "background_color", "background-color"),
    number_row(&foreground_color, 0, 0xFFFFFF, "foreground_color", "foreground-color"),
    number_row(&scroll_bar_area_color, 0, 0xFFFFFF, "scroll_bar_area_color", "scroll-bar-area-color"),
    number_row(&scroll_bar_bar_color, 0, 0xFFFFFF, "scroll_bar_bar_color", "scroll-bar-bar-color"),
    number_row(&scroll_bar_frame_color, 0, 0xFFFFFF, "scroll_bar_frame_color", "scroll-bar-frame-color"),
    double_row(&display_red_gamma, 1, 10000, "display_red_gamma", "display-red-gamma"),
    double_row(&display_green_gamma, 1, 10000, "display_green_gamma", "display-green-gamma"),
    double_row(&display_blue_gamma, 1, 10000, "display_blue_gamma", "display-blue-gamma"),
    double_row(&user_gamma, 1, 10000, "user_gamma", "user-gamma"),
    double_row(&bfu_aspect, 25, 400, "bfu_aspect", "bfu-aspect"),
    number_row(&aspect_on, 0, 1, "aspect_on", "aspect-on"),
    number_row(&dither_letters, 0, 1, "dither_letters", "dither-letters"),
    number_row(&dither_images, 0, 1, "dither_images", "dither-images"),
    number_row(&display_optimize, 0, 2, "display_optimize", "display-optimize"),
    number_row(&gamma_correction, 0, 2, "gamma_correction", "gamma-correction"),
    number_row(&enable_javascript, 0, 1, "enable_javascript", "enable-javascript"),
    number_row(&verbose_javascript_errors, 0, 1, "verbose_javascript_errors", "js.verbose-errors"),
    number_row(&verbose_javascript_warnings, 0, 1, "verbose_javascript_warnings", "js.verbose-warnings"),
    number_row(&enable_all_conversions, 0, 1, "enable_all_conversions", "js.enable-all-conversions"),
    number_row(&enable_global_resolution, 0, 1, "enable_global_resolution", "js.enable-global-resolution"),
    number_row(&javascript_manual_confirmation, 0, 1, "javascript_manual_confirmation",
               "js.manual-confirmation"),
    number_row(&js_recursion_depth, 0, 999999, "js_recursion_depth", "js.recursion-depth"),
    number_row(&js_memory_limit, 1024, 30720, "js_memory_limit", "js.memory-limit"),
    codepage_row(&bookmarks_codepage, 0, "bookmarks_codepage", "bookmarks-codepage"),
    string_row(bookmarks_file, "bookmarks_file", "bookmarks-file"),
    codepage_row(&html_assume_codepage, 0, "assume_codepage", "assume-codepage", false),
    config_list_row(read_terminal_line, write_terminal_lines, &term_specs, "terminal"),
    config_list_row(read_terminal2_line, nullptr, &term_specs, "terminal2"),
    config_list_row(read_association_line, write_association_lines, nullptr, "association"),
    config_list_row(read_extension_line, write_extension_lines, nullptr, "extension"),
    config_list_row(read_program_line, write_program_lines, &mailto_programs, "mailto"),
    config_list_row(read_program_line, write_program_lines, &telnet_programs, "telnet"),
    config_list_row(read_program_line, write_program_lines, &tn3270_programs, "tn3270"),
    config_list_row(read_program_line, write_program_lines, &mms_programs, "mms"),
    config_list_row(read_program_line, write_program_lines, &magnet_programs, "magnet"),
    config_list_row(read_imageblock_line, write_imageblock_lines, nullptr, "imageblock"),
    config_list_row(read_driver_option, write_driver_options, &driver_options_list, "video_driver"),
    {0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// Searched after main_options on the command line, so a name used in both tables would reach the
// row there. It needs its own closing row.
const option_row html_options[] = {
    number_row(&html_hard_assume, 0, 1, "html_hard_assume", "html-hard-assume"),
    codepage_row(&html_assume_codepage, 0, "html_assume_codepage", "html-assume-codepage"),
    number_row(&html_tables, 0, 1, "html_tables", "html-tables"),
    number_row(&html_frames, 0, 1, "html_frames", "html-frames"),
    number_row(&html_images, 0, 1, "html_images", "html-images"),
    number_row(&html_image_names, 0, 1, "html_image_names", "html-image-names"),
    number_row(&html_display_images, 0, 1, "html_display_images", "html-display-images"),
    number_row(&html_image_scale, 1, 500, "html_image_scale", "html-image-scale"),
    number_row(&html_bare_image_autoscale, 0, 1, "html_bare_image_autoscale", "html-bare-image-autoscale"),
    number_row(&html_numbered_links, 0, 1, "html_numbered_links", "html-numbered-links"),
    number_row(&html_table_order, 0, 1, "html_table_order", "html-table-order"),
    number_row(&html_auto_refresh, 0, 1, "html_auto_refresh", "html-auto-refresh"),
    number_row(&html_target_in_new_window, 0, 1, "html_target_in_new_window",
               "html-target-in-new-window"),
    number_row(&html_margin, 0, 9, "html_margin", "html-margin"),
    number_row(&html_font_size, 1, 500, "html_font_size", "html-user-font-size"),
    {0, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

// The order of the tables is the order of the search; the nullptr ends it.
const option_row *const all_option_tables[] = {main_options, html_options, nullptr};

// Starts a configuration line. The newline comes first, so a line is ended by the next option and
// not by its own writer. The row must have a config_name, which holds for the rows here that have
// a writer.
void write_option_name(const option_row *row, char **string, int *length)
{
    gstr_append_char(string, length, '\n');
    gstr_append(string, length, row->config_name);
    gstr_append_char(string, length, ' ');
}

// Returns the record for a driver and creates one when there is none, so the result can be used
// without a null test. The record stays owned by driver_options_list. Names match without regard
// to case, and the spelling of the first call is kept.
driver_options *driver_options_for(const char *name)
{
    for (driver_options *record : list_elements<driver_options>(driver_options_list))
        if (!strcasecmp(record->name, name)) return record;
    size_t name_length = strlen(name);
    // The name is stored in the same block, behind the fixed members. The size adds only
    // name_length; the byte for the NUL comes out of sizeof(driver_options).
    auto *record = static_cast<driver_options *>(
        alloc_block(array_size(1, sizeof(driver_options) + name_length)));
    record->keyboard_codepage = codepage_by_name("iso-8859-1");
    record->mode = nullptr;
    // A heap copy, even though empty, because read_driver_option and free_option_state pass the
    // parameter to mem_free without a test.
    record->parameter = dup_string("");
    // Cleared by read_driver_option. Until then these are mere defaults and are not saved.
    record->never_set = 1;
    memcpy(record->name, name, name_length + 1);
    // Adding at the front is what write_driver_options counts on when it walks the list backwards.
    list_add_first(driver_options_list, &record->link);
    return record;
}

// Expects argc and argv without the program name, since the first entry is already treated as an
// argument. Returns the URL, "" when none was given, or nullptr when the program should not go on,
// be it after an error or after an option such as -version. The URL points into argv and is not
// copied. Options take effect as they are met, so those before a failing one stay set.
const char *parse_command_line(int argc, char **argv, const option_row *const *tables)
{
    const char *url = nullptr;
    while (argc) {
        // Moves past the option before its reader runs. For "-retries 5 host", the reader gets
        // argv at "5", consumes it, and the next round finds "host" as the URL.
        char *argument = *argv++;
        argc--;
        if (argument[0] != '-') {
            // Only one argument without a dash is accepted; a second is reported like an unknown
            // option.
            if (url) {
                fprintf(stderr, "Unknown option %s\n", argument);
                return nullptr;
            }
            url = argument;
            continue;
        }
        // Both loops also test found, so the search ends at the first match. Rows without a
        // command-line reader or name are passed over, which keeps a null name away from
        // strcasecmp.
        const option_row *found = nullptr;
        for (const option_row *const *table = tables; *table && !found; table++)
            for (const option_row *row = *table; row->in_use && !found; row++)
                if (row->read_cmdline && row->cmdline_name &&
                    !strcasecmp(row->cmdline_name, argument + 1))
                    found = row;
        // A lone "-" ends here too, as nothing is left of it to match a name.
        if (!found) {
            fprintf(stderr, "Unknown option %s\n", argument);
            return nullptr;
        }
        const char *failure = found->read_cmdline(found, &argv, &argc);
        if (!failure) continue;
        // An empty message means that the option has done its work, such as printing the help, so
        // nothing is reported, but parsing still stops.
        if (*failure) fprintf(stderr, "Error parsing option %s: %s\n", argument, failure);
        return nullptr;
    }
    // "" keeps a command line without a URL apart from nullptr, which means stop.
    return url ? url : "";
}

const char *parse_main_command_line(int argc, char **argv)
{
    return parse_command_line(argc, argv, all_option_tables);
}

// Frees what the option readers have built up. The string options live in static arrays and need
// nothing here.
void free_option_state()
{
    for (driver_options *record : list_elements<driver_options>(driver_options_list)) {
        // The mode may be null, but the parameter is a heap string in every record. The name lies
        // inside the record and goes with it.
        if (record->mode) mem_free(record->mode);
        mem_free(record->parameter);
        mem_free(record);
    }
    // The records were freed without being unlinked, so the head still points at them until it is
    // reset to an empty list.
    list_init(driver_options_list);
    free_associations();
    free_block_patterns();
    if (config_dir) mem_free(config_dir);
    // Cleared so that later code, or a second call, sees no directory instead of a freed pointer.
    config_dir = nullptr;
}

namespace {

// The help: usage, one block per option, then the keys.
constexpr char HELP_TEXT[] =
    "norfa [options] URL\n"
    "Options are:\n"
    "\n"
    " -g\n"
    "  Run in graphics mode.\n"
    " -no-g\n"
    "  Run in text mode (overrides previous -g).\n"
    " -driver <driver name>\n"
    "  Graphics driver to use. Drivers are: sdl.\n"
    " -mode <graphics mode>\n"
    "  Graphics mode of the driver, for example 320x240.\n"
    " -display <x-display>\n"
    "  Set X display to use.\n"
    " -force-html\n"
    "  Treat files with unknown type as html rather than text.\n"
    " -source <url>\n"
    "  Write unformatted data stream to stdout.\n"
    " -dump <url>\n"
    "  Write formatted document to stdout.\n"
    " -width <number>\n"
    "  For dump, document will be formatted to this screen width (but it can still\n"
    "    exceed it if lines can't be broken).\n"
    " -codepage <codepage>\n"
    "  For dump, convert output to specified character set --\n"
    "    for example iso-8859-2, windows-1250.\n"
    " -anonymous\n"
    "  Restrict norfa so that it can run on an anonymous account.\n"
    "    No local file browsing, no downloads. Executing viewers\n"
    "    is allowed, but user can't add or modify entries in\n"
    "    association table.\n"
    " -no-connect\n"
    "  Runs norfa as a separate instance - instead of connecting to\n"
    "    existing instance.\n"
    " -download-utime <0>/<1>\n"
    "  Set time of downloaded files to last modification time reported by server.\n"
    " -async-dns <0>/<1>\n"
    "  Asynchronous DNS resolver on(1)/off(0).\n"
    " -max-connections <max>\n"
    "  Maximum number of concurrent connections.\n"
    "    (default: 10)\n"
    " -max-connections-to-host <max>\n"
    "  Maximum number of concurrent connections to a given host.\n"
    "    (default: 8)\n"
    " -retries <retry>\n"
    "  Number of retries.\n"
    "    (default: 3)\n"
    " -receive-timeout <sec>\n"
    "  Timeout on receive.\n"
    "    (default: 120)\n"
    " -unrestartable-receive-timeout <sec>\n"
    "  Timeout on non restartable connections.\n"
    "    (default: 600)\n"
    " -format-cache-size <num>\n"
    "  Number of formatted document pages cached.\n"
    "    (default: 5)\n"
    " -memory-cache-size <bytes>\n"
    "  Cache memory in bytes.\n"
    "    (default: 1048576)\n"
    " -image-cache-size <bytes>\n"
    "  Image cache in bytes.\n"
    "    (default: 1048576)\n"
    " -http-proxy <host:port>\n"
    "  Host and port number of the HTTP proxy, or blank.\n"
    "    (default: )\n"
    " -ftp-proxy <host:port>\n"
    "  Host and port number of the FTP proxy, or blank.\n"
    "    (default: )\n"
    " -socks-proxy <user@host:port>\n"
    "  Userid, host and port of Socks4a, or blank.\n"
    "    (default: )\n"
    " -append-text-to-dns-lookups <text>\n"
    "  Append text to dns lookups. It is useful for specifying fixed\n"
    "    tor exit node.\n"
    "    (default: )\n"
    " -only-proxies <0>/<1>\n"
    "    (default 0)\n"
    "  \"1\" causes that norfa won't initiate any non-proxy connection.\n"
    "    It is useful for anonymization with tor or similar networks.\n"
    " -download-dir <path>\n"
    "  Default download directory.\n"
    "    (default: actual dir)\n"
    " -aggressive-cache <0>/<1>\n"
    "    (default 1)\n"
    "  Always cache everything regardless of server's caching recommendations.\n"
    "    Many servers deny caching even if their content is not changing\n"
    "    just to get more hits and more money from ads.\n"
    " -language <language>\n"
    "  Set user interface language.\n"
    " -http-bugs.http10 <0>/<1>\n"
    "    (default 0)\n"
    "  \"1\" forces using only HTTP/1.0 protocol. (useful for buggy servers\n"
    "    that claim to be HTTP/1.1 compliant but are not)\n"
    "    \"0\" use both HTTP/1.0 and HTTP/1.1.\n"
    " -http-bugs.allow-blacklist <0>/<1>\n"
    "    (default 1)\n"
    "  \"1\" defaults to using list of servers that have broken HTTP/1.1 support.\n"
    "    When norfa finds such server, it will retry the request with HTTP/1.0.\n"
    " -http-bugs.bug-302-redirect <0>/<1>\n"
    "    (default 1)\n"
    "  Process 302 redirect in a way that is incompatible with RFC1945 and RFC2068,\n"
    "    but the same as most browsers do. Many pages depend on it.\n"
    " -http-bugs.bug-post-no-keepalive <0>/<1>\n"
    "    (default 0)\n"
    "  No keepalive connection after post requests. For some buggy servers.\n"
    " -http-bugs.bug-no-accept-charset <0>/<1>\n"
    "    (default 0)\n"
    "  Do not send Accept-Charset field of HTTP header.\n"
    " -http-bugs.no-compression <0>/<1>\n"
    "    (default 0)\n"
    "  \"1\" causes that norfa won't advertise HTTP compression support (but it will\n"
    "    still accept compressed data).\n"
    " -http-bugs.retry-internal-errors <0>/<1>\n"
    "    (default 0)\n"
    "  Retry on internal server errors (50x).\n"
    " -http.referer <0>/<1>/<2>/<3>\n"
    "    (default 0)\n"
    "  0 - do not send referer.\n"
    "  1 - send the requested URL as referer.\n"
    "  2 - send fake referer.\n"
    "  3 - send real referer.\n"
    "  4 - send real referer only to the same server.\n"
    " -http.fake-referer <string>\n"
    "  Fake referer value.\n"
    " -http.fake-user-agent <string>\n"
    "  Fake user agent value.\n"
    " -http.extra-header <string>\n"
    "  Extra string added to HTTP header.\n"
    " -ftp.anonymous-password <string>\n"
    "  Password for anonymous ftp access.\n"
    " -ftp.use-passive <0>/<1>\n"
    "  Use ftp PASV command to bypass firewalls.\n"
    " -ftp.fast <0>/<1>\n"
    "  Send more ftp commands simultaneously. Faster response when\n"
    "    browsing ftp directories, but it is incompatible with RFC\n"
    "    and some servers don't like it.\n"
    " -ftp.set-iptos <0>/<1>\n"
    "  Set IP Type-of-service to high throughput on ftp connections.\n"
    " -menu-font-size <size>\n"
    "  Size of font in menu.\n"
    " -background-color 0xRRGGBB\n"
    "  Set menu background color in graphics mode, RRGGBB are hex.\n"
    " -foreground-color 0xRRGGBB\n"
    "  Set menu foreground color in graphics mode.\n"
    " -scroll-bar-area-color 0xRRGGBB\n"
    "  Set color of scroll bar area.\n"
    " -scroll-bar-bar-color 0xRRGGBB\n"
    "  Set color of scroll bar.\n"
    " -scroll-bar-frame-color 0xRRGGBB\n"
    "  Set color of scroll bar frame.\n"
    " -display-red-gamma <fp-value>\n"
    "  Red gamma of display.\n"
    "    (default 2.2)\n"
    " -display-green-gamma <fp-value>\n"
    "  Green gamma of display.\n"
    "    (default 2.2)\n"
    " -display-blue-gamma <fp-value>\n"
    "  Blue gamma of display.\n"
    "    (default 2.2)\n"
    " -user-gamma <fp-value>\n"
    "  Additional gamma.\n"
    "    (default 1.0)\n"
    " -bfu-aspect <fp-value>\n"
    "  Display aspect ratio.\n"
    " -aspect-on <0>/<1>\n"
    "  Enable aspect ratio correction.\n"
    " -dither-letters <0>/<1>\n"
    "  Do letter dithering.\n"
    " -dither-images <0>/<1>\n"
    "  Do image dithering.\n"
    " -display-optimize <0>/<1>/<2>\n"
    "  Optimize for CRT (0), LCD RGB (1), LCD BGR (2).\n"
    " -gamma-correction <0>/<1>/<2>\n"
    "    (default 2)\n"
    "  Type of gamma correction:\n"
    "    0 - 8-bit (fast).\n"
    "    1 - 16-bit (slow).\n"
    "    2 - automatically detect according to speed of FPU.\n"
    " -bookmarks-codepage <codepage>\n"
    "  Character set of bookmarks file.\n"
    " -bookmarks-file <file>\n"
    "  File to store bookmarks.\n"
    " -html-assume-codepage <codepage>\n"
    "  If server didn't specify document character set, assume this.\n"
    " -html-hard-assume <0>/<1>\n"
    "  Use always character set from \"-html-assume-codepage\" no matter\n"
    "    what server sent.\n"
    " -html-tables <0>/<1>\n"
    "  Render tables. (0) causes tables to be shown as plain text, cell after cell.\n"
    " -html-frames <0>/<1>\n"
    "  Render frames. (0) causes frames to be shown as a list of links.\n"
    " -html-images <0>/<1>\n"
    "  Display links to unnamed images as [IMG].\n"
    " -html-image-names <0>/<1>\n"
    "  Display filename of an image instead of [IMG].\n"
    " -html-display-images <0>/<1>\n"
    "  Display images in graphics mode.\n"
    " -html-image-scale <percent>\n"
    "  Scale images in graphics mode.\n"
    " -html-bare-image-autoscale <0>/<1>\n"
    "  Autoscale images displayed on full screen.\n"
    " -html-numbered-links <0>/<1>\n"
    "  Number links in text mode.\n"
    " -html-table-order <0>/<1>\n"
    "  In text mode, walk through table by rows (0) or columns (1).\n"
    " -html-auto-refresh <0>/<1>\n"
    "  Process refresh to other page (1), or display link to that page (0).\n"
    " -html-target-in-new-window <0>/<1>\n"
    "  Allow opening new windows from html.\n"
    " -html-margin <number of spaces>\n"
    "  Text margin.\n"
    " -html-user-font-size <size>\n"
    "  Size of font on pages in graphics mode.\n"
    " -lookup <hostname>\n"
    "  Does name lookup, like command \"host\".\n"
    " -version\n"
    "  Prints the norfa version number and exits.\n"
    " -help\n"
    "  Prints this help screen\n"
    "\n"
    "Keys:\n"
    "\tESC\tdisplay menu\n"
    "\t^C\tquit\n"
    "\t^P\tscroll up\n"
    "\t^N\tscroll down\n"
    "\t[, ]\tscroll left, right\n"
    "\tup, down\tselect link\n"
    "\t->, enter\tfollow link\n"
    "\t<-, z\tgo back\n"
    "\tg\tgo to url\n"
    "\tG\tgo to url based on current url\n"
    "\t^G\tgo to url based on current link\n"
    "\t^R\treload\n"
    "\t/\tsearch\n"
    "\t?\tsearch back\n"
    "\tn\tfind next\n"
    "\tN\tfind previous\n"
    "\t=\tdocument info\n"
    "\t\\\tdocument source\n"
    "\t|\tHTTP header\n"
    "\t*\tshow or hide images as link entries (text mode)\n"
    "\td\tdownload\n"
    "\ts\tbookmarks\n"
    "\tq\tquit or close current window\n"
    "\t^X\tcut to clipboard\n"
    "\t^V\tpaste from clipboard\n"
    "\t^K\tcut line (in textarea) or text to the end (in field)\n"
    "\t^U\tcut all text before cursor\n"
    "\t^W\tautocomplete url\n"
    "\tAlt-1 .. Alt-9\tswitch virtual screens\n"
    "\n"
    "Keys for braille terminal:\n"
    "\tarrows\tmove the cursor\n"
    "\tenter\tfollow link\n"
    "\ta\tcursor to status line\n"
    "\tw\tcursor to title\n"
    "\t^Y\tnext link\n"
    "\t^T\tprevious link\n"
    "\ty\tnext word\n"
    "\tt\tprevious word\n"
    "\t^O\tnext form field entry\n";

// The body of the function declared above the option tables; both unnamed namespaces in a source
// file are the same one. Four rows lead here: -?, -h, -help and --help.
const char *opt_print_help(const option_row *, char ***, int *)
{
    fputs(HELP_TEXT, stdout);
    // Pushes the text out before control goes back, so it does not depend on how the program ends.
    // The empty message then stops parsing without an error.
    fflush(stdout);
    return "";
}

}  // namespace
