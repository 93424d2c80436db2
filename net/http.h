// net/http.h: HTTP/1.0 and 1.1 over a connection: the request, the reply head, plain
// and chunked bodies, keep-alive; and the header and date parsers the system shares.
#pragma once

#include <cstdint>
#include <ctime>

struct connection;
struct read_buffer;

// The connection's protocol_data while HTTP runs.
struct http_request_state {
    int workarounds;              // the target host's server workarounds at the request
    int http10;                   // sent as HTTP/1.0
    int close;                    // the connection closes after the reply
    std::int64_t remaining;       // body bytes still expected; -1 unknown; -2 chunked
    int version;                  // the reply's major*10 + minor; 0 without one
    int chunk_remaining;          // -1 awaiting a size line; -2 in the trailer
    int scanned;                  // bytes of the buffer's unfinished head or line that
                                  // were searched for its end, so no read rescans them
};

// How long an idle HTTP socket is kept.
constexpr int HTTP_KEEPALIVE_MS = 300000;

// Fetch handlers of "http" and "proxy".
void http_fetch(connection *conn);
void proxy_fetch(connection *conn);
void send_http_request(connection *conn);
// Appends text up to its first 0 or 0x01 byte: '\' as '/', bytes below '!' as %XX.
void escape_request_url(char **string, int *length, const char *text);

// The value of the first header line called name (ignoring case), after the status line;
// a new string, or NULL. *position, when given, gets where the value starts in head.
char *find_header_value(const char *head, const char *name, const char **position);
// The ';'-separated parameter called name (a prefix, ignoring case) of a header value;
// a new string or NULL. from_start looks from the value's start instead of its first ';'.
char *find_header_parameter(const char *value, const char *name, int from_start);
// The status line: 0 with the code (200 when it has none) and the version, or -1.
int parse_http_status(const char *head, int *code, int *version);

void http_reply_head(connection *conn, read_buffer *buffer);
void http_reply_body(connection *conn, read_buffer *buffer);
// Ends a connection whose reply was read: parks its socket or closes it.
void http_end_request(connection *conn, int keep_entry);

// A date of the RFC 1123, RFC 850 or asctime form, in UTC; 0 when it is none of them.
std::time_t parse_http_date(const char *text);
