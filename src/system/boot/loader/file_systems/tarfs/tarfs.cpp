// The tar file-system module. It has no identify operation: boot images are
// mounted directly, never chosen by a partition scan.
#include <new>

#include "TarFS.h"

status_t tarfs_mount(boot::Partition* partition, size_t regionSize, Directory** _root)
{
    TarFS::Volume* volume = new (std::nothrow) TarFS::Volume(regionSize);
    if (volume == nullptr)
        return STATUS_NO_MEMORY;
    if (volume->Init(partition) != STATUS_OK) {
        delete volume;
        return STATUS_ERROR;
    }
    *_root = volume;
    return STATUS_OK;
}

status_t tarfs_get_file_system(boot::Partition* partition, Directory** _root)
{
    return tarfs_mount(partition, TarFS::kArchiveRegionSize, _root);
}

file_system_module_info gTarFileSystemModule = {
    "file_systems/tarfs/v1",
    "TAR Filesystem",
    nullptr,
    tarfs_get_file_system,
};
