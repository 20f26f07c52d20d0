#include "host/PageTableRanges.h"

namespace test_kernel
{

namespace
{

// The two canonical halves of the 48-bit address space.
constexpr uint64 kLowerHalfEnd = 1ULL << 47;
constexpr uint64 kUpperHalfStart = ~(kLowerHalfEnd - 1);

void add_page(std::vector<MappedRange>& ranges, uint64 address, const PageMapping& mapping)
{
    if (!ranges.empty()) {
        MappedRange& last = ranges.back();
        if (last.virtualStart + last.size == address &&
            last.physicalStart + last.size == mapping.physical &&
            last.pageSize == mapping.pageSize && last.flags == mapping.access) {
            last.size += mapping.pageSize;
            return;
        }
    }
    ranges.push_back(
        {address, mapping.physical, mapping.pageSize, mapping.pageSize, mapping.access});
}

// Steps through [start, end) a page or an unmapped span at a time; both are
// aligned to their size, so every step lands on the next entry.
void walk_half(PageTableReader reader, const void* context, uint64 pageTable, uint64 start,
               uint64 end, std::vector<MappedRange>& ranges)
{
    uint64 address = start;
    while (true) {
        PageMapping mapping;
        uint64 unmapped = 0;
        uint64 step;
        if (walk_page_tables(reader, context, pageTable, address, &mapping, &unmapped)) {
            add_page(ranges, address, mapping);
            step = mapping.pageSize;
        } else {
            step = unmapped;
        }
        // The upper half ends at the top of the address space (end 0).
        if (step == 0 || address + step == end || address + step < address)
            return;
        address += step;
    }
}

} // namespace

std::vector<MappedRange> list_mapped_ranges(PageTableReader reader, const void* context,
                                            uint64 pageTable)
{
    std::vector<MappedRange> ranges;
    walk_half(reader, context, pageTable, 0, kLowerHalfEnd, ranges);
    walk_half(reader, context, pageTable, kUpperHalfStart, 0, ranges);
    return ranges;
}

} // namespace test_kernel
