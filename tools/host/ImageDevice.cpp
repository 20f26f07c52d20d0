// Block devices over disk-image files for the host tools and tests.
#include "host/ImageDevice.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ImageDevice::ImageDevice(const char* path, uint32 blockSize, bool writable)
    : fFD(-1), fStatus(STATUS_NO_INIT), fBlockSize(blockSize), fWritable(writable), fSize(0),
      fPath(strdup(path))
{
    if (fPath == nullptr) {
        fStatus = STATUS_NO_MEMORY;
        return;
    }
    if (blockSize == 0 || (blockSize & (blockSize - 1)) != 0) {
        fStatus = STATUS_BAD_VALUE;
        return;
    }
    fFD = ::open(path, writable ? O_RDWR : O_RDONLY);
    struct stat stat;
    if (fFD < 0 || ::fstat(fFD, &stat) != 0) {
        fStatus = STATUS_ENTRY_NOT_FOUND;
        return;
    }
    fSize = stat.st_size / blockSize * blockSize;
    fStatus = STATUS_OK;
}

ImageDevice::~ImageDevice()
{
    if (fFD >= 0)
        ::close(fFD);
    free(fPath);
}

status_t ImageDevice::_Clip(off_t position, size_t& size) const
{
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
