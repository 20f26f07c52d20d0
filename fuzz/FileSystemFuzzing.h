// Shared by the file-system fuzz targets: a writable in-memory disk and a
// bounded walk over a mounted tree.
#ifndef FUZZ_FILE_SYSTEM_FUZZING_H
#define FUZZ_FILE_SYSTEM_FUZZING_H

#include <string.h>
#include <vector>

#include "loader/partitions.h"

namespace fuzzing
{

// The input at the start of a zero-filled disk of `size` bytes.
class MemoryDevice : public Node
{
public:
    MemoryDevice(const uint8_t* data, size_t dataSize, size_t size) : fData(size, 0)
    {
        // An empty input may come with a null pointer, which memcpy() must not be given even for
        // zero bytes. Input beyond the size of the disk is dropped.
        if (dataSize > 0)
            memcpy(fData.data(), data, dataSize < size ? dataSize : size);
    }

    ssize_t ReadAt(void*, off_t position, void* buffer, size_t size) override
    {
        // Clipping shortens a read that crosses the end: on a disk of 1024 bytes, 100 bytes at
        // position 1000 become 24. At or past the end the result is 0, and only a negative
        // position is an error.
        if (!_Clip(position, size))
            return position < 0 ? STATUS_BAD_VALUE : 0;
        memcpy(buffer, fData.data() + position, size);
        return (ssize_t)size;
    }

    ssize_t WriteAt(void*, off_t position, const void* buffer, size_t size) override
    {
        if (!_Clip(position, size))
            return position < 0 ? STATUS_BAD_VALUE : 0;
        memcpy(fData.data() + position, buffer, size);
        return (ssize_t)size;
    }

    off_t Size() const override { return (off_t)fData.size(); }

private:
    bool _Clip(off_t position, size_t& size) const
    {
        // The sign is tested before the cast, which would turn a negative position into a huge
        // one. Once position is known to be below the size, the subtraction that follows cannot
        // wrap, and no sum of position and size is formed that could overflow.
        if (position < 0 || (size_t)position >= fData.size())
            return false;
        if (size > fData.size() - (size_t)position)
            size = fData.size() - (size_t)position;
        return true;
    }

    std::vector<uint8_t> fData;
};

// A partition over a whole memory device, released in reverse order.
struct MemoryPartition {
    MemoryPartition(const uint8_t* data, size_t dataSize, size_t size)
        : device(new MemoryDevice(data, dataSize, size)), fd(boot::open_node(device, O_RDWR)),
          partition(new boot::Partition(fd))
    {
        partition->block_size = 512;
        partition->size = (off_t)size;
    }
    ~MemoryPartition()
    {
        // The partition was made from the descriptor and the descriptor from the device, so each
        // is given up before what it was built on.
        partition->Release();
        boot::close(fd);
        device->Release();
    }

    // The constructor initialises these in the order of declaration, and each one needs the one
    // before it, so they must not be reordered.
    MemoryDevice* device;
    int fd;
    boot::Partition* partition;
};

// Lists every directory, looks every name up, reads every file and link.
inline void walk(Directory* directory, int depth)
{
    void* cookie;
    // The depth is tested first, so that a directory too deep is never opened and needs no
    // Close(). The limit ends the recursion even if a damaged image makes a directory contain
    // itself.
    if (depth > 6 || directory->Open(&cookie, O_RDONLY) != STATUS_OK)
        return;
    char name[256];
    int entries = 0;
    // Caps the entries read, "." and ".." included, in case a damaged directory never reports its
    // end.
    while (entries++ < 512 && directory->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK) {
        // Following these would walk the same directories again through their own entries.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        Node* node = directory->Lookup(name, false);
        if (node == nullptr)
            continue;
        char buffer[4096];
        node->GetName(buffer, sizeof(buffer));
        switch (node->Type() & S_IFMT) {
        case S_IFDIR:
            walk(static_cast<Directory*>(node), depth + 1);
            break;
        case S_IFLNK:
            node->ReadLink(buffer, sizeof(buffer));
            break;
        default:
            // Reads at most 256 blocks of 4096 bytes, so a huge size claimed by the image cannot
            // stall the walk. It stops early at the end of the file or at an error.
            for (off_t position = 0; position < (1 << 20); position += sizeof(buffer)) {
                if (node->ReadAt(nullptr, position, buffer, sizeof(buffer)) <= 0)
                    break;
            }
            break;
        }
        // Comes after the switch because a nested walk still uses the node as its directory.
        node->Release();
    }
    directory->Close(cookie);
}

} // namespace fuzzing

#endif
