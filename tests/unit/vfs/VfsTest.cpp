/*
 * Drives the boot-time file calls over a small in-memory tree: descriptors, seeking, vectored
 * writes, the path walk with its links, creation, directory streams and stat, and at the end a
 * disk backed by a memory block. The fixture builds a new tree for each test and links it into the
 * global gRoot, so relative paths start at the test's own directory and absolute ones reach it
 * through the link's name. The descriptor table is shared by all tests, so each must close what it
 * opened; the fixture checks this afterwards.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryTree.h"
#include "loader/RootFileSystem.h"

using test::MemoryDirectory;
using test::MemoryFile;
using test::MemoryLink;

namespace
{

// root/
//   a/        (inode 10)  b -> file "inner", rel -> "b", abs -> "/vol/f"
//   b         file "outer"
//   f         file "data" (4 bytes)
//   loop      -> "loop"
//   new/      creatable directory
// gRoot has a link "vol<n>" to root.
class VfsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // gRoot is global, so only the first test in the process sets it up.
        if (gRoot == nullptr)
            ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
        fRoot = new MemoryDirectory(1);
        // Add returns the pointer it was given with its own type, so a directory can be filled
        // after it was put into the tree.
        MemoryDirectory* a = fRoot->Add("a", new MemoryDirectory(10));
        a->Add("b", new MemoryFile("inner", SIZE_MAX, 11));
        a->Add("rel", new MemoryLink("b"));
        // gRoot lives for the whole program and borrows the link's name: each
        // test links its tree under a name of its own.
        static int sTreeCount = 0;
        fLinkName = new std::string("vol" + std::to_string(sTreeCount++));
        a->Add("abs", new MemoryLink("/" + *fLinkName + "/f"));
        a->AddGhost("ghost");
        fRoot->Add("b", new MemoryFile("outer"));
        // A borrowed pointer: the reference belongs to the tree.
        fFile = fRoot->Add("f", new MemoryFile("data"));
        fRoot->Add("loop", new MemoryLink("loop"));
        fRoot->Add("new", new MemoryDirectory(20, true));
        gRoot->AddLink(fLinkName->c_str(), fRoot);
    }

    void TearDown() override
    {
        // A descriptor left open would shift the numbers later tests get, as the first of them
        // expects to fill the table from 0.
        for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++)
            EXPECT_EQ(boot::get_node_from(fd), nullptr) << "descriptor " << fd << " left open";
    }

    // The text a path leads to, or the status of the open.
    std::string ReadPath(const char* path)
    {
        // A failed open becomes the same text that Status() makes, so a test can compare content
        // and failures as plain strings.
        int fd = boot::open_from(fRoot, path, O_RDONLY);
        if (fd < 0)
            return "status " + std::to_string(fd);
        // One byte of the zeroed buffer is kept back, so at most 63 characters are returned.
        char buffer[64] = {};
        ssize_t length = boot::read(fd, buffer, sizeof(buffer) - 1);
        boot::close(fd);
        return length >= 0 ? std::string(buffer, length) : "read failed";
    }

    static std::string Status(status_t status) { return "status " + std::to_string(status); }

    MemoryDirectory* fRoot;
    MemoryFile* fFile;
    std::string* fLinkName;
};

TEST_F(VfsTest, DescriptorTableFillsInOrderAndReusesFreedSlots)
{
    for (int i = 0; i < MAX_VFS_DESCRIPTORS; i++)
        ASSERT_EQ(boot::open_node(fFile, O_RDONLY), i);
    // With each slot taken, opening by node and opening by path fail alike.
    EXPECT_EQ(boot::open_node(fFile, O_RDONLY), STATUS_ERROR);
    EXPECT_EQ(boot::open_from(fRoot, "f", O_RDONLY), STATUS_ERROR);
    EXPECT_EQ(boot::open_node(nullptr, O_RDONLY), STATUS_ERROR);

    // Slot 5 is now the only free one, so the next open has to return it.
    EXPECT_EQ(boot::close(5), 0);
    EXPECT_EQ(boot::open_node(fFile, O_RDONLY), 5);
    for (int i = 0; i < MAX_VFS_DESCRIPTORS; i++)
        boot::close(i);
}

TEST_F(VfsTest, DupSharesTheSlotUntilTheLastClose)
{
    int fd = boot::open_node(fFile, O_RDONLY);
    // dup returns the same number and adds a user to the slot instead of filling a second one. It
    // therefore takes two closes to free it, and the read between them still works.
    EXPECT_EQ(boot::dup(fd), fd);
    EXPECT_EQ(boot::close(fd), 0);
    char c;
    EXPECT_EQ(boot::read(fd, &c, 1), 1);
    EXPECT_EQ(boot::close(fd), 0);

    // Cleared first, so the value checked below must come from the failing read. The calls return
    // -1 and leave the status in errno.
    errno = 0;
    EXPECT_EQ(boot::read(fd, &c, 1), -1);
    EXPECT_EQ(errno, STATUS_BAD_FILE_DESCRIPTOR);
    EXPECT_EQ(boot::close(fd), -1);
    // One past the last slot and a negative number test both ends of the range check.
    EXPECT_EQ(boot::dup(MAX_VFS_DESCRIPTORS), -1);
    EXPECT_EQ(boot::close(-1), -1);
}

TEST_F(VfsTest, ReadAdvancesAndSeekChecksOrigins)
{
    int fd = boot::open_from(fRoot, "f", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[10];
    // The file holds 4 bytes: the first read is cut to them, the second finds the end, and the
    // position stays at 4.
    EXPECT_EQ(boot::read(fd, buffer, 10), 4);
    EXPECT_EQ(boot::read(fd, buffer, 10), 0);
    EXPECT_EQ(boot::lseek(fd, 0, SEEK_CUR), 4);

    // pread takes the size before the position, read_pos the position before the buffer. Offset 1
    // of "data" gives "at", offset 3 has a single byte left, and neither call moves the
    // descriptor's position.
    EXPECT_EQ(boot::pread(fd, buffer, 2, 1), 2);
    EXPECT_EQ(std::string(buffer, 2), "at");
    EXPECT_EQ(boot::read_pos(fd, 3, buffer, 5), 1);
    EXPECT_EQ(boot::lseek(fd, 0, SEEK_CUR), 4);

    // Three refusals: a negative position, an unknown origin, and 5 back from the end of a 4-byte
    // file, which would be -1.
    for (auto [offset, whence] : {std::pair{-1, SEEK_SET}, {0, 7}, {-5, SEEK_END}}) {
        errno = 0;
        EXPECT_EQ(boot::lseek(fd, offset, whence), -1);
        EXPECT_EQ(errno, STATUS_BAD_FILE_DESCRIPTOR);
    }
    EXPECT_EQ(boot::lseek(fd, 0, SEEK_END), 4);
    EXPECT_EQ(boot::lseek(fd, 1, SEEK_SET), 1);
    // Relative to the position 1 set just before: 1 + 2 = 3.
    EXPECT_EQ(boot::lseek(fd, 2, SEEK_CUR), 3);

    struct stat st = {};
    EXPECT_EQ(boot::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 4);
    // The mode is the bare file type, without permission bits.
    EXPECT_EQ(st.st_mode, (mode_t)S_IFREG);
    EXPECT_EQ(boot::fstat(fd, nullptr), -1);
    EXPECT_EQ(errno, STATUS_BAD_VALUE);
    EXPECT_EQ(boot::ftruncate(fd, 0), -1);
    // errno still held STATUS_BAD_VALUE from the check above, so this value was set by ftruncate.
    EXPECT_EQ(errno, STATUS_BAD_FILE_DESCRIPTOR);
    boot::close(fd);
}

TEST_F(VfsTest, WritevStopsAtTheFirstShortWrite)
{
    // Takes at most 4 bytes per write. It is not part of the tree, so the test holds the reference
    // and can read the data until it releases it.
    MemoryFile* narrow = new MemoryFile("", 4);
    int fd = boot::open_node(narrow, O_RDWR);
    char first[] = "abc", second[] = "defgh";
    boot::iovec vectors[] = {{first, 3}, {second, 5}, {first, 3}};
    // "abc" fits whole, "defgh" is cut to "defg", and the third vector is not tried although it
    // would fit: 3 + 4 = 7. The position advances by the same 7.
    EXPECT_EQ(boot::writev(fd, vectors, 3), 7);
    EXPECT_EQ(narrow->Data(), "abcdefg");
    EXPECT_EQ(boot::lseek(fd, 0, SEEK_CUR), 7);
    EXPECT_EQ(boot::writev(fd, vectors, -1), -1);
    EXPECT_EQ(errno, STATUS_BAD_VALUE);
    boot::close(fd);
    narrow->Release();

    // The descriptor is closed by now. A count of zero returns 0 all the same, so the descriptor
    // only matters once there is something to write.
    EXPECT_EQ(boot::writev(fd, vectors, 0), 0);
    EXPECT_EQ(boot::writev(fd, vectors, 1), -1);
    EXPECT_EQ(errno, STATUS_BAD_FILE_DESCRIPTOR);
}

TEST_F(VfsTest, PathWalk)
{
    // The failures fall into two groups. Going on past a file is not allowed, also when a link led
    // to it, as in "a/abs/../". Names that do not exist, the empty path and a link to itself are
    // all reported as not found.
    struct {
        const char* path;
        std::string result;
    } cases[] = {
        {"f", "data"},
        {"a//b", "inner"},
        {"a/b", "inner"},
        {"b", "outer"},
        {"a/rel", "inner"}, // relative to the link's own directory
        {"a/abs", "data"},  // absolute targets start at gRoot
        {"a/abs/../", Status(STATUS_NOT_ALLOWED)},
        {"f/x", Status(STATUS_NOT_ALLOWED)},
        {"missing", Status(STATUS_ENTRY_NOT_FOUND)},
        {"a/missing/x", Status(STATUS_ENTRY_NOT_FOUND)},
        {"", Status(STATUS_ENTRY_NOT_FOUND)},
        {"loop", Status(STATUS_ENTRY_NOT_FOUND)},
    };
    for (auto& c : cases)
        EXPECT_EQ(ReadPath(c.path), c.result) << "path \"" << c.path << "\"";
    // A leading slash makes the walk start at gRoot even though fRoot is passed in, so the tree is
    // reached through its link name.
    EXPECT_EQ(ReadPath(("/" + *fLinkName + "/a/rel").c_str()), "inner");
    // After the dropped slash the component is "/vol<n>".
    EXPECT_EQ(ReadPath(("//" + *fLinkName + "/f").c_str()), Status(STATUS_ENTRY_NOT_FOUND));

    Node* node;
    char path[] = "a/";
    // A trailing slash still yields the directory itself, here the one with inode 10. The node
    // comes with a reference that the caller has to release.
    ASSERT_EQ(boot::get_node_for_path(fRoot, path, &node), STATUS_OK);
    EXPECT_EQ(node->Inode(), 10u);
    node->Release();
}

TEST_F(VfsTest, LinkChainsAreFollowedUpToTheBound)
{
    // link0 -> link1 -> ... -> linkN -> f
    auto makeChain = [&](int length) {
        // The length is part of each name, so both chains can stand in the same tree without
        // replacing each other's links.
        std::string prefix = "chain" + std::to_string(length) + "_";
        for (int i = 0; i < length; i++) {
            // For a length of 16, chain16_0 points to chain16_1 and so on, and chain16_15 points
            // to "f".
            std::string target = i + 1 < length ? prefix + std::to_string(i + 1) : "f";
            fRoot->Add(prefix + std::to_string(i), new MemoryLink(target));
        }
        return prefix + "0";
    };
    // Sixteen links in a row are followed; the seventeenth ends the walk with the same status as a
    // link to itself.
    EXPECT_EQ(ReadPath(makeChain(16).c_str()), "data");
    EXPECT_EQ(ReadPath(makeChain(17).c_str()), Status(STATUS_ENTRY_NOT_FOUND));
}

TEST_F(VfsTest, PathLengthLimit)
{
    // Neither name exists, so the status tells how far the call came: 1023 characters pass the
    // length check and fail in the lookup, while 1024 are refused for their length.
    std::string accepted(1023, 'x');
    std::string rejected(1024, 'x');
    EXPECT_EQ(boot::open_from(fRoot, accepted.c_str(), O_RDONLY), STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(boot::open_from(fRoot, rejected.c_str(), O_RDONLY), STATUS_NAME_TOO_LONG);
    // The leading slash does not count.
    EXPECT_EQ(boot::open_from(fRoot, ("/" + accepted).c_str(), O_RDONLY), STATUS_ENTRY_NOT_FOUND);
}

TEST_F(VfsTest, OpenWithCreation)
{
    // The order of the rows matters: "new/file" is created by its first row and has to exist for
    // the exclusive one after it. Only "new" can create files; "a" and the root fall back to
    // Directory::CreateFile, which is expected to report a read-only device. O_EXCL refuses an
    // existing file even without O_CREAT.
    struct {
        const char* path;
        int mode;
        status_t expected; // STATUS_OK: a descriptor
    } cases[] = {
        {"f", O_CREAT, STATUS_OK},
        {"f", O_CREAT | O_EXCL, STATUS_FILE_EXISTS},
        {"f", O_EXCL, STATUS_FILE_EXISTS},
        {"new/file", O_CREAT, STATUS_OK},
        {"new/file", O_CREAT | O_EXCL, STATUS_FILE_EXISTS},
        {"a/file", O_CREAT, STATUS_READ_ONLY_DEVICE},
        {"plain", O_CREAT, STATUS_READ_ONLY_DEVICE},
        {"f/file", O_CREAT, STATUS_NOT_ALLOWED},
        {"missing/file", O_CREAT, STATUS_ENTRY_NOT_FOUND},
        {"missing/", O_CREAT, STATUS_ENTRY_NOT_FOUND},
        {"a/b/file", O_CREAT, STATUS_NOT_ALLOWED},
        {"a/rel/file", O_CREAT, STATUS_NOT_ALLOWED},
    };
    for (auto& c : cases) {
        int fd = boot::open_from(fRoot, c.path, c.mode, 0644);
        if (c.expected == STATUS_OK) {
            EXPECT_GE(fd, 0) << c.path;
            boot::close(fd);
        } else {
            EXPECT_EQ(fd, c.expected) << c.path;
        }
    }
    // The created file stays in the tree, empty, after its descriptor is closed.
    EXPECT_EQ(ReadPath("new/file"), "");
}

// Creating a file where a dangling link stands replaces the link.
TEST_F(VfsTest, CreationOverADanglingLinkReleasesIt)
{
    // Reports its own destruction, which shows that the last reference to the link was dropped.
    class CountedLink : public MemoryLink
    {
    public:
        CountedLink(bool* destroyed) : MemoryLink("nowhere"), fDestroyed(destroyed) {}
        ~CountedLink() override { *fDestroyed = true; }

    private:
        bool* fDestroyed;
    };
    bool destroyed = false;
    MemoryDirectory* directory = fRoot->Add("made", new MemoryDirectory(30, true));
    // The directory receives the only reference, so replacing the entry must destroy the link.
    directory->Add("dangling", new CountedLink(&destroyed));
    // The target "nowhere" does not exist, so the file is created under the link's own name, and
    // Add releases the old entry.
    int fd = boot::open_from(fRoot, "made/dangling", O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    boot::close(fd);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(ReadPath("made/dangling"), "");
}

TEST_F(VfsTest, CreationUnderANonDirectoryParent)
{
    // A parent that is reached but is not a directory by its whole type.
    class OddDirectory : public MemoryDirectory
    {
    public:
        // The permission bits make the type differ from plain S_IFDIR while the directory bit is
        // still set.
        int32 Type() const override { return S_IFDIR | 0755; }
    };
    fRoot->Add("odd", new OddDirectory);
    // This directory cannot create files either, yet the status is not that of a read-only device:
    // the type is refused before CreateFile is asked.
    EXPECT_EQ(boot::open_from(fRoot, "odd/file", O_CREAT), STATUS_NOT_A_DIRECTORY);
}

TEST_F(VfsTest, DirectoryStreams)
{
    boot::DIR* dir = boot::open_directory(fRoot, "a");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(boot::directory_from(dir)->Inode(), 10u);

    std::vector<std::pair<std::string, ino_t>> entries;
    while (boot::dirent* entry = boot::readdir(dir)) {
        // d_pino is the inode of the directory being read, the same for each entry.
        EXPECT_EQ(entry->d_pino, 10u);
        entries.emplace_back(entry->d_name, entry->d_ino);
    }
    EXPECT_EQ(errno, STATUS_ENTRY_NOT_FOUND);
    // Both dot entries carry the directory's own inode. Links show their own inode 0, not that of
    // the target (11 for "rel"), so listing does not follow them.
    std::vector<std::pair<std::string, ino_t>> expected = {
        {".", 10}, {"..", 10}, {"abs", 0}, {"b", 11}, {"rel", 0}};
    EXPECT_EQ(entries, expected); // "ghost" cannot be looked up and is skipped

    boot::rewinddir(dir);
    EXPECT_STREQ(boot::readdir(dir)->d_name, ".");
    EXPECT_EQ(boot::closedir(dir), 0);

    EXPECT_EQ(boot::open_directory(fRoot, "f"), nullptr);
    EXPECT_EQ(errno, STATUS_NOT_A_DIRECTORY);
    EXPECT_EQ(boot::open_directory(fRoot, "none"), nullptr);
    EXPECT_EQ(errno, STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(boot::readdir(nullptr), nullptr);
    EXPECT_EQ(errno, STATUS_BAD_VALUE);
    // Closing a null stream succeeds, whereas reading one sets an error.
    EXPECT_EQ(boot::closedir(nullptr), 0);
    EXPECT_EQ(boot::directory_from(nullptr), nullptr);
}

TEST_F(VfsTest, GetStatUsesThePathWalk)
{
    struct stat st = {};
    // The link is followed to a/b: inode 11 and the 5 bytes of "inner".
    EXPECT_EQ(boot::get_stat(fRoot, "a/rel", st), STATUS_OK);
    EXPECT_EQ(st.st_ino, 11u);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(boot::get_stat(fRoot, "f/x", st), STATUS_NOT_ALLOWED);
}

TEST(MemoryDiskTest, ReadsWithinTheBlockAndKeepsAShortName)
{
    const uint8 data[] = {1, 2, 3, 4, 5};
    std::string longName(80, 'n');
    MemoryDisk disk(data, sizeof(data), longName.c_str());
    uint8 buffer[8];
    // A negative position is an error, the position right at the end reads 0 bytes, and 8 bytes
    // asked for at position 3 are cut to the last two, 4 and 5.
    EXPECT_EQ(disk.ReadAt(nullptr, -1, buffer, 1), STATUS_BAD_VALUE);
    EXPECT_EQ(disk.ReadAt(nullptr, 5, buffer, 1), 0);
    EXPECT_EQ(disk.ReadAt(nullptr, 3, buffer, 8), 2);
    EXPECT_EQ(buffer[1], 5);
    EXPECT_EQ(disk.WriteAt(nullptr, 0, buffer, 1), STATUS_NOT_ALLOWED);
    EXPECT_EQ(disk.Size(), 5);

    char name[100];
    EXPECT_EQ(disk.GetName(name, sizeof(name)), STATUS_OK);
    // The 80-character name is stored cut to 63 characters.
    EXPECT_EQ(std::string(name), std::string(63, 'n'));
    // A small buffer is no error: size 4 gives three characters and the terminator.
    EXPECT_EQ(disk.GetName(name, 4), STATUS_OK);
    EXPECT_STREQ(name, "nnn");
    EXPECT_EQ(disk.GetName(nullptr, 4), STATUS_BAD_VALUE);
}

} // namespace
