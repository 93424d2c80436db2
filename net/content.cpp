// net/content.cpp: content type and encoding of cached documents, save names, gzip and
// deflate decoding with zlib, and the text escaping of listings.
#include "net/content.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "browse/associations.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "core/terminal.h"
#include "net/cache.h"
#include "net/http.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/url.h"

namespace {

bool starts_nocase(const char *text, const char *prefix)
{
    return !case_differs_n(text, prefix, int(strlen(prefix)));
}

bool equals_nocase(const char *a, const char *b)
{
    return !case_differs_n(a, b, int(strlen(b)) + 1);
}

bool ends_nocase(const char *text, int length, const char *suffix)
{
    int suffix_length = int(strlen(suffix));
    return length >= suffix_length && !case_differs_n(text + length - suffix_length, suffix, suffix_length);
}

// The path part of url that names a file: its data part (the whole URL when it does not
// parse) up to the fragment, the POST part and, for http and https, the query.
void file_path_of(const char *url, const char **path, int *path_length)
{
    const char *data = get_url_data(url);
    if (!data) data = url;
    bool http = starts_nocase(url, "http");
    const char *end = data;
    while (*end && *end != '#' && *end != URL_POST_MARK && !(http && (*end == '?' || *end == ';'))) end++;
    *path = data;
    *path_length = int(end - data);
}

const char *last_segment(const char *path, int length)
{
    const char *segment = path;
    for (int i = 0; i < length; i++)
        if (path[i] == '/') segment = path + i + 1;
    return segment;
}

// The file extension of the path: behind the last '.' of its last segment, or behind
// the one before a closing compression suffix (a.tar.gz gives "tar").
void path_extension(const char *path, int length, const char **extension, int *extension_length)
{
    const char *segment = last_segment(path, length);
    const char *end = path + length;
    const char *dot = nullptr;
    for (const char *p = segment; p < end; p++)
        if (*p == '.') dot = p;
    *extension = nullptr;
    *extension_length = 0;
    if (!dot) return;
    int tail = int(end - dot);
    if ((tail == 2 && !case_differs_n(dot, ".z", 2)) || (tail == 3 && !case_differs_n(dot, ".gz", 3)) ||
        (tail == 4 && !case_differs_n(dot, ".bz2", 4))) {
        const char *before = nullptr;
        for (const char *p = segment; p < dot; p++)
            if (*p == '.') before = p;
        if (before) dot = before;
    }
    const char *start = dot + 1;
    const char *stop = start;
    while (stop < end && *stop != '.' && *stop != '/') stop++;
    *extension = start;
    *extension_length = int(stop - start);
}

bool extension_is(const char *extension, int length, const char *name)
{
    return int(strlen(name)) == length && !case_differs_n(extension, name, length);
}

struct builtin_type {
    const char *extension;
    const char *type;
};

// extension, content type
constexpr builtin_type builtin_types[] = {
    {"jpg",   "image/jpeg"},
    {"jpeg",  "image/jpeg"},
    {"pjpg",  "image/jpeg"},
    {"pjpeg", "image/jpeg"},
    {"png",   "image/png"},
    {"gif",   "image/gif"},
    {"xbm",   "image/x-xbitmap"},
    {"tif",   "image/tiff"},
    {"tiff",  "image/tiff"},
};

// The first extension rule whose list holds the text behind some '.' of the segment.
const char *extension_rule_type(const char *segment, int length)
{
    for (struct extension *rule : list_elements<struct extension>(extension_list.link)) {
        for (int i = 0; i < length; i++) {
            if (segment[i] != '.') continue;
            if (is_in_comma_list(rule->extensions, segment + i + 1, length - i - 1)) return rule->content_type;
        }
    }
    return nullptr;
}

const char *extension_rule_type_of(const char *extension, int length)
{
    for (struct extension *rule : list_elements<struct extension>(extension_list.link))
        if (is_in_comma_list(rule->extensions, extension, length)) return rule->content_type;
    return nullptr;
}

bool is_association_type(const char *type)
{
    for (association *a : list_elements<association>(association_list.link))
        if (a->content_types && is_in_comma_list(a->content_types, type, int(strlen(type)))) return true;
    return false;
}

// The head's Content-Type cut at its first ';', trailing blanks and controls removed and
// unquoted; NULL without one.
char *content_type_value(const char *head)
{
    if (!head) return nullptr;
    char *value = find_header_value(head, "Content-Type", nullptr);
    if (!value) return nullptr;
    char *semicolon = strchr(value, ';');
    if (semicolon) *semicolon = 0;
    int length = int(strlen(value));
    while (length && static_cast<unsigned char>(value[length - 1]) <= 32) value[--length] = 0;
    if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
        memmove(value, value + 1, size_t(length) - 2);
        value[length - 2] = 0;
    }
    return value;
}

