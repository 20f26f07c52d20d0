// A FAT directory: long and 8.3 names, case-insensitive lookup, and new
// files appended to its entries.
#ifndef FILE_SYSTEMS_FAT_DIRECTORY_H
#define FILE_SYSTEMS_FAT_DIRECTORY_H

#include "Stream.h"
#include "loader/vfs.h"

namespace FATFS
{

struct dir_cookie {
    int64 index;
    dir_entry entry;
    // Long-name pieces come last piece first, so they fill this from its end.
    uint16 longName[FAT_MAX_NAME_LENGTH];
    uint32 longNameLength;
    char name[FAT_MAX_NAME_LENGTH + 1];
};

class Directory : public ::Directory
{
public:
    // Every directory but the root keeps a reference on the root, and the
    // root owns the volume.
    Directory(Volume& volume, off_t entryOffset, uint32 firstCluster, const char* name);
    ~Directory() override;

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;

    Node* LookupDontTraverse(const char* name) override;
    status_t GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize) override;
    status_t GetNextNode(void* cookie, Node** node) override;
    status_t Rewind(void* cookie) override;
    bool IsEmpty() override;
    status_t CreateFile(const char* name, mode_t permissions, Node** node) override;

    status_t GetName(char* nameBuffer, size_t bufferSize) const override;
    // Where its directory entry lies, as for a file; 0 for the root.
    ino_t Inode() const override;
    const void* FileSystem() const override;

    // The next entry that is no volume label and whose attributes masked
    // with `mask` equal `match`.
    status_t GetNextEntry(dir_cookie* cookie, uint8 mask, uint8 match);

private:
    static void _ResetCookie(dir_cookie* cookie);
    Node* _NodeFor(const dir_cookie* cookie);
    status_t _EndOffset(off_t* _offset);
    status_t _AddEntry(const dir_entry& entry, off_t* _offset);

    Volume& fVolume;
    Stream fStream;
    off_t fEntryOffset;
    // Offset of the end marker; -1 until first needed.
    off_t fEndOffset;
};

} // namespace FATFS

#endif
