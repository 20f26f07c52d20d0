#include <gtest/gtest.h>

#include "host/PageTableRanges.h"
#include "support/FakeHandOff.h"

namespace test_kernel
{

void PrintTo(const MappedRange& range, std::ostream* out)
{
    *out << std::hex << "{" << range.virtualStart << " -> " << range.physicalStart << ", "
         << range.size << ", page " << range.pageSize << ", flags " << range.flags << "}";
}

} // namespace test_kernel

namespace
{

using test_kernel::MappedRange;

constexpr uint64 kTable = 0x7;
constexpr uint64 k4K = 0x1000, k2M = 0x200000, k1G = 0x40000000;
constexpr uint64 kNoExecute = test_kernel::PAGE_NO_EXECUTE;

struct CountingMemory {
    test::FakePhysicalMemory memory;
    mutable unsigned reads = 0;

    void Set(uint64 table, unsigned slot, uint64 entry)
    {
        memory.Write(table + slot * 8, &entry, sizeof(entry));
    }
};

bool read_entry(const void* context, uint64 physical, uint64* entry)
{
    const CountingMemory* memory = (const CountingMemory*)context;
    memory->reads++;
    return memory->memory.Read(physical, entry, sizeof(*entry));
}

TEST(PageTableRanges, RunsJoinOnlyWhereAddressesPageSizeAndFlagsContinue)
{
    CountingMemory tables;
    const uint64 pml4 = 0x1000, pdpt = 0x2000, pd = 0x3000, pt = 0x4000;
    const uint64 upperPdpt = 0x5000, upperPd = 0x6000, upperPt = 0x7000;
    // Every table exists, all entries clear.
    for (uint64 table = pml4; table <= upperPt; table += k4K)
        tables.Set(table, 511, 0);

    tables.Set(pml4, 0, pdpt | kTable);
    // A table the memory does not hold counts as a hole.
    tables.Set(pml4, 1, 0x99000 | kTable);
    tables.Set(pdpt, 0, pd | kTable);
    tables.Set(pd, 0, pt | kTable);
    tables.Set(pt, 0, 0x100000 | 0x103);
    tables.Set(pt, 1, 0x101000 | 0x103);
    tables.Set(pt, 2, 0x102000 | 0x101); // read-only
    tables.Set(pt, 3, 0x200000 | 0x101); // the physical address jumps
    tables.Set(pt, 5, 0x205000 | 0x101); // after a hole
    tables.Set(pt, 511, 0x1FF000 | 0x103);
    // Continues the last 4K page in both addresses, but with 2M pages.
    tables.Set(pd, 1, 0x200000 | 0x183);
    tables.Set(pd, 2, 0x400000 | 0x183);
    tables.Set(pd, 3, 0x600000 | 0x183 | kNoExecute);
    tables.Set(pdpt, 1, 0x40000000 | 0x83);
    // Upper levels take away user and writable rights and add no-execute.
    tables.Set(pml4, 511, upperPdpt | kTable | kNoExecute);
    tables.Set(upperPdpt, 510, upperPd | kTable);
    tables.Set(upperPd, 0, upperPt | 0x3);
    tables.Set(upperPt, 0, 0x800000 | 0x107);
    tables.Set(upperPt, 1, 0x801000 | 0x105);

    std::vector<MappedRange> ranges = test_kernel::list_mapped_ranges(read_entry, &tables, pml4);
    std::vector<MappedRange> expected = {
        {0, 0x100000, 2 * k4K, k4K, 0x103},
        {0x2000, 0x102000, k4K, k4K, 0x101},
        {0x3000, 0x200000, k4K, k4K, 0x101},
        {0x5000, 0x205000, k4K, k4K, 0x101},
        {0x1FF000, 0x1FF000, k4K, k4K, 0x103},
        {0x200000, 0x200000, 2 * k2M, k2M, 0x183},
        {0x600000, 0x600000, k2M, k2M, 0x183 | kNoExecute},
        {k1G, k1G, k1G, k1G, 0x83},
        {0xFFFFFFFF80000000, 0x800000, k4K, k4K, 0x103 | kNoExecute},
        {0xFFFFFFFF80001000, 0x801000, k4K, k4K, 0x101 | kNoExecute},
    };
    EXPECT_EQ(ranges, expected);
    // Each step reads at most four entries and passes one entry of the
    // seven tables reached (the unreadable one included).
    EXPECT_LE(tables.reads, 4u * 512 * 8);
}

TEST(PageTableRanges, EmptyTablesMapNothing)
{
    CountingMemory tables;
    tables.Set(0x1000, 511, 0);
    EXPECT_TRUE(test_kernel::list_mapped_ranges(read_entry, &tables, 0x1000).empty());
    EXPECT_EQ(tables.reads, 512u);
}

} // namespace