// The encoding that a name ending in ".gz" or ".bz2" implies.
const char *encoding_of_name(const char *name, int length)
{
    if (ends_nocase(name, length, ".gz")) return "gzip";
    if (ends_nocase(name, length, ".bz2")) return "bzip2";
    return nullptr;
}

void append_hex_escape(char **string, int *length, unsigned char byte)
{
    static const char hex[] = "0123456789ABCDEF";
    gstr_append_char(string, length, '%');
    gstr_append_char(string, length, static_cast<unsigned char>(hex[byte >> 4]));
    gstr_append_char(string, length, static_cast<unsigned char>(hex[byte & 15]));
}

int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void replace_slashes(char *name)
{
    for (char *p = name; *p; p++)
        if (*p == '/') *p = '-';
}

struct suffix_row {
    const char *type;
    const char *suffix;
};

// content type, file suffix
constexpr suffix_row image_suffixes[] = {
    {"image/jpeg",  "jpg"},
    {"image/jpg",   "jpg"},
    {"image/jpe",   "jpg"},
    {"image/pjpe",  "jpg"},
    {"image/pjpeg", "jpg"},
    {"image/pjpg",  "jpg"},
    {"image/png",   "png"},
    {"image/x-png", "png"},
    {"image/gif",   "gif"},
    {"image/x-bitmap", "xbm"},
    {"image/tiff",  "tiff"},
    {"image/tif",   "tiff"},
};

// The suffix (without '.') for a type, as a new string, or NULL.
char *suffix_for_type(const char *type)
{
    if (content_type_is_html(type)) return dup_string("html");
    for (struct extension *rule : list_elements<struct extension>(extension_list.link)) {
        if (!rule->content_type || !equals_nocase(rule->content_type, type)) continue;
        // Trimmed as the comma list's items are.
        const char *first = rule->extensions;
        while (*first && *first != ',' && static_cast<unsigned char>(*first) <= 32) first++;
        const char *end = first;
        while (*end && *end != ',') end++;
        while (end > first && static_cast<unsigned char>(end[-1]) <= 32) end--;
        return copy_bytes_to_string(first, int(end - first));
    }
    for (const suffix_row &row : image_suffixes)
        if (equals_nocase(type, row.type)) return dup_string(row.suffix);
    if (!starts_nocase(type, "application/x-")) return nullptr;
    const char *rest = type + strlen("application/x-");
    for (const char *archive : {"z", "gz", "gzip", "bz2", "bzip2"})
        if (equals_nocase(rest, archive)) return nullptr;
    // The rest becomes part of a file name: a '/' there would name a directory.
    if (strchr(rest, '-') || strchr(rest, '/') || strlen(rest) > 4) return nullptr;
    return dup_string(rest);
}

// Decoding.

// Decoded documents stop growing here: a small hostile body must not exhaust memory.
int decoded_size_limit()
{
    constexpr long long floor = 16LL << 20;
    constexpr long long ceiling = 256LL << 20;
    return int(std::clamp(64LL * memory_cache_size, floor, ceiling));
}

enum inflate_format { INFLATE_NONE, INFLATE_GZIP, INFLATE_ZLIB, INFLATE_RAW };

struct inflate_output {
    unsigned char *bytes;
    int used;
    int capacity;
    int limit;
};

