#include "Volume.h"

#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <string.h>

#include "BootSector.h"
#include "Directory.h"
#include "fat.h"
#include "loader/debug.h"

namespace FATFS
{

namespace
{

uint32 read_le(const uint8* bytes, uint32 width)
{
    uint32 value = 0;
    // Lowest byte first, whatever the processor's byte order: 78 56 34 12 gives 0x12345678.
    for (uint32 i = 0; i < width; i++)
        value |= (uint32)bytes[i] << (8 * i);
    return value;
}

void write_le(uint8* bytes, uint32 width, uint32 value)
{
    for (uint32 i = 0; i < width; i++)
        bytes[i] = (uint8)(value >> (8 * i));
}

} // namespace

Volume::Volume(boot::Partition* partition)
    : fDevice(-1), fBlockShift(9), fFreeSearchStart(2), fFatBlock(*this), fDataBlock(*this),
      fRoot(nullptr)
{
}

Volume::~Volume()
{
    if (fDevice >= 0)
        boot::close(fDevice);
}

status_t Volume::Mount(boot::Partition* partition, ::Directory** _root)
{
    Volume* volume = new (std::nothrow) Volume(partition);
    if (volume == nullptr)
        return STATUS_NO_MEMORY;
    status_t status = volume->_Init(partition);
    // Without a root nothing owns the volume, so it is deleted here; the destructor closes the
    // device if _Init got as far as opening it.
    if (status != STATUS_OK) {
        delete volume;
        return status;
    }
    *_root = volume->fRoot;
    return STATUS_OK;
}

status_t Volume::_Init(boot::Partition* partition)
{
    int32 blockShift = shift_of(partition->block_size, 2048);
    if (blockShift < 9) {
        dprintf("fat: unsupported device block size %u\n", partition->block_size);
        return STATUS_BAD_VALUE;
    }
    fBlockShift = blockShift;

    fDevice = boot::open_node(partition, O_RDWR);
    if (fDevice < 0)
        return fDevice;

    CachedBlock block(*this);
    status_t status = block.SetTo(0, CachedBlock::READ);
    if (status != STATUS_OK) {
        dprintf("fat: cannot read the boot sector: %s\n", boot::strerror(status));
        return status;
    }
    status =
        read_boot_sector(*(const boot_sector*)block.Block(), (uint64)partition->size, &fGeometry);
    if (status != STATUS_OK)
        return status;

    fRoot = new (std::nothrow) Directory(*this, 0, fGeometry.rootCluster, "/");
    return fRoot != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
}

uint32 Volume::NextCluster(uint32 cluster, uint32 skip)
{
    // Follows skip + 1 links. An unreadable table entry is answered with the end marker, so
    // callers see the chain end and get no error.
    for (uint32 step = 0; step <= skip; step++) {
        uint32 next;
        if (!IsValidCluster(cluster) || _ReadFatEntry(cluster, &next) != STATUS_OK)
            return _EndMarker();
        cluster = next;
    }
    return cluster;
}

bool Volume::_FatEntryOffset(uint32 cluster, uint32 copy, off_t* _offset) const
{
    if (cluster >= fGeometry.fatEntryCount || (fGeometry.fatBits != 16 && fGeometry.fatBits != 32))
        return false;
    uint64 fatStart = fGeometry.reservedSectors + (uint64)copy * fGeometry.sectorsPerFat;
    *_offset =
        (off_t)((fatStart << fGeometry.sectorShift) + (uint64)cluster * (fGeometry.fatBits / 8));
    return true;
}

status_t Volume::_ReadFatEntry(uint32 cluster, uint32* _value)
{
    off_t offset;
    if (!_FatEntryOffset(cluster, 0, &offset))
        return STATUS_BAD_VALUE;
    status_t status = fFatBlock.SetTo(offset >> fBlockShift, CachedBlock::READ);
    if (status != STATUS_OK)
        return status;
    uint32 value = read_le(fFatBlock.Block() + (offset & (BlockSize() - 1)), fGeometry.fatBits / 8);
    *_value = fGeometry.fatBits == 32 ? value & 0x0fffffff : value;
    return STATUS_OK;
}

status_t Volume::_UpdateCluster(uint32 cluster, uint32 value)
{
    if (fGeometry.fatBits != 16 && fGeometry.fatBits != 32)
        return STATUS_UNSUPPORTED;
    for (uint32 copy = 0; copy < fGeometry.fatCount; copy++) {
        off_t offset;
        if (!_FatEntryOffset(cluster, copy, &offset))
            return STATUS_BAD_VALUE;
        status_t status = fFatBlock.SetTo(offset >> fBlockShift, CachedBlock::READ);
        if (status != STATUS_OK)
            return status;
        uint8* entry = fFatBlock.Block() + (offset & (BlockSize() - 1));
        uint32 width = fGeometry.fatBits / 8;
        // The top four bits of a FAT32 entry are reserved and kept.
        if (fGeometry.fatBits == 32)
            value = (value & 0x0fffffff) | (read_le(entry, width) & 0xf0000000);
        write_le(entry, width, value);
        status = fFatBlock.Flush();
        if (status != STATUS_OK)
            return status;
    }
    return STATUS_OK;
}

status_t Volume::AllocateCluster(uint32 previous, bool clear, uint32* _cluster)
{
    if (fGeometry.fatBits != 32)
        return STATUS_UNSUPPORTED;

    uint64 end = (uint64)fGeometry.dataClusterCount + 2;
    if (end > fGeometry.fatEntryCount)
        end = fGeometry.fatEntryCount;
    for (uint32 cluster = fFreeSearchStart; cluster < end; cluster++) {
        uint32 value;
        if (_ReadFatEntry(cluster, &value) != STATUS_OK)
            return STATUS_ERROR;
        if (value != 0)
            continue;

        fFreeSearchStart = cluster + 1;
        status_t status = _UpdateCluster(cluster, 0x0ffffff8);
        if (status != STATUS_OK)
            return status;
        if (clear) {
            status = _ClearCluster(cluster);
            if (status != STATUS_OK) {
                _UpdateCluster(cluster, 0);
                fFreeSearchStart = cluster;
                return status;
            }
        }
        if (IsValidCluster(previous)) {
            status = _UpdateCluster(previous, cluster);
            if (status != STATUS_OK) {
                _UpdateCluster(cluster, 0);
                fFreeSearchStart = cluster;
                return status;
            }
        }
        status = _UpdateFSInfo(cluster);
        if (status != STATUS_OK)
            dprintf("fat: cannot update the FS information sector: %s\n", boot::strerror(status));
        *_cluster = cluster;
        return STATUS_OK;
    }
    dprintf("fat: no free cluster left\n");
    return STATUS_DEVICE_FULL;
}

// Block by block; a block that the cluster shares with its neighbours is
// read and only the cluster's part of it cleared.
status_t Volume::_ClearCluster(uint32 cluster)
{
    CachedBlock block(*this);
    off_t offset = ClusterToOffset(cluster);
    off_t end = offset + ClusterSize();
    while (offset < end) {
        // With 2048-byte blocks, a 512-byte cluster that starts 512 bytes into a block is cleared
        // as bytes 512 to 1023 of that block, while an aligned 4096-byte cluster takes two whole
        // blocks and no reads.
        uint32 inBlock = (uint32)(offset & (BlockSize() - 1));
        uint32 length = BlockSize() - inBlock;
        if ((off_t)length > end - offset)
            length = (uint32)(end - offset);
        bool whole = length == BlockSize();
        status_t status =
            block.SetTo(offset >> fBlockShift, whole ? CachedBlock::CLEAR : CachedBlock::READ);
        if (status != STATUS_OK)
            return status;
        if (!whole)
            memset(block.Block() + inBlock, 0, length);
        status = block.Flush();
        if (status != STATUS_OK)
            return status;
        offset += length;
    }
    return STATUS_OK;
}

status_t Volume::_UpdateFSInfo(uint32 cluster)
{
    off_t offset = (off_t)fGeometry.fsInfoSector << fGeometry.sectorShift;
    status_t status = fFatBlock.SetTo(offset >> fBlockShift, CachedBlock::READ);
    if (status != STATUS_OK)
        return status;
    fs_info_sector* info = (fs_info_sector*)(fFatBlock.Block() + (offset & (BlockSize() - 1)));
    // A volume without an information sector names some other sector here;
    // that must not be written over.
    if (info->lead_signature != FAT_FS_INFO_LEAD_SIGNATURE ||
        info->structure_signature != FAT_FS_INFO_STRUCTURE_SIGNATURE ||
        info->trail_signature != FAT_FS_INFO_TRAIL_SIGNATURE) {
        dprintf("fat: sector %u holds no FS information, not updated\n", fGeometry.fsInfoSector);
        return STATUS_OK;
    }
    if (info->free_count != FAT_FREE_COUNT_UNKNOWN)
        info->free_count--;
    info->next_free = cluster;
    return fFatBlock.Flush();
}

status_t Volume::UpdateDirEntry(off_t entryOffset, uint32 firstCluster, uint32 size)
{
    // Offset 0 belongs to the root, which has no entry; a write there would hit the boot sector.
    if (entryOffset == 0)
        return STATUS_BAD_VALUE;
    CachedBlock block(*this);
    status_t status = block.SetTo(entryOffset >> fBlockShift, CachedBlock::READ);
    if (status != STATUS_OK)
        return status;
    dir_entry* entry = (dir_entry*)(block.Block() + (entryOffset & (BlockSize() - 1)));
    // The cluster number is stored in two halves: 0x00012345 becomes 0x2345 and 0x0001.
    entry->first_cluster_low = (uint16)firstCluster;
    entry->first_cluster_high = (uint16)(firstCluster >> 16);
    entry->size = size;
    return block.Flush();
}

void Volume::BlocksWritten(off_t first, off_t count, const CachedBlock* writer)
{
    CachedBlock* caches[] = {&fFatBlock, &fDataBlock};
    for (CachedBlock* cache : caches) {
        off_t held = cache->Number();
        if (cache != writer && held >= first && held - first < count)
            cache->Forget();
    }
}

status_t Volume::GetName(char* buffer, size_t bufferSize) const
{
    // Directory::GetName returns this fixed text for the root.
    snprintf(buffer, bufferSize, "%s", "UNKNOWN");
    return STATUS_OK;
}

} // namespace FATFS
