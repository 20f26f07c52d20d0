// Superblock, run and inode checks, stream reads at the edges, links, and
// damaged volumes that must fail cleanly; a mounted volume's life.
#include <climits>
#include <functional>

#include <string.h>

#include "OfsTestSupport.h"
#include "loader/file_systems/ofs/SuperBlock.h"
#include "support/ImagePartition.h"

// The last test mounts through this module's entry point, where the others construct a volume
// directly.
extern file_system_module_info gOFSFileSystemModule;

using namespace ofs_test;

namespace
{

const size_t kSuper = 512;

class OfsVolume : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string source = temp / "source";
        // 12 direct, 128 indirect and 20 double-indirect blocks plus 77 bytes, 163917 in total,
        // when each run is one block.
        huge = pattern(12 * 1024 + 128 * 1024 + 20 * 1024 + 77, 5);
        make_file(source, "huge.bin", huge);
        make_file(source, "a.txt", "hello");
        link143 = std::string(143, 'x');
        make_link(source, "short", link143);
        make_link(source, "long", std::string(600, 'y'));
        image = make_image(temp, source, "--block-size 1024 --fragment");
        ASSERT_FALSE(image.empty());
        // The patches below compute block positions themselves and need the volume's real group
        // shift for that.
        agShift = get<int32_t>(image, kSuper + 76);
    }

    // Looks in the root only and does not follow links, so a link's name gives the link's own
    // inode.
    size_t InodeOf(const char* name)
    {
        Mounted mounted(image);
        Node* node = mounted.Root()->Lookup(name, false);
        EXPECT_NE(node, nullptr);
        size_t offset = inode_offset(mounted, node);
        node->Release();
        return offset;
    }

    // Reads `size` bytes of huge.bin at `position` from a (patched) image.
    status_t ReadHuge(const std::vector<uint8_t>& bytes, off_t position, size_t* size,
                      std::string* data)
    {
        Mounted mounted(bytes);
        Node* node = mounted.Root()->Lookup("huge.bin", false);
        EXPECT_NE(node, nullptr);
        // The buffer gets the full requested size, since size is also the output that says how
        // much was read.
        data->assign(*size, '\0');
        // The stream is built from the inode number and not from the node, so the node can be
        // released first. This reaches ReadAt of the stream directly, without the checks of a file
        // node.
        OFS::Stream stream(mounted.Volume(), (off_t)node->Inode());
        node->Release();
        return stream.ReadAt(position, (uint8*)data->data(), size);
    }

    test::TempDir temp;
    std::vector<uint8_t> image;
    std::string huge, link143;
    uint32_t agShift;
};

TEST_F(OfsVolume, SuperBlockChecks)
{
    int64_t blocks = get<int64_t>(image, kSuper + 48);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        bool valid;
    } cases[] = {
        {"as written", [](auto&) {}, true},
        {"9 blocks",
         [&](auto& b) {
             put<int64_t>(b, kSuper + 48, 9);
             put<int32_t>(b, kSuper + 80, 1);
         },
         false},
        {"10 blocks",
         [&](auto& b) {
             put<int64_t>(b, kSuper + 48, 10);
             put<int32_t>(b, kSuper + 80, 1);
         },
         true},
        {"magic 1", [](auto& b) { put<uint32_t>(b, kSuper + 32, 0); }, false},
        {"magic 2", [](auto& b) { put<uint32_t>(b, kSuper + 68, 0); }, false},
        {"magic 3", [](auto& b) { put<uint32_t>(b, kSuper + 112, 0); }, false},
        {"inode size", [](auto& b) { put<int32_t>(b, kSuper + 64, 2048); }, false},
        {"byte order", [](auto& b) { put<uint32_t>(b, kSuper + 36, 0x45474942); }, false},
        {"block shift", [](auto& b) { put<uint32_t>(b, kSuper + 44, 11); }, false},
        {"no groups", [](auto& b) { put<int32_t>(b, kSuper + 80, 0); }, false},
        {"group shift 0", [](auto& b) { put<int32_t>(b, kSuper + 76, 0); }, false},
        {"group shift 63", [](auto& b) { put<int32_t>(b, kSuper + 76, 63); }, false},
        {"blocks per group", [](auto& b) { put<int32_t>(b, kSuper + 72, 0); }, false},
        {"group count", [&](auto& b) { put<int32_t>(b, kSuper + 80, 1000); }, false},
        {"shift past 32 bits",
         [](auto& b) {
             put<uint32_t>(b, kSuper + 40, 0);
             put<int32_t>(b, kSuper + 64, 0);
             put<uint32_t>(b, kSuper + 44, 40);
         },
         false},
        {"block count overflows",
         [](auto& b) {
             put<int64_t>(b, kSuper + 48, INT64_MAX);
             put<int32_t>(b, kSuper + 80, 1);
         },
         false},
    };
    ASSERT_GT(blocks, 10);
    for (auto& c : cases) {
        std::vector<uint8_t> bytes = image;
        c.patch(bytes);
        // Over the bytes alone, then mounted.
        OFS::ofs_super_block superBlock;
        memcpy(&superBlock, bytes.data() + kSuper, sizeof(superBlock));
        EXPECT_EQ(OFS::is_valid_super_block(superBlock), c.valid) << c.what;
        Mounted mounted(bytes);
        EXPECT_EQ(mounted.Volume().IsValidSuperBlock(), c.valid) << c.what;
        EXPECT_EQ(mounted.Volume().InitCheck() == STATUS_OK, c.valid) << c.what;
    }
}

