// A positioned stream over a caller's buffer, which it does not own.
#ifndef SUPPORT_MEMORY_IO_H
#define SUPPORT_MEMORY_IO_H

#include "support/DataIO.h"

// The constructor chosen decides whether the stream is writable. Length and capacity both start at
// the given size; SetSize can lower the length, and later writes or SetSize can raise it up to the
// capacity again.
class VMemoryIO : public VPositionIO
{
public:
    VMemoryIO(void* buffer, size_t size);
    VMemoryIO(const void* buffer, size_t size);

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }
    status_t SetSize(off_t size) override;

private:
    bool fReadOnly;
    uint8* fBuffer;
    size_t fLength;
    size_t fCapacity;
    off_t fPosition;
};

#endif
