#include "PackageVolume.h"

#include <errno.h>
#include <stdio.h>

#include <new>

#include "loader/debug.h"
#include "loader/vfs.h"

using VPackageKit::VFPKG::VPrivate::PackageFileHeapReader;

namespace PackageFS
{

void PackageLoaderErrorOutput::PrintErrorVarArgs(const char* format, va_list args)
{
    char buffer[256];
    vsnprintf(buffer, sizeof(buffer), format, args);
    // The text goes through "%s" so that percent signs in it are not taken as a format.
    dprintf("%s", buffer);
}

// The root is its own parent.
PackageVolume::PackageVolume()
    : fNextNodeID(2), fRootDirectory(this, S_IFDIR), fHeapReader(nullptr), fFile(nullptr)
{
}

PackageVolume::~PackageVolume()
{
    // The heap reader goes first, as it refers to the file.
    delete fHeapReader;
    delete fFile;
}

status_t PackageVolume::Init(int fd)
{
    status_t status = fRootDirectory.Init(&fRootDirectory, ".", 1);
    if (status != STATUS_OK)
        return status;

    int duplicate = boot::dup(fd);
    if (duplicate < 0)
        return errno;
    fFile = new (std::nothrow) VFdIO(duplicate, true);
    if (fFile == nullptr) {
        boot::close(duplicate);
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

void PackageVolume::AdoptHeapReader(PackageFileHeapReader* heapReader)
{
    delete fHeapReader;
    fHeapReader = heapReader;
    fHeapReader->SetErrorOutput(&fErrorOutput);
}

} // namespace PackageFS
