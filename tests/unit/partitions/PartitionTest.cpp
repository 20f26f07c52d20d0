// boot::Partition on small devices: reads at the edges of its range, the
// child helper for modules, and what add_partitions_for keeps without
// mounting.
#include <gtest/gtest.h>

#include <sanitizer/allocator_interface.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/HostVolumes.h"
#include "host/ImageDevice.h"
#include "loader/RootFileSystem.h"
#include "support/TestSupport.h"

// Declared here so that a test can call the module's hooks directly, without a scan choosing
// between modules.
extern partitioning_system_module_info gEFIPartitionModule;

namespace
{

// Drops the partitions of one device from gPartitions.
void release_partitions_of(Node* device)
{
    // The loop runs over a separate vector, so removing from gPartitions does not disturb it. Each
    // partition leaves the list before its reference is dropped, so the list does not keep a stale
    // pointer.
    for (boot::Partition* partition : host::HostVolumes::PartitionsOf(device)) {
        gPartitions.Remove(partition);
        partition->Release();
    }
}

// Gives each test a 4096-byte disk in memory and an open descriptor for it. A test has to release
// the partitions it creates, because TearDown() expects the whole descriptor table to be empty.
class PartitionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // gRoot outlives a single test, so the first test that needs it sets it up and later ones
        // reuse it.
        if (gRoot == nullptr)
            ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
        for (size_t i = 0; i < sizeof(fData); i++)
            fData[i] = (uint8)(i * 7);
        fDisk = new MemoryDisk(fData, sizeof(fData), "disk");
        fFD = boot::open_node(fDisk, O_RDONLY);
        ASSERT_GE(fFD, 0);
    }

    void TearDown() override
    {
        boot::close(fFD);
        fDisk->Release();
        // Has to come after the close above, or the fixture's own descriptor would be reported.
        for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++)
            EXPECT_EQ(boot::get_node_from(fd), nullptr) << "descriptor " << fd << " left open";
    }

    uint8 fData[4096];
    MemoryDisk* fDisk;
    int fFD;
};

TEST_F(PartitionTest, ReadsStayInsideTheRange)
{
    // The partition covers bytes 1024 to 2047 of the disk, so there is more data behind it that a
    // read must not reach.
    boot::Partition* partition = new boot::Partition(fFD);
    partition->offset = 1024;
    partition->size = 1024;

    // Positions are relative to the partition. 100 bytes from 1000 are cut to 1024 - 1000 = 24; at
    // or past the end the result is 0, and only a negative position is an error.
    struct {
        off_t position;
        ssize_t result;
    } cases[] = {
        {0, 100}, {1000, 24}, {1024, 0}, {1025, 0}, {-1, STATUS_BAD_VALUE},
    };
    for (auto& c : cases) {
        uint8 buffer[100];
        // The fill value shows up any byte written beyond the returned count.
        memset(buffer, 0xee, sizeof(buffer));
        EXPECT_EQ(partition->ReadAt(nullptr, c.position, buffer, sizeof(buffer)), c.result)
            << c.position;
        if (c.result > 0)
            EXPECT_EQ(memcmp(buffer, fData + 1024 + c.position, c.result), 0) << c.position;
        // Nothing beyond what was read is touched.
        size_t touched = c.result > 0 ? c.result : 0;
        for (size_t i = touched; i < sizeof(buffer); i++)
            ASSERT_EQ(buffer[i], 0xee) << c.position << " byte " << i;
    }
    // Size() is the whole device's, also for a partition inside it.
    EXPECT_EQ(partition->Size(), (off_t)sizeof(fData));
    partition->Release();
}

