// Block devices over disk-image files for the host tools and tests.
#include "host/ImageDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The status closest to a failed open or stat.
static status_t status_for_errno(int error)
{
    // EACCES and EPERM keep separate statuses. A path that runs through something that is no
    // directory counts as not found, like a missing file.
    switch (error) {
    case EACCES:
        return STATUS_PERMISSION_DENIED;
    case EPERM:
        return STATUS_NOT_ALLOWED;
    case ENOENT:
    case ENOTDIR:
        return STATUS_ENTRY_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return STATUS_NO_MORE_FDS;
    case ENOMEM:
        return STATUS_NO_MEMORY;
    default:
        return STATUS_ERROR;
    }
}

// A constructor cannot return a status, so each failure leaves fStatus set and returns early;
// callers must check InitCheck. fFileSize is the true length and fSize the length rounded up to
// whole blocks: 1000 bytes with 512-byte blocks give 1511 / 512 * 512 = 1024.
ImageDevice::ImageDevice(const char* path, uint32 blockSize, bool writable)
    : fFD(-1), fStatus(STATUS_NO_INIT), fBlockSize(blockSize), fWritable(writable), fSize(0),
      fFileSize(0), fPath(strdup(path))
{
    if (fPath == nullptr) {
        fStatus = STATUS_NO_MEMORY;
        return;
    }
    // A power of two shares no bit with the number below it: 512 & 511 is 0, while 768 & 767 is
    // 512 and is refused.
    if (blockSize == 0 || (blockSize & (blockSize - 1)) != 0) {
        fStatus = STATUS_BAD_VALUE;
        fError = "bad block size";
        return;
    }
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    fFD = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    struct stat stat;
    // fstat runs only when the open succeeded, so errno belongs to whichever call failed.
    if (fFD < 0 || ::fstat(fFD, &stat) != 0) {
        fStatus = status_for_errno(errno);
        fError = ::strerror(errno);
        return;
    }
    if (S_ISREG(stat.st_mode)) {
        fFileSize = stat.st_size;
    } else if (S_ISBLK(stat.st_mode)) {
        uint64 size;
        // For a block device st_size does not give the capacity, so the kernel is asked for it in
        // bytes.
        if (::ioctl(fFD, BLKGETSIZE64, &size) != 0) {
            fStatus = status_for_errno(errno);
            fError = ::strerror(errno);
            return;
        }
        fFileSize = size;
    } else {
        fStatus = STATUS_BAD_TYPE;
        fError = "not a regular file or block device";
        return;
    }
    ::fcntl(fFD, F_SETFL, ::fcntl(fFD, F_GETFL) & ~O_NONBLOCK);
    // A trailing partial block is read as if padded with zeros, as the
    // writers of such images (gzip, tar) do not fill the last block.
    fSize = (fFileSize + blockSize - 1) / blockSize * blockSize;
    fStatus = STATUS_OK;
}

ImageDevice::~ImageDevice()
{
    // The descriptor can be open even when the constructor failed later on, so this goes by fFD
    // and not by fStatus.
    if (fFD >= 0)
        ::close(fFD);
    free(fPath);
}

status_t ImageDevice::_Clip(off_t position, size_t& size) const
{
    // ReadAt and WriteAt both pass through here, so a device that failed to open answers with its
    // own status.
    if (fStatus != STATUS_OK)
        return fStatus;
    if (position < 0)
        return STATUS_BAD_VALUE;
    if (position >= fSize)
        size = 0;
    else if ((off_t)size > fSize - position)
        size = fSize - position;
    return STATUS_OK;
}

ssize_t ImageDevice::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    status_t status = _Clip(position, size);
    if (status != STATUS_OK)
        return status;

    size_t done = 0;
    while (done < size) {
        ssize_t bytesRead = ::pread(fFD, (uint8*)buffer + done, size - done, position + done);
        if (bytesRead < 0 && errno == EINTR)
            continue;
        // End of file inside the last block: the rest becomes zeros. With the 1000-byte image, a
        // read of 512 at 900 is clipped to 124, gets 100 bytes from the file and 24 zeros, and
        // returns 124.
        if (bytesRead == 0 && position + (off_t)done >= fFileSize) {
            memset((uint8*)buffer + done, 0, size - done);
            return size;
        }
        // Bytes already read are reported as a short count; the error is returned only when there
        // are none.
        if (bytesRead <= 0)
            return done > 0 ? (ssize_t)done : STATUS_DEVICE_READ_ERROR;
        done += bytesRead;
    }
    return done;
}

ssize_t ImageDevice::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    if (!fWritable)
        return STATUS_READ_ONLY_DEVICE;
    status_t status = _Clip(position, size);
    if (status != STATUS_OK)
        return status;
    // The zeros behind the end of the file are not part of it; writing
    // there would grow the image.
    if (position >= fFileSize)
        return size == 0 ? 0 : STATUS_DEVICE_WRITE_ERROR;
    // Only the part inside the file is written, and the caller sees a short count: 512 bytes at
    // 900 of the 1000-byte image return 100.
    if ((off_t)size > fFileSize - position)
        size = fFileSize - position;

    size_t done = 0;
    while (done < size) {
        ssize_t written = ::pwrite(fFD, (const uint8*)buffer + done, size - done, position + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return done > 0 ? (ssize_t)done : STATUS_DEVICE_WRITE_ERROR;
        done += written;
    }
    return done;
}

off_t ImageDevice::Size() const
{
    return fSize;
}
