// The package file system over packages written by orvia-fpkg: every entry
// read back against the source tree, the node operations, blocked entries
// and damaged packages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "PackageFSTestSupport.h"
#include "loader/PathBlocklist.h"
#include "loader/file_systems/packagefs/packagefs.h"
#include "support/RawPackage.h"

using namespace packagefs_test;

namespace
{

// Empty, inline and just-too-long files, one chunk, many chunks of text and
// of incompressible data, a deep tree, an empty directory and links.
std::string make_tree(const test::TempDir& dir)
{
    // The random files differ from run to run, so tests compare with the source tree and not with
    // fixed contents. "many" comes to 728895 bytes, which is eleven full chunks of 65536 bytes and
    // part of a twelfth. The top level has 13 entries, a number the listing test relies on: adding
    // one here means changing it there.
    std::string src = dir / "src";
    test::run("mkdir -p " + src + "/deep/a/b/c/d/e/f/g/h/i/j/k/l " + src +
              "/add-ons/kernel/drivers/bin " + src + "/add-ons/kernel/drivers/dev " + src +
              "/emptydir && cd " + src +
              " && : > empty && printf 1 > one && printf 12345678 > eight"
              " && printf 123456789 > nine && head -c 40000 /dev/urandom > chunk"
              " && seq 1 120000 > many && head -c 300000 /dev/urandom > random"
              " && echo leaf > deep/a/b/c/d/e/f/g/h/i/j/k/l/leaf"
              " && echo driver > add-ons/kernel/drivers/bin/driver"
              " && echo dev > add-ons/kernel/drivers/dev/dev && echo kernel > kernel_x86_64"
              " && ln -s many link && ln -s /boot/system/eight absolute"
              " && ln -s ../../eight deep/a/up && chmod 0600 nine");
    return src;
}

// Keys are paths relative to the root, such as "deep/a/up", the same form that walk produces, so
// both sides can be matched by string.
std::map<std::string, struct stat> host_tree(const std::string& root)
{
    std::map<std::string, struct stat> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        // lstat describes a link itself; stat would report the type and size of its target and
        // fail for one that does not exist on the host.
        EXPECT_EQ(lstat(entry.path().c_str(), &st), 0);
        entries[entry.path().lexically_relative(root).string()] = st;
    }
    return entries;
}

std::string host_link(const std::string& path)
{
    char target[1024];
    ssize_t length = readlink(path.c_str(), target, sizeof(target));
    // readlink writes no terminating null, so the string is built from the returned length.
    return length < 0 ? "" : std::string(target, length);
}

// Reads through the node's own ReadAt, with a cookie from its Open.
ssize_t read_at(Node* node, off_t position, void* buffer, size_t size)
{
    // Every call opens and closes the node anew, so no state carries over between reads. The
    // result is passed on as it is, negative statuses included.
    void* cookie = nullptr;
    EXPECT_EQ(node->Open(&cookie, O_RDONLY), STATUS_OK);
    ssize_t result = node->ReadAt(cookie, position, buffer, size);
    node->Close(cookie);
    return result;
}

class PackageFSReadBack : public testing::TestWithParam<const char*>
{
};

