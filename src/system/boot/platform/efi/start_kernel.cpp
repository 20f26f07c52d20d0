// The hand-off: the records for the kernel get kernel addresses, the boot
// processor gets its stack, and the architecture leaves the firmware and
// enters the kernel.
#include <string.h>

#include "loader/boot_phases.h"
#include "loader/debug.h"
#include "loader/elf.h"
#include "loader/kernel_address.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/mmu.h"
#include "platform/efi/smp.h"

namespace
{

// 0x5000 is 20480 bytes, five 4 KiB pages; the same constant sizes the allocation and the range
// reported in cpu_kernel_stacks.
const size_t kKernelStackSize = 0x5000;
const uint8 kElfClass32 = 1;

// Rewrites a record only when its class is ELFCLASS64, the layout the template argument names; a
// record of another class is left as it was.
void convert_image(preloaded_image* image)
{
    if (image->elf_class == ELFCLASS64)
        convert_preloaded_image<preloaded_elf64_image>(image);
}

void convert_kernel_args()
{
    convert_kernel_pointer(gKernelArgs.boot_volume_message);
    convert_kernel_pointer(gKernelArgs.video_table);
    convert_kernel_pointer(gKernelArgs.video_info);
    convert_kernel_pointer(gKernelArgs.debug_log);
    convert_kernel_pointer(gKernelArgs.boot_splash);
    convert_kernel_pointer(gKernelArgs.microcode);
    convert_kernel_pointer(gKernelArgs.apic);
    convert_kernel_pointer(gKernelArgs.hpet);

    // Each record's link is converted with the record, so the walk takes the
    // next one first.
    convert_image(gKernelArgs.kernel_image);
    convert_kernel_pointer(gKernelArgs.kernel_image);
    for (preloaded_image* image = gKernelArgs.preloaded_images; image != nullptr;) {
        preloaded_image* next = image->next;
        convert_image(image);
        image = next;
    }
    convert_kernel_pointer(gKernelArgs.preloaded_images);

    for (driver_settings_entry* entry = gKernelArgs.driver_settings_list; entry != nullptr;) {
        driver_settings_entry* next = entry->next;
        convert_kernel_pointer(entry->next);
        convert_kernel_pointer(entry->buffer);
        entry = next;
    }
    convert_kernel_pointer(gKernelArgs.driver_settings_list);
}

void allocate_boot_cpu_stack()
{
    void* stack = nullptr;
    if (platform_allocate_region(&stack, kKernelStackSize, B_READ_AREA | B_WRITE_AREA, false) !=
        STATUS_OK)
        panic("Unabled to allocate a stack");
    uint64 kernelAddress = 0;
    platform_bootloader_address_to_kernel_address(stack, &kernelAddress);
    gKernelArgs.cpu_kernel_stacks[0].start = kernelAddress;
    gKernelArgs.cpu_kernel_stacks[0].size = kKernelStackSize;
    dprintf("Kernel stack at %#lx\n", (unsigned long)kernelAddress);
}

} // namespace

void platform_start_kernel()
{
    smp_init_other_cpus();

    preloaded_elf64_image* image = (preloaded_elf64_image*)gKernelArgs.kernel_image.Pointer();
    if (image->elf_class != ELFCLASS64 && image->elf_class != kElfClass32)
        panic("Unknown kernel format! Not 32-bit or 64-bit!");

    dprintf("kernel:\n");
    dprintf("  text: %#lx, %#lx\n", (unsigned long)image->text_region.start,
            (unsigned long)image->text_region.size);
    dprintf("  data: %#lx, %#lx\n", (unsigned long)image->data_region.start,
            (unsigned long)image->data_region.size);
    dprintf("  entry: %#lx\n", (unsigned long)image->elf_header.e_entry);
    uint64 entry = image->elf_header.e_entry;

    // The kernel's copy of the log ends with the phases so far.
    boot_phase_end(BOOT_PHASE_KERNEL_ARGUMENTS);
    boot_phases_print();
    smp_finish_apic_timer_calibration();
    debug_cleanup();
    arch_mmu_init();

    convert_kernel_args();
    allocate_boot_cpu_stack();

    quirks_init();

    arch_start_kernel(entry);
    panic("Shouldn't get here!");
}
