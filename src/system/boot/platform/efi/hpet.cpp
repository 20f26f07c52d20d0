// The high-precision event timer: its registers' address from the ACPI
// "HPET" table, made known to the kernel.
#include <string.h>

#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/acpi.h"
#include "platform/efi/mmu.h"
#include "platform/efi/timer.h"

namespace
{

// The 64-bit address in the table's base-address structure.
const size_t kHpetAddressOffset = 44;

} // namespace

void hpet_init()
{
    gKernelArgs.hpet_physical = 0;
    gKernelArgs.hpet = nullptr;

    acpi_descriptor_header* table = acpi_find_table(ACPI_HPET_SIGNATURE);
    if (table == nullptr || table->length < kHpetAddressOffset + 8)
        return;

    uint64 address;
    memcpy(&address, (const uint8*)table + kHpetAddressOffset, sizeof(address));
    gKernelArgs.hpet_physical = (uint32)address;
    gKernelArgs.hpet =
        (void*)mmu_map_physical_memory(address, EFI_PAGE_SIZE, B_READ_AREA | B_WRITE_AREA);
}
