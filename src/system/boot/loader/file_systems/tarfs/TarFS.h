// A gzip-compressed tar archive, inflated once into memory and presented as
// a read-only directory tree.
#ifndef FILE_SYSTEMS_TARFS_TARFS_H
#define FILE_SYSTEMS_TARFS_TARFS_H

#include "loader/partitions.h"
#include "tar_header.h"

namespace TarFS
{

// Declared ahead so that Entry, below, refers to this class and not to the global Directory.
class Directory;

// What every node of the tree shares. Names point into the inflated archive.
class Entry
{
public:
    explicit Entry(const char* name);
    virtual ~Entry();

    // Entry and Node are unrelated bases, so a list entry reaches its node only through this call.
    virtual ::Node* ToNode() = 0;
    // Null for all but directories; AddDirectory uses it to refuse a path that runs through a
    // file.
    virtual Directory* ToTarDirectory() { return nullptr; }

    const char* Name() const { return fName; }
    int32 Id() const { return fId; }
    status_t GetName(char* nameBuffer, size_t bufferSize) const;

    // An entry is linked into the list of one directory, which deletes it.
    DoublyLinkedListLink<Entry> fLink;

private:
    const char* fName;
    int32 fId;
};

typedef DoublyLinkedList<Entry> EntryList;

// Holds no contents, only where they start and how long they are.
class File : public ::Node, public Entry
{
public:
    // The header must be followed in memory by `size` bytes, and both must outlive the file.
    File(tar_header* header, const char* name, off_t size);

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize) override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    off_t Size() const override;
    ino_t Inode() const override;

    ::Node* ToNode() override { return this; }

private:
    tar_header* fHeader;
    off_t fSize;
};

class Symlink : public ::Node, public Entry
{
public:
    Symlink(tar_header* header, const char* name);

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t bufferSize) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t bufferSize) override;
    status_t ReadLink(char* buffer, size_t bufferSize) override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    int32 Type() const override;
    ino_t Inode() const override;

    ::Node* ToNode() override { return this; }

private:
    // Points into the archive, where the constructor terminates the target in place.
    tar_header* fHeader;
    // Of the target, its terminating zero included.
    size_t fLength;
};

// Owns its entries. The overrides that both bases declare forward to Entry.
class Directory : public ::Directory, public Entry
{
public:
    Directory(Directory* parent, const char* name);
    ~Directory() override;

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;

    Node* LookupDontTraverse(const char* name) override;
    status_t GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize) override;
    status_t GetNextNode(void* cookie, Node** node) override;
    status_t Rewind(void* cookie) override;
    bool IsEmpty() override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    ino_t Inode() const override;

    ::Node* ToNode() override { return this; }
    Directory* ToTarDirectory() override { return this; }

    // Takes no reference; null when nothing has the name. "." and ".." are answered too.
    Entry* LookupEntry(const char* name);
    // Finds or creates the directories of a path; the path is cut up in place.
    status_t AddDirectory(char* path, Directory** _directory);
    // Writes into the header's name, and the new entry goes on using it. Missing parent
    // directories are created.
    status_t AddFile(tar_header* header, off_t size);

protected:
    // Not owned; the root's points to itself.
    Directory* fParent;

private:
    EntryList fEntries;
};

// What an archive is inflated into, and so the largest archive taken.
const size_t kArchiveRegionSize = 0x900000;

class Volume : public Directory
{
public:
    explicit Volume(size_t regionSize = kArchiveRegionSize);

    status_t Init(boot::Partition* partition);

private:
    // Allocates the region only when `*_region` is null. It is kept on failure, for another
    // attempt or for the caller to free.
    status_t _Inflate(boot::Partition* partition, void* cookie, off_t offset, uint8** _region,
                      size_t* _size);
    // `offset` is where the trailer starts on the partition, directly after the deflate data.
    status_t _CheckTrailer(boot::Partition* partition, void* cookie, off_t offset,
                           const uint8* data, size_t size);
    // Modifies the archive while cutting up names, and the entries keep pointing into it.
    status_t _AddEntries(uint8* archive, size_t size);

    size_t fRegionSize;
};

} // namespace TarFS

// Mounts the archive of a partition inflated into a region of `regionSize`
// bytes; the module mounts with kArchiveRegionSize.
status_t tarfs_mount(boot::Partition* partition, size_t regionSize, Directory** _root);
status_t tarfs_get_file_system(boot::Partition* partition, Directory** _root);

#endif
