// A positioned stream over a descriptor of the loader's file system.
#ifndef SUPPORT_FD_IO_H
#define SUPPORT_FD_IO_H

#include "support/DataIO.h"

class VFdIO : public VPositionIO
{
public:
    VFdIO();
    VFdIO(int fd, bool keepFD);
    ~VFdIO() override;

    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override;
    status_t SetSize(off_t size) override;
    status_t GetSize(off_t* size) override;

    // Replaces the descriptor, closing the previous one when it was owned.
    void SetTo(int fd, bool keepFD);
    void Unset();
    int FD() const { return fFD; }

private:
    int32 fFD;
    bool fOwnsFD;
};

#endif