// Doubles the room of out up to its limit; false when it is full at the limit.
bool grow_output(inflate_output *out)
{
    if (out->capacity >= out->limit) return false;
    int capacity = int(std::min<long long>(2LL * out->capacity, out->limit));
    out->bytes = static_cast<unsigned char *>(mem_realloc(out->bytes, capacity));
    out->capacity = capacity;
    return true;
}

int window_bits(inflate_format format)
{
    switch (format) {
    case INFLATE_GZIP: return 31;
    case INFLATE_ZLIB: return 15;
    case INFLATE_RAW:  return -15;
    case INFLATE_NONE: break;
    }
    report_internal_error("window_bits: no format");
}

const char *init_error_text(int result)
{
    switch (result) {
    case Z_VERSION_ERROR: return "Bad zlib version";
    case Z_STREAM_ERROR:  return "Invalid parameter";
    case Z_MEM_ERROR:     return "Out of memory";
    }
    return "Unknown return value on inflateInit2";
}

// The outcome of inflating one stream.
enum stream_result { STREAM_ENDED, STREAM_INPUT_USED, STREAM_NOT_THIS_FORMAT, STREAM_FAILED };

// Inflates one stream from *input; *input and *input_length are advanced past what was
// used. A failure leaves its text in *message.
stream_result inflate_stream(inflate_format format, const unsigned char **input, long long *input_length,
                             inflate_output *out, const char **message)
{
    z_stream z = {};
    int result = inflateInit2(&z, window_bits(format));
    if (result != Z_OK) {
        *message = init_error_text(result);
        return STREAM_FAILED;
    }
    z.next_in = const_cast<unsigned char *>(*input);
    z.avail_in = uInt(std::min<long long>(*input_length, 0x7FFFFFFF));
    stream_result outcome = STREAM_INPUT_USED;
    for (;;) {
        if (out->used == out->capacity && !grow_output(out)) {
            *message = "Decompressed document too large";
            outcome = STREAM_FAILED;
            break;
        }
        z.next_out = out->bytes + out->used;
        z.avail_out = uInt(out->capacity - out->used);
        result = inflate(&z, Z_SYNC_FLUSH);
        out->used = out->capacity - int(z.avail_out);
        if (result == Z_STREAM_END) {
            outcome = STREAM_ENDED;
            break;
        }
        if (result == Z_OK || result == Z_BUF_ERROR) {
            // Without room the loop grows the output; without input the stream stops
            // here, which is where a document still loading ends for now.
            if (z.avail_out == 0) continue;
            break;
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
            bool untouched = z.total_out == 0 && format == INFLATE_ZLIB;
            *message = z.msg ? z.msg : "Error in compressed data";
            outcome = untouched ? STREAM_NOT_THIS_FORMAT : STREAM_FAILED;
        } else {
            *message = result == Z_MEM_ERROR ? "Out of memory"
                     : result == Z_STREAM_ERROR ? "Internal error on inflate"
                     : "Unknown return value on inflate";
            outcome = STREAM_FAILED;
        }
        break;
    }
    // z.msg is a static text of the library: it outlives inflateEnd.
    long long used = (long long)(z.next_in - *input);
    *input += used;
    *input_length -= used;
    result = inflateEnd(&z);
    if (result != Z_OK && outcome != STREAM_FAILED && outcome != STREAM_NOT_THIS_FORMAT) {
        *message = result == Z_STREAM_ERROR ? "Internal error on inflateEnd" : "Unknown return value on inflateEnd";
        outcome = STREAM_FAILED;
    }
    return outcome;
}

inflate_format format_of_encoding(const char *encoding)
{
    if (!encoding) return INFLATE_NONE;
    if (equals_nocase(encoding, "gzip") || equals_nocase(encoding, "x-gzip")) return INFLATE_GZIP;
    if (equals_nocase(encoding, "deflate")) return INFLATE_ZLIB;
    return INFLATE_NONE;
}

