// Stacks and processors: each processor has a kernel stack of its own and
// enters the kernel on it, with its index, as the calling convention wants.
#include "checks/HandOff.h"

namespace test_kernel
{

namespace
{

constexpr uint64 kStackSize = 0x5000;
// Every processor runs the kernel with paging, write protection, numeric
// errors reported as exceptions and protected mode, caches on, no emulation;
// the extension-type bit reads as 1 where the processor hardwires it.
constexpr uint64 kKernelCR0 = 0x80010021;
constexpr uint64 kCR0ExtensionType = 0x10;
// Physical address extension, and SSE with its exceptions.
constexpr uint64 kKernelCR4 = 0x620;

bool control_registers_fit(uint32 index, uint64 cr0, uint64 cr4, Check& check)
{
    if ((cr0 & ~kCR0ExtensionType) != kKernelCR0)
        return check.Fail("processor %u: CR0 %#llx, not %#llx", index, (unsigned long long)cr0,
                          (unsigned long long)kKernelCR0);
    if ((cr4 & kKernelCR4) != kKernelCR4)
        return check.Fail("processor %u: CR4 %#llx without %#llx", index, (unsigned long long)cr4,
                          (unsigned long long)kKernelCR4);
    return true;
}

// At the entry's first instruction the call has pushed its return address.
bool on_stack(const address_range& stack, uint64 stackPointer)
{
    // With a stack at 0x10000 of 0x5000 bytes, the top is 0x15000 and the pointer after the call
    // is 0x14ff8: inside the stack, and 0x15000 is a multiple of 16. The bare top 0x15000 is
    // refused, as it lies outside the half-open range.
    return stackPointer >= stack.start && stackPointer < stack.start + stack.size &&
           (stackPointer + 8) % 16 == 0;
}

} // namespace

void check_stacks(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    // Clamped rather than refused, so that the loops stay inside cpu_kernel_stacks;
    // check_processors reports a bad num_cpus. With zero processors the first loop does nothing
    // and the remaining ones expect all stacks to be empty.
    uint32 count = args.num_cpus <= MAX_BOOT_CPUS ? args.num_cpus : MAX_BOOT_CPUS;
    for (uint32 i = 0; i < count; i++) {
        const address_range& stack = args.cpu_kernel_stacks[i];
        // The size must match exactly; a larger stack fails as well.
        if (stack.size != kStackSize || stack.start % kPageSize != 0 || stack.start < kKernelBase) {
            check.Fail("stack %u: %#llx+%#llx", i, (unsigned long long)stack.start,
                       (unsigned long long)stack.size);
            return;
        }
        // Compares with the earlier stacks only, which covers each pair once. Stacks that touch
        // are accepted.
        for (uint32 j = 0; j < i; j++) {
            const address_range& other = args.cpu_kernel_stacks[j];
            if (stack.start < other.start + other.size && other.start < stack.start + stack.size) {
                check.Fail("stacks %u and %u overlap", j, i);
                return;
            }
        }
    }
    // No stack for a processor the kernel is not given.
    for (uint32 i = count; i < MAX_BOOT_CPUS; i++) {
        const address_range& stack = args.cpu_kernel_stacks[i];
        if (stack.start != 0 || stack.size != 0) {
            check.Fail("stack %u beyond %u processors: %#llx+%#llx", i, count,
                       (unsigned long long)stack.start, (unsigned long long)stack.size);
            return;
        }
    }
    // Only the boot processor is judged here, on stack 0. The others are judged in
    // check_processors from their arrival records. An empty stack 0 always fails, since no pointer
    // lies within zero bytes.
    if (!on_stack(args.cpu_kernel_stacks[0], handOff.state.stackPointer)) {
        check.Fail("entered with stack pointer %#llx, stack 0 is %#llx+%#llx",
                   (unsigned long long)handOff.state.stackPointer,
                   (unsigned long long)args.cpu_kernel_stacks[0].start,
                   (unsigned long long)args.cpu_kernel_stacks[0].size);
        return;
    }
    check.Note("%u stacks", count);
}

void check_processors(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    const HandOffState& state = handOff.state;
    if (args.num_cpus < 1 || args.num_cpus > MAX_BOOT_CPUS) {
        check.Fail("num_cpus %u", args.num_cpus);
        return;
    }
    for (uint32 i = 1; i < args.num_cpus; i++) {
        for (uint32 j = 0; j < i; j++) {
            if (args.cpu_apic_id[i] == args.cpu_apic_id[j]) {
                check.Fail("processors %u and %u share APIC id %u", j, i, args.cpu_apic_id[i]);
                return;
            }
        }
    }
    if (!control_registers_fit(0, state.cr0, state.cr4, check))
        return;
    bool arrived[MAX_BOOT_CPUS] = {};
    for (uint32 i = 0; i < state.arrivalCount; i++) {
        const ProcessorArrival& arrival = state.arrivals[i];
        if (arrival.index == 0 || arrival.index >= args.num_cpus || arrived[arrival.index]) {
            check.Fail("a processor arrived with index %u", arrival.index);
            return;
        }
        arrived[arrival.index] = true;
        if (arrival.kernelArgs != state.kernelArgs) {
            check.Fail("processor %u got kernel_args %#llx", arrival.index,
                       (unsigned long long)arrival.kernelArgs);
            return;
        }
        if (!on_stack(args.cpu_kernel_stacks[arrival.index], arrival.stackPointer)) {
            check.Fail("processor %u entered with stack pointer %#llx", arrival.index,
                       (unsigned long long)arrival.stackPointer);
            return;
        }
        if (!control_registers_fit(arrival.index, arrival.cr0, arrival.cr4, check))
            return;
    }
    for (uint32 i = 1; i < args.num_cpus; i++) {
        if (!arrived[i]) {
            check.Fail("processor %u of %u did not arrive", i, args.num_cpus);
            return;
        }
    }
    check.Note("%u processor(s) arrived, CR0 %#llx and CR4 %#llx on processor 0", args.num_cpus,
               (unsigned long long)state.cr0, (unsigned long long)state.cr4);
}

} // namespace test_kernel
