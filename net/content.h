// net/content.h: what a cached document is and how to read it: its content type and
// encoding, a file name to save it under, its bytes decompressed when the server
// compressed them, and the text escaping that HTML listings and %XX decoding share.
#pragma once

struct cache_entry;
struct object_request;
struct terminal;

// The document's type: the Content-Type value (cut at ';', unquoted), a guess from the
// URL for the generic types text/plain and application/octet-stream, else "text/html"
// under -force-html or "text/plain". A new string, never NULL.
char *deduce_content_type(const char *head, const char *url);
// A type guessed from the extension of the URL's last path segment; a new string, or
// NULL when the extension says nothing.
char *extension_content_type(const char *url);
// The content encoding from the head or the URL's name ("gzip", "bzip2", ...); a new
// string or NULL.
char *deduce_content_encoding(const char *head, const char *url);
// "gz", "Z" or "bz2" for the encodings that have a file suffix, else NULL. Static text.
const char *encoding_file_suffix(const char *encoding);
// 1 for the HTML types, else 0.
int content_type_is_html(const char *type);
// The name a server suggests (Content-Disposition filename, else Content-Type name),
// with '/' as '-'; a new string, or NULL when there is none.
char *content_disposition_name(const char *head);
// A file name for saving the document, with a suffix fitting its type and encoding;
// decompressed says the file will be written decoded. A new string.
char *file_name_for_saving(const char *url, const char *head, int decompressed);

// The document's bytes, decompressed for gzip and deflate (the copy stays in the entry
// until its data changes), else as stored. 0 with [*start, *end), or 1 when there are
// none. A decoding problem is reported once per terminal, or through *failed when given;
// what was decoded up to it is kept, and with nothing decoded the raw bytes are given.
int get_decoded_entry_data(terminal *term, cache_entry *entry, const unsigned char **start,
                           const unsigned char **end, int *failed);
// get_decoded_entry_data for the request's locked entry; 1 for a NULL request.
int object_request_data(object_request *request, const unsigned char **start,
                        const unsigned char **end);
// Reports a decoding problem of the entry: marks its server as one that must not be
// asked for compression, and sets *failed when given. library names the decoder.
void decoding_error(terminal *term, cache_entry *entry, const char *library, const char *message,
                    int *failed);

// Escaping modes of append_converted_text.
enum text_conversion_mode {
    CONVERT_FILE_NAME = -2,   // %XX decoded, control characters dropped
    CONVERT_URL_DECODED_HTML = -1,   // %XX decoded, then as CONVERT_HTML
    CONVERT_HTML = 0,         // safe inside HTML, blanks as &nbsp;
    CONVERT_URL_HTML = 1,     // a URL safe inside HTML: '%' and '#' as %XX, blanks kept
};
// Appends length bytes of text to the growing string {*string, *length} in the mode;
// bytes below 32 are dropped in every mode.
void append_converted_text(char **string, int *length, const char *text, int text_length, int mode);
