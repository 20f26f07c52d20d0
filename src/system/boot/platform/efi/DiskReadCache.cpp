#include "platform/efi/DiskReadCache.h"

#include <string.h>

#include "platform/efi/firmware_calls.h"

namespace
{

const size_t kPageSize = 4096;

size_t pages_for(size_t bytes)
{
    return (bytes + kPageSize - 1) / kPageSize;
}

uint8* allocate(size_t pages)
{
    efi_physical_address address;
    if (firmware_allocate_pages(AllocateAnyPages, EfiBootServicesData, pages, &address) !=
        STATUS_OK)
        return nullptr;
    return (uint8*)(addr_t)address;
}

} // namespace

DiskReadCache::DiskReadCache(ReadHook read, void* context, uint32 blockSize, uint64 diskSize)
    : fRead(read), fContext(context), fBlockSize(blockSize), fDiskSize(diskSize), fClock(0),
      fBlock(nullptr)
{
    fStretchSize = kStretchSize - kStretchSize % blockSize;
    if (fStretchSize == 0)
        fStretchSize = blockSize;
    fSlotPages = pages_for(kReadAhead * fStretchSize);
    for (Slot& slot : fSlots)
        slot = {0, 0, 0, nullptr};
}

DiskReadCache::~DiskReadCache()
{
    for (Slot& slot : fSlots) {
        if (slot.data != nullptr)
            firmware_free_pages((addr_t)slot.data, fSlotPages, EfiBootServicesData);
    }
    if (fBlock != nullptr)
        firmware_free_pages((addr_t)fBlock, pages_for(fBlockSize), EfiBootServicesData);
}

// Reads `count` stretches from `index` on into the slot, or else the one at
// `index` alone.
status_t DiskReadCache::_Fill(Slot& slot, uint64 index, uint64 count)
{
    uint64 start = index * fStretchSize;
    status_t status;
    while (true) {
        uint64 size = count * fStretchSize;
        if (size > fDiskSize - start)
            size = fDiskSize - start;
        status = fRead(fContext, start, slot.data, size, true);
        if (status == STATUS_OK || count == 1)
            break;
        count = 1;
    }
    if (status != STATUS_OK)
        return status;
    slot.first = index;
    slot.count = count;
    slot.lastUse = fClock;
    return STATUS_OK;
}

DiskReadCache::Slot* DiskReadCache::_SlotHolding(uint64 index)
{
    for (Slot& slot : fSlots) {
        // Unsigned: an index below the slot's first is far out of range.
        if (index - slot.first < slot.count)
            return &slot;
    }
    return nullptr;
}

const uint8* DiskReadCache::_Held(uint64 index)
{
    Slot* slot = _SlotHolding(index);
    if (slot == nullptr)
        return nullptr;
    slot->lastUse = fClock;
    return slot->data + (index - slot->first) * fStretchSize;
}

status_t DiskReadCache::_Get(uint64 index, const uint8** data)
{
    fClock++;
    *data = _Held(index);
    if (*data != nullptr)
        return STATUS_OK;

    Slot* victim = &fSlots[0];
    bool streaming = false;
    for (Slot& slot : fSlots) {
        if (index > 0 && index - 1 - slot.first < slot.count)
            streaming = true;
        if (slot.lastUse < victim->lastUse)
            victim = &slot;
    }

    if (victim->data == nullptr) {
        victim->data = allocate(fSlotPages);
        if (victim->data == nullptr)
            return STATUS_NO_MEMORY;
    }
    uint64 left = (fDiskSize - index * fStretchSize + fStretchSize - 1) / fStretchSize;
    uint64 count = 1;
    if (streaming)
        count = left < kReadAhead ? left : kReadAhead;
    // Up to the next stretch held: what follows it was read already.
    for (uint64 next = 1; next < count; next++) {
        if (_SlotHolding(index + next) != nullptr)
            count = next;
    }
    // A failed read leaves the slot empty, so that the next access retries.
    victim->count = 0;
    victim->lastUse = 0;
    status_t status = _Fill(*victim, index, count);
    if (status == STATUS_OK)
        *data = victim->data;
    return status;
}

// The blocks that hold the requested bytes, each read on its own and none
// of them kept.
status_t DiskReadCache::_ReadEachBlock(uint64 position, uint8* buffer, size_t size)
{
    if (fBlock == nullptr) {
        fBlock = allocate(pages_for(fBlockSize));
        if (fBlock == nullptr)
            return STATUS_NO_MEMORY;
    }
    uint64 end = position + size;
    for (uint64 block = position - position % fBlockSize; block < end; block += fBlockSize) {
        size_t bytes = fDiskSize - block < fBlockSize ? fDiskSize - block : fBlockSize;
        status_t status = fRead(fContext, block, fBlock, bytes, false);
        if (status != STATUS_OK)
            return status;
        uint64 from = block > position ? block : position;
        uint64 to = block + bytes < end ? block + bytes : end;
        memcpy(buffer + (from - position), fBlock + (from - block), to - from);
    }
    return STATUS_OK;
}

void DiskReadCache::Forget(uint64 position, size_t size)
{
    if (size == 0)
        return;
    uint64 first = position / fStretchSize;
    uint64 last = (position + size - 1) / fStretchSize;
    for (Slot& slot : fSlots) {
        if (slot.count > 0 && slot.first <= last && first < slot.first + slot.count) {
            slot.count = 0;
            slot.lastUse = 0;
        }
    }
}

size_t DiskReadCache::CopyHeldHead(uint64 position, void* buffer, size_t size)
{
    fClock++;
    size_t copied = 0;
    while (copied < size) {
        uint64 at = position + copied;
        const uint8* data = _Held(at / fStretchSize);
        if (data == nullptr)
            break;
        size_t offset = at % fStretchSize;
        size_t bytes =
            fStretchSize - offset < size - copied ? fStretchSize - offset : size - copied;
        memcpy((uint8*)buffer + copied, data + offset, bytes);
        copied += bytes;
    }
    return copied;
}

size_t DiskReadCache::CopyHeldTail(uint64 position, void* buffer, size_t size)
{
    fClock++;
    size_t copied = 0;
    while (copied < size) {
        uint64 end = position + size - copied;
        uint64 start = (end - 1) / fStretchSize * fStretchSize;
        const uint8* data = _Held(start / fStretchSize);
        if (data == nullptr)
            break;
        uint64 from = start > position ? start : position;
        memcpy((uint8*)buffer + (from - position), data + (from - start), end - from);
        copied += end - from;
    }
    return copied;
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
        if (status == STATUS_OK)
            memcpy(out, data + offset, bytes);
        else if (status != STATUS_NO_MEMORY)
            status = _ReadEachBlock(position, out, bytes);
        if (status != STATUS_OK)
            return status;
        out += bytes;
        position += bytes;
        size -= bytes;
    }
    return STATUS_OK;
}
