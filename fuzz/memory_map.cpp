// Builds the kernel's page tables and memory ranges from a mutated firmware
// memory map: any descriptor size, unsorted, overlapping and huge
// descriptors. A map beyond 512 GiB stops in the loader's panic; everything
// else must give sorted, disjoint usable ranges between 1 MiB and 512 GiB.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "firmware/Machine.h"
#include "loader/kernel_args.h"
#include "platform/efi/mmu.h"

namespace
{

// Each input takes the tables of up to 512 GiB (about 2 MiB) from the machine,
// and its PML4 region makes the next generation walk a longer region list.
const uint64_t kMinFreePages = 1024;
const unsigned kInputsPerMachine = 8;

sim::Machine* sMachine = nullptr;
unsigned sInputs = 0;

void fresh_machine_when_needed()
{
    if (sMachine != nullptr && sMachine->Memory().FreePageCount() >= kMinFreePages &&
        sInputs < kInputsPerMachine)
        return;
    delete sMachine;
    sMachine = new sim::Machine({.memory_size = 64 << 20});
    sInputs = 0;
}

void check_ranges(const address_range* ranges, uint32 count, uint32 max)
{
    if (count > max)
        __builtin_trap();
    for (uint32 i = 0; i < count; i++) {
        uint64 start = ranges[i].start, size = ranges[i].size;
        if (size == 0 || start < 0x100000 || start + size > 0x8000000000ULL)
            __builtin_trap();
        if (i > 0 && ranges[i - 1].start + ranges[i - 1].size > start)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    fresh_machine_when_needed();
    sInputs++;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));

    // The first byte picks the descriptor size, the rest is the map.
    size_t descriptorSize =
        data[0] < 128 ? data[0] : sizeof(efi_memory_descriptor) + data[0] % 8 * 8;
    std::vector<uint8_t> map(data + 1, data + size);
    efi_memory_descriptor* descriptors = (efi_memory_descriptor*)map.data();

    try {
        arch_mmu_generate_post_efi_page_tables(map.size(), descriptors, descriptorSize, 1);
    } catch (const sim::MachineHalted&) {
        // Memory beyond 512 GiB.
    }
    arch_mmu_post_efi_setup(map.size(), descriptors, descriptorSize, 1);
    check_ranges(gKernelArgs.physical_memory, gKernelArgs.physical_memory_count,
                 MAX_PHYSICAL_MEMORY_RANGE);
    return 0;
}
