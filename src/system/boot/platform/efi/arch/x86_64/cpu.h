// The processor-level operations of the time base, the interrupt controllers
// and the hand-off. The real machine implements them in machine/; the host
// build gets them from the simulated machine.
#ifndef PLATFORM_EFI_ARCH_X86_64_CPU_H
#define PLATFORM_EFI_ARCH_X86_64_CPU_H

#include "support/SupportDefs.h"

struct cpuid_registers {
    uint32 eax;
    uint32 ebx;
    uint32 ecx;
    uint32 edx;
};

uint64 arch_cpu_read_tsc();
void arch_cpu_cpuid(uint32 leaf, cpuid_registers* registers);

// Device registers (the local APIC's) at their physical address, through the
// firmware's identity mapping.
uint32 arch_mmio_read32(addr_t physicalAddress);
void arch_mmio_write32(addr_t physicalAddress, uint32 value);

// The loader address of physical memory under the firmware's identity
// mapping (the trampoline's pages below 1 MiB).
void* arch_identity_address(addr_t physicalAddress, size_t size);

// The started processors' real-mode trampoline: its code, the offset of the
// 32-bit slot holding the physical address of its argument block, that of
// the two 32-bit slots holding the values it loads into CR0 and CR4, and
// that of its instructions that load CR0 from its slot (for the simulated
// machine's model of it).
extern "C" const uint8 smp_trampoline[];
extern "C" const uint8 smp_trampoline_end[];
extern "C" const uint8 smp_trampoline_args_slot[];
extern "C" const uint8 smp_trampoline_control_registers[];
extern "C" const uint8 smp_trampoline_load_cr0[];

// Loads CR3 and the GDT (register image at gdtRegister), reloads the
// segments, switches to the stack and calls entry(kernelArgs, 0) with the
// flags at 0x2.
[[noreturn]] void arch_cpu_enter_kernel(uint64 pageTable, const void* gdtRegister, uint64 entry,
                                        uint64 kernelArgs, uint64 stackTop);

#endif
