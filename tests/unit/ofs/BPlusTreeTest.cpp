// Directory B+trees: key order and comparison, iteration at its edges,
// duplicate lists, and damaged trees that must fail instead of looping.
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>

#include "OfsTestSupport.h"

using namespace ofs_test;

namespace
{

const size_t kSuper = 512;
// Must agree with the block size given to make_image, as device positions are computed from it.
const uint32_t kBlock = 1024;

// Builds a fresh image for each test. The tests locate a structure in the intact image, patch its
// bytes there or in a copy, and then mount the result.
class OfsTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string source = temp / "source";
        // Names of 202 or 203 bytes let at most four of them fit into a 1024-byte node: each also
        // needs 2 bytes for its length and 8 for its value. A hundred files thus force a tree of
        // several levels.
        for (int i = 0; i < 100; i++)
            make_file(source,
                      "wide/" + std::to_string(i / 10) + std::string(200, 'w') + std::to_string(i),
                      "");
        for (const char* name : {"alpha", "beta12345678", "gamma"})
            make_file(source, std::string("small/") + name, name);
        make_file(source, "n255/" + std::string(255, 'a'), "255");
        make_file(source, "onefile/x", "x");
        std::filesystem::create_directories(source + "/emptydir");
        image = make_image(temp, source, "--block-size 1024 --node-size 1024");
        ASSERT_FALSE(image.empty());
        // direct_position needs this shift to turn block runs into device positions.
        agShift = get<int32_t>(image, kSuper + 76);
    }

    // Mounts the image only for the search. A missing path fails the test and yields 0, which is
    // no usable position.
    size_t InodeOf(const char* path)
    {
        Mounted mounted(image);
        Node* node = mounted.Find(path);
        EXPECT_NE(node, nullptr) << path;
        size_t offset = node != nullptr ? inode_offset(mounted, node) : 0;
        if (node != nullptr)
            node->Release();
        return offset;
    }

    // Device position of a tree's stream offset.
    size_t At(size_t inode, int64_t streamOffset)
    {
        return direct_position(image, inode, kBlock, agShift, streamOffset);
    }
    // The tree header is at stream offset 0 and holds the root's stream offset at byte 16.
    int64_t Root(size_t inode) { return get<int64_t>(image, At(inode, 0) + 16); }
    // A node stores its keys from byte 28 on, then, aligned to 8, a 16-bit key end for each key,
    // then the 64-bit values. With 3 keys of 258 bytes together, 28 + 258 = 286 is rounded to 288
    // and the values start at 288 + 6 = 294.
    size_t ValueOffset(size_t node, int index)
    {
        uint16_t count = get<uint16_t>(image, node + 24);
        uint16_t keys = get<uint16_t>(image, node + 26);
        return node + ROUND_UP(28 + keys, 8) + 2 * count + 8 * index;
    }
    // The value is a child's stream offset in an inner node, and an inode or a link to duplicates
    // in a leaf.
    int64_t Value(size_t node, int index) { return get<int64_t>(image, ValueOffset(node, index)); }

    // The cast is unchecked, so the path must name a directory. The caller releases the result.
    OFS::Directory* Directory(Mounted& mounted, const char* path)
    {
        return static_cast<OFS::Directory*>(mounted.Find(path));
    }

    test::TempDir temp;
    std::vector<uint8_t> image;
    uint32_t agShift;
};

TEST(OfsKeys, CompareKeysOrdersEveryType)
{
    // The values expose a wrong type: 0x80000000 and 1 << 63 are large when unsigned but negative
    // when signed.
    int32 i1 = -5, i2 = 3;
    uint32 u1 = 3, u2 = 0x80000000u;
    int64 l1 = -(1LL << 40), l2 = 1;
    uint64 ul1 = 1, ul2 = 1ULL << 63;
    float f1 = -1.5f, f2 = 2.0f, fnan = NAN;
    double d1 = 1e-300, d2 = 1e300, dnan = NAN;
    struct Case {
        uint32 type;
        const void *a, *b;
        size_t la, lb;
        int expected;
    } cases[] = {
        {OFS_STRING_TYPE, "abc", "abd", 3, 3, -1}, {OFS_STRING_TYPE, "abd", "abc", 3, 3, 1},
        {OFS_STRING_TYPE, "ab", "abc", 2, 3, -1},  {OFS_STRING_TYPE, "abc", "ab", 3, 2, 1},
        {OFS_STRING_TYPE, "ab\0x", "ab", 4, 2, 0}, {OFS_MIME_STRING_TYPE, "text", "text", 4, 4, 0},
        {OFS_INT32_TYPE, &i1, &i2, 4, 4, -1},      {OFS_UINT32_TYPE, &u2, &u1, 4, 4, 1},
        {OFS_INT64_TYPE, &l1, &l2, 8, 8, -1},      {OFS_UINT64_TYPE, &ul2, &ul1, 8, 8, 1},
        {OFS_FLOAT_TYPE, &f1, &f2, 4, 4, -1},      {OFS_FLOAT_TYPE, &fnan, &f2, 4, 4, 0},
        {OFS_DOUBLE_TYPE, &d2, &d1, 8, 8, 1},      {OFS_DOUBLE_TYPE, &d1, &dnan, 8, 8, 0},
        {OFS_INT32_TYPE, &i2, &i2, 4, 4, 0},       {0x12345678, "a", "a", 1, 1, -1},
    };
    // Strings end at a zero byte even if the length says more, so "ab\0x" equals "ab". A NaN
    // compares equal to any number, and an unknown type gives -1 even for equal keys.
    for (auto& c : cases) {
        int result = OFS::compareKeys(c.type, c.a, c.la, c.b, c.lb);
        // Only the sign of the result matters, not its size.
        EXPECT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), c.expected) << std::hex << c.type;
    }
}

