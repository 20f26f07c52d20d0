// Firmware disks as the loader sees them: which devices are added, the disk
// the loader came from first, reads through the block I/O protocol, which
// partitions qualify for booting, and the boot disk's identifier.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FirmwareDisksTest.h"
#include "loader/BootVolumeMessage.h"
#include "loader/RootFileSystem.h"
#include "loader/debug.h"
#include "loader/partitions.h"
#include "loader/platform.h"
#include "loader/read_errors.h"
#include "platform/efi/boot_partitions.h"
#include "platform/efi/devices.h"
#include "support/LoaderLog.h"
#include "support/TestSupport.h"

namespace
{

// Builds disk images, attaches them to the simulated machine and checks the nodes, reads,
// partitions and identifier that the loader derives from them. The disk tests attach their disks
// first and then call efi_add_boot_device, which fills fDevices with the boot disk at its head;
// reads, partition scans and registration then work on nodes from that list. Expected bytes come
// from the seeded generator that also wrote the image, and expected checksums are computed
// separately from those bytes. Partitions and the boot volume message live in loader globals, so
// each test depends on the teardown order for a fresh start.
const char* const kNativeType = "8F3A2C71-5D4E-4B09-A6C3-1E7D2B9F0A54";

std::vector<unsigned char> pattern(size_t size, uint32_t seed)
{
    // The same size and seed give the same bytes, so a test can compare reads with its own copy.
    // The byte is taken from bits 16 to 23 because the low bits of such a generator repeat after
    // short periods. With seed 1 the first state is 1103527590 and the first byte 198.
    std::vector<unsigned char> bytes(size);
    uint32_t state = seed;
    for (unsigned char& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = state >> 16;
    }
    // No boot signature: the firmware finds no partition table.
    if (size >= 512)
        bytes[510] = 0;
    return bytes;
}

class DevicesTest : public FirmwareDisksTest
{
protected:
    void TearDown() override
    {
        // The partitions go first: they read through the devices.
        FirmwareDisksTest::TearDown();
        // Each node is unlinked before its reference is dropped, so the list never points at a
        // released node. An empty list ends the loop at once.
        while (Node* device = fDevices.RemoveHead())
            device->Release();
    }

    std::string Image(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        std::string path = fDir / name;
        test::write_file(path, bytes.data(), bytes.size());
        return path;
    }

    // An ESP, a native partition and a data partition.
    std::string GuidDisk(const std::string& name, const char* size)
    {
        std::string image = fDir / name;
        // The ESP starts at sector 2048, which is 1 MiB, and takes 2 MiB. A start of 0 means the
        // next free place, so the native partition lies at 3 MiB and the data partition at 7 MiB,
        // ending at 11 MiB; the size passed in must leave room beyond that for the backup table.
        // EXPECT is used because ASSERT cannot return from a function that yields a value.
        EXPECT_TRUE(test::run(std::string("truncate -s ") + size + " " + image +
                              " && sgdisk -n 1:2048:+2M -t 1:EF00 -n 2:0:+4M -t 2:" + kNativeType +
                              " -n 3:0:+4M -t 3:8300 " + image + " >/dev/null"));
        return image;
    }

    efi_handle Add(const std::string& image, uint32_t blockSize = 512, bool writable = false)
    {
        sim::DiskOptions options;
        options.image = image;
        options.block_size = blockSize;
        options.writable = writable;
        return fMachine.GetDisks().Add(options);
    }

    // Sizes in list order. Tests give their disks different sizes, so this one vector shows both
    // which disks were added and in what order.
    std::vector<off_t> DeviceSizes()
    {
        std::vector<off_t> sizes;
        for (Node* node = fDevices.First(); node != nullptr; node = NodeList::GetNext(node))
            sizes.push_back(node->Size());
        return sizes;
    }

    NodeList fDevices;
};

TEST_F(DevicesTest, AddsWholeDisksWithMediaAndReadableBlockSizes)
{
    struct {
        uint32_t blockSize;
        size_t size;
    } disks[] = {{512, 1 << 20}, {4096, 2 << 20}, {8192, 3 << 20}, {16384, 4 << 20}};
    for (auto& disk : disks)
        Add(Image("d" + std::to_string(disk.blockSize), pattern(disk.size, 1)), disk.blockSize);
    sim::DiskOptions empty;
    empty.removable = true;
    fMachine.GetDisks().Add(empty);
    efi_handle guid = Add(GuidDisk("gpt.img", "20M"));
    std::string pcMap = fDir / "pc.img";
    ASSERT_TRUE(test::run(
        "truncate -s 10M " + pcMap +
        " && printf 'label: dos\\nstart=2048, size=4096, type=83\\nstart=6144, size=8192, "
        "type=5\\nstart=8192, size=2048, type=83\\n' | sfdisk " +
        pcMap + " >/dev/null"));
    efi_handle pc = Add(pcMap);
    // The firmware made a handle for every partition, logical ones included.
    ASSERT_EQ(fMachine.GetDisks().PartitionHandles(guid).size(), 3u);
    ASSERT_EQ(fMachine.GetDisks().PartitionHandles(pc).size(), 2u);
    fMachine.GetDisks().SetBootDevice(fMachine.GetDisks().PartitionHandles(guid)[0]);

    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);

