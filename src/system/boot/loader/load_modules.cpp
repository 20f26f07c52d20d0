#include "loader/load_modules.h"

#include <stdio.h>
#include <string.h>

#include "loader/debug.h"
#include "loader/elf.h"
#include "loader/open_maybe_packaged.h"

namespace
{

// The first and the third are the same: both are searched.
const char* const sAddonPaths[] = {
    "system/add-ons/kernel",      "system/non-packaged/add-ons/kernel",
    "system/add-ons/kernel",      "home/config/non-packaged/add-ons/kernel",
    "home/config/add-ons/kernel", nullptr,
};

// Below the first base, when no "boot" directory could be loaded.
const char* const kFallbackDirectories[] = {
    "bus_managers", "busses/ide", "busses/scsi", "generic", "partitioning_systems", "drivers/bin",
};

status_t load_modules_below(BootVolume& volume, const char* base, const char* directory,
                            bool (*stop)())
{
    char path[256];
    snprintf(path, sizeof(path), "%s/%s", base, directory);
    return load_modules_from(volume, path, stop);
}

} // namespace

status_t load_modules_from(BootVolume& volume, const char* path, bool (*stop)())
{
    int fd = open_maybe_packaged(volume, path, O_RDONLY);
    if (fd < 0)
        return fd;

    // A file where a directory belongs is no directory to list.
    Node* node = boot::get_node_from(fd);
    if (node == nullptr || !S_ISDIR(node->Type())) {
        boot::close(fd);
        return STATUS_ENTRY_NOT_FOUND;
    }
    Directory* directory = (Directory*)node;

    void* cookie;
    if (directory->Open(&cookie, O_RDONLY) == STATUS_OK) {
        char name[256];
        while (directory->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK) {
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
                continue;
            if (stop != nullptr && stop())
                break;
            status_t status = elf_load_image(directory, name);
            if (status != STATUS_OK) {
                dprintf("Could not load \"%s\" error %x\n", name, (unsigned)status);
                dprintf("module %s not loaded: %s\n", name, boot::strerror(status));
            }
        }
        directory->Close(cookie);
    }
    boot::close(fd);
    return STATUS_OK;
}

status_t load_modules(stage2_args* args, BootVolume& volume, bool (*stop)())
{
    int failures = 0;
    int bases = 0;
    for (; sAddonPaths[bases] != nullptr; bases++) {
        if (load_modules_below(volume, sAddonPaths[bases], "boot", stop) != STATUS_OK)
            failures++;
    }

    if (failures == bases) {
        for (const char* directory : kFallbackDirectories)
            load_modules_below(volume, sAddonPaths[0], directory, stop);
    }

    load_modules_below(volume, sAddonPaths[0], "file_systems", stop);
    load_modules_below(volume, sAddonPaths[0], "partitioning_systems", stop);
    return STATUS_OK;
}
