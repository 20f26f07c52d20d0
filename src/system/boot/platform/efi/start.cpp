// efi_main: the firmware's handles, the static constructors, console and
// serial line, the boot keys (which platform_boot_options returns), the
// processor, then the generic boot sequence.
#include <string.h>

#include "loader/boot_phases.h"
#include "loader/console.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/loader_version.h"
#include "loader/main.h"
#include "platform/efi/acpi.h"
#include "platform/efi/boot_keys.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/serial.h"
#include "platform/efi/smp.h"
#include "platform/efi/start.h"
#include "platform/efi/timer.h"

// The menu and the text console are chosen once the keys held at start have
// been read.
uint32 platform_boot_options()
{
    return boot_keys_wait();
}

extern "C" EFIAPI efi_status efi_main(efi_handle image, efi_system_table* systemTable)
{
    stage2_args args;
    memset(&args, 0, sizeof(args));

    kImage = image;
    kSystemTable = systemTable;
    kBootServices = systemTable->BootServices;
    kRuntimeServices = systemTable->RuntimeServices;

    run_static_constructors();
    boot_phases_start();

    console_init();
    serial_init();
    serial_enable();
    // First in every log, so that a log tells which build wrote it.
    dprintf("%s\n", gOrviaLoaderVersion);

    boot_phase_end(BOOT_PHASE_CONSOLE);
    // Read while the work below and the boot volume's search run;
    // platform_boot_options waits for the rest of the window.
    boot_keys_start();

    gKernelArgs.platform_flags = 0;
    cpu_init();
    acpi_init();
    timer_init();
    smp_init();
    boot_phase_end(BOOT_PHASE_ENTRY);

    boot::main(&args);
    return EFI_SUCCESS;
}