TEST_F(PartitionTest, ChildrenOnlyForListedParents)
{
    boot::Partition* parent = new boot::Partition(fFD);
    parent->size = sizeof(fData);
    // create_child_partition() looks its parent up by id from this list, so the parent must be in
    // it first.
    gPartitions.Add(parent);

    partition_data* child = create_child_partition(parent->id, 0, 512, 1024, -1);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->offset, 512);
    EXPECT_EQ(child->size, 1024);
    EXPECT_GT(child->id, parent->id);
    EXPECT_EQ(parent->child_count, 1);
    EXPECT_EQ(get_parent_partition(child->id), parent);

    // No partition has the id -1, so there is no parent to attach to.
    EXPECT_EQ(create_child_partition(-1, 0, 512, 1024, -1), nullptr);
    // The lookup also finds the children of listed partitions.
    EXPECT_NE(create_child_partition(child->id, 0, 512, 512, -1), nullptr);
    // The last child was added below the first one, so the count of the outer parent stays at 1.
    EXPECT_EQ(parent->child_count, 1);

    gPartitions.Remove(parent);
    parent->Release();
}

TEST(AddPartitionsTest, PcMapWithoutMountingKeepsPrimariesExtendedAndLogicals)
{
    if (gRoot == nullptr)
        ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
    test::TempDir dir;
    std::string image = dir / "pc.img";
    ASSERT_TRUE(test::run("truncate -s 20M " + image));
    // The first four lines take up the primary slots, the third being the extended partition; the
    // last two therefore become logical partitions inside it. An empty start lets sfdisk pick the
    // next free place.
    ASSERT_TRUE(test::run("printf 'label: dos\\n2048,4096,83\\n,4096,0c\\n,20000,5\\n,,eb\\n"
                          ",4096,83\\n,4096,82\\n' | sfdisk " +
                          image + " >/dev/null"));
    std::string output;
    ASSERT_TRUE(test::run("sfdisk --json " + image, &output));
    // What sfdisk reads back is the reference, so its own alignment choices need not be repeated
    // here.
    nlohmann::json reference = nlohmann::json::parse(output)["partitiontable"]["partitions"];
    ASSERT_EQ(reference.size(), 6u);

    ImageDevice* device = new ImageDevice(image.c_str());
    ASSERT_EQ(device->InitCheck(), STATUS_OK);
    ASSERT_EQ(add_partitions_for(device, false), STATUS_OK);

    // The logical partitions are listed while the extended one is scanned,
    // before it.
    std::vector<boot::Partition*> partitions = host::HostVolumes::PartitionsOf(device);
    ASSERT_EQ(partitions.size(), 6u);
    // Maps the order of the list to sfdisk's numbering: two primaries, the two logical partitions
    // (4 and 5), then the extended one (2) and the last primary (3). That puts the extended
    // partition at index 4 of the list.
    const int kSfdiskIndex[] = {0, 1, 4, 5, 2, 3};
    boot::Partition* extended = partitions[4];
    EXPECT_STREQ(extended->type, "Intel Extended Partition");
    EXPECT_TRUE(extended->IsPartitioningSystem());
    for (size_t i = 0; i < partitions.size(); i++) {
        boot::Partition* partition = partitions[i];
        const nlohmann::json& expected = reference[kSfdiskIndex[i]];
        // sfdisk counts in sectors of 512 bytes, the partitions in bytes.
        EXPECT_EQ(partition->offset, expected["start"].get<off_t>() * 512) << i;
        EXPECT_EQ(partition->size, expected["size"].get<off_t>() * 512) << i;
        EXPECT_FALSE(partition->IsFileSystem()) << i;
        // The primaries lost their parent when the whole device was
        // destroyed; the logical ones keep the extended partition.
        bool logical = i == 2 || i == 3;
        EXPECT_EQ(partition->Parent(), logical ? extended : nullptr) << i;
        EXPECT_EQ(get_parent_partition(partition->id), logical ? extended : nullptr) << i;
    }
    // The entry for the whole device was needed for the scan alone and must not stay in the list.
    for (boot::Partition* partition : partitions)
        EXPECT_FALSE(partition->offset == 0 && partition->size == device->Size());

    release_partitions_of(device);
    device->Release();
}

