/* The processor and the PC as the kernel touches them. */
#ifndef FOREIGN_MACHINE_H
#define FOREIGN_MACHINE_H

#include <stdint.h>

/* The constraint "Nd" lets the port be an immediate up to 255 and puts it in DX otherwise, as the
   instruction demands. */
static inline void outb(uint16_t port, uint8_t value)
{
    __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

static inline uint8_t inb(uint16_t port)
{
    uint8_t value;
    __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

static inline void outl(uint16_t port, uint32_t value)
{
    __asm__ volatile("outl %0, %1" : : "a"(value), "Nd"(port));
}

static inline uint64_t read_cr0(void)
{
    uint64_t value;
    __asm__ volatile("mov %%cr0, %0" : "=r"(value));
    return value;
}

/* CR2 keeps the address of the latest page fault, so it says nothing about other exceptions. */
static inline uint64_t read_cr2(void)
{
    uint64_t value;
    __asm__ volatile("mov %%cr2, %0" : "=r"(value));
    return value;
}

static inline uint64_t read_cr3(void)
{
    uint64_t value;
    __asm__ volatile("mov %%cr3, %0" : "=r"(value));
    return value;
}

/* The value comes back in two halves, EDX above EAX, in 64-bit mode too. */
static inline uint64_t read_msr(uint32_t msr)
{
    uint32_t low, high;
    __asm__ volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(msr));
    return ((uint64_t)high << 32) | low;
}

static inline uint64_t read_tsc(void)
{
    uint32_t low, high;
    __asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
    return ((uint64_t)high << 32) | low;
}

static inline void cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d)
{
    /* ECX is set to 0 because some leaves choose a subleaf by it. */
    __asm__ volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "a"(leaf), "c"(0));
}

/* The initial local APIC id of the running processor. */
static inline uint32_t current_apic_id(void)
{
    uint32_t a, b, c, d;
    cpuid(1, &a, &b, &c, &d);
    /* The id is the top byte of EBX: 0x02000800 gives 2. */
    return b >> 24;
}

/* Packed to 10 bytes, the layout sgdt and lidt use. With natural alignment the base would move
   from offset 2 to offset 8. */
struct descriptor_register {
    uint16_t limit;
    uint64_t base;
} __attribute__((packed));

static inline struct descriptor_register read_gdtr(void)
{
    struct descriptor_register gdtr;
    __asm__ volatile("sgdt %0" : "=m"(gdtr));
    return gdtr;
}

static inline void load_idtr(const struct descriptor_register* idtr)
{
    __asm__ volatile("lidt %0" : : "m"(*idtr));
}

static inline void pause(void)
{
    __asm__ volatile("pause");
}

/* The loop is needed because a non-maskable interrupt can end hlt even with interrupts off. */
__attribute__((noreturn)) static inline void halt_forever(void)
{
    for (;;)
        __asm__ volatile("cli; hlt");
}

#endif
