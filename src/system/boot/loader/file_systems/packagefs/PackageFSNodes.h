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

// What the VFS nodes of a package share: the package node each presents, and
// a reference to the package's volume for as long as the VFS node lives.
template <typename VFSNode, typename Presented>
class PackageBackedNode : public VFSNode
{
public:
    explicit PackageBackedNode(Presented* node);
    ~PackageBackedNode() override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    ino_t Inode() const override;
    const void* FileSystem() const override;

protected:
    Presented* fNode;
};

class File : public PackageBackedNode<::Node, PackageFile>
{
public:
    explicit File(PackageFile* file) : PackageBackedNode(file) {}

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;
    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    off_t Size() const override;
};

class Symlink : public PackageBackedNode<::Node, PackageSymlink>
{
public:
    explicit Symlink(PackageSymlink* symlink) : PackageBackedNode(symlink) {}

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;
    status_t ReadLink(char* buffer, size_t bufferSize) override;

    off_t Size() const override;
};

class Directory : public PackageBackedNode<::Directory, PackageDirectory>
{
public:
    explicit Directory(PackageDirectory* directory) : PackageBackedNode(directory) {}

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;
    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    ::Node* LookupDontTraverse(const char* name) override;
    status_t GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize) override;
    status_t GetNextNode(void* cookie, ::Node** node) override;
    status_t Rewind(void* cookie) override;
    bool IsEmpty() override;

    PackageDirectory* GetPackageDirectory() const { return fNode; }
};

} // namespace PackageFS

#endif
