#include <gtest/gtest.h>

#include "loader/kernel_args.h"
#include "mmu_test_support.h"
#include "platform/efi/mmu.h"

using namespace mmu_test;

namespace
{

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges ranges(const address_range* array, uint32_t count)
{
    Ranges result;
    for (uint32_t i = 0; i < count; i++) {
        // Copies: the packed fields cannot be bound to references.
        uint64_t start = array[i].start, size = array[i].size;
        result.emplace_back(start, size);
    }
    return result;
}

// The virtual address is a marker that no case uses as a physical address, so a changed field
// shows that the setup wrote it.
efi_memory_descriptor descriptor(uint32_t type, uint64_t start, uint64_t pages,
                                 uint64_t attributes = 0)
{
    return {type, start, 0xdead0000, pages, attributes};
}

// memory and allocated hold pairs of start and size, not start and end. allocated is a part of
// memory, not an addition to it, and ignored is a number of bytes.
struct RangesCase {
    const char* name;
    std::vector<efi_memory_descriptor> map;
    Ranges memory;
    Ranges allocated;
    uint64_t ignored;
};

} // namespace

TEST(MemoryRanges, FromTheFinalMemoryMap)
{
    // Two cases show the arithmetic. Loader data from 0x400000 to 0x410000 overlaps memory from
    // 0x404000 to 0x504000, giving one range of 0x104000 bytes. In the last case 2^52 pages of
    // 4096 bytes would wrap to 0, so the end is held at the top of the address space: the part
    // beyond 512 GiB and the reserved 504 GiB from 8 GiB upwards are ignored, which makes ~0 - 8
    // GiB.
    const RangesCase kCases[] = {
        {"conventional memory below 1 MiB is not passed on",
         {descriptor(EfiConventionalMemory, 0, 0x200)},
         {{kMiB, kMiB}},
         {},
         kMiB},
        {"usable types",
         {descriptor(EfiLoaderCode, 0x1000000, 1), descriptor(EfiBootServicesCode, 0x2000000, 1),
          descriptor(EfiBootServicesData, 0x3000000, 1), descriptor(EfiLoaderData, 0x4000000, 4)},
         {{0x1000000, 0x1000}, {0x2000000, 0x1000}, {0x3000000, 0x1000}, {0x4000000, 0x4000}},
         {{0x4000000, 0x4000}},
         0},
        {"reserved memory inside joined usable memory is cut out again",
         {descriptor(EfiConventionalMemory, 0x200000, 0x100),
          descriptor(EfiConventionalMemory, 0x300000, 0x100),
          descriptor(EfiReservedMemoryType, 0x300000, 2)},
         {{0x200000, 0x100000}, {0x302000, 0xfe000}},
         {},
         0x2000},
        {"unsorted and overlapping descriptors",
         {descriptor(EfiConventionalMemory, 0x800000, 0x100),
          descriptor(EfiLoaderData, 0x400000, 0x10),
          descriptor(EfiConventionalMemory, 0x404000, 0x100),
          descriptor(EfiACPIMemoryNVS, 0x880000, 0x10)},
         {{0x400000, 0x104000}, {0x800000, 0x80000}, {0x890000, 0x70000}},
         {{0x400000, 0x10000}},
         0x10000},
        {"runtime, ACPI and device memory are not usable",
         {descriptor(EfiRuntimeServicesCode, 0x100000, 0x10),
          descriptor(EfiRuntimeServicesData, 0x110000, 0x10),
          descriptor(EfiACPIReclaimMemory, 0x120000, 0x10),
          descriptor(EfiMemoryMappedIO, 0xfec00000, 1),
          descriptor(EfiMemoryMappedIO, 0xffc00000, 0x400, EFI_MEMORY_RUNTIME),
          descriptor(EfiUnacceptedMemoryType, 0x130000, 1),
          descriptor(EfiConventionalMemory, 0x200000, 0x10)},
         {{0x200000, 0x10000}},
         {},
         0},
        {"memory beyond 512 GiB is cut off",
         {descriptor(EfiConventionalMemory, 511 * kGiB, 2 * kGiB / 4096),
          descriptor(EfiConventionalMemory, 600 * kGiB, 1)},
         {{511 * kGiB, kGiB}},
         {},
         kGiB + 4096},
        {"a page count past the top of the address space",
         {descriptor(EfiConventionalMemory, 0x100000000ULL, 0x10000000000000ULL),
          descriptor(EfiReservedMemoryType, 0x200000000ULL, 0x10000000000000ULL)},
         {{0x100000000ULL, 0x100000000ULL}},
         {},
         ~0ULL - 8 * kGiB},
    };

    // Firmware may use descriptors larger than the 40 bytes of the structure, so the map has to be
    // walked in steps of the given size. Every case must give the same result for each size.
    for (size_t descriptorSize : {40, 48, 88}) {
        for (const RangesCase& test : kCases) {
            SCOPED_TRACE(test.name);
            SCOPED_TRACE(descriptorSize);
            sim::Machine machine;
            memset(&gKernelArgs, 0, sizeof(gKernelArgs));
            // Whatever ranges an earlier pass left are replaced.
            gKernelArgs.physical_memory_count = 3;
            MemoryMap map(test.map, descriptorSize);
            arch_mmu_post_efi_setup(map.Size(), map.Data(), descriptorSize,
                                    EFI_MEMORY_DESCRIPTOR_VERSION);
            EXPECT_EQ(ranges(gKernelArgs.physical_memory, gKernelArgs.physical_memory_count),
                      test.memory);
            EXPECT_EQ(ranges(gKernelArgs.physical_allocated, gKernelArgs.physical_allocated_count),
                      test.allocated);
            // Copied into a local first, because a packed field cannot be bound to the reference
            // EXPECT_EQ takes.
            uint64_t ignored = gKernelArgs.ignored_physical_memory;
            EXPECT_EQ(ignored, test.ignored);
            for (size_t i = 0; i < test.map.size(); i++) {
                efi_memory_descriptor d = map.At(i);
                // The attribute counts as well as the type: device memory at 0xffc00000 carries
                // EFI_MEMORY_RUNTIME and is mapped to its own address, while that at 0xfec00000
                // keeps the marker.
                bool runtime = d.Type == EfiRuntimeServicesCode ||
                               d.Type == EfiRuntimeServicesData ||
                               (d.Attribute & EFI_MEMORY_RUNTIME) != 0;
                EXPECT_EQ(d.VirtualStart, runtime ? d.PhysicalStart : 0xdead0000);
            }
        }
    }
}

