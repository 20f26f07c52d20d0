/*
 * Checks the page tables that the loader builds for the kernel, by generating them from a
 * simulated firmware memory map and reading them back in software. Each test creates a machine,
 * clears the global gKernelArgs, which would otherwise carry results over from an earlier machine,
 * fetches the memory map and hands it to the generator. walk_tables flattens the tables into a
 * list of pages, which the first test compares with a list put together by hand. The other tests
 * cover where the tables lie, descriptor sizes that are too small and the conditions that must
 * panic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "loader/kernel_args.h"
#include "mmu_test_support.h"
#include "platform/efi/mmu.h"

using namespace mmu_test;

namespace
{

// Kernel space starts 2 GiB below the top of the address space, in PML4 slot 511. Regions without
// a wanted address are expected from kFirstFree on, 32 MiB higher.
const uint64_t kKernelBase = 0xffffffff80000000ULL;
const uint64_t kFirstFree = 0xffffffff82000000ULL;
// Bits 39 to 47 of this address give PML4 slot 510, so the window has a slot of its own, with room
// for 512 GiB.
const uint64_t kWindow = 0xffffff0000000000ULL;
// Bits 12 to 51. Everything outside, including the no-execute bit 63, counts as flags.
const uint64_t kAddressMask = 0x000ffffffffff000ULL;
const uint64_t kPresent = 0x1;
const uint64_t kLargePage = 0x80;

// A page the tables map: its virtual and physical start, size and flags.
struct Mapping {
    uint64_t virt;
    uint64_t physical;
    uint64_t size;
    uint64_t flags;

    bool operator==(const Mapping&) const = default;
};

void PrintTo(const Mapping& m, std::ostream* os)
{
    *os << std::hex << "{" << m.virt << " -> " << m.physical << ", " << m.size << ", " << m.flags
        << "}";
}

struct Walk {
    std::vector<Mapping> pages;
    // Entries that point to a lower table, with flags other than 0x7.
    std::vector<uint64_t> badTableEntries;
};

// Reads the tables as the processor does: four levels of 512 entries, the
// present bit, the page-size bit in a page directory, the address bits.
void walk(uint64_t table, int level, uint64_t virt, Walk& result)
{
    // Each level resolves nine address bits: index 3 in a page directory adds 3 << 21, which is
    // 0x600000.
    static const int kShift[] = {39, 30, 21, 12};
    const uint64_t* entries = (const uint64_t*)table;
    for (uint64_t i = 0; i < 512; i++) {
        uint64_t entry = entries[i];
        if ((entry & kPresent) == 0)
            continue;
        uint64_t address = virt | (i << kShift[level]);
        // Canonical form: bit 47 copied upward.
        if (level == 0 && (address & (1ULL << 47)) != 0)
            address |= 0xffff000000000000ULL;
        // The size bit one level higher, which would mean a 1 GiB page, makes no leaf here. Such
        // an entry differs from 0x7 and is recorded as a bad table entry.
        bool leaf = level == 3 || (level == 2 && (entry & kLargePage) != 0);
        if (leaf) {
            result.pages.push_back(
                {address, entry & kAddressMask, 1ULL << kShift[level], entry & ~kAddressMask});
            continue;
        }
        // 0x7 is present, writable and user. The processor combines the rights of all levels, so
        // the tables allow everything and the leaf, which is expected without the user bit,
        // decides.
        if ((entry & ~kAddressMask) != 0x7)
            result.badTableEntries.push_back(entry);
        walk(entry & kAddressMask, level + 1, address, result);
    }
}

// Entries are visited by rising index and the sign extension keeps that order, so the pages come
// out sorted by virtual address.
Walk walk_tables(uint64_t pml4)
{
    Walk result;
    walk(pml4, 0, 0, result);
    return result;
}

void add_physical_window(std::vector<Mapping>& pages, uint64_t virtualBase, uint64_t highest)
{
    // 0x183 is present, writable, page size and global. An end inside a 2 MiB page still gets the
    // whole page.
    for (uint64_t address = 0; address < highest; address += 2 * kMiB)
        pages.push_back({virtualBase + address, address, 2 * kMiB, 0x183});
}

void add_kernel_pages(std::vector<Mapping>& pages, uint64_t virt, void* physical, uint64_t size)
{
    // 0x103 is present, writable and global; a 4 KiB entry has no page-size bit to set.
    for (uint64_t offset = 0; offset < size; offset += 4096)
        pages.push_back({virt + offset, (uint64_t)(addr_t)physical + offset, 4096, 0x103});
}

void* allocate(size_t size, uint64_t wanted = 0)
{
    // The pointer goes in as the wanted virtual address and comes back as the address the loader
    // itself uses, which to_kernel translates again.
    void* address = (void*)(addr_t)wanted;
    EXPECT_EQ(platform_allocate_region(&address, size, 0, false), STATUS_OK);
    return address;
}

// Regions without a wanted address get their kernel address by this translation, one after the
// other, so the order of the calls decides the addresses a test may expect.
uint64_t to_kernel(void* address)
{
    uint64_t result = 0;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(address, &result), STATUS_OK);
    return result;
}

uint64_t generate(MemoryMap& map)
{
    return arch_mmu_generate_post_efi_page_tables(map.Size(), map.Data(), map.descriptor_size,
                                                  EFI_MEMORY_DESCRIPTOR_VERSION);
}

// mappedPhysical is where both maps must end: the highest end of all descriptors, whatever their
// type, rounded up to a whole GiB and at least 4 GiB. Memory to 4.5 GiB gives 5 GiB; 0x100 pages
// at 7 GiB end 1 MiB above it and give 8 GiB.
struct MapCase {
    const char* name;
    size_t descriptorSize;
    uint64_t memoryAbove4G;
    std::vector<efi_memory_descriptor> extra;
    uint64_t mappedPhysical;
};

} // namespace

// The whole translation of every case: identity map and physical window over
// all memory in 2 MiB pages, the kernel's regions in 4 KiB pages, and nothing
// else.
TEST(PageTables, MapExactlyMemoryAndTheKernelRegions)
{
    const MapCase kCases[] = {
        {"arena below 4 GiB", 48, 0, {}, 4 * kGiB},
        {"descriptors of the structure's size", 40, 0, {}, 4 * kGiB},
        {"wide descriptors", 96, 0, {}, 4 * kGiB},
        {"memory to 4.5 GiB", 48, kGiB / 2, {}, 5 * kGiB},
        {"memory to exactly 6 GiB", 56, 2 * kGiB, {}, 6 * kGiB},
        {"unsorted and overlapping descriptors",
         48,
         0,
         {{EfiConventionalMemory, 7 * kGiB, 0, 0x100, 0},
          {EfiReservedMemoryType, 0, 0, 0x10, 0},
          {EfiACPIMemoryNVS, 7 * kGiB - 4096, 0, 3, 0}},
         8 * kGiB},
        {"512 GiB exactly",
         48,
         0,
         {{EfiMemoryMappedIO, 511 * kGiB, 0, kGiB / 4096, 0}},
         512 * kGiB},
    };

    for (const MapCase& test : kCases) {
        SCOPED_TRACE(test.name);
        sim::Machine machine({.descriptor_size = test.descriptorSize,
                              .memory_above_4g = test.memoryAbove4G,
                              .extra_descriptors = test.extra});
        memset(&gKernelArgs, 0, sizeof(gKernelArgs));

        void* kernel = allocate(0x3000, kKernelBase);
        void* data = allocate(5000);
        // This region is never translated and must take no kernel address: the device page below
        // follows directly on the two pages that 5000 bytes need.
        void* untranslated = allocate(4096);
        ASSERT_EQ(to_kernel(kernel), kKernelBase);
        ASSERT_EQ(to_kernel((uint8_t*)data + 4999), kFirstFree + 4999);
        // A device page that the kernel is handed.
        mmu_map_physical_memory(0xfee00000, 0x400, 0);
        ASSERT_EQ(to_kernel((void*)0xfee00000), kFirstFree + 0x2000);

        MemoryMap map = fetch_memory_map();
        uint64_t pml4 = generate(map);

        EXPECT_EQ(gKernelArgs.page_directory_physical, pml4);
        uint64_t pml4Kernel = gKernelArgs.page_directory_virtual;
        // The PML4 gets the next free kernel page, after 0x2000 bytes of data and 0x1000 of the
        // device.
        EXPECT_EQ(pml4Kernel, kFirstFree + 0x3000);
        uint32_t virtualCount = gKernelArgs.virtual_allocated_count;
        EXPECT_EQ(virtualCount, 1u);
        address_range used = gKernelArgs.virtual_allocated[0];
        EXPECT_EQ(used.start, kKernelBase);
        // One range covers the kernel, the gap behind it and all later pages: 0x2004000 bytes.
        EXPECT_EQ(used.size, kFirstFree + 0x4000 - kKernelBase);
        uint64_t virtualEnd = gKernelArgs.virtual_end;
        // The last page used ends at kFirstFree + 0x4000; the next 2 MiB boundary is expected
        // here.
        EXPECT_EQ(virtualEnd, kFirstFree + 2 * kMiB);

        std::vector<Mapping> expected;
        add_physical_window(expected, 0, test.mappedPhysical);
        add_physical_window(expected, kWindow, test.mappedPhysical);
        add_kernel_pages(expected, kKernelBase, kernel, 0x3000);
        add_kernel_pages(expected, kFirstFree, data, 0x2000);
        add_kernel_pages(expected, kFirstFree + 0x2000, (void*)0xfee00000, 0x1000);
        add_kernel_pages(expected, pml4Kernel, (void*)(addr_t)pml4, 0x1000);
        // Comparing the vectors depends on order, and the walk delivers ascending virtual
        // addresses.
        std::sort(expected.begin(), expected.end(),
                  [](const Mapping& a, const Mapping& b) { return a.virt < b.virt; });

        Walk result = walk_tables(pml4);
        EXPECT_EQ(result.pages, expected);
        EXPECT_TRUE(result.badTableEntries.empty());
        // The loader's own heap and an untranslated region are no kernel pages.
        for (const Mapping& page : result.pages)
            EXPECT_FALSE(page.size == 4096 && page.physical == (addr_t)untranslated);
    }
}

TEST(PageTables, TablesAreLoaderDataThatTheKernelKeeps)
{
    sim::Machine machine;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    MemoryMap map = fetch_memory_map();
    uint64_t pml4 = generate(map);

    // Every table the processor reads lies in loader-data pages of the final map.
    MemoryMap final = fetch_memory_map();
    // The tables are allocated during generation, so the map has to be fetched again to show them.
    // Under UEFI, boot services memory is up for reuse after ExitBootServices, which would destroy
    // tables placed there.
    auto isLoaderData = [&](uint64_t address) {
        for (size_t i = 0; i < final.Size() / final.descriptor_size; i++) {
            efi_memory_descriptor d = final.At(i);
            if (d.Type == EfiLoaderData && address >= d.PhysicalStart &&
                address < d.PhysicalStart + d.NumberOfPages * 4096)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(isLoaderData(pml4));
    const uint64_t* entries = (const uint64_t*)pml4;
    // The slots of the identity map, the physical window and kernel space.
    for (int slot : {0, 510, 511}) {
        EXPECT_TRUE(isLoaderData(entries[slot] & kAddressMask)) << slot;
        const uint64_t* next = (const uint64_t*)(entries[slot] & kAddressMask);
        for (int i = 0; i < 512; i++) {
            if (next[i] != 0)
                EXPECT_TRUE(isLoaderData(next[i] & kAddressMask)) << slot << "/" << i;
        }
    }
}

TEST(PageTables, MemoryBeyond512GiBIsFatal)
{
    const std::vector<efi_memory_descriptor> kMaps[] = {
        {{EfiConventionalMemory, 512 * kGiB, 0, 1, 0}},
        // A page count that carries past the top of the address space.
        {{EfiConventionalMemory, 16 * kGiB, 0, 0x10000000000000ULL, 0}},
    };
    // The first map ends one page above the limit. In the second, 2^52 pages of 4096 bytes make
    // 2^64 bytes, which wraps to 0: a plain sum would put the end at 16 GiB and pass.
    for (const auto& extra : kMaps) {
        sim::Machine machine({.extra_descriptors = extra});
        memset(&gKernelArgs, 0, sizeof(gKernelArgs));
        MemoryMap map = fetch_memory_map();
        EXPECT_NE(panic_text(machine, [&] { generate(map); })
                      .find("Can't currently support more than 512GB of RAM!"),
                  std::string::npos);
    }
}

TEST(PageTables, DescriptorSizeTooSmallMapsTheLowest4GiB)
{
    sim::Machine machine({.extra_descriptors = {{EfiConventionalMemory, 8 * kGiB, 0, 1, 0}}});
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    // Both sizes are below the 40 bytes of a descriptor, and a step of 0 would never advance. Had
    // the descriptor at 8 GiB been used, the identity map would end at 9 GiB.
    for (size_t descriptorSize : {0, 24}) {
        MemoryMap map = fetch_memory_map();
        uint64_t pml4 = arch_mmu_generate_post_efi_page_tables(
            map.Size(), map.Data(), descriptorSize, EFI_MEMORY_DESCRIPTOR_VERSION);
        Walk result = walk_tables(pml4);
        uint64_t identityEnd = 0;
        for (const Mapping& page : result.pages) {
            if (page.virt < kWindow)
                identityEnd = std::max(identityEnd, page.virt + page.size);
        }
        EXPECT_EQ(identityEnd, 4 * kGiB);
    }
    EXPECT_NE(loader_log().find("efi: memory map descriptor size 0 is too small\n"),
              std::string::npos);
}

TEST(PageTables, KernelSpaceBeyondItsPageDirectoryIsFatal)
{
    sim::Machine machine;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    // A device range large enough to use up the first GiB of kernel space.
    mmu_map_physical_memory(0x100000000ULL, kGiB, 0);
    // One page directory covers 512 * 2 MiB, so kernel space ends 1 GiB above kKernelBase, at
    // 0xffffffffc0000000. This range alone is that large, which leaves no room for the PML4's
    // page.
    to_kernel((void*)0x100000000ULL);
    MemoryMap map = fetch_memory_map();
    EXPECT_NE(panic_text(machine, [&] { generate(map); })
                  .find("Kernel address space beyond 0xffffffffc0000000 is not supported!"),
              std::string::npos);
}

TEST(PageTables, NoPageForThePML4IsFatal)
{
    sim::Machine machine({.memory_size = 1 << 20});
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    MemoryMap map = fetch_memory_map();
    efi_physical_address address;
    // Takes every free page at once, after the map has been fetched, so that the generator's first
    // need for memory fails.
    ASSERT_EQ(machine.Memory().AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                             machine.Memory().FreePageCount(), &address),
              EFI_SUCCESS);
    EXPECT_EQ(panic_text(machine, [&] { generate(map); }),
              "*** PANIC ***\nFailed to allocate PML4.");
}
