// The kernel's view of memory: the loader's GDT for the kernel, the kernel's
// page tables, and the memory ranges handed over once the firmware is left.
#ifndef PLATFORM_EFI_MMU_H
#define PLATFORM_EFI_MMU_H

#include "platform/efi/uefi/memory.h"
#include "support/SupportDefs.h"

// Where all physical memory appears a second time for the kernel.
#define KERNEL_PHYSICAL_WINDOW 0xffffff0000000000ULL

// Image of the descriptor-table register that loads gBootGDT.
struct gdt_register {
    uint16 limit;
    // gLongGDT: the GDT's address in the kernel's physical-memory window.
    uint64 base;
} B_PACKED;

static_assert(sizeof(gdt_register) == 10);

#define BOOT_GDT_SEGMENT_COUNT 6
extern uint64 gBootGDT[BOOT_GDT_SEGMENT_COUNT];
extern gdt_register gLongGDTR;

// A region in the lowest 4 GiB, for what 32-bit fields and 32-bit code must
// reach; returns status_t like platform_allocate_region.
status_t mmu_allocate_region_below_4gb(void** _address, size_t size);
// One page of physical memory that is not a region; fatal on failure.
addr_t mmu_allocate_page();
// Records a device range for the kernel and returns physicalAddress, or
// STATUS_NO_MEMORY widened to 64 bits.
addr_t mmu_map_physical_memory(addr_t physicalAddress, size_t size, uint32 flags);
// Every region that has a kernel address, newest first: the order in which
// platform_kernel_address_to_bootloader_address finds them.
typedef void (*kernel_region_callback)(uint64 kernelAddress, addr_t physicalAddress, uint64 size,
                                       void* data);
void mmu_for_each_kernel_region(kernel_region_callback callback, void* data);
// The next kernel address to be handed out.
uint64 get_current_virtual_address();

// Fills gBootGDT and gLongGDTR.
void arch_mmu_init();
// Builds the kernel's page tables; returns the physical address of the PML4.
// Every loader address the kernel needs must have been translated before.
uint64 arch_mmu_generate_post_efi_page_tables(size_t memoryMapSize,
                                              efi_memory_descriptor* memoryMap,
                                              size_t descriptorSize, uint32 descriptorVersion);
// After ExitBootServices: the memory ranges of kernel_args from the final map,
// the runtime services' virtual map, the final CR0.
void arch_mmu_post_efi_setup(size_t memoryMapSize, efi_memory_descriptor* memoryMap,
                             size_t descriptorSize, uint32 descriptorVersion);

#endif
