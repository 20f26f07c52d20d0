#include "PackageFSNodes.h"

#include <string.h>

#include <new>

#include "PackageVolume.h"
#include "package_kit/PackageDataReader.h"

using VPackageKit::VFPKG::VAbstractBufferedDataReader;
using VPackageKit::VFPKG::VPackageDataReaderFactory;

namespace PackageFS
{

namespace
{

// Where a directory listing stands: the child to return next.
struct DirectoryIterator {
    // Null once the listing is at its end. This is a bare pointer, so the child must stay in the
    // tree while the listing is open.
    PackageNode* next;
};

} // namespace

status_t create_node(PackageNode* packageNode, ::Node*& _node)
{
    // Directory::LookupDontTraverse passes the result of a search straight in, so null is ordinary
    // input here and means that nothing was found.
    if (packageNode == nullptr)
        return STATUS_BAD_VALUE;

    ::Node* node;
    // The casts rely on the node's class agreeing with its mode;
    // PackageLoaderContentHandler::_CreateNode chooses the class by the same bits.
    switch (packageNode->Mode() & S_IFMT) {
    case S_IFREG:
        node = new (std::nothrow) File(static_cast<PackageFile*>(packageNode));
        break;
    case S_IFLNK:
        node = new (std::nothrow) Symlink(static_cast<PackageSymlink*>(packageNode));
        break;
    case S_IFDIR:
        node = new (std::nothrow) Directory(static_cast<PackageDirectory*>(packageNode));
        break;
    default:
        return STATUS_BAD_VALUE;
    }
    if (node == nullptr)
        return STATUS_NO_MEMORY;
    _node = node;
    return STATUS_OK;
}

// #pragma mark - PackageBackedNode

template <typename VFSNode, typename Presented>
PackageBackedNode<VFSNode, Presented>::PackageBackedNode(Presented* node) : fNode(node)
{
    fNode->Volume()->AcquireReference();
}

template <typename VFSNode, typename Presented>
PackageBackedNode<VFSNode, Presented>::~PackageBackedNode()
{
    // The node belongs to the volume's tree, so fNode must not be used once this reference is
    // given up.
    fNode->Volume()->ReleaseReference();
}

template <typename VFSNode, typename Presented>
status_t PackageBackedNode<VFSNode, Presented>::GetName(char* nameBuffer, size_t bufferSize) const
{
    strlcpy(nameBuffer, fNode->Name(), bufferSize);
    return STATUS_OK;
}

template <typename VFSNode, typename Presented>
int32 PackageBackedNode<VFSNode, Presented>::Type() const
{
    return fNode->Mode() & S_IFMT;
}

template <typename VFSNode, typename Presented>
ino_t PackageBackedNode<VFSNode, Presented>::Inode() const
{
    return fNode->NodeID();
}

template <typename VFSNode, typename Presented>
const void* PackageBackedNode<VFSNode, Presented>::FileSystem() const
{
    return fNode->Volume();
}

// #pragma mark - File

status_t File::Open(void** cookie, int mode)
{
    if ((mode & O_WRONLY) != 0)
        return STATUS_NOT_ALLOWED;

    VAbstractBufferedDataReader* reader;
    VPackageDataReaderFactory factory;
    status_t status =
        factory.CreatePackageDataReader(fNode->Volume()->HeapReader(), fNode->Data(), reader);
    if (status != STATUS_OK)
        return status;
    *cookie = reader;
    // Keeps this node, and through it the volume whose heap the reader uses, until Close. Taken
    // only once the reader exists, so a failed open has nothing to release.
    Acquire();
    return STATUS_OK;
}

status_t File::Close(void* cookie)
{
    // The reader goes first, because Release() may drop the last reference to this node and with
    // it the hold on the volume.
    delete (VAbstractBufferedDataReader*)cookie;
    Release();
    return STATUS_OK;
}

ssize_t File::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    off_t fileSize = Size();
    if (position < 0 || position > fileSize)
        return STATUS_BAD_VALUE;
    // Cuts the request at the end of the file: in a file of 100 bytes, position 90 and size 20
    // give 10. The check above keeps the difference from being negative, so the cast is exact.
    if ((uint64)(fileSize - position) < size)
        size = (size_t)(fileSize - position);
    if (size == 0)
        return 0;
    status_t status = ((VAbstractBufferedDataReader*)cookie)->ReadData(position, buffer, size);
    return status != STATUS_OK ? status : (ssize_t)size;
}

