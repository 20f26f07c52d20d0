// One device block held in memory for read-modify-write access.
#ifndef FILE_SYSTEMS_FAT_CACHED_BLOCK_H
#define FILE_SYSTEMS_FAT_CACHED_BLOCK_H

#include "support/Errors.h"

namespace FATFS
{

class Volume;

class CachedBlock
{
public:
    enum {
        READ = 1,  // read the block unless it is already held
        CLEAR = 2, // zero the buffer instead of reading
        FORCE = 4, // read even when the block is already held
    };

    explicit CachedBlock(Volume& volume);
    ~CachedBlock();

    CachedBlock(const CachedBlock&) = delete;
    CachedBlock& operator=(const CachedBlock&) = delete;

    status_t SetTo(off_t block, uint32 flags);
    // Writes the block back; the volume's other caches forget it.
    status_t Flush();
    // The next SetTo reads the device again.
    void Forget() { fBlockNumber = -1; }

    uint8* Block() const { return fBlock; }
    off_t Number() const { return fBlockNumber; }

private:
    Volume& fVolume;
    uint8* fBlock;
    off_t fBlockNumber;
};

} // namespace FATFS

#endif
