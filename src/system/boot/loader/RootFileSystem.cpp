// The root directory of all mounted volumes, and vfs_init.
#include "loader/RootFileSystem.h"

#include <string.h>

#include <new>

// Null until vfs_init has run, and still null when that ran out of memory.
RootFileSystem* gRoot = nullptr;

// A volume is found by its name cut to this many bytes (terminator included).
static const size_t kVolumeNameBufferSize = 32;

RootFileSystem::RootFileSystem() {}

RootFileSystem::~RootFileSystem()
{
    // Gives back the one reference that _Append took for each entry. Link names are borrowed and
    // partitions are not owned, so neither is freed.
    EntryList* lists[] = {&fVolumes, &fLinks};
    for (EntryList* list : lists) {
        while (entry* item = list->RemoveHead()) {
            item->root->Release();
            delete item;
        }
    }
}

status_t RootFileSystem::Open(void** _cookie, int mode)
{
    // A null current stands for "before the first volume". The iterator is bound to fVolumes, so
    // links can be looked up by name but do not show up when the directory is listed.
    cookie* iterator = new (std::nothrow) cookie{&fVolumes, nullptr};
    if (iterator == nullptr)
        return STATUS_NO_MEMORY;
    *_cookie = iterator;
    return STATUS_OK;
}

status_t RootFileSystem::Close(void* _cookie)
{
    delete (cookie*)_cookie;
    return STATUS_OK;
}

// Steps to the next volume; volumes added since the last step are seen.
RootFileSystem::entry* RootFileSystem::_Advance(cookie* iterator)
{
    // At the end, current stays on the last volume. A later call then asks that volume for its
    // successor again; resetting it to null would start the listing over.
    entry* next = iterator->current != nullptr ? EntryList::GetNext(iterator->current)
                                               : iterator->list->First();
    if (next != nullptr)
        iterator->current = next;
    return next;
}

status_t RootFileSystem::GetNextEntry(void* _cookie, char* nameBuffer, size_t bufferSize)
{
    // The iterator has moved on even if GetName fails below, so the next call continues with the
    // following volume.
    entry* volume = _Advance((cookie*)_cookie);
    if (volume == nullptr)
        return STATUS_ENTRY_NOT_FOUND;
    return volume->root->GetName(nameBuffer, bufferSize);
}

// Takes no reference for the caller, unlike LookupDontTraverse; the node is held by the volume's
// entry.
status_t RootFileSystem::GetNextNode(void* _cookie, Node** _node)
{
    entry* volume = _Advance((cookie*)_cookie);
    if (volume == nullptr)
        return STATUS_ENTRY_NOT_FOUND;
    *_node = volume->root;
    return STATUS_OK;
}

status_t RootFileSystem::Rewind(void* _cookie)
{
    ((cookie*)_cookie)->current = nullptr;
    return STATUS_OK;
}

bool RootFileSystem::IsEmpty()
{
    return fVolumes.IsEmpty();
}

Node* RootFileSystem::LookupDontTraverse(const char* name)
{
    // Links come first, so a link named "boot" hides a volume of the same name. Either way the
    // caller receives a reference of its own and has to release it.
    for (entry* link = fLinks.First(); link != nullptr; link = EntryList::GetNext(link)) {
        if (strcmp(link->name, name) == 0) {
            link->root->Acquire();
            return link->root;
        }
    }
    for (entry* volume = fVolumes.First(); volume != nullptr; volume = EntryList::GetNext(volume)) {
        // Only the volume's name is cut, not the one searched for: a search text of 32 or more
        // bytes matches no volume.
        char volumeName[kVolumeNameBufferSize];
        if (volume->root->GetName(volumeName, sizeof(volumeName)) != STATUS_OK)
            continue;
        // Terminate in case the volume filled the whole buffer.
        volumeName[sizeof(volumeName) - 1] = '\0';
        if (strcmp(volumeName, name) == 0) {
            volume->root->Acquire();
            return volume->root;
        }
    }
    return nullptr;
}

status_t RootFileSystem::_Append(EntryList& list, const char* name, Directory* root,
                                 boot::Partition* partition)
{
    // Allocated before the reference is taken, so a failure leaves the directory's count as it
    // was.
    entry* item = new (std::nothrow) entry{{}, name, root, partition};
    if (item == nullptr)
        return STATUS_NO_MEMORY;
    root->Acquire();
    list.Add(item);
    return STATUS_OK;
}

status_t RootFileSystem::AddVolume(Directory* volume, boot::Partition* partition)
{
    // Volumes carry no name in their entry; lookups ask the root directory for it each time.
    return _Append(fVolumes, nullptr, volume, partition);
}

status_t RootFileSystem::AddLink(const char* name, Directory* target)
{
    return _Append(fLinks, name, target, nullptr);
}

status_t RootFileSystem::GetPartitionFor(Directory* volume, boot::Partition** _partition)
{
    // Compares directory pointers, not names, and searches volumes alone, as links are stored with
    // a null partition. When nothing matches, *_partition is left untouched.
    for (entry* item = fVolumes.First(); item != nullptr; item = EntryList::GetNext(item)) {
        if (item->root == volume) {
            *_partition = item->partition;
            return STATUS_OK;
        }
    }
    return STATUS_ENTRY_NOT_FOUND;
}

status_t vfs_init(stage2_args* args)
{
    // The root starts out empty and is filled through AddVolume and AddLink. Call this once, since
    // each call overwrites gRoot.
    gRoot = new (std::nothrow) RootFileSystem;
    return gRoot != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
}
