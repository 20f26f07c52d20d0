// The synthetic root directory: the root directories of all mounted volumes,
// plus named links (such as "boot") to volumes.
#ifndef LOADER_ROOT_FILE_SYSTEM_H
#define LOADER_ROOT_FILE_SYSTEM_H

#include "loader/vfs.h"

namespace boot
{
class Partition;
}

class RootFileSystem : public Directory
{
public:
    RootFileSystem();
    ~RootFileSystem() override;

    status_t Open(void** cookie, int mode) override;
    status_t Close(void* cookie) override;

    Node* LookupDontTraverse(const char* name) override;

    status_t GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize) override;
    status_t GetNextNode(void* cookie, Node** node) override;
    status_t Rewind(void* cookie) override;
    bool IsEmpty() override;

    status_t AddVolume(Directory* volume, boot::Partition* partition);
    // The name is borrowed: it must outlive the root directory.
    status_t AddLink(const char* name, Directory* target);
    status_t GetPartitionFor(Directory* volume, boot::Partition** _partition);

private:
    struct entry {
        DoublyLinkedListLink<entry> fLink;
        const char* name;
        Directory* root;
        boot::Partition* partition;
    };
    typedef DoublyLinkedList<entry> EntryList;

    struct cookie {
        EntryList* list;
        entry* current;
    };

    static status_t _Append(EntryList& list, const char* name, Directory* root,
                            boot::Partition* partition);
    static entry* _Advance(cookie* iterator);

    EntryList fVolumes;
    EntryList fLinks;
};

#endif
