// The few processor instructions the EFI platform needs outside the firmware.
// The real machine implements them in machine/; the host build gets them from
// the simulated machine.
#ifndef PLATFORM_EFI_ARCH_X86_64_PROCESSOR_H
#define PLATFORM_EFI_ARCH_X86_64_PROCESSOR_H

#include "support/SupportDefs.h"

uint8 arch_io_read8(uint16 port);
void arch_io_write8(uint16 port, uint8 value);
// The spin-wait hint of busy loops.
void arch_cpu_pause();
// Control register 0, written once the firmware is left.
void arch_cpu_write_cr0(uint64 value);

// The control register 0 the kernel runs with on every processor: paging,
// write protection, numeric errors, protected mode; caches on, no emulation.
const uint64 kKernelCR0 = 0x80010021;

#endif
