// Helpers shared by the files of the VFS; not for other components.
#ifndef LOADER_VFS_INTERNAL_H
#define LOADER_VFS_INTERNAL_H

#include <string.h>

#include "support/SupportDefs.h"

// Every path buffer of the VFS has this size, terminating zero included.
static const size_t kPathBufferSize = 1024;

// Copies with truncation to the buffer size; the result is always terminated
// (nothing is written into an empty buffer).
static inline void copy_string(char* buffer, const char* source, size_t bufferSize)
{
    if (bufferSize == 0)
        return;
    size_t length = strnlen(source, bufferSize - 1);
    memcpy(buffer, source, length);
    buffer[length] = '\0';
}

#endif
