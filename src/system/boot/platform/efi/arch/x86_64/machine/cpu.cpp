// The time-stamp counter, CPUID, device registers and the final jump on the
// real processor.
#include "platform/efi/arch/x86_64/cpu.h"

// Wraps single instructions and plain register accesses for the timing, APIC and start-up code,
// and holds the one-way switch into the kernel. RDTSC delivers its count in two 32-bit halves,
// which are joined here.
uint64 arch_cpu_read_tsc()
{
    uint32 low;
    uint32 high;
    asm volatile("rdtsc" : "=a"(low), "=d"(high));
    return ((uint64)high << 32) | low;
}

void arch_cpu_cpuid(uint32 leaf, cpuid_registers* registers)
{
    // ECX selects the subleaf and is set to 0, since leaves such as 7 would otherwise answer for
    // whatever value it happened to hold.
    asm volatile("cpuid"
                 : "=a"(registers->eax), "=b"(registers->ebx), "=c"(registers->ecx),
                   "=d"(registers->edx)
                 : "a"(leaf), "c"(0));
}

uint32 arch_mmio_read32(addr_t physicalAddress)
{
    // Volatile keeps the compiler from merging or dropping accesses, which polling a device
    // register depends on.
    return *(volatile uint32*)physicalAddress;
}

void arch_mmio_write32(addr_t physicalAddress, uint32 value)
{
    *(volatile uint32*)physicalAddress = value;
}

void* arch_identity_address(addr_t physicalAddress, size_t size)
{
    return (void*)physicalAddress;
}

void arch_cpu_enter_kernel(uint64 pageTable, const void* gdtRegister, uint64 entry,
                           uint64 kernelArgs, uint64 stackTop)
{
    // Code, current stack and the GDT register image must be mapped at the same addresses in the
    // new tables, because they are used right after CR3 changes. The far return pops the pushed
    // address and selector 0x08. The kernel's stack is loaded after that, as the return still
    // needs the old one. RDI holds kernelArgs and RSI is cleared as the second argument. Flags of
    // 0x2 leave interrupts off, and should the entry return, the processor halts in a loop.
    asm volatile("movq %0, %%cr3\n\t"
                 "lgdtq (%1)\n\t"
                 // A far return reloads the code selector.
                 "pushq $0x08\n\t"
                 "leaq 1f(%%rip), %%rax\n\t"
                 "pushq %%rax\n\t"
                 "lretq\n"
                 "1:\n\t"
                 "movw $0x10, %%ax\n\t"
                 "movw %%ax, %%ss\n\t"
                 "xorl %%eax, %%eax\n\t"
                 "movw %%ax, %%ds\n\t"
                 "movw %%ax, %%es\n\t"
                 "movw %%ax, %%fs\n\t"
                 "movw %%ax, %%gs\n\t"
                 "movq %4, %%rsp\n\t"
                 "xorl %%ebp, %%ebp\n\t"
                 "xorl %%esi, %%esi\n\t"
                 // Last before the call: the xors above set flags of their own.
                 "pushq $0x2\n\t"
                 "popfq\n\t"
                 "callq *%2\n"
                 "2:\n\t"
                 "cli\n\t"
                 "hlt\n\t"
                 "jmp 2b"
                 :
                 : "r"(pageTable), "r"(gdtRegister), "r"(entry), "D"(kernelArgs), "r"(stackTop)
                 : "rax", "rsi", "memory");
    __builtin_unreachable();
}
