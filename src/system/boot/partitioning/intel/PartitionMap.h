// The parsed PC partition map: four primaries, each with the logical
// partitions of its extended chain. Shared by the map and extended modules.
#ifndef PARTITIONING_INTEL_PARTITION_MAP_H
#define PARTITIONING_INTEL_PARTITION_MAP_H

#include <sys/types.h>

#include "partitioning/intel/intel_disk.h"
#include "support/DoublyLinkedList.h"

class Partition
{
public:
    Partition();

    // Offsets are in bytes: the descriptor's start counts from `baseOffset`.
    void SetTo(const partition_descriptor& descriptor, off_t tableOffset, off_t baseOffset,
               uint32 blockSize);
    void Unset();

    bool IsEmpty() const { return fSize == 0; }
    bool IsExtended() const { return is_extended_type(fType); }

    off_t PartitionTableOffset() const { return fPartitionTableOffset; }
    off_t Offset() const { return fOffset; }
    off_t Size() const { return fSize; }
    uint32 BlockSize() const { return fBlockSize; }
    uint8 Type() const { return fType; }
    bool Active() const { return fActive; }

    void SetSize(off_t size);
    bool CheckLocation(off_t sessionSize) const;
    // Cuts a partition that runs past the session; true when it did.
    bool FitSizeToSession(off_t sessionSize);

private:
    off_t fPartitionTableOffset;
    off_t fOffset;
    off_t fSize;
    uint32 fBlockSize;
    uint8 fType;
    bool fActive;
};

class PrimaryPartition;

class LogicalPartition : public Partition
{
public:
    LogicalPartition(const Partition& partition, PrimaryPartition* primary)
        : Partition(partition), fPrimary(primary)
    {
    }

    PrimaryPartition* Primary() const { return fPrimary; }

    DoublyLinkedListLink<LogicalPartition> fLink;

private:
    PrimaryPartition* fPrimary;
};

class PrimaryPartition : public Partition
{
public:
    PrimaryPartition() : fLogicalCount(0) {}
    ~PrimaryPartition();

    void Unset();

    int32 CountLogicalPartitions() const { return fLogicalCount; }
    LogicalPartition* FirstLogical() const { return fLogicals.First(); }
    static LogicalPartition* NextLogical(LogicalPartition* logical)
    {
        return DoublyLinkedList<LogicalPartition>::GetNext(logical);
    }
    void AddLogical(LogicalPartition* logical);

private:
    DoublyLinkedList<LogicalPartition> fLogicals;
    int32 fLogicalCount;
};

class PartitionMap
{
public:
    PartitionMap() : fRefCount(1) {}

    void Unset();

    PrimaryPartition* PrimaryPartitionAt(int32 index) { return &fPrimaries[index]; }
    int32 CountPartitions() const;
    int32 CountNonEmptyPartitions() const;

    // Validates the map and trims overlapping partitions; false when the map
    // cannot be used.
    bool Check(off_t sessionSize);

    void Acquire() { __atomic_fetch_add(&fRefCount, 1, __ATOMIC_RELAXED); }
    // Destroys the map with the last reference.
    void Release();

private:
    // Calls `visit` for every partition: the primaries, then the logical
    // partitions of each in chain order.
    template <typename Visitor>
    void _ForEach(Visitor visit) const;

    PrimaryPartition fPrimaries[4];
    int32 fRefCount;
};

#endif
