// Regions of physical memory from the firmware and their kernel addresses.
#include <new>

#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/mmu.h"

namespace
{

// The firmware hands out memory in these pages, so each size below is rounded to them.
const uint64 kPageSize = EFI_PAGE_SIZE;
const uint64 kMemoryLimit = 0x8000000000ULL; // 512 GiB
// The first kernel address handed out lies 32 MiB into the top 2 GiB of the address space.
const uint64 kFirstFreeKernelAddress = 0xffffffff82000000ULL;
// With 4 KiB pages this is a heap of 32 MiB.
const efi_uintn kHeapPages = 0x2000;

struct region_record {
    region_record* next;
    uint64 kernel_address;
    uint64 physical_address;
    uint64 size;
    // Pages of the firmware's, not a device range that was adopted.
    bool pages;
    // How many regions were added before it.
    uint64 serial;
};

region_record* allocated_regions = nullptr;
uint64 sRegionsAdded = 0;
uint64 sNextVirtualAddress = kFirstFreeKernelAddress;
// Base of the heap from platform_init_heap, kept so that the release can check what it is given.
efi_physical_address staging = 0;

// Rounds up: 1 and 4096 bytes take one page, 4097 take two, 0 takes none. The sum can wrap for
// sizes near the top of the range, so allocate_region rejects those first.
efi_uintn pages_for(uint64 size)
{
    return (size + kPageSize - 1) / kPageSize;
}

void check_memory_limit(uint64 start, uint64 size)
{
    // Subtracting from the limit avoids start + size, which could wrap and pass. A range that ends
    // exactly at the limit is accepted.
    if (size > kMemoryLimit || start > kMemoryLimit - size)
        panic("Can't currently support more than 512GB of RAM!");
}

bool add_region(uint64 physicalAddress, uint64 size, uint64 kernelAddress, bool pages)
{
    region_record* region = new (std::nothrow) region_record;
    if (region == nullptr)
        return false;
    region->next = allocated_regions;
    region->kernel_address = kernelAddress;
    region->physical_address = physicalAddress;
    region->size = size;
    region->pages = pages;
    region->serial = sRegionsAdded++;
    allocated_regions = region;
    return true;
}

// Ranges that mmu_map_physical_memory recorded become translatable regions.
void adopt_physical_allocated_ranges()
{
    for (uint32 i = 0; i < gKernelArgs.physical_allocated_count; i++) {
        address_range range = gKernelArgs.physical_allocated[i];
        check_memory_limit(range.start, range.size);
        if (!add_region(range.start, range.size, 0, false))
            panic("Couldn't add allocated region");
    }
    gKernelArgs.physical_allocated_count = 0;
}

} // namespace

namespace
{

// Pages from the firmware as a region; on success *_address holds them.
status_t allocate_region(efi_allocate_type type, efi_physical_address address, size_t size,
                         uint64 kernelAddress, void** _address)
{
    // A size that wraps the page count around would allocate too little.
    if (size > (size_t)-1 - (kPageSize - 1))
        return STATUS_NO_MEMORY;
    efi_uintn pages = pages_for(size);

    status_t status = firmware_allocate_pages(type, EfiLoaderData, pages, &address);
    if (status != STATUS_OK)
        return status;

    check_memory_limit(address, size);

    if (!add_region(address, size, kernelAddress, true)) {
        firmware_free_pages(address, pages, EfiLoaderData);
        return STATUS_NO_MEMORY;
    }

    *_address = (void*)(addr_t)address;
    return STATUS_OK;
}

} // namespace

// The incoming *_address is read even when exactAddress is false, so the caller must set it. It
// becomes the region's kernel address, and NULL leaves that to the first translation. On success
// it is overwritten with the physical address.
status_t platform_allocate_region(void** _address, size_t size, uint8 protection, bool exactAddress)
{
    // A caller that loads the kernel passes the kernel address it wants.
    return allocate_region(exactAddress ? AllocateAddress : AllocateAnyPages, (addr_t)*_address,
                           size, (addr_t)*_address, _address);
}

status_t mmu_allocate_region_below_4gb(void** _address, size_t size)
{
    // The bound applies to the last byte of the allocation, so the whole region stays within
    // 32-bit reach.
    return allocate_region(AllocateMaxAddress, 0xffffffff, size, 0, _address);
}

status_t platform_free_region(void* address, size_t size)
{
    for (region_record** link = &allocated_regions; *link != nullptr; link = &(*link)->next) {
        region_record* region = *link;
        if (region->physical_address != (addr_t)address || region->size != size)
            continue;

        if (firmware_free_pages(region->physical_address, pages_for(size), EfiLoaderData) !=
            STATUS_OK)
            panic("ASSERT FAILED (%s:%d): %s", __FILE__, __LINE__, "status == EFI_SUCCESS");

        *link = region->next;
        delete region;
        return STATUS_OK;
    }

    panic("platform_free_region: Unknown region to free??");
}

