#include "packagefs.h"

#include <new>

#include "PackageFSNodes.h"
#include "PackageFSTrace.h"
#include "PackageLoaderContentHandler.h"
#include "PackageVolume.h"
#include "loader/PathBlocklist.h"
#include "package_kit/PackageReaderImpl.h"

using PackageFS::PackageDirectory;
using PackageFS::PackageLoaderContentHandler;
using PackageFS::PackageLoaderErrorOutput;
using PackageFS::PackageSettingsItem;
using PackageFS::PackageVolume;
using VPackageKit::VFPKG::VPrivate::PackageReaderImpl;

// The system package's name in the package settings.
static const char* const kSystemPackageName = "orvia";

status_t packagefs_mount_file(int fd, Directory* systemDirectory, Directory*& _mountedDirectory)
{
    PackageVolume* volume = new (std::nothrow) PackageVolume;
    if (volume == nullptr)
        PACKAGEFS_RETURN_ERROR(STATUS_NO_MEMORY);

    // The mount's own reference; the VFS nodes keep the volume alive after.
    // The reader parses the package through the volume's file and leaves its
    // heap reader to the volume.
    PackageLoaderErrorOutput errorOutput;
    PackageReaderImpl packageReader(&errorOutput);
    status_t status = volume->Init(fd);
    if (status == STATUS_OK)
        status = packageReader.Init(volume->File(), false, 0);
    if (status == STATUS_OK) {
        PackageSettingsItem* settingsItem =
            PackageSettingsItem::Load(systemDirectory, kSystemPackageName);
        PackageLoaderContentHandler handler(volume, settingsItem);
        status = packageReader.ParseContent(&handler);
        delete settingsItem;
    }
    if (status == STATUS_OK)
        volume->AdoptHeapReader(packageReader.DetachRawHeapReader());

    Node* root = nullptr;
    if (status == STATUS_OK)
        status = PackageFS::create_node(volume->RootDirectory(), root);
    volume->ReleaseReference();
    if (status != STATUS_OK)
        PACKAGEFS_RETURN_ERROR(status);

    _mountedDirectory = static_cast<Directory*>(root);
    return STATUS_OK;
}

void packagefs_apply_path_blocklist(Directory* mountedDirectory, const PathBlocklist& blocklist)
{
    // The cast is unchecked, so the directory must come from this file system.
    PackageDirectory* directory =
        static_cast<PackageFS::Directory*>(mountedDirectory)->GetPackageDirectory();
    for (BlockedPath* path = blocklist.Head(); path != nullptr; path = path->Next())
        directory->RemoveEntry(path->Path());
}
