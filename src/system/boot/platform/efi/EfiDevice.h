// A whole firmware disk as a VFS node: reads and writes through the
// firmware's block I/O protocol.
#ifndef PLATFORM_EFI_EFI_DEVICE_H
#define PLATFORM_EFI_EFI_DEVICE_H

#include "loader/vfs.h"
#include "platform/efi/BlockReader.h"
#include "platform/efi/DiskReadCache.h"
#include "platform/efi/uefi/block_io.h"

class EfiDevice : public Node
{
public:
    // `number` names the disk in messages.
    EfiDevice(efi_block_io_protocol* blockIo, uint32 number);

    // Reads shorter than a cache stretch come from the cache; longer ones go
    // to the firmware in one request, straight into the caller's buffer
    // where the disk controller can take it.
    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    // Whole blocks only: the file systems write through blocks of their own.
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    off_t Size() const override;
    const efi_block_io_protocol* BlockIo() const { return fBlockIo; }
    uint32 BlockSize() const override { return fBlockIo->Media->BlockSize; }

private:
    static status_t _ReadHook(void* device, uint64 position, void* buffer, size_t size, bool ahead);
    status_t _ReadBounced(uint64 position, void* buffer, size_t size);
    status_t _ReadLarge(uint64 position, uint8* buffer, size_t size);

    efi_block_io_protocol* fBlockIo;
    BlockReader fReader;
    DiskReadCache fCache;
};

#endif