TEST_F(OfsTree, DamagedHeadersMakeTheTreeUnusable)
{
    size_t inode = InodeOf("small");
    size_t header = At(inode, 0);
    int64_t root = Root(inode);
    // Nodes start at multiples of the node size, so root + 8 cannot be one. The last case leaves
    // the header intact and changes the inode instead.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        status_t status;
    } cases[] = {
        {"root not on a node", [&](auto& b) { put<int64_t>(b, header + 16, root + 8); },
         STATUS_BAD_DATA},
        {"no root", [&](auto& b) { put<int64_t>(b, header + 16, -1); }, STATUS_BAD_DATA},
        {"node larger than a block", [&](auto& b) { put<uint32_t>(b, header + 4, 2048); },
         STATUS_BAD_DATA},
        {"node size 0", [&](auto& b) { put<uint32_t>(b, header + 4, 0); }, STATUS_BAD_DATA},
        {"magic", [&](auto& b) { put<uint32_t>(b, header, 0); }, STATUS_BAD_DATA},
        {"key type", [&](auto& b) { put<uint32_t>(b, header + 12, 7); }, STATUS_BAD_TYPE},
        {"index without its bits", [&](auto& b) { put<uint32_t>(b, inode + 20, 0x20004000); },
         STATUS_BAD_TYPE},
    };
    for (auto& c : cases) {
        // Patches go into a copy, so each case sees exactly one kind of damage.
        std::vector<uint8_t> bytes = image;
        c.patch(bytes);
        Mounted mounted(bytes);
        OFS::Directory* directory = Directory(mounted, "small");
        // The directory is still found, because its name is in the root directory's tree, which is
        // undamaged.
        ASSERT_NE(directory, nullptr) << c.what;
        EXPECT_EQ(directory->Tree().InitCheck(), c.status) << c.what;
        EXPECT_EQ(directory->Lookup("alpha", false), nullptr) << c.what;
        // Listing must report an error, so that a broken directory is not mistaken for an empty
        // one.
        status_t end;
        EXPECT_TRUE(list(directory, &end).empty()) << c.what;
        EXPECT_EQ(end, STATUS_ERROR) << c.what;
        directory->Release();
    }
}

TEST_F(OfsTree, ShortBuffersAndTheEndOfTheDirectory)
{
    Mounted mounted(image);
    OFS::Directory* directory = Directory(mounted, "small");
    ASSERT_NE(directory, nullptr);
    void* cookie;
    ASSERT_EQ(directory->Open(&cookie, O_RDONLY), STATUS_OK);
    char name[256];
    for (const char* expected : {".", "..", "alpha"}) {
        ASSERT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)), STATUS_OK);
        EXPECT_STREQ(name, expected);
    }
    // "beta12345678" needs 13 bytes with its terminator. The failed call must not advance, so the
    // next one returns the same entry.
    EXPECT_EQ(directory->GetNextEntry(cookie, name, 10), STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)), STATUS_OK);
    EXPECT_STREQ(name, "beta12345678");
    ASSERT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)), STATUS_OK);
    EXPECT_STREQ(name, "gamma");
    EXPECT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)), STATUS_ENTRY_NOT_FOUND);
    // The end is a lasting state: asking again neither wraps around nor fails differently.
    EXPECT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)), STATUS_ENTRY_NOT_FOUND);
    ASSERT_EQ(directory->Rewind(cookie), STATUS_OK);
    ASSERT_EQ(directory->GetNextEntry(cookie, name, sizeof(name)), STATUS_OK);
    EXPECT_STREQ(name, ".");
    // The entry after "." is "..", and as "small" lies directly in the root directory, its node is
    // the root.
    Node* node;
    ASSERT_EQ(directory->GetNextNode(cookie, &node), STATUS_OK);
    EXPECT_EQ(node->Inode(), mounted.Root()->Inode());
    node->Release();
    directory->Close(cookie);
    directory->Release();
}

