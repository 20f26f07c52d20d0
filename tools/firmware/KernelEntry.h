// What the kernel finds when the loader jumps to it: the simulated machine
// stops there and hands this to the caller instead.
#ifndef FIRMWARE_KERNEL_ENTRY_H
#define FIRMWARE_KERNEL_ENTRY_H

#include <cstdint>

#include "firmware/Halt.h"

namespace sim
{

// A processor as it enters the kernel: entry(kernel_args, index) on its stack.
struct KernelEntry {
    uint64_t page_table = 0;
    // The GDT register loaded before the jump.
    uint16_t gdt_limit = 0;
    uint64_t gdt_base = 0;
    uint64_t entry = 0;
    uint64_t kernel_args = 0;
    uint64_t cpu_index = 0;
    uint64_t stack_top = 0;
    uint64_t flags = 0;
};

struct KernelEntered : MachineHalted {
    KernelEntry boot_cpu;
};

} // namespace sim

#endif
