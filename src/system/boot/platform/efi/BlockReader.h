// Block reads of one firmware disk. A read that the loader asked for is
// tried again a few times before it counts as failed, and a failed read of
// several blocks is read again block by block, so that the block that fails
// is the one named; a read ahead fails quietly, for the caller to read less.
#ifndef PLATFORM_EFI_BLOCK_READER_H
#define PLATFORM_EFI_BLOCK_READER_H

#include "platform/efi/uefi/block_io.h"
#include "support/Errors.h"
#include "support/SupportDefs.h"

class BlockReader
{
public:
    static const int kRetries = 3;

    // `number` names the disk in messages ("disk 0"), in the firmware's order.
    BlockReader(efi_block_io_protocol* blockIo, uint32 number);

    // `position` and `size` are whole blocks; `buffer` is aligned as the
    // media asks.
    status_t Read(uint64 position, void* buffer, size_t size);
    status_t ReadAhead(uint64 position, void* buffer, size_t size);

    uint32 BlockSize() const { return fBlockIo->Media->BlockSize; }

private:
    status_t _Read(uint64 block, void* buffer, size_t size);
    status_t _FindFailedBlock(uint64 block, uint8* buffer, uint64 count, uint64* _failed);

    efi_block_io_protocol* fBlockIo;
    char fName[16];
};

#endif
