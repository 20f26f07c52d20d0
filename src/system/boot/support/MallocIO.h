// A positioned stream over a growing buffer that it allocates and owns.
#ifndef SUPPORT_MALLOC_IO_H
#define SUPPORT_MALLOC_IO_H

#include "support/DataIO.h"

// Keeps the length at or below the capacity; bytes between them are allocated but not part of the
// content. Resizing can move the block, so a pointer from Buffer() must be fetched again after a
// write or SetSize.
class VMallocIO : public VPositionIO
{
public:
    VMallocIO();
    ~VMallocIO() override;

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override { return fPosition; }
    status_t SetSize(off_t size) override;

    // Zero becomes 1, since SetSize divides by this value.
    void SetBlockSize(size_t blockSize);
    const void* Buffer() const { return fData; }
    size_t BufferLength() const { return fLength; }

private:
    size_t fBlockSize;
    size_t fCapacity;
    size_t fLength;
    uint8* fData;
    off_t fPosition;
};

#endif
