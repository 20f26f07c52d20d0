// The local APIC's registers, reached at apic_physical through the
// firmware's identity mapping.
#ifndef PLATFORM_EFI_ARCH_X86_64_APIC_H
#define PLATFORM_EFI_ARCH_X86_64_APIC_H

#include "loader/kernel_args.h"
#include "platform/efi/arch/x86_64/cpu.h"

inline uint32 apic_read(uint32 offset)
{
    return arch_mmio_read32(gKernelArgs.apic_physical + offset);
}

inline void apic_write(uint32 offset, uint32 value)
{
    arch_mmio_write32(gKernelArgs.apic_physical + offset, value);
}

#endif
