// The kernel arguments, their range tables and the allocator for memory that
// the kernel keeps.
#include "loader/kernel_args.h"
#include "loader/boot_state.h"

#include <string.h>

#include "loader/debug.h"
#include "loader/platform.h"
#include "support/Errors.h"

// Aligned so that the 32-bit counts in the packed record are aligned too.
alignas(8) kernel_args gKernelArgs;

namespace
{

// Requests above this that do not fit the current chunk get a region of their
// own rather than a new chunk, so that little of a chunk is abandoned.
const size_t kOwnRegionThreshold = KernelArgsAllocator::kChunkSize / 2;
const uint64 k4GiB = 0x100000000ull;

struct kernel_args_state {
    KernelArgsAllocator allocator;
    bool ignoreBeyond4GiB = false;
};

BootState<kernel_args_state> sKernelArgsState;

// Works on a copy of the count and stores it back whatever the status, so the record has the count
// that insert_address_range left. Checking the status is left to the caller.
status_t insert_range(address_range* ranges, uint32& count, uint32 max, uint64 start, uint64 size)
{
    uint32 numRanges = count;
    status_t status = insert_address_range(ranges, &numRanges, max, start, size);
    count = numRanges;
    return status;
}

// Rounds up, so the caller must have reserved alignment - 1 spare bytes: 0x1003 with alignment 8
// becomes 0x1008, while alignment 1 changes nothing.
void* align_block(void* block, uint8 alignment)
{
    return (void*)ROUND_UP((addr_t)block, (addr_t)alignment);
}

// The table describes memory by kernel address, not by loader address. A full table is fatal,
// since the region would otherwise reach the kernel unrecorded.
void add_kernel_args_range(void* address, size_t size)
{
    uint64 kernelAddress = 0;
    platform_bootloader_address_to_kernel_address(address, &kernelAddress);
    if (insert_range(gKernelArgs.kernel_args_ranges, gKernelArgs.kernel_args_range_count,
                     MAX_KERNEL_ARGS_RANGE, kernelAddress, size) != STATUS_OK) {
        panic("kernel_args max range too low!\n");
    }
}

} // namespace

status_t insert_physical_memory_range(uint64 start, uint64 size)
{
    return insert_range(gKernelArgs.physical_memory, gKernelArgs.physical_memory_count,
                        MAX_PHYSICAL_MEMORY_RANGE, start, size);
}

status_t remove_physical_memory_range(uint64 start, uint64 size)
{
    // Cutting a hole in the middle of a range leaves two pieces, so the count can rise as well as
    // fall.
    uint32 count = gKernelArgs.physical_memory_count;
    status_t status = remove_address_range(gKernelArgs.physical_memory, &count,
                                           MAX_PHYSICAL_MEMORY_RANGE, start, size);
    gKernelArgs.physical_memory_count = count;
    return status;
}

uint64 total_physical_memory()
{
    return total_address_ranges_size(gKernelArgs.physical_memory,
                                     gKernelArgs.physical_memory_count);
}

status_t insert_physical_allocated_range(uint64 start, uint64 size)
{
    return insert_range(gKernelArgs.physical_allocated, gKernelArgs.physical_allocated_count,
                        MAX_PHYSICAL_ALLOCATED_RANGE, start, size);
}

status_t insert_virtual_allocated_range(uint64 start, uint64 size)
{
    return insert_range(gKernelArgs.virtual_allocated, gKernelArgs.virtual_allocated_count,
                        MAX_VIRTUAL_ALLOCATED_RANGE, start, size);
}

