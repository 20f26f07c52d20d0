/*
 * Maps the stream interface onto the loader's descriptor calls and turns their -1 and errno
 * answers into returned status codes. The object remembers whether it owns its descriptor, and
 * only an owned one is closed on replacement, release or destruction.
 */
#include "support/FdIO.h"

#include <errno.h>

#include "loader/vfs.h"

// The VFS calls answer -1 and leave a status code in errno.
static ssize_t fd_result(ssize_t result)
{
    return result < 0 ? (ssize_t)errno : result;
}

VFdIO::VFdIO() : fFD(-1), fOwnsFD(false) {}

VFdIO::VFdIO(int fd, bool keepFD) : fFD(fd), fOwnsFD(keepFD) {}

VFdIO::~VFdIO()
{
    Unset();
}

ssize_t VFdIO::Read(void* buffer, size_t size)
{
    return fd_result(boot::read(fFD, buffer, size));
}

ssize_t VFdIO::Write(const void* buffer, size_t size)
{
    return fd_result(boot::write(fFD, buffer, size));
}

ssize_t VFdIO::ReadAt(off_t position, void* buffer, size_t size)
{
    return fd_result(boot::pread(fFD, buffer, size, position));
}

ssize_t VFdIO::WriteAt(off_t position, const void* buffer, size_t size)
{
    return fd_result(boot::pwrite(fFD, buffer, size, position));
}

off_t VFdIO::Seek(off_t position, uint32 seekMode)
{
    return fd_result(boot::lseek(fFD, position, (int)seekMode));
}

off_t VFdIO::Position() const
{
    // A seek by zero moves nothing and returns the current offset.
    return fd_result(boot::lseek(fFD, 0, SEEK_MODE_CURRENT));
}

status_t VFdIO::SetSize(off_t size)
{
    return boot::ftruncate(fFD, size) < 0 ? (status_t)errno : STATUS_OK;
}

status_t VFdIO::GetSize(off_t* size)
{
    if (size == nullptr)
        return STATUS_BAD_VALUE;
    struct stat stat;
    // Asks for the file's status instead of seeking to the end as the base class does, so the
    // position is never disturbed.
    if (boot::fstat(fFD, &stat) < 0)
        return (status_t)errno;
    *size = stat.st_size;
    return STATUS_OK;
}

void VFdIO::SetTo(int fd, bool keepFD)
{
    // The old descriptor is released first, so `fd` must not be one this object already owns.
    Unset();
    fFD = fd;
    fOwnsFD = keepFD;
}

void VFdIO::Unset()
{
    if (fOwnsFD && fFD >= 0)
        boot::close(fFD);
    // Forgetting the descriptor makes a second Unset(), such as the destructor's, harmless.
    fFD = -1;
    fOwnsFD = false;
}
