// Path resolution: the walker, open_from with file creation, open and
// get_stat.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "loader/RootFileSystem.h"
#include "loader/vfs.h"
#include "loader/vfs_internal.h"

namespace boot
{

// Cuts `path` up in place by writing terminators over separators, so it needs a writable string
// that the caller can spare. The walk holds one reference at a time, on the directory it is about
// to search. On success the caller owns a reference to `*_node`; on failure `*_node` is not set.
status_t get_node_for_path(Directory* directory, char* path, Node** _node)
{
    // The loop releases each directory after searching it, so the start needs an extra reference
    // to keep the caller's own intact.
    directory->Acquire();
    char* position = path;

    while (true) {
        // The component's first character is never taken for a separator, so
        // "//a" has the component "/a" after the first slash was dropped.
        char* component = position;
        char* end = component;
        if (*end != '\0')
            end++;
        while (*end != '\0' && *end != '/')
            end++;
        position = end;
        if (*position == '/') {
            *position++ = '\0';
            // A run of slashes counts as one separator, and a trailing one is dropped: "a//b"
            // looks up "a" and then "b", while "a/" ends at "a", even if that is a file.
            while (*position == '/')
                position++;
        }

        Node* node = directory->Lookup(component, true);
        directory->Release();
        if (node == nullptr)
            return STATUS_ENTRY_NOT_FOUND;

        bool atEnd = *position == '\0';
        // Only a directory can be walked further. "file/x" therefore fails with a status other
        // than STATUS_ENTRY_NOT_FOUND, which keeps open_in_buffer from trying to create "x".
        if ((node->Type() & S_IFMT) != S_IFDIR) {
            if (!atEnd) {
                node->Release();
                return STATUS_NOT_ALLOWED;
            }
            *_node = node;
            return STATUS_OK;
        }
        if (atEnd) {
            *_node = node;
            return STATUS_OK;
        }
        // The reference that came with the node moves to `directory` and is released after the
        // next lookup.
        directory = static_cast<Directory*>(node);
    }
}

// Finds the parent directory and the name for a file that is to be created.
// `buffer` holds the whole path and is cut up; the name points into it.
static status_t creation_parent(Directory* start, char* buffer, Directory** _parent,
                                const char** _name)
{
    // Splits at the last slash: "a/b/c" gives the parent "a/b" and the name "c". Without a slash
    // the parent is the start itself, acquired so that the caller can release the parent in both
    // cases.
    char* lastSlash = strrchr(buffer, '/');
    if (lastSlash == nullptr) {
        start->Acquire();
        *_parent = start;
        *_name = buffer;
        return STATUS_OK;
    }
    if (lastSlash[1] == '\0')
        return STATUS_ENTRY_NOT_FOUND;

    *lastSlash = '\0';
    Node* parent;
    status_t status = get_node_for_path(start, buffer, &parent);
    if (status != STATUS_OK)
        return status;
    // The walk also succeeds when its last component is a file, so the type has to be checked
    // before the cast.
    if (parent->Type() != S_IFDIR) {
        parent->Release();
        return STATUS_NOT_A_DIRECTORY;
    }
    *_parent = static_cast<Directory*>(parent);
    *_name = lastSlash + 1;
    return STATUS_OK;
}

// open_from once the start is known and the path sits in a path buffer.
static int open_in_buffer(Directory* start, const char* path, char* buffer, int openMode,
                          mode_t permissions)
{
    Node* node;
    status_t status = get_node_for_path(start, buffer, &node);
    if (status == STATUS_OK) {
        // O_EXCL refuses an existing node even when O_CREAT is not set.
        if ((openMode & O_EXCL) != 0) {
            node->Release();
            return STATUS_FILE_EXISTS;
        }
        int fd = open_node(node, openMode);
        node->Release();
        return fd;
    }
    // A missing directory in the middle of the path gives the same status as a missing file;
    // creation_parent then fails on it, so no directories are created.
    if (status != STATUS_ENTRY_NOT_FOUND || (openMode & O_CREAT) == 0)
        return status;

    // The walk has cut the buffer into components.
    strcpy(buffer, path);
    Directory* parent;
    const char* name;
    status = creation_parent(start, buffer, &parent, &name);
    if (status != STATUS_OK)
        return status;

    status = parent->CreateFile(name, permissions, &node);
    parent->Release();
    if (status != STATUS_OK)
        return status;

    int fd = open_node(node, openMode);
    node->Release();
    return fd;
}

// Returns a descriptor or a negative status, and leaves errno to open(). An absolute path starts
// at gRoot, whatever directory was passed; a relative one needs a directory.
int open_from(Directory* directory, const char* path, int openMode, mode_t permissions)
{
    if (path[0] == '/') {
        directory = gRoot;
        path++;
    }
    if (directory == nullptr)
        return STATUS_BAD_VALUE;

    char* buffer = (char*)malloc(kPathBufferSize);
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;
    // The terminator has to fit as well, so the longest accepted path has kPathBufferSize - 1
    // characters.
    if (strnlen(path, kPathBufferSize) >= kPathBufferSize) {
        free(buffer);
        return STATUS_NAME_TOO_LONG;
    }
    strcpy(buffer, path);

    int result = open_in_buffer(directory, path, buffer, openMode, permissions);
    free(buffer);
    return result;
}

int open(const char* path, int openMode, ...)
{
    mode_t permissions = 0;
    if ((openMode & O_CREAT) != 0) {
        va_list args;
        va_start(args, openMode);
        // The argument exists only with O_CREAT, and it is read as int because narrower integer
        // types are promoted when passed through "...".
        permissions = (mode_t)va_arg(args, int);
        va_end(args);
    }
    int fd = open_from(gRoot, path, openMode, permissions);
    if (fd < 0) {
        // errno receives the negative status itself, not a positive code.
        errno = fd;
        return -1;
    }
    return fd;
}

// For callers whose path must stay unchanged. Unlike open_from, it sets no length limit and does
// not send a path with a leading slash to gRoot.
status_t get_node_for_path_copy(Directory* directory, const char* path, Node** _node)
{
    char* buffer = strdup(path);
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;
    status_t status = get_node_for_path(directory, buffer, _node);
    free(buffer);
    return status;
}

// `stat` is written only when the path was found.
status_t get_stat(Directory* directory, const char* path, struct stat& stat)
{
    Node* node;
    status_t status = get_node_for_path_copy(directory, path, &node);
    if (status != STATUS_OK)
        return status;
    node->Stat(stat);
    node->Release();
    return STATUS_OK;
}

} // namespace boot
