#!/usr/bin/env python3
"""An HTTP peer for the form tests: serves the files of a directory and records every
request it gets, whole, in a log.

    form_recorder.py PORT FIXTURE_DIR LOG_FILE

Listens on 127.0.0.1:PORT. A GET whose path (without the query) names a file of
FIXTURE_DIR gets that file as text/html; every other request gets a short page saying
"recorded N" (N counts the requests answered so). Each request goes into LOG_FILE as a
line "=== LENGTH\\n" followed by LENGTH bytes: the request line, the headers and the body
exactly as they arrived. The socket is read raw, so long lines and bodies stay whole.
"""

import os
import socketserver
import sys
import threading

lock = threading.Lock()
recorded = 0


def read_request(sock):
    """The request's bytes (head and Content-Length body), or None at the end."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head_end = data.index(b"\r\n\r\n") + 4
    length = 0
    for line in data[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(data) < head_end + length:
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        data += chunk
    return data[: head_end + length]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        global recorded
        request = read_request(self.request)
        if request is None:
            return
        with lock:
            with open(self.server.log_path, "ab") as log:
                log.write(b"=== %d\n" % len(request))
                log.write(request)
        line = request.split(b"\r\n", 1)[0].split(b" ")
        method = line[0] if line else b""
        target = line[1] if len(line) > 1 else b"/"
        path = target.split(b"?", 1)[0].split(b"#", 1)[0].lstrip(b"/").decode("latin-1")
        fixture = os.path.join(self.server.fixtures, path)
        if method == b"GET" and path and "/" not in path and os.path.isfile(fixture):
            with open(fixture, "rb") as f:
                body = f.read()
        else:
            with lock:
                recorded += 1
                body = b"<p>recorded %d</p>" % recorded
        self.request.sendall(
            b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body
        )


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    port, fixtures, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = Server(("127.0.0.1", port), Handler)
    server.fixtures = fixtures
    server.log_path = log_path
    server.serve_forever()


if __name__ == "__main__":
    main()
