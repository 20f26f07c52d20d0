// A whole firmware disk as a VFS node: reads through the firmware's block I/O
// protocol, writes refused.
#ifndef PLATFORM_EFI_EFI_DEVICE_H
#define PLATFORM_EFI_EFI_DEVICE_H

#include "loader/vfs.h"
#include "platform/efi/uefi/block_io.h"

class EfiDevice : public Node
{
public:
    explicit EfiDevice(efi_block_io_protocol* blockIo);

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    off_t Size() const override;
    uint32 BlockSize() const override { return fBlockIo->Media->BlockSize; }

private:
    efi_block_io_protocol* fBlockIo;
};

#endif
