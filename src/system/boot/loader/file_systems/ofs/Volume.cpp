/*
 * Mounts a volume by opening the device, checking the superblock and building the root directory,
 * and does the block reads for its streams. A failed step leaves the root null, which InitCheck
 * reports. Until DetachRoot the volume belongs to its creator; afterwards the last stream to be
 * released deletes it.
 */
#include "loader/file_systems/ofs/Volume.h"

#include <string.h>

#include <new>

#include "loader/debug.h"
#include "loader/file_systems/ofs/Directory.h"

namespace OFS
{

Volume::Volume(Node* partition) : fRootNode(nullptr), fStreamCount(0), fDetached(false)
{
    memset(&fSuperBlock, 0, sizeof(fSuperBlock));
    fDevice = boot::open_node(partition, O_RDONLY);
    if (fDevice < 0)
        return;
    if (!ReadExact(OFS_SUPER_BLOCK_OFFSET, &fSuperBlock, sizeof(fSuperBlock))) {
        memset(&fSuperBlock, 0, sizeof(fSuperBlock));
        return;
    }
    // Must come before the root is built: loading its inode already uses the shifts from the
    // superblock.
    if (!IsValidSuperBlock())
        return;

    fRootNode = new (std::nothrow) Directory(*this, fSuperBlock.root_dir);
    if (fRootNode != nullptr && fRootNode->InitCheck() != STATUS_OK) {
        // Destroying the root releases its stream, but fDetached is still false, so the volume is
        // not deleted inside its own constructor.
        fRootNode->Release();
        fRootNode = nullptr;
    }
}

Volume::~Volume()
{
    // Null after DetachRoot, so a root that was handed out is not released a second time.
    if (fRootNode != nullptr)
        fRootNode->Release();
    if (fDevice >= 0)
        boot::close(fDevice);
}

status_t Volume::InitCheck() const
{
    if (fDevice < 0 || fRootNode == nullptr)
        return STATUS_ERROR;
    return STATUS_OK;
}

// Call this only after InitCheck succeeds: without a root there may be no stream left whose
// release would delete the volume. InitCheck reports an error afterwards, as the root is gone.
Directory* Volume::DetachRoot()
{
    Directory* root = fRootNode;
    fRootNode = nullptr;
    fDetached = true;
    return root;
}

void Volume::ReleaseStream()
{
    // The volume may be gone after this call, so the caller must not touch it again.
    if (--fStreamCount == 0 && fDetached)
        delete this;
}

bool Volume::IsValidSuperBlock() const
{
    const ofs_super_block& sb = fSuperBlock;
    if (sb.magic1 != OFS_SUPER_BLOCK_MAGIC1 || sb.magic2 != OFS_SUPER_BLOCK_MAGIC2 ||
        sb.magic3 != OFS_SUPER_BLOCK_MAGIC3 || (int32)sb.block_size != sb.inode_size ||
        sb.fs_byte_order != OFS_BYTE_ORDER_NATIVE)
        return false;
    // Beyond these shifts the block size could not be a buffer's size, and
    // the shifts below would leave 64-bit arithmetic.
    if (sb.block_shift < OFS_MIN_BLOCK_SHIFT || sb.block_shift > OFS_MAX_BLOCK_SHIFT) {
        dprintf("ofs: unsupported block shift %u\n", sb.block_shift);
        return false;
    }
    if ((1U << sb.block_shift) != sb.block_size || sb.num_ags <= 0 || sb.ag_shift <= 0 ||
        sb.blocks_per_ag <= 0 || sb.num_blocks <= 9)
        return false;
    // Keeps 1U << shift defined wherever a group size is computed.
    if (sb.ag_shift > 31) {
        dprintf("ofs: unsupported allocation group shift %d\n", sb.ag_shift);
        return false;
    }
    int64 groupSize = (int64)1 << sb.ag_shift;
    int64 rounded;
    if (__builtin_add_overflow(sb.num_blocks, groupSize - 1, &rounded)) {
        dprintf("ofs: block count %lld out of range\n", (long long)sb.num_blocks);
        return false;
    }
    // The group count must equal the block count divided by the group size, rounded up. With 8192
    // blocks per group, 100000 blocks need 13 groups: 12 full ones and a partial one.
    return sb.num_ags == rounded / groupSize;
}

status_t Volume::ValidateBlockRun(block_run run) const
{
    uint32 groupSize = 1U << AllocationGroupShift();
    // A run must not be empty or cross the end of its group: with 8192 blocks per group, start
    // 8190 allows a length of 2 but not 3.
    if (run.allocation_group < 0 || run.allocation_group > AllocationGroups() || run.length == 0 ||
        run.start > groupSize || (uint32)run.start + run.length > groupSize) {
        dprintf("ofs: invalid run(%d,%d,%d)\n", (int)run.allocation_group, run.start, run.length);
        return STATUS_BAD_DATA;
    }
    return STATUS_OK;
}

bool Volume::ReadExact(off_t position, void* buffer, size_t size) const
{
    // ToOffset can wrap to a negative position for a damaged run; it is refused here.
    if (position < 0)
        return false;
    // A short read counts as a failure, just like an error code.
    return boot::read_pos(fDevice, position, buffer, size) == (ssize_t)size;
}

bool Volume::ReadBlocks(off_t block, void* buffer, size_t count) const
{
    return ReadExact(ToOffset(block), buffer, count << BlockShift());
}

} // namespace OFS
