/*
 * Keeps a singly linked list of blocked paths, each entry owning a growing, null-terminated
 * buffer. Add searches the list first, then fills a fresh entry and links it at the head only once
 * its text is stored. Lookup and removal walk from the head and compare whole paths. SetTo and
 * Append both size the buffer through _Resize before they copy, so a failed allocation leaves the
 * old text in place.
 */
#include "loader/PathBlocklist.h"

#include <new>
#include <stdlib.h>
#include <string.h>

// Length of a path text without one trailing "/".
static size_t length_without_slash(const char* text)
{
    // The length test keeps an empty text from being read before its start. "/" gives 0 and
    // "apps//" gives 5, since a single slash is dropped.
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '/')
        length--;
    return length;
}

BlockedPath::BlockedPath() : fNext(nullptr), fPath(nullptr), fLength(0), fCapacity(0) {}

BlockedPath::~BlockedPath()
{
    free(fPath);
}

bool BlockedPath::SetTo(const char* path)
{
    size_t length = length_without_slash(path);
    if (!_Resize(length, false))
        return false;
    if (length > 0)
        memmove(fPath, path, length);
    return true;
}

bool BlockedPath::Append(const char* component)
{
    size_t length = length_without_slash(component);
    if (length == 0)
        return true;

    // Saved because _Resize overwrites fLength. "add-ons" plus "kernel/" needs 7 + 1 + 6 = 14
    // characters; an empty path gets no separator. The component must not point into this path, as
    // the buffer can move.
    size_t oldLength = fLength;
    size_t separator = oldLength > 0 ? 1 : 0;
    if (!_Resize(oldLength + separator + length, true))
        return false;
    if (separator)
        fPath[oldLength] = '/';
    memcpy(fPath + oldLength + separator, component, length);
    return true;
}

bool BlockedPath::_Resize(size_t length, bool keepData)
{
    // An empty path keeps no buffer; Path() returns "" in its place.
    if (length == 0) {
        free(fPath);
        fPath = nullptr;
        fLength = 0;
        fCapacity = 0;
        return true;
    }

    // The capacity counts the terminator: 31 characters fit in 32 bytes, while 32 characters grow
    // the buffer to 64.
    if (fCapacity <= length) {
        // Grow geometrically so that building a path component by component
        // stays linear; the buffer is never shrunk.
        size_t capacity = fCapacity * 2;
        if (capacity < 32)
            capacity = 32;
        if (capacity < length + 1)
            capacity = length + 1;

        char* buffer;
        if (fPath != nullptr && keepData) {
            buffer = (char*)realloc(fPath, capacity);
            if (buffer == nullptr)
                return false;
        } else {
            // The new buffer is obtained before the old one is freed, so a failure keeps the old
            // text. Its content is undefined until the caller copies the path in.
            buffer = (char*)malloc(capacity);
            if (buffer == nullptr)
                return false;
            free(fPath);
        }
        fPath = buffer;
        fCapacity = capacity;
    }

    fPath[length] = '\0';
    fLength = length;
    return true;
}

PathBlocklist::PathBlocklist() : fHead(nullptr) {}

PathBlocklist::~PathBlocklist()
{
    MakeEmpty();
}

bool PathBlocklist::Add(const char* path)
{
    if (_FindPath(path) != nullptr)
        return true;

    BlockedPath* entry = new (std::nothrow) BlockedPath;
    if (entry == nullptr)
        return false;
    if (!entry->SetTo(path)) {
        delete entry;
        return false;
    }
    entry->fNext = fHead;
    fHead = entry;
    return true;
}

void PathBlocklist::Remove(const char* path)
{
    // Walks the links rather than the entries, so unhooking the head needs no special case.
    for (BlockedPath** link = &fHead; *link != nullptr; link = &(*link)->fNext) {
        BlockedPath* entry = *link;
        if (strcmp(entry->Path(), path) == 0) {
            *link = entry->fNext;
            delete entry;
            return;
        }
    }
}

bool PathBlocklist::Contains(const char* path) const
{
    return _FindPath(path) != nullptr;
}

void PathBlocklist::MakeEmpty()
{
    while (BlockedPath* entry = fHead) {
        fHead = entry->fNext;
        delete entry;
    }
}

BlockedPath* PathBlocklist::_FindPath(const char* path) const
{
    for (BlockedPath* entry = fHead; entry != nullptr; entry = entry->fNext) {
        if (strcmp(entry->Path(), path) == 0)
            return entry;
    }
    return nullptr;
}