platform_region_mark platform_mark_regions()
{
    return {sRegionsAdded, sNextVirtualAddress};
}

void platform_release_regions_since(const platform_region_mark& mark)
{
    // What has a kernel address is the kernel's and goes; a region without
    // one is the heap's, whose blocks outlive the load. A device range
    // adopted since is adopted again from the kernel's record, restored with
    // the range in it. Older regions the heap gave back since are no longer
    // listed.
    region_record** link = &allocated_regions;
    while (*link != nullptr) {
        region_record* region = *link;
        if (region->serial < mark.regions || (region->pages && region->kernel_address == 0)) {
            link = &region->next;
            continue;
        }
        if (region->pages)
            firmware_free_pages(region->physical_address, pages_for(region->size), EfiLoaderData);
        *link = region->next;
        delete region;
    }
    // Older regions first translated since lose the address they were given.
    for (region_record* region = allocated_regions; region != nullptr; region = region->next) {
        if (region->kernel_address >= mark.next_kernel_address &&
            region->kernel_address < sNextVirtualAddress)
            region->kernel_address = 0;
    }
    sNextVirtualAddress = mark.next_kernel_address;
}

status_t platform_bootloader_address_to_kernel_address(void* address, uint64* _result)
{
    adopt_physical_allocated_ranges();

    uint64 physical = (addr_t)address;
    for (region_record* region = allocated_regions; region != nullptr; region = region->next) {
        if (physical < region->physical_address ||
            physical - region->physical_address >= region->size)
            continue;

        if (region->kernel_address == 0) {
            region->kernel_address = sNextVirtualAddress;
            sNextVirtualAddress += ROUND_UP(region->size, kPageSize);
        }
        *_result = physical - region->physical_address + region->kernel_address;
        return STATUS_OK;
    }
    return STATUS_ERROR;
}

status_t platform_kernel_address_to_bootloader_address(uint64 address, void** _result)
{
    for (region_record* region = allocated_regions; region != nullptr; region = region->next) {
        if (region->kernel_address == 0 || address < region->kernel_address ||
            address - region->kernel_address >= region->size)
            continue;

        *_result = (void*)(addr_t)(address - region->kernel_address + region->physical_address);
        return STATUS_OK;
    }
    return STATUS_ERROR;
}

status_t platform_init_heap(stage2_args* args, void** _base, void** _top)
{
    efi_physical_address address;
    status_t status =
        firmware_allocate_pages(AllocateAnyPages, EfiLoaderData, kHeapPages, &address);
    if (status != STATUS_OK)
        return status;

    // Not a region: the heap dies at the hand-off and needs no kernel address.
    staging = address;
    *_base = (void*)(addr_t)address;
    *_top = (void*)(addr_t)(address + kHeapPages * kPageSize);
    return STATUS_OK;
}

void platform_release_heap(stage2_args* args, void* base)
{
    if ((addr_t)base != staging)
        panic("Attempt to release heap with wrong base address!");
    firmware_free_pages(staging, kHeapPages, EfiLoaderData);
}

addr_t mmu_allocate_page()
{
    efi_physical_address address;
    status_t status = firmware_allocate_pages(AllocateAnyPages, EfiLoaderData, 1, &address);
    if (status != STATUS_OK)
        panic("Unabled to allocate memory: %li", (long)status);
    return address;
}

addr_t mmu_map_physical_memory(addr_t physicalAddress, size_t size, uint32 flags)
{
    // The identity mapping reaches the range now; the record gives it a
    // kernel address once it is translated.
    addr_t start = ROUND_DOWN(physicalAddress, kPageSize);
    // The size grows by what the start was rounded down: 0x20 bytes at 0xfed00010 are recorded as
    // 0x30 bytes at 0xfed00000.
    if (insert_physical_allocated_range(start, physicalAddress - start + size) != STATUS_OK)
        return (addr_t)(int64)STATUS_NO_MEMORY;
    return physicalAddress;
}

void mmu_for_each_kernel_region(kernel_region_callback callback, void* data)
{
    for (region_record* region = allocated_regions; region != nullptr; region = region->next) {
        if (region->kernel_address != 0)
            callback(region->kernel_address, region->physical_address, region->size, data);
    }
}

uint64 get_current_virtual_address()
{
    return sNextVirtualAddress;
}

namespace
{

void reset_state()
{
    while (allocated_regions != nullptr) {
        region_record* region = allocated_regions;
        allocated_regions = region->next;
        delete region;
    }
    sRegionsAdded = 0;
    sNextVirtualAddress = kFirstFreeKernelAddress;
    staging = 0;
}

BootStateReset sStateReset(reset_state);

} // namespace
