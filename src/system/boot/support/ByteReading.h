// Little-endian values read from bytes at any alignment: on-disk records,
// firmware tables and flat messages do not keep their fields aligned.
#ifndef SUPPORT_BYTE_READING_H
#define SUPPORT_BYTE_READING_H

#include <string.h>

#include "support/SupportDefs.h"

inline uint32 read_le32(const uint8* data)
{
    uint32 value;
    memcpy(&value, data, sizeof(value));
    return value;
}

#endif
