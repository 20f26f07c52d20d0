// Builds an OFS volume from a directory tree and writes it into a file.
#ifndef ORVIA_MKOFS_VOLUME_BUILDER_H
#define ORVIA_MKOFS_VOLUME_BUILDER_H

#include <memory>
#include <string>
#include <vector>

#include "OfsLayout.h"

namespace mkofs
{

struct Options {
    std::string output;
    std::string source;
    std::string name = "untitled";
    uint64_t size = 0; // 0: as large as the tree needs
    uint64_t offset = 0;
    bool intoExisting = false;
    uint32_t blockSize = 2048;
    uint32_t nodeSize = 1024;
    bool fragment = false;
};

// One file, directory or link of the source tree.
struct Entry {
    enum Kind { kFile, kDirectory, kLink } kind;
    std::string name;
    std::string path;
    uint64_t size = 0;
    std::string target;
    Entry* parent = nullptr;
    std::vector<std::unique_ptr<Entry>> children;

    OFS::block_run inode{};
    std::vector<uint8_t> tree; // a directory's B+tree
    StreamLayout stream;
};

class VolumeBuilder
{
public:
    explicit VolumeBuilder(const Options& options);

    // Reads the source tree; throws std::runtime_error on unreadable input.
    void Scan();
    // Lays out a volume of `blocks` blocks; throws NoSpace when it does not fit.
    void Plan(uint64_t blocks);
    // The number of blocks a first attempt at planning should use.
    uint64_t EstimateBlocks() const;
    // The blocks of the planned volume.
    uint64_t NumBlocks() const { return fNumBlocks; }
    // Writes the volume into the open file `fd` (at the offset of the
    // options).
    void Write(int fd) const;

private:
    void _Scan(Entry& entry);
    void _AssignInodes(BlockAllocator& allocator, Entry& entry);
    void _PlanData(BlockAllocator& allocator, Entry& entry);
    void _WriteEntry(int fd, const Entry& entry) const;
    void _WriteStream(int fd, const Entry& entry) const;
    void _WriteRunArray(int fd, OFS::block_run where,
                        const std::vector<OFS::block_run>& runs) const;
    void _WriteAt(int fd, uint64_t block, const void* data, size_t size) const;

    Options fOptions;
    uint32_t fBlockShift;
    std::unique_ptr<Entry> fRoot;
    uint64_t fNumBlocks = 0;
    uint32_t fAgShift = 0;
    uint64_t fBitmapBlocks = 0;
    std::unique_ptr<BlockAllocator> fAllocator;
};

} // namespace mkofs

#endif
