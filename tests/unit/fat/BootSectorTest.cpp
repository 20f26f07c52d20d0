// The checks of a FAT boot sector over its bytes alone, with no device or
// partition: each refusal of a good sector damaged in one field, and the
// geometry of a good one.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "loader/file_systems/fat/BootSector.h"

namespace
{

using FATFS::Geometry;

const uint64 kSectors = 100000;

// FAT32, 512-byte sectors, one sector a cluster, 32 reserved sectors and two
// FATs of 1000 sectors, the root in cluster 2, the information in sector 1.
FATFS::boot_sector good_sector()
{
    FATFS::boot_sector sector;
    memset(&sector, 0, sizeof(sector));
    memcpy(sector.oem_name, "mkfs.fat", 8);
    sector.bytes_per_sector = 512;
    sector.sectors_per_cluster = 1;
    sector.reserved_sectors = 32;
    sector.fat_count = 2;
    sector.media_descriptor = 0xf8;
    sector.total_sectors = kSectors;
    sector.sectors_per_fat_32 = 1000;
    sector.root_cluster = 2;
    sector.fs_info_sector = 1;
    sector.signature[0] = 0x55;
    sector.signature[1] = 0xaa;
    return sector;
}

TEST(FATBootSector, AGoodSectorGivesTheVolumesGeometry)
{
    FATFS::boot_sector sector = good_sector();
    sector.extended_flags = 0x01;
    Geometry geometry;
    ASSERT_EQ(FATFS::read_boot_sector(sector, kSectors * 512, &geometry), STATUS_OK);
    EXPECT_EQ(geometry.sectorShift, 9u);
    EXPECT_EQ(geometry.clusterShift, 9u);
    EXPECT_EQ(geometry.fatBits, 32u);
    EXPECT_EQ(geometry.firstDataSector, 2032u);
    EXPECT_EQ(geometry.dataClusterCount, kSectors - 2032);
    EXPECT_EQ(geometry.fatEntryCount, 1000u * 512 / 4);
    EXPECT_EQ(geometry.rootCluster, 2u);
    EXPECT_EQ(geometry.fsInfoSector, 1u);
    EXPECT_EQ(geometry.activeFat, 1u);

    // Mirrored FATs: the first is the active one.
    sector.extended_flags = 0x81;
    ASSERT_EQ(FATFS::read_boot_sector(sector, kSectors * 512, &geometry), STATUS_OK);
    EXPECT_EQ(geometry.activeFat, 0u);
    // Clusters of 64 KiB.
    sector.sectors_per_cluster = 128;
    ASSERT_EQ(FATFS::read_boot_sector(sector, kSectors * 512, &geometry), STATUS_OK);
    EXPECT_EQ(geometry.clusterShift, 16u);
    EXPECT_EQ(geometry.dataClusterCount, (kSectors - 2032) / 128);
}

TEST(FATBootSector, EachDamagedFieldIsRefused)
{
    struct Case {
        const char* what;
        void (*patch)(FATFS::boot_sector&);
        status_t status;
    } cases[] = {
        {"no signature, media 0xf8", [](auto& s) { s.signature[1] = 0; }, STATUS_BAD_VALUE},
        {"NTFS", [](auto& s) { memcpy(s.oem_name, "NTFS    ", 8); }, STATUS_BAD_VALUE},
        {"HPFS", [](auto& s) { memcpy(s.oem_name, "HPFS    ", 8); }, STATUS_BAD_VALUE},
        {"sectors of 256 bytes", [](auto& s) { s.bytes_per_sector = 256; }, STATUS_BAD_VALUE},
        {"sectors of 4096 bytes", [](auto& s) { s.bytes_per_sector = 4096; }, STATUS_BAD_VALUE},
        {"3 sectors a cluster", [](auto& s) { s.sectors_per_cluster = 3; }, STATUS_BAD_VALUE},
        {"no FAT", [](auto& s) { s.fat_count = 0; }, STATUS_BAD_VALUE},
        {"9 FATs", [](auto& s) { s.fat_count = 9; }, STATUS_BAD_VALUE},
        {"media 0xf1", [](auto& s) { s.media_descriptor = 0xf1; }, STATUS_BAD_VALUE},
        {"FAT16", [](auto& s) { s.sectors_per_fat_16 = 200; }, STATUS_UNSUPPORTED},
        {"FATs fill the volume", [](auto& s) { s.total_sectors = 2032; }, STATUS_BAD_VALUE},
        {"FATs past 32 bits", [](auto& s) { s.sectors_per_fat_32 = 0xffffffff; }, STATUS_BAD_VALUE},
        {"root beyond the data clusters", [](auto& s) { s.root_cluster = kSectors - 2032 + 2; },
         STATUS_BAD_VALUE},
        {"no information sector", [](auto& s) { s.fs_info_sector = 0; }, STATUS_BAD_VALUE},
        {"information sector beyond the volume",
         [](auto& s) {
             s.total_sectors = 3000;
             s.fs_info_sector = 3001;
         },
         STATUS_BAD_VALUE},
        {"volume larger than the partition", [](auto& s) { s.total_sectors = kSectors + 1; },
         STATUS_BAD_VALUE},
    };
    for (const Case& c : cases) {
        FATFS::boot_sector sector = good_sector();
        c.patch(sector);
        Geometry geometry;
        geometry.rootCluster = 12345;
        EXPECT_EQ(FATFS::read_boot_sector(sector, kSectors * 512, &geometry), c.status) << c.what;
        // A refused sector leaves the geometry as it was.
        EXPECT_EQ(geometry.rootCluster, 12345u) << c.what;
    }
    // The root may be the last data cluster, the information the last sector.
    FATFS::boot_sector sector = good_sector();
    sector.total_sectors = 0xffff;
    sector.root_cluster = 0xffff - 2032 + 1;
    sector.fs_info_sector = 0xffff;
    Geometry geometry;
    EXPECT_EQ(FATFS::read_boot_sector(sector, kSectors * 512, &geometry), STATUS_OK);
}

} // namespace
