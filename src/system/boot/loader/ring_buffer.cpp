/*
 * Hands out the bytes stored in a ring buffer in reading order. ring_buffer_get_vecs turns a
 * consistent header into one or two pieces, ring_buffer_peek copies from those, and
 * read_from_buffer is a peek that then moves the start forward. Only that last step changes the
 * header.
 */
#include "loader/ring_buffer.h"

#include <string.h>

// `in` may equal `size`, which is a full buffer, but `first` must lie inside the data area.
bool ring_buffer_is_consistent(const ring_buffer* buffer)
{
    return buffer->size > 0 && buffer->first >= 0 && buffer->first < buffer->size &&
           buffer->in >= 0 && buffer->in <= buffer->size;
}

size_t ring_buffer_readable(const ring_buffer* buffer)
{
    return ring_buffer_is_consistent(buffer) ? buffer->in : 0;
}

int32 ring_buffer_get_vecs(const ring_buffer* buffer, boot::iovec* vecs)
{
    if (ring_buffer_readable(buffer) == 0)
        return 0;

    uint8* data = const_cast<uint8*>(buffer->buffer);
    // The sum is taken in 64 bits because two int32 values could overflow. With size 10, first 8
    // and in 5 it is 13, so the pieces are 2 bytes at 8 and 3 bytes at 0.
    if ((int64)buffer->first + buffer->in <= buffer->size) {
        vecs[0] = {data + buffer->first, (size_t)buffer->in};
        return 1;
    }

    size_t upToEnd = buffer->size - buffer->first;
    vecs[0] = {data + buffer->first, upToEnd};
    vecs[1] = {data, buffer->in - upToEnd};
    return 2;
}

size_t ring_buffer_peek(const ring_buffer* buffer, size_t offset, void* data, size_t length)
{
    boot::iovec vecs[2];
    int32 count = ring_buffer_get_vecs(buffer, vecs);

    size_t copied = 0;
    for (int32 i = 0; i < count && copied < length; i++) {
        if (offset >= vecs[i].iov_len) {
            // What is left of the offset counts into the next piece: with pieces of 2 and 3 bytes,
            // offset 3 starts at byte 1 of the second.
            offset -= vecs[i].iov_len;
            continue;
        }
        size_t piece = vecs[i].iov_len - offset;
        if (piece > length - copied)
            piece = length - copied;
        memcpy((uint8*)data + copied, (const uint8*)vecs[i].iov_base + offset, piece);
        copied += piece;
        offset = 0;
    }
    return copied;
}

ssize_t read_from_buffer(ring_buffer* buffer, uint8* data, ssize_t length, bool user)
{
    size_t copied = ring_buffer_peek(buffer, 0, data, length > 0 ? (size_t)length : 0);
    if (copied > 0) {
        buffer->in -= copied;
        // Wraps the start: first 8 plus 5 copied bytes in a buffer of 10 gives 3. A nonzero count
        // implies a consistent header, so `size` is not zero here.
        buffer->first = (buffer->first + copied) % buffer->size;
    }
    return copied;
}