// Another gzip member follows only where the rest starts with its magic bytes; anything
// else behind a member is padding.
bool next_member_follows(inflate_format format, const unsigned char *input, long long length)
{
    return format == INFLATE_GZIP && length >= 2 && input[0] == 0x1F && input[1] == 0x8B;
}

// Inflates the whole input into a new block; *decoded_length 0 when nothing came out.
// A failure is reported through decoding_error.
unsigned char *inflate_document(terminal *term, cache_entry *entry, inflate_format format,
                                const unsigned char *input, long long input_length, int *decoded_length,
                                int *failed)
{
    inflate_output out = {};
    out.limit = decoded_size_limit();
    long long initial = input_length ? (input_length + 4095) / 4096 * 4096 : 4096;
    out.capacity = int(std::min<long long>(initial, out.limit));
    out.bytes = static_cast<unsigned char *>(alloc_block(out.capacity));
    const char *message = nullptr;
    bool first = true;
    while (input_length > 0) {
        const unsigned char *start = input;
        long long start_length = input_length;
        stream_result result = inflate_stream(format, &input, &input_length, &out, &message);
        if (result == STREAM_NOT_THIS_FORMAT && first) {
            // A "deflate" body sent without the zlib header.
            format = INFLATE_RAW;
            input = start;
            input_length = start_length;
            result = inflate_stream(format, &input, &input_length, &out, &message);
        }
        first = false;
        if (result == STREAM_FAILED || result == STREAM_NOT_THIS_FORMAT) {
            decoding_error(term, entry, "zlib", message, failed);
            break;
        }
        if (result == STREAM_INPUT_USED || !next_member_follows(format, input, input_length)) break;
    }
    *decoded_length = out.used;
    if (!out.used) {
        mem_free(out.bytes);
        return nullptr;
    }
    return static_cast<unsigned char *>(mem_realloc(out.bytes, out.used));
}

// The run of fragments from offset 0 as one block, or NULL when there is none.
cache_fragment *merged_first_fragment(cache_entry *entry)
{
    merge_cache_fragments(entry);
    if (list_empty(entry->fragments)) return nullptr;
    auto *first = list_item<cache_fragment>(entry->fragments.next);
    if (first->offset || !first->length) return nullptr;
    return first;
}

bool shows_decoding_error(terminal *term)
{
    for (window *win : list_elements<window>(term->windows)) {
        if (win->handler != dialog_window_handler) continue;
        if (static_cast<dialog_data *>(win->data)->dlg->title == TXT(T_DECOMPRESSION_ERROR)) return true;
    }
    return false;
}

