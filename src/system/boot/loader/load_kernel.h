// Finding, loading and relocating the kernel on the boot volume.
#ifndef LOADER_LOAD_KERNEL_H
#define LOADER_LOAD_KERNEL_H

#include "loader/BootVolume.h"
#include "loader/stage2_args.h"

// Loads the first kernel of the search list that opens, and relocates it;
// a later one is not tried when that fails. STATUS_ENTRY_NOT_FOUND when no
// kernel file opens.
status_t load_kernel(stage2_args* args, BootVolume& volume);

// Whether a kernel can be found on the volume (for the boot volume menu).
bool is_bootable(Directory* volume);

#endif