TEST_P(PackageFSReadBack, EveryEntryMatchesTheSourceTree)
{
    sim::Machine machine;
    test::TempDir dir;
    std::string src = make_tree(dir);
    SystemVolume system(dir, make_package(dir, src, GetParam()));
    ASSERT_NE(system.Root(), nullptr);
    Mount mount(system.Root());
    ASSERT_EQ(mount.status, STATUS_OK);

    std::map<std::string, struct stat> host = host_tree(src);
    std::vector<std::pair<std::string, Walked>> walked = walk(mount.root);
    // Equal counts together with the lookup of each walked path in the host tree show that nothing
    // is missing and nothing was added.
    ASSERT_EQ(walked.size(), host.size());
    ino_t expectedInode = 2;
    for (const auto& [path, node] : walked) {
        SCOPED_TRACE(path);
        ASSERT_EQ(host.count(path), 1u);
        const struct stat& st = host[path];
        // The node type holds just the format bits, so the permission bits of the host mode are
        // masked off first.
        EXPECT_EQ(node.type, (int32)(st.st_mode & S_IFMT));
        // Node ids follow the package's order: the root is 1.
        EXPECT_EQ(node.inode, expectedInode++);
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(node.size, st.st_size);
            EXPECT_EQ(test::read_node_file(mount.root, path.c_str()),
                      test::read_file(src + "/" + path));
        } else if (S_ISLNK(st.st_mode)) {
            EXPECT_EQ(node.link, host_link(src + "/" + path));
            // The size of a link counts the terminating null: "many" gives 5, where lstat on the
            // host would say 4. That is why it is not compared with st_size.
            EXPECT_EQ(node.size, (off_t)node.link.size() + 1);
        }
    }
    // Relative links are followed from their own directory.
    EXPECT_EQ(test::read_node_file(mount.root, "link"), test::read_file(src + "/many"));
    EXPECT_EQ(test::read_node_file(mount.root, "deep/a/up"), test::read_file(src + "/eight"));
}

// "none" runs the same checks on uncompressed data, which tells errors in decompression from
// errors in the tree.
INSTANTIATE_TEST_SUITE_P(Compressions, PackageFSReadBack, testing::Values("none", "zlib", "zstd"));

// Mounts the full tree anew for every test, so a test may remove entries without affecting the
// next one.
class PackageFSNodes : public testing::Test
{
protected:
    void SetUp() override
    {
        src = make_tree(dir);
        // Made here and not in an initialiser because the package needs the source tree, which is
        // written first. A failed ASSERT in SetUp keeps the test body from running.
        system = std::make_unique<SystemVolume>(dir, make_package(dir, src, "zstd"));
        ASSERT_NE(system->Root(), nullptr);
        mount = std::make_unique<Mount>(system->Root());
        ASSERT_EQ(mount->status, STATUS_OK);
    }

    // Members are destroyed from the last to the first: the mount releases its root, then the
    // volume goes, then the directory it was made in. Moving mount above system would turn this
    // round.
    sim::Machine machine;
    test::TempDir dir;
    std::string src;
    std::unique_ptr<SystemVolume> system;
    std::unique_ptr<Mount> mount;
};

TEST_F(PackageFSNodes, FileReadsAreCutToTheFile)
{
    Bytes many = test::read_file(src + "/many");
    const off_t size = (off_t)many.size();
    // A read at exactly the end gives 0, one byte further or before the start STATUS_BAD_VALUE. A
    // request that runs over the end is shortened: 100 bytes from position 3 of the 8-byte file
    // give 5. The read at 65531 takes bytes 65531 to 65540, the first five from one chunk and the
    // rest from the next.
    struct Case {
        const char* file;
        off_t position;
        size_t size;
        ssize_t result;
    } cases[] = {
        {"empty", 0, 10, 0},
        {"empty", 1, 10, STATUS_BAD_VALUE},
        {"many", size - 10, 100, 10},
        {"many", size, 100, 0},
        {"many", size + 1, 1, STATUS_BAD_VALUE},
        {"many", -1, 1, STATUS_BAD_VALUE},
        // Across the first chunk boundary.
        {"many", 65536 - 5, 10, 10},
        {"eight", 3, 100, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.position));
        Node* node = find(mount->root, c.file);
        ASSERT_NE(node, nullptr);
        // Sized by the request and not by the expected result, so a read that is not cut still
        // stays within the buffer.
        Bytes buffer(c.size);
        ASSERT_EQ(read_at(node, c.position, buffer.data(), c.size), c.result);
        if (c.result > 0) {
            Bytes expected = test::read_file(src + "/" + c.file);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.result,
                                   expected.begin() + c.position));
        }
        node->Release();
    }
}

