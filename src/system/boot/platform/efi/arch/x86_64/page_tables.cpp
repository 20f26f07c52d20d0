// The kernel's page tables: all physical memory in 2 MiB pages, identity
// mapped for the processors' first steps and again in the physical window,
// and the kernel's address space in 4 KiB pages from the regions.
#include <string.h>

#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/memory_map.h"
#include "platform/efi/mmu.h"

namespace
{

const uint64 kPageSize = 4096;
const uint64 kLargePageSize = 0x200000;
const uint64 kGiB = 0x40000000;
const uint64 kMemoryLimit = 0x8000000000ULL; // 512 GiB
const uint64 kKernelBase = 0xffffffff80000000ULL;
// The one page directory of kernel space ends here.
const uint64 kKernelSpaceEnd = 0xffffffffc0000000ULL;
const uint32 kEntries = 512;

const uint64 kTableFlags = 0x7;        // present, writable, user
const uint64 kLargePageFlags = 0x183;  // present, writable, 2 MiB, global
const uint64 kKernelPageFlags = 0x103; // present, writable, global

const uint32 kIdentitySlot = 0;
const uint32 kPhysicalWindowSlot = 510;
const uint32 kKernelSpaceSlot = 511;
const uint32 kKernelDirectorySlot = 510;

uint64* new_table()
{
    uint64* table = (uint64*)mmu_allocate_page();
    memset(table, 0, kPageSize);
    return table;
}

uint64 table_entry(uint64* table)
{
    return (addr_t)table | kTableFlags;
}

uint64 highest_physical_address(const efi_memory_descriptor* map, size_t count,
                                size_t descriptorSize)
{
    uint64 highest = 0;
    for (size_t i = 0; i < count; i++) {
        uint64 end = memory_descriptor_end(memory_map_entry(map, descriptorSize, i));
        if (end > highest)
            highest = end;
    }
    if (highest < 4 * kGiB)
        return 4 * kGiB;
    if (highest > kMemoryLimit)
        panic("Can't currently support more than 512GB of RAM!");
    return ROUND_UP(highest, kGiB);
}

void map_physical_memory(uint64* pml4, uint64 highest)
{
    uint64* pdpt = new_table();
    pml4[kIdentitySlot] = table_entry(pdpt);
    pml4[kPhysicalWindowSlot] = table_entry(pdpt);

    for (uint64 gib = 0; gib < highest / kGiB; gib++) {
        uint64* directory = new_table();
        pdpt[gib] = table_entry(directory);
        for (uint32 i = 0; i < kEntries; i++)
            directory[i] = (gib * kGiB + i * kLargePageSize) | kLargePageFlags;
    }
}

struct KernelSpace {
    uint64* directory;
    uint64 end;
};

// Each page once, from the regions rather than by a lookup for every page of
// kernel space. A page that an earlier region mapped stays as it is.
void map_kernel_region(uint64 kernelAddress, addr_t physicalAddress, uint64 size, void* data)
{
    KernelSpace& space = *(KernelSpace*)data;
    if (kernelAddress < kKernelBase || kernelAddress >= space.end)
        return;
    uint64 end = size < space.end - kernelAddress ? kernelAddress + size : space.end;
    for (uint64 page = ROUND_UP(kernelAddress, kPageSize); page < end; page += kPageSize) {
        uint64 index = (page - kKernelBase) / kPageSize;
        uint64* table = (uint64*)(space.directory[index / kEntries] & ~(kPageSize - 1));
        if (table[index % kEntries] == 0)
            table[index % kEntries] = (page - kernelAddress + physicalAddress) | kKernelPageFlags;
    }
}

void map_kernel_space(uint64* pml4, uint64 end)
{
    if (end > kKernelSpaceEnd)
        panic("Kernel address space beyond %#lx is not supported!", (unsigned long)kKernelSpaceEnd);

    uint64* pdpt = new_table();
    pml4[kKernelSpaceSlot] = table_entry(pdpt);
    uint64* directory = new_table();
    pdpt[kKernelDirectorySlot] = table_entry(directory);

    // A page table for every 2 MiB up to the end; pages without a region stay
    // not present.
    for (uint64 i = 0; kKernelBase + i * kPageSize < end; i += kEntries)
        directory[i / kEntries] = table_entry(new_table());

    KernelSpace space = {directory, end};
    mmu_for_each_kernel_region(map_kernel_region, &space);
}

} // namespace

uint64 arch_mmu_generate_post_efi_page_tables(size_t memoryMapSize,
                                              efi_memory_descriptor* memoryMap,
                                              size_t descriptorSize, uint32 descriptorVersion)
{
    // page_directory_physical has 32 bits, and the other processors load it
    // into CR3 while they still run 32-bit code.
    void* address = nullptr;
    if (mmu_allocate_region_below_4gb(&address, kPageSize) != STATUS_OK)
        panic("Failed to allocate PML4.");
    uint64* pml4 = (uint64*)address;
    memset(pml4, 0, kPageSize);
    gKernelArgs.page_directory_physical = (uint32)(addr_t)pml4;
    uint64 pml4Kernel = 0;
    platform_bootloader_address_to_kernel_address(pml4, &pml4Kernel);
    gKernelArgs.page_directory_virtual = pml4Kernel;

    uint64 end = get_current_virtual_address();
    gKernelArgs.virtual_allocated[0] = {kKernelBase, end - kKernelBase};
    gKernelArgs.virtual_allocated_count = 1;
    gKernelArgs.virtual_end = ROUND_UP(end, kLargePageSize);

    size_t count = memory_map_count(memoryMapSize, descriptorSize);
    map_physical_memory(pml4, highest_physical_address(memoryMap, count, descriptorSize));
    map_kernel_space(pml4, end);
    return (addr_t)pml4;
}
