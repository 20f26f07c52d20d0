// Processors and I/O APICs from the ACPI interrupt-controller table (MADT).
#include <string.h>

#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "loader/safemode.h"
#include "platform/efi/acpi.h"
#include "platform/efi/arch/x86_64/apic.h"
#include "platform/efi/arch/x86_64/cpu.h"
#include "platform/efi/arch/x86_64/processor.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/mmu.h"
#include "platform/efi/smp.h"
#include "platform/efi/timer.h"
#include "support/ByteReading.h"

namespace
{

// Fills the processor and interrupt-controller fields of gKernelArgs in two steps. arch_smp_init
// takes them from the MADT, so acpi_init has to run first; without a usable table it reports one
// processor and no controllers. arch_smp_init_other_cpus then applies the safe-mode choices, maps
// and calibrates the local APIC and allocates stacks for the processors after the first.
// Throughout, an apic_physical of 0 means that the local APIC is not used, and num_cpus bounds the
// valid slots of the processor arrays.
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

const uint32 kApicTimerMask = 0x10000;
const uint32 kApicTimerModeBits = 0x3 << 17;
const uint32 kApicDivideBy1 = 0xb;
// The APIC timer counts from arch_smp_init_other_cpus on while the hand-off
// logs the kernel's layout and the phases; its rate is taken once at least
// this long has passed, so that no loop is spent only waiting.
const bigtime_t kApicCalibrationMicroseconds = 1000;

struct apic_calibration {
    uint64 start_ticks;
    bool running;
};

BootState<apic_calibration> sApicCalibration;

double microseconds_since(uint64 ticks)
{
    return (double)(platform_clock_ticks() - ticks) * gTimeConversionFactor / 4294967296.0;
}

void start_apic_timer_calibration()
{
    apic_write(APIC_LVT_TIMER, (apic_read(APIC_LVT_TIMER) & ~kApicTimerModeBits) | kApicTimerMask);
    apic_write(APIC_TIMER_DIVIDE_CONFIG,
               (apic_read(APIC_TIMER_DIVIDE_CONFIG) & ~0xfu) | kApicDivideBy1);
    apic_write(APIC_INITIAL_TIMER_COUNT, 0xffffffff);
    // Each clock reading follows its timer access, so that both spans are
    // shifted alike.
    sApicCalibration->start_ticks = platform_clock_ticks();
    sApicCalibration->running = true;
}

void no_interrupt_controllers()
{
    gKernelArgs.apic_physical = 0;
    gKernelArgs.ioapic_physical = 0;
    gKernelArgs.num_cpus = 1;
}

// The start-up code runs from its page below 1 MiB with its arguments in the
// page before it: both are taken as the loader's code while the firmware is
// still in charge, so that its memory map, and firmware that keeps code out
// of data, know them as such. The firmware may hold them itself; they are
// written only after ExitBootServices in any case.
void reserve_trampoline_pages()
{
    efi_physical_address address = SMP_TRAMPOLINE_ARGS_ADDRESS;
    const size_t pages = (SMP_TRAMPOLINE_CODE_ADDRESS + EFI_PAGE_SIZE - address) / EFI_PAGE_SIZE;
    if (firmware_allocate_pages(AllocateAddress, EfiLoaderCode, pages, &address) != STATUS_OK)
        dprintf("smp: the start-up pages at %#x are not free\n", SMP_TRAMPOLINE_ARGS_ADDRESS);
}

} // namespace

