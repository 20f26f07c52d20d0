// Leaving the firmware: the final memory map, the kernel's page tables,
// ExitBootServices, the memory ranges, the other processors, the jump.
#include "loader/boot_phases.h"
#include "loader/console.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "platform/efi/arch/x86_64/cpu.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/memory_usage.h"
#include "platform/efi/mmu.h"
#include "platform/efi/serial.h"
#include "platform/efi/smp.h"

namespace
{

// Takes the machine from the firmware to the kernel and does not come back. arch_start_kernel
// fetches the memory map into a buffer with room to spare, builds the kernel's page tables from it
// and then leaves the boot services, refetching the map until its key is accepted. The same map
// then feeds the setup after the exit, before the other processors are started and this one jumps.
// Allocations through the boot services have to happen before the exit.
struct memory_map {
    efi_memory_descriptor* descriptors;
    // Of the buffer, and of the map in it.
    efi_uintn capacity;
    efi_uintn size;
    efi_uintn key;
    efi_uintn descriptor_size;
    uint32 descriptor_version;
};

void fetch_memory_map(memory_map& map)
{
    map.size = map.capacity;
    if (firmware_get_memory_map(&map.size, map.descriptors, &map.key, &map.descriptor_size,
                                &map.descriptor_version) != STATUS_OK)
        panic("Unable to fetch system memory map.");
}

void get_memory_map(memory_map& map)
{
    efi_uintn size = 0;
    if (firmware_get_memory_map(&size, nullptr, &map.key, &map.descriptor_size,
                                &map.descriptor_version) != STATUS_BUFFER_OVERFLOW)
        panic("Unable to determine size of system memory map");

    // Twice the size, so that refetching after the map changed still fits.
    map.capacity = size * 2;
    map.descriptors = (efi_memory_descriptor*)kernel_args_malloc(map.capacity, 8);
    if (map.descriptors == nullptr)
        panic("Unable to allocate memory map.");
    fetch_memory_map(map);
}

void log_memory_map(const memory_map& map)
{
    dprintf("System provided memory map:\n");
    if (map.descriptor_size < sizeof(efi_memory_descriptor))
        return;
    // The step is the firmware's descriptor size, which may exceed the struct's; indexing as an
    // array would then drift off the entries.
    for (efi_uintn offset = 0; offset + map.descriptor_size <= map.size;
         offset += map.descriptor_size) {
        const efi_memory_descriptor* entry =
            (const efi_memory_descriptor*)((const uint8*)map.descriptors + offset);
        dprintf("  %#lx-%#lx  %#lx %#x %#lx\n", (unsigned long)entry->PhysicalStart,
                (unsigned long)(entry->PhysicalStart + entry->NumberOfPages * EFI_PAGE_SIZE),
                (unsigned long)entry->VirtualStart, entry->Type, (unsigned long)entry->Attribute);
    }
}

} // namespace

void arch_start_kernel(uint64 kernelEntry)
{
    memory_map map;
    get_memory_map(map);
    log_memory_map(map);

    uint64 pageTable = arch_mmu_generate_post_efi_page_tables(
        map.size, map.descriptors, map.descriptor_size, map.descriptor_version);
    dprintf("Final PML4 at %#lx\n", (unsigned long)pageTable);
    boot_phase_end(BOOT_PHASE_PAGE_TABLES);
    dprintf("Calling ExitBootServices. So long, EFI!\n");

    while (firmware_exit_boot_services(map.key) != STATUS_OK)
        fetch_memory_map(map);

    // The console went with the boot services.
    boot::stdout = nullptr;
    boot::stderr = nullptr;
    serial_switch_to_legacy();
    dprintf("Switched to legacy serial output\n");

    arch_mmu_post_efi_setup(map.size, map.descriptors, map.descriptor_size, map.descriptor_version);
    boot_phase_end(BOOT_PHASE_EXIT_BOOT_SERVICES);

    uint64 kernelArgs = (addr_t)&gKernelArgs;
    smp_boot_other_cpus(pageTable, kernelEntry, kernelArgs);
    boot_phase_end(BOOT_PHASE_OTHER_PROCESSORS);
    boot_phase_end(BOOT_PHASE_KERNEL_ENTRY);
    // No more pages come from the firmware: the figures are final.
    memory_usage_print();
    boot_phases_print();

    arch_enter_kernel(pageTable, kernelEntry,
                      gKernelArgs.cpu_kernel_stacks[0].start +
                          gKernelArgs.cpu_kernel_stacks[0].size);
}

void arch_enter_kernel(uint64 pageTable, uint64 entry, uint64 stackTop)
{
    arch_cpu_enter_kernel(pageTable, &gLongGDTR, entry, (addr_t)&gKernelArgs, stackTop);
}