TEST_F(OfsVolume, BlockRunValidation)
{
    Mounted mounted(image);
    // The table expects a group number equal to the group count to pass and the one after it to be
    // refused.
    int32 groups = mounted.Volume().AllocationGroups();
    // A run may end exactly at its group's end. With 8192 blocks per group, start 8190 and length
    // 2 pass, while length 3 would reach into the next group.
    uint16 groupSize = 1 << agShift;
    struct Case {
        OFS::block_run run;
        bool valid;
    } cases[] = {
        {{0, 5, 1}, true},
        {{groups, 0, 1}, true},
        {{groups + 1, 0, 1}, false},
        {{-1, 0, 1}, false},
        {{0, 5, 0}, false},
        {{0, (uint16)(groupSize - 2), 2}, true},
        {{0, (uint16)(groupSize - 2), 3}, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(mounted.Volume().ValidateBlockRun(c.run) == STATUS_OK, c.valid)
            << c.run.allocation_group << "," << c.run.start << "," << c.run.length;
    }
}

TEST_F(OfsVolume, InodeChecks)
{
    Mounted mounted(image);
    // The image has 1 KiB blocks, so shifting the byte offset by 10 gives the block number the
    // stream expects.
    OFS::Stream good(mounted.Volume(), (off_t)(InodeOf("a.txt") >> 10));
    ASSERT_EQ(good.InitCheck(), STATUS_OK);
    // Flag 0x20 gives STATUS_BUSY even when the magic is wrong too, which fixes the order: the
    // flag is looked at before the other fields. The remaining cases break one field each and give
    // STATUS_BAD_DATA.
    struct Case {
        const char* what;
        std::function<void(OFS::ofs_inode&)> patch;
        status_t status;
    } cases[] = {
        {"refused", [](auto& i) { i.flags |= 0x20; }, STATUS_BUSY},
        {"refused and bad", [](auto& i) { i.flags = 0x20, i.magic1 = 0; }, STATUS_BUSY},
        {"magic", [](auto& i) { i.magic1 = 1; }, STATUS_BAD_DATA},
        {"not in use", [](auto& i) { i.flags &= ~1u; }, STATUS_BAD_DATA},
        {"own run length", [](auto& i) { i.inode_num.length = 2; }, STATUS_BAD_DATA},
        {"inode size", [](auto& i) { i.inode_size = 512; }, STATUS_BAD_DATA},
        {"parent group", [](auto& i) { i.parent.allocation_group = -1; }, STATUS_BAD_DATA},
        {"parent length", [](auto& i) { i.parent.length = 0; }, STATUS_BAD_DATA},
        {"attribute start", [](auto& i) { i.attributes.start = 0xffff; }, STATUS_BAD_DATA},
    };
    for (auto& c : cases) {
        // Copies the inode part out of the stream, so the patches leave the good one unchanged.
        OFS::ofs_inode inode = good;
        c.patch(inode);
        EXPECT_EQ(OFS::check_inode(inode, mounted.Volume()), c.status) << c.what;
    }
}

TEST_F(OfsVolume, ReadsAtTheEdgesOfBlocksRunsAndTheFile)
{
    struct Case {
        off_t position;
        size_t size;
    } cases[] = {
        {0, 1},
        {1000, 100},                   // inside one block, across into the next
        {1023, 1024 * 20},             // unaligned start, whole runs, tail
        {11 * 1024 + 5, 3000},         // direct into indirect
        {139 * 1024 + 1, 4 * 1024},    // indirect into double-indirect
        {150 * 1024 + 512, 100},       // inside the double-indirect range
        {(off_t)huge.size() - 10, 10}, // up to the end
        {(off_t)huge.size() - 10, 50}, // cut at the end
        {0, huge.size()},
    };
    for (auto& c : cases) {
        size_t size = c.size;
        std::string data;
        ASSERT_EQ(ReadHuge(image, c.position, &size, &data), STATUS_OK) << c.position;
        size_t expected = std::min(c.size, huge.size() - c.position);
        ASSERT_EQ(size, expected) << c.position;
        EXPECT_TRUE(data.substr(0, size) == huge.substr(c.position, size)) << c.position;
    }

    // One stream for all of them, forwards and then backwards: what it keeps
    // of earlier lookups never gives another position's runs.
    Mounted mounted(image);
    Node* node = mounted.Root()->Lookup("huge.bin", false);
    ASSERT_NE(node, nullptr);
    OFS::Stream stream(mounted.Volume(), (off_t)node->Inode());
    node->Release();
    std::vector<Case> order(std::begin(cases), std::end(cases));
    order.insert(order.end(), std::rbegin(cases), std::rend(cases));
    for (auto& c : order) {
        size_t size = c.size;
        std::string data(size, '\0');
        ASSERT_EQ(stream.ReadAt(c.position, (uint8*)data.data(), &size), STATUS_OK) << c.position;
        EXPECT_TRUE(data.substr(0, size) == huge.substr(c.position, size)) << c.position;
    }

    size_t size = 10;
    std::string data;
    EXPECT_EQ(ReadHuge(image, huge.size(), &size, &data), STATUS_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ReadHuge(image, -1, &size, &data), STATUS_BAD_VALUE);
}

TEST_F(OfsVolume, DamagedStreamsFailCleanly)
{
    size_t inode = InodeOf("huge.bin");
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        off_t position;
        status_t findStatus;
    } cases[] = {
        {"first direct run zero", [&](auto& b) { memset(&b[inode + 72], 0, 8); }, 0,
         STATUS_ENTRY_NOT_FOUND},
        {"indirect list ends early",
         [&](auto& b) {
             // The indirect run keeps its group at 176 and its start at 180, so this is the byte
             // position of the indirect array.
             size_t array = ((size_t)get<uint16_t>(b, inode + 180) |
                             ((size_t)get<int32_t>(b, inode + 176) << agShift)) *
                            1024;
             // Ten entries stay, covering 12 KiB to 22 KiB if each is one block. Position 62 KiB
             // then lies in the indirect range by the inode's limits but has no run.
             memset(&b[array + 8 * 10], 0, 1024 - 8 * 10);
         },
         12 * 1024 + 50 * 1024, STATUS_ERROR},
        {"empty double-indirect run", [&](auto& b) { put<uint16_t>(b, inode + 198, 0); },
         150 * 1024, STATUS_BAD_DATA},
        {"double-indirect start overflows",
         [&](auto& b) {
             // Taking the start of the range away from the position would overflow with this
             // value. The other two limits are raised so that the position still counts as inside
             // the file and the range.
             put<int64_t>(b, inode + 184, INT64_MIN);
             put<int64_t>(b, inode + 200, INT64_MAX);
             put<int64_t>(b, inode + 208, INT64_MAX);
         },
         INT64_MAX - 1, STATUS_BAD_DATA},
        {"indirect range overflows",
         [&](auto& b) {
             // The position lies in the last 100 bytes below INT64_MAX, so adding the length of
             // the first indirect run to the start of the range overflows.
             put<int64_t>(b, inode + 168, INT64_MAX - 100);
             put<int64_t>(b, inode + 184, INT64_MAX);
             put<int64_t>(b, inode + 200, 0);
             put<int64_t>(b, inode + 208, INT64_MAX);
         },
         INT64_MAX - 50, STATUS_BAD_DATA},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> bytes = image;
        c.patch(bytes);
        Mounted mounted(bytes);
        OFS::Stream stream(mounted.Volume(), (off_t)(inode >> 10));
        OFS::block_run run;
        off_t offset;
        // FindBlockRun gives the particular reason for each kind of damage.
        EXPECT_EQ(stream.FindBlockRun(c.position, run, offset), c.findStatus) << c.what;
        std::string data(100, '\0');
        size_t size = data.size();
        // ReadAt turns those reasons into one status and reports zero bytes read, so a caller does
        // not take the untouched buffer for data.
        EXPECT_EQ(stream.ReadAt(c.position, (uint8*)data.data(), &size), STATUS_BAD_VALUE)
            << c.what;
        EXPECT_EQ(size, 0u) << c.what;
    }
}

