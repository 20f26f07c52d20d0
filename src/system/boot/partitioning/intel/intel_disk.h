// On-disk structures of PC partition maps (little-endian).
#ifndef PARTITIONING_INTEL_INTEL_DISK_H
#define PARTITIONING_INTEL_INTEL_DISK_H

#include "support/SupportDefs.h"

#define PTS_OFFSET 446
#define PARTITION_TABLE_SIGNATURE 0xaa55

struct partition_descriptor {
    uint8 active;
    uint8 begin_chs[3];
    uint8 type;
    uint8 end_chs[3];
    uint32 start;
    uint32 size;
} B_PACKED;

static_assert(sizeof(partition_descriptor) == 16);

struct partition_table {
    uint8 code_area[PTS_OFFSET];
    partition_descriptor table[4];
    uint16 signature;
} B_PACKED;

static_assert(sizeof(partition_table) == 512);
static_assert(__builtin_offsetof(partition_table, signature) == 510);

static inline bool is_extended_type(uint8 type)
{
    return (type & 0x7f) == 0x05 || type == 0x0f;
}

// The name of the type; types without one give "Unrecognized Type 0x..".
void get_partition_type_string(uint8 type, char* buffer, size_t bufferSize);

#endif
