#include "CachedBlock.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "Volume.h"
#include "loader/vfs.h"

namespace FATFS
{

CachedBlock::CachedBlock(Volume& volume) : fVolume(volume), fBlock(nullptr), fBlockNumber(-1) {}

CachedBlock::~CachedBlock()
{
    free(fBlock);
}

status_t CachedBlock::SetTo(off_t block, uint32 flags)
{
    if (fBlock == nullptr) {
        fBlock = (uint8*)malloc(fVolume.BlockSize());
        if (fBlock == nullptr)
            return STATUS_NO_MEMORY;
    }
    if (block == fBlockNumber && (flags & FORCE) == 0)
        return STATUS_OK;

    fBlockNumber = block;
    if ((flags & CLEAR) != 0) {
        memset(fBlock, 0, fVolume.BlockSize());
        return STATUS_OK;
    }
    if ((flags & (READ | FORCE)) == 0)
        return STATUS_OK;

    ssize_t bytesRead = boot::read_pos(fVolume.Device(), block << fVolume.BlockShift(), fBlock,
                                       fVolume.BlockSize());
    if (bytesRead == (ssize_t)fVolume.BlockSize())
        return STATUS_OK;
    // A failed or short transfer leaves unknown bytes in the buffer, so the number is dropped and
    // the next SetTo cannot take them for the block.
    fBlockNumber = -1;
    return bytesRead < 0 ? errno : STATUS_ERROR;
}

status_t CachedBlock::Flush()
{
    if (fBlockNumber < 0)
        return STATUS_BAD_VALUE;
    ssize_t written = boot::write_pos(fVolume.Device(), fBlockNumber << fVolume.BlockShift(),
                                      fBlock, fVolume.BlockSize());
    fVolume.BlocksWritten(fBlockNumber, 1, this);
    if (written == (ssize_t)fVolume.BlockSize())
        return STATUS_OK;
    fBlockNumber = -1;
    return written < 0 ? errno : STATUS_ERROR;
}

} // namespace FATFS
