// The bytes orvia-mkofs writes, checked against the on-disk layout itself
// (fixed offsets and the run arithmetic), not through the reader.
#include "OfsTestSupport.h"

using namespace ofs_test;

namespace
{

// The superblock starts at byte 512 of the image, after whatever occupies the first sector; field
// offsets below are added to this.
const size_t kSuper = 512;

// Raw image bytes plus the two values needed to turn a run into a position. Both are left unset on
// construction, so a test must fill in blockSize and agShift before calling Block or Locate.
struct Image {
    std::vector<uint8_t> bytes;
    uint32_t blockSize, agShift;

    // A run is 8 bytes: a 32-bit group, a 16-bit start and a 16-bit length. With agShift 13, group
    // 1 and start 5 give block 8192 + 5 = 8197. The OR equals a sum as long as start is below the
    // group size.
    uint64_t Block(size_t runOffset) const
    {
        return ((uint64_t)get<int32_t>(bytes, runOffset) << agShift) |
               get<uint16_t>(bytes, runOffset + 4);
    }
    uint16_t Length(size_t runOffset) const { return get<uint16_t>(bytes, runOffset + 6); }

    // The device position of a file position, by the rules of the direct,
    // indirect and double-indirect ranges.
    size_t Locate(size_t inode, int64_t position) const
    {
        // The twelve direct runs fill inode + 72 to inode + 168. The end of the direct range
        // follows them, then the indirect run at 176 and the end of its range at 184.
        int64_t maxDirect = get<int64_t>(bytes, inode + 168);
        int64_t maxIndirect = get<int64_t>(bytes, inode + 184);
        if (position < maxDirect)
            return direct_position(bytes, inode, blockSize, agShift, position);
        // A run takes 8 bytes, so a 1024-byte block holds 128 of them.
        uint64_t perBlock = blockSize / 8;
        if (position < maxIndirect) {
            // Indirect runs may differ in length, so the position is found by adding up lengths
            // from the end of the direct range.
            int64_t running = maxDirect;
            uint64_t array = Block(inode + 176) * blockSize;
            for (uint64_t i = 0; i < Length(inode + 176) * perBlock; i++) {
                int64_t end = running + (int64_t)Length(array + 8 * i) * blockSize;
                // A run of length zero leaves end equal to running, so it matches nothing and is
                // passed over.
                if (position < end)
                    return Block(array + 8 * i) * blockSize + (position - running);
                running = end;
            }
            ADD_FAILURE() << "no indirect run for " << position;
            return 0;
        }
        // One length, n, serves as the size of the arrays and of the data runs, so no walk is
        // needed. Here d is the bytes of a data run and s the bytes reached through one
        // first-level entry. With n = 1, 1 KiB blocks and maxIndirect at 140 KiB, position 150 KiB
        // + 999 gives p = 11239, i = 0 and j = 10.
        int64_t n = Length(inode + 192);
        int64_t d = n * blockSize, s = d * perBlock * n, p = position - maxIndirect;
        int64_t i = p / s, j = (p % s) / d;
        // The quotient picks the block within the array and the remainder picks the 8-byte slot
        // inside that block.
        size_t first = (Block(inode + 192) + i / perBlock) * blockSize + 8 * (i % perBlock);
        size_t second = (Block(first) + j / perBlock) * blockSize + 8 * (j % perBlock);
        // The file position where the chosen data run begins. In the example above it is 150 KiB,
        // which leaves 999 bytes into the run.
        int64_t offset = s * i + maxIndirect + j * d;
        return Block(second) * blockSize + (position - offset);
    }
};

class MkofsLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = temp / "source";
        // At one block per run this fills 12 direct and 128 indirect blocks, then puts 40 blocks
        // and 5 bytes in the double-indirect range.
        huge = pattern(12 * 1024 + 128 * 1024 + 40 * 1024 + 5, 7);
        make_file(source, "huge.bin", huge);
        make_file(source, "a.txt", "A");
        // With its terminator this target takes 144 bytes, reaching from inode + 72 to inode + 216
        // and covering the size field at 208.
        make_link(source, "short", std::string(143, 's'));
        make_link(source, "long", std::string(600, 'l'));
        // Names of 201 or 202 bytes let a 1024-byte tree node hold at most four keys, so the 100
        // entries need at least 25 leaves.
        for (int i = 0; i < 100; i++)
            make_file(source, "wide/" + std::string(200, 'w') + std::to_string(i), "");
        image.bytes =
            make_image(temp, source, "--block-size 1024 --node-size 1024 --fragment --name Lay");
        // Stops here when the tool failed, since get does no bounds check and would read from an
        // empty vector.
        ASSERT_FALSE(image.bytes.empty());
        image.blockSize = 1024;
        image.agShift = get<int32_t>(image.bytes, kSuper + 76);
    }

    // Finds the inode through the reader but returns a plain byte offset, which stays usable after
    // the node and the mount are gone. Zero means the lookup failed, and callers must test for it.
    size_t InodeOf(const std::string& path)
    {
        Mounted mounted(image.bytes);
        Node* node = mounted.Find(path);
        EXPECT_NE(node, nullptr) << path;
        if (node == nullptr)
            return 0;
        size_t offset = inode_offset(mounted, node);
        node->Release();
        return offset;
    }

    test::TempDir temp;
    std::string source, huge;
    Image image;
};

