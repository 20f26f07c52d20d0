// The processor instructions the kernel needs.
#ifndef TEST_KERNEL_PORTS_H
#define TEST_KERNEL_PORTS_H

#include "support/SupportDefs.h"

static inline void out8(uint16 port, uint8 value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

static inline uint8 in8(uint16 port)
{
    uint8 value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

static inline uint64 read_tsc()
{
    uint32 low, high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    return (uint64)high << 32 | low;
}

// read_cr0() and the like: control register N.
#define TEST_KERNEL_READ_CR(n)                                                                     \
    static inline uint64 read_cr##n()                                                              \
    {                                                                                              \
        uint64 value;                                                                              \
        asm volatile("mov %%cr" #n ", %0" : "=r"(value));                                          \
        return value;                                                                              \
    }
TEST_KERNEL_READ_CR(0)
TEST_KERNEL_READ_CR(2)
TEST_KERNEL_READ_CR(3)
TEST_KERNEL_READ_CR(4)
#undef TEST_KERNEL_READ_CR

[[noreturn]] static inline void halt_forever()
{
    // A non-maskable interrupt ends hlt even after cli, hence the loop.
    while (true)
        asm volatile("cli; hlt");
}

#endif
