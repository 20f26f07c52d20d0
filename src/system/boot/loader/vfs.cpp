// The node classes of the VFS: Node, Directory (with link following),
// ConsoleNode and MemoryDisk.
#include "loader/vfs.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/debug.h"
#include "loader/vfs_internal.h"

// Bounds link resolution: a link loop would otherwise recurse through Lookup
// and open_from until the stack or the descriptor table runs out.
static const int32 kMaxLinkDepth = 16;
// Number of link resolutions now nested inside each other, shared by all directories. Lookup
// raises it just around open_from, so it is back at 0 once the outermost link is done.
static int32 sLinkDepth = 0;

Node::Node() : fRefCount(1) {}

Node::~Node() {}

// Opening a node just takes a reference on it; the cookie is left untouched, so subclasses that
// need one must set it themselves.
status_t Node::Open(void** cookie, int mode)
{
    return Acquire();
}

// Gives back the reference from Open, which may delete the node; the result is then 1, not
// STATUS_OK.
status_t Node::Close(void* cookie)
{
    return Release();
}

status_t Node::ReadLink(char* buffer, size_t bufferSize)
{
    return STATUS_BAD_VALUE;
}

status_t Node::GetName(char* nameBuffer, size_t bufferSize) const
{
    return STATUS_ERROR;
}

status_t Node::GetFileMap(struct file_map_run* runs, int32* count)
{
    return STATUS_ERROR;
}

int32 Node::Type() const
{
    return 0;
}

off_t Node::Size() const
{
    return 0;
}

ino_t Node::Inode() const
{
    return 0;
}

const void* Node::FileSystem() const
{
    return nullptr;
}

uint32 Node::BlockSize() const
{
    return 0;
}

void Node::Stat(struct stat& stat)
{
    stat.st_mode = Type();
    stat.st_size = Size();
    stat.st_ino = Inode();
}

status_t Node::Acquire()
{
    fRefCount++;
    return STATUS_OK;
}

// The creator holds the first reference. A result of 1 tells the caller that the node is gone and
// must not be used again.
status_t Node::Release()
{
    if (--fRefCount == 0) {
        delete this;
        return 1;
    }
    return 0;
}

Directory::Directory() {}

ssize_t Directory::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    return STATUS_ERROR;
}

ssize_t Directory::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_ERROR;
}

int32 Directory::Type() const
{
    return S_IFDIR;
}

// The node returned carries a reference that the caller must release, whether or not a link was
// followed.
Node* Directory::Lookup(const char* name, bool traverseLinks)
{
    Node* node = LookupDontTraverse(name);
    if (node == nullptr)
        return nullptr;
    if (!traverseLinks || (node->Type() & S_IFMT) != S_IFLNK)
        return node;

    char* target = (char*)malloc(kPathBufferSize);
    if (target == nullptr) {
        node->Release();
        return nullptr;
    }
    status_t status = node->ReadLink(target, kPathBufferSize);
    // The link node is no longer needed once its target is copied, and releasing it here covers
    // the failure path below as well.
    node->Release();
    if (status != STATUS_OK) {
        free(target);
        return nullptr;
    }
    // The walker must not run past the buffer, whatever the link gave us.
    target[kPathBufferSize - 1] = '\0';

    // The first link sees depth 0 and the sixteenth nested one 15; a seventeenth sees 16 and fails
    // the whole chain.
    if (sLinkDepth >= kMaxLinkDepth) {
        dprintf("vfs: more than %d links in a row at \"%s\", giving up\n", (int)kMaxLinkDepth,
                name);
        free(target);
        return nullptr;
    }
    sLinkDepth++;
    int fd = boot::open_from(this, target, O_RDONLY, 0);
    sLinkDepth--;
    free(target);
    if (fd < 0)
        return nullptr;

    Node* resolved = boot::get_node_from(fd);
    // This must come before the close, which drops the descriptor's hold on the node and could
    // otherwise delete it.
    resolved->Acquire();
    boot::close(fd);
    return resolved;
}

status_t Directory::CreateFile(const char* name, mode_t permissions, Node** node)
{
    return STATUS_READ_ONLY_DEVICE;
}

ConsoleNode::ConsoleNode() {}

ssize_t ConsoleNode::Read(void* buffer, size_t size)
{
    // Passes position -1 and no cookie, so a console's ReadAt has to accept both.
    return ReadAt(nullptr, -1, buffer, size);
}

ssize_t ConsoleNode::Write(const void* buffer, size_t size)
{
    return WriteAt(nullptr, -1, buffer, size);
}

MemoryDisk::MemoryDisk(const uint8* data, size_t size, const char* name) : fData(data), fSize(size)
{
    // The name is copied and cut to 63 characters, while the data is only pointed to and must
    // outlive the disk.
    strlcpy(fName, name != nullptr ? name : "", sizeof(fName));
}

ssize_t MemoryDisk::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    if (position < 0)
        return STATUS_BAD_VALUE;
    if (position >= fSize)
        return 0;
    // Shortens a read that crosses the end: with 1000 bytes, 200 bytes at position 900 give 100.
    size_t available = fSize - position;
    if (size > available)
        size = available;
    memcpy(buffer, fData + position, size);
    return size;
}

ssize_t MemoryDisk::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    return STATUS_NOT_ALLOWED;
}

off_t MemoryDisk::Size() const
{
    return fSize;
}

status_t MemoryDisk::GetName(char* nameBuffer, size_t bufferSize) const
{
    if (nameBuffer == nullptr)
        return STATUS_BAD_VALUE;
    strlcpy(nameBuffer, fName, bufferSize);
    return STATUS_OK;
}