void ignore_physical_memory_ranges_beyond_4gb()
{
    sKernelArgsState->ignoreBeyond4GiB = true;
    address_range* ranges = gKernelArgs.physical_memory;
    uint32 count = gKernelArgs.physical_memory_count;
    sort_address_ranges(ranges, count);

    while (count > 0) {
        address_range& range = ranges[count - 1];
        uint64 end = range.start + range.size;
        if (range.start >= k4GiB) {
            dprintf("ignore_physical_memory_ranges_beyond_4gb(): ignoring range: %#lx - %#lx\n",
                    (unsigned long)range.start, (unsigned long)end);
            gKernelArgs.ignored_physical_memory += range.size;
            count--;
            continue;
        }
        if (end > k4GiB) {
            dprintf("ignore_physical_memory_ranges_beyond_4gb(): ignoring range: %#lx - %#lx\n",
                    (unsigned long)k4GiB, (unsigned long)end);
            gKernelArgs.ignored_physical_memory += end - k4GiB;
            range.size = k4GiB - range.start;
        }
        break;
    }

    gKernelArgs.physical_memory_count = count;
}

bool physical_memory_beyond_4gb_ignored()
{
    return sKernelArgsState->ignoreBeyond4GiB;
}

// Both sizes count from the start of the region. They differ only for a block with its own region,
// where the alignment padding is requested but not recorded.
void* KernelArgsAllocator::_AllocateRegion(size_t size, size_t recordedSize)
{
    void* region = nullptr;
    if (platform_allocate_region(&region, size, B_READ_AREA | B_WRITE_AREA, false) != STATUS_OK)
        return nullptr;
    add_kernel_args_range(region, recordedSize);
    return region;
}

void* KernelArgsAllocator::Allocate(size_t size, uint8 alignment)
{
    // Without this check a huge size would wrap around to a small request and the caller would get
    // a block that is too short.
    if (size > SIZE_MAX - alignment)
        return nullptr;
    // Reserves the worst-case padding up front: 10 bytes at alignment 8 take 17, enough wherever
    // the free space begins.
    size_t needed = size + alignment - 1;

    if (fFirstFree != nullptr && needed <= fFree) {
        void* block = align_block(fFirstFree, alignment);
        fFirstFree += needed;
        fFree -= needed;
        fLast = block;
        return block;
    }

    // The chunk state stays as it is, so such a block is never given back.
    if (needed > kOwnRegionThreshold && needed > fFree) {
        // With 10,000 bytes left, a request for 40,000 lands here and the chunk stays in use,
        // while one for 20,000 starts a new chunk. The last small block can still be given back
        // afterwards.
        void* region = _AllocateRegion(needed, size);
        return region != nullptr ? align_block(region, alignment) : nullptr;
    }

    // Whatever was left in the old chunk is abandoned.
    uint8* chunk = (uint8*)_AllocateRegion(kChunkSize, kChunkSize);
    // Nothing has been changed yet, so after a failure the old chunk still serves smaller
    // requests.
    if (chunk == nullptr)
        return nullptr;
    fFirstFree = chunk + needed;
    fFree = kChunkSize - needed;
    fLast = align_block(chunk, alignment);
    return fLast;
}

void KernelArgsAllocator::Free(void* block)
{
    if (block == nullptr || block != fLast)
        return;

    // Padding in front of the block stays lost. If free space began at 0x1003, a 10-byte block at
    // alignment 8 sits at 0x1008 and free space moves to 0x1014; giving it back regains 12 of the
    // 17 bytes.
    fFree += fFirstFree - (uint8*)block;
    fFirstFree = (uint8*)block;
    // The block before this one is not remembered, so only one step back is possible until the
    // next allocation.
    fLast = nullptr;
}

void* kernel_args_malloc(size_t size, uint8 alignment)
{
    return sKernelArgsState->allocator.Allocate(size, alignment);
}

char* kernel_args_strdup(const char* string)
{
    if (string == nullptr || string[0] == '\0')
        return nullptr;

    size_t length = strlen(string) + 1;
    char* copy = (char*)kernel_args_malloc(length, 1);
    if (copy != nullptr)
        memcpy(copy, string, length);
    return copy;
}

void kernel_args_free(void* block)
{
    sKernelArgsState->allocator.Free(block);
}

KernelArgsAllocator kernel_args_allocator()
{
    return sKernelArgsState->allocator;
}

void kernel_args_set_allocator(const KernelArgsAllocator& allocator)
{
    sKernelArgsState->allocator = allocator;
}
