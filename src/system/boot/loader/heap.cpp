// Best-fit allocator over one region from the platform. Free chunks live in a
// splay tree keyed by (usable size, address), with a list in key order
// threaded through them; blocks above kMaxChunkSize are page regions of their
// own, tracked in a small hash table.
#include "loader/heap.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "loader/SplayTree.h"
#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/platform.h"
#include "support/Errors.h"

namespace
{

// Requests whose rounded size exceeds this go to the platform.
const size_t kMaxChunkSize = 16383;
// A free chunk keeps three 8-byte links behind its size field, so a block needs 24 usable bytes to
// become a free chunk again.
const size_t kMinUsableSize = 24;
// A chunk is split only when the remainder is a chunk of its own.
const size_t kMinChunkSize = 32;
// Must be a power of two, as _Bucket() masks the address with the count minus one.
const uint32 kLargeAllocationBuckets = 64;
// Shrinking a block of more than this many usable bytes to a third or less
// moves it, so that large leftovers are given back.
const size_t kReallocShrinkMinimum = 127;

// The header at the start of each chunk, inside the region itself. While a chunk is allocated only
// fSize stays valid: the caller's data begins right behind it and covers the links. fSize counts
// the whole chunk, itself included.
class FreeChunk
{
public:
    void SetTo(size_t size)
    {
        fSize = size;
        fNext = nullptr;
    }

    // Usable bytes: everything behind the size field.
    size_t Size() const { return fSize - sizeof(fSize); }
    size_t CompleteSize() const { return fSize; }

    // Cuts the chunk so that splitSize usable bytes remain and returns the rest. A chunk of 1000
    // bytes split at 104 keeps 112, and the rest has 888. The rest is computed before fSize is
    // overwritten, and the caller makes sure that it can hold a header.
    FreeChunk* Split(size_t splitSize)
    {
        splitSize = ROUND_UP(splitSize, 8);
        FreeChunk* chunk = (FreeChunk*)((uint8*)this + sizeof(fSize) + splitSize);
        chunk->SetTo(fSize - sizeof(fSize) - splitSize);
        fSize = sizeof(fSize) + splitSize;
        return chunk;
    }

    bool IsTouching(const FreeChunk* other) const
    {
        return other != nullptr &&
               (_End() == (const uint8*)other || other->_End() == (const uint8*)this);
    }

    // The chunk at the lower address absorbs the other and is returned, whichever of the two was
    // this. Both must touch and be out of the tree, since the size is part of the key.
    FreeChunk* Join(FreeChunk* other)
    {
        FreeChunk* low = other < this ? other : this;
        FreeChunk* high = other < this ? this : other;
        low->fSize += high->fSize;
        low->fNext = high->fNext;
        return low;
    }

    void* AllocatedAddress() { return (uint8*)this + sizeof(fSize); }
    static FreeChunk* SetToAllocated(void* address)
    {
        if (address == nullptr)
            return nullptr;
        return (FreeChunk*)((uint8*)address - sizeof(fSize));
    }

    FreeChunk*& Left() { return fLeft; }
    FreeChunk*& Right() { return fRight; }
    FreeChunk*& Next() { return fNext; }

private:
    const uint8* _End() const { return (const uint8*)this + fSize; }

    uint64 fSize;
    FreeChunk* fLeft;
    FreeChunk* fRight;
    FreeChunk* fNext;
};

static_assert(sizeof(FreeChunk) == kMinChunkSize);

struct FreeChunkKey {
    size_t size;
    const FreeChunk* chunk;
};

struct FreeChunkTreeDefinition {
    typedef FreeChunkKey KeyType;
    typedef FreeChunk NodeType;

    static KeyType GetKey(const FreeChunk* node) { return {node->Size(), node}; }
    static FreeChunk*& GetLeft(FreeChunk* node) { return node->Left(); }
    static FreeChunk*& GetRight(FreeChunk* node) { return node->Right(); }

    // The address breaks ties, so that chunks of equal size have distinct keys and can be in the
    // tree together.
    static int Compare(const KeyType& key, const FreeChunk* node)
    {
        size_t size = node->Size();
        if (key.size != size)
            return key.size < size ? -1 : 1;
        if (key.chunk != node)
            return key.chunk < node ? -1 : 1;
        return 0;
    }
};

// The splay tree plus the list of its nodes in key order.
class FreeChunkTree
{
public:
    FreeChunk* First() const { return fFirst; }

