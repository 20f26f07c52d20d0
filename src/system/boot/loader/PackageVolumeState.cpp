/*
 * Owns up to three heap strings for one package state: its directory name, the text shown for it
 * and the path of its system package. A null name marks the latest state, and the shown text, the
 * package paths and the age order all branch on it. SetTo begins with Unset, which also drops the
 * system package, so SetSystemPackage has to come after it.
 */
#include "loader/PackageVolumeState.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

PackageVolumeState::PackageVolumeState()
    : fName(nullptr), fDisplayName(nullptr), fSystemPackage(nullptr)
{
}

PackageVolumeState::~PackageVolumeState()
{
    Unset();
}

status_t PackageVolumeState::SetTo(const char* stateName)
{
    // Frees the old strings before the new name is copied, so stateName must not be this object's
    // own Name().
    Unset();
    if (stateName == nullptr)
        return STATUS_OK;

    fName = strdup(stateName);
    if (fName == nullptr)
        return STATUS_NO_MEMORY;

    // "state_2021-05-01_12:00:00" is shown as "2021-05-01 12:00:00".
    const char* displayName = stateName;
    if (strncmp(displayName, kStatePrefix, sizeof(kStatePrefix) - 1) == 0)
        displayName += sizeof(kStatePrefix) - 1;
    fDisplayName = strdup(displayName);
    if (fDisplayName == nullptr)
        return STATUS_NO_MEMORY;
    for (char* c = fDisplayName; *c != '\0'; c++) {
        if (*c == '_')
            *c = ' ';
    }
    return STATUS_OK;
}

void PackageVolumeState::Unset()
{
    free(fName);
    free(fDisplayName);
    free(fSystemPackage);
    fName = fDisplayName = fSystemPackage = nullptr;
}

const char* PackageVolumeState::DisplayName() const
{
    return fDisplayName != nullptr ? fDisplayName : "Latest state";
}

status_t PackageVolumeState::SetSystemPackage(const char* package)
{
    // Copied before the old string is freed: when memory runs out, the earlier path stays.
    char* copy = strdup(package);
    if (copy == nullptr)
        return STATUS_NO_MEMORY;
    free(fSystemPackage);
    fSystemPackage = copy;
    return STATUS_OK;
}

void PackageVolumeState::GetPackagePath(const char* packageName, char* buffer,
                                        size_t bufferSize) const
{
    if (fName == nullptr)
        snprintf(buffer, bufferSize, "%s", packageName);
    else
        snprintf(buffer, bufferSize, "%s/%s/%s", kAdministrativeDirectory, fName, packageName);
}

bool PackageVolumeState::IsNewer(const PackageVolumeState* a, const PackageVolumeState* b)
{
    // Tested first so that two latest states give false both ways, which keeps the order strict.
    if (b->fName == nullptr)
        return false;
    if (a->fName == nullptr)
        return true;
    return strcmp(a->fName, b->fName) > 0;
}
