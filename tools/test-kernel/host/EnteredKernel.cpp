#include "host/EnteredKernel.h"

#include <string.h>

#include <vector>

#include "host/ArenaMemory.h"
#include "firmware/PcHardware.h"
#include "host/ImageFile.h"
#include "loader/kernel_args.h"

namespace test_kernel
{

namespace
{

class EnteredKernelMemory : public HandOffMemory
{
public:
    EnteredKernelMemory(sim::Machine& machine, const sim::KernelEntry& entry)
        : fPhysical(machine.Memory()), fPageTables(fPhysical, entry.page_table),
          fKernelArgs(entry.kernel_args)
    {
    }

    bool Read(uint64 address, void* buffer, size_t size) const override
    {
        if (address >= fKernelArgs && address - fKernelArgs + size <= sizeof(kernel_args)) {
            memcpy(buffer, (const uint8*)&gKernelArgs + (address - fKernelArgs), size);
            return true;
        }
        return fPageTables.Read(address, buffer, size);
    }

private:
    ArenaMemory fPhysical;
    PageTableMemory fPageTables;
    uint64 fKernelArgs;
};

} // namespace

bool check_entered_kernel(sim::Machine& machine, const sim::KernelEntry& entry,
                          const std::string& binaryDir, CheckReport& report, std::string* error)
{
    ImageFile kernelImage;
    HandOffExpectations expected;
    if (!test_kernel_expectations(binaryDir, &kernelImage, &expected, error))
        return false;
    HandOffState state = {};
    state.kernelArgs = entry.kernel_args;
    state.cpuIndex = (uint32)entry.cpu_index;
    // The entry is called on the stack's top: the kernel finds the return
    // address pushed.
    state.stackPointer = entry.stack_top - 8;
    state.pageTable = entry.page_table;
    // The other processors as the trampoline entered them, each with the
    // argument block it was given.
    std::vector<ProcessorArrival> arrivals;
    for (const sim::StartedProcessor& cpu : machine.Hardware().Started())
        arrivals.push_back({(uint32)cpu.entry.cpu_index, cpu.entry.kernel_args,
                            cpu.entry.stack_top - 8});
    state.arrivals = arrivals.data();
    state.arrivalCount = (uint32)arrivals.size();
    EnteredKernelMemory memory(machine, entry);
    return run_hand_off_checks(memory, state, expected, report);
}

} // namespace test_kernel
