#include "partitioning/efi_gpt/Header.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loader/debug.h"
#include "loader/vfs.h"
#include "partitioning/efi_gpt/TableCheck.h"
#include "partitioning/efi_gpt/gpt_known_guids.h"
#include "partitioning/efi_gpt/utf8.h"

static void format_guid(const guid& id, char* buffer, size_t size)
{
    // The text takes 36 characters and a terminator, so the 40-byte buffers of the callers hold it
    // whole.
    snprintf(buffer, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", (unsigned)id.data1,
             id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4],
             id.data4[5], id.data4[6], id.data4[7]);
}

namespace EFI
{

Header::Header(int fd, uint64 lastBlock, uint32 blockSize)
    : fBlockSize(blockSize), fStatus(STATUS_NO_INIT), fEntries(nullptr), fDirty(false)
{
    uint64 backupBlock = lastBlock;

    fStatus = _ReadHeader(fd, 1, lastBlock, fHeader);
    bool primaryValid = fStatus == STATUS_OK;
    if (primaryValid && fHeader.alternate_block != lastBlock) {
        dprintf("gpt: alternate header not in last block (%lu vs. %lu)\n",
                (unsigned long)fHeader.alternate_block, (unsigned long)lastBlock);
        backupBlock = fHeader.alternate_block;
    }

    bool backupValid = _ReadHeader(fd, backupBlock, lastBlock, fBackupHeader) == STATUS_OK;
    if (backupValid) {
        if (!primaryValid) {
            fHeader = fBackupHeader;
            fHeader.absolute_block = 1;
            fHeader.alternate_block = backupBlock;
            fHeader.entries_block = 2;
            fDirty = true;
            fStatus = STATUS_OK;
        }
    } else {
        if (!primaryValid)
            return;
        fBackupHeader = fHeader;
        fBackupHeader.absolute_block = backupBlock;
        fBackupHeader.alternate_block = 1;
        fBackupHeader.entries_block = backupBlock - gpt_entry_array_size(fHeader) / blockSize;
    }

    fStatus = _ReadEntries(fd, fHeader);
    if (fStatus != STATUS_OK)
        return;

    _Dump(fHeader);
    _Dump(fBackupHeader);
    _DumpEntries();
}

Header::~Header()
{
    free(fEntries);
}

// Reads whole structures at a block; a block that cannot be a byte offset
// on any device is bad data.
status_t Header::_Read(int fd, uint64 block, void* buffer, size_t size)
{
    uint64 offset;
    // Block numbers can come from the disk. With 512-byte blocks, block 2^55 overflows the
    // product, while 2^54 gives 2^63, which fits uint64 but not a signed offset.
    if (__builtin_mul_overflow(block, (uint64)fBlockSize, &offset) || offset > (uint64)INT64_MAX)
        return STATUS_BAD_DATA;

    ssize_t bytesRead = boot::read_pos(fd, offset, buffer, size);
    if (bytesRead < 0)
        return errno;
    return (size_t)bytesRead == size ? STATUS_OK : STATUS_IO_ERROR;
}

// A header that cannot be used is bad data; one that carries the signature
// is worth a line.
status_t Header::_ReadHeader(int fd, uint64 block, uint64 lastBlock, gpt_table_header& header)
{
    status_t status = _Read(fd, block, &header, sizeof(header));
    if (status != STATUS_OK)
        return status;
    const char* refusal = gpt_header_refusal(&header, sizeof(header), block, lastBlock, fBlockSize);
    if (refusal == nullptr)
        return STATUS_OK;
    if (memcmp(header.signature, EFI_PARTITION_SIGNATURE, sizeof(header.signature)) == 0)
        dprintf("efi_gpt: header at block %lu refused: %s\n", (unsigned long)block, refusal);
    return STATUS_BAD_DATA;
}

// The headers' geometry was checked: the array is of a bounded size and its
// entries lie at their stride.
status_t Header::_ReadEntries(int fd, const gpt_table_header& header)
{
    uint64 arraySize = gpt_entry_array_size(header);
    fEntries = (uint8*)malloc(arraySize > 0 ? arraySize : 1);
    if (fEntries == nullptr)
        return STATUS_NO_MEMORY;

    status_t status = _Read(fd, header.entries_block, fEntries, arraySize);
    if (status == STATUS_OK && gpt_entries_match(header, fEntries, arraySize))
        return STATUS_OK;

    status = _Read(fd, fBackupHeader.entries_block, fEntries, arraySize);
    if (status != STATUS_OK)
        return status;
    return gpt_entries_match(header, fEntries, arraySize) ? STATUS_OK : STATUS_BAD_DATA;
}

void Header::_Dump(const gpt_table_header& header)
{
    char guidText[40];
    format_guid(header.disk_guid, guidText, sizeof(guidText));

    dprintf("EFI header: %.8s\n", header.signature);
    dprintf("EFI revision: %x\n", (unsigned)header.revision);
    dprintf("header size: %d\n", (int)header.header_size);
    dprintf("header CRC: %x\n", (unsigned)header.header_crc);
    dprintf("absolute block: %lu\n", (unsigned long)header.absolute_block);
    dprintf("alternate block: %lu\n", (unsigned long)header.alternate_block);
    dprintf("first usable block: %lu\n", (unsigned long)header.first_usable_block);
    dprintf("last usable block: %lu\n", (unsigned long)header.last_usable_block);
    dprintf("disk GUID: %s\n", guidText);
    dprintf("entries block: %lu\n", (unsigned long)header.entries_block);
    dprintf("entry size:  %u\n", (unsigned)header.entry_size);
    dprintf("entry count: %u\n", (unsigned)header.entry_count);
    dprintf("entries CRC: %x\n", (unsigned)header.entries_crc);
}

void Header::_DumpEntries()
{
    for (uint32 i = 0; i < EntryCount(); i++) {
        const gpt_partition_entry& entry = EntryAt(i);
        if (is_empty_guid(entry.partition_type))
            continue;

        char typeText[40];
        char uniqueText[40];
        char name[64];
        format_guid(entry.partition_type, typeText, sizeof(typeText));
        format_guid(entry.unique_guid, uniqueText, sizeof(uniqueText));
        to_utf8(entry.name, EFI_PARTITION_NAME_LENGTH, name, sizeof(name));

        dprintf("[%3u] partition type: %s\n", (unsigned)i, typeText);
        dprintf("      unique id: %s\n", uniqueText);
        dprintf("      start block: %lu\n", (unsigned long)entry.start_block);
        dprintf("      end block: %lu\n", (unsigned long)entry.end_block);
        // end_block is inclusive, hence the + 1: blocks 2048 to 4095 of 512 bytes make 1 MB.
        dprintf("      size: %g MB\n",
                (double)(entry.end_block - entry.start_block + 1) * fBlockSize / (1024 * 1024));
        dprintf("      attributes: %lx\n", (unsigned long)entry.attributes);
        dprintf("      name: %s\n", name);
    }
}

} // namespace EFI
