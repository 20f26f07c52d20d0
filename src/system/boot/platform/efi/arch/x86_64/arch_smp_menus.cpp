// The safe-mode entries for the interrupt controllers and the processors,
// offered only where the machine has what they switch off.

#include "loader/boot_menus.h"
#include "loader/kernel_args.h"
#include "platform/efi/arch/x86_64/cpu.h"
#include "platform/efi/smp.h"

// Offers switches according to what gKernelArgs and CPUID report, so arch_smp_init must have
// filled in the controller addresses and the processor count before. The APIC and SMP choices take
// effect in arch_smp_init_other_cpus, which has to run after the menu.
void arch_smp_add_safemode_menus(Menu* menu)
{
    if (gKernelArgs.ioapic_physical != 0) {
        add_menu_item(menu, "Disable IO-APIC", ITEM_MARKABLE, "disable_ioapic",
                      "Disables using the IO APIC for interrupt routing, forcing the use of the "
                      "legacy PIC instead.");
    }

    if (gKernelArgs.apic_physical != 0) {
        add_menu_item(menu, "Disable local APIC", ITEM_MARKABLE, "disable_apic",
                      "Disables using the local APIC, also disables SMP.");

        cpuid_registers registers;
        arch_cpu_cpuid(1, &registers);
        if ((registers.ecx & (1u << 21)) != 0)
            add_menu_item(menu, "Disable X2APIC", ITEM_MARKABLE, "disable_x2apic",
                          "Disables using X2APIC.");

        // Leaf 0 returns the highest basic leaf in EAX. Leaf 7 is queried only if it exists,
        // because the registers would otherwise hold unrelated bits. One of SMEP (bit 7) and SMAP
        // (bit 20) is enough for the shared entry.
        arch_cpu_cpuid(0, &registers);
        bool hasLeaf7 = registers.eax >= 7;
        if (hasLeaf7)
            arch_cpu_cpuid(7, &registers);
        if (hasLeaf7 && (registers.ebx & ((1u << 7) | (1u << 20))) != 0) {
            add_menu_item(menu, "Disable SMEP and SMAP", ITEM_MARKABLE, "disable_smep_smap",
                          "Disables using SMEP and SMAP.");
        }
    }

    if (gKernelArgs.num_cpus > 1)
        add_menu_item(menu, "Disable SMP", ITEM_MARKABLE, "disable_smp",
                      "Disables all but one CPU core.");
}