TEST_F(MkofsLayout, SuperBlockFieldsSitAtTheirOffsets)
{
    const auto& b = image.bytes;
    EXPECT_STREQ((const char*)b.data() + kSuper, "Lay");
    EXPECT_EQ(get<uint32_t>(b, kSuper + 32), 0x4f465331u);
    EXPECT_EQ(get<uint32_t>(b, kSuper + 36), 0x42494745u);
    EXPECT_EQ(get<uint32_t>(b, kSuper + 40), 1024u);
    EXPECT_EQ(get<uint32_t>(b, kSuper + 44), 10u);
    int64_t blocks = get<int64_t>(b, kSuper + 48);
    // The block count covers the image exactly, with no partial block or tail left over.
    EXPECT_EQ(blocks * 1024, (int64_t)b.size());
    EXPECT_EQ(get<int32_t>(b, kSuper + 64), 1024);
    EXPECT_EQ(get<uint32_t>(b, kSuper + 68), 0xdd121031u);
    EXPECT_EQ(get<int32_t>(b, kSuper + 72), 1 << image.agShift);
    EXPECT_GT(image.agShift, 0u);
    int64_t group = 1 << image.agShift;
    // The group count is rounded up so that a partly filled last group counts. With groups of 8192
    // blocks, a volume of 9000 blocks has 2.
    EXPECT_EQ(get<int32_t>(b, kSuper + 80), (blocks + group - 1) / group);
    EXPECT_EQ(get<uint32_t>(b, kSuper + 112), 0x15b6830eu);

    size_t root = image.Block(kSuper + 116) * 1024;
    EXPECT_EQ(get<uint32_t>(b, root), 0x3bbe0ad9u);
    // An inode stores its own run at offset 4, which must equal the run through which the
    // superblock reaches it.
    EXPECT_EQ(memcmp(b.data() + root + 4, b.data() + kSuper + 116, 8), 0);
    // The top four mode bits hold the file type, and 0x4000 is a directory.
    EXPECT_EQ(get<uint32_t>(b, root + 20) & 0xf000, 0x4000u);
    EXPECT_EQ(get<uint32_t>(b, root + 24) & 0x01, 0x01u);
    EXPECT_EQ(get<int32_t>(b, root + 64), 1024);
}

TEST_F(MkofsLayout, FragmentedFileReachesEveryRangeAndFollowsTheRunArithmetic)
{
    size_t inode = InodeOf("huge.bin");
    ASSERT_NE(inode, 0u);
    EXPECT_EQ(get<int64_t>(image.bytes, inode + 208), (int64_t)huge.size());
    EXPECT_EQ(get<int64_t>(image.bytes, inode + 168), 12 * 1024);
    EXPECT_EQ(get<int64_t>(image.bytes, inode + 184), (12 + 128) * 1024);
    // The range ends on a block boundary, so it may lie beyond the file size but not before it.
    EXPECT_GE(get<int64_t>(image.bytes, inode + 200), (int64_t)huge.size());
    // These positions take both ends of the first block, the last direct block, the first byte and
    // the inside of the indirect and double-indirect ranges, and the last byte of the file.
    for (int64_t position : {0L, 1023L, 11L * 1024 + 7, 12L * 1024, 100L * 1024 + 3, 140L * 1024,
                             150L * 1024 + 999, (int64_t)huge.size() - 1}) {
        size_t device = image.Locate(inode, position);
        ASSERT_LT(device, image.bytes.size());
        EXPECT_EQ(image.bytes[device], (uint8_t)huge[position]) << position;
    }
}

TEST_F(MkofsLayout, NameItemAndLinkTargetsFollowTheInodeLayout)
{
    size_t inode = InodeOf("a.txt");
    ASSERT_NE(inode, 0u);
    // The list of small items starts right behind the fixed part of the inode. An item has its
    // name length at 4, its data length at 6, its name at 8 and, for a one-byte name, its data at
    // 12.
    size_t item = inode + 232;
    EXPECT_EQ(get<uint16_t>(image.bytes, item + 4), 1);
    EXPECT_EQ(get<uint16_t>(image.bytes, item + 6), 5);
    EXPECT_EQ(image.bytes[item + 8], 0x13);
    EXPECT_EQ(std::string((const char*)image.bytes.data() + item + 12, 5), "a.txt");
    // The next item starts 12 + 1 + 5 = 18 bytes on, and its name length is 4 bytes into it. Zero
    // there marks the end of the list.
    EXPECT_EQ(get<uint16_t>(image.bytes, item + 12 + 1 + 5 + 4), 0) << "list ends";
}

