// tests/support/routed_peer.h: an HTTP peer on 127.0.0.1 whose replies are chosen per
// request by the test, and helpers to write them.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/net/net_harness.h"

// Answers each request with handle(fd, request), which writes the reply itself; a false
// return closes the connection.
struct routed_peer {
    using handler = std::function<bool(int fd, const std::string &request)>;
    explicit routed_peer(handler h) : handle(std::move(h)) {}

    std::vector<std::string> requests_seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    std::string url(const std::string &path) const { return peer.url(path); }

    handler handle;
    std::mutex mutex;
    std::vector<std::string> requests;
    net_harness::loopback_peer peer{[this](int fd) { serve(fd); }};

private:
    void serve(int fd)
    {
        for (;;) {
            std::string request = net_harness::read_request(fd);
            if (request.empty()) return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(request);
            }
            if (!handle(fd, request)) {
                shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }
};

inline std::string path_of(const std::string &request)
{
    size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

inline bool reply(int fd, const std::string &status, const std::string &headers, const std::string &body)
{
    net_harness::write_all(fd, "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    return true;
}

