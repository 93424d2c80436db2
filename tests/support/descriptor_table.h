// tests/support/descriptor_table.h: fills a process's descriptor table up to what select()
// can watch, so that the next descriptor it opens lies beyond FD_SETSIZE.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

// Whether this process may hold more descriptors than select() can watch.
inline bool descriptors_beyond_select_allowed()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit)) return false;
    return limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= FD_SETSIZE + 8;
}

// For a child process: raises the descriptor limit past FD_SETSIZE and takes every free
// descriptor below it. false when either failed.
inline bool take_every_select_descriptor()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit)) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < FD_SETSIZE + 8) {
        limit.rlim_cur = FD_SETSIZE + 8;
        if (setrlimit(RLIMIT_NOFILE, &limit)) return false;
    }
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0) return false;
    for (int fd = 3; fd < FD_SETSIZE; fd++)
        if (fcntl(fd, F_GETFD) < 0 && dup2(null_fd, fd) != fd) return false;
    return true;
}