// A GUID table header that loses to another module (a repaired one, at
// 0.75, loses to a PC map or a file system) is freed with its identify
// cookie.
TEST(GuidModuleTest, LosingHeaderIsFreed)
{
    if (gRoot == nullptr)
        ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
    test::TempDir dir;
    std::string image = dir / "gpt.img";
    // dd clears sector 1, where the primary header lies, and notrunc keeps the rest of the file.
    // Only the backup header at the end of the disk is left to identify the table, which gives the
    // lower 0.75.
    ASSERT_TRUE(test::run("truncate -s 4M " + image + " && sgdisk -n 1:2048:+1M " + image +
                          " >/dev/null && dd if=/dev/zero of=" + image +
                          " bs=512 seek=1 count=1 conv=notrunc 2>/dev/null"));
    ImageDevice* device = new ImageDevice(image.c_str());
    ASSERT_EQ(device->InitCheck(), STATUS_OK);
    int fd = boot::open_node(device, O_RDONLY);
    ASSERT_GE(fd, 0);

    // Filled in by hand with what identifying needs here, in place of a boot::Partition.
    partition_data partition = {};
    partition.size = device->Size();
    partition.block_size = 512;
    // A failing ASSERT_NE returns from the lambda only, not from the test. The exact comparison is
    // sound because 0.75 has an exact float value.
    auto identifyAndFree = [&] {
        void* cookie = nullptr;
        EXPECT_EQ(gEFIPartitionModule.identify_partition(fd, &partition, &cookie), 0.75f);
        ASSERT_NE(cookie, nullptr);
        gEFIPartitionModule.free_identify_partition_cookie(&partition, cookie);
    };
    // The first run may leave log buffers behind.
    identifyAndFree();
    // Taken after the first run, so the second one must return to exactly this figure; a header or
    // cookie that is not freed would raise it.
    size_t before = __sanitizer_get_current_allocated_bytes();
    identifyAndFree();
    EXPECT_EQ(__sanitizer_get_current_allocated_bytes(), before);

    boot::close(fd);
    device->Release();
}

// Children left from a scan that failed are dropped before the next scan, so
// that it does not publish them beside its own.
TEST(AddPartitionsTest, RescanDropsStaleChildren)
{
    if (gRoot == nullptr)
        ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
    test::TempDir dir;
    std::string image = dir / "gpt.img";
    // 1 MiB is 2048 sectors, so the second partition starts at 2048 + 2048 = 4096.
    ASSERT_TRUE(test::run("truncate -s 4M " + image + " && sgdisk -n 1:2048:+1M -n 2:0:+1M " +
                          image + " >/dev/null"));
    ImageDevice* device = new ImageDevice(image.c_str());
    ASSERT_EQ(device->InitCheck(), STATUS_OK);
    int fd = boot::open_node(device, O_RDONLY);
    ASSERT_GE(fd, 0);

    boot::Partition* disk = new boot::Partition(fd);
    // The partition stays usable after this, so it does not depend on the caller's descriptor.
    boot::close(fd);
    disk->size = disk->Size();
    disk->block_size = 512;
    disk->flags = PARTITION_FLAG_IS_DEVICE;
    // Listed before the scan, as children can be created only for parents that can be looked up.
    gPartitions.Add(disk);
    // These stand at 512 and 1024, offsets that neither real partition has, so a survivor would be
    // seen in the list below.
    for (int i = 0; i < 2; i++) {
        boot::Partition* stale = disk->AddChild();
        ASSERT_NE(stale, nullptr);
        stale->offset = 512 * (i + 1);
        stale->size = 512;
    }

    ASSERT_EQ(disk->Scan(false), STATUS_OK);
    // 4 would mean that the stale children were kept beside the new ones.
    EXPECT_EQ(disk->child_count, 2);
    std::vector<boot::Partition*> partitions = host::HostVolumes::PartitionsOf(device);
    std::vector<off_t> offsets;
    for (boot::Partition* partition : partitions)
        offsets.push_back(partition->offset);
    // The disk itself was added first and stays in the list, followed by the two partitions of the
    // table.
    EXPECT_EQ(offsets, (std::vector<off_t>{0, 2048 * 512, 4096 * 512}));

    release_partitions_of(device);
    device->Release();
}

} // namespace
