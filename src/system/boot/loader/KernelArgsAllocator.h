// The allocator behind kernel_args_malloc: small blocks are cut from 64 KiB
// chunks of platform memory, large ones get a region of their own. All of it
// is recorded in gKernelArgs.kernel_args_ranges, so the kernel keeps it.
#ifndef LOADER_KERNEL_ARGS_ALLOCATOR_H
#define LOADER_KERNEL_ARGS_ALLOCATOR_H

#include <stddef.h>

#include "support/SupportDefs.h"

class KernelArgsAllocator
{
public:
    static constexpr size_t kChunkSize = 65536;

    void* Allocate(size_t size, uint8 alignment);
    // Only the most recent block can be given back.
    void Free(void* block);

private:
    void* _AllocateRegion(size_t size, size_t recordedSize);

    uint8* fFirstFree = nullptr;
    // A whole chunk before the first one exists, so that the first request
    // starts a chunk whenever it fits in one.
    size_t fFree = kChunkSize;
    void* fLast = nullptr;
};

#endif
