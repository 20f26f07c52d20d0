// A directory of an OFS volume: the VFS directory interface on its B+tree.
#ifndef OFS_DIRECTORY_H
#define OFS_DIRECTORY_H

#include "loader/file_systems/ofs/BPlusTree.h"

namespace OFS
{

class Directory : public ::Directory
{
public:
    Directory(Volume& volume, block_run run);
    Directory(Volume& volume, off_t id);
    explicit Directory(const Stream& stream);

    status_t InitCheck() const { return fStream.InitCheck(); }

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;

    Node* LookupDontTraverse(const char* name) override;

    status_t GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize) override;
    status_t GetNextNode(void* cookie, Node** node) override;
    status_t Rewind(void* cookie) override;
    bool IsEmpty() override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    ino_t Inode() const override;
    const void* FileSystem() const override;

    BPlusTree& Tree() { return fTree; }

private:
    // Must stay declared before fTree: the constructors give the tree a pointer to this member.
    Stream fStream;
    BPlusTree fTree;
};

} // namespace OFS

#endif
