#include "platform/efi/DiskReadCache.h"

#include <string.h>

#include "platform/efi/firmware_calls.h"

namespace
{

const size_t kPageSize = 4096;

} // namespace

DiskReadCache::DiskReadCache(ReadHook read, void* context, uint32 blockSize, uint64 diskSize)
    : fRead(read), fContext(context), fDiskSize(diskSize), fClock(0)
{
    fStretchSize = kStretchSize - kStretchSize % blockSize;
    if (fStretchSize == 0)
        fStretchSize = blockSize;
    fSlotPages = (kReadAhead * fStretchSize + kPageSize - 1) / kPageSize;
    for (Slot& slot : fSlots)
        slot = {0, 0, 0, nullptr};
}

DiskReadCache::~DiskReadCache()
{
    for (Slot& slot : fSlots) {
        if (slot.data != nullptr)
            firmware_free_pages((addr_t)slot.data, fSlotPages);
    }
}

status_t DiskReadCache::_Get(uint64 index, const uint8** data)
{
    fClock++;
    Slot* victim = &fSlots[0];
    bool streaming = false;
    for (Slot& slot : fSlots) {
        // Unsigned: an index below the slot's first is far out of range.
        if (index - slot.first < slot.count) {
            slot.lastUse = fClock;
            *data = slot.data + (index - slot.first) * fStretchSize;
            return STATUS_OK;
        }
        if (index > 0 && index - 1 - slot.first < slot.count)
            streaming = true;
        if (slot.lastUse < victim->lastUse)
            victim = &slot;
    }

    if (victim->data == nullptr) {
        efi_physical_address address;
        if (firmware_allocate_pages(AllocateAnyPages, EfiBootServicesData, fSlotPages, &address) !=
            STATUS_OK)
            return STATUS_NO_MEMORY;
        victim->data = (uint8*)(addr_t)address;
    }
    uint64 start = index * fStretchSize;
    uint64 left = (fDiskSize - start + fStretchSize - 1) / fStretchSize;
    uint64 count = 1;
    if (streaming)
        count = left < kReadAhead ? left : kReadAhead;
    uint64 size = count * fStretchSize;
    if (size > fDiskSize - start)
        size = fDiskSize - start;
    // A failed read leaves the slot empty, so that the next access retries.
    victim->count = 0;
    victim->lastUse = 0;
    status_t status = fRead(fContext, start, victim->data, size);
    if (status != STATUS_OK)
        return status;
    victim->first = index;
    victim->count = count;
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
