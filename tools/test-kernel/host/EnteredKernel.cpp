#include "host/EnteredKernel.h"

#include <vector>

#include "firmware/PcHardware.h"
#include "firmware/Processor.h"
#include "host/ArenaMemory.h"

namespace test_kernel
{

bool check_entered_kernel(sim::Machine& machine, const sim::KernelEntry& entry,
                          const HandOffExpectations& expected, CheckReport& report)
{
    HandOffState state = {};
    state.kernelArgs = entry.kernel_args;
    state.cpuIndex = (uint32)entry.cpu_index;
    // The entry is called on the stack's top: the kernel finds the return
    // address pushed.
    state.stackPointer = entry.stack_top - 8;
    state.pageTable = entry.page_table;
    state.cr0 = sim::processor().CR0();
    state.cr4 = sim::processor().CR4();
    // The other processors as the trampoline entered them, each with the
    // argument block it was given.
    std::vector<ProcessorArrival> arrivals;
    for (const sim::StartedProcessor& cpu : machine.Hardware().Started())
        arrivals.push_back({(uint32)cpu.entry.cpu_index, cpu.entry.kernel_args,
                            cpu.entry.stack_top - 8, cpu.cr0, cpu.cr4});
    state.arrivals = arrivals.data();
    state.arrivalCount = (uint32)arrivals.size();
    // Everything, the record too, is read through the kernel's page tables.
    ArenaMemory physical(machine.Memory());
    PageTableMemory memory(physical, entry.page_table);
    return run_hand_off_checks(memory, state, expected, report);
}

} // namespace test_kernel