ssize_t File::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_READ_ONLY_DEVICE;
}

off_t File::Size() const
{
    return (off_t)fNode->Data().Size();
}

// #pragma mark - Symlink

ssize_t Symlink::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    return STATUS_BAD_VALUE;
}

ssize_t Symlink::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_READ_ONLY_DEVICE;
}

status_t Symlink::ReadLink(char* buffer, size_t bufferSize)
{
    // Counts the terminating null, as Size() does: the target "lib" takes 4 bytes. A buffer that
    // is too small is left untouched.
    size_t size = strlen(fNode->SymlinkPath()) + 1;
    if (size > bufferSize)
        return STATUS_BUFFER_OVERFLOW;
    memcpy(buffer, fNode->SymlinkPath(), size);
    return STATUS_OK;
}

off_t Symlink::Size() const
{
    return (off_t)strlen(fNode->SymlinkPath()) + 1;
}

// #pragma mark - Directory

status_t Directory::Open(void** cookie, int mode)
{
    if ((mode & O_WRONLY) != 0)
        return STATUS_NOT_ALLOWED;
    DirectoryIterator* iterator = new (std::nothrow) DirectoryIterator{fNode->FirstChild()};
    if (iterator == nullptr)
        return STATUS_NO_MEMORY;
    *cookie = iterator;
    Acquire();
    return STATUS_OK;
}

status_t Directory::Close(void* cookie)
{
    delete (DirectoryIterator*)cookie;
    Release();
    return STATUS_OK;
}

ssize_t Directory::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    return STATUS_IS_A_DIRECTORY;
}

ssize_t Directory::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_IS_A_DIRECTORY;
}

::Node* Directory::LookupDontTraverse(const char* name)
{
    PackageNode* child;
    if (strcmp(name, ".") == 0)
        child = fNode;
    else if (strcmp(name, "..") == 0)
        child = fNode->Parent();
    else
        child = fNode->FindChild(name, strlen(name));

    ::Node* node;
    // A null parent for ".." ends here as a null result. Even "." yields a new VFS node, not this
    // one.
    return create_node(child, node) == STATUS_OK ? node : nullptr;
}

status_t Directory::GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize)
{
    DirectoryIterator* iterator = (DirectoryIterator*)cookie;
    if (iterator->next == nullptr)
        return STATUS_ENTRY_NOT_FOUND;
    strlcpy(nameBuffer, iterator->next->Name(), bufferSize);
    iterator->next = PackageDirectory::NextChild(iterator->next);
    return STATUS_OK;
}

status_t Directory::GetNextNode(void* cookie, ::Node** _node)
{
    DirectoryIterator* iterator = (DirectoryIterator*)cookie;
    if (iterator->next == nullptr)
        return STATUS_ENTRY_NOT_FOUND;
    status_t status = create_node(iterator->next, *_node);
    if (status != STATUS_OK)
        return status;
    // Moves on only after the node was made, so a failed call leaves the listing at the same
    // child.
    iterator->next = PackageDirectory::NextChild(iterator->next);
    return STATUS_OK;
}

status_t Directory::Rewind(void* cookie)
{
    ((DirectoryIterator*)cookie)->next = fNode->FirstChild();
    return STATUS_OK;
}

bool Directory::IsEmpty()
{
    return fNode->IsEmpty();
}

} // namespace PackageFS
