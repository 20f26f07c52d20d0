#include "platform/efi/DiskReadCache.h"

#include <stdlib.h>
#include <string.h>

namespace
{

const uint64 kNoStretch = ~(uint64)0;

} // namespace

DiskReadCache::DiskReadCache(ReadHook read, void* context, uint32 blockSize, uint64 diskSize)
    : fRead(read), fContext(context), fDiskSize(diskSize), fClock(0)
{
    fStretchSize = kStretchSize - kStretchSize % blockSize;
    if (fStretchSize == 0)
        fStretchSize = blockSize;
    for (Stretch& stretch : fStretches)
        stretch = {kNoStretch, 0, nullptr, nullptr};
}

DiskReadCache::~DiskReadCache()
{
    for (Stretch& stretch : fStretches)
        free(stretch.allocation);
}

status_t DiskReadCache::_Get(uint64 index, const uint8** data)
{
    fClock++;
    Stretch* victim = &fStretches[0];
    for (Stretch& stretch : fStretches) {
        if (stretch.index == index) {
            stretch.lastUse = fClock;
            *data = stretch.data;
            return STATUS_OK;
        }
        if (stretch.lastUse < victim->lastUse)
            victim = &stretch;
    }

    if (victim->allocation == nullptr) {
        victim->allocation = malloc(fStretchSize + kBufferAlignment - 1);
        if (victim->allocation == nullptr)
            return STATUS_NO_MEMORY;
        victim->data = (uint8*)(((addr_t)victim->allocation + kBufferAlignment - 1) &
                                ~(addr_t)(kBufferAlignment - 1));
    }
    uint64 start = index * fStretchSize;
    uint64 size = fDiskSize - start < fStretchSize ? fDiskSize - start : fStretchSize;
    // A failed read leaves the slot empty, so that the next access retries.
    victim->index = kNoStretch;
    victim->lastUse = 0;
    if (!fRead(fContext, start, victim->data, size))
        return STATUS_ERROR;
    victim->index = index;
    victim->lastUse = fClock;
    *data = victim->data;
    return STATUS_OK;
}

status_t DiskReadCache::Read(uint64 position, void* buffer, size_t size)
{
    uint8* out = (uint8*)buffer;
    while (size > 0) {
        uint64 index = position / fStretchSize;
        size_t offset = position % fStretchSize;
        size_t bytes = fStretchSize - offset < size ? fStretchSize - offset : size;
        const uint8* data;
        status_t status = _Get(index, &data);
        if (status != STATUS_OK)
            return status;
        memcpy(out, data + offset, bytes);
        out += bytes;
        position += bytes;
        size -= bytes;
    }
    return STATUS_OK;
}
