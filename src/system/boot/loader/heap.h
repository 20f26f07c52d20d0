// The loader's heap: every object of the loader lives here until the hand-off.
// In the EFI build the C library's malloc and operator new forward to
// heap::malloc and friends; on the host they stay the host's, and tests drive
// this heap directly over a region they hand it.
#ifndef LOADER_HEAP_H
#define LOADER_HEAP_H

#include <stddef.h>

#include "loader/stage2_args.h"
#include "support/SupportDefs.h"

// Takes the heap's region from platform_init_heap.
status_t heap_init(stage2_args* args);
// Gives the region back to the platform; the heap is unusable afterwards.
void heap_release(stage2_args* args);
void heap_print_statistics();
// Bytes still free in the heap's own region.
uint32 heap_available();

// The most bytes of the heap's own region in use at once since it was set up,
// and the region's size; blocks too large for it are the platform's pages.
struct heap_usage {
    uint64 high_water_mark;
    uint64 size;
};
heap_usage heap_get_usage();

namespace heap
{

void* malloc(size_t size);
void free(void* address);
void* realloc(void* address, size_t newSize);
void* calloc(size_t count, size_t size);

// Sets the heap up over [base, top) without asking the platform; heap_init
// ends here, and host tests call it with a region of their own.
status_t init_region(void* base, void* top);

} // namespace heap

#endif
