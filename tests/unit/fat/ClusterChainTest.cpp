// Cluster chains at the edges of the volume and damaged chains.
#include <gtest/gtest.h>

#include "FatTestSupport.h"

namespace
{

using namespace fat_test;

// Fills the volume with one file so that exactly `left` clusters stay free.
void fill_volume(const test::TempDir& dir, const std::string& image, uint32_t left)
{
    // Every cluster holds 512 bytes, so the payload takes exactly free - left clusters. The new
    // directory entry fits in the root's existing cluster and costs none.
    put_file(dir, image, "FILL.BIN", pattern((size_t)(free_count(image) - left) * 512, 1));
    ASSERT_EQ(free_count(image), left);
}

// Cluster numbers start at 2, so with N data clusters the last two are N and N + 1. A bound that
// stopped at N - 1 or N would refuse a file stored there.
TEST(FATChains, TheLastTwoClustersAreRead)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    fill_volume(dir, image, 2);
    put_file(dir, image, "LAST.BIN", pattern(1024, 2));
    FatImage fat(image);
    uint32_t first = fat.EntryCluster(fat.FindEntry(fat.RootCluster(), "LAST    BIN"));
    // Shows that the tool really placed the file on clusters N and N + 1; without this the read
    // below could pass without touching the volume's edge.
    ASSERT_EQ(first, fat.DataClusterCount());
    ASSERT_EQ(fat.FatEntry(first), fat.DataClusterCount() + 1);

    Mounted volume(image);
    ASSERT_NE(volume.root, nullptr);
    EXPECT_EQ(test::read_node_file(volume.root, "LAST.BIN"), pattern(1024, 2));
}

// The same edge as above, but here the loader has to find and link the last two clusters itself.
TEST(FATChains, TheLastTwoClustersAreAllocated)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    fill_volume(dir, image, 2);
    Bytes data = pattern(1024, 3);
    {
        // The inner block ends the mount before the image file is examined with FatImage and the
        // tools.
        Mounted volume(image, true);
        ASSERT_NE(volume.root, nullptr);
        Node* node = nullptr;
        ASSERT_EQ(volume.root->CreateFile("LAST.BIN", 0644, &node), STATUS_OK);
        // 1024 bytes need both remaining clusters, which leaves none for the single byte written
        // next.
        EXPECT_EQ(node->WriteAt(nullptr, 0, data.data(), data.size()), 1024);
        // The volume is full now.
        EXPECT_EQ(node->WriteAt(nullptr, 1024, data.data(), 1), STATUS_DEVICE_FULL);
        node->Release();
    }
    FatImage fat(image);
    uint32_t first = fat.EntryCluster(fat.FindEntry(fat.RootCluster(), "LAST    BIN"));
    EXPECT_EQ(first, fat.DataClusterCount());
    EXPECT_EQ(fat.FatEntry(first), fat.DataClusterCount() + 1);
    EXPECT_EQ(free_count(image), 0u);
    test::run("fsck.fat -n " + image);
    std::string shown;
    mtools("mtype -i " + image + " ::LAST.BIN", &shown);
    EXPECT_EQ(Bytes(shown.begin(), shown.end()), data);
}

// A loop must be noticed by the chain walk, since following the links would never reach an end
// mark.
TEST(FATChains, AFileWhoseChainLoopsIsNeitherReadNorWritten)
{
    // Chain indices of an eight-cluster file: the cluster at `from` is made
    // to lead back to the one at `to`.
    struct Loop {
        int from;
        int to;
    };
    // With eight clusters numbered 0 to 7, {3, 1} loops after a lead-in, {0, 0} makes the first
    // cluster its own successor, and {6, 0} closes just before the last cluster, which is cut off.
    for (Loop loop : {Loop{3, 1}, Loop{0, 0}, Loop{6, 0}}) {
        SCOPED_TRACE(std::to_string(loop.from) + " -> " + std::to_string(loop.to));
        test::TempDir dir;
        std::string image = make_fat32(dir);
        put_file(dir, image, "LOOP.BIN", pattern(4096, 4));
        FatImage fat(image);
        std::vector<uint32_t> chain = {
            fat.EntryCluster(fat.FindEntry(fat.RootCluster(), "LOOP    BIN"))};
        // The whole chain is collected before the damage is done; afterwards cluster 7 could no
        // longer be reached through the links.
        while (chain.size() < 8)
            chain.push_back(fat.FatEntry(chain.back()));
        fat.SetFatEntry(chain[loop.from], chain[loop.to]);

        {
            Mounted volume(image, true);
            ASSERT_NE(volume.root, nullptr);
            Node* node = volume.root->Lookup("LOOP.BIN", false);
            ASSERT_NE(node, nullptr);
            Bytes buffer(4096);
            EXPECT_EQ(node->ReadAt(nullptr, 0, buffer.data(), buffer.size()), STATUS_BAD_VALUE);
            // Even one byte at offset 0, inside the intact first cluster, is refused: a write
            // depends on the whole chain being sound.
            EXPECT_EQ(node->WriteAt(nullptr, 0, buffer.data(), 1), STATUS_BAD_DATA);
            node->Release();
        }
        // The shell's "!" inverts the exit status, so the command line succeeds only when the tool
        // fails to print the file.
        test::run("! " + test::tool_path("orvia-boot") + " cat " + image +
                  " /UNKNOWN/LOOP.BIN >/dev/null 2>&1");
    }
}

TEST(FATChains, ADirectoryWhoseChainLoopsIsNotWritten)
{
    // "." and ".." and 30 files fill two clusters exactly.
    test::TempDir dir;
    std::string image = make_fat32(dir);
    // The names F10.TXT to F39.TXT are plain upper-case 8.3 names, so each takes a single 32-byte
    // entry: 2 + 30 entries are 32, or 16 for each 512-byte cluster.
    test::run("mkdir " + (dir / "files") + " && cd " + (dir / "files") +
              " && for i in $(seq 10 39); do echo $i > F$i.TXT; done");
    mtools("mmd -i " + image + " ::LOGS && LC_ALL=C.UTF-8 mcopy -i " + image + " " +
           (dir / "files") + "/* ::LOGS/");
    FatImage fat(image);
    uint32_t first = fat.EntryCluster(fat.FindEntry(fat.RootCluster(), "LOGS       "));
    uint32_t second = fat.FatEntry(first);
    // The end mark in the second entry proves that the directory has exactly two clusters, so
    // there is no free slot left.
    ASSERT_EQ(fat.FatEntry(second), 0x0fffffffu);
    fat.SetFatEntry(second, first);
    // Taken after the FAT was damaged and before the mount, so a difference later can only come
    // from the loader writing to the cluster.
    Bytes before = fat.Read(fat.ClusterOffset(second), fat.ClusterSize());

    // Growing it would take the cluster after the loop's end for a new one.
    Mounted volume(image, true);
    ASSERT_NE(volume.root, nullptr);
    Node* logs = volume.root->Lookup("LOGS", false);
    ASSERT_NE(logs, nullptr);
    // Reading stays possible: F39.TXT was copied last and sits in the second cluster, so the
    // listing gets that far.
    EXPECT_TRUE(list(static_cast<Directory*>(logs)).count("F39.TXT"));
    Node* node = nullptr;
    EXPECT_EQ(static_cast<Directory*>(logs)->CreateFile("NEW.TXT", 0644, &node), STATUS_BAD_DATA);
    logs->Release();
    EXPECT_EQ(fat.Read(fat.ClusterOffset(second), fat.ClusterSize()), before);
}

} // namespace
