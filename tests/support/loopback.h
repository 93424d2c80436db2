// tests/support/loopback.h: TCP sockets on 127.0.0.1 for tests and benchmarks that run
// peers of their own.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <random>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The address 127.0.0.1:port.
inline sockaddr_in loopback_address(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to 127.0.0.1 on *port (a free one when it is 0), listening with backlog
// (or, with backlog 0, not listening); *port gets the port. -1 on failure.
inline int bind_loopback(int *port, int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(*port);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) ||
        (backlog && listen(fd, backlog))) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A port on 127.0.0.1 where nothing listens (for a moment: a server started next takes it).
// It is drawn below the kernel's ephemeral range (32768 and up), from which every bind to
// port 0 and every outgoing connection takes its port: tests running in parallel then
// never hand one another's peers or clients the port they picked for a server.
inline int free_loopback_port()
{
    static std::minstd_rand draw(std::random_device{}());
    for (int attempt = 0; attempt < 200; attempt++) {
        int port = 20000 + int(draw() % 12000);
        int fd = bind_loopback(&port, 0);
        if (fd < 0) continue;
        close(fd);
        return port;
    }
    int port = 0;
    int fd = bind_loopback(&port, 0);
    if (fd >= 0) close(fd);
    return port;
}

// True when something accepts connections on 127.0.0.1:port.
inline bool loopback_port_accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(port);
    bool ok = fd >= 0 && !connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    if (fd >= 0) close(fd);
    return ok;
}