TEST_F(MkofsLayout, LinksKeepShortTargetsInTheInodeAndLongOnesInTheStream)
{
    Mounted mounted(image.bytes);
    for (auto [name, length, inStream] :
         {std::tuple{"short", 143, false}, std::tuple{"long", 600, true}}) {
        // Passing false returns the link itself instead of the node it points to.
        Node* node = mounted.Root()->Lookup(name, false);
        ASSERT_NE(node, nullptr);
        size_t inode = inode_offset(mounted, node);
        node->Release();
        // Flag 0x40 tells a reader whether the bytes at inode + 72 are runs or the target's text.
        EXPECT_EQ((get<uint32_t>(image.bytes, inode + 24) & 0x40) != 0, inStream) << name;
        if (inStream) {
            EXPECT_EQ(get<int64_t>(image.bytes, inode + 208), length);
            size_t data = direct_position(image.bytes, inode, 1024, image.agShift, 0);
            EXPECT_EQ(image.bytes[data], 'l');
        } else {
            // Counting up to the terminator also proves that the last byte of the 144-byte area,
            // at inode + 215, is zero.
            EXPECT_EQ(strlen((const char*)image.bytes.data() + inode + 72), (size_t)length);
        }
    }
}

TEST_F(MkofsLayout, LargeDirectoryGrowsSeveralLevels)
{
    size_t inode = InodeOf("wide");
    ASSERT_NE(inode, 0u);
    // The tree header is at the start of the directory's stream, and node positions in it are
    // stream positions too. They go through direct_position, which reports a failure for a node
    // outside the direct runs.
    size_t header = direct_position(image.bytes, inode, 1024, image.agShift, 0);
    EXPECT_EQ(get<uint32_t>(image.bytes, header), 0x69f6c2e8u);
    EXPECT_EQ(get<uint32_t>(image.bytes, header + 4), 1024u);
    EXPECT_EQ(get<uint32_t>(image.bytes, header + 12), 0u);
    EXPECT_EQ(get<int64_t>(image.bytes, header + 32), get<int64_t>(image.bytes, inode + 208));

    // Down the first children to a leaf.
    int levels = 1;
    int64_t node = get<int64_t>(image.bytes, header + 16);
    while (true) {
        size_t at = direct_position(image.bytes, inode, 1024, image.agShift, node);
        // A leaf has -1 in this link field, while an inner node has a further child there.
        if (get<int64_t>(image.bytes, at + 16) == -1)
            break;
        uint16_t keyLength = get<uint16_t>(image.bytes, at + 26);
        uint16_t count = get<uint16_t>(image.bytes, at + 24);
        ASSERT_GT(count, 0);
        // A node has a 28-byte header, the key bytes, padding to 8, a 2-byte end index per key,
        // then the 8-byte values. Two keys of 201 bytes put the first value at ROUND_UP(430, 8) +
        // 4 = 436.
        node = get<int64_t>(image.bytes, at + ROUND_UP(28 + keyLength, 8) + 2 * count);
        levels++;
        // Bounds the descent so that a child link leading back up cannot loop forever.
        ASSERT_LT(levels, 20);
    }
    EXPECT_GE(levels, 3);
}

TEST(Mkofs, RefusesATreeThatDoesNotFit)
{
    test::TempDir temp;
    make_file(temp / "source", "big", pattern(1 << 20, 1));
    std::string output;
    // The echo makes the shell command end in success and puts the tool's exit status into the
    // output, next to its error text.
    test::run(test::tool_path("orvia-mkofs") + " -o " + (temp / "x.ofs") + " --size 256K " +
                  (temp / "source") + " 2>&1; echo rc=$?",
              &output);
    EXPECT_NE(output.find("does not fit in a volume of 262144 bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("rc=1"), std::string::npos) << output;
}

TEST(Mkofs, FragmentedFilesGrowTheirDoubleIndirectRunsBeyondOneBlock)
{
    // One-block runs would end the double-indirect range at 16 MiB of a
    // 1 KiB-block volume.
    test::TempDir temp;
    std::string data = pattern(20 * 1024 * 1024 + 5, 3);
    make_file(temp / "source", "big.bin", data);
    Image image;
    image.bytes = make_image(temp, temp / "source", "--block-size 1024 --fragment");
    ASSERT_FALSE(image.bytes.empty());
    image.blockSize = 1024;
    image.agShift = get<int32_t>(image.bytes, kSuper + 76);

    Mounted mounted(image.bytes);
    Node* node = mounted.Find("big.bin");
    ASSERT_NE(node, nullptr);
    size_t inode = inode_offset(mounted, node);
    // With n = 2 a data run is 2 KiB, a first-level entry covers 512 KiB, and its 256 entries
    // reach 128 MiB, well past the 20 MiB file.
    EXPECT_EQ(image.Length(inode + 192), 2);
    EXPECT_GE(get<int64_t>(image.bytes, inode + 200), (int64_t)data.size());
    // If the indirect range ends at 140 KiB, position 16 MiB gives i = 31 and j = 186, which is
    // slot 58 in the second block of the second-level array.
    for (int64_t position : {0L, 140L * 1024, 16L * 1024 * 1024, (int64_t)data.size() - 1}) {
        size_t device = image.Locate(inode, position);
        ASSERT_LT(device, image.bytes.size());
        EXPECT_EQ(image.bytes[device], (uint8_t)data[position]) << position;
    }
    EXPECT_TRUE(read_all(node) == data);
    node->Release();
}

} // namespace
