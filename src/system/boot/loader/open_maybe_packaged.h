// Opening the loader's own files on the boot volume: "system/..." lies in
// the system directory (on a packaged installation inside the mounted system
// package), anything else on the volume's root.
#ifndef LOADER_OPEN_MAYBE_PACKAGED_H
#define LOADER_OPEN_MAYBE_PACKAGED_H

#include "loader/BootVolume.h"

// The directory that `path` is relative to; `path` is moved past a leading
// "system/".
Directory* directory_for_boot_path(BootVolume& volume, const char*& path);

// A descriptor or a negative status, as open_from gives.
int open_maybe_packaged(BootVolume& volume, const char* path, int openMode);

#endif
