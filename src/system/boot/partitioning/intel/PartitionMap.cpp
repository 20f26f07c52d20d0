/*
 * Keeps partitions as byte ranges and decides whether a whole PC partition map can be used. Each
 * of the four primaries owns its logical partitions, and one shared walk over both levels serves
 * counting and checking. Check tests the ranges one by one, sorts those that hold data, trims
 * overlaps in place and then makes sure that no partition table lies inside partition data. Every
 * primary needs a SetTo before Check, even an empty one, because a slot without a block size
 * fails.
 */
#include "partitioning/intel/PartitionMap.h"

#include <stdlib.h>

#include "loader/debug.h"

Partition::Partition()
    : fPartitionTableOffset(0), fOffset(0), fSize(0), fBlockSize(0), fType(0), fActive(false)
{
}

void Partition::SetTo(const partition_descriptor& descriptor, off_t tableOffset, off_t baseOffset,
                      uint32 blockSize)
{
    fPartitionTableOffset = tableOffset;
    // The cast makes the multiplication run in off_t, as byte offsets can exceed 32 bits.
    fOffset = baseOffset + (off_t)descriptor.start * blockSize;
    fBlockSize = blockSize;
    fType = descriptor.type;
    fActive = descriptor.active != 0;
    // Has to come last: a size of 0 calls Unset, which must clear the fields set above.
    SetSize((off_t)descriptor.size * blockSize);
}

void Partition::Unset()
{
    // fBlockSize is kept on purpose of the checks: an emptied slot must still pass CheckLocation,
    // which refuses a block size of 0.
    fPartitionTableOffset = 0;
    fOffset = 0;
    fSize = 0;
    fType = 0;
    fActive = false;
}

void Partition::SetSize(off_t size)
{
    fSize = size;
    // Unset is not virtual, so this clears the base fields only and leaves a primary's logical
    // partitions alone.
    if (size == 0)
        Unset();
}

bool Partition::CheckLocation(off_t sessionSize) const
{
    if (fBlockSize == 0)
        return false;
    if (fPartitionTableOffset % fBlockSize != 0 || fOffset % fBlockSize != 0 ||
        fSize % fBlockSize != 0)
        return false;
    if (fPartitionTableOffset < 0 || fOffset < 0 || fPartitionTableOffset >= sessionSize)
        return false;
    // Subtracting avoids an overflow of offset plus size, and the first test keeps the difference
    // from going negative.
    return fOffset <= sessionSize && fSize <= sessionSize - fOffset;
}

bool Partition::FitSizeToSession(off_t sessionSize)
{
    // With a session of 1000 bytes, offset 900 and size 200 become size 100. A partition starting
    // at or past the end is left as it is, so the new size is never 0.
    if (fOffset < sessionSize && fSize > sessionSize - fOffset) {
        fSize = sessionSize - fOffset;
        return true;
    }
    return false;
}

PrimaryPartition::~PrimaryPartition()
{
    Unset();
}

void PrimaryPartition::Unset()
{
    // The list owns its elements, so those passed to AddLogical must come from new.
    while (LogicalPartition* logical = fLogicals.RemoveHead())
        delete logical;
    fLogicalCount = 0;
    Partition::Unset();
}

void PrimaryPartition::AddLogical(LogicalPartition* logical)
{
    fLogicals.Add(logical);
    fLogicalCount++;
}

void PartitionMap::Unset()
{
    for (PrimaryPartition& primary : fPrimaries)
        primary.Unset();
}

template <typename Visitor>
void PartitionMap::_ForEach(Visitor visit) const
{
    // The const_cast lets the const counting methods and Check, which changes sizes, share this
    // walk.
    for (const PrimaryPartition& primary : fPrimaries)
        visit(const_cast<PrimaryPartition*>(&primary));
    for (const PrimaryPartition& primary : fPrimaries) {
        for (LogicalPartition* logical = primary.FirstLogical(); logical != nullptr;
             logical = PrimaryPartition::NextLogical(logical))
            visit(logical);
    }
}

int32 PartitionMap::CountPartitions() const
{
    // Empty primaries count too, which makes this an upper bound for the arrays in Check. One
    // chain of three logical partitions gives 7.
    int32 count = 4;
    for (const PrimaryPartition& primary : fPrimaries)
        count += primary.CountLogicalPartitions();
    return count;
}

int32 PartitionMap::CountNonEmptyPartitions() const
{
    int32 count = 0;
    _ForEach([&](Partition* partition) {
        if (!partition->IsEmpty())
            count++;
    });
    return count;
}

