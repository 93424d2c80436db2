// core/output_queue.h: bytes waiting for a descriptor that cannot take them now, sent
// from a moving start so that draining costs no more than the bytes themselves.
#pragma once

// A plain record; all zeros is an empty queue.
struct output_queue {
    unsigned char *bytes;   // the block, or NULL when nothing was ever queued
    int start;              // the first byte not yet sent
    int length;             // bytes waiting from start
    int capacity;
};

// Appends length bytes; a queue that would pass the int range is the fatal "too large
// block" exit.
void output_queue_append(output_queue *queue, const void *bytes, int length);
// Writes at most limit bytes from the front to fd: the count written (0 when fd takes
// nothing now: EAGAIN or EINTR), or -1 on an error or a write of 0.
int output_queue_write(output_queue *queue, int fd, int limit);
// Drops every byte and the block.
void output_queue_free(output_queue *queue);
