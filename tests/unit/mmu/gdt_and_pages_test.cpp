/*
 * Checks the boot descriptor table and the loader's page, device and region allocations on a
 * simulated machine. Each test builds its own machine first, since the loader calls work on that
 * machine's memory. Allocations are followed into the kernel's address space: a region or device
 * range gets its kernel address when it is first translated, which moves the current virtual
 * address on, while a single page has none.
 */
#include <gtest/gtest.h>

#include "loader/kernel_args.h"
#include "mmu_test_support.h"
#include "platform/efi/mmu.h"

using namespace mmu_test;

TEST(BootGDT, DescriptorsAndTheirAddressInThePhysicalWindow)
{
    sim::Machine machine;
    arch_mmu_init();
    const uint64 expected[] = {0, 0x00af98000000ffffULL, 0x008f92000000ffffULL,
                               0, 0x008ff2000000ffffULL, 0x00aff8000000ffffULL};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(gBootGDT[i], expected[i]) << "selector " << i * 8;

    uint16 limit = gLongGDTR.limit;
    // Six entries of 8 bytes make 48, and the limit is the last valid offset, 47 or 0x2f.
    EXPECT_EQ(limit, 0x2f);
    uint64 base = gLongGDTR.base;
    // The base is the table's loader address plus the fixed offset of the physical window, not the
    // loader address itself.
    EXPECT_EQ(base, (addr_t)gBootGDT + 0xffffff0000000000ULL);
    // The register image is a limit followed directly by the base.
    EXPECT_EQ(memcmp((uint8*)&gLongGDTR + 2, &base, 8), 0);
    char line[64];
    snprintf(line, sizeof(line), "GDT at 0x%lx\n", (unsigned long)base);
    EXPECT_NE(loader_log().find(line), std::string::npos);
}

TEST(MmuPages, SinglePagesAreLoaderDataButNoRegions)
{
    sim::Machine machine;
    uint64_t freePages = machine.Memory().FreePageCount();
    addr_t page = mmu_allocate_page();
    EXPECT_EQ(page % 4096, 0u);
    EXPECT_TRUE(machine.Memory().Contains(page, 4096));
    EXPECT_EQ(machine.Memory().FreePageCount(), freePages - 1);
    uint64 kernel;
    // A single page is not recorded as a region, so translating its address has to fail.
    EXPECT_EQ(platform_bootloader_address_to_kernel_address((void*)page, &kernel), STATUS_ERROR);
}

TEST(MmuPages, NoPageLeftIsFatal)
{
    sim::Machine machine({.memory_size = 1 << 20});
    efi_physical_address address;
    // Takes every free page first, so that the next single-page request cannot succeed.
    ASSERT_EQ(machine.Memory().AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                             machine.Memory().FreePageCount(), &address),
              EFI_SUCCESS);
    std::string text = panic_text(machine, [] { mmu_allocate_page(); });
    EXPECT_NE(text.find("Unabled to allocate memory: "), std::string::npos) << text;
}

TEST(MmuPages, DeviceRangesAreRoundedOutToPagesAndKeepTheirAddress)
{
    sim::Machine machine;
    // The kernel arguments are a global that a new machine does not reset, so ranges from an
    // earlier test would change the count.
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    EXPECT_EQ(mmu_map_physical_memory(0xfed00ff0, 0x20, 0), 0xfed00ff0u);
    uint32 count = gKernelArgs.physical_allocated_count;
    ASSERT_EQ(count, 1u);
    address_range range = gKernelArgs.physical_allocated[0];
    // The range runs from 0xfed00ff0 to 0xfed01010 and so touches two pages, although it is just
    // 0x20 bytes long. The returned address still keeps the offset 0xff0.
    EXPECT_EQ(range.start, 0xfed00000u);
    EXPECT_EQ(range.size, 0x2000u);

    uint64 before = get_current_virtual_address();
    uint64 kernel;
    ASSERT_EQ(platform_bootloader_address_to_kernel_address((void*)0xfed01008, &kernel), STATUS_OK);
    // 0xfed01008 lies 0x1008 into the recorded range, and the translation reserves the whole
    // 0x2000 bytes.
    EXPECT_EQ(kernel, before + 0x1008);
    EXPECT_EQ(get_current_virtual_address(), before + 0x2000);
}

TEST(MmuPages, DeviceRangeThatCannotBeRecorded)
{
    sim::Machine machine;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    // Ranges apart from each other fill the array.
    for (uint64 i = 0; i < MAX_PHYSICAL_ALLOCATED_RANGE; i++)
        ASSERT_EQ(mmu_map_physical_memory(0x10000000 + i * 0x10000, 1, 0),
                  0x10000000 + i * 0x10000);
    // With the array full, the call returns this value instead of the requested address.
    EXPECT_EQ(mmu_map_physical_memory(0x20000000, 1, 0), 0xffffffff80000000ULL);
}

TEST(MmuPages, RegionsBelow4GiBAreOrdinaryRegions)
{
    sim::Machine machine;
    void* region = nullptr;
    ASSERT_EQ(mmu_allocate_region_below_4gb(&region, 5000), STATUS_OK);
    // 5000 bytes take two pages, so the region's end is 8192 bytes after its start.
    EXPECT_LT((addr_t)region + 8192, 0x100000000ULL);
    uint64 before = get_current_virtual_address();
    uint64 kernel;
    ASSERT_EQ(platform_bootloader_address_to_kernel_address((uint8*)region + 4999, &kernel),
              STATUS_OK);
    EXPECT_EQ(kernel, before + 4999);
    EXPECT_EQ(platform_free_region(region, 5000), STATUS_OK);
}
