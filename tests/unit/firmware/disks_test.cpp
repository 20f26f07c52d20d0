// The simulated firmware's drives: the block I/O protocol's answers, the
// partition handles its partition driver makes, their device paths, and the
// loaded image's device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/Machine.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/uefi/device_path.h"
#include "platform/efi/uefi/loaded_image.h"
#include "support/TestSupport.h"

namespace
{

efi_block_io_protocol* block_io(efi_handle handle)
{
    // The expectation below is an EXPECT because gtest's ASSERT macros return from the function
    // without a value and so fit only void functions. A failed lookup therefore marks the test as
    // failed and carries on to the return.
    efi_guid guid = EFI_BLOCK_IO_PROTOCOL_GUID;
    void* interface = nullptr;
    EXPECT_EQ(kBootServices->HandleProtocol(handle, &guid, &interface), EFI_SUCCESS);
    return (efi_block_io_protocol*)interface;
}

// The device path's nodes as (type, subtype, length).
std::vector<std::vector<unsigned>> nodes(efi_handle handle)
{
    efi_guid guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    void* interface = nullptr;
    EXPECT_EQ(kBootServices->HandleProtocol(handle, &guid, &interface), EFI_SUCCESS);
    std::vector<std::vector<unsigned>> result;
    const uint8_t* node = (const uint8_t*)interface;
    while (true) {
        // The two length bytes are little-endian and count the node's own header: 42 is stored as
        // 0x2a, 0x00. That is why adding the length to the node's address lands on the next node.
        unsigned length = node[2] | (node[3] << 8);
        result.push_back({node[0], node[1], length});
        // The check follows the push, so the terminator is part of the result and the expected
        // lists must end with it. It is also the only thing that stops the walk.
        if (node[0] == END_DEVICE_PATH_TYPE)
            return result;
        node += length;
    }
}

// A 4 MiB disk of two 1 MiB partitions whose blocks hold their own numbers;
// the first is a system partition with a FAT file system.
std::string guid_disk(const test::TempDir& dir)
{
    std::string image = dir / "gpt.img";
    std::vector<unsigned char> bytes(4 << 20);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = i / 512;
    test::write_file(image, bytes.data(), bytes.size());
    EXPECT_TRUE(test::run("sgdisk -n 1:2048:+1M -t 1:EF00 -n 2:0:+1M " + image + " >/dev/null"));
    EXPECT_TRUE(test::run("mkfs.fat --offset 2048 " + image + " 1024 >/dev/null 2>&1"));
    return image;
}

efi_loaded_image_protocol* loaded_image()
{
    efi_guid guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    efi_loaded_image_protocol* image = nullptr;
    EXPECT_EQ(kBootServices->HandleProtocol(kImage, &guid, (void**)&image), EFI_SUCCESS);
    return image;
}

class DisksTest : public ::testing::Test
{
protected:
    std::string GuidDisk() { return guid_disk(fDir); }

