// The GDT the kernel starts with: it is loaded only once the kernel's page
// tables are in use, so its base is its address in the physical window.
#include "loader/debug.h"
#include "platform/efi/mmu.h"

uint64 gBootGDT[BOOT_GDT_SEGMENT_COUNT];
gdt_register gLongGDTR = {sizeof(gBootGDT) - 1, 0};

void arch_mmu_init()
{
    gBootGDT[0] = 0;
    gBootGDT[1] = 0x00af98000000ffffULL; // kernel code, 64-bit, ring 0
    gBootGDT[2] = 0x008f92000000ffffULL; // kernel data, ring 0
    gBootGDT[3] = 0;
    gBootGDT[4] = 0x008ff2000000ffffULL; // user data, ring 3
    gBootGDT[5] = 0x00aff8000000ffffULL; // user code, 64-bit, ring 3

    gLongGDTR.base = (addr_t)gBootGDT + KERNEL_PHYSICAL_WINDOW;
    dprintf("GDT at 0x%lx\n", (unsigned long)gLongGDTR.base);
}
