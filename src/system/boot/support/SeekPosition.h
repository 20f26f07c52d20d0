// The seek rule shared by the memory-backed streams.
#ifndef SUPPORT_SEEK_POSITION_H
#define SUPPORT_SEEK_POSITION_H

#include "support/DataIO.h"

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