TEST_F(OfsTree, KeyOf256BytesAndNameLimits)
{
    // Lengthen the 255-byte name to 256 bytes in place: its key ends at the
    // node's end of keys, and the arrays behind stay where they are.
    size_t inode = InodeOf("n255");
    size_t node = At(inode, Root(inode));
    ASSERT_EQ(get<uint16_t>(image, node + 24), 3);
    // The keys are ".", ".." and the long name: 1 + 2 + 255 = 258 bytes.
    ASSERT_EQ(get<uint16_t>(image, node + 26), 258);
    // The keys now end at 28 + 259 = 287, which still rounds up to 288. The third entry of the
    // array there holds the end of the last key, not its length, and so becomes 259 too.
    put<uint16_t>(image, node + 26, 259);
    image[node + 28 + 258] = 'a';
    put<uint16_t>(image, node + 288 + 4, 259);

    Mounted mounted(image);
    OFS::Directory* directory = Directory(mounted, "n255");
    ASSERT_NE(directory, nullptr);
    std::vector<std::string> names = list(directory);
    ASSERT_EQ(names.size(), 3u);
    // The listing cuts the 256-byte key to 255 characters, while Find below still matches it in
    // full.
    EXPECT_EQ(names[2], std::string(255, 'a'));

    std::string name256(256, 'a'), name257(257, 'a');
    off_t id;
    EXPECT_EQ(directory->Tree().Find((const uint8*)name256.data(), 256, &id), STATUS_OK);
    // 256 bytes is the longest key Find accepts. Longer and empty keys are refused with errors of
    // their own, distinct from a key that is merely absent.
    EXPECT_EQ(directory->Tree().Find((const uint8*)name257.data(), 257, &id), STATUS_NAME_TOO_LONG);
    EXPECT_EQ(directory->Tree().Find((const uint8*)"b", 1, &id), STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(directory->Tree().Find((const uint8*)"b", 0, &id), STATUS_BAD_VALUE);
    directory->Release();
}

TEST_F(OfsTree, Emptiness)
{
    Mounted mounted(image);
    // A directory's tree also holds "." and "..", as the listings above show, so being empty
    // cannot mean having no keys.
    for (auto [path, empty] : {std::pair{"emptydir", true}, std::pair{"onefile", false}}) {
        OFS::Directory* directory = Directory(mounted, path);
        ASSERT_NE(directory, nullptr);
        EXPECT_EQ(directory->IsEmpty(), empty) << path;
        directory->Release();
    }
}

TEST_F(OfsTree, LoopingLinksEndLookupsAndListings)
{
    size_t inode = InodeOf("wide");
    int64_t root = Root(inode);
    size_t rootNode = At(inode, root);
    // The link at byte 16 is -1 in a leaf and set in an inner node.
    ASSERT_NE(get<int64_t>(image, rootNode + 16), -1) << "root is an inner node";
    int64_t child = Value(rootNode, 0);
    size_t childNode = At(inode, child);
    ASSERT_NE(get<int64_t>(image, childNode + 16), -1) << "three levels at least";
    int64_t leaf = child;
    // Following the first value down leads to the leftmost leaf; the links at byte 8 then run
    // through the leaves to the last one, whose link is -1.
    while (get<int64_t>(image, At(inode, leaf) + 16) != -1)
        leaf = Value(At(inode, leaf), 0);
    int64_t last = leaf;
    while (get<int64_t>(image, At(inode, last) + 8) != -1)
        last = get<int64_t>(image, At(inode, last) + 8);

    // The smallest file name, made from i = 0. Looking it up descends through the first values,
    // which are the ones patched below.
    std::string first = "0" + std::string(200, 'w') + "0";
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        bool findFails;
        // Find only descends and never uses the links between leaves, so a loop there leaves it
        // working and shows up only in the listing.
        status_t listEnd;
    } cases[] = {
        {"inner node points to itself",
         [&](auto& b) { put<int64_t>(b, ValueOffset(rootNode, 0), root); }, true, STATUS_ERROR},
        {"inner nodes point to each other",
         [&](auto& b) { put<int64_t>(b, ValueOffset(childNode, 0), root); }, true, STATUS_ERROR},
        {"leaf chain loops", [&](auto& b) { put<int64_t>(b, At(inode, last) + 8, leaf); }, false,
         STATUS_BAD_DATA},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> bytes = image;
        c.patch(bytes);
        Mounted mounted(bytes);
        OFS::Directory* directory = Directory(mounted, "wide");
        ASSERT_NE(directory, nullptr) << c.what;
        off_t id;
        status_t status = directory->Tree().Find((const uint8*)first.data(), first.size(), &id);
        EXPECT_EQ(status == STATUS_ERROR, c.findFails) << c.what;
        status_t end;
        std::vector<std::string> names = list(directory, &end);
        EXPECT_EQ(end, c.listEnd) << c.what;
        // There are 102 entries, 100 files with "." and "..". The bound allows a few rounds
        // through the loop before it is noticed, but no endless listing.
        EXPECT_LE(names.size(), 102u * 4) << c.what;
        directory->Release();
    }
}

