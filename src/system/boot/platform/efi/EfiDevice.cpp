#include "platform/efi/EfiDevice.h"

#include <stdlib.h>
#include <string.h>

#include "loader/debug.h"

// Disk controllers want aligned buffers; 2048 satisfies every IoAlign that
// firmware reports for disks in practice.
static const size_t kBounceAlignment = 2048;

EfiDevice::EfiDevice(efi_block_io_protocol* blockIo) : fBlockIo(blockIo) {}

ssize_t EfiDevice::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    // A negative position would index the bounce buffer backwards.
    if (position < 0)
        return STATUS_BAD_VALUE;
    if (size == 0)
        return 0;

    uint64 blockSize = BlockSize();
    uint64 offset = (uint64)position % blockSize;
    uint64 span;
    if (__builtin_add_overflow((uint64)size, offset + blockSize - 1, &span))
        return STATUS_BAD_VALUE;
    uint64 bytes = span / blockSize * blockSize;

    void* allocation = malloc(bytes + kBounceAlignment - 1);
    if (allocation == NULL)
        return STATUS_NO_MEMORY;
    void* bounce = (void*)(((addr_t)allocation + kBounceAlignment - 1) & ~(kBounceAlignment - 1));

    efi_status status = fBlockIo->ReadBlocks(fBlockIo, fBlockIo->Media->MediaId,
                                             (uint64)position / blockSize, bytes, bounce);
    if (status != EFI_SUCCESS) {
        free(allocation);
        dprintf("%s: blockIo error reading from device!\n", "ReadAt");
        return STATUS_ERROR;
    }

    memcpy(buffer, (uint8*)bounce + offset, size);
    free(allocation);
    return size;
}

ssize_t EfiDevice::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_UNSUPPORTED;
}

off_t EfiDevice::Size() const
{
    return (fBlockIo->Media->LastBlock + 1) * fBlockIo->Media->BlockSize;
}
