// Planning an OFS volume: block allocation, data-stream layout and the
// B+trees of directories. Nothing here touches the output file.
#ifndef ORVIA_MKOFS_OFS_LAYOUT_H
#define ORVIA_MKOFS_OFS_LAYOUT_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "loader/file_systems/ofs/ofs_disk.h"

namespace mkofs
{

// The volume is too small for what has to go in.
struct NoSpace : std::runtime_error {
    NoSpace() : std::runtime_error("no space left") {}
};

// Hands out blocks front to back, never letting a run cross an allocation
// group. In fragmenting mode every data run leaves one free block behind it.
class BlockAllocator
{
public:
    BlockAllocator(uint64_t numBlocks, uint32_t agShift, uint64_t firstFree, bool fragment);

    // A run of at most `maxLength` blocks; with `exact`, of exactly that many.
    OFS::block_run Take(uint64_t maxLength, bool exact);
    // A run of file data (small and spaced out when fragmenting).
    OFS::block_run TakeData(uint64_t maxLength);
    // A run whose length the format fixes (double-indirect arrays and data).
    OFS::block_run TakeFixed(uint64_t length);

    uint64_t Used() const { return fUsed; }
    uint64_t ToBlock(OFS::block_run run) const
    {
        return ((uint64_t)run.allocation_group << fAgShift) | run.start;
    }
    bool IsUsed(uint64_t block) const { return block < fFirstFree || fMarked[block]; }

private:
    uint64_t fNumBlocks;
    uint32_t fAgShift;
    uint64_t fFirstFree;
    uint64_t fNext;
    uint64_t fUsed;
    bool fFragment;
    std::vector<bool> fMarked;
};

// Where the blocks of one data stream lie.
struct StreamLayout {
    std::vector<OFS::block_run> direct;
    OFS::block_run indirect{};
    std::vector<OFS::block_run> indirectRuns;
    OFS::block_run doubleIndirect{};
    std::vector<OFS::block_run> secondLevel;
    std::vector<OFS::block_run> doubleIndirectRuns;
    int64_t maxDirect = 0;
    int64_t maxIndirect = 0;
    int64_t maxDoubleIndirect = 0;

    // All data runs in file order.
    std::vector<OFS::block_run> DataRuns() const;
};

// Lays out `size` bytes; fragmenting mode keeps the indirect array and the
// double-indirect runs one block long so small files reach those ranges (the
// double-indirect runs grow only when a file would not fit otherwise).
StreamLayout plan_stream(BlockAllocator& allocator, uint64_t size, uint32_t blockSize,
                         bool fragment);

// The bytes of a directory's B+tree: header, then nodes of `nodeSize` bytes.
// `entries` are sorted (name, node number) pairs.
std::vector<uint8_t> build_tree(const std::vector<std::pair<std::string, int64_t>>& entries,
                                uint32_t nodeSize);

} // namespace mkofs

#endif
