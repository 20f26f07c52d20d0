// The boot-volume search over the simulated firmware's disks, as on a
// machine: disks made by orvia-mkdisk, another installation's disk ahead of
// the boot disk in the firmware's order, and the loader started from the boot
// disk's system partition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FirmwareDisksTest.h"
#include "loader/BootVolume.h"
#include "loader/BootVolumeMessage.h"
#include "loader/RootFileSystem.h"
#include "loader/mounting.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/uefi/device_path.h"
#include "support/LoaderLog.h"
#include "support/TestSupport.h"

namespace
{

struct Disk {
    const char* table;
    uint32_t sectorSize;
};

void PrintTo(const Disk& disk, std::ostream* out)
{
    *out << disk.table << " " << disk.sectorSize;
}

class FirmwareBootVolume : public FirmwareDisksTest, public testing::WithParamInterface<Disk>
{
};

// The partition's start in bytes, from its hard-drive media node.
uint64_t partition_start(efi_handle partition, uint32_t blockSize)
{
    efi_guid guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    void* path = nullptr;
    EXPECT_EQ(kBootServices->HandleProtocol(partition, &guid, &path), EFI_SUCCESS);
    const uint8_t* node = (const uint8_t*)path;
    while (node[0] != MEDIA_DEVICE_PATH)
        node += node[2] | (node[3] << 8);
    uint64_t start;
    memcpy(&start, node + offsetof(efi_hard_drive_device_path, PartitionStart), 8);
    return start * blockSize;
}

// A disk written by orvia-mkdisk, with random bytes for kernel and loader
// behind the headers the tool looks for.
std::string make_disk(const test::TempDir& dir, const Disk& disk, const std::string& name,
                      const std::string& options = "")
{
    EXPECT_TRUE(test::run("mkdir -p " +
                          dir / "tree/system && { printf '\\177ELF\\002'; head -c 13 "
                                "/dev/zero; printf '\\076\\000'; head -c 5000 /dev/urandom; } >" +
                          dir / "kernel && { printf MZ; head -c 58 /dev/zero; printf "
                                "'\\100\\000\\000\\000PE\\000\\000\\144\\206'; head -c 5000 "
                                "/dev/urandom; } >" +
                          dir / "loader"));
    std::string image = dir / name;
    EXPECT_TRUE(test::run(test::tool_path("orvia-mkdisk") + " --table " + disk.table +
                          " --sector-size " + std::to_string(disk.sectorSize) +
                          " --plain --loader " + dir / "loader" + " --kernel " + dir / "kernel" +
                          " " + options + " -o " + image + " " + dir / "tree"));
    return image;
}

TEST_P(FirmwareBootVolume, IsTheBootDisksVolume)
{
    const Disk& disk = GetParam();
    make_disk(fDir, disk, "boot.img");
    // One MiB larger, to tell the disks apart.
    make_disk(fDir, disk, "other.img",
              "--size $(($(stat -c %s " + fDir / "boot.img" + ") + 1048576))");

    sim::DiskOptions options;
    options.block_size = disk.sectorSize;
    options.image = fDir / "other.img";
    fMachine.GetDisks().Add(options);
    options.image = fDir / "boot.img";
    efi_handle bootDisk = fMachine.GetDisks().Add(options);
    std::vector<efi_handle> partitions = fMachine.GetDisks().PartitionHandles(bootDisk);
    ASSERT_EQ(partitions.size(), 2u);
    fMachine.GetDisks().SetBootDevice(partitions[0]);

    stage2_args args = {};
    BootVolume bootVolume;
    ASSERT_EQ(get_boot_file_system(&args, bootVolume), STATUS_OK);
    ASSERT_EQ(register_boot_file_system(bootVolume), STATUS_OK);

    EXPECT_EQ(gBootVolume.GetInt64("partition offset", -1),
              (int64_t)partition_start(partitions[1], disk.sectorSize));
    EXPECT_EQ(gBootVolume.GetInt32("boot method", -1), 0);
    const void* identifier;
    int32 size;
    ASSERT_EQ(gBootVolume.FindData("disk identifier", KMESSAGE_TYPE_RAW, &identifier, &size),
              STATUS_OK);
    uint64_t deviceSize;
    memcpy(&deviceSize, (const uint8_t*)identifier + 11, 8);
    struct stat image;
    ASSERT_EQ(stat((fDir / "boot.img").c_str(), &image), 0);
    EXPECT_EQ(deviceSize, (uint64_t)image.st_size);
}

INSTANTIATE_TEST_SUITE_P(Disks, FirmwareBootVolume,
                         testing::Values(Disk{"gpt", 512}, Disk{"mbr", 512}, Disk{"gpt", 4096},
                                         Disk{"mbr", 4096}),
                         [](const testing::TestParamInfo<Disk>& info) {
                             return std::string(info.param.table) +
                                    std::to_string(info.param.sectorSize);
                         });

// The disk the loader came from fails every read now: the search goes on to
// the next disk, and the failure is in the log.
TEST_F(FirmwareDisksTest, ADiskWhoseReadsFailIsPassedOver)
{
    sim::DiskOptions options;
    options.image = make_disk(fDir, {"gpt", 512}, "boot.img");
    options.fail_reads = true;
    efi_handle failing = fMachine.GetDisks().Add(options);
    options.fail_reads = false;
    fMachine.GetDisks().Add(options);
    fMachine.GetDisks().SetBootDevice(fMachine.GetDisks().PartitionHandles(failing)[0]);

    stage2_args args = {};
    BootVolume bootVolume;
    ASSERT_EQ(get_boot_file_system(&args, bootVolume), STATUS_OK);
    ASSERT_EQ(register_boot_file_system(bootVolume), STATUS_OK);
    EXPECT_NE(test::loader_log().find("ReadAt: blockIo error reading from device!\n"),
              std::string::npos);
    // The disk described for the kernel is the one that reads: its first
    // sample is not the checksum 0 of a failed read.
    const void* identifier;
    int32 size;
    ASSERT_EQ(gBootVolume.FindData("disk identifier", KMESSAGE_TYPE_RAW, &identifier, &size),
              STATUS_OK);
    uint32_t firstSum;
    memcpy(&firstSum, (const uint8_t*)identifier + 27, 4);
    EXPECT_NE(firstSum, 0u);
    EXPECT_EQ(mount_file_systems(&args), STATUS_OK);
}

TEST_F(FirmwareDisksTest, OnlyADiskWhoseReadsFailFindsNoBootVolume)
{
    sim::DiskOptions options;
    options.image = make_disk(fDir, {"gpt", 512}, "boot.img");
    options.fail_reads = true;
    fMachine.GetDisks().Add(options);

    stage2_args args = {};
    BootVolume bootVolume;
    EXPECT_EQ(get_boot_file_system(&args, bootVolume), STATUS_ERROR);
    EXPECT_NE(test::loader_log().find("ReadAt: blockIo error reading from device!\n"),
              std::string::npos);
}

uint64_t identified_disk_size()
{
    const void* identifier;
    int32 size;
    uint64_t deviceSize = 0;
    if (gBootVolume.FindData("disk identifier", KMESSAGE_TYPE_RAW, &identifier, &size) == STATUS_OK)
        memcpy(&deviceSize, (const uint8_t*)identifier + 11, 8);
    return deviceSize;
}

// A firmware that connects only what its boot order names leaves a second
// disk without block I/O: the loader connects every controller once the boot
// disk holds no boot volume, and only then.
TEST(UnconnectedDisks, AreSearchedOnlyWhenTheBootDiskHoldsNoBootVolume)
{
    test::TempDir dir;
    const std::string espOnly = dir / "esp.img";
    ASSERT_TRUE(test::run("truncate -s 12M " + espOnly + " && sgdisk -n 1:2048:+8M -t 1:EF00 " +
                          espOnly + " >/dev/null"));
    const std::string system = make_disk(dir, {"gpt", 512}, "system.img");
    // One MiB larger, to tell the disks apart.
    const std::string other = make_disk(dir, {"gpt", 512}, "other.img",
                                        "--size $(($(stat -c %s " + system + ") + 1048576))");
    struct stat otherStat, systemStat;
    ASSERT_EQ(stat(other.c_str(), &otherStat), 0);
    ASSERT_EQ(stat(system.c_str(), &systemStat), 0);
    struct {
        const char* name;
        std::string bootDisk;
        bool connected;
        uint64_t bootVolumeDisk;
        bool connects;
    } cases[] = {
        {"the system only on the unconnected disk", espOnly, false, (uint64_t)otherStat.st_size,
         true},
        {"a system on both disks", system, false, (uint64_t)systemStat.st_size, false},
        {"a connected second disk", espOnly, true, (uint64_t)otherStat.st_size, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine machine;
        machine.StartPlatform();
        ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
        sim::DiskOptions options;
        options.image = c.bootDisk;
        machine.GetDisks().Add(options);
        options.image = other;
        options.connected = c.connected;
        machine.GetDisks().Add(options);

        stage2_args args = {};
        BootVolume bootVolume;
        EXPECT_EQ(get_boot_file_system(&args, bootVolume), STATUS_OK);
        EXPECT_EQ(register_boot_file_system(bootVolume), STATUS_OK);
        EXPECT_EQ(identified_disk_size(), c.bootVolumeDisk);
        EXPECT_EQ(machine.GetFirmware().ConnectCount() > 0, c.connects);
        EXPECT_EQ(test::loader_log().find("connecting ") != std::string::npos, c.connects);
        bootVolume.Unset();
        mounting_reset_state();
    }
}

} // namespace