    // The GUID disk holds the loader's partition and comes first; the
    // 16384-byte disk, the empty drive and all partitions are left out.
    EXPECT_EQ(DeviceSizes(), (std::vector<off_t>{20 << 20, 1 << 20, 2 << 20, 3 << 20, 10 << 20}));
    std::vector<uint32_t> blockSizes;
    for (Node* node = fDevices.First(); node != nullptr; node = NodeList::GetNext(node))
        blockSizes.push_back(node->BlockSize());
    EXPECT_EQ(blockSizes, (std::vector<uint32_t>{512, 512, 4096, 8192, 512}));
}

TEST_F(DevicesTest, NoUsableDiskIsNotFound)
{
    // No block device at all, then only a drive without media.
    EXPECT_EQ(efi_add_boot_device(&fDevices), STATUS_ENTRY_NOT_FOUND);
    sim::DiskOptions empty;
    empty.removable = true;
    fMachine.GetDisks().Add(empty);
    EXPECT_EQ(efi_add_boot_device(&fDevices), STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(fDevices.IsEmpty());
}

TEST_F(DevicesTest, OnlyTheBootDisksNativePartitionQualifies)
{
    // Both disks have the same layout, native partition included, so only the disk itself can
    // decide which partition qualifies.
    efi_handle first = Add(GuidDisk("a.img", "20M"));
    efi_handle second = Add(GuidDisk("b.img", "24M"));
    // The second disk is made the boot disk, so the expected order is the reverse of the order of
    // attachment.
    fMachine.GetDisks().SetBootDevice(fMachine.GetDisks().PartitionHandles(second)[0]);
    ASSERT_NE(first, second);

    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);
    EXPECT_EQ(DeviceSizes(), (std::vector<off_t>{24 << 20, 20 << 20}));
    Node* bootDisk = fDevices.First();
    Node* otherDisk = NodeList::GetNext(bootDisk);
    ASSERT_EQ(add_partitions_for(bootDisk, false), STATUS_OK);
    // The other disk's partitions are added too; otherwise its native partition could not be seen
    // to be rejected.
    ASSERT_EQ(add_partitions_for(otherDisk, false), STATUS_OK);

    boot::PartitionCandidateList candidates;
    ASSERT_EQ(get_boot_partitions(bootDisk, &gPartitions, &candidates), STATUS_OK);
    ASSERT_EQ(candidates.First(), candidates.Last());
    boot::Partition* chosen = candidates.First();
    // The native partition: 4 MiB after the 2 MiB ESP at 1 MiB.
    EXPECT_EQ(chosen->offset, 3 << 20);
    EXPECT_EQ(chosen->size, 4 << 20);
    EXPECT_EQ(boot::get_node_from(chosen->FD()), bootDisk);
    // Empties the list before it goes out of scope. The partitions are only unlinked here, not
    // deleted.
    while (candidates.RemoveHead() != nullptr)
        ;
}

