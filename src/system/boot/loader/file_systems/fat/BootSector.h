// The checks of a FAT boot sector over its bytes, and the geometry of the
// volume it describes; no device is read.
#ifndef FILE_SYSTEMS_FAT_BOOT_SECTOR_H
#define FILE_SYSTEMS_FAT_BOOT_SECTOR_H

#include "fat.h"
#include "support/Errors.h"

namespace FATFS
{

struct Geometry {
    uint32 bytesPerSector = 0;
    uint32 sectorShift = 0;
    // Sector shift + log2 of the sectors per cluster.
    uint32 clusterShift = 0;
    uint32 sectorsPerCluster = 0;
    uint32 reservedSectors = 0;
    uint8 mediaDescriptor = 0;
    uint32 sectorsPerFat = 0;
    uint32 totalSectors = 0;
    uint32 fatCount = 0;
    uint32 activeFat = 0;
    uint32 fatBits = 0;
    uint32 firstDataSector = 0;
    uint32 dataClusterCount = 0;
    // The entries the sectors of one FAT hold.
    uint32 fatEntryCount = 0;
    uint32 rootCluster = 0;
    uint32 fsInfoSector = 0;
};

// log2 of a power of two from 1 to `largest`, or -1.
int32 shift_of(uint32 value, uint32 largest);

// The geometry of the FAT32 volume whose boot sector this is, on a partition
// of `partitionSize` bytes; each refusal is logged. A FAT12 or FAT16 boot
// sector gives STATUS_UNSUPPORTED, anything else that is no FAT32 boot
// sector STATUS_BAD_VALUE.
status_t read_boot_sector(const boot_sector& sector, uint64 partitionSize, Geometry* geometry);

} // namespace FATFS

#endif