void arch_smp_init()
{
    if (!has_apic())
        return;

    const acpi_descriptor_header* madt = acpi_find_table(ACPI_MADT_SIGNATURE);
    if (madt == nullptr || madt->length < kMadtEntriesOffset) {
        no_interrupt_controllers();
        return;
    }

    const uint8* table = (const uint8*)madt;
    gKernelArgs.apic_physical = read_le32(table + kMadtLocalApicAddressOffset);
    gKernelArgs.ioapic_physical = 0;
    gKernelArgs.num_cpus = 0;
    bool haveIoApic = false;
    // Enabled processors beyond what kernel_args can describe.
    uint32 ignored = 0;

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
            bool enabled = (read_le32(entry + 4) & kLocalApicEnabled) != 0;
            if (enabled && gKernelArgs.num_cpus < MAX_BOOT_CPUS) {
                gKernelArgs.cpu_apic_id[gKernelArgs.num_cpus] = entry[3];
                gKernelArgs.cpu_apic_version[gKernelArgs.num_cpus] = kLocalApicVersion;
                gKernelArgs.num_cpus++;
            } else if (enabled) {
                ignored++;
            }
        } else if (type == kMadtIoApic && length >= 8 && !haveIoApic) {
            gKernelArgs.ioapic_physical = read_le32(entry + 4);
            haveIoApic = true;
        }
        offset += length;
    }

    if (gKernelArgs.num_cpus == 0)
        no_interrupt_controllers();
    dprintf("smp: %u processors\n", gKernelArgs.num_cpus);
    if (ignored > 0)
        dprintf("smp: %u more processors ignored, at most %u are started\n", ignored,
                MAX_BOOT_CPUS);
}

void arch_smp_init_other_cpus()
{
    if (get_safemode_boolean("disable_smp", false))
        gKernelArgs.num_cpus = 1;
    if (get_safemode_boolean("disable_apic", false)) {
        gKernelArgs.apic_physical = 0;
        gKernelArgs.num_cpus = 1;
        return;
    }

    if (gKernelArgs.apic_physical != 0) {
        gKernelArgs.apic = (void*)mmu_map_physical_memory(gKernelArgs.apic_physical, EFI_PAGE_SIZE,
                                                          B_READ_AREA | B_WRITE_AREA);
        start_apic_timer_calibration();
    }

    if (gKernelArgs.num_cpus > 1)
        reserve_trampoline_pages();
    for (uint32 i = 1; i < gKernelArgs.num_cpus; i++) {
        void* stack = nullptr;
        if (platform_allocate_region(&stack, SMP_AP_STACK_SIZE, B_READ_AREA | B_WRITE_AREA,
                                     false) != STATUS_OK)
            panic("Unable to allocate AP stack");
        memset(stack, 0, SMP_AP_STACK_SIZE);
        uint64 kernelAddress = 0;
        platform_bootloader_address_to_kernel_address(stack, &kernelAddress);
        gKernelArgs.cpu_kernel_stacks[i].start = kernelAddress;
        gKernelArgs.cpu_kernel_stacks[i].size = SMP_AP_STACK_SIZE;
    }
}

// APIC timer ticks per second, timed by the time-stamp counter.
void arch_smp_finish_apic_timer_calibration()
{
    if (!sApicCalibration->running)
        return;
    sApicCalibration->running = false;

    uint64 start = sApicCalibration->start_ticks;
    // A time base that does not move would never end the wait.
    while (gTimeConversionFactor != 0 && microseconds_since(start) < kApicCalibrationMicroseconds)
        arch_cpu_pause();
    uint32 count = apic_read(APIC_CURRENT_TIMER_COUNT);
    double elapsed = microseconds_since(start);

    // Without a moving time base the rate would divide by zero; a timer that
    // ran down to 0 counted for less time than was measured.
    if (elapsed <= 0 || count == 0) {
        dprintf("smp: the APIC timer could not be calibrated\n");
        gKernelArgs.apic_time_conversion_factor = 0;
        return;
    }
    double factor = (1000000.0 / elapsed) * (double)(0xffffffffu - count);
    gKernelArgs.apic_time_conversion_factor = factor >= 4294967296.0 ? 0xffffffff : (uint32)factor;
}

// Finds the caller's slot by the APIC id in the top byte of EBX: 0x02100800 means id 2. An
// unlisted id yields 0, as does a machine running without the APIC.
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
