// Recently read stretches of one disk. Every firmware read costs far more
// than the bytes it moves, and the loader's small reads (partition tables,
// superblocks, inodes, directory nodes, file headers) cluster: one read of a
// whole stretch serves them all. A miss right after a held stretch is taken
// for reading through files one after another (modules), and reads several
// stretches at once, up to the next one held. A read that fails never takes
// more down than the blocks asked for: a failed read ahead gives way to the
// stretch alone, a failed stretch to the requested blocks one by one, and
// nothing of a failed read is held. The loader writes to firmware disks only
// in place (its store of package-state choices), and forgets what it held of
// the blocks written. The slots are the firmware's boot-services pages:
// nothing of them is handed to the kernel as loader memory.
#ifndef PLATFORM_EFI_DISK_READ_CACHE_H
#define PLATFORM_EFI_DISK_READ_CACHE_H

#include "support/Errors.h"
#include "support/SupportDefs.h"

class DiskReadCache
{
public:
    // Reads `size` bytes at byte `position` of the disk into `buffer`, which
    // is page-aligned; the disk's status. `ahead` when the read holds more
    // than was asked for and a failure is not yet the caller's.
    typedef status_t (*ReadHook)(void* context, uint64 position, void* buffer, size_t size,
                                 bool ahead);

    static const size_t kStretchSize = 64 * 1024;
    // Slots, each with room for the stretches of one read ahead.
    static const int kSlotCount = 16;
    static const uint32 kReadAhead = 4;

    // Stretches are whole blocks; the last one ends with the disk.
    DiskReadCache(ReadHook read, void* context, uint32 blockSize, uint64 diskSize);
    ~DiskReadCache();

    // Copies `size` bytes at `position`, which lie inside the disk, reading
    // the stretches not held: the disk's status when a requested block could
    // not be read, STATUS_NO_MEMORY when there was no room for it.
    status_t Read(uint64 position, void* buffer, size_t size);
    // Drops the stretches that hold any of these bytes.
    void Forget(uint64 position, size_t size);
    // Copy, without reading, the held bytes at the start of
    // [position, position + size), or those at its end: how many.
    size_t CopyHeldHead(uint64 position, void* buffer, size_t size);
    size_t CopyHeldTail(uint64 position, void* buffer, size_t size);

private:
    struct Slot {
        uint64 first;
        uint64 count;
        uint64 lastUse;
        uint8* data;
    };

    Slot* _SlotHolding(uint64 index);
    // The bytes of stretch `index` if a slot holds them (now the most
    // recently used), else null.
    const uint8* _Held(uint64 index);
    status_t _Get(uint64 index, const uint8** data);
    status_t _Fill(Slot& slot, uint64 index, uint64 count);
    status_t _ReadEachBlock(uint64 position, uint8* buffer, size_t size);

    ReadHook fRead;
    void* fContext;
    uint32 fBlockSize;
    size_t fStretchSize;
    size_t fSlotPages;
    uint64 fDiskSize;
    uint64 fClock;
    Slot fSlots[kSlotCount];
    // One block, for the reads block by block.
    uint8* fBlock;
};

#endif
