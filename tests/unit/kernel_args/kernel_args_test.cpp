/*
 * Drives the loader's range lists and kernel-args allocator on a simulated machine and checks what
 * ends up in the global gKernelArgs record. The fixture clears that record and starts the platform
 * before each test. The range wrappers write straight into its arrays, while the allocator records
 * its chunks there by kernel address. Allocator checks compare returned pointers, because a
 * block's position shows whether it shared a chunk, reused freed space or got a region of its own.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "firmware/Machine.h"
#include "loader/KernelArgsAllocator.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "support/Errors.h"

namespace
{

class KernelArgsTest : public ::testing::Test
{
protected:
    // The record is packed: its fields are read by value, never bound to a
    // reference.
    void SetUp() override
    {
        // The record is one global for the whole test program, so entries from an earlier test
        // would otherwise still be counted.
        memset(&gKernelArgs, 0, sizeof(gKernelArgs));
        fMachine.StartPlatform();
    }

    uint64 KernelAddress(void* address)
    {
        // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions that
        // return void.
        uint64 kernelAddress = 0;
        EXPECT_EQ(platform_bootloader_address_to_kernel_address(address, &kernelAddress),
                  STATUS_OK);
        return kernelAddress;
    }

    sim::Machine fMachine;
    KernelArgsAllocator fAllocator;
};

TEST_F(KernelArgsTest, PhysicalMemoryBeyond4GiBIsIgnored)
{
    const uint64 GiB = 0x40000000;
    // Ranges go in unsorted, and the page missing below 2 GiB keeps the second and third from
    // touching and merging. The total is 1 + 2 + 4 GiB less that page.
    ASSERT_EQ(insert_physical_memory_range(8 * GiB, GiB), STATUS_OK);
    ASSERT_EQ(insert_physical_memory_range(0, 2 * GiB - 0x1000), STATUS_OK);
    ASSERT_EQ(insert_physical_memory_range(2 * GiB, 4 * GiB), STATUS_OK);
    EXPECT_EQ(total_physical_memory(), 7 * GiB - 0x1000);

    ignore_physical_memory_ranges_beyond_4gb();

    // The range at 8-9 GiB goes entirely and 2-6 GiB is trimmed to 2-4 GiB, so 1 + 2 = 3 GiB are
    // ignored.
    ASSERT_EQ(uint64(gKernelArgs.physical_memory_count), 2u);
    EXPECT_EQ(uint64(gKernelArgs.physical_memory[0].start), 0u);
    EXPECT_EQ(uint64(gKernelArgs.physical_memory[1].start), 2 * GiB);
    EXPECT_EQ(uint64(gKernelArgs.physical_memory[1].size), 2 * GiB);
    EXPECT_EQ(uint64(gKernelArgs.ignored_physical_memory), 3 * GiB);
    const std::string& log = fMachine.Serial();
    EXPECT_NE(log.find("ignore_physical_memory_ranges_beyond_4gb(): ignoring range: "
                       "0x200000000 - 0x240000000"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ignore_physical_memory_ranges_beyond_4gb(): ignoring range: "
                       "0x100000000 - 0x180000000"),
              std::string::npos)
        << log;
}

TEST_F(KernelArgsTest, WrappersUseTheirArrays)
{
    EXPECT_EQ(insert_physical_allocated_range(0x1000, 0x1000), STATUS_OK);
    EXPECT_EQ(insert_virtual_allocated_range(0xffffffff80000000ull, 0x2000), STATUS_OK);
    EXPECT_EQ(insert_physical_memory_range(0x0, 0x10000), STATUS_OK);
    // Cutting 0x4000-0x5000 out of 0-0x10000 splits the range, so two entries with 0xf000 bytes in
    // total remain.
    EXPECT_EQ(remove_physical_memory_range(0x4000, 0x1000), STATUS_OK);
    EXPECT_EQ(uint64(gKernelArgs.physical_allocated_count), 1u);
    EXPECT_EQ(uint64(gKernelArgs.virtual_allocated_count), 1u);
    EXPECT_EQ(uint64(gKernelArgs.virtual_allocated[0].size), 0x2000u);
    EXPECT_EQ(uint64(gKernelArgs.physical_memory_count), 2u);
    EXPECT_EQ(total_physical_memory(), 0xf000u);

    // One entry exists already, hence one less than the maximum. The 0x2000 stride with 0x1000
    // sizes leaves holes, so neighbours cannot merge and the array really fills up.
    for (uint32 i = 0; i < MAX_PHYSICAL_ALLOCATED_RANGE - 1; i++)
        ASSERT_EQ(insert_physical_allocated_range(0x100000 + i * 0x2000, 0x1000), STATUS_OK);
    EXPECT_EQ(insert_physical_allocated_range(0x10000000, 0x1000), STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(uint64(gKernelArgs.physical_allocated_count), MAX_PHYSICAL_ALLOCATED_RANGE);
}

TEST_F(KernelArgsTest, SmallBlocksShareAChunk)
{
    uint8* first = (uint8*)fAllocator.Allocate(100, 1);
    uint8* second = (uint8*)fAllocator.Allocate(50, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first + 100);
    EXPECT_TRUE(fMachine.Memory().Contains((addr_t)first, KernelArgsAllocator::kChunkSize));

    // The chunk is recorded with its kernel address.
    ASSERT_EQ(uint64(gKernelArgs.kernel_args_range_count), 1u);
    EXPECT_EQ(uint64(gKernelArgs.kernel_args_ranges[0].start), KernelAddress(first));
    EXPECT_EQ(uint64(gKernelArgs.kernel_args_ranges[0].size), KernelArgsAllocator::kChunkSize);

    uint8* aligned = (uint8*)fAllocator.Allocate(16, 16);
    EXPECT_EQ((addr_t)aligned % 16, 0u);
    EXPECT_GE(aligned, second + 50);
}

TEST_F(KernelArgsTest, OnlyTheLastBlockIsGivenBack)
{
    void* first = fAllocator.Allocate(100, 1);
    void* second = fAllocator.Allocate(100, 1);
    // A block with another one behind it is not released, so the next block still follows second.
    fAllocator.Free(first);
    EXPECT_EQ(fAllocator.Allocate(100, 1), (uint8*)second + 100);

    void* last = fAllocator.Allocate(40, 16);
    fAllocator.Free(last);
    EXPECT_EQ(fAllocator.Allocate(40, 16), last);
    // Given back once only.
    void* next = fAllocator.Allocate(8, 1);
    // Rewinding to last here would hand out memory that next still occupies.
    fAllocator.Free(last);
    EXPECT_GT(fAllocator.Allocate(8, 1), next);
}

TEST_F(KernelArgsTest, FirstRequestStartsAChunkLaterLargeOnesGetARegion)
{
    // With no chunk yet, even a request above 32768 bytes opens one.
    uint8* first = (uint8*)fAllocator.Allocate(40000, 1);
    uint8* small = (uint8*)fAllocator.Allocate(100, 1);
    EXPECT_EQ(small, first + 40000);

    uint8* large = (uint8*)fAllocator.Allocate(40000, 1);
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(large >= first && large < first + KernelArgsAllocator::kChunkSize);
    // The chunk goes on where it was: the region left it alone.
    EXPECT_EQ(fAllocator.Allocate(100, 1), small + 100);
    // A region of its own is never given back.
    fAllocator.Free(large);
    // The two blocks from small onwards take 200 bytes, so this address shows that Free moved
    // nothing.
    EXPECT_EQ(fAllocator.Allocate(8, 1), small + 200);
}

TEST_F(KernelArgsTest, NewChunkAbandonsTheRestOfTheOldOne)
{
    uint8* first = (uint8*)fAllocator.Allocate(60000, 1);
    // Needs a new chunk: 32768 bytes or less never get a region of their own.
    uint8* second = (uint8*)fAllocator.Allocate(32768, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second >= first && second < first + KernelArgsAllocator::kChunkSize);
    EXPECT_EQ(fAllocator.Allocate(100, 1), second + 32768);
    // The first request of more than a chunk gets a region of its own.
    KernelArgsAllocator fresh;
    uint8* huge = (uint8*)fresh.Allocate(70000, 1);
    ASSERT_NE(huge, nullptr);
    EXPECT_TRUE(fMachine.Memory().Contains((addr_t)huge, 70000));
}

TEST_F(KernelArgsTest, RunningOutOfKernelArgsRangesPanics)
{
    // Memory taken by others between the chunks keeps their kernel ranges apart.
    auto gap = [&] {
        void* region = nullptr;
        ASSERT_EQ(platform_allocate_region(&region, 4096, B_READ_AREA | B_WRITE_AREA, false),
                  STATUS_OK);
        // The result is dropped: the call is made so that the region takes kernel address space
        // before the next chunk does.
        KernelAddress(region);
    };
    // Two blocks of 40000 bytes do not fit in one chunk, so each pass has to add a range entry.
    for (uint32 i = 0; i < MAX_KERNEL_ARGS_RANGE; i++) {
        ASSERT_NE(fAllocator.Allocate(40000, 1), nullptr);
        gap();
    }
    ASSERT_EQ(uint64(gKernelArgs.kernel_args_range_count), MAX_KERNEL_ARGS_RANGE);
    // The panic surfaces as an exception from the simulated machine, so a caller never sees a null
    // result for this case.
    EXPECT_THROW(fAllocator.Allocate(40000, 1), sim::MachineHalted);
    EXPECT_NE(fMachine.Console().Text().find("kernel_args max range too low!"), std::string::npos);
}

TEST_F(KernelArgsTest, StrdupCopiesNonEmptyStrings)
{
    EXPECT_EQ(kernel_args_strdup(nullptr), nullptr);
    EXPECT_EQ(kernel_args_strdup(""), nullptr);
    char* copy = kernel_args_strdup("system/kernel_x86_64");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "system/kernel_x86_64");
    kernel_args_free(copy);
}

} // namespace
