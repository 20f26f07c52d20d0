// The kernel's page tables as the processor walks them: the table it runs on
// is the one kernel_args names, all physical memory is mapped at the window
// with 2 MiB pages, and kernel space holds 4 KiB pages only where the loader
// assigned addresses.
#include "checks/HandOff.h"

namespace test_kernel
{

namespace
{

constexpr uint64 kLargePage = 0x200000;
constexpr uint64 kGigabyte = 0x40000000;
constexpr uint64 k4GiB = 0x100000000ULL;
constexpr uint64 kMemoryLimit = 0x8000000000ULL;
// The processor sets accessed and dirty as it goes.
constexpr uint64 kFlagMask = 0xFFF & ~0x60ULL;
// Compared for equality after masking with kFlagMask, which keeps 0xF9F of the entry: an extra
// flag among those bits fails a page just as a missing one does.
constexpr uint64 kWindowFlags = PAGE_PRESENT | PAGE_WRITABLE | PAGE_LARGE | PAGE_GLOBAL;
constexpr uint64 kKernelPageFlags = PAGE_PRESENT | PAGE_WRITABLE | PAGE_GLOBAL;

// Gives the end of the window that must be mapped: the highest end of any physical or allocated
// range, at least 4 GiB and otherwise rounded up to a whole GiB. Memory ending at 2 GiB gives 4
// GiB; memory ending at 4.25 GiB gives 5 GiB.
uint64 highest_physical_address(const kernel_args& args)
{
    uint64 highest = 0;
    for (uint32 i = 0; i < args.physical_memory_count; i++) {
        const address_range& range = args.physical_memory[i];
        if (range.start + range.size > highest)
            highest = range.start + range.size;
    }
    for (uint32 i = 0; i < args.physical_allocated_count; i++) {
        const address_range& range = args.physical_allocated[i];
        if (range.start + range.size > highest)
            highest = range.start + range.size;
    }
    return highest < k4GiB ? k4GiB : ROUND_UP(highest, kGigabyte);
}

// The kernel's address space: one page directory below the top 1 GiB.
constexpr uint64 kKernelSpaceEnd = kKernelBase + kGigabyte;

bool check_window(const HandOff& handOff, uint64 highest, Check& check)
{
    // One step per 2 MiB page, so a 4 GiB window takes 2048 translations. The caller limits
    // highest to 512 GiB, which also keeps this loop finite in practice when the ranges are
    // garbage.
    for (uint64 physical = 0; physical < highest; physical += kLargePage) {
        PageMapping mapping;
        uint64 address = kPhysicalWindow + physical;
        if (!handOff.Translate(address, &mapping))
            return check.Fail("window page %#llx is not mapped", (unsigned long long)address);
        // The size is compared as well as the address, since a run of 4 KiB pages could translate
        // to the same physical address.
        if (mapping.pageSize != kLargePage || mapping.physical != physical ||
            (mapping.entry & kFlagMask) != kWindowFlags)
            return check.Fail("window page %#llx: entry %#llx", (unsigned long long)address,
                              (unsigned long long)mapping.entry);
    }
    return true;
}

bool check_kernel_space(const HandOff& handOff, uint32* mapped, Check& check)
{
    const kernel_args& args = handOff.args;
    for (uint32 i = 0; i < args.virtual_allocated_count; i++) {
        // Only kernel space can hold the loader's pages; the allocated
        // ranges check says when a range lies elsewhere.
        const address_range& range = args.virtual_allocated[i];
        // Both ends are clamped to the kernel's 1 GiB, so a stray or wrapped range costs at most
        // 262144 steps. A range wholly outside gives a start at or above the end, and the loop
        // does not run.
        uint64 start = range.start < kKernelBase ? kKernelBase : range.start;
        uint64 end = range.start + range.size;
        if (end < range.start || end > kKernelSpaceEnd)
            end = kKernelSpaceEnd;
        for (uint64 address = start; address < end; address += kPageSize) {
            PageMapping mapping;
            // An assigned address without a page behind it is allowed and simply not counted; only
            // pages that are present have to be of the right kind.
            if (!handOff.Translate(address, &mapping))
                continue;
            if (mapping.pageSize != kPageSize || (mapping.entry & kFlagMask) != kKernelPageFlags)
                return check.Fail("kernel page %#llx: entry %#llx, %#llx bytes",
                                  (unsigned long long)address, (unsigned long long)mapping.entry,
                                  (unsigned long long)mapping.pageSize);
            (*mapped)++;
        }
    }
    PageMapping mapping;
    // virtual_end is the first address past those in use, so a page there would be one that the
    // record does not account for. Zero is skipped as not set.
    if (args.virtual_end != 0 && handOff.Translate(args.virtual_end, &mapping))
        return check.Fail("virtual_end %#llx is mapped", (unsigned long long)args.virtual_end);
    return true;
}

} // namespace

void check_page_tables(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    // The page table register carries flag bits beside the address; they are masked off before the
    // comparison.
    uint64 root = handOff.state.pageTable & PAGE_ADDRESS_MASK;
    if (root != args.page_directory_physical) {
        check.Fail("running on %#llx, page_directory_physical %#x", (unsigned long long)root,
                   args.page_directory_physical);
        return;
    }
    PageMapping mapping;
    // Both names of the top-level table must agree: walking the virtual address has to end at the
    // physical table the processor runs on.
    if (!handOff.Translate(args.page_directory_virtual, &mapping) || mapping.physical != root) {
        check.Fail("page_directory_virtual %#llx does not map the table",
                   (unsigned long long)args.page_directory_virtual);
        return;
    }
    uint64 highest = highest_physical_address(args);
    // The lower bound looks redundant, as the result is at least 4 GiB, but rounding up an end
    // near the top of 64 bits wraps to a small number. Without it such a record would get a window
    // that is too short, or none, to check.
    if (highest > kMemoryLimit || highest < k4GiB) {
        check.Fail("memory up to %#llx, above 512 GiB", (unsigned long long)highest);
        return;
    }
    // check_kernel_space only adds to this, so it has to start at zero.
    uint32 mapped = 0;
    if (!check_window(handOff, highest, check) || !check_kernel_space(handOff, &mapped, check))
        return;
    check.Note("window of %llu GiB, %u kernel pages", (unsigned long long)(highest / kGigabyte),
               mapped);
}

} // namespace test_kernel
