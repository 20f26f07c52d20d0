// Writes the parts of the disk image: the partition table, the EFI system
// partition with the loader, the OFS volume with the installation.
#ifndef ORVIA_MKDISK_DISK_IMAGE_H
#define ORVIA_MKDISK_DISK_IMAGE_H

#include <exception>
#include <string>
#include <thread>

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

// Formats the EFI system partition `esp` of the image `image` (a name in the
// directory `scratch`) and copies the loader onto it, on a thread of its
// own: it needs nothing of the installation, so it runs while that is
// assembled. The partition table and the OFS volume may be written
// meanwhile; they lie outside the partition.
class EspWriter
{
public:
    EspWriter(const DiskTools& tools, const std::string& scratch, const std::string& image,
              PartitionExtent esp, uint32_t sectorSize, const std::string& loader);
    // Waits for the thread (a failure of it is then dropped).
    ~EspWriter();

    // Waits for the thread; throws its failure.
    void Finish();

private:
    std::exception_ptr fFailure; // before the thread that may set it
    std::thread fThread;
};

void write_partition_table(const DiskLayout& layout, const DiskTools& tools,
                           const std::string& scratch, const std::string& image);

// `volumeTree` becomes the OFS volume named `volumeName` with blocks of
// `blockSize` bytes.
void write_ofs_volume(const DiskLayout& layout, const DiskTools& tools, const std::string& scratch,
                      const std::string& image, const std::string& volumeTree,
                      const std::string& volumeName, uint32_t blockSize);

} // namespace mkdisk

#endif
