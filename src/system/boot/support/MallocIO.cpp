/*
 * Stores stream bytes in one heap block that grows in steps of the block size. A write ending
 * beyond the capacity goes through SetSize, which reallocates, zeroes the new tail and records the
 * new length. Reads and writes take an explicit position and leave the seek position alone.
 */
#include "support/MallocIO.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "support/BufferStreamRules.h"

VMallocIO::VMallocIO() : fBlockSize(256), fCapacity(0), fLength(0), fData(nullptr), fPosition(0) {}

VMallocIO::~VMallocIO()
{
    free(fData);
}

ssize_t VMallocIO::ReadAt(off_t position, void* buffer, size_t size)
{
    return read_from_buffer(fData, fLength, position, buffer, size);
}

ssize_t VMallocIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    if (buffer == nullptr || position < 0)
        return STATUS_BAD_VALUE;
    // The sum is tested for wrapping and against SSIZE_MAX, so that the returned count fits its
    // type.
    size_t end = (size_t)position + size;
    if (end < size || end > (size_t)SSIZE_MAX)
        return STATUS_BAD_VALUE;
    // Writing 10 bytes at 300 into an empty stream gives end 310, capacity 512 and length 310,
    // with bytes 0 to 299 zero.
    if (end > fCapacity) {
        status_t status = SetSize((off_t)(end > fLength ? end : fLength));
        if (status != STATUS_OK)
            return status;
    }
    memcpy(fData + position, buffer, size);
    if (end > fLength)
        fLength = end;
    return (ssize_t)size;
}

off_t VMallocIO::Seek(off_t position, uint32 seekMode)
{
    fPosition = seek_position(fPosition, fLength, position, seekMode);
    return fPosition;
}

status_t VMallocIO::SetSize(off_t size)
{
    if (size < 0)
        return STATUS_BAD_VALUE;
    if (size == 0) {
        free(fData);
        fData = nullptr;
        fCapacity = 0;
        fLength = 0;
        return STATUS_OK;
    }
    if ((size_t)size == fCapacity) {
        fLength = (size_t)size;
        return STATUS_OK;
    }
    size_t capacity = ((size_t)size + fBlockSize - 1) / fBlockSize * fBlockSize;
    // Smaller than the request means that the rounding wrapped.
    if (capacity < (size_t)size)
        return STATUS_NO_MEMORY;
    // On failure the old block stays valid, so the members change after this check.
    uint8* data = (uint8*)realloc(fData, capacity);
    if (data == nullptr)
        return STATUS_NO_MEMORY;
    if (capacity > fCapacity)
        memset(data + fCapacity, 0, capacity - fCapacity);
    fData = data;
    fCapacity = capacity;
    fLength = (size_t)size;
    return STATUS_OK;
}

void VMallocIO::SetBlockSize(size_t blockSize)
{
    fBlockSize = blockSize == 0 ? 1 : blockSize;
}
