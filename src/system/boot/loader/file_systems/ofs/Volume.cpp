#include "loader/file_systems/ofs/Volume.h"

#include <errno.h>
#include <string.h>

#include <new>

#include "loader/debug.h"
#include "loader/file_systems/ofs/Directory.h"
#include "loader/file_systems/ofs/SuperBlock.h"

namespace OFS
{

Volume::Volume(Node* partition) : fRootNode(nullptr), fStreamCount(0), fDetached(false)
{
    memset(&fSuperBlock, 0, sizeof(fSuperBlock));
    fDevice = boot::open_node(partition, O_RDONLY);
    if (fDevice < 0)
        return;
    status_t status = ReadExact(OFS_SUPER_BLOCK_OFFSET, &fSuperBlock, sizeof(fSuperBlock));
    if (status != STATUS_OK) {
        dprintf("ofs: cannot read the superblock: %s\n", boot::strerror(status));
        memset(&fSuperBlock, 0, sizeof(fSuperBlock));
        return;
    }
    if (!IsValidSuperBlock())
        return;

    fRootNode = new (std::nothrow) Directory(*this, fSuperBlock.root_dir);
    if (fRootNode != nullptr && fRootNode->InitCheck() != STATUS_OK) {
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
    return is_valid_super_block(fSuperBlock);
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

status_t Volume::ReadExact(off_t position, void* buffer, size_t size) const
{
    if (position < 0)
        return STATUS_BAD_VALUE;
    ssize_t bytes = boot::read_pos(fDevice, position, buffer, size);
    if (bytes < 0)
        return errno;
    return (size_t)bytes == size ? STATUS_OK : STATUS_PARTIAL_READ;
}

status_t Volume::ReadBlocks(off_t block, void* buffer, size_t count) const
{
    return ReadExact(ToOffset(block), buffer, count << BlockShift());
}

} // namespace OFS
