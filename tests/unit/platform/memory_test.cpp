#include <gtest/gtest.h>

#include <string.h>

#include "firmware/Machine.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "support/PanicText.h"

namespace
{

// kFirstFree is where addresses assigned on demand begin, 32 MiB above kKernelBase.
const uint64 kKernelBase = 0xffffffff80000000ULL;
const uint64 kFirstFree = 0xffffffff82000000ULL;

// address works both ways: it carries the wanted kernel address in, 0 for none, and the loader's
// own address out. The final false means the wanted address need not be where the memory lies.
void* allocate(size_t size, uint64 wanted = 0)
{
    void* address = (void*)(addr_t)wanted;
    EXPECT_EQ(platform_allocate_region(&address, size, B_READ_AREA | B_WRITE_AREA, false),
              STATUS_OK);
    return address;
}

// Not a pure lookup: the first call for a region without a kernel address assigns one and uses up
// kernel space.
uint64 to_kernel(void* address)
{
    uint64 result = 0;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(address, &result), STATUS_OK);
    return result;
}

using test::panic_text;

} // namespace

TEST(Regions, AreWholeUsablePagesFromTheFirmware)
{
    sim::Machine machine;
    uint64 freePages = machine.Memory().FreePageCount();
    void* region = allocate(5000);
    EXPECT_EQ((addr_t)region % 4096, 0u);
    EXPECT_TRUE(machine.Memory().Contains((addr_t)region, 8192));
    // 5000 bytes round up to two pages.
    EXPECT_EQ(machine.Memory().FreePageCount(), freePages - 2);
    memset(region, 0xa5, 8192);

    // The size is the one requested, 5000, not the 8192 bytes really held.
    EXPECT_EQ(platform_free_region(region, 5000), STATUS_OK);
    EXPECT_EQ(machine.Memory().FreePageCount(), freePages);
}

TEST(Regions, KernelAddressesAreAssignedOnDemand)
{
    sim::Machine machine;
    uint8* first = (uint8*)allocate(5000);
    uint8* second = (uint8*)allocate(100);

    // Translated in this order: second, then first.
    EXPECT_EQ(to_kernel(second + 10), kFirstFree + 10);
    // second asked for 100 bytes but used a whole page, so first starts 4096 further on.
    EXPECT_EQ(to_kernel(first), kFirstFree + 4096);
    // The same region again: the same assignment, nothing consumed.
    EXPECT_EQ(to_kernel(first + 4999), kFirstFree + 4096 + 4999);
    // 5000 bytes took 8192 of kernel space.
    uint8* third = (uint8*)allocate(1);
    EXPECT_EQ(to_kernel(third), kFirstFree + 4096 + 8192);
}

TEST(Regions, RequestedKernelAddressIsKept)
{
    sim::Machine machine;
    uint8* kernel = (uint8*)allocate(0x3000, kKernelBase);
    // The wanted address is only recorded for translation; the memory itself lies elsewhere.
    EXPECT_NE((uint64)(addr_t)kernel, kKernelBase);
    EXPECT_EQ(to_kernel(kernel), kKernelBase);
    EXPECT_EQ(to_kernel(kernel + 0x2fff), kKernelBase + 0x2fff);

    // It consumed nothing of the on-demand space.
    void* other = allocate(10);
    EXPECT_EQ(to_kernel(other), kFirstFree);

    void* back = nullptr;
    EXPECT_EQ(platform_kernel_address_to_bootloader_address(kKernelBase + 0x1234, &back),
              STATUS_OK);
    EXPECT_EQ(back, kernel + 0x1234);
}