TEST_F(DevicesTest, ReadsReturnExactlyTheRequestedBytes)
{
    // Four cache stretches and a short fifth.
    std::vector<unsigned char> bytes = pattern((256 << 10) + 4096, 7);
    efi_handle disk = Add(Image("disk.img", bytes), 4096);
    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);
    Node* device = fDevices.First();
    EXPECT_EQ(device->Size(), (256 << 10) + 4096);

    // Offsets 0 and 1 of a buffer aligned for the controller (IoAlign 4).
    struct {
        off_t position;
        size_t size;
        size_t bufferOffset;
    } cases[] = {
        {100, 50, 1},
        {4000, 200, 1},
        {4096, 4096, 0},
        {4095, 4098, 1},
        {65530, 12, 0},
        {0, 64 << 10, 0},
        {0, 64 << 10, 1},
        {100, 100000, 0},
        {100, 100000, 1},
        {4096, 128 << 10, 0},
        {(256 << 10) + 4095, 1, 0},
        {1, (256 << 10) + 4095, 0},
    };
    for (auto& read : cases) {
        SCOPED_TRACE(testing::Message()
                     << read.position << "+" << read.size << " at +" << read.bufferOffset);
        std::vector<unsigned char> buffer(read.size + 12, 0xcc);
        unsigned char* start =
            (unsigned char*)(((uintptr_t)buffer.data() + 7) & ~(uintptr_t)3) + read.bufferOffset;
        ASSERT_EQ(device->ReadAt(nullptr, read.position, start, read.size), (ssize_t)read.size);
        EXPECT_TRUE(std::equal(bytes.begin() + read.position,
                               bytes.begin() + read.position + read.size, start));
        EXPECT_EQ(start[-1], 0xcc);
        EXPECT_EQ(start[read.size], 0xcc);
    }

    // The reads above hold every stretch: neither small reads nor a large
    // one ask the firmware again.
    uint64_t reads = fMachine.GetDisks().ReadCount(disk);
    unsigned char small[64];
    for (off_t position = 8192; position < 65536; position += 8000)
        ASSERT_EQ(device->ReadAt(nullptr, position, small, sizeof(small)), 64);
    std::vector<unsigned char> large(192 << 10);
    ASSERT_EQ(device->ReadAt(nullptr, 64 << 10, large.data(), large.size()), (ssize_t)large.size());
    EXPECT_TRUE(std::equal(large.begin(), large.end(), bytes.begin() + (64 << 10)));
    EXPECT_EQ(fMachine.GetDisks().ReadCount(disk), reads);

    char byte = 0;
    EXPECT_EQ(device->ReadAt(nullptr, -1, &byte, 1), STATUS_BAD_VALUE);
    EXPECT_EQ(device->WriteAt(nullptr, 0, &byte, 1), STATUS_BAD_VALUE);
    // Past the end the firmware refuses the read.
    EXPECT_EQ(device->ReadAt(nullptr, (256 << 10) + 4095, &byte, 2), STATUS_BAD_VALUE);
    EXPECT_NE(test::loader_log().find("ReadAt: blockIo error reading from device!\n"),
              std::string::npos);
}

// A large read takes the stretches held at its ends from the cache and asks
// the firmware once for the blocks between.
TEST_F(DevicesTest, LargeReadsCopyTheStretchesHeldAtTheirEnds)
{
    const size_t stretch = 64 << 10;
    std::vector<unsigned char> bytes = pattern(8 * stretch, 3);
    efi_handle disk = Add(Image("held.img", bytes));
    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);
    Node* device = fDevices.First();
    // Stretches 1 and 5 held; none of 2 to 4.
    unsigned char small[16];
    ASSERT_EQ(device->ReadAt(nullptr, stretch + 8, small, sizeof(small)), 16);
    ASSERT_EQ(device->ReadAt(nullptr, 5 * stretch + 8, small, sizeof(small)), 16);
    uint64_t reads = fMachine.GetDisks().ReadCount(disk);

    const off_t position = stretch + 100;
    std::vector<unsigned char> large(5 * stretch - 200);
    ASSERT_EQ(device->ReadAt(nullptr, position, large.data(), large.size()), (ssize_t)large.size());
    EXPECT_TRUE(std::equal(large.begin(), large.end(), bytes.begin() + position));
    EXPECT_EQ(fMachine.GetDisks().ReadCount(disk), reads + 1);
}

// Whole blocks reach the image, from any buffer, and a read of a stretch
// held before the write sees the new bytes; parts of blocks and blocks past
// the end are refused.
TEST_F(DevicesTest, WritesOfWholeBlocksReachTheImage)
{
    std::string image = Image("disk.img", pattern(256 << 10, 3));
    Add(image, 512, true);
    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);
    Node* device = fDevices.First();

    unsigned char held[64];
    ASSERT_EQ(device->ReadAt(nullptr, 70000, held, sizeof(held)), 64);
    std::vector<unsigned char> block(1024 + 1, 0x5a);
    ASSERT_EQ(device->WriteAt(nullptr, 69632, block.data() + 1, 1024), 1024);
    unsigned char after[64];
    ASSERT_EQ(device->ReadAt(nullptr, 70000, after, sizeof(after)), 64);
    EXPECT_EQ(std::vector<unsigned char>(after, after + 64), std::vector<unsigned char>(64, 0x5a));
    std::vector<unsigned char> onDisk = test::read_file(image);
    EXPECT_EQ(std::vector<unsigned char>(onDisk.begin() + 69632, onDisk.begin() + 69632 + 1024),
              std::vector<unsigned char>(1024, 0x5a));
    EXPECT_EQ(onDisk[69631], pattern(256 << 10, 3)[69631]);

    EXPECT_EQ(device->WriteAt(nullptr, 100, block.data(), 512), STATUS_BAD_VALUE);
    EXPECT_EQ(device->WriteAt(nullptr, 0, block.data(), 100), STATUS_BAD_VALUE);
    EXPECT_EQ(device->WriteAt(nullptr, 256 << 10, block.data(), 512), STATUS_BAD_VALUE);
}

