/*
 * Reads and writes a fixed memory range, with the length as the limit for reads and the capacity
 * as the limit for writes. Writes past the length extend it, but the buffer itself is not
 * reallocated. Seeking changes the stored position without touching the data.
 */
#include "support/MemoryIO.h"

#include <string.h>

#include "support/BufferStreamRules.h"

VMemoryIO::VMemoryIO(void* buffer, size_t size)
    : fReadOnly(false), fBuffer((uint8*)buffer), fLength(size), fCapacity(size), fPosition(0)
{
}

// The const is cast away to share one member; fReadOnly makes WriteAt and SetSize refuse before
// they change anything.
VMemoryIO::VMemoryIO(const void* buffer, size_t size)
    : fReadOnly(true), fBuffer((uint8*)buffer), fLength(size), fCapacity(size), fPosition(0)
{
}

ssize_t VMemoryIO::ReadAt(off_t position, void* buffer, size_t size)
{
    return read_from_buffer(fBuffer, fLength, position, buffer, size);
}

ssize_t VMemoryIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (fReadOnly)
        return STATUS_NOT_ALLOWED;
    if (buffer == nullptr || position < 0)
        return STATUS_BAD_VALUE;
    if ((uint64)position >= fCapacity)
        return 0;
    // With capacity 10, writing 5 bytes at 8 stores 2 and returns 2.
    size_t room = fCapacity - (size_t)position;
    if (size > room)
        size = room;
    memcpy(fBuffer + position, buffer, size);
    if ((size_t)position + size > fLength)
        fLength = (size_t)position + size;
    return (ssize_t)size;
}

off_t VMemoryIO::Seek(off_t position, uint32 seekMode)
{
    fPosition = seek_position(fPosition, fLength, position, seekMode);
    return fPosition;
}

status_t VMemoryIO::SetSize(off_t size)
{
    if (fReadOnly)
        return STATUS_NOT_ALLOWED;
    if (size < 0 || (uint64)size > fCapacity)
        return STATUS_ERROR;
    fLength = (size_t)size;
    return STATUS_OK;
}