    sim::Machine fMachine;
    test::TempDir fDir;
};

TEST_F(DisksTest, ReadBlocksAnswersAsTheProtocolSays)
{
    sim::DiskOptions options;
    options.image = GuidDisk();
    efi_block_io_protocol* disk = block_io(fMachine.GetDisks().Add(options));
    const efi_block_io_media& media = *disk->Media;
    ASSERT_EQ(media.BlockSize, 512u);
    // 4 MiB is 8192 blocks of 512 bytes, and LastBlock is a number rather than a count: 8191.
    ASSERT_EQ(media.LastBlock, (4u << 20) / 512 - 1);
    EXPECT_TRUE(media.MediaPresent);
    EXPECT_FALSE(media.LogicalPartition);

    // The alignment keeps the address out of the results of the table below, and makes buffer + 1
    // certain to be misaligned afterwards. 1024 bytes is the largest read the table asks for.
    alignas(64) uint8_t buffer[1024];
    struct {
        uint32_t mediaId;
        efi_lba lba;
        efi_uintn size;
        efi_status status;
    } cases[] = {
        {media.MediaId, 0, 1024, EFI_SUCCESS},
        {media.MediaId, media.LastBlock, 512, EFI_SUCCESS},
        {media.MediaId, 5, 0, EFI_SUCCESS},
        {media.MediaId + 1, 0, 512, EFI_MEDIA_CHANGED},
        {media.MediaId, 0, 100, EFI_BAD_BUFFER_SIZE},
        {media.MediaId, media.LastBlock, 1024, EFI_INVALID_PARAMETER},
        {media.MediaId, media.LastBlock + 1, 512, EFI_INVALID_PARAMETER},
    };
    // Each refused row has one thing wrong. The 1024 byte read at LastBlock, for instance, starts
    // on block 8191 but would also need block 8192, while the same start with 512 bytes succeeds.
    for (auto& read : cases) {
        SCOPED_TRACE(testing::Message() << read.lba << "+" << read.size);
        EXPECT_EQ(disk->ReadBlocks(disk, read.mediaId, read.lba, read.size, buffer), read.status);
    }
    // Id, block and size would succeed with an aligned buffer, so the refusal comes from the
    // address alone.
    EXPECT_EQ(disk->ReadBlocks(disk, media.MediaId, 0, 512, buffer + 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(disk->WriteBlocks(disk, media.MediaId, 0, 512, buffer), EFI_WRITE_PROTECTED);
}

TEST_F(DisksTest, PartitionsGetHandlesWithMediaNodes)
{
    sim::DiskOptions options;
    options.image = GuidDisk();
    efi_handle drive = fMachine.GetDisks().Add(options);
    std::vector<efi_handle> partitions = fMachine.GetDisks().PartitionHandles(drive);
    ASSERT_EQ(partitions.size(), 2u);

    std::vector<std::vector<unsigned>> drivePath = {
        {2, 1, 12}, {1, 1, 6}, {3, 0x12, 10}, {0x7f, 0xff, 4}};
    EXPECT_EQ(nodes(drive), drivePath);
    std::vector<std::vector<unsigned>> partitionPath = drivePath;
    partitionPath.insert(partitionPath.end() - 1, {4, 1, 42});
    EXPECT_EQ(nodes(partitions[1]), partitionPath);

    // The second partition starts 1 MiB after the first, at 2 MiB.
    efi_block_io_protocol* partition = block_io(partitions[1]);
    EXPECT_TRUE(partition->Media->LogicalPartition);
    EXPECT_EQ(partition->Media->LastBlock, 2047u);
    uint8_t block[512];
    ASSERT_EQ(partition->ReadBlocks(partition, partition->Media->MediaId, 3, 512, block),
              EFI_SUCCESS);
    EXPECT_EQ(block[0], uint8_t(4096 + 3));

    // The loader came from the FAT partition.
    EXPECT_EQ(loaded_image()->DeviceHandle, partitions[0]);
}

// Disks whose system partition the firmware does not find: the boot manager
// fails its boot option, goes to its shell, and the loader never starts.
// As the firmware's partition driver, the simulated one reads a table whose
// primary header or entry array is unusable from the backup header.
TEST(FirmwarePartitions, ADamagedPrimaryTableIsReadFromItsBackup)
{
    const char* damages[] = {
        "dd if=/dev/zero of=IMAGE bs=512 seek=1 count=1 conv=notrunc",
        "python3 " ORVIA_SOURCE_DIR "/tests/support/gpt-primary.py IMAGE h:72:Q:70369817919490",
        "dd if=/dev/zero of=IMAGE bs=512 seek=2 count=1 conv=notrunc",
    };
    for (const char* damage : damages) {
        test::TempDir dir;
        std::string image = guid_disk(dir);
        std::string command = damage;
        command.replace(command.find("IMAGE"), 5, image);
        ASSERT_TRUE(test::run(command + " 2>/dev/null")) << damage;
        sim::Machine machine;
        sim::DiskOptions options;
        options.image = image;
        std::vector<efi_handle> partitions =
            machine.GetDisks().PartitionHandles(machine.GetDisks().Add(options));
        ASSERT_EQ(partitions.size(), 2u) << damage;
        EXPECT_EQ(loaded_image()->DeviceHandle, partitions[0]) << damage;
    }
}

TEST(FirmwareBootManager, FindsTheLoaderOnlyOnAFatPartitionItsDriversSee)
{
    struct {
        const char* what;
        const char* change;
        bool fat;
        size_t handles;
    } cases[] = {
        {"the system partition's type zeroed", "e:0:Q:0 e:8:Q:0", true, 1},
        {"the system partition starting at block 0xffffffff", "e:32:Q:0xffffffff", true, 1},
        {"the last usable block below the first", "h:48:Q:33", true, 0},
        {"no FAT file system", "", false, 2},
    };
    for (auto& c : cases) {
        test::TempDir dir;
        std::string image = guid_disk(dir);
        ASSERT_TRUE(test::run("python3 " ORVIA_SOURCE_DIR "/tests/support/gpt-primary.py " + image +
                              " " + c.change));
        if (!c.fat)
            ASSERT_TRUE(test::run("dd if=/dev/zero of=" + image +
                                  " bs=512 seek=2048 count=1 conv=notrunc 2>/dev/null"));
        sim::Machine machine;
        sim::DiskOptions options;
        options.image = image;
        efi_handle drive = machine.GetDisks().Add(options);
        EXPECT_EQ(machine.GetDisks().PartitionHandles(drive).size(), c.handles) << c.what;
        EXPECT_EQ(loaded_image()->DeviceHandle, nullptr) << c.what;

        try {
            machine.StartLoader();
            ADD_FAILURE() << c.what << ": the loader was started";
        } catch (const sim::MachineHalted& halted) {
            EXPECT_EQ(halted.reason,
                      "the firmware found no loader on its disks and went to its shell");
        }
        EXPECT_EQ(machine.Console().OutputStrings(),
                  std::vector<std::u16string>{u"BdsDxe: failed to load Boot0001 from "
                                              u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0): "
                                              u"Not Found\r\n"})
            << c.what;
    }
}

TEST_F(DisksTest, DrivesWithoutMediaOrWithFaults)
{
    // With no image the drive still gets a handle and a block I/O protocol; only its media is
    // absent, which reads report with a status of their own.
    sim::DiskOptions empty;
    empty.removable = true;
    efi_block_io_protocol* drive = block_io(fMachine.GetDisks().Add(empty));
    EXPECT_TRUE(drive->Media->RemovableMedia);
    EXPECT_FALSE(drive->Media->MediaPresent);
    uint8_t block[512];
    EXPECT_EQ(drive->ReadBlocks(drive, drive->Media->MediaId, 0, 512, block), EFI_NO_MEDIA);

    sim::DiskOptions failing;
    failing.image = GuidDisk();
    failing.fail_reads = true;
    efi_handle handle = fMachine.GetDisks().Add(failing);
    // Taking the first partition's handle relies on the partitions being found even though
    // fail_reads is set. The fault then has to show through the partition as well as through the
    // drive.
    for (efi_handle volume : {handle, fMachine.GetDisks().PartitionHandles(handle)[0]}) {
        efi_block_io_protocol* io = block_io(volume);
        EXPECT_EQ(io->ReadBlocks(io, io->Media->MediaId, 0, 512, block), EFI_DEVICE_ERROR);
    }

    sim::DiskOptions odd;
    odd.image = failing.image;
    odd.block_size = 1000;
    // A drive that cannot be set up is an error in the test's options, so Add throws instead of
    // returning an EFI status.
    EXPECT_THROW(fMachine.GetDisks().Add(odd), std::runtime_error);
}

} // namespace
