// Processors and I/O APICs from the ACPI interrupt-controller table (MADT).
#include <string.h>

#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "platform/efi/acpi.h"
#include "platform/efi/arch/x86_64/cpu.h"
#include "platform/efi/smp.h"

namespace
{

const uint32 kCpuidApic = 1 << 9;
const uint32 kMadtEntriesOffset = 44;
const uint32 kMadtLocalApicAddressOffset = 36;
const uint8 kMadtLocalApic = 0;
const uint8 kMadtIoApic = 1;
const uint8 kLocalApicEnabled = 1;
// The version recorded for every listed processor: an integrated APIC.
const uint32 kLocalApicVersion = 0x10;

bool has_apic()
{
    cpuid_registers registers;
    arch_cpu_cpuid(1, &registers);
    return (registers.edx & kCpuidApic) != 0;
}

uint32 read32(const uint8* data)
{
    uint32 value;
    memcpy(&value, data, sizeof(value));
    return value;
}

void no_interrupt_controllers()
{
    gKernelArgs.apic_physical = 0;
    gKernelArgs.ioapic_physical = 0;
    gKernelArgs.num_cpus = 1;
}

} // namespace

void arch_smp_init()
{
    if (!has_apic())
        return;

    const acpi_descriptor_header* madt = acpi_find_table(ACPI_MADT_SIGNATURE);
    if (madt == NULL || madt->length < kMadtEntriesOffset) {
        no_interrupt_controllers();
        return;
    }

    const uint8* table = (const uint8*)madt;
    gKernelArgs.apic_physical = read32(table + kMadtLocalApicAddressOffset);
    gKernelArgs.ioapic_physical = 0;
    gKernelArgs.num_cpus = 0;
    bool haveIoApic = false;

    uint32 offset = kMadtEntriesOffset;
    while (offset + 2 <= madt->length) {
        uint8 type = table[offset];
        uint8 length = table[offset + 1];
        // An entry of length 0 would never advance, one past the end would
        // be read from beyond the table.
        if (length < 2 || length > madt->length - offset) {
            dprintf("smp: bad MADT entry (type %u, length %u) at offset %u\n", type, length,
                    offset);
            break;
        }
        const uint8* entry = table + offset;
        if (type == kMadtLocalApic && length >= 8) {
            if ((read32(entry + 4) & kLocalApicEnabled) != 0 &&
                gKernelArgs.num_cpus < MAX_BOOT_CPUS) {
                gKernelArgs.cpu_apic_id[gKernelArgs.num_cpus] = entry[3];
                gKernelArgs.cpu_apic_version[gKernelArgs.num_cpus] = kLocalApicVersion;
                gKernelArgs.num_cpus++;
            }
        } else if (type == kMadtIoApic && length >= 8 && !haveIoApic) {
            gKernelArgs.ioapic_physical = read32(entry + 4);
            haveIoApic = true;
        }
        offset += length;
    }

    if (gKernelArgs.num_cpus == 0)
        no_interrupt_controllers();
    dprintf("smp: %u processors\n", gKernelArgs.num_cpus);
}

uint32 arch_smp_get_current_cpu()
{
    if (gKernelArgs.apic_physical == 0)
        return 0;
    cpuid_registers registers;
    arch_cpu_cpuid(1, &registers);
    uint32 apicId = registers.ebx >> 24;
    for (uint32 i = 0; i < gKernelArgs.num_cpus; i++) {
        if (gKernelArgs.cpu_apic_id[i] == apicId)
            return i;
    }
    return 0;
}
