// The kernel's page tables in the report: the runs the processor would map,
// read from the simulated physical memory they were built in.
#include "hand_off_report.h"

#include "host/ArenaMemory.h"
#include "host/PageTableRanges.h"

namespace orvia_boot
{

using json = report_json;

namespace
{

// Callback for list_mapped_ranges. The context must be the ArenaMemory that describe_page_tables
// passes along, because the cast is unchecked; the result of Read tells the walker whether the
// entry could be fetched.
bool read_entry(const void* context, uint64 physical, uint64* entry)
{
    return ((const test_kernel::ArenaMemory*)context)->Read(physical, entry, sizeof(*entry));
}

// Sizes other than 1 GiB (0x40000000) and 2 MiB (0x200000) fall through to "4K" without a check.
const char* page_size_name(uint64 pageSize)
{
    return pageSize == 0x40000000 ? "1G" : pageSize == 0x200000 ? "2M" : "4K";
}

// Names come out in the order of the table, whatever the bit positions. A bit without a row here
// is dropped silently, and flags of 0 give an empty array.
json flag_names(uint64 flags)
{
    static const struct {
        uint64 bit;
        const char* name;
    } kFlags[] = {
        {test_kernel::PAGE_PRESENT, "present"},
        {test_kernel::PAGE_WRITABLE, "writable"},
        {test_kernel::PAGE_USER, "user"},
        {test_kernel::PAGE_GLOBAL, "global"},
        {test_kernel::PAGE_NO_EXECUTE, "no-execute"},
        {test_kernel::PAGE_WRITE_THROUGH, "write-through"},
        {test_kernel::PAGE_CACHE_DISABLE, "cache-disable"},
    };
    json names = json::array();
    for (const auto& flag : kFlags) {
        if ((flags & flag.bit) != 0)
            names.push_back(flag.name);
    }
    return names;
}

} // namespace

json describe_page_tables(sim::Machine& machine, uint64 pageTable)
{
    // Lent to read_entry by address, so it has to live until the walk is done.
    test_kernel::ArenaMemory physical(machine.Memory());
    json ranges = json::array();
    for (const test_kernel::MappedRange& range :
         test_kernel::list_mapped_ranges(read_entry, &physical, pageTable)) {
        ranges.push_back({{"virtual", hex(range.virtualStart)},
                          {"physical", hex(range.physicalStart)},
                          {"size", hex(range.size)},
                          {"page_size", page_size_name(range.pageSize)},
                          {"flags", flag_names(range.flags)}});
    }
    return ranges;
}

} // namespace orvia_boot
