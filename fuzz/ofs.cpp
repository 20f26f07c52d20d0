// Mounts an OFS image and walks all of it: every directory listed, every
// file read, every link read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "FileSystemFuzzing.h"
#include "loader/file_systems/ofs/Directory.h"
#include "loader/file_systems/ofs/SuperBlock.h"

namespace
{

// The volume is built on an in-memory disk and its tree is walked recursively from the root. One
// entry counter, passed by reference, bounds the whole walk, while the depth bounds each branch,
// so a directory cycle in the image cannot keep it going.
const int kMaxDepth = 16;
const size_t kMaxNodes = 4096;

// A directory does all it does from its inode (and the volume, which is only
// read): one whose inode bytes were walked already, as through a link back to
// an ancestor, would list, look up and read the same again, and no deeper
// unless it is met nearer the root. Walking each once leaves the node budget
// to what is new.
struct InodeOrder {
    bool operator()(const OFS::ofs_inode& a, const OFS::ofs_inode& b) const
    {
        return memcmp(&a, &b, sizeof(a)) < 0;
    }
};
std::map<OFS::ofs_inode, int, InodeOrder> sWalkedAt;

bool first_walk(OFS::Directory* directory, int depth)
{
    auto [walked, added] = sWalkedAt.emplace(*directory->Tree().GetStream(), depth);
    if (added)
        return true;
    if (walked->second <= depth)
        return false;
    walked->second = depth;
    return true;
}

void walk(OFS::Directory* directory, int depth, size_t& nodes)
{
    void* cookie;
    if (depth > kMaxDepth || directory->Open(&cookie, O_RDONLY) != STATUS_OK)
        return;
    char name[256];
    static uint8_t buffer[65536];
    while (nodes++ < kMaxNodes &&
           directory->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK) {
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        Node* node = directory->Lookup(name, false);
        if (node == nullptr)
            continue;
        char target[1024];
        node->GetName(target, sizeof(target));
        switch (node->Type() & S_IFMT) {
        case S_IFDIR: {
            OFS::Directory* child = static_cast<OFS::Directory*>(node);
            if (first_walk(child, depth + 1)) {
                child->IsEmpty();
                walk(child, depth + 1, nodes);
            }
            break;
        }
        case S_IFLNK:
            node->ReadLink(target, sizeof(target));
            break;
        default:
            for (off_t position = 0; position < node->Size() && position < (1 << 22);
                 position += sizeof(buffer) - 1) {
                if (node->ReadAt(nullptr, position, buffer, sizeof(buffer)) <= 0)
                    break;
            }
        }
        node->Release();
    }
    directory->Close(cookie);
}

bool super_block_of(const uint8_t* data, size_t size, OFS::ofs_super_block* superBlock)
{
    if (size < OFS_SUPER_BLOCK_OFFSET + sizeof(*superBlock))
        return false;
    memcpy(superBlock, data + OFS_SUPER_BLOCK_OFFSET, sizeof(*superBlock));
    return true;
}

// The disk is as large as the volume says, up to 1 MiB, and at least the
// input: the free blocks at a volume's end read as zeros, so that seeds need
// not carry them.
size_t disk_size(const uint8_t* data, size_t size)
{
    const uint64 kMaxDiskSize = 1 << 20;
    OFS::ofs_super_block superBlock;
    if (!super_block_of(data, size, &superBlock))
        return size;
    uint64 volumeSize = kMaxDiskSize;
    if (superBlock.block_shift < 32 && superBlock.num_blocks >= 0 &&
        (uint64)superBlock.num_blocks < (kMaxDiskSize >> superBlock.block_shift))
        volumeSize = (uint64)superBlock.num_blocks << superBlock.block_shift;
    return volumeSize > size ? (size_t)volumeSize : size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OFS::Volume* volume =
        new OFS::Volume(&fuzzing::MemoryDevice::Holding(data, size, disk_size(data, size)));
    if (volume->InitCheck() == STATUS_OK) {
        // The check over the bytes alone agrees with the mount.
        OFS::ofs_super_block superBlock;
        if (!super_block_of(data, size, &superBlock) || !OFS::is_valid_super_block(superBlock))
            __builtin_trap();
        size_t nodes = 0;
        sWalkedAt.clear();
        OFS::Directory* root = volume->Root();
        first_walk(root, 0);
        walk(root, 0, nodes);
    }
    delete volume;
    return 0;
}
