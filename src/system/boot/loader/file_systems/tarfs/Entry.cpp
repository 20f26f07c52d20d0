// The leaves of the tree: files and symbolic links.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "TarFS.h"

namespace TarFS
{

namespace
{

// Shared by every entry of every tar volume.
int32 sNextId = 1;

} // namespace

// The name is kept as a pointer and must outlive the entry. Ids count up from 1 and serve as inode
// numbers.
Entry::Entry(const char* name) : fName(name), fId(sNextId++) {}

Entry::~Entry() {}

status_t Entry::GetName(char* nameBuffer, size_t bufferSize) const
{
    int length = snprintf(nameBuffer, bufferSize, "%s", fName);
    // snprintf returns the length the whole name needs, without its zero. "boot" in a buffer of 4
    // gives 4, so the result is cut to "boo" and an overflow is reported.
    return (size_t)length >= bufferSize ? STATUS_BUFFER_OVERFLOW : STATUS_OK;
}

File::File(tar_header* header, const char* name, off_t size)
    : Entry(name), fHeader(header), fSize(size)
{
}

// The contents lie in memory right behind the header block, so a read is a plain copy and needs no
// cookie. Volume::_AddEntries has checked that they fit in the archive.
ssize_t File::ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize)
{
    if (position < 0 || buffer == nullptr)
        return STATUS_BAD_VALUE;
    if (position >= fSize || bufferSize == 0)
        return 0;
    size_t length = bufferSize;
    // Reads stop at the end of the file: 512 bytes asked for at position 800 of a file of 1000
    // give 200.
    if ((off_t)length > fSize - position)
        length = (size_t)(fSize - position);
    memcpy(buffer, (const uint8*)fHeader + TAR_BLOCK_SIZE + position, length);
    return (ssize_t)length;
}

ssize_t File::WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize)
{
    return STATUS_READ_ONLY_DEVICE;
}

status_t File::GetName(char* nameBuffer, size_t bufferSize) const
{
    return Entry::GetName(nameBuffer, bufferSize);
}

int32 File::Type() const
{
    return S_IFREG;
}

off_t File::Size() const
{
    return fSize;
}

ino_t File::Inode() const
{
    return Id();
}

Symlink::Symlink(tar_header* header, const char* name) : Entry(name), fHeader(header)
{
    // A target of the field's full length is terminated on the magic, which
    // has been checked by now.
    const char* end = (const char*)memchr(header->link_name, '\0', TAR_NAME_LENGTH);
    // "lib" gives a count of 3 and a stored length of 4, its zero included.
    size_t count = end != nullptr ? (size_t)(end - header->link_name) : TAR_NAME_LENGTH;
    ((char*)header->link_name)[count] = '\0';
    fLength = count + 1;
}

ssize_t Symlink::ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize)
{
    return STATUS_NOT_ALLOWED;
}

ssize_t Symlink::WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize)
{
    return STATUS_NOT_ALLOWED;
}

status_t Symlink::ReadLink(char* buffer, size_t bufferSize)
{
    // The length includes the zero, so a buffer that passes gets a terminated target; one too
    // small is left untouched.
    if (bufferSize < fLength)
        return STATUS_BUFFER_OVERFLOW;
    memcpy(buffer, fHeader->link_name, fLength);
    return STATUS_OK;
}

status_t Symlink::GetName(char* nameBuffer, size_t bufferSize) const
{
    return Entry::GetName(nameBuffer, bufferSize);
}

int32 Symlink::Type() const
{
    return S_IFLNK;
}

ino_t Symlink::Inode() const
{
    return Id();
}

} // namespace TarFS
