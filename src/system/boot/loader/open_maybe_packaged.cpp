/*
 * Turns a boot path into a start directory and a remaining path, then opens the one relative to
 * the other.
 */
#include "loader/open_maybe_packaged.h"

#include <string.h>

static const char kSystemPrefix[] = "system/";

Directory* directory_for_boot_path(BootVolume& volume, const char*& path)
{
    if (strncmp(path, kSystemPrefix, sizeof(kSystemPrefix) - 1) != 0)
        return volume.RootDirectory();
    // "system/kernel" becomes "kernel"; sizeof also counts the closing zero.
    path += sizeof(kSystemPrefix) - 1;
    return volume.SystemDirectory();
}

int open_maybe_packaged(BootVolume& volume, const char* path, int openMode)
{
    Directory* directory = directory_for_boot_path(volume, path);
    return boot::open_from(directory, path, openMode, 0);
}