TEST_F(OfsTree, DuplicateListsAndFragments)
{
    // Turn "wide" into a tree with duplicates: its first leaf becomes the
    // root, the leaf after it holds a duplicate node list (3 values) and
    // fragment 1 (2 values).
    size_t inode = InodeOf("wide");
    int64_t leaf = Root(inode);
    while (get<int64_t>(image, At(inode, leaf) + 16) != -1)
        leaf = Value(At(inode, leaf), 0);
    size_t leafNode = At(inode, leaf);
    int64_t spare = get<int64_t>(image, leafNode + 8);
    // Node offsets are multiples of 1024, which leaves the low bits of a link free for the
    // fragment number.
    ASSERT_EQ(spare % 1024, 0);
    size_t spareNode = At(inode, spare);
    // Keys 0 and 1 are "." and ".."; 2 and 3 get the duplicates, and 4 stays plain to show that
    // iteration goes on after them.
    ASSERT_GE(get<uint16_t>(image, leafNode + 24), 5);

    put<uint32_t>(image, inode + 20, get<uint32_t>(image, inode + 20) | 0x80000);
    put<int64_t>(image, At(inode, 0) + 16, leaf);
    // With the leaf as root and no right neighbour, the spare node is reached only through the
    // duplicate links.
    put<int64_t>(image, leafNode + 8, -1);
    int64_t plain = Value(leafNode, 4);
    // The top two bits tell the kinds of link apart: 2 marks a duplicate node, 3 a fragment whose
    // number is in the low bits.
    put<int64_t>(image, ValueOffset(leafNode, 2), (int64_t)(2ULL << 62) | spare);
    put<int64_t>(image, ValueOffset(leafNode, 3), (int64_t)(3ULL << 62) | spare | 1);
    memset(&image[spareNode], 0, kBlock);
    put<int64_t>(image, spareNode + 8, -1);
    // The list has its count at byte 16 and its values from 24 to 47. Fragment 1 starts at byte 64
    // with its own count, so both fit into one node without overlap.
    image[spareNode + 16] = 3;
    for (int i = 0; i < 3; i++)
        put<int64_t>(image, spareNode + 24 + 8 * i, 111 * (i + 1));
    put<int64_t>(image, spareNode + 64, 2);
    put<int64_t>(image, spareNode + 72, 444);
    put<int64_t>(image, spareNode + 80, 555);

    for (bool loop : {false, true}) {
        std::vector<uint8_t> bytes = image;
        // The duplicate node names itself as its successor, so the list would start over after
        // 333.
        if (loop)
            put<int64_t>(bytes, spareNode + 8, spare);
        Mounted mounted(bytes);
        OFS::Directory* directory = Directory(mounted, "wide");
        ASSERT_NE(directory, nullptr);
        EXPECT_EQ(directory->Tree().InitCheck(), STATUS_OK);
        off_t id;
        // Find can return just one value per key and refuses a tree with duplicates, although the
        // tree itself is valid.
        EXPECT_EQ(directory->Tree().Find((const uint8*)"x", 1, &id), STATUS_BAD_TYPE);

        OFS::TreeIterator iterator(&directory->Tree());
        char key[256];
        uint16 length, duplicate;
        off_t value;
        std::vector<std::pair<off_t, uint16>> seen;
        status_t status;
        // Stopping at nine entries keeps the test finite even if the loop is not detected.
        while ((status = iterator.Traverse(1, key, &length, sizeof(key), &value, &duplicate)) ==
                   STATUS_OK &&
               seen.size() < 9)
            seen.emplace_back(value, duplicate);
        if (loop) {
            ASSERT_GE(seen.size(), 5u);
            EXPECT_EQ(seen[4], (std::pair<off_t, uint16>{333, 2}));
            EXPECT_EQ(status, STATUS_BAD_DATA);
        } else {
            ASSERT_EQ(seen.size(), 9u);
            // The last number is 0 for a plain value, 1 for the first of several duplicates and 2
            // for those after it. The first two entries, "." and "..", are left out.
            std::vector<std::pair<off_t, uint16>> expected = {{111, 1}, {222, 2}, {333, 2},
                                                              {444, 1}, {555, 2}, {plain, 0}};
            EXPECT_EQ(std::vector(seen.begin() + 2, seen.begin() + 8), expected);
        }
        directory->Release();
    }
}

} // namespace
