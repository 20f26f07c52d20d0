// The chosen boot volume: its root directory, its system directory (on a
// packaged installation the root of the mounted system package) and its
// package states.
#ifndef LOADER_BOOT_VOLUME_H
#define LOADER_BOOT_VOLUME_H

#include "loader/vfs.h"

class PackageVolumeInfo;
class PackageVolumeState;

class BootVolume
{
public:
    BootVolume();
    ~BootVolume();
    BootVolume(const BootVolume&) = delete;
    BootVolume& operator=(const BootVolume&) = delete;

    // Null package information: the volume's own is read; null state: the
    // latest state.
    status_t SetTo(Directory* rootDirectory, PackageVolumeInfo* packageVolumeInfo = nullptr,
                   PackageVolumeState* packageVolumeState = nullptr);
    void Unset();

    bool IsValid() const { return fRootDirectory != nullptr; }

    Directory* RootDirectory() const { return fRootDirectory; }
    Directory* SystemDirectory() const { return fSystemDirectory; }
    bool IsPackaged() const { return fPackageVolumeInfo != nullptr; }

    PackageVolumeInfo* GetPackageVolumeInfo() const { return fPackageVolumeInfo; }
    PackageVolumeState* GetPackageVolumeState() const { return fPackageVolumeState; }

private:
    // Leaves what it set up for SetTo to undo when it fails.
    status_t _SetTo(Directory* rootDirectory, PackageVolumeInfo* packageVolumeInfo,
                    PackageVolumeState* packageVolumeState);
    int _OpenSystemPackage();

    Directory* fRootDirectory;
    Directory* fSystemDirectory;
    PackageVolumeInfo* fPackageVolumeInfo;
    PackageVolumeState* fPackageVolumeState;
};

#endif
