// Mounts an OFS image and walks all of it: every directory listed, every
// file read, every link read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "loader/file_systems/ofs/Directory.h"

namespace
{

// The volume is built on an in-memory disk and its tree is walked recursively from the root. One
// entry counter, passed by reference, bounds the whole walk, while the depth bounds each branch,
// so a directory cycle in the image cannot keep it going.
const int kMaxDepth = 16;
const size_t kMaxNodes = 4096;

void walk(Directory* directory, int depth, size_t& nodes)
{
    void* cookie;
    if (depth > kMaxDepth || directory->Open(&cookie, O_RDONLY) != STATUS_OK)
        return;
    char name[256];
    static uint8_t buffer[65536];
    // The counter also rises for "." and "..", failed lookups and the call that finds the end, so
    // 4096 bounds attempts, not nodes visited.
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
        case S_IFDIR:
            static_cast<Directory*>(node)->IsEmpty();
            walk(static_cast<Directory*>(node), depth + 1, nodes);
            break;
        case S_IFLNK:
            node->ReadLink(target, sizeof(target));
            break;
        default:
            // The step is one byte short of the buffer, so full reads overlap and start at 0,
            // 65535, 131070; the 4 MiB limit allows at most 65 of them.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryDisk* disk = new MemoryDisk(data, size, "fuzz");
    OFS::Volume* volume = new OFS::Volume(disk);
    if (volume->InitCheck() == STATUS_OK) {
        size_t nodes = 0;
        walk(volume->Root(), 0, nodes);
    }
    // The volume was built on the disk, so it goes first, even when InitCheck failed.
    delete volume;
    disk->Release();
    return 0;
}
