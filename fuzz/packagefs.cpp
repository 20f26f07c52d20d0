// The package file system on arbitrary package files: mount from memory,
// walk the whole tree, read every file and link, then remove a few paths.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "loader/PathBlocklist.h"
#include "loader/file_systems/packagefs/packagefs.h"
#include "loader/vfs.h"

namespace
{

// A system directory without a settings file.
class EmptyDirectory : public Directory
{
public:
    Node* LookupDontTraverse(const char*) override { return nullptr; }
    status_t GetNextEntry(void*, char*, size_t) override { return STATUS_ENTRY_NOT_FOUND; }
    status_t GetNextNode(void*, Node**) override { return STATUS_ENTRY_NOT_FOUND; }
    status_t Rewind(void*) override { return STATUS_OK; }
    bool IsEmpty() override { return true; }
};

// Files claiming more are read only this far: a tiny zstd frame per chunk
// can make a few bytes of input stand for gigabytes.
const off_t kReadLimit = 8 << 20;

void read_file(Node* node)
{
    void* cookie = nullptr;
    if (node->Open(&cookie, O_RDONLY) != STATUS_OK)
        return;
    static char buffer[65536 + 7];
    off_t size = node->Size() < kReadLimit ? node->Size() : kReadLimit;
    // Odd-sized reads that straddle chunk boundaries.
    for (off_t position = 0; position < size;) {
        ssize_t result = node->ReadAt(cookie, position, buffer, sizeof(buffer));
        if (result <= 0)
            break;
        position += result;
    }
    node->Close(cookie);
}

// Iterative, so that deep trees cannot exhaust the stack.
void walk(Directory* root)
{
    std::vector<Directory*> pending{root};
    root->Acquire();
    while (!pending.empty()) {
        Directory* directory = pending.back();
        pending.pop_back();
        void* cookie = nullptr;
        if (directory->Open(&cookie, O_RDONLY) == STATUS_OK) {
            Node* node;
            while (directory->GetNextNode(cookie, &node) == STATUS_OK) {
                char name[256];
                node->GetName(name, sizeof(name));
                switch (node->Type()) {
                case S_IFDIR:
                    pending.push_back(static_cast<Directory*>(node));
                    continue;
                case S_IFREG:
                    read_file(node);
                    break;
                case S_IFLNK: {
                    char target[1024];
                    node->ReadLink(target, sizeof(target));
                    break;
                }
                }
                node->Release();
            }
            directory->Close(cookie);
        }
        directory->Release();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The header's total size is made to agree with the input, so that
    // mutations that change the length still reach the tree (the package
    // reader's own target covers that check).
    std::vector<uint8_t> package(data, data + size);
    for (size_t i = 0; i < 8 && 16 <= size; i++)
        package[8 + i] = (uint8_t)((uint64_t)size >> (56 - 8 * i));
    MemoryDisk* disk = new MemoryDisk(package.data(), size, "package");
    int fd = boot::open_node(disk, O_RDONLY);
    disk->Release();
    if (fd < 0)
        return 0;

    EmptyDirectory* system = new EmptyDirectory;
    Directory* root = nullptr;
    status_t status = packagefs_mount_file(fd, system, root);
    boot::close(fd);
    if (status == STATUS_OK) {
        walk(root);
        PathBlocklist blocklist;
        for (const char* path : {"add-ons", "dir/sub", "small", "dir/link/x"})
            blocklist.Add(path);
        packagefs_apply_path_blocklist(root, blocklist);
        walk(root);
        root->Release();
    }
    system->Release();
    return 0;
}
