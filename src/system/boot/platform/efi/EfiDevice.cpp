#include "platform/efi/EfiDevice.h"

#include <stdlib.h>
#include <string.h>

#include "loader/debug.h"
#include "platform/efi/firmware_calls.h"

// Disk controllers want aligned buffers; 2048 satisfies every IoAlign that
// firmware reports for disks in practice.
static const size_t kBounceAlignment = 2048;

EfiDevice::EfiDevice(efi_block_io_protocol* blockIo, uint32 number)
    : fBlockIo(blockIo), fReader(blockIo, number),
      fCache(_ReadHook, this, blockIo->Media->BlockSize,
             (blockIo->Media->LastBlock + 1) * blockIo->Media->BlockSize)
{
}

status_t EfiDevice::_ReadHook(void* device, uint64 position, void* buffer, size_t size, bool ahead)
{
    BlockReader& reader = ((EfiDevice*)device)->fReader;
    return ahead ? reader.ReadAhead(position, buffer, size) : reader.Read(position, buffer, size);
}

status_t EfiDevice::_ReadBounced(uint64 position, void* buffer, size_t size)
{
    uint64 blockSize = BlockSize();
    uint64 offset = position % blockSize;
    uint64 span;
    if (__builtin_add_overflow((uint64)size, offset + blockSize - 1, &span))
        return STATUS_BAD_VALUE;
    uint64 bytes = span / blockSize * blockSize;

    void* allocation = malloc(bytes + kBounceAlignment - 1);
    if (allocation == nullptr)
        return STATUS_NO_MEMORY;
    void* bounce = (void*)(((addr_t)allocation + kBounceAlignment - 1) & ~(kBounceAlignment - 1));
    status_t status = fReader.Read(position - offset, bounce, bytes);
    if (status == STATUS_OK)
        memcpy(buffer, (uint8*)bounce + offset, size);
    free(allocation);
    return status;
}

// The partial blocks at either end come from the cache, the whole blocks
// between them in one request; of those, what the cache holds at either end
// (a file's first blocks, read with its metadata) is copied, not read again.
status_t EfiDevice::_ReadLarge(uint64 position, uint8* buffer, size_t size)
{
    uint64 blockSize = BlockSize();
    size_t head = (blockSize - position % blockSize) % blockSize;
    size_t middle = (size - head) / blockSize * blockSize;
    size_t tail = size - head - middle;
    status_t status = head > 0 ? fCache.Read(position, buffer, head) : STATUS_OK;
    if (status != STATUS_OK)
        return status;

    // Stretches are whole blocks, so what is left to read is too.
    uint64 start = position + head;
    uint8* target = buffer + head;
    size_t held = fCache.CopyHeldHead(start, target, middle);
    size_t rest = middle - held;
    rest -= fCache.CopyHeldTail(start + held, target + held, rest);
    if (rest > 0) {
        uint32 ioAlign = fBlockIo->Media->IoAlign;
        if (ioAlign <= 1 || (addr_t)(target + held) % ioAlign == 0)
            status = fReader.Read(start + held, target + held, rest);
        else
            status = _ReadBounced(start + held, target + held, rest);
    }
    if (status != STATUS_OK || tail == 0)
        return status;
    return fCache.Read(start + middle, target + middle, tail);
}

ssize_t EfiDevice::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    // A negative position would index the bounce buffer backwards.
    if (position < 0)
        return STATUS_BAD_VALUE;
    if (size == 0)
        return 0;

    uint64 end;
    status_t status;
    if (__builtin_add_overflow((uint64)position, (uint64)size, &end))
        return STATUS_BAD_VALUE;
    if (end > (uint64)Size()) {
        // The firmware refuses what reaches past the disk's end.
        status = _ReadBounced(position, buffer, size);
    } else if (size < DiskReadCache::kStretchSize) {
        status = fCache.Read(position, buffer, size);
    } else {
        status = _ReadLarge(position, (uint8*)buffer, size);
    }
    return status != STATUS_OK ? status : (ssize_t)size;
}

ssize_t EfiDevice::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    uint64 blockSize = BlockSize();
    uint64 end;
    if (position < 0 || position % blockSize != 0 || size % blockSize != 0 ||
        __builtin_add_overflow((uint64)position, (uint64)size, &end) || end > (uint64)Size())
        return STATUS_BAD_VALUE;
    if (size == 0)
        return 0;

    void* allocation = nullptr;
    const void* source = buffer;
    uint32 ioAlign = fBlockIo->Media->IoAlign;
    if (ioAlign > 1 && (addr_t)buffer % ioAlign != 0) {
        allocation = malloc(size + kBounceAlignment - 1);
        if (allocation == nullptr)
            return STATUS_NO_MEMORY;
        void* bounce =
            (void*)(((addr_t)allocation + kBounceAlignment - 1) & ~(kBounceAlignment - 1));
        memcpy(bounce, buffer, size);
        source = bounce;
    }
    fCache.Forget(position, size);
    status_t status = firmware_write_blocks(fBlockIo, position / blockSize, source, size);
    free(allocation);
    if (status != STATUS_OK) {
        dprintf("%s: blockIo error writing to device: %s\n", "WriteAt", boot::strerror(status));
        return status;
    }
    return (ssize_t)size;
}

off_t EfiDevice::Size() const
{
    // LastBlock is the index of the last block, counted from 0, hence the one added.
    return (fBlockIo->Media->LastBlock + 1) * fBlockIo->Media->BlockSize;
}
