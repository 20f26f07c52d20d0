// Once the firmware is left, its final memory map becomes the kernel's
// physical memory ranges; the runtime services get their virtual map.
#include "loader/kernel_args.h"
#include "platform/efi/arch/x86_64/processor.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/memory_map.h"
#include "platform/efi/mmu.h"

namespace
{

const uint64 kLowMemoryFloor = 0x100000;     // 1 MiB
const uint64 kMemoryLimit = 0x8000000000ULL; // 512 GiB

bool is_usable(uint32 type)
{
    switch (type) {
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiConventionalMemory:
        return true;
    default:
        return false;
    }
}

// Device memory the runtime services use carries the runtime attribute: it
// needs its identity address as much as their code and data do.
bool is_runtime(const efi_memory_descriptor& descriptor)
{
    return descriptor.Type == EfiRuntimeServicesCode || descriptor.Type == EfiRuntimeServicesData ||
           (descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0;
}

void add_usable(const efi_memory_descriptor& descriptor)
{
    uint64 start = descriptor.PhysicalStart;
    uint64 end = memory_descriptor_end(descriptor);
    gKernelArgs.ignored_physical_memory += end - start;

    uint64 clippedStart = start > kLowMemoryFloor ? start : kLowMemoryFloor;
    uint64 clippedEnd = end < kMemoryLimit ? end : kMemoryLimit;
    if (clippedStart >= clippedEnd)
        return;
    uint64 size = clippedEnd - clippedStart;
    gKernelArgs.ignored_physical_memory -= size;
    insert_physical_memory_range(clippedStart, size);
    if (descriptor.Type == EfiLoaderData)
        insert_physical_allocated_range(clippedStart, size);
}

} // namespace

void arch_mmu_post_efi_setup(size_t memoryMapSize, efi_memory_descriptor* memoryMap,
                             size_t descriptorSize, uint32 descriptorVersion)
{
    size_t count = memory_map_count(memoryMapSize, descriptorSize);
    gKernelArgs.physical_memory_count = 0;
    for (size_t i = 0; i < count; i++) {
        efi_memory_descriptor descriptor = memory_map_entry(memoryMap, descriptorSize, i);
        if (is_usable(descriptor.Type))
            add_usable(descriptor);
        if (is_runtime(descriptor))
            memory_map_set_virtual_start(memoryMap, descriptorSize, i, descriptor.PhysicalStart);
    }

    // Insertion joined neighbours across reserved holes: cut them out again.
    uint64 total = total_physical_memory();
    for (size_t i = 0; i < count; i++) {
        efi_memory_descriptor descriptor = memory_map_entry(memoryMap, descriptorSize, i);
        // Nothing usable was kept from 512 GiB on.
        if (is_usable(descriptor.Type) || descriptor.PhysicalStart >= kMemoryLimit)
            continue;
        uint64 end = memory_descriptor_end(descriptor);
        remove_physical_memory_range(descriptor.PhysicalStart,
                                     (end < kMemoryLimit ? end : kMemoryLimit) -
                                         descriptor.PhysicalStart);
    }
    gKernelArgs.ignored_physical_memory += total - total_physical_memory();
    // The boot settings' limit was applied before these ranges existed.
    if (physical_memory_beyond_4gb_ignored())
        ignore_physical_memory_ranges_beyond_4gb();

    sort_address_ranges(gKernelArgs.physical_memory, gKernelArgs.physical_memory_count);
    sort_address_ranges(gKernelArgs.physical_allocated, gKernelArgs.physical_allocated_count);
    sort_address_ranges(gKernelArgs.virtual_allocated, gKernelArgs.virtual_allocated_count);

    // The runtime services stay at their identity addresses.
    firmware_set_virtual_address_map(memoryMapSize, descriptorSize, descriptorVersion, memoryMap);
    arch_cpu_write_cr0(kKernelCR0);
}
