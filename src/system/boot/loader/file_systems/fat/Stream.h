// The data of a file or directory: a cluster chain read and written by
// byte position.
#ifndef FILE_SYSTEMS_FAT_STREAM_H
#define FILE_SYSTEMS_FAT_STREAM_H

#include "fat.h"
#include "support/Errors.h"

namespace FATFS
{

class Volume;

class Stream
{
public:
    // A directory's size is the length of its chain; a file's comes from its
    // entry.
    Stream(Volume& volume, uint32 firstCluster, bool isDirectory, uint32 size, const char* name);

    status_t ReadAt(off_t position, void* buffer, size_t* _length);
    status_t WriteAt(off_t position, const void* buffer, size_t* _length);
    // Where the byte at the position lies on the device.
    status_t DeviceOffset(off_t position, off_t* _offset);

    Volume& GetVolume() const { return fVolume; }
    uint32 FirstCluster() const { return fFirstCluster; }
    off_t Size() const { return fSize; }
    const char* Name() const { return fName; }

private:
    enum { kCacheSize = 50 };

    struct CacheEntry {
        uint32 index;
        uint32 cluster;
    };

    // One piece of a transfer: whole blocks, or a part of one block that
    // goes through the block cache.
    struct Chunk {
        off_t deviceOffset;
        uint32 inBlock;
        size_t length;
        bool wholeBlocks;
    };

    Chunk _ChunkAt(off_t position, uint32 cluster, size_t remaining) const;

    uint32 _ChainLength();
    bool _ChainLoops();
    status_t _FindCluster(off_t position, uint32* _cluster);
    status_t _ClusterAt(uint32 index, uint32* _cluster);
    status_t _FindOrAllocateCluster(off_t position, uint32* _cluster);
    void _Remember(uint32 index, uint32 cluster);

    Volume& fVolume;
    bool fIsDirectory;
    uint32 fFirstCluster;
    uint32 fClusterCount;
    off_t fSize;
    enum { kChainUnchecked, kChainEnds, kChainLoops } fChain;
    char fName[FAT_MAX_NAME_LENGTH + 1];
    CacheEntry fCache[kCacheSize];
    uint32 fCacheSlot;
};

} // namespace FATFS

#endif