// The kernel's regions since the mark go with their kernel addresses, also
// one that an older region was given since; the heap's region without a
// kernel address stays.
TEST(Regions, ReleasedSinceAMarkAsIfNeverAllocated)
{
    sim::Machine machine;
    uint8* before = (uint8*)allocate(4096);
    EXPECT_EQ(to_kernel(before), kFirstFree);
    uint8* late = (uint8*)allocate(4096);
    const uint64 freePages = machine.Memory().FreePageCount();
    const platform_region_mark mark = platform_mark_regions();

    uint8* kernel = (uint8*)allocate(8192, kKernelBase);
    uint8* module = (uint8*)allocate(4096);
    EXPECT_EQ(to_kernel(module), kFirstFree + 4096);
    EXPECT_EQ(to_kernel(late), kFirstFree + 8192);
    void* heap = allocate(4096);
    platform_release_regions_since(mark);

    EXPECT_EQ(machine.Memory().FreePageCount(), freePages - 1);
    uint64 unused;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(kernel, &unused), STATUS_ERROR);
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(module, &unused), STATUS_ERROR);
    EXPECT_EQ(to_kernel(before), kFirstFree);
    EXPECT_EQ(to_kernel(late), kFirstFree + 4096);
    EXPECT_EQ(platform_free_region(heap, 4096), STATUS_OK);
}

// The heap may give back its newest region while the load runs: the kernel's
// regions since the mark still go, and nothing older.
TEST(Regions, ReleasedSinceAMarkWhoseNewestRegionWasFreed)
{
    sim::Machine machine;
    void* older = allocate(4096);
    void* newest = allocate(4096);
    const platform_region_mark mark = platform_mark_regions();
    uint8* kernel = (uint8*)allocate(8192, kKernelBase);
    EXPECT_EQ(platform_free_region(newest, 4096), STATUS_OK);
    const uint64 freePages = machine.Memory().FreePageCount();
    platform_release_regions_since(mark);

    EXPECT_EQ(machine.Memory().FreePageCount(), freePages + 2);
    uint64 unused;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(kernel, &unused), STATUS_ERROR);
    EXPECT_EQ(platform_free_region(older, 4096), STATUS_OK);
}

TEST(Regions, TranslationOutsideEveryRegionFails)
{
    sim::Machine machine;
    uint8* region = (uint8*)allocate(100);
    uint64 kernel = 0;
    void* loader = nullptr;

    // Past the requested size, though inside the last page.
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(region + 100, &kernel), STATUS_ERROR);
    // A local variable lies in no region.
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(&kernel, &kernel), STATUS_ERROR);
    // Not yet translated, so it has no kernel address.
    EXPECT_EQ(platform_kernel_address_to_bootloader_address(kFirstFree, &loader), STATUS_ERROR);

    // This translation assigns the kernel address, and from here on the reverse lookup works. It
    // covers the 100 requested bytes: offset 99 is found, offset 100 is not.
    EXPECT_EQ(to_kernel(region), kFirstFree);
    EXPECT_EQ(platform_kernel_address_to_bootloader_address(kFirstFree + 99, &loader), STATUS_OK);
    EXPECT_EQ(loader, region + 99);
    EXPECT_EQ(platform_kernel_address_to_bootloader_address(kFirstFree + 100, &loader),
              STATUS_ERROR);
}

TEST(Regions, ExactAddressIsHonouredOrRefused)
{
    sim::Machine machine;
    // 1 MiB into the simulated memory, a page that is still free.
    void* wanted = (void*)(addr_t)(machine.Memory().Base() + 0x100000);
    void* address = wanted;
    EXPECT_EQ(platform_allocate_region(&address, 4096, 0, true), STATUS_OK);
    EXPECT_EQ(address, wanted);

    address = wanted;
    // The page is now taken. An exact request is refused rather than moved, and the caller's
    // address is left as it was.
    EXPECT_EQ(platform_allocate_region(&address, 4096, 0, true), STATUS_NO_MEMORY);
    EXPECT_EQ(address, wanted);
}

TEST(Regions, FirmwareShortageIsNoMemory)
{
    sim::Machine machine({.memory_size = 1 << 20});
    void* address = nullptr;
    // Twice the memory of the whole machine.
    EXPECT_EQ(platform_allocate_region(&address, 2 << 20, 0, false), STATUS_NO_MEMORY);
    // A size whose page count would wrap around.
    EXPECT_EQ(platform_allocate_region(&address, (size_t)-100, 0, false), STATUS_NO_MEMORY);
    // Neither failure wrote to the caller's pointer.
    EXPECT_EQ(address, nullptr);
}

