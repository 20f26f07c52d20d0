// Port I/O, the spin-wait hint and control registers on the real processor.
#include "platform/efi/arch/x86_64/processor.h"

uint8 arch_io_read8(uint16 port)
{
    uint8 value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void arch_io_write8(uint16 port, uint8 value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

void arch_cpu_pause()
{
    asm volatile("pause");
}

void arch_cpu_write_cr0(uint64 value)
{
    asm volatile("mov %0, %%cr0" : : "r"(value) : "memory");
}
