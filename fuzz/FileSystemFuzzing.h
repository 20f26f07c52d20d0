// Shared by the file-system fuzz targets: a writable in-memory disk and a
// bounded walk over a mounted tree.
#ifndef FUZZ_FILE_SYSTEM_FUZZING_H
#define FUZZ_FILE_SYSTEM_FUZZING_H

#include <string.h>
#include <vector>

#include "loader/partitions.h"

namespace fuzzing
{

// A zero-filled disk that holds one input after another at its start. It is
// kept from one input to the next: clearing the bytes that the last input
// brought and that were written since costs far less than a new disk.
class MemoryDevice : public Node
{
public:
    // The fuzz target's one device, never released, holding the input at
    // the start of a disk of `size` bytes; the rest reads as zeros.
    static MemoryDevice& Holding(const uint8_t* data, size_t dataSize, size_t size)
    {
        static MemoryDevice* device = new MemoryDevice;
        device->_Load(data, dataSize, size);
        return *device;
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
        _MarkDirty((size_t)position, size);
        return (ssize_t)size;
    }

    off_t Size() const override { return (off_t)fSize; }

private:
    struct Range {
        size_t start, end;
    };

    MemoryDevice() = default;

    void _Load(const uint8_t* data, size_t dataSize, size_t size)
    {
        for (const Range& range : fDirty)
            memset(fData.data() + range.start, 0, range.end - range.start);
        fDirty.clear();
        if (size > fData.size())
            fData.resize(size, 0);
        fSize = size;
        if (dataSize > size)
            dataSize = size;
        if (dataSize > 0)
            memcpy(fData.data(), data, dataSize);
        _MarkDirty(0, dataSize);
    }

    bool _Clip(off_t position, size_t& size) const
    {
        if (position < 0 || (size_t)position >= fSize)
            return false;
        if (size > fSize - (size_t)position)
            size = fSize - (size_t)position;
        return true;
    }

    // Writes mostly continue or overlap the last one.
    void _MarkDirty(size_t start, size_t size)
    {
        if (size == 0)
            return;
        size_t end = start + size;
        if (!fDirty.empty() && start <= fDirty.back().end && end >= fDirty.back().start) {
            Range& last = fDirty.back();
            last.start = start < last.start ? start : last.start;
            last.end = end > last.end ? end : last.end;
            return;
        }
        fDirty.push_back({start, end});
    }

    std::vector<uint8_t> fData;
    size_t fSize = 0;
    std::vector<Range> fDirty;
};

// A partition over the whole device, which holds the input.
struct MemoryPartition {
    MemoryPartition(const uint8_t* data, size_t dataSize, size_t size)
        : device(MemoryDevice::Holding(data, dataSize, size)), fd(boot::open_node(&device, O_RDWR)),
          partition(new boot::Partition(fd))
    {
        partition->block_size = 512;
        partition->size = (off_t)size;
    }
    ~MemoryPartition()
    {
        partition->Release();
        boot::close(fd);
    }

    MemoryDevice& device;
    int fd;
    boot::Partition* partition;
};

// Lists every directory, looks every name up, reads every file and link.
inline void walk(Directory* directory, int depth)
{
    void* cookie;
    if (depth > 6 || directory->Open(&cookie, O_RDONLY) != STATUS_OK)
        return;
    char name[256];
    int entries = 0;
    while (entries++ < 512 && directory->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK) {
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        Node* node = directory->Lookup(name, false);
        if (node == nullptr)
            continue;
        static char buffer[65536];
        node->GetName(buffer, sizeof(buffer));
        switch (node->Type() & S_IFMT) {
        case S_IFDIR:
            walk(static_cast<Directory*>(node), depth + 1);
            break;
        case S_IFLNK:
            node->ReadLink(buffer, sizeof(buffer));
            break;
        default:
            // Steps of one byte less than a read start each read one byte
            // further into a block.
            for (off_t position = 0; position < (1 << 20); position += sizeof(buffer) - 1) {
                if (node->ReadAt(nullptr, position, buffer, sizeof(buffer)) <= 0)
                    break;
            }
            break;
        }
        node->Release();
    }
    directory->Close(cookie);
}

} // namespace fuzzing

#endif
