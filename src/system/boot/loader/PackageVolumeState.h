// One package state of a packaged volume: the latest state (no name) or an
// old state kept in a "state_..." directory below "administrative".
#ifndef LOADER_PACKAGE_VOLUME_STATE_H
#define LOADER_PACKAGE_VOLUME_STATE_H

#include <stddef.h>

#include "support/DoublyLinkedList.h"
#include "support/Errors.h"

// Below the packages directory: the old states' directories and the
// activated-packages lists.
inline constexpr char kAdministrativeDirectory[] = "administrative";
// What an old state's directory name starts with.
inline constexpr char kStatePrefix[] = "state_";

class PackageVolumeState
{
public:
    PackageVolumeState();
    ~PackageVolumeState();

    PackageVolumeState(const PackageVolumeState&) = delete;
    PackageVolumeState& operator=(const PackageVolumeState&) = delete;

    // A null name is the latest state.
    status_t SetTo(const char* stateName);
    void Unset();

    // Null for the latest state.
    const char* Name() const { return fName; }
    const char* DisplayName() const;

    // Path of the system package file relative to the packages directory;
    // null until it was found.
    const char* SystemPackage() const { return fSystemPackage; }
    status_t SetSystemPackage(const char* package);

    // The path of a package file of this state, relative to the packages
    // directory (cut to the buffer).
    void GetPackagePath(const char* packageName, char* buffer, size_t bufferSize) const;

    // The latest state is newer than every old state; of two old states the
    // one with the larger name is newer.
    static bool IsNewer(const PackageVolumeState* a, const PackageVolumeState* b);

    DoublyLinkedListLink<PackageVolumeState> fLink;

private:
    char* fName;
    char* fDisplayName;
    char* fSystemPackage;
};

typedef DoublyLinkedList<PackageVolumeState> PackageVolumeStateList;

#endif
