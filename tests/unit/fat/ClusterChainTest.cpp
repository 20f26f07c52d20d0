// Cluster chains at the edges of the volume and damaged chains.
#include <gtest/gtest.h>

#include "FatTestSupport.h"

namespace
{

using namespace fat_test;

// Fills the volume with one file so that exactly `left` clusters stay free.
void fill_volume(const test::TempDir& dir, const std::string& image, uint32_t left)
{
    put_file(dir, image, "FILL.BIN", pattern((size_t)(free_count(image) - left) * 512, 1));
    ASSERT_EQ(free_count(image), left);
}

TEST(FATChains, TheLastTwoClustersAreRead)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    fill_volume(dir, image, 2);
    put_file(dir, image, "LAST.BIN", pattern(1024, 2));
    FatImage fat(image);
    uint32_t first = fat.EntryCluster(fat.FindEntry(fat.RootCluster(), "LAST    BIN"));
    ASSERT_EQ(first, fat.DataClusterCount());
    ASSERT_EQ(fat.FatEntry(first), fat.DataClusterCount() + 1);

    Mounted volume(image);
    ASSERT_NE(volume.root, nullptr);
    EXPECT_EQ(test::read_node_file(volume.root, "LAST.BIN"), pattern(1024, 2));
}

TEST(FATChains, TheLastTwoClustersAreAllocated)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    fill_volume(dir, image, 2);
    Bytes data = pattern(1024, 3);
    {
        Mounted volume(image, true);
        ASSERT_NE(volume.root, nullptr);
        Node* node = nullptr;
        ASSERT_EQ(volume.root->CreateFile("LAST.BIN", 0644, &node), STATUS_OK);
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

} // namespace
