#include "BootSector.h"

#include <string.h>

#include "loader/debug.h"

namespace FATFS
{

int32 shift_of(uint32 value, uint32 largest)
{
    for (int32 shift = 0; (1u << shift) <= largest; shift++) {
        if (value == (1u << shift))
            return shift;
    }
    return -1;
}

status_t read_boot_sector(const boot_sector& bootSector, uint64 partitionSize, Geometry* _geometry)
{
    Geometry geometry;
    bool hasSignature = bootSector.signature[0] == 0x55 && bootSector.signature[1] == 0xaa;
    if (!hasSignature && bootSector.media_descriptor == 0xf8) {
        dprintf("fat: boot sector without signature\n");
        return STATUS_BAD_VALUE;
    }
    if (memcmp(bootSector.oem_name, "NTFS    ", 8) == 0 ||
        memcmp(bootSector.oem_name, "HPFS    ", 8) == 0) {
        dprintf("fat: %.8s volume, not FAT\n", bootSector.oem_name);
        return STATUS_BAD_VALUE;
    }

    geometry.bytesPerSector = bootSector.bytes_per_sector;
    int32 sectorShift = shift_of(geometry.bytesPerSector, 2048);
    geometry.sectorsPerCluster = bootSector.sectors_per_cluster;
    int32 clusterShift = shift_of(geometry.sectorsPerCluster, 128);
    geometry.fatCount = bootSector.fat_count;
    geometry.mediaDescriptor = bootSector.media_descriptor;
    if (sectorShift < 9 || clusterShift < 0 || geometry.fatCount < 1 || geometry.fatCount > 8 ||
        (geometry.mediaDescriptor != 0xf0 && geometry.mediaDescriptor < 0xf8)) {
        // Every partition is offered to FAT: on most this is no error.
        dprintf("fat: not a FAT volume (sector size %u, cluster %u, %u FATs, media 0x%x)\n",
                geometry.bytesPerSector, geometry.sectorsPerCluster, geometry.fatCount,
                geometry.mediaDescriptor);
        return STATUS_BAD_VALUE;
    }
    geometry.sectorShift = sectorShift;
    geometry.clusterShift = sectorShift + clusterShift;
    geometry.reservedSectors = bootSector.reserved_sectors;

    if (bootSector.sectors_per_fat_16 != 0) {
        dprintf("fat: FAT12/16 volume; only FAT32 is mounted\n");
        return STATUS_UNSUPPORTED;
    }
    geometry.fatBits = 32;
    geometry.sectorsPerFat = bootSector.sectors_per_fat_32;
    geometry.totalSectors = bootSector.total_sectors;
    geometry.activeFat =
        (bootSector.extended_flags & 0x80) != 0 ? 0 : bootSector.extended_flags & 0xf;

    uint64 firstDataSector =
        geometry.reservedSectors + (uint64)geometry.fatCount * geometry.sectorsPerFat;
    if (firstDataSector >= geometry.totalSectors) {
        dprintf("fat: the FATs (%u x %u sectors) do not fit into %u sectors\n", geometry.fatCount,
                geometry.sectorsPerFat, geometry.totalSectors);
        return STATUS_BAD_VALUE;
    }
    geometry.firstDataSector = (uint32)firstDataSector;
    geometry.dataClusterCount =
        (geometry.totalSectors - geometry.firstDataSector) / geometry.sectorsPerCluster;
    geometry.fatEntryCount = (uint32)(((uint64)geometry.sectorsPerFat << geometry.sectorShift) / 4);

    geometry.rootCluster = bootSector.root_cluster;
    geometry.fsInfoSector = bootSector.fs_info_sector;
    if (geometry.rootCluster > (uint64)geometry.dataClusterCount + 1) {
        dprintf("fat: root cluster %u beyond the %u data clusters\n", geometry.rootCluster,
                geometry.dataClusterCount);
        return STATUS_BAD_VALUE;
    }
    if (geometry.fsInfoSector == 0 || geometry.fsInfoSector > geometry.totalSectors) {
        dprintf("fat: bad FS information sector %u\n", geometry.fsInfoSector);
        return STATUS_BAD_VALUE;
    }
    if (((uint64)geometry.totalSectors << geometry.sectorShift) > partitionSize) {
        dprintf("fat: volume of %u sectors larger than its partition\n", geometry.totalSectors);
        return STATUS_BAD_VALUE;
    }
    *_geometry = geometry;
    return STATUS_OK;
}

} // namespace FATFS
