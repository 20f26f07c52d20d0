// The processors: enumeration from the ACPI interrupt-controller table,
// their stacks, and starting them through the real-mode trampoline.
#ifndef PLATFORM_EFI_SMP_H
#define PLATFORM_EFI_SMP_H

#include "support/SupportDefs.h"

// Where the trampoline's argument block and code are placed.
#define SMP_TRAMPOLINE_ARGS_ADDRESS 0x8000
#define SMP_TRAMPOLINE_CODE_ADDRESS 0x9000
#define SMP_AP_STACK_SIZE 0x5000

// The argument block of the processor being started (little-endian).
struct smp_trampoline_args {
    uint32 trampoline;
    uint32 gdt;
    uint32 page_dir;
    uint32 kernel_gdt;
    uint64 kernel_entry;
    uint64 kernel_args;
    uint64 current_cpu;
    uint64 stack_top;
    // 1 until the started processor runs in 64-bit mode.
    uint64 sentinel;
    // The temporary GDT's descriptor and the GDT itself.
    uint16 gdt_limit;
    uint32 gdt_base;
    uint64 gdt_entries[3];
} B_PACKED;

static_assert(offsetof(smp_trampoline_args, page_dir) == 0x08);
static_assert(offsetof(smp_trampoline_args, kernel_entry) == 0x10);
static_assert(offsetof(smp_trampoline_args, stack_top) == 0x28);
static_assert(offsetof(smp_trampoline_args, sentinel) == 0x30);
static_assert(offsetof(smp_trampoline_args, gdt_limit) == 0x38);
static_assert(offsetof(smp_trampoline_args, gdt_entries) == 0x3e);
static_assert(sizeof(smp_trampoline_args) == 0x56);

// Local APIC registers (offsets from its base).
#define APIC_ID 0x020
#define APIC_ERROR_STATUS 0x280
#define APIC_INTR_COMMAND_1 0x300
#define APIC_INTR_COMMAND_2 0x310
#define APIC_LVT_TIMER 0x320
#define APIC_INITIAL_TIMER_COUNT 0x380
#define APIC_CURRENT_TIMER_COUNT 0x390
#define APIC_TIMER_DIVIDE_CONFIG 0x3e0
#define APIC_DELIVERY_STATUS 0x1000

void smp_init();
void smp_init_other_cpus();
// Ends what smp_init_other_cpus started: the APIC timer's rate.
void smp_finish_apic_timer_calibration();
void smp_boot_other_cpus(uint64 pageTable, uint64 entry, uint64 kernelArgs);
uint32 smp_get_current_cpu();

void arch_smp_init();
void arch_smp_init_other_cpus();
void arch_smp_finish_apic_timer_calibration();
void arch_smp_boot_other_cpus(uint64 pageTable, uint64 entry, uint64 kernelArgs);
uint32 arch_smp_get_current_cpu();

class Menu;
// The processor entries of the safe-mode menu.
void smp_add_safemode_menus(Menu* menu);
void arch_smp_add_safemode_menus(Menu* menu);

#endif
