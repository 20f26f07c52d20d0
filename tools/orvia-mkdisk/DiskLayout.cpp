/*
 * Turns the sizes of what goes on the disk into two partition extents and a partitioning script.
 * esp_size and ofs_size estimate from the loader and from a walk over the tree; plan_disk takes
 * their results, places the extents and checks them against the disk and the table;
 * partition_script prints the finished layout. Extents stay in bytes until the script, which
 * divides them by the sector size.
 */
#include "DiskLayout.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "Error.h"

namespace mkdisk
{

namespace
{

constexpr uint64_t kMinimumFat32Clusters = 65525;
// What mkfs.fat puts in front of the tables, and room for the directories.
constexpr uint64_t kFatReservedSectors = 32;
constexpr uint64_t kFatSpareClusters = 64;
constexpr uint64_t kMinimumOfsSize = 8 << 20;

// `unit` must not be zero. A multiple stays as it is, anything else goes up: 1025 in units of 512
// gives 1536 / 512 * 512 = 1536.
uint64_t round_up(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

// Blocks the OFS writer spends on one entry and, for a directory, on
// everything below it: an inode, the data, a B+tree for a directory, a few
// blocks of index and run arrays.
uint64_t ofs_blocks(const std::string& path, uint32_t blockSize)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        throw_system_error(path);
    // A directory's st_size depends on the host's file system, so a fixed base stands in for it. A
    // symbolic link is not followed and counts with the length of its target.
    uint64_t data = S_ISDIR(st.st_mode) ? 2 * 1024 : st.st_size;
    uint64_t blocks = 5;
    if (S_ISDIR(st.st_mode)) {
        std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()), closedir);
        if (!directory)
            throw_system_error(path);
        while (dirent* entry = readdir(directory.get())) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // With 2048-byte blocks, a directory of 100 entries has 2048 + 12800 bytes of data, so
            // 8 blocks plus the fixed 5, before the blocks of the entries themselves.
            data += 128;
            blocks += ofs_blocks(path + "/" + name, blockSize);
        }
    }
    return blocks + round_up(data, blockSize) / blockSize;
}

} // namespace

uint64_t esp_size(uint32_t sectorSize, uint64_t loaderSize)
{
    // A cluster is one sector here, so the loader's sectors count as clusters. The minimum decides
    // until the loader needs more than 65525 sectors.
    uint64_t clusters = std::max(kMinimumFat32Clusters + kFatSpareClusters,
                                 round_up(loaderSize, sectorSize) / sectorSize + kFatSpareClusters);
    // A FAT32 entry takes 4 bytes and the first two entries belong to no cluster. With 512-byte
    // sectors, 65589 clusters need 262364 bytes, so 513 sectors per table; 32 + 2 * 513 + 65589
    // sectors then round up to 33 MiB.
    uint64_t fatSectors = round_up((clusters + 2) * 4, sectorSize) / sectorSize;
    uint64_t sectors = kFatReservedSectors + 2 * fatSectors + clusters;
    return round_up(sectors * sectorSize, kGrain);
}

uint64_t ofs_size(const std::string& path, uint32_t blockSize)
{
    uint64_t bytes = ofs_blocks(path, blockSize) * blockSize;
    return round_up(std::max(kMinimumOfsSize, 2 * bytes), kGrain);
}

DiskLayout plan_disk(TableKind table, uint32_t sectorSize, uint64_t diskSize, uint64_t espSize,
                     uint64_t ofsSize)
{
    DiskLayout layout{table, sectorSize, diskSize, {kGrain, espSize}, {kGrain + espSize, ofsSize}};
    uint64_t firstFree = layout.ofs.offset;
    if (diskSize == 0) {
        layout.diskSize = firstFree + ofsSize + kGrain;
    } else {
        if (diskSize % sectorSize != 0)
            throw Error("the disk size " + std::to_string(diskSize) +
                        " is not a multiple of the sector size " + std::to_string(sectorSize));
        // Leaves the last MiB free and rounds down to the grain: 100.5 MiB gives 99 MiB. The
        // comparison keeps the unsigned subtraction from wrapping on a tiny disk, which then fails
        // the check below.
        uint64_t end = diskSize > kGrain ? (diskSize - kGrain) / kGrain * kGrain : 0;
        if (end <= firstFree)
            throw Error("a disk of " + std::to_string(diskSize) +
                        " bytes is too small: the EFI system partition alone ends at " +
                        std::to_string(firstFree) + " and the OFS partition needs 1 MiB more");
        layout.ofs.size = end - firstFree;
    }
    // A PC map counts sectors in 32 bits.
    if (table == TableKind::kPcMap && layout.diskSize / sectorSize > UINT32_MAX)
        throw Error("a PC partition map cannot describe a disk of " +
                    std::to_string(layout.diskSize) + " bytes with " + std::to_string(sectorSize) +
                    "-byte sectors");
    return layout;
}

std::string partition_script(const DiskLayout& layout)
{
    bool gpt = layout.table == TableKind::kGpt;
    auto line = [&](const PartitionExtent& extent, const char* type, const char* name) {
        std::string text = "start=" + std::to_string(extent.offset / layout.sectorSize) +
                           ", size=" + std::to_string(extent.size / layout.sectorSize) +
                           ", type=" + type;
        // Only GPT entries carry a name; a PC map has no field for one.
        if (gpt)
            text += std::string(", name=\"") + name + "\"";
        return text + "\n";
    };
    return std::string("label: ") + (gpt ? "gpt" : "dos") + "\nunit: sectors\n\n" +
           line(layout.esp, gpt ? kEspPartitionType : kEspMapType, "EFI system") +
           line(layout.ofs, gpt ? kOfsPartitionType : kOfsMapType, "Orvia");
}

} // namespace mkdisk