TEST_F(OfsVolume, DoubleIndirectRunsShorterThanTheArithmeticDoNotReadPastThem)
{
    // Twice the run size the data runs really have: half of each position
    // lands behind its run.
    size_t inode = InodeOf("huge.bin");
    std::vector<uint8_t> bytes = image;
    // The length at inode + 198 sets the unit of the arithmetic, now 2048 bytes, while a data run
    // still has 1024. Bytes 0 to 1023 from the start lie in the first run, and 1024 to 2047 fall
    // behind it.
    put<uint16_t>(bytes, inode + 198, 2);
    std::string data;
    size_t size = 4096;
    off_t start = 140 * 1024;
    EXPECT_EQ(ReadHuge(bytes, start, &size, &data), STATUS_BAD_VALUE);
    // The read may return some bytes before it meets the gap, but those it reports must be the
    // right ones.
    EXPECT_LT(size, 4096u);
    EXPECT_TRUE(data.substr(0, size) == huge.substr(start, size));
}

TEST_F(OfsVolume, LinkTargetsInTheInodeAndInTheStream)
{
    Mounted mounted(image);
    Node* shortLink = mounted.Root()->Lookup("short", false);
    Node* longLink = mounted.Root()->Lookup("long", false);
    ASSERT_NE(shortLink, nullptr);
    ASSERT_NE(longLink, nullptr);
    char buffer[1024];
    EXPECT_EQ(shortLink->ReadLink(buffer, sizeof(buffer)), STATUS_OK);
    EXPECT_EQ(buffer, link143);
    // A target kept in the inode overlaps the stream's size field.
    EXPECT_EQ(shortLink->Size(), 143);
    EXPECT_EQ(longLink->Size(), 600);
    // A buffer that is too small is not an error: 10 bytes receive 9 characters and a terminator.
    EXPECT_EQ(shortLink->ReadLink(buffer, 10), STATUS_OK);
    EXPECT_STREQ(buffer, "xxxxxxxxx");
    EXPECT_EQ(longLink->ReadLink(buffer, sizeof(buffer)), STATUS_OK);
    EXPECT_EQ(buffer, std::string(600, 'y'));
    // The cut works the same way when the target comes from the stream.
    EXPECT_EQ(longLink->ReadLink(buffer, 10), STATUS_OK);
    EXPECT_STREQ(buffer, "yyyyyyyyy");
    // With no room even for the terminator the call is refused.
    EXPECT_EQ(longLink->ReadLink(buffer, 0), STATUS_BAD_VALUE);
    // A link's target is not available as file data, even when it is kept in the stream.
    EXPECT_EQ(longLink->ReadAt(nullptr, 0, buffer, 10), STATUS_NOT_ALLOWED);
    shortLink->Release();
    longLink->Release();
}

