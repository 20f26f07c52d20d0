// The read and seek rules shared by the memory-backed streams.
#ifndef SUPPORT_BUFFER_STREAM_RULES_H
#define SUPPORT_BUFFER_STREAM_RULES_H

#include <string.h>

#include "support/DataIO.h"

// Copies what lies between `position` and the end of the data.
static inline ssize_t read_from_buffer(const uint8* data, size_t length, off_t position,
                                       void* buffer, size_t size)
{
    if (buffer == nullptr || position < 0)
        return STATUS_BAD_VALUE;
    if ((uint64)position >= length)
        return 0;
    size_t available = length - (size_t)position;
    if (size > available)
        size = available;
    memcpy(buffer, data + position, size);
    return (ssize_t)size;
}

// Mode 0 sets, 1 adds to the current position, 2 adds to the length; any
// other mode keeps the position. The result may be negative or beyond the end.
static inline off_t seek_position(off_t current, size_t length, off_t position, uint32 seekMode)
{
    switch (seekMode) {
    case SEEK_MODE_SET:
        return position;
    case SEEK_MODE_CURRENT:
        return (off_t)((uint64)current + (uint64)position);
    case SEEK_MODE_END:
        return (off_t)((uint64)length + (uint64)position);
    default:
        return current;
    }
}

#endif
