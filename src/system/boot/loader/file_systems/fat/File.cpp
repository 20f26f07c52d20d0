#include "File.h"

#include <stdio.h>
#include <sys/stat.h>

#include "Directory.h"
#include "Volume.h"

namespace FATFS
{

File::File(Volume& volume, off_t entryOffset, uint32 firstCluster, uint32 size, const char* name)
    : fVolume(volume), fStream(volume, firstCluster, false, size, name), fEntryOffset(entryOffset)
{
    fVolume.Root()->Acquire();
}

File::~File()
{
    fVolume.Root()->Release();
}

ssize_t File::ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize)
{
    size_t length = bufferSize;
    status_t status = fStream.ReadAt(position, buffer, &length);
    // Bytes read before an error are reported as a short read.
    if (status != STATUS_OK && length == 0)
        return status;
    return (ssize_t)length;
}

ssize_t File::WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize)
{
    off_t oldSize = fStream.Size();
    uint32 oldCluster = fStream.FirstCluster();
    size_t length = bufferSize;
    status_t status = fStream.WriteAt(position, buffer, &length);
    // Checked even after a failed write, which may already have allocated a first cluster that the
    // entry must name.
    if (fStream.Size() != oldSize || fStream.FirstCluster() != oldCluster) {
        status_t updated =
            fVolume.UpdateDirEntry(fEntryOffset, fStream.FirstCluster(), (uint32)fStream.Size());
        if (status == STATUS_OK)
            status = updated;
    }
    if (status != STATUS_OK)
        return status;
    return (ssize_t)length;
}

status_t File::GetName(char* nameBuffer, size_t bufferSize) const
{
    snprintf(nameBuffer, bufferSize, "%s", fStream.Name());
    return STATUS_OK;
}

int32 File::Type() const
{
    return S_IFREG;
}

off_t File::Size() const
{
    return fStream.Size();
}

ino_t File::Inode() const
{
    return fEntryOffset;
}

const void* File::FileSystem() const
{
    return &fVolume;
}

} // namespace FATFS
