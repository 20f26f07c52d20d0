// Sequential and positioned byte streams: the interfaces that package files,
// memory buffers and decompressing streams are read through.
#ifndef SUPPORT_DATA_IO_H
#define SUPPORT_DATA_IO_H

#include <sys/types.h>

#include "support/Errors.h"
#include "support/SupportDefs.h"

class VDataIO
{
public:
    virtual ~VDataIO();

    virtual ssize_t Read(void* buffer, size_t size);
    virtual ssize_t Write(const void* buffer, size_t size);
    virtual status_t Flush();

    // Transfer all `size` bytes or fail; the count out-parameter (may be null)
    // always receives what was transferred.
    status_t ReadExactly(void* buffer, size_t size, size_t* bytesRead = nullptr);
    status_t WriteExactly(const void* buffer, size_t size, size_t* bytesWritten = nullptr);
};

enum : uint32 {
    SEEK_MODE_SET = 0,
    SEEK_MODE_CURRENT = 1,
    SEEK_MODE_END = 2,
};

class VPositionIO : public VDataIO
{
public:
    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;

    virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
    virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
    virtual off_t Seek(off_t position, uint32 seekMode) = 0;
    virtual off_t Position() const = 0;
    virtual status_t SetSize(off_t size);
    virtual status_t GetSize(off_t* size);

    status_t ReadAtExactly(off_t position, void* buffer, size_t size, size_t* bytesRead = nullptr);
    status_t WriteAtExactly(off_t position, const void* buffer, size_t size,
                            size_t* bytesWritten = nullptr);
};

#endif
