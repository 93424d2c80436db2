// core/output_queue.cpp: bytes waiting for a descriptor that cannot take them now.
#include "core/output_queue.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/error.h"
#include "core/memory.h"

namespace {
constexpr int KEEP_CAPACITY = 1 << 16;
}

void output_queue_append(output_queue *queue, const void *bytes, int length)
{
    if (length <= 0) return;
    if (queue->length > 0x7FFFFFFF - length) too_large_block();
    int needed = queue->length + length;
    if (queue->start + needed > queue->capacity) {
        // The sent bytes at the front are reused, and the block grows whenever less than
        // half of it would be free: then at least as many bytes are appended before the
        // next move as it moves, and a byte moves about once.
        if (queue->start) {
            memmove(queue->bytes, queue->bytes + queue->start, size_t(queue->length));
            queue->start = 0;
        }
        if (needed > queue->capacity / 2) {
            long long capacity = 2LL * needed;
            if (capacity < 256) capacity = 256;
            if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
            queue->bytes = static_cast<unsigned char *>(
                mem_realloc(queue->bytes ? queue->bytes : zero_size_sentinel, int(capacity)));
            queue->capacity = int(capacity);
        }
    }
    memcpy(queue->bytes + queue->start + queue->length, bytes, size_t(length));
    queue->length = needed;
}

int output_queue_write(output_queue *queue, int fd, int limit)
{
    int count = queue->length < limit ? queue->length : limit;
    if (count <= 0) return 0;
    ssize_t written = write(fd, queue->bytes + queue->start, size_t(count));
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (written <= 0) return -1;
    queue->start += int(written);
    queue->length -= int(written);
    if (!queue->length) {
        queue->start = 0;
        // A large block that a stall left behind goes back once it is drained.
        if (queue->capacity > KEEP_CAPACITY) output_queue_free(queue);
    }
    return int(written);
}

void output_queue_free(output_queue *queue)
{
    if (queue->bytes) mem_free(queue->bytes);
    *queue = {};
}
