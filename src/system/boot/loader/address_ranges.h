// Arrays of address ranges with a 32-bit count, as the kernel arguments carry
// them: physical memory, allocated physical and virtual ranges, the memory of
// the kernel arguments themselves.
#ifndef LOADER_ADDRESS_RANGES_H
#define LOADER_ADDRESS_RANGES_H

#include "support/SupportDefs.h"

// Packed because the arrays in kernel_args start at offsets that are not
// multiples of 8.
struct address_range {
    uint64 start;
    uint64 size;
} B_PACKED;

static_assert(sizeof(address_range) == 16);

// Adds [start, start + size), start rounded down and size rounded up to pages,
// merging it with every range it overlaps or touches. STATUS_ENTRY_NOT_FOUND
// when it needs a new entry and the array holds maxRanges already.
status_t insert_address_range(address_range* ranges, uint32* _numRanges, uint32 maxRanges,
                              uint64 start, uint64 size);
// Takes the page-rounded range out of the array, cutting and splitting ranges.
status_t remove_address_range(address_range* ranges, uint32* _numRanges, uint32 maxRanges,
                              uint64 start, uint64 size);
// The lowest address at or above base where size bytes touch no range.
bool get_free_address_range(const address_range* ranges, uint32 numRanges, uint64 base, uint64 size,
                            uint64* _rangeBase);
bool is_address_range_covered(const address_range* ranges, uint32 numRanges, uint64 base,
                              uint64 size);
uint64 total_address_ranges_size(const address_range* ranges, uint32 numRanges);
// Ascending by start; equal starts keep their order.
void sort_address_ranges(address_range* ranges, uint32 numRanges);

#endif
