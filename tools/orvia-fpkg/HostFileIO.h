// A positioned stream over a file of the host.
#ifndef ORVIA_FPKG_HOST_FILE_IO_H
#define ORVIA_FPKG_HOST_FILE_IO_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/DataIO.h"

namespace fpkg
{

// Owns the descriptor it is given and closes it on destruction, so the caller must not close it
// too or hand it to a second object.
class HostFileIO : public VPositionIO
{
public:
    explicit HostFileIO(int fd) : fFD(fd) {}
    ~HostFileIO() override { ::close(fFD); }

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override
    {
        // pread leaves the descriptor's offset alone, so reads here do not disturb Seek() and
        // Position(). A short count, or 0 at the end of the file, is passed on as it is.
        ssize_t result = ::pread(fFD, buffer, size, position);
        return result < 0 ? STATUS_IO_ERROR : result;
    }
    ssize_t WriteAt(off_t, const void*, size_t) override { return STATUS_NOT_ALLOWED; }
    off_t Seek(off_t position, uint32 mode) override { return ::lseek(fFD, position, (int)mode); }
    off_t Position() const override { return ::lseek(fFD, 0, SEEK_CUR); }
    status_t GetSize(off_t* size) override
    {
        struct stat st;
        if (size == nullptr)
            return STATUS_BAD_VALUE;
        if (::fstat(fFD, &st) != 0)
            return STATUS_IO_ERROR;
        *size = st.st_size;
        return STATUS_OK;
    }

private:
    int fFD;
};

} // namespace fpkg

#endif
