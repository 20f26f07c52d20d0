// The FAT file-system module: FAT32 is mounted, FAT12 and FAT16 are only
// recognised.
#include "Volume.h"
#include "loader/partitions.h"

// Probes by doing a complete mount. Nothing is kept: the release gives back the one reference that
// Mount() handed out.
static float dosfs_identify_file_system(boot::Partition* partition)
{
    Directory* root;
    if (FATFS::Volume::Mount(partition, &root) != STATUS_OK)
        return 0.0f;
    root->Release();
    return 0.8f;
}

static status_t dosfs_get_file_system(boot::Partition* partition, Directory** _root)
{
    status_t status = FATFS::Volume::Mount(partition, _root);
    // Running out of memory is passed on as such; every other mount failure reaches the caller as
    // STATUS_ERROR.
    if (status == STATUS_NO_MEMORY)
        return status;
    return status == STATUS_OK ? STATUS_OK : STATUS_ERROR;
}

file_system_module_info gFATFileSystemModule = {
    "file_systems/dosfs/v1",
    "FAT32 Filesystem",
    dosfs_identify_file_system,
    dosfs_get_file_system,
};
