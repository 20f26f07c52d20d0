#include "loader/file_systems/ofs/File.h"

#include <string.h>

namespace OFS
{

File::File(const Stream& stream) : fStream(stream) {}

ssize_t File::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    status_t status = fStream.ReadAt(position, (uint8*)buffer, &size);
    // On an error the bytes that did arrive are not reported. A position at or past the end is no
    // error and returns 0.
    if (status != STATUS_OK)
        return status;
    return size;
}

ssize_t File::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_READ_ONLY_DEVICE;
}

status_t File::GetName(char* nameBuffer, size_t bufferSize) const
{
    return fStream.GetName(nameBuffer, bufferSize);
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
    return fStream.ID();
}

const void* File::FileSystem() const
{
    return &fStream.GetVolume();
}

Link::Link(const Stream& stream) : File(stream) {}

ssize_t Link::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    return STATUS_NOT_ALLOWED;
}

ssize_t Link::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_NOT_ALLOWED;
}

status_t Link::ReadLink(char* buffer, size_t bufferSize)
{
    return fStream.ReadLink(buffer, bufferSize);
}

int32 Link::Type() const
{
    return S_IFLNK;
}

off_t Link::Size() const
{
    // A target kept in the inode overlaps the stream's size field.
    if ((fStream.flags & OFS_INODE_LONG_SYMLINK) != 0)
        return fStream.Size();
    // A target that fills the whole field leaves no room for a terminator, so the count is
    // bounded.
    return strnlen(fStream.short_symlink, OFS_SHORT_SYMLINK_SIZE);
}

} // namespace OFS
