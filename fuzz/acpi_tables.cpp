// Enumerates processors and interrupt controllers from a mutated ACPI
// interrupt-controller table (MADT) and reads the event-timer table: the
// first byte picks the table, the rest becomes its body. The tables lie in
// whole pages of the machine's memory, and the length in the header is the
// body's, so the loader believes a length that is true; everything inside is
// arbitrary. The walk must end, and at most 64 processors come out.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "firmware/Machine.h"
#include "loader/kernel_args.h"
#include "platform/efi/acpi.h"
#include "platform/efi/smp.h"
#include "platform/efi/timer.h"

namespace
{

const size_t kHeaderSize = 36;
// The MADT and HPET tables of the machine below fit one page each.
const size_t kMaxBody = 4096 - kHeaderSize;

sim::Machine* sMachine = nullptr;

void write_table(uint8_t* table, const uint8_t* body, size_t size)
{
    uint32_t length = (uint32_t)(kHeaderSize + size);
    memcpy(table + 4, &length, 4);
    memcpy(table + kHeaderSize, body, size);
    sim::fix_acpi_checksum(table);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (sMachine == nullptr)
        sMachine = new sim::Machine({.memory_size = 16 << 20});
    memset((void*)&gKernelArgs, 0, sizeof(gKernelArgs));
    gKernelArgs.num_cpus = 1;

    bool madt = (data[0] & 1) == 0;
    size_t bodySize = size - 1 < kMaxBody ? size - 1 : kMaxBody;
    write_table(madt ? sMachine->Acpi().madt : sMachine->Acpi().hpet, data + 1, bodySize);

    acpi_init();
    if (madt) {
        arch_smp_init();
        if (gKernelArgs.num_cpus < 1 || gKernelArgs.num_cpus > MAX_BOOT_CPUS)
            __builtin_trap();
    } else {
        gKernelArgs.physical_allocated_count = 0;
        hpet_init();
    }
    return 0;
}
