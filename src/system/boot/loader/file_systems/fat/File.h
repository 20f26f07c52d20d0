// A regular file of a FAT volume.
#ifndef FILE_SYSTEMS_FAT_FILE_H
#define FILE_SYSTEMS_FAT_FILE_H

#include "Stream.h"
#include "loader/vfs.h"

namespace FATFS
{

class File : public Node
{
public:
    // Keeps a reference on the volume's root while it exists.
    File(Volume& volume, off_t entryOffset, uint32 firstCluster, uint32 size, const char* name);
    ~File() override;

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize) override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    off_t Size() const override;
    // FAT has no inode numbers: a node is known by where its directory
    // entry lies, which is unique within the volume and never moves.
    ino_t Inode() const override;
    const void* FileSystem() const override;

private:
    Volume& fVolume;
    Stream fStream;
    off_t fEntryOffset;
};

} // namespace FATFS

#endif
