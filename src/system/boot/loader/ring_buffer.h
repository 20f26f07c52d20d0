// The previous session's log as the kernel leaves it in memory: a header and
// `size` data bytes, of which `in` bytes starting at `first` are stored,
// wrapping from the end of the data area to its start.
#ifndef LOADER_RING_BUFFER_H
#define LOADER_RING_BUFFER_H

#include <stddef.h>

#include "loader/vfs.h"
#include "support/SupportDefs.h"

struct ring_buffer {
    int32 first;
    int32 in;
    int32 size;
    uint8 buffer[];
};

static_assert(sizeof(ring_buffer) == 12);
static_assert(offsetof(ring_buffer, in) == 4);
static_assert(offsetof(ring_buffer, size) == 8);
static_assert(offsetof(ring_buffer, buffer) == 12);

// The header comes from memory the loader did not write; one whose fields
// contradict each other is treated as an empty buffer by every function below.
bool ring_buffer_is_consistent(const ring_buffer* buffer);

size_t ring_buffer_readable(const ring_buffer* buffer);
// Describes the stored bytes as at most two pieces in reading order; returns
// their number.
int32 ring_buffer_get_vecs(const ring_buffer* buffer, boot::iovec* vecs);
// Copies up to `length` stored bytes from `offset` on in reading order,
// consuming nothing.
size_t ring_buffer_peek(const ring_buffer* buffer, size_t offset, void* data, size_t length);
// Copies up to `length` bytes in reading order and consumes them. The loader
// has no user address space, so `user` destinations are plain memory too.
ssize_t read_from_buffer(ring_buffer* buffer, uint8* data, ssize_t length, bool user);

#endif
