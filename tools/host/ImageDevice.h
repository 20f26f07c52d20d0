// A block device over a disk-image file, as the firmware would present a
// disk: a whole number of logical blocks, reads and writes only within them.
#ifndef HOST_IMAGE_DEVICE_H
#define HOST_IMAGE_DEVICE_H

#include <string>

#include "loader/vfs.h"

class ImageDevice : public Node
{
public:
    // Opens the image read-only unless `writable`. Only regular files and
    // block devices are accepted; a trailing partial block of a file reads
    // as padded with zeros.
    ImageDevice(const char* path, uint32 blockSize = 512, bool writable = false);
    ~ImageDevice() override;

    status_t InitCheck() const { return fStatus; }
    // Why the image could not be opened, for the user; empty when it was.
    const std::string& Error() const { return fError; }

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    off_t Size() const override;
    uint32 BlockSize() const override { return fBlockSize; }
    const char* Path() const { return fPath; }

private:
    // Cuts a request to the device; 0 at or beyond its end.
    status_t _Clip(off_t position, size_t& size) const;

    int fFD;
    status_t fStatus;
    uint32 fBlockSize;
    bool fWritable;
    off_t fSize;
    off_t fFileSize;
    char* fPath;
    std::string fError;
};

#endif