void PartitionMap::Release()
{
    // Acquire-release order makes the writes of other holders visible before the map is destroyed.
    // The count starts at 1 for the creator.
    if (__atomic_sub_fetch(&fRefCount, 1, __ATOMIC_ACQ_REL) == 0)
        delete this;
}

// Insertion sort: the lists hold a few hundred entries at most.
template <typename Element, typename Less>
static void sort_elements(Element* elements, int32 count, Less less)
{
    for (int32 i = 1; i < count; i++) {
        // With a strict `less`, equal elements keep their order.
        Element element = elements[i];
        int32 j = i;
        for (; j > 0 && less(element, elements[j - 1]); j--)
            elements[j] = elements[j - 1];
        elements[j] = element;
    }
}

// True when the offset lies inside one of the sorted, non-overlapping
// partitions.
static bool is_inside_partition(Partition** partitions, int32 count, off_t offset)
{
    int32 lower = 0;
    int32 upper = count;
    while (lower < upper) {
        int32 middle = (lower + upper) / 2;
        // Ends with `lower` at the first partition that starts after the offset, so only the one
        // before can contain it. For ranges 100-200 and 300-400, offset 250 leads to the first,
        // which ends too early.
        if (partitions[middle]->Offset() <= offset)
            lower = middle + 1;
        else
            upper = middle;
    }
    if (lower == 0)
        return false;
    Partition* candidate = partitions[lower - 1];
    return offset < candidate->Offset() + candidate->Size();
}

bool PartitionMap::Check(off_t sessionSize)
{
    bool locationsValid = true;
    _ForEach([&](Partition* partition) {
        if (!partition->CheckLocation(sessionSize))
            locationsValid = false;
    });
    if (!locationsValid)
        return false;

    int32 total = CountPartitions();
    Partition** partitions = (Partition**)malloc(sizeof(Partition*) * total);
    // One more than the partitions, for the table at offset 0, which belongs to no logical
    // partition.
    off_t* tableOffsets = (off_t*)malloc(sizeof(off_t) * (total + 1));
    if (partitions == nullptr || tableOffsets == nullptr) {
        free(partitions);
        free(tableOffsets);
        return false;
    }

    int32 partitionCount = 0;
    int32 tableOffsetCount = 0;
    tableOffsets[tableOffsetCount++] = 0;
    for (const PrimaryPartition& primary : fPrimaries) {
        for (LogicalPartition* logical = primary.FirstLogical(); logical != nullptr;
             logical = PrimaryPartition::NextLogical(logical))
            tableOffsets[tableOffsetCount++] = logical->PartitionTableOffset();
    }
    _ForEach([&](Partition* partition) {
        // Extended partitions enclose logical ones and their tables, so they would count as
        // overlapping.
        if (!partition->IsEmpty() && !partition->IsExtended())
            partitions[partitionCount++] = partition;
    });
    sort_elements(partitions, partitionCount,
                  [](Partition* a, Partition* b) { return a->Offset() < b->Offset(); });
    sort_elements(tableOffsets, tableOffsetCount, [](off_t a, off_t b) { return a < b; });

    // Trim overlaps; partitions cut down to nothing drop out of the list.
    int32 kept = 0;
    for (int32 i = 0; i < partitionCount; i++) {
        Partition* partition = partitions[i];
        // Only the next neighbour matters, since the list is sorted. Ranges 100-300 and 200-400
        // leave 100-200 and 200-400. Of two with the same start, the earlier shrinks to 0 and is
        // dropped.
        if (i + 1 < partitionCount) {
            off_t nextOffset = partitions[i + 1]->Offset();
            if (nextOffset < partition->Offset() + partition->Size()) {
                dprintf("intel: partition at %lld overlaps the one at %lld, trimmed\n",
                        (long long)partition->Offset(), (long long)nextOffset);
                partition->SetSize(nextOffset - partition->Offset());
            }
        }
        if (!partition->IsEmpty())
            partitions[kept++] = partition;
    }

    bool valid = true;
    for (int32 i = 0; i < tableOffsetCount && valid; i++) {
        // Needs the trimmed list, as the search relies on ranges that do not overlap. Sorting has
        // put equal table offsets side by side, so comparing neighbours finds a table used twice,
        // such as in a looping chain.
        if (is_inside_partition(partitions, kept, tableOffsets[i]) ||
            (i > 0 && tableOffsets[i] == tableOffsets[i - 1])) {
            dprintf("intel: partition table at %lld is inside a partition or used twice\n",
                    (long long)tableOffsets[i]);
            valid = false;
        }
    }

    free(partitions);
    free(tableOffsets);
    return valid;
}