TEST_F(PackageFSNodes, TypesNamesLinksAndListing)
{
    Node* nine = find(mount->root, "nine");
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->Type(), S_IFREG);
    void* cookie = nullptr;
    // Writing is refused twice: Open rejects the mode, and WriteAt rejects the call even without a
    // cookie.
    EXPECT_EQ(nine->Open(&cookie, O_WRONLY), STATUS_NOT_ALLOWED);
    EXPECT_EQ(nine->WriteAt(nullptr, 0, "x", 1), STATUS_READ_ONLY_DEVICE);
    // Too short for "nine" on purpose: GetName cuts the name to three letters plus the null and
    // still returns STATUS_OK, so a caller cannot learn of the cut from the status.
    char name[4];
    EXPECT_EQ(nine->GetName(name, sizeof(name)), STATUS_OK);
    EXPECT_STREQ(name, "nin");
    nine->Release();

    Node* link = find(mount->root, "absolute");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Type(), S_IFLNK);
    char target[32];
    const size_t length = strlen("/boot/system/eight");
    // The target has 18 characters. A buffer of 18 leaves no room for the null and is refused as a
    // whole instead of being cut as a name is; 19 bytes are enough.
    EXPECT_EQ(link->ReadLink(target, length), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(link->ReadLink(target, length + 1), STATUS_OK);
    EXPECT_STREQ(target, "/boot/system/eight");
    EXPECT_EQ(link->Size(), (off_t)length + 1);
    EXPECT_EQ(link->ReadAt(nullptr, 0, target, 1), STATUS_BAD_VALUE);
    link->Release();

    Directory* root = mount->root;
    EXPECT_EQ(root->Inode(), 1);
    EXPECT_EQ(root->GetName(name, sizeof(name)), STATUS_OK);
    EXPECT_STREQ(name, ".");
    // A directory and a link both refuse ReadAt but with different statuses, here
    // STATUS_IS_A_DIRECTORY and for the link above STATUS_BAD_VALUE.
    EXPECT_EQ(root->ReadAt(nullptr, 0, name, 1), STATUS_IS_A_DIRECTORY);
    EXPECT_EQ(root->Open(&cookie, O_WRONLY), STATUS_NOT_ALLOWED);
    EXPECT_EQ(boot::open_from(root, "nine", O_WRONLY), STATUS_NOT_ALLOWED);
    // The root is its own parent; ".." of a subdirectory is the root.
    for (const char* path : {"..", "deep/..", "deep/a/../.."}) {
        Node* node = find(root, path);
        ASSERT_NE(node, nullptr) << path;
        EXPECT_EQ(node->Inode(), 1) << path;
        node->Release();
    }
    EXPECT_EQ(find(root, "nowhere"), nullptr);

    Node* empty = find(root, "emptydir");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(static_cast<Directory*>(empty)->IsEmpty());
    EXPECT_FALSE(root->IsEmpty());
    empty->Release();

    // A second pass after Rewind lists the same children in the same order,
    // with no "." or "..".
    ASSERT_EQ(root->Open(&cookie, O_RDONLY), STATUS_OK);
    std::vector<std::string> passes[2];
    for (auto& names : passes) {
        char entry[256];
        while (root->GetNextEntry(cookie, entry, sizeof(entry)) == STATUS_OK)
            names.push_back(entry);
        // Also rewinds after the second pass, so that GetNextNode below starts again at the first
        // child, the one with id 2.
        EXPECT_EQ(root->Rewind(cookie), STATUS_OK);
    }
    Node* child = nullptr;
    ASSERT_EQ(root->GetNextNode(cookie, &child), STATUS_OK);
    EXPECT_EQ(child->Inode(), 2);
    child->Release();
    root->Close(cookie);
    EXPECT_EQ(passes[0], passes[1]);
    // The number of top-level entries that make_tree creates.
    EXPECT_EQ(passes[0].size(), 13u);
    EXPECT_EQ(std::count(passes[0].begin(), passes[0].end(), "."), 0);
}

// Paths of the mounted tree in listing order, and whether their ids run on
// without gaps.
std::vector<std::string> walked_paths(Directory* root, bool* consecutive)
{
    // Ids are expected to start at 2, after the root's 1. Once a gap is seen the flag stays false
    // for the rest of the walk.
    std::vector<std::string> paths;
    ino_t expected = 2;
    *consecutive = true;
    for (const auto& [path, node] : walk(root)) {
        paths.push_back(path);
        *consecutive = *consecutive && node.inode == expected++;
    }
    return paths;
}

