// A mounted OFS volume: the device, the checked superblock and the root.
#ifndef OFS_VOLUME_H
#define OFS_VOLUME_H

#include "loader/file_systems/ofs/ofs_disk.h"
#include "loader/vfs.h"

namespace OFS
{

class Directory;

class Volume
{
public:
    // Any node serves as the device; the loader passes a boot::Partition.
    explicit Volume(Node* partition);
    // Releases the root directory and closes the device descriptor.
    ~Volume();

    status_t InitCheck() const;
    bool IsValidSuperBlock() const;
    status_t ValidateBlockRun(block_run run) const;

    int Device() const { return fDevice; }
    Directory* Root() const { return fRootNode; }
    // Hands the root directory, with its reference, to the caller; the
    // volume then goes with the last stream of its nodes.
    Directory* DetachRoot();
    // Every stream of the volume's nodes holds it.
    void AcquireStream() { fStreamCount++; }
    void ReleaseStream();

    const ofs_super_block& SuperBlock() const { return fSuperBlock; }
    const char* Name() const { return fSuperBlock.name; }
    uint32 BlockSize() const { return fSuperBlock.block_size; }
    uint32 BlockShift() const { return fSuperBlock.block_shift; }
    uint32 AllocationGroupShift() const { return fSuperBlock.ag_shift; }
    int32 AllocationGroups() const { return fSuperBlock.num_ags; }
    int32 InodeSize() const { return fSuperBlock.inode_size; }

    // Block numbers and byte positions in wrapping arithmetic: a hostile run
    // then only yields a position that the device refuses.
    off_t ToBlock(block_run run) const
    {
        return (off_t)(((uint64)(int64)run.allocation_group << AllocationGroupShift()) | run.start);
    }
    off_t ToOffset(off_t block) const { return (off_t)((uint64)block << BlockShift()); }

    // Reads `count` whole blocks: the device's status when it failed,
    // STATUS_PARTIAL_READ when not all of them arrived.
    status_t ReadBlocks(off_t block, void* buffer, size_t count) const;
    // Reads `size` bytes at a byte position, as ReadBlocks.
    status_t ReadExact(off_t position, void* buffer, size_t size) const;

private:
    int fDevice;
    ofs_super_block fSuperBlock;
    Directory* fRootNode;
    int32 fStreamCount;
    bool fDetached;
};

} // namespace OFS

#endif