// A step of 0 would never reach the end of the map, and 8 or 39 bytes cannot hold a descriptor.
// The map itself is valid, so the count stays 0 because of the size alone.
TEST(MemoryRanges, TooSmallADescriptorSizeReadsNothing)
{
    sim::Machine machine;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    MemoryMap map({descriptor(EfiConventionalMemory, 0x200000, 0x10)}, 40);
    for (size_t descriptorSize : {0, 8, 39}) {
        arch_mmu_post_efi_setup(map.Size(), map.Data(), descriptorSize,
                                EFI_MEMORY_DESCRIPTOR_VERSION);
        uint32_t count = gKernelArgs.physical_memory_count;
        EXPECT_EQ(count, 0u);
    }
}

// The hand-off's order on the simulated firmware: the map, ExitBootServices,
// then the ranges, the runtime services' virtual map and CR0. The boot
// settings may have asked for the 4 GiB limit before, while the ranges were
// still empty: it holds for the final ones.
TEST(MemoryRanges, AfterExitBootServices)
{
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "limited to 4 GiB" : "all memory");
        // Without ACPI tables the arena is one usable run.
        sim::Machine machine(
            {.memory_size = 64 << 20, .memory_above_4g = kGiB, .pc = {.acpi = false}});
        memset(&gKernelArgs, 0, sizeof(gKernelArgs));
        if (limited)
            ignore_physical_memory_ranges_beyond_4gb();
        void* region = nullptr;
        ASSERT_EQ(platform_allocate_region(&region, 0x5000, 0, false), STATUS_OK);

        efi_uintn key;
        MemoryMap map = fetch_memory_map(&key);
        ASSERT_EQ(machine.GetFirmware().BootServices()->ExitBootServices(
                      machine.GetFirmware().ImageHandle(), key),
                  EFI_SUCCESS);
        arch_mmu_post_efi_setup(map.Size(), map.Data(), map.descriptor_size,
                                EFI_MEMORY_DESCRIPTOR_VERSION);

        Ranges memory = {{machine.Memory().Base(), 64 << 20}};
        if (!limited)
            memory.push_back({4 * kGiB, kGiB});
        EXPECT_EQ(ranges(gKernelArgs.physical_memory, gKernelArgs.physical_memory_count), memory);
        // The first 640 KiB are memory below the kernel's floor of 1 MiB.
        EXPECT_EQ(uint64_t(gKernelArgs.ignored_physical_memory), (limited ? kGiB : 0) + 0xa0000);
        EXPECT_EQ(loader_log().find("ignore_physical_memory_ranges_beyond_4gb(): ignoring range: "
                                    "0x100000000 - 0x140000000\n") != std::string::npos,
                  limited)
            << loader_log();
        Ranges allocated = {{(addr_t)region, 0x5000}};
        EXPECT_EQ(ranges(gKernelArgs.physical_allocated, gKernelArgs.physical_allocated_count),
                  allocated);

        // The firmware got its runtime regions at their physical addresses.
        const auto& virtualMap = machine.GetFirmware().VirtualMap();
        ASSERT_EQ(virtualMap.size(), 4u);
        for (const efi_memory_descriptor& d : virtualMap)
            EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
        EXPECT_EQ(machine.Ports().CR0Writes(), std::vector<uint64_t>{0x80010021});
    }
}
