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

    // Takes a duplicate of `fd`, through which the package is read.
    status_t Init(int fd);
    // The package file, for the package reader that parses it.
    VPositionIO* File() const { return fFile; }
    // Takes over the heap reader that parsed the package from File(), with
    // what it holds: the last chunk (the table of contents' and the last
    // file's), the chunk starts, the stored bytes read ahead and the
    // decompression context. A clone would read and decompress them again,
    // and freeing the originals' buffers costs the firmware time.
    void AdoptHeapReader(VPackageKit::VFPKG::VPrivate::PackageFileHeapReader* heapReader);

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
