// One mounted package: its node tree and the private heap reader through
// which file contents are read.
#ifndef FILE_SYSTEMS_PACKAGEFS_PACKAGE_VOLUME_H
#define FILE_SYSTEMS_PACKAGEFS_PACKAGE_VOLUME_H

#include "PackageNodes.h"
#include "package_kit/ErrorOutput.h"
#include "package_kit/PackageFileHeapReader.h"
#include "support/FdIO.h"
#include "support/Referenceable.h"

namespace PackageFS
{

// The package reader's messages, into the debug log.
class PackageLoaderErrorOutput : public VPackageKit::VFPKG::VErrorOutput
{
public:
    void PrintErrorVarArgs(const char* format, va_list args) override;
};

class PackageVolume : public VReferenceable
{
public:
    PackageVolume();
    ~PackageVolume() override;

    // Takes a duplicate of `fd` and a clone of the package reader's heap
    // reader that reads through it.
    status_t Init(int fd, const VPackageKit::VFPKG::VPrivate::PackageFileHeapReader* heapReader);

    PackageDirectory* RootDirectory() { return &fRootDirectory; }
    VPackageKit::VFPKG::VAbstractBufferedDataReader* HeapReader() const { return fHeapReader; }
    ino_t NextNodeID() { return fNextNodeID++; }

private:
    PackageLoaderErrorOutput fErrorOutput;
    ino_t fNextNodeID;
    PackageDirectory fRootDirectory;
    VPackageKit::VFPKG::VPrivate::PackageFileHeapReader* fHeapReader;
    VFdIO* fFile;
};

} // namespace PackageFS

#endif
