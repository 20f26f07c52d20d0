// The VFS nodes of a mounted package: each presents one package node and
// keeps the package's volume alive.
#ifndef FILE_SYSTEMS_PACKAGEFS_PACKAGE_FS_NODES_H
#define FILE_SYSTEMS_PACKAGEFS_PACKAGE_FS_NODES_H

#include "PackageNodes.h"
#include "loader/vfs.h"

namespace PackageFS
{

// The VFS node for a package node, with one reference for the caller.
status_t create_node(PackageNode* packageNode, ::Node*& _node);

class File : public ::Node
{
public:
    explicit File(PackageFile* file);
    ~File() override;

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;
    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    off_t Size() const override;
    ino_t Inode() const override;

private:
    PackageFile* fFile;
};

class Symlink : public ::Node
{
public:
    explicit Symlink(PackageSymlink* symlink);
    ~Symlink() override;

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;
    status_t ReadLink(char* buffer, size_t bufferSize) override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    off_t Size() const override;
    ino_t Inode() const override;

private:
    PackageSymlink* fSymlink;
};

class Directory : public ::Directory
{
public:
    explicit Directory(PackageDirectory* directory);
    ~Directory() override;

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;
    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    ::Node* LookupDontTraverse(const char* name) override;
    status_t GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize) override;
    status_t GetNextNode(void* cookie, ::Node** node) override;
    status_t Rewind(void* cookie) override;
    bool IsEmpty() override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    ino_t Inode() const override;

    PackageDirectory* GetPackageDirectory() const { return fDirectory; }

private:
    PackageDirectory* fDirectory;
};

} // namespace PackageFS

#endif