TEST(Regions, RangesMappedForTheKernelBecomeTranslatable)
{
    sim::Machine machine;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    // Memory the loader did not allocate itself, recorded only in gKernelArgs so far.
    insert_physical_allocated_range(0xfee00000, 0x1000);

    uint64 kernel = 0;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address((void*)0xfee00020, &kernel), STATUS_OK);
    // The translation took the range over as a region and gave it the first free kernel address;
    // the offset 0x20 is kept.
    EXPECT_EQ(kernel, kFirstFree + 0x20);
    uint32 count = gKernelArgs.physical_allocated_count;
    // Taking the range over also removes it from the kernel arguments.
    EXPECT_EQ(count, 0u);
}

TEST(Regions, MappedRangeBeyond512GiBIsFatal)
{
    sim::Machine machine;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    // Starts one page below 512 GiB (0x8000000000) and ends one page above it, at 0x8000001000.
    insert_physical_allocated_range(0x7ffffff000ULL, 0x2000);
    uint64 kernel;
    // The address asked for does not matter: recorded ranges are taken over during any
    // translation, and that is where the panic comes from.
    EXPECT_NE(panic_text(machine,
                         [&] { platform_bootloader_address_to_kernel_address(&kernel, &kernel); })
                  .find("Can't currently support more than 512GB of RAM!"),
              std::string::npos);
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
}

TEST(Regions, FreeingNeedsTheExactRegion)
{
    sim::Machine machine;
    void* region = allocate(5000);
    // The start address is right, but a region is matched by address and requested size together,
    // and 4096 is not 5000.
    EXPECT_EQ(panic_text(machine, [&] { platform_free_region(region, 4096); }),
              "*** PANIC ***\nplatform_free_region: Unknown region to free??");
}

TEST(Regions, FailedFreeIsAnAssertion)
{
    sim::Machine machine;
    void* region = allocate(4096);
    // The pages went back behind the loader's back.
    machine.Memory().FreePages((addr_t)region, 1);
    // The loader still knows the region, so its own lookup succeeds and it is the firmware's
    // refusal that trips the assertion.
    std::string text = panic_text(machine, [&] { platform_free_region(region, 4096); });
    // The file name makes the message wrap, and a blank that falls on the
    // end of a row is not kept: compare without line breaks and blanks.
    std::erase(text, '\n');
    std::erase(text, ' ');
    EXPECT_NE(text.find("ASSERTFAILED("), std::string::npos);
    EXPECT_NE(text.find("):status==EFI_SUCCESS"), std::string::npos);
}

TEST(Heap, RegionIs32MiBAndNotTranslatable)
{
    sim::Machine machine;
    uint64 freePages = machine.Memory().FreePageCount();
    stage2_args args = {};
    void* base = nullptr;
    void* top = nullptr;
    ASSERT_EQ(platform_init_heap(&args, &base, &top), STATUS_OK);
    EXPECT_EQ((uint8*)top - (uint8*)base, 0x2000000);
    // 0x2000000 bytes are 0x2000 pages of 4096.
    EXPECT_EQ(machine.Memory().FreePageCount(), freePages - 0x2000);
    uint64 kernel;
    // The heap is not entered among the regions, so its addresses have no kernel counterpart.
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(base, &kernel), STATUS_ERROR);

    platform_release_heap(&args, base);
    EXPECT_EQ(machine.Memory().FreePageCount(), freePages);
}

TEST(Heap, NoMemoryWhenTheFirmwareHasTooLittle)
{
    // Half of the 32 MiB the heap needs.
    sim::Machine machine({.memory_size = 16 << 20});
    stage2_args args = {};
    void* base = nullptr;
    void* top = nullptr;
    EXPECT_EQ(platform_init_heap(&args, &base, &top), STATUS_NO_MEMORY);
}

TEST(Heap, ReleasingAnotherBaseIsFatal)
{
    sim::Machine machine;
    stage2_args args = {};
    void* base = nullptr;
    void* top = nullptr;
    ASSERT_EQ(platform_init_heap(&args, &base, &top), STATUS_OK);
    // One page into the heap: an address inside it is not enough, it has to be the base that
    // platform_init_heap returned.
    EXPECT_EQ(panic_text(machine, [&] { platform_release_heap(&args, (uint8*)base + 4096); }),
              "*** PANIC ***\nAttempt to release heap with wrong base address!");
}
