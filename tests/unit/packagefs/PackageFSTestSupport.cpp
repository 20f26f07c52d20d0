/*
 * Builds packages with the orvia-fpkg tool, puts them on an OFS volume, mounts them from there and
 * reads the resulting tree back. Package bytes go from make_package into a SystemVolume, whose
 * root directory serves as the system directory for Mount. The tests then look at the mounted root
 * through walk and find. A Mount holds a reference to its root and must go before the volume it
 * was made from.
 */
#include "PackageFSTestSupport.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>

#include "loader/file_systems/packagefs/packagefs.h"

namespace packagefs_test
{

Bytes make_package(const test::TempDir& dir, const std::string& source,
                   const std::string& compression)
{
    std::string package = dir / "made.fpkg";
    // Ensures that the bytes read below come from this run of the tool. A failed run returns no
    // bytes, which callers can test for.
    std::filesystem::remove(package);
    if (!test::run(test::tool_path("orvia-fpkg") + " create -o " + package + " --compression " +
                   compression + " --name orvia " + source))
        return {};
    return test::read_file(package);
}

static test::OfsTreeVolume::Tree system_tree(const Bytes& package, const std::string& settings)
{
    test::OfsTreeVolume::Tree tree = {
        {"packages/orvia.fpkg", std::string(package.begin(), package.end())}};
    if (!settings.empty())
        tree["settings/packages"] = settings;
    return tree;
}

SystemVolume::SystemVolume(const test::TempDir& dir, const Bytes& package,
                           const std::string& settings)
    : OfsTreeVolume(dir, system_tree(package, settings))
{
}

Mount::Mount(Directory* system)
{
    int fd = boot::open_from(system, "packages/orvia.fpkg", O_RDONLY);
    // A negative descriptor is itself the error status.
    status = fd;
    if (fd < 0)
        return;
    status = packagefs_mount_file(fd, system, root);
    // Closed even after a failed mount; the mounted tree is read later without this descriptor.
    boot::close(fd);
}

Mount::~Mount()
{
    if (root != nullptr)
        root->Release();
}

static void walk_into(Directory* directory, const std::string& prefix,
                      std::vector<std::pair<std::string, Walked>>& entries)
{
    void* cookie;
    ASSERT_EQ(directory->Open(&cookie, O_RDONLY), STATUS_OK);
    char name[256];
    while (directory->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK) {
        std::string path = prefix + name;
        Node* node = directory->LookupDontTraverse(name);
        if (node == nullptr) {
            ADD_FAILURE() << "listed but not found: " << path;
            continue;
        }
        Walked walked{node->Type(), node->Size(), node->Inode(), ""};
        if (walked.type == S_IFLNK) {
            char target[1024];
            EXPECT_EQ(node->ReadLink(target, sizeof(target)), STATUS_OK) << path;
            walked.link = target;
        }
        entries.emplace_back(path, walked);
        // The directory's entry is already stored, so parents precede their children.
        if (walked.type == S_IFDIR)
            walk_into(static_cast<Directory*>(node), path + "/", entries);
        node->Release();
    }
    directory->Close(cookie);
}

std::vector<std::pair<std::string, Walked>> walk(Directory* directory)
{
    std::vector<std::pair<std::string, Walked>> entries;
    walk_into(directory, "", entries);
    return entries;
}

Node* find(Directory* root, const std::string& path)
{
    Node* node = root;
    // The loop releases each node it leaves, so it needs its own reference to the root. The caller
    // owns the returned one.
    root->Acquire();
    size_t start = 0;
    // For "deep/a" the components end at 4 and 6, and start becomes 7, past the size of 6. A
    // component below a file gives null.
    while (node != nullptr && start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        Node* next = nullptr;
        if ((node->Type() & S_IFMT) == S_IFDIR)
            next = static_cast<Directory*>(node)->LookupDontTraverse(
                path.substr(start, end - start).c_str());
        node->Release();
        node = next;
        start = end + 1;
    }
    return node;
}

} // namespace packagefs_test
