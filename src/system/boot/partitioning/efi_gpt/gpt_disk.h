// On-disk structures of GUID partition tables (little-endian).
#ifndef PARTITIONING_EFI_GPT_GPT_DISK_H
#define PARTITIONING_EFI_GPT_GPT_DISK_H

#include <string.h>

#include "support/SupportDefs.h"

// The mixed-endian layout of UEFI: three little-endian fields, then 8 bytes.
struct guid {
    // The first three fields are little-endian numbers on disk, while data4 is a plain byte
    // sequence without byte order.
    uint32 data1;
    uint16 data2;
    uint16 data3;
    uint8 data4[8];
} B_PACKED;

static_assert(sizeof(guid) == 16);

// An all-zero type marks an unused entry.
static inline bool is_empty_guid(const guid& id)
{
    static const guid kEmptyGUID = {};
    // Comparing raw bytes works because the packed struct has no padding.
    return memcmp(&id, &kEmptyGUID, sizeof(guid)) == 0;
}

#define EFI_PARTITION_SIGNATURE "EFI PART"

// Filled directly from the disk, so field order and packing must not change; the assertions below
// stop the build if they do.
struct gpt_table_header {
    char signature[8];
    uint32 revision;
    uint32 header_size;
    uint32 header_crc;
    uint32 reserved;
    uint64 absolute_block;
    uint64 alternate_block;
    uint64 first_usable_block;
    uint64 last_usable_block;
    guid disk_guid;
    uint64 entries_block;
    uint32 entry_count;
    // The distance between entries, which may exceed sizeof(gpt_partition_entry).
    uint32 entry_size;
    // Covers entry_count * entry_size bytes, not just the entries in use.
    uint32 entries_crc;
} B_PACKED;

static_assert(sizeof(gpt_table_header) == 92);
static_assert(__builtin_offsetof(gpt_table_header, header_crc) == 16);
static_assert(__builtin_offsetof(gpt_table_header, absolute_block) == 24);
static_assert(__builtin_offsetof(gpt_table_header, disk_guid) == 56);
static_assert(__builtin_offsetof(gpt_table_header, entries_block) == 72);
static_assert(__builtin_offsetof(gpt_table_header, entries_crc) == 88);

#define EFI_PARTITION_NAME_LENGTH 36

struct gpt_partition_entry {
    guid partition_type;
    guid unique_guid;
    uint64 start_block;
    // Inclusive: a partition of one block has end_block equal to start_block.
    uint64 end_block;
    uint64 attributes;
    // A name that uses all 36 units has no terminator, so readers must pass the length.
    uint16 name[EFI_PARTITION_NAME_LENGTH];
} B_PACKED;

static_assert(sizeof(gpt_partition_entry) == 128);
static_assert(__builtin_offsetof(gpt_partition_entry, start_block) == 32);
static_assert(__builtin_offsetof(gpt_partition_entry, name) == 56);

#endif
