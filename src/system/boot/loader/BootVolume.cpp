/*
 * Holds the directories and package information of the volume to boot from. SetTo() drops the
 * previous state, finds the "system" directory under the root and, if there is package
 * information, mounts the system package and uses its root as the system directory instead.
 * Without package information the plain directory stays in use and that still counts as success.
 * The object owns a reference to both directories and to the package information, and Unset()
 * gives them back.
 */
#include "loader/BootVolume.h"

#include <new>
#include <sys/stat.h>

#include "loader/PackageVolumeInfo.h"
#include "loader/debug.h"
#include "loader/file_systems/packagefs/packagefs.h"

BootVolume::BootVolume()
    : fRootDirectory(nullptr), fSystemDirectory(nullptr), fPackageVolumeInfo(nullptr),
      fPackageVolumeState(nullptr)
{
}

BootVolume::~BootVolume()
{
    Unset();
}

status_t BootVolume::SetTo(Directory* rootDirectory, PackageVolumeInfo* packageVolumeInfo,
                           PackageVolumeState* packageVolumeState)
{
    Unset();
    status_t status = _SetTo(rootDirectory, packageVolumeInfo, packageVolumeState);
    // _SetTo() may fail with some members already filled in, so this clears them and the object is
    // either fully set or empty.
    if (status != STATUS_OK)
        Unset();
    return status;
}

void BootVolume::Unset()
{
    if (fRootDirectory != nullptr)
        fRootDirectory->Release();
    if (fSystemDirectory != nullptr)
        fSystemDirectory->Release();
    if (fPackageVolumeInfo != nullptr)
        fPackageVolumeInfo->ReleaseReference();
    // Clearing the pointers makes a repeated call harmless, such as the one from the destructor
    // after a failed SetTo(). The package state is only forgotten, as no reference to it is taken
    // here.
    fRootDirectory = nullptr;
    fSystemDirectory = nullptr;
    fPackageVolumeInfo = nullptr;
    fPackageVolumeState = nullptr;
}

status_t BootVolume::_SetTo(Directory* rootDirectory, PackageVolumeInfo* packageVolumeInfo,
                            PackageVolumeState* packageVolumeState)
{
    if (rootDirectory == nullptr)
        return STATUS_BAD_VALUE;

    fRootDirectory = rootDirectory;
    fRootDirectory->Acquire();

    Node* systemNode = fRootDirectory->Lookup("system", true);
    if (systemNode == nullptr || !S_ISDIR(systemNode->Type())) {
        if (systemNode != nullptr)
            systemNode->Release();
        return STATUS_ENTRY_NOT_FOUND;
    }
    // The reference that came with the lookup is kept, so there is no Acquire() as for the root
    // directory.
    fSystemDirectory = static_cast<Directory*>(systemNode);

    if (packageVolumeInfo != nullptr) {
        fPackageVolumeInfo = packageVolumeInfo;
        fPackageVolumeInfo->AcquireReference();
    } else {
        PackageVolumeInfo* info = new (std::nothrow) PackageVolumeInfo;
        // Returning here leaves fPackageVolumeInfo null, which is how others can tell that the
        // volume runs without packages.
        if (info == nullptr)
            return STATUS_OK;
        if (info->SetTo(fSystemDirectory, "packages") != STATUS_OK) {
            // Without usable package information the plain system directory
            // is the system.
            info->ReleaseReference();
            return STATUS_OK;
        }
        fPackageVolumeInfo = info;
    }

    // A state chosen by the caller wins; otherwise the first one in the package information is
    // used.
    fPackageVolumeState = packageVolumeState != nullptr ? packageVolumeState
                                                        : fPackageVolumeInfo->GetStates().First();

    // Must run while fSystemDirectory is still the plain directory, because the package file is
    // looked up in its "packages" directory.
    int fd = _OpenSystemPackage();
    if (fd < 0) {
        dprintf("BootVolume: could not open the system package: %s\n", boot::strerror(fd));
        return fd;
    }

    Directory* packageRoot = nullptr;
    status_t status = packagefs_mount_file(fd, fSystemDirectory, packageRoot);
    boot::close(fd);
    if (status != STATUS_OK) {
        dprintf("BootVolume: could not mount the system package: %s\n", boot::strerror(status));
        return status;
    }

    // The plain directory is released only after the mount has succeeded; the member then takes
    // over the reference to the package's root.
    fSystemDirectory->Release();
    fSystemDirectory = packageRoot;
    return STATUS_OK;
}

// Returns a file descriptor that the caller must close, or a negative status. The directory node
// is needed just for the open call and is released on each path that found it.
int BootVolume::_OpenSystemPackage()
{
    Node* packagesNode = fSystemDirectory->Lookup("packages", false);
    if (packagesNode == nullptr)
        return STATUS_ERROR;
    if (!S_ISDIR(packagesNode->Type())) {
        packagesNode->Release();
        return STATUS_ERROR;
    }

    int fd = boot::open_from(static_cast<Directory*>(packagesNode),
                             fPackageVolumeState->SystemPackage(), O_RDONLY, 0);
    packagesNode->Release();
    return fd;
}
