// The loader's entry after relocation, called by the firmware-facing entry
// code (and by host programs on the simulated firmware).
#ifndef PLATFORM_EFI_START_H
#define PLATFORM_EFI_START_H

#include "platform/efi/uefi/system_table.h"

extern "C" EFIAPI efi_status efi_main(efi_handle image, efi_system_table* systemTable);

// The image runs its own constructor table; a host program's runtime has run
// them before main.
void run_static_constructors();

#endif
