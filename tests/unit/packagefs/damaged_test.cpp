// Damaged packages: the mount or the read fails with a status and a log
// line, and nothing of the package is left behind.
#include <gtest/gtest.h>

#include <functional>

#include "PackageFSTestSupport.h"
#include "support/RawPackage.h"

using namespace packagefs_test;
using namespace raw;

namespace
{

// A package of one large text, compressed with zlib so that a damaged
// chunk cannot go unnoticed.
Bytes text_package(const test::TempDir& dir)
{
    // Writes 348894 bytes, which fill five chunks of 65536 bytes and part of a sixth, so there is
    // a chunk to damage and others to leave intact.
    test::run("mkdir -p " + (dir / "src") + " && seq 1 60000 > " + (dir / "src/text"));
    return make_package(dir, dir / "src", "zlib");
}

// The text package, damaged.
std::function<Bytes(const test::TempDir&)> damaged(std::function<void(Bytes&)> damage)
{
    // The damage is captured by value, because the function runs long after the case table was
    // built. A package the tool could not make is passed on empty and stops the test at its own
    // check.
    return [damage](const test::TempDir& dir) {
        Bytes package = text_package(dir);
        if (!package.empty())
            damage(package);
        return package;
    };
}

// A package built byte by byte around a table of contents.
std::function<Bytes(const test::TempDir&)> with_toc(Bytes toc)
{
    // The heap gets just 20 bytes of file data, so a reference to 1000 bytes must be refused.
    return [toc](const test::TempDir&) {
        Package package;
        package.fileData = Bytes(20, 'x');
        package.toc.attributes = toc;
        package.attributes.attributes = string_attribute(15, "orvia") + kEnd;
        return package.Build();
    };
}

// The heap ends with the chunk size table; the chunk before it holds the
// table of contents.
size_t last_chunk_middle(const Bytes& package)
{
    // The header stores the compressed heap size as eight bytes, highest first. With the last two
    // bytes 3 and 232 and the others zero, the size is 3 * 256 + 232 = 1000, and the result is 80
    // + 1000 - 40 = 1040, 40 bytes before the end of the heap.
    uint64_t heap = 0;
    for (int i = 0; i < 8; i++)
        heap = heap << 8 | package[kHeapCompressed + i];
    return 80 + heap - 40;
}

// What zlib reports for a damaged stream depends on where the damage falls.
const status_t kAnyFailure = 0;

// Holds a function instead of bytes because the cases are set up before a test has its temporary
// directory. With kAnyFailure as status just a negative result is asked for.
struct DamageCase {
    const char* name;
    std::function<Bytes(const test::TempDir&)> package;
    status_t status;
    const char* message;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackageFSDamaged : public testing::TestWithParam<DamageCase>
{
};

TEST_P(PackageFSDamaged, MountFailsWithAStatusAndALogLine)
{
    sim::Machine machine;
    test::TempDir dir;
    Bytes package = GetParam().package(dir);
    // Tells a package that could not be built from one that was rightly refused.
    ASSERT_FALSE(package.empty());
    SystemVolume system(dir, package);
    ASSERT_NE(system.Root(), nullptr);
    Mount mount(system.Root());
    EXPECT_LT(mount.status, 0);
    if (GetParam().status != kAnyFailure)
        EXPECT_EQ(mount.status, GetParam().status);
    // A failed mount must hand out no root, or Mount would release a node it does not own.
    EXPECT_EQ(mount.root, nullptr);
    EXPECT_TRUE(log_contains(GetParam().message));
    // Besides the specific message, packagefs.cpp has to report the failure itself.
    EXPECT_TRUE(log_contains("packagefs.cpp:"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageFSDamaged,
    testing::Values(DamageCase{"Truncated", damaged([](Bytes& p) { p.resize(p.size() * 2 / 3); }),
                               STATUS_BAD_DATA, "doesn't agree with total file size"},
                    DamageCase{"TOCLongerThanTheHeap",
                               damaged([](Bytes& p) { set_be(p, kTOCLength, 1 << 30, 8); }),
                               STATUS_BAD_DATA, "This is greater than the available space"},
                    DamageCase{"TOCStringsMiscounted",
                               damaged([](Bytes& p) { set_be(p, kTOCStringsCount, 7, 8); }),
                               STATUS_BAD_DATA, "strings s"},
                    DamageCase{"CorruptChunkOfTheTOC", damaged([](Bytes& p) {
                                   // Flips bits in eight bytes, those from 40 to 47 before the end
                                   // of the heap. The position is worked out anew each time but
                                   // stays the same, since the header is not touched.
                                   for (size_t i = 0; i < 8; i++)
                                       p[last_chunk_middle(p) - i] ^= 0x55;
                               }),
                               kAnyFailure, "Failed to decompress chunk data"},
                    DamageCase{"EntryBelowAFile",
                               with_toc(string_attribute(0, "f", true) +
                                        string_attribute(0, "x", true) + kEnd + kEnd + kEnd),
                               STATUS_BAD_DATA, "is not a directory"},
                    // "f" became a file node before its type changed to directory.
                    DamageCase{"TypeChangedAfterTheNodeWasMade",
                               with_toc(string_attribute(0, "f", true) +
                                        string_attribute(11, "attribute") + uint_attribute(1, 1) +
                                        string_attribute(0, "x", true) + kEnd + kEnd + kEnd),
                               STATUS_BAD_DATA, "PackageLoaderContentHandler.cpp:"},
                    DamageCase{
                        "DataBeyondTheHeap",
                        with_toc(string_attribute(0, "f", true) + heap_data(1000, 0) + kEnd + kEnd),
                        STATUS_BAD_DATA, "invalid data reference"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// Mounting reads the table of contents near the end of the heap, not the file data, so damage at
// the front shows up only when the file is read.
TEST(PackageFSDamagedData, ACorruptChunkFailsOnlyTheReadsThatTouchIt)
{
    sim::Machine machine;
    test::TempDir dir;
    Bytes package = text_package(dir);
    ASSERT_FALSE(package.empty());
    // Bytes 1000 to 1015 after offset 80 lie in the first chunk of the text.
    for (size_t i = 0; i < 16; i++)
        package[80 + 1000 + i] ^= 0xa5;
    SystemVolume system(dir, package);
    ASSERT_NE(system.Root(), nullptr);
    Mount mount(system.Root());
    ASSERT_EQ(mount.status, STATUS_OK);

    int fd = boot::open_from(mount.root, "text", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[100];
    // boot::pread returns -1 and leaves the status in errno, unlike open_from, which returns it
    // directly.
    EXPECT_EQ(boot::pread(fd, buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(errno, STATUS_BAD_DATA);
    EXPECT_TRUE(log_contains("Failed to decompress chunk data"));
    // The second chunk is intact.
    Bytes text = test::read_file(dir / "src/text");
    // Position 70000 is past 65536, so the 100 bytes come from the second chunk alone, through the
    // same descriptor that has just failed.
    ASSERT_EQ(boot::pread(fd, buffer, sizeof(buffer), 70000), (ssize_t)sizeof(buffer));
    EXPECT_TRUE(std::equal(buffer, buffer + sizeof(buffer), text.begin() + 70000));
    boot::close(fd);
}

} // namespace

namespace
{

// Far deeper than any stack would take a recursion per level.
TEST(PackageFSDeepTree, MountsAndGoesAwayWithoutRecursion)
{
    sim::Machine machine;
    test::TempDir dir;
    const int depth = 200000;
    // Opens an entry and makes it a directory, but does not close it, so each copy nests inside
    // the one before.
    const Bytes level = string_attribute(0, "d", true) + uint_attribute(1, 1);
    Bytes toc;
    for (int i = 0; i < depth; i++)
        toc.insert(toc.end(), level.begin(), level.end());
    // One zero byte closes each of the 200000 open entries, and one more ends the table itself.
    toc.insert(toc.end(), depth + 1, 0);
    Package package;
    package.toc.attributes = toc;
    package.attributes.attributes = string_attribute(15, "orvia") + kEnd;
    SystemVolume system(dir, package.Build());
    ASSERT_NE(system.Root(), nullptr);
    {
        // The inner scope ends the mount here, so taking down the whole chain is part of the test.
        Mount mount(system.Root());
        ASSERT_EQ(mount.status, STATUS_OK);
        Node* node = mount.root;
        node->Acquire();
        for (int i = 0; i < depth && node != nullptr; i++) {
            // The child is looked up before its parent is released, so one reference is held at a
            // time.
            Node* child = static_cast<Directory*>(node)->LookupDontTraverse("d");
            node->Release();
            node = child;
        }
        ASSERT_NE(node, nullptr);
        // The root has id 1 and the first "d" id 2, so the deepest one has 200001.
        EXPECT_EQ(node->Inode(), (ino_t)depth + 1);
        EXPECT_TRUE(static_cast<Directory*>(node)->IsEmpty());
        node->Release();
    }
}

} // namespace
