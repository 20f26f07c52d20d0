// The mappings of a set of page tables as the processor sees them, as maximal
// runs: neighbouring pages join a run when their virtual and physical
// addresses continue and their page size and flags agree.
#ifndef TEST_KERNEL_HOST_PAGE_TABLE_RANGES_H
#define TEST_KERNEL_HOST_PAGE_TABLE_RANGES_H

#include <vector>

#include "checks/HandOffMemory.h"

namespace test_kernel
{

struct MappedRange {
    uint64 virtualStart;
    uint64 physicalStart;
    uint64 size;
    // 4096, 2 MiB or 1 GiB.
    uint64 pageSize;
    // PageMapping::access of every page of the run.
    uint64 flags;

    bool operator==(const MappedRange&) const = default;
};

// In address order, lower half first. Each step of the walk reads one path
// of at most four entries and moves past one entry (a page or a hole), so
// the walk is linear in the entries of the tables.
std::vector<MappedRange> list_mapped_ranges(PageTableReader reader, const void* context,
                                            uint64 pageTable);

} // namespace test_kernel

#endif
