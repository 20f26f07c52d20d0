// A mounted FAT32 volume: geometry, cluster chains and cluster allocation.
#ifndef FILE_SYSTEMS_FAT_VOLUME_H
#define FILE_SYSTEMS_FAT_VOLUME_H

#include "BootSector.h"
#include "CachedBlock.h"
#include "loader/partitions.h"

namespace FATFS
{

class Directory;

class Volume
{
public:
    // Builds the volume and hands out its root directory with one reference;
    // the root owns the volume.
    static status_t Mount(boot::Partition* partition, ::Directory** _root);

    ~Volume();

    int Device() const { return fDevice; }
    uint32 BlockSize() const { return 1u << fBlockShift; }
    uint32 BlockShift() const { return fBlockShift; }
    uint32 ClusterSize() const { return 1u << fGeometry.clusterShift; }
    uint32 ClusterShift() const { return fGeometry.clusterShift; }
    uint32 FatBits() const { return fGeometry.fatBits; }
    uint32 RootCluster() const { return fGeometry.rootCluster; }
    Directory* Root() const { return fRoot; }

    // Data clusters are numbered from 2, so the last is the count + 1.
    bool IsValidCluster(uint32 cluster) const
    {
        return cluster >= 2 && cluster - 2 < fGeometry.dataClusterCount;
    }
    off_t ClusterToOffset(uint32 cluster) const
    {
        return ((off_t)fGeometry.firstDataSector << fGeometry.sectorShift) +
               ((off_t)(cluster - 2) << fGeometry.clusterShift);
    }

    uint32 NextCluster(uint32 cluster, uint32 skip = 0);
    // Takes a free cluster and links it after `previous` (when that is a
    // valid cluster); a cluster that is to hold directory entries is cleared
    // first, so that none of its old bytes read as entries.
    status_t AllocateCluster(uint32 previous, bool clear, uint32* _cluster);

    // Stores first cluster and size into the directory entry at the given
    // device offset.
    status_t UpdateDirEntry(off_t entryOffset, uint32 firstCluster, uint32 size);

    status_t GetName(char* buffer, size_t bufferSize) const;

    // The block that streams read and write their partial blocks through,
    // kept from one access to the next: a directory is read an entry at a
    // time, 16 or more to a block.
    CachedBlock& DataBlock() { return fDataBlock; }
    // Every write to the device passes here, so that no cache other than
    // the writer's keeps the blocks' old contents.
    void BlocksWritten(off_t first, off_t count, const CachedBlock* writer);

private:
    explicit Volume(boot::Partition* partition);
    status_t _Init(boot::Partition* partition);

    bool _FatEntryOffset(uint32 cluster, uint32 copy, off_t* _offset) const;
    status_t _ReadFatEntry(uint32 cluster, uint32* _value);
    status_t _UpdateCluster(uint32 cluster, uint32 value);
    status_t _UpdateFSInfo(uint32 cluster);
    status_t _ClearCluster(uint32 cluster);
    uint32 _EndMarker() const
    {
        return fGeometry.fatBits == 32 ? 0x0fffffff : (1u << fGeometry.fatBits) - 1;
    }

    int fDevice;
    uint32 fBlockShift;
    Geometry fGeometry;
    // Every cluster below this one was found in use by an earlier search.
    uint32 fFreeSearchStart;
    CachedBlock fFatBlock;
    CachedBlock fDataBlock;
    Directory* fRoot;
};

} // namespace FATFS

#endif
