// Which partitions may hold the boot volume: GUID table entries only of the
// native type and only on the disk whose table they come from, other
// partitions wherever they fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/HostVolumes.h"
#include "host/ImageDevice.h"
#include "loader/RootFileSystem.h"
#include "platform/efi/boot_partitions.h"
#include "support/TestSupport.h"

namespace
{

const char* const kNativeType = "8F3A2C71-5D4E-4B09-A6C3-1E7D2B9F0A54";

class BootPartitionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (gRoot == nullptr)
            ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
    }

    void TearDown() override
    {
        for (ImageDevice* device : fDevices) {
            for (boot::Partition* partition : host::HostVolumes::PartitionsOf(device)) {
                gPartitions.Remove(partition);
                partition->Release();
            }
            device->Release();
        }
    }

    ImageDevice* Open(const std::string& image)
    {
        ImageDevice* device = new ImageDevice(image.c_str());
        EXPECT_EQ(device->InitCheck(), STATUS_OK);
        fDevices.push_back(device);
        return device;
    }

    // An ESP, a native partition and a data partition, the same on every
    // disk made; only the disk GUIDs (and so the table headers) differ.
    std::string MakeGPT(const char* name)
    {
        std::string image = fDir / name;
        EXPECT_TRUE(test::run("truncate -s 20M " + image + " && sgdisk -n 1:2048:+2M -t 1:EF00 " +
                              "-n 2:0:+4M -t 2:" + kNativeType + " -n 3:0:+4M -t 3:8300 " + image +
                              " >/dev/null"));
        return image;
    }

    std::vector<bool> Qualifying(Node* device, const std::vector<boot::Partition*>& partitions)
    {
        std::vector<bool> result;
        for (boot::Partition* partition : partitions)
            result.push_back(is_boot_partition(device, partition));
        return result;
    }

    test::TempDir fDir;
    std::vector<ImageDevice*> fDevices;
};

TEST_F(BootPartitionsTest, GuidEntriesQualifyOnlyOnTheirOwnDisk)
{
    ImageDevice* first = Open(MakeGPT("a.img"));
    ImageDevice* second = Open(MakeGPT("b.img"));
    ASSERT_EQ(add_partitions_for(first, false), STATUS_OK);
    std::vector<boot::Partition*> partitions = host::HostVolumes::PartitionsOf(first);
    ASSERT_EQ(partitions.size(), 3u);

    EXPECT_EQ(Qualifying(first, partitions), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(Qualifying(second, partitions), (std::vector<bool>{false, false, false}));

    boot::PartitionCandidateList candidates;
    EXPECT_EQ(get_boot_partitions(first, &gPartitions, &candidates), STATUS_OK);
    EXPECT_EQ(candidates.First(), partitions[1]);
    EXPECT_EQ(candidates.Last(), partitions[1]);
    // A candidate keeps its place in gPartitions.
    EXPECT_EQ(host::HostVolumes::PartitionsOf(first), partitions);
    while (candidates.RemoveHead() != nullptr)
        ;
    EXPECT_EQ(get_boot_partitions(second, &gPartitions, &candidates), STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(candidates.IsEmpty());
}

// A table whose primary header is damaged is read from its backup: that is
// what ties its entries to the disk.
TEST_F(BootPartitionsTest, GuidTableReadFromItsBackupQualifiesOnItsOwnDisk)
{
    struct {
        const char* what;
        std::string damage;
    } cases[] = {
        {"the primary header zeroed",
         "dd if=/dev/zero of=IMAGE bs=512 seek=1 count=1 conv=notrunc"},
        {"the primary's entry size 129",
         "python3 " ORVIA_SOURCE_DIR "/tests/support/gpt-primary.py IMAGE h:84:I:129"},
    };
    int disk = 0;
    for (auto& c : cases) {
        std::string name = std::to_string(disk++) + ".img";
        std::string image = MakeGPT(name.c_str());
        std::string command = c.damage;
        command.replace(command.find("IMAGE"), 5, image);
        ASSERT_TRUE(test::run(command + " 2>/dev/null")) << c.what;
        ImageDevice* device = Open(image);
        ImageDevice* other = Open(MakeGPT(("other" + name).c_str()));
        ASSERT_EQ(add_partitions_for(device, false), STATUS_OK);
        std::vector<boot::Partition*> partitions = host::HostVolumes::PartitionsOf(device);
        ASSERT_EQ(partitions.size(), 3u) << c.what;
        EXPECT_EQ(Qualifying(device, partitions), (std::vector<bool>{false, true, false}))
            << c.what;
        EXPECT_EQ(Qualifying(other, partitions), (std::vector<bool>{false, false, false}))
            << c.what;
        TearDown();
        fDevices.clear();
    }
}

TEST_F(BootPartitionsTest, PcMapLeavesQualifyWhereTheyFit)
{
    std::string image = fDir / "pc.img";
    ASSERT_TRUE(
        test::run("truncate -s 20M " + image +
                  " && printf 'label: dos\\nx1 : start=2048, size=4096, type=83\\n"
                  "x2 : start=6144, size=8192, type=5\\nx5 : start=8192, size=2048, type=eb\\n' "
                  "| sfdisk " +
                  image + " >/dev/null"));
    std::string small = fDir / "small.img";
    ASSERT_TRUE(test::run("truncate -s 3M " + small));
    ImageDevice* device = Open(image);
    ImageDevice* smallDevice = Open(small);
    ASSERT_EQ(add_partitions_for(device, false), STATUS_OK);

    // The primary, the logical partition, the extended partition.
    std::vector<boot::Partition*> partitions = host::HostVolumes::PartitionsOf(device);
    ASSERT_EQ(partitions.size(), 3u);
    ASSERT_TRUE(partitions[2]->IsPartitioningSystem());
    EXPECT_EQ(Qualifying(device, partitions), (std::vector<bool>{true, true, false}));
    // Only the primary (1 MiB to 3 MiB) lies inside 3 MiB.
    EXPECT_EQ(Qualifying(smallDevice, partitions), (std::vector<bool>{true, false, false}));
}

} // namespace
