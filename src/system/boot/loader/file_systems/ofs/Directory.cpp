#include "loader/file_systems/ofs/Directory.h"

#include <string.h>

#include <new>

#include "loader/debug.h"

namespace OFS
{

Directory::Directory(Volume& volume, block_run run) : fStream(volume, run), fTree(&fStream) {}

Directory::Directory(Volume& volume, off_t id) : fStream(volume, id), fTree(&fStream) {}

Directory::Directory(const Stream& stream) : fStream(stream), fTree(&fStream) {}

status_t Directory::Open(void** _cookie, int mode)
{
    // Its entries are listed by their keys as names: a usable tree of other
    // keys (an index's) holds no names and would hand out unterminated bytes.
    // A damaged tree fails its walk anyway.
    if (fTree.InitCheck() == STATUS_OK && fTree.Header().data_type != OFS_BPLUSTREE_STRING_TYPE) {
        dprintf("ofs: directory inode %lld is keyed by type %u, not by names: not listed\n",
                (long long)fStream.ID(), (unsigned)fTree.Header().data_type);
        return STATUS_BAD_TYPE;
    }
    Node::Open(_cookie, mode);
    TreeIterator* iterator = new (std::nothrow) TreeIterator(&fTree);
    if (iterator == nullptr) {
        Node::Close(nullptr);
        return STATUS_NO_MEMORY;
    }
    *_cookie = iterator;
    return STATUS_OK;
}

status_t Directory::Close(void* cookie)
{
    // The iterator goes first: the close may destroy this directory.
    delete (TreeIterator*)cookie;
    Node::Close(cookie);
    return STATUS_OK;
}

Node* Directory::LookupDontTraverse(const char* name)
{
    off_t id;
    // The limit is one past the longest key: an overlong name goes in with that excess length and
    // is not cut down to a key that could match.
    if (fTree.Find((const uint8*)name, strnlen(name, OFS_BPLUSTREE_MAX_KEY_LENGTH + 1), &id) !=
        STATUS_OK)
        return nullptr;
    return Stream::NodeFactory(fStream.GetVolume(), id);
}

status_t Directory::GetNextEntry(void* cookie, char* name, size_t size)
{
    TreeIterator* iterator = (TreeIterator*)cookie;
    uint16 length;
    off_t id;
    // Traverse takes a 16-bit length; without the cap a size of 65536 would turn into 0.
    uint16 maxLength = size > 0xffff ? 0xffff : size;
    return iterator->Traverse(1, name, &length, maxLength, &id, nullptr);
}

status_t Directory::GetNextNode(void* cookie, Node** _node)
{
    TreeIterator* iterator = (TreeIterator*)cookie;
    char name[OFS_BPLUSTREE_MAX_KEY_LENGTH];
    uint16 length;
    off_t id;
    status_t status = iterator->Traverse(1, name, &length, sizeof(name), &id, nullptr);
    if (status != STATUS_OK)
        return status;
    *_node = Stream::NodeFactory(fStream.GetVolume(), id);
    // A null node means a bad inode or a failed allocation; both end as STATUS_ERROR.
    return *_node != nullptr ? STATUS_OK : STATUS_ERROR;
}

status_t Directory::Rewind(void* cookie)
{
    return ((TreeIterator*)cookie)->Goto(0);
}

bool Directory::IsEmpty()
{
    TreeIterator iterator(&fTree);
    char name[OFS_BPLUSTREE_MAX_KEY_LENGTH];
    for (int32 i = 0; i < 3; i++) {
        uint16 length;
        off_t id;
        if (iterator.Traverse(1, name, &length, sizeof(name), &id, nullptr) != STATUS_OK)
            return true;
        // With one of these mode bits set, "." and ".." get no special treatment: a single entry
        // of any name makes the directory non-empty.
        if ((fStream.mode & (OFS_S_ATTR_DIR | OFS_S_DIRECTORY_KIND)) != 0)
            return false;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
            return false;
    }
    return false;
}

status_t Directory::GetName(char* nameBuffer, size_t bufferSize) const
{
    const Volume& volume = fStream.GetVolume();
    // The root goes by the volume's name from the superblock, other directories by the name kept
    // in their inode.
    if (fStream.inode_num == volume.SuperBlock().root_dir) {
        if (nameBuffer == nullptr || bufferSize == 0)
            return STATUS_BAD_VALUE;
        copy_bounded(nameBuffer, bufferSize, volume.Name(), OFS_VOLUME_NAME_LENGTH - 1);
        return STATUS_OK;
    }
    return fStream.GetName(nameBuffer, bufferSize);
}

ino_t Directory::Inode() const
{
    return fStream.ID();
}

const void* Directory::FileSystem() const
{
    return &fStream.GetVolume();
}

} // namespace OFS
