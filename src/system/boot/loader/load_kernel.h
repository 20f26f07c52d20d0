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

// The path of the kernel load_kernel would load from the volume (its package
// state), or null when no kernel file opens there.
const char* find_kernel(BootVolume& volume);

// Why the last kernel load_kernel tried did not load, a sentence for the
// boot menu; null when it loaded or none was tried.
const char* kernel_load_failure();
// As if no kernel had been tried.
void forget_kernel_load_failure();

#endif
