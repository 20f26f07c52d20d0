// A validated GUID partition table: both headers and the entry array.
#ifndef PARTITIONING_EFI_GPT_HEADER_H
#define PARTITIONING_EFI_GPT_HEADER_H

#include "partitioning/efi_gpt/gpt_disk.h"

namespace EFI
{

class Header
{
public:
    // `lastBlock` is the device's last block, where the backup belongs.
    Header(int fd, uint64 lastBlock, uint32 blockSize);
    ~Header();

    status_t InitCheck() const { return fStatus; }
    // The primary header was rebuilt from the backup.
    bool IsDirty() const { return fDirty; }

    uint32 BlockSize() const { return fBlockSize; }
    // The primary header as validated (or as rebuilt from the backup).
    const gpt_table_header& TableHeader() const { return fHeader; }
    // The header that lies on the disk as it is used: the primary, or the
    // backup when the primary was rebuilt from it.
    const gpt_table_header& DiskHeader() const { return fDirty ? fBackupHeader : fHeader; }
    uint32 EntryCount() const { return fHeader.entry_count; }
    const gpt_partition_entry& EntryAt(uint32 index) const
    {
        return *(const gpt_partition_entry*)(fEntries + (size_t)index * fHeader.entry_size);
    }

private:
    status_t _Read(int fd, uint64 block, void* buffer, size_t size);
    status_t _ReadHeader(int fd, uint64 block, uint64 lastBlock, gpt_table_header& header);
    status_t _ReadEntries(int fd, const gpt_table_header& header);
    void _Dump(const gpt_table_header& header);
    void _DumpEntries();

    uint32 fBlockSize;
    status_t fStatus;
    gpt_table_header fHeader;
    gpt_table_header fBackupHeader;
    uint8* fEntries;
    bool fDirty;
};

} // namespace EFI

#endif