TEST_F(OfsVolume, RefusedOrDamagedInodesGiveNoNode)
{
    size_t inode = InodeOf("a.txt");
    // 0x21 is an inode in use that also has the refusing flag, and 0x00 is one not in use.
    for (uint32_t flags : {0x21u, 0x00u}) {
        std::vector<uint8_t> bytes = image;
        put<uint32_t>(bytes, inode + 24, flags);
        Mounted mounted(bytes);
        EXPECT_EQ(mounted.Root()->Lookup("a.txt", false), nullptr) << flags;
        status_t status;
        EXPECT_EQ(mounted.Find("a.txt", &status), nullptr);
        // The directory entry still exists, but Lookup gives no node for it, so the path walk
        // reports the entry as not found and the inode's own status does not come through.
        EXPECT_EQ(status, STATUS_ENTRY_NOT_FOUND);
    }
}

// A volume the module mounted goes with the last of its nodes, not with its
// root: a file still reads after the root is released, and nothing of the
// volume is left once the file goes too.
TEST_F(OfsVolume, MountedVolumeStaysWithItsLastNode)
{
    // The image that SetUp wrote.
    test::ImagePartition partition(temp / "image.ofs");
    ::Directory* root;
    // The caller receives a reference to the root, and there is no separate volume object to
    // delete.
    ASSERT_EQ(gOFSFileSystemModule.get_file_system(partition.Get(), &root), STATUS_OK);
    Node* file = root->Lookup("a.txt", false);
    ASSERT_NE(file, nullptr);
    // The root's reference is given up while the file is still held, so the read below depends on
    // the file keeping the volume mounted.
    root->Release();
    EXPECT_EQ(read_all(file), "hello");
    file->Release();
}

} // namespace
