// The package states of a packaged volume and the system package of each.
#ifndef LOADER_PACKAGE_VOLUME_INFO_H
#define LOADER_PACKAGE_VOLUME_INFO_H

#include "loader/PackageVolumeState.h"
#include "loader/vfs.h"
#include "support/Referenceable.h"

class PackageVolumeInfo : public VReferenceable
{
public:
    typedef PackageVolumeStateList StateList;

    PackageVolumeInfo();
    ~PackageVolumeInfo() override;

    PackageVolumeInfo(const PackageVolumeInfo&) = delete;
    PackageVolumeInfo& operator=(const PackageVolumeInfo&) = delete;

    // Opens the packages directory below `baseDirectory` and finds the system
    // package of the latest state.
    status_t SetTo(Directory* baseDirectory, const char* packagesPath);
    // Adds the old states whose system package can be found, newest first;
    // once.
    status_t LoadOldStates();

    // The latest state first; after LoadOldStates the old states follow,
    // newest to oldest.
    const StateList& GetStates() const { return fStates; }

private:
    status_t _InitState(Directory* packagesDirectory, boot::DIR* dir, PackageVolumeState* state);
    status_t _ParseActivatedPackagesFile(Directory* packagesDirectory, PackageVolumeState* state,
                                         char* packageName, size_t packageNameSize);

    StateList fStates;
    boot::DIR* fPackagesDirectory;
    bool fOldStatesLoaded;
};

#endif
