// The pages the loader holds from the firmware, by type, and the most it held
// at once: counted on every page call, in agreement with the firmware's map.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "firmware/Machine.h"
#include "loader/heap.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/memory_usage.h"
#include "support/LoaderLog.h"

namespace
{

class MemoryUsageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fMachine.StartPlatform();
        fBaseline = MapPages();
    }

    efi_physical_address Take(efi_memory_type type, size_t pages)
    {
        efi_physical_address address = 0;
        EXPECT_EQ(firmware_allocate_pages(AllocateAnyPages, type, pages, &address), STATUS_OK);
        return address;
    }

    // Pages of each type in the firmware's memory map.
    std::map<uint32, uint64> MapPages()
    {
        std::map<uint32, uint64> pages;
        for (const efi_memory_descriptor& entry : fMachine.Memory().MemoryMap())
            pages[entry.Type] += entry.NumberOfPages;
        return pages;
    }

    // What the loader says it holds of each type is what the map gained.
    void ExpectTheMapAgrees()
    {
        std::map<uint32, uint64> now = MapPages();
        firmware_page_usage usage[EfiMaxMemoryType];
        int count = memory_usage_get_pages(usage);
        for (int i = 0; i < count; i++) {
            SCOPED_TRACE(memory_usage_type_name(usage[i].type));
            EXPECT_EQ(usage[i].pages, now[usage[i].type] - fBaseline[usage[i].type]);
        }
    }

    sim::Machine fMachine;
    std::map<uint32, uint64> fBaseline;
};

TEST_F(MemoryUsageTest, CountsPagesHeldAndThePeakByType)
{
    efi_physical_address first = Take(EfiLoaderData, 3);
    efi_physical_address cache = Take(EfiBootServicesData, 5);
    ExpectTheMapAgrees();
    ASSERT_EQ(firmware_free_pages(first, 3, EfiLoaderData), STATUS_OK);
    Take(EfiLoaderData, 2);
    ASSERT_EQ(firmware_free_pages(cache, 5, EfiBootServicesData), STATUS_OK);
    Take(EfiLoaderData, 4);
    ExpectTheMapAgrees();

    firmware_page_usage usage[EfiMaxMemoryType];
    ASSERT_EQ(memory_usage_get_pages(usage), 2);
    EXPECT_EQ(usage[0].type, EfiLoaderData);
    EXPECT_EQ(usage[0].pages, 6u);
    EXPECT_EQ(usage[0].peak_pages, 6u);
    EXPECT_EQ(usage[1].type, EfiBootServicesData);
    EXPECT_EQ(usage[1].pages, 0u);
    EXPECT_EQ(usage[1].peak_pages, 5u);
    // 3 + 5, then 2 + 5: both types together never held more than 8.
    EXPECT_EQ(memory_usage_peak_pages(), 8u);
}

TEST_F(MemoryUsageTest, FailedCallsChangeNothing)
{
    efi_physical_address address = 0;
    EXPECT_EQ(firmware_allocate_pages(AllocateAnyPages, EfiLoaderData,
                                      fMachine.Memory().FreePageCount() + 1, &address),
              STATUS_NO_MEMORY);
    efi_physical_address taken = Take(EfiLoaderData, 2);
    // Pages the firmware never gave out are not given back.
    EXPECT_NE(firmware_free_pages(taken + 64 * EFI_PAGE_SIZE, 2, EfiLoaderData), STATUS_OK);

    firmware_page_usage usage[EfiMaxMemoryType];
    ASSERT_EQ(memory_usage_get_pages(usage), 1);
    EXPECT_EQ(usage[0].pages, 2u);
    EXPECT_EQ(memory_usage_peak_pages(), 2u);
    ExpectTheMapAgrees();
}

TEST_F(MemoryUsageTest, TheLogLineShowsTheHeapAndThePages)
{
    stage2_args args = {};
    ASSERT_EQ(heap_init(&args), STATUS_OK);
    void* block = heap::malloc(1000);
    heap::free(block);
    Take(EfiBootServicesData, 3);
    memory_usage_print();

    heap_usage heap = heap_get_usage();
    std::string expected = "memory: heap high-water mark " + std::to_string(heap.high_water_mark) +
                           " of " + std::to_string(heap.size) +
                           " bytes; firmware pages at most 8195 at once, loader data 8192 (8192 "
                           "held now), boot services data 3 (3 held now)\n";
    EXPECT_TRUE(test::log_contains(expected.c_str())) << test::loader_log();
    EXPECT_GE(heap.high_water_mark, 1000u);
    EXPECT_EQ(heap.size, 8192u * EFI_PAGE_SIZE);
    heap_release(&args);
}

} // namespace