TEST_F(DevicesTest, AWriteProtectedDiskRefusesWrites)
{
    std::string image = Image("disk.img", pattern(64 << 10, 4));
    Add(image);
    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);
    std::vector<unsigned char> block(512, 0x5a);
    EXPECT_LT(fDevices.First()->WriteAt(nullptr, 0, block.data(), 512), 0);
    EXPECT_EQ(test::read_file(image), pattern(64 << 10, 4));
    EXPECT_NE(test::loader_log().find("WriteAt: blockIo error writing to device"),
              std::string::npos);
}

TEST_F(DevicesTest, FailingReadsAreErrorsAndZeroChecksums)
{
    sim::DiskOptions options;
    options.image = Image("bad.img", pattern(1 << 20, 3));
    options.fail_reads = true;
    fMachine.GetDisks().Add(options);
    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);
    Node* device = fDevices.First();

    char buffer[16];
    EXPECT_EQ(device->ReadAt(nullptr, 0, buffer, sizeof(buffer)), STATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(test::loader_log(),
              "disk 0: reading ahead at blocks 0-127 failed: Device read error\n"
              "disk 0: reading blocks 0-0 failed: Device read error, retry 1 of 3\n"
              "disk 0: reading blocks 0-0 failed: Device read error, retry 2 of 3\n"
              "disk 0: reading blocks 0-0 failed: Device read error, retry 3 of 3\n"
              "ReadAt: blockIo error reading from device!\n"
              "disk 0: read error at block 0: Device read error\n");

    ASSERT_EQ(efi_register_boot_device(device, 0), STATUS_OK);
    const void* data;
    int32 size;
    ASSERT_EQ(gBootVolume.FindData("disk identifier", KMESSAGE_TYPE_RAW, &data, &size), STATUS_OK);
    ASSERT_EQ(size, 79);
    for (int i = 0; i < 5; i++) {
        uint32_t sum;
        memcpy(&sum, (const uint8_t*)data + 27 + 12 * i, 4);
        EXPECT_EQ(sum, 0u) << "sample " << i;
    }
}

// A transient fault is read again and passes; a lasting one fails the read
// that includes it, named by its block, and no other read.
TEST_F(DevicesTest, FailedReadsAreRetriedAndNamedByTheirBlock)
{
    std::vector<unsigned char> bytes = pattern(1 << 20, 5);
    sim::DiskOptions options;
    options.image = Image("faults.img", bytes);
    options.read_faults = {{300, 1}, {700, 0}};
    fMachine.GetDisks().Add(options);
    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);
    Node* device = fDevices.First();

    std::vector<unsigned char> large(128 << 10);
    ASSERT_EQ(device->ReadAt(nullptr, 256 * 512, large.data(), large.size()),
              (ssize_t)large.size());
    EXPECT_TRUE(std::equal(large.begin(), large.end(), bytes.begin() + 256 * 512));
    EXPECT_EQ(read_errors_retries(), 1u);
    EXPECT_EQ(read_errors_last(), nullptr);
    EXPECT_NE(test::loader_log().find(
                  "disk 0: reading blocks 256-511 failed: Device read error, retry 1 of 3\n"),
              std::string::npos);

    // Around the bad block, through the cache and past it.
    unsigned char small[512];
    EXPECT_EQ(device->ReadAt(nullptr, 699 * 512, small, sizeof(small)), 512);
    EXPECT_EQ(device->ReadAt(nullptr, 701 * 512 + 10, small, 100), 100);
    EXPECT_EQ(device->ReadAt(nullptr, 700 * 512 + 10, small, 100), STATUS_DEVICE_READ_ERROR);
    EXPECT_EQ(device->ReadAt(nullptr, 640 * 512, large.data(), large.size()),
              STATUS_DEVICE_READ_ERROR);
    const read_error* last = read_errors_last();
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->device, "disk 0");
    EXPECT_EQ(last->block, 700u);
    EXPECT_EQ(last->status, STATUS_DEVICE_READ_ERROR);
    EXPECT_STREQ(read_errors_text(), "Could not read disk 0 at block 700: Device read error");
    // Three more for the one block, three for the large read.
    EXPECT_EQ(read_errors_retries(), 7u);
}

