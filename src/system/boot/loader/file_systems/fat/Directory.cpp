#include "Directory.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "File.h"
#include "Names.h"
#include "Volume.h"

namespace FATFS
{

namespace
{

const uint32 kEntrySize = sizeof(dir_entry);

// Up to 13 units of a long-name piece, ending at its first zero.
uint32 long_name_piece(const dir_entry& entry, uint16* units)
{
    // The 13 units lie in three separate fields of the entry, so they are joined as 5 + 6 + 2
    // before the first zero is looked for.
    const uint8* raw = (const uint8*)&entry;
    memcpy(units, raw + offsetof(long_name_entry, units1), 5 * sizeof(uint16));
    memcpy(units + 5, raw + offsetof(long_name_entry, units2), 6 * sizeof(uint16));
    memcpy(units + 11, raw + offsetof(long_name_entry, units3), 2 * sizeof(uint16));
    uint32 count = 0;
    while (count < FAT_LONG_NAME_UNITS && units[count] != 0)
        count++;
    return count;
}

bool is_dot_entry(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

} // namespace

Directory::Directory(Volume& volume, off_t entryOffset, uint32 firstCluster, const char* name)
    : fVolume(volume), fStream(volume, firstCluster, true, 0, name), fEntryOffset(entryOffset),
      fEndOffset(-1)
{
    // Root() is still null while the root itself is being constructed, which spares it a reference
    // on itself that would keep it alive forever.
    if (fVolume.Root() != nullptr)
        fVolume.Root()->Acquire();
}

Directory::~Directory()
{
    // Deleting the volume also closes the device. Other directories drop the reference taken in
    // the constructor, so the volume outlives them.
    if (fVolume.Root() == this)
        delete &fVolume;
    else
        fVolume.Root()->Release();
}

void Directory::_ResetCookie(dir_cookie* cookie)
{
    // GetNextEntry increments before it reads, so -1 makes entry 0 the next one.
    cookie->index = -1;
    cookie->longNameLength = 0;
}

status_t Directory::Open(void** _cookie, int mode)
{
    dir_cookie* cookie = (dir_cookie*)malloc(sizeof(dir_cookie));
    if (cookie == nullptr)
        return STATUS_NO_MEMORY;
    _ResetCookie(cookie);
    Node::Open(_cookie, mode);
    *_cookie = cookie;
    return STATUS_OK;
}

status_t Directory::Close(void* cookie)
{
    free(cookie);
    return Node::Close(cookie);
}

status_t Directory::Rewind(void* cookie)
{
    _ResetCookie((dir_cookie*)cookie);
    return STATUS_OK;
}

status_t Directory::GetNextEntry(dir_cookie* cookie, uint8 mask, uint8 match)
{
    dir_entry& entry = cookie->entry;
    while (true) {
        cookie->index++;
        size_t length = kEntrySize;
        // A read at the end of the chain succeeds with length 0, so the length test is what ends a
        // directory that has no end marker.
        if (fStream.ReadAt(cookie->index * kEntrySize, &entry, &length) != STATUS_OK ||
            length != kEntrySize || (uint8)entry.name[0] == FAT_ENTRY_END)
            return STATUS_ENTRY_NOT_FOUND;

        if ((uint8)entry.name[0] == FAT_ENTRY_DELETED) {
            // Pieces before a deleted entry belong to that entry.
            cookie->longNameLength = 0;
            continue;
        }
        if (entry.attributes == FAT_ATTR_LONG_NAME) {
            // The piece with this flag starts a new name and drops what an unfinished one left
            // behind.
            if ((entry.name[0] & FAT_LONG_NAME_FIRST) != 0)
                cookie->longNameLength = 0;
            uint16 units[FAT_LONG_NAME_UNITS];
            uint32 count = long_name_piece(entry, units);
            if (cookie->longNameLength + count <= FAT_MAX_NAME_LENGTH) {
                cookie->longNameLength += count;
                // Pieces are put in front of those already held: a 20-unit name arrives as 7 and
                // then 13 units, copied to FAT_MAX_NAME_LENGTH - 7 and FAT_MAX_NAME_LENGTH - 20.
                memcpy(cookie->longName + FAT_MAX_NAME_LENGTH - cookie->longNameLength, units,
                       count * sizeof(uint16));
            }
            continue;
        }

        uint32 longNameLength = cookie->longNameLength;
        // The pieces are used up here even if the filter below skips this entry, so they cannot
        // become the name of a later one.
        cookie->longNameLength = 0;
        if ((entry.attributes & FAT_ATTR_VOLUME_LABEL) != 0 || (entry.attributes & mask) != match)
            continue;
        if (longNameLength == 0 ||
            !long_name_to_utf8(cookie->longName + FAT_MAX_NAME_LENGTH - longNameLength,
                               longNameLength, cookie->name, sizeof(cookie->name)))
            short_name_to_string(entry, cookie->name);
        return STATUS_OK;
    }
}

status_t Directory::GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize)
{
    dir_cookie* dirCookie = (dir_cookie*)cookie;
    status_t status = GetNextEntry(dirCookie, FAT_ATTR_VOLUME_LABEL, 0);
    if (status == STATUS_OK)
        snprintf(nameBuffer, bufferSize, "%s", dirCookie->name);
    return status;
}

Node* Directory::_NodeFor(const dir_cookie* cookie)
{
    const dir_entry& entry = cookie->entry;
    uint32 cluster = entry.first_cluster_low;
    if (fVolume.FatBits() == 32)
        cluster |= (uint32)entry.first_cluster_high << 16;
    off_t entryOffset;
    if (fStream.DeviceOffset(cookie->index * kEntrySize, &entryOffset) != STATUS_OK)
        return nullptr;

    if ((entry.attributes & (FAT_ATTR_VOLUME_LABEL | FAT_ATTR_DIRECTORY)) == 0)
        return new (std::nothrow) File(fVolume, entryOffset, cluster, entry.size, cookie->name);
    if ((entry.attributes & FAT_ATTR_DIRECTORY) != 0) {
        // A ".." that leads to the root names cluster 0.
        if (cluster == 0)
            cluster = fVolume.RootCluster();
        return new (std::nothrow) Directory(fVolume, entryOffset, cluster, cookie->name);
    }
    return nullptr;
}

status_t Directory::GetNextNode(void* cookie, Node** _node)
{
    dir_cookie* dirCookie = (dir_cookie*)cookie;
    status_t status = GetNextEntry(dirCookie, FAT_ATTR_VOLUME_LABEL, 0);
    if (status != STATUS_OK)
        return status;
    *_node = _NodeFor(dirCookie);
    return *_node != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
}

Node* Directory::LookupDontTraverse(const char* name)
{
    if (strcmp(name, ".") == 0) {
        // Callers release what a lookup returns, as CreateFile does, so this object needs an extra
        // reference.
        Acquire();
        return this;
    }
    dir_cookie cookie;
    _ResetCookie(&cookie);
    while (GetNextEntry(&cookie, FAT_ATTR_VOLUME_LABEL, 0) == STATUS_OK) {
        if (strcasecmp(cookie.name, name) == 0)
            return _NodeFor(&cookie);
    }
    return nullptr;
}

bool Directory::IsEmpty()
{
    dir_cookie cookie;
    _ResetCookie(&cookie);
    while (GetNextEntry(&cookie, FAT_ATTR_VOLUME_LABEL, 0) == STATUS_OK) {
        // A subdirectory holds these two even when nothing else is in it.
        if (!is_dot_entry(cookie.name))
            return false;
    }
    return true;
}

status_t Directory::_EndOffset(off_t* _offset)
{
    if (fEndOffset < 0) {
        off_t offset = 0;
        while (true) {
            uint8 first;
            size_t length = 1;
            if (fStream.ReadAt(offset, &first, &length) != STATUS_OK || length != 1 ||
                first == FAT_ENTRY_END)
                break;
            offset += kEntrySize;
        }
        fEndOffset = offset;
    }
    *_offset = fEndOffset;
    return STATUS_OK;
}

status_t Directory::_AddEntry(const dir_entry& entry, off_t* _offset)
{
    off_t offset;
    status_t status = _EndOffset(&offset);
    if (status != STATUS_OK)
        return status;
    uint32 firstCluster = fStream.FirstCluster();

    // A directory that ends with its chain needs no end marker.
    if (((offset + kEntrySize) & (fVolume.ClusterSize() - 1)) != 0) {
        // The new marker is written before the entry replaces the old one, so if the second write
        // fails, the old marker still ends the directory. With 32-byte entries and 4096-byte
        // clusters, an entry at 4064 ends at 4096, the cluster boundary, and skips this step.
        uint8 endMarker = FAT_ENTRY_END;
        size_t length = 1;
        status = fStream.WriteAt(offset + kEntrySize, &endMarker, &length);
        if (status != STATUS_OK)
            return status;
        if (length != 1)
            return STATUS_ERROR;
    }
    size_t length = kEntrySize;
    status = fStream.WriteAt(offset, &entry, &length);
    if (status != STATUS_OK)
        return status;
    if (length != kEntrySize)
        return STATUS_ERROR;

    // Advanced once both writes have succeeded, so a failed append leaves the known end where it
    // was.
    fEndOffset += kEntrySize;
    *_offset = offset;
    // WriteAt gives a directory without clusters its first one, and the directory's own entry must
    // then name it. The size passed is 0, which is what FAT stores for directories.
    if (fStream.FirstCluster() != firstCluster)
        return fVolume.UpdateDirEntry(fEntryOffset, fStream.FirstCluster(), 0);
    return STATUS_OK;
}

status_t Directory::CreateFile(const char* name, mode_t permissions, Node** _node)
{
    Node* existing = LookupDontTraverse(name);
    if (existing != nullptr) {
        existing->Release();
        return STATUS_FILE_EXISTS;
    }

    dir_entry entry;
    // Zeroed attributes, cluster and size describe an empty file without a chain; the first write
    // to it allocates one.
    memset(&entry, 0, sizeof(entry));
    status_t status = string_to_short_name(name, entry);
    if (status != STATUS_OK)
        return status;

    off_t offset;
    status = _AddEntry(entry, &offset);
    if (status != STATUS_OK)
        return status;
    off_t entryOffset;
    status = fStream.DeviceOffset(offset, &entryOffset);
    if (status != STATUS_OK)
        return status;

    char shortName[13];
    short_name_to_string(entry, shortName);
    File* file = new (std::nothrow) File(fVolume, entryOffset, 0, 0, shortName);
    if (file == nullptr)
        return STATUS_NO_MEMORY;
    *_node = file;
    return STATUS_OK;
}

status_t Directory::GetName(char* nameBuffer, size_t bufferSize) const
{
    if (fVolume.Root() == this)
        return fVolume.GetName(nameBuffer, bufferSize);
    snprintf(nameBuffer, bufferSize, "%s", fStream.Name());
    return STATUS_OK;
}

ino_t Directory::Inode() const
{
    return fEntryOffset;
}

const void* Directory::FileSystem() const
{
    return &fVolume;
}

} // namespace FATFS
