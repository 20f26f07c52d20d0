#include "Stream.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "CachedBlock.h"
#include "Volume.h"
#include "loader/debug.h"
#include "loader/file_systems/LoopGuard.h"
#include "loader/vfs.h"

namespace FATFS
{

namespace
{

// File sizes are stored in 32 bits.
const off_t kMaxFileSize = 0xffffffff;

size_t min_size(size_t a, size_t b)
{
    return a < b ? a : b;
}

} // namespace

Stream::Stream(Volume& volume, uint32 firstCluster, bool isDirectory, uint32 size, const char* name)
    : fVolume(volume), fIsDirectory(isDirectory), fFirstCluster(firstCluster), fClusterCount(0),
      fSize(size), fChain(kChainUnchecked), fCacheSlot(kCacheSize - 1)
{
    // The name is set before the chain is walked, because _ChainLength prints it when it meets a
    // loop.
    snprintf(fName, sizeof(fName), "%s", name);
    // UINT32_MAX marks a free slot: lookups ask for indexes below the cluster count, so it neither
    // matches nor serves as a starting point.
    for (CacheEntry& entry : fCache)
        entry.index = UINT32_MAX;

    if (isDirectory) {
        fClusterCount = _ChainLength();
        fSize = (off_t)fClusterCount << fVolume.ClusterShift();
    } else {
        // Rounded up, so 10000 bytes in 4096-byte clusters take 3. The sum is 64 bits wide because
        // a size near 4 GiB would overflow 32.
        fClusterCount =
            (uint32)(((uint64)size + fVolume.ClusterSize() - 1) >> fVolume.ClusterShift());
    }
}

// Counts the clusters of the chain; a chain that runs into a loop is cut
// where the loop is noticed, and remembered as looping.
uint32 Stream::_ChainLength()
{
    uint32 count = 0;
    uint32 cluster = fFirstCluster;
    LoopGuard guard(cluster);
    while (fVolume.IsValidCluster(cluster)) {
        count++;
        cluster = fVolume.NextCluster(cluster);
        // Clusters of the loop can be counted more than once: for 5, 6, 5, 6 the guard trips at
        // the second 6, with a count of 3.
        if (!guard.Visit(cluster)) {
            dprintf("fat: cluster chain of \"%s\" loops\n", fName);
            fChain = kChainLoops;
            return count;
        }
    }
    fChain = kChainEnds;
    return count;
}

// A file's chain is walked once, on first access: the clusters of a loop
// would otherwise be handed out again as more of its data, or written over.
bool Stream::_ChainLoops()
{
    if (fChain == kChainUnchecked)
        _ChainLength();
    return fChain == kChainLoops;
}

void Stream::_Remember(uint32 index, uint32 cluster)
{
    // The slots form a ring, so the oldest pair is replaced. Pairs are not invalidated, since the
    // chain grows at its end and known clusters keep their index.
    fCacheSlot = (fCacheSlot + 1) % kCacheSize;
    fCache[fCacheSlot] = {index, cluster};
}

// The cluster at a chain index; the walk starts at the nearest cached index
// below it, so sequential access does not walk the chain from its start.
status_t Stream::_ClusterAt(uint32 index, uint32* _cluster)
{
    uint32 at = 0;
    uint32 cluster = fFirstCluster;
    for (const CacheEntry& entry : fCache) {
        if (entry.index == index) {
            *_cluster = entry.cluster;
            return STATUS_OK;
        }
        if (entry.index < index && entry.index >= at) {
            at = entry.index;
            cluster = entry.cluster;
        }
    }
    // With indexes 4 and 9 cached, index 11 is reached from 9 in two steps. A chain that ends too
    // early leaves the loop and is reported below.
    while (at < index && fVolume.IsValidCluster(cluster)) {
        cluster = fVolume.NextCluster(cluster);
        at++;
    }
    if (at < index || !fVolume.IsValidCluster(cluster))
        return STATUS_ENTRY_NOT_FOUND;
    _Remember(index, cluster);
    *_cluster = cluster;
    return STATUS_OK;
}

status_t Stream::_FindCluster(off_t position, uint32* _cluster)
{
    uint64 index = (uint64)position >> fVolume.ClusterShift();
    if (position > fSize || index >= fClusterCount)
        return STATUS_BAD_VALUE;
    return _ClusterAt((uint32)index, _cluster);
}

// Like _FindCluster, but grows the chain up to the position: clusters that
// already follow the chain are taken over, the others are allocated.
status_t Stream::_FindOrAllocateCluster(off_t position, uint32* _cluster)
{
    uint32 index = (uint32)((uint64)position >> fVolume.ClusterShift());
    if (index < fClusterCount)
        return _ClusterAt(index, _cluster);

    // 0 means that there is no predecessor, so AllocateCluster links the first cluster to nothing.
    uint32 last = 0;
    if (fClusterCount > 0) {
        status_t status = _ClusterAt(fClusterCount - 1, &last);
        if (status != STATUS_OK)
            return status;
    }
    // Clusters between the old end and the position are added too: with 3 clusters of 4096 bytes,
    // position 20480 adds indexes 3, 4 and 5. If one step fails, the clusters added before it stay
    // counted.
    while (fClusterCount <= index) {
        uint32 next = fClusterCount == 0 ? fFirstCluster : fVolume.NextCluster(last);
        if (!fVolume.IsValidCluster(next)) {
            // Directory clusters are cleared on allocation, so the space after the last entry
            // reads as end markers.
            status_t status = fVolume.AllocateCluster(last, fIsDirectory, &next);
            if (status != STATUS_OK)
                return status;
            if (fClusterCount == 0)
                fFirstCluster = next;
        }
        _Remember(fClusterCount, next);
        last = next;
        fClusterCount++;
    }
    *_cluster = last;
    return STATUS_OK;
}

status_t Stream::DeviceOffset(off_t position, off_t* _offset)
{
    uint32 cluster;
    status_t status = _FindCluster(position, &cluster);
    if (status != STATUS_OK)
        return status;
    *_offset = fVolume.ClusterToOffset(cluster) + (position & (fVolume.ClusterSize() - 1));
    return STATUS_OK;
}

Stream::Chunk Stream::_ChunkAt(off_t position, uint32 cluster, size_t remaining) const
{
    uint32 blockSize = fVolume.BlockSize();
    uint32 clusterSize = fVolume.ClusterSize();
    uint32 inCluster = (uint32)(position & (clusterSize - 1));
    Chunk chunk;
    chunk.deviceOffset = fVolume.ClusterToOffset(cluster) + inCluster;
    // Taken from the device offset, since a cluster may start inside a block. With 512-byte
    // blocks, 4096-byte clusters that start on a block boundary and 5000 bytes wanted at position
    // 4196, the chunks are 412 bytes up to the block's end, 3584 as seven whole blocks up to the
    // cluster's end, 512 as one whole block and a last part of 492.
    chunk.inBlock = (uint32)(chunk.deviceOffset & (blockSize - 1));
    chunk.length = min_size(remaining, clusterSize - inCluster);
    chunk.wholeBlocks = chunk.inBlock == 0 && chunk.length >= blockSize;
    if (chunk.wholeBlocks)
        chunk.length &= ~(size_t)(blockSize - 1);
    else
        chunk.length = min_size(chunk.length, blockSize - chunk.inBlock);
    return chunk;
}

status_t Stream::ReadAt(off_t position, void* buffer, size_t* _length)
{
    size_t length = *_length;
    *_length = 0;
    if (position < 0)
        return STATUS_BAD_VALUE;
    if (position >= fSize)
        return STATUS_OK;
    length = min_size(length, (size_t)(fSize - position));
    // A directory whose chain loops still lists the entries before the loop.
    if (!fIsDirectory && _ChainLoops())
        return STATUS_BAD_VALUE;

    uint8* out = (uint8*)buffer;
    CachedBlock& block = fVolume.DataBlock();
    size_t done = 0;
    while (done < length) {
        off_t current = position + (off_t)done;
        uint32 cluster;
        if (_FindCluster(current, &cluster) != STATUS_OK)
            break;
        Chunk chunk = _ChunkAt(current, cluster, length - done);
        if (chunk.wholeBlocks) {
            if (boot::read_pos(fVolume.Device(), chunk.deviceOffset, out + done, chunk.length) !=
                (ssize_t)chunk.length)
                break;
        } else {
            if (block.SetTo(chunk.deviceOffset >> fVolume.BlockShift(), CachedBlock::READ) !=
                STATUS_OK)
                break;
            memcpy(out + done, block.Block() + chunk.inBlock, chunk.length);
        }
        done += chunk.length;
    }
    *_length = done;
    return done == length ? STATUS_OK : STATUS_BAD_VALUE;
}

status_t Stream::WriteAt(off_t position, const void* buffer, size_t* _length)
{
    size_t length = *_length;
    *_length = 0;
    if (position < 0 || position >= kMaxFileSize)
        return STATUS_BAD_VALUE;
    length = min_size(length, (size_t)(kMaxFileSize - position));
    if (_ChainLoops())
        return STATUS_BAD_DATA;

    const uint8* in = (const uint8*)buffer;
    CachedBlock& block = fVolume.DataBlock();
    status_t status = STATUS_OK;
    size_t done = 0;
    while (done < length) {
        off_t current = position + (off_t)done;
        uint32 cluster;
        status = _FindOrAllocateCluster(current, &cluster);
        if (status != STATUS_OK)
            break;
        Chunk chunk = _ChunkAt(current, cluster, length - done);
        if (chunk.wholeBlocks) {
            ssize_t written =
                boot::write_pos(fVolume.Device(), chunk.deviceOffset, in + done, chunk.length);
            fVolume.BlocksWritten(chunk.deviceOffset >> fVolume.BlockShift(),
                                  chunk.length >> fVolume.BlockShift(), nullptr);
            if (written != (ssize_t)chunk.length) {
                status = written < 0 ? errno : STATUS_ERROR;
                break;
            }
        } else {
            status = block.SetTo(chunk.deviceOffset >> fVolume.BlockShift(), CachedBlock::READ);
            if (status != STATUS_OK)
                break;
            memcpy(block.Block() + chunk.inBlock, in + done, chunk.length);
            status = block.Flush();
            if (status != STATUS_OK)
                break;
        }
        done += chunk.length;
        if (position + (off_t)done > fSize)
            fSize = position + (off_t)done;
    }
    *_length = done;
    return done > 0 || length == 0 ? STATUS_OK : status;
}

} // namespace FATFS
