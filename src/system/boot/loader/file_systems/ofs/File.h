// Regular files and symbolic links of an OFS volume.
#ifndef OFS_FILE_H
#define OFS_FILE_H

#include "loader/file_systems/ofs/Stream.h"

namespace OFS
{

class File : public Node
{
public:
    explicit File(const Stream& stream);

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    off_t Size() const override;
    ino_t Inode() const override;
    const void* FileSystem() const override;

protected:
    // This copy counts as a stream of the volume and so keeps a detached volume alive as long as
    // the node. Link reads its flags and target directly.
    Stream fStream;
};

class Link : public File
{
public:
    explicit Link(const Stream& stream);

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    status_t ReadLink(char* buffer, size_t bufferSize) override;
    int32 Type() const override;
    // The length of the target.
    off_t Size() const override;
};

} // namespace OFS

#endif
