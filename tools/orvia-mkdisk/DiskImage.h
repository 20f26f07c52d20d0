// Writes the disk image: the partition table, the EFI system partition with
// the loader, the OFS volume with the installation.
#ifndef ORVIA_MKDISK_DISK_IMAGE_H
#define ORVIA_MKDISK_DISK_IMAGE_H

#include <string>

#include "DiskLayout.h"

namespace mkdisk
{

// The programs a disk with `sectorSize`-byte sectors needs, found before
// any work is done.
struct DiskTools {
    std::string partitioner; // sfdisk, or fdisk for other sector sizes
    std::string mkfsFat;
    std::string mmd;
    std::string mcopy;
    std::string mkofs;
};
DiskTools find_disk_tools(uint32_t sectorSize);

// Writes the image `name` (a new, sparse file) in the directory `scratch`.
// `volumeTree` becomes the OFS volume named `volumeName` with blocks of
// `blockSize` bytes.
void write_disk_image(const DiskLayout& layout, const DiskTools& tools, const std::string& scratch,
                      const std::string& name, const std::string& loader,
                      const std::string& volumeTree, const std::string& volumeName,
                      uint32_t blockSize);

} // namespace mkdisk

#endif