void show_decoding_error(terminal *term, const char *url, const char *library, const char *message)
{
    char *shown_url = dup_string(url);
    if (char *post = strchr(shown_url, URL_POST_MARK)) *post = 0;
    message_box(term, new_free_list({shown_url}), TXT(T_DECOMPRESSION_ERROR), TEXT_LIST | ALIGN_CENTER,
                {TXT(T_ERROR_DECOMPRESSING), shown_url, TXT(T_WITH), library, ": ", message}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

}  // namespace

char *extension_content_type(const char *url)
{
    const char *path;
    int path_length;
    file_path_of(url, &path, &path_length);
    const char *extension;
    int extension_length;
    path_extension(path, path_length, &extension, &extension_length);
    if (extension_is(extension, extension_length, "htm") || extension_is(extension, extension_length, "html"))
        return dup_string("text/html");

    const char *rule_type;
    if (memchr(path, '/', size_t(path_length))) {
        const char *segment = last_segment(path, path_length);
        rule_type = extension_rule_type(segment, int(path + path_length - segment));
    } else {
        rule_type = extension_rule_type_of(extension, extension_length);
    }
    if (rule_type) return dup_string(rule_type);

    for (const builtin_type &row : builtin_types)
        if (extension_is(extension, extension_length, row.extension)) return dup_string(row.type);
    if (!extension_length) return nullptr;
    char *guess = dup_string("application/x-");
    char *tail = copy_bytes_to_string(extension, extension_length);
    heap_str_append(&guess, tail);
    mem_free(tail);
    if (is_association_type(guess)) return guess;
    mem_free(guess);
    return nullptr;
}

char *deduce_content_type(const char *head, const char *url)
{
    char *value = content_type_value(head);
    if (value) {
        bool generic = equals_nocase(value, "text/plain") || equals_nocase(value, "application/octet-stream") ||
                       equals_nocase(value, "application/octetstream") ||
                       equals_nocase(value, "application/octet_stream");
        if (generic) {
            char *guess = extension_content_type(url);
            if (guess) {
                mem_free(value);
                return guess;
            }
        }
        if (*value) return value;
        mem_free(value);
    }
    char *guess = extension_content_type(url);
    if (guess) return guess;
    return dup_string(force_html ? "text/html" : "text/plain");
}

char *deduce_content_encoding(const char *head, const char *url)
{
    if (head) {
        char *value = find_header_value(head, "Content-Encoding", nullptr);
        if (value) return value;
        char *type = content_type_value(head);
        if (type) {
            const char *implied = equals_nocase(type, "application/x-gzip")    ? "gzip"
                                : equals_nocase(type, "application/x-bzip2") ? "bzip2"
                                : nullptr;
            mem_free(type);
            if (implied) return dup_string(implied);
        }
        int code, version;
        if (!parse_http_status(head, &code, &version) && code >= 300) return nullptr;
    }
    const char *path;
    int path_length;
    file_path_of(url, &path, &path_length);
    if (!path[path_length]) {
        const char *implied = encoding_of_name(path, path_length);
        if (implied) return dup_string(implied);
    }
    char *name = head ? content_disposition_name(head) : nullptr;
    if (!name) return nullptr;
    const char *implied = encoding_of_name(name, int(strlen(name)));
    mem_free(name);
    return implied ? dup_string(implied) : nullptr;
}

const char *encoding_file_suffix(const char *encoding)
{
    if (equals_nocase(encoding, "gzip") || equals_nocase(encoding, "x-gzip")) return "gz";
    if (equals_nocase(encoding, "compress") || equals_nocase(encoding, "x-compress")) return "Z";
    if (equals_nocase(encoding, "bzip2")) return "bz2";
    return nullptr;
}

int content_type_is_html(const char *type)
{
    return equals_nocase(type, "text/html") || equals_nocase(type, "text/x-server-parsed-html") ||
           starts_nocase(type, "application/xhtml");
}

char *content_disposition_name(const char *head)
{
    char *name = nullptr;
    char *value = find_header_value(head, "Content-Disposition", nullptr);
    if (value) {
        name = find_header_parameter(value, "filename", 1);
        mem_free(value);
    }
    if (!name) {
        value = find_header_value(head, "Content-Type", nullptr);
        if (value) {
            name = find_header_parameter(value, "name", 0);
            mem_free(value);
        }
    }
    if (!name) return nullptr;
    if (!*name) {
        mem_free(name);
        return nullptr;
    }
    replace_slashes(name);
    return name;
}

char *file_name_for_saving(const char *url, const char *head, int decompressed)
{
    char *base = head ? content_disposition_name(head) : nullptr;
    char *suffix = dup_string("");
    if (!base) {
        const char *path;
        int path_length;
        file_path_of(url, &path, &path_length);
        const char *segment = last_segment(path, path_length);
        int length;
        gstr_init(&base, &length);
        append_converted_text(&base, &length, segment, int(path + path_length - segment), CONVERT_FILE_NAME);
        replace_slashes(base);
        char *type_line = head ? find_header_value(head, "Content-Type", nullptr) : nullptr;
        if (type_line) {
            mem_free(type_line);
            char *type = deduce_content_type(head, url);
            char *chosen = suffix_for_type(type);
            mem_free(type);
            if (chosen) {
                heap_str_append(&suffix, ".");
                heap_str_append(&suffix, chosen);
                mem_free(chosen);
            }
        }
    }

    char *encoding = deduce_content_encoding(head, url);
    const char *encoded_suffix = encoding ? encoding_file_suffix(encoding) : nullptr;
    if (encoding) mem_free(encoding);
    if (encoded_suffix) {
        int base_length = int(strlen(base));
        int tail = int(strlen(encoded_suffix)) + 1;
        if (decompressed) {
            if (base_length > tail && base[base_length - tail] == '.' &&
                !case_differs_n(base + base_length - tail + 1, encoded_suffix, tail - 1))
                base[base_length - tail] = 0;
        } else {
            heap_str_append(&suffix, ".");
            heap_str_append(&suffix, encoded_suffix);
        }
    }

    if (*suffix && !ends_nocase(base, int(strlen(base)), suffix)) {
        char *dot = strrchr(base, '.');
        if (dot) *dot = 0;
        heap_str_append(&base, suffix);
    }
    mem_free(suffix);
    return base;
}

void decoding_error(terminal *term, cache_entry *entry, const char *library, const char *message,
                    int *failed)
{
    if (term && (failed || !shows_decoding_error(term))) show_decoding_error(term, entry->url, library, message);
    char *coding = entry->head ? find_header_value(entry->head, "Content-Encoding", nullptr) : nullptr;
    if (coding) {
        mem_free(coding);
        char *host = url_host_copy(entry->url);
        add_server_workarounds(host, WORKAROUND_NO_COMPRESSION);
        mem_free(host);
    }
    if (failed) *failed = 1;
}

int get_decoded_entry_data(terminal *term, cache_entry *entry, const unsigned char **start,
                           const unsigned char **end, int *failed)
{
    *start = *end = nullptr;
    if (failed) *failed = 0;
    if (!entry) return 1;
    if (entry->decoded) {
        *start = entry->decoded;
        *end = entry->decoded + entry->decoded_length;
        return 0;
    }
    char *encoding = deduce_content_encoding(entry->head, entry->url);
    inflate_format format = format_of_encoding(encoding);
    if (encoding) mem_free(encoding);

    cache_fragment *first = merged_first_fragment(entry);
    if (!first) return 1;
    if (format != INFLATE_NONE) {
        int length;
        unsigned char *decoded =
            inflate_document(term, entry, format, first->data, (long long)first->length, &length, failed);
        if (decoded) {
            entry->decoded = decoded;
            entry->decoded_length = length;
            *start = decoded;
            *end = decoded + length;
            return 0;
        }
    }
    *start = first->data;
    *end = first->data + first->length;
    return 0;
}

int object_request_data(object_request *request, const unsigned char **start, const unsigned char **end)
{
    if (!request) {
        *start = *end = nullptr;
        return 1;
    }
    return get_decoded_entry_data(terminal_by_id(request->terminal_id), request->locked_entry, start, end,
                                  nullptr);
}

void append_converted_text(char **string, int *length, const char *text, int text_length, int mode)
{
    for (int i = 0; i < text_length; i++) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 32) continue;
        if (mode == CONVERT_URL_HTML && (byte == '%' || byte == '#')) {
            append_hex_escape(string, length, byte);
            continue;
        }
        if (mode < 0 && byte == '%' && i + 2 < text_length && hex_digit(static_cast<unsigned char>(text[i + 1])) >= 0) {
            int high = hex_digit(static_cast<unsigned char>(text[i + 1]));
            int low = hex_digit(static_cast<unsigned char>(text[i + 2]));
            byte = static_cast<unsigned char>(high * 16 + std::max(low, 0));
            i += 2;
            if (byte < 32) continue;
        }
        if (byte == ' ') {
            if (mode == CONVERT_HTML || mode == CONVERT_URL_DECODED_HTML)
                gstr_append(string, length, "&nbsp;");
            else
                gstr_append_char(string, length, ' ');
            continue;
        }
        if (mode != CONVERT_FILE_NAME && strchr("\"'&<>", byte)) {
            gstr_append(string, length, "&#");
            gstr_append_number(string, length, byte);
            gstr_append_char(string, length, ';');
            continue;
        }
        gstr_append_char(string, length, byte);
    }
}