    void Clear()
    {
        fTree.Clear();
        fFirst = nullptr;
    }

    // The tree finds the predecessor in key order, and the chunk is linked in behind it; without a
    // predecessor it becomes the first. That keeps the list sorted without a walk.
    void Insert(FreeChunk* chunk)
    {
        if (!fTree.Insert(chunk))
            return;
        FreeChunk* previous = fTree.PreviousDontSplay(FreeChunkTreeDefinition::GetKey(chunk));
        FreeChunk*& link = previous != nullptr ? previous->Next() : fFirst;
        chunk->Next() = link;
        link = chunk;
    }

    // The predecessor is looked up with the key of the chunk just removed, so its size and its
    // list link must still be intact at this point.
    void Remove(FreeChunk* chunk)
    {
        if (!fTree.Remove(chunk))
            return;
        FreeChunk* previous = fTree.PreviousDontSplay(FreeChunkTreeDefinition::GetKey(chunk));
        FreeChunk*& link = previous != nullptr ? previous->Next() : fFirst;
        link = chunk->Next();
    }

    FreeChunk* FindClosestNotBelow(size_t size)
    {
        // A null address sorts before the chunks of the same size, so an exact fit is found, the
        // one at the lowest address first.
        return fTree.FindClosestNotBelow({size, nullptr});
    }

private:
    SplayTree<FreeChunkTreeDefinition> fTree;
    FreeChunk* fFirst = nullptr;
};

struct LargeAllocationRecord {
    void* address;
    uint64 size;
    LargeAllocationRecord* next;
};

// Equal to kMinUsableSize, so a record fits the smallest block.
static_assert(sizeof(LargeAllocationRecord) == 24);

class LargeAllocations
{
public:
    // The table is itself a heap block of 64 * 8 = 512 bytes, so the region must be usable before
    // this runs. Being small, it does not need the table it sets up.
    status_t Init()
    {
        LargeAllocationRecord** buckets = (LargeAllocationRecord**)heap::malloc(
            kLargeAllocationBuckets * sizeof(LargeAllocationRecord*));
        if (buckets == nullptr)
            return STATUS_NO_MEMORY;
        memset(buckets, 0, kLargeAllocationBuckets * sizeof(LargeAllocationRecord*));
        fBuckets = buckets;
        fBucketCount = kLargeAllocationBuckets;
        fCount = 0;
        return STATUS_OK;
    }

    void Clear()
    {
        fBuckets = nullptr;
        fBucketCount = 0;
        fCount = 0;
    }

    void Add(LargeAllocationRecord* record)
    {
        LargeAllocationRecord*& bucket = _Bucket(record->address);
        record->next = bucket;
        bucket = record;
        fCount++;
    }

    LargeAllocationRecord* Lookup(void* address) const
    {
        if (fBuckets == nullptr)
            return nullptr;
        for (LargeAllocationRecord* record = _Bucket(address); record != nullptr;
             record = record->next) {
            if (record->address == address)
                return record;
        }
        return nullptr;
    }

    // Unlinks and returns the record of the address, or null.
    LargeAllocationRecord* Remove(void* address)
    {
        if (fBuckets == nullptr)
            return nullptr;
        // Walking the links rather than the records lets the first record of a bucket be unlinked
        // like the others.
        for (LargeAllocationRecord** link = &_Bucket(address); *link != nullptr;
             link = &(*link)->next) {
            LargeAllocationRecord* record = *link;
            if (record->address == address) {
                *link = record->next;
                fCount--;
                return record;
            }
        }
        return nullptr;
    }

private:
    LargeAllocationRecord*& _Bucket(void* address) const
    {
        return fBuckets[((addr_t)address >> 3) & (fBucketCount - 1)];
    }

