// Where the partitions of a disk go and how large they are.
#ifndef ORVIA_MKDISK_DISK_LAYOUT_H
#define ORVIA_MKDISK_DISK_LAYOUT_H

#include <cstdint>
#include <string>

namespace mkdisk
{

enum class TableKind { kGpt, kPcMap };

// GUID of the native file system's partitions.
inline constexpr const char* kOfsPartitionType = "8F3A2C71-5D4E-4B09-A6C3-1E7D2B9F0A54";
inline constexpr const char* kEspPartitionType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
// Their PC map types.
inline constexpr const char* kOfsMapType = "eb";
inline constexpr const char* kEspMapType = "ef";

// Partitions start and end on MiB boundaries (any sector size divides it).
inline constexpr uint64_t kGrain = 1 << 20;

struct PartitionExtent {
    uint64_t offset; // bytes
    uint64_t size;   // bytes
};

struct DiskLayout {
    TableKind table;
    uint32_t sectorSize;
    uint64_t diskSize;
    PartitionExtent esp;
    PartitionExtent ofs;
};

// The smallest EFI system partition that is FAT32 with one sector per
// cluster (at least 65,525 clusters, or firmware reads it as FAT16) and holds
// a loader of `loaderSize` bytes.
uint64_t esp_size(uint32_t sectorSize, uint64_t loaderSize);

// Room for the tree below `path` on an OFS volume of `blockSize` blocks, with
// enough slack that the writer never runs short.
uint64_t ofs_size(const std::string& path, uint32_t blockSize);

// The ESP at 1 MiB, the OFS partition behind it, 1 MiB at the end for the
// backup table. A `diskSize` of 0 makes the disk as large as the two
// partitions need; otherwise the OFS partition takes what the ESP leaves.
// Throws Error when the disk is too small or the table cannot describe it.
DiskLayout plan_disk(TableKind table, uint32_t sectorSize, uint64_t diskSize, uint64_t espSize,
                     uint64_t ofsSize);

// The layout as a partitioning script (the format of sfdisk, which fdisk
// loads too).
std::string partition_script(const DiskLayout& layout);

} // namespace mkdisk

#endif
