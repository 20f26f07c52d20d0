// The file-system module of OFS volumes.
#include <new>

#include "loader/file_systems/ofs/Directory.h"
#include "loader/partitions.h"

namespace OFS
{
namespace
{

float ofs_identify_file_system(boot::Partition* partition)
{
    Volume volume(partition);
    return volume.InitCheck() == STATUS_OK ? 0.8f : 0.0f;
}

status_t ofs_get_file_system(boot::Partition* partition, ::Directory** _root)
{
    Volume* volume = new (std::nothrow) Volume(partition);
    if (volume == nullptr)
        return STATUS_NO_MEMORY;
    if (volume->InitCheck() != STATUS_OK) {
        delete volume;
        return STATUS_ERROR;
    }
    // The volume stays for as long as any of its nodes.
    *_root = volume->DetachRoot();
    return STATUS_OK;
}

} // namespace
} // namespace OFS

file_system_module_info gOFSFileSystemModule = {
    "file_systems/ofs/v1",
    "OFS Filesystem",
    OFS::ofs_identify_file_system,
    OFS::ofs_get_file_system,
};
