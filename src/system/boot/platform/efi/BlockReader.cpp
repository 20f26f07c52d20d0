#include "platform/efi/BlockReader.h"

#include <stdio.h>

#include "loader/debug.h"
#include "loader/read_errors.h"
#include "platform/efi/firmware_calls.h"

namespace
{

// What another try cannot mend: no medium, or a request the firmware refuses.
bool worth_retrying(status_t status)
{
    return status != STATUS_DEVICE_NO_MEDIA && status != STATUS_BAD_VALUE;
}

} // namespace

BlockReader::BlockReader(efi_block_io_protocol* blockIo, uint32 number) : fBlockIo(blockIo)
{
    snprintf(fName, sizeof(fName), "disk %u", (unsigned)number);
}

status_t BlockReader::ReadAhead(uint64 position, void* buffer, size_t size)
{
    uint64 block = position / BlockSize();
    status_t status = _Read(block, buffer, size);
    if (status != STATUS_OK) {
        dprintf("%s: reading ahead at blocks %llu-%llu failed: %s\n", fName,
                (unsigned long long)block, (unsigned long long)(block + size / BlockSize() - 1),
                boot::strerror(status));
    }
    return status;
}

status_t BlockReader::Read(uint64 position, void* buffer, size_t size)
{
    uint64 block = position / BlockSize();
    uint64 count = size / BlockSize();
    status_t status = _Read(block, buffer, size);
    for (int retry = 1; status != STATUS_OK && worth_retrying(status) && retry <= kRetries;
         retry++) {
        dprintf("%s: reading blocks %llu-%llu failed: %s, retry %d of %d\n", fName,
                (unsigned long long)block, (unsigned long long)(block + count - 1),
                boot::strerror(status), retry, kRetries);
        read_errors_note_retry();
        status = _Read(block, buffer, size);
    }
    if (status == STATUS_OK)
        return STATUS_OK;

    uint64 failed = block;
    if (count > 1 && worth_retrying(status))
        status = _FindFailedBlock(block, (uint8*)buffer, count, &failed);
    if (status == STATUS_OK)
        return STATUS_OK;
    dprintf("%s: blockIo error reading from device!\n", "ReadAt");
    read_errors_note_failure(fName, failed, status);
    return status;
}

status_t BlockReader::_Read(uint64 block, void* buffer, size_t size)
{
    status_t status = firmware_read_blocks(fBlockIo, block, buffer, size);
    if (status != STATUS_OK)
        read_errors_note_error();
    return status;
}

// One block after the other, until one fails.
status_t BlockReader::_FindFailedBlock(uint64 block, uint8* buffer, uint64 count, uint64* _failed)
{
    for (uint64 i = 0; i < count; i++) {
        status_t status = _Read(block + i, buffer + i * BlockSize(), BlockSize());
        if (status != STATUS_OK) {
            *_failed = block + i;
            return status;
        }
    }
    return STATUS_OK;
}