// Adds 128 little-endian 32-bit words, wrapping on overflow. Bytes past the end count as zero.
uint32_t checksum(const std::vector<unsigned char>& bytes, uint64_t offset)
{
    uint32_t sum = 0;
    for (uint64_t i = 0; i < 512; i += 4) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++) {
            if (offset + i + b < bytes.size())
                word |= (uint32_t)bytes[offset + i + b] << (8 * b);
        }
        sum += word;
    }
    return sum;
}

TEST_F(DevicesTest, DiskIdentifierHoldsTheSizeSamplesAndChecksums)
{
    const uint64_t diskSize = 3 << 20;
    std::vector<unsigned char> bytes = pattern(diskSize, 11);
    Add(Image("boot.img", bytes));
    ASSERT_EQ(efi_add_boot_device(&fDevices), STATUS_OK);

    // A fixed time makes the position of the last sample predictable.
    const bigtime_t now = 123456789;
    ASSERT_EQ(efi_register_boot_device(fDevices.First(), now), STATUS_OK);
    EXPECT_EQ(gBootVolume.GetInt32("boot method", -1), 0);

    const void* data;
    int32 size;
    ASSERT_EQ(gBootVolume.FindData("disk identifier", KMESSAGE_TYPE_RAW, &data, &size), STATUS_OK);
    ASSERT_EQ(size, 79);
    // Bytes that no put call touches, 0 to 10 among them, must be zero in the record, since the
    // whole of it is compared.
    std::vector<uint8_t> expected(79, 0);
    auto put = [&](size_t offset, uint64_t value, int width) {
        for (int i = 0; i < width; i++)
            expected[offset + i] = uint8_t(value >> (8 * i));
    };
    put(11, diskSize, 8);
    // For 3 MiB the middle samples lie at 7168 and 9216. The disk has 6144 sectors, and 123456793
    // modulo 6144 is 5401, so the last sample lies at 2765312.
    uint64_t offsets[5] = {0, 512, 4096 + diskSize / 1024, 6144 + diskSize / 1024,
                           (now + 4) % (diskSize / 512) * 512};
    for (int i = 0; i < 5; i++) {
        put(19 + 12 * i, offsets[i], 8);
        put(27 + 12 * i, checksum(bytes, offsets[i]), 4);
    }
    EXPECT_EQ(std::vector<uint8_t>((const uint8_t*)data, (const uint8_t*)data + size), expected);
}

// A node smaller than one sample: short reads and no room for a random one.
class TinyNode : public Node
{
public:
    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override
    {
        if (position >= 6)
            return STATUS_ERROR;
        // A 512-byte request at 0 returns 6, so the caller has to cope with a count smaller than
        // it asked for.
        size_t count = std::min<size_t>(size, 6 - position);
        static const uint8_t kBytes[6] = {1, 0, 0, 0, 2, 0};
        memcpy(buffer, &kBytes[position], count);
        return count;
    }
    ssize_t WriteAt(void*, off_t, const void*, size_t) override { return STATUS_UNSUPPORTED; }
    off_t Size() const override { return 6; }
};

TEST_F(DevicesTest, DiskIdentifierOfATinyDevice)
{
    // The node lives on the stack and stays out of fDevices, so the teardown does not release it.
    TinyNode node;
    // The device has 6 / 512 = 0 whole sectors, and a remainder by that count would divide by
    // zero; the last sample is expected at offset 0 instead.
    ASSERT_EQ(efi_register_boot_device(&node, 99), STATUS_OK);
    const void* data;
    int32 size;
    ASSERT_EQ(gBootVolume.FindData("disk identifier", KMESSAGE_TYPE_RAW, &data, &size), STATUS_OK);
    const uint8_t* identifier = (const uint8_t*)data;
    uint64_t offset4;
    uint32_t sum0, sum4;
    memcpy(&sum0, identifier + 27, 4);
    // The fifth sample starts 4 * 12 = 48 bytes after the first.
    memcpy(&offset4, identifier + 19 + 48, 8);
    memcpy(&sum4, identifier + 27 + 48, 4);
    // Two words, the second padded with zeros; the last sample at 0.
    EXPECT_EQ(sum0, 3u);
    EXPECT_EQ(offset4, 0u);
    EXPECT_EQ(sum4, 3u);
}

} // namespace