// The hidden paths are used twice: to leave entries out of the expected tree and to look each one
// up. An empty list means that the settings must have no effect.
struct BlockCase {
    const char* name;
    const char* settings;
    std::vector<std::string> hidden;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackageFSSettings : public testing::TestWithParam<BlockCase>
{
};

// The ids must run on without gaps, which shows that blocked entries are dropped while the tree is
// built, before they could take an id, and not removed from it afterwards.
TEST_P(PackageFSSettings, BlockedEntriesNeverEnterTheTree)
{
    sim::Machine machine;
    test::TempDir dir;
    std::string src = make_tree(dir);
    SystemVolume system(dir, make_package(dir, src, "zlib"), GetParam().settings);
    ASSERT_NE(system.Root(), nullptr);
    Mount mount(system.Root());
    ASSERT_EQ(mount.status, STATUS_OK);

    bool consecutive;
    std::vector<std::string> paths = walked_paths(mount.root, &consecutive);
    EXPECT_TRUE(consecutive);
    std::set<std::string> expected;
    for (const auto& [path, st] : host_tree(src)) {
        bool hidden = false;
        // A path is hidden if it equals the blocked one or continues it after a slash. The slash
        // matters: "many" must not hide an entry that merely begins with those letters.
        for (const std::string& prefix : GetParam().hidden)
            hidden = hidden || path == prefix || path.rfind(prefix + "/", 0) == 0;
        if (!hidden)
            expected.insert(path);
    }
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
    // The listing above shows just what is enumerated; lookup and open take another way into the
    // tree and are checked too. For "no/such" there is nothing to hide, so that case leaves the
    // list empty.
    for (const std::string& path : GetParam().hidden) {
        EXPECT_EQ(find(mount.root, path), nullptr) << path;
        EXPECT_EQ(boot::open_from(mount.root, path.c_str(), O_RDONLY), STATUS_ENTRY_NOT_FOUND);
    }
}

// Only blocks inside the settings of package "orvia" count, and several blocks add up.
// "/deep//a/b/" means deep/a/b, as extra slashes are dropped. "Unparsable" opens two braces and
// closes one: the whole text is then ignored, and the mount still succeeds with nothing hidden.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageFSSettings,
    testing::Values(
        BlockCase{"Directory",
                  "Package orvia {\n\tEntryBlacklist {\n\t\tadd-ons/kernel/drivers/bin\n\t}\n}\n",
                  {"add-ons/kernel/drivers/bin"}},
        BlockCase{"SeveralAndRepeatedSlashes",
                  "Package orvia {\n EntryBlacklist {\n  /deep//a/b/\n  many\n }\n"
                  " EntryBlacklist {\n  add-ons/kernel/drivers/dev/dev\n }\n}\n",
                  {"deep/a/b", "many", "add-ons/kernel/drivers/dev/dev"}},
        BlockCase{"OtherPackage", "Package other {\n EntryBlacklist {\n  many\n }\n}\n", {}},
        BlockCase{"OutsideAPackage", "EntryBlacklist {\n many\n}\nPackage orvia\n", {}},
        BlockCase{"Unparsable", "Package orvia {\n EntryBlacklist {\n  many\n }\n", {}},
        BlockCase{"AbsentEntry", "Package orvia {\n EntryBlacklist {\n  no/such\n }\n}\n", {}}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

// Names looked up in listing order, backwards, twice and not at all listed,
// and after the child found last has been removed.
TEST_F(PackageFSNodes, LookupsFindEveryChildInAnyOrder)
{
    Directory* root = mount->root;
    std::vector<std::string> names;
    void* cookie = nullptr;
    ASSERT_EQ(root->Open(&cookie, O_RDONLY), STATUS_OK);
    char name[64];
    while (root->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK)
        names.push_back(name);
    root->Close(cookie);
    ASSERT_GT(names.size(), 5u);

    // Returns the name the found node gives for itself, so a lookup that ends at the wrong child
    // fails as well as one that finds nothing.
    auto found_as = [&](const std::string& wanted) {
        Node* node = root->Lookup(wanted.c_str(), false);
        if (node == nullptr)
            return std::string("(none)");
        char got[64];
        EXPECT_EQ(node->GetName(got, sizeof(got)), STATUS_OK);
        node->Release();
        return std::string(got);
    };
    std::vector<std::string> order = names;
    // Going backwards starts with the name that was looked up last, so one name is already asked
    // for twice in a row here.
    order.insert(order.end(), names.rbegin(), names.rend());
    order.push_back(names[2]);
    order.push_back(names[2]);
    for (const std::string& wanted : order)
        EXPECT_EQ(found_as(wanted), wanted);
    EXPECT_EQ(found_as("ninety"), "(none)");
    // "nin" is a prefix of the existing "nine", and "ninety" shares those letters; names must
    // match in full length.
    EXPECT_EQ(found_as("nin"), "(none)");

    // "eight" found last, then removed: the lookups after it still see the
    // others, and not it.
    EXPECT_EQ(found_as("eight"), "eight");
    PathBlocklist blocklist;
    ASSERT_TRUE(blocklist.Add("eight"));
    // Removes the very child the last lookup returned. A lookup that remembers its last result
    // must drop it here, or it would hand out a removed node.
    packagefs_apply_path_blocklist(root, blocklist);
    for (const std::string& wanted : names)
        EXPECT_EQ(found_as(wanted), wanted == "eight" ? "(none)" : wanted);
}

TEST_F(PackageFSNodes, PathBlocklistRemovesEntriesAndTheirSubtrees)
{
    PathBlocklist blocklist;
    // Add takes every one of these, even the empty path. "nine/below" leads through a file, so it
    // matches nothing and "nine" itself has to stay; an empty path must not remove the root.
    for (const char* path : {"add-ons/kernel/drivers/bin", "kernel_x86_64", "deep/a/b/c",
                             "no/such/entry", "nine/below", "", "emptydir/"})
        ASSERT_TRUE(blocklist.Add(path));
    // Kept over the first removal to serve as a starting directory later. It stays in the tree,
    // since just one of its subdirectories is blocked.
    Directory* add_ons = static_cast<Directory*>(find(mount->root, "add-ons"));
    ASSERT_NE(add_ons, nullptr);
    // Applied to the root the paths count from the root; "emptydir/" lost its
    // slash in the list.
    packagefs_apply_path_blocklist(mount->root, blocklist);

    std::set<std::string> expected;
    for (const auto& [path, st] : host_tree(src)) {
        // A plain prefix test is enough here because the source tree has no sibling whose name
        // begins like a blocked one.
        if (path.rfind("add-ons/kernel/drivers/bin", 0) != 0 && path != "kernel_x86_64" &&
            path.rfind("deep/a/b/c", 0) != 0 && path != "emptydir")
            expected.insert(path);
    }
    bool consecutive;
    // The ids are not checked this time: the nodes were numbered at the mount, before the removal,
    // so gaps are to be expected.
    std::vector<std::string> paths = walked_paths(mount->root, &consecutive);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
    EXPECT_EQ(find(mount->root, "kernel_x86_64"), nullptr);
    EXPECT_EQ(boot::open_from(mount->root, "deep/a/b/c/d", O_RDONLY), STATUS_ENTRY_NOT_FOUND);

    // Applied to a subdirectory the paths count from there.
    PathBlocklist below;
    // Counted from add-ons this is add-ons/kernel/drivers/dev; counted from the root it would
    // match nothing.
    ASSERT_TRUE(below.Add("kernel/drivers/dev"));
    packagefs_apply_path_blocklist(add_ons, below);
    EXPECT_EQ(find(mount->root, "add-ons/kernel/drivers/dev"), nullptr);
    // Both children, "bin" and "dev", are gone by now. The directory stays all the same, because
    // removal does not reach up to a parent left empty.
    Node* drivers = find(mount->root, "add-ons/kernel/drivers");
    EXPECT_NE(drivers, nullptr);
    drivers->Release();
    add_ons->Release();
}
} // namespace
