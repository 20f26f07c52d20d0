// Directory streams: opendir, readdir, rewinddir, closedir.
#include <errno.h>
#include <string.h>

#include <new>

#include "loader/RootFileSystem.h"
#include "loader/vfs.h"
#include "loader/vfs_internal.h"

namespace boot
{

// State of one open stream. It holds a reference to the directory and the cookie from opening it,
// and both are given back in closedir().
struct __DIR {
    Directory* directory;
    void* cookie;
    // readdir() returns a pointer to this entry, so each call overwrites the result of the one
    // before, and closedir() ends its lifetime.
    dirent entry;
};

// Resolves the path from baseDirectory and opens the result for iteration. The lookup yields a
// reference, which passes to the stream on success and is released on each failure after it.
DIR* open_directory(Directory* baseDirectory, const char* path)
{
    Node* node;
    status_t status = get_node_for_path_copy(baseDirectory, path, &node);
    if (status != STATUS_OK) {
        errno = status;
        return nullptr;
    }
    // This check has to come before the cast to Directory below.
    if ((node->Type() & S_IFMT) != S_IFDIR) {
        node->Release();
        errno = STATUS_NOT_A_DIRECTORY;
        return nullptr;
    }

    DIR* dir = new (std::nothrow) DIR;
    if (dir == nullptr) {
        node->Release();
        errno = STATUS_NO_MEMORY;
        return nullptr;
    }

    dir->directory = static_cast<Directory*>(node);
    dir->cookie = nullptr;
    status = dir->directory->Open(&dir->cookie, O_RDONLY);
    if (status < 0) {
        node->Release();
        delete dir;
        errno = status;
        return nullptr;
    }
    return dir;
}

DIR* opendir(const char* path)
{
    return open_directory(gRoot, path);
}

// Lends the stream's directory without adding a reference, so it should not be used after
// closedir() unless the caller acquires one.
Directory* directory_from(DIR* dir)
{
    return dir != nullptr ? dir->directory : nullptr;
}

// Returns the next entry, or null with errno set. Any status other than STATUS_OK ends the call
// this way.
struct dirent* readdir(DIR* dir)
{
    if (dir == nullptr) {
        errno = STATUS_BAD_VALUE;
        return nullptr;
    }

    dirent& entry = dir->entry;
    while (true) {
        status_t status =
            dir->directory->GetNextEntry(dir->cookie, entry.d_name, sizeof(entry.d_name));
        if (status != STATUS_OK) {
            errno = status;
            return nullptr;
        }
        entry.d_dev = 0;
        entry.d_pdev = 0;
        entry.d_pino = dir->directory->Inode();

        if (strcmp(entry.d_name, ".") == 0 || strcmp(entry.d_name, "..") == 0) {
            entry.d_ino = dir->directory->Inode();
            return &entry;
        }

        Node* node = dir->directory->Lookup(entry.d_name, false);
        // A name that can't be looked up has no inode to report, so it is skipped and the loop
        // goes on to the next one.
        if (node == nullptr)
            continue;
        entry.d_ino = node->Inode();
        node->Release();
        return &entry;
    }
}

// There is no return value, so a failure shows only in errno, which is left untouched on success.
void rewinddir(DIR* dir)
{
    if (dir == nullptr) {
        errno = STATUS_BAD_VALUE;
        return;
    }
    status_t status = dir->directory->Rewind(dir->cookie);
    if (status != STATUS_OK)
        errno = status;
}

int closedir(DIR* dir)
{
    if (dir == nullptr)
        return 0;
    // The cookie belongs to the open directory, so it is closed while the stream's reference still
    // keeps the directory alive.
    dir->directory->Close(dir->cookie);
    dir->directory->Release();
    delete dir;
    return 0;
}

} // namespace boot
