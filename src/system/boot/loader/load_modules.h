// Loading the kernel's add-on modules from the boot volume's module
// directories.
#ifndef LOADER_LOAD_MODULES_H
#define LOADER_LOAD_MODULES_H

#include "loader/BootVolume.h"
#include "loader/stage2_args.h"

// Loads every module of the "boot" directories below the add-on bases (or,
// when none of them loads, of the fallback directories), then of
// "file_systems" and "partitioning_systems". Always STATUS_OK; a load that
// `stop` (when given) ends between two modules is left as far as it got.
status_t load_modules(stage2_args* args, BootVolume& volume, bool (*stop)() = nullptr);

// Loads every entry of one directory (relative to the boot volume) as a
// module; the directory's own status when it cannot be opened.
status_t load_modules_from(BootVolume& volume, const char* path, bool (*stop)() = nullptr);

#endif