    LargeAllocationRecord** fBuckets = nullptr;
    uint32 fBucketCount = 0;
    uint32 fCount = 0;
};

uint8* sHeapBase;
uint8* sHeapEnd;
uint64 sMaxHeapSize;
// The sum of Size() over the free chunks. Their size fields are not in it, so they count as used.
uint64 sAvailable;
uint64 sMaxHeapUsage;
FreeChunkTree sFreeChunkTree;
LargeAllocations sLargeAllocations;

// A new boot has no heap until heap_init.
void reset_heap()
{
    sHeapBase = nullptr;
    sHeapEnd = nullptr;
    sMaxHeapSize = 0;
    sAvailable = 0;
    sMaxHeapUsage = 0;
    sFreeChunkTree.Clear();
    sLargeAllocations.Clear();
}

BootStateReset sHeapReset(reset_heap);

void update_max_heap_usage()
{
    uint64 usage = sMaxHeapSize - sAvailable;
    if (usage > sMaxHeapUsage)
        sMaxHeapUsage = usage;
}

bool is_in_heap(void* address)
{
    return (uint8*)address >= sHeapBase && (uint8*)address < sHeapEnd;
}

// The record comes from the region first; its 24 bytes take the small path, which ends the
// recursion. If the platform then has no memory, the record is given back.
void* malloc_large(size_t size)
{
    LargeAllocationRecord* record =
        (LargeAllocationRecord*)heap::malloc(sizeof(LargeAllocationRecord));
    if (record == nullptr) {
        dprintf("malloc_large(): Out of memory!\n");
        return nullptr;
    }

    record->size = size;
    record->address = nullptr;
    if (platform_allocate_region(&record->address, size, B_READ_AREA | B_WRITE_AREA, false) !=
        STATUS_OK) {
        dprintf("malloc_large(): Out of memory!\n");
        heap::free(record);
        return nullptr;
    }

    sLargeAllocations.Add(record);
    return record->address;
}

void free_large(void* address)
{
    LargeAllocationRecord* record = sLargeAllocations.Remove(address);
    if (record == nullptr)
        panic("free_large(%p): unknown allocation!\n", address);

    platform_free_region(address, record->size);
    heap::free(record);
}

} // namespace

