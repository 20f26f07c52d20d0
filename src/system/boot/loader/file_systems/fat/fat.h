// On-disk structures of FAT volumes (little-endian).
#ifndef FILE_SYSTEMS_FAT_FAT_H
#define FILE_SYSTEMS_FAT_FAT_H

#include <stddef.h>

#include "support/SupportDefs.h"

namespace FATFS
{

// Packed because fields sit at unaligned offsets, such as the 16-bit bytes_per_sector at 11;
// without it the compiler would insert padding.
struct boot_sector {
    uint8 jump[3];
    char oem_name[8];
    uint16 bytes_per_sector;
    uint8 sectors_per_cluster;
    uint16 reserved_sectors;
    uint8 fat_count;
    uint16 root_entry_count;
    uint16 total_sectors_16;
    uint8 media_descriptor;
    uint16 sectors_per_fat_16;
    uint16 sectors_per_track;
    uint16 head_count;
    uint32 hidden_sectors;
    uint32 total_sectors;
    uint32 sectors_per_fat_32;
    // Low byte of a 16-bit field kept as two bytes. Bit 7 set means that only one FAT copy is in
    // use, and the low four bits give its number: 0x81 selects copy 1 alone.
    uint8 extended_flags;
    uint8 extended_flags_high;
    uint16 version;
    uint32 root_cluster;
    uint16 fs_info_sector;
    uint8 unused[460];
    uint8 signature[2];
} B_PACKED;

// These checks stop the build when a field that is added, resized or reordered shifts the ones
// after it.
static_assert(sizeof(boot_sector) == 512);
static_assert(offsetof(boot_sector, oem_name) == 3);
static_assert(offsetof(boot_sector, bytes_per_sector) == 11);
static_assert(offsetof(boot_sector, sectors_per_cluster) == 13);
static_assert(offsetof(boot_sector, reserved_sectors) == 14);
static_assert(offsetof(boot_sector, fat_count) == 16);
static_assert(offsetof(boot_sector, media_descriptor) == 21);
static_assert(offsetof(boot_sector, sectors_per_fat_16) == 22);
static_assert(offsetof(boot_sector, total_sectors) == 32);
static_assert(offsetof(boot_sector, sectors_per_fat_32) == 36);
static_assert(offsetof(boot_sector, extended_flags) == 40);
static_assert(offsetof(boot_sector, root_cluster) == 44);
static_assert(offsetof(boot_sector, fs_info_sector) == 48);
static_assert(offsetof(boot_sector, signature) == 510);

struct fs_info_sector {
    uint32 lead_signature;
    uint8 reserved1[480];
    uint32 structure_signature;
    // Only a hint, which may also be FAT_FREE_COUNT_UNKNOWN; the FAT entries themselves decide
    // which clusters are free.
    uint32 free_count;
    uint32 next_free;
    uint8 reserved2[12];
    uint32 trail_signature;
} B_PACKED;

static_assert(sizeof(fs_info_sector) == 512);
static_assert(offsetof(fs_info_sector, structure_signature) == 484);
static_assert(offsetof(fs_info_sector, free_count) == 488);
static_assert(offsetof(fs_info_sector, next_free) == 492);
static_assert(offsetof(fs_info_sector, trail_signature) == 508);

#define FAT_FS_INFO_LEAD_SIGNATURE 0x41615252
#define FAT_FS_INFO_STRUCTURE_SIGNATURE 0x61417272
// Stored little-endian at offset 508 this gives 00 00 55 aa, so the sector ends in the same two
// bytes as a boot sector.
#define FAT_FS_INFO_TRAIL_SIGNATURE 0xaa550000
#define FAT_FREE_COUNT_UNKNOWN 0xffffffff

struct dir_entry {
    char name[8];
    char extension[3];
    uint8 attributes;
    uint8 name_case;
    uint8 create_time_fine;
    uint16 create_time;
    uint16 create_date;
    uint16 access_date;
    // Upper half of the first cluster number, apart from its lower half: high 1 and low 2 make
    // 0x00010002, cluster 65538.
    uint16 first_cluster_high;
    uint16 modified_time;
    uint16 modified_date;
    uint16 first_cluster_low;
    uint32 size;
} B_PACKED;

static_assert(sizeof(dir_entry) == 32);
static_assert(offsetof(dir_entry, attributes) == 11);
static_assert(offsetof(dir_entry, name_case) == 12);
static_assert(offsetof(dir_entry, first_cluster_high) == 20);
static_assert(offsetof(dir_entry, first_cluster_low) == 26);
static_assert(offsetof(dir_entry, size) == 28);

// One piece of a long name: 13 UTF-16 units in three runs.
struct long_name_entry {
    // The low bits number the pieces from 1, and piece n starts at unit (n - 1) * 13. The piece
    // stored first holds the end of the name and carries FAT_LONG_NAME_FIRST: 0x43 opens a name of
    // three pieces.
    uint8 sequence;
    uint16 units1[5];
    uint8 attributes;
    uint8 type;
    uint8 checksum;
    uint16 units2[6];
    uint16 first_cluster;
    uint16 units3[2];
} B_PACKED;

static_assert(sizeof(long_name_entry) == 32);
static_assert(offsetof(long_name_entry, units1) == 1);
static_assert(offsetof(long_name_entry, units2) == 14);
static_assert(offsetof(long_name_entry, units3) == 28);

#define FAT_ATTR_VOLUME_LABEL 0x08
#define FAT_ATTR_DIRECTORY 0x10
// Includes the volume label bit, so a long name entry must be told apart before that bit is tested
// on its own.
#define FAT_ATTR_LONG_NAME 0x0f
#define FAT_LONG_NAME_FIRST 0x40
#define FAT_LONG_NAME_UNITS 13
// Flags of `name_case`: the name or the extension is shown in lower case.
#define FAT_CASE_LOWER_BASE 0x08
#define FAT_CASE_LOWER_EXTENSION 0x10
// As first name byte this ends the directory, while FAT_ENTRY_DELETED marks just one slot to skip.
// A zeroed cluster therefore reads as having no entries.
#define FAT_ENTRY_END 0x00
#define FAT_ENTRY_DELETED 0xe5

// Long names are collected into this many UTF-16 units, and their UTF-8 form
// must fit into as many bytes.
#define FAT_MAX_NAME_LENGTH 255

} // namespace FATFS

#endif
