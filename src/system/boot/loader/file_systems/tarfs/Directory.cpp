/*
 * Implements the directories of the tar tree: building them from archive paths, looking names up
 * and iterating over them. AddFile splits off the last component and leaves the path before it to
 * AddDirectory, which walks or creates one level at a time through LookupEntry. Names are not
 * copied but cut out of the archive's headers in place, so the archive must outlive the tree. An
 * iteration keeps its position in a cookie, made by Open and freed by Close.
 */
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TarFS.h"

namespace TarFS
{

namespace
{

// After a step, `current` is the entry just returned and `next` the one to follow; both are null
// at the end.
struct dir_cookie {
    EntryList* list;
    Entry* current;
    Entry* next;
};

} // namespace

Directory::Directory(Directory* parent, const char* name) : Entry(name), fParent(parent) {}

Directory::~Directory()
{
    // Entries are deleted through their virtual destructor, so a subdirectory takes its own
    // entries with it.
    while (Entry* entry = fEntries.RemoveHead())
        delete entry;
}

status_t Directory::Open(void** _cookie, int mode)
{
    dir_cookie* cookie = (dir_cookie*)malloc(sizeof(dir_cookie));
    if (cookie == nullptr)
        return STATUS_NO_MEMORY;
    // Called before the cookie is stored, so that the caller ends up with this one whatever the
    // base leaves there.
    Node::Open(_cookie, mode);
    cookie->list = &fEntries;
    cookie->current = nullptr;
    cookie->next = fEntries.First();
    *_cookie = cookie;
    return STATUS_OK;
}

status_t Directory::Close(void* cookie)
{
    free(cookie);
    return Node::Close(cookie);
}

status_t Directory::GetNextEntry(void* _cookie, char* nameBuffer, size_t bufferSize)
{
    Node* node;
    status_t status = GetNextNode(_cookie, &node);
    if (status != STATUS_OK)
        return status;
    // GetNextNode has just moved `current` to the entry it returned, so the name is taken from
    // there. A name too long for the buffer is cut.
    snprintf(nameBuffer, bufferSize, "%s", ((dir_cookie*)_cookie)->current->Name());
    return STATUS_OK;
}

// Takes no reference to the node, unlike LookupDontTraverse. Past the end it keeps returning
// STATUS_ENTRY_NOT_FOUND until Rewind.
status_t Directory::GetNextNode(void* _cookie, Node** _node)
{
    dir_cookie* cookie = (dir_cookie*)_cookie;
    cookie->current = cookie->next;
    if (cookie->current == nullptr)
        return STATUS_ENTRY_NOT_FOUND;
    cookie->next = EntryList::GetNext(cookie->current);
    *_node = cookie->current->ToNode();
    return STATUS_OK;
}

status_t Directory::Rewind(void* _cookie)
{
    dir_cookie* cookie = (dir_cookie*)_cookie;
    cookie->current = nullptr;
    cookie->next = cookie->list->First();
    return STATUS_OK;
}

bool Directory::IsEmpty()
{
    return fEntries.IsEmpty();
}

status_t Directory::GetName(char* nameBuffer, size_t bufferSize) const
{
    return Entry::GetName(nameBuffer, bufferSize);
}

ino_t Directory::Inode() const
{
    return Id();
}

Entry* Directory::LookupEntry(const char* name)
{
    if (strcmp(name, ".") == 0)
        return this;
    // The root is its own parent, so ".." cannot lead out of the tree.
    if (strcmp(name, "..") == 0)
        return fParent;
    for (Entry* entry = fEntries.First(); entry != nullptr; entry = EntryList::GetNext(entry)) {
        if (strcmp(entry->Name(), name) == 0)
            return entry;
    }
    return nullptr;
}

Node* Directory::LookupDontTraverse(const char* name)
{
    Entry* entry = LookupEntry(name);
    if (entry == nullptr)
        return nullptr;
    Node* node = entry->ToNode();
    // The caller gets a reference of its own and has to release it.
    node->Acquire();
    return node;
}

status_t Directory::AddDirectory(char* path, Directory** _directory)
{
    Directory* directory = this;
    while (true) {
        char* rest = strchr(path, '/');
        if (rest != nullptr) {
            // Runs of slashes are zeroed and a trailing one leaves no rest: "usr//lib/" yields
            // "usr", then "lib".
            while (*rest == '/')
                *rest++ = '\0';
            if (*rest == '\0')
                rest = nullptr;
        }

        Entry* entry = directory->LookupEntry(path);
        Directory* child;
        if (entry == nullptr) {
            child = new (std::nothrow) Directory(directory, path);
            if (child == nullptr)
                return STATUS_NO_MEMORY;
            directory->fEntries.Add(child);
        } else {
            // Null when the name belongs to a file or link, which cannot have entries below it.
            child = entry->ToTarDirectory();
            if (child == nullptr)
                return STATUS_ERROR;
        }
        directory = child;
        if (rest == nullptr)
            break;
        path = rest;
    }
    if (_directory != nullptr)
        *_directory = directory;
    return STATUS_OK;
}

status_t Directory::AddFile(tar_header* header, off_t size)
{
    char* name = header->name;
    Directory* directory = this;
    // For "boot/kernel" the slash becomes a zero, "boot" goes to AddDirectory and the entry is
    // named "kernel".
    char* slash = strrchr(name, '/');
    if (slash != nullptr) {
        *slash = '\0';
        status_t status = AddDirectory(name, &directory);
        if (status != STATUS_OK)
            return status;
        name = slash + 1;
    }

    Entry* entry;
    switch (header->type) {
    case '0':
    // Old archives mark a regular file with a zero byte instead of '0'.
    case '\0':
        entry = new (std::nothrow) File(header, name, size);
        break;
    case '2':
        entry = new (std::nothrow) Symlink(header, name);
        break;
    default:
        return STATUS_BAD_VALUE;
    }
    if (entry == nullptr)
        return STATUS_NO_MEMORY;
    directory->fEntries.Add(entry);
    return STATUS_OK;
}

} // namespace TarFS
