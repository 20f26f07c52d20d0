// One entry of a package (file, directory or symbolic link) and one file
// attribute of an entry, as handed to a content handler.
#ifndef PACKAGE_KIT_PACKAGE_ENTRY_H
#define PACKAGE_KIT_PACKAGE_ENTRY_H

#include "package_kit/PackageData.h"

namespace VPackageKit
{
namespace VFPKG
{

// Holds what a handler learns about an entry: its place in the tree, mode, times, link target and
// where its data is. Parent, names, link path and user token are bare pointers that these classes
// do not free, so whoever supplies them must keep them alive long enough. The non-const accessors
// return references, so that times and data can be filled in place after construction.
struct VPackageTime {
    uint32 seconds = 0;
    uint32 nanos = 0;
};

class VPackageEntry
{
public:
    // Until a setter changes it, the entry is a regular file with permissions rw-r--r--.
    VPackageEntry(VPackageEntry* parent, const char* name)
        : fParent(parent), fName(name), fUserToken(nullptr), fMode(0100644), fSymlinkPath(nullptr)
    {
    }

    VPackageEntry* Parent() const { return fParent; }
    const char* Name() const { return fName; }
    void* UserToken() const { return fUserToken; }
    void SetUserToken(void* token) { fUserToken = token; }

    uint32 Mode() const { return fMode; }
    // Replaces the whole mode, permission bits included, so call it before SetPermissions.
    void SetType(uint32 type) { fMode = type; }
    // Swaps the low 12 bits and keeps the file type: 0100644 with 0755 becomes 0100755.
    void SetPermissions(uint32 permissions) { fMode = (fMode & ~07777u) | (permissions & 07777u); }

    const VPackageTime& AccessTime() const { return fAccessTime; }
    const VPackageTime& ModifiedTime() const { return fModifiedTime; }
    const VPackageTime& CreationTime() const { return fCreationTime; }
    VPackageTime& AccessTime() { return fAccessTime; }
    VPackageTime& ModifiedTime() { return fModifiedTime; }
    VPackageTime& CreationTime() { return fCreationTime; }

    const VPackageData& Data() const { return fData; }
    VPackageData& Data() { return fData; }

    const char* SymlinkPath() const { return fSymlinkPath; }
    void SetSymlinkPath(const char* path) { fSymlinkPath = path; }

private:
    VPackageEntry* fParent;
    const char* fName;
    void* fUserToken;
    uint32 fMode;
    VPackageTime fAccessTime;
    VPackageTime fModifiedTime;
    VPackageTime fCreationTime;
    VPackageData fData;
    const char* fSymlinkPath;
};

class VPackageEntryAttribute
{
public:
    explicit VPackageEntryAttribute(const char* name) : fName(name), fType(0) {}

    const char* Name() const { return fName; }
    uint32 Type() const { return fType; }
    void SetType(uint32 type) { fType = type; }
    const VPackageData& Data() const { return fData; }
    VPackageData& Data() { return fData; }

private:
    const char* fName;
    uint32 fType;
    VPackageData fData;
};

} // namespace VFPKG
} // namespace VPackageKit

#endif
