/*
 * Runs one RootFileSystem through its volume table: three volumes and one link are added, then
 * listed, looked up by name and traced back to a partition. The volumes differ in how they answer
 * GetName, which decides what the listing reports and which lookups hit. Their creating references
 * stay with the test until the end, while each successful lookup adds one that is released at
 * once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryTree.h"
#include "loader/RootFileSystem.h"

namespace
{

// A null name makes GetName fail, which gives the test a volume without a name.
class NamedDirectory : public test::MemoryDirectory
{
public:
    explicit NamedDirectory(const char* name) : fName(name) {}
    status_t GetName(char* buffer, size_t size) const override
    {
        if (fName == nullptr)
            return STATUS_ERROR;
        snprintf(buffer, size, "%s", fName);
        return STATUS_OK;
    }

private:
    // Borrowed, so the text must outlive the directory; the test passes literals.
    const char* fName;
};

TEST(RootFileSystemTest, ListsVolumesFindsLinksAndVolumesByName)
{
    RootFileSystem root;
    NamedDirectory* first = new NamedDirectory("first");
    NamedDirectory* nameless = new NamedDirectory(nullptr);
    NamedDirectory* longName = new NamedDirectory("a-volume-name-longer-than-31-chars");
    // The test only compares this pointer and never looks behind it, so an arbitrary non-null
    // value will do.
    boot::Partition* partition = (boot::Partition*)0x1234;
    EXPECT_TRUE(root.IsEmpty());
    ASSERT_EQ(root.AddVolume(first, partition), STATUS_OK);
    ASSERT_EQ(root.AddVolume(nameless, nullptr), STATUS_OK);
    ASSERT_EQ(root.AddVolume(longName, nullptr), STATUS_OK);
    ASSERT_EQ(root.AddLink("boot", first), STATUS_OK);
    EXPECT_FALSE(root.IsEmpty());

    void* cookie;
    ASSERT_EQ(root.Open(&cookie, O_RDONLY), STATUS_OK);
    char name[64];
    std::vector<status_t> statuses;
    // Three volumes, four calls: the nameless one reports an error but does not stop the listing,
    // and the link "boot" does not show up as an entry.
    for (int i = 0; i < 4; i++)
        statuses.push_back(root.GetNextEntry(cookie, name, sizeof(name)));
    EXPECT_EQ(statuses,
              (std::vector<status_t>{STATUS_OK, STATUS_ERROR, STATUS_OK, STATUS_ENTRY_NOT_FOUND}));
    root.Rewind(cookie);
    Node* node;
    ASSERT_EQ(root.GetNextNode(cookie, &node), STATUS_OK);
    EXPECT_EQ(node, first);
    root.Close(cookie);

    for (const char* found : {"first", "boot"}) {
        Node* result = root.LookupDontTraverse(found);
        EXPECT_EQ(result, first) << found;
        if (result != nullptr)
            result->Release();
    }
    // Only the first 31 characters of a volume name count. The full 34 miss, 30 miss as well
    // because a prefix is no match, and exactly 31 hit.
    EXPECT_EQ(root.LookupDontTraverse("a-volume-name-longer-than-31-chars"), nullptr);
    EXPECT_EQ(root.LookupDontTraverse("a-volume-name-longer-than-31-c"), nullptr);
    Node* cut = root.LookupDontTraverse("a-volume-name-longer-than-31-ch");
    EXPECT_EQ(cut, longName);
    if (cut != nullptr)
        cut->Release();

    boot::Partition* found = nullptr;
    EXPECT_EQ(root.GetPartitionFor(first, &found), STATUS_OK);
    EXPECT_EQ(found, partition);
    EXPECT_EQ(root.GetPartitionFor(nullptr, &found), STATUS_ENTRY_NOT_FOUND);

    first->Release();
    nameless->Release();
    longName->Release();
}

} // namespace