namespace heap
{

// The order matters: the table is set up last because it allocates, which needs the bounds, the
// free chunk and sAvailable in place. At first only the chunk's 8-byte size field counts as used.
status_t init_region(void* base, void* top)
{
    sHeapBase = (uint8*)base;
    sHeapEnd = (uint8*)top;
    sMaxHeapSize = sHeapEnd - sHeapBase;

    // A new region starts empty: whatever the tree and the table held lived in
    // the previous one.
    sFreeChunkTree.Clear();
    sLargeAllocations.Clear();

    FreeChunk* chunk = (FreeChunk*)base;
    chunk->SetTo(sMaxHeapSize);
    sFreeChunkTree.Insert(chunk);
    sAvailable = chunk->Size();
    sMaxHeapUsage = sMaxHeapSize - sAvailable;

    return sLargeAllocations.Init();
}

void* malloc(size_t size)
{
    if (sHeapBase == nullptr || size == 0)
        return nullptr;

    // Sizes that cannot be rounded are far beyond any region.
    if (size > SIZE_MAX - 7) {
        dprintf("malloc_large(): Out of memory!\n");
        return nullptr;
    }
    if (size < kMinUsableSize)
        size = kMinUsableSize;
    size = ROUND_UP(size, 8);

    // Rounding comes first: 16376 bytes is the largest request served from the region, while 16377
    // becomes 16384 and goes to the platform.
    if (size > kMaxChunkSize)
        return malloc_large(size);

    if (sAvailable < size) {
        dprintf("malloc(): Out of memory allocating a block of %ld bytes, only %ld left!\n",
                (long)size, (long)sAvailable);
        return nullptr;
    }

    // Enough bytes in total may still be scattered over chunks that are each too small.
    FreeChunk* chunk = sFreeChunkTree.FindClosestNotBelow(size);
    if (chunk == nullptr) {
        dprintf("malloc(): Out of memory allocating a block of %ld bytes, no free chunks!\n",
                (long)size);
        return nullptr;
    }

    sFreeChunkTree.Remove(chunk);
    sAvailable -= chunk->Size();

    // A chunk with 992 usable bytes and a request of 104 leaves a rest of 880, so sAvailable falls
    // by 112, size field included. If less than a whole chunk would remain, the caller gets all of
    // it, and realloc() can use the surplus.
    if (chunk->Size() >= size + kMinChunkSize) {
        FreeChunk* rest = chunk->Split(size);
        sFreeChunkTree.Insert(rest);
        sAvailable += rest->Size();
    }

    update_max_heap_usage();
    return chunk->AllocatedAddress();
}

void free(void* address)
{
    if (address == nullptr)
        return;

    if (!is_in_heap(address)) {
        free_large(address);
        return;
    }

    FreeChunk* freedChunk = FreeChunk::SetToAllocated(address);
    // A block cannot be larger than everything in use; if it seems so, its size field was
    // overwritten.
    if (freedChunk->Size() > sMaxHeapSize - sAvailable)
        panic("freed chunk %p clobbered (%#zx)!\n", freedChunk, freedChunk->Size());

    // Walks the whole free list, so the cost of a free grows with the number of free chunks.
    for (FreeChunk* chunk = sFreeChunkTree.First(); chunk != nullptr; chunk = chunk->Next()) {
        if (chunk->Size() > sAvailable || chunk == freedChunk)
            panic("invalid chunk in free list (%p (%zu)), or double free\n", chunk, chunk->Size());
    }

    int joined = 0;
    // At most one neighbour lies below and one above, so the search ends after two joins. The
    // successor is read first, because joining changes the chunk's links.
    for (FreeChunk* chunk = sFreeChunkTree.First(); chunk != nullptr && joined < 2;) {
        FreeChunk* next = chunk->Next();
        if (freedChunk->IsTouching(chunk)) {
            // Taken out before the join, which changes the size that the tree finds it by.
            sFreeChunkTree.Remove(chunk);
            sAvailable -= chunk->Size();
            freedChunk = chunk->Join(freedChunk);
            joined++;
        }
        chunk = next;
    }

    sFreeChunkTree.Insert(freedChunk);
    sAvailable += freedChunk->Size();
    update_max_heap_usage();
}

void* realloc(void* address, size_t newSize)
{
    if (newSize == 0) {
        heap::free(address);
        return nullptr;
    }
    if (address == nullptr)
        return heap::malloc(newSize);

    size_t oldSize;
    if (is_in_heap(address)) {
        oldSize = FreeChunk::SetToAllocated(address)->Size();
    } else {
        LargeAllocationRecord* record = sLargeAllocations.Lookup(address);
        if (record == nullptr)
            panic("realloc(%p, %zu): unknown allocation!\n", address, newSize);
        oldSize = record->size;
    }

    // oldSize is the usable size, which may exceed what was requested, so small growth can stay in
    // place. A block of 304 bytes moves for 101 or fewer, as 304 / 3 is 101, and stays for 102.
    if (newSize > oldSize || (oldSize > kReallocShrinkMinimum && newSize <= oldSize / 3)) {
        void* newAddress = heap::malloc(newSize);
        // On failure the old block is neither freed nor changed.
        if (newAddress == nullptr)
            return nullptr;
        memcpy(newAddress, address, newSize < oldSize ? newSize : oldSize);
        heap::free(address);
        return newAddress;
    }

    return address;
}

void* calloc(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void* address = heap::malloc(total);
    if (address != nullptr)
        memset(address, 0, total);
    return address;
}

} // namespace heap

status_t heap_init(stage2_args* args)
{
    void* base;
    void* top;
    if (platform_init_heap(args, &base, &top) != STATUS_OK)
        return STATUS_ERROR;
    return heap::init_region(base, top);
}

void heap_release(stage2_args* args)
{
    // The platform needs the base address, so it is cleared only afterwards. From then on malloc()
    // returns null, and free() of an old block panics, as no range or table holds it any more.
    platform_release_heap(args, sHeapBase);
    sHeapBase = nullptr;
    sHeapEnd = nullptr;
    sFreeChunkTree.Clear();
    sLargeAllocations.Clear();
}

void heap_print_statistics()
{
    dprintf("maximum boot loader heap usage: %zu, currently used: %zu\n", (size_t)sMaxHeapUsage,
            (size_t)(sMaxHeapSize - sAvailable));
}

uint32 heap_available()
{
    // These bytes may be spread over several chunks, so one request of this size can still fail.
    return (uint32)sAvailable;
}

heap_usage heap_get_usage()
{
    return {sMaxHeapUsage, sMaxHeapSize};
}
