// The names of PC partition types.
#include <stdio.h>
#include <string.h>

#include "partitioning/intel/intel_disk.h"

namespace
{

// One row of the table: a type byte as found on disk and the name shown for it. The names are
// string literals, so nothing owns or frees them.
struct partition_type {
    uint8 type;
    const char* name;
    // Set for the types the system prefers when one must be chosen.
    uint8 flags;
};

// Each type stands here once, so the order of the rows does not affect the lookup. Several types
// may share a name: 0x05, 0x0f and 0x85, the ones is_extended_type accepts, have to carry exactly
// the text that intel.cpp compares a partition's type with, or their logical partitions would no
// longer be published.
const partition_type kPartitionTypes[] = {
    {0x00, "empty", 1},
    {0x0f, "Intel Extended Partition", 1},
    {0x0c, "FAT 32-bit, LBA-mapped", 1},
    {0x82, "Linux swap", 1},
    {0x83, "Linux native", 1},
    {0xa5, "FreeBSD", 1},
    {0xa6, "OpenBSD", 1},
    {0xa9, "NetBSD", 1},
    {0xa8, "MacOS X", 1},
    {0xab, "MacOS X boot", 1},
    {0xaf, "MacOS X HFS/HFS+", 1},
    {0x4d, "QNX 4", 1},
    {0xb3, "QNX 6", 1},
    {0xeb, "Orvia File System", 1},
    {0x01, "FAT 12-bit", 0},
    {0x02, "Xenix root", 0},
    {0x03, "Xenix user", 0},
    {0x04, "FAT 16-bit (dos 3.0)", 0},
    {0x05, "Intel Extended Partition", 0},
    {0x06, "FAT 16-bit (dos 3.31)", 0},
    {0x07, "Windows NT, OS/2 IFS, Advanced Unix", 0},
    {0x08, "AIX", 0},
    {0x09, "AIX bootable", 0},
    {0x0a, "OS/2 Boot Manager", 0},
    {0x0b, "FAT 32-bit", 0},
    {0x0e, "FAT 16-bit, LBA-mapped", 0},
    {0x10, "OPUS", 0},
    {0x11, "Hidden FAT 12-bit", 0},
    {0x12, "Compaq diagnostic", 0},
    {0x14, "Hidden FAT 16-bit", 0},
    {0x16, "Hidden FAT 16-bit", 0},
    {0x17, "Hidden HPFS/NTFS", 0},
    {0x18, "AST SmartSleep", 0},
    {0x1b, "Hidden W95 FAT 32-bit", 0},
    {0x1c, "Hidden W95 FAT 32-bit", 0},
    {0x1e, "Hidden W95 FAT 16-bit", 0},
    {0x24, "NEC DOS", 0},
    {0x39, "Plan 9", 0},
    {0x3c, "PartitionMagic", 0},
    {0x40, "Venix 80286", 0},
    {0x41, "PPC PReP Boot", 0},
    {0x42, "Windows 2000 marker (proprietary extended)", 0},
    {0x4e, "QNX 4 2nd part", 0},
    {0x4f, "QNX 4 3rd part", 0},
    {0x50, "OnTrack DM", 0},
    {0x51, "OnTrack DM6 Aux", 0},
    {0x53, "OnTrack DM6 Aux", 0},
    {0x52, "CP/M", 0},
    {0x54, "OnTrack DM6", 0},
    {0x55, "EZ-Drive", 0},
    {0x56, "Golden Bow", 0},
    {0x5c, "Priam Edisk", 0},
    {0x61, "SpeedStor", 0},
    {0xe4, "SpeedStor", 0},
    {0x63, "GNU HURD", 0},
    {0x64, "Novell Netware", 0},
    {0x65, "Novell Netware", 0},
    {0x70, "DiskSecure Mult", 0},
    {0x75, "PC/IX", 0},
    {0x78, "XOSL boot loader", 0},
    {0x80, "Old Minix", 0},
    {0x81, "Minix", 0},
    {0x84, "OS/2 hidden", 0},
    {0x85, "Intel Extended Partition", 0},
    {0x86, "NTFS volume set", 0},
    {0x87, "NTFS volume set", 1},
    {0x88, "Linux plaintext", 0},
    {0x8e, "Linux LVM", 0},
    {0x93, "Amoeba", 0},
    {0x94, "Amoeba BBT", 0},
    {0x9f, "BSD/OS", 0},
    {0xa0, "IBM Hibernation", 0},
    {0xa7, "NextSTEP", 0},
    {0xb1, "QNX 6", 0},
    {0xb2, "QNX 6", 0},
    {0xb7, "BSDI fs", 0},
    {0xb8, "BSDI swap", 0},
    {0xbe, "Solaris 8 boot", 0},
    {0xbf, "Solaris 10", 0},
    {0xc1, "DR-DOS FAT", 0},
    {0xc4, "DR-DOS FAT", 0},
    {0xc6, "DR-DOS FAT", 0},
    {0xc7, "Syrinx", 0},
    {0xee, "GPT", 0},
    {0xef, "EFI system data", 1},
    {0xfb, "VMware VMFS", 0},
    {0xfc, "VMware VMKCORE", 0},
    {0xfd, "Linux raid auto", 0},
};

// Adding or removing a row breaks the build until this number is changed too. A row whose type or
// name was altered passes unnoticed.
static_assert(sizeof(kPartitionTypes) / sizeof(kPartitionTypes[0]) == 88);

} // namespace

// Scans the table row by row and copies the first match; the result is cut to the buffer if need
// be and still ends with a null. The longest name has 42 characters and so fits the 64 bytes that
// intel.cpp provides.
void get_partition_type_string(uint8 type, char* buffer, size_t bufferSize)
{
    // Nothing could be written here, not even the terminating null.
    if (buffer == nullptr || bufferSize == 0)
        return;
    for (const partition_type& row : kPartitionTypes) {
        if (row.type == type) {
            snprintf(buffer, bufferSize, "%s", row.name);
            return;
        }
    }
    // The number is written without padding, so type 0x0d, which has no row, gives "Unrecognized
    // Type 0xd".
    snprintf(buffer, bufferSize, "%s0x%x", "Unrecognized Type ", type);
}
