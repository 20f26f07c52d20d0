// The platform's processor entry points; the work is the architecture's.
#include "platform/efi/smp.h"

void smp_init()
{
    arch_smp_init();
}

void smp_init_other_cpus()
{
    arch_smp_init_other_cpus();
}

void smp_finish_apic_timer_calibration()
{
    arch_smp_finish_apic_timer_calibration();
}

void smp_boot_other_cpus(uint64 pageTable, uint64 entry, uint64 kernelArgs)
{
    arch_smp_boot_other_cpus(pageTable, entry, kernelArgs);
}

uint32 smp_get_current_cpu()
{
    return arch_smp_get_current_cpu();
}

void smp_add_safemode_menus(Menu* menu)
{
    arch_smp_add_safemode_menus(menu);
}
