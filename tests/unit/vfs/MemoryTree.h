// A small in-memory directory tree for the VFS tests: directories, files and
// symbolic links, with files that can be created and writes that can be cut
// to a few bytes per call.
#ifndef TESTS_UNIT_VFS_MEMORY_TREE_H
#define TESTS_UNIT_VFS_MEMORY_TREE_H

#include <string.h>

#include <map>
#include <string>

#include "loader/vfs.h"

namespace test
{

class MemoryFile : public Node
{
public:
    // fileSystem: what FileSystem() says, to stand for a volume.
    explicit MemoryFile(std::string data, size_t maxWrite = SIZE_MAX, ino_t inode = 0,
                        const void* fileSystem = nullptr)
        : fData(std::move(data)), fMaxWrite(maxWrite), fInode(inode), fFileSystem(fileSystem)
    {
    }

    ssize_t ReadAt(void*, off_t position, void* buffer, size_t size) override
    {
        // This must come before the subtraction below, which is unsigned and would wrap for a
        // position past the end.
        if (position >= (off_t)fData.size())
            return 0;
        // With 4 bytes of data, 5 bytes asked for at position 3 become 1.
        size = std::min(size, fData.size() - position);
        memcpy(buffer, fData.data() + position, size);
        return size;
    }

    ssize_t WriteAt(void*, off_t position, const void* buffer, size_t size) override
    {
        // The cap comes before the resize, so the file grows only by what is really written: with
        // a cap of 4, 5 bytes written at position 3 leave a 7-byte file and return 4.
        size = std::min(size, fMaxWrite);
        // A write inside the data never shrinks it, and a gap before `position` is filled with
        // zero bytes.
        if (fData.size() < position + size)
            fData.resize(position + size);
        memcpy(fData.data() + position, buffer, size);
        return size;
    }

    int32 Type() const override { return S_IFREG; }
    off_t Size() const override { return fData.size(); }
    ino_t Inode() const override { return fInode; }
    const void* FileSystem() const override { return fFileSystem; }

    const std::string& Data() const { return fData; }

private:
    std::string fData;
    size_t fMaxWrite;
    ino_t fInode;
    const void* fFileSystem;
};

// A symbolic link that only carries its target text. Reading or writing it as data fails;
// following it is left to the path walk.
class MemoryLink : public Node
{
public:
    explicit MemoryLink(std::string target) : fTarget(std::move(target)) {}

    ssize_t ReadAt(void*, off_t, void*, size_t) override { return STATUS_ERROR; }
    ssize_t WriteAt(void*, off_t, const void*, size_t) override { return STATUS_ERROR; }
    int32 Type() const override { return S_IFLNK; }

    status_t ReadLink(char* buffer, size_t size) override
    {
        // Equal sizes fail too, because the terminator needs a byte: a target of 4 characters
        // needs a buffer of 5.
        if (fTarget.size() >= size)
            return STATUS_BUFFER_OVERFLOW;
        strcpy(buffer, fTarget.c_str());
        return STATUS_OK;
    }

private:
    std::string fTarget;
};

// Entries are kept in name order; the directory holds one reference to each.
// A name listed in `fGhosts` is listed by GetNextEntry but cannot be looked up.
class MemoryDirectory : public Directory
{
public:
    explicit MemoryDirectory(ino_t inode = 0, bool canCreate = false)
        : fInode(inode), fCanCreate(canCreate)
    {
    }

    ~MemoryDirectory() override
    {
        // Released, not deleted: a node that someone else still holds outlives the directory.
        for (auto& [name, node] : fEntries)
            node->Release();
    }

    // Takes over the caller's reference; an entry of that name is replaced
    // and released.
    template <typename NodeType>
    NodeType* Add(const std::string& name, NodeType* node)
    {
        // operator[] creates a null entry for a new name, so a non-null one here is a node about
        // to be replaced.
        Node*& entry = fEntries[name];
        if (entry != nullptr)
            entry->Release();
        entry = node;
        return node;
    }
    void AddGhost(const std::string& name) { fGhosts[name] = true; }

    Node* LookupDontTraverse(const char* name) override
    {
        auto it = fEntries.find(name);
        if (it == fEntries.end())
            return nullptr;
        // The caller gets a reference of its own and has to release it.
        it->second->Acquire();
        return it->second;
    }

    status_t Open(void** cookie, int mode) override
    {
        *cookie = new std::string();
        // An open listing holds a reference to the directory, which Close gives back.
        return Acquire();
    }

    status_t Close(void* cookie) override
    {
        // The cookie goes first, since the release may destroy the directory.
        delete (std::string*)cookie;
        return Release();
    }

    // The cookie holds the last name returned.
    status_t GetNextEntry(void* cookie, char* buffer, size_t size) override
    {
        std::string& last = *(std::string*)cookie;
        // The list is rebuilt on each call; the map sorts it and merges a ghost with an entry of
        // the same name.
        std::map<std::string, bool> names{{".", true}, {"..", true}};
        for (auto& [name, node] : fEntries)
            names[name] = true;
        for (auto& [name, ghost] : fGhosts)
            names[name] = true;
        // An empty cookie means the start; otherwise the first name sorting after the last one
        // returned is next.
        auto next = last.empty() ? names.begin() : names.upper_bound(last);
        if (next == names.end())
            return STATUS_ENTRY_NOT_FOUND;
        last = next->first;
        snprintf(buffer, size, "%s", last.c_str());
        return STATUS_OK;
    }

    status_t GetNextNode(void*, Node**) override { return STATUS_ENTRY_NOT_FOUND; }

    status_t Rewind(void* cookie) override
    {
        ((std::string*)cookie)->clear();
        return STATUS_OK;
    }

    // Ghosts do not count here, though GetNextEntry lists them.
    bool IsEmpty() override { return fEntries.empty(); }
    ino_t Inode() const override { return fInode; }

    status_t CreateFile(const char* name, mode_t, Node** node) override
    {
        if (!fCanCreate)
            return Directory::CreateFile(name, 0, node);
        // Add takes the reference from creation, so the caller needs a second one. A node already
        // under this name is released by Add.
        MemoryFile* file = Add(name, new MemoryFile(""));
        file->Acquire();
        *node = file;
        return STATUS_OK;
    }

private:
    std::map<std::string, Node*> fEntries;
    std::map<std::string, bool> fGhosts;
    ino_t fInode;
    bool fCanCreate;
};

} // namespace test

#endif
