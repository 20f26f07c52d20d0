// The EFI platform's shared state: the firmware handles and the entry points
// that the parts of the platform call among themselves.
#ifndef PLATFORM_EFI_EFI_PLATFORM_H
#define PLATFORM_EFI_EFI_PLATFORM_H

#include "platform/efi/uefi/system_table.h"
#include "support/SupportDefs.h"

// Set once by efi_main.
extern efi_handle kImage;
extern efi_system_table* kSystemTable;
extern efi_boot_services* kBootServices;
extern efi_runtime_services* kRuntimeServices;

status_t cpu_init();
// Applies the firmware quirks before the firmware is left.
void quirks_init();

// Leaves the firmware with the final memory map, starts the other
// processors and enters the kernel; returns only by mistake.
void arch_start_kernel(uint64 kernelEntry);
// Switches to the kernel's page tables and GDT and calls
// entry(&gKernelArgs, 0) on the given stack.
[[noreturn]] void arch_enter_kernel(uint64 pageTable, uint64 entry, uint64 stackTop);

// Hands the debug log over to the kernel (kernel_args debug_log).
void debug_cleanup();

#endif
